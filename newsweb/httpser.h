// httpser.h - THTTPServer, the session that serves one client of the HTTP service: it reads
// exactly one request, sends it to the web administrator, the local web server or the web
// proxy, answers with one HTTP/1.0 reply (no keep-alive, no chunked coding) and closes the
// connection. This unit also owns what those three share: reading the request and its
// credentials, the query and form fields, dial-up on demand with its forced-dial marker and
// confirmation page, and the reply writers with the service's notice and error pages.
//
// What a session promises:
//   - The request line and headers arrive whole within the service's idle time-out counted
//     from the connection, in at most 101 lines (the request line and 100 headers) and 64 KB;
//     a request that does not, or whose request line names no method and URL, is dropped
//     unanswered. A form body must follow within the idle time-out after the headers; a body
//     announced larger than 1 MB gets "413 Request Entity Too Large" and is never buffered.
//   - Replies: the status and header lines go out whole, the body as one block of exactly the
//     bytes its Content-Length counts. Whatever comes from the request (host, file, URL, form
//     fields) is escaped in the pages, attributes in double quotes.
//   - Proxy rights are decided by each request's own "Proxy-Authorization" (Basic): a user who
//     holds "Use the Web Proxy" (0x800) and whose password matches (never an empty stored
//     one); without valid credentials the guest's rights count. Wrong credentials are failed
//     logins for the guard against password guessing. The header never goes on. An origin's
//     "Authorization" only fills the request's UserName and Password.
//   - The query is URL-decoded exactly once, name by name and value by value after the split
//     at "&" and "=", so an encoded "&" or "=" stays inside its value; posted form values stay
//     URL-encoded, as received.
//   - The log line of every request (class HTTP Servers) is "<client address> : <request
//     line>" with the values of "auth", "password", "P1" and "P2" and a password in the URL's
//     user part written as "*****".
// Dial requests (RequestDialUp, ForceDialUp, GoOnline, GoOffline) run on the main thread
// through the synchronised call (runtime/dialrequests.h).
//
// The local web server is newsweb/localweb.h, the web proxy newsweb/webproxy.h, the web
// administrator's router newsweb/adminrouter.h. This header does not include Qt.
#pragma once

#include "newsweb/httpreq.h"
#include "platform/stringlist.h"
#include "runtime/listener.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class THTTPServiceConfig;
} // namespace vorlix::storage

namespace vorlix::newsweb {

// ---- limits ------------------------------------------------------------------------------

inline constexpr std::size_t kMaxRequestHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxRequestHeaderLines = 100;
inline constexpr std::int64_t kMaxFormBodyBytes = 1024 * 1024;
// The marker of a confirmed dial-up, as the confirmation form submits it.
inline constexpr std::string_view kForceDialUpMarker = "VLXFORCEDIALUP=TRUE";
// How long ForceDialUp waits for the dial to be taken up: steps of one second.
inline constexpr int kForceDialUpSteps = 10;

// ---- status lines ------------------------------------------------------------------------

inline constexpr std::string_view kStatusOK = "200 OK";
inline constexpr std::string_view kStatusConditionalConnection = "300 Conditional Connection";
inline constexpr std::string_view kStatusMovedPermanently = "301 Moved Permanently";
inline constexpr std::string_view kStatusObjectNotFound = "404 Object Not Found";
inline constexpr std::string_view kStatusHostNotFound = "404 Host Not Found";
inline constexpr std::string_view kStatusSystemOffline = "404 System Offline";
inline constexpr std::string_view kStatusProxyAuthRequired = "407 Require Proxy Authorisation";
inline constexpr std::string_view kStatusEntityTooLarge = "413 Request Entity Too Large";
inline constexpr std::string_view kStatusWinsockError = "500 Winsock Error";

// ---- pages (each ends with PageFooter unless said otherwise) -------------------------------

std::string HostNotFoundPage(std::string_view host);
std::string WinsockErrorPage(int code);
std::string OfflinePage();
// No footer.
std::string NotFoundPage(std::string_view file);
std::string NoWWWServerPage();
std::string NoWWWProxyPage();
std::string HostBarredPage(std::string_view host);
std::string ProxyAuthRequiredPage();
std::string EntityTooLargePage();
std::string RemoteAdminDisabledPage();
// The form that confirms a dial-up: the URL, each field as a hidden input, the marker.
std::string ConfirmDialUpPage(std::string_view url, const platform::TStrings& fields);

// ---- reading a request -------------------------------------------------------------------

// The head of a request as its bytes arrive, in pieces of any size: lines end at LF, CR and
// NUL are dropped, the first line is the request line, the first later line that is empty
// after trimming blanks ends the head. The bytes after it are the start of the body.
class THTTPHeadReader {
public:
    enum class TResult { NeedMore, Complete, TooLarge };

