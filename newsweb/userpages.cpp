// userpages.cpp - the user, status, web-site, search and web-cache pages.
#include "newsweb/userpages.h"

#include "newsweb/adminrouter.h"
#include "newsweb/crawler.h"
#include "newsweb/html.h"
#include "newsweb/httpreq.h"
#include "newsweb/httpser.h"
#include "newsweb/webcache.h"
#include "platform/stringlist.h"
#include "runtime/dialrequests.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configproperty.h"
#include "storage/configschedule.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/misc.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;

// HTML line ends in the pages' own markup. Being a plain C string it cannot be joined to another
// literal with +, so the code below wraps it in std::string wherever a text would otherwise start
// with two literals.
constexpr const char* kCRLF = "\r\n";
constexpr const char* kMenuNavigation = "/$/menu,Main&nbsp;Menu";
constexpr const char* kEmptyPage = "<HTML></HTML>";
// Users holding one of these may create mailboxes (2), mailing lists (8) or archives (16).
constexpr std::int32_t kPrivCreateMailslots = 0x2 | 0x8 | 0x10;
// The preference keys the preferences form writes.
constexpr const char* kPreferenceKeys[] = {"readmailframe", "readmailrows", "subscribersframe",
                                           "subscribersrows"};
// The pause after a status command, so that the page shows its effect.
constexpr auto kCommandSettleTime = 1s;

// The one test behind the status page, its commands, the cache page and the cache link on the site
// list. Changing it moves all four together.
bool IsPrivileged(const storage::TConfigUser& user) {
    return user.HasPrivilege(storage::kPrivSystemAdministration);
}

// The guest is told by id, not by name, so renaming the account does not open the user pages to
// it.
bool IsGuest(const storage::TConfigUser& user) {
    return user.m_Id == storage::kGuestId;
}

// The result serves as a form field name, and RegisterUserPages adds rights for the same shape
// with a star for the user. User "ann" and key "readmailrows" give
// "sys/users/ann/prefs/readmailrows". The two places must change together.
std::string PrefPath(const storage::TConfigUser& user, std::string_view key) {
    return "sys/users/" + user.m_Name + "/prefs/" + std::string(key);
}

// Heading of the user pages: the user's name in italics, a dash and the description.
std::string UserHeading(const storage::TConfigUser& user, std::string_view subtitle) {
    // Name and description are escaped here because they are account data. The subtitle is handed
    // on as it comes, and callers pass fixed text.
    return PageHeading("<I>" + HTMLEscape(user.m_Name) + "</I> &#151; " +
                           HTMLEscape(user.m_Description),
                       subtitle);
}

// A link to an outside address when it is a web one; otherwise the escaped text alone.
std::string WebLink(std::string_view url, std::string_view hint, std::string_view text) {
    if (!IsWebAddress(url))
        return std::string(text);
    // Links to the program's own pages pass the request's key as the second argument. An outside
    // address gets an empty one, so the key is not put into a link that leads to another site.
    return Link(url, {}, "", hint, text);
}

std::string PagingImage(const char* name) {
    return Image(std::string("/sys/img/") + name, 0);
}

// ---- the status page ----

std::string TimeAndDate(storage::TDateTime when) {
    return storage::FormatLocalTime(when) + " " + storage::FormatLocalDate(when);
}

// DialupStatusPage calls this after its own rights check and before it reads the dial-up state, so
// the page that answers the form already reports the new state. A request without a command, the
// plain page view, returns at once.
void RunStatusCommand(TAdminPageRequest& request) {
    const std::string command = storage::LowerCase(request.Field("command"));
    if (command.empty())
        return;
    // A command comes from its form alone, and only from an administrator.
    if (request.Request().Method != "POST" || !IsPrivileged(request.User()))
        return;
    THTTPServer& session = request.Session();
    if (command == "goonline") {
        // The entry picked in the form's list. It is stored as the setting before the session is
        // told to go online. With no entry or no configuration the setting stays as it was, and
        // GoOnline is still called.
        const std::string entry = request.Field("param");
        if (storage::TConfig* config = runtime::ServerConfig(); config != nullptr && !entry.empty())
            config->SetProperty("sys/rasentry", entry, storage::TPropertyCaller::WebPrivileged);
        session.GoOnline();
    } else if (command == "schedulenow") {
        session.RequestDialUp();
    } else if (command == "gooffline") {
        session.GoOffline();
    } else {
        // An unknown command does nothing, so it also skips the pause below.
        return;
    }
    // This blocks the session's own thread for the whole pause, since the page is built on the
    // thread that ran the command.
    std::this_thread::sleep_for(kCommandSettleTime);
}

