// httpser.cpp - the HTTP server session.
#include "newsweb/httpser.h"

#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "newsweb/localweb.h"
#include "newsweb/webproxy.h"
#include "platform/clock.h"
#include "platform/mainthread.h"
#include "runtime/dialrequests.h"
#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "storage/config.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/services.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t npos = std::string::npos;
constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kMask = "*****";

std::atomic<std::int64_t> g_forceDialUpStepMs{0};

std::chrono::milliseconds ForceDialUpStep() {
    const std::int64_t ms = g_forceDialUpStepMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(1000);
}

// How long a reply waits for the rest of a body nobody will read before it closes.
constexpr auto kDiscardLimit = 5s;

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

bool IsBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), IsBlank);
}

// Host and port of a Host header's value; "[v6]" and "[v6]:port" keep the address whole.
void ApplyHostHeader(THTTPRequest& request, const std::string& value) {
    std::string host = value;
    std::string port;
    bool hasPort = false;
    if (!host.empty() && host[0] == '[' && host.find(']') != npos) {
        const std::size_t close = host.find(']');
        if (close + 1 < host.size() && host[close + 1] == ':') {
            port = host.substr(close + 2);
            hasPort = true;
        }
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':'); colon != npos) {
        port = host.substr(colon + 1);
        host.erase(colon);
        hasPort = true;
    }
    request.Host = host;
    if (hasPort) {
        request.Port = port;
    } else if (request.Method != "CONNECT") {
        request.Port = "80";
    }
}

// The names whose values the log never shows.
bool IsSecretName(std::string_view name) {
    for (std::string_view secret : {"auth", "password", "P1", "P2"}) {
        if (platform::SameText(name, secret)) {
            return true;
        }
    }
    return false;
}

std::string Attribute(std::string_view text) {
    return "\"" + HTMLAttribute(text) + "\"";
}

} // namespace

