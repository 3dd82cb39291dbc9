// impmailbox_test.cpp - the mailbox imports on a real configuration: the rename dialog's name
// rules, an INI export made by a second database's own code (offered items, names taken or
// unusable, the file left untouched) and the CSV grid (fields, headings, templates, rows
// skipped and reported, an unreadable file).
#include "console/impmailbox.h"

#include "platform/files.h"
#include "platform/ui/dialogs.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "tests/support/qtfixture.h"
#include "tests/support/tempdatabase.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <memory>
#include <string>

namespace vorlix::console {
namespace {

using storage::TConfigMailslot;
using testing::Find;

// The form with a pop-up menu open: the menu is a window of its own, so the screen is taken.
void SaveScreenshotWithPopup(QWidget& form, QWidget& popup, const std::string& variant) {
    // An empty folder name means no screenshots are wanted, so the helper returns before it waits
    // on the pop-up or touches the screen.
    const std::string folder = testing::ScreenshotFolder();
    if (folder.empty())
        return;
    // A menu that is not shown within five seconds ends this helper through the ASSERT, but the
    // calling test carries on, because a fatal assertion returns from just the function it stands
    // in.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup, 5000));
    QTest::qWait(100);
    // The menu may hang over the edge of the form, so the grabbed area is the smallest rectangle
    // holding both frames, in screen coordinates.
    const QRect area = form.frameGeometry().united(popup.frameGeometry());
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                      area.width(), area.height());
    const std::string path =
        folder + "/" + form.objectName().toStdString() + "-" + variant + ".png";
    EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
}

class ImportMailboxTest : public testing::QtTest {
protected:
    // The slot's own lock covers the change of its type and is released before the configuration
    // takes the slot. The slot is returned even when adding fails, and the failed expectation then
    // marks the test.
    std::shared_ptr<TConfigMailslot> Add(storage::TConfig& config, const std::string& name,
                                         std::int32_t kind = TConfigMailslot::kMailbox) {
        auto slot = std::make_shared<TConfigMailslot>(name);
        {
            std::lock_guard lock(slot->m_Lock);
            slot->m_ObjectType = kind;
        }
        EXPECT_TRUE(config.AddMailslot(slot));
        return slot;
    }
    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = platform::ToHostPath(m_files.Path(), name);
        platform::WriteFileAtomic(path, text);
        return path;
    }
    // A cell that was never filled has no item at all and reads as an empty string here, so blank
    // rows can be checked like filled ones.
    static std::string Cell(QTableWidget& grid, int row, int column) {
        const QTableWidgetItem* item = grid.item(row, column);
        return item != nullptr ? item->text().toStdString() : std::string();
    }
    // The grid takes ownership of the new item and deletes the one it replaces, so nothing has to
    // be freed here.
    static void SetCell(QTableWidget& grid, int row, int column, const std::string& text) {
        grid.setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
    }

    testsupport::TTempFolder m_files{"vorlix-import"};
};

TEST_F(ImportMailboxTest, RenameDialogEnablesOKOnlyForAFreeUsableName) {
    Add(Config(), "sales");
    Add(Config(), "support");
    TFormRenameMailbox form(Config());
    form.SetName("sales");
    EXPECT_EQ(form.EditOld->text().toStdString(), "sales");
    EXPECT_TRUE(form.EditOld->isReadOnly());
    // SetName puts a suggestion in the new name box that is usable at once: OK is already enabled
    // before anything is typed.
    EXPECT_NE(form.EditNew->text().toStdString(), "sales");
    EXPECT_TRUE(form.ButtonOK->isEnabled());
    // The refusals have different reasons: "SUPPORT" and "Sales" differ from existing names in
    // case alone, ".." and "a/b" have a meaning in paths, and an empty text is no name.
    for (const char* text : {"SUPPORT", "Sales", "..", "", "a/b"}) {
        form.EditNew->setText(text);
        EXPECT_FALSE(form.ButtonOK->isEnabled()) << text;
    }
    form.EditNew->setText("sales2");
    EXPECT_TRUE(form.ButtonOK->isEnabled());
    testing::SaveScreenshot(form);

    std::string name = "sales";
    // The scripted answer must be queued before the call that asks. On Cancel the function returns
    // false and leaves the caller's string as it was.
    platform::ui::ScriptNextAnswer(platform::ui::mrCancel);
    EXPECT_FALSE(AskNewMailboxName(Config(), name));
    EXPECT_EQ(name, "sales");
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    EXPECT_TRUE(AskNewMailboxName(Config(), name));
    EXPECT_NE(name, "sales");
    // The accepted name is handed back but not yet in the configuration; adding the mailslot is
    // left to the caller.
    EXPECT_FALSE(Config().FindMailslot(name));
}

