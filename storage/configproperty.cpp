// configproperty.cpp - the system-variable paths: the path parser of TConfig, its commands, the
// tables of names of the server's settings, of a mailslot and of a member, and the text forms
// of values. Each table is declared once; one reader and one writer walk it.
#include "storage/configproperty.h"

#include "platform/files.h"
#include "storage/commalist.h"
#include "storage/config.h"
#include "storage/configschedule.h"
#include "storage/configuser.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vorlix::storage {

// Reads and writes server settings, mailslots, members, schedules and users through text paths
// such as "sys/mailslots/sales/storemail". TConfig lowers the path, strips its prefix and tries
// the server-level names; a remaining path is cut into kind, object and name and handed to that
// object. Settings, mailslots and members look the name up in static tables whose entries pair a
// reader with a writer, so a new name usually needs just a table entry. The caller's level travels
// along in a context, and entries that guard passwords or host paths consult it. Writes to a
// mailslot take the configuration lock before the mailslot's own.
bool MayReadSecrets(TPropertyCaller caller) {
    return caller == TPropertyCaller::Trusted;
}

// Wider than MayReadSecrets: a privileged web caller may set host paths, yet still reads a
// member's password as empty.
bool MaySetHostPaths(TPropertyCaller caller) {
    return caller == TPropertyCaller::Trusted || caller == TPropertyCaller::WebPrivileged;
}

// ---- Text forms ------------------------------------------------------------------------------

std::string PropertyFromString(const std::string& field) {
    return field;
}

std::string PropertyFromInteger(std::int32_t field) {
    return std::to_string(field);
}

std::string PropertyFromBoolean(bool field) {
    return BoolToDigit(field);
}

// Each line is ended, not separated, by CR LF: the list "a", "b" gives "a\r\nb\r\n", and an empty
// list gives an empty text.
std::string PropertyFromStrings(const TConfigLines& field) {
    std::string text;
    for (const std::string& line : field)
        text += line + "\r\n";
    return text;
}

void PropertyToString(std::string& field, std::string_view text) {
    field = std::string(text);
}

// Text that is not a number stores 0; it does not keep the old value, as the date writers do.
void PropertyToInteger(std::int32_t& field, std::string_view text) {
    field = StrToIntDef(text, 0);
}

void PropertyToBoolean(bool& field, std::string_view text) {
    field = DigitToBool(text);
}

// Replaces the whole list. The lines are split off into a separate list before the field is
// cleared.
void PropertyToStrings(TConfigLines& field, std::string_view text) {
    platform::TStringList lines;
    lines.SetText(text);
    field.clear();
    for (int i = 0; i < lines.GetCount(); ++i)
        field.push_back(lines.Get(i));
}

std::string BoolToDigit(bool value) {
    return value ? "1" : "0";
}

// The comparison is exact, so "true", "yes" and " 1" all count as false, and a flag written with
// one of them is switched off.
bool DigitToBool(std::string_view text) {
    return text == "1";
}