std::string HeaderSafe(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string LocalHostName() {
    storage::TConfig* config = runtime::ServerConfig();
    return config != nullptr ? config->Settings()->m_LocalHost
                             : storage::MessageConfig().LocalHost();
}

std::int64_t ContentLength(const THTTPRequest& request) {
    const std::string announced =
        storage::Trim(storage::GetHeaderField("Content-Length", &request.Headers));
    if (announced.empty() || announced.find_first_not_of("0123456789") != npos) {
        return -1;
    }
    std::int64_t length = 0;
    const auto result =
        std::from_chars(announced.data(), announced.data() + announced.size(), length);
    return result.ec == std::errc::result_out_of_range ? INT64_MAX : length;
}

namespace {

std::string Page(std::string_view head, std::string_view body) {
    return std::string(head) + std::string(body) + PageFooter();
}

} // namespace

// ---- pages -------------------------------------------------------------------------------

std::string HostNotFoundPage(std::string_view host) {
    return Page("<HTML><TITLE>Host not found</TITLE><BODY><H1>Host \"" + HTMLEscape(host) +
                    "\" Not Found</H1><P>",
                "The specified host could not be resolved.  Please verify the spelling and "
                "host format.");
}

std::string WinsockErrorPage(int code) {
    const std::string number = std::to_string(code);
    return Page("<HTML><TITLE>WinSock Error</TITLE><BODY><H1>WinSock Error " + number +
                    "</H1><P><H2>" + HTMLEscape(runtime::WinsockErrorText(code)) + "</H2>",
                "");
}

std::string OfflinePage() {
    return Page("<HTML><TITLE>Server is offline</TITLE><BODY><H1>System is offline</H1><P>",
                "The network is not currently connected to the Internet, making the requested "
                "host unavailable.  Please try again later.");
}

std::string NotFoundPage(std::string_view file) {
    return "<HTML><HEAD></HEAD><BODY>File \"" + HTMLEscape(file) +
           "\" could not be found</BODY></HTML>";
}

std::string NoWWWServerPage() {
    return Page("<HTML><HEAD><TITLE>No WWW Server</TITLE></HEAD><BODY><H1>WWW Server not "
                "enabled</H1><P>",
                "No World-Wide-Web services are available on this host.");
}

std::string NoWWWProxyPage() {
    return Page("<HTML><HEAD><TITLE>No WWW Proxy</TITLE></HEAD><BODY><H1>WWW Proxy not "
                "enabled</H1><P>",
                "This server is not configured to act as a proxy for other hosts.");
}

std::string HostBarredPage(std::string_view host) {
    return Page("<HTML><HEAD><TITLE>Access to Host Barred</TITLE></HEAD><BODY><H1>Access to "
                "Host Barred</H1><P>",
                "WWW Access to <EM>" + HTMLEscape(host) + "</EM> is not permitted<P>");
}

std::string ProxyAuthRequiredPage() {
    return Page("<HTML><HEAD><TITLE>Not Authorised</TITLE></HEAD><BODY><H1>Not Authorised to use "
                "Proxy</H1><P>",
                "You are not authorised to use the Web Proxy on this server.");
}

std::string EntityTooLargePage() {
    return Page("<HTML><HEAD><TITLE>Request Entity Too Large</TITLE></HEAD><BODY><H1>Request "
                "Entity Too Large</H1><P>",
                "The form data sent with this request is larger than this server accepts.");
}

std::string RemoteAdminDisabledPage() {
    return Page("<HTML><HEAD><TITLE>Remote Admin</TITLE></HEAD><BODY><H1>Remote Administration "
                "Disabled</H1><P>",
                "Remote Administration is not available on this server");
}

std::string ConfirmDialUpPage(std::string_view url, const platform::TStrings& fields) {
    const std::string_view action = url.substr(0, url.find('?'));
    std::string page = "<HTML><TITLE>Confirm Dialup</TITLE><BODY><H1>System is offline</H1><P>";
    page += kCRLF;
    page += "<FORM METHOD=GET ACTION=" + Attribute(action) + ">";
    page += kCRLF;
    page += "The network is not currently on-line.  Please ";
    page += kCRLF;
    page += "confirm that you wish to connect to the Internet.<P>";
    page += kCRLF;
    page += "Request: \"<EM>" + HTMLEncodeAll(url) + "</EM>\"<P>";
    page += kCRLF;
    for (int i = 0; i < fields.Count(); ++i) {
        const std::string line = fields.Get(i);
        const std::size_t equals = line.find('=');
        const std::string_view entry(line);
        page += "<INPUT TYPE=hidden NAME=" + Attribute(entry.substr(0, equals)) +
                " VALUE=" + Attribute(equals == npos ? "" : entry.substr(equals + 1)) + ">";
        page += kCRLF;
    }
    page += "<INPUT TYPE=hidden NAME=VLXFORCEDIALUP VALUE=\"TRUE\">";
    page += kCRLF;
    page += "<INPUT TYPE=submit VALUE=\"Connect to the Internet\"></FORM>";
    return page + PageFooter();
}

// ---- reading a request -------------------------------------------------------------------

THTTPHeadReader::TResult THTTPHeadReader::Feed(std::string_view bytes) {
    if (m_result == TResult::Complete) {
        m_rest.append(bytes);
        return m_result;
    }
    if (m_result == TResult::TooLarge) {
        return m_result;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (++m_headBytes > kMaxRequestHeadBytes) {
            m_result = TResult::TooLarge;
            return m_result;
        }
        const char c = bytes[i];
        if (c == '\r' || c == '\0') {
            continue;
        }
        if (c != '\n') {
            m_line.push_back(c);
            continue;
        }
        if (!m_lines.empty() && IsBlankLine(m_line)) {
            m_result = TResult::Complete;
            m_rest.assign(bytes.substr(i + 1));
            return m_result;
        }
        if (m_lines.size() > kMaxRequestHeaderLines) {
            m_result = TResult::TooLarge;
            return m_result;
        }
        m_lines.push_back(std::move(m_line));
        m_line.clear();
    }
    return m_result;
}

bool DecodeBasicCredentials(std::string_view value, std::string& userName, std::string& password) {
    while (!value.empty() && IsBlank(value.front())) {
        value.remove_prefix(1);
    }
    if (value.size() < 6 || !platform::SameText(value.substr(0, 6), "basic ")) {
        return false;
    }
    const std::string decoded = storage::DecodeBase64(value.substr(6));
    const std::size_t colon = decoded.find(':');
    userName = decoded.substr(0, colon);
    password = colon == npos ? std::string() : decoded.substr(colon + 1);
    return true;
}

THTTPRequestHead BuildHTTPRequest(const std::vector<std::string>& lines) {
    THTTPRequestHead head;
    if (lines.empty()) {
        return head;
    }
    std::string line = lines.front();
    const std::size_t marker = storage::UpperCase(line).find(kForceDialUpMarker);
    if (marker != npos) {
        head.forceDialUp = true;
        // The marker goes with the "?" or "&" before it.
        const std::size_t start = marker > 0 ? marker - 1 : 0;
        line.erase(start, marker + kForceDialUpMarker.size() - start);
    }
    auto request = std::make_unique<THTTPRequest>();
    request->RequestLine = line;
    request->Parse(line);
    if (request->Method.empty() || request->URL.empty()) {
        return head;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        request->Headers.Add(lines[i]);
    }
    const std::string host = storage::Trim(storage::GetHeaderField("Host", &request->Headers));
    if (!host.empty()) {
        ApplyHostHeader(*request, host);
    }
    request->Path = URLDecode(request->Path);
    request->Host = URLDecode(request->Host);

    std::string user;
    std::string password;
    if (DecodeBasicCredentials(storage::GetHeaderField("Authorization", &request->Headers), user,
                               password)) {
        request->UserName = user;
        request->Password = password;
    }
    if (DecodeBasicCredentials(storage::GetHeaderField("Proxy-Authorization", &request->Headers),
                               user, password)) {
        head.hasProxyCredentials = true;
        head.proxyUserName = user;
        head.proxyPassword = password;
    }
    // Credentials meant for this server never go on, whether they were usable or not.
    while (storage::DeleteHeaderField("Proxy-Authorization", &request->Headers)) {
    }
    head.request = std::move(request);
    return head;
}

void ForEachFieldPair(
    std::string_view text,
    const std::function<void(std::string_view name, std::string_view value)>& visit) {
    const auto split = [&visit](std::string_view pair) {
        const std::size_t first = pair.find('=');
        visit(pair.substr(0, first),
              first == npos ? std::string_view{} : pair.substr(pair.rfind('=') + 1));
    };
    while (true) {
        const std::size_t amp = text.find('&');
        if (amp == npos) {
            break;
        }
        const std::size_t separator =
            platform::SameText(text.substr(amp, 5), "&amp;") ? std::size_t{5} : std::size_t{1};
        split(text.substr(0, amp));
        text.remove_prefix(amp + separator);
    }
    if (!text.empty()) {
        split(text);
    }
}

void ParseFieldString(std::string_view text, platform::TStrings& fields, bool decode) {
    ForEachFieldPair(text, [&fields, decode](std::string_view rawName, std::string_view rawValue) {
        std::string name(rawName);
        std::string value(rawValue);
        if (decode) {
            name = URLDecode(name);
            value = URLDecode(value);
        }
        // A name that is empty, or that holds "=", cannot be a line of the list.
        if (!name.empty() && name.find('=') == npos) {
            fields.SetValue(name, value);
        }
    });
}

std::string MaskRequestLine(std::string_view line) {
    std::string out(line);
    // A password in the user part of the URL: "scheme://user:password@host".
    const std::size_t scheme = out.find("://");
    if (scheme != npos) {
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(out.find_first_of("/? ", start), out.size());
        const std::size_t at = out.find('@', start);
        if (at != npos && at < end) {
            const std::size_t colon = out.find(':', start);
            if (colon != npos && colon < at) {
                out.replace(colon + 1, at - colon - 1, kMask);
            }
        }
    }
    // Query values of the secret names.
    for (std::size_t p = out.find_first_of("?&;"); p != npos; p = out.find_first_of("?&;", p + 1)) {
        const std::size_t nameStart = p + 1;
        const std::size_t equals = out.find('=', nameStart);
        const std::size_t nameEnd = out.find_first_of("&;? ", nameStart);
        if (equals == npos || (nameEnd != npos && nameEnd < equals)) {
            continue;
        }
        if (!IsSecretName(std::string_view(out).substr(nameStart, equals - nameStart))) {
            continue;
        }
        const std::size_t valueEnd = std::min(out.find_first_of("& ", equals + 1), out.size());
        if (valueEnd > equals + 1) {
            out.replace(equals + 1, valueEnd - equals - 1, kMask);
        }
        p = equals;
    }
    return out;
}

// ---- the session -------------------------------------------------------------------------

THTTPServer::THTTPServer(platform::TSocket socket, const storage::TServiceConfig& config)
    : TServiceSession(std::move(socket), config), m_connected(platform::NowSteady()) {
    m_httpConfig = dynamic_cast<const storage::THTTPServiceConfig*>(&Config());
    if (m_httpConfig == nullptr) {
        m_ownConfig = std::make_unique<storage::THTTPServiceConfig>();
        m_httpConfig = m_ownConfig.get();
    }
    SetStampsGlobalActivity(true);
    SetSessionName("HTTP (" + std::to_string(GetSocket()) + ")");
    m_peer = GetPeerAddress();
    // A reply goes out as a header block and a body: neither waits for the other's ACK.
    Socket().SetNoDelay(true);
}

THTTPServer::~THTTPServer() = default;

void THTTPServer::Execute() {
    try {
        std::unique_ptr<THTTPRequest> request = ReadRequest();
        if (request) {
            m_headOnly = request->Method == "HEAD";
            runtime::LogEvent(runtime::lcHTTPServers, 0,
                              m_peer + " : " + MaskRequestLine(request->RequestLine));
            if (storage::IsLocalDomain(request->Host) || !m_httpConfig->m_ProxyService) {
                LocalDispatch(*request);
            } else if (!runtime::IsProxyRequestAllowed(*m_httpConfig, m_peer, request->Host)) {
                SendHostBarred(request->Host);
            } else if (!MayUseProxy()) {
                SendProxyAuthRequired();
            } else {
                ProxyRequest(*request);
            }
            DiscardUnreadBody();
        }
    } catch (const std::exception& e) {
        runtime::LogException(e, "HTTP Server (THTTPServer.Execute)");
    } catch (...) {
        runtime::LogException("Unknown exception", "HTTP Server (THTTPServer.Execute)");
    }
    Disconnect();
}

std::size_t THTTPServer::ReadBefore(std::chrono::steady_clock::time_point deadline, char* data,
                                    std::size_t size) {
    if (!m_input.empty()) {
        const std::size_t n = std::min(size, m_input.size());
        std::copy_n(m_input.data(), n, data);
        m_input.erase(0, n);
        return n;
    }
    const auto left = deadline - platform::NowSteady();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Every wait of the socket thread is bounded by the idle time-out: make it what is left.
    const int idle = IdleTimeout();
    SetIdleTimeout(static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count()));
    const std::size_t n = ReadData(data, size);
    SetIdleTimeout(idle);
    return n;
}

