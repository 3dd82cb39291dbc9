// readmail.cpp - the main menu, the directory, the mailbox reader and the mail-slot tree.
#include "newsweb/readmail.h"

#include "mail/maintenance.h"
#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "newsweb/httpser.h"
#include "platform/stringlist.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vorlix::newsweb {
namespace {

using storage::TConfigMailslot;

constexpr const char* kCRLF = "\r\n";
// Both navigation strings are comma-separated pairs of an address and its HTML caption, outermost
// page first, so neither part may hold a comma of its own.
constexpr const char* kMenuNavigation = "/$/menu,Main&nbsp;Menu";
constexpr const char* kMailboxNavigation = "/$/menu,Main&nbsp;Menu,/$/readmail,Mailboxes";
// Lines of a message shown at most: indices 0 to 5,000.
constexpr int kMaxShownLine = 5000;
// The default handed to GetUserPrefInt for ReadMailRows; MessageList then clamps the outcome to
// the range 1 to kMaxRows.
constexpr int kDefaultRows = 20;
constexpr int kMaxRows = 9999;

bool IsPrivileged(const storage::TConfigUser& user) {
    return user.HasPrivilege(storage::kPrivSystemAdministration);
}

bool IsGuest(const storage::TConfigUser& user) {
    return user.m_Id == storage::kGuestId;
}

// A found mail slot, released when it goes.
class TSlotHold {
public:
    // A null config, an empty name or a failed lookup leaves the hold empty. Test it with the bool
    // conversion first, because -> and Get dereference without a check. The config pointer is
    // borrowed and must outlive the hold.
    TSlotHold(storage::TConfig* config, const std::string& name) : m_config(config) {
        if (m_config != nullptr && !name.empty())
            m_slot = m_config->FindMailslot(name);
    }
    // A slot can only have come from a non-null config, so m_config needs no second test here.
    ~TSlotHold() {
        if (m_slot)
            m_config->ReleaseMailslot(m_slot);
    }
    // A copy would release the same slot a second time, so copying is ruled out.
    TSlotHold(const TSlotHold&) = delete;
    TSlotHold& operator=(const TSlotHold&) = delete;
    TConfigMailslot* operator->() const { return m_slot.get(); }
    explicit operator bool() const { return m_slot != nullptr; }
    const TConfigMailslot& Get() const { return *m_slot; }

private:
    storage::TConfig* m_config;
    std::shared_ptr<TConfigMailslot> m_slot;
};

// The reader's rule: the owner, and for an archive whoever may see it.
bool MayReadSlot(storage::TConfig& config, const TConfigMailslot& slot,
                 const storage::TConfigUser& user) {
    // Ownership is enough for any kind of slot. The administration privilege is not consulted
    // here, so an administrator who does not own a mailbox or mailing list is refused; for an
    // archive CanUserAccess decides.
    if (slot.UserOwner() == user.m_Id)
        return true;
    return slot.ObjectType() == TConfigMailslot::kArchive && config.CanUserAccess(slot, user.m_Id);
}

// Types other than mailing list and archive count as mailboxes. SettingsPage makes the same
// choice, so a new type needs a case in both.
std::string TypeIcon(std::int32_t type) {
    switch (type) {
    case TConfigMailslot::kMailingList:
        return "/sys/img/ml.gif";
    case TConfigMailslot::kArchive:
        return "/sys/img/ar.gif";
    default:
        return "/sys/img/mb.gif";
    }
}

std::string SettingsPage(std::int32_t type) {
    switch (type) {
    case TConfigMailslot::kMailingList:
        return "/$/configlist";
    case TConfigMailslot::kArchive:
        return "/$/configarchive";
    default:
        return "/$/configmailbox";
    }
}

// The last "|"-separated token of a child group's entry: its description, or its name.
std::string GroupCaption(const std::string& text) {
    // Splitting at the last bar turns "staff|Our staff" into "Our staff", and a text without a bar
    // is used whole. With an empty description, as in "staff|", the caption falls back to what
    // precedes the bar, "staff".
    const std::size_t bar = text.rfind('|');
    std::string caption = bar == std::string::npos ? text : text.substr(bar + 1);
    if (caption.empty() && bar != std::string::npos)
        caption = text.substr(0, bar);
    return caption;
}

// Unlike Link, this takes no session key, so the address goes out exactly as given. The address is
// escaped here but the text is inserted as HTML, so callers pass a tag or text that needs no
// escaping.
std::string Anchor(std::string_view href, std::string_view hint, std::string_view text) {
    return "<A HREF=\"" + HTMLAttribute(href) + "\"" + StatusText(hint) + ">" + std::string(text) +
           "</A>";
}

// The align value is written without quotes and must therefore be a single word such as "right".
std::string AlignedImage(std::string_view source, std::string_view align, int space) {
    return "<IMG ALIGN=" + std::string(align) + " BORDER=0 HSPACE=" + std::to_string(space) +
           " SRC=\"" + HTMLAttribute(source) + "\">";
}

// Gathers the slots for this user as a tree of groups, which DirectoryPage flattens and
// SlotTreePage keeps nested. Without a root group the listing stays empty and the pages simply
// show no slots.
storage::TMailslotListing ListFor(storage::TConfig& config, const storage::TConfigUser& user) {
    storage::TMailslotListing listing;
    if (const auto root = config.MailGroupRoot())
        root->ListMailslots(config, listing, user.m_Id);
    return listing;
}

// ---- the directory ----

struct TDirectoryRow {
    std::string Html;
    // Marks a section heading, so that DirectoryPage can find and drop headings with no slot below
    // them.
    bool Header = false;
};

// The span of three columns matches the three cells of SlotRow; change both together. The text is
// placed as HTML, so names from the configuration are escaped before they get here.
TDirectoryRow HeaderRow(std::string_view text) {
    return {Row("", std::string("<TD COLSPAN=3><BR>") + BigFont(text) +
                        "<HR SIZE=1 COLOR=black></TD>" + kCRLF),
            true};
}

// Builds the address, the description and the action icons that suit the user. The owner of a
// mailbox gets the read and properties icons, an administrator who does not own it gets properties
// alone, and another user looking at a mailing list gets at most the subscription icon.
std::string SlotRow(const TConfigMailslot& slot, const storage::TConfigUser& user,
                    const std::string& key) {
    const std::string name = slot.Name();
    const std::string description = slot.Description();
    const std::int32_t type = slot.ObjectType();
    const bool owner = slot.UserOwner() == user.m_Id;
    const std::string address =
        Link("mailto:" + storage::NormaliseAddress(name), key, "",
             "Write to " + HTMLEscape(description), Image(TypeIcon(type), 10) + HTMLEscape(name));
    std::string icons;
    // This only decides whether the icon is drawn. The reader pages apply MayReadSlot again
    // through CheckSlotAccess when the link is followed.
    if (owner || type == TConfigMailslot::kArchive) {
        icons += Link(SetParam("/$/mailbox", "slot", name), key, "",
                      "Read the messages in this object", Image("/sys/img/read.gif", 5));
    }
    if (IsPrivileged(user) || owner) {
        const char* hint = type == TConfigMailslot::kMailingList
                               ? "Configure the Mailing List Properties"
                           : type == TConfigMailslot::kArchive ? "Configure the Archive Properties"
                                                               : "Configure the Mailbox Properties";
        icons += Link(SetParam(SettingsPage(type), "slot", name), key, "", hint,
                      Image("/sys/img/props.gif", 5));
    }
    // Either way of subscribing is enough for the icon; a list with neither option shows none.
    if (type == TConfigMailslot::kMailingList &&
        (slot.HasOption(TConfigMailslot::kMLSubscriptionByMail) ||
         slot.HasOption(TConfigMailslot::kMLSubscriptionByProxy))) {
        icons += Link(SetParam("/$/listsubscriptions", "slot", name), key, "",
                      "Subscribe to and unsubscribe from this mailing list",
                      Image("/sys/img/subs.gif", 5));
    }
    return Row("", Cell("", address) + Cell("", HTMLEscape(description)) + Cell("", icons));
}

// Flattens the tree into rows, depth first. The rows and ownedPoint are shared by all levels of
// the recursion, so a slot the user owns reaches the section at the top however deeply its group
// is nested.
void WalkDirectory(storage::TConfig& config, const storage::TMailslotListing& listing,
                   const storage::TConfigUser& user, const std::string& key,
                   std::vector<TDirectoryRow>& rows, std::size_t& ownedPoint) {
    for (const auto& entry : listing.m_Entries) {
        if (entry.m_Children) {
            // The heading goes in before it is known whether the group holds a visible slot;
            // DirectoryPage removes it afterwards if nothing follows.
            rows.push_back(HeaderRow(HTMLEscape(GroupCaption(entry.m_Text))));
            WalkDirectory(config, *entry.m_Children, user, key, rows, ownedPoint);
            continue;
        }
        // An entry with neither children nor a slot has nothing to show, and the dereference below
        // needs a slot.
        if (!entry.m_Mailslot)
            continue;
        const TConfigMailslot& slot = *entry.m_Mailslot;
        const bool privileged = IsPrivileged(user);
        if (!privileged && !config.CanUserAccess(slot, user.m_Id))
            continue;
        TDirectoryRow row{SlotRow(slot, user, key), false};
        // ownedPoint is the index just behind the last owned row, which is also where the "Mail
        // Slots" heading stands. It starts at 1, so the first owned slot goes to row 1 and the
        // second to row 2, each pushing that heading down and keeping listing order.
        // Administrators have no such section, so their own slots stay among the others.
        if (!privileged && slot.UserOwner() == user.m_Id) {
            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(ownedPoint), std::move(row));
            ++ownedPoint;
        } else {
            rows.push_back(std::move(row));
        }
    }
}

