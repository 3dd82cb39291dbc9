// slotsettings.cpp - the settings pages of mailboxes, mailing lists and archives.
#include "newsweb/slotsettings.h"

#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "newsweb/httpreq.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/misc.h"

#include <initializer_list>
#include <mutex>

namespace vorlix::newsweb {
namespace {

using storage::TConfigMailslot;
using storage::TConfigUser;

// Builds the settings pages of one mail slot at a time and decides who may open them and which
// posted properties an owner may change. Each generator begins with StartPage, which takes a
// snapshot of the slot and weighs the user against the page's rule; the body is then made of
// controls bound to property paths and wrapped by MenuPage or SettingsPage. Saving takes another
// road: the form posts to a menu or list page, and the rights rows for that page cover its fields.
// Page rules and rows therefore have to be changed together. Only the password page writes to the
// configuration itself.
constexpr const char* kCRLF = "\r\n";
constexpr const char* kMenuNavigation = "/$/menu,Main&nbsp;Menu,/$/readmail,Mailslots";
constexpr const char* kSelectText =
    "Select one of the options below to configure the corresponding properties.";
// The last digest as "Monday 3 March, 1997 at 14:05:00".
constexpr const char* kDigestDateFormat = "dddd d mmmm, yyyy \"at\" hh:nn:ss";

// ---- the slot --------------------------------------------------------------------------------

struct TSlotFacts {
    // Stays false for a blank name, a missing configuration and an unknown slot alike; apart from
    // Name, the other fields then keep their defaults and say nothing about a real slot.
    bool Found = false;
    std::string Name; // the stored name; the asked one when there is no such slot
    std::int32_t Type = 0;
    std::int32_t Owner = 0;
    std::string Description;
    storage::TDateTime LastDigest = 0;
};

// Takes a copy of what the pages need, so that HTML is built and rights are weighed without
// holding the slot's lock. Later changes to the slot do not show in the copy; a caller that needs
// the present state, such as PasswordIs, looks the slot up again.
TSlotFacts ReadSlot(const std::string& asked) {
    TSlotFacts facts;
    facts.Name = asked;
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr || storage::Trim(asked).empty())
        return facts;
    // A slot that was found has to be given back with ReleaseMailslot. The early returns above and
    // below leave with nothing found, so they owe no release.
    const auto slot = config->FindMailslot(asked);
    if (!slot)
        return facts;
    {
        // The inner block ends the lock before ReleaseMailslot runs, so the slot is not handed
        // back while its own mutex is held.
        std::lock_guard lock(slot->m_Lock);
        facts.Found = true;
        facts.Name = slot->Name();
        facts.Type = slot->ObjectType();
        facts.Owner = slot->UserOwner();
        facts.Description = slot->Description();
        facts.LastDigest = slot->m_LastDigest;
    }
    config->ReleaseMailslot(slot);
    return facts;
}

// For the slot "support" and the property "maintainer" this gives
// "sys/mailslots/support/maintainer". The result is a plain path, not yet encoded as a form field
// name; ListSettingsPage, which writes its own inputs, calls EncodeXName for that.
std::string PathOf(const TSlotFacts& slot, std::string_view property) {
    return "sys/mailslots/" + slot.Name + "/" + std::string(property);
}

// Reads with the rights of an ordinary web user, even when an administrator is asking. Without a
// configuration the result is empty, which the comparison with "1" in ListSettingsPage takes as
// not set.
std::string ReadProperty(const std::string& path) {
    storage::TConfig* config = runtime::ServerConfig();
    return config ? config->GetProperty(path, storage::TPropertyCaller::WebUser) : std::string();
}

bool IsList(std::int32_t type) {
    return type == TConfigMailslot::kMailingList;
}

bool IsArchive(std::int32_t type) {
    return type == TConfigMailslot::kArchive;
}

// The configuration menu of a kind of slot, and the caption of the link back to it.
std::string ConfigMenu(std::int32_t type) {
    // Whatever is neither a list nor an archive is treated as a mailbox. MenuCaption and KindFits
    // make the same choice, so a further kind of slot would have to be added in all three.
    return IsList(type)      ? "/$/configlist"
           : IsArchive(type) ? "/$/configarchive"
                             : "/$/configmailbox";
}

std::string MenuCaption(std::int32_t type) {
    // The caption is markup already ("Mailing&nbsp;List") and must not be escaped again where it
    // is used in navigation or as a label.
    return IsList(type) ? "Mailing&nbsp;List" : IsArchive(type) ? "Archive" : "Mailbox";
}

// ---- rights ----------------------------------------------------------------------------------

// The kinds of slot a page serves: the menus and the directory link a page only from these.
enum class TKind { Mailbox, List, Archive, MailboxOrArchive };

// Lists are the odd one out: "MailboxOrArchive" is tested simply as not being a list, and
// "Mailbox" as being neither of the other two.
bool KindFits(TKind kind, std::int32_t type) {
    switch (kind) {
    case TKind::Mailbox:
        return !IsList(type) && !IsArchive(type);
    case TKind::List:
        return IsList(type);
    case TKind::Archive:
        return IsArchive(type);
    case TKind::MailboxOrArchive:
        return !IsList(type);
    }
    // Reached only by a value outside the enumeration; such a kind fits no slot, so the owner's
    // access is denied.
    return false;
}

bool IsAdministrator(const TConfigUser& user) {
    return user.HasPrivilege(storage::kPrivSystemAdministration);
}

// Found has to be tested because a missing slot has the default owner 0, which could equal a real
// user id. The guest is ruled out because that account is not one person: a slot recorded under
// the guest id would otherwise belong to whoever comes in as guest.
bool Owns(const TConfigUser& user, const TSlotFacts& slot) {
    return slot.Found && user.m_Id != storage::kGuestId && slot.Owner == user.m_Id;
}

// Who may use a page: the administrator, or the owner of a slot of the page's kind; either
// with the page's own privilege bit (mask) when it has one.
struct TPageRight {
    // The route as registered, without the "/$" of the links; MayUsePage compares it exactly with
    // the request's page path.
    std::string_view Page;
    // Zero means that no extra privilege is needed and ownership is enough.
    std::int32_t Mask;
    TKind Kind;
};

// The menu pages have no mask, so an owner can open the menu and finds there only the entries
// shown to him. The description, expiry and alias pages are not in the table because they serve
// several kinds of slot and have rules of their own in MayUsePage.
constexpr TPageRight kPageRights[] = {
    {"/configmailbox", 0, TKind::Mailbox},
    {"/mailboxautoresponder", storage::kPrivConfigureAutoresponder, TKind::Mailbox},
    {"/mailboxforwarding", storage::kPrivConfigureForwarding, TKind::Mailbox},
    {"/mailboxpassword", storage::kPrivChangePassword, TKind::Mailbox},
    {"/configlist", 0, TKind::List},
    {"/listsettings", 0, TKind::List},
    {"/listaccess", 0, TKind::List},
    {"/listdigest", 0, TKind::List},
    {"/listtemplates", 0, TKind::List},
    {"/listtemplate", 0, TKind::List},
    {"/configarchive", 0, TKind::Archive},
    {"/archivesettings", 0, TKind::Archive},
};

// Three shared pages are judged first, then the table. Example: the owner of a mailbox asks for
// "/configlist"; the row has mask 0, so the privilege test passes, Owns is true, but
// KindFits(List) is false and the page is refused. An administrator would pass for the same slot,
// and also for a name that does not exist, which is why several generators test Found as well.
bool MayUsePage(std::string_view page, const TConfigUser& user, const TSlotFacts& slot) {
    const bool administrator = IsAdministrator(user);
    // Here the privilege is asked of administrators too; being one replaces only the ownership.
    if (page == "/slotdescription") {
        return user.HasPrivilege(storage::kPrivChangeDescriptions) &&
               (administrator || Owns(user, slot));
    }
    if (page == "/slotexpiry") {
        // An archive's owner needs no privilege; a mailbox's owner needs "Change Mailbox
        // Auto-Expiry".
        return administrator ||
               (Owns(user, slot) && KindFits(TKind::MailboxOrArchive, slot.Type) &&
                (IsArchive(slot.Type) || user.HasPrivilege(storage::kPrivChangeAutoExpiry)));
    }
    // Matches the rights rows: "aliases" is granted to the owner on "/configarchive" and on no
    // other page.
    if (page == "/slotaliases")
        return administrator || (Owns(user, slot) && IsArchive(slot.Type));
    for (const TPageRight& right : kPageRights) {
        if (right.Page != page)
            continue;
        // Tested before the administrator's status is considered, so an administrator for whom
        // HasPrivilege denies the bit is refused like anyone else.
        if (right.Mask != 0 && !user.HasPrivilege(right.Mask))
            return false;
        return administrator || (Owns(user, slot) && KindFits(right.Kind, slot.Type));
    }
    // A page without a rule is open to administrators alone. A new page that is forgotten in the
    // table is thus closed to owners and not open to all.
    return administrator;
}

// A rights row: the owner of the slot the path names, of the kind, with the privilege bit.
std::function<bool(const TAdminRightCheck&)> SlotRight(std::int32_t mask, TKind kind) {
    // The values are captured by copy because the function is stored and called long after this
    // one has returned. The slot is read afresh at each check, so a change of owner takes effect
    // at once without registering the rows again.
    return [mask, kind](const TAdminRightCheck& check) {
        if (mask != 0 && !check.User.HasPrivilege(mask))
            return false;
        // The first part is the slot name that stood for the asterisk in the pattern; calling
        // front() on an empty list would be undefined.
        if (check.Parts.empty())
            return false;
        const TSlotFacts slot = ReadSlot(check.Parts.front());
        // Being an administrator is not considered: this row answers false for an administrator
        // who does not own the slot.
        return Owns(check.User, slot) && KindFits(kind, slot.Type);
    };
}

void AddSlotRights(std::string_view page, std::initializer_list<std::string_view> properties,
                   std::int32_t mask, TKind kind) {
    for (const std::string_view property : properties) {
        AddAdminRight({std::string(page),
                       "sys/mailslots/*/" + std::string(property),
                       SlotRight(mask, kind),
                       {}});
    }
}

// The name under which the reply radio buttons post. The value sent is one of the four choices
// below, which have to match those ListSettingsPage offers.
constexpr const char* kReplyGroup = "mlreply";
constexpr std::string_view kReplyChoices[] = {"mlreplytodefault", "mlreplytoauthor",
                                              "mlreplytolist", "mlreplytoother"};

// A control added to an owner's form needs its property listed here under the form's target page.
// The mailbox password has no row, because MailboxPasswordPage checks and stores it by itself
// instead of posting a property path.
void AddRightsRows() {
    // The mailbox menu takes the description, auto-responder, forwarding and expiry forms.
    AddSlotRights("/configmailbox", {"description"}, storage::kPrivChangeDescriptions,
                  TKind::Mailbox);
    // The same bit guards the page in the table above, so whoever may open the form may also save
    // it. Changing one without the other would give a form that cannot be saved, or a right
    // without a form.
    AddSlotRights("/configmailbox", {"mbautoresponder", "autorespondertext"},
                  storage::kPrivConfigureAutoresponder, TKind::Mailbox);
    AddSlotRights("/configmailbox", {"enableforwarding", "storemail", "forwardto"},
                  storage::kPrivConfigureForwarding, TKind::Mailbox);
    AddSlotRights(
        "/configmailbox",
        {"mbexpiremail", "expirehours", "mbexpirenotify", "mbexpireforward", "expireforward"},
        storage::kPrivChangeAutoExpiry, TKind::Mailbox);
    // The list menu takes the description and the settings, access, digest and templates
    // forms; its aliases are the administrator's.
    AddSlotRights("/configlist", {"description"}, storage::kPrivChangeDescriptions, TKind::List);
    // Mask 0 makes ownership of the list sufficient. "mlconfirmsubscription" is offered by both
    // the access and the templates form; as both post to "/configlist", one entry serves for the
    // two.
    AddSlotRights("/configlist",
                  {"mlevendistribution",
                   "maintainer",
                   "replyto",
                   "mlanonymous",
                   "mlsubscriptionbymail",
                   "mlsubscriptionbyproxy",
                   "mlproxyisadministrator",
                   "mlconfirmsubscription",
                   "mlsecure",
                   "mlmoderated",
                   "moderator",
                   "mldigest",
                   "mldigesttime",
                   "digesttime",
                   "mldigestsize",
                   "digestsize",
                   "nextdigest",
                   "mlsendwelcome",
                   "mlsendgoodbye",
                   "mlsendack",
                   "mlsendhelp"},
                  0, TKind::List);
    // A radio group posts its group name and not the name of the chosen property, so each row also
    // carries the group's path. There is one row per choice: posting "mlreply" with the value
    // "mlreplytolist" is covered by the row for "mlreplytolist", and a value outside the four has
    // no row here.
    for (const std::string_view choice : kReplyChoices) {
        AddAdminRight({"/configlist", "sys/mailslots/*/" + std::string(choice),
                       SlotRight(0, TKind::List), std::string("sys/mailslots/*/") + kReplyGroup});
    }
    // These rows name the templates page because ListTemplatePage posts there, back to the list of
    // templates. The check boxes on that list post to the list menu, so their properties stand in
    // the block above.
    AddSlotRights("/listtemplates",
                  {"welcometemplate", "goodbyetemplate", "acktemplate", "helptemplate",
                   "confirmationtemplate"},
                  0, TKind::List);
    // The archive menu takes the description, the settings, expiry and aliases forms.
    AddSlotRights("/configarchive", {"description"}, storage::kPrivChangeDescriptions,
                  TKind::Archive);
    // An archive's owner needs no privilege for the expiry properties, whereas the same names
    // under "/configmailbox" ask for the auto-expiry bit. MayUsePage draws the same line for
    // "/slotexpiry".
    AddSlotRights("/configarchive",
                  {"arlimitmembership", "members", "arlimitadministration", "administrators",
                   "mbexpiremail", "expirehours", "mbexpirenotify", "mbexpireforward",
                   "expireforward", "aliases"},
                  0, TKind::Archive);
}

// ---- page fragments ----------------------------------------------------------------------------

// The heading's title: the slot name in italics and its description.
std::string SlotTitle(const TSlotFacts& slot) {
    // Returns finished markup with both texts escaped, so callers must not escape it again. For a
    // slot that was not found it shows the name asked for and an empty description.
    return "<I>" + HTMLEscape(slot.Name) + "</I> &#151; " + HTMLEscape(slot.Description);
}

// The text is markup and follows the box directly, so the callers pass literals only.
std::string CheckBox(const TSlotFacts& slot, std::string_view property, std::string_view text) {
    return CheckBoxField(PathOf(slot, property)) + std::string(text);
}

// The address holds the slot but not the session key; Link and FormBlock are handed the key
// separately. SetParam percent-encodes the name, so one with a blank or "&" still arrives whole.
std::string SlotLink(std::string_view route, const TSlotFacts& slot) {
    return SetParam(route, "slot", slot.Name);
}

// Shown merely hides the entry. The page behind it makes its own decision through MayUsePage when
// its address is asked for directly.
struct TMenuItem {
    const char* Caption;
    const char* Route;
    const char* Text;
    bool Shown;
};

// A configuration menu: heading, the options as a definition list; no footer.
std::string MenuPage(TAdminPageRequest& request, const TSlotFacts& slot, std::string_view subtitle,
                     std::string_view title, std::initializer_list<TMenuItem> items) {
    const std::string& key = request.Key();
    std::string list;
    // Entries that are not shown leave no gap; if none is shown, the page still appears with its
    // heading and an empty list.
    for (const TMenuItem& item : items) {
        if (!item.Shown)
            continue;
        list += DefItem(
            "<B>" + Link(SlotLink(item.Route, slot), key, "", item.Caption, item.Caption) + "</B>",
            item.Text);
    }
    const std::string body =
        PageHeading(SlotTitle(slot), subtitle) +
        CenterTable(90, SmallFont(std::string(kSelectText) + "<P>" + kCRLF + DefList(list)));
    return PageFrame(key, title, kMenuNavigation, body);
}

// A settings page: heading, the form posted to target (with the slot) in a centred table,
// the footer, and the frame with the link back to the slot's menu.
std::string SettingsPage(TAdminPageRequest& request, const TSlotFacts& slot,
                         std::string_view subtitle, std::string_view title, std::string_view target,
                         std::string_view formBody) {
    const std::string& key = request.Key();
    // The target is usually the slot's menu, so after Apply the user lands there and not on the
    // form again. The buttons are added here, which is why the bodies passed in hold just texts
    // and controls.
    const std::string form = FormBlock("POST", SlotLink(target, slot), key,
                                       std::string(formBody) + "<P>" + kCRLF +
                                           SubmitButton("apply", "Apply") + " " + ResetButton(),
                                       "_self");
    // Adds a third pair of address and caption to the fixed trail, following the comma-separated
    // form of kMenuNavigation.
    const std::string navigation = std::string(kMenuNavigation) + "," +
                                   SlotLink(ConfigMenu(slot.Type), slot) + "," +
                                   MenuCaption(slot.Type);
    return PageFrame(key, title, navigation,
                     PageHeading(SlotTitle(slot), subtitle) + CenterTable(90, SmallFont(form)) +
                         PageFooter());
}

// The slot of the request and whether the user may use the page for it; refused is the
// answer to give otherwise.
struct TPageStart {
    // Filled in even when access is denied, so a generator can tell a missing slot from a refused
    // user.
    TSlotFacts Slot;
    bool Allowed = false;
};

// Every generator in this file calls this before doing anything else. The rule is picked by the
// request's own path and not by an argument, so the same generator registered under another route
// would be judged by that route's rule.
TPageStart StartPage(TAdminPageRequest& request) {
    TPageStart start;
    start.Slot = ReadSlot(request.Field("slot"));
    start.Allowed = MayUsePage(request.PagePath(), request.User(), start.Slot);
    return start;
}

std::string Refused(TAdminPageRequest& request) {
    return ApplicationNotVerifiedPage(request.Key(), request.PagePath());
}

// The answer of the description, expiry, alias and digest pages for a slot that does not exist.
// They test this before the rights, because an administrator is allowed even without a slot.
constexpr const char* kEmptyPage = "<HTML></HTML>";

// The description as a field for those who may change it, else as text.
std::string DescriptionControl(TAdminPageRequest& request, const TSlotFacts& slot) {
    // Without the privilege the form holds no description field at all, so Apply cannot send one.
    // The "description" rows ask for the same bit.
    if (request.User().HasPrivilege(storage::kPrivChangeDescriptions))
        return TextField(PathOf(slot, "description"), 40);
    return "<B>" + HTMLEscape(slot.Description) + "</B>";
}

// Called only after PasswordIs has confirmed the new value. The entry names the mailbox and the
// user but leaves the password out.
void LogPasswordChange(const TConfigUser& user, const TSlotFacts& slot) {
    runtime::LogEvent(runtime::lcHTTPServers | runtime::lcMailboxes, 0,
                      "Web administrator: the password of mailbox \"" + slot.Name +
                          "\" was changed by \"" + user.m_Name + "\"");
}

// Whether the slot's password now is the text (nothing reports a refused write).
bool PasswordIs(const TSlotFacts& slot, const std::string& password) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    // Looks the slot up again instead of trusting the earlier snapshot, which holds no password.
    // If the slot has been deleted since, the answer is false and the page reports that the change
    // did not succeed.
    const auto found = config->FindMailslot(slot.Name);
    if (!found)
        return false;
    bool same = false;
    {
        // The result is carried out of the block in a variable, so that the lock is gone before
        // the slot is released, in the same order as in ReadSlot.
        std::lock_guard lock(found->m_Lock);
        same = found->m_Password == password;
    }
    config->ReleaseMailslot(found);
    return same;
}

} // namespace

