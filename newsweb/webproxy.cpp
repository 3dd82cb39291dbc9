// webproxy.cpp - the web proxy.
#include "newsweb/webproxy.h"

#include "newsweb/httpser.h"
#include "newsweb/relay.h"
#include "newsweb/syncsock.h"
#include "newsweb/webcache.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "runtime/dialrequests.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "storage/config.h"
#include "storage/datetime.h"
#include "storage/misc.h"
#include "storage/services.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPlace = "Web Proxy";
// The pause between looks at the online state while a dial-up comes up.
constexpr auto kDialupPollPause = 100ms;
// The bytes of a stored reply that decide whether it stays.
constexpr std::size_t kStatusBytes = 12;

std::atomic<std::int64_t> g_dialupWaitMs{0};

std::chrono::milliseconds DialupWait() {
    const std::int64_t ms = g_dialupWaitMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kProxyDialupWait);
}

// The name of a header line, trimmed.
std::string_view HeaderName(std::string_view line) {
    line = line.substr(0, line.find(':'));
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') {
        line.remove_suffix(1);
    }
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= ' ') {
        line.remove_prefix(1);
    }
    return line;
}

bool HasHeader(const THTTPRequest& request, std::string_view name) {
    for (int i = 0; i < request.Headers.Count(); ++i) {
        const std::string line = request.Headers.Get(i);
        if (line.find(':') != std::string::npos && platform::SameText(HeaderName(line), name)) {
            return true;
        }
    }
    return false;
}

// Whether a header's value, compared whole without regard to case, is the text.
bool HeaderIs(const THTTPRequest& request, std::string_view name, std::string_view text) {
    for (int i = 0; i < request.Headers.Count(); ++i) {
        const std::string line = request.Headers.Get(i);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && platform::SameText(HeaderName(line), name) &&
            platform::SameText(storage::Trim(line.substr(colon + 1)), text)) {
            return true;
        }
    }
    return false;
}

