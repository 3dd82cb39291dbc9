// TAFSDirectory: one open store, its index in memory, its open files and its files on disk.
#include "storage/afs.h"

#include "platform/errors.h"
#include "storage/datetime.h"
#include "storage/misc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlix::storage {

namespace {

using platform::TCriticalSectionGuard;

// About 25 seconds, as 100 waits of 250 ms would take.
constexpr auto kOpenWait = std::chrono::milliseconds(25000);

// The index holds one entry per line, so a name with a line break would read back as two.
bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Copies length bytes of from (at offset `at`) to the end position `to` of the target.
void CopyRange(int fromFd, int64_t at, int toFd, int64_t to, int64_t length,
               const std::string& fromPath, const std::string& toPath, std::string& buffer) {
    // Moves at most one buffer a round: 600 KiB through a 256 KiB buffer go as 256, 256 and 88.
    // What was really read is what is written and counted.
    while (length > 0) {
        size_t chunk = static_cast<size_t>(std::min<int64_t>(length, int64_t(buffer.size())));
        const auto got =
            static_cast<int64_t>(platform::ReadAllAt(fromFd, buffer.data(), chunk, at, fromPath));
        if (got == 0)
            break; // a slice reaching past the end of the volume reads short
        platform::WriteAllAt(toFd, std::string_view(buffer.data(), static_cast<size_t>(got)), to,
                             toPath);
        at += got;
        to += got;
        length -= got;
    }
}

} // namespace

// ---- construction ---------------------------------------------------------------------------

TAFSDirectory::TAFSDirectory(TAFSDatabase& owner, bool volumeMode)
    : m_owner(owner), m_volumeMode(volumeMode) {}

std::unique_ptr<TAFSDirectory> TAFSDirectory::CreateFolderStore(TAFSDatabase& owner,
                                                                const std::string& path) {
    // Held by the pointer from the start, so that a failure while loading frees the store. The
    // paths are set before LoadIndex, which reads them.
    std::unique_ptr<TAFSDirectory> store(new TAFSDirectory(owner, false));
    store->m_storePath = path;
    store->m_hostBase = owner.HostPath(path);
    // The base of a folder store ends in a slash, as names are put straight behind it; the base of
    // a volume store has none, as extensions follow.
    if (store->m_hostBase.empty() || store->m_hostBase.back() != '/')
        store->m_hostBase += '/';
    platform::MakeFolderTree(store->m_hostBase);
    // The index lies in the store's own folder (its name "index" needs no safe form).
    store->m_indexPath = store->m_hostBase + "index";
    store->m_overviewPath = store->m_hostBase + "index.xov";
    store->LoadIndex();
    return store;
}

std::unique_ptr<TAFSDirectory> TAFSDirectory::CreateVolumeStore(TAFSDatabase& owner,
                                                                const std::string& path) {
    std::unique_ptr<TAFSDirectory> store(new TAFSDirectory(owner, true));
    // The safe-name rule applies to the part below the root; the root is taken as it is.
    std::string storePath = path;
    // A root such as "/srv/news.d" holds characters that the rule would replace, which would lead
    // to another folder. Only the text after the root is changed.
    const std::string& root = owner.RootPath();
    if (storePath.compare(0, root.size(), root) == 0)
        storePath = root + SafeFileName(std::string_view(storePath).substr(root.size()));
    else
        MakeFileNameSafe(storePath);
    store->m_storePath = storePath;
    std::string bare = storePath;
    if (!bare.empty() && bare.back() == '\\')
        bare.pop_back();
    store->m_hostBase = owner.HostPath(bare);
    store->m_indexPath = store->m_hostBase + ".idx";
    store->m_overviewPath = store->m_hostBase + ".xov";
    store->m_volumePath = store->m_hostBase + ".afv";
    platform::MakeFolderTree(platform::ParentFolder(store->m_volumePath));
    store->LoadIndex();
    return store;
}

// Does not save the index: whoever destroys a store flushes it first, if it is to be kept. The
// open files are closed before any file on disk is deleted.
TAFSDirectory::~TAFSDirectory() {
    m_openFiles.clear();
    m_unindexedFiles.clear();
    if (!m_overviewCopyPath.empty())
        platform::DeleteFileQuietly(m_overviewCopyPath);
    if (m_deleted)
        DeleteStoreFiles();
}

// Places a work file beside the store's own files: a folder store gets "index.new" within its
// folder, a volume store its bare name followed by the extension.
std::string TAFSDirectory::WorkPath(std::string_view extension) const {
    if (!m_volumeMode)
        return m_indexPath + std::string(extension);
    return m_hostBase + std::string(extension);
}

void TAFSDirectory::DeleteStoreFiles() {
    // Uses the present base name, which for a store deleted while in use is the name its files
    // were moved to.
    for (const char* extension : {".afv", ".idx", ".xov", ".new", ".tmp", ".afc", ".xot"}) {
        try {
            platform::DeleteFile(m_hostBase + extension);
        } catch (const std::exception& e) {
            LogException(e, "TAFSDirectory(" + m_storePath + ").Destroy");
        }
    }
}

// ---- index in memory ------------------------------------------------------------------------

std::string TAFSDirectory::EntryKey(const std::string& name) const {
    // Names that differ only in the case of ASCII letters give one key and thus one entry; the
    // name itself keeps its spelling.
    return platform::LowerCaseAscii(name);
}

int TAFSDirectory::IndexOfEntry(const TAFSDirectoryEntry* entry) const {
    // The entries lie in number order, so the place is found by halving. Several may share a
    // number, so the pointer decides among them.
    auto it = std::lower_bound(
        m_entries.begin(), m_entries.end(), entry->m_number,
        [](const std::unique_ptr<TAFSDirectoryEntry>& e, int32_t n) { return e->m_number < n; });
    for (; it != m_entries.end() && (*it)->m_number == entry->m_number; ++it) {
        if (it->get() == entry)
            return static_cast<int>(it - m_entries.begin());
    }
    // Reached when the order did not lead to the entry; the slow search still finds it if it is in
    // the store.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].get() == entry)
            return static_cast<int>(i);
    }
    return -1;
}

void TAFSDirectory::AddEntry(std::unique_ptr<TAFSDirectoryEntry> entry) {
    // The map keeps the first entry of a name and ignores later ones. The flag records this, so
    // that removing the first knows to look for another.
    if (!m_byName.emplace(EntryKey(entry->m_name), entry.get()).second)
        m_namesRepeated = true;
    m_entries.push_back(std::move(entry));
}

void TAFSDirectory::RemoveEntryAt(int index) {
    TAFSDirectoryEntry* entry = m_entries[static_cast<size_t>(index)].get();
    // Copied before the erase, which destroys the entry and its name. Whether the map points at
    // this very entry must be settled before that too.
    std::string key = EntryKey(entry->m_name);
    auto it = m_byName.find(key);
    bool mapped = it != m_byName.end() && it->second == entry;
    m_entries.erase(m_entries.begin() + index);
    // The removed entry may have been the one that ended last; -1 makes DataEnd work the value out
    // again.
    m_dataEnd = -1;
    if (mapped) {
        m_byName.erase(it);
        // An older index may hold the name twice: the next holder takes its place.
        if (!m_namesRepeated)
            return;
        for (const auto& other : m_entries) {
            if (platform::SameText(other->m_name, key)) {
                m_byName.emplace(key, other.get());
                break;
            }
        }
    }
}

int64_t TAFSDirectory::DataEnd() {
    // Below 0 means not known. Slices at 0 of 100 bytes and at 250 of 50 bytes give 300, where the
    // next entry begins. Entries without a slice yet have offset -1 and are passed over.
    if (m_dataEnd < 0) {
        m_dataEnd = 0;
        for (const auto& e : m_entries) {
            if (e->m_offset >= 0)
                m_dataEnd = std::max<int64_t>(m_dataEnd, int64_t(e->m_offset) + e->m_size);
        }
    }
    return m_dataEnd;
}