// ---- the message list ----

std::vector<std::string> SplitDescription(std::string_view text) {
    // Cuts at most 15 times, so there are at most 16 fields and the last keeps any further bars.
    // Empty fields count: "a||b" gives "a", "" and "b". An empty text gives one empty field, so
    // the result is never empty.
    std::vector<std::string> fields;
    while (fields.size() < 15) {
        const std::size_t bar = text.find('|');
        if (bar == std::string_view::npos)
            break;
        fields.emplace_back(text.substr(0, bar));
        text.remove_prefix(bar + 1);
    }
    fields.emplace_back(text);
    return fields;
}

// The plus sign is tested first and outweighs the number: "4+" gives "msgi" while "4" gives "dr".
// Text that is not a number becomes 0 and so gets the plain "msg" icon.
std::string IconOf(const std::string& classField) {
    if (classField.find('+') != std::string::npos)
        return "msgi";
    const int messageClass = storage::StrToIntDef(classField, 0);
    return messageClass == 1 || messageClass == 4 ? "dr" : "msg";
}

// Everything the list needs from the request.
struct TListRequest {
    std::string Key;
    std::string Slot;
    std::string Sorting; // as asked; empty means "date.d"
    // Counted from 0. The number is taken as the request gives it; PageSpan and MessageList deal
    // with values outside the list.
    int Page = 0;
    std::string Command;
    std::string Param;                 // decoded from the "X." form
    std::vector<std::string> Selected; // the ticked rows' entries
};