TEST_F(ImportMailboxTest, INIExportOffersItsMailslotsAndStaysUntouched) {
    // The export of another database, made by the configuration's own code.
    testsupport::TTempDatabase otherDb("vorlix-other");
    const std::string path = platform::ToHostPath(m_files.Path(), "export.ini");
    {
        // The second configuration lives in this block alone, so it is gone before the exported
        // file is read, extended and imported.
        storage::TConfig other(otherDb.Path(), testsupport::QuietEnvironment());
        auto alice = Add(other, "Alice");
        {
            std::lock_guard lock(alice->m_Lock);
            alice->m_Password = "secret";
            alice->m_Description = "Alice Abbot";
        }
        auto bob = Add(other, "Bob");
        {
            std::lock_guard lock(bob->m_Lock);
            bob->m_Password = "bob pw";
        }
        Add(other, "team", TConfigMailslot::kMailingList);
        Add(other, "arch", TConfigMailslot::kArchive);
        other.ExportToINIFile(path);
    }
    // A section without a name and one whose name would climb out of the store.
    std::string bytes = platform::ReadWholeFile(path);
    // The third section has ObjectType 5 and must not show up in the list. The extended text is
    // also kept in memory as the reference for the comparison at the end of the test.
    bytes += "\n[Mailslot90]\nObjectType=4\nMLName=nameless\n"
             "\n[Mailslot91]\nObjectType=4\nName=../x\n"
             "\n[Mailslot92]\nObjectType=5\nName=postmaster2\n";
    platform::WriteFileAtomic(path, bytes);

    // The import target already holds this name in capitals, so the exported "Alice" collides with
    // it although the spelling differs.
    Add(Config(), "ALICE");
    TFormImportMailboxINI form(Config());
    ASSERT_TRUE(form.LoadFrom(path));
    QTreeWidget& list = *form.ExtListView;
    std::vector<std::string> captions;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        captions.push_back(list.topLevelItem(i)->text(0).toStdString());
    // The rows come sorted, with "." before "?" before the letters. "Alice" and "Bob" appear in
    // lower case, and the section without a name is shown as "?", with its MLName and section name
    // in the other two columns.
    const std::vector<std::string> expected{"../x", "?", "alice", "arch", "bob", "team"};
    EXPECT_EQ(captions, expected);
    EXPECT_EQ(list.topLevelItem(1)->text(1).toStdString(), "nameless");
    EXPECT_EQ(list.topLevelItem(1)->text(2).toStdString(), "Mailslot90");
    EXPECT_EQ(form.LabelStatus->text().toStdString(), "6 mailbox(es)");
    EXPECT_FALSE(form.ButtonOK->isEnabled());
    // With nothing selected the label gave the total of the file, 6; from the first selection on
    // it counts the selected rows, here rows 0 and 2. OK needs a selection too.
    list.topLevelItem(0)->setSelected(true);
    list.topLevelItem(2)->setSelected(true);
    EXPECT_EQ(form.LabelStatus->text().toStdString(), "2 mailboxes selected");
    EXPECT_TRUE(form.ButtonOK->isEnabled());
    testing::SaveScreenshot(form);
    // Taking "?" out leaves five rows: "../x", "alice", "arch", "bob" and "team". Just the first
    // two raise a question, in list order, so the two scripted answers have to be queued in that
    // order.
    list.selectAll();
    list.topLevelItem(1)->setSelected(false);

    // "../x" takes the suggested name; "alice" (taken as "ALICE") is cancelled.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    platform::ui::ScriptNextAnswer(platform::ui::mrCancel);
    // The argument 7 is the mail group given to the imported mailslots. The empty result shows
    // that a mailbox skipped by Cancel is not reported as a problem.
    EXPECT_TRUE(form.ImportSelected(7).empty());
    ASSERT_EQ(Asked().size(), 2U);
    EXPECT_EQ(Asked()[0].text, "../x");
    EXPECT_EQ(Asked()[1].text, "alice");
    EXPECT_EQ(Asked()[1].answer, "Cancel");
    // The existing box still has the default description and not "Alice Abbot", so the cancelled
    // row did not overwrite it.
    EXPECT_EQ(Config().FindMailslot("ALICE")->Description(), "New Mailslot");
    for (const char* name : {"bob", "team", "arch"}) {
        auto slot = Config().FindMailslot(name);
        ASSERT_TRUE(slot) << name;
        EXPECT_EQ(slot->MailGroup(), 7) << name;
    }
    {
        // Exported and read back under the same host name: the password comes through.
        auto bob = Config().FindMailslot("bob");
        std::lock_guard lock(bob->m_Lock);
        EXPECT_EQ(bob->m_Password, "bob pw");
    }
    EXPECT_EQ(Config().FindMailslot("team")->ObjectType(), TConfigMailslot::kMailingList);
    EXPECT_EQ(Config().FindMailslot("arch")->ObjectType(), TConfigMailslot::kArchive);
    EXPECT_FALSE(Config().FindMailslot("../x"));
    EXPECT_FALSE(Config().FindMailslot("?"));
    // The comparison is byte for byte against the text written before the form was opened, so even
    // a rewrite with the same meaning would fail.
    EXPECT_EQ(platform::ReadWholeFile(path), bytes);
}