// ---- the mailbox pages ---------------------------------------------------------------------

std::string MailboxMenuPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TConfigUser& user = request.User();
    // Forwarding, auto-responder and password are shown by the very bit that kPageRights asks for,
    // so the menu does not offer those pages to a user who lacks it.
    const auto has = [&user](std::int32_t mask) { return user.HasPrivilege(mask); };
    using namespace storage;
    return MenuPage(
        request, start.Slot, "Configure the mailbox properties", "Mailbox Configuration",
        {
            {"Mailbox Description", "/$/slotdescription",
             "Configure the descriptive name of the mailbox.", has(kPrivChangeDescriptions)},
            {"Mailbox Forwarding", "/$/mailboxforwarding",
             "Configure forwarding of messages to other mailboxes. Select whether or not to store "
             "messages that are forwarded from this mailbox",
             has(kPrivConfigureForwarding)},
            {"Auto-Responder", "/$/mailboxautoresponder",
             "Configure an automatic reply to mail messages.  For example, a vacation or away "
             "message.",
             has(kPrivConfigureAutoresponder)},
            {"Mailbox Password", "/$/mailboxpassword",
             "Change the password used when collecting mail from this mailbox.",
             has(kPrivChangePassword)},
            {"Auto Expiry", "/$/slotexpiry",
             "Control when messages in the mailbox are automatically deleted.",
             has(kPrivChangeAutoExpiry | kPrivSystemAdministration)},
            {"Mailbox Aliases", "/$/slotaliases",
             "Select alternative names by which the mailbox can be addressed.",
             has(kPrivSystemAdministration)},
        });
}

