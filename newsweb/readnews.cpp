// readnews.cpp - the newsgroups a user may read, a group's article list and an article.
#include "newsweb/readnews.h"

#include "mail/localdelivery.h"
#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "newsweb/readmail.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/confignews.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vorlix::newsweb {
namespace {

// Builds the HTML through which a web session reads news: a list of groups, a frameset, and the
// article list and article view that load into its two frames. The pages that work on one group
// first turn the request's slot text into a configured name through ReadableGroup, and OpenGroup
// gets only that name. The session key, group, sorting and page travel in the addresses from the
// frameset to its frames. Paging and sorting links call the article list again with other
// parameters, while an article link fills the other frame.
constexpr const char* kCRLF = "\r\n";
constexpr const char* kMenuNavigation = "/$/menu,Main&nbsp;Menu";
constexpr const char* kGroupNavigation = "/$/menu,Main&nbsp;Menu,/$/readnews,News&nbsp;Groups";
constexpr int kDefaultRows = 20;
constexpr int kMaxRows = 9999;

// The configured name of a group the user may read; empty otherwise.
std::string ReadableGroup(const std::string& asked, const storage::TConfigUser& user) {
    // Returns the name as the configuration holds it, not the text asked for, because callers
    // build the store path, links and titles from it. The name becomes one directory of that path,
    // so it must also pass as a safe path component. An empty result covers a blank name, an
    // unknown group and a refused user alike, so a caller that wants to tell a blank one apart has
    // to test for it first.
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr || storage::Trim(asked).empty())
        return {};
    const auto group = config->FindNewsgroup(asked);
    if (!group || !user.CanReadNewsgroup(group->m_Name) ||
        !platform::IsSafeNameComponent(group->m_Name))
        return {};
    return group->m_Name;
}

// The caller must already have the name from ReadableGroup, since it goes into the path unchecked
// here. Without a message database the guard comes back empty, so callers test it before use.
storage::TAFSStoreGuard OpenGroup(const std::string& group) {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (database == nullptr)
        return storage::TAFSStoreGuard();
    return database->HoldVolumeDirectory("news\\groups\\" + group + "\\");
}

std::string Refused(TAdminPageRequest& request) {
    return ApplicationNotVerifiedPage(request.Key(), request.PagePath());
}

// What the article list and its links need from one request. Group holds a name that ReadableGroup
// returned, Sorting the request's text as it came (empty means by date, descending), and Page
// counts from 0.
struct TListRequest {
    std::string Key;
    std::string Group;
    std::string Sorting;
    int Page = 0;
};

// Carries no session key; callers hand that to Link as a separate argument.
std::string ListAddress(const TListRequest& list, const std::string& sorting, int page) {
    std::string url = SetParam("/$/newsgroup", "slot", EncodeXName(list.Group));
    url = SetParam(url, "sorting", sorting);
    return SetParam(url, "page", std::to_string(page));
}

// The column now sorted by shows an arrow, and its link reverses the order; another column's link
// starts ascending. With empty sorting the current order counts as "date.d", so the Date column
// shows the down arrow and links to "date.a", while From links to "from.a". The page number is
// kept when the order changes.
std::string ColumnHeader(const TListRequest& list, const std::string& column,
                         const std::string& caption) {
    const std::string current =
        storage::LowerCase(list.Sorting.empty() ? std::string("date.d") : list.Sorting);
    std::string next = column + ".a";
    std::string image;
    if (current == column + ".a") {
        next = column + ".d";
        image = Image("/sys/img/colup.gif", 0);
    } else if (current == column + ".d") {
        image = Image("/sys/img/coldown.gif", 0);
    }
    return std::string("<TD BGCOLOR=\"#FFF2B5\"><FONT SIZE=-1 FACE=Tahoma><B>") +
           Link(ListAddress(list, next, list.Page), list.Key, "", "Sort by this column", caption) +
           "</B>" + image + "</FONT></TD>" + kCRLF;
}

