// configqueries.cpp - the configuration's small queries (barring, unique names, aliases,
// rewriting, routing, gateways, users, schedules, dial-up accounts) and the message-helper
// adapter.
#include "storage/configqueries.h"

#include "platform/files.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configini.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/msgs.h"
#include "storage/reporthooks.h"
#include "storage/storagelog.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

namespace vorlix::storage {

namespace {

// Each of these lists is read only up to this entry.
constexpr int kMaxListedNames = 257;
// The bound the next schedule must beat: a date far in the future.
constexpr TDateTime kNoSchedule = 999999.999999;

// "pattern=replacement": the text before the first "=" and the text after the last; false for
// a line without "=".
bool SplitRule(const std::string& rule, std::string& pattern, std::string& replacement) {
    const std::size_t first = rule.find('=');
    if (first == std::string::npos)
        return false;
    pattern = rule.substr(0, first);
    // "a=b=c" gives the pattern "a" and the replacement "c"; the middle text is dropped. Nothing
    // is trimmed, so blanks around the "=" stay part of both sides.
    replacement = rule.substr(rule.rfind('=') + 1);
    return true;
}

// Removes blanks and tabs inside the text as well as at its ends, where Trim would leave the inner
// ones.
std::string WithoutBlanks(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

// The two digits of n mod 100, after n div 100 when n is 100 or more.
std::string FormatNameNumber(int n) {
    // 7 gives "07", 42 gives "42" and 205 gives "2" followed by "05". The padding of the low part
    // keeps 205 from coming out as "25".
    const int low = n % 100;
    std::string text = low < 10 ? "0" + std::to_string(low) : std::to_string(low);
    if (n >= 100)
        text = std::to_string(n / 100) + text;
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The line of `values` at the position of entry in `entries` (line 0 when it is not there);
// empty when entries is empty or values has no such line.
std::string ParallelLine(const TConfigLines& entries, const TConfigLines& values,
                         std::string_view entry) {
    if (entries.empty())
        return {};
    const auto at = std::find(entries.begin(), entries.end(), entry);
    const std::size_t index =
        at == entries.end() ? 0 : static_cast<std::size_t>(at - entries.begin());
    return index < values.size() ? values[index] : std::string();
}

// Held while an adapter is added and made current, so that two installs cannot change the list at
// once.
std::mutex g_adapterLock;
// Owns each adapter installed so far; nothing is removed before the process ends. The message
// helpers hold a plain pointer, and since the list stores owning pointers, an adapter keeps its
// address when the vector grows.
std::vector<std::unique_ptr<TConfigMessageConfig>>& Adapters() {
    static std::vector<std::unique_ptr<TConfigMessageConfig>> adapters;
    return adapters;
}

} // namespace

// ---- Names and reports -------------------------------------------------------------------------

namespace {

// Counts up the number at the name's end (its last two characters, when they are digits, of a
// name of 3 or more) or appends "01", "02", ... until the name is not taken.
void NumberUniqueName(std::string& name, const std::function<bool(const std::string&)>& taken) {
    // "mail07" starts at 7 with the base "mail", so "mail08" is tried first, and "mail99" goes on
    // to "mail100". A name ending in "00" counts as unnumbered: "mail00" keeps its digits and
    // becomes "mail0001".
    int n = 0;
    if (name.size() >= 3 && IsDigit(name[name.size() - 2]) && IsDigit(name[name.size() - 1]))
        n = (name[name.size() - 2] - '0') * 10 + (name[name.size() - 1] - '0');
    const std::string base = n != 0 ? name.substr(0, name.size() - 2) : name;
    // The name passed in is not tested, so it is changed even when it was free. Call this only
    // once the plain name is known to be unwanted or taken.
    do {
        ++n;
    } while (taken(base + FormatNameNumber(n)));
    name = base + FormatNameNumber(n);
}

} // namespace

// The lock covers the whole search, so the mailslots cannot change between two candidates. The
// name found is not reserved: it is free at the moment of the check, and adding the mailslot is a
// separate step for the caller.
void TConfig::MakeUniqueMailslotName(std::string& name) const {
    std::lock_guard lock(m_Lock);
    NumberUniqueName(name, [this](const std::string& n) { return FindMailslot(n) != nullptr; });
}

void TConfig::MakeUniqueMailGroupName(std::string& name) const {
    std::lock_guard lock(m_Lock);
    // Without a mail group tree no name counts as taken, and the first candidate is accepted.
    const auto root = m_Objects.m_MailGroupRoot;
    NumberUniqueName(
        name, [&root](const std::string& n) { return root && root->FindByName(n) != nullptr; });
}

// Pass one kind at a time: the tests run in order and a later one replaces the earlier answer. A
// missing report object or an unknown mailslot gives false for its kind.
bool TConfig::IsReportEnabled(std::uint32_t kinds, std::string_view mailslotName) const {
    bool result = false;
    std::shared_ptr<TConfigMailslot> slot;
    {
        std::lock_guard lock(m_Lock);
        if (kinds & kReportBarring)
            result = m_Objects.m_BarringReport && m_Objects.m_BarringReport->m_Enabled;
        if (kinds & kReportDialup)
            result = m_Objects.m_DialupReport && m_Objects.m_DialupReport->m_Enabled;
        if (kinds & kReportDelivery)
            result = m_Objects.m_DeliveryReport && m_Objects.m_DeliveryReport->m_Enabled;
        if (kinds & (kReportArchive | kReportSubscriptions))
            slot = FindMailslot(mailslotName);
    }
    // The mailslot's own lock is taken only after the configuration lock is released; the shared
    // pointer keeps the mailslot alive in between, even if it is removed from the configuration.
    if (slot) {
        std::lock_guard slotLock(slot->m_Lock);
        result = slot->m_Report.m_Enabled;
    }
    return result;
}

// ---- Postmaster and unique names ---------------------------------------------------------------

std::string TConfig::GetPostmasterAddress() const {
    const auto settings = Settings();
    const std::string name = settings->m_ServerName.empty()
                                 ? ServerDisplayName(settings->m_LocalHost)
                                 : settings->m_ServerName;
    return name + " <postmaster@" + settings->m_LocalHost + ">";
}

namespace {

// a is before b on the counter's circle (it wraps at 2^32).
bool SerialBefore(std::uint32_t a, std::uint32_t b) {
    // The unsigned difference wraps and its sign gives the order: for a = 0xFFFFFFFF and b = 1 it
    // is 0xFFFFFFFE, read as -2, so a comes first. A plain a < b would fail at the wrap. The
    // answer holds while the two are less than 2^31 apart.
    return static_cast<std::int32_t>(a - b) < 0;
}

} // namespace

// Starts the counter at the later of the given value and the block end saved on disk: 500 with a
// saved 1000 starts at 1000, while 2000 with the same file starts at 2000. It must run before the
// first draw, since it overwrites the counter.
void TConfig::StartSerial(std::int32_t value) {
    std::lock_guard lock(m_SerialLock);
    std::uint32_t start = static_cast<std::uint32_t>(value);
    try {
        const std::string path = HostPath(kSerialFile);
        if (platform::FileExists(path)) {
            std::uint32_t reserved = 0;
            const std::string text = Trim(platform::ReadWholeFile(path));
            // Text that is empty or holds anything but digits is ignored, and the given value
            // stands. This also keeps a sign or trailing text away from the conversion.
            if (!text.empty() && std::all_of(text.begin(), text.end(),
                                             [](char c) { return c >= '0' && c <= '9'; })) {
                // The mask cuts a larger number to the counter's 32 bits. A number too large even
                // for 64 bits throws, is logged below, and leaves the given value in use.
                reserved = static_cast<std::uint32_t>(std::stoull(text) & 0xFFFFFFFFull);
                if (SerialBefore(start, reserved))
                    start = reserved;
            }
        }
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "Reading the unique-name counter");
    }
    m_SerialCounter.store(static_cast<std::int32_t>(start));
    m_SerialEnd.store(start); // nothing reserved yet: the first draw reserves
}

// Hands out the next counter value without a lock while it lies inside the reserved block; the
// first draw at or past the end takes the lock and reserves another block. Unique ids and sequence
// numbers both come from here.
std::int32_t TConfig::DrawSerial() {
    // The atomic step gives each thread its own value before any check, so a value is never
    // shared, whichever thread ends up reserving the block.
    const std::uint32_t value = static_cast<std::uint32_t>(m_SerialCounter.fetch_add(1));
    if (SerialBefore(value, m_SerialEnd.load()))
        return static_cast<std::int32_t>(value);
    std::lock_guard lock(m_SerialLock);
    // Checked again under the lock: another thread may have reserved a block covering this value
    // while this one waited, and a second disk write would be wasted.
    if (!SerialBefore(value, m_SerialEnd.load())) {
        // The block's end is on disk before any of its values is used, so a restart after a
        // crash starts beyond every value handed out.
        const std::uint32_t end = value + kSerialBlock;
        try {
            platform::WriteFileAtomic(HostPath(kSerialFile), std::to_string(end));
        } catch (const std::exception& e) {
            // Names stay unique while the process runs; a crash before the next save could
            // repeat some, which every writer survives (files and entries are made
            // exclusively), so the value is still handed out.
            StorageLogEvent(kStorageLogErrors | kStorageLogAlerts, 0,
                            std::string("Unable to reserve unique names: ") + e.what());
        }
        // Published only after the write attempt, so other threads cannot take the lock-free path
        // into this block too early. It moves on after a failed write too; otherwise each
        // following draw would try the disk again.
        m_SerialEnd.store(end);
    }
    return static_cast<std::int32_t>(value);
}

// Joins the host name, the current time and a drawn serial. The serial tells apart ids made within
// the same clock reading.
std::string TConfig::MakeUniqueId() {
    const std::int32_t counter = DrawSerial();
    return FormatUniqueId(Settings()->m_LocalHost, Now(), static_cast<std::uint32_t>(counter));
}

// Shares its counter with MakeUniqueId, so successive calls can return values with gaps between
// them; rely on their being distinct, not on their being consecutive.
std::int32_t TConfig::NextSequenceNumber() {
    return DrawSerial();
}

// ---- Barring and the local network -------------------------------------------------------------

namespace {

// Tests the address against one rule list and, on a match, adds a report line naming the rule. The
// report has no influence on the result.
bool IsBarred(const TConfig& config, const TConfigLines& rules, std::string_view address,
              const char* what) {
    platform::TStringList masks;
    FillList(rules, masks);
    int index = -1;
    if (!MatchMaskListClass(address, masks, index))
        return false;
    // The barring report belongs to the server, hence the empty mailslot name. Asking first avoids
    // building the line when the report is off.
    if (config.IsReportEnabled(kReportBarring, "")) {
        // The matcher's index is checked before it is used; an index outside the list leaves the
        // rule text empty, and the address still counts as barred.
        const std::string rule =
            index >= 0 && index < masks.GetCount() ? masks.Get(index) : std::string();
        StorageAddReportLine(kReportBarring, "",
                             std::string(what) + " Barring (" + std::string(address) +
                                 ") on Rule (" + std::to_string(index) + ") " + rule);
    }
    return true;
}

} // namespace

bool TConfig::IsSenderBarred(std::string_view address) const {
    return IsBarred(*this, Settings()->m_Barring, address, "Sender");
}

bool TConfig::IsRecipientBarred(std::string_view address) const {
    return IsBarred(*this, Settings()->m_BarringRcpt, address, "Recipient");
}

bool TConfig::IsOnLocalNetwork(std::string_view address) const {
    platform::TStringList masks;
    FillList(Settings()->m_LocalNetwork, masks);
    return MatchMaskList(address, masks);
}

// ---- Aliases, rewriting, routing ---------------------------------------------------------------

void TConfig::ResolveAliasRecipients(platform::TStrings& recipients) const {
    // Works in two steps: the matching mailslots are collected while replaced addresses are
    // deleted, then the names are added. If sales@ a local domain is an alias of ann and bob and
    // no mailslot is called sales, the address gives way to the two names.
    const auto slots = Mailslots();
    std::vector<std::string> collected;
    // Runs from the end because Delete moves the later entries down; a forward loop would skip the
    // entry after each deleted one.
    for (int i = recipients.GetCount() - 1; i >= 0; --i) {
        const std::string recipient = recipients.Get(i);
        bool accepted = false;
        for (const auto& slot : slots) {
            if (!slot->MatchesAlias(recipient))
                continue;
            // There is no break after a match: one alias may belong to several mailslots, and each
            // of them receives the message.
            accepted = true;
            collected.push_back(slot->Name());
        }
        // The address is dropped only if it is local and has no mailslot of its own. A remote
        // address, or one whose user part names a mailslot, stays in the list beside the alias
        // targets.
        if (accepted && IsLocalDomain(GetAddressHost(recipient)) &&
            !FindMailslot(GetAddressUser(recipient)))
            recipients.Delete(i);
    }
    // Adding after the scan keeps the new names from being matched as aliases themselves. A name
    // that is already a recipient, or was collected twice, is added once; the comparison is
    // case-sensitive.
    for (const std::string& name : collected) {
        bool held = false;
        for (int i = 0; i < recipients.GetCount() && !held; ++i)
            held = recipients.Get(i) == name;
        if (!held)
            recipients.Add(name);
    }
}

void TConfig::RewriteRecipients(platform::TStrings& recipients) const {
    const auto settings = Settings();
    for (int i = 0; i < recipients.GetCount(); ++i) {
        std::string recipient = recipients.Get(i);
        // Each rule works on the result of the rules before it, in one pass. With "a@x=b@x"
        // followed by "b@x=c@x", a@x ends as c@x; in the opposite order it ends as b@x. The order
        // of the lines therefore matters.
        for (const std::string& rule : settings->m_Rewriting) {
            std::string pattern;
            std::string replacement;
            if (!SplitRule(rule, pattern, replacement))
                continue;
            // The wildcard form is tried first. When it leaves the recipient unchanged, the rule
            // may still apply as a plain address, and then the replacement is normalised.
            const std::string substituted = WildcardSubstitute(recipient, pattern, replacement);
            if (substituted != recipient)
                recipient = substituted;
            else if (SameAddress(recipient, pattern))
                recipient = NormaliseAddress(replacement);
        }
        if (recipient != recipients.Get(i))
            recipients.Put(i, recipient);
    }
}

std::string TConfig::LookupRoute(std::string_view address) const {
    const auto settings = Settings();
    const std::string lower = LowerCase(address);
    // The local table is searched before the general one and the first matching line wins, so a
    // local route overrides a general one and specific patterns belong above broad ones.
    for (const TConfigLines* table : {&settings->m_LocalRoutingTable, &settings->m_RoutingTable}) {
        for (const std::string& rule : *table) {
            std::string pattern;
            std::string host;
            if (!SplitRule(rule, pattern, host))
                continue;
            // The address is lowered but the pattern is used as written. Whatever the substitution
            // carries from the address into the host is therefore in lower case.
            if (MatchWildcard(lower, pattern))
                return WildcardSubstitute(lower, pattern, host);
        }
    }
    return {};
}

bool TConfig::IsLocalRouteHost(std::string_view hostFileName) const {
    if (hostFileName.empty())
        return false;
    // Turns a file name back into a host name: "mail_example_com_" becomes "mail.example.com." and
    // then loses its last dot. Only one trailing dot is removed.
    std::string host = ReplaceChar(hostFileName, '_', '.');
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    for (const std::string& rule : Settings()->m_LocalRoutingTable) {
        std::string pattern;
        std::string hostTemplate;
        // Compares with the rule's right-hand side as plain text, ignoring case. Wildcards there
        // are not expanded, so only a host written out in full can match.
        if (SplitRule(rule, pattern, hostTemplate) && platform::SameText(host, hostTemplate))
            return true;
    }
    return false;
}

// ---- News gateways -----------------------------------------------------------------------------

bool TConfig::IsMailToNewsAddress(std::string_view address) const {
    // The domain is tested first, so a remote address whose user part happens to equal a local
    // group name is not taken for a gateway.
    if (!IsLocalDomain(GetAddressHost(address)))
        return false;
    const auto group = FindNewsgroup(GetAddressUser(address));
    if (!group)
        return false;
    // The group is found first and its options are read under the configuration lock, which guards
    // newsgroup fields.
    std::lock_guard lock(m_Lock);
    return group->HasOption(kNGEnableMailToNewsGW);
}

void TConfig::GatewayNewsToMail(TMailMessage& message, const platform::TStrings& newsgroups,
                                platform::TStrings& recipients) const {
    // Goes through the groups the article was posted to and adds the mail gateways of each one
    // that allows news to mail. The display texts are gathered across all groups, since the
    // message has a single To header.
    platform::TStringList toTexts;
    bool added = false;
    for (int g = 0; g < newsgroups.GetCount(); ++g) {
        const std::string entry = newsgroups.Get(g);
        // An entry without "@" is taken as a bare group name; one with "@" must be in a local
        // domain.
        if (entry.find('@') != std::string::npos && !IsLocalDomain(GetAddressHost(entry)))
            continue;
        const auto group = FindNewsgroup(GetAddressUser(entry));
        if (!group)
            continue;
        std::string groupName;
        TConfigLines gateways;
        {
            // Name and gateway lines are copied under the lock, so the filters and header work
            // below run without holding up other threads.
            std::lock_guard lock(m_Lock);
            if (!group->HasOption(kNGEnableNewsToMailGW))
                continue;
            groupName = group->m_Name;
            gateways = group->m_NGMailGateways;
        }
        // A blank sender is filled from the From header before the gateway conditions are tested.
        // Once set, it is kept for the later groups.
        if (Trim(message.GetSender()).empty())
            message.SetSender(ExtractAddress(GetHeaderField("From", &message.GetHeaderLines())));
        for (const std::string& line : gateways) {
            // A "|" anywhere in the line makes it the separator, so the part before it may contain
            // blanks. Otherwise the first blank separates address and condition.
            const char separator = line.find('|') != std::string::npos ? '|' : ' ';
            const std::size_t cut = line.find(separator);
            const std::string first = line.substr(0, cut);
            const std::string condition =
                cut == std::string::npos ? std::string() : line.substr(cut + 1);
            const std::string address = WithoutBlanks(first.substr(0, first.find('=')));
            std::string display = Trim(
                first.substr(first.rfind('=') == std::string::npos ? 0 : first.rfind('=') + 1));
            // Reached when nothing follows the "=": the To text then shows the group rather than
            // the gateway address.
            if (display.empty())
                display = FormatNamedAddress(NormaliseAddress(groupName), groupName);
            // An address already listed is skipped before the filter runs, so a gateway shared by
            // two groups gets one copy.
            if (address.empty() || recipients.IndexOf(address) >= 0)
                continue;
            if (!message.MatchesFilter(condition))
                continue;
            recipients.Add(address);
            if (toTexts.IndexOf(display) < 0)
                toTexts.Add(display);
            added = true;
        }
    }
    // Written once, after all groups, and only if a gateway was added; otherwise the existing To
    // header is left alone.
    if (added)
        SetHeaderField("From", "To", &message.GetHeaderLines(), JoinStringsBy(toTexts, "; "));
}

std::string TConfig::NewsHostForOutboxFile(std::string_view fileName) const {
    // The host part of an outbox file name follows the last "~"; a name without one is taken
    // whole.
    const std::size_t tilde = fileName.rfind('~');
    const std::string_view wanted =
        tilde == std::string_view::npos ? fileName : fileName.substr(tilde + 1);
    {
        std::lock_guard lock(m_Lock);
        // The file name holds the converted form of the host name, so each configured name is
        // converted the same way before comparing. If no host matches, the default news host is
        // returned.
        for (const auto& host : m_Objects.m_NewsHosts)
            if (platform::SameText(SafeFileName(host->m_Name), wanted))
                return host->m_Name;
    }
    return Settings()->m_NNTPDefaultHost;
}

void TConfig::GetMailslotNames(platform::TStrings& names, std::string_view excluded) const {
    std::lock_guard lock(m_Lock);
    // The limit counts entries looked at, not names added: skipped mailslots use it up as well.
    for (int i = 0; i < static_cast<int>(m_Mailslots.size()) && i < kMaxListedNames; ++i) {
        const auto& slot = m_Mailslots[static_cast<std::size_t>(i)];
        const std::int32_t type = slot->ObjectType();
        if (platform::SameText(slot->m_Name, excluded) || type == TConfigMailslot::kMailServer ||
            type == TConfigMailslot::kNewsServer)
            continue;
        names.Add(slot->m_Name);
    }
    const auto& groups = m_Objects.m_Newsgroups;
    for (int i = 0; i < static_cast<int>(groups.size()) && i < kMaxListedNames; ++i) {
        const auto& group = groups[static_cast<std::size_t>(i)];
        // A newsgroup is listed beside the mailslots only when it accepts mail, since only then
        // can it be a destination.
        if (group->HasOption(kNGEnableMailToNewsGW))
            names.Add(group->m_Name);
    }
}

// ---- Users -------------------------------------------------------------------------------------

std::shared_ptr<TConfigUser> TConfig::FindUser(std::string_view name) const {
    // An unknown name gives the guest user, so a non-null result does not prove that the name
    // exists. The result is null only when there is no guest user either.
    std::lock_guard lock(m_Lock);
    for (const auto& user : m_Objects.m_Users)
        if (platform::SameText(user->m_Name, name))
            return user;
    return m_Objects.m_GuestUser;
}

std::shared_ptr<TConfigUser> TConfig::FindUserById(std::int32_t id) const {
    std::lock_guard lock(m_Lock);
    for (const auto& user : m_Objects.m_Users)
        if (user->m_Id == id)
            return user;
    // Unlike the search by name, an unknown id does not fall back to the guest; the guest is
    // returned only for its own id.
    if (m_Objects.m_GuestUser && m_Objects.m_GuestUser->m_Id == id)
        return m_Objects.m_GuestUser;
    return nullptr;
}

TConfigUser TConfig::CopyUser(const TConfigUser& user) const {
    std::lock_guard lock(m_Lock);
    return TConfigUser::CreateCopy(user);
}

std::string TConfig::GetUserProperty(const TConfigUser& user, std::string_view path) const {
    std::lock_guard lock(m_Lock);
    return user.GetProperty(path);
}

void TConfig::SetUserProperty(TConfigUser& user, std::string_view path, std::string_view value) {
    std::lock_guard lock(m_Lock);
    // The preferences are compared before and after, so a path that names nothing, or a value
    // equal to the old one, does not mark the configuration changed on their account.
    const TConfigLines before = user.m_Prefs;
    user.SetProperty(path, value);
    if (user.m_Prefs != before)
        MarkChanged();
}

void TConfig::RemoveUser(const std::shared_ptr<TConfigUser>& user) {
    if (!user)
        return;
    std::lock_guard lock(m_Lock);
    // The mailslots are released before the user is erased, all under one lock, so no other thread
    // holding it sees an owner id without a user. The order is configuration lock first, then
    // mailslot lock; the reverse could deadlock.
    for (const auto& slot : m_Mailslots) {
        std::lock_guard slotLock(slot->m_Lock);
        if (slot->m_UserOwner != user->m_Id)
            continue;
        slot->m_UserOwner = 0;
        // Ownership has changed, so the mailslot's store no longer counts as saved.
        slot->m_StoreSaved = false;
    }
    auto& users = m_Objects.m_Users;
    // Compares pointers, not ids: a copy made by CopyUser removes nothing from the list, although
    // the mailslots with its id lose their owner.
    users.erase(std::remove(users.begin(), users.end(), user), users.end());
    MarkChanged();
}

void TConfig::CountMailslotsPerOwner(platform::TStringList& owners, std::int32_t type) const {
    std::lock_guard lock(m_Lock);
    // Sorting must be on before the first entry, because Find below relies on it. The ids are
    // sorted as text, so "10" comes before "2".
    owners.SetSorted(true);
    // Each user starts at 0, which keeps users without a mailslot in the result. With users 1 and
    // 2 and mailslots owned by 1, 1 and 0, the counts are 1 for "0", 2 for "1" and 0 for "2".
    for (const auto& user : m_Objects.m_Users)
        owners.AddObject(std::to_string(user->m_Id), 0);
    for (const auto& slot : m_Mailslots) {
        if (slot->ObjectType() != type)
            continue;
        const std::string owner = std::to_string(slot->UserOwner());
        int index = 0;
        if (owners.Find(owner, index))
            owners.PutObject(index, owners.GetObject(index) + 1);
        else
            owners.AddObject(owner, 1);
    }
}

std::int32_t TConfig::FindUserWithoutMailbox() const {
    platform::TStringList owners;
    CountMailslotsPerOwner(owners, TConfigMailslot::kMailbox);
    // Only an entry made from the user list can still be 0, as any other owner is added with a
    // count of 1. The first in text order wins, and -1 means that no user is without a mailbox.
    for (int i = 0; i < owners.GetCount(); ++i)
        if (owners.GetObject(i) == 0)
            return StrToIntDef(owners.Get(i), -1);
    return -1;
}

std::vector<TUserChoice> TConfig::ListOwnerChoices(std::int32_t userId, std::int32_t type,
                                                   int& selected) const {
    std::vector<TUserChoice> choices;
    // CountMailslotsPerOwner takes this lock again on the same thread, so m_Lock has to stay a
    // recursive mutex.
    std::lock_guard lock(m_Lock);
    if (type == TConfigMailslot::kMailbox) {
        platform::TStringList owners;
        CountMailslotsPerOwner(owners, type);
        for (int i = 0; i < owners.GetCount(); ++i) {
            const std::int32_t id = StrToIntDef(owners.Get(i), -1);
            // A user who already has a mailbox is not offered another; the current owner is kept
            // so that the present choice can still be shown.
            if (id != userId && owners.GetObject(i) > 0)
                continue;
            // Owner ids that belong to no user, such as 0 for an unowned mailslot, find no match
            // here and add no choice.
            for (const auto& user : m_Objects.m_Users)
                if (user->m_Id == id)
                    choices.push_back({user->m_Description, id});
        }
    } else {
        for (const auto& user : m_Objects.m_Users)
            choices.push_back({user->m_Description, user->m_Id});
    }
    // 0 is also the answer when the user is not among the choices or there are none, so test the
    // list for emptiness before using it as an index.
    selected = 0;
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].m_Id == userId)
            selected = static_cast<int>(i);
    return choices;
}

