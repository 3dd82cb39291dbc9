// helpers_test.cpp - the console's helper dialogs, driven through their controls: the timed
// message box (ticks and clicks driven by the test, a newer call closing an older one), the
// progress window's percentages, the message viewer, the message properties of a stored
// message, adding files to an archive (stored form, attribute, refused names) and the list of
// open windows.
#include "console/addfar.h"
#include "console/msgview.h"
#include "console/openwindows.h"
#include "console/pmessage.h"
#include "console/progress.h"
#include "console/timeoutmsg.h"
#include "console/winlist.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "platform/ui/dialogs.h"
#include "storage/afs.h"
#include "storage/afsfile.h"
#include "storage/configmailslot.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "tests/support/qtfixture.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace vorlix::console {
namespace {

using testing::Find;
using TCall = TFormTimeoutMessage::TCall;

// ---- the timed message box ---------------------------------------------------------------------

using TimedBoxTest = testing::QtTest;

// One form serves all five rows, so each row also shows that the box can be opened again after the
// previous call ended. A row opens the box, checks what is shown, ends the call by its action, and
// then meets the same closing checks.
TEST_F(TimedBoxTest, CountdownButtonsAndResults) {
    enum class TAction { Ticks, CloseBox, Alt1, Alt2 };
    struct Case {
        const char* name;
        // The timer ticks every 250 ms, four to the second, so 15 s makes 60 ticks. The row with 0
        // s still runs 120 ticks, which is 30 s.
        int seconds;
        const char* alt1;
        const char* alt2;
        TAction action;
        int ticks;          // for Ticks: how many
        // True in the rows with a time above zero and false for 0 s. It is compared with both the
        // call's own flag and the window's modality.
        bool modal;         // the call waits
        int result;         // what the call answers
        bool visibleBefore; // after one tick less than given
    };
    const Case cases[] = {
        {"15 s without Alt2: OK after 60 ticks", 15, "&Cancel", "", TAction::Ticks, 60, true, 0,
         true},
        {"0 s: answers at once, closes after 120 ticks", 0, "", "", TAction::Ticks, 120, false, 0,
         true},
        {"the close box counts as Alt1", 15, "&Cancel", "&Later", TAction::CloseBox, 0, true, 1,
         true},
        {"Alt1", 15, "&Cancel", "&Later", TAction::Alt1, 0, true, 1, true},
        {"Alt2", 15, "&Cancel", "&Later", TAction::Alt2, 0, true, 2, true},
    };
    TFormTimeoutMessage form;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // OpenBox returns even for a modal box, so the test can drive the controls itself. The
        // outcome is read from the shared call object, which stays readable after the box has
        // closed.
        const std::shared_ptr<TCall> call =
            form.OpenBox("Shut down now?", "Shutdown", c.seconds, "&OK", c.alt1, c.alt2);
        EXPECT_EQ(call->modal, c.modal);
        EXPECT_EQ(form.windowModality(), c.modal ? Qt::ApplicationModal : Qt::NonModal);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Shutdown"));
        EXPECT_EQ(form.LabelMessage->text(), QStringLiteral("Shut down now?"));
        EXPECT_FALSE(form.ButtonOK->isHidden());
        // An empty caption hides its button. The string is built because comparing the two char
        // pointers would not compare their text.
        EXPECT_EQ(form.ButtonAlt1->isHidden(), std::string(c.alt1).empty());
        EXPECT_EQ(form.ButtonAlt2->isHidden(), std::string(c.alt2).empty());
        EXPECT_TRUE(form.Timer->isActive());
        EXPECT_EQ(form.Timer->interval(), 250);
        switch (c.action) {
        case TAction::Ticks:
            // The display starts at the full number of ticks, for example 60 for 15 s.
            EXPECT_EQ(form.TimeoutDisplay->value(), c.ticks);
            // Counting from 1 gives one tick less than the total: 59 calls for 60 ticks. The box
            // must still be open then, and the single tick after the checks must close it, which
            // pins the exact tick of the timeout.
            for (int i = 1; i < c.ticks; ++i) {
                form.TimerTick();
            }
            EXPECT_TRUE(form.isVisible());
            // This holds for the 0 s row as well: its caller does not wait, yet the call counts as
            // finished only once the box has gone.
            EXPECT_FALSE(call->finished);
            form.TimerTick();
            break;
        case TAction::CloseBox:
            form.close();
            break;
        case TAction::Alt1:
            form.ButtonAlt1->click();
            break;
        case TAction::Alt2:
            form.ButtonAlt2->click();
            break;
        }
        // Whichever way the box ended, it must be hidden, its timer stopped and the call answered.
        // A timer left running would go on ticking for a call that is over.
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(form.Timer->isActive());
        EXPECT_TRUE(call->finished);
        EXPECT_EQ(call->result, c.result);
    }
}

