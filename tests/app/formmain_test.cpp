// formmain_test.cpp - the main form as the program's frame: the lifecycle's moments in order,
// fatal start-up failures, shutting down without questions, the session's end, code 1007 on
// the open-window list, and the console's forms behind the console link.
#include "app/main.h"

#include "console/evlog.h"
#include "console/forms.h"
#include "platform/sync.h"
#include "runtime/consolelink.h"
#include "runtime/eventlog.h"
#include "runtime/lifecycle.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/program.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/qtfixture.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>

#include <stdexcept>
#include <thread>

namespace vorlix::app {
namespace {

using namespace runtime;

// Writes each step into a list owned by the fixture, so the order can still be checked after the
// form is gone.
struct TRecordingLifecycle : TServerLifecycle {
    std::vector<std::string>* calls = nullptr;
    bool failBringUp = false;
    bool storeExists = true;
    void BringUp(TMainFrame& frame) override {
        calls->push_back("BringUp");
        // The step is recorded before the failure, so a failed start still shows that BringUp was
        // reached.
        if (failBringUp) {
            throw std::runtime_error("Can't open the database");
        }
        // The tray control comes into being here, which is why a failed bring-up leaves
        // TrayIconControl() null.
        frame.StartTrayIconControl();
    }
    bool StoreAndConfigurationExist() override { return storeExists; }
    void StartUp(TMainFrame&) override { calls->push_back("StartUp"); }
    void Close(TMainFrame&, bool fromMenu) override {
        // Adds " flag" when the shutting-down flag is already set as Close runs. The tests expect
        // a plain "Close direct", and so also check that the flag is not raised before this step.
        calls->push_back(std::string("Close ") + (fromMenu ? "menu" : "direct") +
                         (ShuttingDown() ? " flag" : ""));
    }
    void Destroy(TMainFrame&) override { calls->push_back("Destroy"); }
};

// Lets a test choose the start-up mode, which decides what SessionEnd does.
struct TLinkWithMode : TConsoleLink {
    int mode = 0;
    int GetStartupMode() override { return mode; }
};

class FormMainTest : public testing::QtTest {
protected:
    FormMainTest() {
        platform::SetRunFolder(m_run.Path());
        ResetMasterQueueForTest();
        ResetEventLogForTest();
        ResetLogForTest();
        SetShuttingDown(false);
        auto lifecycle = std::make_unique<TRecordingLifecycle>();
        lifecycle->calls = &m_calls;
        // The plain pointer is taken before ownership moves away, so a test can still set the
        // switches. It holds until the destructor puts null in the lifecycle's place.
        m_lifecycle = lifecycle.get();
        SetServerLifecycle(std::move(lifecycle));
    }
    ~FormMainTest() override {
        SetConsoleLink(nullptr);
        SetServerLifecycle(nullptr);
        SetShuttingDown(false);
        ResetMasterQueueForTest();
        ResetEventLogForTest();
        ResetLogForTest();
        platform::SetRunFolder("");
    }

