// virtuallist_test.cpp - the owner-data list view driven with mouse and keys: it asks only for
// the rows it paints, never for a row beyond the count, keeps scroll position and selection as
// its count changes, edits labels through its owner, keeps columns and their order and widths,
// drags its selection, follows a drag with its drop target, hits the rows it reports, and hands
// an owner's exception to the application's handler.
#include "console/imagelists.h"
#include "console/virtuallist.h"
#include "platform/registry.h"
#include "platform/ui/application.h"
#include "platform/ui/placement.h"
#include "tests/support/qtfixture.h"

#include <QDrag>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <stdexcept>

namespace vorlix::console {
namespace {

using testing::Find;

// A form with one list whose owner makes its texts on demand and counts what it is asked.
class VirtualListTest : public testing::QtTest {
protected:
    // Builds a report list of six columns in a small form and installs an owner that answers any
    // row on demand. Tests replace single callbacks or settings and then call Show.
    VirtualListTest() {
        // This name and the list's own, "ListView", become parts of the registry key that the
        // column test checks, so renaming either changes that key.
        m_form.setObjectName(QStringLiteral("FormTest"));
        m_list = new TVirtualListView(&m_form);
        m_list->setObjectName(QStringLiteral("ListView"));
        auto* layout = new QVBoxLayout(&m_form);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_list);
        m_form.resize(420, 300);
        m_list->SetViewStyle(vsReport);
        m_list->SetMultiSelect(true);
        m_list->SetExtendedStyles(lvxFullRowSelect | lvxHeaderDragDrop);
        // Six columns of 60 pixels take 360 of the form's 420, so a paint can ask for the text of
        // each column in a row.
        for (const char* caption : {"Name", "From", "Subject", "Size", "Date", "Status"}) {
            m_list->Columns().Add(caption, 60);
        }
        // The image lists must be built before their addresses are given to the list.
        BuildObjectImageLists();
        m_list->SetSmallImages(&ObjectImages().ObjectList16);
        m_list->SetLargeImages(&ObjectImages().ObjectList32);
        // Answers only what the mask requests. The text names its cell, so item 3, column 0 gives
        // "Row 3.0", and a wrong row or column would show at once.
        m_list->OnODGetItemInfo = [this](TVirtualListView& sender, int item, int subItem, int mask,
                                         TODItemInfo& info) {
            ++m_asked[item];
            // Rows run from 0 to the count minus 1, so an item equal to the count is already too
            // far. It is counted rather than asserted, which lets a test provoke several paints
            // and check the total once.
            if (item >= sender.ItemCount()) {
                ++m_beyondCount;
            }
            if (mask & imText) {
                info.Text = "Row " + std::to_string(item) + "." + std::to_string(subItem);
            }
            if (mask & imImage) {
                info.Image = 9;
            }
        };
    }

    // Painting, focus and mouse handling need a window that is visible and active, so tests call
    // this before they drive the list.
    void Show() { ASSERT_TRUE(ShowActive(m_form)); }
    // The centre of the row's first cell in viewport coordinates, taken from whichever view the
    // current style uses. The row has to be scrolled into view for a mouse event there to hit it.
    QPoint RowCentre(int row) const {
        QAbstractItemView* view = m_list->CurrentView();
        return view->visualRect(m_list->Model()->index(row, 0)).center();
    }
    // Qt item views receive mouse, drag and paint events on their viewport, so events sent to the
    // view itself would miss the handlers.
    QWidget* Viewport() const { return m_list->CurrentView()->viewport(); }
    // The label editor open now (an editor that was closed may wait to be freed).
    QLineEdit* Editor() const {
        for (QLineEdit* editor : m_list->CurrentView()->findChildren<QLineEdit*>()) {
            if (editor->isVisible()) {
                return editor;
            }
        }
        return nullptr;
    }

