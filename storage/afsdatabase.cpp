// TAFSDatabase: the root of the archive file store, its shared and cached stores, plain files
// and text files below the database directory, and the free routines of store names.
#include "storage/afs.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "storage/datetime.h"
#include "storage/misc.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace vorlix::storage {

namespace {

using platform::TCriticalSectionGuard;

// Read and set without the root lock, hence atomic. A new value counts from the next store that
// enters the cache.
std::atomic<int> g_cacheCount{10};
// Numbers the names DeleteVolume moves files to, so that two deletions of one volume in the same
// process do not meet; the process id in the name keeps processes apart.
std::atomic<unsigned> g_deletedCounter{0};

// Stands in while no events object is set, so that callers of Events need no test for null.
TAFSEvents g_silentEvents;

// The tick measures minutes in universal time, so that a change of the local zone's offset
// neither holds back nor hurries the releases.
TDateTime TickNow() {
    return TimePointToDateTime(platform::NowUtc());
}

// Tries SameText at one offset after another and gives the offset of the first match, or npos when
// there is none.
size_t FindText(std::string_view text, std::string_view what) {
    if (what.size() > text.size())
        return std::string_view::npos;
    for (size_t i = 0; i + what.size() <= text.size(); ++i) {
        if (platform::SameText(text.substr(i, what.size()), what))
            return i;
    }
    return std::string_view::npos;
}

// The keys of m_open end in a backslash. Adding it only where it is missing gives "a" and "a\" the
// same key, so both reach the same store.
std::string WithFinalBackslash(std::string name) {
    if (name.empty() || name.back() != '\\')
        name += '\\';
    return name;
}

} // namespace

// ---- events and free routines ---------------------------------------------------------------

void TAFSEvents::DirectoryNotice(int, int, TAFSDirectory*) {}
void TAFSEvents::MailCountNotice(int, int) {}
bool TAFSEvents::IsNewMailMailbox(const std::string&) {
    return false;
}
void TAFSEvents::LogEvent(uint32_t, uint32_t, const std::string&) {}
void TAFSEvents::LogException(const std::string&, const std::string&) {}

namespace {
// The innermost batch of this thread. Batches nest: each remembers the one before it in m_previous
// and puts it back when it ends, so they must end in the reverse order of their making.
thread_local TAFSSyncBatch* t_syncBatch = nullptr;

} // namespace

TAFSSyncBatch::TAFSSyncBatch(TIndexWrites indexWrites)
    : m_holdIndex(indexWrites == TIndexWrites::AfterData), m_previous(t_syncBatch) {
    t_syncBatch = this;
}

TAFSSyncBatch::~TAFSSyncBatch() {
    // The outer batch, if there is one, takes over before the commit, so that work put off from
    // here on no longer lands in a batch that is about to end.
    t_syncBatch = m_previous;
    try {
        Commit();
    } catch (const std::exception& e) {
        StorageLogException(e.what(), "TAFSSyncBatch.Commit");
    }
    // Commit releases the held stores only when it succeeds; after a failure their references are
    // given back here, or the stores would stay open for good.
    ReleaseHeldStores();
}

// One lock for the whole process, made at first use. It is taken again by FlushData while Commit
// holds it, so it has to be re-entrant.
platform::TCriticalSection& TAFSSyncBatch::FlushOrderLock() {
    static platform::TCriticalSection lock;
    return lock;
}