// Gathers the list's state from the request without checking the slot or the user; both callers
// pass the slot to CheckSlotAccess before they act on the result.
TListRequest ReadListRequest(TAdminPageRequest& request) {
    TListRequest list;
    list.Key = request.Key();
    list.Slot = request.Field("slot");
    list.Sorting = request.Field("sorting");
    list.Page = request.FieldInt("page");
    list.Command = request.Field("command");
    // The field serves two purposes: for "delete" and "moderate" it names one stored entry, for
    // "forward" it is the address to send to.
    list.Param = DecodeXName(request.Field("param"));
    platform::TStringList& fields = request.Session().Fields();
    std::vector<std::string> seen;
    for (int i = 0; i < fields.Count(); ++i) {
        const std::string name = fields.Names(i);
        // Accepts the tick boxes that MessageList names P0, P1 and so on. The digits are required
        // because "page" and "param" also begin with a p, and a lone "P" is too short.
        if (name.size() < 2 || (name[0] != 'P' && name[0] != 'p') ||
            !std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Values are fetched by name, so a name that occurs twice is looked up once and its entry
        // is not acted on twice.
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        // The value carries the entry's name and the number in the field name is ignored. A tick
        // therefore still means the same message when the list has changed since it was shown.
        const std::string entry = DecodeXName(request.Field(name));
        if (!entry.empty())
            list.Selected.push_back(entry);
    }
    return list;
}

// Slot "sales" gives "mail\inbox\sales\". The reader, the list and the delete command all go
// through this function, so they agree on the directory.
std::string StorePath(const std::string& slot) {
    return "mail\\inbox\\" + slot + "\\";
}

void RunListCommand(const TListRequest& list) {
    // The form's buttons send "Delete" and "Forward" while the message view's links send "delete"
    // and "moderate", hence the lower case. An empty or unknown command matches no branch and the
    // list is merely shown.
    const std::string command = storage::LowerCase(list.Command);
    if (command == "delete") {
        storage::TAFSDatabase* database = storage::MessageDatabase();
        if (database == nullptr)
            return;
        // The guard lives only in this branch. It is gone before MessageList holds the same
        // directory again to read what is left.
        storage::TAFSStoreGuard store = database->HoldVolumeDirectory(StorePath(list.Slot));
        if (!store)
            return;
        // One loop serves both sources: ticked rows from the list form, and the single entry that
        // a link in the message view passes as the parameter.
        std::vector<std::string> names = list.Selected;
        if (!list.Param.empty())
            names.push_back(list.Param);
        for (const std::string& name : names)
            store->DeleteFile(name); // an entry already gone is no error
    } else if (command == "moderate") {
        std::vector<std::string> names = list.Selected;
        if (!list.Param.empty())
            names.push_back(list.Param);
        for (const std::string& name : names)
            mail::ReleaseModeratedMessage(list.Slot, name);
    } else if (command == "forward") {
        // Here the parameter is the recipient, not an entry, so it is not added to the names.
        // Without it, or with no row ticked, nothing is sent.
        if (list.Param.empty())
            return;
        for (const std::string& name : list.Selected)
            mail::ResendStoredMessage(list.Slot, name, list.Param);
    }
}

// Leaves out the command, so moving between pages does not repeat the last action. The key is
// missing too, because Link and FormBlock are given it separately.
std::string ListAddress(const TListRequest& list, int page) {
    std::string url = SetParam("/$/viewmailbox", "slot", list.Slot);
    url = SetParam(url, "sorting", list.Sorting);
    return SetParam(url, "page", std::to_string(page));
}

std::string NavigationLinks(const TListRequest& list, const TPageSpan& span, std::int64_t count,
                            int rows) {
    // When the span covers the whole list there is nowhere to go, and the corner of the title row
    // stays empty.
    if (span.First <= 0 && span.Last >= count - 1)
        return {};
    std::string links;
    const auto pageLink = [&](std::int64_t page, const char* image, const char* hint) {
        links += Link(ListAddress(list, static_cast<int>(page)), list.Key, "", hint,
                      Image(std::string("/sys/img/") + image, 0));
    };
    if (span.First > 0) {
        pageLink(0, "pgs.gif", "Go to First Page");
        pageLink(list.Page - 1, "pgp.gif", "Go to Previous Page");
    }
    if (span.Last < count - 1) {
        pageLink(list.Page + 1, "pgn.gif", "Go to Next Page");
        // The last page's index comes from the last row, not the count: with 20 rows a page, 45
        // messages give 44 / 20 = 2, and exactly 40 give 39 / 20 = 1 where 40 / 20 would point
        // past the end. MessageList keeps rows at 1 or more, so the division holds.
        pageLink((count - 1) / rows, "pge.gif", "Go to Last Page");
    }
    return SmallFont("<B>" + links + "</B>");
}

std::string ColumnHeader(const TListRequest& list, const std::string& column,
                         const std::string& caption) {
    // Without a request the list is in "date.d" order, so the date column must show its arrow in
    // that case as well. The column names passed in are lower case to match this comparison.
    const std::string current =
        storage::LowerCase(list.Sorting.empty() ? std::string("date.d") : list.Sorting);
    // A click sorts ascending unless the column already is. With "from.a" active the link asks for
    // "from.d"; with "from.d", or another column active, it asks for "from.a".
    std::string next = column + ".a";
    std::string image;
    if (current == column + ".a") {
        next = column + ".d";
        image = Image("/sys/img/colup.gif", 0);
    } else if (current == column + ".d") {
        image = Image("/sys/img/coldown.gif", 0);
    }
    std::string url = SetParam("/$/viewmailbox", "slot", list.Slot);
    url = SetParam(url, "sorting", next);
    // The page number is kept, so a new order shows the same page position with other messages on
    // it.
    url = SetParam(url, "page", std::to_string(list.Page));
    return std::string("<TD BGCOLOR=\"#FFF2B5\"><FONT SIZE=-1 FACE=Tahoma><B>") +
           Link(url, list.Key, "", "Sort by this column", caption) + "</B>" + image +
           "</FONT></TD>" + kCRLF;
}

// Both arguments are inserted as HTML. Text taken from a message must be escaped by the caller, as
// MessageList does.
std::string DataCell(std::string_view attrs, std::string_view text) {
    return "<TD " + std::string(attrs) + "><FONT SIZE=-1 FACE=Tahoma>" + std::string(text) +
           "</FONT></TD>" + kCRLF;
}

// The list's body and its form, without the page frame.
std::string MessageList(const TListRequest& list) {
    // Call this only after CheckSlotAccess has answered Readable: the function receives no user,
    // and it carries out the request's command as well as drawing the list.
    storage::TConfig* config = runtime::ServerConfig();
    std::string description;
    {
        // The inner block releases the slot as soon as its description is copied, so it is not
        // held while the command runs and the store is read.
        TSlotHold slot(config, list.Slot);
        if (slot)
            description = slot->Description();
    }
    const std::string slotName = HTMLEscape(list.Slot);
    // Tells a request without a slot name from one whose store cannot be opened. An absent message
    // database gets the same answer as the latter.
    const auto notFound = [&]() {
        if (storage::Trim(list.Slot).empty())
            return PageHeading("Mailbox", "No Mailbox Specified");
        return PageHeading("Mailbox", "Mailbox <I>" + slotName + "</I> Not Found");
    };
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (database == nullptr || storage::Trim(list.Slot).empty())
        return notFound();

    // Must come before the store is read, so that deleted messages are missing from the rows and
    // the count, and so that the command can take its own hold on the directory.
    RunListCommand(list);

    storage::TAFSStoreGuard store = database->HoldVolumeDirectory(StorePath(list.Slot));
    if (!store)
        return notFound();
    // This releases the store and leaves the guard empty; from here on only the copied entries may
    // be used.
    TSortedEntries sorted = ReadSortedEntries(store, list.Sorting);
    const std::vector<TListEntry>& entries = sorted.Entries;
    const std::vector<std::size_t>& order = sorted.Order;
    const bool descending = sorted.Descending;

    // The preference is the user's own number. Zero would make the page empty and break the
    // division in NavigationLinks, hence the lower bound of 1.
    const int rows =
        std::clamp(GetUserPrefInt(list.Key, "ReadMailRows", kDefaultRows), 1, kMaxRows);
    const std::int64_t count = static_cast<std::int64_t>(entries.size());
    const TPageSpan span = PageSpan(list.Page, rows, count);
    std::string body;
    // PageSpan gives -1 to -1 for an empty list, and a negative page number gives a negative
    // First; both end here, so the loop below sees only valid row numbers.
    if (span.Last < span.First || span.First < 0 || span.Last < 0) {
        body = "<FONT SIZE=+2><B>Mailbox <I>" + slotName +
               "</I></B></FONT><HR SIZE=1 COLOR=black>" + "No messages";
    } else {
        std::string title = "<FONT SIZE=+2><B><I>" + slotName + "</I></B></FONT>";
        if (!description.empty())
            title += " &#151; " + HTMLEscape(description);
        body = Table("WIDTH=\"100%\"",
                     Row("", "<TD>" + title + "</TD><TD ALIGN=right>" +
                                 NavigationLinks(list, span, count, rows) + "</TD>")) +
               "<HR SIZE=1 COLOR=black>" + kCRLF;
        std::string table =
            Row("", std::string("<TD>") + Image("/sys/img/blnk.gif", 0) + "</TD>" +
                        ColumnHeader(list, "from", "From") + ColumnHeader(list, "to", "To") +
                        ColumnHeader(list, "subject", "Subject") +
                        ColumnHeader(list, "date", "Date") + "<TD></TD>");
        for (std::int64_t n = span.First; n <= span.Last; ++n) {
            // The order is stored ascending, so a descending list is read from its end. With 45
            // messages, rows 0 to 19 of the first page take positions 44 down to 25.
            const std::size_t position = static_cast<std::size_t>(descending ? count - 1 - n : n);
            const TListEntry& entry = entries[order[position]];
            const std::string name = entry.Info.Name;
            // The slot, sorting and page travel along, so that the message view can build links
            // back to this same list. The entry name is encoded, and MessageViewPage decodes it.
            std::string url = SetParam("/$/viewmessage", "fn", EncodeXName(name));
            url = SetParam(url, "slot", list.Slot);
            url = SetParam(url, "sorting", list.Sorting);
            url = SetParam(url, "page", std::to_string(list.Page));
            // The target "sub" is the second frame of MailboxFramesPage, so the list stays in view
            // while a message opens. Field 3 of the description chooses the icon.
            const std::string icon = Link(url, list.Key, "TARGET=sub", "View this message",
                                          Image("/sys/img/" + IconOf(entry.Field(3)) + ".gif", 0));
            const std::string cells =
                DataCell("", icon) + DataCell("", HTMLEscape(entry.Field(0))) +
                DataCell("", HTMLEscape(entry.Field(1))) +
                DataCell("", HTMLEscape(entry.Field(2))) +
                DataCell("NOWRAP", HTMLEscape(storage::ShortDateRelative(entry.Info.Date))) +
                DataCell("", "<INPUT TYPE=checkbox NAME=P" + std::to_string(n) + " VALUE=\"" +
                                 HTMLAttribute(EncodeXName(name)) + "\">");
            table += Row(n % 2 == 1 ? "BGCOLOR=\"#FFF8D9\"" : "", cells);
        }
        body += Table("WIDTH=\"100%\" CELLSPACING=0", table);
    }
    const std::string actions =
        Table("", Row("", std::string("<TD BGCOLOR=\"#FFF8D9\"><B>Selected Messages</B></TD><TD>") +
                              SubmitButton("command", "Delete") + " " +
                              SubmitButton("command", "Forward") +
                              " To <INPUT TYPE=text NAME=param SIZE=40></TD>"));
    // The form encloses the rows as well as the buttons, since the tick boxes must be sent with
    // the command. "_self" reloads the list in its own frame and leaves the open message alone.
    return FormBlock("POST", ListAddress(list, list.Page), list.Key, body + actions, "_self");
}

// The request's slot when the session's user may read it; otherwise the answer to give.
enum class TSlotAccess { Readable, Missing, Refused };

// Three answers let callers offer a login to a refused user and say "not found" otherwise. A
// missing configuration or a blank name counts as Missing.
TSlotAccess CheckSlotAccess(TAdminPageRequest& request, const std::string& slotName) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr || storage::Trim(slotName).empty())
        return TSlotAccess::Missing;
    // The hold ends with this function, so the answer describes the slot at this moment and
    // callers look it up afresh if they need it.
    TSlotHold slot(config, slotName);
    if (!slot)
        return TSlotAccess::Missing;
    return MayReadSlot(*config, slot.Get(), request.User()) ? TSlotAccess::Readable
                                                            : TSlotAccess::Refused;
}