bool IsConnectionLine(std::string_view name) {
    for (std::string_view connection : {"Connection", "Keep-Alive", "Proxy-Connection"}) {
        if (platform::SameText(name, connection)) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---- decisions -------------------------------------------------------------------------------

bool MustBypassCache(const THTTPRequest& request, bool online) {
    // Another user's credentials must never be answered by a copy.
    if (HasHeader(request, "Authorization")) {
        return true;
    }
    return online && (HeaderIs(request, "Pragma", "no-cache") ||
                      HeaderIs(request, "Cache-Control", "no-cache") ||
                      HasHeader(request, "If-Modified-Since"));
}

bool IsCacheableRequest(const THTTPRequest& request, const std::vector<std::string>& cacheTypes) {
    if (!platform::SameText(request.Method, "GET") || HasHeader(request, "Authorization")) {
        return false;
    }
    platform::TStringList masks;
    for (const std::string& mask : cacheTypes) {
        masks.Add(mask);
    }
    return storage::MatchMaskList(request.URL, masks);
}

bool IsStoredReplyUsable(std::string_view firstBytes) {
    if (firstBytes.size() < 10) {
        return false;
    }
    const char digit = firstBytes[9];
    if (digit != '2' && digit != '3' && digit != '4') {
        return false;
    }
    const std::string_view status = firstBytes.substr(9, 3);
    return status != "206" && status != "304";
}

std::vector<std::string> ForwardedHead(const THTTPRequest& request, bool upstream) {
    std::vector<std::string> lines;
    const bool tunnel = request.Method == "CONNECT";
    if (upstream) {
        lines.push_back(request.RequestLine);
        if (!HasHeader(request, "Location")) {
            lines.push_back("Location: " + request.Host);
        }
    } else {
        lines.push_back(request.Method + " " + (request.URI.empty() ? "/" : request.URI) + " " +
                        request.Version);
    }
    for (int i = 0; i < request.Headers.Count(); ++i) {
        std::string line = request.Headers.Get(i);
        if (!tunnel && IsConnectionLine(HeaderName(line))) {
            continue;
        }
        lines.push_back(std::move(line));
    }
    if (!tunnel) {
        lines.emplace_back("Connection: close");
    }
    return lines;
}

// ---- the answer ------------------------------------------------------------------------------

TWebProxy::TWebProxy(THTTPServer& session, THTTPRequest& request)
    : m_session(session), m_request(request), m_config(session.ServiceConfig()) {}

void TWebProxy::ProxyRequest() {
    try {
        // The gate judged the Host header's host. The URL of the request line names the cache
        // entry, and an upstream proxy goes to its host: the firewall must allow that one too.
        THTTPRequest line;
        const bool absolute =
            m_request.Method == "CONNECT" || m_request.URL.find("://") != std::string::npos;
        line.Parse(m_request.RequestLine);
        if (absolute && !line.Host.empty() && !platform::SameText(line.Host, m_request.Host) &&
            !runtime::IsProxyRequestAllowed(m_config, m_session.ClientAddress(), line.Host)) {
            m_session.SendHostBarred(line.Host);
            return;
        }
        if (m_config.m_CacheInPool && TryCacheHit()) {
            return;
        }
        m_start = platform::NowSteady();
        if (!EnsureOnline()) {
            return;
        }
        m_session.SetStatus(kProxyClientState, kProxyClientStatus);
        Forward();
    } catch (const std::exception& e) {
        runtime::LogException(e, kPlace);
    } catch (...) {
        runtime::LogException("Unknown exception", kPlace);
    }
}

bool TWebProxy::TryCacheHit() {
    if (!platform::SameText(m_request.Method, "GET")) {
        return false;
    }
    TWebCache* cache = WebCache();
    if (cache == nullptr) {
        return false;
    }
    std::unique_ptr<TFileCacheStream> stream;
    try {
        const bool online = runtime::IsOnline();
        std::int32_t hours = online ? 48 : 99999;
        if (const storage::TConfig* config = runtime::ServerConfig()) {
            const auto settings = config->Settings();
            hours = online ? settings->m_WebCacheOnlineHours : settings->m_WebCacheOfflineHours;
        }
        const storage::TDateTime notBefore = storage::Now() - hours / 24.0;
        stream = cache->BeginRead(m_request.URL, kCacheByProxy, notBefore);
        if (!stream) {
            return false;
        }
        if (MustBypassCache(m_request, online)) {
            cache->EndRead(m_request.URL, std::move(stream));
            return false;
        }
        runtime::LogEvent(runtime::lcHTTPServers, 0, "Cache Hit: " + m_request.URL);
        // The reply was relayed when it was stored; so is the copy, request body or not.
        m_session.MarkBodyRead();
        std::array<char, kCacheHitBlock> block;
        while (true) {
            const std::size_t n = stream->Read(block.data(), block.size());
            if (n == 0 || !m_session.SendData(block.data(), n)) {
                break;
            }
        }
        cache->EndRead(m_request.URL, std::move(stream));
        return true;
    } catch (const std::exception& e) {
        runtime::LogException(e, "Retrieving file from web cache");
    }
    if (stream) {
        cache->EndRead(m_request.URL, std::move(stream));
    }
    return false;
}

bool TWebProxy::EnsureOnline() {
    if (runtime::IsOnLocalNetwork(m_request.Host)) {
        return true;
    }
    if (m_config.m_ProxyMayDial && !runtime::IsOnline()) {
        if (!runtime::AutoDialupInProgress()) {
            if (m_config.m_ConditionalDialup && m_request.Method == "GET") {
                m_session.SendConfirmDialUp(m_request);
                return false;
            }
            m_session.RequestDialUp();
        }
        const auto wait = DialupWait();
        while (!runtime::IsOnline() && platform::NowSteady() - m_start < wait &&
               !m_session.IsAborted() && !runtime::ShuttingDown()) {
            std::this_thread::sleep_for(kDialupPollPause);
        }
    }
    if (runtime::IsOnline()) {
        return true;
    }
    m_session.SendOfflinePage();
    return false;
}

void TWebProxy::SendConnectError(int code, std::string_view host) {
    if (code == platform::WSAEADDRNOTAVAIL) {
        m_session.SendHostNotFound(host);
    } else {
        m_session.SendWinsockError(code);
    }
}

void TWebProxy::Forward() {
    const bool upstream = m_config.m_UpstreamLink;
    const bool tunnel = m_request.Method == "CONNECT";
    TSynchronousClientSocket socket;
    if (upstream) {
        if (!socket.Connect(m_config.m_UpstreamHost, m_config.m_UpstreamPort)) {
            SendConnectError(socket.LastError(), m_request.RequestLine);
            return;
        }
    } else if (!socket.Connect(m_request.Host, m_request.Port)) {
        SendConnectError(socket.LastError(), m_request.Host);
        return;
    }

    TWebCache* cache = m_config.m_CacheInPool ? WebCache() : nullptr;
    std::unique_ptr<TFileCacheStream> stream;
    if (cache != nullptr && IsCacheableRequest(m_request, m_config.m_CacheFileTypes)) {
        stream = cache->BeginWrite(m_request.URL, kCacheByProxy);
    }
    // Whatever happens below, an entry is only ever kept by the end of this function.
    struct TDiscard {
        TWebCache* cache;
        const std::string& url;
        std::unique_ptr<TFileCacheStream>& stream;
        ~TDiscard() {
            if (stream) {
                cache->EndWrite(url, std::move(stream), kCacheByProxy, false);
            }
        }
    } discard{cache, m_request.URL, stream};

    if (upstream || !tunnel) {
        for (const std::string& line : ForwardedHead(m_request, upstream)) {
            if (!socket.SendLine(line)) {
                return;
            }
        }
        if (!socket.SendLine("")) {
            return;
        }
    } else if (!m_session.SendData(std::string(kConnectionEstablished) + "\r\n\r\n")) {
        return;
    }
    // The relay carries the body on; the session has nothing left to read away.
    m_session.MarkBodyRead();
    const std::string received = m_session.TakeReceivedInput();
    if (!received.empty() && !socket.SendBuffer(received)) {
        return;
    }

    std::string firstBytes;
    bool cacheFailed = false;
    TRelayOptions options;
    options.StallLimit = kProxyWriteWait;
    options.QuietLimit = std::chrono::seconds(std::max(1, m_session.IdleTimeout()));
    options.EndWithRemote = true;
    options.Stop = [this] { return m_session.IsAborted() || runtime::ShuttingDown(); };
    options.Activity = [this] { m_session.TouchActivity(); };
    if (stream) {
        options.FromRemote = [&](std::string_view block) {
            if (firstBytes.size() < kStatusBytes) {
                firstBytes.append(block.substr(0, kStatusBytes - firstBytes.size()));
            }
            if (cacheFailed) {
                return;
            }
            try {
                stream->Write(block);
            } catch (const std::exception& e) {
                // The client still gets its reply; the copy is dropped.
                runtime::LogException(e, kPlace);
                cacheFailed = true;
            }
        };
    }
    const TRelayResult result = RelaySockets(m_session.Socket(), socket.Socket(), options);
    if (stream) {
        const bool keep = !cacheFailed && result.RemoteEnded && IsStoredReplyUsable(firstBytes);
        cache->EndWrite(m_request.URL, std::move(stream), kCacheByProxy, keep);
    }
}

void SetProxyDialupWaitForTest(std::chrono::milliseconds wait) {
    g_dialupWaitMs.store(wait.count());
}

} // namespace vorlix::newsweb