std::unique_ptr<THTTPRequest> THTTPServer::ReadRequest() {
    if (IsClosed() || IsAborted()) {
        return nullptr;
    }
    const auto deadline = m_connected + std::chrono::seconds(std::max(IdleTimeout(), 1));
    const TCommandWait wait(*this);
    THTTPHeadReader reader;
    std::array<char, runtime::kReceiveSize> chunk;
    while (reader.Result() == THTTPHeadReader::TResult::NeedMore) {
        const std::size_t n = ReadBefore(deadline, chunk.data(), chunk.size());
        if (n == 0) {
            return nullptr; // too slow, or gone
        }
        reader.Feed(std::string_view(chunk.data(), n));
    }
    if (reader.Result() != THTTPHeadReader::TResult::Complete) {
        return nullptr;
    }
    m_input = reader.TakeRest();
    THTTPRequestHead head;
    try {
        head = BuildHTTPRequest(reader.Lines());
    } catch (const std::exception&) {
        return nullptr;
    }
    if (!head.request) {
        return nullptr;
    }
    m_hasProxyCredentials = head.hasProxyCredentials;
    m_proxyUserName = std::move(head.proxyUserName);
    m_proxyPassword = std::move(head.proxyPassword);
    m_bodyUnread = ContentLength(*head.request) > static_cast<std::int64_t>(m_input.size());
    if (head.forceDialUp) {
        ForceDialUp();
    }
    return std::move(head.request);
}

