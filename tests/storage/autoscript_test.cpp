// Tests of the automatic scripts and console buttons: the trigger matrix against a recording
// runner (inactive, stages and filters, on the caller or handed off, the first hand-off ending
// the walk, missed schedules, dial-up events, disabling after a run, failures on the caller and
// on a thread, whose message is kept), and the INI forms of scripts and buttons.
#include "storage/autoscript.h"

#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configbutton.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "tests/storage/mailslottestsupport.h"
#include "tests/support/storagelogcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vorlix::storage {
namespace {

using testsupport::TStorageLogCapture;

// One run the runner saw.
struct TRun {
    std::string m_Script;
    std::string m_Message; // the message's subject line, or empty without one
    // Compared with the test's own thread id, this tells a run on the caller from a run on a
    // handed-off thread.
    std::thread::id m_Thread;
    TConfigLines m_Properties;
};

// A configuration with a recording runner; a script named "fail" throws, and every script
// adds a header line to the message it gets (so a run on the caller's message shows).
class AutoScripts : public mailslottest::ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        // The store opens on the fixture's folder and becomes the message database before the
        // runner is set, so a script cannot run without it.
        m_database = std::make_unique<TAFSDatabase>(m_db.Path());
        SetMessageDatabase(m_database.get());
        SetAutoScriptRunner([this](const std::string& script, TMailMessage* message,
                                   const TConfigLines& properties) {
            {
                // Hand-off threads and the test's thread both append here, so the list needs the
                // lock. The inner block releases it before the throw and before the message is
                // changed.
                std::lock_guard guard(m_lock);
                m_runs.push_back({script, message ? message->GetLine(0) : "",
                                  std::this_thread::get_id(), properties});
            }
            if (script == "fail")
                throw std::runtime_error("script failed");
            // AddLine appends, so the mark lands after the body, and a test looks for it in the
            // last line rather than among the headers.
            if (message)
                message->AddLine("X-Seen: " + script);
        });
    }
    void TearDown() override {
        // The order matters: the runner holds this fixture, so running threads must end before it
        // is removed, and the message database pointer is cleared before the store it points to is
        // destroyed.
        WaitForAutoScriptThreads();
        SetAutoScriptRunner({});
        SetMessageDatabase(nullptr);
        m_database.reset();
        ConfigFixture::TearDown();
    }

    // Builds a script whose description is "Script " plus its name, the text that the log lines
    // quote. The activity flag, filter and hand-off flags keep their creation values until a test
    // changes them.
    std::shared_ptr<TAutoScript> Script(const std::string& name, std::int32_t kind,
                                        int execWhen = 0) {
        auto script = std::make_shared<TAutoScript>();
        script->m_Description = "Script " + name;
        script->m_Script = name;
        script->m_TriggerKind = kind;
        script->m_ExecWhen = execWhen;
        return script;
    }
    // Replaces the whole list in one step. The tests keep their own shared pointers, so they can
    // read m_LastExec or m_Active from a script after the configuration has worked with it.
    void Install(std::vector<std::shared_ptr<TAutoScript>> scripts) {
        m_config->WithObjects([&](TConfigObjects& o) { o.m_AutoScripts = std::move(scripts); });
    }
    // The sender and recipient are set apart from the lines, so the lines are just the subject,
    // the blank line that ends the headers, and the body.
    static std::unique_ptr<TMailMessage> Message(const std::string& subject) {
        auto message = std::make_unique<TMailMessage>();
        message->SetSender("from@example.org");
        message->AddRecipient("to@example.org");
        message->AddLine("Subject: " + subject);
        message->AddLine("");
        message->AddLine("body");
        return message;
    }
    // Waits before it reads, since a handed-off script may still be running when RunAutoScripts
    // returns and the count would then come out short. The result is a copy, which later runs do
    // not alter.
    std::vector<TRun> Runs() {
        WaitForAutoScriptThreads();
        std::lock_guard guard(m_lock);
        return m_runs;
    }

    std::unique_ptr<TAFSDatabase> m_database;
    std::mutex m_lock;
    std::vector<TRun> m_runs;
};