std::string AutoResponderPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    // Both controls are posted to "/configmailbox", where the rows for "mbautoresponder" and
    // "autorespondertext" ask for the same privilege as this page.
    const std::string body =
        HiddenField("auth", request.Key()) +
        "Use an auto responder to automatically reply to email messages sent to this mailbox.  "
        "For example, this might be a vacation message or note to say that you are unable to "
        "reply until a certain date.<P>" +
        kCRLF +
        CheckBox(slot, "mbautoresponder", "Enable the auto responder with the message below") +
        "<BR>" + kCRLF + TextAreaField(PathOf(slot, "autorespondertext"), 66, 20) + "<BR>" + kCRLF +
        "<B>Note:</B> The message can be either normal text, or a message template. Avoid using "
        "the \"{\" and \"}\" characters in messages that should not be treated as templates.";
    return SettingsPage(request, slot, "Auto Responder", "Mailbox Autoresponder",
                        "/$/configmailbox", body);
}

// One page for all three kinds: label, post target and link back are derived from the slot's type.
// An archive gives "Archive Description" and posts to "/$/configarchive". As the type means
// nothing for a missing slot, Found is tested first.
std::string SlotDescriptionPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Slot.Found)
        return kEmptyPage;
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    const std::string label = MenuCaption(slot.Type) + " Description";
    const std::string body =
        "Set the description of this mail slot.  It should either be descriptive of the slot "
        "purpose, or if the object is the primary mail slot for a person, it should be the "
        "person's name.<P>" +
        std::string(kCRLF) + label + "<BR>" + kCRLF + TextField(PathOf(slot, "description"), 40);
    return SettingsPage(request, slot, label, label, ConfigMenu(slot.Type), body);
}

