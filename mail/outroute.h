// outroute.h - the outbound routing table: which route each remote recipient takes and which
// mail host a message goes to on a given attempt. Routes are the administrator's, kept in
// "configuration\routes\static"; the mail exchangers that DNS gave are kept with an expiry
// in the MX cache, "configuration\routes\dynamic". One table lives from start-up (right after
// the configuration) to shut-down.
//
// Routing: the first route (in list order) whose address pattern matches the recipient's
// domain and whose filter matches the message; otherwise the default route (id 1), which
// relays through RemoteSMTP and then BackupSMTP. A route with hosts tries them in order, then,
// with Fallback, the two relay hosts. An MX route asks the MX cache (wildcard records with
// "$1".."$9" allowed in the hand-edited file), then DNS; exchangers go in preference order.
//
// What it promises:
// - Only valid domain names (and IPv4 literals in brackets, which go to that address) are
//   looked up and cached; any other domain gets no record and no host, so no answer and no
//   recipient can plant a record that matches every domain or break a line of the file.
// - A failed look-up is not cached: the next attempt asks again. An answer with no exchangers
//   (or no such domain) is cached as an empty list for the route's CacheDays.
// - The routes, the cache and the pending slots are guarded by one table lock, never held
//   during a DNS look-up. Readers on other threads (FindRouteById for the outgoing-mail count,
//   the routing dialog) get copies. The dialog hands both pending slots over in one step.
// - The files are rewritten whole (temporary file and rename) after every change; expired
//   records are dropped whenever the table is saved.
// - New route ids are 2..2047 and unique among the routes; ids read from the file are kept.
#pragma once

#include "mail/dns.h"
#include "storage/datetime.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class TAFSDatabase;
class TMailMessage;
} // namespace vorlix::storage

namespace vorlix::mail {

inline constexpr const char* kRoutesFolder = "configuration\\routes\\";
inline constexpr const char* kStaticRoutesFile = "configuration\\routes\\static";
inline constexpr const char* kDynamicRoutesFile = "configuration\\routes\\dynamic";
// The router status shown while a domain is looked up.
inline constexpr const char* kResolvingStatus = "Resolving %s";
// Outbox entries carry a route id in 11 bits.
inline constexpr std::int32_t kRouteIdModulus = 2048;
inline constexpr std::int32_t kDefaultRouteId = 1;

// One static route.
struct TMailRoutingEntry {
    std::int32_t m_Id = 0;
    std::string m_AddressSpec;        // wildcard pattern of the recipient's domain
    std::vector<std::string> m_Hosts; // mail hosts, or with UseMX the name servers to ask
    bool m_UseMX = false;
    bool m_LocalArea = false;
    std::int32_t m_GiveUpHours = 0;
    std::int32_t m_RetryMinutes = 0;
    std::int32_t m_NotifyHours = 0;
    bool m_Fallback = false;
    std::int32_t m_CacheDays = 0;
    std::string m_Filter;

    // A new route with the defaults ("*", 96, 60, 24, 30) and a new id (NewRouteId).
    static TMailRoutingEntry Create(const std::vector<std::int32_t>& idsInUse);
    TMailRoutingEntry CreateCopy() const { return *this; }

    // "pattern=hosts;local|remote;fallback|terminal;mx|A;a;b;c;d;id~filter".
    std::string FormatLine() const;
    // Reads a line of the static file. With fewer than nine fields only the pattern and the
    // filter are set (everything else 0). An id field that is not a number draws a random
    // id that is not 0, 1 or one of idsInUse; idUnreadable tells that it did.
    static TMailRoutingEntry CreateFromLine(std::string_view line,
                                            const std::vector<std::int32_t>& idsInUse = {},
                                            bool* idUnreadable = nullptr);

    bool operator==(const TMailRoutingEntry&) const = default;
};

// The id of a new route: the configuration's next sequence number modulo 2048 that is not 0,
// not 1 and not in use (a random one while no configuration is loaded).
std::int32_t NewRouteId(const std::vector<std::int32_t>& idsInUse);

// One MX cache record: the domain (a wildcard pattern in a hand-edited file), the exchangers
// (with their preferences while in memory) and when the record expires.
struct TMailRouteMX {
    std::string m_Domain;
    std::vector<TMailExchanger> m_Hosts;
    storage::TDateTime m_Expiry = 0;

