// macros.cpp - the DDE conversation's socket and the macro commands.
#include "runtime/macros.h"

#include "platform/mainthread.h"
#include "platform/sync.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/misc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace vorlix::runtime {

namespace {

// Compares without leaving the length of the common start in the time taken.
bool SamePassword(std::string_view given, std::string_view wanted) {
    // The length check sets the result but does not return early; the loop still runs over the
    // longer text, with missing characters read as 0.
    unsigned char difference = given.size() == wanted.size() ? 0 : 1;
    const std::size_t n = std::max(given.size(), wanted.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char b = i < wanted.size() ? static_cast<unsigned char>(wanted[i]) : 0;
        difference |= static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}

// Whether the console may be opened with this argument.
bool ConsoleAccessGranted(const std::string& argument) {
    // Without a configuration there is nothing to check the argument against, so access is
    // refused.
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return false;
    }
    const auto settings = config->Settings();
    if (!settings->m_RestrictAccess) {
        return true;
    }
    // No empty password opens anything.
    if (settings->m_AccessPassword.empty()) {
        return false;
    }
    // The argument is compared exactly as it came: letter case counts, and so does a second blank
    // after the command word.
    return SamePassword(argument, settings->m_AccessPassword);
}

// The default for code reads errno at the call, before building the message can change it. Callers
// whose errno is already stale pass the code themselves.
[[noreturn]] void ThrowSocketError(const char* what, const std::string& path, int code = errno) {
    throw std::system_error(code, std::generic_category(), std::string(what) + " " + path);
}

sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, so a path as long as sun_path is already too
    // long; it is rejected rather than cut, which would name another file.
    if (path.size() >= sizeof address.sun_path) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "DDE socket " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A socket file outlives the process that bound it, so its existence proves nothing; a connection
// succeeds only while a process listens. The probe closes without sending, which a live server
// reads as an empty request and runs nothing.
bool SomeoneListens(const sockaddr_un& address) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const bool listening =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return listening;
}

// A file descriptor closed when the scope ends.
struct TFd {
    int fd;
    ~TFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

const storage::TVocabulary& DDEVocabulary() {
    // Built once on first use and kept until the program ends, so the returned reference stays
    // valid. The words are in capitals because ExecuteDDEMacros looks commands up in capitals.
    static const std::unique_ptr<storage::TVocabulary> vocabulary = [] {
        auto words = std::make_unique<storage::TVocabulary>();
        words->AddWord("OPENCONSOLE", ddeOpenConsole);
        words->AddWord("CLOSECONSOLE", ddeCloseConsole);
        words->AddWord("RUNSCRIPT", ddeRunScript);
        return words;
    }();
    return *vocabulary;
}

void ExecuteDDEMacros(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // Only the first blank separates: "openconsole abc def" gives the command "openconsole"
        // and the argument "abc def". Without a blank, find returns npos and the whole line is the
        // command.
        const std::size_t blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string argument =
            blank == std::string::npos ? std::string() : line.substr(blank + 1);
        // Only the command is put in capitals; the argument may be a password and keeps its letter
        // case.
        const int number = DDEVocabulary().Lookup(storage::UpperCase(command));
        // Zero stands for an unknown word: that line is skipped and the following ones still run.
        if (number != 0) {
            ExecuteDDECommand(number, argument);
        }
    }
}

void ExecuteDDECommand(int number, const std::string& argument) {
    switch (number) {
    case ddeOpenConsole:
        if (!ConsoleAccessGranted(argument)) {
            return;
        }
        // Shown and brought to the front.
        ConsoleLink().ShowConsole();
        break;
    case ddeCloseConsole:
        if (ConsoleLink().ConsoleVisible()) {
            ConsoleLink().HideConsole();
        }
        break;
    default:
        // RUNSCRIPT is accepted and does nothing.
        break;
    }
}

// Cuts at LF and drops one CR before it, so both line ends work. "A\r\n\nB" gives "A", an empty
// line and "B"; a final LF adds no empty line, and an empty request gives no lines.
std::vector<std::string> SplitDDERequest(std::string_view request) {
    std::vector<std::string> lines;
    while (!request.empty()) {
        const std::size_t end = request.find('\n');
        std::string_view line = request.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        request.remove_prefix(end + 1);
    }
    return lines;
}

// ---- the socket ---------------------------------------------------------------------------