void TAFSSyncBatch::FlushData() {
    std::optional<TCriticalSectionGuard> order;
    if (!m_holdIndex)
        order.emplace(FlushOrderLock());
    // How far each store's held entries reach before the data is flushed: all of those are
    // written whole by then (a store holds an entry back only once its file is complete), so
    // the flush below carries their data, whichever batch wrote it.
    m_marks.clear();
    // The marks are taken before the first flush. An entry held back after this point lies beyond
    // its store's mark and is left for a later commit, as its data may have missed the flush.
    for (TAFSDirectory* store : m_held) {
        TCriticalSectionGuard guard(store->m_storeLock);
        m_marks.emplace_back(store, store->HeldIndexMark());
    }
    // The data before the index that points at it; a file gone meanwhile (a volume compacted or
    // deleted, which flushed its own work) needs nothing.
    while (!m_data.empty()) {
        // A path leaves the set only once its flush has returned. When the flush throws, the path
        // is still there and a repeated Commit tries it again.
        platform::FlushFileByPath(*m_data.begin());
        m_data.erase(m_data.begin());
    }
    while (!m_folders.empty()) {
        try {
            platform::SyncFolder(*m_folders.begin());
        } catch (const std::system_error& e) {
            // A folder deleted meanwhile (a store removed) holds nothing to flush.
            if (e.code() != std::errc::no_such_file_or_directory)
                throw;
        }
        m_folders.erase(m_folders.begin());
    }
    // Lets a caller flush the data early: Commit then skips this step unless more data or folders
    // were put off in between.
    m_dataFlushed = true;
}

// Works in a fixed order: data and folders, then the held index entries, then the index files. A
// crash between the steps can leave data that no index lists, but no index entry without its data.
void TAFSSyncBatch::Commit() {
    if (Empty())
        return;
    // A batch that writes index entries at once holds the order from its first flush to its
    // last; one that holds them back needs it only while it writes and flushes the index, as
    // no flush can carry a held entry (another batch's data flush may run meanwhile).
    std::optional<TCriticalSectionGuard> order;
    if (!m_holdIndex)
        order.emplace(FlushOrderLock());
    // Runs again when anything was put off since the last data flush, which also takes new marks;
    // the marks of the earlier run would not cover the later entries.
    if (!m_dataFlushed || !m_data.empty() || !m_folders.empty())
        FlushData();
    if (!order)
        order.emplace(FlushOrderLock());
    // The mark limits what is written to the entries whose data was flushed above. The store lock
    // is held, as other threads may add to the held text at the same time.
    for (const auto& [store, mark] : m_marks) {
        TCriticalSectionGuard guard(store->m_storeLock);
        store->WriteHeldIndex(mark);
        // Flushed even when another writer wrote them: that writer may leave its flush to a
        // batch of its own.
        m_index.insert(store->m_indexPath);
    }
    while (!m_index.empty()) {
        platform::FlushFileByPath(*m_index.begin());
        m_index.erase(m_index.begin());
    }
    // Reached only when all flushes succeeded; the batch can then be filled and committed once
    // more.
    m_marks.clear();
    m_dataFlushed = false;
    order.reset(); // a store released last saves itself: never under the flush order
    ReleaseHeldStores();
}

// Each store is taken off the list before it is closed, since closing may destroy it and the
// pointer must not be met again.
void TAFSSyncBatch::ReleaseHeldStores() {
    while (!m_held.empty()) {
        TAFSDirectory* store = m_held.back();
        m_held.pop_back();
        store->Owner().CloseDirectory(store);
    }
}

// Tells the store whether to keep its index entry in memory for this thread's batch. False means
// that no batch is open or that it writes entries at once, and the store must write the entry
// itself.
bool TAFSSyncBatch::HoldIndexEntries(TAFSDirectory& store) {
    if (!t_syncBatch || !t_syncBatch->m_holdIndex)
        return false;
    auto& held = t_syncBatch->m_held;
    // One reference per store and batch, however many entries are held back. It keeps the store
    // from being destroyed before the batch has written them.
    if (std::find(held.begin(), held.end(), &store) == held.end()) {
        store.AddRef();
        held.push_back(&store);
    }
    return true;
}

// The three Defer methods return false when the thread has no batch; the caller then has to flush
// at once. As the paths are kept in sets, a file written many times in a batch is flushed once.
bool TAFSSyncBatch::DeferData(const std::string& hostPath) {
    if (!t_syncBatch)
        return false;
    t_syncBatch->m_data.insert(hostPath);
    return true;
}

bool TAFSSyncBatch::DeferFolder(const std::string& hostFolder) {
    if (!t_syncBatch)
        return false;
    t_syncBatch->m_folders.insert(hostFolder);
    return true;
}

