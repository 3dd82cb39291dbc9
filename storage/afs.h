// afs.h - the archive file store: stores of numbered entries below the database directory,
// as folders (one file per entry) or as one volume file of back-to-back slices, each with an
// index; and the root that opens, shares, caches and flushes them.
//
// Use: open a store through the one TAFSDatabase (OpenVolumeDirectory for mailboxes,
// archives and newsgroups, OpenFolderDirectory for queues and work folders), work on it, and
// pair every open with CloseDirectory. Entries are written through CreateFile (CreateNewFile
// for one that must be new) and read through OpenFile; every file is handed back with
// CloseFile by the thread that got it. A volume store has one writer at a time (CreateFile
// waits for the previous writer's CloseFile), while readers of other entries go on; an entry
// that is open cannot be created again, deleted or renamed, and a second OpenFile of it waits
// for the first to be closed.
//
// What reaches the disk: a new entry's data is flushed before its index lines are appended,
// and a rewritten entry's index is saved when it is closed; whole indexes are written as
// ".new", flushed and renamed over the index; a compaction is committed by a marker file, so
// that a crash at any point leaves either the old volume with the old offsets or the new
// volume with the new ones. A killed process loses no entry that was closed; deletions and
// attribute changes reach the index with the next flush (the root's tick, once a cycle), and
// so do renames asked for that way. A folder store appends a new entry to its index even after
// such changes, unless the index file may still list its name.
//
// Locks: the root lock before a store's lock; a volume's writer slot before its store's lock.
// Store names use "\" ("mail\inbox\smith\"); below the database directory the host files are
// in lower case (platform/files.h).
#pragma once

#include "platform/stringlist.h"
#include "platform/sync.h"
#include "storage/afsfile.h"
#include "storage/afsindex.h"
#include "storage/datetime.h"
#include "storage/storagelog.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorlix::storage {

class TAFSDirectory;
class TAFSDatabase;

// Master-queue codes of the store's notices.
constexpr int kMQDirectoryStored = 1001;  // a new entry was stored; value 0
constexpr int kMQDirectoryDeleted = 1002; // an entry was deleted; value = its former index
constexpr int kMQDirectoryItem = 1003;    // an entry's attribute changed; value = its index
constexpr int kMQMailCount = 1004;        // a new entry in the outbox (1) or a mailbox (0)

// What the store tells the rest of the server. The program body installs one implementation
// at start-up that posts into the master queue and writes the log; until then nothing is
// told. Called on the thread that changed the store. The notices and IsNewMailMailbox come
// after the store has let go of its lock (they may look into the configuration); the log
// calls may come with the store's or the root's lock held. An implementation hands the notice
// on (post, log) and never calls back into the store.
class TAFSEvents {
public:
    virtual ~TAFSEvents() = default;
    // Codes 1001, 1002, 1003 for a store that a console view watches.
    virtual void DirectoryNotice(int code, int value, TAFSDirectory* store);
    // Code 1004: outbox 1 for the outbox, 0 for a mailbox; change +1.
    virtual void MailCountNotice(int outbox, int change);
    // Whether the mailbox of that name counts new mail (a user mailbox or the postmaster's).
    virtual bool IsNewMailMailbox(const std::string& name);
    virtual void LogEvent(uint32_t classes, uint32_t channel, const std::string& text);
    // "EXCEPTION (%s) @ %s" of the message and the place.
    virtual void LogException(const std::string& message, const std::string& place);
};

// The cache bound shared by every root: 10 until the configuration is read, then the server
// setting AFSCacheCount.
void SetAFSCacheCount(int count);
int AFSCacheCount();

