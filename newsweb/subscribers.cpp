// subscribers.cpp - a mailing list's members: the frameset, the table and one member.
#include "newsweb/subscribers.h"

#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "newsweb/readmail.h"
#include "newsweb/slotsettings.h"
#include "platform/stringlist.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/dates.h"
#include "storage/misc.h"
#include "storage/subscriber.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vorlix::newsweb {
namespace {

constexpr const char* kCRLF = "\r\n";
// Used as the fallback argument when the page asks for the "SubscribersRows" preference.
constexpr int kDefaultRows = 50;
// The row count is clamped to 1 through this value. The lower bound matters as well, since the row
// count later divides the member count.
constexpr int kMaxRows = 9999;

// The member fields a page shows (a copy taken under the list's lock).
struct TMemberView {
    std::string Name;
    std::string Address;
    storage::TDateTime Joined = 0;
    storage::TDateTime Posted = 0;
};

// The list's description and members; Found false for an unknown list.
struct TListView {
    bool Found = false;
    // Starts as the name asked for and becomes the slot's own name once the slot is found, so
    // later addresses and paths use the stored spelling.
    std::string Name;
    std::string Description;
    std::vector<TMemberView> Members;
};

// Copies what the pages need out of the configuration, so sorting and HTML building work on
// private data after the slot is released. For an unknown list the view still carries the asked
// name, with Found false and no members.
TListView ReadList(const std::string& name) {
    TListView view;
    view.Name = name;
    storage::TConfig* config = runtime::ServerConfig();
    // Returning here needs no release, because no slot has been taken yet.
    if (config == nullptr || storage::Trim(name).empty())
        return view;
    const auto slot = config->FindMailslot(name);
    if (!slot)
        return view;
    view.Found = true;
    view.Name = slot->Name();
    view.Description = slot->Description();
    slot->WithMembers([&view](const storage::TMemberList& members) {
        for (const storage::TMemberEntry& entry : members) {
            // Entries without a subscriber object are left out, so Members can be shorter than the
            // list's own table. Paging counts the copied members.
            if (!entry.m_Subscriber)
                continue;
            const storage::TSubscriber& s = *entry.m_Subscriber;
            view.Members.push_back({s.m_Name, s.m_Address, s.m_JoinDate, s.m_PostDate});
        }
    });
    // Pairs with FindMailslot above. The slot must not be used after this line, which is why its
    // name and description were copied first.
    config->ReleaseMailslot(slot);
    return view;
}

// Builds the field name that a posted form uses to reach one property of one member. For list
// "talk", member ".guest" and property "sfsender" it gives
// "sys/mailslots/talk/subscribers/.guest/sfsender". The rights rows registered at the end of the
// file match this shape with "*" for the list and the member, so a change here must be made there
// too.
std::string MemberPath(const std::string& list, const std::string& address,
                       std::string_view property) {
    return "sys/mailslots/" + list + "/subscribers/" + address + "/" + std::string(property);
}

// The string alternates addresses and captions, separated by commas; the last pair leads back to
// the list's own menu.
std::string Navigation(const std::string& list) {
    return "/$/menu,Main&nbsp;Menu,/$/readmail,Mailslots," +
           SetParam("/$/configlist", "slot", list) + ",Mailing&nbsp;List";
}

// Leaves out the session key: callers hand it to Link or FormBlock separately. The sort order and
// page travel in the address because the server keeps no state for them.
std::string TableAddress(const std::string& list, const std::string& sorting, int page) {
    std::string url = SetParam("/$/listsubscribers", "slot", list);
    url = SetParam(url, "sorting", sorting);
    return SetParam(url, "page", std::to_string(page));
}

// A column header: sorts by its letter ascending, or flips the current direction.
std::string ColumnHeader(const std::string& key, const std::string& list,
                         const std::string& current, const std::string& caption, int page) {
    // The caption's first letter doubles as the sort code, so captions must be non-empty and start
    // with different letters. The table's captions give N, E, J and L.
    const char letter = caption[0];
    // The cast keeps tolower defined for characters that are negative as plain char.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    std::string next = std::string(1, letter) + ".a";
    std::string image;
    // Compares one letter, so "name.a" and "n.a" both mark the Name column. The current order must
    // arrive in lower case. With "name.a" the Name header links to "N.d", while the Email header
    // links to "E.a".
    if (!current.empty() && current[0] == lower) {
        const bool down = current.find(".d") != std::string::npos;
        next = std::string(1, letter) + (down ? ".a" : ".d");
        image = Image(down ? "/sys/img/coldown.gif" : "/sys/img/colup.gif", 0);
    }
    return std::string("<TD BGCOLOR=\"#FFF2B5\"><FONT SIZE=-1 FACE=Tahoma><B>") +
           Link(TableAddress(list, next, page), key, "", "Sort by this column", caption) + "</B>" +
           image + "</FONT></TD>" + kCRLF;
}

// Inserts both arguments as they are, because some cells hold HTML. Callers must escape stored
// text themselves.
std::string DataCell(std::string_view attrs, std::string_view text) {
    return "<TD " + std::string(attrs) + "><FONT SIZE=-1 FACE=Tahoma>" + std::string(text) +
           "</FONT></TD>" + kCRLF;
}

std::string Refused(TAdminPageRequest& request) {
    return ApplicationNotVerifiedPage(request.Key(), request.PagePath());
}

// The member flags in the two blocks of the detail form, with their captions.
struct TFlagCaption {
    const char* Property;
    const char* Caption;
    // False hides the flag on the ".guest" form; the ".default" form and real members show it
    // regardless.
    bool ForGuest;
};

// The rights rows for flags come from storage::SubscriberFlags(), not from this table, so a
// property added here needs a matching path name there.
constexpr TFlagCaption kFirstFlags[] = {
    {"sfsuspended", "Suspended", true}, {"sfrecipient", "Recipient", false},
    {"sfsender", "Sender", true},       {"sfadmin", "Admin", true},
    {"sfmoderated", "Moderated", true}, {"sfbarred", "Barred", true},
    {"sfdigest", "Digest", true},
};
constexpr TFlagCaption kSecondFlags[] = {
    {"sfrecbin", "Receive Binaries", true},          {"sfsndbin", "Send Binaries", true},
    {"sfdigestmd", "Digest multipart/digest", true}, {"sfdigesttext", "Digest text/plain", true},
    {"sfpublic", "Public Listing", false},           {"sfconceal", "Conceal", true},
};

// Takes a half-open range, so one loop serves both flag tables. The address may also be ".default"
// or ".guest", which puts the template's name in the paths.
std::string FlagBlock(const std::string& list, const std::string& address, bool guest,
                      const TFlagCaption* begin, const TFlagCaption* end) {
    std::string block;
    for (const TFlagCaption* flag = begin; flag != end; ++flag) {
        if (guest && !flag->ForGuest)
            continue;
        block += CheckBoxField(MemberPath(list, address, flag->Property)) + flag->Caption + "<BR>" +
                 kCRLF;
    }
    return block;
}

} // namespace

