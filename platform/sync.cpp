// sync.cpp - events, named events over Unix datagram sockets, and the instance lock.
//
// All events share one lock; each waiter has its own condition variable, registered with
// every event it waits on, so that a Set wakes exactly the waiters it releases.
#include "platform/sync.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/registry.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorlix::platform {

// Implements waitable events, lets other processes signal them by name, and provides a lock that
// one holder at a time can own. A wait puts a Waiter from its own stack into the list of each
// event, and Set or Pulse writes the releasing index into it before waking it. A named event adds
// a bound socket and a thread that turns each accepted datagram into a Set. Names become file
// names in the run folder through RunFileName, so owner, prober and signaller must agree on that
// folder.
struct TEvent::Waiter {
    std::condition_variable wake;
    int released = -1; // index of the event that released the wait
};

namespace {

// One lock for all events lets WaitForAnyEvent test several events and register with them in a
// single step, so no Set can slip in between.
std::mutex g_eventLock;

std::mutex g_runLock;
std::string g_runOverride;

sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison includes equality because the terminating zero needs a byte too: with the 108
    // bytes of Linux, the longest path is 107.
    if (path.size() >= sizeof(address.sun_path))
        ThrowSystemError("socket address", path, ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Connects a datagram socket to the socket at path, sending nothing: 0 when a process is bound
// to it, else the errno of the attempt (ECONNREFUSED for a socket left behind, ENOENT for none,
// EACCES for one that may not be reached).
int ConnectProbe(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return errno;
    // errno is taken before close, which could overwrite it.
    const int result =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0
                                                                                           : errno;
    ::close(probe);
    return result;
}

// True when a process is bound to the socket at path (a connect succeeds).
bool SomeoneListens(const sockaddr_un& address) {
    return ConnectProbe(address) == 0;
}

std::string NamedEventPath(std::string_view name) {
    // Uses RunFolder and not EnsureRunFolder, so probing or signalling does not create the folder.
    return JoinPath(RunFolder(), RunFileName(name, ".sock"));
}

} // namespace

// ---- Events ------------------------------------------------------------------------------

TEvent::TEvent(bool manualReset, bool initialState)
    : m_manualReset(manualReset), m_signalled(initialState) {}

// No wait may still be using the event at this point, since a wait erases its own entry from this
// list when it ends.
TEvent::~TEvent() {
    std::lock_guard guard(g_eventLock);
    m_waiters.clear();
}

void TEvent::Set() {
    std::lock_guard guard(g_eventLock);
    if (m_manualReset) {
        m_signalled = true;
        for (auto& [waiter, index] : m_waiters) {
            // A waiter already released by another event may still be in the list because its
            // thread has not run yet. Skipping it keeps the first index and leaves an auto-reset
            // signal for someone else.
            if (waiter->released < 0) {
                waiter->released = index;
                waiter->wake.notify_one();
            }
        }
        return;
    }
    for (auto& [waiter, index] : m_waiters) {
        if (waiter->released < 0) {
            waiter->released = index;
            waiter->wake.notify_one();
            return; // consumed by this waiter
        }
    }
    // With nobody to release, the signal is kept for the next wait. It is a flag and not a count,
    // so two Sets before a wait release only one.
    m_signalled = true;
}

void TEvent::Reset() {
    std::lock_guard guard(g_eventLock);
    m_signalled = false;
}

// Releases only those waiting now, all of them for manual reset and one for auto reset. The event
// ends unsignalled, so a Pulse with no waiter is lost.
void TEvent::Pulse() {
    std::lock_guard guard(g_eventLock);
    m_signalled = false;
    for (auto& [waiter, index] : m_waiters) {
        if (waiter->released < 0) {
            waiter->released = index;
            waiter->wake.notify_one();
            if (!m_manualReset)
                return;
        }
    }
}

// Only looks: an auto-reset event stays signalled, unlike after a successful wait.
bool TEvent::IsSet() const {
    std::lock_guard guard(g_eventLock);
    return m_signalled;
}

TWaitResult TEvent::Wait(std::chrono::milliseconds timeout) {
    TEvent* const self[] = {this};
    return WaitForAnyEvent(self, timeout) == 0 ? TWaitResult::Signaled : TWaitResult::Timeout;
}

int WaitForAnyEvent(std::span<TEvent* const> events, std::chrono::milliseconds timeout) {
    // Taken before the lock, so time spent getting the lock counts towards the timeout. A negative
    // timeout waits without limit and does not use the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(g_eventLock);
    // When several events are signalled the lowest index wins, and only that one is consumed if it
    // resets automatically.
    for (std::size_t i = 0; i < events.size(); ++i) {
        TEvent* event = events[i];
        if (event->m_signalled) {
            if (!event->m_manualReset)
                event->m_signalled = false;
            return static_cast<int>(i);
        }
    }
    // A zero timeout just tests the events. An empty list returns at once even with a negative
    // timeout, as nothing could ever end that wait.
    if (timeout == std::chrono::milliseconds::zero() || events.empty())
        return kWaitTimeout;

    TEvent::Waiter waiter;
    std::vector<std::list<std::pair<TEvent::Waiter*, int>>::iterator> entries;
    entries.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        entries.push_back(events[i]->m_waiters.insert(events[i]->m_waiters.end(),
                                                      {&waiter, static_cast<int>(i)}));

    // Testing the index, not the wake-up itself, makes spurious wake-ups harmless.
    const auto released = [&] { return waiter.released >= 0; };
    if (timeout < std::chrono::milliseconds::zero())
        waiter.wake.wait(lock, released);
    else
        waiter.wake.wait_until(lock, deadline, released);

    // The lock is held again here. The entries point at the waiter on this stack, so they must be
    // gone before the function returns.
    for (std::size_t i = 0; i < events.size(); ++i)
        events[i]->m_waiters.erase(entries[i]);
    // Decided by the index and not by whether time ran out: a Set may release the waiter just as
    // the deadline passes, and an auto-reset signal already handed over would otherwise be lost.
    return waiter.released >= 0 ? waiter.released : kWaitTimeout;
}

// ---- Run folder --------------------------------------------------------------------------

std::string RunFolder() {
    {
        // The order is the override, then a non-empty environment variable, then "run" beside the
        // registry folder.
        std::lock_guard guard(g_runLock);
        if (!g_runOverride.empty())
            return g_runOverride;
    }
    if (const char* env = std::getenv("VORLIX_RUN"); env != nullptr && *env != '\0')
        return env;
    return JoinPath(ParentFolder(RegistryFolder()), "run");
}

// An empty string removes the override. Named events that already exist keep the path they were
// bound to, while later signals look in the new folder.
void SetRunFolder(std::string folder) {
    std::lock_guard guard(g_runLock);
    g_runOverride = std::move(folder);
}

std::string EnsureRunFolder() {
    const std::string folder = RunFolder();
    if (!FolderExists(folder))
        MakeFolderTree(folder, kPrivateFolderMode);
    return folder;
}

// Upper and lower case share a file, and "!" becomes "-". A real "-" is written as %2d, so the two
// stay apart, and "/" becomes %2f, so a name cannot lead out of the folder. With the suffix .sock,
// "Global!App 1" gives global-app%201.sock.
std::string RunFileName(std::string_view name, std::string_view suffix) {
    static const char hex[] = "0123456789abcdef";
    std::string result;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_') {
            result += c;
        } else if (c >= 'A' && c <= 'Z') {
            result += static_cast<char>(c - 'A' + 'a');
        } else if (c == '!') {
            result += '-';
        } else {
            result += '%';
            result += hex[u >> 4];
            result += hex[u & 0xF];
        }
    }
    if (result.empty() || result == "." || result == "..")
        result = "%" + result;
    result.append(suffix);
    return result;
}