// While one is alive on a thread, the new entries that volume stores write on that thread leave
// their flushes to it: Commit flushes every data file written since, then every index file, each
// once. A router holds one over several messages and removes their queue files only after Commit,
// so one flush serves many deliveries; a crash before Commit routes those queue files again, and
// the stores find the entries they already hold. Nested batches: the innermost takes the flushes.
//
// A batch made with TIndexWrites::AfterData also holds back the new index entries themselves:
// each store keeps them in memory (they are found, numbered and read as usual) and they reach
// the index file only once their data is flushed, at Commit or at any earlier write of that
// store's index. No other flush can then carry one of them ahead of its data, so such a batch
// writes without the flush order lock and its writes may run while other batches commit.
class TAFSSyncBatch {
public:
    enum class TIndexWrites { AtOnce, AfterData };
    explicit TAFSSyncBatch(TIndexWrites indexWrites = TIndexWrites::AtOnce);
    // Commits what is left; a failure is logged, not thrown.
    ~TAFSSyncBatch();
    TAFSSyncBatch(const TAFSSyncBatch&) = delete;
    TAFSSyncBatch& operator=(const TAFSSyncBatch&) = delete;

    // Flushes the files written since the last commit (and writes the index entries held back
    // meanwhile); throws std::system_error when one cannot be flushed (a file gone meanwhile
    // needs no flush).
    void Commit();
    // The first half of Commit: flushes the data files and folders written since, so that
    // another thread may start writing the next batch while this one's index is flushed. A
    // batch that writes its index entries at once takes the flush order here already.
    void FlushData();
    bool Empty() const {
        return m_data.empty() && m_folders.empty() && m_index.empty() && m_held.empty();
    }
    // For the stores: true when a batch on this thread takes the flush of that host file.
    static bool DeferData(const std::string& hostPath);
    static bool DeferIndex(const std::string& hostPath);
    // A file of a folder store flushed and renamed into place leaves its folder's flush: the
    // folders are flushed after the data, before the index.
    static bool DeferFolder(const std::string& hostFolder);
    // For the stores: true when a batch on this thread holds back the store's new index entries
    // (it keeps the store open until it has written them). The caller is inside a call on the
    // store, so the store is alive.
    static bool HoldIndexEntries(TAFSDirectory& store);
    // Commit holds it from its first flush to its last (a batch that holds index entries back:
    // while it writes and flushes the index). A writer that leaves its flushes to a
    // batch that writes index entries at once, while other threads' batches may flush the same
    // stores, holds it (after any lock of its own) from its first write to its Commit, so no
    // other Commit's index flush carries one of its entries to disk before the data that entry
    // points at.
    static platform::TCriticalSection& FlushOrderLock();

private:
    void ReleaseHeldStores();

    std::set<std::string> m_data;
    std::set<std::string> m_folders;
    std::set<std::string> m_index;
    std::vector<TAFSDirectory*> m_held; // each with a reference of the batch's own
    std::vector<std::pair<TAFSDirectory*, std::uint64_t>> m_marks; // taken by FlushData
    bool m_dataFlushed = false;
    bool m_holdIndex;
    TAFSSyncBatch* m_previous;
};

// Each double quote and each of "$", "%", "*", ".", "/", "@", "^" becomes "_".
void MakeFileNameSafe(std::string& text);
std::string SafeFileName(std::string_view text);
// The path cut after its last "\" (empty when it has none).
std::string ExtractFolderPart(std::string_view path);

// One copied index entry, as GetEntryInfo gives it: texts cut to 64 and 256 characters.
struct TAFSEntryInfo {
    int32_t Number = 0;
    char Name[65] = {};
    char Description[257] = {};
    int32_t Size = 0;
    int32_t Offset = 0;
    TDateTime Date = 0;
    int32_t Attribute = 0;
};

class TAFSDirectory {
public:
    ~TAFSDirectory();
    TAFSDirectory(const TAFSDirectory&) = delete;
    TAFSDirectory& operator=(const TAFSDirectory&) = delete;

    // The store lock, for callers that walk entries by pointer (Search, GetEntry,
    // FindByNumber): the pointers stay valid while it is held. Recursive.
    void Lock() { m_storeLock.Enter(); }
    void Unlock() { m_storeLock.Leave(); }
    platform::TCriticalSection& StoreLock() { return m_storeLock; }

