// aliases.cpp - the alias table: reading the aliases files and expanding recipients.
#include "mail/aliases.h"

#include "platform/files.h"
#include "storage/afs.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"

#include <algorithm>
#include <stdexcept>

namespace vorlix::mail {

using storage::LowerCase;
using storage::Trim;
using storage::UpperCase;

namespace {

// A file that exists but could not be opened makes the next use load again.
constexpr double kRetryAge = 11.0 / (24.0 * 60.0);

// The host path of a name as the aliases files give it; empty when it leaves the root.
std::string HostNameOf(storage::TAFSDatabase& database, const std::string& name) {
    try {
        return database.HostPath(database.ResolvePath(name));
    } catch (const std::invalid_argument&) {
        // All three callers test for an empty path and pass over the file, so a bad name in one
        // entry does not stop the load.
        return {};
    }
}

// Adds a target to a list kept sorted ignoring case, without duplicates.
void AddTarget(std::vector<std::string>& targets, const std::string& target) {
    const auto less = [](const std::string& a, const std::string& b) {
        return platform::CompareText(a, b) < 0;
    };
    // lower_bound gives the first element not less than the target, so an equal one can only stand
    // right there and one comparison finds it. With "a@x" and "c@x" in the list, "B@x" goes in
    // between them, while "A@X" is dropped and the first spelling stays.
    const auto at = std::lower_bound(targets.begin(), targets.end(), target, less);
    if (at != targets.end() && platform::SameText(*at, target))
        return;
    targets.insert(at, target);
}

// A plain scan, because the recipients, unlike an item's targets, are in no sorted order.
bool HoldsIgnoringCase(const platform::TStrings& list, const std::string& text) {
    for (int i = 0; i < list.GetCount(); ++i)
        if (platform::SameText(list.Get(i), text))
            return true;
    return false;
}

} // namespace

TAliasManager& AliasManager() {
    static TAliasManager manager;
    return manager;
}

// The copied shared pointer keeps the table alive after the lock is released, so a caller can walk
// it while a load puts another in its place.
std::shared_ptr<const TAliasManager::TTable> TAliasManager::CurrentTable() {
    std::lock_guard lock(m_lock);
    return m_table;
}

std::vector<TAliasItem> TAliasManager::Items() const {
    std::lock_guard lock(m_lock);
    return m_table ? m_table->m_Items : std::vector<TAliasItem>{};
}

bool TAliasManager::HasTable() const {
    std::lock_guard lock(m_lock);
    return m_table != nullptr;
}

storage::TDateTime TAliasManager::LoadTime() const {
    std::lock_guard lock(m_lock);
    return m_loadTime;
}

void TAliasManager::Clear() {
    std::lock_guard lock(m_lock);
    // A reader that already took the table keeps its own reference; only later calls find none.
    m_table.reset();
    m_loadTime = 0;
}

void TAliasManager::LoadIfDue() {
    // Takes m_lock and releases it again before the load starts. LoadLocked locks m_lock itself,
    // and a std::mutex must not be locked twice by one thread. The order is m_loadLock first, then
    // m_lock.
    const auto due = [this] {
        std::lock_guard lock(m_lock);
        return !m_table || storage::Now() - m_loadTime > kAliasReloadAge;
    };
    if (!due())
        return;
    // One load at a time; a thread that waited for another's load uses its table.
    std::lock_guard loading(m_loadLock);
    if (due())
        LoadLocked(storage::MessageDatabase());
}

// Unlike LoadIfDue it does not look at the age: after waiting for a running load it reads the
// files again.
void TAliasManager::Load(storage::TAFSDatabase* database) {
    std::lock_guard loading(m_loadLock);
    LoadLocked(database ? database : storage::MessageDatabase());
}

void TAliasManager::LoadLocked(storage::TAFSDatabase* database) {
    if (!database)
        return;
    const std::string host = HostNameOf(*database, kAliasesFile);
    if (host.empty() || !platform::FileExists(host))
        return; // the old table stays; the next use looks again
    TLoad load;
    load.m_Database = database;
    // Only the result for the main file decides here. Its load time was set back by 11 minutes,
    // which is over the 10 of kAliasReloadAge, so LoadIfDue finds the kept table due at once.
    if (LoadFile(load, kAliasesFile) == TFileResult::NotOpened) {
        // The old table stays and the next use tries again.
        std::lock_guard lock(m_lock);
        m_loadTime = load.m_LoadTime;
        return;
    }
    // All reading is done before m_lock is taken, so readers wait only for two assignments. Once
    // installed, the table is const and is not changed any more.
    auto table = std::make_shared<TTable>();
    table->m_Items = std::move(load.m_Items);
    std::lock_guard lock(m_lock);
    m_table = std::move(table);
    m_loadTime = load.m_LoadTime;
}

TAliasManager::TFileResult TAliasManager::LoadFile(TLoad& load, const std::string& name) {
    storage::TAFSDatabase& database = *load.m_Database;
    const std::string host = HostNameOf(database, name);
    if (host.empty())
        return TFileResult::Skipped;
    // The name goes in before the file is opened, so an include that leads back to a file still
    // being read is skipped and the recursion ends. Upper case makes two spellings of one path
    // count as the same file.
    if (!load.m_FilesRead.insert(UpperCase(host)).second)
        return TFileResult::Skipped; // each file once per load
    if (!platform::FileExists(host))
        return TFileResult::Skipped;
    platform::TTextFile file;
    if (!database.ResetTextFile(file, name)) {
        load.m_LoadTime = storage::Now() - kRetryAge;
        return TFileResult::NotOpened;
    }
    std::string entry;
    bool inEntry = false;
    // Hands over the gathered entry, if there is one, and starts afresh. inEntry is false at the
    // top of the file and after an include line.
    const auto complete = [&] {
        if (inEntry)
            ParseEntry(load, entry);
        entry.clear();
        inEntry = false;
    };
    try {
        std::string line;
        while (file.ReadLine(line)) {
            if (line.empty() || line.front() == '#')
                continue;
            if (line.front() == ' ' || line.front() == '\t') {
                entry += ' ';
                entry += line;
                inEntry = true;
                continue;
            }
            // A line starting in the first column ends the entry before it. This must come before
            // an include is read, or the included items would get ahead of that entry, and
            // ExpandRecipients depends on the order.
            complete();
            if (line.front() == '=') {
                std::string include = Trim(std::string_view(line).substr(1));
                if (include.empty())
                    continue;
                // A name with a colon or a double backslash, or starting with "/", is used as
                // given; "=lists" becomes "configuration\lists".
                if (include.find(':') == std::string::npos &&
                    include.find("\\\\") == std::string::npos && include.front() != '/')
                    include = std::string(kAliasesFolder) + include;
                // The result is not looked at: an include that gives nothing does not stop the
                // file that names it.
                LoadFile(load, include);
                continue;
            }
            entry = line;
            inEntry = true;
        }
        // No further line follows to end the last entry, so it is completed here.
        complete();
    } catch (const std::exception&) {
        // A read error ends this file; what was read stays.
    }
    try {
        database.CloseTextFile(file);
    } catch (const std::exception&) {
        // A file only read: nothing is lost when its close fails.
    }
    load.m_LoadTime = storage::Now();
    return TFileResult::Read;
}

void TAliasManager::ParseEntry(TLoad& load, const std::string& entry) {
    const std::size_t colon = entry.find(':');
    if (colon == std::string::npos)
        return;
    TAliasItem item;
    item.m_Alias = LowerCase(Trim(std::string_view(entry).substr(0, colon)));
    if (item.m_Alias.empty())
        return;
    platform::TStringList pieces;
    storage::SplitQuoted(Trim(std::string_view(entry).substr(colon + 1)), pieces,
                         storage::TCharSet(","));
    for (int i = 0; i < pieces.GetCount(); ++i) {
        const std::string target = Trim(pieces.Get(i));
        if (target.size() <= 2)
            continue;
        if (target.front() == ':') {
            ReadAddressFile(load, Trim(std::string_view(target).substr(1)), item.m_Targets);
            continue;
        }
        AddTarget(item.m_Targets, target);
    }
    // An item is kept even without targets; ExpandRecipients then just removes the recipient it
    // names.
    load.m_Items.push_back(std::move(item));
}

void TAliasManager::ReadAddressFile(TLoad& load, const std::string& name,
                                    std::vector<std::string>& targets) {
    if (name.empty())
        return;
    std::string path = name;
    // Here a single leading backslash is enough for the name to be used as given.
    if (path.find(':') == std::string::npos && path.front() != '\\' && path.front() != '/')
        path = std::string(kAliasesFolder) + path;
    const std::string host = HostNameOf(*load.m_Database, path);
    if (host.empty() || !platform::FileExists(host))
        return;
    platform::TTextFile file;
    if (!load.m_Database->ResetTextFile(file, path))
        return;
    try {
        std::string line;
        while (file.ReadLine(line)) {
            // Each line is one target after trimming, with no continuation or include syntax. The
            // file is not noted in m_FilesRead, so several entries may name the same one.
            const std::string target = Trim(line);
            if (target.size() > 2)
                AddTarget(targets, target);
        }
    } catch (const std::exception&) {
        // A read error ends the list; the targets read so far stay.
    }
    try {
        load.m_Database->CloseTextFile(file);
    } catch (const std::exception&) {
        // A file only read: nothing is lost when its close fails.
    }
}

void TAliasManager::ExpandRecipients(platform::TStrings& recipients) {
    LoadIfDue();
    const auto table = CurrentTable();
    if (!table)
        return;
    // One pass in table order, so a target added by one item can be expanded by a later item but
    // not by an earlier one, and aliases that name each other cannot loop. With "sales" giving bob
    // and team, and then "team" giving ann, the recipient sales ends as bob and ann.
    for (const TAliasItem& item : table->m_Items) {
        int found = -1;
        for (int i = 0; i < recipients.GetCount() && found < 0; ++i) {
            const std::string recipient = recipients.Get(i);
            if (storage::SameAddress(recipient, item.m_Alias) ||
                storage::MatchWildcard(recipient, item.m_Alias))
                found = i;
        }
        if (found < 0)
            continue;
        // Deleted before the targets are added, so an alias that lists itself as a target is put
        // back and stays a recipient.
        recipients.Delete(found);
        for (const std::string& target : item.m_Targets)
            if (!HoldsIgnoringCase(recipients, target))
                recipients.Add(target);
    }
}

bool TAliasManager::IsAlias(std::string_view address) {
    LoadIfDue();
    const auto table = CurrentTable();
    if (!table)
        return false;
    // Stops at the first item that fits; the targets play no part.
    for (const TAliasItem& item : table->m_Items)
        if (storage::SameAddress(address, item.m_Alias) ||
            storage::MatchWildcardClass(address, item.m_Alias))
            return true;
    return false;
}

} // namespace vorlix::mail