// The form shows one call at a time. A call pushed out by a newer one is answered with 1, the same
// result as Alt1 or the close box, so its caller is not left waiting.
TEST_F(TimedBoxTest, ANewCallClosesTheBoxShownAndTheFirstCallerGetsOne) {
    TFormTimeoutMessage form;
    const std::shared_ptr<TCall> first = form.OpenBox("Hang up?", "Dial-up", 30, "&Yes", "&No", "");
    // One tick makes the first countdown differ from a fresh one, so that a count carried over
    // into the second call would show.
    form.TimerTick();
    const std::shared_ptr<TCall> second =
        form.OpenBox("Reconnect?", "Dial-up", 10, "&Yes", "&No", "");
    EXPECT_TRUE(first->finished);
    EXPECT_EQ(first->result, 1);
    EXPECT_FALSE(second->finished);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.LabelMessage->text(), QStringLiteral("Reconnect?"));
    // 10 s at four ticks a second gives 40, whereas the first call started from 120.
    EXPECT_EQ(form.TimeoutDisplay->value(), 40) << "the second countdown starts afresh";
    form.ButtonOK->click();
    // The OK click belongs to the second call alone. The first call's answer was settled when it
    // was replaced and must not change afterwards.
    EXPECT_EQ(second->result, 0);
    EXPECT_EQ(first->result, 1);
}

// Made for the picture, without expectations of its own. A time above zero makes the box modal,
// and two captions that are not empty bring up all three buttons.
TEST_F(TimedBoxTest, ScreenshotOfAModalBoxWithBothAlternatives) {
    TFormTimeoutMessage form;
    form.OpenBox("There are clients active.  Are you sure you wish to shutdown?",
                 "Vorlix! Shutdown", 15, "&Yes", "&No", "&Stay Connected");
    testing::SaveScreenshot(form, "modal");
    form.close();
}

// ---- the progress window -----------------------------------------------------------------------

using ProgressTest = testing::QtTest;

// ShowProgress and its companions take no form, yet they act on the one constructed here, so the
// form has to exist before the first call.
TEST_F(ProgressTest, PercentOfTheRangeAndTheCancelFlag) {
    TFormProgress form;
    // Minimum and maximum are both 0 here, so the range is taken as 0 to 1: position 0 is 0
    // percent and position 1 is already 100.
    ShowProgress(0, 0, "Compressing mailbox \"smith\"", true, "Compress Database");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Compress Database"));
    EXPECT_EQ(form.LabelDescription->text(), QStringLiteral("Compressing mailbox \"smith\""));
    EXPECT_FALSE(form.Button->isHidden());
    // A maximum not above the minimum counts as minimum + 1.
    SetProgressPosition(0);
    EXPECT_EQ(form.ProgressBar->value(), 0);
    SetProgressPosition(1);
    EXPECT_EQ(form.ProgressBar->value(), 100);

    ShowProgress(10, 13, "Step", false, "Work");
    // The fourth argument of ShowProgress decides whether the cancel button is shown: true left it
    // visible above, false hides it.
    EXPECT_TRUE(form.Button->isHidden());
    SetProgressPosition(11);
    // One step of three: (11 - 10) * 100 / (13 - 10) is 33.3, shown as 33.
    EXPECT_EQ(form.ProgressBar->value(), 33) << "whole percent, rounded down";
    testing::SaveScreenshot(form);

    EXPECT_FALSE(ProgressCancelled());
    // The button is hidden in this run, but Qt's click() needs only an enabled button, so the flag
    // can still be set from here.
    form.Button->click();
    EXPECT_TRUE(ProgressCancelled());
    ShowProgress(0, 5, "Again", true, "Work");
    EXPECT_FALSE(ProgressCancelled()) << "each run starts uncancelled";
    HideProgress();
    EXPECT_FALSE(form.isVisible());
}

