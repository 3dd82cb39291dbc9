// httpprox.cpp - the TCP tunnel session.
#include "newsweb/httpprox.h"

#include "platform/clock.h"
#include "platform/mainthread.h"
#include "runtime/activity.h"
#include "runtime/dialrequests.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "storage/services.h"

#include <algorithm>
#include <array>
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
// Reads of one direction in a row before the session looks at the other one again.
constexpr int kReadsPerTurn = 16;

// One direction of the relay: bytes read from one socket wait in the buffer until the other
// socket has taken them.
struct TDirection {
    TDirection(platform::TSocket& source, platform::TSocket& destination, Steady::time_point now)
        : from(source), to(destination), lastTaken(now) {}

    std::size_t Pending() const { return end - start; }

    platform::TSocket& from;
    platform::TSocket& to;
    std::array<char, kTunnelReadSize + 1> buffer{};
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;  // the source's stream has ended
    bool closed = false; // ...and the destination's writing side has been shut down
    // When the destination last took bytes, or bytes came for it while it had none waiting.
    Steady::time_point lastTaken;
};

bool WouldBlock() {
    return platform::LastWinSockError() == platform::WSAEWOULDBLOCK;
}

// Sends what waits until the destination takes no more; false on a send error.
bool Flush(TDirection& d, bool& moved) {
    while (d.Pending() > 0) {
        const std::int64_t sent = d.to.Send(d.buffer.data() + d.start, d.Pending());
        if (sent > 0) {
            d.start += static_cast<std::size_t>(sent);
            d.lastTaken = platform::NowSteady();
            moved = true;
            continue;
        }
        return sent < 0 && WouldBlock();
    }
    return true;
}

// One turn of a direction after a wait: sends what waits when the destination can take it,
// then, while the buffer is empty and the source has bytes, reads and sends on. When the
// source's stream has ended and nothing waits, the destination is told. False on an error.
bool Pump(TDirection& d, bool sourceReady, bool destinationReady, bool& moved) {
    if (d.Pending() > 0 && destinationReady && !Flush(d, moved)) {
        return false;
    }
    for (int read = 0; read < kReadsPerTurn && sourceReady && !d.ended && d.Pending() == 0;
         ++read) {
        const std::int64_t got = d.from.Recv(d.buffer.data(), kTunnelReadSize);
        if (got == 0) {
            d.ended = true;
        } else if (got < 0) {
            if (!WouldBlock()) {
                return false;
            }
            break;
        } else {
            d.start = 0;
            d.end = static_cast<std::size_t>(got);
            d.lastTaken = platform::NowSteady();
            moved = true;
            if (!Flush(d, moved)) {
                return false;
            }
        }
    }
    if (d.ended && d.Pending() == 0 && !d.closed) {
        // A peer that has gone already is found by the next send or receive.
        d.to.Shutdown(platform::TShutdownHow::Send);
        d.closed = true;
    }
    return true;
}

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
    platform::TSocket& client = Socket();
    if (!client.SetNonBlocking(true) || !m_remoteSocket.SetNonBlocking(true)) {
        return;
    }
    const Steady::duration idle = std::chrono::seconds(std::max(1, IdleTimeout()));
    Steady::time_point lastTraffic = platform::NowSteady();
    TDirection toRemote(client, m_remoteSocket, lastTraffic);
    TDirection toClient(m_remoteSocket, client, lastTraffic);
    const auto stalled = [&idle](const TDirection& d, Steady::time_point now) {
        return d.Pending() > 0 && now - d.lastTaken >= idle;
    };
    while (!StopRequested() && !(toRemote.closed && toClient.closed)) {
        std::array<platform::TSocketWait, 2> waits{{
            {&client, !toRemote.ended && toRemote.Pending() == 0, toClient.Pending() > 0},
            {&m_remoteSocket, !toClient.ended && toClient.Pending() == 0, toRemote.Pending() > 0},
        }};
        if (platform::WaitSockets(waits, kTunnelWaitSlice) < 0) {
            break;
        }
        bool moved = false;
        if (!Pump(toRemote, waits[0].readable, waits[1].writable, moved) ||
            !Pump(toClient, waits[1].readable, waits[0].writable, moved)) {
            break;
        }
        const Steady::time_point now = platform::NowSteady();
        if (moved) {
            TouchActivity();
            lastTraffic = now;
        }
        if (stalled(toRemote, now) || stalled(toClient, now)) {
            break;
        }
        if ((toRemote.closed || toClient.closed) && now - lastTraffic >= idle) {
            break;
        }
    }
    client.SetNonBlocking(false);
}

void SetTunnelEndDelayForTest(std::chrono::milliseconds delay) {
    g_endDelay.store((delay == std::chrono::milliseconds::zero() ? kEndDelay : delay).count());
}

} // namespace vorlix::newsweb
