// files.h - paths and files on the host. The system names files below its database directory
// in its own form with "\" ("mail\inbox\smith\"); ToHostPath maps such a name onto the host
// path, in lower case below the database directory. Names that come from outside (a mail
// address, a Message-ID, a URL, a newsgroup) must pass IsSafeNameComponent before they become
// part of a path.
//
// Windows share modes are emulated between the threads of this process by one table of open
// files (keyed by device and inode): an open that conflicts with another open of the same
// file fails with the sharing violation (WinError::SharingViolation, 32) so that callers can
// retry; compatible opens succeed. Other processes are not seen by the table.
//
// Writing safely: a file rewritten whole goes through WriteFileAtomic or TAtomicFile
// (temporary name in the same folder, fsync, rename, fsync of the folder), so a crash leaves
// the old file or the new one, never a mix; a new file is created exclusively
// (fmCreateNew / CreateFileExclusive, TAtomicFile::CommitNoReplace); RenameNoReplace never
// overwrites. TTextFile reads and writes CR LF text files on the same rules.
//
// Every descriptor is opened close-on-exec. Failing calls throw std::system_error naming the
// call and the file (errors.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vorlix::platform {

// ---- Database paths and safe names -------------------------------------------------------

// ASCII lower case of a text (bytes above 127 unchanged).
std::string LowerCaseAscii(std::string_view text);

// The host path of a system path. databaseRoot is a host folder (its letter case is kept,
// a trailing separator is optional). path is either relative to the root ("mail\inbox\x")
// or a full path that begins with the root (with "\" or "/" as separators). The part below
// the root gets "/" separators, repeated separators collapsed and its letters lower-cased;
// a trailing separator is kept. An absolute path outside the root only gets its separators
// turned into "/". Throws std::invalid_argument when the part below the root holds a ".."
// component, so that no built name can leave the root.
std::string ToHostPath(std::string_view databaseRoot, std::string_view path);

// True when name can stand as one file-name component: not empty, at most 255 bytes, not
// "." or "..", no "/" or "\", no drive form ("C:x"), no control character (below 0x20, 0x7F).
bool IsSafeNameComponent(std::string_view name);

// True when path is relative and every component (split at "/" and "\") is safe; one
// trailing separator is allowed, empty components elsewhere are not.
bool IsSafeRelativePath(std::string_view path);

// Host path helpers: the folder part without the final "/" ("." when none), the last
// component, and a join with exactly one "/".
std::string ParentFolder(std::string_view path);
std::string BaseName(std::string_view path);
std::string JoinPath(std::string_view folder, std::string_view name);

// ---- Open modes (the class library's file-mode constants) --------------------------------

enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000, // as on the original platform: no sharing, like fmShareExclusive
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreateNew = 0x0100, // our own: create read-write, fail with "file exists" when present
    fmCreate = 0xFF00,    // create or empty, read-write
};