TEST_F(ImportMailboxTest, INIWithoutMailslotsSaysSo) {
    // The one mailslot section has ObjectType 5, which is not offered, so the file counts as empty
    // although it has a [Mailslot1] section.
    const std::string path = WriteFile("none.ini", "[Server]\nLocalHost=x\n[Mailslot1]\n"
                                                   "ObjectType=5\nName=postmaster\n");
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    ImportMailboxesFromINI(Config(), path, 0);
    ASSERT_EQ(Asked().size(), 1U);
    EXPECT_EQ(Asked()[0].text, "Cannot find any mailboxes in this file");
}

TEST_F(ImportMailboxTest, CSVGridFillsRowsAndImportsThem) {
    // Unlike the defaults: "<default>" must not copy the first mailslot of the template box.
    auto ann = Add(Config(), "ann");
    {
        std::lock_guard lock(ann->m_Lock);
        // The value is the opposite of what a fresh mailslot has. If "<default>" copied "ann", the
        // imported boxes would carry the flipped value and the check on "carl" further down would
        // fail.
        ann->m_StoreMail = !TConfigMailslot("probe").m_StoreMail;
    }
    const std::string path = WriteFile("boxes.csv", "Mailbox,Description,Password\n"
                                                    "ann,\"Smith, Ann\",pw1\n"
                                                    "carl,,Carl C,pw2\n");
    TFormImportMailboxCSV form(Config());
    form.LoadFrom(path);
    QTableWidget& grid = *form.StringGrid;
    // Five rows are one heading row, the three lines of the file and one blank row at the end. The
    // quoted comma does not split "Smith, Ann", and "carl,,Carl C,pw2" loses its empty field, so
    // three columns are enough.
    EXPECT_EQ(grid.rowCount(), 5);
    EXPECT_EQ(grid.columnCount(), 3);
    // The headings of the grid do not come from the file: the first column starts as the mailbox
    // name and the second one unassigned, while the file's own heading line is plain data in row
    // 1.
    EXPECT_EQ(Cell(grid, 0, 0), "Mailbox");
    EXPECT_EQ(Cell(grid, 0, 1), "(Not Assigned)");
    EXPECT_EQ(Cell(grid, 2, 1), "Smith, Ann");
    EXPECT_EQ(Cell(grid, 3, 1), "Carl C"); // the empty field dropped
    EXPECT_EQ(Cell(grid, 4, 0), "");
    EXPECT_EQ(form.ComboMailbox->itemText(0).toStdString(), "<default>");
    EXPECT_EQ(form.ComboMailbox->currentIndex(), 0);

    // The heading menu sets the pressed column's heading and checks its item.
    testing::SaveScreenshot(form);
    // The item's rectangle is relative to the viewport, so it has to be mapped through the
    // viewport, not the grid, to open the menu right under the heading.
    const QRect heading = grid.visualItemRect(grid.item(0, 1));
    form.StringGridMouseDown(0, 1, grid.viewport()->mapToGlobal(heading.bottomLeft()));
    EXPECT_TRUE(form.PNotAssigned->isChecked());
    SaveScreenshotWithPopup(form, *form.PopupMenu, "menu");
    // The form remembers the pressed column after the menu is hidden, which is why triggering the
    // action afterwards still changes column 1.
    form.PopupMenu->hide();
    form.PName->trigger();
    EXPECT_EQ(Cell(grid, 0, 1), "Name");
    EXPECT_TRUE(form.PName->isChecked());
    EXPECT_FALSE(form.PNotAssigned->isChecked());
    form.StringGridMouseDown(0, 2, QPoint());
    form.PopupMenu->hide();
    form.PPassword->trigger();
    form.StringGridMouseDown(2, 0, QPoint()); // not a heading: nothing
    EXPECT_EQ(Cell(grid, 0, 0), "Mailbox");

    // Row 4: a password without a name; row 5: a name that cannot be used; row 6 blank.
    grid.setRowCount(7);
    // Row 4 was the blank row at the end of the grid; rows 5 and 6 are new and start without
    // items.
    SetCell(grid, 4, 2, "lonely");
    SetCell(grid, 5, 0, "..");
    // The result has one text for each of the two refused rows. The blank row 6 is passed over
    // without a word.
    const auto problems = form.ImportRows(3);
    ASSERT_EQ(problems.size(), 2U);
    EXPECT_NE(problems[0].find("Row 4"), std::string::npos);
    EXPECT_NE(problems[1].find("Row 5"), std::string::npos);

    // The heading line became a mailslot too; "ann" was taken and renamed silently.
    ASSERT_TRUE(Config().FindMailslot("Mailbox"));
    auto carl = Config().FindMailslot("carl");
    ASSERT_TRUE(carl);
    // The "Name" heading feeds the description, so "Carl C" ends up there, while the mailslot's
    // own name comes from the "Mailbox" column.
    EXPECT_EQ(carl->Description(), "Carl C");
    EXPECT_EQ(carl->MailGroup(), 3);
    {
        std::lock_guard lock(carl->m_Lock);
        EXPECT_EQ(carl->m_Password, "pw2");
        EXPECT_EQ(carl->m_StoreMail, TConfigMailslot("probe").m_StoreMail);
    }
    EXPECT_EQ(Config().FindMailslot("ann")->Description(), "New Mailslot");
    std::string renamed = "ann";
    Config().MakeUniqueMailslotName(renamed);
    EXPECT_NE(renamed, "ann");
    // The new name given to the second "ann" is not assumed here. The loop looks for its
    // description instead and expects it exactly once, so neither a lost nor a doubled row gets
    // through.
    int annCopies = 0;
    platform::TStringList names;
    Config().GetMailslotNames(names, "");
    for (int i = 0; i < names.Count(); ++i) {
        auto slot = Config().FindMailslot(names.Get(i));
        if (slot->Description() == "Smith, Ann")
            ++annCopies;
    }
    EXPECT_EQ(annCopies, 1);
}

