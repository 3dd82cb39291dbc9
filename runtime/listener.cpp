// listener.cpp - the service listeners, the session factories and starting services by kind.
#include "runtime/listener.h"

#include "platform/clock.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "storage/config.h"
#include "storage/misclists.h"
#include "storage/miscsys.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;

// One TServiceListener class serves all these protocols, and a row holds what differs. A null text
// switches its log line or reply off, and a null exceptionPlace makes Execute run the loop without
// catching anything. In the HTTP busyReply the Content-Length of 40 is the sentence's 38
// characters plus CR LF, so the two must change together.
constexpr TListenerKind kListenerKinds[] = {
    {
        .kind = storage::kServiceSMTP,
        .className = "TSMTPListen",
        .sessionName = "SMTP (",
        .loadLine = "SMTP Service Loading on ",
        .closeLine = "SMTP Closing on ",
        .statusText = "SMTP Server|<accepting connections>",
        .state = 22,
        .errorName = "SMTP Mail Server",
        .fallbackPort = 25,
        .acceptLine = "SMTP: (Accept) Receiving connection from ",
        .firewallLine = "SMTP: (Firewall) Denying connection to ",
        .limitLine = "SMTP: (Socket Limit) Denying connection to ",
        .busyReply = "421 too many connections, try again later\r\n",
        .exceptionPlace = "SMTP Server -- Will attempt to restart server in 10 seconds...",
        .shutdownTest = TShutdownTest::AfterFailedAccept,
        .admitsOneMore = false,
        .restartsAfterAcceptError = true,
        .endsInOrderWhileShuttingDown = false,
    },
    {
        .kind = storage::kServicePOP3,
        .className = "TPOP3Listen",
        .sessionName = nullptr,
        .loadLine = "POP3 Service Loading on ",
        .closeLine = "POP3 Service Closing on ",
        .statusText = "POP3 Server|<accepting connections>",
        .state = 21,
        .errorName = "POP3 Mail Server",
        .fallbackPort = 110,
        .acceptLine = "POP3: (Accept) Receiving connection from ",
        .firewallLine = "POP3: (Firewall) Denying connection to ",
        .limitLine = "POP3: (Socket Limit) Denying connection to ",
        .busyReply = "-ERR too many connections, try again later\r\n",
        .exceptionPlace = "POP3 Server -- Will attempt to restart server in 10 seconds...",
        .shutdownTest = TShutdownTest::AfterFailedAccept,
        .admitsOneMore = false,
        .restartsAfterAcceptError = true,
        .endsInOrderWhileShuttingDown = false,
    },
    {
        .kind = storage::kServiceNNTP,
        .className = "TNNTPListen",
        .sessionName = nullptr,
        .loadLine = "NNTP Service Loading on ",
        .closeLine = "NNTP Service Closing on ",
        .statusText = "NNTP Server|<accepting connections>",
        .state = 23,
        .errorName = "NNTP News Server",
        .fallbackPort = 119,
        .acceptLine = "NNTP: (Accept) Receiving connection from ",
        .firewallLine = "NNTP: (Firewall) Denying connection to ",
        .limitLine = "NNTP: (Socket Limit) Denying connection to ",
        .busyReply = "400 too many connections, try again later\r\n",
        .exceptionPlace = "NNTP Server -- Will attempt to restart server in 10 seconds...",
        .shutdownTest = TShutdownTest::AfterFailedAccept,
        .admitsOneMore = false,
        .restartsAfterAcceptError = true,
        .endsInOrderWhileShuttingDown = false,
    },
    {
        .kind = storage::kServiceHTTP,
        .className = "THTTPListen",
        .sessionName = nullptr,
        .loadLine = "HTTP Service Loading on ",
        .closeLine = "HTTP Service Closing on ",
        .statusText = "HTTP Web Server|<accepting connections>",
        .state = 23,
        .errorName = "HTTP Web Server",
        .fallbackPort = 80,
        .acceptLine = nullptr,
        .firewallLine = "HTTP: (Firewall) Denying connection to ",
        .limitLine = "HTTP: (Socket Limit) Denying connection to ",
        .busyReply = "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 40\r\nConnection: close\r\nRetry-After: 5\r\n\r\n"
                     "Too many connections, try again later.\r\n",
        .exceptionPlace = "HTTP Server -- Will attempt to restart server in 10 seconds...",
        .shutdownTest = TShutdownTest::BeforeAccept,
        .admitsOneMore = false,
        .restartsAfterAcceptError = true,
        .endsInOrderWhileShuttingDown = false,
    },
    {
        .kind = storage::kServiceProxy,
        .className = "THTTPPListen",
        .sessionName = nullptr,
        .loadLine = "PROXY Service Loading on ",
        .closeLine = "PROXY Service Closing on ",
        .statusText = "Proxy Server|<accepting connections>",
        .state = 23,
        .errorName = "Proxy Server",
        .fallbackPort = 8080,
        .acceptLine = "Proxy: (Accept) Receiving connection from ",
        .firewallLine = "Proxy: (Firewall) Denying connection to ",
        .limitLine = "Proxy: (Socket Limit) Denying connection to ",
        .busyReply = nullptr,
        .exceptionPlace = nullptr,
        .shutdownTest = TShutdownTest::Never,
        .admitsOneMore = false,
        .restartsAfterAcceptError = false,
        .endsInOrderWhileShuttingDown = true,
    },
    {
        .kind = storage::kServiceLog,
        .className = "TLogServerListen",
        .sessionName = "LOG (",
        .loadLine = nullptr,
        .closeLine = nullptr,
        .statusText = "LOG Server|<accepting connections>",
        .state = 44,
        .errorName = "LOG Server",
        .fallbackPort = 5001,
        .acceptLine = nullptr,
        .firewallLine = nullptr,
        .limitLine = nullptr,
        .busyReply = nullptr,
        .exceptionPlace = nullptr,
        .shutdownTest = TShutdownTest::BeforeAccept,
        .admitsOneMore = true,
        .restartsAfterAcceptError = true,
        .endsInOrderWhileShuttingDown = true,
    },
    {
        .kind = storage::kServiceFinger,
        .className = "TFingerListen",
        .sessionName = nullptr,
        .loadLine = nullptr,
        .closeLine = nullptr,
        .statusText = "Finger Server|<accepting connections>",
        .state = 23,
        .errorName = "Finger Server",
        .fallbackPort = 79,
        .acceptLine = nullptr,
        .firewallLine = nullptr,
        .limitLine = nullptr,
        .busyReply = nullptr,
        .exceptionPlace = nullptr,
        .shutdownTest = TShutdownTest::BeforeAccept,
        .admitsOneMore = false,
        .restartsAfterAcceptError = true,
        .endsInOrderWhileShuttingDown = true,
    },
};