namespace {

// What a name's reader and writer may consult besides the record.
struct TContext {
    // Null when a member's table is walked, so member entries must not use it; mailslot entries
    // dereference it, and both mailslot accessors supply it.
    const TConfig* m_Config = nullptr;
    // The default is the lowest level, so a context built without a caller, as in
    // TSubscriber::SetProperty, grants nothing.
    TPropertyCaller m_Caller = TPropertyCaller::Untrusted;
};

// One name of a table: its reader (empty: the name is write-only) and its writer (empty: it is
// read-only), which answers false when the value changes nothing.
template <class R> struct TNamed {
    const char* m_Name;
    std::function<std::string(const R&, const TContext&)> m_Get;
    // The answer matters for server settings, where false prevents a change of the settings; the
    // mailslot and member setters ignore it.
    std::function<bool(R&, std::string_view, const TContext&)> m_Set;
};

template <class R> using TNamedTable = std::vector<TNamed<R>>;

// The comparison is case-sensitive, so callers lower the name first and table names must be
// written in lower case. The first match wins. The pointer refers into the table, which is static
// for every table here and therefore stays valid.
template <class R> const TNamed<R>* FindNamed(const TNamedTable<R>& table, std::string_view name) {
    for (const TNamed<R>& named : table)
        if (name == named.m_Name)
            return &named;
    return nullptr;
}

// A word and the value it stands for.
struct TWord {
    const char* m_Word;
    std::int32_t m_Value;
};

// The text read as "dd/mm/yyyy hh:nn:ss"; the current value when it is not a date.
TDateTime ParseDateOrKeep(std::string_view text, TDateTime current) {
    // Catching here means a mistyped date leaves the field as it was and no exception reaches the
    // caller that set the property.
    try {
        return ParseDateTimeDMY(text, current);
    } catch (const std::exception&) {
        return current;
    }
}

namespace named {

// The lambdas capture the pointer to member, not a record, so one static entry serves every record
// of type R. The same holds for the other helpers below.
template <class R> TNamed<R> Text(const char* name, std::string R::*m) {
    return {name, [m](const R& r, const TContext&) { return PropertyFromString(r.*m); },
            [m](R& r, std::string_view v, const TContext&) {
                PropertyToString(r.*m, v);
                return true;
            }};
}

template <class R> TNamed<R> Integer(const char* name, std::int32_t R::*m) {
    return {name, [m](const R& r, const TContext&) { return PropertyFromInteger(r.*m); },
            [m](R& r, std::string_view v, const TContext&) {
                PropertyToInteger(r.*m, v);
                return true;
            }};
}

template <class R> TNamed<R> Boolean(const char* name, bool R::*m) {
    return {name, [m](const R& r, const TContext&) { return PropertyFromBoolean(r.*m); },
            [m](R& r, std::string_view v, const TContext&) {
                PropertyToBoolean(r.*m, v);
                return true;
            }};
}

template <class R> TNamed<R> Lines(const char* name, TConfigLines R::*m) {
    return {name, [m](const R& r, const TContext&) { return PropertyFromStrings(r.*m); },
            [m](R& r, std::string_view v, const TContext&) {
                PropertyToStrings(r.*m, v);
                return true;
            }};
}

// Read as the word of the value (empty for a value without one); written as the value of the
// word, ignoring case; another word changes nothing.
template <class R> TNamed<R> Word(const char* name, std::int32_t R::*m, std::vector<TWord> words) {
    return {name,
            [m, words](const R& r, const TContext&) {
                for (const TWord& word : words)
                    if (word.m_Value == r.*m)
                        return std::string(word.m_Word);
                return std::string();
            },
            [m, words](R& r, std::string_view v, const TContext&) {
                for (const TWord& word : words)
                    if (platform::SameText(v, word.m_Word)) {
                        r.*m = word.m_Value;
                        return true;
                    }
                return false;
            }};
}

// Takes the entry by value and empties its writer; the accessors test for an empty writer before
// calling it, so a write to such a name does nothing.
template <class R> TNamed<R> ReadOnly(TNamed<R> named) {
    named.m_Set = nullptr;
    return named;
}

template <class R> TNamed<R> WriteOnly(TNamed<R> named) {
    named.m_Get = nullptr;
    return named;
}

} // namespace named

// ---- The server's settings ---------------------------------------------------------------------

const TNamedTable<TServerSettings>& ServerNameTable() {
    using S = TServerSettings;
    // Every entry here needs a reader, because TConfig::GetProperty calls m_Get without testing
    // it: an entry wrapped in WriteOnly would throw std::bad_function_call when read. A missing
    // writer is tested for and is allowed.
    static const TNamedTable<S> table = {
        named::Word("networkoption", &S::m_NetworkOption,
                    {{"dialup", 0}, {"direct", 1}, {"none", 2}, {"sync", 3}, {"virtual", 4}}),
        named::Text("localhost", &S::m_LocalHost),
        named::Lines("hostaliases", &S::m_Aliases),
        named::Text("remotesmtp", &S::m_RemoteSMTP),
        named::Boolean("outgoingforward", &S::m_OutgoingForward),
        named::Text("outgoingforwarduser", &S::m_OutgoingForwardUser),
        named::Word("bounceoption", &S::m_BounceOption,
                    {{"returntosender", 0},
                     {"forwarduser", 1},
                     {"forwardsite", 2},
                     {"readdress", 3},
                     {"create", 4},
                     {"sendtooutbox", 5},
                     {"returnreport", 6}}),
        named::Text("bounceuser", &S::m_BounceUser),
        named::Text("bouncesite", &S::m_BounceSite),
        named::Text("bounceaddress", &S::m_BounceAddress),
        named::Text("mailboxtemplate", &S::m_NewMailboxTemplate),
        named::Text("rasentry", &S::m_RASEntry),
        named::Lines("senderbarring", &S::m_Barring),
        named::Lines("senderbarringrcpt", &S::m_BarringRcpt),
        named::Text("senderbarringmessage", &S::m_SenderBarringMessage),
        named::Boolean("breakintopartials", &S::m_BreakIntoPartials),
        named::Integer("maximummessagesize", &S::m_MaximumMessageSize),
        named::Lines("localareanetwork", &S::m_LocalNetwork),
        named::Boolean("rasscheduleenable", &S::m_RASScheduleEnable),
        named::Boolean("forwardincoming", &S::m_ForwardIncoming),
        named::Text("forwardincomingto", &S::m_ForwardIncomingTo),
        named::Lines("mailsortingrules", &S::m_MailSortingRules),
    };
    return table;
}

// ---- Members -----------------------------------------------------------------------------------

// A member's date: read as a day count in the shortest general form, written as
// "dd/mm/yyyy hh:nn:ss" (kept when the text is not a date).
TNamed<TSubscriber> MemberDate(const char* name, TDateTime TSubscriber::*m) {
    return {name, [m](const TSubscriber& s, const TContext&) { return FormatText("%g", s.*m); },
            [m](TSubscriber& s, std::string_view v, const TContext&) {
                s.*m = ParseDateOrKeep(v, s.*m);
                return true;
            }};
}

TNamed<TSubscriber> MemberFlag(const TSubscriberFlag& flag) {
    // The bit is copied out so that the lambdas do not hold a reference to the flag. The path name
    // is kept as a bare pointer and must outlive the table.
    const std::int32_t bit = flag.m_Bit;
    return {flag.m_PathName,
            [bit](const TSubscriber& s, const TContext&) { return BoolToDigit(s.HasFlag(bit)); },
            [bit](TSubscriber& s, std::string_view v, const TContext&) {
                s.SetFlag(bit, DigitToBool(v));
                return true;
            }};
}

const TNamedTable<TSubscriber>& MemberNameTable() {
    using S = TSubscriber;
    // Built by a lambda that runs once, because the flag entries come from a loop over
    // SubscriberFlags and cannot stand in the initializer. They follow the fixed names, so a flag
    // with the same path name as a fixed entry would never be found.
    static const TNamedTable<S> table = [] {
        TNamedTable<S> t = {
            named::Text("name", &S::m_Name),
            named::Text("email", &S::m_Address),
            named::Text("replyto", &S::m_ReplyTo),
            named::Integer("volume", &S::m_Volume),
            named::Integer("limit", &S::m_Limit),
            MemberDate("joindate", &S::m_JoinDate),
            MemberDate("postdate", &S::m_PostDate),
            named::Text("details", &S::m_Details),
            // The server's own templates send a member its password; pages and user scripts
            // never show it.
            {"password",
             [](const S& s, const TContext& c) {
                 // A refused caller gets an empty text and no error, which looks the same as a
                 // member without a password.
                 return MayReadSecrets(c.m_Caller) ? s.m_Password : std::string();
             },
             [](S& s, std::string_view v, const TContext&) {
                 s.m_Password = std::string(v);
                 return true;
             }},
            named::Text("filter", &S::m_Filter),
        };
        for (const TSubscriberFlag& flag : SubscriberFlags())
            t.push_back(MemberFlag(flag));
        return t;
    }();
    return table;
}

// ---- Mailslots ---------------------------------------------------------------------------------

// The pieces of a written list: split at CR, LF, blanks, commas and semicolons outside double
// quotes, which are dropped.
std::vector<std::string> ListPieces(std::string_view value) {
    platform::TStringList pieces;
    SplitQuoted(value, pieces, TCharSet(" ,;\r\n"));
    std::vector<std::string> out;
    for (int i = 0; i < pieces.GetCount(); ++i)
        out.push_back(pieces.Get(i));
    return out;
}

// The member list emptied and filled with the pieces of the value (the caller holds the
// configuration lock, then the mailslot's).
void FillMembers(TConfigMailslot& slot, std::string_view value, const TContext& c) {
    // Clearing first makes a write a replacement and not an addition. The result of AddMember is
    // ignored below, so a piece it refuses is left out and the remaining pieces are still tried.
    slot.ClearMembers();
    for (const std::string& piece : ListPieces(value))
        slot.AddMember(*c.m_Config, piece);
}

// The text is fetched and stored through the mailslot under the configuration's database root, not
// held in a field, which is why both lambdas need m_Config to be set.
TNamed<TConfigMailslot> Template(const char* name, TMailslotTemplate which) {
    return {name,
            [which](const TConfigMailslot& s, const TContext& c) {
                return s.GetTemplate(c.m_Config->DatabaseRoot(), which);
            },
            [which](TConfigMailslot& s, std::string_view v, const TContext& c) {
                s.SetTemplate(c.m_Config->DatabaseRoot(), which, v);
                return true;
            }};
}

const TNamedTable<TConfigMailslot>& MailslotNameTable() {
    using M = TConfigMailslot;
    // Names in this table are tried before the option names and before "subscribers/" paths, so a
    // new entry that repeats an option name would hide that option. "type" is read-only because
    // the kind is chosen when a mailslot is created, in AddNamedMailslot.
    static const TNamedTable<M> table = {
        named::ReadOnly(named::Word("type", &M::m_ObjectType,
                                    {{"mailbox", M::kMailbox},
                                     {"postmaster", M::kPostmaster},
                                     {"list", M::kMailingList},
                                     {"archive", M::kArchive},
                                     {"mailserver", M::kMailServer},
                                     {"newsserver", M::kNewsServer}})),
        named::Word("visibility", &M::m_Visibility,
                    {{"private", M::kVisibilityPrivate},
                     {"protected", M::kVisibilityProtected},
                     {"public", M::kVisibilityPublic}}),
        named::WriteOnly(named::Text("password", &M::m_Password)),
        named::Boolean("storemail", &M::m_StoreMail),
        named::Boolean("enableforwarding", &M::m_ExpandAliases),
        named::Lines("aliases", &M::m_AlternativeNames),
        {"forwardto",
         [](const M& s, const TContext&) {
             // CR LF stands between the entries and not after the last one, unlike "members"
             // below: entries a and b give "a\r\nb" here and "a\r\nb\r\n" there.
             std::string text;
             for (const TMemberEntry& entry : s.m_Members) {
                 if (!text.empty())
                     text += "\r\n";
                 text += entry.m_Key;
             }
             return text;
         },
         [](M& s, std::string_view v, const TContext& c) {
             // "forwardto" and "members" are two names for the same m_Members. Without this test,
             // writing a forwarding address to a mailing list would replace all its subscribers.
             if (s.m_ObjectType != M::kMailbox && s.m_ObjectType != M::kPostmaster)
                 return false;
             FillMembers(s, v, c);
             return true;
         }},
        {"members",
         [](const M& s, const TContext&) {
             std::string text;
             for (const TMemberEntry& entry : s.m_Members)
                 text += entry.m_Key + "\r\n";
             return text;
         },
         [](M& s, std::string_view v, const TContext& c) {
             FillMembers(s, v, c);
             return true;
         }},
        {"administrators",
         [](const M& s, const TContext&) { return PropertyFromStrings(s.m_Administrators); },
         [](M& s, std::string_view v, const TContext&) {
             // Reading gives one name per line, but a write may also separate them with blanks,
             // commas or semicolons; a name that contains one of these needs double quotes.
             s.m_Administrators = ListPieces(v);
             return true;
         }},
        named::Text("description", &M::m_Description),
        named::Text("maintainer", &M::m_Maintainer),
        named::Text("filter", &M::m_Filter),
        named::Text("moderator", &M::m_Moderator),
        named::Text("replyto", &M::m_ReplyTo),
        named::Lines("tag", &M::m_Tag),
        // The tag file is mailed to the members: from other callers only a name below the
        // database directory.
        {"tagfile", [](const M& s, const TContext&) { return s.m_TagFile; },
         [](M& s, std::string_view v, const TContext& c) {
             // An empty value passes at every caller level, since it only clears the name. A
             // refused value keeps the old one, and the caller of SetProperty is not told.
             if (!MaySetHostPaths(c.m_Caller) && !v.empty() && !platform::IsSafeRelativePath(v))
                 return false;
             s.m_TagFile = std::string(v);
             return true;
         }},
        named::Text("defaultmessage", &M::m_DefaultMessage),
        named::Integer("digesttime", &M::m_DigestTime),
        named::Integer("digestsize", &M::m_DigestSize),
        {"nextdigest",
         [](const M& s, const TContext&) { return FormatDateTimeDMY(s.m_NextDigest); },
         [](M& s, std::string_view v, const TContext&) {
             // Unlike the members' dates, this one is read and written in the same day-month-year
             // form, so text that was read can be written back.
             s.m_NextDigest = ParseDateOrKeep(v, s.m_NextDigest);
             return true;
         }},
        named::Integer("expirehours", &M::m_AutoDeleteAfter),
        named::Text("expireforward", &M::m_ExpireForward),
        // Files are written into the gateway directory: only trusted callers move it.
        {"gatewaydirectory", [](const M& s, const TContext&) { return s.m_GatewayDirectory; },
         [](M& s, std::string_view v, const TContext& c) {
             // Stricter than "tagfile": a caller without the right cannot set a relative directory
             // either, nor clear the field with an empty value.
             if (!MaySetHostPaths(c.m_Caller))
                 return false;
             s.m_GatewayDirectory = std::string(v);
             return true;
         }},
        named::ReadOnly(named::Integer("mailgroup", &M::m_MailGroup)),
        {"lastcollection",
         [](const M& s, const TContext&) { return FormatText("%g", s.m_LastLogin); }, nullptr},
        named::ReadOnly(named::Integer("accmessages", &M::m_AccountingMessages)),
        named::ReadOnly(named::Integer("accvolume", &M::m_AccountingVolume)),
        Template("autorespondertext", TMailslotTemplate::Autoresponder),
        Template("acktemplate", TMailslotTemplate::Acknowledgement),
        Template("welcometemplate", TMailslotTemplate::Welcome),
        Template("goodbyetemplate", TMailslotTemplate::Goodbye),
        Template("helptemplate", TMailslotTemplate::Help),
        Template("confirmationtemplate", TMailslotTemplate::Confirmation),
        {"addsubscriber", nullptr,
         [](M& s, std::string_view v, const TContext& c) { return s.AddMember(*c.m_Config, v); }},
        {"removesubscriber", nullptr,
         [](M& s, std::string_view v, const TContext&) {
             // The value is taken whole as one address and not split into pieces, and so is the
             // value of "addsubscriber" above; lists of addresses go through "members".
             s.RemoveSubscriber(v);
             return true;
         }},
    };
    return table;
}

// The option names and their masks. One bit means different things by kind of mailslot, so
// several names share a mask.
struct TOptionName {
    const char* m_Name;
    std::int32_t m_Mask;
    bool m_ReplyTo = false; // one of the reply-to choices
};

// Doubles as a marker: the one option whose mask equals all three bits is "mlreplytodefault", and
// ReadOption and WriteOption recognise it by this comparison.
constexpr std::int32_t kReplyToGroup = TConfigMailslot::kMLReplyToList |
                                       TConfigMailslot::kMLReplyToOther |
                                       TConfigMailslot::kMLReplyToAuthor;

const std::vector<TOptionName>& OptionNames() {
    using M = TConfigMailslot;
    // The kind of the mailslot is not checked when an option is read or written, so writing one
    // name also changes what the other names on the same mask read.
    static const std::vector<TOptionName> table = {
        {"mlanonymous", M::kMLAnonymous},
        {"mlsubscriptionbymail", M::kMLSubscriptionByMail},
        {"mlsubscriptionbyproxy", M::kMLSubscriptionByProxy},
        {"mlproxyisadministrator", M::kMLProxyIsAdministrator},
        {"mlopen", M::kMLOpen},
        {"mlpublic", M::kMLPublic},
        {"mlmoderated", M::kMLModerated},
        {"mlreplytolist", M::kMLReplyToList, true},
        {"mlreplytoother", M::kMLReplyToOther, true},
        {"mlevendistribution", M::kMLEvenDistribution},
        {"mlreplytoauthor", M::kMLReplyToAuthor, true},
        {"mlstripdeliveryticket", M::kMLStripDeliveryTicket},
        {"mladdtag", M::kMLAddTag},
        {"mladdtagfile", M::kMLAddTagFile},
        {"mldigest", M::kMLDigest},
        {"mldigesttime", M::kMLDigestTime},
        {"mldigestsize", M::kMLDigestSize},
        {"mldigestcontents", M::kMLDigestContents},
        {"mlconfirmsubscription", M::kMLConfirmSubscription},
        {"mlsendwelcome", M::kMLSendWelcome},
        {"mlsendgoodbye", M::kMLSendGoodbye},
        {"mlsendhelp", M::kMLSendHelp},
        {"mlsendack", M::kMLSendAck},
        {"mlsecure", M::kMLSecure},
        {"arlimitmembership", M::kARMembership},
        {"arlimitadministration", M::kARAdministration},
        {"arindexsender", M::kARIndexSender},
        {"arindexdate", M::kARIndexDate},
        {"arindexsize", M::kARIndexSize},
        {"arrequestbyproxy", M::kARRequestByProxy},
        {"ardefault", M::kARDefault},
        {"mbgatewayka9qroute", M::kMBGatewayKA9Q},
        {"mbgatewayka9qqueue", M::kMBGatewayKA9QQueue},
        {"mbgatewayka9qpegasus", M::kMBGatewayKA9QPegasus},
        {"mbexpirenotify", M::kMBExpireNotify},
        {"mbexpireforward", M::kMBExpireForward},
        {"mbexpiremail", M::kMBExpireMail},
        {"mbautoresponder", M::kMBAutoResponder},
        // Reads "1" when none of the reply-to bits is set.
        {"mlreplytodefault", kReplyToGroup, true},
    };
    return table;
}

const TOptionName* FindOption(std::string_view name) {
    for (const TOptionName& option : OptionNames())
        if (name == option.m_Name)
            return &option;
    return nullptr;
}

// The default choice is stored as the absence of all three reply-to bits, so its test is inverted:
// with only kMLReplyToList set, "mlreplytolist" reads "1" and "mlreplytodefault" reads "0".
bool ReadOption(const TConfigMailslot& slot, const TOptionName& option) {
    if (option.m_ReplyTo && option.m_Mask == kReplyToGroup)
        return (slot.m_Options & kReplyToGroup) == 0;
    return (slot.m_Options & option.m_Mask) != 0;
}

// The reply-to bits are one choice: setting one clears the other two (and clearing it sets
// them); "mlreplytodefault" sets all three to the opposite of the value.
void WriteOption(TConfigMailslot& slot, const TOptionName& option, bool on) {
    if (!option.m_ReplyTo) {
        slot.SetOption(option.m_Mask, on);
    } else if (option.m_Mask == kReplyToGroup) {
        slot.SetOption(kReplyToGroup, !on);
    } else {
        slot.SetOption(kReplyToGroup & ~option.m_Mask, !on);
        slot.SetOption(option.m_Mask, on);
    }
}

// "subscribers/" + address + "/" + name: the address and the name; false for another form.
bool SplitMemberPath(std::string_view name, std::string& address, std::string& rest) {
    constexpr std::string_view kPrefix = "subscribers/";
    if (!name.starts_with(kPrefix))
        return false;
    name.remove_prefix(kPrefix.size());
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos)
        return false;
    address = std::string(name.substr(0, slash));
    rest = std::string(name.substr(slash + 1));
    return true;
}

