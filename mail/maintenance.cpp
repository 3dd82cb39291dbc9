// maintenance.cpp - mailbox expiry, mail-group accounting, released and resent messages, the
// loop notice, the address-in-list test and the address-text check.
#include "mail/maintenance.h"

#include "mail/digest.h"
#include "mail/localdelivery.h"
#include "mail/mlistcheck.h"
#include "mail/sendlimits.h"
#include "mail/sendtemplate.h"
#include "platform/sync.h"
#include "runtime/eventreport.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configmailgroup.h"
#include "storage/configmailslot.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vorlix::mail {

using storage::TConfig;
using storage::TConfigMailslot;
using storage::TDateTime;
using storage::TMailGroup;
using storage::TMailMessage;

namespace {

// Ages are kept in hours while a TDateTime counts in days, so an age is divided by this: 36 hours
// become 1.5.
constexpr double kHoursPerDay = 24.0;
// Period dates further than this from now are taken as damaged and brought back.
constexpr double kPeriodSanityDays = 1000.0;

// The store of a mailslot.
std::string MailslotStore(const std::string& name) {
    // The name is joined unchecked, so it has to come from the configuration: expiry reads it from
    // the mailslot itself, and the actions on stored messages go through ConfiguredMailslotName.
    return std::string(kInboxFolder) + name + "\\";
}

// Replaces each "%s" of the format, in order, by the next argument.
std::string FormatTexts(std::string format, const std::vector<std::string>& arguments) {
    std::size_t at = 0;
    for (const std::string& argument : arguments) {
        at = format.find("%s", at);
        // Arguments left over when the places run out are dropped; places left over when the
        // arguments run out keep their "%s".
        if (at == std::string::npos)
            break;
        format.replace(at, 2, argument);
        // The search goes on behind the inserted text, so a "%s" inside an argument is not filled
        // in turn: "A %s B %s" with the arguments "%s" and "x" gives "A %s B x".
        at += argument.size();
    }
    return format;
}

// The name of a mailslot of the server's configuration, as it stands there; empty when the
// configuration has none of that name. Names from outside reach a store path only this way.
std::string ConfiguredMailslotName(const std::string& name) {
    TConfig* config = runtime::ServerConfig();
    if (!config)
        return {};
    const auto mailslot = config->FindMailslot(name);
    if (!mailslot)
        return {};
    // Copied before the mailslot is handed back, so the caller holds a plain text and has nothing
    // to release.
    std::string found = mailslot->Name();
    config->ReleaseMailslot(mailslot);
    return found;
}

// ---- expiry ----------------------------------------------------------------------------------

// What expiry needs of the mailslot, read under its lock.
struct TExpirySettings {
    std::string name;
    std::string description;
    std::string maintainer;
    std::string forwardTo;
    // The age in hours at which a message expires; TakeExpiryRun refuses the run when it is 0 or
    // less.
    int hours = 0;
    bool notify = false;
    bool forward = false;
};

// Reads the settings and stamps the run; false when the run is not due (or no age is set).
bool TakeExpiryRun(TConfigMailslot& mailslot, TExpirySettings& settings, TDateTime now) {
    std::lock_guard lock(mailslot.m_Lock);
    // The settings are filled in before the tests, so the caller has the name for its log lines
    // even when the run is refused.
    settings.name = mailslot.m_Name;
    settings.description = mailslot.m_Description;
    settings.maintainer = mailslot.m_Maintainer;
    settings.forwardTo = storage::Trim(mailslot.m_ExpireForward);
    settings.hours = mailslot.m_AutoDeleteAfter;
    settings.notify = (mailslot.m_Options & TConfigMailslot::kMBExpireNotify) != 0;
    settings.forward = (mailslot.m_Options & TConfigMailslot::kMBExpireForward) != 0;
    // An age of 0 (the value of a new or imported mailbox) would take every message at once.
    if (settings.hours <= 0)
        return false;
    // Up to 3 hours the runs are a quarter of the age apart: 3 hours give 0.03125 days, or 45
    // minutes, and 1 hour gives 15 minutes. From 4 hours on there is one run a day, so a message
    // with an age of 4 hours may stay for about 28.
    const double interval =
        settings.hours > 3 ? 1.0 : static_cast<double>(settings.hours) / 4.0 / kHoursPerDay;
    // A last run in the future (the clock was set back) does not hold expiry off.
    const TDateTime last = mailslot.m_LastExpiry;
    if (last <= now && now - last < interval)
        return false;
    // Stamped under the same lock as the test, so a second caller finds the run taken. It is
    // stamped before the work, so a run that then fails is tried again after the next interval and
    // not at once.
    mailslot.m_LastExpiry = now;
    return true;
}

// One old entry of the store, copied under the store lock.
struct TOldEntry {
    std::string name;
    std::string description;
};

// The entry at the index when it is older than the cut-off; false at the end of the store or
// at the first entry that is not.
bool OldEntryAt(storage::TAFSDirectory& store, int index, TDateTime cutoff, TOldEntry& entry) {
    // The lock covers just the lookup and the two copies; the entry pointer is not used after it,
    // so the slow work on the message runs without it.
    platform::TCriticalSectionGuard guard(store.StoreLock());
    const storage::TAFSDirectoryEntry* found = store.GetEntry(index);
    // An entry dated exactly at the cut-off stays. As the caller stops at the first false, entries
    // behind a younger one are not looked at in this run.
    if (!found || !(found->m_date < cutoff))
        return false;
    entry.name = found->m_name;
    entry.description = found->m_description;
    return true;
}

// Notifies and forwards one old message; false when it must stay for another run.
bool DealWithOldEntry(storage::TAFSDirectory& store, const TOldEntry& entry,
                      const TExpirySettings& settings) {
    // With neither option on, the message is not even loaded, so an entry that cannot be read
    // still expires. With one of them on, such an entry stays.
    if (!settings.notify && !settings.forward)
        return true;
    auto message = storage::LoadMessageFromDirectory(store, entry.name, true);
    if (!message)
        return false;
    if (settings.notify) {
        platform::TStringList variables;
        variables.Add("MAILBOX=" + settings.name);
        SendTemplate(kExpiryNotifyTemplate, settings.name, message.get(),
                     storage::mcMailboxNotification, 0, message->GetSender(), settings.maintainer,
                     storage::FormatNamedAddress(settings.name, settings.description),
                     kExpiryNotifySubject, variables);
    }
    // With the option on but no address set there is nowhere to forward to, and the message
    // expires as if the option were off.
    if (settings.forward && !settings.forwardTo.empty()) {
        // The recipients the message was loaded with are replaced, or it would be routed to them
        // as well.
        message->GetRecipients().Clear();
        message->AddRecipient(settings.forwardTo);
        if (!RouteMailMessage(*message, 0).Succeeded()) {
            runtime::LogNamedEvent(runtime::lcMailboxes | runtime::lcErrors, settings.name,
                                   "Expired message " + entry.name + " could not be forwarded to " +
                                       settings.forwardTo + "; it stays for the next run");
            return false;
        }
    }
    return true;
}

// ---- accounting ------------------------------------------------------------------------------

// The mailslots whose accounting group is the group.
std::vector<std::shared_ptr<TConfigMailslot>> AccountedMailboxes(TConfig& config,
                                                                 const TMailGroup& group) {
    std::vector<std::shared_ptr<TConfigMailslot>> found;
    for (const auto& mailslot : config.Mailslots()) {
        // Compares the objects and not their names, so the group must be the configuration's own;
        // a mailslot without an accounting group yields null and matches none.
        if (GetMailslotAccountingGroup(config, *mailslot).get() == &group)
            found.push_back(mailslot);
    }
    return found;
}

// Moves a date from the period lengths: daily, weekly, monthly, yearly (any other value is
// taken as daily, so that the period always moves on).
TDateTime NextPeriodAfter(TDateTime date, int period) {
    // Weekly is 1, monthly 2 and yearly 3. A month end is shortened where needed: 31 January moved
    // by a month becomes 28 February, or the 29th in a leap year.
    switch (period) {
    case 1:
        return AddPeriod(date, 0, 0, 7);
    case 2:
        return AddPeriod(date, 0, 1, 0);
    case 3:
        return AddPeriod(date, 1, 0, 0);
    default:
        return AddPeriod(date, 0, 0, 1);
    }
}

// Settles one group in steps: test whether it is due, gather its mailboxes, copy the settings,
// send the report, clear the counters, move the period on. The configuration lock is taken afresh
// for the short steps and is not held here while a report is sent or a mailbox is locked.
void AccountGroup(TConfig& config, TMailGroup& group, const TMailGroup* accountNow) {
    const TDateTime now = storage::Now();
    {
        std::lock_guard lock(config.Lock());
        // The group given as accountNow is settled before its period has run out, but not when its
        // accounting is switched off. It is compared by address, so null picks no group out.
        if (!group.m_EnableAccounting || !(now > group.m_NextPeriod || &group == accountNow))
            return;
    }
    const auto mailboxes = AccountedMailboxes(config, group);

    std::string name;
    std::string description;
    std::string reportTo;
    std::int32_t id = 0;
    bool sendReport = false;
    TDateTime last = 0;
    TDateTime next = 0;
    {
        std::lock_guard lock(config.Lock());
        // A damaged start is put at one day ago and a damaged end at now, so the report shows a
        // period of a day or so instead of an absurd one.
        if (std::fabs(now - group.m_LastPeriod) > kPeriodSanityDays)
            group.m_LastPeriod = now - 1.0;
        if (std::fabs(now - group.m_NextPeriod) > kPeriodSanityDays)
            group.m_NextPeriod = now;
        // Copied under the lock, so the report can be put together and sent without holding it.
        name = group.m_Name;
        description = group.m_Description;
        reportTo = storage::Trim(group.m_ReportTo);
        id = group.m_Id;
        sendReport = group.m_SendReport;
        last = group.m_LastPeriod;
        next = group.m_NextPeriod;
    }

    // A group without mailboxes sends no report and has nothing to clear, but its period still
    // moves on below.
    if (!mailboxes.empty()) {
        if (sendReport) {
            platform::TStringList variables;
            variables.Add("MAILGROUP=" + std::to_string(id));
            variables.Add("DESC=" + description);
            const std::string to =
                reportTo.empty() ? storage::MessageConfig().GetPostmasterAddress() : reportTo;
            SendTemplate(
                kAccountingTemplate, name, nullptr, storage::mcAccountingReport, 0, to, "", "",
                FormatTexts(kAccountingSubjectFormat,
                            {name, storage::FormatLocalDate(last), storage::FormatLocalDate(next)}),
                variables);
        }
        // The counters are cleared after the report has been handed to SendTemplate, because the
        // figures of the period are gone from here on. They are cleared without a report too, when
        // the group wants none.
        for (const auto& mailbox : mailboxes) {
            {
                // The lock the sent-mail accounting raises the counters under.
                std::lock_guard lock(mailbox->m_Lock);
                mailbox->m_AccountingMessages = 0;
                mailbox->m_AccountingVolume = 0;
                mailbox->m_AccountingWarning = false;
            }
            mailbox->MarkChanged();
        }
    }

    {
        std::lock_guard lock(config.Lock());
        // A group settled early closes its period now: monthly, due on 1 June and settled on 20
        // May, it gets 20 May as its last date and 20 June as its next.
        if (group.m_NextPeriod > now || std::fabs(now - group.m_NextPeriod) > kPeriodSanityDays)
            group.m_NextPeriod = now;
        group.m_LastPeriod = group.m_NextPeriod;
        // Counts from the planned date and not from now, which keeps the rhythm: due on 1 June and
        // settled on 3 June, a monthly group is next due on 1 July. It moves one step a run, so a
        // daily group that stood still for five days needs several runs to catch up.
        group.m_NextPeriod = NextPeriodAfter(group.m_NextPeriod, group.m_AccountingPeriod);
    }
    config.MarkChanged();
}

// Accounts the children of the group, each before its own children.
void AccountChildren(TConfig& config, const std::shared_ptr<TMailGroup>& parent,
                     const TMailGroup* accountNow) {
    std::vector<std::shared_ptr<TMailGroup>> children;
    {
        std::lock_guard lock(config.Lock());
        // A copy of the list, so the lock is free during the accounting; the shared pointers keep
        // the groups alive even if the tree changes meanwhile.
        children = parent->Children();
    }
    for (const auto& child : children) {
        std::string name;
        {
            std::lock_guard lock(config.Lock());
            name = child->m_Name;
        }
        // A failure ends the work for this group and skips its children, while its siblings are
        // still accounted.
        try {
            AccountGroup(config, *child, accountNow);
            AccountChildren(config, child, accountNow);
        } catch (...) {
            runtime::LogCurrentException("Accounting for " + name);
        }
    }
}

// ---- the address-text check ------------------------------------------------------------------

bool IsAddressTextChar(unsigned char c) {
    // Plain ranges do not depend on the locale. Every byte of a non-ASCII character is outside
    // them, so such letters are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '_' || c == '.' || c == '@';
}

// The character at the index for a message: a whole UTF-8 sequence when one starts there.
std::string CharacterAt(std::string_view text, std::size_t at) {
    // The index must lie inside the text; it is not checked here.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead < 0xF8)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    std::size_t end = at + 1;
    // Takes continuation bytes only, and no more than the lead byte announces. A sequence cut
    // short by the end of the text or by another character gives the bytes there are and does not
    // read past the end.
    while (end < text.size() && end < at + length &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return std::string(text.substr(at, end - at));
}

// Keeps the message box together with the lock that guards it, as one thread may set it while
// another is showing a message.
struct TMessageBoxSlot {
    std::mutex lock;
    TAddressTextMessageBox messageBox;
};

TMessageBoxSlot& MessageBoxSlot() {
    static TMessageBoxSlot slot;
    return slot;
}

const char* InvalidTextMessage(int kind) {
    switch (kind) {
    case kAddressTextUser:
        return kInvalidUserName;
    case kAddressTextHost:
        return kInvalidHostName;
    case kAddressTextFinger:
        return kInvalidFingerAddress;
    default:
        return kInvalidAddress;
    }
}

} // namespace

// ---- expiry ------------------------------------------------------------------------------------

void ExpireMailbox(TConfigMailslot& mailslot) {
    // Declared outside the try so that the handler can name the mailbox; it is still empty when
    // the failure came before the settings were read.
    std::string name;
    try {
        TExpirySettings settings;
        const TDateTime now = storage::Now();
        const bool due = TakeExpiryRun(mailslot, settings, now);
        name = settings.name;
        if (!due)
            return;
        // Uses the same moment as the stamp of the run: at 36 hours, whatever is older than now
        // less 1.5 days goes.
        const TDateTime cutoff = now - static_cast<double>(settings.hours) / kHoursPerDay;
        storage::TAFSDatabase* database = storage::MessageDatabase();
        if (!database)
            throw std::runtime_error("the message store is not open");
        storage::TAFSStoreGuard store = database->HoldVolumeDirectory(MailslotStore(name));
        if (!store)
            throw std::runtime_error("the store " + MailslotStore(name) + " could not be opened");

        // The entries dealt with go even when a later one fails.
        std::vector<std::string> expired;
        try {
            TOldEntry entry;
            // Entries are read by index, so nothing is deleted inside the loop: a deletion would
            // move the following entries down and the next index would skip one.
            for (int index = 0; OldEntryAt(*store, index, cutoff, entry); ++index) {
                runtime::LogNamedEvent(runtime::lcMailboxes, name,
                                       "Expiring message " + entry.name + " : " +
                                           entry.description);
                if (DealWithOldEntry(*store, entry, settings))
                    expired.push_back(entry.name);
            }
        } catch (...) {
            runtime::LogCurrentException("Expiring mail for " + name);
        }
        int deleted = 0;
        for (const std::string& entryName : expired)
            if (store->DeleteFile(entryName))
                ++deleted;
        // Compacting is left out when no entry was really deleted, since there is no space to win
        // back.
        if (deleted > 0)
            store->CompactVolume();
    } catch (...) {
        runtime::LogCurrentException("Expiring mail for " + name);
    }
}

// ---- accounting --------------------------------------------------------------------------------

void RunMailGroupAccounting(const TMailGroup* accountNow) {
    try {
        TConfig* config = runtime::ServerConfig();
        if (!config)
            return;
        // The root only holds the tree together here: accounting begins with its children, and the
        // root itself gets no report and no period.
        const auto root = config->MailGroupRoot();
        if (root)
            AccountChildren(*config, root, accountNow);
    } catch (...) {
        runtime::LogCurrentException("Preparing for accounting");
    }
}

// Adds the days first, then the months and years, and shortens the day last to fit the month
// reached. The time of day is lost, as only year, month and day are put together again.
TDateTime AddPeriod(TDateTime date, int years, int months, int days) {
    int year = 0;
    int month = 0;
    int day = 0;
    storage::DecodeDate(date + days, year, month, day);
    const int monthIndex = month - 1 + months;
    // C++ division cuts towards zero, so months below 0 need their own formula to round down.
    // November plus 3 gives index 13, carry 1 and February of the next year; January minus 1 gives
    // index -1, carry -1 and December of the year before.
    const int carry = monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12);
    year += carry + years;
    month = monthIndex - carry * 12 + 1;
    // Must come after the year is final, because February depends on it: 29 February 2024 plus a
    // year gives 28 February 2025. A shortened day does not grow back, so a monthly period that
    // went from 31 January to 28 February goes on to 28 March.
    day = std::min(day, storage::DaysInMonth(year, month));
    return storage::EncodeDate(year, month, day);
}