// Builds a frameset whose two frames load separately: "list" holds the table and "sub" one member.
// Icons in the table open a member in "sub", and the member form posts into "list", so the table
// is redrawn while the form stays open. These frame names must agree with the targets used by the
// other two pages.
std::string SubscriberFramesPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const std::string list = request.Field("slot");
    if (!MayConfigureList(request.User(), list))
        return Refused(request);
    // "h" puts the table above the member; other values put them side by side. SubscriberPage
    // reads the same preference to fit its own layout to the frame.
    const bool stacked = GetUserPref(key, "SubscribersFrame") == "h";
    // The key goes into the address because the browser requests each frame on its own, and each
    // of those pages repeats the rights check.
    const std::string listUrl =
        MakeLink(SetParam(SetParam("/$/listsubscribers", "auth", key), "slot", list));
    const std::string subUrl =
        MakeLink(SetParam(SetParam("/$/subscriber", "auth", key), "slot", list));
    return std::string("<HTML>") + kCRLF + HeadTitle("Mailing List Subscribers") + "<FRAMESET " +
           (stacked ? "ROWS" : "COLS") + "=\"80%,*\">" + kCRLF + "<FRAME NAME=list SRC=\"" +
           listUrl + "\">" + kCRLF + "<FRAME NAME=sub SRC=\"" + subUrl + "\">" + kCRLF +
           "<NOFRAMES><BODY>Requires frame supporting browser</BODY></NOFRAMES>" + kCRLF +
           "</FRAMESET></HTML>";
}

