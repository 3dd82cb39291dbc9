// sync.h - synchronisation: critical sections (recursive), events with manual or automatic
// reset and timed waits on one or several of them, the named events another process of the
// same user can signal, and the single-instance lock.
//
// Named events ("Vorlix!TrayIcon", "Vorlix!Console", "Vorlix!ShutDown") are Unix datagram
// sockets in the run folder (RunFolder(): $VORLIX_RUN, else "run/" beside the registry
// folder; made 0700). The receiver asks for the sender's credentials (SO_PASSCRED) and sets
// the event only for a datagram from its own uid or from root; others are refused and
// counted. The single-instance lock ("Vorlix!Instance") is an exclusive flock on a file in
// the run folder: the kernel releases it when the process dies. Names become file names by
// RunFileName.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>

namespace vorlix::platform {

// A recursive lock. Enter/Leave or lock/unlock (so std::scoped_lock works too).
class TCriticalSection {
public:
    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a critical section for its scope.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& section) : m_section(section) {
        m_section.Enter();
    }
    ~TCriticalSectionGuard() { m_section.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& m_section;
};

enum class TWaitResult { Signaled, Timeout };

constexpr std::chrono::milliseconds kInfinite{-1};

// An event as on the original platform. A manual-reset event stays signalled until Reset and
// releases every waiter; an auto-reset event releases one waiter and resets itself. Pulse
// releases the waiters present at that moment (all for manual reset, one for auto reset) and
// leaves the event reset; with nobody waiting it does nothing.
class TEvent {
public:
    explicit TEvent(bool manualReset = true, bool initialState = false);
    virtual ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void Set();
    void Reset();
    void Pulse();
    bool IsSet() const;
    bool IsManualReset() const { return m_manualReset; }

    // Waits until signalled or the time-out passes (kInfinite: no limit).
    TWaitResult Wait(std::chrono::milliseconds timeout = kInfinite);

    struct Waiter;

private:
    friend int WaitForAnyEvent(std::span<TEvent* const>, std::chrono::milliseconds);
    bool m_manualReset;
    bool m_signalled;
    std::list<std::pair<Waiter*, int>> m_waiters; // guarded by the events' common lock
};

constexpr int kWaitTimeout = -1;

// Waits until any of the events is signalled; returns the index of the one that released the
// wait (the first signalled one in order when several are), or kWaitTimeout. An auto-reset
// event that releases the wait is reset; others are left alone.
int WaitForAnyEvent(std::span<TEvent* const> events, std::chrono::milliseconds timeout = kInfinite);

// ---- Run folder and cross-process names ---------------------------------------------------

// The run folder: SetRunFolder's text when set (tests), else $VORLIX_RUN, else "run" beside
// the registry folder. EnsureRunFolder makes it (mode 0700) when missing and returns it.
std::string RunFolder();
void SetRunFolder(std::string folder); // empty restores the default
std::string EnsureRunFolder();

// The file name of a cross-process name: letters and digits (lower case), "." and "_" kept,
// "!" becomes "-", every other byte "%XX"; then the suffix. "Vorlix!TrayIcon" + ".sock" gives
// "vorlix-trayicon.sock".
std::string RunFileName(std::string_view name, std::string_view suffix);

// An event that other processes can set by name. The receiving socket is bound at creation
// (a stale socket of a dead process is replaced; a live one throws EADDRINUSE) and removed at
// destruction. A thread of its own receives the datagrams. In this process it is a TEvent
// like any other (Set, Pulse, WaitForAnyEvent).
class TNamedEvent : public TEvent {
public:
    explicit TNamedEvent(std::string_view name, bool manualReset = true);
    ~TNamedEvent() override;

    const std::string& Name() const { return m_name; }
    const std::string& SocketPath() const { return m_socketPath; }
    // Datagrams accepted / refused (wrong uid, no credentials) so far.
    std::uint64_t AcceptedCount() const { return m_accepted.load(); }
    std::uint64_t RefusedCount() const { return m_refused.load(); }

private:
    void ReceiveLoop();

    std::string m_name;
    std::string m_socketPath;
    int m_socket = -1;
    int m_stopFd = -1;
    ino_t m_socketIno = 0;
    std::atomic<std::uint64_t> m_accepted{0};
    std::atomic<std::uint64_t> m_refused{0};
    std::thread m_receiver;
};

// What a look at a named event's socket finds, without sending anything: a process bound to
// it (Listening); no socket, or one left by a process that died (None); or a socket this
// process may not reach, such as one in a run folder it may not enter (Unreachable; error
// holds the reason). A server that cannot be reached is not known to be gone.
enum class TNamedEventProbe { None, Listening, Unreachable };
TNamedEventProbe ProbeNamedEvent(std::string_view name, std::string* error = nullptr);

// Signals the named event of the server (in the run folder). Throws std::system_error naming
// the event's socket when nobody listens (ENOENT or ECONNREFUSED) or it may not be reached.
void SignalNamedEvent(std::string_view name);
// The same without throwing: false with the reason in error.
bool TrySignalNamedEvent(std::string_view name, std::string* error = nullptr);

// The single-instance lock: an exclusive flock on RunFolder()/RunFileName(name, ".lock"),
// held while the object lives and released by the kernel when the process ends.
class TInstanceLock {
public:
    // The lock, or nothing when another process (or another holder in this one) has it.
    // Throws std::system_error when the lock file cannot be opened.
    static std::optional<TInstanceLock> TryAcquire(std::string_view name);

    TInstanceLock(TInstanceLock&& other) noexcept;
    TInstanceLock& operator=(TInstanceLock&& other) noexcept;
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;
    ~TInstanceLock();

    const std::string& Path() const { return m_path; }

private:
    TInstanceLock(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd = -1;
    std::string m_path;
};

} // namespace vorlix::platform