std::string MailboxForwardingPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    // The two boxes are independent properties. The text describes their combination: forwarding
    // ticked and storing unticked passes a message on without keeping a copy.
    const std::string body =
        HiddenField("auth", request.Key()) +
        "Use this facility to forward messages, or copies of messages, to other mailboxes.  If "
        "you wish to forward the message itself, without keeping a copy of it, you should "
        "uncheck the \"Store Messages\" option. You can use this facility to handle basic "
        "mailing lists.<P>" +
        kCRLF + CheckBox(slot, "enableforwarding", "Enable mail forwarding") + "<BR>" + kCRLF +
        CheckBox(slot, "storemail", "Store messages in this mailbox") + "<P>" + kCRLF +
        "Forward to these email addresses :&#151;<BR>" + kCRLF +
        TextAreaField(PathOf(slot, "forwardto"), 40, 6);
    return SettingsPage(request, slot, "Mail Forwarding", "Mailbox Forwarding", "/$/configmailbox",
                        body);
}

// The page posts to itself and has three outcomes: the bare form with a prompt, the form with a
// complaint, or the confirmation. An empty message at the end stands for success and picks the
// last one.
std::string MailboxPasswordPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    const std::string& key = request.Key();
    // Typed text, URL-decoded: a password holding "&" or a blank is stored as typed.
    const std::string sent = request.Field("PX");
    const std::string first = request.Field("P1");
    const std::string second = request.Field("P2");
    std::string message;
    // "PX" is the hidden field that tells a submitted form from a first visit. Since POST is
    // required as well, an address carrying PX, P1 and P2 changes nothing when merely followed. A
    // missing slot, which an administrator can get this far with, also ends at the prompt.
    if (sent.empty() || request.Request().Method != "POST" || !slot.Found) {
        message = "Please enter a new password and select \"Apply\" to make the change.";
    } else if (first != second) {
        // Tested before the blank check: "abc" against nothing is reported as a mismatch, and only
        // two equal blank texts reach the message about an empty password. Trimming serves that
        // check alone; " abc " is passed on with its blanks.
        message = "The two passwords do not match, please try again.";
    } else if (storage::Trim(first).empty()) {
        // POP3 admits nobody with an empty or blank password: it would lock the mailbox.
        message = "The password may not be empty, please try again.";
    } else {
        storage::TConfig* config = runtime::ServerConfig();
        if (config != nullptr) {
            // An owner writes as an ordinary web user and an administrator as a privileged one, so
            // the configuration can tell the two apart when it judges the write.
            config->SetProperty(PathOf(slot, "password"), first,
                                IsAdministrator(request.User())
                                    ? storage::TPropertyCaller::WebPrivileged
                                    : storage::TPropertyCaller::WebUser);
        }
        // Success is judged by the stored value and not by the attempt. Entering the password that
        // is already set therefore counts as a change and is logged as one.
        if (PasswordIs(slot, first))
            LogPasswordChange(request.User(), slot);
        else
            message = "The password could not be changed, please try again.";
    }
    std::string text;
    if (message.empty()) {
        // Continue leads to the menu with a form that holds no property fields, so pressing it
        // changes no setting.
        text = "Password successfully changed.<P>" + std::string(kCRLF) +
               FormBlock("POST", SlotLink("/$/configmailbox", slot), key,
                         SubmitButton("continue", "Continue"), "_self");
    } else {
        // The message is inserted as markup, which holds because it is one of the literals above.
        // The typed passwords are not put back into the form, so after a mistake both have to be
        // entered again.
        const std::string fields =
            HiddenField("auth", key) + HiddenField("PX", "1") + message + "<P>" + kCRLF +
            "Use this facility to change the mailbox password used when collecting mail (via "
            "POP3).<P>" +
            kCRLF + "Password: <INPUT TYPE=password NAME=P1 SIZE=20 MAXLENGTH=20><BR>" + kCRLF +
            "Confirm: <INPUT TYPE=password NAME=P2 SIZE=20 MAXLENGTH=20><P>" + kCRLF +
            SubmitButton("apply", "Apply") + " " + ResetButton();
        text = FormBlock("POST", SlotLink("/$/mailboxpassword", slot), key, fields, "_self");
    }
    // The trail is put together here as in SettingsPage, which this page cannot use: that function
    // adds Apply and Reset to each form, and the confirmation needs only Continue.
    const std::string navigation = std::string(kMenuNavigation) + "," +
                                   SlotLink(ConfigMenu(slot.Type), slot) + "," +
                                   MenuCaption(slot.Type);
    return PageFrame(key, "Mailbox Password", navigation,
                     PageHeading(SlotTitle(slot), "Mailbox Password") +
                         CenterTable(90, SmallFont(text)) + PageFooter());
}

