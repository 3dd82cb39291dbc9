// configfuncs.cpp - built-in functions on the configuration: the settings of mailslots, list
// members, mail groups and POP3 accounts, the lists of mailslots, members and groups, the
// system-variable paths, and clicking a console menu entry.
//
// The configuration comes from the run's host (TScriptHost::Config); a host without one makes
// every function here give no value. An object is looked up by its name before the other
// arguments are evaluated ("GETSUBPROP" and "GETPOP3PROP" evaluate all of theirs first), and
// nothing is evaluated while a lock is held. Each object is read and changed under its own
// lock: a mailslot under its m_Lock (a change takes the configuration lock first), groups and
// POP3 accounts under the configuration lock. Every mailslot found is handed back with
// TConfig::ReleaseMailslot, which writes its own file when a setter marked it changed; group
// changes mark the configuration changed, so the next save keeps them.
//
// Trust: the setters and "CONSOLEMENUCOMMAND" are refused to untrusted runs by the dispatch; a
// member's password reads empty to them, and the system-variable paths hear the run's trust.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stringlist.h"
#include "script/routines.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/configpop3.h"
#include "storage/subscriber.h"

namespace vorlix::script {
namespace {

using storage::TConfigMailslot;
using storage::TMailGroup;
using storage::TSubscriber;

// Null when the host has no configuration. The functions that read or change settings test for
// this before evaluating any argument, so on such a host the argument expressions never run.
storage::TConfig* ConfigOf(TLibraryFunction& call) {
    return call.Context().Host().Config();
}

// GetProperty and SetProperty receive this along with the path, so the configuration can tell the
// two kinds of run apart; the functions that call them make no trust decision of their own.
storage::TPropertyCaller CallerOf(TLibraryFunction& call) {
    return call.Context().Trusted() ? storage::TPropertyCaller::Trusted
                                    : storage::TPropertyCaller::Untrusted;
}

// A found mailslot, handed back to the configuration when the hold ends.
class TMailslotHold {
public:
    // The result of the lookup is kept for the whole hold and is null when nothing was found. Test
    // the hold before using -> or *, which do not check.
    TMailslotHold(storage::TConfig& config, std::string_view name)
        : m_config(config), m_slot(config.FindMailslot(name)) {}
    // Runs on every way out of a function, early returns and exceptions included, and also passes
    // on the null pointer of a failed lookup. Copying is deleted because a copy would hand the
    // same mailslot back twice.
    ~TMailslotHold() { m_config.ReleaseMailslot(m_slot); }
    TMailslotHold(const TMailslotHold&) = delete;
    TMailslotHold& operator=(const TMailslotHold&) = delete;
    TConfigMailslot* operator->() const { return m_slot.get(); }
    TConfigMailslot& operator*() const { return *m_slot; }
    explicit operator bool() const { return m_slot != nullptr; }

private:
    // A reference, so the configuration must outlive the hold.
    storage::TConfig& m_config;
    std::shared_ptr<TConfigMailslot> m_slot;
};

// A property of an object: its name, how it reads (under the object's lock) and, when a
// script may change it, how it is set from a value.
template <class T> struct TProperty {
    std::string_view Name;
    // Get and Set are plain function pointers; the lambdas in the tables convert to them because
    // they capture nothing. Both expect the caller to hold the object's lock.
    TEvaluationPtr (*Get)(const T&);
    // Null marks a property that scripts can read but not change.
    void (*Set)(T&, const TEvaluation&);
};

// Walks the table in order and returns the first row whose name matches, or null. The pointer
// refers into a static table, so it stays valid after the call. N is deduced from the array, so a
// new row needs no count changed.
template <class T, std::size_t N>
const TProperty<T>* FindProperty(const TProperty<T> (&table)[N], std::string_view name) {
    for (const TProperty<T>& property : table)
        if (platform::SameText(property.Name, name))
            return &property;
    return nullptr;
}

// A kind without a case of its own is reported as SYSTEM, so the result is never empty.
std::string MailslotTypeName(std::int32_t kind) {
    switch (kind) {
    case TConfigMailslot::kMailbox:
        return "MAILBOX";
    case TConfigMailslot::kPostmaster:
        return "POSTMASTER";
    case TConfigMailslot::kMailingList:
        return "LIST";
    case TConfigMailslot::kArchive:
        return "ARCHIVE";
    default:
        return "SYSTEM";
    }
}

// "MailGroup" is not in the table: it names a group of the tree, looked up under the
// configuration lock.
constexpr std::string_view kMailGroupProperty = "MailGroup";

// TYPE, Secure and Maintainer have a null setter, which makes FnSetMailboxProp leave the mailslot
// alone. Secure is not stored as a boolean: it is read by masking m_Options with kMLSecure, so the
// other option bits do not affect it.
const TProperty<TConfigMailslot> kMailboxProperties[] = {
    {"TYPE", [](const TConfigMailslot& m) { return MakeString(MailslotTypeName(m.m_ObjectType)); },
     nullptr},
    {"Description", [](const TConfigMailslot& m) { return MakeString(m.m_Description); },
     [](TConfigMailslot& m, const TEvaluation& v) { m.m_Description = v.AsString(); }},
    {"AccMessages", [](const TConfigMailslot& m) { return MakeInteger(m.m_AccountingMessages); },
     [](TConfigMailslot& m, const TEvaluation& v) { m.m_AccountingMessages = v.AsInteger(); }},
    {"AccVolume", [](const TConfigMailslot& m) { return MakeInteger(m.m_AccountingVolume); },
     [](TConfigMailslot& m, const TEvaluation& v) { m.m_AccountingVolume = v.AsInteger(); }},
    {"AccWarning", [](const TConfigMailslot& m) { return MakeBoolean(m.m_AccountingWarning); },
     [](TConfigMailslot& m, const TEvaluation& v) { m.m_AccountingWarning = v.AsBoolean(); }},
    {"Secure",
     [](const TConfigMailslot& m) {
         return MakeBoolean((m.m_Options & TConfigMailslot::kMLSecure) != 0);
     },
     nullptr},
    {"Maintainer", [](const TConfigMailslot& m) { return MakeString(m.m_Maintainer); }, nullptr},
};

// Every row has a setter, and FnSetGroupProp relies on that by calling Set without a null test; a
// read-only row added here needs such a test there first. Limits and the switches that enable them
// are separate properties, so setting MailboxLimit does not change MailboxLimited.
const TProperty<TMailGroup> kGroupProperties[] = {
    {"Description", [](const TMailGroup& g) { return MakeString(g.m_Description); },
     [](TMailGroup& g, const TEvaluation& v) { g.m_Description = v.AsString(); }},
    {"Accounting", [](const TMailGroup& g) { return MakeBoolean(g.m_EnableAccounting); },
     [](TMailGroup& g, const TEvaluation& v) { g.m_EnableAccounting = v.AsBoolean(); }},
    {"SendLimited", [](const TMailGroup& g) { return MakeBoolean(g.m_EnableSendLimit); },
     [](TMailGroup& g, const TEvaluation& v) { g.m_EnableSendLimit = v.AsBoolean(); }},
    {"SendLimitMessages", [](const TMailGroup& g) { return MakeInteger(g.m_SendLimitMessages); },
     [](TMailGroup& g, const TEvaluation& v) { g.m_SendLimitMessages = v.AsInteger(); }},
    {"SendLimitVolume", [](const TMailGroup& g) { return MakeInteger(g.m_SendLimitVolume); },
     [](TMailGroup& g, const TEvaluation& v) { g.m_SendLimitVolume = v.AsInteger(); }},
    {"SendLimitSize", [](const TMailGroup& g) { return MakeInteger(g.m_SendLimitMessageSize); },
     [](TMailGroup& g, const TEvaluation& v) { g.m_SendLimitMessageSize = v.AsInteger(); }},
    {"MailboxLimited", [](const TMailGroup& g) { return MakeBoolean(g.m_EnableMailboxLimit); },
     [](TMailGroup& g, const TEvaluation& v) { g.m_EnableMailboxLimit = v.AsBoolean(); }},
    {"MailboxLimit", [](const TMailGroup& g) { return MakeInteger(g.m_MailboxLimit); },
     [](TMailGroup& g, const TEvaluation& v) { g.m_MailboxLimit = v.AsInteger(); }},
};

// A member's fields; "Password" is read apart, by trust.
const TProperty<TSubscriber> kSubscriberProperties[] = {
    {"Name", [](const TSubscriber& s) { return MakeString(s.m_Name); }, nullptr},
    {"Email", [](const TSubscriber& s) { return MakeString(s.m_Address); }, nullptr},
    {"ReplyTo", [](const TSubscriber& s) { return MakeString(s.m_ReplyTo); }, nullptr},
    {"Volume", [](const TSubscriber& s) { return MakeInteger(s.m_Volume); }, nullptr},
    {"Limit", [](const TSubscriber& s) { return MakeInteger(s.m_Limit); }, nullptr},
    {"JoinDate", [](const TSubscriber& s) { return MakeReal(s.m_JoinDate); }, nullptr},
    {"PostDate", [](const TSubscriber& s) { return MakeReal(s.m_PostDate); }, nullptr},
    {"Details", [](const TSubscriber& s) { return MakeString(s.m_Details); }, nullptr},
    {"Filter", [](const TSubscriber& s) { return MakeString(s.m_Filter); }, nullptr},
};

// Pairs a property name with its flag bit. These properties all read the same way, through
// HasFlag, so they need no getter each.
struct TSubscriberFlagName {
    std::string_view Name;
    std::int32_t Bit;
};

constexpr TSubscriberFlagName kSubscriberFlags[] = {
    {"Suspended", storage::kSfSuspended},   {"Receive", storage::kSfRecipient},
    {"Send", storage::kSfSender},           {"Admin", storage::kSfAdmin},
    {"Moderated", storage::kSfModerated},   {"Barred", storage::kSfBarred},
    {"Digest", storage::kSfDigest},         {"RecBin", storage::kSfRecBin},
    {"SndBin", storage::kSfSndBin},         {"DigestMD", storage::kSfDigestMD},
    {"DigestText", storage::kSfDigestText}, {"Public", storage::kSfPublic},
    {"Conceal", storage::kSfConceal},
};

// Resolves the name in three steps: Password, then the flag names, then the field table. A name
// found in none of them gives no value, while a refused Password gives an empty text. The member
// is read in place, so the caller must hold the mailslot's lock.
TEvaluationPtr SubscriberProperty(const TSubscriber& member, std::string_view property,
                                  bool mayReadSecrets) {
    if (platform::SameText(property, "Password"))
        return MakeString(mayReadSecrets ? member.m_Password : std::string());
    for (const TSubscriberFlagName& flag : kSubscriberFlags)
        if (platform::SameText(flag.Name, property))
            return MakeBoolean(member.HasFlag(flag.Bit));
    if (const TProperty<TSubscriber>* field = FindProperty(kSubscriberProperties, property))
        return field->Get(member);
    return MakeNoValue();
}

// The group of that name, depth first from the root; null when there is none.
std::shared_ptr<TMailGroup> FindGroup(storage::TConfig& config, std::string_view name) {
    // The lock covers only the walk through the tree. The returned shared_ptr keeps the group
    // alive afterwards, but its fields need the lock again, which FnGetGroupProp and
    // FnSetGroupProp take.
    std::lock_guard lock(config.Lock());
    const std::shared_ptr<TMailGroup> root = config.MailGroupRoot();
    return root ? root->FindByName(name) : nullptr;
}

// The name of the group with that identifier; false when no group has it.
bool GroupNameById(storage::TConfig& config, std::int32_t id, std::string& name) {
    std::lock_guard lock(config.Lock());
    const std::shared_ptr<TMailGroup> root = config.MailGroupRoot();
    const std::shared_ptr<TMailGroup> group = root ? root->FindById(id) : nullptr;
    if (!group)
        return false;
    // Copied while the lock is held, so the caller can use the name after it is released. When the
    // result is false, name is left as it was.
    name = group->m_Name;
    return true;
}

// A double-quoted item of the comma list, its double quotes doubled.
void AppendQuoted(std::string& text, std::string_view item) {
    text += '"';
    // A quote inside the item is written twice, so a"b becomes "a""b" and a comma inside an item
    // can be told from one between items.
    for (char c : item)
        text.append(c == '"' ? 2 : 1, c);
    text += '"';
}

// The separator goes in front of a name only when the text already holds something: Sales and
// Support become "Sales, Support". Names are not quoted here, unlike the addresses in
// FnGetSubscribers. The limit is passed with every append, so it applies while the text grows and
// not just at the end.
std::string JoinNames(const std::vector<std::string>& names, std::size_t limit) {
    std::string text;
    for (const std::string& name : names)
        AppendScriptText(text, text.empty() ? name : ", " + name, limit);
    return text;
}

} // namespace

// MailGroup is answered by turning the mailslot's group identifier into a name; an identifier that
// no group has gives no value. Other names go through kMailboxProperties. An unknown property and
// a missing mailslot give the same result.
TEvaluationPtr FnGetMailboxProp(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    TMailslotHold slot(*config, call.ArgString(0));
    if (!slot)
        return MakeNoValue();
    const std::string property = call.ArgString(1);
    // Handled before m_Lock is taken, because GroupNameById takes the configuration lock. Taking
    // that lock while holding m_Lock would reverse the order used in FnSetMailboxProp and could
    // deadlock.
    if (platform::SameText(property, kMailGroupProperty)) {
        std::string name;
        if (!GroupNameById(*config, slot->MailGroup(), name))
            return MakeNoValue();
        return MakeString(std::move(name));
    }
    const TProperty<TConfigMailslot>* field = FindProperty(kMailboxProperties, property);
    if (field == nullptr)
        return MakeNoValue();
    // Declared after slot, so it is released before slot gives the mailslot up; otherwise the
    // mutex could be destroyed while still locked.
    std::lock_guard lock(slot->m_Lock);
    return field->Get(*slot);
}

TEvaluationPtr FnSetMailboxProp(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    TMailslotHold slot(*config, call.ArgString(0));
    if (!slot)
        return MakeNoValue();
    const std::string property = call.ArgString(1);
    const TEvaluationPtr value = call.EvalArg(2);
    // Taken only after the arguments have been evaluated. In the MailGroup branch FindGroup locks
    // the same lock again on this thread, so the code relies on that lock being recursive.
    std::lock_guard configLock(config->Lock());
    if (platform::SameText(property, kMailGroupProperty)) {
        // The script passes a group name, but the mailslot keeps the group's identifier. A name
        // that matches no group leaves the mailslot in its present group.
        const std::shared_ptr<TMailGroup> group = FindGroup(*config, value->AsString());
        if (!group)
            return MakeNoValue();
        slot->SetMailGroup(group->m_Id);
    } else {
        const TProperty<TConfigMailslot>* field = FindProperty(kMailboxProperties, property);
        // Unknown and read-only names leave here, before MarkChanged, so they do not mark the
        // mailslot for writing.
        if (field == nullptr || field->Set == nullptr)
            return MakeNoValue();
        std::lock_guard lock(slot->m_Lock);
        field->Set(*slot, *value);
    }
    // Reached only after something was set. Locals are destroyed in reverse order, so configLock
    // is released before slot, and ReleaseMailslot runs without the lock taken here.
    slot->MarkChanged();
    return MakeNoValue();
}

// The property name is evaluated after FindGroup has given the lock up, and the lock is taken
// again for the read alone, so a slow argument expression does not hold up other users of the
// configuration.
TEvaluationPtr FnGetGroupProp(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    const std::shared_ptr<TMailGroup> group = FindGroup(*config, call.ArgString(0));
    if (!group)
        return MakeNoValue();
    const TProperty<TMailGroup>* field = FindProperty(kGroupProperties, call.ArgString(1));
    if (field == nullptr)
        return MakeNoValue();
    std::lock_guard lock(config->Lock());
    return field->Get(*group);
}

// The new value is evaluated before the property name is checked: a call with an unknown property
// still runs the value's expression, but changes nothing and leaves the configuration unmarked.
TEvaluationPtr FnSetGroupProp(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    const std::shared_ptr<TMailGroup> group = FindGroup(*config, call.ArgString(0));
    if (!group)
        return MakeNoValue();
    const std::string property = call.ArgString(1);
    const TEvaluationPtr value = call.EvalArg(2);
    const TProperty<TMailGroup>* field = FindProperty(kGroupProperties, property);
    if (field == nullptr)
        return MakeNoValue();
    {
        std::lock_guard lock(config->Lock());
        field->Set(*group, *value);
    }
    config->MarkChanged();
    return MakeNoValue();
}

TEvaluationPtr FnGetSubProp(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    const std::string list = call.ArgString(0);
    const std::string address = call.ArgString(1);
    const std::string property = call.ArgString(2);
    TMailslotHold slot(*config, list);
    if (!slot)
        return MakeNoValue();
    std::lock_guard lock(slot->m_Lock);
    // An address without an entry of its own falls back to the entry named "?", whose settings
    // then answer for it. When neither exists the result is no value.
    std::shared_ptr<TSubscriber> member = slot->FindSubscriber(address);
    if (!member)
        member = slot->FindSubscriber("?");
    if (!member)
        return MakeNoValue();
    return SubscriberProperty(*member, property, call.Context().Trusted());
}

// LastCollection is the one property known here; another name gives the same result as a missing
// account. It comes back as a real, which pop3_summary.tpl compares with the dates of the
// account's messages.
TEvaluationPtr FnGetPOP3Prop(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    const std::string account = call.ArgString(0);
    const std::string property = call.ArgString(1);
    const std::shared_ptr<storage::TConfigPOP3> found = config->FindPOP3Account(account);
    if (!found || !platform::SameText(property, "LastCollection"))
        return MakeNoValue();
    std::lock_guard lock(config->Lock());
    return MakeReal(found->m_LastCollection);
}

TEvaluationPtr FnGetSubscribers(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    TMailslotHold slot(*config, call.ArgString(0));
    // A mailslot that is not a mailing list gives no value, while a list without members gives an
    // empty text.
    if (!slot || slot->ObjectType() != TConfigMailslot::kMailingList)
        return MakeNoValue();
    const std::size_t limit = call.Context().Limits().MaxText;
    std::string text;
    slot->WithMembers([&](const storage::TMemberList& members) {
        for (const storage::TMemberEntry& entry : members) {
            std::string item;
            // An entry whose m_Subscriber is null is listed by its key. Each item has at least its
            // two quotes, so the text is empty only before the first one, and two members give
            // "one","two" with a single comma.
            AppendQuoted(item, entry.m_Subscriber ? entry.m_Subscriber->m_Address : entry.m_Key);
            AppendScriptText(text, text.empty() ? item : "," + item, limit);
        }
    });
    return MakeString(std::move(text));
}

TEvaluationPtr FnGetMailboxes(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    return MakeString(JoinNames(config->MailslotNames(), call.Context().Limits().MaxText));
}

TEvaluationPtr FnGetMailGroups(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    // Names are copied under the lock and joined after it is released. The root node is left out
    // of the result, and a configuration without a root gives an empty text.
    std::vector<std::string> names;
    {
        std::lock_guard lock(config->Lock());
        std::vector<std::shared_ptr<TMailGroup>> groups;
        if (const std::shared_ptr<TMailGroup> root = config->MailGroupRoot())
            root->CollectGroups(groups);
        for (const std::shared_ptr<TMailGroup>& group : groups)
            if (!group->IsRoot())
                names.push_back(group->m_Name);
    }
    return MakeString(JoinNames(names, call.Context().Limits().MaxText));
}

TEvaluationPtr FnGetSystemVar(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    return MakeString(config->GetProperty(call.ArgString(0), CallerOf(call)));
}

// The script gets no value back, so one that needs to know what was stored has to read the path
// again.
TEvaluationPtr FnSetSystemVar(TLibraryFunction& call) {
    storage::TConfig* config = ConfigOf(call);
    if (config == nullptr)
        return MakeNoValue();
    const std::string path = call.ArgString(0);
    const std::string value = call.ArgString(1);
    config->SetProperty(path, value, CallerOf(call));
    return MakeNoValue();
}

// Needs no configuration, so unlike the functions above it does not ask ConfigOf; the text goes
// straight to the host.
TEvaluationPtr FnConsoleMenuCommand(TLibraryFunction& call) {
    call.Context().Host().ConsoleMenuCommand(call.ArgString(0));
    return MakeNoValue();
}

} // namespace vorlix::script