// The entry objects may be the old ones, moved over. Those being written must be among them, as
// m_openFiles points at them.
void TAFSDirectory::ReplaceEntries(std::vector<std::unique_ptr<TAFSDirectoryEntry>> entries) {
    m_entries = std::move(entries);
    m_dataEnd = -1;
    m_byName.clear();
    m_namesRepeated = false;
    for (const auto& entry : m_entries)
        if (!m_byName.emplace(EntryKey(entry->m_name), entry.get()).second)
            m_namesRepeated = true;
}

TAFSDirectoryEntry* TAFSDirectory::Search(const std::string& name) {
    TCriticalSectionGuard guard(m_storeLock);
    // Folder-store entries are named by their safe names (the rule gives the same text twice).
    auto it = m_byName.find(EntryKey(m_volumeMode ? name : SafeFileName(name)));
    if (it == m_byName.end()) {
        m_lastFoundIndex = -1;
        return nullptr;
    }
    // The index is left in a field for callers that need both. It holds only until the next
    // search, so they read it under the same hold of the lock.
    m_lastFoundIndex = IndexOfEntry(it->second);
    return it->second;
}

TAFSDirectoryEntry* TAFSDirectory::FindByNumber(int32_t number) {
    TCriticalSectionGuard guard(m_storeLock);
    if (m_entries.empty())
        return nullptr;
    // Without gaps an entry's place is its number less the first one: with 100 in front, 105 is at
    // place 5. In 100, 101, 104 this guess fails for 104 and the search below finds it. The 64-bit
    // difference cannot overflow.
    int64_t direct = int64_t(number) - m_entries.front()->m_number;
    if (direct >= 0 && direct < int64_t(m_entries.size()) &&
        m_entries[static_cast<size_t>(direct)]->m_number == number)
        return m_entries[static_cast<size_t>(direct)].get();
    auto it = std::lower_bound(
        m_entries.begin(), m_entries.end(), number,
        [](const std::unique_ptr<TAFSDirectoryEntry>& e, int32_t n) { return e->m_number < n; });
    if (it != m_entries.end() && (*it)->m_number == number)
        return it->get();
    return nullptr;
}

// The pointer leads into the store, and the entry may be removed once the lock is free. A caller
// that does not hold the lock should take a copy through GetEntryInfo or the Copy methods.
TAFSDirectoryEntry* TAFSDirectory::GetEntry(int index) {
    TCriticalSectionGuard guard(m_storeLock);
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return nullptr;
    return m_entries[static_cast<size_t>(index)].get();
}

int TAFSDirectory::GetEntryCount() {
    TCriticalSectionGuard guard(m_storeLock);
    return static_cast<int>(m_entries.size());
}

bool TAFSDirectory::GetEntryInfo(int index, TAFSEntryInfo& info) {
    // Cleared first, so the copies below, which stop one byte short of the fields, end in a zero.
    // Longer names and descriptions are cut.
    info = TAFSEntryInfo{};
    TCriticalSectionGuard guard(m_storeLock);
    // Takes the store lock a second time on this thread, which the lock allows; many methods here
    // call each other in this way.
    TAFSDirectoryEntry* entry = GetEntry(index);
    if (!entry)
        return false;
    info.Number = entry->m_number;
    std::strncpy(info.Name, entry->m_name.c_str(), sizeof info.Name - 1);
    std::strncpy(info.Description, entry->m_description.c_str(), sizeof info.Description - 1);
    info.Size = entry->m_size;
    info.Offset = entry->m_offset;
    info.Date = entry->m_date;
    info.Attribute = entry->m_attribute;
    return true;
}

bool TAFSDirectory::CopyEntryByNumber(int32_t number, TAFSDirectoryEntry& entry) {
    TCriticalSectionGuard guard(m_storeLock);
    TAFSDirectoryEntry* found = FindByNumber(number);
    if (!found)
        return false;
    entry = *found;
    return true;
}

bool TAFSDirectory::CopyEntry(const std::string& name, TAFSDirectoryEntry& entry) {
    TCriticalSectionGuard guard(m_storeLock);
    TAFSDirectoryEntry* found = Search(name);
    if (!found)
        return false;
    entry = *found;
    return true;
}

int64_t TAFSDirectory::GetTotalSize() {
    TCriticalSectionGuard guard(m_storeLock);
    // Counts the entries' own bytes in 64 bits. The volume file may be larger, as slices of
    // deleted entries stay in it until a compaction.
    int64_t total = 0;
    for (const auto& entry : m_entries)
        total += entry->m_size;
    return total;
}

bool TAFSDirectory::FileExists(const std::string& name) {
    TCriticalSectionGuard guard(m_storeLock);
    // A volume store knows its entries from the index alone. A folder store looks at the disk, so
    // a file without an index entry counts as well.
    if (m_volumeMode)
        return Search(name) != nullptr;
    try {
        return platform::FileExists(m_owner.HostPath(m_storePath + SafeFileName(name)));
    } catch (const std::invalid_argument&) {
        return false;
    }
}

TDateTime TAFSDirectory::GetFileDate(const std::string& name) {
    TCriticalSectionGuard guard(m_storeLock);
    TAFSDirectoryEntry* entry = Search(name);
    return entry ? entry->m_date : 0;
}

int32_t TAFSDirectory::GetFileAttribute(const std::string& name) {
    TCriticalSectionGuard guard(m_storeLock);
    TAFSDirectoryEntry* entry = Search(name);
    return entry ? entry->m_attribute : 0;
}

bool TAFSDirectory::SetFileAttribute(const std::string& name, int32_t value) {
    int index = -1;
    {
        TCriticalSectionGuard guard(m_storeLock);
        TAFSDirectoryEntry* entry = Search(name);
        if (!entry)
            return false;
        // An unchanged value causes neither a save nor a notice.
        if (entry->m_attribute == value)
            return true;
        entry->m_attribute = value;
        // The index file is written by a later Flush or save, not here.
        m_changed = true;
        index = m_lastFoundIndex;
    }
    // Sent with the lock released, so that a watcher is not called while other users of the store
    // wait.
    Post(kMQDirectoryItem, index);
    return true;
}

void TAFSDirectory::SetWatched(bool watched) {
    // A count, not a flag: several watchers may look at one store, and each true must be followed
    // by one false.
    m_watchers += watched ? 1 : -1;
}

void TAFSDirectory::ListFiles(platform::TStrings& list, const std::string& mask) {
    if (m_volumeMode) {
        TCriticalSectionGuard guard(m_storeLock);
        for (const auto& entry : m_entries) {
            if (MatchWildcard(entry->m_name, mask))
                list.Add(entry->m_name);
        }
        return;
    }
    // A folder store lists the disk, so files without an index entry appear too, while a volume
    // store lists its entries in memory.
    for (const auto& found : platform::FindFiles(m_hostBase, mask, 0)) {
        if ((found.Attr & platform::faArchive) == 0)
            continue;
        // The index and its work file are the store's own, never entries.
        if (platform::SameText(found.Name, "index") || platform::SameText(found.Name, "index.new"))
            continue;
        list.Add(found.Name);
    }
}

// ---- files ----------------------------------------------------------------------------------

void TAFSDirectory::AcquireWriterSlot() {
    std::unique_lock<std::mutex> lock(m_writerMutex);
    // The caller must not hold the store lock here: CloseFile needs that lock to free the slot, so
    // both threads would wait for ever.
    m_writerFree.wait(lock, [this] { return !m_writerHeld; });
    m_writerHeld = true;
    m_writerThread = std::this_thread::get_id();
}

bool TAFSDirectory::WriterSlotHeldByThisThread() {
    std::lock_guard<std::mutex> lock(m_writerMutex);
    // The owner is compared under the slot's own mutex, as another thread may be taking or freeing
    // the slot.
    return m_writerHeld && m_writerThread == std::this_thread::get_id();
}

void TAFSDirectory::ReleaseWriterSlot() {
    {
        std::lock_guard<std::mutex> lock(m_writerMutex);
        // Whose thread took the slot is not checked, so a file may be closed by another thread
        // than the one that created it.
        m_writerHeld = false;
        m_writerThread = std::thread::id();
    }
    // There is one slot, so waking one waiter is enough.
    m_writerFree.notify_one();
}