bool TConfig::CanUserAccess(std::int32_t ownerId, std::int32_t visibility,
                            std::int32_t userId) const {
    // The privilege is tested before the visibility, so a system administrator also reaches
    // private items of other users. An id without a user record simply has no privilege.
    const auto user = FindUserById(userId);
    if (user && user->HasPrivilege(kPrivSystemAdministration))
        return true;
    if (visibility == TConfigMailslot::kVisibilityPublic)
        return true;
    if (visibility == TConfigMailslot::kVisibilityProtected)
        return userId != kGuestId;
    if (visibility == TConfigMailslot::kVisibilityPrivate)
        return userId == ownerId;
    // A visibility value outside the three known ones denies access.
    return false;
}

bool TConfig::CanUserAccess(const TConfigMailslot& mailslot, std::int32_t userId) const {
    return CanUserAccess(mailslot.UserOwner(), mailslot.Visibility(), userId);
}

bool TConfig::CanUserAccess(const TConfigCrawler& crawler, std::int32_t userId) const {
    std::int32_t owner = 0;
    std::int32_t visibility = 0;
    {
        // Both fields are read under one lock so that they belong together; the decision is then
        // made on the copies.
        std::lock_guard lock(m_Lock);
        owner = crawler.m_UserOwner;
        visibility = crawler.m_Visibility;
    }
    return CanUserAccess(owner, visibility, userId);
}