std::int64_t THTTPServer::FormBodyLength(const THTTPRequest& request) const {
    const std::string type =
        storage::LowerCase(storage::GetHeaderField("Content-Type", &request.Headers));
    if (type.find("application/x-www-form-urlencoded") == npos) {
        return -1;
    }
    const std::int64_t length = ContentLength(request);
    return length > 0 ? length : -1;
}

bool THTTPServer::ParseFields(THTTPRequest& request) {
    if (std::exchange(m_fieldsParsed, true)) {
        return true;
    }
    if (!request.Query.empty()) {
        newsweb::ParseFieldString(request.Query, m_fields, true);
    }
    const std::int64_t length = FormBodyLength(request);
    if (length < 0) {
        return true;
    }
    if (length > kMaxFormBodyBytes) {
        SendEntityTooLarge();
        return false;
    }
    const auto size = static_cast<std::size_t>(length);
    std::string body;
    body.reserve(size);
    const auto deadline = platform::NowSteady() + std::chrono::seconds(std::max(IdleTimeout(), 1));
    std::array<char, runtime::kReceiveSize> chunk;
    while (body.size() < size) {
        const std::size_t n =
            ReadBefore(deadline, chunk.data(), std::min(chunk.size(), size - body.size()));
        if (n == 0) {
            break; // a short body ends with what came
        }
        body.append(chunk.data(), n);
    }
    m_bodyUnread = body.size() < size && !IsClosed();
    body.resize(std::min(body.size(), body.find('\0')));
    // Lines end at CR, LF or CR LF.
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find_first_of("\r\n", start);
        if (end == npos) {
            end = body.size();
        }
        const std::string line = body.substr(start, end - start);
        request.FormLines.Add(line);
        newsweb::ParseFieldString(line, m_fields);
        if (end < body.size() && body[end] == '\r' && end + 1 < body.size() &&
            body[end + 1] == '\n') {
            ++end;
        }
        start = end + 1;
    }
    return true;
}