// The member an address segment names: ".default" and ".guest" the two templates. The caller
// holds the mailslot's lock; the pointer keeps the record alive.
std::shared_ptr<TSubscriber> MemberOf(TConfigMailslot& slot, const std::string& address) {
    if (address == ".default")
        return slot.FindSubscriber("*");
    if (address == ".guest")
        return slot.FindSubscriber("?");
    return slot.FindSubscriber(address);
}

// ---- Paths -------------------------------------------------------------------------------------

// A sub-path: its kind ("mailslots"), the object's name and the name handed on.
struct TSubPath {
    std::string m_Kind;
    std::string m_Object;
    std::string m_Name;
};

// Cuts at the first two slashes only, since the name may be a path itself:
// "mailslots/sales/subscribers/joe/volume" gives "mailslots", "sales" and
// "subscribers/joe/volume". "mailslots/sales" has no name part and is refused.
bool SplitSubPath(std::string_view rest, TSubPath& sub) {
    const std::size_t first = rest.find('/');
    if (first == std::string_view::npos)
        return false;
    const std::size_t second = rest.find('/', first + 1);
    if (second == std::string_view::npos)
        return false;
    sub.m_Kind = std::string(rest.substr(0, first));
    sub.m_Object = std::string(rest.substr(first + 1, second - first - 1));
    sub.m_Name = std::string(rest.substr(second + 1));
    return true;
}

