// adminrouter.cpp - the web administrator's router and its login sessions.
#include "newsweb/adminrouter.h"

#include "newsweb/html.h"
#include "newsweb/httpreq.h"
#include "newsweb/httpser.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configproperty.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/services.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;
using TTime = std::chrono::system_clock::time_point;

// Answers web administrator requests: it works out the page, settles who is asking, stores posted
// settings and sends the HTML. RouteAdminRequest builds a short-lived router, whose Route checks
// the session key or logs the user in before ServePage finds the page's generator. Session keys
// live in one shared list and expire unless requests keep extending them. Generators and setting
// rights sit in a second shared table with its own lock, and they must be registered before a page
// can be shown or a user without the administration privilege can change a setting. Live pages go
// to suitable browsers as an endless multipart reply, so such a request keeps its connection until
// one side stops.
constexpr std::string_view kCRLF = "\r\n";
// The pause before a refused login is answered.
constexpr std::chrono::milliseconds kLoginFailureDelay{2000};

// Zero stands for "not set", which makes PushInterval fall back to kPushInterval. It is atomic
// because push loops may read it while another thread stores a new value.
std::atomic<std::int64_t> g_pushIntervalMs{0};

// RunPushLoop asks for this before every wait, so a changed interval applies from the next wait
// on, even in a loop already running.
std::chrono::milliseconds PushInterval() {
    const std::int64_t ms = g_pushIntervalMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : kPushInterval;
}

TTime Now() {
    return platform::NowUtc();
}

// Gives back a private copy, so a page can go on reading the user while the configuration changes.
// The result is never null: without a configuration, or without a guest in it, a freshly created
// guest takes its place.
std::shared_ptr<const storage::TConfigUser> GuestUser() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return std::make_shared<const storage::TConfigUser>(storage::TConfigUser::CreateGuest());
    }
    const auto guest = config->GuestUser();
    return config->WithObjects([&](const storage::TConfigObjects&) {
        return std::make_shared<const storage::TConfigUser>(
            guest ? *guest : storage::TConfigUser::CreateGuest());
    });
}

// ---- the seams of the page toolkit ----

class TSessionSeam final : public TAdminSessionLookup {
public:
    // An unknown, empty or expired key gives the guest, so callers get a user object in every
    // case.
    std::shared_ptr<const storage::TConfigUser> UserByKey(const std::string& key) override {
        return UserAuthenticators().UserByKey(key);
    }
};

// The web callers read alike; writes name the user's caller.
class TWebPropertyReader final : public TPropertyReader {
public:
    // Reads with the plain WebUser caller even when a privileged user is logged in; only
    // ApplyPostedSettings picks a caller by privilege. Without a configuration the property reads
    // as empty.
    std::string GetProperty(const std::string& path) override {
        storage::TConfig* config = runtime::ServerConfig();
        return config ? config->GetProperty(path, storage::TPropertyCaller::WebUser)
                      : std::string();
    }
};

// ---- the route and rights tables ----

struct TRouteTable {
    // Guards both the generators and the rights. Hold it just long enough to copy or change an
    // entry, since generators and right checks are foreign code that may come back to this table.
    std::mutex lock;
    std::map<std::string, TAdminPageGenerator, std::less<>> generators;
    std::vector<TAdminRight> rights;
};

// The table is built on first use, so other modules may register pages during start-up without
// depending on the order in which statics are set up.
TRouteTable& Routes() {
    static TRouteTable table;
    return table;
}

// The raw name=value pairs of the posted body, in order (the session's field split).
std::vector<std::pair<std::string, std::string>> PostedPairs(const THTTPRequest& request) {
    // Names and values are left encoded here, and callers decode them. Repeated names stay as
    // separate pairs in posted order, which AdminField needs to find the last one and
    // ApplyPostedSettings needs to apply them in turn.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < request.FormLines.Count(); ++i) {
        const std::string line = request.FormLines.Get(i);
        ForEachFieldPair(line, [&pairs](std::string_view name, std::string_view value) {
            if (!name.empty()) {
                pairs.emplace_back(std::string(name), std::string(value));
            }
        });
    }
    return pairs;
}

// Looks at the last path segment alone: "sys/a/password" is cut to "password" and matches, while
// "sys/password/a" is cut to "a" and does not. A path without a slash is compared whole.
bool IsPasswordPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return platform::SameText(path.substr(slash == std::string_view::npos ? 0 : slash + 1),
                              "password");
}

// ---- the pages ----

std::string Instructions(int minutes) {
    return "Please enter your user name and password below.  " + std::string(kCRLF) +
           "You may be asked to enter this information again if you " + std::string(kCRLF) +
           "do not access any information for more than <B>" + std::to_string(minutes) +
           "</B> minutes." + std::string(kCRLF);
}

