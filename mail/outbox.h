// outbox.h - outbox processing: the pass that moves every entry of the outbox store
// "mail\outbox\" through its life. Local delivery puts a message for remote recipients there
// with attribute 0; the pass gives it its route (splitting a message whose recipients take
// different routes), picks the mail host of each attempt (splitting again per mail exchanger),
// keeps the retry delay, sends one delay report and the failure report, gives up entries that
// are too old, and hands ready entries to the delivery broker, which runs the SMTP sessions.
// The outbound router thread runs one pass every few seconds.
//
// An entry's whole state is its name and its 32-bit attribute (below); nothing else survives a
// restart. Names: a new entry is named after its message; after grouping, the name up to its
// first "~", then "~" and the route id; after host assignment, base, "~" and the host key,
// where base is the name up to its first "_" or "~" and the host key the host in file-name form
// (HostToFileName); "_1", "_2", ... after base on a clash, or base "_0", "_1", ... when no host
// is known. The text after the last "~" is the host key by which the broker and the sessions
// find the entries of one host.
//
// What it promises:
// - A failed store operation loses nothing. Copies are created exclusively, each written and
//   flushed; the source entry goes only once every copy is stored; a copy made before a later
//   step failed is deleted again, so that the entry stays under its previous name and
//   attribute for the next pass. A kill in the middle of a split can give a recipient two
//   entries, never none. A file of the outbox without an index entry (a kill between the file
//   and its index) is taken up again as a new entry. The pass saves the index once per step,
//   not at each rename: a kill before that save leaves a renamed file without an entry, taken
//   up the same way (its message is sent, at worst twice, never lost).
// - A delay that ends more than 4,095 minutes (about 68 hours) after the entry's date, which
//   the 12-bit field cannot hold, still lasts the route's RetryMinutes: the end of the delay is
//   worked out from the stored minutes modulo 4096 and the route's RetryMinutes (IsDelayOver).
// - An entry grouped to route id 0 keeps attribute 0, but its name ("~" and digits at the end)
//   marks it as grouped, so it is never grouped again.
// - Reports are never sent about a delivery report (message class 1); reports about a message
//   without an envelope sender (a bounce) go to the postmaster.
// - The pass never touches an entry that the broker lists as in progress. Assignment,
//   queueing and session start happen only while the server is online (runtime/online.h),
//   except for routes in the local area; delay, notice and give-up go on offline.
//
// Threads: a pass runs on the outbound router thread only; the broker guards its own lists,
// the store serialises its operations, the routing table guards its lists.
// CountOutgoingMessages may be called from any thread and only reads the store's index.
#pragma once

#include "mail/outroute.h"
#include "storage/datetime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class TAFSDirectory;
class TAFSStoreGuard;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

// ---- the attribute of an outbox entry ------------------------------------------------------

// End of the current delay in minutes after the entry's date (modulo 4096).
inline constexpr std::int32_t kOutboxDelayMask = 0x00000FFF;
inline constexpr int kOutboxDelayShift = 0;
// Number of the host being tried on the route (0 = the first).
inline constexpr std::int32_t kOutboxAttemptMask = 0x0000F000;
inline constexpr int kOutboxAttemptShift = 12;
// Id of the route.
inline constexpr std::int32_t kOutboxRouteMask = 0x07FF0000;
inline constexpr int kOutboxRouteShift = 16;
// The last delivery attempt failed: try the next host.
inline constexpr std::int32_t kOutboxRetry = 0x08000000;
// A host is assigned: the entry may be queued for delivery.
inline constexpr std::int32_t kOutboxReady = 0x10000000;
// The delay report has been sent.
inline constexpr std::int32_t kOutboxNotified = 0x20000000;
// Waiting until the delay minutes have passed.
inline constexpr std::int32_t kOutboxDelayed = 0x40000000;

// True when value and mask share a bit.
bool TestFlags(std::int32_t value, std::int32_t mask);
// (value and mask) shifted right.
std::int32_t GetBitField(std::int32_t value, std::int32_t mask, int shift);
// Sets or clears the mask's bits.
void SetFlag(std::int32_t& value, std::int32_t mask, bool on);
// The mask's bits := number shifted left (cut to the mask); other bits kept.
void SetBitField(std::int32_t& value, std::int32_t mask, int shift, std::int32_t number);

// The console's status words: "Delayed (+%d mins)" with the delay minutes when Delayed is set;
// otherwise "Notified", "Retry" and "Ready" as set, in that order, joined by ", " (empty when
// none is set).
std::string DeliveryStatusText(std::int32_t attribute);

// ---- names ---------------------------------------------------------------------------------

