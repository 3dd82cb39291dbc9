// webproxy.h - the web proxy: what the HTTP session does with a request for another host once
// the gate (the outgoing firewall, the "Use the Web Proxy" right) has let it through. A fresh
// copy in the web cache answers a GET; otherwise the connection is brought up when needed
// (dial on demand, or a confirmation page first), the request goes to the origin server or the
// upstream proxy, and the bytes are relayed both ways until the origin ends its reply. CONNECT
// is tunnelled. Replies are relayed and stored raw, never parsed.
//
// What a client can rely on:
//   - One request per connection: a forwarded request other than CONNECT carries "Connection:
//     close" in place of the client's "Connection", "Keep-Alive" and "Proxy-Connection" lines,
//     so the origin ends its reply by closing, and the reply can be kept. "Proxy-Authorization"
//     never goes on (the session removed it); "Authorization" does.
//   - The cache: a GET whose URL the service's CacheTypes masks accept is stored when the
//     origin closed its stream normally and the reply's status is of class 2, 3 or 4, except
//     a "206" or a "304" (they answer one conditional or partial request only) and a reply to a
//     request that carried "Authorization". A hit is sent exactly as stored. Online the entry
//     must be younger than WebCacheOnlineHours and "Authorization", "Pragma: no-cache",
//     "Cache-Control: no-cache" and "If-Modified-Since" go to the origin; offline any entry
//     younger than WebCacheOfflineHours answers, unless the request carries "Authorization".
//   - Offline: a host on the local network needs no connection; with ProxyDialUp a GET gets the
//     confirmation page when ConditionalDialUp is on, anything else asks for a dial-up (neither
//     while an automatic dial-up is under way) and waits up to 2 minutes from the request;
//     still offline: "404 System Offline".
//   - A host that cannot be resolved gets "404 Host Not Found", any other connect failure
//     "500 Winsock Error" with the error's number and text.
//   - The relay waits on both sockets at once; a destination that takes nothing for 60 seconds
//     while bytes wait for it ends the relay. An exception is logged at "Web Proxy"; the client
//     keeps what was already sent.
// Runs on the session's thread.
#pragma once

#include "newsweb/httpreq.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class THTTPServiceConfig;
} // namespace vorlix::storage

namespace vorlix::newsweb {

class THTTPServer;

// The session's row while the proxy talks to the outside.
inline constexpr int kProxyClientState = 38;
inline constexpr const char* kProxyClientStatus = "HTTP Web Service|HTTP Client Active";
// A cache hit goes out in blocks of at most this size.
inline constexpr std::size_t kCacheHitBlock = 1025;
// How long a dial-up on demand may take, from the request.
inline constexpr std::chrono::minutes kProxyDialupWait{2};
// The longest a destination may take nothing while bytes wait for it.
inline constexpr std::chrono::seconds kProxyWriteWait{60};
inline constexpr std::string_view kConnectionEstablished = "HTTP/1.0 200 Connection Established";

// ---- decisions -----------------------------------------------------------------------------

// Whether a request must not be answered from the cache (see above).
bool MustBypassCache(const THTTPRequest& request, bool online);
// Whether the reply of a request may be stored: a GET without "Authorization" whose URL the
// masks accept.
bool IsCacheableRequest(const THTTPRequest& request, const std::vector<std::string>& cacheTypes);
// Whether a stored reply, from its first bytes, may stay: status class 2, 3 or 4 (the tenth
// byte), and neither "206" nor "304".
bool IsStoredReplyUsable(std::string_view firstBytes);
// The lines that go to the origin or the upstream proxy before the empty line: the request
// line (as received to an upstream proxy; "<Method> <URI> <Version>" direct), upstream a
// "Location: <host>" line when the request has none, then the headers, with "Connection:
// close" in place of the connection lines unless the method is CONNECT.
std::vector<std::string> ForwardedHead(const THTTPRequest& request, bool upstream);

// ---- the answer ----------------------------------------------------------------------------

class TWebProxy {
public:
    TWebProxy(THTTPServer& session, THTTPRequest& request);

    // The whole answer (see above).
    void ProxyRequest();
    // True when the reply was sent from the cache.
    bool TryCacheHit();
    // True when the request may go out now; when false a reply has been sent.
    bool EnsureOnline();

private:
    void Forward();
    // The page of a failed connect to host.
    void SendConnectError(int code, std::string_view host);

    THTTPServer& m_session;
    THTTPRequest& m_request;
    const storage::THTTPServiceConfig& m_config;
    std::chrono::steady_clock::time_point m_start;
};

// The longest dial-up wait (2 minutes; zero restores it).
void SetProxyDialupWaitForTest(std::chrono::milliseconds wait);

} // namespace vorlix::newsweb