// The target goes into the tag as it stands, so pass fixed attribute text with its leading space,
// such as " TARGET=_top". The user name was typed by the visitor and has to pass through
// HTMLAttribute. The second form sends no key and no name, which makes Route try GuestLogin for
// the menu.
std::string LoginForms(std::string_view target, bool withName, std::string_view userName) {
    std::string out = "<FORM METHOD=POST" + std::string(target) + " ACTION=/$/menu>" +
                      std::string(kCRLF) + "User name<BR>" + std::string(kCRLF) +
                      "<INPUT TYPE=text NAME=user SIZE=40 MAXLENGTH=256";
    if (withName) {
        out += " VALUE=\"" + HTMLAttribute(userName) + "\"";
    }
    out += "><P>" + std::string(kCRLF) + "Password<BR>" + std::string(kCRLF) +
           "<INPUT TYPE=password NAME=password SIZE=20 MAXLENGTH=40><P>" + std::string(kCRLF) +
           "<INPUT TYPE=submit VALUE=\"Log in\">" + std::string(kCRLF) + "</FORM>" +
           std::string(kCRLF) + "<FORM METHOD=GET ACTION=/$/menu>" + std::string(kCRLF) +
           "<INPUT TYPE=submit VALUE=\"Log in as Guest\">" + std::string(kCRLF) + "</FORM>" +
           std::string(kCRLF);
    return out;
}

constexpr std::string_view kMenuNavigation = "/$/menu,Main&nbsp;Menu";

// ---- the router ----

class TAdminRouter {
public:
    // Keeps references only, so the session and the request must outlive the router.
    TAdminRouter(THTTPServer& session, THTTPRequest& request)
        : m_session(session), m_request(request) {}

    void Route();

private:
    int SecurityTimeout() const { return m_session.ServiceConfig().m_SecurityTimeout; }
    // Goes through AdminField, so a value in the posted body beats one in the query.
    std::string Field(std::string_view name) const {
        return AdminField(m_session, m_request, name);
    }
    bool SendAdminPage(std::string_view page);
    std::string AdminLogin(const std::string& name, const std::string& password);
    std::string GuestLogin();
    void ServePage(const std::string& pagePath, const std::string& key);
    void Push(TAdminPageRequest& page, const TAdminPageGenerator& generator);
    bool SendPushHeader() { return m_session.SendData(PushHeader()); }
    bool SendPushPart(std::string_view page) { return m_session.SendData(PushPart(page)); }

    THTTPServer& m_session;
    THTTPRequest& m_request;
};

// The head is complete before anything is sent, because Content-Length needs the finished page. If
// the head cannot be written, the body is not tried and the result is false. The no-referrer line
// matters because the session key can travel in a URL's "auth" field, which a followed link would
// otherwise pass on to another site.
bool TAdminRouter::SendAdminPage(std::string_view page) {
    std::string head = "HTTP/1.0 200 OK\r\n";
    head += "Date: " + FormatHTTPDateUTC(storage::NowUTC()) + "\r\n";
    head += "MIME-Version: 1.0\r\n";
    head += "Pragma: no-cache\r\n";
    head += "Referrer-Policy: no-referrer\r\n";
    head += "Content-Length: " + std::to_string(page.size()) + "\r\n";
    head += "Content-Type: text/html\r\n";
    // WriteLine's line end closes the head with its empty line.
    return m_session.WriteLine(head) && m_session.SendData(page);
}

// Returns the session key, or an empty string when the login is refused for whatever reason. The
// address is checked before the password, so a blocked address learns nothing about whether its
// guess was right.
std::string TAdminRouter::AdminLogin(const std::string& name, const std::string& password) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return {};
    }
    const std::string& peer = m_session.ClientAddress();
    // The typed name is used in this form for the log lines only; the user search below takes it
    // unchanged.
    const std::string shownName = HeaderSafe(name);
    if (!runtime::LoginGuard().MayTry(peer)) {
        runtime::LogEvent(runtime::lcHTTPServers | runtime::lcErrors, 0,
                          "Web administrator login as \"" + shownName + "\" from " + peer +
                              " refused unchecked: too many failed logins from this address");
        runtime::PauseAfterFailedLogin(m_session, kLoginFailureDelay);
        return {};
    }
    const std::shared_ptr<storage::TConfigUser> user = config->FindUser(name);
    std::string sessionName;
    const bool good = config->WithObjects([&](const storage::TConfigObjects&) {
        if (!user) {
            return false;
        }
        // The session is opened under the stored name, not the typed one. An unknown name that was
        // matched to the guest therefore gets a session in the guest's name.
        sessionName = user->m_Name;
        // An unknown name finds the guest, whose session needs only the guest's own password
        // (none by default); a configured user never logs in with an empty one.
        return user->m_Id == storage::kGuestId ? runtime::SecretsEqual(user->m_Password, password)
                                               : user->CheckPassword(password);
    });
    if (!good) {
        runtime::LogEvent(runtime::lcHTTPServers | runtime::lcErrors, 0,
                          "Failed web administrator login as \"" + shownName + "\" from " + peer);
        // The failure is counted after it has been logged. A true result means this failure
        // brought on the block, which adds the alert to the ordinary log line.
        if (runtime::LoginGuard().Failed(peer)) {
            runtime::LogEvent(runtime::lcHTTPServers | runtime::lcErrors | runtime::lcAlerts, 0,
                              "Too many failed logins from " + peer +
                                  ": its logins are refused for the next 10 minutes");
        }
        // The pause comes before the return, so Route sends the login page only after it.
        runtime::PauseAfterFailedLogin(m_session, kLoginFailureDelay);
        return {};
    }
    return UserAuthenticators().Login(sessionName, SecurityTimeout());
}