// The first timed schedule whose id is the text read as a number (-1 when it is none).
std::shared_ptr<TSchedule> FindTimedSchedule(const TConfig& config, std::string_view idText) {
    const std::int32_t id = StrToIntDef(idText, -1);
    // The return type is spelled out because one return gives a shared_ptr and the other nullptr,
    // from which no common type can be deduced. The shared_ptr keeps the schedule usable after
    // WithObjects has returned, even if it is removed from the list meanwhile.
    return config.WithObjects([id](const TConfigObjects& objects) -> std::shared_ptr<TSchedule> {
        for (const auto& schedule : objects.m_RASSchedules)
            if (schedule && schedule->Fields().m_Id == id)
                return schedule;
        return nullptr;
    });
}

// A new mailslot of the kind, unless the name is taken or cannot come from outside.
void AddNamedMailslot(TConfig& config, std::string_view name, std::int32_t kind) {
    if (!IsCreatableMailboxName(name) || config.FindMailslot(name))
        return;
    // The path was lowered by the caller but the value was not, so the name is lowered here. The
    // kind is set before the mailslot is added, so no other thread can find it with the wrong
    // kind.
    auto slot = std::make_shared<TConfigMailslot>(LowerCase(name));
    slot->m_ObjectType = kind;
    config.AddMailslot(slot);
}

