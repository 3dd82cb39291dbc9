// subscriptions.cpp - a user's own memberships of local mailing lists.
#include "newsweb/subscriptions.h"

#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/subscriber.h"

#include <memory>
#include <mutex>
#include <vector>

namespace vorlix::newsweb {
namespace {

using storage::TConfigMailslot;
using storage::TConfigUser;

constexpr const char* kCRLF = "\r\n";
// Path and label alternate, separated by commas, so a page adds an entry by appending another
// ",path,label" pair, as SubscriptionPage does. A comma inside a label would break the pairing.
constexpr const char* kNavigation = "/$/menu,Main&nbsp;Menu,/$/readmail,Local&nbsp;Directory";

// Administrators skip the ownership test of SubscriptionPage and the option and access tests of
// MayJoin. The rights rows below still ask for an own mail slot, whoever posts.
bool IsAdministrator(const TConfigUser& user) {
    return user.HasPrivilege(storage::kPrivSystemAdministration);
}

// The mail slots the user owns, in the configuration's order (none for the guest).
std::vector<std::shared_ptr<TConfigMailslot>> OwnSlots(const TConfigUser& user) {
    std::vector<std::shared_ptr<TConfigMailslot>> own;
    storage::TConfig* config = runtime::ServerConfig();
    // The guest and a missing configuration both give an empty list. IsOwnAddress is then false
    // for every address, so each rights row in this file refuses the post.
    if (config == nullptr || user.m_Id == storage::kGuestId)
        return own;
    for (const auto& slot : config->Mailslots())
        if (slot && slot->UserOwner() == user.m_Id)
            own.push_back(slot);
    return own;
}

// Whether the address is that of one of the user's own mail slots.
bool IsOwnAddress(const TConfigUser& user, std::string_view address) {
    // A blank address is refused before it is normalised, so a missing posted value never reaches
    // the comparison.
    if (storage::Trim(address).empty())
        return false;
    // The posted address and the slot names go through the same normalisation, so they are
    // compared in one form however the address was typed.
    const std::string normalised = storage::NormaliseAddress(address);
    for (const auto& slot : OwnSlots(user))
        if (storage::SameAddress(storage::NormaliseAddress(slot->Name()), normalised))
            return true;
    return false;
}

// Gives null for a blank name, an unknown name, or a slot that is not a mailing list. A non-null
// result must be handed to Release on each way out of the caller, after the last use of the list.
std::shared_ptr<TConfigMailslot> FindList(const std::string& name) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr || storage::Trim(name).empty())
        return nullptr;
    auto slot = config->FindMailslot(name);
    if (slot && slot->ObjectType() != TConfigMailslot::kMailingList) {
        // The caller sees only null for a slot of another type and could not give it back, so it
        // is released here.
        config->ReleaseMailslot(slot);
        return nullptr;
    }
    return slot;
}

// Null is accepted, so callers may release before they test the pointer, as RemoveOwnRight does.
void Release(const std::shared_ptr<TConfigMailslot>& slot) {
    if (slot != nullptr)
        if (storage::TConfig* config = runtime::ServerConfig())
            config->ReleaseMailslot(slot);
}

// A member's fields as a page shows them (copied under the list's lock).
struct TMembership {
    bool Found = false;
    std::string Address;
    std::string Name;
    storage::TDateTime Joined = 0;
};

// Looks the member up, then copies its fields into plain strings. The result stays usable after
// the list is released, which SubscriptionPage relies on. When there is no such member, Found is
// false and the other fields are empty, so callers test Found first.
TMembership MemberOf(TConfigMailslot& list, std::string_view address) {
    TMembership view;
    const auto member = list.FindSubscriber(address);
    if (!member)
        return view;
    // The lock covers just the copying, so no page text is composed while it is held.
    std::lock_guard lock(list.m_Lock);
    view.Found = true;
    view.Address = member->m_Address;
    view.Name = member->m_Name;
    view.Joined = member->m_JoinDate;
    return view;
}