    // Before the form, which the list's last questions outlive.
    std::map<int, int> m_asked;
    // Members are destroyed in reverse order, so the counters declared above m_form are still
    // alive while the form deletes the list and the owner's callback may write to them.
    int m_beyondCount = 0;
    QWidget m_form;
    // Owned by m_form as its Qt child. A test may delete it early, since a child removes itself
    // from its parent.
    TVirtualListView* m_list = nullptr;
};

TEST_F(VirtualListTest, OnePaintAsksOnlyForTheRowsItShows) {
    EXPECT_EQ(m_list->GetFirstSelected(), -1);
    m_list->SetItemCount(100000);
    Show();
    EXPECT_EQ(m_list->GetFirstSelected(), -1);
    EXPECT_EQ(m_list->GetSelectedCount(), 0);
    int hintFrom = -1;
    int hintTo = -1;
    m_list->OnODCacheHint = [&](TVirtualListView&, int from, int to) {
        hintFrom = from;
        hintTo = to;
    };
    // Forgets the questions asked while the window was being shown, so that the counts below
    // belong to a single repaint.
    m_asked.clear();
    // repaint() paints before it returns, whereas update() would only queue a paint and leave the
    // map empty here.
    Viewport()->repaint();
    ASSERT_FALSE(m_asked.empty());
    const int rowHeight = m_list->ReportView()->visualRect(m_list->Model()->index(0, 0)).height();
    // Whole rows plus one for a row cut off at the bottom: a viewport 265 high with rows of 17
    // gives 15 + 1 = 16, that is rows 0 to 15.
    const int visible = Viewport()->height() / rowHeight + 1;
    EXPECT_LE(static_cast<int>(m_asked.size()), visible);
    // The map is ordered by row, so its last key is the highest row asked for and its first key
    // the lowest.
    EXPECT_LT(m_asked.rbegin()->first, visible);
    EXPECT_EQ(hintFrom, 0);
    // The hinted range includes its end, so it stops at visible - 1.
    EXPECT_EQ(hintTo, visible - 1);
    // Each cell asked for its text and, in the first column, its picture.
    EXPECT_LE(m_asked.begin()->second, 6 + 1 + 2);

    // Scrolled to the end: only the last page.
    m_list->ScrollToRow(99999);
    m_asked.clear();
    Viewport()->repaint();
    ASSERT_FALSE(m_asked.empty());
    // The last row is 99999. With 16 visible rows, nothing before row 99983 may be asked for.
    EXPECT_GE(m_asked.begin()->first, 99999 - visible);
    EXPECT_EQ(m_beyondCount, 0);
}

TEST_F(VirtualListTest, ItemCountFlagsKeepOrResetScrollAndSelection) {
    m_list->SetItemCount(1000);
    Show();
    // Selection, focus and scroll position are independent of each other, so each is set by its
    // own call before the count changes.
    m_list->SetSelected(500, true);
    m_list->SetFocusedRow(500);
    m_list->ScrollToRow(500);
    QScrollBar* scroll = m_list->ReportView()->verticalScrollBar();
    const int position = scroll->value();
    // Guards the test itself: at position 0, a kept position could not be told from a reset one.
    ASSERT_GT(position, 0);
    // With 3 the scroll position, selection and focus survive the new count; with 0, further down,
    // the list returns to the top and selects nothing.
    m_list->SetItemCount(2000, 3);
    EXPECT_EQ(scroll->value(), position);
    EXPECT_TRUE(m_list->IsSelected(500));
    EXPECT_EQ(m_list->GetSelectedCount(), 1);
    EXPECT_EQ(m_list->GetFocused(), 500);
    EXPECT_EQ(m_list->ItemCount(), 2000);

    m_list->SetItemCount(3000, 0);
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(m_list->GetSelectedCount(), 0);
    EXPECT_EQ(m_list->GetFirstSelected(), -1);

    // Shrinking below what is shown and selected never asks for a row that has gone.
    m_list->SetSelected(2990, true);
    m_list->SetFocusedRow(2990);
    m_list->ScrollToRow(2990);
    m_list->SetDropTarget(2995);
    QCoreApplication::processEvents();
    // The flags ask to keep everything, but rows 2990 and 2995 no longer exist among 100. The
    // selection and the drop target must go, or the next paint would ask the owner for them.
    m_list->SetItemCount(100, 3);
    Viewport()->repaint();
    // Also runs paints and scrolling that were only queued, since a late question for a vanished
    // row counts just as much.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_beyondCount, 0);
    EXPECT_EQ(m_list->GetSelectedCount(), 0);
    EXPECT_EQ(m_list->GetDropTarget(), -1);
    // With no rows even row 0 lies beyond the count, so a single question during the repaint would
    // raise the counter.
    m_list->SetItemCount(0, 1);
    Viewport()->repaint();
    EXPECT_EQ(m_beyondCount, 0);
    EXPECT_EQ(m_list->GetFirstSelected(), -1);
}

TEST_F(VirtualListTest, LabelEditingGoesThroughTheOwner) {
    m_list->SetItemCount(10);
    Show();
    bool allow = false;
    int editing = 0;
    std::vector<std::pair<int, std::string>> edited;
    // Reads "allow" by reference, so the test switches the owner's answer without installing a new
    // callback.
    m_list->OnEditing = [&](TVirtualListView&, int item, bool& allowEdit) {
        ++editing;
        EXPECT_EQ(item, 3);
        allowEdit = allow;
    };
    m_list->OnEdited = [&](TVirtualListView&, int item, std::string& text) {
        edited.emplace_back(item, text);
    };
    EXPECT_FALSE(m_list->EditLabel(3)) << "refused";
    EXPECT_EQ(editing, 1);
    EXPECT_EQ(Editor(), nullptr);

    allow = true;
    ASSERT_TRUE(m_list->EditLabel(3));
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    // The editor starts with the owner's text for the first column, not with an empty field.
    EXPECT_EQ(editor->text(), QStringLiteral("Row 3.0"));
    // Changes the text first, so that Escape has something to discard.
    QTest::keyClicks(editor, QStringLiteral("x"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(edited.empty()) << "Escape ends editing without a text";

    ASSERT_TRUE(m_list->EditLabel(3));
    editor = Editor();
    ASSERT_NE(editor, nullptr);
    // Typing then replaces the whole label, and the owner receives "renamed" rather than "Row
    // 3.0renamed".
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("renamed"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0], std::make_pair(3, std::string("renamed")));

    m_list->SetReadOnly(true);
    EXPECT_FALSE(m_list->EditLabel(3));
    // One refusal and two edits make three. A read-only list refuses by itself, without asking the
    // owner a fourth time.
    EXPECT_EQ(editing, 3);
}

TEST_F(VirtualListTest, ColumnsOrderAndWidthsSurvivePropertyChangesAndTheRegistry) {
    m_list->SetItemCount(5);
    Show();
    // No column stands in its original place, so a silent reset to the plain order cannot pass for
    // a kept one.
    const std::vector<int> order = {2, 0, 1, 5, 3, 4};
    m_list->SetColumnOrder(order);
    EXPECT_EQ(m_list->GetColumnOrder(), order);
    m_list->SetSelected(1, true);
    // Changes the read-only state, the view style and the hiding of the selection, in both
    // directions, since none of these may lose columns, order, count or selection.
    for (const bool readOnly : {true, false}) {
        m_list->SetReadOnly(readOnly);
        m_list->SetViewStyle(vsSmallIcon);
        m_list->SetViewStyle(vsReport);
        m_list->SetHideSelection(!readOnly);
        ASSERT_EQ(m_list->Columns().Count(), 6);
        // Columns() counts in the order of adding, not as displayed: item 3 is "Size" even though
        // the display order was changed.
        EXPECT_EQ(m_list->Columns().GetItem(3).Caption, "Size");
        EXPECT_EQ(m_list->GetColumnOrder(), order);
        EXPECT_EQ(m_list->ItemCount(), 5);
        EXPECT_TRUE(m_list->IsSelected(1));
    }

    QHeaderView* header = m_list->ReportView()->header();
    header->resizeSection(0, 111);
    header->resizeSection(1, 122);
    EXPECT_EQ(m_list->Columns().GetItem(1).Width, 122) << "the column takes a dragged width";
    platform::ui::SaveVirtualListColumns(m_list->ReportView());
    // Both widths are moved away from the saved ones, so 111 and 122 can come back only from the
    // registry.
    header->resizeSection(0, 40);
    header->resizeSection(1, 40);
    platform::ui::RestoreVirtualListColumns(m_list->ReportView());
    EXPECT_EQ(header->sectionSize(0), 111);
    EXPECT_EQ(header->sectionSize(1), 122);
    // Without "ColumnWidth1" only the first width comes back.
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(platform::ui::ListViewColumnsKey(m_list->ReportView()), false));
    EXPECT_EQ(platform::ui::ListViewColumnsKey(m_list->ReportView()),
              std::string(platform::kProductKey) + "\\Forms\\FormTest\\ListView");
    // Value names count from 0, so this belongs to the second column. Its width then stays at the
    // 40 set below, as there is nothing to restore it from.
    registry.DeleteValue("ColumnWidth1");
    header->resizeSection(0, 40);
    header->resizeSection(1, 40);
    platform::ui::RestoreVirtualListColumns(m_list->ReportView());
    EXPECT_EQ(header->sectionSize(0), 111);
    EXPECT_EQ(header->sectionSize(1), 40);
}

TEST_F(VirtualListTest, SavedSettingsKeepWidthsAndOrderAcrossLists) {
    const std::vector<int> order = {1, 0, 2, 3, 4, 5};
    {
        m_list->SetSaveSettings(true);
        Show();
        m_list->SetColumnOrder(order);
        m_list->ReportView()->header()->resizeSection(2, 133);
        // The settings have to be stored by the time the list is gone. From here on m_list, and
        // the helpers that use it, must not be touched.
        delete m_list;
    }
    auto* again = new TVirtualListView(&m_form);
    // The same object name in the same form lets the new list find what the first one stored.
    again->setObjectName(QStringLiteral("ListView"));
    again->SetViewStyle(vsReport);
    for (const char* caption : {"Name", "From", "Subject", "Size", "Date", "Status"}) {
        again->Columns().Add(caption, 60);
    }
    // Comes after the columns are added, so the stored order and widths have columns to apply to.
    // The test sets neither on this list, so they can only come from the store.
    again->SetSaveSettings(true);
    // Qt keeps a child added to an already visible parent hidden until it is shown explicitly.
    again->show();
    EXPECT_EQ(again->GetColumnOrder(), order);
    EXPECT_EQ(again->ReportView()->header()->sectionSize(2), 133);
}

TEST_F(VirtualListTest, PressingTheFocusedRowOfASelectionDragsItWhole) {
    m_list->SetItemCount(10);
    m_list->SetDragMode(dmAutomatic);
    Show();
    std::vector<std::vector<int>> drags;
    // Receives the drag instead of running it, so the test need not enter a drag loop. The rows
    // are copied out because the drag owns its data.
    m_list->ExecuteDrag = [&](QDrag& drag) {
        const auto* rows = dynamic_cast<const TVirtualListDragData*>(drag.mimeData());
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->Source(), m_list);
        drags.push_back(rows->Rows());
    };
    for (int row : {1, 2, 3}) {
        m_list->SetSelected(row, true);
    }
    // Moves the focus to row 2 while rows 1 to 3 stay selected. Pressing there must not shrink the
    // selection to the one row before the drag starts.
    m_list->SetFocusedRow(2);
    const QPoint start = RowCentre(2);
    // Qt counts a move as a drag only from this distance on; the 5 extra pixels pass it clearly.
    const int distance = QApplication::startDragDistance() + 5;
    QTest::mousePress(Viewport(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(Viewport(), start + QPoint(distance, 0));
    QTest::mouseMove(Viewport(), start + QPoint(2 * distance, distance));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::NoModifier,
                        start + QPoint(2 * distance, distance));
    // Two moves beyond the distance still start only one drag.
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], (std::vector<int>{1, 2, 3}));

    // A Ctrl-click never starts one.
    const QPoint other = RowCentre(5);
    QTest::mousePress(Viewport(), Qt::LeftButton, Qt::ControlModifier, other);
    QTest::mouseMove(Viewport(), other + QPoint(distance, 0));
    QTest::mouseMove(Viewport(), other + QPoint(2 * distance, distance));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, Qt::ControlModifier, other);
    EXPECT_EQ(drags.size(), 1u);
    EXPECT_TRUE(m_list->IsSelected(5)) << "the Ctrl-click selected as the list does";
}