    // Takes the next bytes; TooLarge once the head passes 64 KB or 100 header lines, and it
    // stays so. Bytes fed after Complete go to the rest.
    TResult Feed(std::string_view bytes);
    TResult Result() const { return m_result; }
    // The request line, then each non-empty header line, as received (untrimmed).
    const std::vector<std::string>& Lines() const { return m_lines; }
    // The bytes after the head (moved out).
    std::string TakeRest() { return std::move(m_rest); }

private:
    TResult m_result = TResult::NeedMore;
    std::vector<std::string> m_lines;
    std::string m_line;          // the line being read
    std::size_t m_headBytes = 0; // bytes of the head taken so far
    std::string m_rest;
};

// A request made from the lines of its head, and what the session does with the rest.
struct THTTPRequestHead {
    std::unique_ptr<THTTPRequest> request; // null when the request line is unusable
    bool forceDialUp = false;              // the marker was there (and is cut out)
    bool hasProxyCredentials = false;      // Basic credentials in Proxy-Authorization
    std::string proxyUserName;
    std::string proxyPassword;
};

// The request of a head: the forced-dial marker and the "?" or "&" before it cut from the
// request line, the line parsed, the headers added, the Host header's host and port, Path
// and Host URL-decoded (Query as received), Basic credentials of "Authorization" as UserName
// and Password, those of "Proxy-Authorization" taken out of the headers.
THTTPRequestHead BuildHTTPRequest(const std::vector<std::string>& lines);

// The user name and password of a Basic credentials value ("Basic " and Base64 of
// "name:password"); false when the value is not Basic.
bool DecodeBasicCredentials(std::string_view value, std::string& userName, std::string& password);

// Adds the name=value pairs of an ampersand-separated text ("&amp;" or "&" between pairs) to
// fields: the name is the text before the first "=", the value the text after the last; the
// last value of a name wins and an empty value removes the name. With decode, each name and
// value is URL-decoded once after the split (a name that then holds "=" is dropped).
void ParseFieldString(std::string_view text, platform::TStrings& fields, bool decode = false);

// Calls visit with each name=value pair of such a text, split as ParseFieldString splits it, in
// order and undecoded (a pair without "=" has an empty value).
void ForEachFieldPair(
    std::string_view text,
    const std::function<void(std::string_view name, std::string_view value)>& visit);

// The request line as the log shows it (secrets masked, see above).
std::string MaskRequestLine(std::string_view line);

// The configuration's LocalHost (the message environment's without a configuration): the
// realm of the service's authentication requests.
std::string LocalHostName();

// The announced Content-Length: -1 when there is none or it is not a number; the largest
// number for one too large to hold.
std::int64_t ContentLength(const THTTPRequest& request);

// A text a header line may carry: every control character written as "%" and two hexadecimal
// digits, so nothing in it can end the line.
std::string HeaderSafe(std::string_view text);

// ---- the session -------------------------------------------------------------------------

class THTTPServer : public runtime::TServiceSession {
public:
    // The accepted socket and the listener's private copy (copied here).
    THTTPServer(platform::TSocket socket, const storage::TServiceConfig& config);
    ~THTTPServer() override;

    const storage::THTTPServiceConfig& ServiceConfig() const { return *m_httpConfig; }
    // The query and form fields (names compared without regard to case).
    platform::TStringList& Fields() { return m_fields; }
    const std::string& ClientAddress() const { return m_peer; }