// The command travels in the form's address and the other fields in its body. The method has to
// stay POST, because RunStatusCommand ignores a command that arrives in any other way.
std::string StatusForm(const std::string& key, std::string_view command,
                       std::string_view contents) {
    return FormBlock("POST", "/$/status?command=" + std::string(command), key, contents, "_self");
}

// The field name "param" is the one the goonline command reads. When the selected entry is no
// longer in the list, no option is marked.
std::string EntrySelect(const storage::TConfigLines& entries, const std::string& selected) {
    std::string out = std::string("<SELECT NAME=param SIZE=1>") + kCRLF;
    for (const std::string& entry : entries) {
        // An empty entry is no use as a choice: goonline does not store an empty param.
        if (entry.empty())
            continue;
        out += "<OPTION VALUE=\"" + HTMLAttribute(entry) + "\"" +
               (entry == selected ? " selected" : "") + ">" + HTMLEscape(entry) + kCRLF;
    }
    return out + "</SELECT>";
}

// The value is inserted as markup, so that callers can pass line breaks and bold text. They must
// escape the data parts themselves.
std::string LabelRow(std::string_view label, std::string_view value) {
    return Row("", "<TD ALIGN=right VALIGN=top><FONT SIZE=-1 FACE=Tahoma><B>" + std::string(label) +
                       "</B></FONT></TD>" + kCRLF + "<TD><FONT SIZE=-1 FACE=Tahoma>" +
                       std::string(value) + "</FONT></TD>" + kCRLF);
}

// ---- the search page ----

struct TSearchResult {
    // The three parts are kept as the index gave them, unescaped. ResultItem escapes them when it
    // writes them out.
    std::string Address;
    std::string Title;
    std::string Summary;
};

TSearchResult SplitResult(const std::string& line) {
    TSearchResult result;
    const std::size_t first = line.find('|');
    // Without a bar, first is npos and substr takes the whole line, so the line counts as a bare
    // address with empty title and summary.
    result.Address = line.substr(0, first);
    if (first == std::string::npos)
        return result;
    const std::size_t second = line.find('|', first + 1);
    // The title's length leaves out both bars. With bars at 9 and 14 it starts at 10 and is 14 - 9
    // - 1 = 4 characters long. Without a second bar it runs to the end of the line.
    result.Title = line.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                      : second - first - 1);
    if (second != std::string::npos)
        result.Summary = line.substr(second + 1);
    return result;
}

// The job's index, closed when it goes.
class TIndexHold {
public:
    // The opened index may be null. Callers must test the hold as a bool before they use the
    // arrow.
    explicit TIndexHold(const std::string& name) : m_index(OpenSiteIndex(name)) {}
    ~TIndexHold() {
        if (m_index)
            CloseSiteIndex(m_index);
    }
    // Copying is barred because each copy would close the same index once more in its destructor.
    TIndexHold(const TIndexHold&) = delete;
    TIndexHold& operator=(const TIndexHold&) = delete;
    const TSiteIndex* operator->() const { return m_index.get(); }
    explicit operator bool() const { return m_index != nullptr; }

private:
    std::shared_ptr<TSiteIndex> m_index;
};

// The expression is encoded here and decoded by SearchExpression when the link is followed, so
// blanks and special characters survive the trip through the address.
std::string SearchAddress(const std::string& id, const std::string& expression, std::int64_t page) {
    std::string url = SetParam("/$/search", "id", id);
    url = SetParam(url, "expr", EncodeXName(expression));
    return SetParam(url, "page", std::to_string(page));
}

