// outroute.cpp - the outbound routing table: the two files, route selection and the MX cache.
#include "mail/outroute.h"

#include "platform/files.h"
#include "platform/stringlist.h"
#include "runtime/activity.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configrecord.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <algorithm>
#include <atomic>

namespace vorlix::mail {

namespace {

// Defaults of a new route, and of a field of the static file that is not a number.
constexpr std::int32_t kDefaultGiveUpHours = 96;
constexpr std::int32_t kDefaultRetryMinutes = 60;
// Used by Create and by the built-in default route; a notify field of the static file that is not
// a number gets kUnreadNotifyHours instead.
constexpr std::int32_t kNewRouteNotifyHours = 24;
constexpr std::int32_t kUnreadNotifyHours = 48;
constexpr std::int32_t kDefaultCacheDays = 30;
// The static file's fields: the remainder after "=" is cut to this and split into at most this
// many fields; a route needs nine.
constexpr std::size_t kStaticLineLimit = 1024;
constexpr std::size_t kStaticFieldLimit = 32;
constexpr std::size_t kStaticFields = 9;

// Zero and the built-in default route's id are refused, so FindRouteById cannot mistake a drawn id
// for the default route.
bool IsUsableId(std::int32_t id, const std::vector<std::int32_t>& idsInUse) {
    return id != 0 && id != kDefaultRouteId &&
           std::find(idsInUse.begin(), idsInUse.end(), id) == idsInUse.end();
}

// A random id 2..2047 not in use: from a random start, the first free one (the start itself
// when every id is taken).
std::int32_t RandomRouteId(const std::vector<std::int32_t>& idsInUse) {
    const auto start = static_cast<std::int32_t>(storage::ConfigRandom(kRouteIdModulus));
    // The walk wraps at the modulus, so each id is tried once: a start of 2046 goes on with 2047,
    // 0, 1, 2.
    for (std::int32_t step = 0; step < kRouteIdModulus; ++step) {
        const std::int32_t id = (start + step) % kRouteIdModulus;
        if (IsUsableId(id, idsInUse))
            return id;
    }
    return start;
}

// Hosts as the static file and the dialog give them: split at spaces and commas outside
// double quotes (quotes dropped, empty pieces skipped).
std::vector<std::string> SplitHosts(std::string_view text) {
    platform::TStringList list;
    storage::SplitQuoted(text, list, storage::TCharSet(" ,"));
    std::vector<std::string> hosts;
    for (int i = 0; i < list.GetCount(); ++i)
        hosts.push_back(list.Get(i));
    return hosts;
}

// An address literal: every character a digit, ".", "[" or "]".
bool IsAddressLiteral(std::string_view domain) {
    // Only the characters are tested, so "1.2" passes too; LookupMX then checks the address
    // itself. Empty text is refused first because all_of is true for an empty range.
    return !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '[' || c == ']';
    });
}

// The address of a literal: the text between "[" and "]" (the whole text without "[").
std::string LiteralAddress(const std::string& domain) {
    const std::size_t open = domain.find('[');
    if (open == std::string::npos)
        return domain;
    const std::size_t close = domain.find(']', open + 1);
    return domain.substr(open + 1,
                         close == std::string::npos ? std::string::npos : close - open - 1);
}

std::string Format(const char* format, const std::string& value) {
    std::string text = format;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

// The configuration in force, or none.
std::shared_ptr<const storage::TServerSettings> CurrentSettings() {
    storage::TConfig* config = runtime::ServerConfig();
    return config ? config->Settings() : nullptr;
}

// The owner of the server's one table; the pointer is read by any thread.
std::unique_ptr<TMailRoutingTable> g_tableOwner;
// Null except between CreateMailRoutingTable and FreeMailRoutingTable, the two places that set it
// together with the owner.
std::atomic<TMailRoutingTable*> g_table{nullptr};

// Whether the list holds the domain, letter case ignored.
bool ListsDomain(const std::vector<std::string>& domains, std::string_view domain) {
    return std::any_of(domains.begin(), domains.end(), [domain](const std::string& listed) {
        return platform::SameText(listed, domain);
    });
}

} // namespace

// ---- routes ----------------------------------------------------------------------------------