// Opens a guest session only while the guest's password is empty. Otherwise the key stays empty,
// and ServePage still shows the menu, but for a guest without a session, whose forms change
// nothing.
std::string TAdminRouter::GuestLogin() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return {};
    }
    const auto guest = config->GuestUser();
    std::string name;
    const bool open = config->WithObjects([&](const storage::TConfigObjects&) {
        if (!guest) {
            return false;
        }
        name = guest->m_Name;
        return guest->m_Password.empty();
    });
    return open ? UserAuthenticators().Login(name, SecurityTimeout()) : std::string();
}

void TAdminRouter::Route() {
    if (!m_session.ParseFields(m_request)) {
        return; // refused with its own reply
    }
    // The text after the last "$": "/$/menu" gives "/menu"; "/$", "$" and "/" give "/".
    const std::size_t dollar = m_request.Path.rfind('$');
    // Lower case is needed because the route table, the generators and the rights are all compared
    // exactly. A path without a "$" is taken whole, so "/Status" becomes "/status".
    std::string pagePath = storage::LowerCase(
        dollar == std::string::npos ? m_request.Path : m_request.Path.substr(dollar + 1));
    if (!pagePath.starts_with('/')) {
        pagePath.insert(0, 1, '/');
    }
    m_session.SetStatus(kAdminState, "Web Administrator|" + pagePath);
    try {
        // This page is answered ahead of the administration switch and the session checks, so it
        // works without a login and while web administration is turned off.
        if (pagePath == "/causedialup") {
            m_session.RequestDialUp();
            SendAdminPage(CausedDialUpPage(DecodeXName(Field("url"))));
            return;
        }
        if (!m_session.ServiceConfig().m_WebAdministration) {
            SendAdminPage(RemoteAdminDisabledPage());
            return;
        }
        const int minutes = SecurityTimeout();
        std::string key = Field("auth");
        // Must come before Lookup, which returns an empty name for expired and unknown keys alike.
        // Asked first, this tells a user whose session has just run out why he has to log in
        // again.
        if (UserAuthenticators().IsExpired(key)) {
            SendAdminPage(AuthenticationExpiredPage(minutes));
            return;
        }
        // Lookup also extends the session, so any request that gets this far with a live key
        // restarts the timeout. A key that is not live ends here with the login page, even if a
        // user name was sent along with it.
        if (!key.empty() && UserAuthenticators().Lookup(key, minutes).empty()) {
            SendAdminPage(LoginPage({}, minutes));
            return;
        }
        const std::string typedName = Field("user");
        // A typed name replaces the key that came with the request, so a user can change identity
        // while an earlier session is still live.
        if (!typedName.empty()) {
            key = AdminLogin(typedName, Field("password"));
            if (key.empty()) {
                SendAdminPage(LoginPage(typedName, minutes));
                return;
            }
        }
        if (pagePath == "/login") {
            SendAdminPage(LoginPage({}, minutes));
            return;
        }
        // Only the menu opens a guest session by itself. Other pages go on with the empty key, and
        // UserByKey then supplies the guest.
        if ((pagePath == "/menu" || pagePath == "/") && key.empty()) {
            key = GuestLogin();
        }
        ServePage(pagePath, key);
    } catch (const std::exception& e) {
        runtime::LogException(e, "Web Administrator (" + pagePath + ")");
        SendAdminPage(ProcessingErrorPage());
    }
}

// The order matters: the route must be known and the link verified before posted settings are
// applied, and the settings are applied before the generator runs, so the page is built after the
// change.
void TAdminRouter::ServePage(const std::string& pagePath, const std::string& key) {
    const bool menu = pagePath == "/menu" || pagePath == "/";
    TAdminPageGenerator generator;
    if (menu) {
        // A generator registered for "/" is used for that path alone; without one, "/" shows what
        // "/menu" shows.
        generator = AdminPageGenerator(pagePath);
        if (!generator) {
            generator = AdminPageGenerator("/menu");
        }
    } else {
        const TAdminRoute* route = FindAdminRoute(pagePath);
        if (route == nullptr) {
            SendAdminPage(ApplicationNotFoundPage(key, pagePath));
            return;
        }
        // The menu skips this check, because it is the entry point that people reach by typing the
        // address or sending the login form.
        if (!VerifyLink(m_request.URL)) {
            SendAdminPage(ApplicationNotVerifiedPage(key, pagePath));
            return;
        }
        generator = AdminPageGenerator(pagePath);
    }
    // The user is copied before the form is applied, so the form is judged by the rights held when
    // it arrived. UserByKey never returns null, which makes the dereference below valid.
    const auto user = UserAuthenticators().UserByKey(key);
    // Only a live session's form changes settings, and only through its body.
    if (!menu && !key.empty() && m_request.Method == "POST") {
        ApplyPostedSettings(m_request, pagePath, *user);
    }
    TAdminPageRequest page(m_session, m_request, key, user, pagePath);
    if (generator) {
        const TAdminRoute* route = FindAdminRoute(pagePath);
        // The menu paths have no row in the route table, so the route is null for them and they
        // are sent as ordinary pages.
        if (route != nullptr && route->Live &&
            IsPushBrowser(storage::GetHeaderField("User-Agent", &m_request.Headers))) {
            Push(page, generator);
            return;
        }
        const std::string text = generator(page);
        // An empty text is the generator's way to say it has nothing to show, and it ends in the
        // same "not found" page as a route without a generator.
        if (!text.empty()) {
            SendAdminPage(text);
            return;
        }
    }
    SendAdminPage(ApplicationNotFoundPage(key, menu ? std::string("/menu") : pagePath));
}

