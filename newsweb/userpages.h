// userpages.h - the web administrator's remaining pages: the user's settings menu and
// preferences form, the dial-up status page with its go-online, dial-now and go-offline
// commands, the list of crawled web sites with a keyword search over a job's site index, and a
// browser of the web cache by host.
//
// What the pages promise:
//   - Each serves only whom it is for: the user pages any user but the guest (the guest gets
//     "<HTML></HTML>"); "/status" and "/cache" users with System Administration; "/search" the
//     users TConfig::CanUserAccess admits to the job. Anyone else gets "Application not
//     verified". The preferences form posts to "/readmail", whose rights row admits only the
//     four preference keys of the poster's own user.
//   - A status command runs only for System Administration, only from its POST form (never a
//     plain link), and only with the first part of a pushed page.
//   - Every text from crawled pages, the cache, jobs and users is HTML-escaped; only http and
//     https addresses become links, and those are quoted.
//
// The pages keep no state; they run on the HTTP session threads, several at once. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::newsweb {

class TAdminPageRequest;

// Fills the router's routes "/configuser", "/userpreferences", "/status", "/crawlers",
// "/search" and "/cache", and adds the preference form's rights rows. Start-up, before the
// services start.
void RegisterUserPages();

// The generators, as the router calls them.
std::string UserSettingsPage(TAdminPageRequest& request);
std::string UserPreferencesPage(TAdminPageRequest& request);
std::string DialupStatusPage(TAdminPageRequest& request);
std::string WebSitesPage(TAdminPageRequest& request);
std::string WebSearchPage(TAdminPageRequest& request);
std::string WebCachePage(TAdminPageRequest& request);

// The search results a page shows: first and last (inclusive) of count results at ten a page;
// first > last when there is nothing to show. A negative page reads as page 0.
struct TSearchSpan {
    std::int64_t First = 0;
    std::int64_t Last = -1;
};
inline constexpr int kSearchResultsPerPage = 10;
TSearchSpan SearchSpan(std::int64_t page, std::int64_t count);

// The expression a search page was asked for: the "X." form decoded, every "+" a blank.
std::string SearchExpression(std::string_view field);

// An address that may become a link of a page: http or https (letter case ignored).
bool IsWebAddress(std::string_view url);

} // namespace vorlix::newsweb
