// outbox.cpp - outbox processing: the attribute helpers, entry names, delay times, the reports
// and the pass.
#include "mail/outbox.h"

#include "mail/localdelivery.h"
#include "mail/sendtemplate.h"
#include "platform/stringlist.h"
#include "platform/sync.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgclass.h"
#include "storage/msgs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace vorlix::mail {

namespace {

// Delay ends are compared with an entry's age modulo this many minutes, so an age beyond it still
// works: 5,000 minutes count as 904.
constexpr std::int32_t kDelayModulus = 4096;
// Clash numbers tried for one base and host before a name counts as not to be had.
constexpr int kClashLimit = 100000;

// The first clash number whose name the outbox has no file of.
int FirstFreeClash(TOutboxFolder& outbox, const std::string& base, const std::string& host) {
    // Nothing is reserved here: the name is free only until somebody stores it. A result of
    // kClashLimit means that no name was found, which MakeOutboxName turns into an empty one.
    int clash = 0;
    while (clash < kClashLimit && outbox.Exists(OutboxName(base, host, clash)))
        ++clash;
    return clash;
}

void LogClient(const std::string& text) {
    runtime::LogEvent(runtime::lcSMTPClients, 0, text);
}

void LogOutboxError(const std::string& text) {
    runtime::LogEvent(runtime::lcSMTPClients | runtime::lcErrors, 0, text);
}

} // namespace

// ---- the attribute ---------------------------------------------------------------------------

bool TestFlags(std::int32_t value, std::int32_t mask) {
    // True when at least one bit of the mask is set; a mask of several bits does not need them
    // all.
    return (value & mask) != 0;
}

// The mask is the field's place within the value, not its width. The shift is done unsigned, so a
// field reaching the top bit comes out without sign bits.
std::int32_t GetBitField(std::int32_t value, std::int32_t mask, int shift) {
    return static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(value) & static_cast<std::uint32_t>(mask)) >> shift);
}

void SetFlag(std::int32_t& value, std::int32_t mask, bool on) {
    value = on ? (value | mask) : (value & ~mask);
}

// A number too large for the field loses its upper bits instead of spilling into the neighbouring
// fields: with mask 0xF0 and shift 4, 18 is stored as 2. Delay minutes depend on this wrapping.
void SetBitField(std::int32_t& value, std::int32_t mask, int shift, std::int32_t number) {
    const auto bits = static_cast<std::uint32_t>(mask);
    const auto field = (static_cast<std::uint32_t>(number) << shift) & bits;
    value = static_cast<std::int32_t>((static_cast<std::uint32_t>(value) & ~bits) | field);
}

// A delay hides the other states. Its minutes count from the entry's date, not from now, so "+80"
// on an entry 50 minutes old leaves about 30.
std::string DeliveryStatusText(std::int32_t attribute) {
    if (TestFlags(attribute, kOutboxDelayed))
        return "Delayed (+" +
               std::to_string(GetBitField(attribute, kOutboxDelayMask, kOutboxDelayShift)) +
               " mins)";
    std::string text;
    if (TestFlags(attribute, kOutboxNotified))
        text += "Notified, ";
    if (TestFlags(attribute, kOutboxRetry))
        text += "Retry, ";
    if (TestFlags(attribute, kOutboxReady))
        text += "Ready, ";
    if (!text.empty())
        text.resize(text.size() - 2);
    return text;
}

// ---- names -----------------------------------------------------------------------------------

std::string HostToFileName(std::string_view host) {
    // "mail.example.com:25" becomes "mail_example_com__25". The result never holds a "~", so the
    // last "~" of an outbox name is where its host part starts. Different hosts may give the same
    // text, as the host cannot be read back from it.
    std::string text;
    for (const char c : storage::Trim(host)) {
        if (c == ':')
            text += "__";
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-')
            text += c;
        else
            text += '_';
    }
    return text;
}

// Cuts at whichever separator comes first, so clash number and host both go: "m_2~mx_org" gives
// "m". A name with neither separator comes back whole.
std::string OutboxBaseName(std::string_view name) {
    return std::string(name.substr(0, name.find_first_of("_~")));
}

