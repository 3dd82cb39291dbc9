// adminrouter.h - the web administrator's router and its login sessions. One request under
// "/$" (or "$", or "/" while only the administrator is on) becomes one page: the router keeps
// the sessions, logs users in (or in as guest), checks the link checksum, applies posted
// settings the user may change, picks the page generator by path, pushes the two live pages
// to browsers that take a stream, and turns any failure into an error page.
//
// What the router promises:
//   - A session key is 128 bits from the kernel's random source, 32 upper-case hexadecimal
//     digits; nothing else (a client's address among them) is ever a key. A session lives
//     while it is used at least once per SecurityTimeout minutes, then reads as expired, and is
//     forgotten a day later. Sessions are not stored: a restart ends them all.
//   - Logins pass the server's guard against password guessing (runtime/loginguard.h); a
//     configured user with an empty password never logs in; only the guest needs none. A
//     failed login is logged with the name and the client's address, never the password.
//   - Nothing changes before every check has passed: a known page, a live session, the link's
//     checksum and the page's rights. Then only "sys/" fields of a POST body are applied, in
//     the order posted, and only those the rights table grants that user on that page (a user
//     with "System Administration" may change any). An empty password field changes nothing.
//   - Every answer carries "Referrer-Policy: no-referrer", so keys in page addresses do not
//     leak to linked sites.
//
// Page generators (the menu, mail, settings, subscriber, system and news pages) live in units
// of their own and fill the route table's paths with SetAdminPageGenerator at start-up; a path
// without one answers "Application not found". Each adds the rights rows of its own forms.
//
// Threads: the session list has its own re-entrant lock; the route and rights tables are
// filled before the services start and only read afterwards. Any thread.
#pragma once

#include "storage/configuser.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::newsweb {

class THTTPRequest;
class THTTPServer;

// The session row's state while it serves the administrator.
inline constexpr int kAdminState = 43;
inline constexpr std::string_view kPushBoundary = "X----BOUNDARY-STRING----X";
inline constexpr std::chrono::milliseconds kPushInterval{3000};
// The sessions are forgotten this long after they expired.
inline constexpr std::chrono::hours kSessionPurgeDelay{24};

// ---- sessions ------------------------------------------------------------------------------

struct TUserAuthenticator {
    std::string Key;
    std::string UserName;
    std::chrono::system_clock::time_point Expires;
};

class TUserAuthenticatorList {
public:
    // True when the key (compared exactly) is known and its session has expired.
    bool IsExpired(const std::string& key);
    // The user name of a live session, whose expiry moves to now + minutes when that is later;
    // empty for an expired or unknown key.
    std::string Lookup(const std::string& key, int minutes);
    // A copy of the session's user (made under the configuration lock): the guest for an
    // expired or unknown key, or a name that is no configured user.
    std::shared_ptr<const storage::TConfigUser> UserByKey(const std::string& key);
    // The key of the user's session (names without regard to case), created when there is
    // none; its expiry becomes now + minutes. One session per user: the same key again.
    std::string Login(const std::string& userName, int minutes);
    // The preference of the session's user (names without regard to case).
    std::string GetUserPref(const std::string& key, std::string_view name);

    std::size_t Count() const;
    // Forgets every session (tests).
    void Clear();

private:
    // Drops, from the last entry to the first, those expired more than a day ago.
    void Purge(std::chrono::system_clock::time_point now);
    TUserAuthenticator* Find(const std::string& key);

    mutable std::recursive_mutex m_Lock;
    std::vector<TUserAuthenticator> m_Items;
};

// The one list of the program.
TUserAuthenticatorList& UserAuthenticators();

// 32 upper-case hexadecimal digits of 128 random bits.
std::string NewSessionKey();

// Installs the session list and the web callers' reading of system-variable paths as the
// page toolkit's seams (newsweb/html.h). Start-up; any thread.
void InstallAdminSeams();

// ---- what a page generator gets ------------------------------------------------------------

class TAdminPageRequest {
public:
    TAdminPageRequest(THTTPServer& session, THTTPRequest& request, std::string key,
                      std::shared_ptr<const storage::TConfigUser> user, std::string pagePath);

    THTTPServer& Session() { return m_session; }
    THTTPRequest& Request() { return m_request; }
    const std::string& Key() const { return m_key; }
    const storage::TConfigUser& User() const { return *m_user; }
    const std::string& PagePath() const { return m_pagePath; }
    // A field as plain text: a posted value URL-decoded once, a query value as it is (the
    // session decoded it already); empty when absent (or cleared after a live page's first
    // part).
    std::string Field(std::string_view name) const;
    // The field as a number; 0 when it is not one.
    int FieldInt(std::string_view name) const;

private:
    THTTPServer& m_session;
    THTTPRequest& m_request;
    std::string m_key;
    std::shared_ptr<const storage::TConfigUser> m_user;
    std::string m_pagePath;
};

