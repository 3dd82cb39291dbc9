// cycle_test.cpp - the online cycle's state machine in scenarios, with a manual clock, a simulated
// line, a recording console link and recording jobs on the test main thread: the network modes,
// scheduled dialling with its redials and its giving up, the incomplete-settings message, idle
// disconnection of scheduled connections only, dialling for waiting mail, connections made
// outside the server, the automatic scripts of the dial-up events and of the cycle, news expiry
// held off by newsreaders, a failing job, and the cycle thread under requests from other threads.
#include "runtime/cycle.h"

#include "platform/dialupsim.h"
#include "runtime/activity.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/autoscript.h"
#include "storage/config.h"
#include "storage/configpop3.h"
#include "storage/configschedule.h"
#include "storage/mailenv.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/mainthreadqueue.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::UtcTime;

// Stands in for the console so that a test can read back what the cycle showed. Each method takes
// m_lock itself, and std::mutex is not recursive, so a test that holds m_lock to read a list must
// not call CountMiniStatus meanwhile.
class TRecordingConsole final : public TConsoleLink {
public:
    struct TMessage {
        std::string text;
        std::string caption;
        int seconds = 0;
    };
    void SetMiniStatusText(const std::string& text) override {
        std::lock_guard guard(m_lock);
        miniStatus.push_back(text);
    }
    int ShowTimeoutMessage(const std::string& message, const std::string& caption, int seconds,
                           const std::string&, const std::string&, const std::string&) override {
        std::lock_guard guard(m_lock);
        messages.push_back({message, caption, seconds});
        return answer;
    }
    // The status bar works out its connection text when the activity is cleared: what it would
    // read of the published state while the server is online.
    void ShowActivity(int, const std::string&) override {
        // Calls made while offline are skipped, so onlineStates holds just the states a status bar
        // could have read during a connection. A state published too late would be caught here
        // with a wrong time or entry.
        if (IsOnline()) {
            std::lock_guard guard(m_lock);
            onlineStates.push_back(DialupState());
        }
    }
    // Counts whole-line matches, unlike the fixture's Count, which finds a text anywhere inside a
    // log line.
    int CountMiniStatus(const std::string& text) {
        std::lock_guard guard(m_lock);
        int count = 0;
        for (const auto& line : miniStatus)
            count += line == text ? 1 : 0;
        return count;
    }
    std::mutex m_lock;
    std::vector<std::string> miniStatus;
    std::vector<TMessage> messages;
    std::vector<TDialupState> onlineStates;
    // Returned for every message. No test changes it, so the cycle gets 0 each time.
    int answer = 0;
};

// Counts the jobs the cycle starts instead of doing them, and throws on request. The counters are
// atomic, while failTrayHint and trayHint are plain members that the tests touch between passes.
class TRecordingJobs final : public TCycleJobs {
public:
    void StartPOP3Receiver(const std::shared_ptr<storage::TConfigPOP3>& account) override {
        ++pop3Runs;
        // The stamp is what spaces the collections: without it the account would still look due on
        // the next pass, and the run counts would grow with the number of passes.
        account->m_LastAttempt = storage::Now();
    }
    int ActiveNewsreaderCount() override { return newsreaders.load(); }
    void StartWebCrawlers(const std::string&) override {
        // Counted before the throw, so a failing pass still shows up in crawlerPasses.
        ++crawlerPasses;
        if (failCrawlers)
            throw std::runtime_error("crawler scheduler broke");
    }
    void CycleAutomaticMail() override { ++automaticMail; }
    void SetTrayHint(const std::string& hint) override {
        // Throws before storing, so trayHint keeps its old value when the step fails.
        if (failTrayHint)
            throw std::runtime_error("tray went away");
        trayHint = hint;
    }
    std::atomic<int> pop3Runs{0};
    std::atomic<int> newsreaders{0};
    std::atomic<int> crawlerPasses{0};
    std::atomic<int> automaticMail{0};
    std::atomic<bool> failCrawlers{false};
    bool failTrayHint = false;
    std::string trayHint;
};