// ---- Named events ------------------------------------------------------------------------

TNamedEvent::TNamedEvent(std::string_view name, bool manualReset)
    : TEvent(manualReset, false), m_name(name) {
    m_socketPath = JoinPath(EnsureRunFolder(), RunFileName(name, ".sock"));
    // Built before the socket is opened, so a path that is too long throws with nothing to close.
    const sockaddr_un address = UnixAddress(m_socketPath);
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0)
        ThrowSystemError("socket", m_socketPath);
    // The destructor does not run when a constructor throws, so the descriptors are closed in the
    // handler below.
    try {
        const int on = 1;
        // Set before bind, so even the first datagram to arrive carries its sender's credentials;
        // ReceiveLoop refuses those without.
        if (::setsockopt(m_socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
            ThrowSystemError("setsockopt(SO_PASSCRED)", m_socketPath);
        auto bindIt = [&] {
            return ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        };
        if (bindIt() != 0) {
            if (errno != EADDRINUSE)
                ThrowSystemError("bind", m_socketPath);
            // Left behind by a process that died: replace it. A live owner keeps it.
            if (SomeoneListens(address))
                ThrowSystemError("bind", m_socketPath, EADDRINUSE);
            ::unlink(m_socketPath.c_str());
            if (bindIt() != 0)
                ThrowSystemError("bind", m_socketPath);
        }
        ::chmod(m_socketPath.c_str(), 0600);
        struct stat st {};
        // The inode lets the destructor tell its own socket file from one that another process has
        // since put at the same path.
        if (::stat(m_socketPath.c_str(), &st) == 0)
            m_socketIno = st.st_ino;
        m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stopFd < 0)
            ThrowSystemError("eventfd", m_socketPath);
        // Started last, because the thread uses both descriptors from its first step.
        m_receiver = std::thread([this] { ReceiveLoop(); });
    } catch (...) {
        if (m_stopFd >= 0)
            ::close(m_stopFd);
        ::close(m_socket);
        throw;
    }
}