// Holds the connection and its thread until the client leaves, a send fails or the server shuts
// down. The last callback both waits and watches the client; it returns true when the loop should
// end.
void TAdminRouter::Push(TAdminPageRequest& page, const TAdminPageGenerator& generator) {
    if (!SendPushHeader()) {
        return;
    }
    RunPushLoop(
        [&] { return generator(page); }, [&](std::string_view text) { return SendPushPart(text); },
        [&] { m_session.Fields().Clear(); },
        [&](std::chrono::milliseconds wait) {
            // A steady clock keeps the wait right when the system time is changed. With a wait of
            // zero the callback checks the state flags once and returns false without touching the
            // socket.
            const auto end = std::chrono::steady_clock::now() + wait;
            char sink[4096];
            while (true) {
                if (m_session.IsClosed() || m_session.IsAborted() || runtime::ShuttingDown()) {
                    return true;
                }
                const auto left = end - std::chrono::steady_clock::now();
                if (left <= std::chrono::steady_clock::duration::zero()) {
                    return false;
                }
                // Slices of at most 100 ms let a shutdown be noticed soon, even in a long wait.
                // Rounding up matters at the end: with 0.4 ms left the slice is 1 ms, where
                // rounding down would give 0 and make the loop spin.
                const auto slice = std::min<std::chrono::milliseconds>(
                    100ms, std::chrono::ceil<std::chrono::milliseconds>(left));
                // Whatever the client sends meanwhile is read and dropped. Left unread, it would
                // keep the socket readable and turn the wait into a busy loop.
                if (m_session.Socket().WaitReadable(slice) &&
                    m_session.Socket().Recv(sink, sizeof sink) <= 0) {
                    return true; // the client closed its side
                }
            }
        });
}

} // namespace

// ---- sessions ------------------------------------------------------------------------------

void TUserAuthenticatorList::Purge(TTime now) {
    // Runs backwards so that erasing an entry does not move those still to be visited. Entries
    // outlive their expiry by kSessionPurgeDelay, which is what lets IsExpired recognise them. The
    // caller must hold m_Lock.
    for (std::size_t i = m_Items.size(); i-- > 0;) {
        if (m_Items[i].Expires + kSessionPurgeDelay < now) {
            m_Items.erase(m_Items.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// The pointer leads into m_Items and is good only while the caller holds m_Lock and adds or
// removes nothing. An empty key matches no session.
TUserAuthenticator* TUserAuthenticatorList::Find(const std::string& key) {
    if (key.empty()) {
        return nullptr;
    }
    for (auto& item : m_Items) {
        if (item.Key == key) {
            return &item;
        }
    }
    return nullptr;
}

// True only for a session that is still remembered. A key never issued, or one already purged,
// gives false and is left for Lookup to turn away. The exact moment of expiry counts as expired.
bool TUserAuthenticatorList::IsExpired(const std::string& key) {
    std::lock_guard lock(m_Lock);
    const TTime now = Now();
    Purge(now);
    const TUserAuthenticator* item = Find(key);
    return item != nullptr && now >= item->Expires;
}

// Returns the user's name and extends the session, but never shortens it. With 10 minutes left, a
// call with 30 moves the end to 30 minutes from now, while a call with 0 leaves the 10 minutes
// alone.
std::string TUserAuthenticatorList::Lookup(const std::string& key, int minutes) {
    std::lock_guard lock(m_Lock);
    const TTime now = Now();
    Purge(now);
    TUserAuthenticator* item = Find(key);
    if (item == nullptr || now >= item->Expires) {
        return {};
    }
    const TTime until = now + std::chrono::minutes(minutes);
    if (until > item->Expires) {
        item->Expires = until;
    }
    return item->UserName;
}

std::shared_ptr<const storage::TConfigUser>
TUserAuthenticatorList::UserByKey(const std::string& key) {
    // Lookup takes m_Lock again on the same thread, so the mutex has to be a recursive one.
    // GetUserPref nests the same way through this method.
    std::lock_guard lock(m_Lock);
    // Zero minutes makes this a plain look, so reading the user does not prolong the session.
    const std::string name = Lookup(key, 0);
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr || name.empty()) {
        return GuestUser();
    }
    const auto user = config->FindUser(name);
    if (!user) {
        return GuestUser();
    }
    return config->WithObjects([&](const storage::TConfigObjects&) {
        return std::make_shared<const storage::TConfigUser>(*user);
    });
}

// One user name has one session: a second login, from another browser for example, gets the same
// key. An entry past its time but not yet purged is taken up again too. Unlike Lookup, this sets
// the end outright, so it can also move it closer.
std::string TUserAuthenticatorList::Login(const std::string& userName, int minutes) {
    std::lock_guard lock(m_Lock);
    const TTime now = Now();
    Purge(now);
    for (auto& item : m_Items) {
        if (platform::SameText(item.UserName, userName)) {
            item.Expires = now + std::chrono::minutes(minutes);
            return item.Key;
        }
    }
    std::string key;
    // Find compares with every remembered session, expired ones included, so a new key cannot
    // bring an old entry back to life.
    do {
        key = NewSessionKey();
    } while (Find(key) != nullptr);
    m_Items.push_back({key, userName, now + std::chrono::minutes(minutes)});
    return key;
}

// The first line with a matching name wins, and the value is all that follows its first "=":
// "a=b=c" gives "b=c" for "a". Without a live session the guest's preferences are read.
std::string TUserAuthenticatorList::GetUserPref(const std::string& key, std::string_view name) {
    std::lock_guard lock(m_Lock);
    const auto user = UserByKey(key);
    for (const std::string& line : user->m_Prefs) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(line.substr(0, eq), name)) {
            return line.substr(eq + 1);
        }
    }
    return {};
}

std::size_t TUserAuthenticatorList::Count() const {
    std::lock_guard lock(m_Lock);
    return m_Items.size();
}

void TUserAuthenticatorList::Clear() {
    std::lock_guard lock(m_Lock);
    m_Items.clear();
}

TUserAuthenticatorList& UserAuthenticators() {
    static TUserAuthenticatorList list;
    return list;
}

// Sixteen random bytes become 32 upper-case hex digits, the high half of a byte first, so 0x3F is
// written "3F". Such a key needs no encoding in a URL or a form.
std::string NewSessionKey() {
    unsigned char bytes[16];
    platform::FillRandom(bytes, sizeof bytes);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string key;
    key.reserve(32);
    for (unsigned char b : bytes) {
        key += kDigits[b >> 4];
        key += kDigits[b & 0x0F];
    }
    return key;
}

// The two objects are static because only their addresses are handed over, and these must stay
// valid after the return.
void InstallAdminSeams() {
    static TSessionSeam sessions;
    static TWebPropertyReader reader;
    SetAdminSessionLookup(&sessions);
    SetPropertyReader(&reader);
}

// ---- fields --------------------------------------------------------------------------------

std::string AdminField(THTTPServer& session, const THTTPRequest& request, std::string_view name) {
    // The session's field list decides whether a field exists at all; the body is searched only
    // after that. Once the push loop has cleared the list, fields therefore read as empty although
    // the request still holds its body.
    platform::TStringList& fields = session.Fields();
    if (fields.IndexOfName(name) < 0) {
        return {};
    }
    // The body's pairs came after the query's and won: their last value is the field's.
    const auto pairs = PostedPairs(request);
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        if (platform::SameText(it->first, name)) {
            return URLDecode(it->second);
        }
    }
    // Reached for a field that is not in the body, such as one from the query; it is returned as
    // the session stored it, with no decoding here.
    return fields.Values(name);
}