TAFSFile* TAFSDirectory::CreateFile(const std::string& name, const std::string& description,
                                    int32_t attribute) {
    // An entry that exists is rewritten under its old number; CreateNewFile refuses it.
    return CreateEntryFile(name, description, attribute, false);
}

TAFSFile* TAFSDirectory::CreateNewFile(const std::string& name, const std::string& description,
                                       int32_t attribute) {
    return CreateEntryFile(name, description, attribute, true);
}

bool TAFSDirectory::NameTaken(const std::string& entryName) {
    // In a folder store a file on disk that has no index entry also takes the name.
    if (Search(entryName))
        return true;
    return !m_volumeMode && platform::FileExists(m_owner.HostPath(m_storePath + entryName));
}

TAFSFile* TAFSDirectory::CreateEntryFile(const std::string& name, const std::string& description,
                                         int32_t attribute, bool createOnly) {
    const std::string entryName = m_volumeMode ? name : SafeFileName(name);
    const std::string key = EntryKey(entryName);
    bool slotTaken = false;
    // An open entry is never created again; a create-only file wants a name nobody has.
    auto refused = [&] { return m_openFiles.count(key) || (createOnly && NameTaken(entryName)); };
    try {
        // A name that would break the index's lines, or the folder store's own index file,
        // can never be an entry.
        if (HasLineBreak(name) || (!m_volumeMode && key == "index"))
            throw std::invalid_argument("not a valid entry name");
        {
            // A first test, so that a name that is refused anyway does not wait for the writer
            // slot. The lock is let go again before that wait.
            TCriticalSectionGuard guard(m_storeLock);
            if (refused())
                return nullptr;
        }
        if (m_volumeMode) {
            // One writer per volume; a thread that already writes here would wait for itself.
            if (WriterSlotHeldByThisThread())
                throw std::logic_error("this thread is writing another entry of the store");
            AcquireWriterSlot();
            slotTaken = true;
        }
        // Tested again: while this thread waited for the writer slot (or between the two
        // holds of the lock) another writer may have made the name.
        TCriticalSectionGuard guard(m_storeLock);
        if (refused()) {
            if (slotTaken)
                ReleaseWriterSlot();
            return nullptr;
        }
        TAFSDirectoryEntry* entry = Search(entryName);
        const bool isNew = entry == nullptr;
        // A rewritten entry keeps its number. The counter moves on only after the file object
        // exists, so a failure up to then uses no number.
        const int32_t number = isNew ? m_nextNumber : entry->m_number;

        // The file first: when it cannot be made, the index stays as it was.
        std::unique_ptr<TAFSFile> file;
        if (m_volumeMode) {
            // DataEnd still counts the present slice of an entry being rewritten, so the new data
            // goes behind it and the old content stays readable in case the write fails.
            file = std::make_unique<TAFSFile>(m_volumePath, m_storePath, entryName, -1, -1, false,
                                              isNew, number, DataEnd());
        } else {
            file = std::make_unique<TAFSFile>(m_owner.HostPath(m_storePath + entryName),
                                              m_storePath, entryName, 0, 0, false, isNew, number);
            if (createOnly)
                file->SetCreateOnly();
        }

        if (isNew) {
            // Until its close the entry is in memory only, with size 0 and, in a volume store,
            // offset -1. That keeps readers away from it, and IndexText leaves it out.
            auto created = std::make_unique<TAFSDirectoryEntry>();
            created->m_number = m_nextNumber++;
            created->m_name = entryName;
            created->m_description = IndexSafeDescription(description);
            created->m_size = 0;
            created->m_offset = m_volumeMode ? -1 : 0;
            created->m_date = Now();
            created->m_attribute = attribute;
            entry = created.get();
            AddEntry(std::move(created));
        } else {
            // The old slice is remembered in the file: CloseFile puts it back if writing fails,
            // and an index saved in the meantime lists it.
            file->RememberPrevious(entry->m_offset, entry->m_size);
            if (m_volumeMode) {
                entry->m_offset = -1;
                entry->m_size = 0;
                m_dataEnd = -1;
            }
        }
        TAFSFile* result = file.get();
        // The entry pointer marks the file as one being written; files opened for reading have
        // null there.
        m_openFiles[key] = TOpenFile{std::move(file), entry};
        return result;
    } catch (const std::exception& e) {
        // The slot is freed only if this call took it, otherwise another writer would lose its
        // own. The store lock was released on leaving the try block, so the path is read through
        // StorePathCopy.
        if (slotTaken)
            ReleaseWriterSlot();
        LogException(e, "TAFSDirectory(" + StorePathCopy() + ")." +
                            (createOnly ? "CreateNewFile(" : "CreateFile(") + name + ")");
        return nullptr;
    }
}

bool TAFSDirectory::WaitUntilClosed(const std::string& name) {
    const std::string key = EntryKey(name);
    // One deadline for the whole wait: the loop wakes at the close of any file of the store, and
    // starting the time anew at each would let it run on without end.
    auto deadline = std::chrono::steady_clock::now() + kOpenWait;
    while (m_openFiles.count(key)) {
        // Waiting gives up the store lock, without which no file could be closed. The caller must
        // hold it exactly once, as a second hold would not be given up. After the time has run out
        // the name is tested one last time.
        if (m_closed.wait_until(m_storeLock, deadline) == std::cv_status::timeout)
            return m_openFiles.count(key) == 0;
    }
    return true;
}

TAFSFile* TAFSDirectory::OpenFile(const std::string& name) {
    const std::string entryName = m_volumeMode ? name : SafeFileName(name);
    try {
        TCriticalSectionGuard guard(m_storeLock);
        return OpenFileLocked(entryName);
    } catch (const std::exception& e) {
        LogException(e, "TAFSDirectory(" + m_storePath + ").OpenFile(" + name + ")");
        return nullptr;
    }
}

TAFSFile* TAFSDirectory::OpenFileLocked(const std::string& entryName) {
    // Readers wait for each other as well as for a writer: an entry is open once at a time.
    if (!WaitUntilClosed(entryName))
        return nullptr;
    const std::string key = EntryKey(entryName);
    TAFSDirectoryEntry* entry = Search(entryName);
    std::unique_ptr<TAFSFile> file;
    if (m_volumeMode) {
        // An offset below 0 means that no finished data exists for the entry.
        if (!entry || entry->m_offset < 0)
            return nullptr;
        file = std::make_unique<TAFSFile>(m_volumePath, m_storePath, entry->m_name,
                                          entry->m_size > 0 ? entry->m_size : -1, entry->m_offset,
                                          true, false, entry->m_number);
    } else {
        // The store's own index is never handed out as an entry.
        if (key == "index")
            return nullptr;
        std::string hostPath = m_owner.HostPath(m_storePath + entryName);
        if (!entry) {
            if (!platform::FileExists(hostPath))
                return nullptr;
            // A file of the folder without an entry: opened, but not counted as open.
            auto loose =
                std::make_unique<TAFSFile>(hostPath, m_storePath, entryName, 0, 0, true, false, 0);
            TAFSFile* result = loose.get();
            // Kept apart from m_openFiles, so it does not hold up others that open the same name.
            // CloseFile looks here second.
            m_unindexedFiles.push_back(std::move(loose));
            return result;
        }
        file = std::make_unique<TAFSFile>(hostPath, m_storePath, entry->m_name, 0, 0, true, false,
                                          entry->m_number);
    }
    TAFSFile* result = file.get();
    // Counts as open, so deleting, renaming and compacting are refused until it is closed.
    m_openFiles[key] = TOpenFile{std::move(file), nullptr};
    return result;
}

TAFSFile* TAFSDirectory::OpenFileByNumber(int32_t number) {
    try {
        TCriticalSectionGuard guard(m_storeLock);
        // The number is turned into a name and then opened as by name, with the lock held all
        // along, so the entry cannot be replaced between the two steps.
        TAFSDirectoryEntry* entry = FindByNumber(number);
        if (!entry)
            return nullptr;
        return OpenFileLocked(entry->m_name);
    } catch (const std::exception& e) {
        LogException(e, "TAFSDirectory(" + m_storePath + ").OpenFile(#" + std::to_string(number) +
                            ")");
        return nullptr;
    }
}