TEST_F(VirtualListTest, TheDropTargetFollowsADragAndLeavingRestoresIt) {
    m_list->SetItemCount(10);
    Show();
    // Set before the drag begins, so that the list has a target to remember on entering and to put
    // back on leaving.
    m_list->SetDropTarget(7);
    std::vector<int> overs;
    m_list->OnDragOver = [&](TVirtualListView& sender, const QMimeData&, int x, int y,
                             bool& accept) {
        overs.push_back(sender.HitTest(x, y));
        accept = true;
    };
    TVirtualListDragData data(nullptr, {4});
    // Drag events are built by hand and delivered by sendEvent, which returns after they are
    // handled, so the target can be checked straight after each one.
    QDragEnterEvent enter(RowCentre(1), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &enter);
    EXPECT_EQ(m_list->GetDropTarget(), 1);
    EXPECT_TRUE(m_list->GetItemState(1, isDropHilited));
    QDragMoveEvent move(RowCentre(3), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &move);
    EXPECT_EQ(m_list->GetDropTarget(), 3);
    EXPECT_TRUE(move.isAccepted());
    // Entering asks the owner as well as moving: row 1 comes from the enter event and row 3 from
    // the move.
    EXPECT_EQ(overs, (std::vector<int>{1, 3}));
    m_list->SetSelected(2, true);
    testing::SaveScreenshot(m_form, "report");
    QDragLeaveEvent leave;
    QApplication::sendEvent(Viewport(), &leave);
    EXPECT_EQ(m_list->GetDropTarget(), 7) << "the target remembered when the drag entered";
}