// For base "m" and host "mx" the names run "m~mx", "m_1~mx", "m_2~mx". Without a host they run
// "m_0", "m_1"; the missing "~" is how ProcessOutbox sees that an entry has no host.
std::string OutboxName(const std::string& base, const std::string& host, int clash) {
    const std::string key = HostToFileName(host);
    if (key.empty())
        return base + "_" + std::to_string(clash);
    if (clash == 0)
        return base + "~" + key;
    return base + "_" + std::to_string(clash) + "~" + key;
}

// Grouping puts the route id after the "~", so "m~12" is grouped, while "m~mx_org", "m" and "m~"
// are not.
bool IsGroupedOutboxName(std::string_view name) {
    const std::size_t tilde = name.rfind('~');
    if (tilde == std::string_view::npos || tilde + 1 == name.size())
        return false;
    for (const char c : name.substr(tilde + 1))
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string OutboxHostKey(std::string_view name) {
    const std::size_t tilde = name.rfind('~');
    return tilde == std::string_view::npos ? std::string() : std::string(name.substr(tilde + 1));
}

// The entry being moved still has its file at this point, so its own name counts as taken: "m~mx"
// assigned to mx again becomes "m_1~mx", and the next time "m~mx" is free again.
std::string MakeOutboxName(TOutboxFolder& outbox, const std::string& base,
                           const std::string& host) {
    const int clash = FirstFreeClash(outbox, base, host);
    return clash < kClashLimit ? OutboxName(base, host, clash) : std::string();
}

// ---- times -----------------------------------------------------------------------------------

bool IsDelayOver(std::int32_t attribute, storage::TDateTime entryDate, std::int32_t retryMinutes) {
    // Dates count in days; both figures here are minutes since the entry's date.
    const double age = (storage::Now() - entryDate) * storage::kMinutesPerDay;
    const double stored = GetBitField(attribute, kOutboxDelayMask, kOutboxDelayShift);
    // How far ahead the next minute that matches the stored minutes lies (0 to 4,095.99...).
    double ahead = std::fmod(stored - age, static_cast<double>(kDelayModulus));
    // fmod keeps the sign of its first operand, so an end that has passed gives a negative rest;
    // adding the modulus brings it into range.
    if (ahead < 0)
        ahead += kDelayModulus;
    // The stored end was rounded to the minute when it was set, so it may lie up to half a
    // minute beyond retryMinutes from that moment.
    const double window = std::clamp(retryMinutes, 0, kDelayModulus - 2) + 1;
    // An end that has just passed shows up almost a full modulus ahead. With a stored 100 and a
    // retry time of 30 the window is 31: at age 90 the end is 10 ahead and the delay runs on, at
    // age 101 it is 4,095 ahead and the delay is over. The clamp keeps the window at 4,095 at
    // most, below the modulus, as otherwise no delay could end. A retry time shortened on the
    // route can also end a running delay early.
    return ahead > window;
}

bool IsGiveUpDue(const TMailRoutingEntry& route, storage::TDateTime entryDate) {
    return storage::Now() > entryDate + route.m_GiveUpHours / 24.0;
}

// Notify hours below 1 turn the delay report off for the route.
bool IsDelayReportDue(const TMailRoutingEntry& route, storage::TDateTime entryDate) {
    return route.m_NotifyHours >= 1 && storage::Now() > entryDate + route.m_NotifyHours / 24.0;
}

// The end of a delay that starts now, in minutes after the entry's date as IsDelayOver reads it:
// an entry 50 minutes old with a retry time of 30 gets 80. Storing it with SetBitField wraps it to
// the field.
std::int32_t RetryDelayMinutes(std::int32_t retryMinutes, storage::TDateTime entryDate) {
    const double age = (storage::Now() - entryDate) * storage::kMinutesPerDay;
    return static_cast<std::int32_t>(std::lround(age)) + retryMinutes;
}

// Days are whole days, rounded down: 60 hours read as 2 days.
std::string GiveUpText(std::int32_t giveUpHours) {
    return "After " + std::to_string(giveUpHours) + " hours (" + std::to_string(giveUpHours / 24) +
           " days) your message could not be delivered";
}

// ---- the outbox store ------------------------------------------------------------------------

std::vector<std::string> TOutboxFolder::List() {
    // The names are copied out, so the pass may rename, delete and add entries while it walks the
    // list. A name can therefore be stale, and GetEntry has to be asked before it is used.
    platform::TStringList list;
    m_store.ListFiles(list, "*.*");
    std::vector<std::string> names;
    for (int i = 0; i < list.GetCount(); ++i)
        names.push_back(list.Get(i));
    return names;
}

// False means that the index has no such entry, even if a file of that name exists; date and
// attribute are then left as they were.
bool TOutboxFolder::GetEntry(const std::string& name, storage::TDateTime& date,
                             std::int32_t& attribute) {
    storage::TAFSDirectoryEntry entry;
    if (!m_store.CopyEntry(name, entry))
        return false;
    date = entry.m_date;
    attribute = entry.m_attribute;
    return true;
}

bool TOutboxFolder::Exists(const std::string& name) {
    return m_store.FileExists(name);
}

std::unique_ptr<storage::TMailMessage> TOutboxFolder::Load(const std::string& name) {
    return storage::LoadMessageFromDirectory(m_store, name, true);
}

// Callers go on with name as it stands after the call, since nextName can offer others when the
// first is taken. True is returned only once the message is written and its file closed.
bool TOutboxFolder::Create(const storage::TMailMessage& message, std::string& name,
                           std::int32_t attribute, const std::function<std::string()>& nextName) {
    storage::TAFSFile* file = storage::CreateStoreEntry(
        m_store, name, message.GetIndexDescription(), attribute, nextName);
    if (!file)
        return false;
    try {
        message.SaveToFile(file);
    } catch (const std::exception& e) {
        // The entry was made before the message was written, so a failed save has to take it away
        // again, or an incomplete message would stay in the outbox.
        storage::DropStoreEntry(m_store, file);
        runtime::LogException(e, "TOutboxFolder.Create(" + name + ")");
        return false;
    }
    return m_store.CloseFile(file);
}

bool TOutboxFolder::Rename(const std::string& oldName, const std::string& newName) {
    // The pass saves the index once per step; a file renamed before a crash that came first
    // is taken up again as a new entry (TakeUpLooseFiles).
    return m_store.RenameFile(oldName, newName, storage::TAFSDirectory::TIndexSave::WithNextSave);
}

bool TOutboxFolder::SetAttribute(const std::string& name, std::int32_t attribute) {
    return m_store.SetFileAttribute(name, attribute);
}

bool TOutboxFolder::Delete(const std::string& name) {
    return m_store.DeleteFile(name);
}

// Rename leaves its index change to the next save, so each step of the pass that renames has to
// end with this call.
void TOutboxFolder::Flush() {
    m_store.Flush();
}

// ---- the pass --------------------------------------------------------------------------------

// The recipients of one new entry: its route id (grouping) or its host (assignment), and the
// attribute it is stored with.
struct TOutboxPass::TGroup {
    std::string m_Host; // the route id in decimal when grouping
    std::int32_t m_RouteId = 0;
    // The attempt that found the host; it goes into the attribute, so that a retry knows where to
    // go on.
    int m_Attempt = 0;
    // Set as soon as one recipient of the group has to wait, since an entry has a single delay for
    // all its recipients.
    bool m_Delayed = false;
    std::vector<std::string> m_Recipients;
    std::int32_t m_Attribute = 0;
};

void TOutboxPass::ShowStatus(const std::string& text) {
    if (m_router)
        m_router->ShowStatus(text);
}

// Takes an entry from new to session in steps: grouping by route, then ProcessEntry for delays,
// reports and host assignment, then the hand-over to the broker. The outbox is listed anew for
// each step, because the step before may have renamed or split entries. These steps leave entries
// in progress alone. True means that sessions were asked for.
bool TOutboxPass::ProcessOutbox() {
    m_table.ApplyPendingEdits();

    // New entries get their route first.
    TakeUpLooseFiles(m_outbox.List());
    // An attribute of 0 alone does not make an entry new: grouping under a route id of 0 would
    // leave it at 0 as well, and then only the "~0" in the name tells that it is done.
    std::vector<std::string> fresh;
    for (const std::string& name : m_outbox.List()) {
        storage::TDateTime date = 0;
        std::int32_t attribute = 0;
        if (m_outbox.GetEntry(name, date, attribute) && attribute == 0 &&
            !IsGroupedOutboxName(name) && !m_broker.IsInProgress(name))
            fresh.push_back(name);
    }
    if (!fresh.empty()) {
        GroupByRoute(fresh);
        m_outbox.Flush();
    }

    // Delays, reports, give-up and assignment.
    for (const std::string& name : m_outbox.List()) {
        // Caught for each entry, so that one that fails does not hold up the rest of the outbox.
        try {
            ProcessEntry(name);
        } catch (const std::exception& e) {
            runtime::LogException(e, "TMailRoutingTable.ProcessOutbox(" + name + ")");
        }
    }
    // One save of the index for the whole step, before any entry goes to a session.
    m_outbox.Flush();

    // Ready entries go to the broker.
    std::vector<THostCount> counts;
    // Covers the retry flags set below, which come after the save above and need one of their own.
    bool changed = false;
    for (const std::string& name : m_outbox.List()) {
        if (m_broker.IsInProgress(name))
            continue;
        storage::TDateTime date = 0;
        std::int32_t attribute = 0;
        if (!m_outbox.GetEntry(name, date, attribute))
            continue;
        // An entry can be ready and delayed at once: AssignRoutes gives a waiting entry its host
        // in advance.
        if (!TestFlags(attribute, kOutboxReady) || TestFlags(attribute, kOutboxDelayed))
            continue;
        const TMailRoutingEntry route =
            m_table.FindRouteById(GetBitField(attribute, kOutboxRouteMask, kOutboxRouteShift));
        if (!route.m_LocalArea && !runtime::IsOnline())
            continue;
        // AssignRoutes marks an entry ready even when the exchanger lookup gave no host.
        // ProcessEntry passes over ready entries without the retry flag, so without the flag set
        // here this one would stay where it is.
        if (name.find('~') == std::string::npos) {
            // No host could be found: the next pass tries the next attempt.
            SetFlag(attribute, kOutboxRetry, true);
            // SetAttribute has to stand before the "||": the other way round, the first change
            // would keep the later ones from being stored.
            changed = m_outbox.SetAttribute(name, attribute) || changed;
            continue;
        }
        const std::string key = OutboxHostKey(name);
        if (key.empty())
            continue;
        // Counts the entries queued for each host, which is what the broker gets to start
        // sessions: three entries for one host give one item with a count of 3.
        m_broker.Enqueue(name);
        auto it = std::find_if(counts.begin(), counts.end(), [&key](const THostCount& count) {
            return platform::SameText(count.m_HostKey, key);
        });
        if (it == counts.end())
            counts.push_back({key, 1});
        else
            ++it->m_Count;
    }
    if (changed)
        m_outbox.Flush();
    if (counts.empty())
        return false;
    ShowStatus(kStatusStartingSessions);
    m_broker.StartSessions(counts);
    return true;
}

// A file of the outbox that the index does not list was being renamed or stored when the
// server stopped: its state is lost, its message is not. It comes back as a new entry.
void TOutboxPass::TakeUpLooseFiles(const std::vector<std::string>& names) {
    // The new name is only the base, with attribute 0, so "m_1~mx" comes back as "m".
    // ProcessOutbox calls this before it collects the new entries, so the message gets its route
    // in the same pass.
    for (const std::string& name : names) {
        storage::TDateTime date = 0;
        std::int32_t attribute = 0;
        // Skips files that the index knows and names whose file has gone since the listing.
        if (m_outbox.GetEntry(name, date, attribute) || !m_outbox.Exists(name))
            continue;
        try {
            auto message = m_outbox.Load(name);
            if (!message)
                continue;
            std::string newName = OutboxBaseName(name);
            if (newName.empty())
                newName = storage::TMailMessage::MakeMessageName();
            // The new entry is stored before the old file is deleted, so a stop in between leaves
            // the message in at least one of them.
            if (!m_outbox.Create(*message, newName, 0, {})) {
                LogOutboxError("Failed to take up outbox file " + name);
                continue;
            }
            if (!m_outbox.Delete(name)) {
                // Kept as it was: a copy that stayed would be made again at every pass.
                m_outbox.Delete(newName);
                LogOutboxError("Failed to take up outbox file " + name);
                continue;
            }
            LogClient("Outbox file " + name + " taken up again as " + newName);
        } catch (const std::exception& e) {
            runtime::LogException(e, "TMailRoutingTable.ProcessOutbox(" + name + ")");
        }
    }
}

void TOutboxPass::GroupByRoute(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        try {
            GroupEntry(name);
        } catch (const std::exception& e) {
            runtime::LogException(e, "TMailRoutingTable.GroupByRoute(" + name + ")");
        }
    }
}