bool TAFSSyncBatch::DeferIndex(const std::string& hostPath) {
    if (!t_syncBatch)
        return false;
    t_syncBatch->m_index.insert(hostPath);
    return true;
}

// A negative count becomes 0. The cache is not shortened here, since that would need the
// database's root lock; Tick lets the surplus go one store at a time.
void SetAFSCacheCount(int count) {
    g_cacheCount = std::max(0, count);
}

int AFSCacheCount() {
    return g_cacheCount.load();
}

// Replaces characters one for one, so the length stays the same and "alt.test\10%" becomes
// "alt_test\10_". The backslash is kept, as it separates folders. An underscore is never replaced,
// so a second pass changes nothing.
void MakeFileNameSafe(std::string& text) {
    for (char& c : text) {
        switch (c) {
        case '"':
        case '$':
        case '%':
        case '*':
        case '.':
        case '/':
        case '@':
        case '^':
            c = '_';
            break;
        default:
            break;
        }
    }
}

std::string SafeFileName(std::string_view text) {
    std::string copy(text);
    MakeFileNameSafe(copy);
    return copy;
}

// Keeps the final backslash: "mail\inbox\a" gives "mail\inbox\", and a name without a backslash
// gives an empty string. Callers rely on the length to cut the folder off the name.
std::string ExtractFolderPart(std::string_view path) {
    size_t last = path.rfind('\\');
    if (last == std::string_view::npos)
        return {};
    return std::string(path.substr(0, last + 1));
}

// ---- the root -------------------------------------------------------------------------------

TAFSDatabase::TAFSDatabase(const std::string& rootFolder) {
    m_hostRoot = rootFolder;
    // Final separators go, but a root of a single "/" stays. "/srv/data//" becomes "/srv/data",
    // and m_rootPath then ends in exactly one backslash.
    while (m_hostRoot.size() > 1 && (m_hostRoot.back() == '/' || m_hostRoot.back() == '\\'))
        m_hostRoot.pop_back();
    m_rootPath = m_hostRoot + "\\";
    // A root that cannot be made shows when its first store is opened.
    platform::TryMakeFolderTree(m_hostRoot);
    m_lastReleaseTime = TickNow();
}

void TAFSStoreGuard::Reset() {
    // The store goes back through its database, as that alone may destroy it. The pointer is
    // cleared afterwards, so a second Reset does nothing.
    if (m_database && m_store)
        m_database->CloseDirectory(m_store);
    m_store = nullptr;
}

TAFSDatabase::~TAFSDatabase() {
    // The stores go whatever their reference counts say, so no caller may still use one. The cache
    // list is dropped first because it holds plain pointers into m_open.
    TCriticalSectionGuard guard(m_rootLock);
    m_cache.clear();
    while (!m_open.empty()) {
        auto last = std::prev(m_open.end());
        try {
            // A store that cannot be saved is logged and then destroyed like the others, so that
            // one failure does not keep the rest from being saved.
            last->second->Flush();
        } catch (const std::exception& e) {
            LogException(e, "TAFSDatabase.Destroy");
        }
        m_open.erase(last);
    }
    // Deleted stores are not saved; their destructors remove the files that DeleteVolume had moved
    // aside.
    m_deleted.clear();
}

void TAFSDatabase::SetEvents(TAFSEvents* events) {
    m_events = events;
}

TAFSEvents& TAFSDatabase::Events() const {
    // Loaded once into a local, so that a SetEvents on another thread cannot turn the pointer null
    // between the test and the use.
    TAFSEvents* events = m_events.load();
    return events ? *events : g_silentEvents;
}

std::string TAFSDatabase::HostPath(std::string_view systemPath) const {
    return platform::ToHostPath(m_hostRoot, systemPath);
}

void TAFSDatabase::LogException(const std::exception& e, const std::string& place) {
    Events().LogException(e.what(), place);
}

