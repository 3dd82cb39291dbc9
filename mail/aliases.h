// aliases.h - the address aliases: alias addresses (or wildcard patterns) mapped onto lists of
// target addresses, read from the administrator's text file "configuration\aliases" below the
// database directory (with the files it includes and the address files its targets name).
//
// The file: an entry line "alias: target, target, ..." (the alias trimmed and lower-cased;
// commas inside double quotes do not split, the quotes go; targets of two characters or fewer
// are ignored; a target ":file" stands for every line of that address file); a line that
// begins with a blank or a TAB continues the entry (a space and the line are appended); empty
// lines and "#" lines are skipped without ending the entry; "=file" includes another aliases
// file (each file read once per load). Relative file names are taken below "configuration\".
//
// The table is read lazily: at the first use and again when it is more than 10 minutes old. A
// missing aliases file leaves the old table (and is looked for again at every use); a file that
// exists but cannot be opened keeps the old table too and makes the next use load again.
//
// Threads: the router expands recipients while SMTP sessions ask IsAlias on their own threads.
// A load builds a new table aside and swaps it in whole under the manager's lock; readers work
// on the table they took, so none ever sees a half-loaded one. Loads are serialised.
#pragma once

#include "platform/stringlist.h"
#include "storage/datetime.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class TAFSDatabase;
} // namespace vorlix::storage

namespace vorlix::mail {

// The aliases file, and the folder that relative include and address files are taken from.
inline constexpr const char* kAliasesFile = "configuration\\aliases";
inline constexpr const char* kAliasesFolder = "configuration\\";
// A table older than this (in days) is read again at its next use: 10 minutes.
inline constexpr double kAliasReloadAge = 10.0 / (24.0 * 60.0);

// One entry: the alias (lower case; may hold wildcards) and its targets, sorted ignoring case,
// without duplicates. The same alias may have several items.
struct TAliasItem {
    std::string m_Alias;
    std::vector<std::string> m_Targets;
};

class TAliasManager {
public:
    // An empty manager: no table, load time zero.
    TAliasManager() = default;
    TAliasManager(const TAliasManager&) = delete;
    TAliasManager& operator=(const TAliasManager&) = delete;

    // Reads the aliases file now (see above). The database is the message helpers' one
    // (storage::MessageDatabase) unless one is given; without a database nothing changes.
    void Load(storage::TAFSDatabase* database = nullptr);
    // Replaces, in list order, the first recipient that each alias item names (the same
    // address, or matching it as a wildcard pattern) by the item's targets that the list does
    // not hold yet (ignoring case). Loads first when due.
    void ExpandRecipients(platform::TStrings& recipients);
    // The address is an alias (the same address, or matching an alias pattern with the
    // character classes "$" for a letter and "%" for a digit). Loads first when due.
    bool IsAlias(std::string_view address);

    // The table in force (empty when none was loaded), and when it was loaded.
    std::vector<TAliasItem> Items() const;
    bool HasTable() const;
    storage::TDateTime LoadTime() const;
    // Forgets the table (tests).
    void Clear();

private:
    struct TTable {
        std::vector<TAliasItem> m_Items;
    };
    // What one load collects.
    struct TLoad {
        storage::TAFSDatabase* m_Database = nullptr;
        std::vector<TAliasItem> m_Items;
        std::set<std::string> m_FilesRead; // resolved names in upper case
        storage::TDateTime m_LoadTime = 0;
    };

    enum class TFileResult { Read, Skipped, NotOpened };

    std::shared_ptr<const TTable> CurrentTable();
    void LoadIfDue();
    // Load with the load lock held.
    void LoadLocked(storage::TAFSDatabase* database);
    static TFileResult LoadFile(TLoad& load, const std::string& name);
    static void ParseEntry(TLoad& load, const std::string& entry);
    static void ReadAddressFile(TLoad& load, const std::string& name,
                                std::vector<std::string>& targets);

    mutable std::mutex m_lock; // guards m_table and m_loadTime
    std::shared_ptr<const TTable> m_table;
    storage::TDateTime m_loadTime = 0;
    std::mutex m_loadLock; // one load at a time
};

// The server's one alias manager, made at first use.
TAliasManager& AliasManager();

} // namespace vorlix::mail