// ---- windows registered in a list of the test's own ---------------------------------------------

class TRecordingWindowList : public TOpenWindowList {
public:
    // Registering a window twice keeps one entry, so the list stays in order of first registration
    // and can be compared as a whole.
    void RegisterWindow(QWidget* window) override {
        if (std::find(windows.begin(), windows.end(), window) == windows.end()) {
            windows.push_back(window);
        }
    }
    // Erases by value, so a window that was never registered, or is already gone, changes nothing.
    void UnregisterWindow(QWidget* window) override { std::erase(windows, window); }
    // Returns a copy, so a caller can walk the result while closing windows takes entries out of
    // the list itself.
    std::vector<QWidget*> OpenWindows() const override { return windows; }

    // Plain pointers that own nothing; whoever registers a window has to keep it alive or
    // unregister it. Public so that tests can compare the contents directly.
    std::vector<QWidget*> windows;
};

class WindowListTest : public testing::QtTest {
protected:
    // The constructor body runs after m_list has been built, and the destructor body before it is
    // destroyed, so the registered pointer refers to a live list for the whole test.
    WindowListTest() { SetOpenWindowList(&m_list); }
    ~WindowListTest() override { SetOpenWindowList(nullptr); }

    TRecordingWindowList m_list;
};

TEST_F(WindowListTest, ViewWantsOneSelectionAndCloseClosesEverySelectedWindow) {
    // The test owns the widgets and closing does not delete them, so their visibility can still be
    // asked after the dialog has closed them.
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const char* caption : {"Console", "Message (m1)", "Event Log"}) {
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(QString::fromLatin1(caption));
        window->show();
        // A plain QWidget does not register itself, so the test does it. This has to happen before
        // the dialog is constructed, as its rows are checked straight afterwards.
        m_list.RegisterWindow(window.get());
        windows.push_back(std::move(window));
    }
    TFormWindowList form;
    ASSERT_EQ(form.ListBox->count(), 3);
    EXPECT_EQ(form.ListBox->item(1)->text(), QStringLiteral("Message (m1)"));
    EXPECT_FALSE(form.ButtonView->isEnabled());
    EXPECT_FALSE(form.ButtonClose->isEnabled());

    // Making a row current also selects it, which enables both buttons.
    form.ListBox->setCurrentRow(1);
    EXPECT_TRUE(form.ButtonView->isEnabled());
    EXPECT_TRUE(form.ButtonClose->isEnabled());
    EXPECT_EQ(form.CurrentWindow(), windows[1].get());

    // Rows 0 and 2 are added before row 1 is dropped, leaving two selected. setSelected does not
    // move the current row, which is still 1, so the close below has to go by the selection:
    // otherwise it would hit the window that must survive.
    form.ListBox->item(0)->setSelected(true);
    form.ListBox->item(2)->setSelected(true);
    form.ListBox->item(1)->setSelected(false);
    EXPECT_FALSE(form.ButtonView->isEnabled()) << "two selected";
    EXPECT_TRUE(form.ButtonClose->isEnabled());
    testing::SaveScreenshot(form);
    form.ButtonClose->click();
    EXPECT_FALSE(windows[0]->isVisible());
    EXPECT_TRUE(windows[1]->isVisible());
    EXPECT_FALSE(windows[2]->isVisible());
    // The test does not unregister the closed widgets, so the drop from three rows to one is the
    // dialog's doing. Nothing is selected afterwards, hence the disabled button.
    ASSERT_EQ(form.ListBox->count(), 1);
    EXPECT_EQ(form.ListBox->item(0)->text(), QStringLiteral("Message (m1)"));
    EXPECT_FALSE(form.ButtonClose->isEnabled());
}