void TAFSDatabase::FileStored(const std::string& storePath) {
    // With the root taken off, "mail\inbox\box1\" loses its last backslash and yields the name
    // "box1", which leads to MailCountNotice(0, 1) if the events object knows that mailbox.
    // "mail\outbox\" leads to MailCountNotice(1, 1) without asking.
    std::string_view rest = storePath;
    if (platform::StartsText(rest, m_rootPath))
        rest.remove_prefix(m_rootPath.size());
    size_t mail = FindText(rest, "mail\\");
    if (mail == std::string_view::npos)
        return;
    rest.remove_prefix(mail);
    if (platform::SameText(rest, "mail\\outbox\\")) {
        Events().MailCountNotice(1, 1);
        return;
    }
    // A store below the inbox folder, not the inbox folder itself.
    if (!platform::StartsText(rest, "mail\\inbox\\") || rest.size() <= std::strlen("mail\\inbox\\"))
        return;
    rest.remove_suffix(1);
    size_t slash = rest.rfind('\\');
    std::string name(rest.substr(slash + 1));
    if (!name.empty() && Events().IsNewMailMailbox(name))
        Events().MailCountNotice(0, 1);
}

void TAFSDatabase::FileDeleted(const std::string&) {}

std::string TAFSDatabase::SafeRelative(const std::string& name) const {
    return WithFinalBackslash(SafeFileName(name));
}

// ---- stores ---------------------------------------------------------------------------------

TAFSDirectory* TAFSDatabase::OpenStore(const std::string& listName, bool volume) {
    // Held over the lookup and the loading of a new store, so that two threads asking for one name
    // cannot both build a store on the same files.
    TCriticalSectionGuard guard(m_rootLock);
    TAFSDirectory* store;
    auto it = m_open.find(listName);
    if (it != m_open.end()) {
        store = it->second.get();
        // A store that is already open gains one reference per call; a new one is handed out with
        // the count it was made with. Either way the caller owes one CloseDirectory.
        store->AddRef();
    } else {
        std::string path = m_rootPath + listName;
        auto created = volume ? TAFSDirectory::CreateVolumeStore(*this, path)
                              : TAFSDirectory::CreateFolderStore(*this, path);
        store = created.get();
        // Entered only after the store has loaded: when creation throws, the map holds nothing
        // half made.
        m_open.emplace(listName, std::move(created));
    }
    // The cache takes a reference of its own, so a volume store outlives its last caller for a
    // while. Folder stores are not cached and go at their last close.
    if (volume)
        TouchCache(listName, store);
    return store;
}

TAFSDirectory* TAFSDatabase::OpenFolderDirectory(const std::string& name) {
    return OpenStore(WithFinalBackslash(name), false);
}

TAFSDirectory* TAFSDatabase::OpenVolumeDirectory(const std::string& name) {
    return OpenStore(SafeRelative(name), true);
}

// Keeps the most recently opened store in front. The caller holds the root lock.
void TAFSDatabase::TouchCache(const std::string& listName, TAFSDirectory* store) {
    auto it = std::find_if(m_cache.begin(), m_cache.end(), [&](const auto& item) {
        return platform::SameText(item.first, listName);
    });
    if (it != m_cache.end()) {
        // Moves the found item to the front and shifts those before it back by one: touching C in
        // A, B, C gives C, A, B. The cache already has its reference, so none is added.
        std::rotate(m_cache.begin(), it, it + 1);
        return;
    }
    store->AddRef();
    m_cache.insert(m_cache.begin(), {listName, store});
    // At most one store leaves for each one that enters. With a count of 0 the store just added is
    // evicted again, and the caller's reference alone keeps it open.
    if (static_cast<int>(m_cache.size()) > AFSCacheCount()) {
        TAFSDirectory* evicted = m_cache.back().second;
        m_cache.pop_back();
        CloseLocked(evicted);
    }
}

void TAFSDatabase::CloseDirectory(TAFSDirectory* store) {
    if (!store)
        return;
    TCriticalSectionGuard guard(m_rootLock);
    CloseLocked(store);
}

// Needs the root lock. Only the last reference goes further; the store is saved first, and
// destroyed even when saving fails, as nobody is left to use it.
void TAFSDatabase::CloseLocked(TAFSDirectory* store) {
    if (!store->ReleaseRef())
        return;
    if (!store->m_deleted) {
        try {
            store->Flush();
        } catch (const std::exception& e) {
            LogException(e, "TAFSDirectory(" + store->StorePath() + ").Release");
        }
    }
    DestroyStore(store);
}