// ---- Schedules and dial-up accounts ------------------------------------------------------------

std::shared_ptr<TSchedule> TConfig::GetNextSchedule(bool mailWaiting, TDateTime lastOnline,
                                                    TDateTime after) const {
    // The event time comes from a callback in the environment; without it no schedule can be
    // ranked, so the result is the same as with schedules switched off.
    if (!Settings()->m_RASScheduleEnable || !m_Env.m_NextEventTime)
        return nullptr;
    // The candidates are copied out so that the callback and the message count run without the
    // configuration lock. The shared pointers keep a schedule alive if it is removed meanwhile.
    std::vector<std::shared_ptr<TSchedule>> candidates;
    {
        std::lock_guard lock(m_Lock);
        for (const auto& schedule : m_Objects.m_RASSchedules) {
            const TScheduleFields fields = schedule->Fields();
            // A schedule marked to run only if there is mail is left out while none is waiting.
            if (fields.m_Active && (mailWaiting || !fields.m_IfMail))
                candidates.push_back(schedule);
        }
    }
    if (candidates.empty())
        return nullptr;
    const bool highPriorityWaiting = MailServices().CountOutgoingMessages(true) > 0;
    std::shared_ptr<TSchedule> kept;
    TDateTime best = kNoSchedule;
    for (const auto& schedule : candidates) {
        const TDateTime next =
            m_Env.m_NextEventTime(*schedule, mailWaiting, highPriorityWaiting, lastOnline, after);
        // The strict comparison lets the earlier schedule in the list win a tie. A schedule whose
        // time is not before kNoSchedule is never kept, so the result can be null despite
        // candidates.
        if (next < best) {
            best = next;
            kept = schedule;
        }
    }
    return kept;
}