bool TAFSDirectory::CloseFile(TAFSFile* file) {
    if (!file) {
        LogException(std::invalid_argument("no file"),
                     "TAFSDirectory(" + m_storePath + ").CloseFile(<nil>)");
        return false;
    }
    bool stored = true;
    bool announce = false;
    {
        TCriticalSectionGuard guard(m_storeLock);
        // Found by the pointer itself; one that this store did not hand out gives false and is not
        // touched.
        auto it = m_openFiles.begin();
        while (it != m_openFiles.end() && it->second.m_file.get() != file)
            ++it;
        if (it == m_openFiles.end()) {
            auto loose = std::find_if(m_unindexedFiles.begin(), m_unindexedFiles.end(),
                                      [file](const auto& f) { return f.get() == file; });
            if (loose == m_unindexedFiles.end())
                return false;
            m_unindexedFiles.erase(loose);
            return true;
        }
        std::unique_ptr<TAFSFile> owned = std::move(it->second.m_file);
        TAFSDirectoryEntry* entry = it->second.m_entry;
        // Taken out before the index is written: IndexText leaves out new entries that are still
        // open, so a whole save below would miss this one.
        m_openFiles.erase(it);
        const bool writable = !owned->IsReadOnly();
        // Divides the failures: before it is set the data is lost and the entry is undone; after
        // it only the index failed, and the entry stays.
        bool dataDone = false;
        try {
            if (writable) {
                owned->Complete();
                if (owned->Failed())
                    throw std::runtime_error("the entry's data could not be written");
                dataDone = true;
                // The entry receives its true size and place only now, once the data is complete.
                // Until then readers of a volume store were turned away.
                entry->m_size = owned->EntrySize();
                entry->m_offset = owned->BaseOffset();
                // Only a known end is moved on; an unknown one is worked out when it is next
                // needed. With an end of 300, an entry of 50 bytes at 300 gives 350.
                if (m_dataEnd >= 0 && entry->m_offset >= 0)
                    m_dataEnd =
                        std::max<int64_t>(m_dataEnd, int64_t(entry->m_offset) + entry->m_size);
                if (owned->IsNewEntry()) {
                    announce = true;
                    AppendIndexEntry(entry);
                } else {
                    // Saved at once, so that a crash does not bring the old content back.
                    m_changed = true;
                    SaveIndex();
                }
            }
        } catch (const std::exception& e) {
            LogException(e, "TAFSDirectory(" + m_storePath + ").CloseFile(" + owned->EntryName() +
                                ")");
            if (writable && !dataDone) {
                // Nothing half-written is kept: a new entry goes, a rewritten one keeps what
                // it held before.
                stored = false;
                announce = false;
                // The entry leaves memory, but its number is not given back, so the next entry
                // leaves a gap.
                if (owned->IsNewEntry()) {
                    int index = IndexOfEntry(entry);
                    if (index >= 0)
                        RemoveEntryAt(index);
                } else if (owned->HasPrevious()) {
                    entry->m_offset = owned->PreviousOffset();
                    entry->m_size = owned->PreviousSize();
                    m_dataEnd = -1;
                }
            } else if (writable) {
                // The data is on disk and the entry in memory; the index reaches the disk
                // with the next save.
                m_inStep = false;
                m_changed = true;
            }
        }
        // Runs after success and failure alike; a slot left taken would stop all later writers of
        // this volume.
        if (m_volumeMode && writable)
            ReleaseWriterSlot();
        // The file object goes before the waiters wake, so that they find it closed. All are
        // woken, as they may wait for different names.
        owned.reset();
        m_closed.notify_all();
    }
    // Sent after the lock is released. The notice also goes out when only the index failed,
    // because the entry is stored and can be read.
    if (announce) {
        Post(kMQDirectoryStored, 0);
        NotifyFileStored();
    }
    return stored;
}

bool TAFSDirectory::DeleteFile(const std::string& name) {
    const std::string entryName = m_volumeMode ? name : SafeFileName(name);
    const std::string key = EntryKey(entryName);
    bool removed = false;
    bool fileDeleted = false;
    int formerIndex = -1;
    try {
        TCriticalSectionGuard guard(m_storeLock);
        if (m_openFiles.count(key))
            return false;
        // Held entries may include the one to be deleted. They are written now, so that a batch
        // cannot append it again after it has gone.
        SettleHeldIndex(true);
        // The folder's file first: when it cannot go, the entry stays too.
        if (!m_volumeMode && key != "index")
            fileDeleted = platform::DeleteFile(m_owner.HostPath(m_storePath + entryName));
        if (Search(entryName)) {
            formerIndex = m_lastFoundIndex;
            RemoveEntryAt(formerIndex);
            removed = true;
        }
        if (removed) {
            // An emptied store never gives a number again (newsreaders rely on that).
            m_lowWater = m_entries.empty() ? m_nextNumber : m_entries.front()->m_number;
            m_changed = true;
            // The file still lists the entry: an entry appended now could repeat its name. In
            // a volume store a new slice may also reuse the entry's space, so the next new
            // entry saves the whole index; a folder store only keeps the name from appends.
            if (m_volumeMode)
                m_inStep = false;
            else
                m_unsavedNames.insert(key);
            // The empty index is saved before the volume is emptied, so the index never points
            // into a volume that has lost its data.
            if (m_volumeMode && m_entries.empty()) {
                SaveIndex();
                CompactLocked();
            }
        }
    } catch (const std::exception& e) {
        LogException(e, "TAFSDirectory(" + m_storePath + ").DeleteFile(" + name + ")");
    }
    if (removed) {
        Post(kMQDirectoryDeleted, formerIndex);
        NotifyFileDeleted();
    }
    // True also when a folder store had only the file and no entry for it; notices go out only for
    // an entry.
    return removed || fileDeleted;
}

bool TAFSDirectory::RenameFile(const std::string& oldName, const std::string& newName,
                               TIndexSave save) {
    const std::string oldEntry = m_volumeMode ? oldName : SafeFileName(oldName);
    const std::string newEntry = m_volumeMode ? newName : SafeFileName(newName);
    try {
        TCriticalSectionGuard guard(m_storeLock);
        // Both names must be closed: the open files are kept by name, and an open one would no
        // longer be found under its new name.
        if (HasLineBreak(newName) || m_openFiles.count(EntryKey(oldEntry)) ||
            m_openFiles.count(EntryKey(newEntry)))
            return false;
        if (!m_volumeMode && (EntryKey(newEntry) == "index" || EntryKey(oldEntry) == "index"))
            return false;
        TAFSDirectoryEntry* entry = Search(oldEntry);
        TAFSDirectoryEntry* other = Search(newEntry);
        // Finding the entry itself under the new name is allowed; that is a change of case only.
        if (other && other != entry)
            return false; // two entries of one name would be one too many
        // The held text contains entries under their old names, so it goes to the file before a
        // name changes.
        SettleHeldIndex(true);
        if (!m_volumeMode) {
            std::string from = m_owner.HostPath(m_storePath + oldEntry);
            std::string to = m_owner.HostPath(m_storePath + newEntry);
            // A rename left to the next save is made lasting by that save's sync of the folder.
            if (from != to && platform::FileExists(from))
                platform::RenameNoReplace(from, to, save == TIndexSave::Now);
        }
        if (!entry)
            return false;
        const std::string oldKey = EntryKey(entry->m_name);
        const std::string newKey = EntryKey(newEntry);
        // The map is changed on both sides of the new name, since its key is made from the name.
        m_byName.erase(oldKey);
        entry->m_name = newEntry;
        m_byName.emplace(newKey, entry);
        m_changed = true;
        // The file may list an older entry of the new name: then only a whole save is right.
        if (save == TIndexSave::Now || m_unsavedNames.count(newKey))
            SaveIndex();
        else
            m_unsavedNames.insert(oldKey);
        return true;
    } catch (const std::exception& e) {
        LogException(e, "TAFSDirectory(" + m_storePath + ").RenameFile(" + oldName + ")");
        return false;
    }
}

// ---- index files ----------------------------------------------------------------------------