void TAFSDatabase::DestroyStore(TAFSDirectory* store) {
    // Searched by pointer, not by name: a store may have been renamed since it was opened, or
    // moved to m_deleted, where it has no name at all.
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (it->second.get() == store) {
            m_open.erase(it);
            return;
        }
    }
    auto it = std::find_if(m_deleted.begin(), m_deleted.end(),
                           [store](const auto& s) { return s.get() == store; });
    if (it != m_deleted.end())
        m_deleted.erase(it);
}

// Goes on after a failure, so that one file that cannot be removed does not leave the others
// behind. The result is false if any of them failed.
bool TAFSDatabase::DeleteVolumeFiles(const std::string& hostBase) {
    bool ok = true;
    for (const char* extension : {".afv", ".idx", ".xov", ".new", ".tmp", ".afc", ".xot"}) {
        try {
            platform::DeleteFile(hostBase + extension);
        } catch (const std::exception& e) {
            LogException(e, "TAFSDatabase.DeleteVolume(" + hostBase + extension + ")");
            ok = false;
        }
    }
    return ok;
}

bool TAFSDatabase::DeleteVolume(const std::string& name) {
    TCriticalSectionGuard guard(m_rootLock);
    const std::string listName = SafeRelative(name);
    std::string hostBase;
    try {
        // The final backslash is cut off, since the volume's files lie beside each other under the
        // bare name: "a_b\" stands for a_b.afv, a_b.idx and the rest.
        hostBase = HostPath(m_rootPath + listName.substr(0, listName.size() - 1));
    } catch (const std::invalid_argument& e) {
        LogException(e, "TAFSDatabase.DeleteVolume(" + name + ")");
        return false;
    }
    auto it = m_open.find(listName);
    if (it == m_open.end())
        return DeleteVolumeFiles(hostBase);
    TAFSDirectory* store = it->second.get();
    if (!store->IsVolume())
        return true; // a folder store of that name is not ours to delete
    auto cached = std::find_if(m_cache.begin(), m_cache.end(),
                               [store](const auto& item) { return item.second == store; });
    if (cached != m_cache.end()) {
        m_cache.erase(cached);
        if (store->ReleaseRef()) {
            // Only the cache held it: it goes now, with its files, and saves nothing.
            store->m_deleted = true;
            m_open.erase(it);
            // The destructor only logs what it cannot delete, so the outcome is read from the
            // disk.
            return !platform::FileExists(hostBase + ".afv") &&
                   !platform::FileExists(hostBase + ".idx");
        }
    }
    // A caller still holds it: the files move aside at once and go at its last close, so a
    // new store of that name starts empty.
    std::unique_ptr<TAFSDirectory> held = std::move(it->second);
    m_open.erase(it);
    bool ok = true;
    {
        // Users of the store read its paths under this lock. It is held until the files have moved
        // and the paths name their new places, so no one opens a file in between.
        TCriticalSectionGuard storeGuard(held->m_storeLock);
        std::string aside = held->m_hostBase + ".deleted-" + std::to_string(::getpid()) + "-" +
                            std::to_string(++g_deletedCounter);
        for (const char* extension : {".afv", ".idx", ".xov", ".new", ".tmp", ".afc", ".xot"}) {
            const std::string from = held->m_hostBase + extension;
            try {
                if (platform::FileExists(from))
                    platform::RenameAsideNoReplace(from, aside + extension, false);
            } catch (const std::exception& e) {
                LogException(e, "TAFSDatabase.DeleteVolume(" + name + ")");
                ok = false;
            }
        }
        try {
            platform::SyncFolder(platform::ParentFolder(aside));
        } catch (const std::exception& e) {
            LogException(e, "TAFSDatabase.DeleteVolume(" + name + ")");
        }
        // From here on, the caller that still holds the store works on the files set aside, and
        // the destructor deletes those and not the files of a new store of the old name.
        held->m_hostBase = aside;
        held->m_volumePath = aside + ".afv";
        held->m_indexPath = aside + ".idx";
        held->m_overviewPath = aside + ".xov";
        held->m_deleted = true;
    }
    // Kept alive here until its last CloseDirectory, which finds it through DestroyStore.
    m_deleted.push_back(std::move(held));
    return ok;
}

