// relay.h - the byte relay between a client and a remote socket that the TCP tunnel and the
// web proxy share: one wait watches both sockets (readable, and writable where bytes wait), so
// neither direction holds up the other and no send ever blocks the caller.
//
// What a caller can rely on:
//   - bytes are copied as they come, at most 4,095 read at a time, through one buffer of 4,096
//     bytes per direction; each block read from the remote is shown to FromRemote before it
//     goes to the client;
//   - when one side ends its stream, writing towards the other side is shut down and the other
//     direction goes on until it ends too (so an answer sent after a half-close arrives whole),
//     unless EndWithRemote asks to stop once the remote's stream has ended and reached the
//     client; a receive or send error ends both;
//   - the relay ends when a destination has taken nothing for StallLimit while bytes wait for
//     it, when one direction has ended and the other has been quiet for QuietLimit, when Stop
//     says so (looked at least once a second), and then restores blocking mode on both sockets.
// Runs on the caller's thread.
#pragma once

#include "platform/net.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace vorlix::newsweb {

// At most this much is read at a time, into a buffer of one byte more.
inline constexpr std::size_t kRelayReadSize = 4095;
// The longest wait for either socket between looks at the stop flags.
inline constexpr std::chrono::seconds kRelayWaitSlice{1};

struct TRelayOptions {
    std::chrono::steady_clock::duration StallLimit = std::chrono::seconds(60);
    std::chrono::steady_clock::duration QuietLimit = std::chrono::seconds(60);
    bool EndWithRemote = false;
    std::function<bool()> Stop;                       // optional
    std::function<void()> Activity;                   // optional: bytes moved
    std::function<void(std::string_view)> FromRemote; // optional
};

struct TRelayResult {
    bool RemoteEnded = false; // the remote closed its stream normally (a receive of 0)
    bool ClientEnded = false;
    bool Failed = false; // a receive or send error, or a stalled destination
};

TRelayResult RelaySockets(platform::TSocket& client, platform::TSocket& remote,
                          const TRelayOptions& options);

} // namespace vorlix::newsweb
