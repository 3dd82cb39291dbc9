// traymenu_test.cpp - the main form's tray: the menu's items in order and those that follow the
// configuration, the start-up's wanted icon, the DDE conversation it opens, and "Shutdown
// Server" with its two timed questions (answered by a recording console link) on a cycle that
// is online on a connection it dialled over a simulated line; the news dialog's OK showing or
// hiding "Collect News".
#include "app/main.h"

#include "console/pnews.h"
#include "platform/dialupsim.h"
#include "platform/sync.h"
#include "runtime/activity.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/lifecycle.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configuser.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/qtfixture.h"

#include <QAction>
#include <QMenu>

#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vorlix::app {
namespace {

using namespace runtime;

// Stands in for the server's start and stop, and writes each step the form asks for into the
// fixture's list. The form drives it in the order BringUp, StartUp, Close, Destroy, and the
// shutdown test compares that list as a whole. SetServerLifecycle takes ownership, so the list
// lives outside, and the pointer must be set before a form is made.
struct TRecordingLifecycle : TServerLifecycle {
    std::vector<std::string>* calls = nullptr;
    void BringUp(TMainFrame&) override { calls->push_back("BringUp"); }
    void StartUp(TMainFrame& frame) override {
        calls->push_back("StartUp");
        // Lets the menu take up the configuration during start-up, which is why the tests can read
        // the items' visibility right after StartUp.
        frame.UpdateTrayMenu();
    }
    void Close(TMainFrame&, bool fromMenu) override {
        // Notes whether the cycle lock was already held at this moment, so the expected text
        // "Close menu locked" proves the order: lock first, then close.
        calls->push_back(std::string("Close ") + (fromMenu ? "menu" : "direct") +
                         (CycleLockTakenForGood() ? " locked" : ""));
    }
    void Destroy(TMainFrame&) override { calls->push_back("Destroy"); }
};

// Answers the timed questions from a script and records them.
struct TAnsweringLink : TConsoleLink {
    // One answer is taken from the front for each question, by button position: 0 is the first
    // button, 1 the second, 2 the third. When the script has run out the answer is 0, which is
    // "&Yes" in the shutdown questions.
    std::deque<int> answers;
    std::vector<std::string> asked;
    int ShowTimeoutMessage(const std::string& message, const std::string& caption, int seconds,
                           const std::string& ok, const std::string& first,
                           const std::string& second) override {
        // Joins the whole question into one line, so that caption, seconds, buttons and text are
        // compared at once. A missing third button shows as two bars in a row.
        asked.push_back(caption + "|" + std::to_string(seconds) + "|" + ok + "|" + first + "|" +
                        second + "|" + message);
        const int answer = answers.empty() ? 0 : answers.front();
        if (!answers.empty()) {
            answers.pop_front();
        }
        return answer;
    }
};

// Much of what the form talks to is global to the process: lifecycle, configuration, console link,
// online cycle, log and queue. The fixture puts its own objects there and takes them away again,
// so that no test inherits the state of the one before.
class TrayMenuTest : public testing::QtTest {
protected:
    TrayMenuTest() {
        // Comes first so that what follows already works in this test's own folder; the DDE socket
        // is expected there too.
        platform::SetRunFolder(m_run.Path());
        ResetMasterQueueForTest();
        ResetLogForTest();
        ResetActivityForTest();
        SetShuttingDown(false);
        SetConnected(false);
        auto lifecycle = std::make_unique<TRecordingLifecycle>();
        lifecycle->calls = &m_calls;
        // Must be in place before a form is made, because the form's first recorded call is
        // BringUp.
        SetServerLifecycle(std::move(lifecycle));
        SetServerConfig(&Config());
        SetConsoleLink(&m_link);
    }
    ~TrayMenuTest() override {
        // A shutdown test leaves the lock taken for good. It belongs to the whole process, so
        // later tests would find it held.
        ReleaseCycleLockForTest();
        // The global pointer is cleared before the cycle it names is destroyed. The calls below do
        // the same for the link and the configuration, which go with the fixture.
        SetOnlineCycle(nullptr);
        m_cycle.reset();
        SetConsoleLink(nullptr);
        SetServerConfig(nullptr);
        SetServerLifecycle(nullptr);
        SetShuttingDown(false);
        SetConnected(false);
        ResetActivityForTest();
        ResetMasterQueueForTest();
        ResetLogForTest();
        platform::SetRunFolder("");
    }