bool TAFSDatabase::RenameVolume(const std::string& name, const std::string& newName) {
    TCriticalSectionGuard guard(m_rootLock);
    const std::string oldList = SafeRelative(name);
    // The new name replaces the last part alone: "news\old\" renamed to "new.x" becomes
    // "news\new_x\". A result that differs by case at most counts as done.
    std::string bare = oldList.substr(0, oldList.size() - 1);
    const std::string newList = ExtractFolderPart(bare) + SafeFileName(newName) + "\\";
    if (platform::SameText(oldList, newList))
        return true;
    // A store open under the new name would share its key and its files with the renamed one, so
    // the rename is refused.
    if (m_open.count(newList))
        return false;
    // Opens the store if need be, so that the rename runs under its own lock and updates the paths
    // it holds. The reference is given back at the end.
    TAFSDirectory* store = OpenStore(oldList, true);
    bool renamed = store->RenameVolume(newName);
    if (renamed) {
        // Moving the map node changes the key and leaves the store object where it is, so pointers
        // held by callers and by the cache stay good.
        auto node = m_open.extract(oldList);
        if (!node.empty()) {
            node.key() = newList;
            m_open.insert(std::move(node));
        }
        for (auto& item : m_cache) {
            if (item.second == store)
                item.first = newList;
        }
    }
    CloseLocked(store);
    return renamed;
}

int64_t TAFSDatabase::GetVolumeSize(const std::string& name) {
    std::string bare = SafeFileName(name);
    if (!bare.empty() && bare.back() == '\\')
        bare.pop_back();
    try {
        int64_t size = platform::FileSize(HostPath(m_rootPath + bare + ".afv"));
        // A negative size and a failure both read as 0, so 0 does not tell an empty volume from a
        // missing one.
        return size < 0 ? 0 : size;
    } catch (const std::exception&) {
        return 0;
    }
}

void TAFSDatabase::Tick() {
    TCriticalSectionGuard guard(m_rootLock);
    TDateTime now = TickNow();
    // Times count in days, so 1/1440 is one minute. At most one cached store is released per
    // minute, the one opened longest ago: ten idle stores take about ten minutes to go.
    if (now - m_lastReleaseTime > 1.0 / 1440.0) {
        m_lastReleaseTime = now;
        if (!m_cache.empty()) {
            TAFSDirectory* evicted = m_cache.back().second;
            m_cache.pop_back();
            CloseLocked(evicted);
        }
    }
    // Comes after the release above, which may erase from m_open and would upset this loop. A
    // failing store is logged and tried again at the next tick.
    for (auto& [listName, store] : m_open) {
        try {
            store->Flush();
        } catch (const std::exception& e) {
            LogException(e, "TAFSDirectory(" + store->StorePath() + ").Flush");
        }
    }
}

TDateTime TAFSDatabase::LastReleaseTime() {
    TCriticalSectionGuard guard(m_rootLock);
    return m_lastReleaseTime;
}

void TAFSDatabase::ListOpenDirectories(platform::TStrings& list) {
    TCriticalSectionGuard guard(m_rootLock);
    list.Clear();
    for (const auto& [listName, store] : m_open) {
        const TAFSDirectory* open = store.get();
        bool cached = std::any_of(m_cache.begin(), m_cache.end(),
                                  [open](const auto& item) { return item.second == open; });
        list.Add(listName + (cached ? " (*" : " (") + std::to_string(store->ReferenceCount()) +
                 ")");
    }
}

void TAFSDatabase::ListCachedDirectories(platform::TStrings& list) {
    TCriticalSectionGuard guard(m_rootLock);
    list.Clear();
    for (const auto& item : m_cache)
        list.Add(item.first);
}

// ---- plain files ----------------------------------------------------------------------------