    // One request (see above); null when there is none to answer. Runs ForceDialUp when the
    // request line carries the marker.
    std::unique_ptr<THTTPRequest> ReadRequest();
    // Fills Fields from the query and an urlencoded form body, and the request's FormLines.
    // Once per request (later calls do nothing). False when the body was refused: the 413
    // reply has been sent and the caller answers nothing more.
    bool ParseFields(THTTPRequest& request);
    void ParseFieldString(std::string_view text) { newsweb::ParseFieldString(text, m_fields); }
    // The administrator or the local web server, by path and the service's settings.
    void LocalDispatch(THTTPRequest& request);
    // Whether the request's proxy credentials (or the guest) may use the web proxy. Wrong
    // credentials count as a failed login of the client's address (runtime/loginguard.h); an
    // address blocked for guessing keeps the guest's rights.
    bool MayUseProxy();
    // A copy (made under the configuration lock) of the user whose password this is; null for
    // a wrong password, an empty stored one, the guest, and while the client's address is
    // blocked for guessing (then unchecked). A wrong password is logged ("Failed <what> login
    // as ...") and counts as a failed login of the client's address.
    std::shared_ptr<const storage::TConfigUser>
    CheckLogin(const std::string& name, const std::string& password, std::string_view what);
    // A copy of the guest user made under the configuration lock; null without a configuration.
    std::shared_ptr<const storage::TConfigUser> GuestCopy() const;

    // The next bytes of the request's body (those that came with the head first), waiting at
    // most the idle time-out; 0 when nothing more came in that time or the client closed.
    std::size_t ReadBody(char* data, std::size_t size);
    // The body has been read to its end: nothing is left to read away after the reply.
    void MarkBodyRead() { m_bodyUnread = false; }
    // Every byte received after the head and not yet read (the start of a body), taken out;
    // the next read goes to the socket itself.
    std::string TakeReceivedInput();

    // ---- replies: true when everything went out ---------------------------------------------
    bool SendPage(std::string_view status, std::string_view body);
    bool SendHTML(std::string_view body) { return SendPage(kStatusOK, body); }
    bool SendRedirect(std::string_view url);
    bool SendHostNotFound(std::string_view host);
    bool SendWinsockError(int code);
    bool SendOfflinePage();
    bool SendConfirmDialUp(THTTPRequest& request);
    bool SendNotFound(std::string_view file);
    bool SendNoWWWServer();
    bool SendNoWWWProxy();
    bool SendHostBarred(std::string_view host);
    bool SendProxyAuthRequired();
    bool SendEntityTooLarge();

    // ---- dial-up on demand ---------------------------------------------------------------------
    // Asks for a dial-up now by the service's schedule, "Initiated by <address> (HTTP Server)".
    void RequestDialUp();
    // RequestDialUp, then waits in steps of a second, at most ten, until the server is online
    // or an automatic dial-up is in progress (ends early on an abort or at shut-down).
    void ForceDialUp();
    void GoOnline();
    void GoOffline();

protected:
    void Execute() override;
    // An answer to HEAD goes out up to the empty line that ends its head; the body, whose
    // length the head gives, is dropped on the way out.
    std::size_t SendableLength(std::string_view data) override;

private:
    // The three targets.
    void AdminRouter(THTTPRequest& request);
    void ServeLocalFile(THTTPRequest& request);
    void UploadLocalFile(THTTPRequest& request);
    void ProxyRequest(THTTPRequest& request);

    // One read of at most size bytes before the deadline: the bytes kept from the head first.
    std::size_t ReadBefore(std::chrono::steady_clock::time_point deadline, char* data,
                           std::size_t size);
    // The body announced by an urlencoded form, or -1; whether it is one.
    std::int64_t FormBodyLength(const THTTPRequest& request) const;
    // After a reply while body bytes are still coming: stop sending and read them away for a
    // short while, so that the client sees the reply rather than a reset.
    void DiscardUnreadBody();

    std::unique_ptr<storage::THTTPServiceConfig> m_ownConfig; // when the copy was of another kind
    const storage::THTTPServiceConfig* m_httpConfig = nullptr;
    std::string m_peer;
    std::chrono::steady_clock::time_point m_connected;
    platform::TStringList m_fields;
    std::string m_input; // bytes received after the head, not yet taken
    bool m_fieldsParsed = false;
    bool m_bodyUnread = false; // the client may still be sending a body nobody read
    bool m_hasProxyCredentials = false;
    bool m_headOnly = false;          // the request is a HEAD: no body bytes go out
    bool m_headSent = false;          // the reply's head has gone out whole
    std::size_t m_headEndMatched = 0; // bytes of CR LF CR LF matched at the end of what went
    std::string m_proxyUserName;
    std::string m_proxyPassword;
};

// The length of ForceDialUp's step (one second; zero restores it).
void SetForceDialUpStepForTest(std::chrono::milliseconds step);

} // namespace vorlix::newsweb