std::string TConfig::GetRASAccount(std::string_view entry) const {
    // Entries and user names come from one snapshot; taken from two, their lines might no longer
    // correspond.
    const auto settings = Settings();
    return ParallelLine(settings->m_RASEntries, settings->m_RASUserNames, entry);
}

std::string TConfig::GetRASPassword(std::string_view entry) const {
    const auto settings = Settings();
    return ParallelLine(settings->m_RASEntries, settings->m_RASPasswords, entry);
}

std::string TConfig::GetNextRASEntry(std::string_view entry) const {
    const auto settings = Settings();
    const TConfigLines& entries = settings->m_RASEntries;
    if (entries.empty())
        return std::string(entry);
    const auto at = std::find(entries.begin(), entries.end(), entry);
    if (at == entries.end())
        return entries.front();
    const std::size_t next = static_cast<std::size_t>(at - entries.begin()) + 1;
    // The remainder wraps the last entry to the first: of three entries, the one at index 2 gives
    // 3 % 3 = 0. A single entry follows itself.
    return entries[next % entries.size()];
}

void TConfig::AdvanceRASEntry() {
    // Held from reading the current entry to storing the next, so two calls at once move on two
    // entries instead of both stepping from the same one.
    std::lock_guard lock(m_Lock);
    const auto settings = Settings();
    if (settings->m_RASEntries.empty() || !settings->m_RASAutoCorrect)
        return;
    const std::string next = GetNextRASEntry(settings->m_RASEntry);
    ChangeSettings([&next](TServerSettings& s) { s.m_RASEntry = next; });
}