    // ---- entries (each takes the store lock unless said otherwise) ----
    // The entry of that name (letter case ignored; in a folder store its safe form), or
    // null; sets the last found index. The caller holds the store lock.
    TAFSDirectoryEntry* Search(const std::string& name);
    TAFSDirectoryEntry* FindByNumber(int32_t number);
    TAFSDirectoryEntry* GetEntry(int index);
    int GetEntryCount();
    // A copy of the entry at the index; false when there is none.
    bool GetEntryInfo(int index, TAFSEntryInfo& info);
    // A copy of the entry of that number / name; false when there is none.
    bool CopyEntryByNumber(int32_t number, TAFSDirectoryEntry& entry);
    bool CopyEntry(const std::string& name, TAFSDirectoryEntry& entry);
    int64_t GetTotalSize();
    // Volume store: an entry of that name exists; folder store: a file of that (safe) name
    // exists in the folder.
    bool FileExists(const std::string& name);
    TDateTime GetFileDate(const std::string& name);
    int32_t GetFileAttribute(const std::string& name);
    bool SetFileAttribute(const std::string& name, int32_t value);
    void SetWatched(bool watched);
    // Adds the names of the entries (volume store) or files (folder store, but "index") that
    // match the wildcard mask.
    void ListFiles(platform::TStrings& list, const std::string& mask);

    // ---- files ----
    // A writable file for a new or rewritten entry, or null (the name is open, the name cannot
    // be an entry name, or an error, which is logged). In a volume store the calling thread
    // is the store's one writer until it calls CloseFile; a thread that asks again before
    // that gets null.
    TAFSFile* CreateFile(const std::string& name, const std::string& description,
                         int32_t attribute);
    // The create-only form: a writable file for a new entry, or null when an entry of that
    // name exists (or, in a folder store, a file of that safe name), besides CreateFile's
    // reasons. The test and the creation are one step under the store lock; a volume store
    // tests again once the writer slot is taken. A folder-store file is put in place at
    // CloseFile only when no file of its name appeared meanwhile (else CloseFile fails and
    // the entry goes), so a new entry never replaces anything.
    TAFSFile* CreateNewFile(const std::string& name, const std::string& description,
                            int32_t attribute);
    // A read-only file on an entry, or null. Waits (about 25 s at most) while the entry is
    // open; the wait lets go of the store lock only once, so a caller that holds the lock
    // itself keeps the entry's user from closing it.
    TAFSFile* OpenFile(const std::string& name);
    TAFSFile* OpenFileByNumber(int32_t number);
    // Waits while the entry is open; false when it still was after about 25 seconds. The
    // caller holds the store lock once.
    bool WaitUntilClosed(const std::string& name);
    // Closes and frees a file of this store. For a written entry: true when it was stored
    // (its data on disk and its index entry recorded); false when writing it failed, in
    // which case a new entry is dropped and a rewritten one keeps its previous content.
    bool CloseFile(TAFSFile* file);
    // Removes an entry that is not open; true when an entry or a folder-store file went.
    bool DeleteFile(const std::string& name);
    // When a rename reaches the index on disk: at once (a whole save), or with the next save
    // (Flush, the root's tick, or a save the store makes for another reason). A crash before
    // that leaves the entry under its old name (volume store); in a folder store the file
    // keeps its new name and the index has no entry for it, so its owner must take up such
    // files again (the outbox does).
    enum class TIndexSave { Now, WithNextSave };
    // True when the entry was renamed; refused for an open entry and for a new name that
    // another entry has.
    bool RenameFile(const std::string& oldName, const std::string& newName,
                    TIndexSave save = TIndexSave::Now);
    // Copies the live slices back to back. True when it ran (a volume store with no entry
    // open) and the new volume is in place.
    bool CompactVolume();
    // Removes the entries older than the cutoff (see the algorithm); the number removed.
    int ExpireEntries(TDateTime cutoff);
    // Renames the volume store's data and index files to newName (made safe) in the same
    // folder. False, and nothing renamed, when files of that name exist already.
    bool RenameVolume(const std::string& newName);
    // Saves the index when it is changed.
    void Flush();
    void NotifyFileStored();
    void NotifyFileDeleted();