// Builds the paging links for one result page. With 25 results on page 1 the span is 10 to 19, so
// all four links appear: first and previous both lead to page 0, next and last both to page 2.
std::string SearchNavigation(const std::string& key, const std::string& id,
                             const std::string& expression, std::int64_t page,
                             const TSearchSpan& span, std::int64_t count) {
    // Nothing is left to turn to when the span reaches the last result and either starts at the
    // first one or has no expression to repeat. Seven results give the span 0 to 6, and 6 >= 6
    // with First 0 ends here, as does an empty result.
    if (span.Last >= count - 1 && (expression.empty() || span.First < 1))
        return {};
    std::string links;
    const auto pageLink = [&](std::int64_t to, const char* image, const char* hint) {
        links += Link(SearchAddress(id, expression, to), key, "", hint, PagingImage(image));
    };
    if (span.First > 0) {
        pageLink(0, "pgs.gif", "Go to First Page");
        pageLink(std::max<std::int64_t>(page - 1, 0), "pgp.gif", "Go to Previous Page");
    }
    if (span.Last < count - 1) {
        pageLink(page + 1, "pgn.gif", "Go to Next Page");
        // Pages count from 0, so the last one is the page of result count - 1: 25 results give 24
        // / 10 = 2, and 30 give 29 / 10 = 2 as well. Dividing count itself would point past the
        // end for 30.
        pageLink((count - 1) / kSearchResultsPerPage, "pge.gif", "Go to Last Page");
    }
    return links.empty() ? std::string() : SmallFont("<B>" + links + "</B>");
}

// The number is counted from 1 over the whole result, not over the page. Address, title and
// summary are all escaped before they enter the markup.
std::string ResultItem(std::int64_t number, const TSearchResult& result) {
    const std::string address = HTMLEscape(result.Address);
    // Without a title the address itself becomes the link text, and neither number nor summary is
    // written.
    if (result.Title.empty())
        return DefItem(WebLink(result.Address, "View this page", address), "");
    return DefItem(std::to_string(number) + ". " +
                       WebLink(result.Address, "View this page", HTMLEscape(result.Title)),
                   "<I>" + address + "</I><BR>" + HTMLEscape(result.Summary));
}

// ---- the web sites ----

struct TCrawlerRow {
    // Shared ownership keeps the job alive after WithObjects has returned, because WebSitesPage
    // still hands it to CanUserAccess.
    std::shared_ptr<storage::TConfigCrawler> Job;
    std::string Name;
    std::string Description;
    std::string RootURL;
    // A set of option bits. The page tests kCrawlCreateIndex to decide whether the site gets a
    // search link.
    std::int32_t Options = 0;
};

// The fields are copied inside the callback, so the page can be built from the rows afterwards
// without going back to the configuration's object lists.
std::vector<TCrawlerRow> CrawlerRows(storage::TConfig& config) {
    return config.WithObjects([](const storage::TConfigObjects& objects) {
        std::vector<TCrawlerRow> rows;
        for (const auto& job : objects.m_Crawlers) {
            if (job)
                rows.push_back(
                    {job, job->m_Name, job->m_Description, job->m_RootURL, job->m_CrawlOptions});
        }
        return rows;
    });
}

// May the user change this preference path: the user's own four keys.
bool OwnPreference(const TAdminRightCheck& check) {
    // Parts must be tested for being empty before front() is read. The guest is refused first,
    // whatever name the path carries, and other users pass only when the first part is their own
    // name.
    return !IsGuest(check.User) && !check.Parts.empty() &&
           platform::SameText(check.Parts.front(), check.User.m_Name);
}

} // namespace

// With 25 results page 0 gives 0 to 9 and page 2 gives 20 to 24. A page past the end is pulled
// back to the last result, so page 9 gives 24 to 24. With no results both ends are -1.
TSearchSpan SearchSpan(std::int64_t page, std::int64_t count) {
    TSearchSpan span;
    page = std::max<std::int64_t>(page, 0);
    span.First = std::min(page * kSearchResultsPerPage, count - 1);
    span.Last = std::min(span.First + kSearchResultsPerPage - 1, count - 1);
    return span;
}

// Decoding comes first, so a plus sign that appears only through the decoding turns into a blank
// too.
std::string SearchExpression(std::string_view field) {
    std::string expression = DecodeXName(field);
    std::replace(expression.begin(), expression.end(), '+', ' ');
    return expression;
}