// Runs a server-level command; false when the name is none.
bool RunCommand(TConfig& config, std::string_view name, std::string_view value) {
    if (name == "addmailbox") {
        AddNamedMailslot(config, value, TConfigMailslot::kMailbox);
    } else if (name == "addmailinglist") {
        AddNamedMailslot(config, value, TConfigMailslot::kMailingList);
    } else if (name == "addarchive") {
        AddNamedMailslot(config, value, TConfigMailslot::kArchive);
    } else if (name == "removemailslot") {
        config.DeleteMailslot(value);
    } else if (name == "addschedule") {
        // The value is not used: a new schedule starts from its own defaults and is reached
        // afterwards by its id.
        config.WithObjects([](TConfigObjects& objects) {
            objects.m_RASSchedules.push_back(std::make_shared<TSchedule>("Timed"));
        });
        config.MarkChanged();
    } else if (name == "removeschedule") {
        const std::int32_t id = StrToIntDef(value, -1);
        // Removes the first schedule with this id and returns at once, because the erase
        // invalidates the iterator that the loop would go on with. The answer is carried out so
        // that a miss does not mark the configuration changed.
        const bool removed = config.WithObjects([id](TConfigObjects& objects) {
            auto& list = objects.m_RASSchedules;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it && (*it)->Fields().m_Id == id) {
                    list.erase(it);
                    return true;
                }
            return false;
        });
        if (removed)
            config.MarkChanged();
    } else {
        return false;
    }
    return true;
}

} // namespace