// Both arguments go into the page as markup, so text from an article must be escaped by the
// caller.
std::string DataCell(std::string_view attrs, std::string_view text) {
    return "<TD " + std::string(attrs) + "><FONT SIZE=-1 FACE=Tahoma>" + std::string(text) +
           "</FONT></TD>" + kCRLF;
}

std::string ArticleList(const TListRequest& list) {
    const std::string shownGroup = HTMLEscape(list.Group);
    storage::TAFSStoreGuard store = OpenGroup(list.Group);
    if (!store)
        return PageHeading("Mailbox", "Mailbox <I>" + shownGroup + "</I> Not Found");
    // This call also releases the store, so everything below works on the copied entries and must
    // not use the guard again.
    TSortedEntries sorted = ReadSortedEntries(store, list.Sorting);
    const std::vector<TListEntry>& entries = sorted.Entries;
    const std::vector<std::size_t>& order = sorted.Order;
    const bool descending = sorted.Descending;
    // The lower bound of 1 also protects the division by rows that finds the last page: a
    // preference of 0 becomes 1.
    const int rows =
        std::clamp(GetUserPrefInt(list.Key, "ReadMailRows", kDefaultRows), 1, kMaxRows);
    const std::int64_t count = static_cast<std::int64_t>(entries.size());
    const TPageSpan span = PageSpan(list.Page, rows, count);
    // Besides an empty group, this turns away negative bounds, because the row loop converts its
    // positions to unsigned indexes.
    if (span.Last < span.First || span.First < 0 || span.Last < 0) {
        return "<FONT SIZE=+2>Newsgroup <B><I>" + shownGroup +
               "</I></B></FONT><HR SIZE=1 COLOR=black>No messages";
    }
    std::string navigation;
    // The links appear only when the group does not fit on one page. With 45 articles at 20 rows,
    // page 0 offers next and last, page 1 all four links, and page 2 first and previous; the last
    // page is 44 / 20 = 2.
    if (!(span.First <= 0 && span.Last >= count - 1)) {
        const auto pageLink = [&](std::int64_t page, const char* image, const char* hint) {
            navigation += Link(ListAddress(list, list.Sorting, static_cast<int>(page)), list.Key,
                               "", hint, Image(std::string("/sys/img/") + image, 0));
        };
        if (span.First > 0) {
            pageLink(0, "pgs.gif", "Go to First Page");
            pageLink(list.Page - 1, "pgp.gif", "Go to Previous Page");
        }
        if (span.Last < count - 1) {
            pageLink(list.Page + 1, "pgn.gif", "Go to Next Page");
            pageLink((count - 1) / rows, "pge.gif", "Go to Last Page");
        }
        navigation = SmallFont("<B>" + navigation + "</B>");
    }
    std::string body = Table("WIDTH=\"100%\"", Row("", "<TD><FONT SIZE=+2><B><I>" + shownGroup +
                                                           "</I></B></FONT></TD><TD ALIGN=right>" +
                                                           navigation + "</TD>")) +
                       "<HR SIZE=1 COLOR=black>" + kCRLF;
    // Five cells, the first and last blank, to line up with the five cells of each article row
    // below.
    std::string table =
        Row("", std::string("<TD>") + Image("/sys/img/blnk.gif", 0) + "</TD>" +
                    ColumnHeader(list, "from", "From") + ColumnHeader(list, "subject", "Subject") +
                    ColumnHeader(list, "date", "Date") + "<TD></TD>");
    for (std::int64_t n = span.First; n <= span.Last; ++n) {
        // Order is ascending, so a descending list reads it from the end. With 45 articles, row 20
        // takes order[24] when descending and order[20] otherwise.
        const std::size_t position = static_cast<std::size_t>(descending ? count - 1 - n : n);
        const TListEntry& entry = entries[order[position]];
        std::string url = SetParam("/$/viewarticle", "fn", EncodeXName(entry.Info.Name));
        url = SetParam(url, "slot", EncodeXName(list.Group));
        url = SetParam(url, "sorting", list.Sorting);
        url = SetParam(url, "page", std::to_string(list.Page));
        // The target "sub" is the frame name given in GroupFramesPage; the two must stay the same.
        // Field 0 is the sender and field 2 the subject; field 1, the recipients, is not shown.
        const std::string cells =
            DataCell("", Link(url, list.Key, "TARGET=sub", "View this Article",
                              Image("/sys/img/article.gif", 0))) +
            DataCell("", HTMLEscape(entry.Field(0))) + DataCell("", HTMLEscape(entry.Field(2))) +
            DataCell("NOWRAP", HTMLEscape(storage::ShortDateRelative(entry.Info.Date))) +
            DataCell("", "");
        // Shading follows the row's number in the whole list, not on the page: at 5 rows a page,
        // page 1 starts with row 5, which is shaded.
        table += Row(n % 2 == 1 ? "BGCOLOR=\"#FFF8D9\"" : "", cells);
    }
    return body + Table("WIDTH=\"100%\" CELLSPACING=0", table);
}

} // namespace