// Shows one page of members as a form. Both the delete boxes and the member form post to this
// address. The members are copied, sorted ascending, cut to a page span and then written out, with
// descending order handled by reading the sorted copy from its end.
std::string SubscriberListPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const std::string asked = request.Field("slot");
    if (!MayConfigureList(request.User(), asked))
        return Refused(request);
    TListView view = ReadList(asked);
    const std::string& list = view.Name;
    // The order is kept in two forms: the text as asked goes back into links, and the lower-case
    // copy is compared. A header link's "E.d" thus becomes "e.d", and an empty value sorts as
    // "name.a".
    const std::string sortingAsked = request.Field("sorting");
    const std::string sorting =
        storage::LowerCase(sortingAsked.empty() ? std::string("name.a") : sortingAsked);
    // Pages count from 0, as the first-page link below shows.
    const int page = request.FieldInt("page");
    const int rows = std::clamp(GetUserPrefInt(key, "SubscribersRows", kDefaultRows), 1, kMaxRows);

    const char by = sorting.empty() ? 'n' : sorting[0];
    // A stable sort keeps members with equal keys in list order, so they do not shift between
    // pages when the table is requested again.
    std::stable_sort(view.Members.begin(), view.Members.end(),
                     [by](const TMemberView& a, const TMemberView& b) {
                         switch (by) {
                         case 'n':
                             return platform::CompareText(a.Name, b.Name) < 0;
                         case 'e':
                             return platform::CompareText(a.Address, b.Address) < 0;
                         case 'j':
                             return a.Joined < b.Joined;
                         // Takes 'l' for Last Post and also any letter that names no column.
                         default:
                             return a.Posted < b.Posted;
                         }
                     });
    const bool descending = sorting.find(".d") != std::string::npos;
    // Signed on purpose: for an empty list count - 1 must be -1, where an unsigned size would wrap
    // to a huge number.
    const std::int64_t count = static_cast<std::int64_t>(view.Members.size());
    const TPageSpan span = PageSpan(page, rows, count);

    std::string navigation;
    // First and Last are inclusive positions. The links appear when the span leaves some members
    // out, and an empty list gets none.
    if (!(span.First <= 0 && span.Last >= count - 1) && count > 0) {
        const auto pageLink = [&](std::int64_t target, const char* image, const char* hint) {
            navigation += Link(TableAddress(list, sortingAsked, static_cast<int>(target)), key, "",
                               hint, Image(std::string("/sys/img/") + image, 0));
        };
        if (span.First > 0) {
            pageLink(0, "pgs.gif", "Go to First Page");
            pageLink(page - 1, "pgp.gif", "Go to Previous Page");
        }
        if (span.Last < count - 1) {
            pageLink(page + 1, "pgn.gif", "Go to Next Page");
            // Dividing the last position, not the count, avoids an empty final page. With 50 rows,
            // 120 members give 119 / 50 = 2, and exactly 100 members give 99 / 50 = 1.
            pageLink((count - 1) / rows, "pge.gif", "Go to Last Page");
        }
        navigation = SmallFont("<B>" + navigation + "</B>");
    }

    // The blank first cell stands over the icon column. The header must keep the same six cells as
    // the member rows below.
    std::string table =
        Row("", std::string("<TD>") + Image("/sys/img/blnk.gif", 0) + "</TD>" +
                    ColumnHeader(key, list, sorting, "Name", page) +
                    ColumnHeader(key, list, sorting, "Email", page) +
                    ColumnHeader(key, list, sorting, "Join Date", page) +
                    ColumnHeader(key, list, sorting, "Last Post", page) +
                    "<TD BGCOLOR=\"#FFF2B5\" ALIGN=right><FONT SIZE=-1 FACE=Tahoma><B>Delete?</B>"
                    "</FONT></TD>");
    // The boxes share this one name and differ by value, so a single post can carry several
    // addresses to remove.
    const std::string removeName = EncodeXName("sys/mailslots/" + list + "/removesubscriber");
    if (span.First >= 0 && span.Last >= span.First) {
        for (std::int64_t n = span.First; n <= span.Last; ++n) {
            // n is the position on screen, and descending order mirrors it into the sorted copy.
            // With 120 members, n = 0 reads position 119 and n = 119 reads position 0, so paging
            // works the same in both directions.
            const std::size_t position = static_cast<std::size_t>(descending ? count - 1 - n : n);
            const TMemberView& member = view.Members[position];
            std::string url = SetParam("/$/subscriber", "slot", list);
            // SubscriberPage decodes this value again. The sort order goes along so that applying
            // a member's form returns the table in the same order.
            url = SetParam(url, "sub", EncodeXName(member.Address));
            url = SetParam(url, "sorting", sortingAsked);
            // Striping follows the position in the whole list, so the colours carry on from one
            // page to the next even with an odd number of rows.
            const std::string background = n % 2 == 1 ? "BGCOLOR=\"#FFF8D9\"" : "BGCOLOR=white";
            table +=
                Row(background,
                    DataCell("", Link(url, key, "TARGET=sub", "View Subscriber Properties",
                                      Image("/sys/img/sub.gif", 0))) +
                        DataCell("", HTMLEscape(member.Name)) +
                        DataCell("", HTMLEscape(member.Address)) +
                        DataCell("NOWRAP", HTMLEscape(storage::MinDateRelative(member.Joined))) +
                        DataCell("NOWRAP", HTMLEscape(storage::MinDateRelative(member.Posted))) +
                        DataCell("ALIGN=right",
                                 "<INPUT TYPE=checkbox NAME=" + removeName + " VALUE=\"" +
                                     HTMLAttribute(EncodeXName(member.Address)) + "\">"));
        }
    }
    std::string body = Table("WIDTH=\"100%\" CELLSPACING=0", table);
    if (count == 0)
        body += "<P>";
    body += "<P>" + SubmitButton("delete", "Delete Selection") + " " + ResetButton();
    // The form posts to the same order and page, and "_self" keeps the answer inside the table's
    // frame. The heading title arrives already escaped.
    const std::string text =
        PageHeading(SlotHeadingTitle(list), "Configure the mailing list subscribers", navigation) +
        FormBlock("POST", TableAddress(list, sortingAsked, page), key, body, "_self") +
        PageFooter();
    return PageFrame(key, "Subscribers", Navigation(list), text);
}