// ---- TSubscriber -------------------------------------------------------------------------------

std::string TSubscriber::GetProperty(std::string_view name, TPropertyCaller caller) const {
    // An unknown name and a name without a reader both give an empty text. The context has no
    // configuration, which is enough because no member entry uses it.
    const TNamed<TSubscriber>* named = FindNamed(MemberNameTable(), LowerCase(name));
    if (named == nullptr || !named->m_Get)
        return std::string();
    return named->m_Get(*this, TContext{nullptr, caller});
}

// Takes no lock and marks nothing changed itself. When the write comes through
// TConfigMailslot::SetProperty, that method holds the locks and marks the mailslot afterwards.
void TSubscriber::SetProperty(std::string_view name, std::string_view value) {
    const TNamed<TSubscriber>* named = FindNamed(MemberNameTable(), LowerCase(name));
    if (named != nullptr && named->m_Set)
        named->m_Set(*this, value, TContext{});
}

// ---- TConfigMailslot ---------------------------------------------------------------------------

std::string TConfigMailslot::GetProperty(const TConfig& config, std::string_view name,
                                         TPropertyCaller caller) {
    const std::string lower = LowerCase(name);
    std::lock_guard lock(m_Lock);
    // A match in the table ends the search even without a reader, so "password" reads as empty and
    // is not tried as an option.
    if (const TNamed<TConfigMailslot>* named = FindNamed(MailslotNameTable(), lower))
        return named->m_Get ? named->m_Get(*this, TContext{&config, caller}) : std::string();
    if (const TOptionName* option = FindOption(lower))
        return BoolToDigit(ReadOption(*this, *option));
    std::string address;
    std::string rest;
    if (SplitMemberPath(lower, address, rest))
        if (const auto member = MemberOf(*this, address))
            return member->GetProperty(rest, caller);
    return std::string();
}