// A mail host in file-name form: trimmed, a ":" before a port doubled, then every character
// but the letters A to Z and a to z, digits and "-" made "_" ("mail.example.com:2525" gives
// "mail_example_com__2525").
std::string HostToFileName(std::string_view host);
// The name up to the first "_" or "~".
std::string OutboxBaseName(std::string_view name);
// The clash-th name for base and a host: clash 0 base "~" key, then base "_1~" key, "_2~" key,
// ...; with no host (an empty key) base "_0", "_1", ...
std::string OutboxName(const std::string& base, const std::string& host, int clash);
// Whether an entry of attribute 0 has been grouped already: its name ends in "~" and digits.
bool IsGroupedOutboxName(std::string_view name);
// The host key of an entry: the text after its last "~"; empty without a "~".
std::string OutboxHostKey(std::string_view name);

// ---- times ---------------------------------------------------------------------------------

// Whether the delay of an entry is over. The stored minutes are the delay's end modulo 4096;
// a delay never lasts longer than retryMinutes (and the minute it was rounded to) from the
// moment it was set, so the end is the first minute at or after the entry's age that matches
// the stored minutes, and the delay is over when that end lies further ahead than that. For a
// delay the pass set, this is "now later than the entry's date plus the delay's minutes" at
// any age; a route whose RetryMinutes was lowered since ends its old delays early.
bool IsDelayOver(std::int32_t attribute, storage::TDateTime entryDate, std::int32_t retryMinutes);
// Now later than the entry's date plus the route's GiveUpHours.
bool IsGiveUpDue(const TMailRoutingEntry& route, storage::TDateTime entryDate);
// Now later than the entry's date plus the route's NotifyHours, and NotifyHours at least 1.
bool IsDelayReportDue(const TMailRoutingEntry& route, storage::TDateTime entryDate);
// The minutes from the entry's date to now (rounded) plus retryMinutes.
std::int32_t RetryDelayMinutes(std::int32_t retryMinutes, storage::TDateTime entryDate);
// "After %d hours (%d days) your message could not be delivered" (whole days).
std::string GiveUpText(std::int32_t giveUpHours);

// The report templates and their subjects.
inline constexpr const char* kDelayTemplate = "delivery_delay";
inline constexpr const char* kDelaySubject = "Delivery Report (Delay)";
inline constexpr const char* kFailureTemplate = "delivery_failure";
inline constexpr const char* kFailureSubject = "Delivery Report (Failure)";
// The router's status texts during a pass.
inline constexpr const char* kStatusAlternateRoute = "Assigning an alternate route ";
inline constexpr const char* kStatusAssigning = "Assigning routes for ";
inline constexpr const char* kStatusStartingSessions = "Starting delivery sessions";

// ---- the pass's partners -------------------------------------------------------------------

// The ready entries of one host key that a pass queued.
struct THostCount {
    std::string m_HostKey;
    int m_Count = 0;
    bool operator==(const THostCount&) const = default;
};

// What the pass needs of the delivery broker, the meeting point with the SMTP delivery
// sessions: queue a ready entry by name (once), tell an entry a session has taken, drop a
// queued entry that was given up, and start sessions for the host keys the pass counted (in
// the order first counted; keys compared ignoring case).
class TDeliveryBroker {
public:
    virtual ~TDeliveryBroker() = default;
    virtual void Enqueue(const std::string& name) = 0;
    virtual bool IsInProgress(const std::string& name) = 0;
    virtual void RemoveQueued(const std::string& name) = 0;
    virtual void StartSessions(const std::vector<THostCount>& hostCounts) = 0;
};

// The outbox store as the pass uses it: the entries by name. The server's is the folder store;
// tests put one in front of it that fails chosen calls. The changing calls report failure
// with false and leave the store as it was.
class TOutboxFolder {
public:
    explicit TOutboxFolder(storage::TAFSDirectory& store) : m_store(store) {}
    virtual ~TOutboxFolder() = default;
    TOutboxFolder(const TOutboxFolder&) = delete;
    TOutboxFolder& operator=(const TOutboxFolder&) = delete;