// ---- the mail-slot tree ----

std::string TreeList(const storage::TMailslotListing& listing, const std::string& key) {
    // Builds nested definition lists, one level per group. Group entries recurse and slots become
    // leaves with an empty second part; unlike the directory, an empty group keeps its place in
    // the tree.
    std::string items;
    for (const auto& entry : listing.m_Entries) {
        if (entry.m_Children) {
            items += DefItem(Image("/sys/img/mg.gif", 9) + "&nbsp;&nbsp;&nbsp;<I>" +
                                 HTMLEscape(GroupCaption(entry.m_Text)) + "</I>",
                             TreeList(*entry.m_Children, key));
            continue;
        }
        if (!entry.m_Mailslot)
            continue;
        const TConfigMailslot& slot = *entry.m_Mailslot;
        const std::string name = slot.Name();
        const std::int32_t type = slot.ObjectType();
        // Leads to the settings page for the slot's type, where the directory would offer reading
        // and writing as well.
        items += DefItem(Link(SetParam(SettingsPage(type), "slot", name), key, "", HTMLEscape(name),
                              Image(TypeIcon(type), 9) + HTMLEscape(name)) +
                             "&nbsp;&nbsp;&nbsp;<I>" + HTMLEscape(slot.Description()) + "</I>",
                         "");
    }
    return DefList(items);
}

} // namespace