// A burst of new clients waits in the kernel's queue, not in its retries of a refused SYN.
constexpr int kListenBacklog = SOMAXCONN;
// One pass of the accept loop waits this long for a client: an abort, shut-down or a changed
// port is seen within it.
constexpr auto kAcceptPollStep = 250ms;
// The pause after an accept that failed for want of descriptors or memory.
constexpr auto kShortageBackOff = 250ms;

// Zero means that no test value is set and RestartDelay answers 10 seconds. It is atomic because a
// listener may read it while another thread sets it.
std::atomic<std::int64_t> g_restartDelayMs{0};

std::chrono::milliseconds RestartDelay() {
    const std::int64_t ms = g_restartDelayMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(10s);
}

// Both arrays are indexed by service kind, and their size must agree with the bound in ValidKind.
// The one lock covers only the copying in and out: callers copy a function under it and call it
// after the release, so a factory or starter may use these tables itself.
struct TTables {
    std::mutex lock;
    std::array<TSessionFactory, 8> factories;
    std::array<TServiceStarter, 8> starters;
    std::function<int()> acceptFault;
};

TTables& Tables() {
    static TTables tables;
    return tables;
}

// The live sessions of each listener by client address.
struct TClientCounts {
    std::mutex lock;
    // The key is the listener's identity with the client's address. CountClient erases an entry
    // that falls to zero, so the map does not grow with every address ever seen.
    std::map<std::pair<std::int32_t, std::string>, int> counts;
};

TClientCounts& ClientCounts() {
    static TClientCounts counts;
    return counts;
}