// Sorts the recipients by the route found for each. Recipients a, b and c with routes 3, 5 and 3
// give two groups, and "m" is split into "m~3" for a and c and "m~5" for b. An unreadable message
// stays a new entry and is tried again at the next pass.
void TOutboxPass::GroupEntry(const std::string& name) {
    auto message = m_outbox.Load(name);
    if (!message)
        return;
    std::vector<TGroup> groups;
    const platform::TStringList& recipients = message->GetRecipients();
    for (int i = 0; i < recipients.GetCount(); ++i) {
        const std::string recipient = storage::Trim(recipients.Get(i));
        const std::int32_t id = m_table.FindRoute(recipient, *message).m_Id;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [id](const TGroup& group) { return group.m_RouteId == id; });
        // Adding to the vector can move its elements, so the iterator is taken again afterwards.
        if (it == groups.end()) {
            TGroup group;
            group.m_RouteId = id;
            group.m_Host = std::to_string(id);
            SetBitField(group.m_Attribute, kOutboxRouteMask, kOutboxRouteShift, id);
            groups.push_back(std::move(group));
            it = groups.end() - 1;
        }
        it->m_Recipients.push_back(recipient);
    }
    // Only the part from "~" on is cut: a "_" in a new entry's name stays, unlike with
    // OutboxBaseName.
    const std::string base = name.substr(0, name.find('~'));
    // One route needs no copy; the entry is renamed. Its old attribute is given as 0 because only
    // entries with attribute 0 are grouped.
    if (groups.size() == 1) {
        Move(name, 0, MakeOutboxName(m_outbox, base, groups.front().m_Host),
             groups.front().m_Attribute);
        return;
    }
    // Several routes, or no recipient at all (the entry simply goes).
    Split(name, base, *message, groups);
}