TAdminPageRequest::TAdminPageRequest(THTTPServer& session, THTTPRequest& request, std::string key,
                                     std::shared_ptr<const storage::TConfigUser> user,
                                     std::string pagePath)
    : m_session(session), m_request(request), m_key(std::move(key)), m_user(std::move(user)),
      m_pagePath(std::move(pagePath)) {}

std::string TAdminPageRequest::Field(std::string_view name) const {
    return AdminField(m_session, m_request, name);
}

// A missing field and one that is not a number both give 0, so a page cannot tell them from a
// typed 0.
int TAdminPageRequest::FieldInt(std::string_view name) const {
    return storage::StrToIntDef(Field(name), 0);
}

// ---- the route table -----------------------------------------------------------------------

const std::vector<TAdminRoute>& AdminRoutes() {
    // Write new paths in lower case, since the request's path is lowered and then compared
    // exactly. The last value marks a live page, which may be pushed. "/" and "/menu" are left out
    // because ServePage and SetAdminPageGenerator treat them separately.
    static const std::vector<TAdminRoute> routes = {
        {"/readmail", "", false},
        {"/mailbox", "page, fn, command, param, sorting, slot", false},
        {"/viewmailbox", "page (number), command, param, sorting, slot", false},
        {"/viewmessage", "slot, fn (X. form), sorting, page, header; URL; the session's user",
         false},
        {"/slotproperties", "user", false},
        {"/configmailbox", "slot; URL, user", false},
        {"/mailboxautoresponder", "url, slot; user", false},
        {"/mailboxforwarding", "url, slot; user", false},
        {"/mailboxpassword", "slot, url, P1, P2, PX; URL, user", false},
        {"/slotdescription", "slot", false},
        {"/slotexpiry", "slot", false},
        {"/slotaliases", "slot", false},
        {"/configlist", "slot, url; URL, user", false},
        {"/listsettings", "slot", false},
        {"/listaccess", "slot", false},
        {"/listdigest", "slot", false},
        {"/listtemplates", "slot", false},
        {"/listtemplate", "tpl, slot", false},
        {"/configarchive", "slot", false},
        {"/archivesettings", "slot", false},
        {"/server", "", false},
        {"/configschedules", "sched", false},
        {"/schedules", "", false},
        {"/schedule", "sched", false},
        {"/framesubscribers", "slot", false},
        {"/subscriber", "sub, sorting, slot; user", false},
        {"/listsubscribers", "slot, url, sorting, page (number); URL, user", false},
        {"/configuser", "", false},
        {"/userpreferences", "", false},
        {"/status", "param, command; the session", true},
        {"/search", "page, expr, id", false},
        {"/crawlers", "", false},
        {"/cache", "host", false},
        {"/activeconnections", "conn", true},
        {"/managemailslots", "objecttype, group, username, visibility, slotname, command", false},
        {"/readnews", "", false},
        {"/framegroup", "page, fn, sorting, slot", false},
        {"/newsgroup", "page (number), sorting, slot", false},
        {"/viewarticle", "sorting, page, header, fn, slot", false},
        {"/subscriptions", "slot", false},
        {"/subscription", "list, slot", false},
        {"/listsubscriptions", "slot", false},
    };
    return routes;
}