std::string SlotExpiryPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Slot.Found)
        return kEmptyPage;
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    // Decides more than the wording: the form has to post to the menu whose rights rows cover the
    // slot. An archive goes to "/$/configarchive", where ownership is enough, and a mailbox to
    // "/$/configmailbox", where the auto-expiry privilege is needed.
    const bool archive = IsArchive(slot.Type);
    const std::string body =
        CheckBox(slot, "mbexpiremail", "Enable Message Expiry") + "<BR>" + kCRLF + "Expire after " +
        TextField(PathOf(slot, "expirehours"), 6) + " hours<BR>" + kCRLF +
        CheckBox(slot, "mbexpirenotify", "Notify the message sender when their message expires") +
        "<BR>" + kCRLF + CheckBox(slot, "mbexpireforward", "Forward expired messages to ") +
        TextField(PathOf(slot, "expireforward"), 30);
    return SettingsPage(
        request, slot, std::string(archive ? "Archive" : "Mailbox") + " Message Expiry",
        slot.Name + " settings", archive ? "/$/configarchive" : "/$/configmailbox", body);
}

std::string SlotAliasesPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Slot.Found)
        return kEmptyPage;
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    // The same choice as MenuCaption, but with a plain blank in "Mailing List".
    const std::string label = IsList(slot.Type)      ? "Mailing List"
                              : IsArchive(slot.Type) ? "Archive"
                                                     : "Mailbox";
    const std::string body = "Aliases are alternative names by which this mailslot can be "
                             "reached.  More than one mailslot may share an alias.<P>" +
                             std::string(kCRLF) + "Aliases<BR>" + kCRLF +
                             TextAreaField(PathOf(slot, "aliases"), 40, 10);
    return SettingsPage(request, slot, label + " Aliases", slot.Name + " settings",
                        ConfigMenu(slot.Type), body);
}

