// startup_test.cpp - the server's start-up and shut-down through the main form, on a registry,
// run folder and database in a temporary folder: where the database directory comes from, the
// registry values read and written, the order of the steps and of the parts above the runtime,
// a configuration that cannot be used, the services started, a shut-down that saves the
// configuration only after every session has ended, and one that writes no listener's closing
// line.
#include "runtime/startup.h"

#include "app/main.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/masterqueue.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/mailenv.h"
#include "tests/runtime/listenertestsupport.h"
#include "tests/support/qtfixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;
using app::TFormMain;
using listenertest::Connect;
using listenertest::Eventually;
using listenertest::FreePort;
using listenertest::IsListening;
using listenertest::ReadReply;

// Records the steps of the parts and the folder of the web cache.
struct TRecordingParts : TServerParts {
    // Both pointers are borrowed from the fixture and used without a null check, so they must be
    // set before the parts go to TServerStartUp. The strings they point to outlive the parts,
    // because the fixture's destructor drops the lifecycle before its members are destroyed.
    std::vector<std::string>* steps = nullptr;
    std::string* cacheFolder = nullptr;
    void CreateWebCache(const std::string& folder) override {
        steps->push_back("CreateWebCache");
        *cacheFolder = folder;
    }
    void ConfigurationLoaded(storage::TConfig& config) override {
        // Compares addresses, not contents: the configuration handed over must be the very object
        // ServerConfig() already returns. A mismatch is recorded as a step of its own, so the test
        // that compares the whole list of steps fails on it.
        steps->push_back(&config == ServerConfig() ? "ConfigurationLoaded" : "wrong configuration");
    }
    // From here on the overrides only note their name. No router or cycle runs behind them, and a
    // test that needs an online cycle has to install its own.
    void CreateRoutingTable() override { steps->push_back("CreateRoutingTable"); }
    void ShowSplash() override { steps->push_back("ShowSplash"); }
    void StartRouters() override { steps->push_back("StartRouters"); }
    void ScheduleNextDialup() override { steps->push_back("ScheduleNextDialup"); }
    void StartCycle() override { steps->push_back("StartCycle"); }
    void CreateDefaultTemplates() override { steps->push_back("CreateDefaultTemplates"); }
    void Stop() override { steps->push_back("Stop"); }
    void Release() override { steps->push_back("Release"); }
};

// Fixture that gives each test its own registry, run folder and log position, and a TServerStartUp
// with recording parts installed as the server lifecycle. A test writes its registry values or
// environment first, then calls BringUp, checks, and ends with ShutDown. The process-wide settings
// made here are undone in the destructor, so that one test does not leak into the next.
class StartUpTest : public testing::QtTest {
protected:
    StartUpTest() {
        // The folders are redirected before the start-up object is built, so the keys written by
        // the tests land in the temporary folder.
        platform::SetRegistryFolder(m_folder / "registry");
        platform::SetRunFolder(m_folder / "run");
        ::unsetenv(kDatabaseEnvironment);
        SetShuttingDown(false);
        SetSocketWaitSliceForTest(10ms);
        ResetLogForTest();
        // Taken after the log is reset, so LogTexts begins with the first entry this test causes.
        m_reader = LogRingNextSequence();
        auto parts = std::make_unique<TRecordingParts>();
        parts->steps = &m_steps;
        parts->cacheFolder = &m_cacheFolder;
        auto startUp = std::make_unique<TServerStartUp>(std::move(parts));
        // The raw pointer is kept before ownership moves to SetServerLifecycle; the tests use it
        // to ask the start-up object about its state.
        m_startUp = startUp.get();
        SetServerLifecycle(std::move(startUp));
    }
    ~StartUpTest() override {
        // The form goes while the lifecycle is still installed, then the lifecycle, then the
        // socket threads. After ShutDown the form is already null and this does nothing; it
        // matters for a test that an ASSERT ended early.
        m_form.reset();
        SetServerLifecycle(nullptr);
        StopSocketThreads();
        // The factories installed by the tests capture locals of the test body by reference, and
        // those are gone by now. They are cleared for kinds 0 to 7 so that no later session can
        // call them; a test that uses a kind beyond 7 must extend the range.
        for (std::int32_t kind = 0; kind < 8; ++kind) {
            SetSessionFactory(kind, nullptr);
        }
        ::unsetenv(kDatabaseEnvironment);
        SetShuttingDown(false);
        SetSocketWaitSliceForTest(0ms);
        ResetLogForTest();
        platform::SetRunFolder("");
        platform::SetRegistryFolder("");
    }