namespace {

// A list whose automatic address check is on and whose next check date has passed (the option
// bit means something else for other kinds).
bool IsAddressCheckDue(TConfigMailslot& mailslot) {
    // The kind, the option and the date are read under one lock, so they belong together; it is
    // released before the caller sends the checks.
    std::lock_guard lock(mailslot.m_Lock);
    return mailslot.m_ObjectType == TConfigMailslot::kMailingList &&
           (mailslot.m_Options & TConfigMailslot::kMLAutoVerify) != 0 &&
           mailslot.m_NextVerify <= storage::Now();
}

} // namespace

// One round over the mailslots, then the mail groups and the server's reports. Expiry and group
// accounting test their own dates, so rounds may come far more often than the work is due.
void CycleMailboxMaintenance() {
    TConfig* config = runtime::ServerConfig();
    if (!config)
        return;
    for (const auto& mailslot : config->Mailslots()) {
        const std::int32_t kind = mailslot->ObjectType();
        // The digest bits mean something else on other kinds.
        if (kind == TConfigMailslot::kMailingList &&
            mailslot->HasOption(TConfigMailslot::kMLDigest) &&
            mailslot->HasOption(TConfigMailslot::kMLDigestTime))
            DeliverDigest(*mailslot, false);
        // Archives share the expiry option and settings with mailboxes, so both kinds go through
        // the same run.
        if ((kind == TConfigMailslot::kMailbox || kind == TConfigMailslot::kArchive) &&
            mailslot->HasOption(TConfigMailslot::kMBExpireMail))
            ExpireMailbox(*mailslot);
        mailslot->RunDueReport();
        if (IsAddressCheckDue(*mailslot))
            SendSubscriptionChecks(*mailslot);
        // Comes after the last use of the mailslot in the round.
        config->ReleaseMailslot(mailslot);
    }
    // Null settles only the groups whose period has run out.
    RunMailGroupAccounting(nullptr);
    runtime::SendDueServerReports(*config);
}