TNamedEvent::~TNamedEvent() {
    const std::uint64_t one = 1;
    // Wakes the thread out of poll. It must be joined before the descriptors it polls are closed,
    // and before the base event it calls Set on goes away.
    [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    if (m_receiver.joinable())
        m_receiver.join();
    ::close(m_socket);
    ::close(m_stopFd);
    struct stat st {};
    if (::stat(m_socketPath.c_str(), &st) == 0 && st.st_ino == m_socketIno)
        ::unlink(m_socketPath.c_str());
}

void TNamedEvent::ReceiveLoop() {
    const uid_t self = ::geteuid();
    while (true) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is tested before the socket is read, so signals still queued at that moment are
        // dropped.
        if (fds[1].revents != 0)
            return;
        // Reads until the non-blocking socket is empty. The bytes received are not looked at: the
        // arrival of a datagram is the signal.
        while (true) {
            char data[64];
            iovec iov{data, sizeof data};
            // The CMSG macros read cmsghdr structures in this buffer, which a plain char array
            // would not be aligned for.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            msghdr message{};
            message.msg_iov = &iov;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_socket, &message, MSG_CMSG_CLOEXEC);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break; // EAGAIN: drained
            }
            // Starts as refused, so a message without credentials does not set the event. Accepted
            // senders run as this process's effective user or as root.
            bool allowed = false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                    c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                    ucred credentials{};
                    std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                    allowed = credentials.uid == self || credentials.uid == 0;
                }
            }
            if (allowed) {
                ++m_accepted;
                Set();
            } else {
                ++m_refused;
            }
        }
    }
}

TNamedEventProbe ProbeNamedEvent(std::string_view name, std::string* error) {
    const std::string path = NamedEventPath(name);
    // No event can be bound at a path too long for a socket address.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path))
        return TNamedEventProbe::None;
    const int result = ConnectProbe(UnixAddress(path));
    switch (result) {
    case 0:
        return TNamedEventProbe::Listening;
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
        return TNamedEventProbe::None;
    // Something other than absence stopped the connect, such as missing permission (EACCES). The
    // error text is written only in this case.
    default:
        if (error != nullptr)
            *error = "connect(" + path + "): " + std::strerror(result);
        return TNamedEventProbe::Unreachable;
    }
}

bool TrySignalNamedEvent(std::string_view name, std::string* error) {
    try {
        SignalNamedEvent(name);
        return true;
    } catch (const std::exception& e) {
        if (error != nullptr)
            *error = e.what();
        return false;
    }
}

// Returning without an exception means the datagram was queued or the queue was full, not that the
// event was set: the receiver still checks who sent it.
void SignalNamedEvent(std::string_view name) {
    const std::string path = NamedEventPath(name);
    const sockaddr_un address = UnixAddress(path);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        ThrowSystemError("socket", path);
    static const char kSignal[] = "SET";
    // MSG_DONTWAIT makes a full queue return EAGAIN instead of blocking the caller. The length
    // leaves out the terminating zero, so three bytes are sent.
    const ssize_t n = ::sendto(fd, kSignal, sizeof kSignal - 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int err = errno;
    ::close(fd);
    // A full queue means signals are waiting to be read: this one adds nothing.
    if (n < 0 && err != EAGAIN)
        ThrowSystemError("signal " + std::string(name) + ": sendto", path, err);
}

// ---- Instance lock -----------------------------------------------------------------------

std::optional<TInstanceLock> TInstanceLock::TryAcquire(std::string_view name) {
    std::string path = JoinPath(EnsureRunFolder(), RunFileName(name, ".lock"));
    // O_CLOEXEC matters for the lock: a program started from here would otherwise inherit the
    // descriptor and could hold the lock after this process ends. O_NOFOLLOW refuses a symbolic
    // link at the path.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        ThrowSystemError("open", path);
    // The lock belongs to this opening of the file, so a second attempt within the same process is
    // turned away too. It ends when the descriptor closes, even if the process dies, so a file
    // left in the folder does not mean the lock is held.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return std::nullopt;
        ThrowSystemError("flock", path, err);
    }
    // The holder's process id, for a person looking at the folder.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Written only once the lock is held, so a failed attempt leaves the holder's number alone.
    // Without the truncation, "99" written over "12345" would leave old digits behind.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return TInstanceLock(fd, std::move(path));
}

// The source is left with -1, so only one object closes the descriptor and gives up the lock.
TInstanceLock::TInstanceLock(TInstanceLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

TInstanceLock& TInstanceLock::operator=(TInstanceLock&& other) noexcept {
    if (this != &other) {
        // A lock this object already holds is released before it takes over the other one.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

TInstanceLock::~TInstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace vorlix::platform