std::int32_t NewRouteId(const std::vector<std::int32_t>& idsInUse) {
    storage::TConfig* config = runtime::ServerConfig();
    if (!config)
        return RandomRouteId(idsInUse);
    // Every residue comes round within 2048 numbers.
    std::int32_t id = 0;
    for (int draw = 0; draw < kRouteIdModulus; ++draw) {
        const std::int32_t sequence = config->NextSequenceNumber();
        // The second modulo brings a negative sequence number into range: -1 leaves -1, then 2047.
        id = ((sequence % kRouteIdModulus) + kRouteIdModulus) % kRouteIdModulus;
        if (IsUsableId(id, idsInUse))
            return id;
    }
    return id;
}

// The result belongs to the caller. It enters the table only when it is handed to SetPendingEdits
// and ApplyPendingEdits runs.
TMailRoutingEntry TMailRoutingEntry::Create(const std::vector<std::int32_t>& idsInUse) {
    TMailRoutingEntry route;
    route.m_AddressSpec = "*";
    route.m_GiveUpHours = kDefaultGiveUpHours;
    route.m_RetryMinutes = kDefaultRetryMinutes;
    route.m_NotifyHours = kNewRouteNotifyHours;
    route.m_CacheDays = kDefaultCacheDays;
    route.m_Id = NewRouteId(idsInUse);
    return route;
}

// Writes the nine fields in the order CreateFromLine reads them, such as
// "*=a,b;remote;fallback;mx;96;60;24;30;5~" and then the filter. The order and the letters that
// the reader looks for in the words must stay in step with it.
std::string TMailRoutingEntry::FormatLine() const {
    std::string line = m_AddressSpec + "=";
    for (std::size_t i = 0; i < m_Hosts.size(); ++i) {
        if (i > 0)
            line += ',';
        line += m_Hosts[i];
    }
    line += ';';
    line += m_LocalArea ? "local;" : "remote;";
    line += m_Fallback ? "fallback;" : "terminal;";
    line += m_UseMX ? "mx;" : "A;";
    for (const std::int32_t n : {m_GiveUpHours, m_RetryMinutes, m_NotifyHours, m_CacheDays})
        line += std::to_string(n) + ";";
    line += std::to_string(m_Id);
    line += '~';
    line += m_Filter;
    return line;
}

TMailRoutingEntry TMailRoutingEntry::CreateFromLine(std::string_view line,
                                                    const std::vector<std::int32_t>& idsInUse,
                                                    bool* idUnreadable) {
    TMailRoutingEntry route;
    if (idUnreadable)
        *idUnreadable = false;
    // The filter is cut off first, so a "=" or ";" inside it is not taken for a separator. The
    // first "~" ends the fields; later ones belong to the filter.
    const std::size_t tilde = line.find('~');
    if (tilde != std::string_view::npos) {
        route.m_Filter = std::string(line.substr(tilde + 1));
        line = line.substr(0, tilde);
    }
    const std::size_t equals = line.find('=');
    // Without "=" the whole text is the address spec, and of the other members only the filter is
    // set.
    route.m_AddressSpec = std::string(line.substr(0, equals));
    if (equals == std::string_view::npos)
        return route;
    const std::string_view rest = line.substr(equals + 1).substr(0, kStaticLineLimit);

    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (fields.size() < kStaticFieldLimit) {
        // Empty fields keep their place, so the fixed positions below hold: "a;;b" gives three
        // fields, and a closing ";" adds an empty last one.
        const std::size_t semicolon = rest.find(';', at);
        fields.push_back(rest.substr(
            at, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - at));
        if (semicolon == std::string_view::npos)
            break;
        at = semicolon + 1;
    }
    // A shorter line sets none of its fields: the route has just its address spec and filter, and
    // idUnreadable stays false.
    if (fields.size() < kStaticFields)
        return route;

    route.m_Hosts = SplitHosts(fields[0]);
    // One letter decides each flag: "l" is in "local" but not in "remote", "f" in "fallback" but
    // not in "terminal", "x" in "mx" but not in "A".
    route.m_LocalArea = storage::LowerCase(fields[1]).find('l') != std::string::npos;
    route.m_Fallback = storage::LowerCase(fields[2]).find('f') != std::string::npos;
    route.m_UseMX = storage::LowerCase(fields[3]).find('x') != std::string::npos;
    route.m_GiveUpHours = storage::StrToIntDef(fields[4], kDefaultGiveUpHours);
    route.m_RetryMinutes = storage::StrToIntDef(fields[5], kDefaultRetryMinutes);
    route.m_NotifyHours = storage::StrToIntDef(fields[6], kUnreadNotifyHours);
    route.m_CacheDays = storage::StrToIntDef(fields[7], kDefaultCacheDays);
    int id = 0;
    // A readable id is kept without a look at idsInUse; only a drawn one avoids them.
    if (storage::TryStrToInt(fields[8], id)) {
        route.m_Id = id;
    } else {
        route.m_Id = RandomRouteId(idsInUse);
        if (idUnreadable)
            *idUnreadable = true;
    }
    return route;
}