// ---- actions on stored messages ---------------------------------------------------------------

void ReleaseModeratedMessage(const std::string& slotName, const std::string& messageName) {
    try {
        const std::string name = ConfiguredMailslotName(slotName);
        storage::TAFSDatabase* database = storage::MessageDatabase();
        if (name.empty() || !database)
            return;
        // Held until the end, over the routing as well, so the entry deleted after a successful
        // release is looked up in the same store.
        storage::TAFSStoreGuard store = database->HoldVolumeDirectory(MailslotStore(name));
        if (!store || !store->FileExists(messageName))
            return;
        auto message = storage::LoadMessageFromDirectory(*store, messageName, true);
        if (!message)
            return;
        auto& header = message->GetHeaderLines();
        // The field names the list that the message waits for. A message without it is not waiting
        // for a release and stays untouched; the field has to be read here, before it is removed
        // below.
        const std::string target =
            storage::ExtractAddress(storage::GetHeaderField(kModerateForField, &header));
        if (target.empty())
            return;
        const std::string address = storage::NormaliseAddress(name);
        message->GetRecipients().Clear();
        message->AddRecipient(target);
        // The message goes on in the name of the moderating mailbox, both as its sender and in the
        // Sender field.
        message->SetSender(address);
        storage::SetHeaderField("From", "Sender", &header, address);
        // Repeats until no such field is found, since the message may carry more than one and the
        // released copy should not look as if it were still waiting.
        while (storage::DeleteHeaderField(kModerateForField, &header)) {
        }
        // A release that did not reach the list keeps the entry, to be released again.
        if (RouteMailMessage(*message, 0).Succeeded())
            store->DeleteFile(messageName);
    } catch (...) {
        runtime::LogCurrentException("ReleaseModeratedMessage(" + slotName + ", " + messageName +
                                     ")");
    }
}