TEST_F(VirtualListTest, HitTestFindsTheRowOfItsRectangle) {
    m_list->SetItemCount(40);
    Show();
    for (const TViewStyle style : {vsReport, vsIcon, vsSmallIcon, vsList}) {
        SCOPED_TRACE(style);
        m_list->SetViewStyle(style);
        // Lets the view just switched to finish its layout before rectangles are read from it.
        QCoreApplication::processEvents();
        for (const int row : {0, 1, 7}) {
            const QRect bounds = m_list->GetItemRect(row, irBounds);
            ASSERT_FALSE(bounds.isEmpty());
            EXPECT_EQ(m_list->HitTest(bounds.center().x(), bounds.center().y()), row);
            // The label's rectangle belongs to the same row, so its centre has to lie within the
            // row's bounds.
            EXPECT_TRUE(bounds.contains(m_list->GetItemRect(row, irLabel).center()));
        }
        EXPECT_EQ(m_list->HitTest(-5, -5), -1);
        if (style == vsSmallIcon) {
            m_list->SetSelected(1, true);
            testing::SaveScreenshot(m_form, "smallicons");
        } else if (style == vsIcon) {
            testing::SaveScreenshot(m_form, "icons");
        }
    }
    // Below in report view is the next row; to the right in an icon view, the row beside it.
    m_list->SetViewStyle(vsReport);
    EXPECT_EQ(m_list->GetNextItem(4, sdBelow, 0), 5);
    EXPECT_EQ(m_list->GetNextItem(4, sdAbove, 0), 3);
    m_list->SetViewStyle(vsIcon);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_list->GetNextItem(0, sdRight, 0), 1);
    EXPECT_EQ(m_list->GetNextItem(1, sdLeft, 0), 0);
}