// ---- MX cache records ------------------------------------------------------------------------

std::string TMailRouteMX::FormatLine() const {
    // Preferences are not written. LookupMX has sorted the hosts by them, so the order in the
    // line, as in "example.com=mx1,mx2;" before the expiry, is what carries the ranking.
    std::string line = m_Domain + "=";
    for (std::size_t i = 0; i < m_Hosts.size(); ++i) {
        if (i > 0)
            line += ',';
        line += m_Hosts[i].m_Name;
    }
    return line + ";" + storage::FormatDateTimeDMY(m_Expiry);
}

// Each host gets preference 0 and is never sorted again, so attempts follow the order in the file.
TMailRouteMX TMailRouteMX::CreateFromLine(std::string_view line) {
    TMailRouteMX record;
    const std::size_t equals = line.find('=');
    record.m_Domain = std::string(line.substr(0, equals));
    const std::string_view rest =
        equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
    const std::string hosts = storage::Trim(rest.substr(0, rest.find(';')));
    platform::TStringList names;
    storage::SplitAtChars(names, hosts, storage::TCharSet(" ,"));
    for (int i = 0; i < names.GetCount(); ++i)
        record.m_Hosts.push_back({names.Get(i), 0});
    const storage::TDateTime now = storage::Now();
    // An expiry that cannot be read becomes the present moment, so the record counts as expired
    // once the clock moves on, and a later lookup or save drops it.
    try {
        record.m_Expiry = storage::ParseDateTimeDMY(storage::LastToken(rest, ";"), now);
    } catch (const std::exception&) {
        record.m_Expiry = now;
    }
    return record;
}

// ---- the table -------------------------------------------------------------------------------

TMailRoutingTable::TMailRoutingTable(storage::TAFSDatabase& database,
                                     std::unique_ptr<TMXLookup> lookup)
    : m_database(database), m_lookup(std::move(lookup)) {
    if (!m_lookup)
        m_lookup = std::make_unique<TDNSMXLookup>();
    // This route answers when no listed one fits. It has no hosts of its own, so with m_Fallback
    // set GetRouteHost gives the configured remote SMTP host at attempt 0 and the backup at
    // attempt 1.
    m_defaultRoute.m_AddressSpec = "*";
    m_defaultRoute.m_GiveUpHours = kDefaultGiveUpHours;
    m_defaultRoute.m_RetryMinutes = kDefaultRetryMinutes;
    m_defaultRoute.m_NotifyHours = kNewRouteNotifyHours;
    m_defaultRoute.m_CacheDays = kDefaultCacheDays;
    m_defaultRoute.m_Id = kDefaultRouteId;
    m_defaultRoute.m_Fallback = true;
    Load();
}

void TMailRoutingTable::Load() {
    m_database.CreateFoldersOfPath(kRoutesFolder);
    // A missing file gives no lines. An exception is logged and the lines read before it are kept,
    // so a damaged file does not stop the table from being built.
    const auto readLines = [this](const char* name) {
        std::vector<std::string> lines;
        platform::TTextFile file;
        try {
            if (!m_database.FileExists(name) || !m_database.ResetTextFile(file, name))
                return lines;
            std::string line;
            while (file.ReadLine(line))
                if (line.find('=') != std::string::npos)
                    lines.push_back(line);
            m_database.CloseTextFile(file);
        } catch (const std::exception& e) {
            runtime::LogException(e, std::string("TMailRoutingTable.Create(") + name + ")");
        }
        return lines;
    };
    const std::vector<std::string> staticLines = readLines(kStaticRoutesFile);
    const std::vector<std::string> dynamicLines = readLines(kDynamicRoutesFile);

    std::lock_guard lock(m_lock);
    // Ids read from the file are kept; an unreadable one is drawn once every readable one is
    // known.
    std::vector<bool> unreadable;
    for (const std::string& line : staticLines) {
        bool drawn = false;
        // The ids in use are not all known yet, so an id drawn here is only a placeholder that the
        // loop below replaces.
        m_routes.push_back(TMailRoutingEntry::CreateFromLine(line, {}, &drawn));
        unreadable.push_back(drawn);
    }
    for (std::size_t i = 0; i < m_routes.size(); ++i) {
        if (!unreadable[i])
            continue;
        std::vector<std::int32_t> ids = RouteIds();
        // RouteIds follows the table order, so position i is this route's own placeholder, which
        // must not block the new draw.
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(i));
        m_routes[i].m_Id = RandomRouteId(ids);
    }
    // InsertRecord sorts the records and refuses repeats, so the first line for a domain wins.
    for (const std::string& line : dynamicLines)
        InsertRecord(TMailRouteMX::CreateFromLine(line));
}