void ResendStoredMessage(const std::string& mailboxName, const std::string& messageName,
                         const std::string& newRecipient) {
    try {
        const std::string recipient = storage::Trim(newRecipient);
        const std::string name = ConfiguredMailslotName(mailboxName);
        storage::TAFSDatabase* database = storage::MessageDatabase();
        if (recipient.empty() || name.empty() || !database)
            return;
        storage::TAFSStoreGuard store = database->HoldVolumeDirectory(MailslotStore(name));
        if (!store || !store->FileExists(messageName))
            return;
        auto message = storage::LoadMessageFromDirectory(*store, messageName, true);
        // The message is loaded and its entry is not going to be deleted, so the store is handed
        // back before routing; the new recipient may well be a mailbox of this server.
        store.Reset();
        if (!message)
            return;
        const std::string address = storage::NormaliseAddress(name);
        storage::SetHeaderField("From", kResentFromField, &message->GetHeaderLines(), address);
        // Without this the message would also go again to the recipients it was loaded with.
        message->GetRecipients().Clear();
        message->AddRecipient(recipient);
        message->SetSender(address);
        RouteMailMessage(*message, 0);
    } catch (...) {
        runtime::LogCurrentException("ResendStoredMessage(" + mailboxName + ", " + messageName +
                                     ")");
    }
}

