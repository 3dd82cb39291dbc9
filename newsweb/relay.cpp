// relay.cpp - the byte relay of the tunnel and the web proxy.
#include "newsweb/relay.h"

#include "platform/clock.h"

#include <array>

namespace vorlix::newsweb {
namespace {

using Steady = std::chrono::steady_clock;

// Reads of one direction in a row before the relay looks at the other one again.
constexpr int kReadsPerTurn = 16;

// One direction of the relay: bytes read from one socket wait in the buffer until the other
// socket has taken them.
struct TDirection {
    TDirection(platform::TSocket& source, platform::TSocket& destination, Steady::time_point now,
               const std::function<void(std::string_view)>* seen)
        : from(source), to(destination), lastTaken(now), onRead(seen) {}

    std::size_t Pending() const { return end - start; }

    platform::TSocket& from;
    platform::TSocket& to;
    std::array<char, kRelayReadSize + 1> buffer{};
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;  // the source's stream has ended
    bool closed = false; // ...and the destination's writing side has been shut down
    // When the destination last took bytes, or bytes came for it while it had none waiting.
    Steady::time_point lastTaken;
    const std::function<void(std::string_view)>* onRead; // null or empty: nobody looks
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
        const std::int64_t got = d.from.Recv(d.buffer.data(), kRelayReadSize);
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
            if (d.onRead != nullptr && *d.onRead) {
                (*d.onRead)(std::string_view(d.buffer.data(), d.end));
            }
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

TRelayResult RelaySockets(platform::TSocket& client, platform::TSocket& remote,
                          const TRelayOptions& options) {
    TRelayResult result;
    if (!client.SetNonBlocking(true) || !remote.SetNonBlocking(true)) {
        client.SetNonBlocking(false);
        result.Failed = true;
        return result;
    }
    Steady::time_point lastTraffic = platform::NowSteady();
    TDirection toRemote(client, remote, lastTraffic, nullptr);
    TDirection toClient(remote, client, lastTraffic, &options.FromRemote);
    const auto stalled = [&options](const TDirection& d, Steady::time_point now) {
        return d.Pending() > 0 && now - d.lastTaken >= options.StallLimit;
    };
    const auto stop = [&options] { return options.Stop && options.Stop(); };
    while (!stop() && !(toRemote.closed && toClient.closed) &&
           !(options.EndWithRemote && toClient.closed)) {
        std::array<platform::TSocketWait, 2> waits{{
            {&client, !toRemote.ended && toRemote.Pending() == 0, toClient.Pending() > 0},
            {&remote, !toClient.ended && toClient.Pending() == 0, toRemote.Pending() > 0},
        }};
        if (platform::WaitSockets(waits, kRelayWaitSlice) < 0) {
            result.Failed = true;
            break;
        }
        bool moved = false;
        if (!Pump(toRemote, waits[0].readable, waits[1].writable, moved) ||
            !Pump(toClient, waits[1].readable, waits[0].writable, moved)) {
            result.Failed = true;
            break;
        }
        const Steady::time_point now = platform::NowSteady();
        if (moved) {
            if (options.Activity) {
                options.Activity();
            }
            lastTraffic = now;
        }
        if (stalled(toRemote, now) || stalled(toClient, now)) {
            result.Failed = true;
            break;
        }
        if ((toRemote.closed || toClient.closed) && now - lastTraffic >= options.QuietLimit) {
            break;
        }
    }
    result.RemoteEnded = toClient.ended;
    result.ClientEnded = toRemote.ended;
    client.SetNonBlocking(false);
    remote.SetNonBlocking(false);
    return result;
}

} // namespace vorlix::newsweb