// The pointer stays valid for the life of the program, as the table is static and constant. Null
// means the path is no known page.
const TAdminRoute* FindAdminRoute(std::string_view pagePath) {
    for (const TAdminRoute& route : AdminRoutes()) {
        if (route.Path == pagePath) {
            return &route;
        }
    }
    return nullptr;
}

// An unknown path is refused with false, so a mistyped one shows up at registration. An empty
// generator removes the entry, and that succeeds even if there was none.
bool SetAdminPageGenerator(std::string_view pagePath, TAdminPageGenerator generator) {
    if (FindAdminRoute(pagePath) == nullptr && pagePath != "/" && pagePath != "/menu") {
        return false;
    }
    TRouteTable& table = Routes();
    std::lock_guard lock(table.lock);
    if (generator) {
        table.generators[std::string(pagePath)] = std::move(generator);
    } else {
        table.generators.erase(std::string(pagePath));
    }
    return true;
}

// Returns a copy, so the generator runs without the table's lock and may be replaced while a page
// is being built. An unregistered path gives an empty function, which callers must test before
// calling.
TAdminPageGenerator AdminPageGenerator(std::string_view pagePath) {
    TRouteTable& table = Routes();
    std::lock_guard lock(table.lock);
    const auto it = table.generators.find(pagePath);
    return it == table.generators.end() ? TAdminPageGenerator() : it->second;
}

// ---- rights ----------------------------------------------------------------------------------

void AddAdminRight(TAdminRight right) {
    // Page and pattern are lowered because they are later compared with lowered text. RadioName is
    // kept as given, so one that is a "sys/" path must already be in lower case to match.
    right.Page = storage::LowerCase(right.Page);
    right.Pattern = storage::LowerCase(right.Pattern);
    TRouteTable& table = Routes();
    std::lock_guard lock(table.lock);
    table.rights.push_back(std::move(right));
}

void ClearAdminRightsForTest() {
    TRouteTable& table = Routes();
    std::lock_guard lock(table.lock);
    table.rights.clear();
}

std::function<bool(const TAdminRightCheck&)> RightOfPrivilege(std::int32_t mask) {
    return [mask](const TAdminRightCheck& check) { return check.User.HasPrivilege(mask); };
}

// The slot is named by the first "*" of the right's pattern, so the pattern must have its slot
// name there. A mask of 0 asks for no privilege beyond ownership. The guest is refused even for a
// slot that carries his id.
std::function<bool(const TAdminRightCheck&)> RightOfSlotOwner(std::int32_t mask) {
    return [mask](const TAdminRightCheck& check) {
        if (mask != 0 && !check.User.HasPrivilege(mask)) {
            return false;
        }
        storage::TConfig* config = runtime::ServerConfig();
        if (config == nullptr || check.Parts.empty() || check.User.m_Id == storage::kGuestId) {
            return false;
        }
        const auto slot = config->FindMailslot(check.Parts.front());
        if (!slot) {
            return false;
        }
        const bool owner = slot->UserOwner() == check.User.m_Id;
        // A slot that was found has to be released again, so the owner is read first and the
        // result returned afterwards.
        config->ReleaseMailslot(slot);
        return owner;
    };
}

bool MatchSettingPattern(std::string_view pattern, std::string_view path,
                         std::vector<std::string>& parts) {
    parts.clear();
    const std::string lower = storage::LowerCase(path);
    std::string_view rest = lower;
    while (true) {
        const std::size_t ps = pattern.find('/');
        const std::size_t rs = rest.find('/');
        const std::string_view p = pattern.substr(0, ps);
        const std::string_view r = rest.substr(0, rs);
        if (p == "*") {
            if (r.empty()) {
                return false;
            }
            parts.emplace_back(r);
        } else if (p != r) {
            return false;
        }
        if (ps == std::string_view::npos || rs == std::string_view::npos) {
            return ps == std::string_view::npos && rs == std::string_view::npos;
        }
        pattern.remove_prefix(ps + 1);
        rest.remove_prefix(rs + 1);
    }
}