    // The names of the store's files.
    virtual std::vector<std::string> List();
    // The entry's date and attribute; false when the store has no index entry of that name.
    virtual bool GetEntry(const std::string& name, storage::TDateTime& date,
                          std::int32_t& attribute);
    virtual bool Exists(const std::string& name);
    // The whole message of the entry; null when it cannot be read.
    virtual std::unique_ptr<storage::TMailMessage> Load(const std::string& name);
    // Stores the message as a new entry under name, exclusively, with its index description
    // and the attribute; on a clash name takes nextName() (a new message name when empty) and
    // the creation is tried again. True once the entry is written, flushed and indexed.
    virtual bool Create(const storage::TMailMessage& message, std::string& name,
                        std::int32_t attribute, const std::function<std::string()>& nextName);
    virtual bool Rename(const std::string& oldName, const std::string& newName);
    virtual bool SetAttribute(const std::string& name, std::int32_t attribute);
    virtual bool Delete(const std::string& name);
    // Puts the changed attributes into the index on disk.
    virtual void Flush();

    storage::TAFSDirectory& Store() { return m_store; }

private:
    storage::TAFSDirectory& m_store;
};

// The name MakeOutboxName gives: the first OutboxName of base and host that the outbox has no
// file of (empty when a great many are taken).
std::string MakeOutboxName(TOutboxFolder& outbox, const std::string& base, const std::string& host);

// ---- the pass ------------------------------------------------------------------------------

// One outbox pass over an outbox with a routing table, a broker and, when given, the router
// that shows its status.
class TOutboxPass {
public:
    TOutboxPass(TMailRoutingTable& table, TOutboxFolder& outbox, TDeliveryBroker& broker,
                TRouterStatus* router = nullptr)
        : m_table(table), m_outbox(outbox), m_broker(broker), m_router(router) {}

    // The whole pass: pending routing edits, grouping of new entries, delays, reports,
    // give-up and assignment, then queueing. True when it started delivery sessions.
    bool ProcessOutbox();
    // Gives each named entry its route: one route renames it, several (or no recipients)
    // store one copy per route and delete it.
    void GroupByRoute(const std::vector<std::string>& names);
    // Assigns the entry's host(s) for the attempt on the route; true when a host was found
    // for the attempt for every recipient. Without one the entry waits delayMinutes.
    bool AssignRoutes(const TMailRoutingEntry& route, int attempt, std::int32_t delayMinutes,
                      const std::string& name);
    // The reports about an entry. A delivery report gets none; false when the entry's message
    // could not be read (nothing sent).
    bool SendDelayReport(const std::string& name, std::int32_t giveUpHours,
                         storage::TDateTime entryDate);
    bool SendFailureReport(const std::string& name, const std::string& error);

private:
    struct TGroup;
    void TakeUpLooseFiles(const std::vector<std::string>& names);
    void GroupEntry(const std::string& name);
    void ProcessEntry(const std::string& name);
    // Renames an entry and sets its attribute in one step: the old name and attribute stay
    // when either fails.
    bool Move(const std::string& name, std::int32_t oldAttribute, const std::string& newName,
              std::int32_t newAttribute);
    // Stores one copy of the message per group and deletes the source; on any failure the
    // copies made go again and the source stays.
    bool Split(const std::string& name, const std::string& base,
               const storage::TMailMessage& message, const std::vector<TGroup>& groups);
    void ShowStatus(const std::string& text);

    TMailRoutingTable& m_table;
    TOutboxFolder& m_outbox;
    TDeliveryBroker& m_broker;
    TRouterStatus* m_router;
};

// The server's outbox for as long as the object lives: runtime::OutboxStore, else the folder
// store held open here. Get() is null when neither can be had.
class TServerOutbox {
public:
    TServerOutbox();
    ~TServerOutbox();
    TServerOutbox(const TServerOutbox&) = delete;
    TServerOutbox& operator=(const TServerOutbox&) = delete;
    TOutboxFolder* Get() { return m_folder.get(); }

private:
    std::unique_ptr<storage::TAFSStoreGuard> m_held;
    std::unique_ptr<TOutboxFolder> m_folder;
};

// One pass over the server's outbox (TServerOutbox) with the server's routing table; false,
// and nothing done, without a table.
bool ProcessOutbox(TDeliveryBroker& broker, TRouterStatus* router);

// Set when local delivery has put a message into the outbox: the outbound router ends its sleep
// and runs a pass at once, instead of at its next poll.
void SignalOutboxMail();
// Waits up to the time for that signal (and clears it); true when it came.
bool WaitForOutboxMail(std::chrono::milliseconds timeout);

// The entries that wait for a connection: grouped, not Delayed, and of a route outside the
// local area; with highPriorityOnly only those whose description holds "|+" (a high-priority
// message). Walks the store's index only.
int CountOutgoingMessages(storage::TAFSDirectory& outbox, const TMailRoutingTable& table,
                          bool highPriorityOnly);
// The same for the server's outbox and table (0 without them).
int CountOutgoingMessages(bool highPriorityOnly);

} // namespace vorlix::mail