void THTTPServer::LocalDispatch(THTTPRequest& request) {
    const std::string& path = request.Path;
    const storage::THTTPServiceConfig& config = *m_httpConfig;
    if (path.starts_with("/$") || path.starts_with("$")) {
        AdminRouter(request);
        return;
    }
    if (config.m_WebAdministration && !config.m_WWWServer && (path == "/" || path.empty())) {
        AdminRouter(request);
        return;
    }
    if (!config.m_WWWServer && !platform::SameText(std::string_view(path).substr(0, 5), "/sys/")) {
        SendNoWWWServer();
        return;
    }
    if (request.Method == "GET" || request.Method == "POST" || request.Method == "HEAD") {
        ServeLocalFile(request);
    } else if (request.Method == "PUT") {
        UploadLocalFile(request);
    }
    // Any other method gets no reply.
}

bool THTTPServer::MayUseProxy() {
    std::shared_ptr<const storage::TConfigUser> user =
        m_hasProxyCredentials ? CheckLogin(m_proxyUserName, m_proxyPassword, "proxy") : nullptr;
    // Wrong or missing credentials leave the client with the guest's rights.
    if (!user) {
        user = GuestCopy();
    }
    return user != nullptr && user->HasPrivilege(storage::kPrivUseWebProxy);
}

std::shared_ptr<const storage::TConfigUser> THTTPServer::CheckLogin(const std::string& name,
                                                                    const std::string& password,
                                                                    std::string_view what) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return nullptr;
    }
    std::string capitalised(what);
    if (!capitalised.empty()) {
        capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
    }
    // An address that guessed too often is not checked.
    if (!runtime::LoginGuard().MayTry(m_peer)) {
        runtime::LogEvent(runtime::lcHTTPServers | runtime::lcErrors, 0,
                          capitalised + " login as \"" + name + "\" from " + m_peer +
                              " refused unchecked: too many failed logins from this address");
        return nullptr;
    }
    const std::shared_ptr<storage::TConfigUser> user = config->FindUser(name);
    // The users' fields are read under the configuration lock.
    std::shared_ptr<const storage::TConfigUser> copy =
        config->WithObjects([&](const storage::TConfigObjects&) {
            return user && user->m_Id != storage::kGuestId && user->CheckPassword(password)
                       ? std::make_shared<const storage::TConfigUser>(*user)
                       : nullptr;
        });
    if (!copy) {
        runtime::LogEvent(runtime::lcHTTPServers | runtime::lcErrors, 0,
                          "Failed " + std::string(what) + " login as \"" + name + "\" from " +
                              m_peer);
        if (runtime::LoginGuard().Failed(m_peer)) {
            runtime::LogEvent(runtime::lcHTTPServers | runtime::lcErrors | runtime::lcAlerts, 0,
                              "Too many failed logins from " + m_peer +
                                  ": its logins are refused for the next 10 minutes");
        }
    }
    return copy;
}