// Works on one entry in a fixed order: end of the delay, give-up, delay report, saving the flags,
// then assignment. An entry that is ready and not marked for retry leaves here unchanged and waits
// for the hand-over.
void TOutboxPass::ProcessEntry(const std::string& name) {
    if (m_broker.IsInProgress(name))
        return;
    storage::TDateTime date = 0;
    std::int32_t attribute = 0;
    if (!m_outbox.GetEntry(name, date, attribute))
        return;
    const std::int32_t stored = attribute;
    const TMailRoutingEntry route =
        m_table.FindRouteById(GetBitField(attribute, kOutboxRouteMask, kOutboxRouteShift));
    const int attempt = GetBitField(attribute, kOutboxAttemptMask, kOutboxAttemptShift);

    // Only a delayed entry is given up or reported on.
    if (TestFlags(attribute, kOutboxDelayed)) {
        // Clears the flag in the local copy only. The give-up check below still runs, so an entry
        // whose delay ends after its time is up is given up and not tried once more.
        if (IsDelayOver(attribute, date, route.m_RetryMinutes))
            SetFlag(attribute, kOutboxDelayed, false);
        // The report is made from the stored message, so it has to come before the deletion. When
        // it fails, the return skips saving the attribute: the entry stays delayed in the index,
        // and the next pass gets here again.
        if (IsGiveUpDue(route, date)) {
            // An entry whose message cannot be read now is given up at a later pass.
            if (!SendFailureReport(name, GiveUpText(route.m_GiveUpHours)))
                return;
            m_broker.RemoveQueued(name);
            if (!m_outbox.Delete(name))
                LogOutboxError("Failed to delete outbox entry " + name + " after giving up");
            return;
        }
        // The flag is set only after SendDelayReport returns true, so an entry gets no second
        // report, and one whose message could not be loaded is tried again.
        if (!TestFlags(attribute, kOutboxNotified) && IsDelayReportDue(route, date) &&
            SendDelayReport(name, route.m_GiveUpHours, date))
            SetFlag(attribute, kOutboxNotified, true);
    }
    // Saved with the index at the end of the step.
    if (attribute != stored)
        m_outbox.SetAttribute(name, attribute);

    // The attribute has to be stored by now, since AssignRoutes reads it from the outbox again.
    if (TestFlags(attribute, kOutboxDelayed) || !(route.m_LocalArea || runtime::IsOnline()))
        return;
    // A retry moves on to the next attempt. An entry neither ready nor marked for retry, such as
    // one just grouped, is assigned with the attempt it has.
    if (TestFlags(attribute, kOutboxRetry)) {
        ShowStatus(kStatusAlternateRoute + name);
        AssignRoutes(route, attempt + 1, RetryDelayMinutes(route.m_RetryMinutes, date), name);
    } else if (!TestFlags(attribute, kOutboxReady)) {
        ShowStatus(kStatusAssigning + name);
        AssignRoutes(route, attempt, RetryDelayMinutes(route.m_RetryMinutes, date), name);
    }
}