    // Turns the menu into text, one line for each entry: object name and caption, "-" for a
    // separator, and " (hidden)" for an invisible item. Hidden items stay in the list, so their
    // position is checked as well.
    static std::vector<std::string> Items(const QMenu& menu) {
        std::vector<std::string> items;
        for (const QAction* action : menu.actions()) {
            items.push_back(action->isSeparator() ? "-"
                                                  : action->objectName().toStdString() + " " +
                                                        action->text().toStdString() +
                                                        (action->isVisible() ? "" : " (hidden)"));
        }
        return items;
    }

    // A cycle online on a connection it dialled itself.
    void DialledByServer() {
        // The three lists belong together by position: the entry, its user name and its password
        // each stand at index 0.
        Config().ChangeSettings([](storage::TServerSettings& s) {
            s.m_NetworkOption = kNetworkDialup;
            s.m_RASEntry = "Provider";
            s.m_RASEntries = {"Provider"};
            s.m_RASUserNames = {"dan"};
            s.m_RASPasswords = {"secret"};
        });
        // The simulated line has to know the entry before the cycle dials it.
        m_line->AddEntry("Provider");
        m_cycle = std::make_unique<TOnlineCycle>(std::make_shared<TCycleJobs>(), m_line);
        // Hands over a bare pointer; the fixture keeps ownership through m_cycle.
        SetOnlineCycle(m_cycle.get());
        m_cycle->MGoOnlineClick();
        // Going online finishes through the event loop, hence the wait. A failed ASSERT in this
        // helper leaves the helper and not the calling test.
        ASSERT_TRUE(RunUntil([] { return IsOnline(); }));
        ASSERT_TRUE(m_cycle->DialledByServer());
    }