std::shared_ptr<const storage::TConfigUser> THTTPServer::GuestCopy() const {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return nullptr;
    }
    const std::shared_ptr<storage::TConfigUser> guest = config->GuestUser();
    return config->WithObjects([&](const storage::TConfigObjects&) {
        return guest ? std::make_shared<const storage::TConfigUser>(*guest) : nullptr;
    });
}

std::size_t THTTPServer::ReadBody(char* data, std::size_t size) {
    if (!m_input.empty()) {
        const std::size_t n = std::min(size, m_input.size());
        std::copy_n(m_input.data(), n, data);
        m_input.erase(0, n);
        return n;
    }
    // Straight from the socket: a client that stops sending or half-closes early must still
    // be able to read the reply that says so, which the line reader's end of stream forbids.
    const auto deadline = platform::NowSteady() + std::chrono::seconds(std::max(IdleTimeout(), 1));
    while (!IsClosed() && !IsAborted() && !runtime::ShuttingDown()) {
        const auto left = deadline - platform::NowSteady();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            break;
        }
        const auto slice = std::min<std::chrono::milliseconds>(
            500ms, std::chrono::ceil<std::chrono::milliseconds>(left));
        if (!Socket().WaitReadable(slice)) {
            continue;
        }
        const std::int64_t n = Socket().Recv(data, size);
        if (n <= 0) {
            break;
        }
        TouchActivity();
        return static_cast<std::size_t>(n);
    }
    return 0;
}

std::string THTTPServer::TakeReceivedInput() {
    std::string received = std::move(m_input);
    m_input.clear();
    std::array<char, runtime::kReceiveSize> chunk;
    while (BytesLeft() > 0) {
        const std::size_t n = ReadData(chunk.data(), chunk.size());
        if (n == 0) {
            break;
        }
        received.append(chunk.data(), n);
    }
    return received;
}

// ---- the targets -------------------------------------------------------------------------

void THTTPServer::AdminRouter(THTTPRequest& request) {
    RouteAdminRequest(*this, request);
}

void THTTPServer::ServeLocalFile(THTTPRequest& request) {
    TLocalWebServer(*this, request).ServeGet();
}

void THTTPServer::UploadLocalFile(THTTPRequest& request) {
    TLocalWebServer(*this, request).ServePut();
}

void THTTPServer::ProxyRequest(THTTPRequest& request) {
    TWebProxy(*this, request).ProxyRequest();
}

// ---- replies -----------------------------------------------------------------------------

std::size_t THTTPServer::SendableLength(std::string_view data) {
    if (!m_headOnly) {
        return data.size();
    }
    if (m_headSent) {
        return 0;
    }
    static constexpr std::string_view kHeadEnd = "\r\n\r\n";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == kHeadEnd[m_headEndMatched]) {
            ++m_headEndMatched;
        } else {
            m_headEndMatched = data[i] == '\r' ? 1 : 0;
        }
        if (m_headEndMatched == kHeadEnd.size()) {
            m_headSent = true;
            return i + 1;
        }
    }
    return data.size();
}

bool THTTPServer::SendPage(std::string_view status, std::string_view body) {
    std::string head = "HTTP/1.0 " + std::string(status) + "\r\n";
    head += "Date: " + FormatHTTPDateUTC(storage::NowUTC()) + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += "Pragma: no-cache\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Content-Type: text/html\r\n";
    // WriteLine's line end closes the head with its empty line.
    return WriteLine(head) && SendData(body);
}

bool THTTPServer::SendRedirect(std::string_view url) {
    const std::string location = HeaderSafe(url);
    std::string head = "HTTP/1.0 " + std::string(kStatusMovedPermanently) + "\r\n";
    head += "Date: " + FormatHTTPDateUTC(storage::NowUTC()) + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += "Location: " + location + "\r\n";
    return WriteLine(head) && SendData(location + "\r\n");
}