// Whether the directory offers the list to the user for subscription.
bool MayJoin(const TConfigUser& user, TConfigMailslot& list) {
    // An administrator passes before the list's options or the access check are looked at.
    if (IsAdministrator(user))
        return true;
    storage::TConfig* config = runtime::ServerConfig();
    // One of the two subscription options is enough, but access is needed as well. With mail off,
    // proxy on and access granted the result is true; with both options off it is false whatever
    // the access.
    return config != nullptr &&
           (list.HasOption(TConfigMailslot::kMLSubscriptionByMail) ||
            list.HasOption(TConfigMailslot::kMLSubscriptionByProxy)) &&
           config->CanUserAccess(list, user.m_Id);
}

std::string MemberPath(const std::string& list, const std::string& address,
                       std::string_view property) {
    return "sys/mailslots/" + list + "/subscribers/" + address + "/" + std::string(property);
}

// The boxes of one list share a field name and differ in their value, the member's address.
// Browsers send ticked boxes only, so each posted value names one membership to remove.
std::string RemoveBox(const std::string& list, const std::string& address) {
    return "<INPUT TYPE=checkbox NAME=" +
           EncodeXName("sys/mailslots/" + list + "/removesubscriber") + " VALUE=\"" +
           HTMLAttribute(EncodeXName(address)) + "\">";
}

// ---- rights rows ----

// A membership's setting: the member's address is one of the user's own mail slots', and the
// list offers the setting.
std::function<bool(const TAdminRightCheck&)> OwnMemberRight(std::string property) {
    // The property is captured by value because the returned check is stored in a rights row and
    // runs long after this function has returned.
    return [property](const TAdminRightCheck& check) {
        // The size test must come first, since Parts[1] is read in the same condition. Ownership
        // is settled before the list is looked up, so these early returns have nothing to release.
        if (check.Parts.size() < 2 || !IsOwnAddress(check.User, check.Parts[1]))
            return false;
        const auto list = FindList(check.Parts[0]);
        if (!list)
            return false;
        // Settings other than the two named below are offered on every list. For "password" on a
        // list without kMLSecure this turns false, and the field is refused even though the
        // address is the user's own.
        bool offered = true;
        if (property == "password")
            offered = list->HasOption(TConfigMailslot::kMLSecure);
        else if (property == "sfdigest")
            offered = list->HasOption(TConfigMailslot::kMLDigest);
        // The answer is kept in a local so that the list can be released on both outcomes.
        const bool member = offered && MemberOf(*list, check.Parts[1]).Found;
        Release(list);
        return member;
    };
}

// "removesubscriber": the address is one of the user's own mail slots'.
std::function<bool(const TAdminRightCheck&)> RemoveOwnRight() {
    return [](const TAdminRightCheck& check) {
        // This pattern has a single star, the list, so the address arrives as the posted value and
        // not as a second part.
        if (check.Parts.empty() || !IsOwnAddress(check.User, check.Value))
            return false;
        const auto list = FindList(check.Parts[0]);
        Release(list);
        // The list has already been released; the pointer is only compared with null here.
        return list != nullptr;
    };
}

// "addsubscriber": the name is one of the user's own mail slots (not the list itself), and
// the directory offers the list to the user.
std::function<bool(const TAdminRightCheck&)> AddOwnRight() {
    return [](const TAdminRightCheck& check) {
        if (check.Parts.empty())
            return false;
        bool own = false;
        // The value must match a slot's name, not its address. A user who owns mailbox "ann" and
        // list "sales" may post "ann" to "sales", but "sales" to "sales" leaves own false, which
        // keeps a list from becoming its own member.
        for (const auto& slot : OwnSlots(check.User))
            if (platform::SameText(slot->Name(), check.Value) &&
                !platform::SameText(slot->Name(), check.Parts[0]))
                own = true;
        if (!own)
            return false;
        const auto list = FindList(check.Parts[0]);
        if (!list)
            return false;
        // MayJoin is asked again at posting time, because a post need not come from the form, and
        // the list's options may have changed since the page was drawn.
        const bool offered = MayJoin(check.User, *list);
        Release(list);
        return offered;
    };
}

} // namespace