void TConfigMailslot::SetProperty(TConfig& config, std::string_view name, std::string_view value,
                                  TPropertyCaller caller) {
    const std::string lower = LowerCase(name);
    {
        // The configuration lock comes first because filling the member list consults the
        // configuration while the mailslot is locked. Taking the two in the other order could
        // deadlock with a thread that follows this one.
        std::lock_guard configLock(config.Lock());
        std::lock_guard lock(m_Lock);
        if (const TNamed<TConfigMailslot>* named = FindNamed(MailslotNameTable(), lower)) {
            if (named->m_Set)
                named->m_Set(*this, value, TContext{&config, caller});
        } else if (const TOptionName* option = FindOption(lower)) {
            WriteOption(*this, *option, DigitToBool(value));
        } else {
            std::string address;
            std::string rest;
            // The member table includes "name", so a write to "subscribers/.default/name" can
            // reach the name of a template itself; the assignments after this lookup put both
            // names back.
            if (SplitMemberPath(lower, address, rest))
                if (const auto member = MemberOf(*this, address))
                    member->SetProperty(rest, value);
            // The templates keep their names, as every reader of the mailslot sets them.
            m_DefaultSubscriber.m_Name = "*";
            m_GuestSubscriber.m_Name = "?";
        }
    }
    // Runs after both locks have been released, and for every write, including an unknown name or
    // a refused value.
    MarkChanged();
}

// ---- TConfig -----------------------------------------------------------------------------------