std::string TAFSDatabase::ResolvePath(const std::string& path) {
    if (path.empty())
        return m_rootPath + "misc\\";
    // Paths that begin with a slash, or hold a colon or a double backslash, are taken as complete
    // and returned unchanged; the others are joined to the root.
    if (path.front() == '/' || path.find(':') != std::string::npos ||
        path.find("\\\\") != std::string::npos)
        return path;
    std::string joined = JoinPath(m_rootPath, path);
    HostPath(joined); // refuses a path that climbs out of the root
    return joined;
}

bool TAFSDatabase::FileExists(const std::string& relativePath) {
    try {
        return platform::FileExists(HostPath(m_rootPath + relativePath));
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::unique_ptr<TAFSFile> TAFSDatabase::OpenFile(const std::string& relativePath) {
    // The safe form is applied to the whole path, which keeps its backslashes, so folders still
    // separate. A missing file gives null; a path outside the root throws.
    std::string safe = SafeFileName(relativePath);
    std::string host = HostPath(m_rootPath + safe);
    if (!platform::FileExists(host))
        return nullptr;
    std::string folder = ExtractFolderPart(safe);
    return std::make_unique<TAFSFile>(host, m_rootPath + folder, safe.substr(folder.size()), 0, 0,
                                      true, false, 0);
}

std::unique_ptr<TAFSFile> TAFSDatabase::CreateFile(const std::string& relativePath) {
    std::string safe = SafeFileName(relativePath);
    try {
        std::string host = HostPath(m_rootPath + safe);
        std::string folder = ExtractFolderPart(safe);
        return std::make_unique<TAFSFile>(host, m_rootPath + folder, safe.substr(folder.size()), 0,
                                          0, false, false, 0);
    } catch (const std::exception& e) {
        LogException(e, "TAFSDatabase.CreateFile(" + relativePath + ")");
        return nullptr;
    }
}

// Takes the file over, so it is destroyed on return whatever the result. A file opened for reading
// has nothing to write and counts as closed well.
bool TAFSDatabase::CloseFile(std::unique_ptr<TAFSFile> file) {
    if (!file)
        return false;
    try {
        file->Complete();
        return !file->Failed() || file->IsReadOnly();
    } catch (const std::exception& e) {
        LogException(e, "TAFSDatabase.CloseFile(" + file->GetFullName() + ")");
        return false;
    }
}

bool TAFSDatabase::DeleteFile(const std::string& relativePath) {
    // The name as given is tried before its safe form, and the first one that exists decides the
    // result. False is returned when neither exists.
    for (const std::string& candidate : {relativePath, SafeFileName(relativePath)}) {
        try {
            std::string host = HostPath(m_rootPath + candidate);
            if (platform::FileExists(host))
                return platform::DeleteFile(host);
        } catch (const std::invalid_argument&) {
            // Names that would leave the root are not looked for.
        } catch (const std::exception& e) {
            LogException(e, "TAFSDatabase.DeleteFile(" + relativePath + ")");
            return false;
        }
    }
    return false;
}

void TAFSDatabase::ListFiles(const std::string& wildcardPath, platform::TStrings& list) {
    TCriticalSectionGuard guard(m_rootLock);
    std::string host;
    try {
        host = HostPath(m_rootPath + wildcardPath);
    } catch (const std::invalid_argument&) {
        return;
    }
    // Names are added to what the list already holds; a path that leaves the root adds none.
    for (const auto& found : platform::FindFiles(host, 0)) {
        if (found.Attr & platform::faArchive)
            list.Add(found.Name);
    }
}

void TAFSDatabase::MakeFolder(const std::string& path) {
    try {
        platform::MakeFolder(HostPath(path));
    } catch (...) {
        // A folder that cannot be made shows when something is written into it.
    }
}

void TAFSDatabase::CreateFoldersOfPath(const std::string& path) {
    // Text after the last backslash is taken as the file's name: "a\b\c" makes a and b, not c.
    std::string folder = ExtractFolderPart(path);
    if (folder.empty())
        return;
    // A folder that cannot be made shows when the file in it is created.
    platform::TryMakeFolderTree(HostPath(folder));
}

// ---- text files -----------------------------------------------------------------------------

bool TAFSDatabase::AppendTextFile(platform::TTextFile& file, const std::string& path) {
    // Outside the try, so a path that leaves the root throws, while a file that cannot be opened
    // gives false.
    std::string host = HostPath(path);
    try {
        file.OpenAppend(
            platform::OpenFileRetrying(host, platform::fmOpenWrite | platform::fmShareExclusive));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool TAFSDatabase::RewriteTextFile(platform::TTextFile& file, const std::string& path) {
    std::string resolved = ResolvePath(path);
    std::string host = HostPath(resolved);
    try {
        platform::MakeFolder(platform::ParentFolder(host));
    } catch (...) {
        // The rewrite below reports a folder that could not be made.
    }
    try {
        file.OpenWrite(host);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool TAFSDatabase::ResetTextFile(platform::TTextFile& file, const std::string& path) {
    std::string host = HostPath(ResolvePath(path));
    try {
        file.OpenRead(
            platform::OpenFileRetrying(host, platform::fmOpenRead | platform::fmShareDenyWrite));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void TAFSDatabase::CloseTextFile(platform::TTextFile& file) {
    file.Close();
}

// ---- one article in several stores ----------------------------------------------------------

bool TAFSDatabase::CreateFileInDirectories(const std::string& prefix, const std::string& suffix,
                                           std::vector<TAFSFile*>& files, int32_t attribute,
                                           const std::string& description,
                                           const std::string& entryName,
                                           platform::TStrings& storeNames) {
    // On success this lock stays held until CloseFilesInDirectories, so a true result must be
    // followed by one call of it on the same thread. Without the lock, two posts to stores A, B
    // and B, A could each hold one writer slot and wait for the other.
    m_multiCreateLock.Enter();
    const int count = storeNames.Count();
    if (count == 0) {
        m_multiCreateLock.Leave();
        return false;
    }
    // Gives back the first upTo stores and clears their pointers, then leaves the lock. It ends
    // the operation, so it is followed by a return or a throw.
    auto releaseOpened = [&](int upTo) {
        for (int j = 0; j < upTo; ++j) {
            CloseDirectory(reinterpret_cast<TAFSDirectory*>(storeNames.GetObject(j)));
            storeNames.PutObject(j, 0);
        }
        m_multiCreateLock.Leave();
    };
    // All stores are opened and checked before any file is made. If the second of three already
    // has the entry, the first two are closed again and nothing was created.
    for (int i = 0; i < count; ++i) {
        TAFSDirectory* store = nullptr;
        try {
            store = OpenVolumeDirectory(prefix + storeNames.Get(i) + suffix);
        } catch (...) {
            // Store i did not open, so only those before it are released; below, where store i is
            // open, the number is i + 1.
            releaseOpened(i);
            throw;
        }
        storeNames.PutObject(i, reinterpret_cast<platform::TStringObject>(store));
        if (store->FileExists(entryName)) {
            releaseOpened(i + 1);
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        auto* store = reinterpret_cast<TAFSDirectory*>(storeNames.GetObject(i));
        // A failed creation adds a null pointer, which keeps files in step with storeNames. The
        // vector must be empty on entry for the two to match by index.
        files.push_back(store->CreateFile(entryName, description, attribute));
    }
    return true;
}

void TAFSDatabase::CloseFilesInDirectories(platform::TStrings& storeNames,
                                           std::vector<TAFSFile*>& files) {
    for (int i = 0; i < storeNames.Count(); ++i) {
        auto* store = reinterpret_cast<TAFSDirectory*>(storeNames.GetObject(i));
        if (!store)
            continue;
        // The file is closed before its store, since closing the store may destroy it together
        // with its files.
        if (static_cast<size_t>(i) < files.size() && files[static_cast<size_t>(i)])
            store->CloseFile(files[static_cast<size_t>(i)]);
        CloseDirectory(store);
        storeNames.PutObject(i, 0);
    }
    files.clear();
    m_multiCreateLock.Leave();
}

} // namespace vorlix::storage