TEST_F(VirtualListTest, KeyboardSearchAsksTheOwnerAndSelectsOnlyWhatItFinds) {
    m_list->SetItemCount(20);
    Show();
    // Only "r" is known to this owner, which answers row 12; -1 means nothing was found.
    m_list->OnODFindItem = [](TVirtualListView&, const TODFindInfo& find, int& found) {
        found = find.Text == "r" ? 12 : -1;
    };
    m_list->ReportView()->setFocus();
    QTest::keyClicks(m_list->ReportView(), QStringLiteral("r"));
    EXPECT_EQ(m_list->GetFirstSelected(), 12);
    EXPECT_EQ(m_list->GetFocused(), 12);
    // Qt's item views join keys typed within this interval into one search text. Without the wait
    // "q" would continue the first search as "rq" instead of starting its own.
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(m_list->ReportView(), QStringLiteral("q"));
    EXPECT_EQ(m_list->GetSelectedRows(), (std::vector<int>{12})) << "not found selects nothing";
}

TEST_F(VirtualListTest, AnOwnersExceptionReachesTheApplicationsHandler) {
    std::vector<std::string> handled;
    // Called while the exception is still being handled, so the bare throw raises it again and its
    // type and text can be read.
    platform::ui::TApplication::SetExceptionHandler([&] {
        try {
            throw;
        } catch (const std::exception& error) {
            handled.push_back(error.what());
        }
    });
    // Replaces the fixture's owner. Only row 1 fails, so the rows around it are still answered
    // during the same paint.
    m_list->OnODGetItemInfo = [](TVirtualListView&, int item, int, int, TODItemInfo&) {
        if (item == 1) {
            throw std::runtime_error("row 1 is broken");
        }
    };
    m_list->SetItemCount(3);
    Show();
    Viewport()->repaint();
    // The handler refers to a local of this test and is shared by the application, so it is taken
    // out before that local goes.
    platform::ui::TApplication::SetExceptionHandler(nullptr);
    // Row 1 may be asked for more than once, in Show and in the repaint, so only the first report
    // is compared and not their number.
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled[0], "row 1 is broken");
    bool ran = false;
    // A timer fires only if the event loop still turns, which shows that the exception did not end
    // it.
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_TRUE(RunUntil([&] { return ran; })) << "the loop runs on";
}

} // namespace
} // namespace vorlix::console
