// netsync_test.cpp - the "Synchronised Online Times" grid driven with the mouse and keys:
// the cells it loads and stores (bit = quarter + 4 x (day - 1)), a press toggling a quarter, a
// drag giving the cells passed the remembered value, an hour label setting its row, the status
// texts, and "&Done" against "&Cancel".
#include "console/netsync.h"

#include "storage/configuser.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

namespace vorlix::console {
namespace {

// Sends mouse and key events to the centres of grid cells and checks the form's cells, its status
// bar or the stored configuration. Column 0 holds the hour labels, columns 1 to 28 the quarters of
// an hour from Sunday to Saturday, and the rows the hours 0 to 23. Most tests work on the
// fixture's own form, loaded once at construction. The test of the buttons instead lets
// EditNetworkSync open its own modal form and reaches it through a timer queued beforehand.
class NetSyncTest : public testing::QtTest {
protected:
    NetSyncTest() { m_form.LoadGrid(Config()); }

    QPoint Centre(int column, int row) const {
        // Taken from the grid's own rectangle, so the tests don't depend on cell sizes.
        return m_form.DrawGrid->CellRect(column, row).center();
    }

    void Press(int column, int row) {
        QTest::mousePress(m_form.DrawGrid, Qt::LeftButton, Qt::NoModifier, Centre(column, row));
    }
    void Release(int column, int row) {
        QTest::mouseRelease(m_form.DrawGrid, Qt::LeftButton, Qt::NoModifier, Centre(column, row));
    }
    // A move with the left button held (QTest's own move carries no buttons).
    void DragTo(int column, int row) {
        const QPointF local = Centre(column, row);
        // A move is caused by no button, hence NoButton first; the held one belongs in the set of
        // pressed buttons that follows.
        QMouseEvent move(QEvent::MouseMove, local, m_form.DrawGrid->mapToGlobal(local),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_form.DrawGrid, &move);
    }
    void HoverOver(QWidget* widget, QPoint local) {
        QMouseEvent move(QEvent::MouseMove, QPointF(local), widget->mapToGlobal(QPointF(local)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    std::string Status() const { return m_form.StatusBar->currentMessage().toStdString(); }

    // Takes a stored bit, not a grid column: column 5 is bit 4. A configuration without a sync
    // object reads as off.
    bool Slot(int bit, int hour) {
        return Config().WithObjects([&](const storage::TConfigObjects& objects) {
            return objects.m_NetworkSync && objects.m_NetworkSync->GetSlot(bit, hour);
        });
    }

    TFormSynchronisation m_form;
};

TEST_F(NetSyncTest, TheSpansOfTheCells) {
    struct Case {
        int column, row;
        const char* span;
    };
    // Column 6, row 1: bit 5 is day 5 / 4 = 1, Monday, and quarter 5 % 4 = 1, so 01:15. The last
    // quarter of hour 23 ends at 00:00, not 24:00.
    const Case cases[] = {
        {0, 0, "00:00 - 01:00"},
        {0, 23, "23:00 - 00:00"},
        {1, 0, "Sunday 00:00 - 00:15"},
        {6, 1, "Monday 01:15 - 01:30"},
        {28, 23, "Saturday 23:45 - 00:00"},
        {17, 12, "Thursday 12:00 - 12:15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        EXPECT_EQ(SyncCellSpan(c.column, c.row), c.span);
        HoverOver(m_form.DrawGrid, Centre(c.column, c.row));
        EXPECT_EQ(Status(), c.span);
    }
    // A point on the form itself, outside the grid, brings the hint back.
    HoverOver(&m_form, QPoint(2, 2));
    EXPECT_EQ(Status(), TFormSynchronisation::kOutsideHint);
}

TEST_F(NetSyncTest, AnHourLabelSetsItsRowToTheOppositeOfItsFirstCell) {
    // Column 5 is on while column 1 is off. The row must come out all on, which shows that column
    // 1 decides and that cells aren't toggled one by one.
    m_form.SetCell(5, 0, true);
    Press(0, 0);
    Release(0, 0);
    for (int column = 1; column < TFormSynchronisation::kColumns; ++column) {
        EXPECT_TRUE(m_form.Cell(column, 0)) << column;
        EXPECT_FALSE(m_form.Cell(column, 1)) << column;
    }
    // Column 1 is now on, so the same press clears the row.
    Press(0, 0);
    Release(0, 0);
    for (int column = 1; column < TFormSynchronisation::kColumns; ++column) {
        EXPECT_FALSE(m_form.Cell(column, 0)) << column;
    }
}

TEST_F(NetSyncTest, APressTogglesAndADragCarriesTheValue) {
    // On before the drag reaches it: a drag that toggled would turn it off, one that carries the
    // value leaves it on.
    m_form.SetCell(3, 5, true);
    Press(2, 5);
    EXPECT_TRUE(m_form.Cell(2, 5));
    DragTo(3, 5);
    DragTo(4, 6);
    DragTo(0, 7); // an hour label is passed over, not set
    Release(4, 6);
    EXPECT_TRUE(m_form.Cell(3, 5));
    EXPECT_TRUE(m_form.Cell(4, 6));
    EXPECT_FALSE(m_form.Cell(1, 7));
    // A move without the button sets nothing.
    HoverOver(m_form.DrawGrid, Centre(8, 8));
    EXPECT_FALSE(m_form.Cell(8, 8));

    // Pressing an on cell remembers "off" for the drag.
    Press(2, 5);
    DragTo(3, 5);
    Release(3, 5);
    EXPECT_FALSE(m_form.Cell(2, 5));
    EXPECT_FALSE(m_form.Cell(3, 5));
}

TEST_F(NetSyncTest, KeysMoveAndToggleTheSelectedCell) {
    ASSERT_TRUE(ShowActive(m_form));
    m_form.DrawGrid->setFocus();
    // Right and Down lead from (1, 0) to (2, 1), which is bit 1 of hour 1, Sunday 01:15.
    m_form.DrawGrid->Select(1, 0);
    QTest::keyClick(m_form.DrawGrid, Qt::Key_Right);
    QTest::keyClick(m_form.DrawGrid, Qt::Key_Down);
    EXPECT_EQ(Status(), "Sunday 01:15 - 01:30");
    QTest::keyClick(m_form.DrawGrid, Qt::Key_Space);
    EXPECT_TRUE(m_form.Cell(2, 1));
    QTest::keyClick(m_form.DrawGrid, Qt::Key_Home);
    // One key turns on both column 1 and column 28, so Home has gone to the hour label and 'x'
    // acts there like a press: column 1 was off, so the row goes on.
    QTest::keyClick(m_form.DrawGrid, 'x');
    EXPECT_TRUE(m_form.Cell(1, 1));
    EXPECT_TRUE(m_form.Cell(28, 1));
    m_form.hide();
}

TEST_F(NetSyncTest, DoneWritesTheBitsAndCancelWritesNothing) {
    // Monday's first quarter of 03:00 is bit 4; Saturday's last of 23:00 bit 27.
    Config().WithObjects(
        [](storage::TConfigObjects& objects) { objects.m_NetworkSync->SetSlot(10, 9, true); });
    // Queued first because EditNetworkSync doesn't return until its dialog closes; the timer fires
    // inside the dialog's event loop, when the form is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormSynchronisation*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        // Bit 10 loads into column 11.
        EXPECT_TRUE(form->Cell(11, 9));
        form->SetCell(5, 3, true);
        form->SetCell(28, 23, true);
        form->ButtonCancel->click();
    });
    EXPECT_FALSE(EditNetworkSync(Config()));
    EXPECT_FALSE(Slot(4, 3));

    QTimer::singleShot(0, [] {
        auto* form = dynamic_cast<TFormSynchronisation*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->SetCell(5, 3, true);
        form->SetCell(28, 23, true);
        // Clears the slot stored at the start, so that switching off is seen to be written as
        // well.
        form->SetCell(11, 9, false);
        form->ButtonDone->click();
    });
    EXPECT_TRUE(EditNetworkSync(Config()));
    EXPECT_TRUE(Slot(4, 3));
    EXPECT_TRUE(Slot(27, 23));
    EXPECT_FALSE(Slot(10, 9));
    // Bit 5 would be set if the column number were stored without subtracting 1.
    EXPECT_FALSE(Slot(5, 3));
    EXPECT_FALSE(Config().Saved());
}

TEST_F(NetSyncTest, Screenshots) {
    if (testing::ScreenshotFolder().empty()) {
        GTEST_SKIP() << "pictures are taken under Xvfb";
    }
    // Monday to Friday, 08:00 to 18:00: columns 5 to 8 are Monday, 21 to 24 Friday.
    for (int row = 8; row < 18; ++row) {
        for (int column = 5; column <= 24; ++column) {
            m_form.SetCell(column, row, true);
        }
    }
    m_form.DrawGrid->Select(9, 12);
    testing::SaveScreenshot(m_form);
    m_form.hide();
}

} // namespace
} // namespace vorlix::console