// Without MX the whole entry goes to the route's host for the attempt; with MX each recipient is
// looked up and the entry is divided by host. False means that some recipient had no host left, or
// that the entry or its message could not be read.
bool TOutboxPass::AssignRoutes(const TMailRoutingEntry& route, int attempt,
                               std::int32_t delayMinutes, const std::string& name) {
    storage::TDateTime date = 0;
    std::int32_t attribute = 0;
    if (!m_outbox.GetEntry(name, date, attribute))
        return false;
    const std::string base = OutboxBaseName(name);

    // The attribute of an entry assigned to a host on the attempt.
    const auto assigned = [&](int hostAttempt, bool ready, bool delayed) {
        // Starts from the stored attribute, so that the notified flag lives through a new
        // assignment and no second delay report goes out.
        std::int32_t value = attribute;
        SetBitField(value, kOutboxRouteMask, kOutboxRouteShift, route.m_Id);
        SetBitField(value, kOutboxAttemptMask, kOutboxAttemptShift, hostAttempt);
        // This assignment answers the retry. Left set, the flag would raise the attempt at every
        // pass.
        SetFlag(value, kOutboxRetry, false);
        SetFlag(value, kOutboxReady, ready);
        SetFlag(value, kOutboxDelayed, delayed);
        if (delayed)
            SetBitField(value, kOutboxDelayMask, kOutboxDelayShift, delayMinutes);
        return value;
    };

    if (!route.m_UseMX) {
        std::string host = m_table.GetRouteHost(route, attempt);
        const bool found = !host.empty();
        if (!found) {
            // Every host of the route failed: start again from the first, after the delay.
            attempt = 0;
            host = m_table.GetRouteHost(route, 0);
        }
        LogClient("Assigning " + base + " (" + route.m_AddressSpec + ") to " + host + " +" +
                  std::to_string(attempt));
        // With no host left the entry waits without being ready, so that ProcessEntry assigns it
        // again after the delay. On a route with two hosts, attempt 2 finds none: the entry gets
        // the first host, attempt 0 and the delay.
        Move(name, attribute, MakeOutboxName(m_outbox, base, host),
             assigned(attempt, found, !found));
        return found;
    }

    auto message = m_outbox.Load(name);
    if (!message)
        return false;
    bool allFound = true;
    int current = attempt;
    std::vector<TGroup> groups;
    const platform::TStringList& recipients = message->GetRecipients();
    for (int i = 0; i < recipients.GetCount(); ++i) {
        const std::string recipient = storage::Trim(recipients.Get(i));
        std::string host = m_table.LookupMX(route, recipient, m_router, current);
        bool delayed = false;
        if (host.empty()) {
            // No exchanger left for this attempt: this and every later recipient start
            // again from the first one, and its host waits for the delay.
            allFound = false;
            current = 0;
            // This may be empty too; the recipient then lands in a group without a host, whose
            // entry is named without "~".
            host = m_table.LookupMX(route, recipient, m_router, 0);
            delayed = true;
        }
        // Recipients with the same host share one entry, which keeps the attempt of the first of
        // them.
        auto it = std::find_if(groups.begin(), groups.end(), [&host](const TGroup& group) {
            return platform::SameText(group.m_Host, host);
        });
        if (it == groups.end()) {
            TGroup group;
            group.m_Host = host;
            group.m_Attempt = current;
            groups.push_back(std::move(group));
            it = groups.end() - 1;
        }
        it->m_Delayed = it->m_Delayed || delayed;
        it->m_Recipients.push_back(recipient);
        LogClient(recipient + " -> " + host);
    }
    // Ready is set for delayed groups too, so they go to the broker when the delay ends, without
    // another lookup.
    for (TGroup& group : groups) {
        // A delayed host is tried again from the first exchanger.
        group.m_Attribute = assigned(group.m_Delayed ? 0 : group.m_Attempt, true, group.m_Delayed);
    }
    // A message without recipients has no groups and also goes to Split, which then only deletes
    // the entry.
    if (groups.size() == 1)
        Move(name, attribute, MakeOutboxName(m_outbox, base, groups.front().m_Host),
             groups.front().m_Attribute);
    else
        Split(name, base, *message, groups);
    return allFound;
}