// ---- mailing-list helpers
// ------------------------------------------------------------------------

void SendLoopNotice(TMailMessage& message, const std::string& recipient, const std::string& to) {
    const std::string postmaster = storage::MessageConfig().GetPostmasterAddress();
    // A list without a maintainer still has someone to hear of its loop.
    const std::string address = storage::Trim(to).empty() ? postmaster : to;
    platform::TStringList variables;
    variables.Add("RCPT=" + recipient);
    // The notice takes over the hop count the message has reached, where the other notices of this
    // file start at 0, so a notice that runs into the same loop does not begin counting afresh.
    SendTemplate(kLoopNoticeTemplate, "", &message, storage::mcDeliveryReport,
                 message.GetHopCount(), address, "", postmaster, kLoopNoticeSubject, variables);
}

bool IsAddressInList(const platform::TStrings& list, std::string_view address) {
    // Goes through the list from the start and compares as addresses, not as plain texts; an empty
    // list gives false.
    for (int i = 0; i < list.GetCount(); ++i)
        if (storage::SameAddress(list.Get(i), address))
            return true;
    return false;
}

// ---- the address-text check
// ----------------------------------------------------------------------

TAddressTextCheck CheckAddressText(std::string_view raw, int kind) {
    const std::string text = storage::LowerCase(storage::Trim(raw));
    TAddressTextCheck check;
    if (kind != kAddressTextUser) {
        const std::size_t dot = text.rfind('.');
        const std::size_t suffix = dot == std::string::npos ? text.size() : text.size() - dot - 1;
        // This is a warning and does not refuse the text: an ending such as "info" with 4 letters
        // is still valid. An error found further down replaces the message.
        if (suffix < 2 || suffix > 3)
            check.message = kDomainWarning;
    }
    const auto ats = std::count(text.begin(), text.end(), '@');
    const bool bare = kind == kAddressTextUser || kind == kAddressTextHost;
    // A user or host name must hold no "@" and the other kinds exactly one. An empty text
    // therefore fails as an address but passes as a user name.
    if (ats != (bare ? 0 : 1)) {
        check.message = InvalidTextMessage(kind);
        return check;
    }
    // Stops at the first character that is not allowed, so the message names just that one; a
    // blank inside the text is refused here too.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsAddressTextChar(static_cast<unsigned char>(text[i]))) {
            check.message =
                "Cannot place the character \" " + CharacterAt(text, i) + " \" in the address";
            return check;
        }
    }
    // A valid result may still carry the warning from above, so callers have to look at this flag
    // and not at whether there is a message.
    check.valid = true;
    return check;
}