void TAFSDirectory::LoadIndex() {
    TCriticalSectionGuard guard(m_storeLock);
    // Comes first, as finishing a compaction may replace both the volume and the index that are
    // read below.
    if (m_volumeMode)
        RecoverWorkFiles();
    const std::string newPath = WorkPath(".new");
    bool haveIndex = platform::FileExists(m_indexPath);
    if (platform::FileExists(newPath)) {
        if (haveIndex) {
            // A save that did not finish: the index itself is complete.
            platform::DeleteFile(newPath);
        } else {
            // An index deleted before its replacement was renamed: the ".new" is the index.
            platform::RenameFile(newPath, m_indexPath);
            platform::SyncFolder(platform::ParentFolder(m_indexPath));
            haveIndex = true;
        }
    }
    std::vector<std::unique_ptr<TAFSDirectoryEntry>> entries;
    m_lowWater = 1;
    m_inStep = false;
    m_unsavedNames.clear();
    if (haveIndex) {
        TAFSIndexContents contents = ParseIndexText(platform::ReadWholeFile(m_indexPath));
        m_lowWater = contents.m_lowWater;
        // If the index did not end properly, appending would continue the damaged end, so appends
        // are off until a whole save.
        m_inStep = contents.m_complete;
        entries = std::move(contents.m_entries);
        // Entries closed by concurrent writers of a folder store may be appended out of
        // order; in memory they are kept by number.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a->m_number < b->m_number; });
    }
    bool dropped = false;
    if (!m_volumeMode) {
        // A folder entry whose file is gone (deleted just before a crash, before the index
        // was saved) has nothing left to open.
        auto gone = std::remove_if(entries.begin(), entries.end(), [this](const auto& entry) {
            try {
                return !platform::FileExists(m_owner.HostPath(m_storePath + entry->m_name));
            } catch (const std::invalid_argument&) {
                return true;
            }
        });
        dropped = gone != entries.end();
        entries.erase(gone, entries.end());
    }
    // Numbers are not given twice: entries up to 9 give 10. An empty store goes on from the low
    // mark, so a saved mark of 8 gives 8.
    m_nextNumber =
        entries.empty() ? m_lowWater : std::max(m_lowWater, entries.back()->m_number + 1);
    ReplaceEntries(std::move(entries));
    // Dropped entries are still in the file. The next Flush writes it anew, and no entry is
    // appended before that.
    m_changed = dropped;
    if (dropped)
        m_inStep = false;
    // Needs m_nextNumber, so it comes after the index has been read.
    if (m_volumeMode && haveIndex)
        TrimOverviewTail();
}

void TAFSDirectory::TrimOverviewTail() {
    // The lines of the last entries a crash took from the index (their lines go to the
    // overview just before them), and a line the crash cut short: the numbers are given again,
    // and would otherwise be listed twice. Appends keep the lines in number order, so only the
    // file's end is read.
    constexpr std::int64_t kTail = 64 * 1024;
    try {
        platform::TFileHandle handle;
        try {
            handle = platform::OpenFile(m_overviewPath,
                                        platform::fmOpenReadWrite | platform::fmShareDenyWrite);
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::no_such_file_or_directory)
                return;
            throw;
        }
        struct stat st {};
        if (::fstat(handle.Fd(), &st) != 0)
            platform::ThrowSystemError("fstat", m_overviewPath);
        const std::int64_t size = st.st_size;
        const std::int64_t start = std::max<std::int64_t>(0, size - kTail);
        // Holds the last 64 KiB at most; start is the place in the file where this part begins,
        // and 0 means that the whole file was read.
        std::string tail(static_cast<std::size_t>(size - start), '\0');
        tail.resize(
            platform::ReadAllAt(handle.Fd(), tail.data(), tail.size(), start, m_overviewPath));
        std::size_t keep = tail.size(); // what stays of the part read
        // Cuts a line without its end. If the whole file is one such line, nothing of it stays.
        if (keep > 0 && tail.back() != '\n') {
            const std::size_t end = tail.rfind('\n');
            if (end == std::string::npos && start > 0)
                return; // a line longer than the part read: left as it is
            keep = end == std::string::npos ? 0 : end + 1;
        }
        while (keep > 0) {
            const std::size_t previous = keep >= 2 ? tail.rfind('\n', keep - 2) : std::string::npos;
            if (previous == std::string::npos && start > 0)
                break; // the line may begin before the part read: left as it is
            const std::size_t lineStart = previous == std::string::npos ? 0 : previous + 1;
            const std::string_view line(tail.data() + lineStart, keep - lineStart);
            // A line that does not begin with a number also ends the cutting.
            int number = 0;
            if (!TryStrToInt(line.substr(0, line.find_first_of("\t ")), number) ||
                number < m_nextNumber)
                break;
            keep = lineStart;
        }
        // The file is left untouched when nothing was cut.
        if (start + static_cast<std::int64_t>(keep) < size &&
            ::ftruncate(handle.Fd(), start + static_cast<std::int64_t>(keep)) != 0)
            platform::ThrowSystemError("ftruncate", m_overviewPath);
    } catch (const std::exception& e) {
        // A failure here is logged and the store opens all the same; only the overview keeps its
        // surplus lines.
        LogException(e, "TAFSDirectory(" + m_storePath + ").LoadIndex");
    }
}

std::string TAFSDirectory::IndexText() {
    // An entry being written is not in the file yet (its close appends it); one being
    // rewritten keeps its previous slice there until its close.
    bool writing = false;
    for (const auto& [key, open] : m_openFiles) {
        if (open.m_entry)
            writing = true;
    }
    // The usual case: the entries in memory are what the file should hold, and no copies are
    // needed.
    if (!writing)
        return FormatIndexText(m_lowWater, m_entries);
    std::vector<std::unique_ptr<TAFSDirectoryEntry>> copy;
    copy.reserve(m_entries.size());
    for (const auto& entry : m_entries) {
        const TOpenFile* open = nullptr;
        for (const auto& [key, candidate] : m_openFiles) {
            if (candidate.m_entry == entry.get())
                open = &candidate;
        }
        if (open && open->m_file->IsNewEntry())
            continue;
        // The entry is copied, so the old slice goes into the text while the entry in memory stays
        // marked as being written.
        auto saved = std::make_unique<TAFSDirectoryEntry>(*entry);
        if (open && open->m_file->HasPrevious()) {
            saved->m_offset = open->m_file->PreviousOffset();
            saved->m_size = open->m_file->PreviousSize();
        }
        copy.push_back(std::move(saved));
    }
    return FormatIndexText(m_lowWater, copy);
}

void TAFSDirectory::WriteIndexFile(const std::string& text) {
    // Every entry the whole index lists has its data on disk first: the held ones, and in a
    // volume store those whose flush a batch has yet to make.
    if (m_volumeMode && m_heldIndex.empty())
        platform::FlushFileByPath(m_volumePath);
    // The new text already lists the held entries, so they are not appended to the old file as
    // well; this only brings their data and overview lines to disk.
    SettleHeldIndex(false);
    const std::string newPath = WorkPath(".new");
    {
        // The new index is written and flushed beside the old one and then renamed over it. A
        // crash leaves one of the two whole, and never a mixture.
        platform::TFileHandle handle =
            platform::OpenFile(newPath, platform::fmCreate | platform::fmShareExclusive);
        platform::WriteAll(handle.Fd(), text, newPath);
        platform::FlushFile(handle.Fd(), newPath);
    }
    platform::RenameFile(newPath, m_indexPath);
    // Makes the rename itself last through a crash.
    platform::SyncFolder(platform::ParentFolder(m_indexPath));
}

void TAFSDirectory::SaveIndex() {
    TCriticalSectionGuard guard(m_storeLock);
    // The flags change only after the file is in place. If writing throws, the store still counts
    // as changed and the next Flush tries again.
    WriteIndexFile(IndexText());
    m_inStep = true;
    m_changed = false;
    m_unsavedNames.clear();
}