    TMailRouteMX CreateCopy() const { return *this; }
    // "domain=host,host;dd/mm/yyyy hh:nn:ss" (no preferences; an expiry outside the display
    // range is written empty).
    std::string FormatLine() const;
    // An unreadable expiry reads as now, so the record expires at its next use.
    static TMailRouteMX CreateFromLine(std::string_view line);

    bool operator==(const TMailRouteMX&) const = default;
};

// Where the router thread shows what it is doing ("Resolving %s"). The outbound router fills it
// in; tests record it.
class TRouterStatus {
public:
    virtual ~TRouterStatus() = default;
    virtual void ShowStatus(const std::string& text) = 0;
};

class TMailRoutingTable {
public:
    // Reads both files of the database (a missing or unreadable file counts as empty) and
    // makes the folder. Look-ups go through the given lookup (the DNS resolver by default).
    explicit TMailRoutingTable(storage::TAFSDatabase& database,
                               std::unique_ptr<TMXLookup> lookup = nullptr);
    TMailRoutingTable(const TMailRoutingTable&) = delete;
    TMailRoutingTable& operator=(const TMailRoutingTable&) = delete;

    // Rewrites both files (a file that cannot be written is skipped), dropping expired
    // records first.
    void Save();

    // The route for a recipient of the message; the default route when none applies.
    TMailRoutingEntry FindRoute(std::string_view address,
                                const storage::TMailMessage& message) const;
    // The first route with the id, else the default route.
    TMailRoutingEntry FindRouteById(std::int32_t id) const;
    // For a route without UseMX: the host of the attempt (counted from 0); empty when none is
    // left.
    std::string GetRouteHost(const TMailRoutingEntry& route, int attempt) const;
    // For a route with UseMX: the host of the attempt for the recipient (cache, then DNS);
    // empty when none is left. router, when given, shows the look-up.
    std::string LookupMX(const TMailRoutingEntry& route, std::string_view address,
                         TRouterStatus* router, int attempt);

    // The routing dialog's hand-over, in one step: the routes replace any waiting ones (a
    // dialog opens on the waiting routes, so its list already holds an earlier dialog's
    // changes); the expired domains join those still waiting, so a second dialog confirmed
    // before the router took the first loses none of the first one's expiries.
    void SetPendingEdits(std::vector<TMailRoutingEntry> routes, std::vector<std::string> expiries);
    bool HasPendingEdits() const;
    // Called by the outbox pass at its start: takes the pending routes as the routes, drops the
    // cache records of the pending expiries (domains compared ignoring case), saves.
    void ApplyPendingEdits();

    // Copies for the dialog and the console.
    std::vector<TMailRoutingEntry> Routes() const;
    // The pending routes while a hand-over waits, else the routes.
    std::vector<TMailRoutingEntry> RoutesForEditing() const;
    std::vector<TMailRouteMX> MXCache() const;
    // What the routing dialog edits, read in one step: RoutesForEditing, and the cache records
    // except those whose domain already waits for expiry.
    struct TEditCopies {
        std::vector<TMailRoutingEntry> m_Routes;
        std::vector<TMailRouteMX> m_Records;
    };
    TEditCopies CopiesForEditing() const;
    TMailRoutingEntry DefaultRoute() const { return m_defaultRoute; }

private:
    void Load();
    void SaveLocked();
    // Inserts by domain (ignoring case); false when a record of that domain exists.
    bool InsertRecord(TMailRouteMX record);
    // The attempt's host of a record, with the record's wildcards substituted.
    static std::string RecordHost(const TMailRouteMX& record, const std::string& domain,
                                  int attempt);
    std::vector<std::int32_t> RouteIds() const;

    storage::TAFSDatabase& m_database;
    std::unique_ptr<TMXLookup> m_lookup;
    TMailRoutingEntry m_defaultRoute;

    mutable std::mutex m_lock; // guards everything below
    std::vector<TMailRoutingEntry> m_routes;
    std::vector<TMailRouteMX> m_cache; // sorted by domain, ignoring case
    std::optional<std::vector<TMailRoutingEntry>> m_pendingRoutes;
    std::optional<std::vector<std::string>> m_pendingExpiries;
};

// The relay hosts of the configuration for an attempt past a route's own hosts: count gives
// RemoteSMTP, count + 1 BackupSMTP, anything else nothing.
std::string FallbackHost(int attempt, std::size_t count);

// The server's one routing table (null before start-up made it and after shut-down). Made on
// the archive store root (storage::MessageDatabase) right after the configuration.
TMailRoutingTable* MailRoutingTable();
void CreateMailRoutingTable();
void FreeMailRoutingTable();

} // namespace vorlix::mail
