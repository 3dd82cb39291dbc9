// httpprox.cpp - the TCP tunnel session.
#include "newsweb/httpprox.h"

#include "newsweb/relay.h"
#include "platform/clock.h"
#include "platform/mainthread.h"
#include "runtime/activity.h"
#include "runtime/dialrequests.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "storage/services.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kEndDelay = 5s;
std::atomic<std::chrono::milliseconds::rep> g_endDelay{kEndDelay.count()};

// The pause between looks at the online state while a dial-up on demand comes up.
constexpr std::chrono::milliseconds kPollPause = 50ms;
// How often a connect attempt looks at the stop flags.
constexpr std::chrono::milliseconds kConnectSlice = 250ms;

} // namespace

THTTPProxy::THTTPProxy(platform::TSocket socket, const storage::TServiceConfig& config)
    : TServiceSession(std::move(socket), config),
      m_serviceConfig(dynamic_cast<const storage::TProxyServiceConfig*>(&Config())) {
    SetStampsGlobalActivity(true);
}

THTTPProxy::~THTTPProxy() {
    // Both connections are closed by now; the client no longer counts against the limit. The
    // session still counts as server activity for a while, without keeping its thread.
    ReleaseConnectionCount();
    runtime::HoldServerActivity(std::chrono::milliseconds(g_endDelay.load()));
}

bool THTTPProxy::StopRequested() const {
    return IsAborted() || runtime::ShuttingDown();
}

void THTTPProxy::Execute() {
    m_start = platform::NowSteady();
    std::string server;
    std::string port;
    if (m_serviceConfig != nullptr && PrepareTunnel(server, port)) {
        SetStatus(kTunnelClientState, kTunnelClientStatus);
        if (ConnectRemote(server, port)) {
            Relay();
        }
        m_remoteSocket.Close();
    }
    Disconnect();
}

bool THTTPProxy::PrepareTunnel(std::string& server, std::string& port) {
    server = m_serviceConfig->m_RemoteServer;
    port = m_serviceConfig->m_RemotePort;
    switch (m_serviceConfig->m_FallbackMode) {
    case 1:
        if (runtime::IsOnline()) {
            return true;
        }
        if (!runtime::AutoDialupInProgress()) {
            RequestTunnelDialup();
        }
        while (!runtime::IsOnline()) {
            if (StopRequested() || platform::NowSteady() - m_start >= kTunnelDialupWait) {
                return false;
            }
            std::this_thread::sleep_for(kPollPause);
        }
        return true;
    case 2:
        server = m_serviceConfig->m_AlternateServer;
        port = m_serviceConfig->m_AlternatePort;
        return true;
    default:
        return true;
    }
}

void THTTPProxy::RequestTunnelDialup() {
    const std::string reason = "Initiated by " + GetPeerAddress() + " (IP Proxy)";
    const storage::TSchedule& schedule = m_serviceConfig->m_Schedule;
    // Without a main loop (it has ended: the program closes) nothing is dialled.
    platform::Synchronize([&] { runtime::ImmediateSchedule(schedule, reason); });
}

bool THTTPProxy::ConnectRemote(const std::string& server, const std::string& port) {
    // An empty host would name this machine itself; a target must be named.
    platform::TSocketAddress address;
    if (server.empty() || !ResolveAddress(port, server, address)) {
        return false;
    }
    try {
        m_remoteSocket = platform::TSocket::CreateTcp(address.Family());
    } catch (const std::system_error&) {
        return false; // no descriptor left: the client is closed like a refused one
    }
    const std::chrono::milliseconds limit = std::chrono::seconds(std::max(1, IdleTimeout()));
    return m_remoteSocket.Connect(address, limit, kConnectSlice,
                                  [this] { return StopRequested(); });
}

void THTTPProxy::Relay() {
    TRelayOptions options;
    options.StallLimit = std::chrono::seconds(std::max(1, IdleTimeout()));
    options.QuietLimit = options.StallLimit;
    options.Stop = [this] { return StopRequested(); };
    options.Activity = [this] { TouchActivity(); };
    RelaySockets(Socket(), m_remoteSocket, options);
}

void SetTunnelEndDelayForTest(std::chrono::milliseconds delay) {
    g_endDelay.store((delay == std::chrono::milliseconds::zero() ? kEndDelay : delay).count());
}

} // namespace vorlix::newsweb