TEST_F(AutoScripts, MessageTriggersByStageFilterAndActivity) {
    struct Case {
        const char* name;
        bool active;
        int execWhen;
        bool enableFilter;
        const char* filter;
        bool runs;
    };
    // The event offered below is stage 2. The last two rows share a filter that "hello there" does
    // not match, so only m_EnableFilter decides between no run and one run.
    const Case cases[] = {
        {"runs at its stage", true, 2, false, "", true},
        {"inactive never runs", false, 2, false, "", false},
        {"another stage", true, 3, false, "", false},
        {"passes the filter", true, 2, true, "Subject=*hello*", true},
        {"fails the filter", true, 2, true, "Subject=*bye*", false},
        {"a filter that is off", true, 2, false, "Subject=*bye*", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Runs() call of the round before has already waited for the threads, so nothing else
        // appends while the list is cleared.
        m_runs.clear();
        auto script = Script("s", TAutoScript::kOnMessage, c.execWhen);
        script->m_Active = c.active;
        script->m_EnableFilter = c.enableFilter;
        script->m_Filter = c.filter;
        // A time far in the past: a run stores the present time and so lifts the value above 1000,
        // while a script that was passed over keeps exactly 1000.
        script->m_LastExec = 1000.0;
        Install({script});
        auto message = Message("hello there");
        EXPECT_FALSE(m_config->RunAutoScripts(2, message.get()));
        EXPECT_EQ(Runs().size(), c.runs ? 1u : 0u);
        EXPECT_EQ(script->m_LastExec.Get() > 1000.0, c.runs) << "LastExec moves with a run";
    }
}

TEST_F(AutoScripts, AsynchronousWithoutHandoffRunsOnTheCallersMessage) {
    auto script = Script("sync", TAutoScript::kOnMessage, 0);
    // This flag alone does not start a thread; the tests with a hand-off set m_Handoff as well.
    // Here the run has to stay on the caller.
    script->m_Asynchronous = true;
    script->m_Property = {"colour=blue"};
    Install({script});
    auto message = Message("mine");
    EXPECT_FALSE(m_config->RunAutoScripts(0, message.get()));
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].m_Thread, std::this_thread::get_id());
    EXPECT_EQ(runs[0].m_Properties, TConfigLines{"colour=blue"});
    // The message starts with three lines, at indexes 0 to 2, so the runner's mark is expected as
    // the new last line.
    EXPECT_EQ(message->GetLine(message->GetLineCount() - 1), "X-Seen: sync")
        << "the script worked on the caller's message";
}

TEST_F(AutoScripts, TheFirstHandoffTakesTheMessageAndStopsTheWalk) {
    auto first = Script("first", TAutoScript::kOnMessage, 1);
    // Both flags are needed for a hand-off. The second script has them too, so it would also run
    // if the walk went on.
    first->m_Asynchronous = first->m_Handoff = true;
    auto second = Script("second", TAutoScript::kOnMessage, 1);
    second->m_Asynchronous = second->m_Handoff = true;
    Install({first, second});
    auto message = Message("handed");
    // Counted before the call and compared after Runs() has waited, so the runner's added line
    // would show here if the thread shared the caller's message.
    const int lines = message->GetLineCount();
    // True tells the caller that a script has taken the message over. The walk ends there, which
    // is why only one run is recorded below.
    EXPECT_TRUE(m_config->RunAutoScripts(1, message.get()));
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].m_Script, "first");
    EXPECT_EQ(runs[0].m_Message, "Subject: handed");
    EXPECT_NE(runs[0].m_Thread, std::this_thread::get_id());
    EXPECT_EQ(message->GetLineCount(), lines) << "the thread works on a copy";
}