    // ---- index and overview files ----
    void LoadIndex();
    void SaveIndex();
    void AppendIndexEntry(TAFSDirectoryEntry* entry);
    void AppendOverviewLine(const std::string& line);
    // The path of the private copy of the overview file (host path), made at the first call.
    std::string GetOverviewCopy();
    // The private copy's lines that may hold the numbers first to last, as one text. While the
    // copy's lines run in ascending number order (appends keep them so), that is only the span
    // from its first line numbered first or more to its last line numbered last or less; else it
    // is the whole copy. The caller still checks each line's number.
    std::string ReadOverviewCopyRange(int32_t first, int32_t last);

    // ---- state ----
    bool IsVolume() const { return m_volumeMode; }
    // System form, with a final "\" (a renamed volume store gets its new path).
    std::string StorePath() { return StorePathCopy(); }
    // Host paths of the store's files.
    std::string IndexPath();
    std::string OverviewPath();
    std::string VolumePath();
    int32_t NextNumber();
    int32_t LowWater();
    bool InStep();
    bool Changed();
    int ReferenceCount() const { return m_referenceCount; }
    int Watchers() const { return m_watchers.load(); }
    int LastFoundIndex() const { return m_lastFoundIndex; }
    TAFSDatabase& Owner() const { return m_owner; }

private:
    friend class TAFSDatabase;
    friend class TAFSSyncBatch;

    TAFSDirectory(TAFSDatabase& owner, bool volumeMode);
    static std::unique_ptr<TAFSDirectory> CreateFolderStore(TAFSDatabase& owner,
                                                            const std::string& path);
    static std::unique_ptr<TAFSDirectory> CreateVolumeStore(TAFSDatabase& owner,
                                                            const std::string& path);
    void AddRef() { ++m_referenceCount; }
    // One holder less; true when none is left (the owner then destroys the store).
    bool ReleaseRef() { return --m_referenceCount <= 0; }

    std::string EntryKey(const std::string& name) const;
    int IndexOfEntry(const TAFSDirectoryEntry* entry) const;
    void AddEntry(std::unique_ptr<TAFSDirectoryEntry> entry);
    void RemoveEntryAt(int index);
    void ReplaceEntries(std::vector<std::unique_ptr<TAFSDirectoryEntry>> entries);
    // Where the volume's live data ends (a new slice goes there); kept between calls, so a new
    // entry costs the same in a store of 100,000 entries as in an empty one.
    int64_t DataEnd();
    TAFSFile* CreateEntryFile(const std::string& name, const std::string& description,
                              int32_t attribute, bool createOnly);
    // An entry of that (safe) name, or in a folder store a file of it. Store lock held.
    bool NameTaken(const std::string& entryName);
    TAFSFile* OpenFileLocked(const std::string& name);
    std::string StorePathCopy();
    std::string IndexText();
    void WriteIndexFile(const std::string& text);
    bool CompactLocked();
    void RecoverWorkFiles();
    void RewriteOverview();
    void Post(int code, int value);
    void LogException(const std::exception& e, const std::string& place);
    void AcquireWriterSlot();
    bool WriterSlotHeldByThisThread();
    void ReleaseWriterSlot();
    void DeleteStoreFiles();
    std::string WorkPath(std::string_view extension) const;
    // The index entries held back by a sync batch (see TAFSSyncBatch), store lock held.
    // HeldIndexMark tells how far they reach now; WriteHeldIndex appends those up to a mark
    // that are still held, their data flushed by the caller. SettleHeldIndex flushes the data
    // of all held entries, then appends them (append) or leaves them to a whole write that
    // lists them anyway; any other change of the index file settles first.
    std::uint64_t HeldIndexMark();
    void WriteHeldIndex(std::uint64_t mark);
    void SettleHeldIndex(bool append);
    void FlushHeldData();
    // The overview lines of held entries go to the file just before their entries go to the
    // index file (WriteHeldOverview writes those of the entries up to a mark).
    void WriteHeldOverview(std::uint64_t mark);
    void TrimOverviewTail();
    void AppendOverviewText(const std::string& text);
    platform::TFileHandle AppendToIndexFile(const std::string& text);