// ---- Finger clients ----------------------------------------------------------------------------

std::shared_ptr<TConfigFinger> TConfig::FindFingerClient(std::string_view account) const {
    std::lock_guard lock(m_Lock);
    for (const auto& client : m_Objects.m_FingerClients)
        if (platform::SameText(client->m_Account, account))
            return client;
    return nullptr;
}

void TConfig::DeleteFingerClient(std::string_view account) {
    std::lock_guard lock(m_Lock);
    auto& clients = m_Objects.m_FingerClients;
    const auto at = std::find_if(clients.begin(), clients.end(), [account](const auto& c) {
        return platform::SameText(c->m_Account, account);
    });
    if (at != clients.end()) {
        // Copied before the erase, which may destroy the record. The copy has the account's stored
        // spelling, which can differ in case from the argument, and the file name is built from
        // it.
        const std::string name = (*at)->m_Account;
        clients.erase(at);
        // The record file is named after the account; an account that could name another file
        // has none.
        if (platform::IsSafeNameComponent(name)) {
            // The client has already left the list, so a failed file deletion is logged and does
            // not bring it back.
            try {
                const std::string path = HostPath("finger\\client\\" + name);
                if (platform::FileExists(path))
                    platform::DeleteFile(path);
            } catch (const std::exception& e) {
                StorageLogException(e.what(), "Deleting finger client " + name);
            }
        }
    }
    MarkChanged();
}