// Serves three cases with one form: a real member, ".default" for the properties of new
// subscribers, and ".guest" for guests. The two templates show flags only; a member also gets
// name, reply address, details, password and email.
std::string SubscriberPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const std::string asked = request.Field("slot");
    if (!MayConfigureList(request.User(), asked))
        return Refused(request);
    const std::string sub = DecodeXName(request.Field("sub"));
    const std::string sorting = request.Field("sorting");
    std::string body;
    const TListView view = ReadList(asked);
    storage::TConfig* config = runtime::ServerConfig();
    const bool isDefault = sub == ".default";
    const bool isGuest = sub == ".guest";
    bool known = false;
    if (view.Found && config != nullptr && !sub.empty()) {
        // The template names are accepted without a lookup, since they are not searched for among
        // the members.
        if (isDefault || isGuest) {
            known = true;
        } else if (const auto slot = config->FindMailslot(view.Name)) {
            // The result is only tested for null, so no subscriber pointer outlives the release on
            // the next line.
            known = slot->FindSubscriber(sub) != nullptr;
            config->ReleaseMailslot(slot);
        }
    }
    // With "h" this frame is wide and low, so the blocks go in one row; otherwise the frame is
    // narrow and they are stacked.
    const bool sideBySide = GetUserPref(key, "SubscribersFrame") == "h";
    if (!view.Found) {
        body = SmallFont("No subscriber selected");
    } else if (known) {
        const std::string& list = view.Name;
        const bool isTemplate = isDefault || isGuest;
        std::string form;
        std::string first;
        if (isTemplate) {
            form =
                PageHeading(HTMLEscape(list) + " <I>" + HTMLEscape(view.Description) + "</I>",
                            isGuest ? "Guest Subscriber Properties" : "New Subscriber Properties");
        } else {
            first = "Name:<BR>" + TextField(MemberPath(list, sub, "name"), 30) + "<BR>" + kCRLF +
                    "Reply-To:<BR>" + TextField(MemberPath(list, sub, "replyto"), 29) + "<BR>" +
                    kCRLF + "Details:<BR>" + TextField(MemberPath(list, sub, "details"), 29) +
                    "<BR>" + kCRLF + "Password:<BR>" +
                    PasswordField(MemberPath(list, sub, "password"), 10);
        }
        // Guests lose "Recipient" here and "Public Listing" in the next block, leaving 6 of 7 and
        // 5 of 6 boxes.
        const std::string second =
            FlagBlock(list, sub, isGuest, std::begin(kFirstFlags), std::end(kFirstFlags));
        const std::string third =
            FlagBlock(list, sub, isGuest, std::begin(kSecondFlags), std::end(kSecondFlags));
        std::string blocks;
        if (sideBySide && !isTemplate) {
            blocks = Table("", Row("", Cell("", first) + Cell("", second) + Cell("", third)));
        } else {
            // Templates come here under either preference, because their first block is empty and
            // there is nothing to set beside the flags.
            blocks = Table("", Row("", Cell("", (first.empty() ? "" : first + "<P>") + second +
                                                    "<P>" + third)));
        }
        std::string target = SetParam("/$/listsubscribers", "slot", list);
        target = SetParam(target, "sorting", sorting);
        // The address names the member in every path: a changed one is posted last, so the
        // form's other fields still find the member.
        if (!isTemplate)
            blocks += "Email:<BR>" + TextField(MemberPath(list, sub, "email"), 29) + "<P>" + kCRLF;
        form += blocks + SubmitButton("apply", "Apply") + " " + ResetButton();
        // The answer goes to the "list" frame, so the table shows the change while this form stays
        // where it is.
        body = SmallFont(FormBlock("POST", target, key, form, "list"));
    }
    // The name comes from the request and may match no member, so it is escaped before it enters
    // the title.
    return std::string("<HTML>") + kCRLF + HeadTitle("Subscriber " + HTMLEscape(sub)) +
           "<BODY BGCOLOR=white>" + kCRLF + body + "</BODY></HTML>";
}