// Default permissions of created files and folders: the server's user only.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// A descriptor outside the sharing table (a folder opened to walk it, a socket), closed when
// it goes.
class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : m_fd(fd) {}
    TUniqueFd(TUniqueFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    TUniqueFd& operator=(TUniqueFd&& other) noexcept;
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;
    ~TUniqueFd() { Reset(); }

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes it now; errors of close are ignored.
    void Reset() noexcept;
    // Gives the descriptor up to a new owner.
    int Release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// An open file: its descriptor and its entry in the sharing table, both released together.
// Move-only.
class TFileHandle {
public:
    TFileHandle() = default;
    TFileHandle(TFileHandle&& other) noexcept;
    TFileHandle& operator=(TFileHandle&& other) noexcept;
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle();

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    unsigned Mode() const { return m_mode; }
    // Closes the descriptor and leaves the sharing table; errors of close are ignored.
    void Close() noexcept;

private:
    friend TFileHandle OpenFile(const std::string&, unsigned, mode_t);
    int m_fd = -1;
    std::string m_path;
    unsigned m_mode = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    std::uint64_t m_shareId = 0;
};

// Opens a file with an open mode of the constants above (access | share, or fmCreate /
// fmCreateNew | share). A conflict with another open in this process throws std::system_error
// with WinError::SharingViolation; fmCreate empties the file only after the sharing check.
// permissions apply to a created file.
TFileHandle OpenFile(const std::string& path, unsigned mode, mode_t permissions = kPrivateFileMode);

// OpenFile, retried while it fails with the sharing violation: up to attempts tries, delay
// apart (the system's 128 tries 100 ms apart by default). Other errors are thrown at once.
TFileHandle OpenFileRetrying(const std::string& path, unsigned mode, int attempts = 128,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(100),
                             mode_t permissions = kPrivateFileMode);

// How many opens, renames and removals the sharing table has refused in this process so far:
// a writer waiting for a file in use can be seen to wait.
std::uint64_t SharingViolationCount();

// Creates a new file read-write; throws (EEXIST, Windows 80) when the name exists.
TFileHandle CreateFileExclusive(const std::string& path, mode_t permissions = kPrivateFileMode);

// True when a file (not a folder) of that path is open in this process.
bool IsFileOpenInProcess(const std::string& path);

// ---- Whole files --------------------------------------------------------------------------

// Reads a whole file; throws when it cannot be opened or read.
std::string ReadWholeFile(const std::string& path);

// Replaces (or creates) path with data atomically: temporary name in the same folder, write,
// fsync, rename over path, fsync of the folder. An existing file's permission bits are kept;
// a new file gets permissions. The temporary file is removed on failure.
void WriteFileAtomic(const std::string& path, std::string_view data,
                     mode_t permissions = kPrivateFileMode);

// The same for a writer that streams: open, write through Fd(), then Commit. Destroyed
// without Commit, it removes its temporary file and leaves path untouched.
class TAtomicFile {
public:
    explicit TAtomicFile(std::string path, mode_t permissions = kPrivateFileMode);
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;
    ~TAtomicFile();

    int Fd() const { return m_fd; }
    const std::string& TempPath() const { return m_tempPath; }
    // Writes all of data (retrying short writes); throws on failure.
    void Write(std::string_view data);
    // fsync, rename over the target, fsync of the folder. Throws on failure (the temporary
    // file is then removed). syncFolder false leaves the folder's fsync to the caller, who
    // makes it before relying on the new name (several files of a folder share one).
    void Commit(bool syncFolder = true);
    // The same for a file that must be new: when a file of the target's name exists (it
    // appeared while this one was written), throws EEXIST (Windows 80), removes the temporary
    // file and leaves the existing one untouched.
    void CommitNoReplace(bool syncFolder = true);

private:
    std::string m_path;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_committed = false;
};

// Renames from onto to only when to does not exist (renameat2 RENAME_NOREPLACE, or link and
// unlink where the file system lacks it). When to exists, throws EEXIST (Windows 80) and
// touches neither file. A source open in this process gives the sharing violation.
// syncFolder: fsync the target's folder afterwards.
void RenameNoReplace(const std::string& from, const std::string& to, bool syncFolder = true);

// RenameNoReplace for a file that may be open in this process: its handles stay valid and
// keep their share modes (the sharing table follows the file, not its name). Only for moving
// aside the files of something deleted while in use, such as a store a session still reads;
// every other rename keeps the refusal of an open source.
void RenameAsideNoReplace(const std::string& from, const std::string& to, bool syncFolder = true);

// rename(2): replaces to when it exists. A source or target open in this process gives the
// sharing violation.
void RenameFile(const std::string& from, const std::string& to);

// Copies a file's content to to: written under a temporary name and renamed into place, so
// to is never left half written. failIfExists: throw EEXIST when to exists (and leave it).
void CopyFile(const std::string& from, const std::string& to, bool failIfExists = false,
              mode_t permissions = kPrivateFileMode);

// Writes all of data to the descriptor (at its position, or at offset with WriteAllAt),
// retrying after a signal and after a partial write; throws std::system_error naming the call
// and the file when a write fails (a write of 0 bytes counts as ENOSPC).
void WriteAll(int fd, std::string_view data, std::string_view pathForErrors = {});
void WriteAllAt(int fd, std::string_view data, std::int64_t offset,
                std::string_view pathForErrors = {});

// Reads the descriptor from its position to its end, retrying after a signal; throws
// std::system_error naming the file when a read fails.
std::string ReadAll(int fd, std::string_view pathForErrors = {});
// Reads count bytes at offset into buffer, retrying after a signal and after a short read;
// returns the bytes read, fewer only at the end of the file; throws std::system_error naming
// the call and the file when a read fails.
std::size_t ReadAllAt(int fd, char* buffer, std::size_t count, std::int64_t offset,
                      std::string_view pathForErrors = {});

// fsync of an open descriptor / of a folder (so that a rename or create in it is durable).
void FlushFile(int fd, std::string_view pathForErrors = {});
// Puts what was written to the file (through any handle) on disk, by its path. It takes no part in
// the sharing table, since a flush changes nothing another handle sees. False when the file does
// not exist (any other failure throws).
bool FlushFileByPath(const std::string& path);
// fsync of a folder, so that the names made or removed in it before the call last. Callers of
// the same folder at the same time share flushes: each waits for one that began after its own
// call, so one flush serves all those that came while the one before it ran. Throws when it
// fails (not where the file system cannot flush a folder at all).
void SyncFolder(const std::string& folder);

// ---- Text files ----------------------------------------------------------------------------

// A text file opened for reading, writing or appending, as the runtime's text files are used:
// lines end CR LF when written; reading accepts CR LF, LF or a lone CR as a line end, and a
// last line without one. A file opened for writing is built under a temporary name and put in
// place when it is closed (TAtomicFile), so a reader never sees it half written; a file opened
// for appending is written in place and flushed to disk when closed. Reading and appending
// take a handle that the caller opened (with its share mode and retries), so the sharing
// table decides who may use the file at the same time. Not thread-safe: one owner at a time.
class TTextFile {
public:
    enum class TMode { Closed, Read, Write, Append };

    TTextFile() = default;
    ~TTextFile();
    TTextFile(const TTextFile&) = delete;
    TTextFile& operator=(const TTextFile&) = delete;

    // Takes an opened handle for reading / for appending at its end; an open file is closed
    // first.
    void OpenRead(TFileHandle handle);
    void OpenAppend(TFileHandle handle);
    // Starts the file anew under a temporary name; throws std::system_error when it cannot.
    void OpenWrite(const std::string& hostPath);
    // Closes the file; a write that cannot be completed throws std::system_error (the file is
    // closed all the same, and a file being written anew leaves the old one in place).
    void Close();

    bool IsOpen() const { return m_mode != TMode::Closed; }
    TMode Mode() const { return m_mode; }
    const std::string& FileName() const { return m_path; }

    // Reading: the next line without its line end; false at the end of the file. A line
    // longer than maxLength throws std::length_error (the file stays at that line), so that
    // no file without line ends is read into memory whole.
    bool ReadLine(std::string& line, std::size_t maxLength = std::string::npos);
    bool Eof();

    // Writing and appending; throws std::system_error when the file is not open for it.
    void Write(std::string_view text);
    void WriteLine(std::string_view text);

private:
    bool Fill();
    void FlushBuffer();

    TMode m_mode = TMode::Closed;
    std::string m_path;
    TFileHandle m_handle;
    std::unique_ptr<TAtomicFile> m_atomic;
    std::string m_buffer;
    std::size_t m_bufferPos = 0;
    bool m_atEnd = false;
};

// ---- Tests and small operations ----------------------------------------------------------

bool FileExists(const std::string& path);   // a file that is not a folder
bool FolderExists(const std::string& path); // a folder
bool PathExists(const std::string& path);   // anything
// Size in bytes of a file; -1 when it does not exist (other failures throw).
std::int64_t FileSize(const std::string& path);
// Last modification time; throws when the file does not exist.
std::chrono::system_clock::time_point FileTime(const std::string& path);

// Deletes a file: false when it did not exist, true when deleted; a file open in this process
// gives the sharing violation; other failures throw.
bool DeleteFile(const std::string& path);
// Deletes a file that is no longer wanted (a half-written or temporary one), ignoring every
// failure: what cannot be deleted now stays behind.
void DeleteFileQuietly(const std::string& path) noexcept;

// Makes one folder: true when made, false when it already existed; throws otherwise.
bool MakeFolder(const std::string& path, mode_t permissions = kPrivateFolderMode);
// Makes a folder and every missing parent; a trailing separator is allowed.
void MakeFolderTree(const std::string& path, mode_t permissions = kPrivateFolderMode);
// MakeFolderTree for callers to whom a missing folder is not yet an error (the next open in it
// reports it): the errno of the failure, 0 when the folder exists.
int TryMakeFolderTree(const std::string& path, mode_t permissions = kPrivateFolderMode) noexcept;
// Whether a new file can be made, written, flushed and removed in the folder (made when
// missing): 0, or the errno of the first step that failed.
int ProbeFolderWritable(const std::string& folder) noexcept;
// Removes an empty folder: false when it did not exist.
bool RemoveFolder(const std::string& path);
// Removes a folder with everything in it (does not follow symbolic links); false when absent.
bool RemoveFolderTree(const std::string& path);

// Free bytes available to the server's user on the file system holding path (statvfs).
std::int64_t DiskFreeBytes(const std::string& path);

// ---- Temporary files ---------------------------------------------------------------------

// The private temporary folder (mode 0700, owned by this user): $TMPDIR (or /tmp) plus
// "vorlix-<uid>", checked to be a real folder of ours; another private folder is made when it
// is not. SetTempFolder replaces it (tests); an empty text restores the default.
std::string TempFolder();
void SetTempFolder(std::string folder);

// Creates a new empty file with the prefix in the temporary folder and returns its path.
std::string MakeTempFile(std::string_view prefix);

// ---- File search -------------------------------------------------------------------------

// Attribute bits of a search (the class library's values).
enum : unsigned {
    faReadOnly = 0x01,
    faHidden = 0x02,  // a name beginning with "."
    faSysFile = 0x04, // not a regular file or folder (device, socket, pipe)
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20, // a regular file
    faAnyFile = 0x3F,
};

struct TSearchRec {
    std::string Name;
    std::int64_t Size = 0;
    unsigned Attr = 0;
    std::chrono::system_clock::time_point Time;
};

// The names of the plain files of a folder (no ".", "..", folders, links to folders or other
// kinds), unsorted, read without a stat per file where the file system reports the kind; empty
// when the folder does not exist. For scans of large folders that need only the names.
std::vector<std::string> ListFileNames(const std::string& folder);

// Wildcard match as file searches do it: "*" any run, "?" one character, letter case ignored;
// "*.*" matches every name, "*." names without a dot.
bool MatchFileMask(std::string_view mask, std::string_view name);

// The entries of folder whose names match mask, sorted by name; "." and ".." never. As on
// the original platform, plain files are always included and folders, hidden and system
// entries only when attr asks for them. A missing folder gives an empty list.
std::vector<TSearchRec> FindFiles(const std::string& folder, std::string_view mask, unsigned attr);
// The same with folder and mask in one path ("templates/*.tpl"; "/" or "\" as separator).
std::vector<TSearchRec> FindFiles(const std::string& pathWithMask, unsigned attr);

// ---- Change notification -----------------------------------------------------------------

// A watch on one folder (not its sub-folders) for files made, written, touched or moved in
// there (inotify): the changes of a last-write time; a deletion does not signal. Like the original
// platform's change notification it stays signalled once a change came until Rearm, so changes
// between two waits are never lost. Move-only; the descriptor is released with the object.
class TFolderWatch {
public:
    // Throws std::system_error naming the call and the folder when the folder cannot be watched
    // (missing, not a folder, no descriptors left).
    explicit TFolderWatch(const std::string& folder);
    TFolderWatch(TFolderWatch&& other) noexcept;
    TFolderWatch& operator=(TFolderWatch&& other) noexcept;
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;
    ~TFolderWatch();

    const std::string& Folder() const { return m_folder; }
    // Waits up to timeout for the watch to be signalled; true when it is (at once when a
    // change came since the last Rearm). An interrupted wait counts as not signalled.
    bool Wait(std::chrono::milliseconds timeout);
    // Takes in the changes seen so far: the watch is unsignalled until the next change.
    void Rearm();
    // False once Rearm found the folder itself deleted (the watch then sees nothing more).
    bool Valid() const { return m_valid; }

private:
    int m_fd = -1;
    std::string m_folder;
    bool m_valid = true;
};

} // namespace vorlix::platform