class TOutgoingMail final : public storage::TMailServices {
public:
    // The two counters are independent: a test can have ordinary mail waiting (all = 1) while
    // highPriority stays 0.
    int CountOutgoingMessages(bool highPriorityOnly) override {
        return highPriorityOnly ? highPriority.load() : all.load();
    }
    std::atomic<int> all{0};
    std::atomic<int> highPriority{0};
};

// Builds the surroundings of a cycle but not the cycle itself, so that a test can first change
// settings and add schedules, then call Make. Several globals point at members of this fixture,
// and the destructor has to take them back.
class OnlineCycle : public ::testing::Test {
protected:
    // The start is 08:00:00, one hour before the 09:00 that AddSchedule uses; hence the advances
    // of one hour and one second to get just past it.
    OnlineCycle() : m_clock(UtcTime(2026, 12, 17, 8, 0, 0)) {
        ResetLogForTest();
        SetConfigurationLoaded(true);
        ResetActivityForTest();
        SetConnected(false);
        SetShuttingDown(false);
        storage::TConfigEnvironment environment = testsupport::QuietEnvironment();
        // The schedule answers for itself and the two flags are ignored. Mind the order: the hook
        // receives lastOnline before after, while NextEventTime takes after first, and both are
        // the same type, so the compiler would not notice a swap.
        environment.m_NextEventTime = [](storage::TSchedule& schedule, bool, bool,
                                         storage::TDateTime lastOnline, storage::TDateTime after) {
            return schedule.NextEventTime(after, lastOnline);
        };
        m_config = std::make_unique<storage::TConfig>(m_db.Path(), std::move(environment));
        // The configuration stays owned by m_config; this global is a plain pointer to it and must
        // be cleared before m_config goes.
        SetServerConfig(m_config.get());
        SetDatabaseFolder(m_db.Path());
        SetReportEnabledCheck([](std::uint32_t, const std::string&) { return true; });
        SetConsoleLink(&m_console);
        storage::SetMailServices(&m_mail);
        m_line->AddEntry("Provider");
        m_line->AddEntry("Office");
        Settings([](storage::TServerSettings& s) {
            s.m_NetworkOption = kNetworkDialup;
            s.m_RASEntry = "Provider";
            // The entries, user names and passwords are parallel lists: index 0 is Provider with
            // "dan" and "secret", index 1 is Office. A change to one list has to keep the
            // positions in step.
            s.m_RASEntries = {"Provider", "Office"};
            s.m_RASUserNames = {"dan", "office"};
            s.m_RASPasswords = {"secret", "secret2"};
            s.m_RASScheduleEnable = true;
            s.m_RASAutoFinger = false;
            s.m_RASQueryConnection = false;
            s.m_POP3Enable = true;
        });
        // Taken last, so that anything logged during the set-up is left out of the tests' counts.
        m_logNext = LogRingNextSequence();
    }
    ~OnlineCycle() override {
        // The cycle goes first, while the configuration, console and mail services it uses are
        // still installed.
        m_cycle.reset();
        storage::SetAutoScriptRunner({});
        // The runner is cleared before the wait, and the wait comes before the configuration is
        // withdrawn, so no script thread is left running into the teardown below.
        storage::WaitForAutoScriptThreads();
        storage::SetMailServices(nullptr);
        SetConsoleLink(nullptr);
        SetReportEnabledCheck(nullptr);
        SetDatabaseFolder("");
        SetServerConfig(nullptr);
        SetConnected(false);
        ResetActivityForTest();
        SetConfigurationLoaded(false);
    }