void TAFSDirectory::AppendIndexEntry(TAFSDirectoryEntry* entry) {
    TCriticalSectionGuard guard(m_storeLock);
    // Appending is cheap but right only while the file agrees with memory and does not list this
    // name under an older entry; otherwise the whole index is written.
    if (m_inStep && !m_unsavedNames.count(EntryKey(entry->m_name))) {
        if (TAFSSyncBatch::HoldIndexEntries(*this)) {
            // The entry is in memory already and can be found at once. Its text waits here until
            // the batch has flushed the data.
            m_heldIndex += entry->ToText();
            return;
        }
        // An index gone (or one that cannot be opened) is written whole below.
        try {
            SettleHeldIndex(true); // entries held by a batch go first, their data flushed
            // Asked again, because settling the held entries may have failed and left the file
            // damaged.
            if (m_inStep) {
                platform::TFileHandle handle = AppendToIndexFile(entry->ToText());
                // In a batch the flush is put off and done once for all entries; without one the
                // entry is flushed before the call returns.
                if (!TAFSSyncBatch::DeferIndex(m_indexPath))
                    platform::FlushFile(handle.Fd(), m_indexPath);
                return;
            }
        } catch (const std::exception&) {
            // The file may now end in a torn entry: only a whole save puts it right.
            m_inStep = false;
        }
    }
    // Set before the save, so that a save that throws is made up for by the next Flush.
    m_changed = true;
    SaveIndex();
}

// Does not flush: the caller gets the open handle for that, or lets it go and flushes later by
// path. A missing index is not created but makes the open fail, which leads the callers to a whole
// save.
platform::TFileHandle TAFSDirectory::AppendToIndexFile(const std::string& text) {
    platform::TFileHandle handle =
        platform::OpenFile(m_indexPath, platform::fmOpenWrite | platform::fmShareExclusive);
    if (::lseek(handle.Fd(), 0, SEEK_END) < 0)
        platform::ThrowSystemError("lseek", m_indexPath);
    platform::WriteAll(handle.Fd(), text, m_indexPath);
    return handle;
}

// Counts all bytes ever held, written or waiting, so a mark stays good while others write. With
// 500 written and 120 waiting the mark is 620.
std::uint64_t TAFSDirectory::HeldIndexMark() {
    return m_heldIndexWritten + m_heldIndex.size();
}

void TAFSDirectory::WriteHeldIndex(std::uint64_t mark) {
    if (mark <= m_heldIndexWritten)
        return; // written meanwhile by another writer, which flushed their data first
    // For a mark of 620, when another writer has brought the written count from 500 to 580, the
    // first 40 waiting bytes are left to write. Entries held after the mark stay waiting.
    const auto count = static_cast<std::size_t>(mark - m_heldIndexWritten);
    // The overview lines go first: a line without its entry is cut off by the next load, while an
    // entry without its line would not be noticed.
    WriteHeldOverview(mark);
    try {
        AppendToIndexFile(m_heldIndex.substr(0, count));
        m_heldIndex.erase(0, count);
        m_heldIndexWritten += count;
    } catch (const std::exception&) {
        // The file may now end in a torn entry: only a whole save puts it right.
        m_inStep = false;
        m_changed = true;
        SaveIndex();
    }
}

// In a volume store the held entries' data lies in the volume. In a folder store the sync makes
// the names of their files last.
void TAFSDirectory::FlushHeldData() {
    if (m_volumeMode)
        platform::FlushFileByPath(m_volumePath);
    else
        platform::SyncFolder(platform::ParentFolder(m_indexPath));
}

void TAFSDirectory::SettleHeldIndex(bool append) {
    if (m_heldIndex.empty())
        return;
    // If this throws, the entries stay held and nothing was written, so a later call can try
    // again.
    FlushHeldData();
    WriteHeldOverview(HeldIndexMark());
    if (append) {
        try {
            AppendToIndexFile(m_heldIndex);
        } catch (const std::exception&) {
            // Their data is on disk and they are listed in memory: the next whole save, which
            // a torn file now needs anyway, writes them.
            m_inStep = false;
            m_changed = true;
        }
    }
    // Counted as written even when the append failed, so that a batch with an older mark does not
    // try to write entries that are no longer held.
    m_heldIndexWritten += m_heldIndex.size();
    m_heldIndex.clear();
}

void TAFSDirectory::Flush() {
    TCriticalSectionGuard guard(m_storeLock);
    // A whole save also covers the held entries, so the second branch is needed only when nothing
    // else has changed.
    if (m_changed) {
        SaveIndex();
    } else if (!m_heldIndex.empty()) {
        // Held entries whose batch failed to write them.
        SettleHeldIndex(true);
        platform::FlushFileByPath(m_indexPath);
    }
}

void TAFSDirectory::RecoverWorkFiles() {
    const std::string marker = WorkPath(".afc");
    const std::string tmp = WorkPath(".tmp");
    const std::string folder = platform::ParentFolder(m_volumePath);
    if (platform::FileExists(marker)) {
        // A compaction passed its commit point: finish it.
        if (platform::FileExists(tmp))
            platform::RenameFile(tmp, m_volumePath);
        const std::string newPath = WorkPath(".new");
        if (platform::FileExists(newPath))
            platform::RenameFile(newPath, m_indexPath);
        // The renames must be on disk before the marker goes. Without the marker the next start
        // would take a leftover new volume for an unfinished one and delete it.
        platform::SyncFolder(folder);
        platform::DeleteFile(marker);
        platform::SyncFolder(folder);
    } else if (platform::FileExists(tmp)) {
        // Without the marker the old volume and index still belong together, and the unfinished
        // copy is worthless.
        platform::DeleteFile(tmp);
    }
}

// ---- compaction and expiry ------------------------------------------------------------------

bool TAFSDirectory::CompactVolume() {
    TCriticalSectionGuard guard(m_storeLock);
    // Open files hold places in the present volume, which would be wrong in the new one, so the
    // store must have none open, not even for reading.
    if (!m_volumeMode || !m_openFiles.empty())
        return false;
    return CompactLocked();
}

