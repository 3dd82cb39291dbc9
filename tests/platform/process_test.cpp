/*
 * Starts real child programs and checks what reaches them and what comes back. Most cases run the
 * helper program or a shell to its end through RunProgramAndWait and judge the exit code, signal
 * or captured output; others start a child without waiting, or end it from a second thread. The
 * remaining tests cover command-line splitting, library loading, version and path texts, and a
 * refused clock change. Environment variables belong to the whole test process, so tests that
 * change them clear or restore them afterwards.
 */
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/platform/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <thread>

using namespace vorlix::platform;
using vorlix::platform::test::TempDir;

TEST(Process, ExitCodeIsReturned) {
    EXPECT_EQ(RunProgramAndWait(test::HelperPath(), {"exit", "3"}).exitCode, 3);
    EXPECT_TRUE(RunProgramAndWait(test::HelperPath(), {"exit", "0"}).Succeeded());
    // In the shell $$ is its own pid, so it kills itself. Death by a signal is reported in the
    // signal field and never counts as success.
    const TRunResult killed = RunProgramAndWait("sh", {"-c", "kill -9 $$"});
    EXPECT_EQ(killed.signal, 9);
    EXPECT_FALSE(killed.Succeeded());
}

TEST(Process, ArgumentsReachTheProgramUninterpreted) {
    TempDir dir;
    const std::string marker = dir / "marker";
    TRunOptions options;
    options.captureOutput = true;
    // With a shell in between, the touch commands would create the marker, the star would expand
    // and the empty argument would vanish. The helper prints each argument in brackets, so the
    // empty one shows as [].
    const TRunResult result = RunProgramAndWait(
        test::HelperPath(),
        {"args", "a b", "$(touch " + marker + ")", "; touch " + marker, "*", "'q'", "", "`id`"},
        options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "[a b]\n[$(touch " + marker + ")]\n[; touch " + marker +
                                 "]\n[*]\n['q']\n[]\n[`id`]\n");
    EXPECT_FALSE(PathExists(marker));
}

TEST(Process, ChildInheritsOnlyItsStandardStreams) {
    // A descriptor left inheritable by mistake must not reach the child either.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Below 3 it would be one of the standard streams, and the list expected from the child would
    // prove nothing.
    ASSERT_GE(leaked, 3);
    TRunOptions options;
    options.captureOutput = true;
    const TRunResult result = RunProgramAndWait(test::HelperPath(), {"fds"}, options);
    ::close(leaked);
    // The helper leaves out the descriptor it opens to read the list, so only the three standard
    // streams may remain.
    EXPECT_EQ(result.output, "0\n1\n2\n");
}

TEST(Process, WorkingFolderAndMissingProgram) {
    TempDir dir;
    TRunOptions options;
    options.captureOutput = true;
    options.workingFolder = dir.Path();
    EXPECT_EQ(RunProgramAndWait("pwd", {}, options).output, dir.Path() + "\n");
    try {
        RunProgramAndWait(dir / "no-such-program", {});
        FAIL();
    } catch (const std::system_error& e) {
        // A program that can't be started is reported by an exception in the caller, not by an
        // exit code. 2 is the Windows number for a file not found.
        EXPECT_EQ(WindowsErrorOf(e.code()), 2);
        EXPECT_NE(std::string(e.what()).find("no-such-program"), std::string::npos);
    }
    EXPECT_EQ(FindProgram("no-such-program-anywhere"), "");
    EXPECT_EQ(FindProgram("sh").front(), '/');
}

TEST(Process, StartProgramDoesNotWait) {
    TempDir dir;
    const std::string marker = dir / "started";
    const pid_t pid = StartProgram("touch", {marker});
    EXPECT_GT(pid, 0);
    // StartProgram returns before the child has done its work, so the marker is polled for up to
    // 500 times 10 ms, about 5 s.
    for (int i = 0; i < 500 && !PathExists(marker); ++i)
        ::usleep(10000);
    EXPECT_TRUE(PathExists(marker));
}

TEST(Process, AStartedProgramIsReapedOnceItEnds) {
    TempDir dir;
    const std::string marker = dir / "ended";
    const pid_t pid = StartProgram("touch", {marker});
    ASSERT_GT(pid, 0);
    // Looked at without reaping it (WNOWAIT): the child stays waitable until the process's
    // reaper has taken it, then it is no child of ours any more.
    bool reaped = false;
    for (int i = 0; i < 1000 && !reaped; ++i) {
        siginfo_t info{};
        // waitid gives 0 both while the child runs (WNOHANG) and while it is a zombie (WNOWAIT
        // leaves it so). Only a failure with ECHILD proves that someone else reaped it; a plain
        // waitpid here could take the child itself and hide a missing reaper.
        reaped = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
                 errno == ECHILD;
        if (!reaped)
            ::usleep(10000);
    }
    EXPECT_TRUE(reaped) << "the child is left a zombie";
    EXPECT_TRUE(PathExists(marker));
}