// Ties the three addresses to their generators and lists the fields that may be posted. The rows
// name the table page because the forms post there, not to the page that displays the fields.
void RegisterSubscriberPages() {
    SetAdminPageGenerator("/framesubscribers", SubscriberFramesPage);
    SetAdminPageGenerator("/listsubscribers", SubscriberListPage);
    SetAdminPageGenerator("/subscriber", SubscriberPage);
    // The detail form and the remove boxes post to the table.
    const auto owner = ListOwnerRight();
    // These are the text fields of the member form. A field added to SubscriberPage needs its
    // property name here as well.
    for (const char* property : {"name", "email", "replyto", "details", "password"}) {
        AddAdminRight({"/listsubscribers",
                       std::string("sys/mailslots/*/subscribers/*/") + property,
                       owner,
                       {}});
    }
    // Taking the flags from storage gives each one defined there a row, including any that the
    // form does not show.
    for (const storage::TSubscriberFlag& flag : storage::SubscriberFlags()) {
        AddAdminRight({"/listsubscribers",
                       std::string("sys/mailslots/*/subscribers/*/") + flag.m_PathName,
                       owner,
                       {}});
    }
    // One row covers the delete boxes, because they share a single field name and the address is
    // in the value.
    AddAdminRight({"/listsubscribers", "sys/mailslots/*/removesubscriber", owner, {}});
}

} // namespace vorlix::newsweb