bool TAFSDirectory::CompactLocked() {
    // Tested again because DeleteFile and ExpireEntries come here directly. The caller holds the
    // store lock.
    if (!m_openFiles.empty())
        return false;
    std::string shownPath = m_storePath;
    if (!shownPath.empty() && shownPath.back() == '\\')
        shownPath.pop_back();
    shownPath += ".afv";
    // Without a volume there is nothing to pack, which counts as success.
    if (!platform::FileExists(m_volumePath))
        return true;
    m_owner.Events().LogEvent(kStorageLogSystemInformation, 0, "Compressing " + shownPath);

    const std::string tmpPath = WorkPath(".tmp");
    const std::string newPath = WorkPath(".new");
    const std::string marker = WorkPath(".afc");
    const std::string folder = platform::ParentFolder(m_volumePath);
    bool committed = false;
    bool volumeReplaced = false;
    // The new places are collected apart from the entries, which must go on pointing into the old
    // volume until the new one has taken its place.
    std::vector<int32_t> offsets(m_entries.size(), -1);
    int64_t output = 0;
    try {
        // A compaction that fails before its commit point leaves the index file as it is.
        SettleHeldIndex(true);
        {
            platform::TFileHandle volume =
                platform::OpenFile(m_volumePath, platform::fmOpenRead | platform::fmShareExclusive);
            platform::TFileHandle target =
                platform::OpenFile(tmpPath, platform::fmCreate | platform::fmShareExclusive);
            std::string buffer(256 * 1024, '\0');
            // Slices that follow each other in the old volume are copied as one run. Slices at 0
            // of 100 bytes, at 100 of 50 and at 400 of 30 make the runs 0 to 150 and 400 to 430,
            // and get the new places 0, 100 and 150.
            int64_t runStart = 0, runEnd = 0, runOut = 0;
            auto copyRun = [&] {
                if (runEnd > runStart)
                    CopyRange(volume.Fd(), runStart, target.Fd(), runOut, runEnd - runStart,
                              m_volumePath, tmpPath, buffer);
            };
            for (size_t i = 0; i < m_entries.size(); ++i) {
                const TAFSDirectoryEntry& entry = *m_entries[i];
                if (entry.m_offset < 0)
                    continue;
                if (entry.m_offset == runEnd) {
                    runEnd += entry.m_size;
                } else {
                    copyRun();
                    runStart = entry.m_offset;
                    runEnd = runStart + entry.m_size;
                    runOut = output;
                }
                offsets[i] = static_cast<int32_t>(output);
                output += entry.m_size;
                std::this_thread::yield();
            }
            // The last run has no successor in the loop to copy it.
            copyRun();
            platform::FlushFile(target.Fd(), tmpPath);
        }
        // The index that goes with the new volume, written beside it.
        std::vector<std::unique_ptr<TAFSDirectoryEntry>> moved;
        moved.reserve(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i) {
            auto copy = std::make_unique<TAFSDirectoryEntry>(*m_entries[i]);
            if (copy->m_offset >= 0)
                copy->m_offset = offsets[i];
            moved.push_back(std::move(copy));
        }
        {
            std::string text = FormatIndexText(m_lowWater, moved);
            platform::TFileHandle handle =
                platform::OpenFile(newPath, platform::fmCreate | platform::fmShareExclusive);
            platform::WriteAll(handle.Fd(), text, newPath);
            platform::FlushFile(handle.Fd(), newPath);
        }
        // The names of both work files must be on disk before the marker is, as a recovery that
        // finds the marker relies on them.
        platform::SyncFolder(folder);
        {
            // The commit point. Until the marker exists a restart keeps the old volume and index;
            // from then on it puts the new pair in place.
            platform::TFileHandle mark = platform::CreateFileExclusive(marker);
            platform::FlushFile(mark.Fd(), marker);
        }
        platform::SyncFolder(folder);
        committed = true;
        platform::RenameFile(tmpPath, m_volumePath);
        volumeReplaced = true;
        // Done straight after the volume was replaced, so that memory and volume agree even if the
        // index rename below fails.
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i]->m_offset >= 0)
                m_entries[i]->m_offset = offsets[i];
        }
        m_dataEnd = -1;
        platform::RenameFile(newPath, m_indexPath);
        platform::SyncFolder(folder);
        platform::DeleteFile(marker);
        // The index in place was made from the same entries, so appends may go on without another
        // save.
        m_inStep = true;
        m_changed = false;
        m_unsavedNames.clear();
        return true;
    } catch (const std::exception& e) {
        LogException(e, "Compressing " + shownPath);
        if (volumeReplaced) {
            // The new volume is in place and the entries point into it; the index follows
            // with the next save (the marker finishes the job should the server stop first).
            m_inStep = false;
            m_changed = true;
            return true;
        }
        try {
            // The marker goes first: while it exists, a restart would put the new files into use,
            // perhaps with one of them already deleted.
            if (committed)
                platform::DeleteFile(marker);
            platform::DeleteFile(tmpPath);
            platform::DeleteFile(newPath);
        } catch (...) {
            // Left-overs of a failed compaction; the store already reports the failure.
        }
        return false;
    }
}

int TAFSDirectory::ExpireEntries(TDateTime cutoff) {
    if (!m_volumeMode)
        return 0;
    int removed = 0;
    try {
        TCriticalSectionGuard guard(m_storeLock);
        // Held entries are written before any is dropped, so that a batch cannot append an expired
        // one later.
        SettleHeldIndex(true);
        TDateTime oldest = cutoff;
        std::vector<bool> drop(m_entries.size(), false);
        // Goes from the highest number down and lowers the cutoff to two days past the oldest date
        // met so far. With a cutoff of 100 and dates 95, 90, 103, the entry of 90 lowers it to 92
        // and goes, while the entry of 95 before it stays.
        for (size_t i = m_entries.size(); i-- > 0;) {
            const TAFSDirectoryEntry& entry = *m_entries[i];
            if (entry.m_date < oldest)
                oldest = entry.m_date;
            if (oldest + 2 < cutoff)
                cutoff = oldest + 2;
            // Entries that are open stay, whatever their age.
            if (entry.m_date < cutoff && !m_openFiles.count(EntryKey(entry.m_name))) {
                drop[i] = true;
                ++removed;
            }
        }
        if (removed == 0)
            return 0;
        std::vector<std::unique_ptr<TAFSDirectoryEntry>> kept;
        kept.reserve(m_entries.size() - static_cast<size_t>(removed));
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (!drop[i])
                kept.push_back(std::move(m_entries[i]));
        }
        // The kept entries are the same objects, moved over, so pointers from m_openFiles still
        // lead to them.
        ReplaceEntries(std::move(kept));
        m_lowWater = m_entries.empty() ? m_nextNumber : m_entries.front()->m_number;
        m_changed = true;
        m_inStep = false;
        // Compacting also writes the index. With files open it has to wait, and the changed flag
        // leaves the index to the next Flush.
        if (m_openFiles.empty())
            CompactLocked();
        RewriteOverview();
    } catch (const std::exception& e) {
        LogException(e, "TAFSDirectory(" + m_storePath + ").ExpireEntries");
    }
    return removed;
}

// ---- overview -------------------------------------------------------------------------------

void TAFSDirectory::AppendOverviewLine(const std::string& line) {
    TCriticalSectionGuard guard(m_storeLock);
    if (!m_heldIndex.empty()) {
        // The line of an entry held back goes to the file just before that entry goes to the
        // index: a crash between the two leaves a line that the next load cuts off.
        m_heldOverview.emplace_back(HeldIndexMark(), line + "\r\n");
        return;
    }
    AppendOverviewText(line + "\r\n");
}

void TAFSDirectory::WriteHeldOverview(std::uint64_t mark) {
    std::string text;
    // The lines were added with growing marks, so the loop can stop at the first one beyond the
    // limit.
    while (!m_heldOverview.empty() && m_heldOverview.front().first <= mark) {
        text += m_heldOverview.front().second;
        m_heldOverview.pop_front();
    }
    if (text.empty())
        return;
    try {
        AppendOverviewText(text);
    } catch (const std::exception& e) {
        // The entries are stored; only listings of their group lack their lines.
        LogException(e, "TAFSDirectory(" + m_storePath + ").AppendOverviewLine");
    }
}

void TAFSDirectory::AppendOverviewText(const std::string& text) {
    // Opens the file or creates it. If another writer creates it between the two attempts, the
    // exclusive creation fails and the file is opened after all, so nothing of the other's text is
    // lost.
    auto append = [&](const std::string& path, bool retry) {
        const unsigned openMode = platform::fmOpenWrite | platform::fmShareDenyWrite;
        auto open = [&] {
            return retry ? platform::OpenFileRetrying(path, openMode)
                         : platform::OpenFile(path, openMode);
        };
        platform::TFileHandle handle;
        try {
            handle = open();
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory)
                throw;
            try {
                handle = platform::CreateFileExclusive(path);
            } catch (const std::system_error& e) {
                if (e.code() != std::errc::file_exists)
                    throw;
                handle = open();
            }
        }
        if (::lseek(handle.Fd(), 0, SEEK_END) < 0)
            platform::ThrowSystemError("lseek", path);
        platform::WriteAll(handle.Fd(), text, path);
    };
    // The overview itself goes first. If that throws, the copy is not touched and the two still
    // agree.
    append(m_overviewPath, true);
    if (!m_overviewCopyPath.empty()) {
        try {
            append(m_overviewCopyPath, false);
        } catch (...) {
            // What reached the copy is unknown now: ranges read it whole from here on.
            m_overviewCopyOrdered = false;
            m_overviewCopyLines.clear();
            throw;
        }
        IndexOverviewCopy(text);
    }
}

void TAFSDirectory::IndexOverviewCopy(std::string_view text) {
    std::size_t start = 0;
    while (m_overviewCopyOrdered && start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // A last line without its end: the next append would continue it.
            m_overviewCopyOrdered = false;
            break;
        }
        const std::string_view line = text.substr(start, end - start);
        int number = 0;
        // The search by number needs rising numbers; a line without one, or one that does not
        // rise, ends the use of the line table.
        if (!TryStrToInt(line.substr(0, line.find_first_of("\t \r")), number) ||
            (!m_overviewCopyLines.empty() && number <= m_overviewCopyLines.back().first)) {
            m_overviewCopyOrdered = false;
            break;
        }
        m_overviewCopyLines.emplace_back(number, m_overviewCopySize + int64_t(start));
        start = end + 1;
    }
    if (!m_overviewCopyOrdered)
        m_overviewCopyLines.clear();
    // The size grows even when the table was given up, as it counts what the copy holds.
    m_overviewCopySize += int64_t(text.size());
}