TEST_F(AutoScripts, ScheduledScriptsRunOnceForMissedOccurrencesWhateverTheEvent) {
    // The clock stands still until Advance is called, so no full hour can pass between the three
    // calls that must produce just one run.
    platform::ManualClock clock(std::chrono::system_clock::now());
    platform::SetClockForTest(&clock);
    TScheduleEvent hourly;
    hourly.m_Event = TScheduleEvent::kHourly;
    hourly.m_Minute = 0;
    auto scheduled = Script("hourly", TAutoScript::kOnSchedule);
    scheduled->m_Schedules = {hourly};
    // Times are counted in days, so 3.5 / 24 is three and a half hours. At a frozen 12:40 the last
    // run was at 09:10, and 10:00, 11:00 and 12:00 were missed; one run answers for them together.
    scheduled->m_LastExec = Now() - 3.5 / 24; // three occurrences missed
    auto never = Script("never", TAutoScript::kOnSchedule);
    never->m_LastExec = 0.0; // no schedules: its next time is far away
    Install({never, scheduled});
    EXPECT_EQ(never->NextScheduleTime(0.0), TAutoScript::kNoScheduleTime);

    // This call runs the script and moves its last run to the frozen time, so the next two calls
    // find nothing due. The script without schedules stands first to show that it does not hold up
    // the one behind it.
    EXPECT_FALSE(m_config->RunAutoScripts(kAutoScriptCycle, nullptr));
    auto message = Message("any");
    EXPECT_FALSE(m_config->RunAutoScripts(0, message.get())) << "a message event tests it too";
    EXPECT_FALSE(m_config->RunAutoScripts(kAutoScriptCycle, nullptr));
    auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].m_Script, "hourly");
    EXPECT_EQ(runs[0].m_Message, "") << "a scheduled run has no message";

    // A step of 61 minutes crosses a full hour wherever in the hour the clock started. If it
    // crosses two, as from 11:59:30 to 13:00:30, they still make a single run.
    clock.Advance(std::chrono::minutes(61));
    m_config->RunAutoScripts(kAutoScriptCycle, nullptr);
    EXPECT_EQ(Runs().size(), 2u) << "the next occurrence runs it again";
    platform::SetClockForTest(nullptr);
}

TEST_F(AutoScripts, DialupScriptsRunAtTheirEventOnly) {
    auto up = Script("up", TAutoScript::kOnConnect);
    auto down = Script("down", TAutoScript::kOnDisconnect);
    auto other = Script("other", TAutoScript::kOnEvent260);
    Install({up, down, other});
    // Of the three dial-up scripts only the one for this event runs, and it needs no message. The
    // later cycle event adds nothing, so the total stays at two.
    EXPECT_FALSE(m_config->RunAutoScripts(kAutoScriptConnected, nullptr));
    auto runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].m_Script, "up");
    m_config->RunAutoScripts(kAutoScriptDisconnected, nullptr);
    m_config->RunAutoScripts(kAutoScriptCycle, nullptr);
    runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].m_Script, "down");
}

TEST_F(AutoScripts, DisableAfterExecRunsOnce) {
    auto script = Script("once", TAutoScript::kOnMessage, 3);
    script->m_DisableAfterExec = true;
    Install({script});
    // The first message runs the script and switches it off; the second finds it inactive and
    // leaves the count at one.
    for (int i = 0; i < 2; ++i) {
        auto message = Message("m");
        m_config->RunAutoScripts(3, message.get());
    }
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_FALSE(script->m_Active.Get());
}

TEST_F(AutoScripts, AFailureOnTheCallerIsLoggedAndTheNextScriptIsOffered) {
    TStorageLogCapture log;
    auto failing = Script("fail", TAutoScript::kOnMessage, 0);
    auto next = Script("next", TAutoScript::kOnMessage, 0);
    Install({failing, next});
    auto message = Message("m");
    // The exception does not reach the caller, and false means that the message is still the
    // caller's. The walk goes on to the second script with the same message.
    EXPECT_FALSE(m_config->RunAutoScripts(0, message.get()));
    // Two, because the runner records the failing script before it throws.
    EXPECT_EQ(Runs().size(), 2u);
    EXPECT_TRUE(
        log.Contains("EXCEPTION (script failed) @ Executing Automatic Script \"Script fail\""));
    EXPECT_TRUE(log.Contains("Executing Automatic Script \"Script next\" on message " +
                             message->GetName()));
}