    // Opens the product's key, creating it when missing, and returns an own handle on each call. A
    // value written through a temporary handle is seen by the start-up and by handles opened
    // later. EXPECT is used because ASSERT cannot be used in a function that returns a value.
    platform::TRegistry ProductKey() {
        platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(registry.OpenKey(kProductKey, true));
        return registry;
    }

    // The server's start-up: the main form's creation and its start hook.
    void BringUp() {
        // The lifecycle must be installed by now, which the fixture's constructor sees to. A test
        // may call StartUp on the form again to repeat the start hook alone.
        m_form = std::make_unique<TFormMain>(Application());
        m_form->StartUp();
    }
    // The "Vorlix!ShutDown" way down: the close step, the end of the loop, the destroy step.
    int ShutDown() {
        m_form->ShutDown();
        const int code = Application().Run();
        // The destroy step is part of the shut-down, so callers may check right after the return
        // that the global configuration and stores are gone. The exit code is fetched first, and
        // m_form is null from here on.
        m_form.reset();
        return code;
    }

    // Appends what the ring delivers to m_log and returns the whole list. Entries are never
    // removed or reordered, so an index found by one call still holds in the next and indexes from
    // separate calls can be compared.
    std::vector<std::string> LogTexts() {
        std::vector<TLogRingEntry> entries;
        ReadLogRing(m_reader, entries);
        for (const TLogRingEntry& entry : entries) {
            // Cuts the first 18 characters off an entry: one of 25 characters keeps its last 7. An
            // entry of 18 or fewer is kept whole, which also keeps substr from throwing on a start
            // beyond the end.
            m_log.push_back(entry.text.size() > 18 ? entry.text.substr(18) : entry.text);
        }
        return m_log;
    }
    // Gives the position of the first entry that contains the text, or -1 when there is none.
    // Since -1 is less than any real position, a check of order means something only once the
    // earlier entry is known to be found.
    int LogIndex(const std::string& text) {
        const auto log = LogTexts();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Declared first, so it exists before the constructor's body uses it and is destroyed after
    // the other members of this class.
    testing::TTempFolder m_folder;
    std::vector<std::string> m_steps;
    std::string m_cacheFolder;
    // Not owned: valid until the destructor calls SetServerLifecycle(nullptr).
    TServerStartUp* m_startUp = nullptr;
    std::unique_ptr<TFormMain> m_form;
    std::uint64_t m_reader = 0;
    std::vector<std::string> m_log;
};

// Blanks around the path are dropped and a final slash or backslash counts as the separator, so
// all four spellings give one result. That result ends in a slash, which lets the tests append
// names such as "mail/outbox" directly.
TEST(DatabaseFolderTest, TheFolderThatHoldsTheDatabaseWithOrWithoutItsFinalSeparator) {
    EXPECT_EQ(DatabaseFolderOf("/srv/vorlix"), "/srv/vorlix/database/");
    EXPECT_EQ(DatabaseFolderOf("/srv/vorlix/"), "/srv/vorlix/database/");
    EXPECT_EQ(DatabaseFolderOf("/srv/vorlix\\"), "/srv/vorlix/database/");
    EXPECT_EQ(DatabaseFolderOf(" /srv/vorlix "), "/srv/vorlix/database/");
}

TEST_F(StartUpTest, TheServerComesUpInOrderOnTheDatabaseOfDatabasePath) {
    // The value ends in a separator on purpose: "data/" must give "data/database/", without a
    // doubled slash.
    ProductKey().WriteString("DatabasePath", m_folder / "data/");
    BringUp();
    const std::string database = m_folder / "data/database/";
    EXPECT_EQ(DatabaseFolder(), database);
    EXPECT_TRUE(m_startUp->StoreAndConfigurationExist());
    // The global accessors must hand out the same objects the start-up owns, not copies.
    EXPECT_EQ(ServerConfig(), m_startUp->Config());
    EXPECT_EQ(storage::MessageDatabase(), m_startUp->Database());
    EXPECT_NE(OutboxStore(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(database + "mail/ka9q"));
    EXPECT_TRUE(std::filesystem::is_directory(database + "mail/outbox"));
    EXPECT_TRUE(std::filesystem::exists(database + "configuration/system"));
    // No WebCachePath is set here, so the cache folder falls under the database; the registry test
    // below sets one and expects it to be used instead.
    EXPECT_EQ(m_cacheFolder, database + "cache/");
    EXPECT_GT(ConfigTimeStamp(), 0.0);
    // The whole list is compared, so a missing, repeated or additional step fails as well as a
    // wrong order.
    EXPECT_EQ(m_steps, (std::vector<std::string>{"CreateWebCache", "ConfigurationLoaded",
                                                 "CreateRoutingTable", "ShowSplash", "StartRouters",
                                                 "ScheduleNextDialup", "StartCycle",
                                                 "CreateDefaultTemplates"}));
    const int loaded = LogIndex("Configuration Loaded / Logging Started");
    const int winsock = LogIndex("WINSOCK Initialised: ");
    const int main = LogIndex("UI/MAIN Loaded");
    // Without this check a missing line would give -1 and pass the comparison below. Once it
    // holds, the two comparisons also prove that the other lines were found.
    ASSERT_GE(loaded, 0);
    EXPECT_LT(loaded, winsock);
    EXPECT_LT(winsock, main);
    EXPECT_TRUE(m_form->TrayIconWanted());
    ASSERT_NE(m_form->TrayIconControl(), nullptr);

    platform::TRegistry registry = ProductKey();
    EXPECT_FALSE(registry.ReadString("ProgramPath").empty());
    EXPECT_EQ(registry.ReadBool("HideTrayIcon"), false) << "written when missing";

    EXPECT_EQ(ShutDown(), 0);
    // The last step alone is checked; what is recorded between the start and Release is left open
    // here.
    EXPECT_EQ(m_steps.back(), "Release");
    EXPECT_EQ(ServerConfig(), nullptr);
    EXPECT_EQ(storage::MessageDatabase(), nullptr);
    EXPECT_EQ(OutboxStore(), nullptr);
    // The flag stays set after the shut-down; the fixture clears it for the next test.
    EXPECT_TRUE(ShuttingDown());
}

TEST_F(StartUpTest, TheEnvironmentNamesTheDatabaseBeforeTheRegistry) {
    ProductKey().WriteString("DatabasePath", m_folder / "registered");
    ::setenv(kDatabaseEnvironment, (m_folder / "var").c_str(), 1);
    BringUp();
    // The variable names the folder that holds the database, as the registry value does, so "var"
    // becomes "var/database/".
    EXPECT_EQ(DatabaseFolder(), m_folder / "var/database/");
    // The registry's folder must not even be created when the environment decides.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "registered"));
    EXPECT_EQ(ShutDown(), 0);
}

// A scheduled dial-up that passed while the server was down is asked about once; "&Yes" schedules
// a connection now.
TEST_F(StartUpTest, AMissedDialupIsAskedAboutOnceAndYesSchedulesAConnection) {
    // Stands in for the console: it notes each question as caption, seconds, the two buttons and
    // message, joined by bars, and answers at once.
    struct TAnswering final : TConsoleLink {
        int ShowTimeoutMessage(const std::string& message, const std::string& caption, int seconds,
                               const std::string& ok, const std::string& first,
                               const std::string&) override {
            asked.push_back(caption + "|" + std::to_string(seconds) + "|" + ok + "|" + first + "|" +
                            message);
            // Answers with the button passed as "first", here "&Yes", which is why a connection is
            // expected to be scheduled below.
            return 1;
        }
        std::vector<std::string> asked;
    } console;
    ::setenv(kDatabaseEnvironment, (m_folder / "var").c_str(), 1);
    BringUp();
    storage::TConfig& config = *ServerConfig();
    auto hourly = std::make_shared<storage::TSchedule>("Timed");
    // An hourly schedule makes sure that an event lies within the two hours set below, whatever
    // time of day the test runs.
    hourly->m_Option = storage::TSchedule::kHourly;
    config.WithObjects([&](storage::TConfigObjects& o) { o.m_RASSchedules = {hourly}; });
    config.ChangeSettings([](storage::TServerSettings& s) { s.m_RASScheduleEnable = true; });
    // Times count in days, so 2.0 / 24 puts the stamp two hours back, as if the server had last
    // run then.
    SetConfigTimeStamp(storage::Now() - 2.0 / 24);
    // The recording parts start no cycle, so the test supplies one that the answer can act on. It
    // stays owned here; SetOnlineCycle gets a plain pointer.
    auto cycle = std::make_unique<TOnlineCycle>();
    SetOnlineCycle(cycle.get());
    SetConsoleLink(&console);

    // BringUp has already run the hook once, before the schedule and the console were there. The
    // first of these two calls asks; the second finds the stamp renewed and must stay silent.
    m_form->StartUp();
    m_form->StartUp();
    ASSERT_EQ(console.asked.size(), 1u);
    EXPECT_EQ(console.asked[0], "Missed Dial-up|30|&No|&Yes|Vorlix! was not running when a "
                                "scheduled dial-up occurred.  Do you wish to re-schedule now?");
    // 1.0 / 1440 is one minute: the stamp has moved from two hours ago to within the last minute.
    EXPECT_GT(ConfigTimeStamp(), storage::Now() - 1.0 / 1440);
    // A time already past means the connection is due at once.
    EXPECT_LT(cycle->NextDialupTime(), storage::Now());
    EXPECT_EQ(cycle->Reason(), "Initiated by Console");

    // The console and the cycle are locals, so both are unhooked before the cycle is destroyed and
    // before the shut-down runs.
    SetConsoleLink(nullptr);
    SetOnlineCycle(nullptr);
    cycle.reset();
    EXPECT_EQ(ShutDown(), 0);
}

// The loaded configuration plans the timed dial-up schedules by their own rules.
TEST_F(StartUpTest, TheConfigurationPlansTheTimedSchedules) {
    ::setenv(kDatabaseEnvironment, (m_folder / "var").c_str(), 1);
    BringUp();
    storage::TConfig& config = *ServerConfig();
    auto hourly = std::make_shared<storage::TSchedule>("Timed");
    hourly->m_Option = storage::TSchedule::kHourly;
    hourly->m_EventTimeInMinutes = 20;
    auto never = std::make_shared<storage::TSchedule>("Timed");
    never->m_EventDay = storage::TSchedule::kOnWeekdays;
    // The schedule that has no event to offer comes first in the list, so the choice cannot be a
    // matter of position.
    config.WithObjects([&](storage::TConfigObjects& o) { o.m_RASSchedules = {never, hourly}; });
    config.ChangeSettings([](storage::TServerSettings& s) { s.m_RASScheduleEnable = true; });
    // 10.5 / 24 is 10:30 in the morning. An hourly event at minute 20 has passed for that hour, so
    // the next one is at 11:20, which is the 50 minutes expected below.
    const storage::TDateTime after = storage::EncodeDate(2024, 3, 5) + 10.5 / 24;
    EXPECT_EQ(config.GetNextSchedule(false, 0, after), hourly);
    EXPECT_DOUBLE_EQ(hourly->NextEventTime(after, 0), after + 50.0 / 1440);
    EXPECT_EQ(ShutDown(), 0);
}

TEST_F(StartUpTest, RegistryValuesAreReadCleanedAndWritten) {
    platform::TRegistry registry = ProductKey();
    registry.WriteString("DatabasePath", m_folder / "data");
    registry.WriteString("Status", "not a number");
    registry.WriteBool("HideTrayIcon", true);
    registry.WriteDWord("FrontWindow", 1);
    registry.WriteString("WebCachePath", m_folder / "webcache");
    platform::TRegistry machine(platform::HKEY_LOCAL_MACHINE);
    // The service keys are made empty: the start-up is expected to fill in the first and remove
    // the second.
    ASSERT_TRUE(machine.CreateKey(kServiceKey));
    ASSERT_TRUE(machine.CreateKey("\\System\\CurrentControlSet\\Services\\OstrelServer"));
    platform::TRegistry user(platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", true));
    // Names a file that is never created, so this entry has to go.
    user.WriteString(kProductName, m_folder / "gone/vorlix");
    platform::TRegistry services(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(
        services.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", true));
    testing::WriteFile(m_folder / "vorlix", "");
    // The path stands in quotes and is followed by an argument, so the start-up must take the file
    // name out of the command line before it looks for the file. An empty file is enough, since
    // its existence is what counts.
    services.WriteString(kProductName, "\"" + (m_folder / "vorlix") + "\" -service");

    BringUp();
    // Text that is no number reads as no status at all, not as zero.
    EXPECT_FALSE(m_startUp->Status().has_value());
    EXPECT_TRUE(m_startUp->HideTrayIcon());
    EXPECT_FALSE(m_form->TrayIconWanted());
    // The value was written without a final separator; the part receives the folder with one.
    EXPECT_EQ(m_cacheFolder, m_folder / "webcache/");
    // A plain start shows the splash, as the first test expects; this one, with HideTrayIcon and
    // FrontWindow set, does not.
    EXPECT_EQ(std::count(m_steps.begin(), m_steps.end(), "ShowSplash"), 0);

    platform::TRegistry check = ProductKey();
    EXPECT_FALSE(check.ValueExists("Status")) << "a status that is no number goes";
    platform::TRegistry service(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(service.OpenKey(kServiceKey, false));
    EXPECT_EQ(service.ReadString("DisplayName"), "Vorlix!");
    // A name without a leading backslash is opened below the current key, here the service key.
    // The path with one in the check further down starts from the root.
    ASSERT_TRUE(service.OpenKey("Parameters", false));
    EXPECT_FALSE(service.ReadString("Application").empty());
    EXPECT_FALSE(service.KeyExists("\\System\\CurrentControlSet\\Services\\OstrelServer"));
    platform::TRegistry run(platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(run.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", false));
    EXPECT_FALSE(run.ValueExists(kProductName)) << "its program no longer exists";
    platform::TRegistry kept(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(kept.OpenKey("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", false));
    EXPECT_TRUE(kept.ValueExists(kProductName)) << "its program exists";
    EXPECT_EQ(ShutDown(), 0);
}

// The installation wizard's profile: applied once the configuration stands, then gone, with the
// new-mail sound event registered and the status set for the installation.
TEST_F(StartUpTest, TheInstallationProfileIsAppliedAndGoes) {
    ProductKey().WriteString("DatabasePath", m_folder / "data");
    platform::TRegistry profile(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(profile.OpenKey(storage::TConfig::kInstallWizardKey, true));
    profile.WriteString("HostName", "office.example.org");
    // The number switches the mailbox on; the two values after it give its name and password.
    profile.WriteDWord("Mailbox", 1);
    profile.WriteString("MailboxName", "carol");
    profile.WriteString("MailboxPassword", "boxsecret");

    BringUp();
    storage::TConfig& config = *ServerConfig();
    EXPECT_EQ(config.Settings()->m_LocalHost, "office.example.org");
    const auto mailbox = config.FindMailslot("carol");
    ASSERT_TRUE(mailbox);
    // Gives back what FindMailslot handed out, before the shut-down takes the configuration away.
    config.ReleaseMailslot(mailbox);
    EXPECT_TRUE(config.Saved());
    platform::TRegistry machine(platform::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(machine.KeyExists(storage::TConfig::kInstallWizardKey));
    EXPECT_EQ(ProductKey().ReadInteger("Status"), 1);
    platform::TRegistry users(platform::HKEY_USERS);
    EXPECT_TRUE(users.KeyExists("\\.Default\\AppEvents\\EventLabels\\Vorlix!NewMail"));
    EXPECT_EQ(ShutDown(), 0);
}

// The failure does not come out of BringUp: the form is created and the hook returns, and the exit
// code 1 arrives from the main loop. No configuration is published, and the log holds the reason
// but not the line that ends a good start.
TEST_F(StartUpTest, AConfigurationThatCannotBeUsedEndsTheProgramWithItsReason) {
    ProductKey().WriteString("DatabasePath", m_folder / "data");
    std::filesystem::create_directories(m_folder / "data/database/configuration");
    testing::WriteFile(m_folder / "data/database/configuration/system", "garbage");
    BringUp();
    EXPECT_EQ(Application().Run(), 1);
    EXPECT_FALSE(m_startUp->StoreAndConfigurationExist());
    EXPECT_EQ(ServerConfig(), nullptr);
    EXPECT_GE(LogIndex("Start-up failed: Failed to load configuration"), 0);
    EXPECT_LT(LogIndex("UI/MAIN Loaded"), 0);
    // The form is destroyed by hand in place of ShutDown, so the check on the file below also
    // covers what the destroy step does.
    m_form.reset();
    EXPECT_TRUE(std::filesystem::exists(m_folder / "data/database/configuration/system.bad"))
        << "the damaged stream is kept aside, never replaced";
}

TEST_F(StartUpTest, ServicesStartAndShutDownSavesTheConfigurationAfterTheLastSession) {
    ProductKey().WriteString("DatabasePath", m_folder / "data");
    // A first start makes the configuration; the test enables one service on a free port.
    const std::uint16_t port = FreePort();
    {
        // This configuration lives in a block of its own, so it is closed before the server opens
        // the same folder. The callback that would announce a password does nothing.
        storage::TConfigEnvironment environment;
        environment.m_AnnouncePassword = [](const std::string&, const std::string&) {};
        storage::TConfig config(m_folder / "data/database/", environment);
        config.WithObjects([port](storage::TConfigObjects& objects) {
            for (const auto& item : objects.m_ServiceList->m_Items) {
                // Only SMTP is enabled, so giving the same port to all the services causes no
                // clash.
                item->m_Enabled = item->Kind() == storage::kServiceSMTP;
                item->m_Port = std::to_string(port);
            }
        });
        config.MarkChanged();
        ASSERT_TRUE(config.Save());
    }
    // A session that still reads the configuration well after it was told to close.
    std::atomic<bool> readLate{false};
    SetSessionFactory(storage::kServiceSMTP,
                      listenertest::SessionOf([&](listenertest::TTestSession& session) {
                          // The greeting tells the test that the session is up before it changes
                          // the settings and shuts down.
                          session.WriteLine("hello");
                          while (!session.IsAborted()) {
                              std::this_thread::sleep_for(1ms);
                          }
                          // Gives a shut-down that did not wait plenty of time to drop the
                          // configuration. The next line goes through ServerConfig(), so it needs
                          // the object to be still there.
                          std::this_thread::sleep_for(200ms);
                          readLate = !ServerConfig()->Settings()->m_LocalHost.empty();
                      }));
    BringUp();
    ASSERT_TRUE(RunUntil([port] { return IsListening(port); })); // rows change on this thread
    platform::TSocket client = Connect(port);
    ASSERT_EQ(ReadReply(client), "hello");
    // Changed in memory and not saved by the test, so the value can reach the disk only through
    // the shut-down.
    ServerConfig()->ChangeSettings(
        [](storage::TServerSettings& settings) { settings.m_LocalHost = "changed.example.com"; });

    EXPECT_EQ(ShutDown(), 0);
    EXPECT_TRUE(readLate.load());
    EXPECT_EQ(LiveSocketThreadCount(), 0u);
    EXPECT_FALSE(IsListening(port));
    storage::TConfigEnvironment environment;
    // Read afresh from the folder, so this checks what was written and not what was in memory.
    storage::TConfig saved(m_folder / "data/database/", environment);
    EXPECT_EQ(saved.Settings()->m_LocalHost, "changed.example.com");
}

// The close aborts the listeners and then waits for sessions that take their time to go; the
// listeners end during that wait, before the shutting-down flag is set, and still write no
// closing line.
TEST_F(StartUpTest, AShutDownWritesNoClosingLineOfAnyListener) {
    ProductKey().WriteString("DatabasePath", m_folder / "data");
    const std::uint16_t smtp = FreePort();
    const std::uint16_t pop3 = FreePort();
    {
        storage::TConfigEnvironment environment;
        environment.m_AnnouncePassword = [](const std::string&, const std::string&) {};
        storage::TConfig config(m_folder / "data/database/", environment);
        config.WithObjects([&](storage::TConfigObjects& objects) {
            for (const auto& item : objects.m_ServiceList->m_Items) {
                item->m_Enabled =
                    item->Kind() == storage::kServiceSMTP || item->Kind() == storage::kServicePOP3;
                // Any kind but SMTP gets the POP3 port; the others are disabled, so sharing it
                // does no harm.
                item->m_Port = std::to_string(item->Kind() == storage::kServiceSMTP ? smtp : pop3);
            }
        });
        config.MarkChanged();
        ASSERT_TRUE(config.Save());
    }
    // Shared by the three sessions, which run on their own threads, and read by the test after the
    // shut-down.
    std::atomic<bool> listenersGone{false};
    SetSessionFactory(storage::kServiceSMTP,
                      listenertest::SessionOf([&](listenertest::TTestSession& session) {
                          session.SetStatus(36, "lingering");
                          session.WriteLine("hello");
                          while (!session.IsAborted()) {
                              std::this_thread::sleep_for(1ms);
                          }
                          // Lingers until both listeners have ended, and a little more.
                          for (int i = 0; i < 5000 && !listenersGone.load(); ++i) {
                              // Up to 5000 rounds of at least a millisecond each: if a listener
                              // never ends, the loop gives up after some seconds and the flag
                              // stays false, so the test fails instead of hanging.
                              listenersGone = !IsListening(smtp) && !IsListening(pop3);
                              std::this_thread::sleep_for(1ms);
                          }
                          std::this_thread::sleep_for(200ms);
                      }));
    BringUp();
    ASSERT_TRUE(RunUntil([&] { return IsListening(smtp) && IsListening(pop3); }));
    // Three sessions: their rows keep the close waiting once the listeners' rows are gone.
    std::vector<platform::TSocket> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connect(smtp));
        // The session's row is added on this thread: keep the main loop running meanwhile.
        ASSERT_TRUE(RunUntil([&] { return clients.back().WaitReadable(0ms); }));
        // The greeting is already waiting when this reads, so it does not hold up the main loop
        // that has to add the row.
        ASSERT_EQ(ReadReply(clients.back()), "hello");
    }

    EXPECT_EQ(ShutDown(), 0);
    EXPECT_TRUE(listenersGone.load());
    // Shows that the listeners' lines do reach the log, without which the two missing lines below
    // would prove nothing.
    EXPECT_GE(LogIndex("SMTP Service Loading on " + std::to_string(smtp)), 0);
    EXPECT_EQ(LogIndex("SMTP Closing on"), -1);
    EXPECT_EQ(LogIndex("POP3 Service Closing on"), -1);
}

TEST_F(StartUpTest, StoreNoticesReachTheMasterQueue) {
    ProductKey().WriteString("DatabasePath", m_folder / "data");
    BringUp();
    TServerStoreEvents events;
    // The start-up may have queued messages of its own, so the notice is measured as a difference
    // of one.
    const std::size_t before = MasterQueueWaiting();
    events.MailCountNotice(1, 1);
    EXPECT_EQ(MasterQueueWaiting(), before + 1);
    // The test creates no mailbox, so these answers rest on what a fresh configuration contains.
    EXPECT_TRUE(events.IsNewMailMailbox("postmaster"));
    EXPECT_FALSE(events.IsNewMailMailbox("mailserver"));
    EXPECT_FALSE(events.IsNewMailMailbox("nobody"));
    EXPECT_EQ(ShutDown(), 0);
}

} // namespace
} // namespace vorlix::runtime