TDDEServer::TDDEServer(TExecuteMacro onExecuteMacro, std::chrono::milliseconds requestTimeout)
    : m_onExecuteMacro(std::move(onExecuteMacro)), m_requestTimeout(requestTimeout) {
    m_socketPath = platform::EnsureRunFolder();
    if (!m_socketPath.empty() && m_socketPath.back() != '/') {
        m_socketPath += '/';
    }
    m_socketPath += kDDESocketName;
    // Done before any descriptor is opened, so a path that is too long can throw without leaving
    // anything to close.
    const sockaddr_un address = UnixAddress(m_socketPath);
    // Non-blocking, so that accept4 cannot hang when a client reported by poll has gone before it
    // is accepted.
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) {
        ThrowSocketError("socket", m_socketPath);
    }
    try {
        auto bindIt = [&] {
            return ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        };
        if (bindIt() != 0) {
            if (errno != EADDRINUSE) {
                ThrowSocketError("bind", m_socketPath);
            }
            // Left behind by a process that died: replace it. A live owner keeps it.
            if (SomeoneListens(address)) {
                // The code is given explicitly because the probe's own calls may have changed
                // errno since bind failed.
                ThrowSocketError("bind", m_socketPath, EADDRINUSE);
            }
            ::unlink(m_socketPath.c_str());
            if (bindIt() != 0) {
                ThrowSocketError("bind", m_socketPath);
            }
        }
        ::chmod(m_socketPath.c_str(), 0600);
        struct stat st {};
        if (::stat(m_socketPath.c_str(), &st) == 0) {
            // The destructor compares this inode number, so that it removes the socket file only
            // while the path still leads to the same file.
            m_socketIno = st.st_ino;
        }
        if (::listen(m_socket, 8) != 0) {
            ThrowSocketError("listen", m_socketPath);
        }
        m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stopFd < 0) {
            ThrowSocketError("eventfd", m_socketPath);
        }
        // Started last, because the loop uses both descriptors as soon as it runs.
        m_thread = std::thread([this] { AcceptLoop(); });
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptors
        // are closed here.
        if (m_stopFd >= 0) {
            ::close(m_stopFd);
        }
        ::close(m_socket);
        throw;
    }
}

TDDEServer::~TDDEServer() {
    const std::uint64_t one = 1;
    // Makes the eventfd readable, which wakes both AcceptLoop and a Serve waiting for input.
    // Neither reads the counter, so the signal stays set and is seen by each of them in turn. The
    // join must come before the closes, or the thread could poll closed descriptors.
    [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::close(m_socket);
    ::close(m_stopFd);
    struct stat st {};
    if (::stat(m_socketPath.c_str(), &st) == 0 && st.st_ino == m_socketIno) {
        ::unlink(m_socketPath.c_str());
    }
}

void TDDEServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            LogEvent(lcErrors, 0, std::string("DDE: poll failed: ") + std::strerror(errno));
            return;
        }
        // The stop signal is looked at before the listening socket, so connections still queued at
        // shutdown are not served.
        if (fds[1].revents != 0) {
            return;
        }
        const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        // Closes the connection at the end of each round, also when Serve throws.
        TFd guard{connection};
        try {
            Serve(connection);
        } catch (...) {
            LogCurrentException("DDE execute");
        }
    }
}

void TDDEServer::Serve(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, not the client. Only the user this process runs as
    // and root may send macros.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        (peer.uid != ::geteuid() && peer.uid != 0)) {
        ++m_refused;
        LogEvent(lcAlerts, 0,
                 "DDE: refused a request from uid " + std::to_string(static_cast<long>(peer.uid)));
        return;
    }
    // The request: until the client stops sending, pauses too long, or the limit is reached.
    std::string request;
    char buffer[4096];
    // One deadline covers the whole request: bytes that trickle in do not extend it, since each
    // poll gets only the time left.
    const auto deadline = std::chrono::steady_clock::now() + m_requestTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fds[2] = {{connection, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || fds[1].revents != 0) {
            if (fds[1].revents != 0) {
                return; // the server goes: the request is not run
            }
            // When the time is up, the loop ends and whatever has arrived so far is run as the
            // request.
            break;
        }
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the client has finished sending, the normal end of a request.
        if (n <= 0) {
            break;
        }
        // A read may bring more than still fits; the excess is cut off so the request never grows
        // past kDDEMaxRequest.
        const std::size_t room = kDDEMaxRequest - request.size();
        request.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        if (request.size() >= kDDEMaxRequest) {
            break;
        }
    }
    const std::vector<std::string> lines = SplitDDERequest(request);
    if (!lines.empty() && m_onExecuteMacro) {
        const TExecuteMacro& execute = m_onExecuteMacro;
        // The lambda refers to locals of this function, so they must outlive its run. Exceptions
        // are caught and logged inside it, so they do not pass through Synchronize.
        platform::Synchronize([&execute, &lines] {
            try {
                execute(lines);
            } catch (...) {
                LogCurrentException("ExecuteDDEMacros");
            }
        });
    }
    // Requests without any line are counted and answered too.
    ++m_executed;
    static constexpr char kAnswer[] = "OK\r\n";
    [[maybe_unused]] const ssize_t sent =
        ::send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
}

} // namespace vorlix::runtime
