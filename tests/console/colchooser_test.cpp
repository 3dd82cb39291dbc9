// The column chooser and the toolbar editor, driven through their controls offscreen.
#include "console/cfghdr.h"
#include "console/custbb.h"
#include "console/imagelists.h"
#include "console/virtuallist.h"
#include "storage/config.h"
#include "storage/configbutton.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using storage::TConfigButton;
using testing::Find;
using testing::QtTest;

// Reads a list from top to bottom. The tests compare such snapshots before and after driving a
// control, so both the content and the order of the rows are checked.
std::vector<std::string> Captions(const QListWidget& list) {
    std::vector<std::string> captions;
    for (int i = 0; i < list.count(); ++i)
        captions.push_back(list.item(i)->text().toStdString());
    return captions;
}

// Walks the rows instead of using Qt's selection list, so the result is in display order and not
// in the order of selecting.
std::vector<std::string> Selected(const QListWidget& list) {
    std::vector<std::string> captions;
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->isSelected())
            captions.push_back(list.item(i)->text().toStdString());
    return captions;
}

// Replaces the selection instead of adding to it. Each caption must match exactly one row; a miss
// ends this helper early and is reported, but the calling test goes on.
void Select(QListWidget& list, const std::vector<std::string>& captions) {
    list.clearSelection();
    for (const std::string& caption : captions) {
        const auto found = list.findItems(QString::fromStdString(caption), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << caption;
        found.front()->setSelected(true);
    }
}

// Starts with two displayed columns of known width. Load() splits the class's columns into
// displayed and available, Apply() writes the displayed ones back to a column set, and the tests
// work on the form's lists between the two.
class ColumnChooserTest : public QtTest {
protected:
    ColumnChooserTest() {
        m_list.Columns().Add("Name", 140);
        m_list.Columns().Add("Status", 77);
        m_form.Load(11, m_list.Columns()); // the connections class
    }
    TVirtualListView m_list;
    TFormConfigHeader m_form;
};

TEST_F(ColumnChooserTest, OffersTheClassColumnsNotShownAndKeepsWidths) {
    EXPECT_EQ(Captions(*m_form.ListDisplay), (std::vector<std::string>{"Name", "Status"}));
    EXPECT_EQ(Captions(*m_form.ListAvailable),
              (std::vector<std::string>{"Date", "Time", "Date/Time", "Connected To"}));

    Select(*m_form.ListAvailable, {"Connected To"});
    QTest::mouseClick(m_form.ButtonAdd, Qt::LeftButton);
    // Writes into the same columns the form was loaded from, so kept widths and new defaults can
    // be seen side by side: 140 and 77 stay, the added column gets 100.
    m_form.Apply(m_list.Columns());
    ASSERT_EQ(m_list.Columns().Count(), 3);
    EXPECT_EQ(m_list.Columns().GetItem(0).Width, 140);
    EXPECT_EQ(m_list.Columns().GetItem(1).Width, 77);
    EXPECT_EQ(m_list.Columns().GetItem(2).Caption, "Connected To");
    EXPECT_EQ(m_list.Columns().GetItem(2).Width, 100);
    EXPECT_EQ(m_list.Columns().GetItem(2).Alignment, Qt::AlignLeft);

    QTest::mouseClick(m_form.ButtonRemoveAll, Qt::LeftButton);
    EXPECT_TRUE(Captions(*m_form.ListDisplay).empty());
    // A view without columns can't be confirmed, so OK is disabled once the display list is empty.
    EXPECT_FALSE(m_form.ButtonOK->isEnabled());
    EXPECT_FALSE(m_form.ButtonRemoveAll->isEnabled());
    EXPECT_TRUE(m_form.ButtonAddAll->isEnabled());
    // Two displayed and four available make six; removing all loses none of them.
    EXPECT_EQ(Captions(*m_form.ListAvailable).size(), 6u);
}

TEST_F(ColumnChooserTest, AddAppendsLastFirstAndDropInsertsInOrder) {
    Select(*m_form.ListAvailable, {"Date", "Time"});
    EXPECT_TRUE(m_form.ButtonAdd->isEnabled());
    // The selected entries are taken from the bottom up and each is appended: Time goes first,
    // then Date, so the pair arrives reversed. Both stay selected in their new place.
    QTest::mouseClick(m_form.ButtonAdd, Qt::LeftButton);
    EXPECT_EQ(Captions(*m_form.ListDisplay),
              (std::vector<std::string>{"Name", "Status", "Time", "Date"}));
    EXPECT_EQ(Selected(*m_form.ListDisplay), (std::vector<std::string>{"Time", "Date"}));
    EXPECT_FALSE(m_form.ButtonDown->isEnabled()); // the last entry is selected
    EXPECT_TRUE(m_form.ButtonUp->isEnabled());

    // Back, then dropped onto the first displayed entry.
    QTest::mouseClick(m_form.ButtonRemove, Qt::LeftButton);
    Select(*m_form.ListAvailable, {"Date", "Time"});
    const QRect first = m_form.ListDisplay->visualItemRect(m_form.ListDisplay->item(0));
    // Calls the drop handler with a source and a point, without a real drag. Unlike the Add
    // button, the drop keeps the order of the source: Date, then Time, before the row under the
    // point.
    m_form.ListDisplayDragDrop(*m_form.ListAvailable, first.center());
    EXPECT_EQ(Captions(*m_form.ListDisplay),
              (std::vector<std::string>{"Date", "Time", "Name", "Status"}));
    m_form.Apply(m_list.Columns());
    // The alignment comes with the column's kind: Date is set to the right, while "Connected To"
    // was set to the left in the test above.
    EXPECT_EQ(m_list.Columns().GetItem(0).Alignment, Qt::AlignRight);

    // Within "Fields to Display": "Status" dropped on "Date" goes before it; dropped below the
    // last entry it goes to the end.
    Select(*m_form.ListDisplay, {"Status"});
    // The same point is used again; it lies in the first row, which now holds "Date".
    m_form.ListDisplayDragDrop(*m_form.ListDisplay, first.center());
    EXPECT_EQ(Captions(*m_form.ListDisplay),
              (std::vector<std::string>{"Status", "Date", "Time", "Name"}));
    Select(*m_form.ListDisplay, {"Status"});
    const QRect last = m_form.ListDisplay->visualItemRect(m_form.ListDisplay->item(3));
    // Ten pixels below the last row there is no entry, which is how a drop at the end is
    // recognised.
    m_form.ListDisplayDragDrop(*m_form.ListDisplay, QPoint(last.left() + 5, last.bottom() + 10));
    EXPECT_EQ(Captions(*m_form.ListDisplay),
              (std::vector<std::string>{"Date", "Time", "Name", "Status"}));
    // Dragging is accepted from the available list and refused from a button.
    EXPECT_TRUE(m_form.ListDisplayDragOver(m_form.ListAvailable, m_form.ListDisplay));
    EXPECT_FALSE(m_form.ListDisplayDragOver(m_form.ButtonOK, m_form.ListDisplay));
}

TEST_F(ColumnChooserTest, MoveUpAndDownKeepSelectionAndStopAtTheEnds) {
    // Adding all follows the same bottom-up rule: Date, Time, Date/Time, Connected To are appended
    // in reverse behind Name and Status.
    QTest::mouseClick(m_form.ButtonAddAll, Qt::LeftButton);
    // Name, Status, Connected To, Date/Time, Time, Date
    const auto before = Captions(*m_form.ListDisplay);
    Select(*m_form.ListDisplay, {"Name", "Date/Time"});
    EXPECT_FALSE(m_form.ButtonUp->isEnabled());
    // Called past the disabled button. With the first row selected the whole move is refused, even
    // though "Date/Time" alone would have had room to go up.
    m_form.ButtonUpClick();
    EXPECT_EQ(Captions(*m_form.ListDisplay), before);

    Select(*m_form.ListDisplay, {"Status", "Time"});
    // Rows 1 and 4 each swap with the row above and land on 0 and 3, and the selection goes with
    // them, so a repeated press would move the same entries.
    QTest::mouseClick(m_form.ButtonUp, Qt::LeftButton);
    EXPECT_EQ(
        Captions(*m_form.ListDisplay),
        (std::vector<std::string>{"Status", "Name", "Connected To", "Time", "Date/Time", "Date"}));
    EXPECT_EQ(Selected(*m_form.ListDisplay), (std::vector<std::string>{"Status", "Time"}));
    Select(*m_form.ListDisplay, {"Name", "Date/Time"});
    // Name goes from row 1 to 2 and Date/Time from 4 to 5. The last row is now selected, so the
    // Down button switches off.
    QTest::mouseClick(m_form.ButtonDown, Qt::LeftButton);
    EXPECT_EQ(
        Captions(*m_form.ListDisplay),
        (std::vector<std::string>{"Status", "Connected To", "Name", "Time", "Date", "Date/Time"}));
    EXPECT_EQ(Selected(*m_form.ListDisplay), (std::vector<std::string>{"Name", "Date/Time"}));
    EXPECT_FALSE(m_form.ButtonDown->isEnabled());
}

TEST_F(ColumnChooserTest, TheOutboxClassOffersItsExtraColumns) {
    // Drops the columns the fixture put in. The second Load() has to replace everything from the
    // first, since the expected list holds nothing of the earlier class.
    m_list.Columns().Clear();
    m_list.Columns().Add("Subject", 200);
    m_form.Load(4, m_list.Columns());
    EXPECT_EQ(Captions(*m_form.ListAvailable),
              (std::vector<std::string>{"Filename", "Mailhost", "From", "To", "Date", "Time",
                                        "Date/Time", "Size", "Serial", "Status", "Delay"}));
    testing::SaveScreenshot(m_form);
}

// ---- the toolbar editor ------------------------------------------------------------------------

class ToolbarEditorTest : public QtTest {
protected:
    // Puts two menu entries behind the default toolbar, so the configuration holds 14 toolbar
    // buttons and 2 menu entries, 16 in one list. This happens before Load(), because the form
    // edits its own entries from then on.
    ToolbarEditorTest() {
        // The object images are shared by the whole process, so they are built when the first test
        // needs them and then left alone.
        if (ObjectImages().ImageList16.Count() == 0)
            BuildObjectImageLists();
        Config().WithObjects([](storage::TConfigObjects& o) {
            auto menuItem = std::make_shared<TConfigButton>(TConfigButton::kMenuEntry);
            menuItem->m_Caption = "Flush";
            o.m_ButtonBar.push_back(menuItem);
            o.m_ButtonBar.push_back(std::make_shared<TConfigButton>(TConfigButton::kMenuSeparator));
        });
        m_form = std::make_unique<TFormButtonBar>(Config());
        m_form->Load();
    }
    // Reads the stored list and not the form's entries, which is how the tests tell a pending edit
    // from an applied one.
    std::vector<std::string> ConfigCaptions() {
        return Config().WithObjects([](storage::TConfigObjects& o) {
            std::vector<std::string> captions;
            for (const auto& b : o.m_ButtonBar)
                captions.push_back(b->m_Caption);
            return captions;
        });
    }
    std::unique_ptr<TFormButtonBar> m_form;
};

TEST_F(ToolbarEditorTest, SplitsTheButtonsByPageAndGuardsDividers) {
    ASSERT_EQ(m_form->ToolbarEntries().size(), 14u);
    ASSERT_EQ(m_form->MenuEntries().size(), 2u);
    // A menu separator carries "-" as its caption, whereas a toolbar divider's caption is empty.
    EXPECT_EQ(m_form->MenuEntries()[1]->m_Caption, "-");

    // Entry 5 is a divider: its controls are disabled and writing them changes nothing.
    m_form->ListBox->setCurrentRow(5);
    EXPECT_FALSE(m_form->EditCaption->isEnabled());
    EXPECT_FALSE(m_form->ComboImage->isEnabled());
    EXPECT_FALSE(m_form->MemoScript->isEnabled());
    m_form->EditCaption->setText("X");
    m_form->MemoScript->setPlainText("Beep");
    // The handlers are called directly because a disabled control would not get to them by losing
    // focus. They must refuse a divider on their own, without relying on the disabled state.
    m_form->EditCaptionExit();
    m_form->MemoScriptExit();
    m_form->ComboImageExit();
    EXPECT_EQ(m_form->ToolbarEntries()[5]->m_Caption, "");
    EXPECT_TRUE(m_form->ToolbarEntries()[5]->m_Script.empty());
    EXPECT_EQ(m_form->ToolbarEntries()[5]->m_ButtonType, TConfigButton::kToolbarSeparator);

    m_form->ListBoxMenu->setCurrentRow(1);
    EXPECT_FALSE(m_form->EditCaptionMenu->isEnabled());
    m_form->ListBoxMenu->setCurrentRow(0);
    EXPECT_TRUE(m_form->EditCaptionMenu->isEnabled());
    EXPECT_EQ(m_form->EditCaptionMenu->text().toStdString(), "Flush");

    // A page without a current entry ignores the exit handlers.
    m_form->ListBoxMenu->setCurrentRow(-1);
    m_form->EditCaptionMenu->setText("Lost");
    m_form->EditCaptionMenuExit();
    EXPECT_EQ(m_form->MenuEntries()[0]->m_Caption, "Flush");

    // Adding, moving and deleting on the menu page.
    m_form->ButtonAddMenuClick();
    m_form->ButtonMenuSepClick();
    ASSERT_EQ(m_form->MenuEntries().size(), 4u);
    EXPECT_EQ(m_form->MenuEntries()[2]->m_ButtonType, TConfigButton::kMenuEntry);
    EXPECT_EQ(m_form->MenuEntries()[3]->m_Caption, "-");
    m_form->ListBoxMenu->item(0)->setSelected(true);
    m_form->ButtonUpMenuClick(); // the first entry is selected: nothing
    EXPECT_EQ(m_form->MenuEntries()[0]->m_Caption, "Flush");
    m_form->ListBoxMenu->clearSelection();
    m_form->ListBoxMenu->item(1)->setSelected(true);
    m_form->ListBoxMenu->item(3)->setSelected(true);
    // Rows 1 and 3 move up by one: the list becomes separator, Flush, separator, new entry. The
    // selection follows to rows 0 and 2.
    m_form->ButtonUpMenuClick();
    EXPECT_EQ(m_form->MenuEntries()[0]->m_ButtonType, TConfigButton::kMenuSeparator);
    EXPECT_EQ(m_form->MenuEntries()[2]->m_ButtonType, TConfigButton::kMenuSeparator);
    EXPECT_TRUE(m_form->ListBoxMenu->item(0)->isSelected());
    EXPECT_TRUE(m_form->ListBoxMenu->item(2)->isSelected());
    // Removes what is still selected after the move, the two separators, leaving Flush and the new
    // entry.
    m_form->ButtonDeleteMenuClick();
    ASSERT_EQ(m_form->MenuEntries().size(), 2u);
    EXPECT_EQ(m_form->MenuEntries()[0]->m_Caption, "Flush");
    EXPECT_EQ(m_form->MenuEntries()[1]->m_ButtonType, TConfigButton::kMenuEntry);
}

TEST_F(ToolbarEditorTest, DoneReplacesTheListAndSurvivesASave) {
    // The caption is written back when its field loses focus, and real focus changes need an
    // active window.
    ASSERT_TRUE(ShowActive(*m_form));
    m_form->ListBox->setCurrentRow(1); // "Mail"
    ASSERT_TRUE(m_form->EditCaption->isEnabled());
    m_form->EditCaption->setFocus();
    // Typed at the end of the text already there, so "Mail" becomes "Mailbox".
    QTest::keyClicks(m_form->EditCaption, "box");
    m_form->EditHint->setFocus(); // leaving the caption writes it back
    // Waits for the change of focus to be handled, since the test calls no exit handler for the
    // caption.
    ASSERT_TRUE(RunUntil([&] { return m_form->ToolbarEntries()[1]->m_Caption == "Mailbox"; }));
    m_form->EditHint->setText("Short|Long");
    m_form->EditHintExit();
    // No exit handler follows here either, yet image 3 has to turn up in the saved button.
    m_form->ComboImage->setCurrentIndex(3);
    // Two lines of text have to come back as two separate lines of the script.
    m_form->MemoScript->setPlainText("Beep\nBeep");
    m_form->MemoScriptExit();
    testing::SaveScreenshot(*m_form, "toolbar");
    m_form->PageControl->setCurrentIndex(1);
    testing::SaveScreenshot(*m_form, "menu");

    // Nothing reaches the configuration before "&Done".
    EXPECT_EQ(ConfigCaptions()[1], "Mail");
    // Puts both pages back into a single list, toolbar first, so the first menu entry is at index
    // 14.
    m_form->Apply();
    const auto captions = ConfigCaptions();
    ASSERT_EQ(captions.size(), 16u);
    EXPECT_EQ(captions[1], "Mailbox");
    EXPECT_EQ(captions[14], "Flush");

    ASSERT_TRUE(Config().Save());
    // A second configuration on the same database reads what was really stored instead of the
    // objects still in memory.
    storage::TConfig reloaded(Database().Path(), testsupport::QuietEnvironment());
    reloaded.WithObjects([](storage::TConfigObjects& o) {
        // Ends the lambda when the size is wrong, so the index below is not read out of range.
        ASSERT_EQ(o.m_ButtonBar.size(), 16u);
        const TConfigButton& mail = *o.m_ButtonBar[1];
        EXPECT_EQ(mail.m_Caption, "Mailbox");
        EXPECT_EQ(mail.m_Hint, "Short|Long");
        EXPECT_EQ(mail.m_Image, 3);
        EXPECT_EQ(mail.m_Script, (storage::TConfigLines{"Beep", "Beep"}));
    });
}

TEST_F(ToolbarEditorTest, DefaultsResetTheConfigurationAtOnce) {
    // Answered "No", the question leaves all 16 entries in place.
    platform::ui::ScriptNextAnswer(platform::ui::mrNo);
    m_form->ButtonDefaultsClick();
    EXPECT_EQ(ConfigCaptions().size(), 16u);

    m_form->ButtonDeleteClick(); // nothing selected: nothing removed
    m_form->ListBox->item(0)->setSelected(true);
    m_form->ButtonDeleteClick();
    // The deletion affects the form's entries, so the toolbar page is down to 13 before the reset
    // brings it back to 14.
    EXPECT_EQ(m_form->ToolbarEntries().size(), 13u);
    platform::ui::ScriptNextAnswer(platform::ui::mrYes);
    m_form->ButtonDefaultsClick();
    ASSERT_EQ(Asked().size(), 2u);
    EXPECT_EQ(Asked()[1].text, "Are you sure you wish to reset the toolbar and menubar?");
    EXPECT_EQ(m_form->ToolbarEntries().size(), 14u);
    EXPECT_TRUE(m_form->MenuEntries().empty());
    // Cancelled afterwards: the configuration keeps the fourteen defaults.
    const auto captions = ConfigCaptions();
    // Apply() was not called, so the reset went straight to the configuration, unlike the other
    // edits, and took the two menu entries with it.
    ASSERT_EQ(captions.size(), 14u);
    EXPECT_EQ(captions[0], "Server");
    EXPECT_EQ(captions[13], "Search");
}

TEST_F(ToolbarEditorTest, TheEditorRunsModallyAndRebuildsOnlyOnDone) {
    int rebuilds = 0;
    // Queued before the editor opens because the next call blocks until the dialog closes. The
    // timer fires inside the dialog's own event loop, when the editor is the active modal window.
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        Find<QPushButton>(*form, "ButtonCancel").click();
    });
    // Cancelling returns false and must leave the callback uncalled, which the count at the end
    // confirms.
    EXPECT_FALSE(ShowToolbarEditor(Config(), [&] { ++rebuilds; }));
    QTimer::singleShot(0, [] {
        auto* form = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        Find<QPushButton>(*form, "ButtonDone").click();
    });
    EXPECT_TRUE(ShowToolbarEditor(Config(), [&] { ++rebuilds; }));
    // One rebuild over both runs, so it belongs to the one closed with Done.
    EXPECT_EQ(rebuilds, 1);
}

} // namespace
} // namespace vorlix::console