// Takes no lock itself; the caller must hold m_lock.
std::vector<std::int32_t> TMailRoutingTable::RouteIds() const {
    std::vector<std::int32_t> ids;
    for (const TMailRoutingEntry& route : m_routes)
        ids.push_back(route.m_Id);
    return ids;
}

// The caller must hold m_lock. The binary search needs m_cache sorted by domain without letter
// case, so new records must come in through here; erasing keeps the order. For a domain already
// listed the old record stays and the result is false.
bool TMailRoutingTable::InsertRecord(TMailRouteMX record) {
    const auto at = std::lower_bound(m_cache.begin(), m_cache.end(), record.m_Domain,
                                     [](const TMailRouteMX& r, const std::string& domain) {
                                         return platform::CompareText(r.m_Domain, domain) < 0;
                                     });
    if (at != m_cache.end() && platform::SameText(at->m_Domain, record.m_Domain))
        return false;
    m_cache.insert(at, std::move(record));
    return true;
}

void TMailRoutingTable::Save() {
    std::lock_guard lock(m_lock);
    SaveLocked();
}

// For callers that already hold m_lock, such as LookupMX and ApplyPendingEdits. The lock stays
// held while both files are written, so two saves cannot mix their lines.
void TMailRoutingTable::SaveLocked() {
    const storage::TDateTime now = storage::Now();
    std::erase_if(m_cache, [now](const TMailRouteMX& record) { return record.m_Expiry < now; });
    m_database.CreateFoldersOfPath(kRoutesFolder);
    // Each file has its own try block, so a failure with the static routes is logged and the MX
    // cache is still written.
    const auto write = [this](const char* name, const std::vector<std::string>& lines) {
        platform::TTextFile file;
        try {
            if (!m_database.RewriteTextFile(file, name))
                return;
            for (const std::string& line : lines)
                file.WriteLine(line);
            m_database.CloseTextFile(file);
        } catch (const std::exception& e) {
            runtime::LogException(e, std::string("TMailRoutingTable.Save(") + name + ")");
        }
    };
    std::vector<std::string> lines;
    for (const TMailRoutingEntry& route : m_routes)
        lines.push_back(route.FormatLine());
    write(kStaticRoutesFile, lines);
    lines.clear();
    for (const TMailRouteMX& record : m_cache)
        lines.push_back(record.FormatLine());
    write(kDynamicRoutesFile, lines);
}

// The first route whose address spec and filter both match wins, so the table order is a priority
// order. The result is a copy and stays usable when edits replace the table.
TMailRoutingEntry TMailRoutingTable::FindRoute(std::string_view address,
                                               const storage::TMailMessage& message) const {
    const std::string host = storage::GetAddressHost(address);
    std::lock_guard lock(m_lock);
    for (const TMailRoutingEntry& route : m_routes)
        if (storage::MatchWildcard(host, route.m_AddressSpec) &&
            message.MatchesFilter(route.m_Filter))
            return route;
    return m_defaultRoute;
}

// An id whose route has since been removed gives the default route, so the caller always gets a
// route to work with.
TMailRoutingEntry TMailRoutingTable::FindRouteById(std::int32_t id) const {
    std::lock_guard lock(m_lock);
    for (const TMailRoutingEntry& route : m_routes)
        if (route.m_Id == id)
            return route;
    return m_defaultRoute;
}

// Attempts count from 0 through the count hosts already tried and then on to the two configured
// ones. With a count of 2, attempt 2 gives the remote SMTP host, attempt 3 the backup, and attempt
// 4 an empty text.
std::string FallbackHost(int attempt, std::size_t count) {
    const auto settings = CurrentSettings();
    if (!settings || attempt < 0)
        return {};
    if (static_cast<std::size_t>(attempt) == count)
        return settings->m_RemoteSMTP;
    if (static_cast<std::size_t>(attempt) == count + 1)
        return settings->m_BackupSMTP;
    return {};
}