    testing::TTempFolder m_run;
    std::vector<std::string> m_calls;
    TRecordingLifecycle* m_lifecycle = nullptr;
};

// The form's constructor runs BringUp, StartUp() the second step, the closing event the third, and
// freeing the form the last.
TEST_F(FormMainTest, LifecycleMomentsRunInOrderAndShutDownAsksNothing) {
    auto form = std::make_unique<TFormMain>(Application());
    EXPECT_EQ(FormMain, form.get());
    ASSERT_NE(form->TrayIconControl(), nullptr);
    EXPECT_EQ(form->TimerMasterQueue->interval(), 1000);
    EXPECT_TRUE(form->TimerMasterQueue->isActive());
    form->StartUp();
    EXPECT_FALSE(form->isVisible());
    // The event is signalled only once the control listens, so the test does not depend on how
    // fast the listener starts.
    ASSERT_TRUE(RunUntil([&] { return form->TrayIconControl()->Listening(); }));

    // The "Vorlix!ShutDown" event closes the server without a question.
    platform::SignalNamedEvent("Vorlix!ShutDown");
    EXPECT_EQ(Application().Run(), 0);
    EXPECT_TRUE(ShuttingDown());
    // Freeing the form runs Destroy and clears the global FormMain, which the next lines check.
    form.reset();
    EXPECT_EQ(FormMain, nullptr);
    EXPECT_EQ(m_calls, (std::vector<std::string>{"BringUp", "StartUp", "Close direct", "Destroy"}));
}

TEST_F(FormMainTest, FailedBringUpEndsTheProgramWithExitCodeOne) {
    m_lifecycle->failBringUp = true;
    // Remembers where the log ring stands before the form exists, so that entries[0] is the first
    // line this start-up wrote.
    std::uint64_t reader = LogRingNextSequence();
    auto form = std::make_unique<TFormMain>(Application());
    // StartUp() is called even though bring-up failed; the recorded steps show that it does not
    // reach the lifecycle.
    form->StartUp();
    EXPECT_EQ(form->TrayIconControl(), nullptr);
    EXPECT_EQ(Application().Run(), 1);
    form.reset();
    // Close is missing as well: a server that never came up is not closed, but Destroy still runs.
    EXPECT_EQ(m_calls, (std::vector<std::string>{"BringUp", "Destroy"}));
    std::vector<TLogRingEntry> entries;
    ReadLogRing(reader, entries);
    ASSERT_FALSE(entries.empty());
    // The exception's own text ends up in the log line after "Start-up failed: ".
    EXPECT_EQ(entries[0].text, "0000C000 00000000 Start-up failed: Can't open the database");
}

// Here bring-up succeeds and the check comes at StartUp(): the lifecycle's StartUp step is skipped
// and the exit code is 1.
TEST_F(FormMainTest, MissingStoreOrConfigurationEndsTheProgramAtStartUp) {
    m_lifecycle->storeExists = false;
    auto form = std::make_unique<TFormMain>(Application());
    form->StartUp();
    EXPECT_EQ(Application().Run(), 1);
    form.reset();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"BringUp", "Destroy"}));
}

// Notes its name when it is closed and takes itself off the form's list, so that list shrinks
// while the form is still going through it.
class TRecordedWindow : public QWidget {
public:
    TRecordedWindow(std::string name, std::vector<std::string>& closed)
        : m_name(std::move(name)), m_closed(closed) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        m_closed.push_back(m_name);
        // The window may outlive the form, and FormMain is null from then on.
        if (FormMain != nullptr) {
            FormMain->UnregisterWindow(this);
        }
        event->accept();
    }

private:
    std::string m_name;
    std::vector<std::string>& m_closed;
};