// The live sessions of each listener, so that a new client at the limit can take the place of
// one that sits idle. A session is listed from its constructor to its destructor, so a pointer
// read under the lock is to a live object.
struct TSessionRegistry {
    // DisplaceIdleSession holds this lock while it reads and aborts a session, and the session's
    // destructor needs it to take itself off the list. That is what keeps the pointers usable
    // during the search.
    std::mutex lock;
    std::map<std::int32_t, std::vector<TServiceSession*>> sessions;
};

TSessionRegistry& Sessions() {
    static TSessionRegistry registry;
    return registry;
}

// The identities of the service configurations that run, with their counts.
struct TListeningTable {
    std::mutex lock;
    // A count and not a flag, because a restart overlaps: the old listener builds its successor
    // inside its own destructor, so the count goes 1, 2, 1 and IsServiceRunning stays true across
    // the change.
    std::map<std::int32_t, int> counts;
};

TListeningTable& Listening() {
    static TListeningTable table;
    return table;
}

// Held while a session under load decides to give its place up.
std::mutex g_shedLock;

void CountClient(std::int32_t listenerId, const std::string& address, int change) {
    TClientCounts& table = ClientCounts();
    std::lock_guard guard(table.lock);
    const auto key = std::make_pair(listenerId, address);
    // A missing entry starts at 0, so the first session of an address gives 1, and the -1 at its
    // end gives 0 and removes the entry below.
    const int count = (table.counts[key] += change);
    if (count <= 0) {
        table.counts.erase(key);
    }
}

bool ValidKind(std::int32_t kind) {
    // The negative test matters because the callers cast the kind to an unsigned index after this
    // check.
    return kind >= 0 && kind < 8;
}

std::string Text(const char* text, std::string_view rest) {
    // The text must not be null; each caller tests the optional text of its table row first.
    return std::string(text) + std::string(rest);
}

// Errors of one client, not of the listening socket: the client went before it was accepted,
// the call was interrupted, or (Linux hands them on from accept) a network error pending on
// that one connection.
bool IsTransientAcceptError(int err) {
    // AcceptOne answers these by going on with the loop. EAGAIN is an ordinary result here, since
    // Bind makes the listening socket non-blocking and a client may be gone by the time of the
    // accept.
    switch (err) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, a second case label would not compile, hence the
    // preprocessor test.
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// No descriptor or memory left: the client waits in the queue until some are free again.
bool IsShortageAcceptError(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// Sleeps up to the time in short steps; false when the program started shutting down (or the
// thread was aborted) meanwhile.
bool PauseUnlessStopped(std::chrono::milliseconds time, const TSocketThread* thread) {
    // The deadline is on the standard steady clock and not on platform::NowSteady. With a time of
    // zero the loop is skipped and only the shut-down state is reported.
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        if (ShuttingDown() || (thread != nullptr && thread->IsAborted())) {
            return false;
        }
        const auto left = end - std::chrono::steady_clock::now();
        // Steps of at most 50 ms let a 10 second restart delay notice a shut-down almost at once;
        // the last step is cut to the time left.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, 50ms));
    }
    return !ShuttingDown();
}

} // namespace

// ---- sessions ---------------------------------------------------------------------------------

TServiceSession::TServiceSession(platform::TSocket socket, const storage::TServiceConfig& config)
    : TSocketThread(std::move(socket)), m_config(config.Clone()), m_listenerId(config.m_ListenerId),
      m_client(GetPeerAddress()) {
    SetIdleTimeout(m_config->m_IdleTimeout);
    // This count and the one by address below belong together: ReleaseConnectionCount takes both
    // back, once, whether the session sheds itself or is destroyed.
    storage::GlobalCounters().Increment(m_listenerId);
    CountClient(m_listenerId, m_client, 1);
    TSessionRegistry& registry = Sessions();
    std::lock_guard guard(registry.lock);
    registry.sessions[m_listenerId].push_back(this);
}

TServiceSession::~TServiceSession() {
    {
        // The block ends the registry lock before ReleaseConnectionCount takes the lock of the
        // address counts, so the two are not held together here.
        TSessionRegistry& registry = Sessions();
        std::lock_guard guard(registry.lock);
        const auto it = registry.sessions.find(m_listenerId);
        if (it != registry.sessions.end()) {
            std::erase(it->second, this);
            if (it->second.empty()) {
                // A restarted listener gets a new identity, so an empty list left under the old
                // one would never be used again.
                registry.sessions.erase(it);
            }
        }
    }
    // Does nothing when ShedsIdleWait has given the place back already.
    ReleaseConnectionCount();
}

