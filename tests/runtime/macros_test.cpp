// macros_test.cpp - the DDE macros: the commands and the console password through a recording
// console link, and the conversation's socket in a temporary run folder driven by real clients
// (socat, Python's socket module) while the test's main thread runs the execute requests; a
// client of another user is refused.
#include "runtime/macros.h"

#include "platform/sync.h"
#include "runtime/consolelink.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/mainthreadqueue.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorlix::runtime {
namespace {

// Takes the place of the real console: each show or hide is appended to calls, so the tests can
// check both the order and the number of actions, and visible follows the latest one as the answer
// to ConsoleVisible.
class TRecordingConsole final : public TConsoleLink {
public:
    void ShowConsole() override {
        calls.push_back("show");
        visible = true;
    }
    void HideConsole() override {
        calls.push_back("hide");
        visible = false;
    }
    bool ConsoleVisible() override { return visible; }
    std::vector<std::string> calls;
    bool visible = false;
};

class DDEMacros : public ::testing::Test {
protected:
    // The run folder is set before a test builds its TDDEServer, because the socket's path is
    // derived from it.
    DDEMacros() {
        m_config = std::make_unique<storage::TConfig>(m_db.Path(), testsupport::QuietEnvironment());
        SetServerConfig(m_config.get());
        SetConsoleLink(&m_console);
        platform::SetRunFolder(m_run.Path() + "/run");
    }
    // The body runs before the members are destroyed, so the process-wide pointers are cleared
    // while m_console and m_config still exist.
    ~DDEMacros() override {
        platform::SetRunFolder("");
        SetConsoleLink(nullptr);
        SetServerConfig(nullptr);
    }
    void Restrict(bool restrict, const std::string& password) {
        m_config->ChangeSettings([&](storage::TServerSettings& s) {
            s.m_RestrictAccess = restrict;
            s.m_AccessPassword = password;
        });
    }
    // Runs a shell command line on another thread while this one runs the execute requests;
    // its standard output.
    std::string RunClient(const std::string& commandLine) {
        // The client gets its answer only after the main thread has run the request, so reading
        // its output on the main thread would wait for itself. The done flag is set last, after
        // the output is complete, and output is read only after the join.
        std::atomic<bool> done{false};
        std::string output;
        std::thread client([&] {
            if (FILE* pipe = ::popen(commandLine.c_str(), "r")) {
                char buffer[256];
                std::size_t n = 0;
                while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                    output.append(buffer, n);
                }
                ::pclose(pipe);
            }
            done = true;
        });
        // EXPECT rather than ASSERT, so that a timeout still reaches the join; destroying a
        // joinable std::thread would end the whole test program.
        EXPECT_TRUE(m_queue.RunUntil([&] { return done.load(); }));
        client.join();
        return output;
    }

    testsupport::TTempDatabase m_db{"vorlix-dde"};
    testsupport::TTempFolder m_run{"vorlix-dderun"};
    std::unique_ptr<storage::TConfig> m_config;
    TRecordingConsole m_console;
    testsupport::TMainThreadQueue m_queue;
};