TPageSpan PageSpan(std::int64_t page, std::int64_t rowsPerPage, std::int64_t count) {
    TPageSpan span;
    // Both ends are inclusive and capped at the last row. With 45 entries and 20 a page, page 2
    // spans 40 to 44, and page 9 shrinks to row 44 alone. An empty list gives -1 to -1, which
    // callers must take as nothing to show. The 64-bit parameters keep a large page number from
    // overflowing in the product.
    span.First = std::min(page * rowsPerPage, count - 1);
    span.Last = std::min(span.First + rowsPerPage - 1, count - 1);
    return span;
}

std::string MessageViewText(const std::string& subject, const std::string& from,
                            const std::string& date, const std::string& links,
                            const storage::TMailMessage& message, bool withHeader) {
    // Subject, sender, date and links are inserted as they are, so the caller must pass them as
    // finished HTML. PLAINTEXT has no end tag: browsers show everything after it literally, so
    // message lines are added unescaped and nothing of the page, not even closing tags, may
    // follow.
    std::string page = std::string("<HTML>") + kCRLF + HeadTitle(subject) + "<BODY BGCOLOR=white>" +
                       kCRLF + "<TABLE WIDTH=\"100%\"><TR><TD>" +
                       "<FONT FACE=\"Verdana, Arial, Helvetica\"><FONT SIZE=+2><B>" + subject +
                       "</B></FONT><BR><FONT SIZE=+1>From: " + from + "<BR>Date: " + date +
                       "</FONT></FONT></TD><TD ALIGN=right VALIGN=bottom NOWRAP>" + links +
                       "</TD></TR></TABLE>" + kCRLF + "<HR SIZE=1 COLOR=black>" + kCRLF +
                       "<PLAINTEXT>";
    if (withHeader) {
        // Line numbers here run through headers and body together, so the limit of 5,001 lines
        // includes the headers. Longer messages are cut without a notice.
        const int count = std::min(message.GetLineCount(), kMaxShownLine + 1);
        for (int i = 0; i < count; ++i)
            page += message.GetLine(i) + kCRLF;
    } else {
        // The body lines are counted by themselves, so hiding the headers leaves the full 5,001
        // lines for the text.
        const platform::TStrings& body = message.GetBodyLines();
        const int count = std::min(body.Count(), kMaxShownLine + 1);
        for (int i = 0; i < count; ++i)
            page += body.Get(i) + kCRLF;
    }
    return page;
}