std::string TConfig::GetProperty(std::string_view path, TPropertyCaller caller) {
    // Lowering the whole path is what lets the case-sensitive table lookups match; the names of
    // mailslots, users and members inside it are lowered too. "/sys/LocalHost" ends up as
    // "localhost", while a bare "localhost" with no prefix reads as empty.
    std::string rest = LowerCase(path);
    // "/sys/", "sys/" and "/" lead to the same names.
    if (rest.starts_with("/"))
        rest.erase(0, 1);
    else if (!rest.starts_with("sys/"))
        return std::string();
    if (rest.starts_with("sys/"))
        rest.erase(0, 4);

    // This name and "schedulecount" are computed and stand in no table, so SetProperty finds
    // neither a setting, a command nor a sub-path for them and does nothing.
    if (rest == "mailslotlist")
        return CommaListText(MailslotNames());
    if (rest == "schedulecount")
        return PropertyFromInteger(WithObjects([](const TConfigObjects& objects) {
            return static_cast<std::int32_t>(objects.m_RASSchedules.size());
        }));
    if (const TNamed<TServerSettings>* named = FindNamed(ServerNameTable(), rest))
        return named->m_Get(*Settings(), TContext{this, caller});

    TSubPath sub;
    if (!SplitSubPath(rest, sub))
        return std::string();
    std::string value;
    if (sub.m_Kind == "mailslots") {
        // Each mailslot found here is handed back with ReleaseMailslot, so a new exit between the
        // two calls must release it too. The value is a copy and outlives the release.
        if (const auto slot = FindMailslot(sub.m_Object)) {
            value = slot->GetProperty(*this, sub.m_Name, caller);
            ReleaseMailslot(slot);
        }
    } else if (sub.m_Kind == "schedules") {
        if (const auto schedule = FindTimedSchedule(*this, sub.m_Object))
            schedule->GetVariable(sub.m_Name, value);
    } else if (sub.m_Kind == "users") {
        // An unknown user name reads the guest's value, as the lookup falls back to the guest;
        // SetProperty guards against the same fallback.
        if (const auto user = FindUser(sub.m_Object))
            value = GetUserProperty(*user, sub.m_Name);
    }
    return value;
}

void TConfig::SetProperty(std::string_view path, std::string_view value, TPropertyCaller caller) {
    std::string rest = LowerCase(path);
    // A path beginning with "/" alone is read-only.
    if (!rest.starts_with("sys/"))
        return;
    // "sys/localhost" becomes "localhost" here, whereas "/sys/localhost", which can be read, has
    // already been turned away.
    rest.erase(0, 4);

    const TContext context{this, caller};
    // The order of the search is settings, then commands, then sub-paths, so a setting named like
    // a command would hide that command.
    if (const TNamed<TServerSettings>* named = FindNamed(ServerNameTable(), rest)) {
        if (!named->m_Set)
            return;
        // A word outside the field's list changes nothing and marks nothing changed.
        TServerSettings probe = *Settings();
        // The writer runs twice: first on a copy, to learn whether the value is accepted, then on
        // the settings passed in by ChangeSettings. Storing the copy instead could undo a change
        // that another thread made to a different field in between.
        if (named->m_Set(probe, value, context))
            ChangeSettings(
                [&](TServerSettings& settings) { named->m_Set(settings, value, context); });
        return;
    }
    if (RunCommand(*this, rest, value))
        return;

    TSubPath sub;
    if (!SplitSubPath(rest, sub))
        return;
    if (sub.m_Kind == "mailslots") {
        if (const auto slot = FindMailslot(sub.m_Object)) {
            slot->SetProperty(*this, sub.m_Name, value, caller);
            ReleaseMailslot(slot);
        }
    } else if (sub.m_Kind == "schedules") {
        if (const auto schedule = FindTimedSchedule(*this, sub.m_Object)) {
            // A value the field refuses (a time of day out of range) changes nothing.
            try {
                // When this throws, MarkChanged is skipped and the exception ends here, so a
                // refused value does not reach the caller as an error.
                schedule->SetVariable(sub.m_Name, value);
                MarkChanged();
            } catch (const std::exception&) {
            }
        }
    } else if (sub.m_Kind == "users") {
        // Reading an unknown name falls back to the guest; writing names the user itself, so
        // a mistyped name never changes the guest's record.
        const auto user = FindUser(sub.m_Object);
        bool named = false;
        if (user) {
            // The name is compared under the configuration lock, which is released again before
            // the property is written. The comparison ignores case because the object name in the
            // path was lowered and the stored name need not be.
            std::lock_guard lock(Lock());
            named = platform::SameText(user->m_Name, sub.m_Object);
        }
        if (named)
            SetUserProperty(*user, sub.m_Name, value);
    }
}

} // namespace vorlix::storage