    TAFSDatabase& m_owner;
    bool m_volumeMode;
    bool m_inStep = false;
    int32_t m_nextNumber = 1;
    int32_t m_lowWater = 1;
    bool m_changed = false;
    // System form of the store and host paths of its files.
    std::string m_storePath;
    std::string m_hostBase; // volume: host path without extension; folder: the host folder
    std::string m_indexPath;
    std::string m_overviewPath;
    std::string m_volumePath;
    std::string m_overviewCopyPath;
    // Where each line of the private copy starts, by number, while the lines ascend (and the
    // copy's size), so that a range is read without the rest of the copy.
    std::vector<std::pair<int32_t, int64_t>> m_overviewCopyLines;
    int64_t m_overviewCopySize = 0;
    bool m_overviewCopyOrdered = false;
    void IndexOverviewCopy(std::string_view text);

    std::vector<std::unique_ptr<TAFSDirectoryEntry>> m_entries;
    std::unordered_map<std::string, TAFSDirectoryEntry*> m_byName; // lower-case names
    bool m_namesRepeated = false; // some name was listed twice (an older index)
    // Lower-case names that the index file may still list for an entry that has gone or been
    // renamed since the last whole save: a new entry of such a name is not appended (the file
    // would list the name twice) but saved whole. Any other new entry is appended, so a store
    // whose entries come and go does not rewrite its whole index for each new one.
    std::unordered_set<std::string> m_unsavedNames;
    int64_t m_dataEnd = -1;               // DataEnd's value; -1 until computed again
    std::string m_heldIndex;              // entries' lines, in the order they came
    std::uint64_t m_heldIndexWritten = 0; // bytes ever taken from the front of m_heldIndex
    // Overview lines of held entries, each with the mark its entry's line ends at.
    std::deque<std::pair<std::uint64_t, std::string>> m_heldOverview;
    struct TOpenFile {
        std::unique_ptr<TAFSFile> m_file;
        TAFSDirectoryEntry* m_entry = nullptr; // the entry being written, when writable
    };
    std::map<std::string, TOpenFile> m_openFiles;            // lower-case names
    std::vector<std::unique_ptr<TAFSFile>> m_unindexedFiles; // folder files without entry

    // Atomic: a sync batch takes a reference while inside a call on the store (so the count
    // cannot reach nought meanwhile) without the root lock, which it may not take there.
    std::atomic<int> m_referenceCount = 1;
    std::atomic<int> m_watchers{0};
    int m_lastFoundIndex = -1;
    bool m_deleted = false; // deleted while held: its files go at its destruction

    platform::TCriticalSection m_storeLock;
    std::condition_variable_any m_closed; // signalled (under the store lock) on CloseFile

    // The volume's writer slot: held from CreateFile to CloseFile, by one writer at a time.
    std::mutex m_writerMutex;
    std::condition_variable m_writerFree;
    bool m_writerHeld = false;
    std::thread::id m_writerThread;
};

// Owns one open file of a store: hands it back (CloseFile) when it goes. Move-only.
class TAFSFileGuard {
public:
    TAFSFileGuard() = default;
    TAFSFileGuard(TAFSDirectory* store, TAFSFile* file) : m_store(store), m_file(file) {}
    ~TAFSFileGuard() {
        if (m_store && m_file)
            m_store->CloseFile(m_file);
    }
    TAFSFileGuard(TAFSFileGuard&& other) noexcept
        : m_store(std::exchange(other.m_store, nullptr)),
          m_file(std::exchange(other.m_file, nullptr)) {}
    TAFSFileGuard& operator=(TAFSFileGuard&& other) noexcept {
        if (this != &other) {
            if (m_store && m_file)
                m_store->CloseFile(m_file);
            m_store = std::exchange(other.m_store, nullptr);
            m_file = std::exchange(other.m_file, nullptr);
        }
        return *this;
    }
    TAFSFileGuard(const TAFSFileGuard&) = delete;
    TAFSFileGuard& operator=(const TAFSFileGuard&) = delete;
    TAFSFile* get() const { return m_file; }
    TAFSFile* operator->() const { return m_file; }
    explicit operator bool() const { return m_file != nullptr; }
    // Closes now; the result of CloseFile.
    bool Close() {
        TAFSFile* file = m_file;
        m_file = nullptr;
        return m_store && file ? m_store->CloseFile(file) : false;
    }

private:
    TAFSDirectory* m_store = nullptr;
    TAFSFile* m_file = nullptr;
};