// Copies the directory into memory and sorts indices instead of entries. Order is ascending
// whatever was asked; Descending tells the reader to walk it backwards, which also reverses
// entries that compare equal.
TSortedEntries ReadSortedEntries(storage::TAFSStoreGuard& store, const std::string& sorting) {
    TSortedEntries sorted;
    std::vector<TListEntry>& entries = sorted.Entries;
    const int total = store->GetEntryCount();
    // A negative count would turn into a huge size when converted, so it is raised to 0 first.
    entries.reserve(static_cast<std::size_t>(std::max(total, 0)));
    for (int i = 0; i < total; ++i) {
        TListEntry entry;
        // An entry whose details cannot be read is left out, so there may be fewer entries than
        // the store counted. Page numbers must be based on Entries.
        if (!store->GetEntryInfo(i, entry.Info))
            continue;
        entry.Fields = SplitDescription(entry.Info.Description);
        entries.push_back(std::move(entry));
    }
    // Lets go of the directory before sorting, which needs only the copies. The guard belongs to
    // the caller and is empty on return.
    store.Reset();

    // Only the first letter chooses the column, in either case, and anything but F, T or S means
    // the date. The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    const char by = sorting.empty()
                        ? 'D'
                        : static_cast<char>(std::toupper(static_cast<unsigned char>(sorting[0])));
    // The value 3 stands for the date in this function and is not an index into Fields; field 3 of
    // an entry is the class that IconOf reads.
    const std::size_t field = by == 'F' ? 0 : by == 'T' ? 1 : by == 'S' ? 2 : 3;
    sorted.Order.resize(entries.size());
    for (std::size_t i = 0; i < sorted.Order.size(); ++i)
        sorted.Order[i] = i;
    // A stable sort keeps entries with equal keys in store order, so repeated requests page
    // through the same sequence.
    std::stable_sort(sorted.Order.begin(), sorted.Order.end(), [&](std::size_t a, std::size_t b) {
        if (field == 3)
            return entries[a].Info.Date < entries[b].Info.Date;
        return platform::CompareText(entries[a].Field(field), entries[b].Field(field)) < 0;
    });
    // An empty request means newest first. Otherwise ".d" must be present: "from.d" descends,
    // while "from.a" and a bare "from" ascend.
    sorted.Descending =
        sorting.empty() || storage::LowerCase(sorting).find(".d") != std::string::npos;
    return sorted;
}

std::string MainMenuPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const storage::TConfigUser& user = request.User();
    const std::string loginText =
        IsGuest(user) ? "You need to log in before accessing any of your mailboxes, or reading "
                        "private news groups"
                      : "Logoff the system, or login as another user.";
    // The login row stands outside the table below because its text depends on whether the user is
    // a guest, and because its links are built without the session key.
    std::string rows = Row(
        "",
        std::string("<TD ALIGN=right VALIGN=top>") +
            Anchor("/$/login", "Log in to the Web Administrator", Image("/sys/img/login.gif", 0)) +
            "</TD>" + kCRLF +
            Cell("",
                 SmallFont("<B>" + Anchor("/$/login", "Log in to the Web Administrator", "Login") +
                           "</B><P>" + loginText)));
    // One row of the menu. The captions and descriptions are inserted as HTML, so a literal with
    // special characters must be written escaped.
    struct TItem {
        const char* Route;
        const char* Image;
        const char* Caption;
        const char* Description;
        bool Privileged;
    };
    static const TItem kItems[] = {
        {"/$/readmail", "/sys/img/sprops.gif", "Directory",
         "Find people and services hosted here.  Read mail and administer your mail slots and "
         "subscriptions.",
         false},
        {"/$/readnews", "/sys/img/rnews.gif", "Read News",
         "Browse news groups hosted here and read news articles.", false},
        {"/$/crawlers", "/sys/img/services.gif", "Web Sites",
         "Browse web sites that are hosted or cached here.  You can also search indexed sites for "
         "specific keywords.",
         false},
        {"/$/server", "/sys/img/server.gif", "System Administration",
         "Monitor the system status, manage the dialup service and administer the server.", true},
    };
    for (const TItem& item : kItems) {
        // Entries marked Privileged are left out of the menu for users without the administration
        // privilege.
        if (item.Privileged && !IsPrivileged(user))
            continue;
        rows += Row(
            "",
            Cell("",
                 Link(item.Route, key, "", item.Caption, AlignedImage(item.Image, "right", 0))) +
                Cell("", SmallFont("<B>" + Link(item.Route, key, "", item.Caption, item.Caption) +
                                   "</B><P>" + item.Description)));
    }
    const std::string body = PageHeading("Web Administrator", std::string(runtime::kProductName) +
                                                                  " Web Administrator Main Menu") +
                             "<CENTER>" + Table("WIDTH=\"90%\"", rows) + "</CENTER>" + PageFooter();
    return PageFrame(key, "Web Administrator Menu", "", body);
}