void SetAddressTextMessageBox(TAddressTextMessageBox messageBox) {
    std::lock_guard guard(MessageBoxSlot().lock);
    // An empty function takes the box away again, and messages then go to the log.
    MessageBoxSlot().messageBox = std::move(messageBox);
}

bool ValidateAddressText(std::string& text, int kind, const std::string& oldValue, bool show) {
    text = storage::LowerCase(storage::Trim(text));
    const TAddressTextCheck check = CheckAddressText(text, kind);
    // The old value is put back just as it was given, without being checked or lower-cased.
    if (!check.valid)
        text = oldValue;
    if (show && !check.message.empty()) {
        TAddressTextMessageBox messageBox;
        {
            std::lock_guard guard(MessageBoxSlot().lock);
            // Copied under the lock and called outside it, so a box that stays open does not block
            // SetAddressTextMessageBox, which may even be called from the box itself.
            messageBox = MessageBoxSlot().messageBox;
        }
        // The second argument is true for an error and false for a mere warning; without a box the
        // same difference becomes the prefix of the log line.
        if (messageBox)
            messageBox(check.message, !check.valid);
        else
            runtime::LogEvent(runtime::lcSystemInformation, 0,
                              std::string(check.valid ? "Warning: " : "Error: ") + check.message);
    }
    return check.valid;
}

} // namespace vorlix::mail