class TAFSDatabase;

// Owns one reference to an open store of the database: gives it back (CloseDirectory) when it
// goes. Move-only; empty when the store could not be opened.
class TAFSStoreGuard {
public:
    TAFSStoreGuard() = default;
    TAFSStoreGuard(TAFSDatabase* database, TAFSDirectory* store)
        : m_database(database), m_store(store) {}
    ~TAFSStoreGuard() { Reset(); }
    TAFSStoreGuard(TAFSStoreGuard&& other) noexcept
        : m_database(std::exchange(other.m_database, nullptr)),
          m_store(std::exchange(other.m_store, nullptr)) {}
    TAFSStoreGuard& operator=(TAFSStoreGuard&& other) noexcept {
        if (this != &other) {
            Reset();
            m_database = std::exchange(other.m_database, nullptr);
            m_store = std::exchange(other.m_store, nullptr);
        }
        return *this;
    }
    TAFSStoreGuard(const TAFSStoreGuard&) = delete;
    TAFSStoreGuard& operator=(const TAFSStoreGuard&) = delete;

    TAFSDirectory* get() const { return m_store; }
    TAFSDirectory* operator->() const { return m_store; }
    TAFSDirectory& operator*() const { return *m_store; }
    explicit operator bool() const { return m_store != nullptr; }
    // Gives the store back now.
    void Reset();

private:
    TAFSDatabase* m_database = nullptr;
    TAFSDirectory* m_store = nullptr;
};

class TAFSDatabase {
public:
    // rootFolder: the database directory on the host; made when missing.
    explicit TAFSDatabase(const std::string& rootFolder);
    // Flushes every open store's changed index and frees every store.
    virtual ~TAFSDatabase();
    TAFSDatabase(const TAFSDatabase&) = delete;
    TAFSDatabase& operator=(const TAFSDatabase&) = delete;

    // Called by a store after an entry was written / deleted, on that thread, with the
    // store's path. FileStored posts the mail-count notice (1004) for a new entry in the
    // outbox or in a mailbox that counts new mail; FileDeleted does nothing.
    virtual void FileStored(const std::string& storePath);
    virtual void FileDeleted(const std::string& storePath);

    // The events object (not owned; it must outlive the root or be replaced first).
    void SetEvents(TAFSEvents* events);
    TAFSEvents& Events() const;

    // The database directory in the system's form, with a final "\".
    const std::string& RootPath() const { return m_rootPath; }
    const std::string& HostRoot() const { return m_hostRoot; }
    // The host path of a system path (relative to the root or full). Throws
    // std::invalid_argument for a path that would leave the root.
    std::string HostPath(std::string_view systemPath) const;

    // ---- stores ----
    TAFSDirectory* OpenFolderDirectory(const std::string& name);
    TAFSDirectory* OpenVolumeDirectory(const std::string& name);
    // Gives back one reference; every open is paired with one close. Null is ignored.
    void CloseDirectory(TAFSDirectory* store);
    // The same opens, held by a guard that closes.
    TAFSStoreGuard HoldFolderDirectory(const std::string& name) {
        return TAFSStoreGuard(this, OpenFolderDirectory(name));
    }
    TAFSStoreGuard HoldVolumeDirectory(const std::string& name) {
        return TAFSStoreGuard(this, OpenVolumeDirectory(name));
    }
    // Deletes a volume store. Not open, or held by the cache only: its files are deleted.
    // Held by a caller: it is taken out of the open stores and the cache, its files are
    // renamed away at once and deleted at its last close; a new store of that name starts
    // empty. True unless a file could not be deleted or renamed.
    bool DeleteVolume(const std::string& name);
    // Renames a volume store (a mailbox's store) to newName in the same folder. False when
    // a store of the new name exists or is open.
    bool RenameVolume(const std::string& name, const std::string& newName);
    // Length of the volume file of the store name (without final "\"); 0 when none.
    int64_t GetVolumeSize(const std::string& name);
    // Once a minute releases the least recently used cached store; on every call saves
    // every changed index.
    void Tick();
    void ListOpenDirectories(platform::TStrings& list);
    void ListCachedDirectories(platform::TStrings& list);