std::string DirectoryPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const storage::TConfigUser& user = request.User();
    storage::TConfig* config = runtime::ServerConfig();
    std::vector<TDirectoryRow> rows;
    std::size_t ownedPoint = 0;
    // Users without the privilege get a first section for their own slots. ownedPoint then becomes
    // 1, just below its heading; for administrators it stays 0 and WalkDirectory does not use it.
    if (!IsPrivileged(user)) {
        rows.push_back(HeaderRow("Your Mail Slots"));
        ownedPoint = 1;
    }
    // Goes in at ownedPoint, directly behind the first heading if there is one. This position is
    // what lets WalkDirectory insert owned rows above it.
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(ownedPoint), HeaderRow("Mail Slots"));
    if (config != nullptr) {
        const storage::TMailslotListing listing = ListFor(*config, user);
        WalkDirectory(*config, listing, user, key, rows, ownedPoint);
    }
    // Empty sections go: a header directly followed by another, then a header in last place.
    for (std::size_t i = rows.size() >= 2 ? rows.size() - 1 : 0; i-- > 0;) {
        if (rows[i].Header && rows[i + 1].Header)
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!rows.empty() && rows.back().Header)
        rows.pop_back();
    std::string table;
    for (const TDirectoryRow& row : rows)
        table += row.Html;
    std::string text = "<CENTER>" + Table("WIDTH=\"90%\"", table) + "</CENTER>" + kCRLF;
    text +=
        Link("/$/subscriptions", key, "", "Configure your mailing list subscriptions",
             AlignedImage("/sys/img/allsubs.gif", "absmiddle", 10) + "Mailing List Subscriptions") +
        "<P>" + kCRLF;
    // Guests are not offered the preferences link.
    if (!IsGuest(user)) {
        text += Link("/$/userpreferences", key, "", "Configure your preferences",
                     AlignedImage("/sys/img/prefs.gif", "absmiddle", 10) +
                         "Configure your Preferences") +
                kCRLF;
    }
    return PageFrame(key, "Directory", kMenuNavigation,
                     PageHeading("Local Directory", "Find people and mailing lists hosted here") +
                         text + PageFooter());
}

std::string MailboxFramesPage(TAdminPageRequest& request) {
    TListRequest list = ReadListRequest(request);
    const TSlotAccess access = CheckSlotAccess(request, list.Slot);
    // Comes before anything that could run the request's command, so a refused user changes
    // nothing.
    if (access == TSlotAccess::Refused)
        return ApplicationNotVerifiedPage(list.Key, request.PagePath());
    const std::string& key = list.Key;
    // The browser fetches each frame with a request of its own, so both addresses must carry the
    // key and the whole list state. Ticked rows are not passed on, only the command and its
    // parameter.
    std::string listUrl = SetParam("/$/viewmailbox", "auth", key);
    listUrl = SetParam(listUrl, "slot", list.Slot);
    listUrl = SetParam(listUrl, "sorting", list.Sorting);
    listUrl = SetParam(listUrl, "page", std::to_string(list.Page));
    listUrl = SetParam(listUrl, "command", list.Command);
    // Takes the field as received, not list.Param, which is already decoded; the list frame
    // decodes it itself. The "fn" field below is treated likewise.
    listUrl = SetParam(listUrl, "param", request.Field("param"));
    std::string viewUrl = SetParam("/$/viewmessage", "auth", key);
    viewUrl = SetParam(viewUrl, "slot", list.Slot);
    viewUrl = SetParam(viewUrl, "sorting", list.Sorting);
    viewUrl = SetParam(viewUrl, "page", std::to_string(list.Page));
    viewUrl = SetParam(viewUrl, "fn", request.Field("fn"));
    // The value "v" puts the list beside the message; anything else, including no preference, puts
    // it above.
    const bool sideBySide = platform::SameText(GetUserPref(key, "readmailframe"), "v");
    // SetParam percent-encodes every value, so the addresses hold no quote or angle bracket
    // and keep their "&amp;" separators as they are.
    std::string page =
        std::string("<HTML>") + kCRLF + HeadTitle("Mailbox " + HTMLEscape(list.Slot)) +
        "<FRAMESET " + (sideBySide ? "COLS" : "ROWS") + "=\"50%,50%\">" + kCRLF +
        "<FRAME NAME=list SRC=\"" + MakeLink(listUrl) + "\">" + kCRLF + "<FRAME NAME=sub SRC=\"" +
        MakeLink(viewUrl) + "\">" + kCRLF + "<NOFRAMES><BODY>" + kCRLF;
    // Building the list runs the command; the "list" frame runs it again and finds it done.
    if (access == TSlotAccess::Readable)
        page += TitleBar(key, kMailboxNavigation, MessageList(list));
    else
        page += TitleBar(
            key, kMailboxNavigation,
            storage::Trim(list.Slot).empty()
                ? PageHeading("Mailbox", "No Mailbox Specified")
                : PageHeading("Mailbox", "Mailbox <I>" + HTMLEscape(list.Slot) + "</I> Not Found"));
    return page + "</BODY></NOFRAMES>" + kCRLF + "</FRAMESET></HTML>";
}

// Serves the list frame and the target of the list's own form. Unlike the frameset page it is
// complete in itself, so it also works when opened directly.
std::string MessageListPage(TAdminPageRequest& request) {
    const TListRequest list = ReadListRequest(request);
    const TSlotAccess access = CheckSlotAccess(request, list.Slot);
    if (access == TSlotAccess::Refused)
        return ApplicationNotVerifiedPage(list.Key, request.PagePath());
    std::string body;
    if (access == TSlotAccess::Readable)
        body = MessageList(list);
    else if (storage::Trim(list.Slot).empty())
        body = PageHeading("Mailbox", "No Mailbox Specified");
    else
        body = PageHeading("Mailbox", "Mailbox <I>" + HTMLEscape(list.Slot) + "</I> Not Found");
    return PageFrame(list.Key, "Mailbox", kMailboxNavigation, body + PageFooter());
}