// ---- INI passwords -----------------------------------------------------------------------------

std::string TConfig::ScrambleINIPassword(std::string_view text) const {
    // The storage:: prefix selects the free function; without it the lookup would stop at this
    // member, which takes one argument.
    return storage::ScrambleINIPassword(text, Settings()->m_LocalHost);
}

std::string TConfig::UnscrambleINIPassword(std::string_view text) const {
    return storage::UnscrambleINIPassword(text, Settings()->m_LocalHost);
}

// ---- The message-helper adapter ----------------------------------------------------------------

std::string TConfigMessageConfig::LocalHost() const {
    // These getters each take a fresh snapshot, so two calls in a row may see different settings.
    // Code that needs values that belong together should take one snapshot itself.
    return m_config.Settings()->m_LocalHost;
}
std::vector<std::string> TConfigMessageConfig::Aliases() const {
    return m_config.Settings()->m_Aliases;
}
int TConfigMessageConfig::BounceOption() const {
    return m_config.Settings()->m_BounceOption;
}
std::string TConfigMessageConfig::BounceUser() const {
    return m_config.Settings()->m_BounceUser;
}
std::string TConfigMessageConfig::BounceSite() const {
    return m_config.Settings()->m_BounceSite;
}
std::string TConfigMessageConfig::NewMailboxTemplate() const {
    return m_config.Settings()->m_NewMailboxTemplate;
}
bool TConfigMessageConfig::DescriptiveNames() const {
    return m_config.Settings()->m_DescriptiveNames;
}