// Here the route's hosts are the delivery hosts themselves; in LookupMX the same list names the
// servers to ask for MX records.
std::string TMailRoutingTable::GetRouteHost(const TMailRoutingEntry& route, int attempt) const {
    if (attempt >= 0 && static_cast<std::size_t>(attempt) < route.m_Hosts.size())
        return route.m_Hosts[static_cast<std::size_t>(attempt)];
    return route.m_Fallback ? FallbackHost(attempt, route.m_Hosts.size()) : std::string();
}

// A record matched by wildcard can have a pattern as its domain, so the host name is worked out
// from the domain asked for, the pattern and the stored name. An attempt past the last host gives
// an empty text.
std::string TMailRoutingTable::RecordHost(const TMailRouteMX& record, const std::string& domain,
                                          int attempt) {
    if (attempt < 0 || static_cast<std::size_t>(attempt) >= record.m_Hosts.size())
        return {};
    return storage::WildcardSubstitute(domain, record.m_Domain,
                                       record.m_Hosts[static_cast<std::size_t>(attempt)].m_Name);
}

// Tries an address literal, then the cache, then a lookup, and last the fallback hosts. The
// attempt number picks one host of the record, so later attempts for a domain are normally served
// from the cache.
std::string TMailRoutingTable::LookupMX(const TMailRoutingEntry& route, std::string_view address,
                                        TRouterStatus* router, int attempt) {
    const std::string domain = storage::GetAddressHost(address);
    // An address literal goes to that address; a domain that is not a valid name goes nowhere.
    if (IsAddressLiteral(domain)) {
        const std::string literal = LiteralAddress(domain);
        return IsDottedAddress(literal) ? literal : std::string();
    }
    if (!IsValidDomainName(domain))
        return {};

    std::string host;
    // Tells FallbackHost where the record's hosts end: after three hosts, attempt 3 is the remote
    // SMTP host. It stays 0 when a lookup fails, so attempt 0 already goes there.
    std::size_t cachedHosts = 0;
    bool found = false;
    {
        std::lock_guard lock(m_lock);
        bool changed = false;
        const storage::TDateTime now = storage::Now();
        // Going backwards, an erase does not shift the records still to be visited. The walk stops
        // at the first match, so of several matching records the one sorted last is used, and
        // expired ones before it wait for a later pass.
        for (std::size_t i = m_cache.size(); i-- > 0;) {
            if (m_cache[i].m_Expiry < now) {
                m_cache.erase(m_cache.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
                continue;
            }
            if (storage::MatchWildcard(domain, m_cache[i].m_Domain)) {
                host = RecordHost(m_cache[i], domain, attempt);
                cachedHosts = m_cache[i].m_Hosts.size();
                found = true;
                break;
            }
        }
        if (changed)
            SaveLocked();
    }

    // The lock is free during the lookup, so a slow answer does not hold up other threads. Two
    // threads may ask for the same domain at once; each uses its own answer and the cache keeps
    // the first one inserted.
    if (!found) {
        if (router)
            router->ShowStatus(Format(kResolvingStatus, domain));
        // The route's own hosts are asked first; the configured MX hosts stand in only when it has
        // none. The list may still be empty when the lookup is called.
        std::vector<std::string> servers = route.m_Hosts;
        if (servers.empty()) {
            platform::TStringList list;
            if (const auto settings = CurrentSettings())
                storage::SplitAtChars(list, settings->m_MXHost, storage::TCharSet(" ,"));
            for (int i = 0; i < list.GetCount(); ++i)
                servers.push_back(list.Get(i));
        }
        TMailRouteMX record;
        record.m_Domain = domain;
        const bool answered = m_lookup->LookupMX(domain, servers, record.m_Hosts);
        if (!servers.empty())
            runtime::TouchNetworkActivity();
        // An answer without hosts is cached as well, which spares further lookups until it
        // expires. A failed lookup leaves no record, so the next call asks again.
        if (answered) {
            // A stable sort keeps the order of the answer among equal preferences: a 20, b 10, c
            // 10 becomes b, c, a.
            std::stable_sort(record.m_Hosts.begin(), record.m_Hosts.end(),
                             [](const TMailExchanger& a, const TMailExchanger& b) {
                                 return a.m_Preference < b.m_Preference;
                             });
            record.m_Expiry = storage::Now() + route.m_CacheDays;
            // The host and the count must be read before the record is moved into the cache.
            host = RecordHost(record, domain, attempt);
            cachedHosts = record.m_Hosts.size();
            std::lock_guard lock(m_lock);
            InsertRecord(std::move(record));
            SaveLocked();
        }
    }

    // Reached both when the attempt is past the record's hosts and when the lookup failed. A route
    // without fallback then returns an empty text.
    if (host.empty() && route.m_Fallback)
        host = FallbackHost(attempt, cachedHosts);
    return host;
}

// Edits only wait here; routing goes on with the old table until ApplyPendingEdits. A new route
// list replaces a waiting one, while the domains to expire add up: "a" waiting and then "A" and
// "b" given leaves "a" and "b".
void TMailRoutingTable::SetPendingEdits(std::vector<TMailRoutingEntry> routes,
                                        std::vector<std::string> expiries) {
    std::lock_guard lock(m_lock);
    m_pendingRoutes = std::move(routes);
    if (!m_pendingExpiries) {
        m_pendingExpiries = std::move(expiries);
        return;
    }
    for (std::string& domain : expiries) {
        if (!ListsDomain(*m_pendingExpiries, domain))
            m_pendingExpiries->push_back(std::move(domain));
    }
}

// An empty list that was set counts as an edit, since removing every route is a change too.
bool TMailRoutingTable::HasPendingEdits() const {
    std::lock_guard lock(m_lock);
    return m_pendingRoutes.has_value() || m_pendingExpiries.has_value();
}

// Routes and cache change under one lock, so no lookup sees new routes beside records that were
// due to go.
void TMailRoutingTable::ApplyPendingEdits() {
    std::lock_guard lock(m_lock);
    if (!m_pendingRoutes && !m_pendingExpiries)
        return;
    if (m_pendingRoutes) {
        m_routes = std::move(*m_pendingRoutes);
        // Moving the list out leaves the optional still holding a value, so without the reset the
        // edits would seem to be waiting still.
        m_pendingRoutes.reset();
    }
    if (m_pendingExpiries) {
        // Names are compared as text, not as patterns: expiring "*.example.com" removes the record
        // of that name and leaves "a.example.com".
        for (const std::string& domain : *m_pendingExpiries)
            std::erase_if(m_cache, [&domain](const TMailRouteMX& record) {
                return platform::SameText(record.m_Domain, domain);
            });
        m_pendingExpiries.reset();
    }
    SaveLocked();
}

// Gives the routes in force, without edits that still wait.
std::vector<TMailRoutingEntry> TMailRoutingTable::Routes() const {
    std::lock_guard lock(m_lock);
    return m_routes;
}

// Waiting edits come first, so further editing builds on them and does not undo them.
std::vector<TMailRoutingEntry> TMailRoutingTable::RoutesForEditing() const {
    std::lock_guard lock(m_lock);
    return m_pendingRoutes ? *m_pendingRoutes : m_routes;
}

// May still hold expired records and ones waiting to be removed, since reading drops nothing.
std::vector<TMailRouteMX> TMailRoutingTable::MXCache() const {
    std::lock_guard lock(m_lock);
    return m_cache;
}

// Both lists are copied under one lock, so they show the same moment. Records already marked for
// removal are left out although they are still in the cache.
TMailRoutingTable::TEditCopies TMailRoutingTable::CopiesForEditing() const {
    std::lock_guard lock(m_lock);
    TEditCopies copies;
    copies.m_Routes = m_pendingRoutes ? *m_pendingRoutes : m_routes;
    for (const TMailRouteMX& record : m_cache) {
        if (!m_pendingExpiries || !ListsDomain(*m_pendingExpiries, record.m_Domain))
            copies.m_Records.push_back(record.CreateCopy());
    }
    return copies;
}

// ---- the server's table ----------------------------------------------------------------------

TMailRoutingTable* MailRoutingTable() {
    return g_table.load();
}

// Does nothing without a message database or when a table exists. The pointer is set after the
// constructor has loaded both files, so other threads never see a half-loaded table.
void CreateMailRoutingTable() {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (!database || g_tableOwner)
        return;
    g_tableOwner = std::make_unique<TMailRoutingTable>(*database);
    g_table.store(g_tableOwner.get());
}

// The pointer is cleared first, so new callers get null while the table is destroyed. A thread
// that fetched the pointer earlier must have finished with it before this call.
void FreeMailRoutingTable() {
    g_table.store(nullptr);
    g_tableOwner.reset();
}

} // namespace vorlix::mail
