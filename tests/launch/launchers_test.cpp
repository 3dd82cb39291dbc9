// launchers_test.cpp - the applet and the install-support library loaded as their hosts load
// them, and which of the server's named events traylet signals for its argument.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using CPlAppletFn = std::int32_t (*)(std::uintptr_t, std::uint32_t, std::intptr_t, std::intptr_t);
using TestUserAdministratorFn = std::int32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t, std::uint32_t);

// Loaded for the rest of the run, as a host keeps them: Qt's application, once made inside,
// leaves registrations behind that must stay reachable.
struct TLibrary {
    explicit TLibrary(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    template <typename T> T Symbol(const char* name) const {
        return reinterpret_cast<T>(dlsym(handle, name));
    }
    void* handle;
};

// A private folder (0755 so that another user may look into it), removed at the end.
struct TTempFolder {
    TTempFolder() {
        char pattern[] = "/tmp/vorlix-launch-XXXXXX";
        path = mkdtemp(pattern);
        chmod(path.c_str(), 0755);
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// Sets an environment variable for the test's life.
struct TEnv {
    TEnv(const char* name_, const std::string& value) : name(name_) {
        if (const char* old = std::getenv(name_)) {
            saved = old;
            had = true;
        }
        setenv(name_, value.c_str(), 1);
    }
    ~TEnv() {
        if (had) {
            setenv(name, saved.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    const char* name;
    std::string saved;
    bool had = false;
};

// Runs fn with standard error caught; returns what was written there.
template <typename Fn> std::string CaptureStderr(Fn fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

struct TNewCplInfo {
    std::uint32_t dwSize, dwFlags, dwHelpContext, lData, hIcon;
    char szName[32];
    char szInfo[64];
    char szHelpFile[128];
};
static_assert(sizeof(TNewCplInfo) == 244);

constexpr const char* kNotRunning =
    "The Vorlix! Server is not currently running.  Please start the service first.";
constexpr const char* kNotAdministrator =
    "This application can only be installed by an administrator.  Please change to an "
    "administrator account and begin the installation process again.";

TEST(Panelo, AnswersEachMessageAsTheControlPanelExpects) {
    TLibrary panelo(PANELO_LIBRARY);
    ASSERT_NE(panelo.handle, nullptr) << dlerror();
    auto applet = panelo.Symbol<CPlAppletFn>("CPlApplet");
    ASSERT_NE(applet, nullptr);

    std::vector<unsigned char> record(sizeof(TNewCplInfo) + 16, 0xAB);
    const auto where = reinterpret_cast<std::intptr_t>(record.data());
    struct TCase {
        std::uint32_t message;
        std::int32_t result;
    };
    // CPL_INQUIRE (3) and any unknown message give 0 and leave the record as it is.
    for (const TCase& c : {TCase{1, 1}, TCase{2, 1}, TCase{3, 0}, TCase{4, 0}, TCase{6, 0},
                           TCase{7, 0}, TCase{9, 0}, TCase{1000, 0}}) {
        EXPECT_EQ(applet(0, c.message, 0, where), c.result) << "message " << c.message;
        for (unsigned char byte : record) {
            ASSERT_EQ(byte, 0xAB) << "message " << c.message << " touched the record";
        }
    }

    EXPECT_EQ(applet(0, 8, 0, where), 0);
    TNewCplInfo info;
    std::memcpy(&info, record.data(), sizeof info);
    EXPECT_EQ(info.dwSize, 244u);
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(info.dwHelpContext, 0u);
    EXPECT_EQ(info.lData, 0u);
    EXPECT_NE(info.hIcon, 0u);
    // The texts are NUL-padded to their full width; the help file is empty.
    const std::string name(info.szName, sizeof info.szName);
    const std::string text(info.szInfo, sizeof info.szInfo);
    EXPECT_EQ(name, std::string("Vorlix! Console") + std::string(32 - 15, '\0'));
    EXPECT_EQ(text, std::string("Open the Vorlix! Console Window") + std::string(64 - 31, '\0'));
    EXPECT_EQ(std::string(info.szHelpFile, sizeof info.szHelpFile), std::string(128, '\0'));
    // Nothing written past the record.
    for (std::size_t i = sizeof info; i < record.size(); ++i) {
        EXPECT_EQ(record[i], 0xAB) << "byte " << i;
    }
}

TEST(Panelo, OpeningSignalsTheConsoleOrSaysTheServerIsNotRunning) {
    TTempFolder run;
    TEnv env("VORLIX_RUN", run.path);
    TLibrary panelo(PANELO_LIBRARY);
    ASSERT_NE(panelo.handle, nullptr) << dlerror();
    auto applet = panelo.Symbol<CPlAppletFn>("CPlApplet");
    ASSERT_NE(applet, nullptr);

    // No server: the box, answered at once without a person, its text on standard error.
    std::int32_t result = -1;
    std::string said = CaptureStderr([&] { result = applet(0, 5, 0, 0); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(said.find(kNotRunning), std::string::npos) << said;
    EXPECT_NE(said.find("Vorlix! not running"), std::string::npos) << said;

    // A server's console event: it is signalled and no box is shown.
    vorlix::platform::TNamedEvent console("Vorlix!Console");
    said = CaptureStderr([&] { result = applet(0, 5, 0, 0); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(said, "");
    for (int i = 0; i < 200 && console.AcceptedCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(console.AcceptedCount(), 1u);
}

// Runs traylet with the arguments; returns its exit code and output.
int RunTraylet(const std::vector<std::string>& arguments, std::string& output) {
    std::string command = TRAYLET_PROGRAM;
    for (const std::string& a : arguments) {
        command += " '" + a + "'";
    }
    command += " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    output.clear();
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        output += buffer;
    }
    const int status = pclose(pipe.release());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Traylet, SignalsTheEventItsArgumentNames) {
    TTempFolder run;
    TEnv env("VORLIX_RUN", run.path);
    std::string output;
    // No server: silent, exit code 0.
    EXPECT_EQ(RunTraylet({"console"}, output), 0);
    EXPECT_EQ(output, "");

    vorlix::platform::TNamedEvent tray("Vorlix!TrayIcon");
    vorlix::platform::TNamedEvent console("Vorlix!Console");
    vorlix::platform::TNamedEvent shutDown("Vorlix!ShutDown");
    struct TCase {
        std::vector<std::string> arguments;
        int tray, console;
    };
    for (const TCase& c :
         {TCase{{}, 1, 0}, TCase{{"icon"}, 1, 0}, TCase{{"ICON", "x"}, 1, 0},
          TCase{{"console"}, 0, 1}, TCase{{"CONSOLE"}, 0, 1}, TCase{{"CoNsOlE", "icon"}, 0, 1},
          TCase{{"foo"}, 0, 0}, TCase{{""}, 0, 0}}) {
        const auto trayBefore = tray.AcceptedCount();
        const auto consoleBefore = console.AcceptedCount();
        EXPECT_EQ(RunTraylet(c.arguments, output), 0);
        EXPECT_EQ(output, "");
        const auto expected = trayBefore + consoleBefore + c.tray + c.console;
        for (int i = 0; i < 200 && tray.AcceptedCount() + console.AcceptedCount() < expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(tray.AcceptedCount() - trayBefore, static_cast<unsigned>(c.tray)) << what;
        EXPECT_EQ(console.AcceptedCount() - consoleBefore, static_cast<unsigned>(c.console))
            << what;
    }
    EXPECT_EQ(shutDown.AcceptedCount(), 0u);
}

TEST(Instaide, LetsOnlyWhoCanWriteTheServiceManagerInstall) {
    TTempFolder folder;
    const std::string registry = folder.path + "/registry";
    TEnv env("VORLIX_REGISTRY", registry);
    TLibrary instaide(INSTAIDE_LIBRARY);
    ASSERT_NE(instaide.handle, nullptr) << dlerror();
    auto test = instaide.Symbol<TestUserAdministratorFn>("TestUserAdministrator");
    ASSERT_NE(test, nullptr);

    std::int32_t result = -1;
    std::string said = CaptureStderr([&] { result = test(0, 1, 2, 3, 4); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(said, "");

    // A registry folder that cannot be written: the warning box and 0 (root writes anyway, so
    // that case runs as an unprivileged user).
    ASSERT_EQ(chmod(registry.c_str(), 0555), 0);
    if (geteuid() != 0) {
        said = CaptureStderr([&] { result = test(0, 0, 0, 0, 0); });
        EXPECT_EQ(result, 0);
    } else {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(fds[1], 2);
            close(fds[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(99);
            }
            _exit(test(0, 0, 0, 0, 0));
        }
        close(fds[1]);
        said.clear();
        char buffer[512];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 99) << "could not become an unprivileged user";
        result = WEXITSTATUS(status);
        EXPECT_EQ(result, 0);
    }
    EXPECT_NE(said.find(kNotAdministrator), std::string::npos) << said;
    EXPECT_NE(said.find("Cannot Proceed..."), std::string::npos) << said;
    chmod(registry.c_str(), 0700);
}

} // namespace