std::string TAFSDirectory::ReadOverviewCopyRange(int32_t first, int32_t last) {
    TCriticalSectionGuard guard(m_storeLock);
    const std::string path = GetOverviewCopy();
    if (!platform::FileExists(path))
        return std::string();
    // Without the line table the whole copy is returned, so a caller must be ready for lines
    // outside the range it asked for.
    if (!m_overviewCopyOrdered)
        return platform::ReadWholeFile(path);
    const auto byNumber = [](const std::pair<int32_t, int64_t>& line, int32_t n) {
        return line.first < n;
    };
    const auto from =
        std::lower_bound(m_overviewCopyLines.begin(), m_overviewCopyLines.end(), first, byNumber);
    const auto to = std::lower_bound(from, m_overviewCopyLines.end(),
                                     last == INT32_MAX ? last : last + 1, byNumber);
    const int64_t begin = from == m_overviewCopyLines.end() ? m_overviewCopySize : from->second;
    const int64_t end =
        to == m_overviewCopyLines.end() || (last == INT32_MAX) ? m_overviewCopySize : to->second;
    std::string text(static_cast<std::size_t>(std::max<int64_t>(end - begin, 0)), '\0');
    platform::TFileHandle handle =
        platform::OpenFile(path, platform::fmOpenRead | platform::fmShareDenyNone);
    const std::size_t done =
        platform::ReadAllAt(handle.Fd(), text.data(), text.size(), begin, path);
    // Shortened to what was really read, in case the file ends early.
    text.resize(done);
    return text;
}

std::string TAFSDirectory::GetOverviewCopy() {
    TCriticalSectionGuard guard(m_storeLock);
    // Made at the first call and then kept until the store is destroyed; AppendOverviewText adds
    // new lines to it. A missing overview leaves the copy as the new temporary file.
    if (m_overviewCopyPath.empty()) {
        std::string path = platform::MakeTempFile("XOV");
        try {
            if (platform::FileExists(m_overviewPath))
                platform::CopyFile(m_overviewPath, path);
        } catch (...) {
            platform::DeleteFile(path);
            throw;
        }
        // Set only after the copying worked, so a failed attempt leaves no path behind and the
        // next call starts again.
        m_overviewCopyPath = path;
        m_overviewCopyLines.clear();
        m_overviewCopySize = 0;
        m_overviewCopyOrdered = true;
        try {
            if (platform::FileExists(path))
                IndexOverviewCopy(platform::ReadWholeFile(path));
        } catch (const std::exception&) {
            // The copy can still be used; ranges just read it whole.
            m_overviewCopyOrdered = false;
            m_overviewCopyLines.clear();
        }
    }
    return m_overviewCopyPath;
}

void TAFSDirectory::RewriteOverview() {
    if (!platform::FileExists(m_overviewPath))
        return;
    std::string kept =
        FilterOverviewText(platform::ReadWholeFile(m_overviewPath), m_lowWater, m_nextNumber);
    // The last four characters, ".xov", give way to the work file's extension.
    const std::string xot = m_overviewPath.substr(0, m_overviewPath.size() - 4) + ".xot";
    {
        platform::TFileHandle handle =
            platform::OpenFile(xot, platform::fmCreate | platform::fmShareExclusive);
        platform::WriteAll(handle.Fd(), kept, xot);
        // Flushed before the rename, so that the overview is not replaced by a file whose content
        // might be lost in a crash.
        platform::FlushFile(handle.Fd(), xot);
    }
    platform::RenameFile(xot, m_overviewPath);
    platform::SyncFolder(platform::ParentFolder(m_overviewPath));
}

// ---- renaming the volume --------------------------------------------------------------------

bool TAFSDirectory::RenameVolume(const std::string& newName) {
    TCriticalSectionGuard guard(m_storeLock);
    if (!m_volumeMode)
        return false;
    try {
        // Written while the index still has its old path; if that fails, nothing has been moved
        // yet.
        SettleHeldIndex(true);
    } catch (const std::exception& e) {
        LogException(e, "TAFSDirectory(" + m_storePath + ").RenameVolume(" + newName + ")");
        return false;
    }
    std::string bare = m_storePath;
    if (!bare.empty() && bare.back() == '\\')
        bare.pop_back();
    std::string newStorePath = ExtractFolderPart(bare) + SafeFileName(newName) + "\\";
    std::string newBare = newStorePath.substr(0, newStorePath.size() - 1);
    std::string newBase = m_owner.HostPath(newBare);
    if (newBase == m_hostBase)
        return true;
    const std::string newVolume = newBase + ".afv";
    const std::string newIndex = newBase + ".idx";
    // Neither file may exist under the new name, so that no other volume's data is joined to this
    // one.
    if (platform::PathExists(newVolume) || platform::PathExists(newIndex))
        return false;
    bool volumeMoved = false;
    try {
        if (platform::FileExists(m_volumePath)) {
            platform::RenameNoReplace(m_volumePath, newVolume);
            volumeMoved = true;
        }
        if (platform::FileExists(m_indexPath))
            platform::RenameNoReplace(m_indexPath, newIndex);
    } catch (const std::exception& e) {
        LogException(e, "TAFSDirectory(" + m_storePath + ").RenameVolume(" + newName + ")");
        // If the index could not follow, the volume goes back to its old name, so that the two
        // stay together.
        if (volumeMoved) {
            try {
                platform::RenameNoReplace(newVolume, m_volumePath);
            } catch (...) {
                // The volume stays under its new name; the failure is logged above.
            }
        }
        return false;
    }
    // The paths change only after the moves succeeded; up to here a failure leaves the store
    // working under its old name.
    m_storePath = newStorePath;
    m_hostBase = newBase;
    m_volumePath = newVolume;
    m_indexPath = newIndex;
    return true;
}

// ---- state and notices ----------------------------------------------------------------------

std::string TAFSDirectory::IndexPath() {
    // The path getters take the lock and return copies, as a rename or a deletion may change the
    // paths while other threads use the store.
    TCriticalSectionGuard guard(m_storeLock);
    return m_indexPath;
}

std::string TAFSDirectory::OverviewPath() {
    TCriticalSectionGuard guard(m_storeLock);
    return m_overviewPath;
}

std::string TAFSDirectory::VolumePath() {
    TCriticalSectionGuard guard(m_storeLock);
    return m_volumePath;
}

int32_t TAFSDirectory::NextNumber() {
    TCriticalSectionGuard guard(m_storeLock);
    return m_nextNumber;
}

int32_t TAFSDirectory::LowWater() {
    TCriticalSectionGuard guard(m_storeLock);
    return m_lowWater;
}

bool TAFSDirectory::InStep() {
    TCriticalSectionGuard guard(m_storeLock);
    return m_inStep;
}

bool TAFSDirectory::Changed() {
    TCriticalSectionGuard guard(m_storeLock);
    return m_changed;
}

void TAFSDirectory::Post(int code, int value) {
    // A store that nobody watches sends no notices. The count is atomic in its reading, so no lock
    // is needed.
    if (m_watchers.load() > 0)
        m_owner.Events().DirectoryNotice(code, value, this);
}

void TAFSDirectory::NotifyFileStored() {
    // Called without the store lock; StorePathCopy takes it just long enough to copy the path.
    m_owner.FileStored(StorePathCopy());
}

void TAFSDirectory::NotifyFileDeleted() {
    m_owner.FileDeleted(StorePathCopy());
}

std::string TAFSDirectory::StorePathCopy() {
    TCriticalSectionGuard guard(m_storeLock);
    return m_storePath;
}

void TAFSDirectory::LogException(const std::exception& e, const std::string& place) {
    m_owner.Events().LogException(e.what(), place);
}

} // namespace vorlix::storage