std::string NewsgroupsPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    std::vector<std::string> names;
    if (storage::TConfig* config = runtime::ServerConfig()) {
        // Only names are copied inside the callback; the permission checks and the HTML follow
        // outside it, so no reference to a configuration object is kept. With no configuration the
        // page still appears, without groups.
        config->WithObjects([&names](const storage::TConfigObjects& objects) {
            for (const auto& group : objects.m_Newsgroups)
                if (group)
                    names.push_back(group->m_Name);
        });
    }
    std::string text;
    for (const std::string& name : names) {
        if (!request.User().CanReadNewsgroup(name))
            continue;
        text += Link(SetParam("/$/framegroup", "slot", EncodeXName(name)), key, "",
                     "Read articles in this news group",
                     Image("/sys/img/group.gif", 5) + HTMLEscape(name)) +
                "<BR>" + kCRLF;
    }
    return PageFrame(key, "News Groups", kMenuNavigation,
                     PageHeading("News Groups", "Read public news lists and forums") + text +
                         PageFooter());
}

std::string GroupFramesPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const std::string group = ReadableGroup(DecodeXName(request.Field("slot")), request.User());
    if (group.empty())
        return Refused(request);
    const std::string sorting = request.Field("sorting");
    const std::string page = std::to_string(request.FieldInt("page"));
    // The frames load by plain SRC addresses, not through Link, so the session key is added here
    // as "auth".
    std::string listUrl = SetParam("/$/newsgroup", "auth", key);
    listUrl = SetParam(listUrl, "slot", EncodeXName(group));
    listUrl = SetParam(listUrl, "sorting", sorting);
    listUrl = SetParam(listUrl, "page", page);
    std::string viewUrl = SetParam("/$/viewarticle", "auth", key);
    viewUrl = SetParam(viewUrl, "slot", EncodeXName(group));
    viewUrl = SetParam(viewUrl, "sorting", sorting);
    viewUrl = SetParam(viewUrl, "page", page);
    // Passed on still encoded, since ArticleViewPage decodes it. When the frameset is opened
    // without an article, the empty value makes the lower or right frame come up blank.
    viewUrl = SetParam(viewUrl, "fn", request.Field("fn"));
    // "v" sets the list and the article side by side; another value stacks them.
    const bool sideBySide = platform::SameText(GetUserPref(key, "readmailframe"), "v");
    return std::string("<HTML>") + kCRLF + HeadTitle("Newsgroup " + HTMLEscape(group)) +
           "<FRAMESET " + (sideBySide ? "COLS" : "ROWS") + "=\"50%,50%\">" + kCRLF +
           "<FRAME NAME=list SRC=\"" + MakeLink(listUrl) + "\">" + kCRLF +
           "<FRAME NAME=sub SRC=\"" + MakeLink(viewUrl) + "\">" + kCRLF +
           "<NOFRAMES><BODY>Requires frame supporting browser</BODY></NOFRAMES>" + kCRLF +
           "</FRAMESET></HTML>";
}

