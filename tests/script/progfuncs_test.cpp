// progfuncs_test.cpp - the program, library and shell functions with a helper program and a
// test library built in the tree: arguments arrive as the parameter splitter gives them and are
// never expanded by a shell, children see only the standard streams and are reaped, names are
// never looked up in PATH, and "CALLDLLFUNCTION" passes the buffer the language promises.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "script/scripterror.h"
#include "script/templts.h"
#include "tests/support/storagelogcapture.h"
#include "tests/support/tempfolder.h"

#ifndef VORLIX_ARGSDUMP_PROGRAM
#error "VORLIX_ARGSDUMP_PROGRAM must name the helper program"
#endif
#ifndef VORLIX_DLLTEST_LIBRARY
#error "VORLIX_DLLTEST_LIBRARY must name the test library"
#endif

namespace vorlix::script {
namespace {

// Both paths come from the build and are pasted between double quotes into the script text of the
// tests.
const std::string kProgram = VORLIX_ARGSDUMP_PROGRAM;
const std::string kLibrary = VORLIX_DLLTEST_LIBRARY;

// Sets an environment variable for the guard's life (the children inherit it).
class TEnvironmentGuard {
public:
    // A null value removes the variable for the guard's life instead of setting it.
    TEnvironmentGuard(const char* name, const char* value) : m_name(name) {
        // The old value is copied because the pointer getenv returns may not survive the setenv or
        // unsetenv below.
        if (const char* old = std::getenv(name))
            m_old = old;
        // Kept apart from m_old so that a variable set to an empty text comes back empty, while
        // one that was unset is unset again.
        m_had = std::getenv(name) != nullptr;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~TEnvironmentGuard() {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would restore the variable a second time, perhaps over a newer value.
    TEnvironmentGuard(const TEnvironmentGuard&) = delete;
    TEnvironmentGuard& operator=(const TEnvironmentGuard&) = delete;

private:
    // Borrowed, not copied: the name must outlive the guard, as the string literals used here do.
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// What the helper wrote about itself. pid stays 0 when the dump has no "pid" line.
struct TDump {
    int pid = 0;
    std::vector<std::string> args;
    std::vector<std::string> fds;
};

class ProgramFunctionsTest : public ::testing::Test {
protected:
    // Runs one script and returns its value as text. A script failure comes back as "error: " and
    // its message, so a test can compare either outcome as a string; other exceptions reach the
    // test framework.
    std::string Run(const std::string& script, const std::vector<std::string>& variables = {},
                    TScriptTrust trust = TScriptTrust::Trusted) {
        // Declared before the context, which is given its address, so that it is destroyed after
        // it.
        TLFT table;
        for (const std::string& line : variables)
            table.Add(line);
        TRunSettings settings;
        settings.Name = "programs";
        settings.Trust = trust;
        TTemplateContext context(settings);
        context.SetVariables(&table);
        try {
            return RunScriptInContext(context, {script}, TScriptLines::AsWritten, "programs")
                ->AsString();
        } catch (const EScriptError& e) {
            return std::string("error: ") + e.what();
        }
    }

    // The helper's dump, waiting (boundedly) for a child started without waiting.
    bool ReadDump(TDump& dump, bool wait = false) {
        // The steady clock keeps the limit at 20 seconds even if the system time is changed
        // meanwhile.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (wait && !platform::FileExists(m_dump) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(m_dump);
        if (!in)
            return false;
        for (std::string line; std::getline(in, line);) {
            // Only the first space separates, so "arg two words" gives "two words" and spaces
            // inside an argument survive.
            const std::string value = line.substr(line.find(' ') + 1);
            if (line.starts_with("pid "))
                dump.pid = std::stoi(value);
            else if (line.starts_with("arg "))
                dump.args.push_back(value);
            else if (line.starts_with("fd "))
                dump.fds.push_back(value);
        }
        // Lines are added to what the dump already holds, so each read needs a fresh TDump.
        return true;
    }

    // The order of these three members matters: the path is built from the folder and the variable
    // from the path. On destruction the variable is restored before the folder goes.
    testsupport::TTempFolder m_folder{"vorlix-progfuncs"};
    const std::string m_dump = platform::JoinPath(m_folder.Path(), "dump.txt");
    TEnvironmentGuard m_dumpVariable{"VORLIX_ARGSDUMP", m_dump.c_str()};
};

// Whether the process has gone and been reaped (no zombie left), waiting boundedly.
bool Reaped(int pid) {
    // A zombie keeps its /proc entry until its parent waits for it, so the entry disappears only
    // after reaping.
    const std::string status = "/proc/" + std::to_string(pid) + "/stat";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (!platform::FileExists(status))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(ProgramFunctionsTest, ExecuteSplitsWithoutAShellAndPassesOnlyTheStandardStreams) {
    // A descriptor left inheritable on purpose: the child must not see it.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Below 3 it would be a standard stream, which the child is meant to have, and the check on
    // fds would prove nothing.
    ASSERT_GE(leaked, 3);
    // A shell would run the touch and expand *, `id` and $HOME. Here only the quotes group words,
    // and "$(touch" and the path after it arrive as two plain arguments.
    EXPECT_EQ(Run("EXECUTE(\"" + kProgram + "\", p)",
                  {"p=one \"two words\"  ; $(touch " + m_folder.Path() + "/x) * `id` $HOME"}),
              "");
    ::close(leaked);
    TDump dump;
    // Read without waiting, so the dump must already be there when Run returns.
    ASSERT_TRUE(ReadDump(dump)) << "EXECUTE waits for the program";
    EXPECT_EQ(dump.args, (std::vector<std::string>{"one", "two words", ";", "$(touch",
                                                   m_folder.Path() + "/x)", "*", "`id`", "$HOME"}));
    EXPECT_EQ(dump.fds, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_FALSE(platform::FileExists(m_folder.Path() + "/x"));
}

TEST_F(ProgramFunctionsTest, ExecuteAsyncTakesTheWholeCommandLineAndLeavesNoZombie) {
    // Unlike with EXECUTE, the first word of p is the program's own name: "argsdump" is absent
    // from the arguments expected below.
    EXPECT_EQ(Run("EXECUTEASYNC(\"" + kProgram + "\", p)", {"p=argsdump first \"second arg\" *"}),
              "");
    TDump dump;
    ASSERT_TRUE(ReadDump(dump, true));
    EXPECT_EQ(dump.args, (std::vector<std::string>{"first", "second arg", "*"}));
    EXPECT_EQ(dump.fds, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_TRUE(Reaped(dump.pid));

    // Without this the next ReadDump would find the first child's dump at once and not wait for
    // the second.
    std::remove(m_dump.c_str());
    EXPECT_EQ(Run("EXECUTEASYNC(\"" + kProgram + "\")"), "");
    TDump bare;
    ASSERT_TRUE(ReadDump(bare, true));
    EXPECT_TRUE(bare.args.empty());
    EXPECT_TRUE(Reaped(bare.pid));
}

TEST_F(ProgramFunctionsTest, MissingProgramsStartNothingAndNamesAreNeverSearchedInPath) {
    testsupport::TStorageLogCapture log;
    const std::string marker = m_folder.Path() + "/marker";
    EXPECT_EQ(Run("EXECUTE(\"/no/such/program\", \"x\")"), "");
    // touch is normally found through PATH, so a lookup there would create the marker.
    EXPECT_EQ(Run("EXECUTE(\"touch\", \"" + marker + "\")"), "");
    EXPECT_EQ(Run("EXECUTEASYNC(\"/no/such/program\")"), "");
    EXPECT_EQ(Run("EXECUTEASYNC(\"touch\", \"touch " + marker + "\")"), "");
    // Nothing signals that a child was not started, so one started by mistake gets time to create
    // the marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(platform::FileExists(marker));
    EXPECT_TRUE(log.Contains("EXECUTEASYNC could not start /no/such/program"));
    EXPECT_TRUE(log.Contains("EXECUTEASYNC could not start touch"));
}

TEST_F(ProgramFunctionsTest, CallDllFunctionPassesTheBufferItPromises) {
    const std::string call = "CALLDLLFUNCTION(\"" + kLibrary + "\", ";
    // The expected zeros fit a buffer of the larger of size and 256, plus one byte, less the
    // input: 1001 - 5 = 996 for "hello". Size 4 cuts the input to "abc", leaving 257 - 3 = 254,
    // and a negative size becomes 1, which leaves no room for input. The brackets show that a
    // missing function or library yields an empty text and the expression carries on.
    const struct {
        std::string script;
        std::string want;
    } cases[] = {
        {call + "\"Describe\")", "size=256 input= zeros=257"},
        {call + "\"Describe\", 1000, \"hello\")", "size=1000 input=hello zeros=996"},
        {call + "\"Describe\", 4, \"abcdefgh\")", "size=4 input=abc zeros=254"},
        {call + "\"Describe\", 0 - 5, \"abc\")", "size=1 input= zeros=257"},
        {"\"[\" ++ " + call + "\"NoSuchFunction\") ++ \"]\"", "[]"},
        {"\"[\" ++ CALLDLLFUNCTION(\"libno-such-library.so\", \"Describe\") ++ \"]\"", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Run(c.script), c.want);
    }
}

TEST_F(ProgramFunctionsTest, ShellExecuteStartsAProgramAndLogsWhatItCannotOpen) {
    EXPECT_EQ(Run("SHELLEXECUTE(\"" + kProgram + "\", p)", {"p=a \"b c\""}), "");
    TDump dump;
    // Waits for the dump, since the test does not rely on SHELLEXECUTE returning after the program
    // ends.
    ASSERT_TRUE(ReadDump(dump, true));
    EXPECT_EQ(dump.args, (std::vector<std::string>{"a", "b c"}));
    EXPECT_TRUE(Reaped(dump.pid));

    testsupport::TStorageLogCapture log;
    // With neither display variable set, the address cannot be opened on a desktop, even when the
    // tests run inside one.
    TEnvironmentGuard noDisplay("DISPLAY", nullptr);
    TEnvironmentGuard noWayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(Run("SHELLEXECUTE(\"http://localhost/\")"), "");
    EXPECT_TRUE(log.Contains("SHELLEXECUTE could not open http://localhost/"));
}

TEST_F(ProgramFunctionsTest, UntrustedRunsAreRefusedEveryOne) {
    for (const std::string name : {"EXECUTE", "EXECUTEASYNC", "SHELLEXECUTE"}) {
        SCOPED_TRACE(name);
        // The refusal is a script error, which Run turns into text that can be searched for the
        // function's name.
        const std::string result =
            Run(name + "(\"" + kProgram + "\")", {}, TScriptTrust::Untrusted);
        EXPECT_NE(result.find("The script function " + name + " is not allowed"), std::string::npos)
            << result;
    }
    EXPECT_NE(
        Run("CALLDLLFUNCTION(\"" + kLibrary + "\", \"Describe\")", {}, TScriptTrust::Untrusted)
            .find("CALLDLLFUNCTION is not allowed"),
        std::string::npos);
    // Gives a child started despite the refusal time to write its dump, whose absence then covers
    // the three program functions above.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(platform::FileExists(m_dump));
}

} // namespace
} // namespace vorlix::script