// True tells the session to end its wait for a command. By then its place is already given back,
// so the counters drop before the thread has finished. A session that gave up its place earlier
// gets false.
bool TServiceSession::ShedsIdleWait(std::chrono::steady_clock::duration awaited) {
    if (awaited < kLoadedIdleWait || !m_counted) {
        return false;
    }
    // The load is looked at and the place given up in one step: sessions that find the same
    // load at once would otherwise all leave, however slowly their threads get to go.
    std::lock_guard guard(g_shedLock);
    // With a limit of 100 and 80 sessions asking at once, the first finds 400 >= 400 and leaves;
    // the next finds 79, that is 395 < 400, and stays.
    if (!ListenerUnderLoad(m_listenerId, m_config->m_ConnectionLimit)) {
        return false;
    }
    ReleaseConnectionCount();
    return true;
}

bool ListenerUnderLoad(std::int32_t listenerId, int connectionLimit) {
    // With no positive limit there is no load to measure, so sessions of such a service do not
    // shed themselves.
    if (connectionLimit <= 0) {
        return false;
    }
    const std::int64_t count = storage::GlobalCounters().GetValue(listenerId);
    // Four fifths of the limit without division: for a limit of 10, 8 sessions give 40 >= 40 and
    // count as load, 7 give 35 and do not. The 64-bit operands keep the products from overflowing.
    return count * 5 >= std::int64_t{connectionLimit} * 4;
}

// Looks for the session that has waited longest for a command, at least kLoadedIdleWait, and
// aborts it. The peer is written only when true is returned. The aborted session is not waited
// for, so it stays in the counters until it releases its place.
bool DisplaceIdleSession(std::int32_t listenerId, std::string& peer) {
    TSessionRegistry& registry = Sessions();
    std::lock_guard guard(registry.lock);
    const auto it = registry.sessions.find(listenerId);
    if (it == registry.sessions.end()) {
        return false;
    }
    // Read once, so that every session is measured against the same moment.
    const auto now = platform::NowSteady();
    TServiceSession* oldest = nullptr;
    std::chrono::steady_clock::time_point oldestSince;
    for (TServiceSession* session : it->second) {
        const auto since = session->AwaitingCommandSince();
        // A session in the middle of a command has no waiting time and is passed over. Aborted
        // ones are skipped too: otherwise a second client arriving before the first victim has
        // ended would pick that same victim and be admitted without freeing another place.
        if (!since || session->IsAborted() || now - *since < kLoadedIdleWait) {
            continue;
        }
        if (oldest == nullptr || *since < oldestSince) {
            oldest = session;
            oldestSince = *since;
        }
    }
    if (oldest == nullptr) {
        return false;
    }
    peer = oldest->ClientAddress();
    // Aborted while the registry lock is still held, because after its release the session may be
    // destroyed at any time.
    oldest->Abort();
    return true;
}

void TServiceSession::ReleaseConnectionCount() {
    // The exchange makes a second call harmless. ShedsIdleWait and the destructor both come here,
    // and counting down twice would let the listener admit more clients than its limit.
    if (!std::exchange(m_counted, false)) {
        return;
    }
    CountClient(m_listenerId, m_client, -1);
    storage::GlobalCounters().Decrement(m_listenerId);
}

int ClientSessionCount(std::int32_t listenerId, std::string_view address) {
    TClientCounts& table = ClientCounts();
    std::lock_guard guard(table.lock);
    const auto it = table.counts.find(std::make_pair(listenerId, std::string(address)));
    // Uses find and not the index operator, so that asking about an unknown address leaves no
    // empty entry behind.
    return it == table.counts.end() ? 0 : it->second;
}

int ClientConnectionLimit(int connectionLimit) {
    // Half the limit, but at least two: 100 gives 50, 5 gives 2 and 1 gives 2. In the last case
    // the listener's own limit, which Admit also checks, is the tighter one.
    return std::max(2, connectionLimit / 2);
}

void TClosingSession::Execute() {
    // The fallback for a kind without a session factory: the accepted client is simply
    // disconnected.
    Disconnect();
}