// Changes attribute and name together or not at all. An empty newName is how MakeOutboxName says
// that it found none.
bool TOutboxPass::Move(const std::string& name, std::int32_t oldAttribute,
                       const std::string& newName, std::int32_t newAttribute) {
    // The attribute first: both reach the disk with the pass's next save of the index.
    if (newName.empty() || !m_outbox.SetAttribute(name, newAttribute)) {
        LogOutboxError("Failed to move outbox entry " + name);
        return false;
    }
    if (!m_outbox.Rename(name, newName)) {
        // The entry keeps its old name, so it needs its old attribute back: the new one may call
        // it ready for a host that its name does not carry.
        m_outbox.SetAttribute(name, oldAttribute);
        LogOutboxError("Failed to rename outbox entry " + name + " to " + newName);
        return false;
    }
    return true;
}

// Stores one copy for each group and deletes the original last, so that a failure on the way
// leaves the original as it was.
bool TOutboxPass::Split(const std::string& name, const std::string& base,
                        const storage::TMailMessage& message, const std::vector<TGroup>& groups) {
    std::vector<std::string> made;
    // Takes back the copies made so far. If they stayed beside the original, their recipients
    // would get the message twice.
    const auto undo = [this, &made] {
        for (const std::string& copy : made)
            if (!m_outbox.Delete(copy))
                LogOutboxError("Failed to delete outbox entry " + copy + " of a split");
    };
    for (const TGroup& group : groups) {
        auto copy = storage::TMailMessage::CreateCopy(message);
        copy->GetRecipients().Clear();
        for (const std::string& recipient : group.m_Recipients)
            copy->AddRecipient(recipient);
        int clash = FirstFreeClash(m_outbox, base, group.m_Host);
        std::string copyName = OutboxName(base, group.m_Host, clash);
        // Moves on from the clash number found above, so a name taken in the meantime is followed
        // by the next, "m~mx" by "m_1~mx".
        const auto next = [&] { return OutboxName(base, group.m_Host, ++clash); };
        if (!m_outbox.Create(*copy, copyName, group.m_Attribute, next)) {
            LogOutboxError("Failed to store a copy of outbox entry " + name);
            undo();
            return false;
        }
        made.push_back(copyName);
    }
    if (!m_outbox.Delete(name)) {
        LogOutboxError("Failed to delete outbox entry " + name + " after splitting it");
        undo();
        return false;
    }
    return true;
}