// A field of a request as plain text (see TAdminPageRequest::Field).
std::string AdminField(THTTPServer& session, const THTTPRequest& request, std::string_view name);

// A page's generator; an empty result answers "Application not found".
using TAdminPageGenerator = std::function<std::string(TAdminPageRequest&)>;

// ---- the route table -----------------------------------------------------------------------

struct TAdminRoute {
    std::string_view Path;   // the page path, lower case ("/configmailbox")
    std::string_view Fields; // the fields the page reads besides "auth" (documentation)
    bool Live;               // pushed to browsers that take a stream
};

// Every page path of the administrator, in the order of its pages.
const std::vector<TAdminRoute>& AdminRoutes();
const TAdminRoute* FindAdminRoute(std::string_view pagePath);
// Fills (or with null empties) the generator of a path of the table; false for any other path.
bool SetAdminPageGenerator(std::string_view pagePath, TAdminPageGenerator generator);
TAdminPageGenerator AdminPageGenerator(std::string_view pagePath);

// ---- the rights of posted settings ---------------------------------------------------------

// What a rights row is asked: the user, the texts the pattern's "*" segments matched, and the
// value to be set (decoded; "1" for a radio group's choice), for rows whose right depends on
// it (a command that names a member or a mail slot).
struct TAdminRightCheck {
    const storage::TConfigUser& User;
    const std::vector<std::string>& Parts;
    std::string_view Value = {};
};

struct TAdminRight {
    std::string Page;    // the page path the form posts to ("/mailboxforwarding")
    std::string Pattern; // a setting path, lower case; "*" matches one segment
    std::function<bool(const TAdminRightCheck&)> Allowed;
    // Non-empty for a radio group, whose chosen button's setting is set to "1". A plain name:
    // the posted field of this name holds the setting's path. A pattern beginning "sys/"
    // ("sys/mailslots/*/mlreply"): the posted field of a path it matches holds the name of a
    // setting beside that path ("mlreplytoauthor" for "sys/mailslots/x/mlreplytoauthor").
    std::string RadioName;
};

void AddAdminRight(TAdminRight right);
void ClearAdminRightsForTest();
// Rows of ordinary rights: a privilege bit; the owner of the mailslot the first "*" matched
// (with the privilege bit too when mask is not 0).
std::function<bool(const TAdminRightCheck&)> RightOfPrivilege(std::int32_t mask);
std::function<bool(const TAdminRightCheck&)> RightOfSlotOwner(std::int32_t mask);
// The texts "*" matched when the path (any case) fits the pattern; false otherwise.
bool MatchSettingPattern(std::string_view pattern, std::string_view path,
                         std::vector<std::string>& parts);

// Applies the "sys/" pairs posted to the page, in order, that the user may change; returns how
// many were set.
int ApplyPostedSettings(const THTTPRequest& request, std::string_view pagePath,
                        const storage::TConfigUser& user);

// ---- pages and push ------------------------------------------------------------------------

std::string LoginPage(std::string_view userName, int minutes);
std::string AuthenticationExpiredPage(int minutes);
std::string ApplicationNotFoundPage(const std::string& key, std::string_view pagePath);
std::string ApplicationNotVerifiedPage(const std::string& key, std::string_view pagePath);
std::string ProcessingErrorPage();
// The dial-up notice; the URL is shown only when it is an http or https one.
std::string CausedDialUpPage(std::string_view url);

// A browser that shows a multipart/x-mixed-replace stream as a page.
bool IsPushBrowser(std::string_view userAgent);
std::string PushHeader();
std::string PushPart(std::string_view page);

// Sends the first page as a part (send, which wraps it with PushPart), clears the fields (a
// command of the request runs once), then a part every interval until the client leaves or
// send fails. gone waits at most the given time and says whether the client has left.
void RunPushLoop(const std::function<std::string()>& page,
                 const std::function<bool(std::string_view)>& send,
                 const std::function<void()>& clearFields,
                 const std::function<bool(std::chrono::milliseconds)>& gone);

// The push interval (zero restores kPushInterval).
void SetPushIntervalForTest(std::chrono::milliseconds interval);

// The whole routing of one request.
void RouteAdminRequest(THTTPServer& session, THTTPRequest& request);

} // namespace vorlix::newsweb