void SetSessionFactory(std::int32_t kind, TSessionFactory factory) {
    if (!ValidKind(kind)) {
        return;
    }
    TTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    // An empty function takes an installed factory away again; CreateServiceSession then falls
    // back to TClosingSession.
    tables.factories[static_cast<std::size_t>(kind)] = std::move(factory);
}

std::unique_ptr<TSocketThread> CreateServiceSession(std::int32_t kind, platform::TSocket socket,
                                                    const storage::TServiceConfig& config) {
    TSessionFactory factory;
    if (ValidKind(kind)) {
        TTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        // A copy, so that the factory runs outside the lock and may be replaced by another thread
        // meanwhile.
        factory = tables.factories[static_cast<std::size_t>(kind)];
    }
    if (factory) {
        return factory(std::move(socket), config);
    }
    return std::make_unique<TClosingSession>(std::move(socket), config);
}

// ---- the listeners ----------------------------------------------------------------------------

const TListenerKind* FindListenerKind(std::int32_t kind) {
    for (const TListenerKind& row : kListenerKinds) {
        if (row.kind == kind) {
            // The row is in a static table, so the pointer stays valid for the whole run.
            return &row;
        }
    }
    return nullptr;
}

// The whole text, apart from spaces and tabs around it, must be a decimal number from 1 to 65535.
// " 2525 " gives 2525, while "", "25x", "-1", "0" and "70000" give the fallback.
std::uint16_t ListenerPort(std::string_view portText, std::uint16_t fallback) {
    while (!portText.empty() && (portText.front() == ' ' || portText.front() == '\t')) {
        portText.remove_prefix(1);
    }
    while (!portText.empty() && (portText.back() == ' ' || portText.back() == '\t')) {
        portText.remove_suffix(1);
    }
    unsigned value = 0;
    const char* end = portText.data() + portText.size();
    // from_chars skips no blanks itself, hence the trimming above. It stops at the first character
    // that is no digit, which the test of at against end turns into a refusal.
    const auto [at, error] = std::from_chars(portText.data(), end, value);
    if (portText.empty() || error != std::errc() || at != end || value < 1 || value > 65535) {
        return fallback;
    }
    return static_cast<std::uint16_t>(value);
}

bool IsServiceRunning(std::int32_t identityId) {
    TListeningTable& table = Listening();
    std::lock_guard guard(table.lock);
    // True from the making of a TServiceRunningMark, so a service counts as running before its
    // thread has started and until its object is destroyed.
    return table.counts.contains(identityId);
}

TServiceRunningMark::TServiceRunningMark(std::int32_t identityId) : m_identityId(identityId) {
    TListeningTable& table = Listening();
    std::lock_guard guard(table.lock);
    ++table.counts[m_identityId];
}

TServiceRunningMark::~TServiceRunningMark() {
    TListeningTable& table = Listening();
    std::lock_guard guard(table.lock);
    const auto it = table.counts.find(m_identityId);
    if (it != table.counts.end() && --it->second <= 0) {
        table.counts.erase(it);
    }
}

// The socket is created here but bound only in Execute. Failure to create it is therefore reported
// by Bind and not by the constructor.
TServiceListener::TServiceListener(const TListenerKind& kind, const storage::TServiceConfig& config)
    : TSocketThread(platform::TSocket::CreateTcp(AF_INET)), m_kind(kind), m_config(config.Clone()),
      m_running(config.m_IdentityId) {
    if (m_kind.loadLine != nullptr) {
        LogEvent(lcSystemInformation, 0, Text(m_kind.loadLine, m_config->m_Port));
    }
    if (m_kind.sessionName != nullptr) {
        // Gives a name such as "SMTP (12)" for socket number 12; the opening bracket comes from
        // the table.
        SetSessionName(Text(m_kind.sessionName, std::to_string(GetSocket())) + ")");
    }
    // Each listener object has its own identity and counter. After a restart the successor counts
    // from its own sessions only, while those of its predecessor remain listed under the old
    // identity.
    m_listenerId = storage::NewUniqueId();
    storage::GlobalCounters().AddCounter(m_listenerId);
}