// First collects the memberships as copies, then composes the table from them. Each pair of a list
// and an own slot is tried, so two slots on the same list give two rows. Rows follow the order of
// the lists in the configuration, then that of the user's slots.
std::string SubscriptionsPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    storage::TConfig* config = runtime::ServerConfig();
    const auto own = OwnSlots(request.User());
    struct TEntry {
        std::string List;
        std::string Description;
        TMembership Member;
    };
    std::vector<TEntry> entries;
    if (config != nullptr && !own.empty()) {
        for (const auto& list : config->Mailslots()) {
            if (!list || list->ObjectType() != TConfigMailslot::kMailingList)
                continue;
            for (const auto& slot : own) {
                TMembership member = MemberOf(*list, slot->Name());
                if (member.Found)
                    entries.push_back({list->Name(), list->Description(), std::move(member)});
            }
        }
    }
    std::string text;
    if (entries.empty()) {
        text = "None of your mail slots are subscribed to any local lists";
    } else {
        // The heading row has five cells, matching the five of each entry row below and the
        // COLSPAN of the rule. A new column has to be added in all three places.
        std::string rows = Row("", "<TD></TD><TD><B>Mail Slot</B></TD><TD><B>Mailing List</B></TD>"
                                   "<TD><B>Joining Date</B></TD><TD></TD>") +
                           Row("", "<TD COLSPAN=5><HR SIZE=1 COLOR=black></TD>");
        for (const TEntry& entry : entries) {
            std::string url =
                SetParam("/$/subscription", "slot", EncodeXName(entry.Member.Address));
            url = SetParam(url, "list", entry.List);
            rows +=
                Row("", Cell("", Link(url, key, "", "Configure the subscription properties",
                                      Image("/sys/img/subs.gif", 5))) +
                            Cell("", HTMLEscape(storage::GetAddressUser(entry.Member.Address)) +
                                         "<BR><I>" + HTMLEscape(entry.Member.Name) + "</I>") +
                            Cell("", HTMLEscape(entry.List) + "<BR><I>" +
                                         HTMLEscape(entry.Description) + "</I>") +
                            Cell("", HTMLEscape(storage::ShortDateRelative(entry.Member.Joined))) +
                            Cell("", RemoveBox(entry.List, entry.Member.Address)));
        }
        // The form posts back to this page's own route, where the "removesubscriber" row is
        // registered, and passes the slot field on. "_top" makes the answer replace the whole
        // window instead of one frame.
        text = "The following mail slots are currently subscribers of local lists :&#151;" +
               FormBlock("POST", SetParam("/$/subscriptions", "slot", request.Field("slot")), key,
                         Table("", rows) + SubmitButton("Submit", "Delete Selection"), "_top");
    }
    return PageFrame(
        key, "List Subscriptions", kNavigation,
        PageHeading("List Subscriptions", "Your subscriptions for local mailing lists") +
            CenterTable(90, SmallFont(text)));
}