bool IsWebAddress(std::string_view url) {
    const std::string lower = storage::LowerCase(url);
    return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string UserSettingsPage(TAdminPageRequest& request) {
    const storage::TConfigUser& user = request.User();
    if (IsGuest(user))
        return kEmptyPage;
    const std::string& key = request.Key();
    std::string items = DefItem(
        "<B>" + Link("/$/userpreferences", key, "", "", "Web Administrator Preferences") + "</B>",
        "Set various preferences for the Web Administrator interface and page layout.");
    // The mailslot entry is offered only with a creation privilege. Leaving it out merely hides
    // the link; this page makes no check for the page behind it.
    if (user.HasPrivilege(kPrivCreateMailslots)) {
        items +=
            DefItem("<B>" + Link("/$/managemailslots", key, "", "", "Manage Mailslots") + "</B>",
                    "Create new mailslots, modify and remove existing mailslots.");
    }
    const std::string text =
        "Select one of the options below to configure the corresponding properties." +
        std::string(kCRLF) + DefList(items);
    return PageFrame(key, "User Settings", kMenuNavigation,
                     UserHeading(user, "User Settings") + CenterTable(90, SmallFont(text)));
}

std::string UserPreferencesPage(TAdminPageRequest& request) {
    const storage::TConfigUser& user = request.User();
    if (IsGuest(user))
        return kEmptyPage;
    const std::string& key = request.Key();
    // The field names are the full preference paths, so a posted field itself tells which setting
    // it is for. The two radio buttons share one name, which makes the browser send either "h" or
    // "v".
    const auto box = [&](std::string_view title, std::string_view splitCaption,
                         std::string_view frameKey, std::string_view rowsKey) {
        const std::string frame = PrefPath(user, frameKey);
        std::string text = "<B>" + std::string(splitCaption) + "</B><BR>" + kCRLF +
                           RadioField(frame, "h") + "Horizontally<BR>" + kCRLF +
                           RadioField(frame, "v") + "Vertically<P>" + kCRLF + "Show " +
                           TextField(PrefPath(user, rowsKey), 3) + " rows per page";
        return "<TD VALIGN=top WIDTH=\"50%\"><FIELDSET><LEGEND><B>" + std::string(title) +
               "</B></LEGEND>" + kCRLF + SmallFont(text) + "</FIELDSET></TD>" + kCRLF;
    };
    const std::string boxes =
        Table("WIDTH=\"100%\" CELLSPACING=10",
              Row("", box("Reading Mail and News", "Split Mailbox/Newsgroup Window",
                          "readmailframe", "readmailrows") +
                          box("Mailing List Subscribers", "Split Subscriber Window",
                              "subscribersframe", "subscribersrows")));
    // The form goes to the directory page and not back to this one. That is why RegisterUserPages
    // adds the preference rights to "/readmail".
    const std::string form =
        FormBlock("POST", "/$/readmail", key,
                  boxes + "<P>" + SubmitButton("apply", "Apply") + " " + ResetButton(), "_self");
    const std::string text =
        "You can configure various options here for using the Web Administrator.<P>" +
        std::string(kCRLF) + form;
    return PageFrame(
        key, "User Preferences", std::string(kMenuNavigation) + ",/$/readmail,Directory",
        UserHeading(user, "User Preferences") + CenterTable(90, SmallFont(text)) + PageFooter());
}

std::string DialupStatusPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    if (!IsPrivileged(request.User()))
        return ApplicationNotVerifiedPage(key, request.PagePath());
    // The command has to run before the state is read below; otherwise the page would show the
    // connection as it was before the click.
    RunStatusCommand(request);

    const runtime::TDialupState state = runtime::DialupState();
    const bool online = runtime::IsOnline();
    std::string connection;
    if (online) {
        connection = "<B>Online</B>";
        // A connection time of 0 is not shown, which avoids printing a meaningless date.
        if (state.connectedAt > 0)
            connection += " since " + TimeAndDate(state.connectedAt);
        if (!state.connection.empty())
            connection += "<BR>" + HTMLEscape(state.connection);
    } else {
        connection = "<B>Offline</B>";
    }
    // Dialling is reported separately from the online state, so the line can follow either
    // heading.
    if (state.dialling)
        connection += "<BR>Dialling " + HTMLEscape(state.diallingEntry);

    std::string rows = Row("", "<TD COLSPAN=2>&nbsp;</TD>") +
                       Row("", "<TD COLSPAN=2 BGCOLOR=\"#FFF8D9\"><FONT SIZE=-1 FACE=Tahoma>"
                               "<B>Connection Status</B></FONT></TD>") +
                       Row("", "<TD COLSPAN=2>&nbsp;</TD>");
    rows += LabelRow("Connection", connection);
    if (state.bySchedule) {
        rows += LabelRow("Schedule", HTMLEscape(state.schedule) + "<BR><I>" +
                                         HTMLEscape(state.reason) + "</I>");
    }
    const storage::TDateTime next = state.nextScheduledDialup;
    // A next dial-up is shown only when it lies in the future and before kNoScheduleTime. A time
    // that has passed counts as none, like that limit itself.
    if (next > storage::Now() && next < storage::kNoScheduleTime) {
        rows +=
            LabelRow("Next Schedule", TimeAndDate(next) + "<BR>" + HTMLEscape(state.nextSchedule));
    } else {
        rows += LabelRow("Next Schedule", "None");
    }

    std::string commands;
    // The commands follow the state read above: online offers only hanging up, offline offers the
    // two ways to connect.
    if (online) {
        commands = StatusForm(key, "gooffline", SubmitButton("com", "Go Offline"));
    } else {
        // Without a configuration the list of entries stays empty, but both offline forms are
        // still written.
        storage::TConfig* config = runtime::ServerConfig();
        storage::TConfigLines entries;
        std::string selected;
        if (config != nullptr) {
            const auto settings = config->Settings();
            entries = settings->m_RASEntries;
            selected = settings->m_RASEntry;
        }
        commands = StatusForm(key, "goonline",
                              SubmitButton("com", "Go Online With...") + " " +
                                  EntrySelect(entries, selected)) +
                   StatusForm(key, "schedulenow", SubmitButton("com", "Schedule a Connection Now"));
    }
    rows += Row("", "<TD></TD><TD>" + commands + "</TD>");

    const std::string refresh =
        SmallFont("<B>" + Link("/$/status", key, "", "Update this page", "Refresh") + "</B>");
    const std::string body =
        PageHeading("Dial-Up Status",
                    std::string(runtime::kProductName) + " Dialup and Schedule Status", refresh) +
        "<CENTER>" + Table("WIDTH=\"90%\"", rows) + "</CENTER>" + PageFooter();
    return PageFrame(key, "Dial-Up Status", kMenuNavigation, body);
}

