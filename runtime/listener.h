// listener.h - the service listeners: one thread per running TCP service (SMTP, POP3, NNTP,
// HTTP, the TCP tunnel, the remote log, finger) that binds the service's port, accepts clients,
// checks each one (access mode and firewall, then the connection limit) and starts one session
// thread per admitted client; and the start of services by kind.
//
// One implementation serves every kind; a table row per kind (TListenerKind) holds what differs:
// log lines, status text, error name, fallback port, when the shut-down flag is tested, whether
// accept errors and exceptions restart it. A listener:
//   - binds every local IPv4 address on the port of its private copy of the configuration (a
//     port text that is not a number from 1 to 65535 binds the kind's fallback port) and listens
//     with the system's largest backlog (SOMAXCONN), so a burst of clients waits in the queue
//     instead of for the kernel's retries; a failed bind or listen is logged once and the
//     listener ends without a restart;
//   - waits for clients in passes of a quarter second, so that an abort, shut-down or a new
//     port in the configuration (looked at after every pass) is seen at once; a refused client
//     (access check, or the connection limit reached: the remote log admits one client more than
//     its limit, every other kind stops at the limit; or a client address outside the local
//     network that already holds half the limit, at least 2) is closed at once without a
//     greeting, with the kind's limit line where it has one (a client turned away by the limit
//     first hears the protocol's busy reply, where the kind has one); at the limit, the session
//     idle longest before a command (kLoadedIdleWait or more) is closed for the new client instead;
//   - under load (80% of the limit or more) a session whose client sits idle before a command
//     for kLoadedIdleWait ends by itself, whatever the idle time-out;
//   - keeps listening after transient accept errors (a client that vanished before it was
//     accepted, an interrupted call; no descriptors left: after a short pause); any other accept
//     error is logged and ends it, and errors 0 and 10050 (network down) restart it 10 seconds
//     later (never the tunnel); so does an exception in its loop (kinds 0 to 3), and a change of
//     the port in the configuration;
//   - ends when aborted (the console's stop, shut-down).
// Restarting and the closing line happen when the ending listener is destroyed, on its own
// thread; once the program has begun to close (ProgramClosing) or shuts down no listener
// restarts, and only the tunnel's writes its closing line.
//
// Sessions are made through a table of factories by kind that the program body fills in at
// start-up (SetSessionFactory), so this unit depends on nothing above it. A kind without a
// factory gets a session that closes the connection at once. Sessions derive from
// TServiceSession: it copies the configuration, takes the idle time-out from it, counts itself
// in its listener's connection counter (in all, and by client address) and in the
// active-session counter while it lives.
// This header does not include Qt.
#pragma once

#include "runtime/activity.h"
#include "runtime/sockthr.h"
#include "storage/services.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TConfig;
} // namespace vorlix::storage

namespace vorlix::runtime {

// ---- sessions ---------------------------------------------------------------------------------

// The base of every session a listener starts. Made on the listener's thread with the accepted
// socket and the listener's private copy, whose listener id names the counter to raise.
class TServiceSession : public TSocketThread {
public:
    TServiceSession(platform::TSocket socket, const storage::TServiceConfig& config);
    // Lowers the listener's counter (nothing when the listener has gone meanwhile).
    ~TServiceSession() override;