int ApplyPostedSettings(const THTTPRequest& request, std::string_view pagePath,
                        const storage::TConfigUser& user) {
    // Returns how many settings were handed to SetProperty, in the order posted; what SetProperty
    // made of them is not looked at. Fields without a matching right are passed over silently, and
    // the rest of the form still applies.
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return 0;
    }
    const bool privileged = user.HasPrivilege(storage::kPrivSystemAdministration);
    const auto caller =
        privileged ? storage::TPropertyCaller::WebPrivileged : storage::TPropertyCaller::WebUser;
    // The page's rights are copied out under the lock, so the checks and SetProperty run without
    // it. A right added meanwhile does not affect this form.
    std::vector<TAdminRight> rights;
    {
        TRouteTable& table = Routes();
        std::lock_guard lock(table.lock);
        for (const TAdminRight& right : table.rights) {
            if (right.Page == pagePath) {
                rights.push_back(right);
            }
        }
    }
    // Whether a radio row's group name stands for the posted field's name.
    const auto radioOf = [](const TAdminRight& right, const std::string& name) {
        // A group name that is itself a path is treated as a pattern, so one row can serve the
        // same group for many objects; any other name is compared as text.
        if (right.RadioName.starts_with("sys/")) {
            std::vector<std::string> parts;
            return MatchSettingPattern(right.RadioName, name, parts);
        }
        return platform::SameText(right.RadioName, name);
    };
    // Whether a row of the page grants the path (a radio row only through its own field).
    const auto granted = [&](const std::string& path, const std::string* radioName,
                             std::string_view value) {
        std::vector<std::string> parts;
        for (const TAdminRight& right : rights) {
            // Keeps the two kinds of rows apart: a radio choice is granted only by a row of its
            // own group, and a plain field only by a row without a group.
            if (radioName != nullptr ? right.RadioName.empty() || !radioOf(right, *radioName)
                                     : !right.RadioName.empty()) {
                continue;
            }
            if (!MatchSettingPattern(right.Pattern, path, parts)) {
                continue;
            }
            // Privilege replaces the row's own check but not the row, so a radio choice needs a
            // listed target even from an administrator. A row without a check grants nothing to
            // other users.
            if (privileged ||
                (right.Allowed && right.Allowed(TAdminRightCheck{user, parts, value}))) {
                return true;
            }
        }
        return false;
    };
    int applied = 0;
    for (const auto& [rawName, rawValue] : PostedPairs(request)) {
        // The URL encoding comes off first and the X encoding second, for names and values alike.
        const std::string name = DecodeXName(URLDecode(rawName));
        if (platform::SameText(std::string_view(name).substr(0, 4), "sys/")) {
            std::string value = DecodeXName(URLDecode(rawValue));
            // A radio group named by a path: the value names the setting beside it, and only
            // a setting the group's rows list is switched on.
            if (std::any_of(rights.begin(), rights.end(), [&](const TAdminRight& right) {
                    return right.RadioName.starts_with("sys/") && radioOf(right, name);
                })) {
                // The value replaces the last segment of the name: field "sys/a/mode" with value
                // "fast" switches on "sys/a/fast". A value that is empty or holds a slash is
                // dropped, because it would not name a setting directly beside the group.
                const std::size_t slash = name.rfind('/');
                if (value.empty() || value.find('/') != std::string::npos) {
                    continue;
                }
                const std::string target = name.substr(0, slash + 1) + value;
                if (granted(target, &name, "1")) {
                    config->SetProperty(target, "1", caller);
                    ++applied;
                }
                continue;
            }
            if (!privileged) {
                // Done before the rights are checked, so a row judges the same text that is then
                // stored.
                std::replace(value.begin(), value.end(), '{', '[');
                std::replace(value.begin(), value.end(), '}', ']');
            }
            if (value.empty() && IsPasswordPath(name)) {
                continue; // an empty password field leaves the password as it is
            }
            // For a plain path, an administrator needs no row at all, while other users need one
            // whose pattern and check both accept it.
            if (privileged || granted(name, nullptr, value)) {
                config->SetProperty(name, value, caller);
                ++applied;
            }
            continue;
        }
        // A radio group: its value names the setting to switch on.
        const std::string target = DecodeXName(URLDecode(rawValue));
        // Ordinary form fields, such as a page number, end here because their value is no "sys/"
        // path. A field "mode" with the value "sys/a/fast" goes on and sets "sys/a/fast" to "1" if
        // a row of the group "mode" lists it.
        if (!platform::SameText(std::string_view(target).substr(0, 4), "sys/")) {
            continue;
        }
        if (granted(target, &name, "1")) {
            config->SetProperty(target, "1", caller);
            ++applied;
        }
    }
    return applied;
}

// ---- pages ---------------------------------------------------------------------------------

std::string LoginPage(std::string_view userName, int minutes) {
    // An empty name means a first visit and shows the instructions; a name means its login has
    // just failed, and it is put back into the form. The "_top" target makes the reply replace a
    // whole frameset rather than load inside one frame.
    std::string text = userName.empty()
                           ? Instructions(minutes)
                           : "The user name and password combination you entered was " +
                                 std::string(kCRLF) + "not found to be valid.  Please try again." +
                                 std::string(kCRLF);
    text += LoginForms(" TARGET=_top", true, userName);
    return PageFrame({}, "Login", kMenuNavigation,
                     PageHeading("Log In") + CenterTable(90, text) + PageFooter());
}