TEST_F(AutoScripts, AFailingThreadKeepsItsMessageInLostAndFound) {
    TStorageLogCapture log;
    auto failing = Script("fail", TAutoScript::kOnMessage, 6);
    failing->m_Asynchronous = failing->m_Handoff = true;
    Install({failing});
    auto message = Message("keep me");
    // The hand-off is reported as soon as the thread has the message, whatever the script does
    // later; the failure shows only in the log and in the folder.
    EXPECT_TRUE(m_config->RunAutoScripts(6, message.get()));
    // Runs() also waits for the thread to finish, so the folder is listed only after the failed
    // message has been put there.
    ASSERT_EQ(Runs().size(), 1u);

    const std::string folder = m_db.File(kAutoScriptLostFolder);
    const auto files = platform::ListFileNames(folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string kept = platform::ReadWholeFile(platform::JoinPath(folder, files[0]));
    // The kept file begins with the sender and recipient as FROM and RCPT lines, followed by the
    // message's own lines, so the addresses are not lost with the thread.
    EXPECT_NE(kept.find("FROM: from@example.org\r\nRCPT: to@example.org\r\nSubject: keep me\r\n"),
              std::string::npos);
    EXPECT_TRUE(
        log.Contains("EXCEPTION (script failed (message kept as mail\\pending\\lost+found\\" +
                     files[0] + ")) @ Executing Automatic Script \"Script fail\""));
}

TEST_F(AutoScripts, NoRunnerNotesTheScriptOnce) {
    // SetUp has installed the recording runner; an empty function takes it away again.
    SetAutoScriptRunner({});
    TStorageLogCapture log;
    auto script = Script("unrun", TAutoScript::kOnMessage, 0);
    script->m_Description = "Unrunnable";
    Install({script});
    for (int i = 0; i < 2; ++i) {
        auto message = Message("m");
        EXPECT_FALSE(m_config->RunAutoScripts(0, message.get()));
    }
    EXPECT_EQ(log.Count("Automatic script \"Unrunnable\" was not run"), 1u);
}

TEST_F(AutoScripts, TheListMayBeReplacedWhileEventsAreOffered) {
    // The console or an import installs new lists while a router offers messages: the walk
    // keeps the scripts it started with alive (the sanitizers watch the memory).
    std::atomic<bool> stop{false};
    // Offers up to 300 messages at stage 5 while the main thread below swaps the list, so a walk
    // can be under way when its scripts are dropped from the configuration.
    std::thread router([&] {
        for (int i = 0; i < 300 && !stop.load(); ++i) {
            auto message = Message("m");
            m_config->RunAutoScripts(5, message.get());
        }
    });
    for (int i = 0; i < 300; ++i)
        Install({Script("a", TAutoScript::kOnMessage, 5), Script("b", TAutoScript::kOnMessage, 5)});
    stop.store(true);
    router.join();
    const auto runs = Runs();
    // Both scripts match stage 5, so seven walks over a list give 14 runs. An odd total would mean
    // that a walk lost its list halfway.
    EXPECT_EQ(runs.size() % 2, 0u) << "every walk offered the message to both scripts";
}

// ---- INI forms ---------------------------------------------------------------------------------

class AutoScriptINI : public ::testing::Test {
protected:
    // Declared before the INI object because members are built in order and the INI path is taken
    // from this folder.
    testsupport::TTempFolder m_folder;
    TConfigINI m_ini{platform::JoinPath(m_folder.Path(), "export.ini")};
};

TEST_F(AutoScriptINI, AScheduledScriptComesBackScheduledWithItsSchedules) {
    TAutoScript script;
    script.m_Active = false;
    script.m_Description = "Nightly";
    script.m_Script = "nightly.vqs";
    // A whole number of days plus a fraction of one: 06:30 adds 6.5 / 24. The file holds it as
    // text with the day before the month, as checked below.
    script.m_LastExec = EncodeDate(2024, 3, 5) + EncodeTime(6, 30, 0, 0);
    script.m_Property = {"a=1", "b=2"};
    script.m_TriggerKind = TAutoScript::kOnSchedule;
    script.m_DisableAfterExec = true;
    script.m_Filter = "From=*";
    script.m_ExecWhen = 4;
    script.m_Handoff = true;
    // The first schedule keeps its creation values and the second is changed, so a reader that
    // mixed up the two sections would be noticed.
    script.m_Schedules.resize(2);
    script.m_Schedules[1].m_Event = TScheduleEvent::kWeekly;
    script.m_Schedules[1].m_DaysOfWeek = 0x22;
    script.m_IgnoreMissedSchedules = true;
    script.SaveToINI("AutoScript0", m_ini);
    EXPECT_EQ(script.m_Schedules.size(), 2u) << "the schedule list stays";
    EXPECT_TRUE(m_ini.SectionExists("AutoScript0/Schedule0"));
    EXPECT_TRUE(m_ini.SectionExists("AutoScript0/Schedule1"));
    EXPECT_EQ(m_ini.ReadString("AutoScript0", "LastExec", ""), "05/03/2024 06:30:00");

    const auto back = TAutoScript::CreateFromINI("AutoScript0", m_ini);
    EXPECT_FALSE(back->m_Active.Get());
    EXPECT_EQ(back->m_Description, "Nightly");
    EXPECT_EQ(back->m_Script, "nightly.vqs");
    EXPECT_DOUBLE_EQ(back->m_LastExec, script.m_LastExec);
    EXPECT_EQ(back->m_Property, script.m_Property);
    EXPECT_EQ(back->m_TriggerKind, TAutoScript::kOnSchedule);
    EXPECT_TRUE(back->m_DisableAfterExec);
    EXPECT_FALSE(back->m_EnableFilter);
    // The filter text is kept although the filter is off, and the hand-off flag below although
    // m_Asynchronous is off: one value does not suppress the other.
    EXPECT_EQ(back->m_Filter, "From=*");
    EXPECT_EQ(back->m_ExecWhen, 4);
    EXPECT_FALSE(back->m_Asynchronous);
    EXPECT_TRUE(back->m_Handoff);
    ASSERT_EQ(back->m_Schedules.size(), 2u);
    EXPECT_EQ(back->m_Schedules[1].m_Event, TScheduleEvent::kWeekly);
    EXPECT_EQ(back->m_Schedules[1].m_DaysOfWeek, 0x22);
    EXPECT_TRUE(back->m_IgnoreMissedSchedules);
}

TEST_F(AutoScriptINI, MissingKeysGiveZeroFalseOrEmpty) {
    // A single key makes the section exist; the other values have to come from the reader's own
    // defaults.
    m_ini.WriteString("AutoScript3", "Script", "only.vqs");
    const auto back = TAutoScript::CreateFromINI("AutoScript3", m_ini);
    EXPECT_FALSE(back->m_Active.Get()) << "not the creation value, nor TConfigINI's true";
    EXPECT_EQ(back->m_Description, "");
    EXPECT_EQ(back->m_Script, "only.vqs");
    EXPECT_DOUBLE_EQ(back->m_LastExec, 0.0);
    EXPECT_FALSE(back->m_Handoff);
    EXPECT_EQ(back->m_ExecWhen, 0);
    EXPECT_TRUE(back->m_Schedules.empty());
    EXPECT_EQ(back->m_TriggerKind, TAutoScript::kOnMessage) << "a file without the kind's key";
}

TEST_F(AutoScriptINI, ButtonsCopyAndComeBack) {
    EXPECT_EQ(TConfigButton(TConfigButton::kMenuSeparator).m_Caption, "-");
    const auto bar = DefaultButtonBar();
    const auto copy = TConfigButton::CreateCopy(*bar[1]);
    EXPECT_EQ(copy->m_Caption, "Mail");
    EXPECT_EQ(copy->m_Image, 20);
    EXPECT_EQ(copy->m_Script, TConfigLines{"ConsoleMenuCommand(\"Incoming Mail...\")"});

    TConfigButton menu(TConfigButton::kMenuEntry);
    menu.m_Caption = "Run it";
    menu.m_Hint = "Runs|Runs the script";
    menu.m_Image = 7;
    // The lines hold an equals sign and quotes, characters that also have a role in INI text, and
    // must come back unchanged.
    menu.m_Script = {"x := 1", "ConsoleMenuCommand(\"Server...\")"};
    menu.SaveToINI("Button4", m_ini);
    const auto back = TConfigButton::CreateFromINI("Button4", m_ini);
    EXPECT_EQ(back->m_ButtonType, TConfigButton::kMenuEntry);
    EXPECT_EQ(back->m_Caption, "Run it");
    EXPECT_EQ(back->m_Hint, "Runs|Runs the script");
    EXPECT_EQ(back->m_Image, 7);
    EXPECT_EQ(back->m_Script, menu.m_Script);

    m_ini.WriteString("Button9", "Caption", "bare");
    const auto bare = TConfigButton::CreateFromINI("Button9", m_ini);
    EXPECT_EQ(bare->m_ButtonType, 0);
    EXPECT_EQ(bare->m_Image, 0);
    EXPECT_TRUE(bare->m_Script.empty());
}

} // namespace
} // namespace vorlix::storage