    // The session's own copy of the configuration.
    const storage::TServiceConfig& Config() const { return *m_config; }
    std::int32_t ListenerId() const { return m_listenerId; }
    // The peer address it counts under (fixed at construction: any thread).
    const std::string& ClientAddress() const { return m_client; }

protected:
    // Lowers the listener's counters now rather than in the destructor, for a session that
    // lingers after its client has gone; once only.
    void ReleaseConnectionCount();
    // Under load (the listener holds 80% of its limit or more) a client that has been asked for
    // a command and sat idle for kLoadedIdleWait gives its place up: the session leaves its
    // listener's counters as it decides, so that idle sessions deciding side by side leave only
    // until the service is below the mark.
    bool ShedsIdleWait(std::chrono::steady_clock::duration awaited) override;

private:
    std::unique_ptr<storage::TServiceConfig> m_config;
    std::int32_t m_listenerId = 0;
    std::string m_client; // the peer address it counts under
    bool m_counted = true;
    TServerActivity m_activity;
};

// How long a client may sit idle before a command while its service is under load: then its
// session ends by itself, and a new client at the limit takes the place of the one idle longest.
inline constexpr std::chrono::seconds kLoadedIdleWait{5};
// A service holds this share of its connection limit or more: it is under load.
bool ListenerUnderLoad(std::int32_t listenerId, int connectionLimit);
// Aborts the session of the listener that has waited longest for a command, when it has waited
// kLoadedIdleWait or more (and was not aborted before); false when there is none. Its client
// address is put in peer.
bool DisplaceIdleSession(std::int32_t listenerId, std::string& peer);

// The live sessions of the listener from the client address.
int ClientSessionCount(std::int32_t listenerId, std::string_view address);
// How many sessions of a service with that connection limit one client address outside the
// local network may hold: half the limit, at least 2.
int ClientConnectionLimit(int connectionLimit);

// A session that closes the connection at once: the stand-in for a kind whose protocol is not
// there yet.
class TClosingSession : public TServiceSession {
public:
    using TServiceSession::TServiceSession;

protected:
    void Execute() override;
};

// Makes the session thread of a kind for an accepted client (not started yet).
using TSessionFactory = std::function<std::unique_ptr<TSocketThread>(
    platform::TSocket socket, const storage::TServiceConfig& config)>;
// Installs the factory of a kind (0 to 7); an empty one restores the closing session. Set at
// start-up before the services start (any thread; listeners read the table under a lock).
void SetSessionFactory(std::int32_t kind, TSessionFactory factory);
// The session of the kind's factory.
std::unique_ptr<TSocketThread> CreateServiceSession(std::int32_t kind, platform::TSocket socket,
                                                    const storage::TServiceConfig& config);

// ---- the listeners ----------------------------------------------------------------------------

// When a listener looks at the shut-down flag around accept.
enum class TShutdownTest { AfterFailedAccept, BeforeAccept, Never };

// What differs between the listeners of the kinds. A null text means "none".
struct TListenerKind {
    std::int32_t kind;
    const char* className;      // "TSMTPListen"
    const char* sessionName;    // prefix of "SMTP (5)": the listener's own name
    const char* loadLine;       // + port text, when it starts
    const char* closeLine;      // + port text, when it ends
    const char* statusText;     // its row in the connection list
    int state;                  // and the row's state number
    const char* errorName;      // who reports socket errors
    std::uint16_t fallbackPort; // when the port text is not a number
    const char* acceptLine;     // + peer address
    const char* firewallLine;   // + peer address
    const char* limitLine;      // + peer address
    const char* busyReply;      // what a client turned away at the limit hears (CR LF ended)
    const char* exceptionPlace; // an exception in the loop is logged here and restarts it
    TShutdownTest shutdownTest;
    bool admitsOneMore; // admits while the count is at most the limit
    bool restartsAfterAcceptError;
    bool endsInOrderWhileShuttingDown; // its closing work runs while shutting down too
};

// The row of a listening kind (0, 1, 2, 3, 5, 6, 7); nullptr for any other.
const TListenerKind* FindListenerKind(std::int32_t kind);

// The port a port text binds: a decimal number from 1 to 65535 (blanks around it ignored),
// else the fallback.
std::uint16_t ListenerPort(std::string_view portText, std::uint16_t fallback);

// Whether a service of the configuration with that identity runs: a listener from its start
// to the end of its closing steps (a restart's successor included), or the spool gateway's
// thread. The administrator's "Start Service" starts nothing twice.
bool IsServiceRunning(std::int32_t identityId);
// Marks the identity as running while it lives; the listeners and the gateway's thread hold
// one, as their last member, so that a successor started by their closing steps is marked
// before they go.
class TServiceRunningMark {
public:
    explicit TServiceRunningMark(std::int32_t identityId);
    ~TServiceRunningMark();
    TServiceRunningMark(const TServiceRunningMark&) = delete;
    TServiceRunningMark& operator=(const TServiceRunningMark&) = delete;

private:
    std::int32_t m_identityId;
};

class TServiceListener : public TSocketThread {
public:
    // Logs the load line, names itself, copies the configuration and takes a listener id with
    // its connection counter. kind must be a listening kind.
    TServiceListener(const TListenerKind& kind, const storage::TServiceConfig& config);
    // Unless the program shuts down (the tunnel: even then): removes the counter, logs the
    // closing line with the port of the private copy and, when a restart was asked for, waits
    // 10 seconds and starts a new listener of the kind from the private copy.
    ~TServiceListener() override;

    std::int32_t ListenerId() const { return m_listenerId; }

protected:
    void Execute() override;

private:
    bool Bind();
    // One pass's wait for a client; false at once when aborted or shutting down.
    bool WaitForClient();
    // One accept after a wait said a client is pending; false when the loop must end at once.
    bool AcceptOne();
    void Admit(platform::TSocket client);
    void CheckSocketResult(int winSockError);
    void Refresh();

    const TListenerKind& m_kind;
    std::unique_ptr<storage::TServiceConfig> m_config;
    std::string m_boundPort;
    std::int32_t m_listenerId = 0;
    bool m_stop = false;
    bool m_restart = false;
    bool m_shortageReported = false; // one log line per run of failed accepts for want of resources
    TServiceRunningMark m_running;   // last: see TServiceRunningMark
};

// Starts the service of the configuration's kind: the listener of a listening kind (it copies
// the configuration), or the starter installed for another kind (the spool gateway). False
// when nothing could be started.
bool StartServiceListener(const storage::TServiceConfig& config);
// A starter for a kind that is not a listener (kind 4, the spool gateway); empty removes it.
using TServiceStarter = std::function<bool(const storage::TServiceConfig& config)>;
void SetServiceStarter(std::int32_t kind, TServiceStarter starter);
// StartServiceListener for every configuration of the configuration's service list that is
// enabled at start-up, in list order. Returns how many started.
int StartEnabledServices(const storage::TConfig& config);

// ---- test seams -------------------------------------------------------------------------------

// The pause before a restart (10 s); zero restores it.
void SetListenerRestartDelayForTest(std::chrono::milliseconds delay);
// An errno that the next accepts fail with instead of accepting (0: none); the function is
// asked before every accept.
void SetAcceptFaultForTest(std::function<int()> fault);

} // namespace vorlix::runtime
