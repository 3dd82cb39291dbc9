// macros.h - the DDE macros: other programs on the server machine open and close the
// administration console by sending an execute request to the server's DDE conversation.
//
// The conversation is a Unix stream socket named "dde" in the run folder (platform/sync.h):
// one connection carries one execute request, its lines ending in CR LF or LF, sent until the
// client shuts down its sending side (or pauses for longer than the request time-out). The
// request is then run on the main thread and answered "OK" CR LF whatever its commands did,
// as a DDE execute is acknowledged. Only the server's own user and root may send: the peer's
// uid is checked (SO_PEERCRED) and other peers are closed without a reading.
//
// ExecuteDDEMacros runs the lines: each is split at its first blank into the command (upper
// cased and looked up in the vocabulary "OPENCONSOLE" 1, "CLOSECONSOLE" 2, "RUNSCRIPT" 3;
// unknown commands are ignored) and its argument, and ExecuteDDECommand acts. OPENCONSOLE
// needs the console access password as its argument when the configuration restricts access
// (compared exactly and in constant time, never logged; an empty configured password lets
// nobody in). The console is reached through TConsoleLink. Main thread, except the server's
// own thread, which only reads requests. This unit does not include Qt.
#pragma once

#include "storage/misclists.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlix::runtime {

// The command numbers of the vocabulary.
enum : int { ddeOpenConsole = 1, ddeCloseConsole = 2, ddeRunScript = 3 };

// "OPENCONSOLE" 1, "CLOSECONSOLE" 2, "RUNSCRIPT" 3; built on first use.
const storage::TVocabulary& DDEVocabulary();

// Runs each line of an execute request in order (main thread).
void ExecuteDDEMacros(const std::vector<std::string>& lines);
// The action of one command (main thread).
void ExecuteDDECommand(int number, const std::string& argument);

// The lines of a request: split at LF, a CR before it dropped; a last line without an end
// counts; empty lines are kept (they are ignored as unknown commands).
std::vector<std::string> SplitDDERequest(std::string_view request);

// The socket's file name in the run folder.
inline constexpr const char* kDDESocketName = "dde";
// The largest request read; the rest is dropped.
inline constexpr std::size_t kDDEMaxRequest = 64 * 1024;

// The main form's DDE conversation. The socket is bound at construction (a socket left by a
// dead process is replaced; a live one throws std::system_error with EADDRINUSE) and removed at
// destruction. Its thread accepts one connection at a time, reads the request and hands the
// lines to the execute handler on the main thread (platform::Synchronize).
class TDDEServer {
public:
    using TExecuteMacro = std::function<void(const std::vector<std::string>& lines)>;

    explicit TDDEServer(TExecuteMacro onExecuteMacro,
                        std::chrono::milliseconds requestTimeout = std::chrono::seconds(5));
    ~TDDEServer();
    TDDEServer(const TDDEServer&) = delete;
    TDDEServer& operator=(const TDDEServer&) = delete;

    const std::string& SocketPath() const { return m_socketPath; }
    // Requests run / connections refused (another user) so far.
    std::uint64_t ExecutedCount() const { return m_executed.load(); }
    std::uint64_t RefusedCount() const { return m_refused.load(); }

private:
    void AcceptLoop();
    void Serve(int connection);

    TExecuteMacro m_onExecuteMacro;
    std::chrono::milliseconds m_requestTimeout;
    std::string m_socketPath;
    int m_socket = -1;
    int m_stopFd = -1;
    std::uint64_t m_socketIno = 0;
    std::atomic<std::uint64_t> m_executed{0};
    std::atomic<std::uint64_t> m_refused{0};
    std::thread m_thread;
};

} // namespace vorlix::runtime