TEST_F(WindowListTest, ViewersAreListedWhileOpenAndFreeThemselves) {
    platform::TStringList lines;
    lines.Add("mx.example.com 10");
    lines.Add("mx2.example.com 20");
    // QPointer turns null when its object is destroyed, which is how the test sees a viewer free
    // itself without touching a dangling pointer.
    QPointer<TFormViewMessage> text = ShowTextViewer("MX Cache", lines);
    storage::TMailMessage message;
    message.SetSender("alice@example.com");
    message.AddRecipient("bob@example.com");
    message.AddLine("Subject: Lunch");
    message.AddLine("");
    message.AddLine("At noon?");
    QPointer<TFormViewMessage> viewer = ShowMessageViewer("m1", message);
    ASSERT_TRUE(text && viewer);
    EXPECT_EQ(text->windowTitle(), QStringLiteral("MX Cache"));
    EXPECT_EQ(text->Memo->toPlainText(), QStringLiteral("mx.example.com 10\nmx2.example.com 20"));
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Message (m1)"));
    // The viewer shows the header, the blank line and the body, lines joined by a single newline
    // with none at the end.
    EXPECT_EQ(viewer->Memo->toPlainText(), QStringLiteral("Subject: Lunch\n\nAt noon?"));
    EXPECT_TRUE(viewer->Memo->isReadOnly());
    EXPECT_EQ(m_list.windows, (std::vector<QWidget*>{text.data(), viewer.data()}));
    testing::SaveScreenshot(*viewer);

    viewer->close();
    // The deletion is awaited while events run, rather than expected as soon as close() returns.
    // Only then is the list checked, and it must have lost this viewer alone.
    EXPECT_TRUE(RunUntil([&] { return viewer.isNull(); }));
    EXPECT_EQ(m_list.windows, (std::vector<QWidget*>{text.data()}));
    text->close();
    EXPECT_TRUE(RunUntil([&] { return text.isNull(); }));
    EXPECT_TRUE(m_list.windows.empty());
}

// ---- stored messages: properties and archive files
// -----------------------------------------------

class ArchiveTest : public testing::QtTest {
protected:
    // The clock is set to 1709647380, which is 5 March 2024, 14:03:00 UTC. With the time given by
    // the test, a date written into an entry can be compared with one formatted later. The
    // database is registered before its directory is held.
    ArchiveTest()
        : m_database(Database().Path()),
          m_clock(std::chrono::system_clock::time_point(std::chrono::seconds(1709647380))) {
        storage::SetMessageDatabase(&m_database);
        platform::SetClockForTest(&m_clock);
        m_store = m_database.HoldVolumeDirectory("mail\\inbox\\files\\");
        m_archive->m_ObjectType = storage::TConfigMailslot::kArchive;
        m_archive->m_Description = "Office Files";
    }
    // Undoes the constructor's work with the store first, so that the directory is released while
    // the database and the clock are still registered.
    ~ArchiveTest() override {
        m_store.Reset();
        platform::SetClockForTest(nullptr);
        storage::SetMessageDatabase(nullptr);
    }

    // A text file on the host with the lines, CR LF each.
    std::string TextFile(const std::string& name, const std::string& bytes) {
        // The bytes are passed on as given, so callers write the CR LF pairs themselves.
        const std::string path = Database().File(name);
        platform::WriteFileAtomic(path, bytes);
        return path;
    }
    // Reads a whole entry through the held store. A missing entry fails the test but returns an
    // empty string, because a fatal ASSERT cannot be used in a function that returns a value.
    std::string EntryBytes(const std::string& name) {
        storage::TAFSFile* file = m_store->OpenFile(name);
        EXPECT_NE(file, nullptr);
        if (file == nullptr) {
            return {};
        }
        std::string bytes(static_cast<std::size_t>(file->Size()), '\0');
        file->Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        // Each successful open is paired with a close, so the same entry can be read again later
        // in a test.
        m_store->CloseFile(file);
        return bytes;
    }

    // Declared before m_store, so it is destroyed after the guard that was obtained from it.
    storage::TAFSDatabase m_database;
    platform::ManualClock m_clock;
    storage::TAFSStoreGuard m_store;
    // The name and the description set in the constructor come back in the From line of an added
    // file.
    std::shared_ptr<storage::TConfigMailslot> m_archive =
        std::make_shared<storage::TConfigMailslot>("files");
};