TServiceListener::~TServiceListener() {
    // An exception that left a destructor would end the program, so everything, the start of the
    // successor included, is inside the try.
    try {
        // The program's closing aborts the listeners before the shutting-down flag is set;
        // they end in either order, and each must end alike.
        const bool shuttingDown = ShuttingDown() || ProgramClosing();
        // For these kinds the return also skips the removal of the counter and the closing line,
        // not just the restart.
        if (shuttingDown && !m_kind.endsInOrderWhileShuttingDown) {
            return; // the process is ending
        }
        storage::GlobalCounters().RemoveCounter(m_listenerId);
        if (m_kind.closeLine != nullptr) {
            LogEvent(lcSystemInformation, 0, Text(m_kind.closeLine, m_config->m_Port));
        }
        // A restart while the program goes down would only be stopped again.
        if (m_restart && !shuttingDown && PauseUnlessStopped(RestartDelay(), nullptr)) {
            // The successor takes the configuration as last refreshed, which is how a changed port
            // reaches its Bind.
            StartSocketThread(std::make_unique<TServiceListener>(m_kind, *m_config));
        }
    } catch (...) {
        LogCurrentException(std::string(m_kind.className) + ".Destroy");
    }
}

// Only the first failure is reported: once m_stop is set, later ones are ignored, and 0 means
// success. Setting m_stop is also how a failed Bind keeps Execute out of its accept loop.
void TServiceListener::CheckSocketResult(int winSockError) {
    if (m_stop || winSockError == 0) {
        return;
    }
    // The code is stored first because ReportSocketError is given only the server's name.
    platform::SetLastWinSockError(winSockError);
    ReportSocketError(m_kind.errorName);
    m_stop = true;
}

// Needs m_boundPort to be set already. Execute does not look at the result, since each failure
// goes through CheckSocketResult and so stops the loop.
bool TServiceListener::Bind() {
    const int fd = GetSocket();
    if (fd < 0) {
        CheckSocketResult(platform::WSAENOTSOCK);
        return false;
    }
    // A restarted listener binds the port its predecessor's connections may still hold.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const platform::TSocketAddress address =
        platform::TSocketAddress::Any(ListenerPort(m_boundPort, m_kind.fallbackPort));
    // If bind fails, listen is not called, so errno still belongs to the call that failed.
    if (::bind(fd, address.Raw(), address.Length()) != 0 || ::listen(fd, kListenBacklog) != 0) {
        CheckSocketResult(platform::WinSockErrorFromErrno(errno));
        return false;
    }
    // Accept never blocks: a client that vanished between the wait and the accept must not
    // hold the listener.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        CheckSocketResult(platform::WinSockErrorFromErrno(errno));
        return false;
    }
    return true;
}

// False means either that nobody came within the poll step or that the listener has to stop;
// Execute tests the flags again to tell these apart.
bool TServiceListener::WaitForClient() {
    if (ShuttingDown() || IsAborted() || !Socket().IsValid()) {
        return false;
    }
    // Up to 250 ms may have passed in the wait, so the shut-down is looked at once more before a
    // client is taken.
    return Socket().WaitReadable(kAcceptPollStep) && !ShuttingDown();
}