std::string MessageViewPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const std::string slot = request.Field("slot");
    const std::string fn = DecodeXName(request.Field("fn"));
    const std::string sorting = request.Field("sorting");
    const std::string pageNumber = std::to_string(request.FieldInt("page"));
    const bool withHeader = request.Field("header") == "1";
    constexpr const char* kEmptyPage = "<HTML><BODY BGCOLOR=white></BODY></HTML>";
    const TSlotAccess access = CheckSlotAccess(request, slot);
    if (access == TSlotAccess::Refused)
        return ApplicationNotVerifiedPage(key, request.PagePath());
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (access == TSlotAccess::Missing || database == nullptr)
        return kEmptyPage;
    storage::TAFSStoreGuard store = database->HoldVolumeDirectory(StorePath(slot));
    if (!store)
        return kEmptyPage;
    // With no message chosen, as when the frameset first opens, or with one deleted meanwhile, the
    // frame stays blank instead of showing an error.
    if (fn.empty() || !store->FileExists(fn))
        return "<HTML></HTML>";
    std::unique_ptr<storage::TMailMessage> message;
    // A message that cannot be read leaves an empty frame; the exception does not reach the caller
    // of the page. The message is declared after the store guard, so it is destroyed before the
    // guard lets go.
    try {
        message = storage::TMailMessage::CreateFromDirectory(*store, true, fn);
    } catch (const std::exception&) {
        return kEmptyPage;
    }
    if (!message || message->GetLineCount() == 0)
        return kEmptyPage;
    // Points into the message, which must stay alive for as long as the header lookups below use
    // it.
    const platform::TStrings* header = &message->GetHeaderLines();
    const std::string subject = HTMLEscape(storage::GetHeaderField("Subject", header));
    // The display name is taken from the raw header and escaped afterwards. The other way round,
    // the angle brackets around an address would already be entities when the name is extracted.
    const std::string from =
        HTMLEscape(storage::ExtractDisplayName(storage::GetHeaderField("From", header)));
    const std::string date = HTMLEscape(storage::GetHeaderField("Date", header));

    // The address of this same view, to which only the header switch is added. The link names no
    // target, so the message reloads within its frame.
    std::string self = SetParam("/$/viewmessage", "slot", slot);
    self = SetParam(self, "sorting", sorting);
    self = SetParam(self, "page", pageNumber);
    self = SetParam(self, "fn", EncodeXName(fn));
    std::string links = withHeader
                            ? Link(SetParam(self, "header", "0"), key, "",
                                   "Hide the message headers", Image("/sys/img/nohead.gif", 0))
                            : Link(SetParam(self, "header", "1"), key, "",
                                   "Show the message headers", Image("/sys/img/yeshead.gif", 0));
    // Deleting and accepting go to the frameset page and replace the whole window through "_top",
    // so list and message are both rebuilt. The address carries no "fn", which leaves the message
    // frame blank afterwards.
    std::string action = SetParam("/$/mailbox", "slot", slot);
    action = SetParam(action, "sorting", sorting);
    action = SetParam(action, "page", pageNumber);
    links += Link(SetParam(SetParam(action, "command", "delete"), "param", EncodeXName(fn)), key,
                  "TARGET=_top", "Delete this message", Image("/sys/img/del.gif", 0));
    // The result is an index, so 0 means found in the first line and the test must include it. The
    // accept link appears only for messages with this header.
    if (storage::FindHeaderField("X-Moderate-For", header) >= 0) {
        links +=
            Link(SetParam(SetParam(action, "command", "moderate"), "param", EncodeXName(fn)), key,
                 "TARGET=_top", "Accept this message for the mailing list to which it was written",
                 Image("/sys/img/mod.gif", 0));
    }
    return MessageViewText(subject, from, date, links, *message, withHeader);
}

std::string SlotTreePage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    storage::TConfig* config = runtime::ServerConfig();
    std::string text = "<FONT FACE=\"Verdana, Arial, Helvetica\" SIZE=+2><B>Mailslots</B></FONT>"
                       "<HR SIZE=1 COLOR=black>";
    // Without a configuration the page still appears, with its heading and no tree.
    if (config != nullptr) {
        const storage::TMailslotListing listing = ListFor(*config, request.User());
        text += SmallFont(TreeList(listing, key));
    }
    return PageFrame(key, "Select Mailslot", kMenuNavigation, text + PageFooter());
}

void RegisterMailReadingPages() {
    // The names are registered without the "/$" with which the links in these pages begin:
    // "/$/readmail" in a link is "/readmail" here. Renaming a page means changing both.
    SetAdminPageGenerator("/menu", MainMenuPage);
    SetAdminPageGenerator("/", MainMenuPage);
    SetAdminPageGenerator("/readmail", DirectoryPage);
    // These three work together: "/mailbox" builds the frameset, and its frames load
    // "/viewmailbox" and "/viewmessage".
    SetAdminPageGenerator("/mailbox", MailboxFramesPage);
    SetAdminPageGenerator("/viewmailbox", MessageListPage);
    SetAdminPageGenerator("/viewmessage", MessageViewPage);
    SetAdminPageGenerator("/slotproperties", SlotTreePage);
}

} // namespace vorlix::newsweb