// ---- reports ---------------------------------------------------------------------------------

bool TOutboxPass::SendDelayReport(const std::string& name, std::int32_t giveUpHours,
                                  storage::TDateTime entryDate) {
    auto message = m_outbox.Load(name);
    if (!message)
        return false;
    // Reports are not reported on, or two failing addresses could keep answering each other. True
    // lets ProcessEntry mark the entry as notified, so it is not loaded again for this.
    if (message->GetMessageClass() == storage::mcDeliveryReport)
        return true;
    const storage::TDateTime now = storage::Now();
    platform::TStringList variables;
    // Hours are rounded to the nearest: an entry 4.4 hours old with a give-up time of 72 hours
    // says 4 hours so far and 68 to go.
    variables.Add("AFTER_H=" + std::to_string(std::lround((now - entryDate) * 24.0)));
    variables.Add("FURTHER_H=" +
                  std::to_string(std::lround((entryDate + giveUpHours / 24.0 - now) * 24.0)));
    SendTemplate(kDelayTemplate, "", message.get(), storage::mcDeliveryReport, 0,
                 message->GetSender(), "", storage::MessageConfig().GetPostmasterAddress(),
                 kDelaySubject, variables);
    return true;
}

// False only when the message cannot be loaded, which makes ProcessEntry keep the entry.
bool TOutboxPass::SendFailureReport(const std::string& name, const std::string& error) {
    auto message = m_outbox.Load(name);
    if (!message)
        return false;
    // A report that cannot be delivered is given up without another report; true still lets
    // ProcessEntry delete it.
    if (message->GetMessageClass() == storage::mcDeliveryReport)
        return true;
    platform::TStringList variables;
    // Lists this entry's recipients only; those split off to other routes or hosts have entries of
    // their own.
    variables.Add("RCPTLIST=" + storage::JoinStringsBy(message->GetRecipients(), ", "));
    variables.Add("ERROR=" + error);
    SendTemplate(kFailureTemplate, "", message.get(), storage::mcDeliveryReport, 0,
                 message->GetSender(), "", storage::MessageConfig().GetPostmasterAddress(),
                 kFailureSubject, variables);
    return true;
}