TEST_F(DDEMacros, CommandsPasswordsAndLinesActAsWritten) {
    // The lines are run as one request; calls is the complete expected record, so an empty list
    // means the console was not touched.
    struct Case {
        const char* name;
        bool restrict;
        const char* password;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    // One blank separates the command from its argument: "OPENCONSOLE  Secret" yields " Secret",
    // which differs from "Secret". With an empty configured password even an equal, empty argument
    // is turned away.
    const Case cases[] = {
        {"lower case opens without a password", false, "", {"openconsole"}, {"show"}},
        {"an argument is ignored without restriction", false, "", {"OPENCONSOLE junk"}, {"show"}},
        {"the right password opens", true, "Secret", {"OPENCONSOLE Secret"}, {"show"}},
        {"another letter case does not", true, "Secret", {"OPENCONSOLE secret"}, {}},
        {"two blanks keep one in the argument", true, "Secret", {"OPENCONSOLE  Secret"}, {}},
        {"a missing password does not", true, "Secret", {"OPENCONSOLE"}, {}},
        {"an empty configured password lets nobody in",
         true,
         "",
         {"OPENCONSOLE", "OPENCONSOLE "},
         {}},
        {"close then open, in order",
         false,
         "",
         {"CLOSECONSOLE", "OPENCONSOLE"},
         {"show", "hide", "show"}},
        {"unknown commands and RUNSCRIPT do nothing",
         false,
         "",
         {"RUNSCRIPT x.vqs", "FORMAT C:", "", "OPEN CONSOLE"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restrict(c.restrict, c.password);
        // All cases share one console, so its record and visibility are reset before each.
        m_console.calls.clear();
        m_console.visible = false;
        // The close-then-open case starts with the console shown.
        if (c.lines.size() == 2 && c.lines[0] == "CLOSECONSOLE") {
            // This preparing call is recorded too, which is why that case expects three calls,
            // beginning with "show".
            ExecuteDDEMacros({"OPENCONSOLE"});
        }
        ExecuteDDEMacros(c.lines);
        EXPECT_EQ(m_console.calls, c.calls);
    }
}

TEST_F(DDEMacros, RequestsSplitAtEitherLineEnd) {
    // CR LF counts as one line end, not two, and the last line needs none.
    EXPECT_EQ(SplitDDERequest("CLOSECONSOLE\r\nOPENCONSOLE pw\nRUNSCRIPT"),
              (std::vector<std::string>{"CLOSECONSOLE", "OPENCONSOLE pw", "RUNSCRIPT"}));
    // A closing line end adds no further line: "a", an empty line, and nothing after it.
    EXPECT_EQ(SplitDDERequest("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_TRUE(SplitDDERequest("").empty());
}

TEST_F(DDEMacros, RealClientsReachTheConsoleThroughTheSocket) {
    TDDEServer server([](const std::vector<std::string>& lines) { ExecuteDDEMacros(lines); });
    EXPECT_EQ(server.SocketPath(), m_run.Path() + "/run/dde");
    struct stat st {};
    ASSERT_EQ(::stat(server.SocketPath().c_str(), &st), 0);
    // The mask strips the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // socat sends the line and half-closes; the answer comes once the request has run.
    EXPECT_EQ(
        RunClient("printf 'openconsole\\r\\n' | socat -t 30 - UNIX-CONNECT:" + server.SocketPath()),
        "OK\r\n");
    EXPECT_EQ(m_console.calls, (std::vector<std::string>{"show"}));

    // Python: two lines in one request, acted on in order; a wrong password is answered OK too.
    Restrict(true, "Secret");
    // The line breaks are real ones inside the shell's single quotes and separate the Python
    // statements. The script takes the socket path as argv[1] and the request, which each call
    // appends, as argv[2].
    const std::string python = "python3 -c 'import socket,sys\n"
                               "s=socket.socket(socket.AF_UNIX)\n"
                               "s.connect(sys.argv[1])\n"
                               "s.sendall(sys.argv[2].encode())\n"
                               "s.shutdown(socket.SHUT_WR)\n"
                               "sys.stdout.write(s.recv(64).decode())' " +
                               server.SocketPath();
    m_console.calls.clear();
    EXPECT_EQ(RunClient(python + " 'CLOSECONSOLE\r\nOPENCONSOLE Secret\r\n'"), "OK\r\n");
    EXPECT_EQ(m_console.calls, (std::vector<std::string>{"hide", "show"}));
    m_console.calls.clear();
    // This request has no line end; the client's half-close alone completes it.
    EXPECT_EQ(RunClient(python + " 'OPENCONSOLE SECRET'"), "OK\r\n");
    EXPECT_TRUE(m_console.calls.empty());
    // Requests are counted, not lines: one from socat and two from Python, the one with the wrong
    // password included.
    EXPECT_EQ(server.ExecutedCount(), 3u);
    EXPECT_EQ(server.RefusedCount(), 0u);
}

TEST_F(DDEMacros, AClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    TDDEServer server([](const std::vector<std::string>& lines) { ExecuteDDEMacros(lines); });
    // Even with the folder and the socket opened to everybody, the peer's uid decides.
    ::chmod(m_run.Path().c_str(), 0755);
    ::chmod((m_run.Path() + "/run").c_str(), 0755);
    ::chmod(server.SocketPath().c_str(), 0666);
    const std::string path = server.SocketPath();
    // -1 means still running; no exit status of the child can equal it.
    std::atomic<int> status{-1};
    std::thread client([&] {
        // The child's exit status tells how far it came: 3 could not change user, 4 could not
        // connect, 5 got an answer, 0 was cut off without one. It leaves by _exit so that the test
        // program's own exit handlers do not run twice.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first, since after giving up root's uid the process may no longer
            // change it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::_exit(4);
            }
            static const char request[] = "OPENCONSOLE\r\n";
            // The server may already have closed the connection; without MSG_NOSIGNAL the SIGPIPE
            // would kill the child and the status would be 99 instead of 0. The size less one
            // leaves out the terminating null.
            [[maybe_unused]] ssize_t sent = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char answer[16];
            // Closed (or reset) without an answer.
            ::_exit(::recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 5);
        }
        int code = 0;
        ::waitpid(child, &code, 0);
        status = WIFEXITED(code) ? WEXITSTATUS(code) : 99;
    });
    EXPECT_TRUE(m_queue.RunUntil([&] { return status.load() != -1; }));
    client.join();
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(server.RefusedCount(), 1u);
    EXPECT_EQ(server.ExecutedCount(), 0u);
    EXPECT_TRUE(m_console.calls.empty());
}

} // namespace
} // namespace vorlix::runtime