    void Settings(const std::function<void(storage::TServerSettings&)>& change) {
        m_config->ChangeSettings(change);
    }
    // A daily schedule at 09:00 on every day.
    std::shared_ptr<storage::TSchedule> AddSchedule(int retries, int idleTime = 120,
                                                    int forceTime = 0) {
        auto schedule = std::make_shared<storage::TSchedule>("Timed");
        schedule->m_Option = storage::TScheduleFields::kOnceADay;
        schedule->m_EventDay = storage::TScheduleFields::kEveryDay;
        // Minutes after midnight: 9 * 60 = 540, which is 09:00.
        schedule->m_EventTimeInMinutes = 9 * 60;
        schedule->m_RASDialup = "Provider";
        schedule->m_Retries = retries;
        schedule->m_IdleTime = idleTime;
        schedule->m_ForceTime = forceTime;
        m_config->WithObjects(
            [&](storage::TConfigObjects& objects) { objects.m_RASSchedules.push_back(schedule); });
        return schedule;
    }
    // Call it after the settings and schedules are in place and before the clock is advanced: the
    // next dial-up is worked out here from what is configured at this moment.
    void Make() {
        m_cycle = std::make_unique<TOnlineCycle>(m_jobs, m_line);
        m_cycle->ScheduleNextDialup();
    }
    // One pass of the state machine, then what the line reported meanwhile.
    void Pass() {
        // The order matters: a report that the pass itself caused can be delivered in the same
        // call. A dial runs on its own, though, so its result may come after Pass returns;
        // PassUntil is for that.
        m_cycle->CycleControlSync();
        m_queue.RunWaitingCalls();
    }
    void Advance(std::chrono::seconds by) { m_clock.Clock().Advance(by); }
    // Passes while the condition does not hold, letting the line's reports in.
    bool PassUntil(const std::function<bool()>& condition) {
        // The manual clock stands still between these passes, so however many are needed, they all
        // happen at the same test time and no timeout can run out meanwhile.
        return m_queue.RunUntil([&] {
            Pass();
            return condition();
        });
    }