// ---- the server's outbox ---------------------------------------------------------------------

TServerOutbox::TServerOutbox() {
    // Uses the running server's store if there is one, and otherwise holds the folder's directory
    // through the message database for as long as this object lives. With neither, no folder is
    // made, and the caller has to check Get().
    storage::TAFSDirectory* store = runtime::OutboxStore();
    if (!store) {
        storage::TAFSDatabase* database = storage::MessageDatabase();
        if (!database)
            return;
        m_held =
            std::make_unique<storage::TAFSStoreGuard>(database->HoldFolderDirectory(kOutboxFolder));
        store = m_held->get();
        if (!store)
            return;
    }
    m_folder = std::make_unique<TOutboxFolder>(*store);
}

TServerOutbox::~TServerOutbox() {
    // The folder refers to the held store: it goes first.
    m_folder.reset();
    m_held.reset();
}

// False also when there is no routing table or no outbox to work on, not only when no session was
// needed.
bool ProcessOutbox(TDeliveryBroker& broker, TRouterStatus* router) {
    TMailRoutingTable* table = MailRoutingTable();
    if (!table)
        return false;
    TServerOutbox outbox;
    if (!outbox.Get())
        return false;
    TOutboxPass pass(*table, *outbox.Get(), broker, router);
    return pass.ProcessOutbox();
}

namespace {
platform::TEvent& OutboxMailEvent() {
    // Made at first use and shared by SignalOutboxMail and WaitForOutboxMail, whichever runs
    // first.
    static platform::TEvent event(false, false);
    return event;
}
} // namespace

void SignalOutboxMail() {
    OutboxMailEvent().Set();
}

// False covers the timeout, so the caller can tell a signal from time that has run out.
bool WaitForOutboxMail(std::chrono::milliseconds timeout) {
    return OutboxMailEvent().Wait(timeout) == platform::TWaitResult::Signaled;
}

// Counts the entries that have a route, are not delayed and leave through a route that is not
// local, whether or not they are ready yet.
int CountOutgoingMessages(storage::TAFSDirectory& outbox, const TMailRoutingTable& table,
                          bool highPriorityOnly) {
    int count = 0;
    for (int i = 0; i < outbox.GetEntryCount(); ++i) {
        storage::TAFSEntryInfo info;
        if (!outbox.GetEntryInfo(i, info))
            continue;
        const std::int32_t attribute = info.Attribute;
        // New entries have no route yet. The name is checked as in ProcessOutbox, since a grouped
        // entry may have attribute 0 too.
        if (attribute == 0 && !IsGroupedOutboxName(info.Name))
            continue;
        if (TestFlags(attribute, kOutboxDelayed))
            continue;
        if (table.FindRouteById(GetBitField(attribute, kOutboxRouteMask, kOutboxRouteShift))
                .m_LocalArea)
            continue;
        // High priority is read from the mark "|+" in the index description, so no message has to
        // be loaded.
        if (highPriorityOnly && std::strstr(info.Description, "|+") == nullptr)
            continue;
        ++count;
    }
    return count;
}

// Gives 0 when the routing table or the server's outbox store is not there.
int CountOutgoingMessages(bool highPriorityOnly) {
    TMailRoutingTable* table = MailRoutingTable();
    storage::TAFSDirectory* outbox = runtime::OutboxStore();
    return table && outbox ? CountOutgoingMessages(*outbox, *table, highPriorityOnly) : 0;
}

} // namespace vorlix::mail