// Answers with an empty string when the list or the member is not found, and with the not-verified
// page when the member exists but belongs to somebody else. The form posts to "/$/subscriptions",
// not back to this page.
std::string SubscriptionPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const std::string slot = DecodeXName(request.Field("slot"));
    const std::string listName = DecodeXName(request.Field("list"));
    const auto list = FindList(listName);
    if (!list)
        return {};
    // Everything the page needs from the list is copied between here and Release; the code after
    // it works on the copies.
    const TMembership member = MemberOf(*list, slot);
    const std::string name = list->Name();
    const std::string description = list->Description();
    const bool secure = list->HasOption(TConfigMailslot::kMLSecure);
    const bool digest = list->HasOption(TConfigMailslot::kMLDigest);
    Release(list);
    if (!member.Found)
        return {};
    // Ownership is tested on the address stored with the member, the same one that goes into the
    // field names below, and not on the text of the request.
    if (!IsAdministrator(request.User()) && !IsOwnAddress(request.User(), member.Address))
        return ApplicationNotVerifiedPage(key, request.PagePath());
    // Both helpers capture by reference, so they must not outlive this call.
    const auto path = [&](std::string_view property) {
        return MemberPath(name, member.Address, property);
    };
    const auto box = [&](std::string_view property, std::string_view text) {
        return CheckBoxField(path(property)) + std::string(text) + "<BR>" + kCRLF;
    };
    std::string form =
        "You are subscribed to \"" + HTMLEscape(description) + "\" as <B>" +
        HTMLEscape(storage::NormaliseAddress(member.Address)) +
        "</B> and any messages you post to this list must be sent from that address.<P>" + kCRLF +
        "Messages sent to subscribers of this list will be sent to<BR>" +
        TextField(path("replyto"), 40) + "<P>" + kCRLF +
        "Your display name for this subscription is<BR>" + TextField(path("name"), 40) + "<P>" +
        kCRLF + "Your subscription details are<BR>" + TextField(path("details"), 60) + "<P>" +
        kCRLF;
    // The password field here and the digest box below appear under the same list options that
    // OwnMemberRight tests. Change the two places together, or the form will offer a field whose
    // post is refused.
    if (secure)
        form += "Your password is<BR>" + PasswordField(path("password"), 20) + "<P>" + kCRLF;
    form += "Your subscription properties are :-<BR>" + std::string(kCRLF) +
            box("sfsuspended", "Subscription Temporarily Suspended") +
            box("sfrecipient", "You wish to receive ordinary mail messages");
    if (digest)
        form += box("sfdigest", "You wish to receive the daily digest");
    // A setting added to this form also needs its property in the loop of
    // RegisterSubscriptionPages, since each property has its own rights row.
    form += box("sfrecbin", "You would like to receive MIME attachments posted to the list") +
            box("sfpublic", "You would like to be listed in the subscribers directory") +
            box("sfconceal", "Conceal your identity when posting to this list") + "<P>" +
            SubmitButton("Submit", "Apply Changes") + " " + ResetButton();
    const std::string text =
        FormBlock("POST", SetParam("/$/subscriptions", "slot", EncodeXName(member.Address)), key,
                  form, "_top");
    return PageFrame(key, "List Subscription",
                     std::string(kNavigation) +
                         ",/$/subscriptions,Mailing&nbsp;List&nbsp;Subscriptions",
                     PageHeading("List Subscription",
                                 "Your subscription to <I>" + HTMLEscape(description) + "</I>") +
                         CenterTable(90, SmallFont(text)));
}