// ---- the list pages ------------------------------------------------------------------------

std::string ListMenuPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TConfigUser& user = request.User();
    // The entries that are always shown lead to pages for which a list's owner needs no privilege.
    // The description depends on its privilege, and the aliases are kept to administrators because
    // MayUsePage lets an owner edit only those of an archive.
    return MenuPage(
        request, start.Slot, "Configure the mailing list subscribers and properties",
        "Mailing List",
        {
            {"Mailbox Description", "/$/slotdescription",
             "Configure the descriptive name of the mailbox.",
             user.HasPrivilege(storage::kPrivChangeDescriptions)},
            {"Subscribers", "/$/framesubscribers",
             "Add and remove subscribers and Alter subscriber properties and access permissions.",
             true},
            {"List Settings", "/$/listsettings",
             "Configure List Name, Distribution Type, List Maintainer, Reply and From Fields.",
             true},
            {"Access Control", "/$/listaccess",
             "Configure Subscription by Mail, List Moderator, Guest and Default Subscribers.",
             true},
            {"Digest Control", "/$/listdigest",
             "View Digest Contents, Configure Digest Settings and Deliver the Digest.", true},
            {"Templates", "/$/listtemplates",
             "Edit the Subscription, Unsubscription, Acknowledgement and Help templates.", true},
            {"Change Mailbox Aliases", "/$/slotaliases",
             "Select alternative names by which the mailbox can be addressed.",
             IsAdministrator(user)},
        });
}

std::string ListSettingsPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    // One radio group: its value names the reply choice that becomes "1".
    const std::string group = EncodeXName(PathOf(slot, kReplyGroup));
    const auto radio = [&](std::string_view choice, std::string_view text) {
        // The mark comes from the property of each choice, not from the group. If none of the four
        // is "1", no button is marked, the browser then posts nothing for the group, and the reply
        // setting is left as it is.
        const bool checked = ReadProperty(PathOf(slot, choice)) == "1";
        return "<INPUT TYPE=radio NAME=" + group + " VALUE=\"" + std::string(choice) + "\" " +
               (checked ? "checked" : "") + ">" + std::string(text);
    };
    // The "Reply to" address is a text field of its own and is posted whichever button is chosen;
    // picking another reply choice does not remove it from the form.
    const std::string body =
        "Mailing List Description<BR>" + std::string(kCRLF) + DescriptionControl(request, slot) +
        "<P>" + kCRLF +
        CheckBox(slot, "mlevendistribution", "Distribute messages to one subscriber at a time") +
        "<P>" + kCRLF + "List Maintainer (the person who receives error messages)<BR>" + kCRLF +
        TextField(PathOf(slot, "maintainer"), 40) + "<P>" + kCRLF +
        "Determine where replies to messages distributed by this list are sent.<BR>" + kCRLF +
        radio("mlreplytodefault", "Default (leave unchanged)") + "<BR>" + kCRLF +
        radio("mlreplytoauthor", "Reply to the message author") + "<BR>" + kCRLF +
        radio("mlreplytolist", "Reply to the mailing list") + "<BR>" + kCRLF +
        radio("mlreplytoother", "Reply to") + "&nbsp;&nbsp;&nbsp;" +
        TextField(PathOf(slot, "replyto"), 40) + "<P>" + kCRLF +
        CheckBox(slot, "mlanonymous",
                 "Anonymous Messages (make the mailing list the apparent message sender)");
    return SettingsPage(request, slot, "Mailing List Settings", slot.Name + " settings",
                        "/$/configlist", body);
}

