// httpprox.h - THTTPProxy, the session of one client of the TCP/IP proxy tunnel: the tunnel's
// listener (the row "THTTPPListen" of runtime/listener.h) admits the client, and the session
// connects to the configured remote machine and copies raw bytes both ways until both
// directions have ended.
//
// What a client can rely on:
//   - the target is RemoteServer:RemotePort; with FallbackMode 2 it is AlternateServer:
//     AlternatePort; with FallbackMode 1 and the server offline (runtime/online.h) the session
//     asks for one dial-up on the main thread (runtime/dialrequests.h: the tunnel's Schedule
//     and "Initiated by <client address> (IP Proxy)"), none while an automatic dial-up is
//     already under way, then waits for the server to come online until 2 minutes after the
//     client connected (on the program's clock); still offline, the client is closed without
//     a byte;
//   - ports by number or TCP service name, hosts by address or name; a target that cannot be
//     resolved (an empty host included) or refuses the connection closes the client;
//   - bytes are copied by the relay the web proxy shares (newsweb/relay.h): as they come, at
//     most 4,095 read at a time, one wait of at most a second watching both sockets, so
//     neither direction holds up the other and no send ever blocks the session;
//   - when one side ends its stream, the tunnel shuts down writing towards the other side and
//     goes on copying the other direction until it ends too, so an answer sent after a
//     half-close arrives whole; a receive or send error ends both;
//   - the session ends when a destination has taken nothing for the service's idle time-out
//     while bytes wait for it, when one direction has ended and the other has been quiet that
//     long, when it is aborted, and at shut-down;
//   - its activity keeps a dial-up connection from being idle; it shows "Proxy Service|Client
//     Active" (state 38) in the connection list while it connects and copies; it logs nothing.
// Once both connections are closed the session ends (its thread is free for the next session of
// any service, and ends itself when none comes soon); the session still counts as server
// activity for 5 seconds (less when the program shuts down), with no thread kept for it
// (runtime/activity.h); its connection no longer counts against the service's limit by then.
#pragma once

#include "platform/net.h"
#include "runtime/listener.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace vorlix::storage {
class TProxyServiceConfig;
} // namespace vorlix::storage

namespace vorlix::newsweb {

// The session's row in the connection list.
inline constexpr int kTunnelClientState = 38;
inline constexpr const char* kTunnelClientStatus = "Proxy Service|Client Active";
// How long a dial-up on demand may take, from the client's arrival.
inline constexpr std::chrono::minutes kTunnelDialupWait{2};

class THTTPProxy : public runtime::TServiceSession {
public:
    // config is the tunnel listener's private copy (a TProxyServiceConfig).
    THTTPProxy(platform::TSocket socket, const storage::TServiceConfig& config);
    // Hands the session's activity over to a hold of 5 seconds.
    ~THTTPProxy() override;

    // The session's own copy of the tunnel configuration; nullptr for a configuration of
    // another kind (the session then closes the client at once).
    const storage::TProxyServiceConfig* ServiceConfig() const { return m_serviceConfig; }
    // The listener's connection-counter key.
    std::int32_t CounterKey() const { return ListenerId(); }

protected:
    void Execute() override;

private:
    // Chooses the target (dialling on demand in mode 1); false when the session is not to go on.
    bool PrepareTunnel(std::string& server, std::string& port);
    // On the main thread: dial now by the tunnel's schedule.
    void RequestTunnelDialup();
    // Resolves and connects RemoteSocket within the idle time-out.
    bool ConnectRemote(const std::string& server, const std::string& port);
    void Relay();
    bool StopRequested() const;

    const storage::TProxyServiceConfig* m_serviceConfig = nullptr;
    platform::TSocket m_remoteSocket;
    std::chrono::steady_clock::time_point m_start;
};

// How long a session counts as activity after its connections are closed (5 s); zero restores
// it.
void SetTunnelEndDelayForTest(std::chrono::milliseconds delay);

} // namespace vorlix::newsweb