// False asks Execute to leave at once without disconnecting, which happens only during a
// shut-down. True does not mean that a client was accepted: after a lasting error the result is
// true as well, and m_stop ends the loop.
bool TServiceListener::AcceptOne() {
    if (m_kind.shutdownTest == TShutdownTest::BeforeAccept && ShuttingDown()) {
        return false;
    }
    int err = 0;
    {
        std::function<int()> fault;
        {
            TTables& tables = Tables();
            std::lock_guard guard(tables.lock);
            fault = tables.acceptFault;
        }
        // A test's function gives the errno of a pretended failure; 0 lets the real accept go
        // ahead.
        err = fault ? fault() : 0;
    }
    if (err == 0) {
        // SOCK_CLOEXEC keeps the client's descriptor from being inherited by a program that this
        // process starts.
        const int fd = ::accept4(GetSocket(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // A successful accept ends the shortage, so the next one is reported again.
            m_shortageReported = false;
            Admit(platform::TSocket(fd));
            return true;
        }
        // Saved at once, before another call can change errno.
        err = errno;
    }
    if (IsTransientAcceptError(err)) {
        return true;
    }
    if (IsShortageAcceptError(err)) {
        // A shortage can last for many passes; the flag limits it to one report until a client
        // gets in.
        if (!std::exchange(m_shortageReported, true)) {
            platform::SetLastWinSockError(platform::WinSockErrorFromErrno(err));
            ReportSocketError(m_kind.errorName);
        }
        // The waiting client keeps the listening socket readable, so without a pause the loop
        // would spin at full speed until descriptors or memory came free.
        PauseUnlessStopped(kShortageBackOff, this);
        return true;
    }
    // For these kinds an accept that fails during a shut-down is taken as part of it, and no
    // socket error is reported.
    if (m_kind.shutdownTest == TShutdownTest::AfterFailedAccept && ShuttingDown()) {
        return false;
    }
    const int code = platform::WinSockErrorFromErrno(err);
    CheckSocketResult(code);
    // Set here as well because CheckSocketResult passes over code 0 without stopping.
    m_stop = true;
    // Only a network that is down, or an error without a code, leads to a successor; after any
    // other lasting error the listener ends for good.
    if ((code == 0 || code == platform::WSAENETDOWN) && m_kind.restartsAfterAcceptError) {
        m_restart = true;
    }
    return true;
}

// The checks run in a fixed order: firewall, then limits, then the session. A client that the
// firewall refuses therefore never displaces an idle session, and every refusal closes the socket
// here.
void TServiceListener::Admit(platform::TSocket client) {
    const std::string peer = GetPeerAddress(client);
    if (!IsAddressAllowed(*m_config, peer)) {
        if (m_kind.firewallLine != nullptr) {
            LogEvent(lcConnections, 0, Text(m_kind.firewallLine, peer));
        }
        client.Close();
        return;
    }
    const int count = storage::GlobalCounters().GetValue(m_listenerId);
    const int limit = m_config->m_ConnectionLimit;
    // One host outside the office may not fill the service: it holds at most half of it.
    const bool hostFull = !IsLocalClient(peer) &&
                          ClientSessionCount(m_listenerId, peer) >= ClientConnectionLimit(limit);
    // With a limit of 10, the ordinary kinds refuse a client when 10 sessions exist. With
    // admitsOneMore, 10 > 10 is false, so an eleventh gets in and the twelfth is refused.
    const bool full = m_kind.admitsOneMore ? count > limit : count >= limit;
    std::string displaced;
    // The host's own share is tested before the displacement, so a host that has used it up cannot
    // push others out. After a displacement the new client is admitted although the old session
    // may still be counted, so the counter can pass the limit briefly.
    if (full && !hostFull && DisplaceIdleSession(m_listenerId, displaced)) {
        // The service serves who asks, not who sits: the client idle longest makes room.
        LogEvent(lcConnections, 0,
                 std::string(m_kind.errorName) + ": idle connection of " + displaced +
                     " closed to admit " + peer);
    } else if (full || hostFull) {
        if (m_kind.limitLine != nullptr) {
            LogEvent(lcConnections, 0, Text(m_kind.limitLine, peer));
        }
        if (m_kind.busyReply != nullptr) {
            // In the protocol's words, so that a client reports "busy" rather than a broken
            // connection; never waiting for a client that does not read.
            const std::string_view reply(m_kind.busyReply);
            // The result does not matter, as the connection is closed next either way.
            // MSG_NOSIGNAL prevents a SIGPIPE when the client has already gone.
            [[maybe_unused]] const ssize_t sent =
                ::send(client.Handle(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        client.Close();
        return;
    }
    // Has to come before the session is made: its constructor copies this identity from the
    // configuration and counts itself under it.
    m_config->m_ListenerId = m_listenerId;
    // The session counts itself in the listener's counter as it is made, before the next
    // client is looked at.
    if (StartSocketThread(CreateServiceSession(m_kind.kind, std::move(client), *m_config)) != 0 &&
        m_kind.acceptLine != nullptr) {
        // Written only when the session's thread really started.
        LogEvent(lcConnections, 0, Text(m_kind.acceptLine, peer));
    }
}

void TServiceListener::Refresh() {
    // Without a server configuration the listener carries on with the copy it has.
    if (const storage::TConfig* config = ServerConfig()) {
        m_config = RefreshServiceConfig(*config, std::move(m_config));
    }
    // The texts are compared, not the numbers, so even "25" changed to " 25" restarts the listener
    // on the same port.
    if (m_config->m_Port != m_boundPort) {
        // A new port: this listener ends and its successor binds the new one.
        m_restart = true;
        m_stop = true;
    }
}

void TServiceListener::Execute() {
    // False when the loop must be left at once, without the closing steps.
    const auto loop = [this] {
        SetStatus(m_kind.state, m_kind.statusText);
        // Kept apart from m_config because Refresh replaces that one; the difference between the
        // two is what reveals a new port.
        m_boundPort = m_config->m_Port;
        Bind();
        while (!m_stop) {
            if (WaitForClient()) {
                // A false result leaves the loop through the lambda, so that the Disconnect at the
                // end of Execute is skipped.
                if (!AcceptOne()) {
                    return false;
                }
            } else if (IsAborted() || ShuttingDown()) {
                // An abort or shut-down noticed while waiting ends the loop in order, so the
                // socket is still disconnected.
                break;
            }
            // Runs after each client and after each empty wait, so changed firewall or limit
            // settings apply from the next client on.
            Refresh();
        }
        return true;
    };
    bool inOrder = true;
    if (m_kind.exceptionPlace == nullptr) {
        // With no exceptionPlace in the row, an exception leaves Execute and asks for no restart.
        inOrder = loop();
    } else {
        try {
            inOrder = loop();
        } catch (const std::exception& e) {
            LogException(e, m_kind.exceptionPlace);
            // The restart is carried out by the destructor after its delay. Since the assignment
            // to inOrder did not take place, it is still true and the socket is closed below,
            // which frees the port for the successor.
            m_restart = true;
        } catch (...) {
            LogCurrentException(m_kind.exceptionPlace);
            m_restart = true;
        }
    }
    if (inOrder) {
        Disconnect();
    }
}

// ---- starting services ------------------------------------------------------------------------

void SetServiceStarter(std::int32_t kind, TServiceStarter starter) {
    if (!ValidKind(kind)) {
        return;
    }
    TTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    tables.starters[static_cast<std::size_t>(kind)] = std::move(starter);
}

// A kind with a row in kListenerKinds gets a listener, even if a starter is installed for it;
// other kinds depend on SetServiceStarter. False covers both a failed start and a kind that nobody
// handles.
bool StartServiceListener(const storage::TServiceConfig& config) {
    const std::int32_t kind = config.Kind();
    if (const TListenerKind* row = FindListenerKind(kind)) {
        try {
            return StartSocketThread(std::make_unique<TServiceListener>(*row, config)) != 0;
        } catch (...) {
            // One service that cannot be built must not stop StartEnabledServices from starting
            // the rest.
            LogCurrentException(std::string("StartServiceListener (") + row->className + ")");
            return false;
        }
    }
    TServiceStarter starter;
    if (ValidKind(kind)) {
        TTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        // Copied so that the starter is called without the lock, as with the session factories.
        starter = tables.starters[static_cast<std::size_t>(kind)];
    }
    return starter ? starter(config) : false;
}

int StartEnabledServices(const storage::TConfig& config) {
    std::vector<std::unique_ptr<storage::TServiceConfig>> enabled;
    // The enabled entries are only cloned inside the callback and started after it has returned,
    // so that sockets, threads and log lines are not dealt with during the access to the
    // configuration.
    config.WithObjects([&enabled](const storage::TConfigObjects& objects) {
        if (!objects.m_ServiceList) {
            return;
        }
        for (const auto& entry : objects.m_ServiceList->m_Items) {
            if (entry && entry->m_Enabled) {
                enabled.push_back(entry->Clone());
            }
        }
    });
    int started = 0;
    for (const auto& entry : enabled) {
        // Counts successes only; a service that fails is passed over and the next is tried.
        started += StartServiceListener(*entry) ? 1 : 0;
    }
    return started;
}

// ---- test seams -------------------------------------------------------------------------------

void SetListenerRestartDelayForTest(std::chrono::milliseconds delay) {
    // Zero or a negative delay is stored as 0 and so restores the 10 seconds.
    g_restartDelayMs.store(delay.count() > 0 ? delay.count() : 0);
}

void SetAcceptFaultForTest(std::function<int()> fault) {
    TTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    // An empty function ends the pretended failures, as AcceptOne then uses 0.
    tables.acceptFault = std::move(fault);
}

} // namespace vorlix::runtime