std::string WebSitesPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const storage::TConfigUser& user = request.User();
    std::string rows;
    if (storage::TConfig* config = runtime::ServerConfig(); config != nullptr) {
        for (const TCrawlerRow& row : CrawlerRows(*config)) {
            // A site the user may not see is dropped from the list without a word, while
            // WebSearchPage refuses the same job with an error page.
            if (!config->CanUserAccess(*row.Job, user.m_Id))
                continue;
            const std::string site =
                WebLink(row.RootURL, "Browse to this site", HTMLEscape(row.Description));
            const std::string search = (row.Options & storage::kCrawlCreateIndex) != 0
                                           ? Link(SetParam("/$/search", "id", row.Name), key, "",
                                                  "Search this site for keywords", "Search")
                                           : std::string();
            rows += Row("", Cell("", site) + Cell("", search));
        }
    }
    std::string body =
        PageHeading("Web Sites", "Browse web sites that have been downloaded and/or indexed") +
        "<CENTER>" + Table("WIDTH=\"90%\"", rows) + "</CENTER>" + kCRLF;
    if (IsPrivileged(user)) {
        body += "<P>" + SmallFont("<B>" +
                                  Link("/$/cache", key, "", "Find Files in the Web Cache",
                                       "Examine the Web Cache") +
                                  "</B>");
    }
    return PageFrame(key, "Web Sites", kMenuNavigation, body + PageFooter());
}

