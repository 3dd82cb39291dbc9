// scriptdb.cpp - the script databases' cache and its write-back.
#include "script/scriptdb.h"

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "storage/commalist.h"
#include "storage/extini.h"
#include "storage/misc.h"
#include "storage/storagelog.h"

namespace vorlix::script {
namespace {

// FlushCache compares with <=, so with the last flush at 12:00:00 a call at 12:02:00 still does
// nothing and one at 12:02:01 writes.
constexpr auto kFlushInterval = std::chrono::minutes(2);

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The cache key: one separator form and upper case, so that every spelling of a database
// that names one file names one cache entry.
std::string DatabaseKey(std::string_view database) {
    // For example, "lists/Orders" and "LISTS\orders" both become "LISTS\ORDERS".
    std::string key = storage::UpperCase(database);
    for (char& c : key)
        if (c == '/')
            c = '\\';
    return key;
}

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// fully constructed object behind it.
std::atomic<TScriptDatabases*> g_databases{nullptr};

} // namespace

bool IsScriptDatabaseName(std::string_view name) {
    return platform::IsSafeRelativePath(name) && !IsSeparator(name.back()) &&
           name.find(':') == std::string_view::npos;
}

TScriptDatabases::TScriptDatabases(std::string databaseRoot) : m_root(std::move(databaseRoot)) {}

TScriptDatabases::~TScriptDatabases() {
    std::lock_guard guard(m_lock);
    FlushLocked();
    // What could not be written now is tried once more as each file goes, and logged.
    m_open.clear();
}

// The caller must hold m_lock and keep it while using the result: a flush erases entries, which
// would leave the reference dangling. Even a pure read or a listing adds the database to the
// cache.
storage::TExtINIFile& TScriptDatabases::Find(std::string_view database) {
    if (!IsScriptDatabaseName(database))
        throw std::invalid_argument("the database name \"" + std::string(database) +
                                    "\" is not allowed");
    std::string key = DatabaseKey(database);
    auto it = m_open.find(key);
    if (it == m_open.end()) {
        // The file name comes from the key, not from the caller's spelling, so one cache entry
        // matches one file on a host whose file names are case-sensitive too.
        const std::string file = platform::ToHostPath(m_root, "db\\" + key);
        // The file object is made before emplace runs, so if its constructor throws, no empty
        // entry stays in the map.
        it = m_open.emplace(std::move(key), std::make_unique<storage::TExtINIFile>(file)).first;
    }
    return *it->second;
}

void TScriptDatabases::WriteField(std::string_view database, std::string_view record,
                                  std::string_view field, std::string_view value) {
    std::lock_guard guard(m_lock);
    // This changes only the copy in memory; the disk sees it at the next flush or in the
    // destructor.
    Find(database).WriteString(record, field, value);
}

std::string TScriptDatabases::ReadField(std::string_view database, std::string_view record,
                                        std::string_view field) {
    std::lock_guard guard(m_lock);
    return Find(database).ReadString(record, field, "");
}

std::string TScriptDatabases::ListRecords(std::string_view database) {
    std::lock_guard guard(m_lock);
    storage::TExtINIFile& ini = Find(database);
    std::vector<std::string> names;
    const int count = ini.SectionCount();
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        names.push_back(ini.SectionName(i));
    return storage::CommaListText(names);
}

void TScriptDatabases::DeleteRecord(std::string_view database, std::string_view recordMask) {
    std::lock_guard guard(m_lock);
    Find(database).EraseSections(recordMask);
}

bool TScriptDatabases::RecordExists(std::string_view database, std::string_view record) {
    std::lock_guard guard(m_lock);
    return Find(database).SectionExists(record);
}

void TScriptDatabases::FlushCache() {
    std::lock_guard guard(m_lock);
    const auto now = platform::NowUtc();
    // m_lastFlush starts at the clock's epoch, so the first call in a process normally flushes at
    // once.
    if (now - kFlushInterval <= m_lastFlush)
        return;
    FlushLocked();
    // Set even when some database failed to write, so its next try waits for a full interval as
    // well.
    m_lastFlush = now;
}

std::size_t TScriptDatabases::CachedCount() {
    std::lock_guard guard(m_lock);
    return m_open.size();
}

// Expects m_lock to be held, since it does not take the non-recursive mutex itself.
void TScriptDatabases::FlushLocked() {
    // The header has no increment because erase already returns the next entry; only the failure
    // path steps on by itself.
    for (auto it = m_open.begin(); it != m_open.end();) {
        try {
            it->second->UpdateFile();
            // Reached only when UpdateFile did not throw, so an entry with unwritten changes is
            // never dropped here.
            it = m_open.erase(it);
        } catch (const std::exception& e) {
            storage::StorageLogException(e.what(),
                                         "Writing script database " + it->second->FileName());
            ++it;
        }
    }
}

void SetScriptDatabases(TScriptDatabases* databases) {
    g_databases.store(databases, std::memory_order_release);
}

TScriptDatabases* ScriptDatabases() {
    return g_databases.load(std::memory_order_acquire);
}

} // namespace vorlix::script