TEST_F(ArchiveTest, MessagePropertiesShowTheEnvelopeAndHeader) {
    storage::TMailMessage message;
    // The envelope sender, the Sender line and the From line carry three different addresses, so a
    // label filled from the wrong one is noticed.
    message.SetSender("list-owner@example.com");
    message.AddRecipient("alice@example.com");
    message.AddRecipient("bob@example.org");
    for (const char* line : {"Sender: owner@example.com", "From: Carol <carol@example.com>",
                             "Reply-To: list@example.com", "Subject: Minutes",
                             "Date: Tue, 05 Mar 2024 14:03:00 +0000", "", "The minutes."}) {
        message.AddLine(line);
    }
    message.SetName("m1");
    // Saved into the directory that m_store holds, which is why the form can find it there by the
    // name "m1".
    ASSERT_TRUE(message.SaveToStore("mail\\inbox\\files\\", true));

    TFormPropertiesMessage form;
    ASSERT_TRUE(form.LoadMessage(*m_store, "m1"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Message Properties"));
    EXPECT_EQ(form.LabelSource->text(), QStringLiteral("list-owner@example.com"));
    EXPECT_EQ(form.LabelSender->text(), QStringLiteral("owner@example.com"));
    EXPECT_EQ(form.LabelFrom->text(), QStringLiteral("Carol <carol@example.com>"));
    EXPECT_EQ(form.LabelReply->text(), QStringLiteral("list@example.com"));
    EXPECT_EQ(form.LabelSubject->text(), QStringLiteral("Minutes"));
    EXPECT_EQ(form.LabelWritten->text(), QStringLiteral("Tue, 05 Mar 2024 14:03:00 +0000"));
    ASSERT_EQ(form.ListBoxRecipients->count(), 2);
    EXPECT_EQ(form.ListBoxRecipients->item(1)->text(), QStringLiteral("bob@example.org"));
    EXPECT_EQ(form.HelpTopic(), 21500);
    EXPECT_TRUE(form.ButtonCancel->isHidden());
    testing::SaveScreenshot(form);

    // A missing entry shows nothing: no modal window opens.
    form.hide();
    bool opened = false;
    // Queued before the call because a modal dialog would block it: the timer would then fire
    // inside the dialog's own event loop, note the window and close it, so a failure is reported
    // instead of hanging the test.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            modal->close();
        }
    });
    ShowMessageProperties(*m_store, "missing");
    // With no dialog opened the timer has not fired yet. It runs here, while the flag it refers to
    // is still in scope.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    // A fresh form, since the one above still holds the labels of "m1" and could not show that a
    // failed load leaves them empty.
    TFormPropertiesMessage missing;
    EXPECT_FALSE(missing.LoadMessage(*m_store, "missing"));
    EXPECT_TRUE(missing.LabelSource->text().isEmpty());
}

TEST_F(ArchiveTest, OpenedFilesAreAppendedAndATemplateIsStoredWithAttributeOne) {
    const std::string first = TextFile("first.txt", "Dear %name%,\r\n\r\n");
    const std::string second = TextFile("second.tpl", "Regards\r\n");
    TFormAddArchiveFile form(*m_store, *m_archive);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Add a new file to the archive"));
    EXPECT_TRUE(form.RadioMessage->isChecked());
    // Queues the answer to the next file dialog: the path and the filter chosen, counted from 1,
    // so 2 is the template filter.
    platform::ui::ScriptNextFile(first, 2);
    form.ButtonOpenClick();
    EXPECT_TRUE(form.RadioTemplate->isChecked()) << "the templates' filter";
    // The filter decides the kind and the file's extension does not: this .tpl opened as a text
    // file switches back to a message.
    platform::ui::ScriptNextFile(second, 1);
    form.ButtonOpenClick();
    EXPECT_TRUE(form.RadioMessage->isChecked());
    platform::ui::ScriptNextFile(second, 2);
    form.ButtonOpenClick();
    EXPECT_TRUE(form.RadioTemplate->isChecked());
    // Three opens, each appended below the last: "Dear", a blank line, then "Regards" twice
    // because the second file was opened twice.
    EXPECT_EQ(form.Memo->toPlainText(), QStringLiteral("Dear %name%,\n\nRegards\nRegards"));
    ASSERT_EQ(Asked().size(), 3u);
    EXPECT_EQ(Asked()[0].kind, "open");
    EXPECT_EQ(Asked()[0].caption, "Load from a file");
    EXPECT_EQ(Asked()[0].buttons,
              (std::vector<std::string>{"Text File", "Ostrel Server Template", "All Files"}));

    // A file that cannot be read is reported and leaves the memo alone.
    platform::ui::ScriptNextFile(Database().File("nothing-here.txt"), 1);
    // This open leads to two dialogs, the file choice and then the error message, so an answer is
    // queued for each.
    platform::ui::ScriptNextAnswer(platform::ui::mrOk);
    form.ButtonOpenClick();
    EXPECT_EQ(Asked().back().text, "Unable to open the file");
    EXPECT_EQ(form.Memo->toPlainText(), QStringLiteral("Dear %name%,\n\nRegards\nRegards"));
    // The failed open used filter 1, which would have selected a message; the earlier choice stays
    // because nothing was read.
    EXPECT_TRUE(form.RadioTemplate->isChecked());
    testing::SaveScreenshot(form);

    form.EditSubject->setText(QStringLiteral("Greeting"));
    form.EditFilename->setText(QStringLiteral("greeting.tpl"));
    ASSERT_TRUE(form.ValidateSettings());
    ASSERT_TRUE(form.StoreEntry());
    // A template is stored with attribute 1; a plain message gets 0, as the next test shows.
    EXPECT_EQ(m_store->GetFileAttribute("greeting.tpl"), 1);
    // The entry starts with a FROM: line that has nothing after the colon, then the header, a
    // blank line and the memo. Each memo line ends in CR LF, including the last, which had no
    // newline in the memo.
    const std::string expected =
        "FROM: \r\nDate: " + storage::InternetDateNow() +
        "\r\nFrom: " + storage::FormatNamedAddress("files", "Office Files") +
        "\r\nSubject: Greeting\r\n\r\nDear %name%,\r\n\r\nRegards\r\nRegards\r\n";
    EXPECT_EQ(EntryBytes("greeting.tpl"), expected);
}