std::string WebSearchPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    storage::TConfig* config = runtime::ServerConfig();
    const std::string id = request.Field("id");
    // A missing configuration, an empty id and an unknown job all end in an empty string and not
    // in a page built here.
    if (config == nullptr || id.empty())
        return {};
    const auto job = config->FindCrawler(id);
    if (!job)
        return {};
    // Access is checked before the index is opened, so a refused user learns nothing about the
    // results, not even their number.
    if (!config->CanUserAccess(*job, request.User().m_Id))
        return ApplicationNotVerifiedPage(key, request.PagePath());

    const std::string expression = SearchExpression(request.Field("expr"));
    const std::int64_t page = std::max(request.FieldInt("page"), 0);
    // Blanks alone do not count as a question: "   " or "+" leaves asked false and shows only the
    // form, without the message that nothing was found.
    const bool asked = !storage::Trim(expression).empty();
    platform::TStringList found;
    if (asked) {
        // The hold lives only in this block, so the index is closed as soon as the search is done.
        // The hits are then in found, and the page is built without the index. If it cannot be
        // opened, the count stays 0.
        TIndexHold index(id);
        if (index)
            index->Search(expression, found, true);
    }
    const std::int64_t count = found.Count();
    const TSearchSpan span = SearchSpan(page, count);

    const std::string form =
        FormBlock("POST", SetParam("/$/search", "id", id), key,
                  "Enter a list of words to search for<BR>" + std::string(kCRLF) +
                      "<INPUT TYPE=text NAME=expr SIZE=30 VALUE=\"" + HTMLAttribute(expression) +
                      "\">" + "&nbsp;&nbsp;&nbsp;" + SubmitButton("Search", "Search"),
                  "_top");
    std::string results;
    if (asked) {
        if (count == 0) {
            results = "<P>No matching documents were found.  Please enter different search "
                      "criteria, and try again.";
        } else {
            results = "<P><B>" + std::to_string(count) + "</B> matching document" +
                      (count == 1 ? " was" : "s were") + " found.";
            std::string items;
            // The count is above zero here, so the span starts at 0 or later. Items are numbered
            // from 1 across pages: the first item of page 2 is index 20 and shows as 21.
            for (std::int64_t i = span.First; i >= 0 && i <= span.Last; ++i)
                items += ResultItem(i + 1, SplitResult(found.Get(static_cast<int>(i))));
            results += DefList(items);
        }
    }
    const std::string body =
        PageHeading("Web Search", "Search indexed web sites for keywords or phrases",
                    SearchNavigation(key, id, expression, page, span, count)) +
        CenterTable(90, SmallFont(form + results)) + PageFooter();
    return PageFrame(key, "Web Search",
                     std::string(kMenuNavigation) + ",/$/crawlers,Site&nbsp;List", body);
}

std::string WebCachePage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    if (!IsPrivileged(request.User()))
        return ApplicationNotVerifiedPage(key, request.PagePath());
    // The host arrives in the encoded form that the links below put into the address, so it must
    // be decoded before it is compared with the cache's host names.
    const std::string selected = DecodeXName(request.Field("host"));
    std::string lines;
    if (TWebCache* cache = WebCache(); cache != nullptr) {
        platform::TStringList hosts;
        cache->ListHosts(hosts);
        // The cache lists hosts in the order of its file names, which are hashes, so the list
        // needs sorting to be readable.
        hosts.Sort();
        for (int i = 0; i < hosts.Count(); ++i) {
            const std::string host = hosts.Get(i);
            lines += Link(SetParam("/$/cache", "host", EncodeXName(host)), key, "", host,
                          Image("/sys/img/host.gif", 5) + HTMLEscape(host)) +
                     "<BR>" + kCRLF;
            // Every host gets its link, but only the chosen one is opened out with its pages
            // beneath it.
            if (host != selected)
                continue;
            platform::TStringList pages;
            // Each call adds to the same list, one mask after another, so the sort has to wait
            // until all masks are through.
            for (const char* mask : {"*.htm", "*.html", "*.txt", "*.asp"})
                cache->ListHostURLs(pages, host, mask);
            pages.Sort();
            std::string items;
            for (int j = 0; j < pages.Count(); ++j) {
                const std::string url = pages.Get(j);
                items += Image("/sys/img/page.gif", 5) + WebLink(url, url, HTMLEscape(url)) +
                         "<BR>" + kCRLF;
            }
            lines += "<BLOCKQUOTE>" + items + "</BLOCKQUOTE>" + kCRLF;
        }
    }
    const std::string body =
        PageHeading("Examine Web Cache", "Find pages that are already in the web cache") +
        SmallFont(lines) + PageFooter();
    return PageFrame(key, "Examine Web Cache",
                     std::string(kMenuNavigation) + ",/$/crawlers,Web&nbsp;Sites", body);
}

// Must stay in step with the links and form targets written above: these names are the "/$/"
// addresses without that prefix.
void RegisterUserPages() {
    SetAdminPageGenerator("/configuser", UserSettingsPage);
    SetAdminPageGenerator("/userpreferences", UserPreferencesPage);
    SetAdminPageGenerator("/status", DialupStatusPage);
    SetAdminPageGenerator("/crawlers", WebSitesPage);
    SetAdminPageGenerator("/search", WebSearchPage);
    SetAdminPageGenerator("/cache", WebCachePage);
    // The preferences form posts to the directory page.
    for (const char* prefKey : kPreferenceKeys)
        AddAdminRight(
            {"/readmail", std::string("sys/users/*/prefs/") + prefKey, OwnPreference, {}});
}

} // namespace vorlix::newsweb
