// dialup_test.cpp - the dial-up countdown dialog on a real online cycle over a simulated line,
// with a manual clock and the timer's ticks given by the test: the countdown's length by the
// schedule's IdleTime, both texts and their buttons, "&Cancel", "St&ay Online", "&Snooze" and
// the ticks that press the default button, acting at once without RASQueryConnection, and no
// countdown without a display. The windows' pictures are taken under Xvfb.
#include "console/dialup.h"

#include "platform/dialupsim.h"
#include "runtime/activity.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configschedule.h"
#include "storage/datetime.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/qtfixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::console {
namespace {

using namespace std::chrono_literals;
using namespace runtime;

// The cycle's countdown hooks go straight to the form, as on a desktop.
class TFormJobs final : public TCycleJobs {
public:
    // The result is true whatever the form did. The free function of the same name, called
    // directly in the last test, returns false when there is no display.
    bool ShowDialupCountdown() override {
        FormDialup->ShowDialupCountdown();
        return true;
    }
    bool ShowDisconnectCountdown() override {
        FormDialup->ShowDisconnectCountdown();
        return true;
    }
    bool CountdownCancelled() override { return DialupCountdownCancelled(); }
};

// Keeps every text and status value in the order received, so a test can check the latest one with
// back().
struct TStatusLink : TConsoleLink {
    std::vector<std::string> miniStatus;
    std::vector<unsigned> statusBars;
    void SetMiniStatusText(const std::string& text) override { miniStatus.push_back(text); }
    void UpdateStatusBar(unsigned bits) override { statusBars.push_back(bits); }
};

// Joins a real cycle, the simulated line and a real form. The cycle's hooks reach the form through
// the global FormDialup, while the tests look at it through m_form. The members exist before the
// constructor's body runs, so the form is there before the cycle is made.
class DialupCountdown : public testing::QtTest {
protected:
    DialupCountdown() : m_clock(testing::UtcTime(2026, 12, 17, 8, 0, 0)) {
        ResetLogForTest();
        SetConfigurationLoaded(true);
        ResetActivityForTest();
        SetConnected(false);
        SetShuttingDown(false);
        SetServerConfig(&Config());
        SetConsoleLink(&m_link);
        // The name, user and password lists hold one element each, for the one entry the line
        // knows. m_RASQueryConnection is on because the countdown depends on it; one test turns it
        // off again.
        Config().ChangeSettings([](storage::TServerSettings& s) {
            s.m_NetworkOption = kNetworkDialup;
            s.m_RASEntry = "Provider";
            s.m_RASEntries = {"Provider"};
            s.m_RASUserNames = {"dan"};
            s.m_RASPasswords = {"secret"};
            s.m_RASQueryConnection = true;
            s.m_RASAutoFinger = false;
            s.m_SyncTime = false;
        });
        m_line->AddEntry("Provider");
        // The line is shared with the cycle, so a test can ask it directly which connections
        // exist.
        m_cycle = std::make_unique<TOnlineCycle>(std::make_shared<TFormJobs>(), m_line);
        SetOnlineCycle(m_cycle.get());
        // Marks where the log stands now, so CountLog starts reading from this point.
        m_log = LogRingNextSequence();
    }
    // The form goes first, while the cycle it acts on still exists. The global pointers to the
    // cycle and the link are cleared before the objects behind them are destroyed; m_link itself
    // lives until after this body.
    ~DialupCountdown() override {
        m_form.reset();
        SetOnlineCycle(nullptr);
        m_cycle.reset();
        SetConsoleLink(nullptr);
        SetServerConfig(nullptr);
        SetConnected(false);
        ResetActivityForTest();
        SetConfigurationLoaded(false);
    }