TEST_F(ArchiveTest, DoneRefusesATakenOrUnholdableNameAndStaysOpen) {
    TFormAddArchiveFile existing(*m_store, *m_archive);
    existing.EditFilename->setText(QStringLiteral("notes.txt"));
    existing.Memo->setPlainText(QStringLiteral("first"));
    ASSERT_TRUE(existing.StoreEntry());
    EXPECT_EQ(m_store->GetFileAttribute("notes.txt"), 0);

    TFormAddArchiveFile form(*m_store, *m_archive);
    form.Memo->setPlainText(QStringLiteral("second"));
    bool stayed = true;
    // Execute blocks until the dialog ends, so the clicks are queued beforehand and run inside its
    // event loop.
    QTimer::singleShot(0, &form, [&] {
        // A taken name, an empty one, one that steps up a folder and one with a tab. Each refusal
        // raises a message, so an OK is queued before every click.
        for (const char* name : {"notes.txt", "", "..\\secret", "tab\tname"}) {
            platform::ui::ScriptNextAnswer(platform::ui::mrOk);
            form.EditFilename->setText(QString::fromLatin1(name));
            form.ButtonDone->click();
            stayed = stayed && form.isVisible();
        }
        form.EditFilename->setText(QStringLiteral("notes2.txt"));
        // The free name is accepted without a question and ends Execute, so four questions are
        // counted for five clicks.
        form.ButtonDone->click();
    });
    EXPECT_TRUE(form.Execute());
    EXPECT_TRUE(stayed);
    ASSERT_EQ(Asked().size(), 4u);
    EXPECT_EQ(Asked()[0].text, "A file by that name already exists in the archive");
    EXPECT_EQ(Asked()[1].kind, "message");
    // The line breaks on both sides make this match a whole line of the body.
    EXPECT_NE(EntryBytes("notes.txt").find("\r\nfirst\r\n"), std::string::npos);
    EXPECT_NE(EntryBytes("notes2.txt").find("\r\nsecond\r\n"), std::string::npos);
    // Only notes.txt and notes2.txt exist: the refused names left no entry behind.
    EXPECT_EQ(m_store->GetEntryCount(), 2);

    // A name taken between the check and the creation: nothing is written over it.
    TFormAddArchiveFile late(*m_store, *m_archive);
    late.EditFilename->setText(QStringLiteral("notes.txt"));
    late.Memo->setPlainText(QStringLiteral("third"));
    // StoreEntry is called without the validation that Done performs, so the creation itself has
    // to refuse the existing name.
    EXPECT_FALSE(late.StoreEntry());
    EXPECT_NE(EntryBytes("notes.txt").find("\r\nfirst\r\n"), std::string::npos);
}

} // namespace
} // namespace vorlix::console