    testing::TTempFolder m_run;
    std::vector<std::string> m_calls;
    TAnsweringLink m_link;
    // Shared with the cycle, so the line stays alive as long as either of them uses it.
    std::shared_ptr<platform::TSimulatedDialup> m_line =
        std::make_shared<platform::TSimulatedDialup>();
    std::unique_ptr<TOnlineCycle> m_cycle;
};

TEST_F(TrayMenuTest, TheMenuHoldsItsItemsInOrderAndFollowsTheConfiguration) {
    // Set before StartUp so that the first look at the menu already reflects it: news off hides
    // "Collect News", POP3 on shows its item, and without an automatic finger entry that item is
    // hidden.
    Config().ChangeSettings([](storage::TServerSettings& s) {
        s.m_NNTPActive = false;
        s.m_POP3Enable = true;
    });
    auto form = std::make_unique<TFormMain>(Application());
    form->StartUp();
    EXPECT_EQ(
        Items(*form->TrayPopup),
        (std::vector<std::string>{
            "PAboutApplication About Vorlix!", "-", "StatusWindow1 View Event Log",
            "PConsole Vorlix! Console", "-", "AutoFinger1 Finger all Automatic accounts (hidden)",
            "FingerAccounts1 Finger an account", "MCollectPOP3Mail Collect POP3 Mail",
            "MCollectNews Collect News (hidden)", "-",
            "MScheduleaDialupNow Schedule a Connection Now", "MGoOnline Go Online",
            "MGoOffline Go Offline (hidden)", "MHangupAllConnections Hangup All Connections",
            "MCancelAutomaticDisconnection Cancel Automatic Disconnection (hidden)", "-",
            "Close1 Shutdown Server"}));
    EXPECT_EQ(form->TrayPopup->defaultAction(), form->PConsole);
    EXPECT_EQ(form->TrayIcon->PopupMenu(), form->TrayPopup);

    // The console changed the configuration: an automatic finger entry, news on, POP3 off.
    Config().WithObjects([](storage::TConfigObjects& objects) {
        objects.m_FingerClients.push_back(std::make_shared<storage::TConfigFinger>("a@b.c"));
    });
    Config().ChangeSettings([](storage::TServerSettings& s) {
        s.m_NNTPActive = true;
        s.m_POP3Enable = false;
    });
    // Finds the open form without being handed it, as the console has to when it saves a changed
    // configuration.
    console::UpdateTrayMenu();
    EXPECT_TRUE(form->AutoFinger1->isVisible());
    EXPECT_TRUE(form->MCollectNews->isVisible());
    EXPECT_FALSE(form->MCollectPOP3Mail->isVisible());

    // The cycle's dial-up items.
    form->SetTrayMenuItem(TDialupMenuItem::GoOffline, true);
    form->SetTrayMenuItem(TDialupMenuItem::GoOnline, false);
    EXPECT_TRUE(form->MGoOffline->isVisible());
    EXPECT_FALSE(form->MGoOnline->isVisible());
    form->SetTrayMenuItem(TDialupMenuItem::GoOffline, false);
    form->SetTrayMenuItem(TDialupMenuItem::GoOnline, true);

    // Start-up's wanted icon; no tray on the offscreen platform, so it is not shown.
    form->SetTrayIconWanted(true);
    EXPECT_TRUE(form->TrayIconWanted());
    EXPECT_TRUE(form->TrayIcon->SavedWanted());

    // popup() returns at once, so the open menu can be captured; exec() would wait for a choice.
    form->TrayPopup->popup(QPoint(10, 10));
    testing::SaveScreenshot(*form->TrayPopup);
    form->TrayPopup->hide();
}

TEST_F(TrayMenuTest, TheNewsDialogsOkShowsAndHidesCollectNews) {
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_NNTPActive = false; });
    auto form = std::make_unique<TFormMain>(Application());
    form->StartUp();
    EXPECT_FALSE(form->MCollectNews->isVisible());
    // Starts with true because the item is hidden at this point, which makes both rounds a real
    // change.
    for (const bool active : {true, false}) {
        console::TFormPropertiesNews news(Config());
        news.LoadSettings();
        news.CheckNewsActive->setChecked(active);
        // The test makes no menu update of its own, so applying the dialog has to bring the change
        // to the form.
        news.ApplySettings();
        EXPECT_EQ(form->MCollectNews->isVisible(), active);
    }
}

TEST_F(TrayMenuTest, TheLaunchersEventPutsTheIconBackAndSessionsSwitchItsPicture) {
    auto form = std::make_unique<TFormMain>(Application());
    form->SetTrayIconWanted(false); // HideTrayIcon
    // Signalling waits until the control is listening, so that the event has a receiver.
    ASSERT_TRUE(RunUntil([&] { return form->TrayIconControl()->Listening(); }));
    platform::SignalNamedEvent("Vorlix!TrayIcon");
    ASSERT_TRUE(RunUntil([&] { return form->TrayIconWanted(); }));
    // The event raises the current wish while the saved one stays false.
    EXPECT_FALSE(form->TrayIcon->SavedWanted()) << "a session end takes it away again";
    BeginServerActivity();
    ASSERT_TRUE(RunUntil([&] { return form->TrayIconName() == kIconServerBusy; }));
    // QIcon's cache key identifies the picture's content. Comparing keys shows that the
    // notification data received another picture and not just that the name changed.
    const qint64 busy = form->TrayIcon->NotifyIconData().icon.cacheKey();
    EndServerActivity();
    ASSERT_TRUE(RunUntil([&] { return form->TrayIconName() == kIconMailServer; }));
    EXPECT_NE(form->TrayIcon->NotifyIconData().icon.cacheKey(), busy);
}