TEST_F(FormMainTest, CodeFromAWorkerClosesOpenWindowsLastFirstOnTheMainThread) {
    auto form = std::make_unique<TFormMain>(Application());
    std::vector<std::string> closed;
    TRecordedWindow first("first", closed), second("second", closed), third("third", closed);
    for (QWidget* w : {static_cast<QWidget*>(&first), static_cast<QWidget*>(&second),
                       static_cast<QWidget*>(&third)}) {
        w->show();
        form->RegisterWindow(w);
    }
    // Registering a window again must not add a second entry, or the count below would be 4.
    form->RegisterWindow(&second); // listed once
    EXPECT_EQ(form->OpenWindowCount(), 3);
    // The worker only posts the code. The windows close on the main thread, which is also why the
    // closed list needs no lock.
    std::thread worker([] { MasterQueuePost(mqCloseOpenWindows, 0, nullptr); });
    worker.join();
    // The idle pass or the timer runs it.
    ASSERT_TRUE(RunUntil([&] { return closed.size() == 3; }, 3000));
    // The reverse of the order in which they were registered.
    EXPECT_EQ(closed, (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_EQ(form->OpenWindowCount(), 0);
}

TEST_F(FormMainTest, SessionEndKeepsAServiceRunningAndShutsDownAnyOther) {
    TLinkWithMode link;
    SetConsoleLink(&link);
    auto form = std::make_unique<TFormMain>(Application());
    form->StartUp();

    // In mode 4 the end of the session closes the open windows and leaves the program running.
    link.mode = 4;
    int closeRequests = 0;
    // Replaces the real action with a counter, so the test sees the request itself without needing
    // a window.
    SetMasterQueueAction(mqCloseOpenWindows, [&](std::int32_t, void*) { ++closeRequests; });
    form->SessionEnd();
    // The queue is emptied by hand, since no event loop runs at this point.
    while (MasterQueueWaiting() > 0) {
        MasterQueueExecute();
    }
    EXPECT_EQ(closeRequests, 1) << "the open windows are closed (1007)";
    EXPECT_FALSE(Application().Terminated());

    // In mode 1 the same call ends the program, with exit code 0.
    link.mode = 1;
    form->SessionEnd();
    EXPECT_TRUE(Application().Terminated());
    EXPECT_EQ(Application().Run(), 0);
    form.reset();
    EXPECT_EQ(m_calls.back(), "Destroy");
    // The last two steps are checked from the end of the list, so the earlier ones do not matter
    // here.
    EXPECT_EQ(m_calls[m_calls.size() - 2], "Close direct");
}

// Two ShutDown calls and a window close all lead to the same close step; only the first may run
// it.
TEST_F(FormMainTest, ClosingTwiceRunsTheCloseStepOnce) {
    auto form = std::make_unique<TFormMain>(Application());
    form->ShutDown();
    form->ShutDown();
    form->close();
    EXPECT_EQ(Application().Run(), 0);
    form.reset();
    EXPECT_EQ(std::count(m_calls.begin(), m_calls.end(), "Close direct"), 1);
}

TEST_F(FormMainTest, RegistrationIsIgnoredWhileShuttingDown) {
    auto form = std::make_unique<TFormMain>(Application());
    QWidget window;
    // With the flag up, a new window is not listed.
    SetShuttingDown(true);
    form->RegisterWindow(&window);
    EXPECT_EQ(form->OpenWindowCount(), 0);
    SetShuttingDown(false);
    form->RegisterWindow(&window);
    SetShuttingDown(true);
    // Unregistering is ignored as well, so the window added while the flag was down is still
    // counted.
    form->UnregisterWindow(&window);
    EXPECT_EQ(form->OpenWindowCount(), 1);
}

// Keeps the latest menu it was given and counts the updates, so a test can also tell that none
// came.
struct TMenuLink : TConsoleLink {
    std::vector<TWindowsMenuItem> items;
    bool more = false;
    int updates = 0;
    void UpdateWindowsMenu(const std::vector<TWindowsMenuItem>& shown, bool moreVisible) override {
        items = shown;
        more = moreVisible;
        ++updates;
    }
};

TEST_F(FormMainTest, TheWindowsMenuListsTheFirstTenWindowsAndMoreFromEleven) {
    TMenuLink link;
    SetConsoleLink(&link);
    auto form = std::make_unique<TFormMain>(Application());
    std::vector<std::unique_ptr<QWidget>> windows;
    // Twelve windows are two more than the menu shows, so removing them one at a time passes the
    // point where the further entry disappears.
    for (int i = 0; i < 12; ++i) {
        windows.push_back(std::make_unique<QWidget>());
        windows.back()->setWindowTitle(QString::fromStdString("Window " + std::to_string(i)));
    }
    EXPECT_FALSE(form->TaskbarButtonVisible());
    form->RegisterWindow(windows[0].get());
    EXPECT_TRUE(form->TaskbarButtonVisible()) << "the first window shows the taskbar button";
    ASSERT_EQ(link.items.size(), 1u);
    // The digit after the ampersand is the place in the menu, not part of the window's title.
    EXPECT_EQ(link.items[0].caption, "&0  Window 0");
    EXPECT_EQ(link.items[0].window, windows[0].get());
    for (int i = 1; i < 12; ++i) {
        form->RegisterWindow(windows[static_cast<std::size_t>(i)].get());
    }
    // Twelve windows are open, but only the first ten are listed, with the digits 0 to 9; the flag
    // stands for the rest.
    ASSERT_EQ(link.items.size(), 10u);
    EXPECT_EQ(link.items[9].caption, "&9  Window 9");
    EXPECT_TRUE(link.more);
    form->UnregisterWindow(windows[0].get());
    EXPECT_TRUE(link.more) << "11 windows";
    // The entries move up when the first window goes: Window 1 now has place 0.
    EXPECT_EQ(link.items[0].caption, "&0  Window 1");
    // This leaves exactly ten, which fit, so the further entry is no longer needed.
    form->UnregisterWindow(windows[1].get());
    EXPECT_FALSE(link.more) << "10 windows";
    for (int i = 2; i < 12; ++i) {
        form->UnregisterWindow(windows[static_cast<std::size_t>(i)].get());
    }
    EXPECT_TRUE(link.items.empty());
    EXPECT_FALSE(form->TaskbarButtonVisible()) << "the last window hides it";
    // The count is taken before the flag is raised; an unchanged number afterwards proves that no
    // update was sent, not even an empty one.
    const int updates = link.updates;
    SetShuttingDown(true);
    form->UpdateWindowsMenu();
    EXPECT_EQ(link.updates, updates) << "nothing while shutting down";
    SetShuttingDown(false);
}

// ---- The console's forms behind the link ---------------------------------------------------

using ConsoleFormsTest = FormMainTest;

TEST_F(ConsoleFormsTest, ElevenHiddenFormsWithTheSystemsNames) {
    auto form = std::make_unique<TFormMain>(Application());
    console::TConsoleForms forms;
    // This list and the names below go together by position, so a form added to one must be added
    // at the same place in the other.
    const QWidget* created[] = {
        forms.FormStatus.get(),         forms.FormAbout.get(),    forms.FormPassword.get(),
        forms.FormTimeoutMessage.get(), forms.FormProgress.get(), forms.FormMemoryWatch.get(),
        forms.FormMiniStatus.get(),     forms.FormDialup.get(),   forms.FormLog.get(),
        forms.FormConsole.get(),        forms.FormShutdown.get()};
    const char* names[] = {"FormStatus",         "FormAbout",    "FormPassword",
                           "FormTimeoutMessage", "FormProgress", "FormMemoryWatch",
                           "FormMiniStatus",     "FormDialup",   "FormLog",
                           "FormConsole",        "FormShutdown"};
    for (int i = 0; i < 11; ++i) {
        // Names the form in a failure message, as the loop index alone would say little.
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(created[i]->objectName().toStdString(), names[i]);
        EXPECT_FALSE(created[i]->isVisible());
    }
    EXPECT_EQ(forms.FormShutdown->windowTitle().toStdString(), "Vorlix! Shutting Down");
    EXPECT_EQ(forms.FormShutdown->LabelWait->text().toStdString(),
              "Please wait while Vorlix! shuts down...");
    EXPECT_TRUE(forms.FormShutdown->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(forms.FormShutdown->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(forms.FormConsole->MenuCommands->title().toStdString(), "&Commands");
}

TEST_F(ConsoleFormsTest, MenuCommandCodeClicksOnlyAKnownItem) {
    auto form = std::make_unique<TFormMain>(Application());
    console::TConsoleForms forms;
    SetConsoleLink(&forms);
    QAction* item = forms.FormConsole->MenuCommands->addAction(QStringLiteral("Run report"));
    int clicks = 0;
    QObject::connect(item, &QAction::triggered, [&] { ++clicks; });
    // A valid address that belongs to no menu item. Posting it checks that the pointer is compared
    // with the known items before it is used as one.
    int unrelated = 0;
    MasterQueuePost(mqConsoleMenuCommand, 0, item);
    MasterQueuePost(mqConsoleMenuCommand, 0, &unrelated); // not a menu item or button: nothing
    // One call for each of the two posts; the second must pass without a click and without a
    // crash.
    MasterQueueExecute();
    MasterQueueExecute();
    EXPECT_EQ(clicks, 1);
}

// Goes the whole way from the named event through the tray control to the console link, and then
// checks that the console counts as an open window.
TEST_F(ConsoleFormsTest, OpeningTheConsoleRegistersItAsAnOpenWindow) {
    auto form = std::make_unique<TFormMain>(Application());
    console::TConsoleForms forms;
    SetConsoleLink(&forms);
    form->StartUp();
    ASSERT_TRUE(RunUntil([&] { return form->TrayIconControl()->Listening(); }));
    platform::SignalNamedEvent("Vorlix!Console");
    ASSERT_TRUE(RunUntil([&] { return forms.FormConsole->isVisible(); }));
    EXPECT_EQ(form->OpenWindowCount(), 1);
    // Called directly here, not through the queue, so the result can be checked at once. The
    // console is hidden, not destroyed, and leaves the list.
    form->CloseOpenWindows();
    EXPECT_FALSE(forms.FormConsole->isVisible());
    EXPECT_EQ(form->OpenWindowCount(), 0);
}

TEST_F(ConsoleFormsTest, TimedMessageTakesOKWithoutADisplayAndLogsTheQuestion) {
    console::TConsoleForms forms;
    SetConsoleLink(&forms);
    // No answer is scripted for the first message, so it has to be allowed to take its default.
    AllowUnscriptedQuestions();
    std::vector<std::string> logged;
    platform::ui::SetQuestionLogger([&](const std::string& line) { logged.push_back(line); });
    // The result is the position of the button: 0 is the first one, here "&No".
    EXPECT_EQ(ConsoleLink().ShowTimeoutMessage(
                  "Vorlix! was not running when a scheduled dial-up occurred.  Do you wish to "
                  "re-schedule now?",
                  "Missed Dial-up", 30, "&No", "&Yes", ""),
              0);
    // The scripted 1 picks the second button, so the two messages together show both ways of
    // getting an answer.
    platform::ui::ScriptNextAnswer(1);
    EXPECT_EQ(ConsoleLink().ShowTimeoutMessage("There are clients active.  Are you sure you wish "
                                               "to shutdown?",
                                               "Shutting Down Vorlix!", 15, "&Yes", "&No", ""),
              1);
    // Both the default answer and the scripted one are logged.
    ASSERT_EQ(logged.size(), 2u);
    // The line holds the caption, the question and the chosen button without its ampersand.
    EXPECT_EQ(logged[0],
              "Question answered without a user (Missed Dial-up): Vorlix! was not running when a "
              "scheduled dial-up occurred.  Do you wish to re-schedule now? -- No");
    EXPECT_FALSE(forms.FormTimeoutMessage->isVisible());
}

TEST_F(ConsoleFormsTest, EventLogWindowShowsFlushedLinesWithTheirOffsets) {
    console::TConsoleForms forms;
    forms.ShowEventLog();
    ASSERT_EQ(console::EventLogForms().size(), 1u);
    console::TFormEventLog& window = *console::EventLogForms().front();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(forms.FormLog->isVisible()) << "the event-logging form is never shown";
    const std::uint32_t channel = OpenLogChannel("SMTP (1)");
    // The event waits in a queue until the flush below; only then does the window have it.
    LogEvent(lcSMTPServers | lcSummary, channel, "220 ready");
    FlushEventLogQueue();
    // The channel record itself goes to the ring and the file only.
    ASSERT_EQ(window.ItemCount(), 1);
    // The item's handle is the line's offset in the event log, which ties the row to its stored
    // line.
    EXPECT_EQ(window.ItemHandle(0), EventLogLineOffset(0));
    // Only the end is compared, because the test does not fix what stands before the channel's
    // name.
    EXPECT_TRUE(window.LabelFullText->text().toStdString().ends_with(" SMTP (1) 220 ready"));
    // The hidden logging form's list stays empty; the line went to the event log window instead.
    EXPECT_EQ(forms.FormLog->ListBoxLog->count(), 0);
    // A second call shows the same window; the forms free it when they go.
    forms.ShowEventLog();
    EXPECT_EQ(console::EventLogForms().size(), 1u);
}

} // namespace
} // namespace vorlix::app