TEST(Process, InputAndEnvironmentReachTheChild) {
    ::setenv("VORLIX_PROCESS_TEST", "ours", 1);
    TRunOptions options;
    options.captureOutput = true;
    options.input = "first line\nsecond\n";
    // The first entry must replace the inherited value, not stand beside it. The second has an
    // equals sign in its value, so only the first one separates the name.
    options.environment = {"VORLIX_PROCESS_TEST=theirs", "VORLIX_PROCESS_EXTRA=a b=c"};
    const TRunResult result = RunProgramAndWait(
        "sh",
        {"-c", "IFS= read -r a; IFS= read -r b; read -r c || printf 'eof|'; "
               "printf '%s|%s|%s|%s' \"$a\" \"$b\" \"$VORLIX_PROCESS_EXTRA\" "
               "\"$(env | grep -c ^VORLIX_PROCESS_TEST=theirs)$(env | grep -c =ours)\""},
        options);
    ::unsetenv("VORLIX_PROCESS_TEST");
    // The third read finds end of input and prints eof, so the child's input was closed after the
    // text. The final 10 is two counts side by side: one line with the new value, none with the
    // old.
    EXPECT_EQ(result.output, "eof|first line|second|a b=c|10");

    // Input is handed over before the child starts, so it must fit a pipe.
    options.input = std::string(1 << 20, 'x');
    // 1 << 20 is 1,048,576 bytes, while a Linux pipe holds 65,536 by default. With no reader yet,
    // a blocking write would hang, so an exception is required.
    EXPECT_THROW(RunProgramAndWait("true", {}, options), std::system_error);
}

TEST(Process, ChildStoppedFromAnotherThread) {
    TChildProcess child("sleep", {"600"});
    // Terminate may come before Wait or during it, and both orders must end with SIGTERM. A lock
    // held by Wait for its whole duration would block Terminate until the 600 s sleep ran out.
    std::thread stopper([&] { child.Terminate(); });
    const TRunResult result = child.Wait();
    stopper.join();
    EXPECT_EQ(result.signal, SIGTERM);
    // Once the child is reaped the system may reuse its pid, so a signal sent now could hit a
    // stranger.
    child.Terminate(); // reaped: reaches nobody
}

TEST(Process, NewSessionDetachesTheChild) {
    TRunOptions options;
    options.captureOutput = true;
    options.newSession = true;
    // The sixth field of /proc/<pid>/stat is the session; a session leader's is its own pid.
    const TRunResult result =
        RunProgramAndWait("sh", {"-c", "set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ]"}, options);
    EXPECT_TRUE(result.Succeeded()) << result.output;
    options.newSession = false;
    // The counter-check: without the option the child stays in the session of the tests, so the
    // same script must fail.
    EXPECT_FALSE(
        RunProgramAndWait("sh", {"-c", "set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ]"}, options)
            .Succeeded());
}

TEST(Process, SplitCommandLineTable) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Quotes group text and are dropped, even inside a word, and an escaped quote stays as a
    // character. Other backslashes are kept, as in the path. Empty text gives no words, but an
    // empty pair of quotes gives one empty word.
    const Case cases[] = {
        {"", {}},
        {"  one   two ", {"one", "two"}},
        {"\"C:\\Program Files\\x\" -s", {"C:\\Program Files\\x", "-s"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitCommandLine(c.text), c.words);
    }
}

TEST(Process, ShellOpenFailsClearlyWithoutXdgOpen) {
    TempDir dir;
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath != nullptr ? oldPath : "";
    // An empty folder as the whole PATH makes sure that no xdg-open is found, even where it is
    // installed.
    setenv("PATH", dir.Path().c_str(), 1);
    try {
        ShellOpen("http://localhost/");
        // Unlike FAIL, this does not return from the test, so PATH is still restored below.
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("xdg-open is not installed"), std::string::npos);
    }
    setenv("PATH", saved.c_str(), 1);
}

TEST(Process, LibrariesLoadAndBindByName) {
    TLibrary library = TLibrary::Load("libm.so.6");
    EXPECT_TRUE(library.IsLoaded());
    auto* cosine = library.Function<double(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // A missing symbol gives null and no exception, so callers can probe for optional functions.
    EXPECT_EQ(library.Symbol("RasDialA"), nullptr);
    std::string error;
    // TryLoad returns nothing and fills in the error text, whereas Load throws for the same
    // missing library.
    EXPECT_FALSE(TLibrary::TryLoad("libno-such-library.so", &error).has_value());
    EXPECT_FALSE(error.empty());
    EXPECT_THROW(TLibrary::Load("libno-such-library.so"), std::runtime_error);
    TLibrary moved = std::move(library);
    EXPECT_TRUE(moved.IsLoaded());
    EXPECT_FALSE(library.IsLoaded());
}

TEST(Process, VersionAndProgramPath) {
    EXPECT_STREQ(VersionText(), VORLIX_VERSION_TEXT);
    // Greetings, Received lines and page footers show four dotted numbers.
    EXPECT_TRUE(std::regex_match(VersionText(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << VersionText();
    // Tied to the file name of the test program: renaming that binary breaks this check.
    EXPECT_EQ(BaseName(ProgramPath()), "platform_tests");
    EXPECT_EQ(ProgramFolder(), ParentFolder(ProgramPath()));
}

TEST(Process, SettingTheClockReportsRefusal) {
    if (::geteuid() != 0) {
        // An ordinary user may not set the clock, so the call can be made in this process.
        EXPECT_THROW(SetSystemClock(std::chrono::system_clock::now()), std::system_error);
        return;
    }
    // As root the clock could really move: try as nobody in a child.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, since after setuid the process no longer has the right to change
        // it. Dropping root can't be undone, which is why a child does it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        // Exit code 0 means refused with the expected text, 2 another text, 1 no exception, and 10
        // above that root could not be dropped. _exit skips the exit handlers and stream buffers
        // copied from the parent.
        try {
            SetSystemClock(std::chrono::system_clock::now());
        } catch (const std::system_error& e) {
            ::_exit(std::string(e.what()).rfind("clock_settime(CLOCK_REALTIME): ", 0) == 0 ? 0 : 2);
        }
        ::_exit(1);
    }
    EXPECT_EQ(test::Reap(child), 0);
}