    // A scheduled dial-up of a schedule with these times starts: the countdown shows.
    void StartScheduled(int idleTime, int forceTime = 0) {
        storage::TSchedule schedule("Timed");
        schedule.m_RASDialup = "Provider";
        schedule.m_IdleTime = idleTime;
        schedule.m_ForceTime = forceTime;
        // The schedule must be handed over before the dial-up starts, since its IdleTime sets the
        // length of the countdown and its ForceTime matters at disconnection.
        m_cycle->ImmediateSchedule(schedule, "test");
        m_cycle->StartScheduledDialup();
        // The test gives the ticks.
        m_form->Timer->stop();
    }
    // Ticks until the window goes; how many it took.
    int TicksUntilHidden() {
        // The limit of 100 keeps a window that never closes from hanging the test. The longest
        // countdown is 20 ticks, so a result of 100 means the window did not go.
        int ticks = 0;
        while (m_form->isVisible() && ticks < 100) {
            m_form->TimerTimer();
            ++ticks;
        }
        return ticks;
    }
    // A failed ASSERT_TRUE leaves only this helper, not the calling test. The second wait gives
    // the cycle time to clear its auto-dialled flag before the next dial-up; its result is not
    // checked.
    void HangUp() {
        m_cycle->GoOfflineClick();
        ASSERT_TRUE(RunUntil([] { return !IsConnected(); }));
        RunUntil([this] { return !m_cycle->AutoDialled(); }, 2000);
    }
    // Connected on a schedule, then minutes later the cycle wants to disconnect.
    void ConnectedOnSchedule(int idleTime, int forceTime) {
        // Calling the Yes handler skips the countdown and dials at once. The connection must count
        // as auto-dialled, because a connection without that flag gets no automatic disconnection
        // later.
        StartScheduled(idleTime, forceTime);
        m_form->ButtonYesClick();
        ASSERT_TRUE(RunUntil([] { return IsConnected(); }));
        ASSERT_TRUE(m_cycle->AutoDialled());
    }
    int CountLog(const std::string& text) {
        std::vector<TLogRingEntry> entries;
        ReadLogRing(m_log, entries);
        for (const auto& entry : entries) {
            m_logLines.push_back(entry.text);
        }
        // Lines read by earlier calls stay in m_logLines, so this count covers them too. It counts
        // matching lines, so a text found twice in one line adds one.
        int count = 0;
        for (const std::string& line : m_logLines) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Declared first, so the manual clock is in place before the other members are built and
    // outlives them.
    testing::TClockScope m_clock;
    TStatusLink m_link;
    std::shared_ptr<platform::TSimulatedDialup> m_line =
        std::make_shared<platform::TSimulatedDialup>();
    std::unique_ptr<TOnlineCycle> m_cycle;
    std::unique_ptr<TFormDialup> m_form = std::make_unique<TFormDialup>();
    std::uint64_t m_log = 0;
    std::vector<std::string> m_logLines;
};

// The length is IdleTime / 6, held between 5 and 20: 120 gives 20, 90 gives 15 and 30 gives 5,
// while 600 would give 100 and is cut to 20, and 0 is raised to 5.
TEST_F(DialupCountdown, TheCountdownLastsIdleTimeDivSixBetweenFiveAndTwenty) {
    EXPECT_EQ(m_form->windowTitle().toStdString(), "Vorlix! Dialup Service");
    EXPECT_TRUE(m_form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(m_form->isModal());
    struct Case {
        int idleTime;
        int ticks;
    };
    for (const Case c : {Case{120, 20}, Case{90, 15}, Case{30, 5}, Case{600, 20}, Case{0, 5}}) {
        SCOPED_TRACE(c.idleTime);
        StartScheduled(c.idleTime);
        ASSERT_TRUE(m_form->isVisible());
        // The bar starts full, with its value equal to its maximum.
        EXPECT_EQ(m_form->ProgressBar->maximum(), c.ticks);
        EXPECT_EQ(m_form->ProgressBar->value(), c.ticks);
        EXPECT_TRUE(m_cycle->Dialling());
        // Nobody answers: the last tick presses "C&ontinue" and the server dials.
        EXPECT_EQ(TicksUntilHidden(), c.ticks);
        // StartScheduled already stopped the timer, so this checks that the ticks did not start it
        // again.
        EXPECT_FALSE(m_form->Timer->isActive());
        ASSERT_TRUE(RunUntil([] { return IsConnected(); }));
        // Each case has to end offline, or the next StartScheduled would not begin from a fresh
        // dial-up.
        HangUp();
    }
}

TEST_F(DialupCountdown, CancelClearsTheAutoDialledAndDiallingFlags) {
    StartScheduled(120);
    EXPECT_EQ(m_form->LabelCaption->text().toStdString(),
              "A dial-up connection is scheduled to begin shortly.  Click \"Cancel\" to prevent "
              "this connection from taking place.");
    EXPECT_EQ(m_form->ButtonNo->text().toStdString(), "&Cancel");
    EXPECT_EQ(m_form->ButtonYes->text().toStdString(), "C&ontinue");
    EXPECT_TRUE(m_form->ButtonSnooze->isHidden());
    testing::SaveScreenshot(*m_form, "dial");
    EXPECT_TRUE(m_cycle->AutoDialled());
    EXPECT_TRUE(m_cycle->Dialling());

    // click() goes through the button's signal, so the connection to the handler is tested as
    // well.
    m_form->ButtonNo->click();
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_TRUE(m_form->Cancelled());
    // The cycle's hook asks this free function, so it has to agree with the form's own flag.
    EXPECT_TRUE(DialupCountdownCancelled());
    EXPECT_FALSE(m_cycle->AutoDialled());
    EXPECT_FALSE(m_cycle->Dialling());
    EXPECT_EQ(m_link.miniStatus.back(), "User cancelled scheduled dialup");
    EXPECT_EQ(CountLog("User cancelled scheduled dialup"), 1);
    EXPECT_EQ(m_link.statusBars.back(), 14u);
    // The next pass drops the pending redials.
    m_cycle->CycleControlSync();
    EXPECT_EQ(m_cycle->RedialDeadline(), kNoRedialTime);
    std::vector<platform::TRasConn> connections;
    // Asks the line itself, which shows that nothing was dialled whatever the cycle's flags say.
    m_line->RasEnumConnections(connections);
    EXPECT_TRUE(connections.empty());
}

// After 10 minutes the connection is 600 seconds old, under the ForceTime of 900, but idle for
// longer than 120 seconds. The reason to disconnect is therefore idleness, and Snooze is offered.
TEST_F(DialupCountdown, IdleDisconnectionOffersSnoozeWhichRestartsTheIdleCount) {
    ConnectedOnSchedule(120, 900);
    m_clock.Clock().Advance(10min);
    m_cycle->DisconnectDialup();
    ASSERT_TRUE(m_form->isVisible());
    // This countdown was not started by StartScheduled, so its timer has to be stopped here to
    // keep real time from pressing a button.
    m_form->Timer->stop();
    EXPECT_EQ(m_form->Mode(), TFormDialup::TMode::Disconnect);
    EXPECT_EQ(m_form->ButtonNo->text().toStdString(), "St&ay Online");
    EXPECT_EQ(m_form->ButtonYes->text().toStdString(), "&Disconnect");
    EXPECT_FALSE(m_form->ButtonSnooze->isHidden());
    EXPECT_EQ(m_form->LabelCaption->text().toStdString(),
              "This dial-up connection has been active for 10 minutes, and idle for over 120 "
              "seconds.  The connection will be automatically disconnected shortly.  Click on "
              "\"Stay Online\" to remain on-line indefinitely.  Click on \"Snooze\" to reset the "
              "idle counter.");
    testing::SaveScreenshot(*m_form, "idle");
    EXPECT_TRUE(m_cycle->DisconnectRequested());

    m_form->ButtonSnooze->click();
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_FALSE(m_cycle->DisconnectRequested());
    // The two times can be equal because the manual clock stands still between the click and this
    // check.
    EXPECT_EQ(NetworkActivityTime(), storage::Now());
    EXPECT_EQ(CountLog("User temporarily suspended automatic disconnection (snooze)"), 1);
    EXPECT_TRUE(IsConnected());
    // The next idle disconnection comes IdleTime seconds later at the earliest.
    m_clock.Clock().Advance(120s);
    // Exactly 120 seconds of idleness is not yet over the limit, so nothing shows; one second more
    // brings the countdown back. The connection is then 721 seconds old, still under 900, so this
    // is again the idle case.
    m_cycle->CycleControlSync();
    EXPECT_FALSE(m_form->isVisible());
    m_clock.Clock().Advance(1s);
    m_cycle->CycleControlSync();
    EXPECT_TRUE(m_form->isVisible());
    m_form->Timer->stop();
    // Nobody answers: the connection goes.
    EXPECT_EQ(TicksUntilHidden(), 20);
    ASSERT_TRUE(RunUntil([] { return !IsConnected(); }));
}

// Twelve minutes are 720 seconds, past the ForceTime of 300. The connection is also idle for
// longer than 90 seconds, but the forced limit decides the text and hides Snooze. The bar gets 90
// / 6 = 15 ticks.
TEST_F(DialupCountdown, BeyondTheForcedTimeThereIsNoSnoozeAndStayOnlineKeepsTheConnection) {
    ConnectedOnSchedule(90, 300);
    m_clock.Clock().Advance(12min);
    m_cycle->DisconnectDialup();
    ASSERT_TRUE(m_form->isVisible());
    m_form->Timer->stop();
    EXPECT_TRUE(m_form->ButtonSnooze->isHidden());
    EXPECT_EQ(m_form->LabelCaption->text().toStdString(),
              "This dial-up connection has been active for 12 minutes, which is beyond the "
              "maximum time permitted for this schedule. The connection will be automatically "
              "disconnected shortly.  Click on \"Stay Online\" to remain on-line indefinitely.  ");
    EXPECT_EQ(m_form->ProgressBar->maximum(), 15);
    testing::SaveScreenshot(*m_form, "forced");

    // Unlike Snooze, which only restarts the idle count, this answer clears the auto-dialled flag
    // and so ends automatic disconnection for the connection.
    m_form->ButtonNo->click();
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_FALSE(m_cycle->DisconnectRequested());
    EXPECT_FALSE(m_cycle->AutoDialled()) << "automatic disconnection cancelled";
    EXPECT_EQ(m_link.miniStatus.back(), "User cancelled automatic disconnection");
    EXPECT_EQ(CountLog("User cancelled automatic disconnection"), 1);
    // Two hours exceed both limits by far, so a countdown would show here if the cycle still
    // watched the connection.
    m_clock.Clock().Advance(2h);
    m_cycle->CycleControlSync();
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_TRUE(IsConnected());
    HangUp();
}

TEST_F(DialupCountdown, WithoutQueryConnectionNothingShowsAndTheDialHappensAtOnce) {
    // The setting has to change before StartScheduled, which is where the cycle decides whether to
    // ask.
    Config().ChangeSettings([](storage::TServerSettings& s) { s.m_RASQueryConnection = false; });
    StartScheduled(120);
    EXPECT_FALSE(m_form->isVisible());
    EXPECT_TRUE(m_cycle->Dialling());
    ASSERT_TRUE(RunUntil([] { return IsConnected(); }));
    // The form's own step, asked without the setting, hangs up at once.
    m_form->ShowDisconnectCountdown();
    EXPECT_FALSE(m_form->isVisible());
    ASSERT_TRUE(RunUntil([] { return !IsConnected(); }));
}

// Calls the free functions directly, without going through the cycle, so it can run only where the
// application has no display.
TEST_F(DialupCountdown, WithoutADisplayTheCycleActsAtOnceAndSaysSo) {
    if (platform::ui::TApplication::HasDisplay()) {
        GTEST_SKIP() << "a display is present";
    }
    m_form->ButtonNoClick(); // a cancelled flag left from before
    EXPECT_FALSE(ShowDialupCountdown());
    EXPECT_FALSE(m_form->isVisible());
    // The call must clear the old flag even though no window was shown; otherwise a cycle asking
    // afterwards would take the earlier cancel as the answer to this dial-up.
    EXPECT_FALSE(DialupCountdownCancelled());
    EXPECT_EQ(CountLog("Scheduled dial-up starts at once: no display for the countdown"), 1);
    EXPECT_FALSE(ShowDisconnectCountdown());
    EXPECT_EQ(CountLog("Automatic disconnection happens at once: no display for the countdown"), 1);
}

} // namespace
} // namespace vorlix::console