std::string ArticleListPage(TAdminPageRequest& request) {
    TListRequest list;
    list.Key = request.Key();
    const std::string asked = DecodeXName(request.Field("slot"));
    list.Sorting = request.Field("sorting");
    list.Page = request.FieldInt("page");
    std::string body;
    // A blank slot is tested before ReadableGroup, which would return empty for it too and turn
    // this message into a refusal.
    if (storage::Trim(asked).empty()) {
        body = PageHeading("Mailbox", "No Mailbox Specified");
    } else {
        list.Group = ReadableGroup(asked, request.User());
        if (list.Group.empty())
            return Refused(request);
        body = ArticleList(list);
    }
    return PageFrame(list.Key, "Mailbox", kGroupNavigation, body + PageFooter());
}

std::string ArticleViewPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const std::string group = ReadableGroup(DecodeXName(request.Field("slot")), request.User());
    if (group.empty())
        return Refused(request);
    const std::string fn = DecodeXName(request.Field("fn"));
    const bool withHeader = request.Field("header") == "1";
    constexpr const char* kEmptyPage = "<HTML><BODY BGCOLOR=white></BODY></HTML>";
    // Declared outside the block so that the copy outlives the lock and the store guard.
    std::unique_ptr<storage::TMailMessage> message;
    {
        // The article is copied out under the news lock (taken before the store, as delivery
        // takes them); the page is built after.
        platform::TCriticalSectionGuard news(mail::NewsLock());
        // Declared after the lock guard, so the store is released first and the lock last, on the
        // early returns as well.
        storage::TAFSStoreGuard store = OpenGroup(group);
        if (!store)
            return kEmptyPage;
        if (fn.empty() || !store->FileExists(fn))
            return "<HTML></HTML>";
        // A failed read is logged and shown as an empty page, so the exception does not leave the
        // generator.
        try {
            message = storage::TMailMessage::CreateFromDirectory(*store, true, fn);
        } catch (const std::exception& e) {
            runtime::LogException(e, "Web Administrator (/viewarticle)");
            return kEmptyPage;
        }
    }
    if (!message || message->GetLineCount() == 0)
        return kEmptyPage;
    // Points into the message, which must stay alive while the fields are read.
    const platform::TStrings* header = &message->GetHeaderLines();
    const std::string subject = HTMLEscape(storage::GetHeaderField("Subject", header));
    // The display name is taken from the raw header and escaped afterwards; escaping first would
    // change the angle brackets and quotes around the name and address. MessageViewText expects
    // these texts already escaped.
    const std::string from =
        HTMLEscape(storage::ExtractDisplayName(storage::GetHeaderField("From", header)));
    const std::string date = HTMLEscape(storage::GetHeaderField("Date", header));
    std::string self = SetParam("/$/viewarticle", "slot", EncodeXName(group));
    self = SetParam(self, "fn", EncodeXName(fn));
    // The link asks for the opposite of the present state: header=1 now gives a link with
    // header=0. A value other than "1", or none, counts as hidden.
    const std::string toggle = withHeader
                                   ? Link(SetParam(self, "header", "0"), key, "",
                                          "Hide Message Headers", Image("/sys/img/nohead.gif", 0))
                                   : Link(SetParam(self, "header", "1"), key, "",
                                          "Show Message Headers", Image("/sys/img/yeshead.gif", 0));
    return MessageViewText(subject, from, date, toggle, *message, withHeader);
}

void RegisterNewsPages() {
    // Routes are registered without the "/$" that the links on these pages put before them, so
    // renaming one means changing both places.
    SetAdminPageGenerator("/readnews", NewsgroupsPage);
    SetAdminPageGenerator("/framegroup", GroupFramesPage);
    SetAdminPageGenerator("/newsgroup", ArticleListPage);
    SetAdminPageGenerator("/viewarticle", ArticleViewPage);
}

} // namespace vorlix::newsweb