TEST_F(TrayMenuTest, TheMainFormOpensTheDDEConversationInTheRunFolder) {
    auto form = std::make_unique<TFormMain>(Application());
    ASSERT_NE(form->DDEServer(), nullptr);
    EXPECT_EQ(form->DDEServer()->SocketPath(), m_run.Path() + "/dde");
    // The socket is looked for on disk while the form lives and again after reset(), since the
    // form's destructor has to remove it.
    EXPECT_TRUE(std::filesystem::exists(m_run.Path() + "/dde"));
    form.reset();
    EXPECT_FALSE(std::filesystem::exists(m_run.Path() + "/dde")) << "removed with the form";
}

TEST_F(TrayMenuTest, ShutdownAnsweredNoLeavesTheServerRunning) {
    auto form = std::make_unique<TFormMain>(Application());
    form->StartUp();
    // An activity in progress is what brings up the question about active clients. It stays open
    // for both halves of the test and is ended on the last line.
    BeginServerActivity();
    m_link.answers = {1}; // "&No"
    // Goes through the menu action, so the wiring to the handler is tested too; the second half
    // calls the handler directly.
    form->Close1->trigger();
    ASSERT_EQ(m_link.asked.size(), 1u);
    EXPECT_EQ(m_link.asked[0], "Shutting Down Vorlix!|15|&Yes|&No||There are clients active.  Are "
                               "you sure you wish to shutdown?");
    // After "&No" nothing may have changed: not terminated, lock free, and the form not marked as
    // shutting down from the menu.
    EXPECT_FALSE(Application().Terminated());
    EXPECT_FALSE(CycleLockTakenForGood());
    EXPECT_FALSE(form->MenuShutdown());

    // Online on its own connection: "&Yes" to the first, "&Cancel" to the second stops too.
    DialledByServer();
    // Emptied so that the positions below count from this attempt: 0 is the question about
    // clients, 1 the one about the connection.
    m_link.asked.clear();
    m_link.answers = {0, 2};
    form->Close1Click();
    ASSERT_EQ(m_link.asked.size(), 2u);
    EXPECT_EQ(m_link.asked[1], "Shutting Down Vorlix!|15|&Yes|&No|&Cancel|You are currently "
                               "on-line, do you wish to disconnect first?");
    EXPECT_FALSE(Application().Terminated());
    // "&Cancel" must not be taken for "&No", which would have set this flag.
    EXPECT_FALSE(m_cycle->RAS().m_KeepConnection);
    EndServerActivity();
}

TEST_F(TrayMenuTest, ShutdownAnsweredYesAndNoKeepsTheConnectionTakesTheLockAndCloses) {
    auto form = std::make_unique<TFormMain>(Application());
    form->StartUp();
    BeginServerActivity();
    DialledByServer();
    m_link.answers = {0, 1}; // "&Yes", then "&No": stay connected after the server ends
    form->Close1Click();
    EXPECT_EQ(m_link.asked.size(), 2u);
    // "&No" to disconnecting first means the line has to survive the server's end, and this flag
    // carries that to the connection.
    EXPECT_TRUE(m_cycle->RAS().m_KeepConnection);
    EXPECT_TRUE(CycleLockTakenForGood());
    EXPECT_TRUE(form->MenuShutdown());
    // The loop ends with 0 instead of running on, so the menu's shutdown reached the application.
    EXPECT_EQ(Application().Run(), 0);
    // No cycle pass can start any more.
    bool locked = true;
    // Tried from another thread, because the attempt says nothing reliable on the thread that
    // holds the lock. Joining before the result is read avoids a race on the flag.
    std::thread([&] {
        locked = !CycleLock().try_lock();
        // Should the attempt succeed, the lock is given back before the thread ends, so that a
        // failure here does not leave it held.
        if (!locked) {
            CycleLock().unlock();
        }
    }).join();
    EXPECT_TRUE(locked);
    // Destroyed before the comparison, so that the "Destroy" step is in the list.
    form.reset();
    EXPECT_EQ(m_calls,
              (std::vector<std::string>{"BringUp", "StartUp", "Close menu locked", "Destroy"}));
    EndServerActivity();
}

} // namespace
} // namespace vorlix::app