std::string ListAccessPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    const std::string& key = request.Key();
    // Adds "sub" to an address that already holds the slot. The names ".default" and ".guest",
    // with their leading dot, stand for the settings of new subscribers and of non-subscribers, so
    // both are edited on the page for a single subscriber.
    const auto member = [&](std::string_view sub, std::string_view caption, std::string_view text) {
        return Link(SetParam(SlotLink("/$/subscriber", slot), "sub", sub), key, "", caption,
                    caption) +
               " &#151; " + std::string(text);
    };
    const std::string body =
        CheckBox(slot, "mlsubscriptionbymail", "Enable subscription by mail") + "<BR>" + kCRLF +
        CheckBox(slot, "mlsubscriptionbyproxy", "Enable subscription by proxy") + "<BR>" + kCRLF +
        CheckBox(slot, "mlproxyisadministrator", "Proxy must be a subscribed administrator") +
        "<BR>" + kCRLF +
        CheckBox(slot, "mlconfirmsubscription",
                 "Subscription by mail must be confirmed through a reply message") +
        "<BR>" + kCRLF +
        CheckBox(slot, "mlsecure",
                 "Subscribers must use their passwords when accessing and altering their "
                 "settings") +
        "<BR>" + kCRLF + CheckBox(slot, "mlmoderated", "Postings are moderated by...") + "<BR>" +
        "&nbsp;&nbsp;&nbsp;" + TextField(PathOf(slot, "moderator"), 40) + "<P>" + kCRLF +
        member(".default", "Default Subscriber Properties",
               "Settings acquired by new subscribers") +
        "<BR>" + kCRLF +
        member(".guest", "Guest Subscriber Properties",
               "Settings implied by users who are not subscribers");
    return SettingsPage(request, slot, "Mailing List Access Control", slot.Name + " settings",
                        "/$/configlist", body);
}

std::string ListDigestPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Slot.Found)
        return kEmptyPage;
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    // The interval and the size limit each have their own box and can be ticked together. The last
    // distribution is plain text taken from the snapshot and cannot be posted, while the next one
    // is a field that the owner may change.
    const std::string body =
        CheckBox(slot, "mldigest", "Enable digest service") + "<BR>" + kCRLF +
        CheckBox(slot, "mldigesttime", "Distribute digest every ") +
        TextField(PathOf(slot, "digesttime"), 5) + " day(s)<BR>" + kCRLF +
        CheckBox(slot, "mldigestsize", "Distribute digest when it exceeds ") +
        TextField(PathOf(slot, "digestsize"), 7) + " kb<P>" + kCRLF +
        "The digest was last distributed on <I>" +
        HTMLEscape(storage::FormatValidDateTime(kDigestDateFormat, slot.LastDigest)) + "</I><BR>" +
        kCRLF + "Next distribution due on " + TextField(PathOf(slot, "nextdigest"), 30);
    return SettingsPage(request, slot, "Digest Control", slot.Name + " settings", "/$/configlist",
                        body);
}

std::string ListTemplatesPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    const std::string& key = request.Key();
    // Property is bound to the check box, and Template is the short name sent as "tpl". That name
    // has to equal one of the Asked texts in ListTemplatePage, or the link opens an empty editor.
    struct TEntry {
        const char* Property;
        const char* Text;
        const char* Template;
        const char* Hint;
    };
    static constexpr TEntry kEntries[] = {
        {"mlsendwelcome", "Send a welcome message to new subscribers", "welcome",
         "Welcome Template"},
        {"mlsendgoodbye", "Send a goodbye message to leaving subscribers", "goodbye",
         "Goodbye Template"},
        {"mlsendack", "Send an acknowledgement to all accepted messages", "ack",
         "Acknowledgement Template"},
        {"mlsendhelp", "Send a help message to non-subscribers (and invalid messages)", "help",
         "Help Template"},
        {"mlconfirmsubscription",
         "Send a confirmation message to verify new subscriber's addresses", "confirm",
         "Confirmation Template"},
    };
    std::string items;
    for (const TEntry& entry : kEntries) {
        items += DefItem(CheckBox(slot, entry.Property, entry.Text),
                         Link(SetParam(SlotLink("/$/listtemplate", slot), "tpl", entry.Template),
                              key, "", entry.Hint, "Edit the template"));
    }
    return SettingsPage(request, slot, "Mailing List Templates", slot.Name + " settings",
                        "/$/configlist", DefList(items));
}