bool THTTPServer::SendHostNotFound(std::string_view host) {
    return SendPage(kStatusHostNotFound, HostNotFoundPage(host));
}

bool THTTPServer::SendWinsockError(int code) {
    return SendPage(kStatusWinsockError, WinsockErrorPage(code));
}

bool THTTPServer::SendOfflinePage() {
    return SendPage(kStatusSystemOffline, OfflinePage());
}

bool THTTPServer::SendConfirmDialUp(THTTPRequest& request) {
    if (!ParseFields(request)) {
        return false;
    }
    return SendPage(kStatusConditionalConnection, ConfirmDialUpPage(request.URL, m_fields));
}

bool THTTPServer::SendNotFound(std::string_view file) {
    return SendPage(kStatusObjectNotFound, NotFoundPage(file));
}

bool THTTPServer::SendNoWWWServer() {
    return SendHTML(NoWWWServerPage());
}

bool THTTPServer::SendNoWWWProxy() {
    return SendHTML(NoWWWProxyPage());
}

bool THTTPServer::SendHostBarred(std::string_view host) {
    return SendHTML(HostBarredPage(host));
}

bool THTTPServer::SendProxyAuthRequired() {
    const std::string body = ProxyAuthRequiredPage();
    const std::string realm = LocalHostName();
    std::string head = "HTTP/1.0 " + std::string(kStatusProxyAuthRequired) + "\r\n";
    head += "Date: " + FormatHTTPDateUTC(storage::NowUTC()) + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += "Proxy-Authenticate: basic realm=\"" + HeaderSafe(realm) + "\"\r\n";
    head += "Pragma: no-cache\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Content-Type: text/html\r\n";
    return WriteLine(head) && SendData(body);
}

bool THTTPServer::SendEntityTooLarge() {
    return SendPage(kStatusEntityTooLarge, EntityTooLargePage());
}

void THTTPServer::DiscardUnreadBody() {
    if (!m_bodyUnread || IsClosed() || !Socket().IsValid()) {
        return;
    }
    m_bodyUnread = false;
    m_input.clear();
    ClearInput();
    Socket().Shutdown(platform::TShutdownHow::Send);
    const auto deadline = platform::NowSteady() + kDiscardLimit;
    std::array<char, 16384> sink;
    while (!IsAborted() && !runtime::ShuttingDown() && platform::NowSteady() < deadline) {
        if (!Socket().WaitReadable(100ms)) {
            continue;
        }
        if (Socket().Recv(sink.data(), sink.size()) <= 0) {
            break;
        }
    }
}

// ---- dial-up on demand -------------------------------------------------------------------

namespace {

// Runs a dial request on the main thread; with no main loop (before it starts, after it ended,
// in programs without one) on the calling thread.
void OnMainThread(const std::function<void()>& call) {
    if (!platform::Synchronize(call)) {
        call();
    }
}

} // namespace

void THTTPServer::RequestDialUp() {
    const storage::TSchedule schedule = m_httpConfig->m_Schedule;
    const std::string reason = "Initiated by " + m_peer + " (HTTP Server)";
    OnMainThread([&schedule, &reason] { runtime::ImmediateSchedule(schedule, reason); });
}

void THTTPServer::ForceDialUp() {
    RequestDialUp();
    const auto step = ForceDialUpStep();
    for (int i = 0; i < kForceDialUpSteps; ++i) {
        if (runtime::IsOnline() || runtime::AutoDialupInProgress() || IsAborted() ||
            runtime::ShuttingDown()) {
            return;
        }
        // Short sleeps, so that an abort or shut-down is seen at once.
        const auto end = std::chrono::steady_clock::now() + step;
        while (std::chrono::steady_clock::now() < end && !IsAborted() && !runtime::ShuttingDown()) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                50ms, end - std::chrono::steady_clock::now()));
        }
    }
}

void THTTPServer::GoOnline() {
    OnMainThread([] { runtime::GoOnline(); });
}

void THTTPServer::GoOffline() {
    OnMainThread([] { runtime::GoOffline(); });
}

void SetForceDialUpStepForTest(std::chrono::milliseconds step) {
    g_forceDialUpStepMs.store(step.count());
}

} // namespace vorlix::newsweb