    // ---- plain files below the root ----
    // Empty: root plus "misc\"; an absolute host path ("/..."), a path with ":" or "\\":
    // unchanged (set by the administrator); otherwise joined to the root. Throws
    // std::invalid_argument for a relative path that climbs out of the root.
    std::string ResolvePath(const std::string& path);
    bool FileExists(const std::string& relativePath);
    std::unique_ptr<TAFSFile> OpenFile(const std::string& relativePath);
    // A file written anew; it replaces the old one when closed. Null when it cannot be made.
    std::unique_ptr<TAFSFile> CreateFile(const std::string& relativePath);
    // Completes and frees the file; false when its content could not be put in place.
    bool CloseFile(std::unique_ptr<TAFSFile> file);
    bool DeleteFile(const std::string& relativePath);
    void ListFiles(const std::string& wildcardPath, platform::TStrings& list);
    void MakeFolder(const std::string& path);
    // Makes every folder named before each "\" of the path (errors ignored).
    void CreateFoldersOfPath(const std::string& path);

    // ---- text files, retried while another handle holds them (error 32) ----
    bool AppendTextFile(platform::TTextFile& file, const std::string& path);
    bool RewriteTextFile(platform::TTextFile& file, const std::string& path);
    bool ResetTextFile(platform::TTextFile& file, const std::string& path);
    // Closes the file; a failing write raises std::system_error.
    void CloseTextFile(platform::TTextFile& file);

    // ---- one article in several stores ----
    // Opens prefix + name + suffix as a volume store for each line of storeNames (the store
    // goes in as the line's object). When one has an entry of that name, closes them all and
    // returns false. Else creates the entry in each (files gets the file, or null) and returns
    // true, holding the multi-create lock until CloseFilesInDirectories.
    bool CreateFileInDirectories(const std::string& prefix, const std::string& suffix,
                                 std::vector<TAFSFile*>& files, int32_t attribute,
                                 const std::string& description, const std::string& entryName,
                                 platform::TStrings& storeNames);
    void CloseFilesInDirectories(platform::TStrings& storeNames, std::vector<TAFSFile*>& files);

    // The last release time of the tick (a day count, universal time).
    TDateTime LastReleaseTime();

private:
    friend class TAFSDirectory;

    struct TCaseLess {
        bool operator()(const std::string& a, const std::string& b) const {
            return platform::CompareText(a, b) < 0;
        }
    };

    TAFSDirectory* OpenStore(const std::string& listName, bool volume);
    void TouchCache(const std::string& listName, TAFSDirectory* store);
    void CloseLocked(TAFSDirectory* store);
    void DestroyStore(TAFSDirectory* store);
    std::string SafeRelative(const std::string& name) const;
    bool DeleteVolumeFiles(const std::string& hostBase);
    void LogException(const std::exception& e, const std::string& place);

    std::string m_rootPath;
    std::string m_hostRoot;
    std::atomic<TAFSEvents*> m_events{nullptr};

    platform::TCriticalSection m_rootLock;
    platform::TCriticalSection m_multiCreateLock;
    std::map<std::string, std::unique_ptr<TAFSDirectory>, TCaseLess> m_open;
    // Stores deleted while a caller held them: owned here until their last close.
    std::vector<std::unique_ptr<TAFSDirectory>> m_deleted;
    std::vector<std::pair<std::string, TAFSDirectory*>> m_cache; // most recent first
    TDateTime m_lastReleaseTime = 0;
};

} // namespace vorlix::storage