std::string TConfigMessageConfig::ServerName() const {
    // Uses the same fallback as TConfig::GetPostmasterAddress, so both show the same server name.
    const auto settings = m_config.Settings();
    return settings->m_ServerName.empty() ? ServerDisplayName(settings->m_LocalHost)
                                          : settings->m_ServerName;
}

std::string TConfigMessageConfig::MakeUniqueId() {
    return m_config.MakeUniqueId();
}
std::string TConfigMessageConfig::GetPostmasterAddress() const {
    return m_config.GetPostmasterAddress();
}

bool TConfigMessageConfig::MailslotExists(const std::string& name) const {
    return m_config.FindMailslot(name) != nullptr;
}

void TConfigMessageConfig::GetMailslotNames(std::vector<std::string>& names) const {
    const auto all = m_config.MailslotNames();
    // Appends to what the caller already has in the list. The names come from MailslotNames, not
    // from TConfig::GetMailslotNames with its exclusions and newsgroups.
    names.insert(names.end(), all.begin(), all.end());
}

bool TConfigMessageConfig::AnyMailslotMatchesAlias(const std::string& address) const {
    for (const auto& slot : m_config.Mailslots())
        if (slot->MatchesAlias(address))
            return true;
    return false;
}

bool TConfigMessageConfig::MailboxHasExtraAddress(const std::string& mailbox,
                                                  const std::string& address) const {
    const auto slot = m_config.FindMailslot(mailbox);
    // A missing mailbox gives false, the same as a mailbox without that address.
    return slot && slot->MatchesAlias(address);
}