std::string AuthenticationExpiredPage(int minutes) {
    std::string text = "You have been automatically logged off the Web Administrator because you "
                       "have not used it for more than <B>" +
                       std::to_string(minutes) + "</B> " + std::string(kCRLF) + "minutes.<P>" +
                       std::string(kCRLF) + Instructions(minutes) + LoginForms({}, false, {});
    return PageFrame({}, "Authentication Expired", kMenuNavigation,
                     PageHeading("Login off") + CenterTable(90, text) + PageFooter());
}

std::string ApplicationNotFoundPage(const std::string& key, std::string_view pagePath) {
    // The path comes from the request's address, so it must be escaped before it goes into the
    // page.
    return PageFrame(
        key, "Application not found", kMenuNavigation,
        PageHeading("Application not found",
                    "Application <EM>" + HTMLEscape(pagePath) + "</EM> cannot be resolved") +
            "There is an error in the Web Administrator." + PageFooter());
}

std::string ApplicationNotVerifiedPage(const std::string& key, std::string_view pagePath) {
    return PageFrame(key, "Application not verified", kMenuNavigation,
                     PageHeading("Application not verified",
                                 "Application <EM>" + HTMLEscape(pagePath) +
                                     "</EM> was accessed without valid authentication.") +
                         "Please do not enter the URL directly.  If this message appears as a "
                         "result of clicking on a link, it may be an error and you should "
                         "notify the Development Team." +
                         PageFooter());
}

std::string ProcessingErrorPage() {
    return "<HTML><TITLE>Processing Error</TITLE><BODY><H1>Error while processing request</H1>"
           "<P>And error has occurred while processing your requests.  There may be a problem "
           "with the Web Administrator, or your browser may have submitted a non-standard "
           "request.<P>Click <A HREF=/$>here</A> to return to the Main Menu.<P>" +
           PageFooter();
}

std::string CausedDialUpPage(std::string_view url) {
    std::string page = "<HTML><HEAD><TITLE>Dialling...</TITLE></HEAD><BODY>" + std::string(kCRLF) +
                       "<H1>Connecting to the Internet...</H1><P>" + std::string(kCRLF) +
                       runtime::kProductName + " is currently connecting to the Internet.  To " +
                       std::string(kCRLF) + "continue, please click on the original URL below.<P>" +
                       std::string(kCRLF);
    // Only web addresses become links. Another scheme, such as "javascript:", would run or open
    // something when clicked, so the page is then sent without a link. The test uses a lowered
    // copy, and the link keeps the original spelling.
    const std::string lower = storage::LowerCase(url);
    if (lower.starts_with("http://") || lower.starts_with("https://")) {
        page += "<A HREF=\"" + HTMLAttribute(url) + "\">" + HTMLEscape(url) + "</A><P>";
    }
    return page + PageFooter();
}

bool IsPushBrowser(std::string_view userAgent) {
    // Upper case makes the search ignore case. "Mozilla/4.7 [en]" is accepted, while "Mozilla/4.0
    // (compatible; MSIE 5.0)" and agents naming AppleWebKit are refused and get the page once, as
    // an ordinary reply.
    const std::string agent = storage::UpperCase(userAgent);
    return agent.find("MOZILLA") != std::string::npos &&
           agent.find("COMPATI") == std::string::npos && agent.find("MSIE") == std::string::npos &&
           agent.find("APPLEWEBKIT") == std::string::npos;
}

std::string PushHeader() {
    // The first boundary goes out with the header, so a part begins directly with its own head
    // lines. There is no Content-Length, because the reply has no known end.
    return "HTTP/1.0 200 OK\r\nDate: " + FormatHTTPDateUTC(storage::NowUTC()) +
           "\r\nMIME-Version: 1.0\r\nPragma: no-cache\r\nReferrer-Policy: no-referrer\r\n"
           "Content-Type: multipart/x-mixed-replace;boundary=" +
           std::string(kPushBoundary) + "\r\n\r\n" + std::string(kPushBoundary) + "\r\n";
}

std::string PushPart(std::string_view page) {
    // The closing boundary tells the browser at once that this page is complete, and it also opens
    // the next part. Header and parts must use the same boundary text, or the browser cannot split
    // the stream.
    return "Content-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\n\r\n" + std::string(page) + "\r\n" + std::string(kPushBoundary) + "\r\n";
}

void RunPushLoop(const std::function<std::string()>& page,
                 const std::function<bool(std::string_view)>& send,
                 const std::function<void()>& clearFields,
                 const std::function<bool(std::chrono::milliseconds)>& gone) {
    // The client is checked before a page is built, so no work is done for one that has already
    // left.
    while (!gone(0ms)) {
        if (!send(page())) {
            return;
        }
        // Cleared after the first page, so a command sent with the request is carried out once and
        // not again at each refresh. It must follow page(), which still needs the fields the first
        // time.
        clearFields();
        if (gone(PushInterval())) {
            return;
        }
    }
}

// Zero or a negative interval brings the default back.
void SetPushIntervalForTest(std::chrono::milliseconds interval) {
    g_pushIntervalMs.store(interval.count());
}

void RouteAdminRequest(THTTPServer& session, THTTPRequest& request) {
    // Runs on the caller's thread and returns when the reply is finished, which for a pushed page
    // means when the push loop ends.
    TAdminRouter(session, request).Route();
}

} // namespace vorlix::newsweb