// Sorts the user's own slots into members, shown with a remove box, and candidates for joining. A
// slot that fits neither is left out. A guest owns no slots and so gets just the mail form at the
// end.
std::string ListSubscriptionsPage(TAdminPageRequest& request) {
    const std::string& key = request.Key();
    const auto list = FindList(DecodeXName(request.Field("slot")));
    if (!list)
        return {};
    const std::string name = list->Name();
    const std::string description = list->Description();
    // The answer depends on the user and the list, not on the slot, so it is worked out once
    // before the loop.
    const bool joinable = MayJoin(request.User(), *list);
    std::string rows;
    std::vector<std::string> candidates;
    for (const auto& slot : OwnSlots(request.User())) {
        const TMembership member = MemberOf(*list, slot->Name());
        if (member.Found) {
            const std::string user = storage::GetAddressUser(member.Address);
            std::string url = SetParam("/$/subscription", "slot", EncodeXName(user));
            url = SetParam(url, "list", name);
            rows += Row(
                "", Cell("", Link(url, key, "", "Configure this subscription", HTMLEscape(user))) +
                        Cell("", HTMLEscape(member.Name)) +
                        Cell("", HTMLEscape(storage::ShortDateRelative(member.Joined))) +
                        Cell("", RemoveBox(name, member.Address)));
            // A slot that is already a member must not be offered for joining as well.
            continue;
        }
        const std::int32_t type = slot->ObjectType();
        // Leaves out the list itself, as AddOwnRight does when the form is posted, and slots of
        // types other than the four named.
        if (joinable && !platform::SameText(slot->Name(), name) &&
            (type == TConfigMailslot::kMailbox || type == TConfigMailslot::kPostmaster ||
             type == TConfigMailslot::kMailingList || type == TConfigMailslot::kArchive))
            candidates.push_back(slot->Name());
    }
    // The loop above reads the list through MemberOf, so it is released only now. From here on the
    // copied name and description are used.
    Release(list);
    std::string text;
    if (!rows.empty()) {
        text +=
            "The following mail slots are currently subscribed to this mailing list :&#151;" +
            FormBlock("POST", "/$/readmail", key,
                      Table("", rows) + SubmitButton("Submit", "Unsubscribe selected mail slots"),
                      "_top") +
            "<P>";
    }
    if (!candidates.empty()) {
        std::string names;
        // The choices are passed as one comma-separated string: "ann" and "sales" become
        // "ann,sales". The first candidate is also given to SelectField as the last argument.
        for (const std::string& candidate : candidates)
            names += (names.empty() ? "" : ",") + candidate;
        text +=
            FormBlock("POST", "/$/readmail", key,
                      "You may add any of the mail slots listed below to this mailing list<BR>" +
                          SubmitButton("Submit", "Subscribe Mail Slot") + "&nbsp;&nbsp;" +
                          SelectField("sys/mailslots/" + name + "/addsubscriber", names, "",
                                      candidates.front()),
                      "_top") +
            "<P>";
    } else {
        // Reached when the user may not join the list here or has no slot left to add. The browser
        // then composes a mail to the list's address with the subject "subscribe" instead of
        // posting to this server.
        text += "<FORM METHOD=POST ENCTYPE=text/plain ACTION=\"mailto:" +
                HTMLAttribute(storage::NormaliseAddress(name)) + "?subject=subscribe\">" +
                SubmitButton("Submit", "Subscribe to list") + "</FORM>" + kCRLF;
    }
    return PageFrame(key, "List Subscriptions", kNavigation,
                     PageHeading("List Subscriptions", "Subscribe and unsubscribe from <I>" +
                                                           HTMLEscape(description) + "</I>") +
                         CenterTable(90, SmallFont(text)));
}

void RegisterSubscriptionPages() {
    SetAdminPageGenerator("/subscriptions", SubscriptionsPage);
    SetAdminPageGenerator("/subscription", SubscriptionPage);
    SetAdminPageGenerator("/listsubscriptions", ListSubscriptionsPage);
    // The membership form and the memberships' remove boxes post to "/subscriptions".
    for (const char* property : {"replyto", "name", "details", "password", "sfsuspended",
                                 "sfrecipient", "sfdigest", "sfrecbin", "sfpublic", "sfconceal"}) {
        // The first star is the list and the second the member's address; OwnMemberRight reads
        // them as Parts[0] and Parts[1], so their order matters.
        AddAdminRight({"/subscriptions",
                       std::string("sys/mailslots/*/subscribers/*/") + property,
                       OwnMemberRight(property),
                       {}});
    }
    AddAdminRight({"/subscriptions", "sys/mailslots/*/removesubscriber", RemoveOwnRight(), {}});
    // The list's subscribe and unsubscribe forms post to the directory.
    AddAdminRight({"/readmail", "sys/mailslots/*/removesubscriber", RemoveOwnRight(), {}});
    // Adding is registered for "/readmail" alone, because the subscribe form of
    // ListSubscriptionsPage is the one that posts this field.
    AddAdminRight({"/readmail", "sys/mailslots/*/addsubscriber", AddOwnRight(), {}});
}

} // namespace vorlix::newsweb
