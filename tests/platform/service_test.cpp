// The service manager on a temporary registry and run folder: the record it creates, opens and
// deletes, "running" only while a server started as the service holds the lock, stop and start
// with a helper process playing the server, and the systemd unit.
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "tests/platform/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vorlix::platform;
using vorlix::platform::test::TempDir;

namespace {

constexpr const char* kName = "Vorlix!";
// The leading backslash makes this path count from the root, so it works on a handle that already
// has another key open.
constexpr const char* kKey = "\\System\\CurrentControlSet\\Services\\Vorlix!";

// Polls an observable condition for up to ten seconds.
bool WaitUntil(const std::function<bool()>& condition) {
    // The steady clock keeps the limit at ten seconds even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tried before the clock is looked at, so it runs at least once and a
    // condition that already holds costs no sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The record as the server's installation makes it.
TServiceConfig ServerConfig(const std::string& program) {
    TServiceConfig config;
    // The two flags combine to 0x110, the number the tests later expect in the record's "Type"
    // value and in the reported status.
    config.serviceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    config.startType = SERVICE_AUTO_START;
    config.errorControl = SERVICE_ERROR_NORMAL;
    config.binaryPathName = program;
    config.displayName = kName;
    return config;
}

// Gives each test a registry and a run folder below one temporary folder. Managers and registry
// handles in this process share m_store, while helper servers are separate processes that meet the
// service code only through files in the run folder: the instance lock, the service mark and the
// event socket.
class ServiceTest : public ::testing::Test {
protected:
    // The variables are cleared first, so that values inherited from the shell that runs the tests
    // cannot redirect the unit folder or make a process count as the service.
    void SetUp() override {
        ::unsetenv(kServiceEnvironment);
        ::unsetenv("VORLIX_SYSTEMD_DIR");
        // The folder has to exist before any record is written, because ServiceUnitTest changes
        // its owner right after this setup.
        MakeFolder(m_dir / "registry");
        m_store = TRegistryStore::ForFolder(m_dir / "registry");
        // Must come before EnsureRunFolder, which creates whatever run folder is set at that
        // moment.
        SetRunFolder(m_dir / "run");
        EnsureRunFolder();
    }
    // Both folders are settings of the whole process and would otherwise point later tests at a
    // deleted directory. The unit folder is reset here as well because ServiceUnitTest inherits
    // this method.
    void TearDown() override {
        SetRunFolder("");
        SetSystemdUnitFolder("");
    }

    // Creates the record and returns a handle that stays usable after the local manager is gone.
    // The result is null on failure, so callers assert on it before using it.
    std::unique_ptr<TService> Create(const std::string& program = "/usr/sbin/vorlix-control") {
        TServiceManager manager(m_store);
        // Starting at -1 shows that CreateService itself reports 0 on success and does not merely
        // leave the variable alone.
        int error = -1;
        auto service = manager.CreateService(kName, ServerConfig(program), &error);
        EXPECT_EQ(error, 0);
        return service;
    }

    void WriteApplication(const std::string& program) {
        TRegistry registry(m_store, HKEY_LOCAL_MACHINE);
        // Creates the missing parent keys too, so a test may call this before the service exists.
        // A failed assertion leaves only this method, not the calling test.
        ASSERT_TRUE(registry.OpenKey(std::string(kKey) + "\\Parameters", true));
        registry.WriteString("Application", program);
    }

    // The helper playing the server in this run folder: "exit" ends on the shut-down event,
    // "stay" does not, "deaf" does not listen.
    std::unique_ptr<TChildProcess> Serve(bool asService, const std::string& how = "exit") {
        // Starts the helper and waits until it is up. The caller owns the process, and the tests
        // count on dropping the handle to free the instance lock for the next server.
        TRunOptions options;
        options.environment = {"VORLIX_RUN=" + m_dir / "run"};
        if (asService)
            options.environment.push_back(std::string(kServiceEnvironment) + "=1");
        auto child = std::make_unique<TChildProcess>(
            test::HelperPath(), std::vector<std::string>{"serve", kName, how}, options);
        // Names in the run folder are lower case with "!" turned into "-": "Vorlix!Instance" gives
        // "vorlix-instance.lock" and the service "Vorlix!" gives "vorlix-.service". The latter is
        // the mark of a running server, not the systemd unit, which is called "vorlix.service" and
        // lies in another folder.
        const std::string lock = m_dir / "run/vorlix-instance.lock";
        const pid_t pid = child->Pid();
        // Up once it holds the lock and has written its mark (or, not as the service, cleared
        // the one an earlier server may have left).
        const std::string mark = m_dir / "run/vorlix-.service";
        EXPECT_TRUE(WaitUntil([&] {
            // The lock must be held by this very child; a lock held by another process would say
            // nothing about it.
            if (!ProcessHoldsLock(pid, lock))
                return false;
            if (!asService)
                return !FileExists(mark);
            // Comparing the pid rejects a mark left by an earlier server that was killed. The line
            // break in the pattern matters: without it pid 12 would also match a mark that says
            // "pid 123".
            return FileExists(mark) &&
                   ReadWholeFile(mark).starts_with("pid " + std::to_string(pid) + "\n");
        }));
        return child;
    }

    // A program that runs the helper as the server (Start gives no arguments).
    std::string ServerScript() {
        // The blank in the name makes the tests notice if a path is passed on without quotes.
        const std::string path = m_dir / "server program";
        // Because of exec the helper takes over the shell's process, so the process that was
        // started is itself the server. Mode 0755 makes the script executable.
        WriteFileAtomic(path,
                        "#!/bin/sh\nexec '" + std::string(test::HelperPath()) +
                            "' serve 'Vorlix!' exit\n",
                        0755);
        return path;
    }

    // Declared before m_store and therefore destroyed after it, so the store never outlives its
    // folder.
    TempDir m_dir;
    std::shared_ptr<TRegistryStore> m_store;
};

TEST_F(ServiceTest, ManagerOpensOnlyOnAWritableRegistry) {
    EXPECT_TRUE(TServiceManager(m_store).IsOpen());

    // A registry folder below a plain file can never be made, even by root.
    WriteFileAtomic(m_dir / "blocker", "x");
    TServiceManager manager(TRegistryStore::ForFolder(m_dir / "blocker/registry"));
    EXPECT_FALSE(manager.IsOpen());
    // The manager remembers why it could not open, and both calls below hand out that same code
    // with a null result.
    EXPECT_EQ(manager.Error(), 5);
    int error = 0;
    EXPECT_EQ(manager.CreateService(kName, ServerConfig("/x"), &error), nullptr);
    EXPECT_EQ(error, 5);
    EXPECT_EQ(manager.OpenService(kName, &error), nullptr);
    EXPECT_EQ(error, 5);
}

TEST_F(ServiceTest, CreateOpenAndDeleteTheRecord) {
    auto created = Create("/opt/vorlix/vorlix-control");
    ASSERT_NE(created, nullptr);
    WriteApplication("/opt/vorlix/vorlix");

    // The server's start-up writes "\SYSTEM\..."; the installer "\System\...": one key.
    TRegistry registry(m_store, HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\SYSTEM\\CurrentControlSet\\Services\\Vorlix!"));
    EXPECT_EQ(registry.ReadString("DisplayName"), "Vorlix!");
    // These numbers are what ServerConfig's constants come to: 0x110 for the two type flags, 2 for
    // automatic start and 1 for normal error control.
    EXPECT_EQ(registry.ReadDWord("Type"), 0x110u);
    EXPECT_EQ(registry.ReadDWord("Start"), 2u);
    EXPECT_EQ(registry.ReadDWord("ErrorControl"), 1u);
    EXPECT_EQ(registry.ReadString("ImagePath"), "/opt/vorlix/vorlix-control");
    // ServerConfig names no account, so CreateService fills this one in.
    EXPECT_EQ(registry.ReadString("ObjectName"), "LocalSystem");

    TServiceManager manager(m_store);
    int error = 0;
    // A name that already has a record gives 1073, and the record stays as it was: the path read
    // back below is still the first one, not "/y".
    EXPECT_EQ(manager.CreateService(kName, ServerConfig("/y"), &error), nullptr);
    EXPECT_EQ(error, 1073);
    auto opened = manager.OpenService(kName, &error);
    ASSERT_NE(opened, nullptr);
    // The variable held 1073 from the refused call, so this also shows that success resets it to
    // 0.
    EXPECT_EQ(error, 0);
    const auto config = opened->QueryConfig();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->binaryPathName, "/opt/vorlix/vorlix-control");
    EXPECT_EQ(config->startType, SERVICE_AUTO_START);
    // The program to run comes from the "Application" value under Parameters, while QueryConfig
    // keeps reporting the path stored in the record.
    EXPECT_EQ(opened->ProgramToRun(), "/opt/vorlix/vorlix");

    EXPECT_EQ(opened->Delete(), 0);
    // Deleting the service removes its Parameters subkey along with the key, and this handle,
    // opened earlier, sees it at once.
    EXPECT_FALSE(registry.KeyExists(kKey));
    EXPECT_EQ(manager.OpenService(kName, &error), nullptr);
    EXPECT_EQ(error, 1060);
    // The other handle finds the service gone.
    EXPECT_EQ(created->Delete(), 1060);
    TServiceStatus status;
    EXPECT_EQ(created->Control(TServiceControl::Interrogate, status), 1060);
    EXPECT_EQ(created->Start(), 1060);
}

// What makes a key a service is its "Type" value, which none of these cases has. OpenService then
// answers 1060, as for a key that is absent, and CreateService may fill the key in instead of
// refusing with 1073.
TEST_F(ServiceTest, KeysThatAreNoService) {
    struct Case {
        const char* what;
        std::function<void(TRegistry&)> write;
    };
    const Case cases[] = {
        {"only a Parameters subkey (an installation whose creation failed)",
         [](TRegistry& r) {
             ASSERT_TRUE(r.OpenKey(std::string(kKey) + "\\Parameters", true));
             r.WriteString("Application", "/opt/vorlix/vorlix");
         }},
        {"the values the server's start-up writes",
         [](TRegistry& r) {
             ASSERT_TRUE(r.OpenKey(kKey, true));
             r.WriteString("DisplayName", "Vorlix!");
             // A relative path: it opens the Parameters subkey of the service key opened two lines
             // before.
             ASSERT_TRUE(r.OpenKey("Parameters", true));
             r.WriteString("Application", "/opt/vorlix/vorlix");
         }},
        {"a record cut short before its type",
         [](TRegistry& r) {
             ASSERT_TRUE(r.OpenKey(kKey, true));
             r.WriteString("ImagePath", "/opt/vorlix/vorlix-control");
             ASSERT_TRUE(r.OpenKey("Parameters", true));
             r.WriteString("Application", "/opt/vorlix/vorlix");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRegistry registry(m_store, HKEY_LOCAL_MACHINE);
        // Removes the service that the previous round created. The result is ignored because in
        // the first round there is nothing to delete.
        registry.DeleteKey(kKey);
        c.write(registry);
        TServiceManager manager(m_store);
        int error = 0;
        EXPECT_EQ(manager.OpenService(kName, &error), nullptr);
        EXPECT_EQ(error, 1060);
        // Creating over it makes the service and keeps what the key held.
        auto service =
            manager.CreateService(kName, ServerConfig("/opt/vorlix/vorlix-control"), &error);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(error, 0);
        // The record was created with the path of vorlix-control, so getting the other path shows
        // that the "Application" value written before survived.
        EXPECT_EQ(service->ProgramToRun(), "/opt/vorlix/vorlix");
    }
}

TEST_F(ServiceTest, NamesThatCannotBeAKey) {
    TServiceManager manager(m_store);
    // A separator in a name would lead to a different key: "Vorlix!\Parameters" lies inside
    // another service's record. Creating under such a name is refused with 123, while opening one
    // just finds no service.
    for (const char* name : {"", "Vorlix!\\Parameters", "a/b"}) {
        SCOPED_TRACE(name);
        int error = 0;
        EXPECT_EQ(manager.CreateService(name, ServerConfig("/x"), &error), nullptr);
        EXPECT_EQ(error, 123);
        EXPECT_EQ(manager.OpenService(name, &error), nullptr);
        EXPECT_EQ(error, 1060);
    }
}

TEST_F(ServiceTest, RunningOnlyWhileAServerStartedAsTheServiceHoldsTheLock) {
    auto service = Create();
    ASSERT_NE(service, nullptr);
    TServiceStatus status;
    // With nobody running the call fails with 1062 but still fills in the status, which the next
    // line relies on.
    EXPECT_EQ(service->Control(TServiceControl::Interrogate, status), 1062);
    EXPECT_EQ(status.currentState, TServiceState::Stopped);

    {
        // A server started from the desktop is not the service, also when its own console
        // asks (this process holding the lock).
        auto lock = TInstanceLock::TryAcquire("Vorlix!Instance");
        ASSERT_TRUE(lock.has_value());
        // Holding the lock is not enough: the mark takes part only in a process started with the
        // service variable, which SetUp has removed here.
        TServiceProcessMark mark(kName, *lock, "Vorlix!ShutDown");
        EXPECT_FALSE(mark.IsService());
        EXPECT_EQ(service->Control(TServiceControl::Interrogate, status), 1062);
    }
    {
        auto desktop = Serve(false, "stay");
        EXPECT_EQ(service->Control(TServiceControl::Interrogate, status), 1062);
        // Only the answer "already running" is ruled out. What Start returns otherwise depends on
        // whether the machine has a program at the default path.
        EXPECT_NE(service->Start(), 1056) << "a desktop server does not count as running";
    }

    auto server = Serve(true, "stay");
    EXPECT_EQ(service->Control(TServiceControl::Interrogate, status), 0);
    EXPECT_EQ(status.currentState, TServiceState::Running);
    // The type in the status comes from the service's record, not from the running process.
    EXPECT_EQ(status.serviceType, 0x110u);
    EXPECT_EQ(service->Start(), 1056);

    // Killed, it leaves its mark behind, which says nothing any more.
    server->Terminate(SIGKILL);
    // Waiting until the process is really gone guarantees that the system has released its lock; a
    // query before that could still find it running.
    server->Wait();
    EXPECT_TRUE(FileExists(m_dir / "run/vorlix-.service"));
    EXPECT_EQ(service->QueryStatus().currentState, TServiceState::Stopped);

    // A desktop server that starts later clears the stale mark.
    auto desktop = Serve(false, "stay");
    EXPECT_FALSE(FileExists(m_dir / "run/vorlix-.service"));
    EXPECT_EQ(service->QueryStatus().currentState, TServiceState::Stopped);
}

TEST_F(ServiceTest, StopEndsTheServerInOrder) {
    auto service = Create();
    ASSERT_NE(service, nullptr);
    TServiceStatus status;
    // Nothing to stop: the same 1062 as for a query.
    EXPECT_EQ(service->Control(TServiceControl::Stop, status), 1062);

    auto server = Serve(true);
    // Stop returns only once the server has gone, so the status is already Stopped without any
    // polling.
    EXPECT_EQ(service->Control(TServiceControl::Stop, status), 0);
    EXPECT_EQ(status.currentState, TServiceState::Stopped);
    // It ended by itself, on the event: exit code 0, its mark removed on the way out.
    EXPECT_EQ(server->Wait().exitCode, 0);
    EXPECT_FALSE(FileExists(m_dir / "run/vorlix-.service"));
    EXPECT_EQ(service->QueryStatus().currentState, TServiceState::Stopped);
}

TEST_F(ServiceTest, StopThatCannotBeDone) {
    auto service = Create();
    ASSERT_NE(service, nullptr);
    TServiceStatus status;
    {
        // A server that does not listen for the event cannot be asked to stop.
        auto deaf = Serve(true, "deaf");
        // Refused with 1061, and the server is left alone: the status still says Running.
        EXPECT_EQ(service->Stop(status), 1061);
        EXPECT_EQ(status.currentState, TServiceState::Running);
    }
    // One that hears it but does not end keeps the stop pending.
    auto stubborn = Serve(true, "stay");
    // The short limit keeps the test quick; the helper ignores the event however long one waits.
    EXPECT_EQ(service->Stop(status, std::chrono::milliseconds(100)), 1053);
    EXPECT_EQ(status.currentState, TServiceState::StopPending);
    // StopPending belongs to the answer of that one call. A new query looks at the lock and the
    // mark again, and both still show a live server.
    EXPECT_EQ(service->QueryStatus().currentState, TServiceState::Running);
}

TEST_F(ServiceTest, StartRunsTheProgramAsTheService) {
    // The "Parameters" value names the program to run; the record's path is the fallback.
    auto service = Create(m_dir / "no-such-program");
    ASSERT_NE(service, nullptr);
    // Neither an "Application" value nor the recorded program exists yet, so Start fails with 2.
    EXPECT_EQ(service->Start(), 2);
    // Written after the service was created: Start looks the program up on each call, so the same
    // handle now succeeds.
    WriteApplication(ServerScript());

    EXPECT_EQ(service->Start(), 0);
    // A result of 0 means that the program was launched. It may not have taken the lock or written
    // its mark yet, so the test polls.
    ASSERT_TRUE(
        WaitUntil([&] { return service->QueryStatus().currentState == TServiceState::Running; }));
    EXPECT_EQ(service->Start(), 1056);
    TServiceStatus status;
    // There is no child handle for this server, so it is this stop that ends it before the folder
    // is removed.
    EXPECT_EQ(service->Control(TServiceControl::Stop, status), 0);
    EXPECT_EQ(service->QueryStatus().currentState, TServiceState::Stopped);
}

TEST_F(ServiceTest, UnitNames) {
    // Unit names drop what they cannot use, where run file names replace it: "!" vanishes here,
    // and so do the slash and the blank of "../x y", which leaves a plain file name.
    EXPECT_EQ(ServiceUnitName("Vorlix!"), "vorlix.service");
    EXPECT_EQ(ServiceUnitName("OstrelServer"), "ostrelserver.service");
    EXPECT_EQ(ServiceUnitName("../x y"), "..xy.service");
}

// Adds a unit folder to the fixture, so that creating a service also writes a systemd unit that
// the tests can read. m_user is the account the unit is expected to name.
class ServiceUnitTest : public ServiceTest {
protected:
    void SetUp() override {
        // The base setup comes first because it creates the registry folder whose owner is changed
        // below.
        ServiceTest::SetUp();
        MakeFolder(m_dir / "units");
        SetSystemdUnitFolder(m_dir / "units");
        // The unit runs as the owner of the registry folder, who may not be root.
        if (::geteuid() == 0) {
            const passwd* daemon = ::getpwnam("daemon");
            // A fatal failure here ends the setup, and GoogleTest then skips the test body.
            ASSERT_NE(daemon, nullptr);
            // Only the registry folder changes hands, since its owner decides the unit's "User="
            // line. As root the tests would otherwise ask for a unit that runs as root, which is
            // refused.
            ASSERT_EQ(::chown((m_dir / "registry").c_str(), daemon->pw_uid, daemon->pw_gid), 0);
            m_user = "daemon";
        } else {
            m_user = ::getpwuid(::geteuid())->pw_name;
        }
    }
    std::string Unit() { return ReadWholeFile(m_dir / "units/vorlix.service"); }
    std::string m_user;
};

TEST_F(ServiceUnitTest, CreateWritesTheUnitAndDeleteRemovesIt) {
    const std::string program = ServerScript();
    // Written before the service is created, so the unit names this program and not the control
    // program from the record.
    WriteApplication(program);
    auto service = Create("/opt/vorlix/vorlix-control");
    ASSERT_NE(service, nullptr);
    const std::string unit = Unit();
    // The path contains a blank, so the quotes are needed for systemd to read it as one word.
    EXPECT_NE(unit.find("ExecStart=\"" + program + "\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("User=" + m_user + "\n"), std::string::npos) << unit;
    // An ordinary user may not bind ports below 1024; this capability allows it without running as
    // root.
    EXPECT_NE(unit.find("AmbientCapabilities=CAP_NET_BIND_SERVICE\n"), std::string::npos);
    // The unit carries the folders in force when it was made, because systemd does not pass on
    // this process's environment.
    EXPECT_NE(unit.find("\"VORLIX_REGISTRY=" + m_dir / "registry" + "\""), std::string::npos);
    EXPECT_NE(unit.find("\"VORLIX_RUN=" + m_dir / "run" + "\""), std::string::npos);
    EXPECT_NE(unit.find("\"VORLIX_SERVICE=1\""), std::string::npos);
    // Goes with the check below that no DISPLAY is set: Qt's offscreen platform needs no display
    // server.
    EXPECT_NE(unit.find("\"QT_QPA_PLATFORM=offscreen\""), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
    EXPECT_EQ(unit.find("User=root"), std::string::npos);
    EXPECT_EQ(unit.find("DISPLAY"), std::string::npos);

    EXPECT_EQ(service->Delete(), 0);
    EXPECT_FALSE(PathExists(m_dir / "units/vorlix.service"));
}

TEST_F(ServiceUnitTest, WithoutApplicationTheUnitRunsTheProgramPath) {
    const std::string program = ServerScript();
    auto service = Create(program);
    ASSERT_NE(service, nullptr);
    EXPECT_NE(Unit().find("ExecStart=\"" + program + "\"\n"), std::string::npos);
}

TEST_F(ServiceUnitTest, UnitPassesSystemdVerification) {
    const std::string verifier = FindProgram("systemd-analyze");
    if (verifier.empty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // Folders whose names a unit would otherwise read as specifiers, variables, quotes or
    // several words.
    const std::string odd = m_dir / "odd %h $HOME;x";
    MakeFolder(odd);
    // The verifier also checks that the program exists and is executable, so an invented path
    // would not do.
    WriteFileAtomic(odd + "/vorlix", "#!/bin/sh\nexit 0\n", 0755);
    // Quotes and a backslash appear only in the run folder, which goes into an environment line.
    // In a program path they are refused, as the next test shows.
    SetRunFolder(odd + "/run 100% \"q\" 'a\\b' $HOME");
    EnsureRunFolder();
    auto service = Create(odd + "/vorlix");
    ASSERT_NE(service, nullptr);
    TRunOptions options;
    options.captureOutput = true;
    const TRunResult result =
        RunProgramAndWait(verifier, {"verify", m_dir / "units/vorlix.service"}, options);
    EXPECT_TRUE(result.Succeeded()) << result.output << Unit();
    // The verifier can warn about a line it ignores and still exit with 0, so its output is
    // searched as well.
    for (const char* complaint : {"Unknown", "ignoring", "Invalid", "not executable"})
        EXPECT_EQ(result.output.find(complaint), std::string::npos) << result.output << Unit();
}

TEST_F(ServiceUnitTest, ProgramsAUnitCannotCarry) {
    TServiceManager manager(m_store);
    // Unlike the blanks, "%" and "$" above, these characters in a program path are not escaped but
    // refused with 87, before either a unit or a record remains.
    for (const char* name : {"say \"hello\"", "it's", "back\\slash", "line\nbreak"}) {
        SCOPED_TRACE(name);
        int error = 0;
        EXPECT_EQ(manager.CreateService(kName, ServerConfig(m_dir / name), &error), nullptr);
        EXPECT_EQ(error, 87);
        EXPECT_FALSE(PathExists(m_dir / "units/vorlix.service"));
        EXPECT_EQ(manager.OpenService(kName, &error), nullptr) << "nothing was written";
    }
}

TEST_F(ServiceUnitTest, NeverAUnitThatRunsAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give the registry folder to root";
    // Takes back the change of owner made in SetUp, so the unit would have to name root.
    ASSERT_EQ(::chown((m_dir / "registry").c_str(), 0, 0), 0);
    TServiceManager manager(m_store);
    int error = 0;
    EXPECT_EQ(manager.CreateService(kName, ServerConfig("/opt/vorlix/vorlix"), &error), nullptr);
    // Refusal leaves neither half behind: no unit file, and no record that would make the name
    // look taken.
    EXPECT_EQ(error, 1057);
    EXPECT_FALSE(PathExists(m_dir / "units/vorlix.service"));
    EXPECT_EQ(manager.OpenService(kName, &error), nullptr) << "nothing was written";
    EXPECT_EQ(error, 1060);
}

TEST_F(ServiceUnitTest, UnitFolderFromTheEnvironment) {
    // A folder set by the program wins over the variable, so the one from SetUp has to go first.
    SetSystemdUnitFolder("");
    MakeFolder(m_dir / "from-env");
    ::setenv("VORLIX_SYSTEMD_DIR", (m_dir / "from-env").c_str(), 1);
    auto service = Create(ServerScript());
    ::unsetenv("VORLIX_SYSTEMD_DIR");
    // The variable is already removed at this point, so leaving early here cannot affect later
    // tests.
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(FileExists(m_dir / "from-env/vorlix.service"));
}

} // namespace