TEST_F(ImportMailboxTest, CSVRightMostHeadingWinsAndTemplateIsCopied) {
    auto templ = Add(Config(), "model");
    {
        std::lock_guard lock(templ->m_Lock);
        templ->m_Description = "Model box";
    }
    const std::string path = WriteFile("two.txt", "box,name\nfirst,second\n");
    TFormImportMailboxCSV form(Config());
    form.LoadFrom(path);
    // Column 0 has the mailbox heading by default and column 1 gets it as well. For the line
    // "first,second" the right one counts, so the box is called "second".
    form.StringGridMouseDown(0, 1, QPoint());
    form.PopupMenu->hide();
    form.PMailbox->trigger();
    form.ComboMailbox->setCurrentText("model");
    // The file's heading line: its name cell cleared, it is not imported (and is reported).
    SetCell(*form.StringGrid, 1, 1, "");
    const auto problems = form.ImportRows(0);
    ASSERT_EQ(problems.size(), 1U);
    // Column 0 of this row still holds "box", yet the row has no name: an empty cell in the right
    // column does not fall back to the left one.
    EXPECT_EQ(problems[0], "Row 1: no mailbox name");
    EXPECT_FALSE(Config().FindMailslot("box"));
    EXPECT_FALSE(Config().FindMailslot("name"));
    EXPECT_FALSE(Config().FindMailslot("first"));
    auto second = Config().FindMailslot("second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Description(), "Model box");
}

TEST_F(ImportMailboxTest, UnreadableCSVImportsNothing) {
    // A missing file and a folder: an error box, no grid (its modal run would wait here).
    const auto before = Config().MailslotNames();
    for (const char* name : {"missing.csv", "."}) {
        SCOPED_TRACE(name);
        platform::ui::ScriptNextAnswer(platform::ui::mrOk);
        ImportMailboxesFromCSV(Config(), platform::ToHostPath(m_files.Path(), name), 0);
        // This has to be fatal, because taking the last element of an empty list is undefined.
        ASSERT_FALSE(Asked().empty());
        EXPECT_EQ(Asked().back().kind, "message");
        EXPECT_EQ(Asked().back().caption, "Error");
    }
    EXPECT_EQ(Asked().size(), 2U);
    EXPECT_EQ(Config().MailslotNames(), before);
}

} // namespace
} // namespace vorlix::console
