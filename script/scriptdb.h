// scriptdb.h - script databases: small persistent tables that scripts keep for themselves.
// A database is an INI file below the database directory's "db" folder whose sections are the
// records and whose name=value lines are the fields. One TScriptDatabases serves the whole
// process: every database used since the last write-back stays in memory (keyed by its name
// in upper case, so Orders and ORDERS are one database and one file), and FlushCache, called
// by the cycle, writes back at most every two minutes by the replaceable clock.
//
// Promises: one lock serialises every operation and the flush, so any thread may call. A
// database is rewritten only when it changed (a file that only was read is left as another
// program may have changed it), always whole through a temporary file and a rename, so a
// killed process leaves the old file or the new one. A write-back that fails is logged and the
// database stays in memory to be written at the next flush: no change is lost while the
// process lives. A database name never leaves the "db" folder (IsScriptDatabaseName).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TExtINIFile;
} // namespace vorlix::storage

namespace vorlix::script {

// True when a name may name a script database: one or more parts separated by "\" or "/",
// none empty, "." or "..", and no ":" or control character anywhere.
bool IsScriptDatabaseName(std::string_view name);

class TScriptDatabases {
public:
    // databaseRoot: the database directory on the host.
    explicit TScriptDatabases(std::string databaseRoot);
    // Writes back every changed database, whatever the time of the last flush.
    ~TScriptDatabases();
    TScriptDatabases(const TScriptDatabases&) = delete;
    TScriptDatabases& operator=(const TScriptDatabases&) = delete;

    // Each takes the database's name as scripts give it; a name that IsScriptDatabaseName
    // refuses throws std::invalid_argument, and so does a record or field name that the INI
    // form cannot hold (an empty record name, a field name with "="). A database file that
    // cannot be read throws std::system_error.

    // Sets field=value in the record, creating the record; an empty value removes the field.
    void WriteField(std::string_view database, std::string_view record, std::string_view field,
                    std::string_view value);
    // The field's value; empty when the record or the field is missing.
    std::string ReadField(std::string_view database, std::string_view record,
                          std::string_view field);
    // The record names as one comma list (storage/commalist.h).
    std::string ListRecords(std::string_view database);
    // Removes every record whose name matches the wildcard mask.
    void DeleteRecord(std::string_view database, std::string_view recordMask);
    // Whether a record of that name (letter case ignored) exists.
    bool RecordExists(std::string_view database, std::string_view record);

    // When more than two minutes have passed since the last flush: writes back every changed
    // database and forgets every database whose file is up to date; one that could not be
    // written is logged and kept. Otherwise nothing.
    void FlushCache();

    // How many databases are in memory (for tests and the console).
    std::size_t CachedCount();

private:
    storage::TExtINIFile& Find(std::string_view database);
    void FlushLocked();

    std::string m_root;
    std::mutex m_lock;
    std::chrono::system_clock::time_point m_lastFlush{};
    std::map<std::string, std::unique_ptr<storage::TExtINIFile>> m_open;
};

// The process's script databases (not owned), which TScriptHost::Databases gives by default;
// null until the program body installs them before any script can run.
void SetScriptDatabases(TScriptDatabases* databases);
TScriptDatabases* ScriptDatabases();

} // namespace vorlix::script