    // ReadLogRing moves m_logNext on, so each call fetches just the new entries. They are gathered
    // in m_log, and the result covers everything since the set-up, however often it is called.
    std::vector<std::string> Log() {
        std::vector<TLogRingEntry> entries;
        ReadLogRing(m_logNext, entries);
        for (const auto& entry : entries)
            m_log.push_back(entry.text);
        return m_log;
    }
    int Count(const std::string& text) {
        int count = 0;
        for (const std::string& line : Log())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    // Asks the line itself, not the cycle, so a test can tell a real connection from a connected
    // flag that was merely set.
    std::size_t Connections() {
        std::vector<platform::TRasConn> connections;
        m_line->RasEnumConnections(connections);
        return connections.size();
    }

    testing::TClockScope m_clock;
    testsupport::TMainThreadQueue m_queue;
    testsupport::TTempDatabase m_db{"vorlix-cycle"};
    std::unique_ptr<storage::TConfig> m_config;
    TRecordingConsole m_console;
    TOutgoingMail m_mail;
    std::shared_ptr<TRecordingJobs> m_jobs = std::make_shared<TRecordingJobs>();
    // Shared with the cycle, so what a test does to the line from outside is what the cycle finds
    // on its next pass.
    std::shared_ptr<platform::TSimulatedDialup> m_line =
        std::make_shared<platform::TSimulatedDialup>();
    std::unique_ptr<TOnlineCycle> m_cycle;
    std::uint64_t m_logNext = 0;
    std::vector<std::string> m_log;
};

TEST_F(OnlineCycle, ModeOneIsOnlineAtOnceNeverDialsAndCollectsByFrequency) {
    Settings([](storage::TServerSettings& s) { s.m_NetworkOption = kNetworkDirect; });
    AddSchedule(3);
    auto account = std::make_shared<storage::TConfigPOP3>();
    account->m_Active = true;
    account->m_Account = "dan@pop.example";
    account->m_Frequency = 1;
    m_config->WithObjects(
        [&](storage::TConfigObjects& objects) { objects.m_POP3Accounts.push_back(account); });
    Make();
    EXPECT_TRUE(IsOnline());
    Pass();
    EXPECT_EQ(m_jobs->pop3Runs.load(), 1);
    // Past the schedule's time, for a while: no dial, collection once a minute.
    Advance(1h + 30s);
    for (int i = 0; i < 12; ++i) {
        Pass();
        Advance(10s);
    }
    EXPECT_EQ(Connections(), 0u);
    EXPECT_FALSE(m_cycle->Dialling());
    EXPECT_EQ(Count("Connecting to"), 0);
    EXPECT_EQ(m_jobs->pop3Runs.load(), 3);
}

TEST_F(OnlineCycle, ModeThreeIsOnlineInsideTheGridOnly) {
    Settings([](storage::TServerSettings& s) { s.m_NetworkOption = kNetworkSynchronised; });
    // 17 December 2026 is a Thursday (weekday 5): 08:00 to 08:15 is inside.
    m_config->WithObjects([](storage::TConfigObjects& objects) {
        objects.m_NetworkSync = std::make_shared<storage::TConfigNetworkSync>();
        // The first index is (weekday - 1) * 4 + quarter of the hour, here 4 * 4 + 0 = 16, and the
        // second is the hour, 8.
        objects.m_NetworkSync->SetSlot(0 + 4 * 4, 8, true);
    });
    Make();
    EXPECT_TRUE(IsOnline());
    // The slot's end is exclusive: at exactly 08:15:00 the server is offline. No pass has run yet,
    // so IsOnline answers from the clock and the grid.
    Advance(15min);
    EXPECT_FALSE(IsOnline());
    Pass();
    EXPECT_EQ(Connections(), 0u);
    // Fifteen minutes short of a week leads back to Thursday 08:00, which shows that the grid
    // repeats weekly.
    Advance(7 * 24h - 15min);
    EXPECT_TRUE(IsOnline());
}

TEST_F(OnlineCycle, IncompleteSettingsAreShownThreeTimesTwoMinutesApartThenItGivesUp) {
    Settings([](storage::TServerSettings& s) { s.m_RASPasswords = {"", "secret2"}; });
    AddSchedule(3);
    Make();
    Pass();
    EXPECT_TRUE(m_console.messages.empty());
    Advance(1h);
    Pass(); // 09:00:00 is not past the time yet
    Advance(1s);
    // 48 passes of ten seconds. Three retries mean three attempts in all, at about 0, 2 and 4
    // minutes; the remaining time shows that no fourth follows. The first two attempts announce
    // another try and the third gives up, hence the counts of 2 and 1 below.
    for (int i = 0; i < 4 * 12; ++i) { // eight minutes of passes
        Pass();
        Advance(10s);
    }
    ASSERT_EQ(m_console.messages.size(), 3u);
    for (const auto& message : m_console.messages) {
        EXPECT_EQ(message.caption, "Error During Dialup");
        EXPECT_EQ(message.seconds, 0);
        EXPECT_NE(message.text.find("The dial-up settings are incomplete."), std::string::npos);
    }
    EXPECT_EQ(m_console.CountMiniStatus("Attempting to dial-up again..."), 2);
    EXPECT_EQ(m_console.CountMiniStatus("Giving up on scheduled dial-up"), 1);
    EXPECT_EQ(Connections(), 0u);
    EXPECT_FALSE(m_cycle->AutoDialled());
    // The next dial-up is tomorrow's.
    EXPECT_GT(m_cycle->NextDialupTime(), storage::Now() + 0.9);
}

TEST_F(OnlineCycle, FailingDialsAreTriedOnceMoreThenGivenUp) {
    m_line->SetFailure("Provider", platform::RAS_ERROR_NO_ANSWER);
    AddSchedule(2);
    Make();
    Advance(1h + 1s);
    std::vector<storage::TDateTime> marks;
    for (int i = 0; i < 6 * 5; ++i) { // five minutes
        // Comparing the log count before and after the pass tells whether this pass dialled, and
        // so at what test time.
        const int before = Count("Connecting to Provider");
        Pass();
        // Waits in real time for the dial to fail while the test clock stands still. Otherwise the
        // next pass could find the dial under way and the measured gap would vary.
        m_queue.RunUntil([&] { return !m_cycle->Dialling(); }, 2s);
        if (Count("Connecting to Provider") > before)
            marks.push_back(storage::Now());
        Advance(10s);
    }
    ASSERT_EQ(marks.size(), 2u);
    // Two minutes is 2 / 1440 of a day. Passes come every ten seconds, so the redial can be up to
    // one step late; eleven seconds of tolerance covers that.
    EXPECT_NEAR(marks[1] - marks[0], 2.0 / 1440, 11.0 / 86400);
    EXPECT_EQ(Count("RAS Reported error: "), 2);
    EXPECT_EQ(m_console.CountMiniStatus("Giving up on scheduled dial-up"), 1);
    EXPECT_EQ(m_console.messages.size(), 2u);
    EXPECT_FALSE(IsConnected());
    EXPECT_EQ(Connections(), 0u);
}

TEST_F(OnlineCycle, IdleScheduledConnectionsDropButGoOnlineConnectionsStay) {
    AddSchedule(3, 120);
    Make();
    Advance(1h + 1s);
    ASSERT_TRUE(PassUntil([] { return IsConnected(); }));
    EXPECT_TRUE(m_cycle->AutoDialled());
    EXPECT_EQ(Count("Connection successful"), 1);
    EXPECT_EQ(Connections(), 1u);
    // Traffic keeps it up; 120 idle seconds do not yet drop it, 121 do.
    Advance(100s);
    // Restarts the idle time at 100 seconds. After 120 more the connection is 220 seconds old but
    // idle for exactly 120, which is not yet over the limit; the next second is.
    TouchNetworkActivity();
    Advance(120s);
    Pass();
    EXPECT_TRUE(IsConnected());
    Advance(1s);
    Pass();
    EXPECT_EQ(Count("Ready to disconnect after idle timeout"), 1);
    EXPECT_FALSE(IsConnected());
    EXPECT_EQ(Connections(), 0u);

    // "Go Online": never dropped for idleness.
    m_cycle->MGoOnlineClick();
    // No passes are run here: the click starts the dial by itself, and the line's report arrives
    // through the queue.
    ASSERT_TRUE(m_queue.RunUntil([] { return IsConnected(); }));
    EXPECT_FALSE(m_cycle->AutoDialled());
    // Sixty times the schedule's idle limit, yet the log count below stays at the 1 from the first
    // half.
    Advance(2h);
    Pass();
    EXPECT_TRUE(IsConnected());
    EXPECT_EQ(Count("Ready to disconnect after idle timeout"), 1);
    m_cycle->MGoOfflineClick();
    EXPECT_FALSE(IsConnected());
    EXPECT_EQ(Connections(), 0u);
}

TEST_F(OnlineCycle, AScheduledConnectionIsPublishedBeforeTheStatusBarReadsIt) {
    AddSchedule(3);
    Make();
    Advance(1h + 1s);
    ASSERT_TRUE(PassUntil([] { return IsConnected(); }));
    // Held for the whole loop, since the loop reads onlineStates directly.
    std::lock_guard guard(m_console.m_lock);
    ASSERT_FALSE(m_console.onlineStates.empty());
    for (const TDialupState& state : m_console.onlineStates) {
        // The clock has not moved since the dial, so the published time must match it to within a
        // second. A state read before publication would fail here or on the entry's name.
        EXPECT_NEAR(state.connectedAt, storage::Now(), 1.0 / 86400);
        EXPECT_EQ(state.connection, "Provider");
    }
}

TEST_F(OnlineCycle, WaitingMailBringsTheNextDialForward) {
    Settings([](storage::TServerSettings& s) {
        s.m_RASAutoConnectToDeliver = true;
        s.m_RASAutoDeliverMinutes = 10;
    });
    AddSchedule(3);
    Make();
    const storage::TDateTime scheduled = m_cycle->NextDialupTime();
    // One hour, from 08:00 to 09:00, as a fraction of a day.
    EXPECT_NEAR(scheduled, storage::Now() + 1.0 / 24, 1e-6);
    Pass();
    EXPECT_EQ(m_cycle->NextDialupTime(), scheduled);
    // With mail waiting, the dial moves from 09:00 to ten minutes from now, 08:10, and the pending
    // schedule is no longer "Timed".
    m_mail.all = 1;
    Pass();
    EXPECT_NEAR(m_cycle->NextDialupTime(), storage::Now() + 10.0 / 1440, 1e-6);
    EXPECT_EQ(m_cycle->PendingSchedule().m_Name, "Automatic");
    // Only high-priority mail counts when RASAutoDeliverHP is on.
    Settings([](storage::TServerSettings& s) { s.m_RASAutoDeliverHP = true; });
    // Works the time out afresh from the schedules, so the next pass has to decide again about the
    // mail. all is still 1 but highPriority is 0, so 09:00 stands.
    m_cycle->ScheduleNextDialup();
    Pass();
    EXPECT_EQ(m_cycle->NextDialupTime(), scheduled);
}

TEST_F(OnlineCycle, AConnectionMadeOutsideIsFoundInOnePassAndReported) {
    // There is no schedule, so any connection seen in this test comes from the line and not from a
    // dial of the cycle.
    Make();
    m_line->BringUp("Office");
    Pass();
    EXPECT_TRUE(IsConnected());
    EXPECT_EQ(Count("Connection detected"), 1);
    EXPECT_EQ(m_cycle->ConnectedEntry(), "Office");
    EXPECT_EQ(DialupState().connection, "Office");
    std::string report;
    ASSERT_TRUE(ReadReportFile(0x20, "", report));
    EXPECT_NE(report.find("|Connection Detected"), std::string::npos);
    // The connection is already known, so a further pass must not report it a second time.
    Pass();
    EXPECT_EQ(Count("Connection detected"), 1);
    // It goes down outside too.
    m_line->TakeDown("Office");
    Pass();
    EXPECT_FALSE(IsConnected());
    ASSERT_TRUE(ReadReportFile(0x20, "", report));
    EXPECT_NE(report.find("|@ disconnect"), std::string::npos);
    // An entry the configuration does not know is not the server's connection.
    Settings([](storage::TServerSettings& s) { s.m_RASEntries = {"Provider"}; });
    m_line->BringUp("Office");
    Pass();
    EXPECT_FALSE(IsConnected());
}

TEST_F(OnlineCycle, DialupEventsAndTheCycleReachTheAutomaticScripts) {
    std::mutex lock;
    // A multiset keeps duplicates, so a script that ran twice is counted as 2 and not hidden.
    std::multiset<std::string> ran;
    storage::SetAutoScriptRunner(
        [&](const std::string& script, storage::TMailMessage*, const storage::TConfigLines&) {
            std::lock_guard guard(lock);
            ran.insert(script);
        });
    const auto add = [&](const std::string& name, std::int32_t kind) {
        auto script = std::make_shared<storage::TAutoScript>();
        script->m_Script = name;
        script->m_TriggerKind = kind;
        if (kind == storage::TAutoScript::kOnSchedule) {
            storage::TScheduleEvent event;
            event.m_Event = storage::TScheduleEvent::kHourly;
            event.m_Minute = 0;
            script->m_Schedules.push_back(event);
            // Puts the last run at 06:00. The hourly event at minute 0 has come round since, so
            // the script is due at once, and it runs a single time although two hours have gone
            // by.
            script->m_LastExec = storage::Now() - 2.0 / 24;
        }
        m_config->WithObjects(
            [&](storage::TConfigObjects& objects) { objects.m_AutoScripts.push_back(script); });
    };
    add("connected", storage::TAutoScript::kOnConnect);
    add("disconnected", storage::TAutoScript::kOnDisconnect);
    add("hourly", storage::TAutoScript::kOnSchedule);
    // Locked because the runner inserts from the script threads; that is also why the checks below
    // wait with Eventually.
    const auto count = [&](const std::string& name) {
        std::lock_guard guard(lock);
        return static_cast<int>(ran.count(name));
    };
    Make();
    m_cycle->CycleControlAsync();
    EXPECT_TRUE(Eventually([&] { return count("hourly") == 1; }));
    m_line->BringUp("Provider");
    Pass();
    EXPECT_TRUE(Eventually([&] { return count("connected") == 1; }));
    m_line->TakeDown("Provider");
    Pass();
    EXPECT_TRUE(Eventually([&] { return count("disconnected") == 1; }));
    // Makes the final counts reliable, and also protects the runner's captures: lock and ran are
    // locals that end with this test body, before the fixture's destructor waits.
    storage::WaitForAutoScriptThreads();
    EXPECT_EQ(count("connected"), 1);
    EXPECT_EQ(count("hourly"), 1);
}

TEST_F(OnlineCycle, NewsExpiryWaitsWhileANewsreaderIsConnected) {
    Settings([](storage::TServerSettings& s) { s.m_NNTPActive = true; });
    auto group = std::make_shared<storage::TConfigNewsgroup>();
    group->m_Name = "office.chat";
    m_config->AddNewsgroup(group);
    Make();
    m_jobs->newsreaders = 1;
    m_cycle->CycleControlAsync();
    EXPECT_EQ(group->m_LastNewsExpiry, 0.0);
    m_jobs->newsreaders = 0;
    m_cycle->CycleControlAsync();
    // No store yet: left for the next day; the run itself is recorded, so the next pass waits.
    EXPECT_EQ(group->m_LastNewsExpiry, 0.0);
    m_cycle->ExpireNews(true);
    EXPECT_EQ(group->m_LastNewsExpiry, 0.0);
}

TEST_F(OnlineCycle, AFailingJobOrStepLeavesTheNextPassWhole) {
    Make();
    m_jobs->failCrawlers = true;
    // The exception must not leave the call. It is logged, and the automatic mail step still runs
    // in the same pass.
    m_cycle->CycleControlAsync();
    EXPECT_EQ(Count("crawler scheduler broke"), 1);
    EXPECT_EQ(Count("Cycle Control (Async)"), 1);
    EXPECT_EQ(m_jobs->automaticMail.load(), 1);
    m_jobs->failCrawlers = false;
    Advance(5min);
    m_cycle->CycleControlAsync();
    EXPECT_EQ(m_jobs->automaticMail.load(), 2);
    EXPECT_EQ(m_jobs->crawlerPasses.load(), 2);

    m_jobs->failTrayHint = true;
    Pass();
    // The failed step is logged with the pass number and the trail of steps reached. It breaks off
    // after C, whereas the whole pass below goes on to R.
    EXPECT_EQ(Count("Cycle Control (Sync) Serial:1 ExecTree:A-B-C"), 1);
    m_jobs->failTrayHint = false;
    Pass();
    // The failed pass keeps its number, so the next one is 2.
    EXPECT_EQ(m_cycle->Serial(), 2u);
    EXPECT_EQ(m_jobs->trayHint, "Vorlix!");
    EXPECT_NE(m_cycle->ExecTree().find("-R"), std::string::npos);
}

TEST_F(OnlineCycle, ModeFourGoesOnlineAndOfflineByTheFlagAlone) {
    Settings([](storage::TServerSettings& s) { s.m_NetworkOption = kNetworkVirtual; });
    AddSchedule(3);
    Make();
    Advance(1h + 1s);
    // One pass is enough: nothing is dialled in this mode, so there is no report from the line to
    // wait for.
    Pass();
    EXPECT_TRUE(IsConnected());
    EXPECT_TRUE(AutoDialupInProgress());
    EXPECT_EQ(Connections(), 0u);
    m_cycle->MGoOfflineClick();
    EXPECT_FALSE(IsConnected());
    EXPECT_FALSE(AutoDialupInProgress());
}

TEST_F(OnlineCycle, TheCycleThreadRunsPassesWhileOtherThreadsAskForDialups) {
    Make();
    // The free functions the threads call reach this cycle through the installed pointer, so it
    // must stay installed until they have been joined.
    SetOnlineCycle(m_cycle.get());
    TCycleControl control(*m_cycle);
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (int i = 0; i < 3; ++i) {
        askers.emplace_back([&] {
            storage::TSchedule schedule("HTTP Proxy");
            schedule.m_RASDialup = "Provider";
            while (!stop.load()) {
                ImmediateSchedule(schedule, "Initiated by 10.0.0.5 (HTTP Server)");
                (void)AutoDialupInProgress();
                (void)IsOnline();
                (void)DialupState();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // The wakes make a pass run at once (not after the 10 seconds); the requests dial.
    EXPECT_TRUE(m_queue.RunUntil([&] { return control.Passes() >= 1 && IsConnected(); }, 5s));
    // The threads end first, then the cycle thread, and the global pointer is cleared last; in
    // another order a request could still reach a cycle that is being taken down.
    stop = true;
    for (auto& asker : askers)
        asker.join();
    control.Stop();
    // Three threads ask about every millisecond, yet one connection is made: requests during a
    // dial or while online must add nothing.
    EXPECT_EQ(Count("Connection successful"), 1);
    SetOnlineCycle(nullptr);
}

} // namespace
} // namespace vorlix::runtime