std::string ListTemplatePage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    struct TTemplate {
        const char* Asked;
        const char* Name;
        const char* Property;
    };
    static constexpr TTemplate kTemplates[] = {
        {"welcome", "Welcome", "welcometemplate"},
        {"goodbye", "Goodbye", "goodbyetemplate"},
        {"ack", "Acknowledgement", "acktemplate"},
        {"help", "Help", "helptemplate"},
        {"confirm", "Confirmation", "confirmationtemplate"},
    };
    // Makes the lookup independent of case: "Welcome" and "welcome" both open the welcome
    // template.
    const std::string asked = storage::LowerCase(request.Field("tpl"));
    std::string name;
    // The fallback for an unknown template name. The text area has no NAME, so a browser does not
    // submit it and Apply cannot write its text anywhere.
    std::string area = "<TEXTAREA COLS=72 ROWS=25></TEXTAREA>" + std::string(kCRLF);
    // The Asked texts are all different, so at most one entry replaces the fallback and the loop
    // needs no early exit.
    for (const TTemplate& entry : kTemplates) {
        if (asked == entry.Asked) {
            name = entry.Name;
            area = TextAreaField(PathOf(slot, entry.Property), 72, 25);
        }
    }
    // Returns to the list of templates after Apply, not to the slot's menu as the other settings
    // forms do. The rights rows for the five template texts are tied to that page.
    return SettingsPage(request, slot, "\"" + name + "\" Template", slot.Name + " settings",
                        "/$/listtemplates", area);
}

// ---- the archive pages ---------------------------------------------------------------------

std::string ArchiveMenuPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    // Expiry and aliases are shown without a condition because the owner of an archive may use
    // both pages without a privilege; only the description needs one.
    return MenuPage(request, start.Slot, "Configure the archive properties", "Archive",
                    {
                        {"Mailbox Description", "/$/slotdescription",
                         "Configure the descriptive name of the mailbox.",
                         request.User().HasPrivilege(storage::kPrivChangeDescriptions)},
                        {"Archive Settings", "/$/archivesettings",
                         "Configure the archive name, administration and membership.", true},
                        {"Auto Expiry", "/$/slotexpiry",
                         "Control when messages in the archive are automatically deleted.", true},
                        {"Aliases", "/$/slotaliases",
                         "Edit the archive aliases (alternative addresses).", true},
                    });
}

std::string ArchiveSettingsPage(TAdminPageRequest& request) {
    const TPageStart start = StartPage(request);
    if (!start.Allowed)
        return Refused(request);
    const TSlotFacts& slot = start.Slot;
    // The two name lists are shown and posted whether or not their limits are ticked, so a list
    // can be filled in before the limit is switched on.
    const std::string body =
        "Archive Name<BR>" + std::string(kCRLF) + DescriptionControl(request, slot) + "<P>" +
        kCRLF +
        "Archive Members are those users permitted to retrieve messages from the archive via "
        "mail.<P>" +
        kCRLF + CheckBox(slot, "arlimitmembership", "Limit Membership to the users listed below") +
        "<BR>" + kCRLF + TextAreaField(PathOf(slot, "members"), 40, 8) + "<P>" + kCRLF +
        CheckBox(slot, "arlimitadministration", "Limit Administration to the users listed below") +
        "<BR>" + kCRLF + TextAreaField(PathOf(slot, "administrators"), 40, 8);
    return SettingsPage(request, slot, "Archive settings", slot.Name + " settings",
                        "/$/configarchive", body);
}

// True for an administrator whatever the name, even for a slot that does not exist or is no list;
// a caller has to test that separately. Anyone else must own the slot, and it must be a mailing
// list.
bool MayConfigureList(const TConfigUser& user, const std::string& slot) {
    const TSlotFacts facts = ReadSlot(slot);
    return IsAdministrator(user) || (Owns(user, facts) && IsList(facts.Type));
}

// Lets pages outside this file add rights rows with the same test as the list rows above:
// ownership of a mailing list, with no further privilege.
std::function<bool(const TAdminRightCheck&)> ListOwnerRight() {
    return SlotRight(0, TKind::List);
}

std::string SlotHeadingTitle(const std::string& slot) {
    return SlotTitle(ReadSlot(slot));
}

// Installs generators and rights rows in one step; without the rows an owner could open the forms,
// but no row would cover what they post. The routes have to be spelled as in MayUsePage and
// kPageRights, since a route unknown there is left to administrators.
void RegisterSlotSettingsPages() {
    SetAdminPageGenerator("/configmailbox", MailboxMenuPage);
    SetAdminPageGenerator("/mailboxautoresponder", AutoResponderPage);
    SetAdminPageGenerator("/slotdescription", SlotDescriptionPage);
    SetAdminPageGenerator("/mailboxforwarding", MailboxForwardingPage);
    SetAdminPageGenerator("/mailboxpassword", MailboxPasswordPage);
    SetAdminPageGenerator("/slotexpiry", SlotExpiryPage);
    SetAdminPageGenerator("/slotaliases", SlotAliasesPage);
    SetAdminPageGenerator("/configlist", ListMenuPage);
    SetAdminPageGenerator("/listsettings", ListSettingsPage);
    SetAdminPageGenerator("/listaccess", ListAccessPage);
    SetAdminPageGenerator("/listdigest", ListDigestPage);
    SetAdminPageGenerator("/listtemplates", ListTemplatesPage);
    SetAdminPageGenerator("/listtemplate", ListTemplatePage);
    SetAdminPageGenerator("/configarchive", ArchiveMenuPage);
    SetAdminPageGenerator("/archivesettings", ArchiveSettingsPage);
    AddRightsRows();
}

} // namespace vorlix::newsweb