bool TConfigMessageConfig::IsMailToNewsAddress(const std::string& address) const {
    return m_config.IsMailToNewsAddress(address);
}

bool TConfigMessageConfig::NewsgroupExists(const std::string& name) const {
    return m_config.FindNewsgroup(name) != nullptr;
}

bool TConfigMessageConfig::CreateMailbox(const std::string& name, const std::string& templateName) {
    try {
        const auto source = m_config.FindMailslot(templateName);
        // An unknown template passes a null source on to the copy. A template that was found is
        // released only afterwards, because the copy reads from it.
        auto slot = TConfigMailslot::CreateCopy(name, source.get(), &m_config);
        if (source)
            m_config.ReleaseMailslot(source);
        {
            // The copied password and owner are replaced before AddMailslot makes the mailbox
            // visible, so no other thread can find it with the template's values.
            std::lock_guard lock(slot->m_Lock);
            // Made for whoever mail was sent to: no one may log in with the template's
            // password or read it as the template's owner.
            slot->m_Password = UnusablePassword();
            slot->m_UserOwner = 0;
        }
        return m_config.AddMailslot(slot);
    } catch (const std::exception& e) {
        // Exceptions stop here: the caller learns of a failure only through false, and the reason
        // is in the log.
        StorageLogException(e.what(), "Creating mailbox " + name);
        return false;
    }
}

void TConfigMessageConfig::SaveConfiguration() {
    m_config.Save();
}

void InstallConfigMessageConfig(TConfig& config) {
    // Each call adds a new adapter and makes it current; earlier ones stay in the list. The
    // adapter works on the given configuration, which must outlive every use of it.
    std::lock_guard lock(g_adapterLock);
    Adapters().push_back(std::make_unique<TConfigMessageConfig>(config));
    SetMessageConfig(Adapters().back().get());
}

void UninstallConfigMessageConfig() {
    // Only the current pointer is cleared. The adapter itself stays in the list, so a caller that
    // fetched it just before does not hold a dangling pointer.
    SetMessageConfig(nullptr);
}

} // namespace vorlix::storage
