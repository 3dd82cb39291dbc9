// files.cpp - host paths, the sharing table, safe writes, search and small file operations.
#include "platform/files.h"

#include "platform/errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vorlix::platform {
namespace {

// Does the file work of the platform layer on POSIX calls, with Windows-style open modes, masks
// and attributes on top. OpenFile registers each open in a process-wide table keyed by device and
// inode; renames and deletions look there under the same lock and refuse a file that is in use.
// Whole-file writes go to a temporary file beside the target, which is synced, renamed into place
// and followed by a folder sync that concurrent callers share. Text files buffer on top of these
// handles and atomic files. Failures are mostly thrown through ThrowSystemError, while a missing
// file is often an ordinary return value.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Slashes(std::string_view path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// ---- The sharing table -------------------------------------------------------------------

struct ShareEntry {
    // Identifies one open, so that Unregister removes just that entry when the same file is open
    // several times. It is 0 until OpenFile assigns it.
    std::uint64_t id;
    // read and write say what this open does itself; shareRead and shareWrite say what it
    // tolerates from the other opens of the file.
    bool read;
    bool write;
    bool shareRead;
    bool shareWrite;
};

// Device and inode identify the file itself, so hard links and different spellings of a path meet
// in the same table entry.
struct FileKey {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileKey& other) const {
        return dev != other.dev ? dev < other.dev : ino < other.ino;
    }
};

// The table is split into stripes by file, each behind its own lock, so that threads working on
// different files never wait for each other: a lock covers its stripe and the one or two system
// calls on that very file that must not interleave with a registration (the unlink or rename
// after its check), never a call on another file.
struct ShareStripe {
    // Guards table. Threads that need two stripes take the lower index first, as TLockedPaths
    // does.
    std::mutex lock;
    std::map<FileKey, std::vector<ShareEntry>> table;
};

// StripeIndex takes six bits of its hash, which covers 64 stripes; a larger number would leave the
// rest unused. The value also serves TLockedPaths as the mark for "no stripe".
constexpr std::size_t kShareStripes = 64;
std::array<ShareStripe, kShareStripes> g_shareStripes;
// Starts at 1 because a handle with share id 0 counts as not registered.
std::atomic<std::uint64_t> g_nextShareId{1};

std::size_t StripeIndex(const FileKey& key) {
    // The device goes into the upper half so that equal inode numbers on two disks differ. The
    // multiplication spreads neighbouring inodes into the top bits, and the shift by 58 keeps the
    // top six, a value from 0 to 63.
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(key.ino) ^ (static_cast<std::uint64_t>(key.dev) << 32)) *
        0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(mixed >> 58) % kShareStripes;
}

ShareStripe& StripeOf(const FileKey& key) {
    return g_shareStripes[StripeIndex(key)];
}

bool IsCreateMode(unsigned mode) {
    // A create mode has all bits of the high byte set, a create-new mode has exactly 0x0100 there;
    // the two tests therefore exclude each other. The low byte still carries the sharing bits.
    return (mode & 0xFF00) == 0xFF00;
}
bool IsCreateNewMode(unsigned mode) {
    return (mode & 0xFF00) == 0x0100;
}

ShareEntry EntryOfMode(unsigned mode) {
    ShareEntry entry{};
    // OpenFile opens both create modes with O_RDWR, so they count as reading and writing whatever
    // the access bits say.
    if (IsCreateMode(mode) || IsCreateNewMode(mode)) {
        entry.read = entry.write = true;
    } else {
        switch (mode & 0x3) {
        case fmOpenWrite:
            entry.write = true;
            break;
        case fmOpenReadWrite:
            entry.read = entry.write = true;
            break;
        default:
            entry.read = true;
            break;
        }
    }
    // The modes name what others may not do, the entry stores what they may: denying writes leaves
    // reading shared, and the reverse.
    switch (mode & 0xF0) {
    case fmShareDenyWrite:
        entry.shareRead = true;
        break;
    case fmShareDenyRead:
        entry.shareWrite = true;
        break;
    case fmShareDenyNone:
        entry.shareRead = entry.shareWrite = true;
        break;
    default:
        break; // compat and exclusive: no sharing
    }
    return entry;
}

// The test runs both ways, since each open must tolerate what the other does. Two readers that
// deny writing get along; a writer beside one of them conflicts, even when the writer itself
// shares everything.
bool Conflicts(const ShareEntry& a, const ShareEntry& b) {
    return (a.read && !b.shareRead) || (a.write && !b.shareWrite) || (b.read && !a.shareRead) ||
           (b.write && !a.shareWrite);
}

// The regular files that one or two paths name (not following a final symbolic link), with
// their stripes locked in ascending order: the paths are looked at again under the locks, so the
// files checked are the files the caller then unlinks or renames. An open registers under the
// same lock, and one that registers after the caller's call finds its path changed and opens
// again (OpenFile). A path that names no regular file takes no lock: nothing can be registered
// for it.
class TLockedPaths {
public:
    // The files must be known before their stripes can be chosen, and may change before the locks
    // are held. The constructor therefore looks, locks and looks again, and starts over until both
    // looks agree. The second path is used during construction only and may be null.
    explicit TLockedPaths(const std::string& first, const std::string* second = nullptr) {
        const std::string* paths[2] = {&first, second};
        for (;;) {
            for (int i = 0; i < 2; ++i)
                m_found[i] = paths[i] != nullptr && Look(*paths[i], m_keys[i]);
            // The mark for "no stripe" is larger than every index, so the sort below moves it to
            // the end and a single real stripe is locked first.
            std::size_t stripes[2] = {kShareStripes, kShareStripes};
            for (int i = 0; i < 2; ++i)
                if (m_found[i])
                    stripes[i] = StripeIndex(m_keys[i]);
            // Ascending order prevents a deadlock: a rename over stripes 9 and 5 and another over
            // 5 and 9 both lock 5 first.
            if (stripes[0] > stripes[1])
                std::swap(stripes[0], stripes[1]);
            // Two files in one stripe need one lock; locking the same std::mutex twice from one
            // thread is undefined.
            for (int i = 0; i < 2; ++i)
                if (stripes[i] != kShareStripes && (i == 0 || stripes[1] != stripes[0]))
                    m_guards[i] = std::unique_lock(g_shareStripes[stripes[i]].lock);
            // A path that appeared, vanished or now names another inode fails the comparison, and
            // so would need other locks.
            bool same = true;
            for (int i = 0; i < 2 && same; ++i) {
                FileKey now{};
                const bool found = paths[i] != nullptr && Look(*paths[i], now);
                same = found == m_found[i] &&
                       (!found || (now.dev == m_keys[i].dev && now.ino == m_keys[i].ino));
            }
            if (same)
                return;
            // Both locks are given up before the next round, so that it again acquires them in
            // ascending order with nothing held.
            for (auto& guard : m_guards)
                if (guard.owns_lock())
                    guard.unlock();
        }
    }

    // Whether any open is registered for the file of the first (0) or second (1) path.
    bool Registered(int which) const {
        // A path without a regular file took no lock, so the table must not be read for it. For
        // the others the stripe lock is held as long as this object lives.
        if (!m_found[which])
            return false;
        const auto& table = StripeOf(m_keys[which]).table;
        const auto it = table.find(m_keys[which]);
        return it != table.end() && !it->second.empty();
    }

private:
    static bool Look(const std::string& path, FileKey& key) {
        struct stat st {};
        // lstat, because unlink and rename act on a symbolic link itself and not on the file
        // behind it.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        key = FileKey{st.st_dev, st.st_ino};
        return true;
    }

    FileKey m_keys[2]{};
    bool m_found[2]{};
    // Released by the destructor, so the object must outlive the unlink or rename that relies on
    // its check.
    std::unique_lock<std::mutex> m_guards[2];
};

// Removes one open from the table, and the whole key with the last one, so that the map holds no
// keys of files closed long ago. An id that is not there is ignored.
void Unregister(dev_t dev, ino_t ino, std::uint64_t id) {
    const FileKey key{dev, ino};
    ShareStripe& stripe = StripeOf(key);
    std::lock_guard guard(stripe.lock);
    const auto it = stripe.table.find(key);
    if (it == stripe.table.end())
        return;
    auto& entries = it->second;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [id](const ShareEntry& e) { return e.id == id; }),
                  entries.end());
    if (entries.empty())
        stripe.table.erase(it);
}

// Whether path (following links, as open does) still names the file of the key. A file unlinked
// or renamed away between an open and its registration is found here.
bool StillNamesFile(const std::string& path, const FileKey& key) {
    struct stat st {};
    // Only a missing name counts as a change. After another error, such as a denied folder, the
    // answer is yes, and OpenFile keeps the file it has instead of opening again.
    if (::stat(path.c_str(), &st) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return st.st_dev == key.dev && st.st_ino == key.ino;
}

std::atomic<std::uint64_t> g_sharingViolations{0};

[[noreturn]] void ThrowSharingViolation(std::string_view call, std::string_view path) {
    // Counted at every throw, so the attempts that OpenFileRetrying absorbs are included.
    ++g_sharingViolations;
    ThrowSystemError(call, path, make_error_code(WinError::SharingViolation));
}

// ---- Writing helpers ---------------------------------------------------------------------

// A new temporary file beside path: "." + name + ".XXXXXX.tmp" in the same folder.
int CreateTempBeside(const std::string& path, std::string& tempPath) {
    // The temporary file lies in the target's own folder because a rename cannot cross file
    // systems.
    std::string base = BaseName(path);
    // Leaves room for the additions: 1 for the dot, 200 for the name and 11 for ".XXXXXX.tmp" make
    // 212, below the usual limit of 255 bytes.
    if (base.size() > 200)
        base.resize(200);
    tempPath = JoinPath(ParentFolder(path), "." + base + ".XXXXXX.tmp");
    // The 4 is the length of ".tmp", which follows the X's. The call writes the chosen name into
    // tempPath, so the caller knows what to rename or remove.
    const int fd = ::mkostemps(tempPath.data(), 4, O_CLOEXEC);
    if (fd < 0)
        ThrowSystemError("mkstemp", tempPath);
    return fd;
}

// Gives a new file the permission bits of the file it replaces, or permissions.
void SetReplacementMode(int fd, const std::string& path, const std::string& tempPath,
                        mode_t permissions) {
    struct stat st {};
    // The mask keeps the set-id and sticky bits along with the access bits. Since fchmod ignores
    // the umask, the given permissions apply exactly when there is no file to replace.
    const mode_t mode = (::stat(path.c_str(), &st) == 0) ? (st.st_mode & 07777) : permissions;
    if (::fchmod(fd, mode) != 0)
        ThrowSystemError("fchmod", tempPath);
}

// fsync and close the temporary file, then move it into place. On failure the temporary
// file is removed and the error thrown.
void CommitTemp(int& fd, const std::string& tempPath, const std::string& path, bool noReplace,
                bool syncFolder) {
    try {
        // The data must reach the disk before the rename. In the other order a crash could leave
        // the final name on an incomplete file.
        if (::fsync(fd) != 0)
            ThrowSystemError("fsync", tempPath);
        // fd is the caller's variable. It is cleared before the close, because a descriptor must
        // not be closed again even when close reports an error; neither the handler below nor the
        // caller's destructor then touches it.
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0)
            ThrowSystemError("close", tempPath);
        if (noReplace) {
            RenameNoReplace(tempPath, path, syncFolder);
        } else {
            // A plain rename without a look at the sharing table: opens of the old file keep its
            // inode and its old content.
            if (::rename(tempPath.c_str(), path.c_str()) != 0)
                ThrowSystemError("rename", tempPath + " -> " + path);
            // The rename is done by now, so a failing folder sync is thrown although path already
            // carries the new file.
            if (syncFolder)
                SyncFolder(ParentFolder(path));
        }
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        ::unlink(tempPath.c_str());
        throw;
    }
}

// Guards the two strings below it.
std::mutex g_tempLock;
std::string g_tempOverride;
// The default folder found by an earlier TempFolder call; it is checked again before each reuse.
std::string g_tempFolder;

bool IsPrivateFolder(const std::string& path) {
    // lstat makes a symbolic link fail the folder test. The owner must be the effective user, and
    // no permission bit may be set for group or others.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

// ---- Database paths and safe names -------------------------------------------------------

std::string LowerCaseAscii(std::string_view text) {
    // Bytes outside A to Z stay as they are, so UTF-8 text keeps its length and its other letters.
    std::string result(text);
    for (char& c : result)
        c = LowerAscii(c);
    return result;
}

// With root "/srv/Db/", the path "Mail\Pending\X.TMP" becomes "/srv/Db/mail/pending/x.tmp": the
// part below the root is lower-cased, the root keeps its case. An absolute path outside the root
// comes back with its slashes turned and nothing else changed or checked.
std::string ToHostPath(std::string_view databaseRoot, std::string_view path) {
    std::string root = Slashes(databaseRoot);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string full = Slashes(path);

    std::string_view rest;
    // The character after the prefix must be a slash, otherwise "/srv/db-old" would count as lying
    // below "/srv/db". The comparison is case-sensitive.
    if (!root.empty() && root != "/" &&
        (full == root || (full.size() > root.size() && full.compare(0, root.size(), root) == 0 &&
                          full[root.size()] == '/'))) {
        rest = std::string_view(full).substr(root.size());
    } else if (!full.empty() && full.front() == '/' && root != "/") {
        return full; // outside the database directory
    } else {
        rest = full;
    }

    // Remembered here because the loop drops empty parts, and a final slash with them.
    const bool trailing = !rest.empty() && rest.back() == '/';
    std::string below;
    std::size_t pos = 0;
    // The bound includes rest.size() so that the last part is handled like the others; pos then
    // becomes size + 1 and ends the loop.
    while (pos <= rest.size()) {
        std::size_t next = rest.find('/', pos);
        if (next == std::string_view::npos)
            next = rest.size();
        const std::string_view part = rest.substr(pos, next - pos);
        // Any ".." is refused, even in "a/../b", which would stay below the root. Empty and "."
        // parts are merely dropped.
        if (part == "..")
            throw std::invalid_argument("path leaves the database directory: " + std::string(path));
        if (!part.empty() && part != ".") {
            if (!below.empty())
                below += '/';
            below += LowerCaseAscii(part);
        }
        pos = next + 1;
    }

    // The root "/" is turned into an empty string so that the slash added below does not double.
    std::string result = root == "/" ? std::string() : root;
    if (below.empty())
        return result + "/";
    // An empty root adds no slash, so "A\b" comes out as the relative path "a/b".
    if (!result.empty() || root == "/")
        result += '/';
    result += below;
    if (trailing)
        result += '/';
    return result;
}

bool IsSafeNameComponent(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    // Refuses names that begin with a drive letter, such as "C:" or "C:x"; a colon further on, as
    // in "ab:c", passes.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (const char c : name) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // names would fail the test for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\')
        return false;
    // One closing separator is allowed. "a//" still fails, because the part after the remaining
    // slash is empty.
    if (path.back() == '/' || path.back() == '\\')
        path.remove_suffix(1);
    std::size_t pos = 0;
    while (true) {
        const std::size_t next = path.find_first_of("/\\", pos);
        const std::string_view part =
            path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (!IsSafeNameComponent(part))
            return false;
        if (next == std::string_view::npos)
            return true;
        pos = next + 1;
    }
}

std::string ParentFolder(std::string_view path) {
    // Trailing slashes do not count as a level: "/a/b/" gives "/a". A name without a slash gives
    // ".", and "/a" gives "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
    // Ignores trailing slashes as ParentFolder does, so both split "/a/b/" at the same place. For
    // "/" alone the result is empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    // Leading slashes of the name are dropped, so joining "/a" and "/b" gives "/a/b". With an
    // empty folder the name alone remains, as a relative path.
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    if (folder.empty())
        return std::string(name);
    std::string result(folder);
    if (result.back() != '/')
        result += '/';
    result += name;
    return result;
}

// ---- Open files --------------------------------------------------------------------------

TFileHandle::TFileHandle(TFileHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_mode(other.m_mode),
      m_dev(other.m_dev), m_ino(other.m_ino), m_shareId(std::exchange(other.m_shareId, 0)) {}

TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
    // Close would otherwise release the very file being assigned when source and target are the
    // same object.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_mode = other.m_mode;
        m_dev = other.m_dev;
        m_ino = other.m_ino;
        // The source ends with id 0 and descriptor -1, so its destructor neither unregisters nor
        // closes what now belongs here.
        m_shareId = std::exchange(other.m_shareId, 0);
    }
    return *this;
}

TFileHandle::~TFileHandle() {
    Close();
}

void TFileHandle::Close() noexcept {
    // The registration goes first, while the open descriptor still keeps the inode number from
    // being given to a new file. Clearing both fields makes a second Close do nothing.
    if (m_shareId != 0) {
        Unregister(m_dev, m_ino, m_shareId);
        m_shareId = 0;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

TFileHandle OpenFile(const std::string& path, unsigned mode, mode_t permissions) {
    int flags = O_CLOEXEC | O_NOCTTY;
    if (IsCreateMode(mode)) {
        // O_TRUNC is left out on purpose: the file is emptied at the end, after the sharing check,
        // so a refused create leaves the content that another open is using.
        flags |= O_RDWR | O_CREAT;
    } else if (IsCreateNewMode(mode)) {
        flags |= O_RDWR | O_CREAT | O_EXCL;
    } else {
        switch (mode & 0x3) {
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
        }
    }
    ShareEntry entry = EntryOfMode(mode);

    // The open and its registration are not one step: a file unlinked or renamed away (or
    // replaced) in between is found after the registration and opened again, so an open counts
    // from its registration on, as if it had begun there.
    constexpr int kReopens = 64;
    TFileHandle handle;
    for (int attempt = 1;; ++attempt) {
        // Assigning an empty handle closes the file of the previous round and removes its
        // registration, which could otherwise conflict with this same open.
        handle = TFileHandle();
        handle.m_path = path;
        handle.m_mode = mode;
        int fd;
        do {
            fd = ::open(path.c_str(), flags, permissions);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            ThrowSystemError("open", path);
        // The handle owns the descriptor from here on, so every throw below closes it.
        handle.m_fd = fd;
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            ThrowSystemError("fstat", path);
        // Opening a folder for reading succeeds on POSIX; it is turned into the error that opening
        // it for writing gives.
        if (S_ISDIR(st.st_mode))
            ThrowSystemError("open", path, EISDIR);
        const FileKey key{st.st_dev, st.st_ino};
        {
            ShareStripe& stripe = StripeOf(key);
            std::lock_guard guard(stripe.lock);
            auto& entries = stripe.table[key];
            for (const ShareEntry& other : entries) {
                // The check and the push_back below share one lock, so two conflicting opens
                // cannot both pass. When this throws, the handle still has share id 0, and its
                // destructor leaves the table alone.
                if (Conflicts(entry, other)) {
                    if (entries.empty())
                        stripe.table.erase(key);
                    ThrowSharingViolation("open", path);
                }
            }
            entry.id = g_nextShareId++;
            entries.push_back(entry);
            handle.m_dev = st.st_dev;
            handle.m_ino = st.st_ino;
            handle.m_shareId = entry.id;
        }
        // The path is looked at after the registration, when DeleteFile and RenameFile already
        // refuse the file. After 64 rounds the file is accepted as it is, which keeps the loop
        // finite.
        if (attempt >= kReopens || StillNamesFile(path, key))
            break;
    }
    // Runs once, on the file finally accepted and registered, so a file that was dropped in an
    // earlier round is not emptied.
    if (IsCreateMode(mode) && ::ftruncate(handle.m_fd, 0) != 0)
        ThrowSystemError("ftruncate", path);
    return handle;
}

TFileHandle OpenFileRetrying(const std::string& path, unsigned mode, int attempts,
                             std::chrono::milliseconds delay, mode_t permissions) {
    for (int attempt = 1;; ++attempt) {
        try {
            return OpenFile(path, mode, permissions);
        } catch (const std::system_error& e) {
            // Only sharing violations are worth waiting for; other errors pass at once. attempts
            // counts all tries: 3 means at most two sleeps, and 1 or less means a single try.
            if (!IsSharingViolation(e) || attempt >= attempts)
                throw;
        }
        std::this_thread::sleep_for(delay);
    }
}

std::uint64_t SharingViolationCount() {
    return g_sharingViolations.load();
}

TFileHandle CreateFileExclusive(const std::string& path, mode_t permissions) {
    // An existing file makes this fail with EEXIST, and while the handle lives, no other OpenFile
    // in the process gets the file.
    return OpenFile(path, fmCreateNew | fmShareExclusive, permissions);
}

bool IsFileOpenInProcess(const std::string& path) {
    struct stat st {};
    // Follows links as OpenFile does. The answer may be outdated as soon as the lock is released,
    // so it cannot replace the checks in RenameFile and DeleteFile.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const FileKey key{st.st_dev, st.st_ino};
    ShareStripe& stripe = StripeOf(key);
    std::lock_guard guard(stripe.lock);
    const auto it = stripe.table.find(key);
    return it != stripe.table.end() && !it->second.empty();
}

// ---- Whole files -------------------------------------------------------------------------

std::string ReadWholeFile(const std::string& path) {
    // Tolerates writers, but still fails with a sharing violation while an open that denies
    // reading holds the file.
    TFileHandle handle = OpenFile(path, fmOpenRead | fmShareDenyNone);
    return ReadAll(handle.Fd(), path);
}

void WriteFileAtomic(const std::string& path, std::string_view data, mode_t permissions) {
    // If the write or the commit throws, the destructor cleans up and path keeps its old content.
    TAtomicFile file(path, permissions);
    file.Write(data);
    file.Commit();
}

TAtomicFile::TAtomicFile(std::string path, mode_t permissions) : m_path(std::move(path)) {
    m_fd = CreateTempBeside(m_path, m_tempPath);
    // The destructor does not run for an object whose constructor throws, so the temporary file is
    // removed by hand.
    try {
        SetReplacementMode(m_fd, m_path, m_tempPath, permissions);
    } catch (...) {
        ::close(m_fd);
        ::unlink(m_tempPath.c_str());
        throw;
    }
}

TAtomicFile::~TAtomicFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Without a successful commit the temporary file goes away, which makes leaving the scope the
    // way to cancel. After a failed commit the name is normally gone already and this finds
    // nothing.
    if (!m_committed)
        ::unlink(m_tempPath.c_str());
}

void TAtomicFile::Write(std::string_view data) {
    // CommitTemp sets the descriptor to -1 whether it succeeds or fails, so an object serves for
    // one commit, and later writes end here with EBADF.
    if (m_fd < 0)
        ThrowSystemError("write", m_tempPath, EBADF);
    WriteAll(m_fd, data, m_tempPath);
}

void TAtomicFile::Commit(bool syncFolder) {
    if (m_fd < 0)
        ThrowSystemError("commit", m_tempPath, EBADF);
    CommitTemp(m_fd, m_tempPath, m_path, false, syncFolder);
    m_committed = true;
}

void TAtomicFile::CommitNoReplace(bool syncFolder) {
    if (m_fd < 0)
        ThrowSystemError("commit", m_tempPath, EBADF);
    // An existing target makes this throw, and the temporary file with its data is then gone; a
    // new attempt needs a new object.
    CommitTemp(m_fd, m_tempPath, m_path, true, syncFolder);
    m_committed = true;
}

namespace {

// The rename itself, refusing an existing target; the sharing check is the caller's.
void RenameNoReplaceUnchecked(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // Only these two errors mean that the kernel or file system lacks the flag. Others, EEXIST for
    // a taken target among them, are real answers and are thrown.
    if (errno != EINVAL && errno != ENOSYS)
        ThrowSystemError("rename", from + " -> " + to);
    // The file system cannot refuse to replace by itself: a hard link can.
    if (::link(from.c_str(), to.c_str()) != 0)
        ThrowSystemError("link", from + " -> " + to);
    if (::unlink(from.c_str()) != 0)
        ThrowSystemError("unlink", from);
}

void SyncFoldersOfRename(const std::string& from, const std::string& to) {
    // The new name is made durable before the removal of the old one. A rename within one folder
    // needs a single sync.
    SyncFolder(ParentFolder(to));
    if (ParentFolder(from) != ParentFolder(to))
        SyncFolder(ParentFolder(from));
}

} // namespace

void RenameNoReplace(const std::string& from, const std::string& to, bool syncFolder) {
    {
        // Only the source is checked for opens, since an existing target makes the rename fail
        // anyway. The block ends the lock before the folder sync, so that other files of the
        // stripe do not wait for the disk.
        const TLockedPaths source(from);
        if (source.Registered(0))
            ThrowSharingViolation("rename", from);
        RenameNoReplaceUnchecked(from, to);
    }
    if (syncFolder)
        SyncFoldersOfRename(from, to);
}

void RenameAsideNoReplace(const std::string& from, const std::string& to, bool syncFolder) {
    // Skips the sharing check: files that are open can be moved aside, and their handles go on
    // working on the renamed file.
    RenameNoReplaceUnchecked(from, to);
    if (syncFolder)
        SyncFoldersOfRename(from, to);
}

void RenameFile(const std::string& from, const std::string& to) {
    // Here the target may be replaced, so neither file may be open. Both stay locked until the
    // rename is done; the folders are not synced.
    const TLockedPaths files(from, &to);
    if (files.Registered(0))
        ThrowSharingViolation("rename", from);
    if (files.Registered(1))
        ThrowSharingViolation("rename", to);
    if (::rename(from.c_str(), to.c_str()) != 0)
        ThrowSystemError("rename", from + " -> " + to);
}

void CopyFile(const std::string& from, const std::string& to, bool failIfExists,
              mode_t permissions) {
    // Denying writers keeps other opens through OpenFile from changing the source halfway through
    // the copy.
    TFileHandle source = OpenFile(from, fmOpenRead | fmShareDenyWrite);
    // An early answer that saves the copying; a target created later is still refused by the
    // commit, which gets the same failIfExists.
    if (failIfExists && PathExists(to))
        ThrowSystemError("copy", to, EEXIST);
    std::string tempPath;
    int fd = CreateTempBeside(to, tempPath);
    try {
        SetReplacementMode(fd, to, tempPath, permissions);
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(source.Fd(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ThrowSystemError("read", from);
            }
            if (n == 0)
                break;
            WriteAll(fd, std::string_view(buffer, static_cast<std::size_t>(n)), tempPath);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        throw;
    }
    // Stands outside the try because CommitTemp closes and removes the temporary file itself when
    // it fails.
    CommitTemp(fd, tempPath, to, failIfExists, true);
}

std::string ReadAll(int fd, std::string_view pathForErrors) {
    std::string data;
    char buffer[65536];
    // Reads from the descriptor's current position until read returns 0, so it does not depend on
    // a size that may change meanwhile.
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError("read", pathForErrors);
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

void WriteAll(int fd, std::string_view data, std::string_view pathForErrors) {
    while (!data.empty()) {
        // write may take only part of the data: of 100 bytes it may accept 60, and the next round
        // offers the remaining 40.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError("write", pathForErrors);
        }
        // Data remains but nothing was accepted; reporting a full disk ends what could be an
        // endless loop.
        if (n == 0)
            ThrowSystemError("write", pathForErrors, ENOSPC);
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void WriteAllAt(int fd, std::string_view data, std::int64_t offset,
                std::string_view pathForErrors) {
    while (!data.empty()) {
        // pwrite leaves the descriptor's own position alone, so offset has to advance along with
        // the data after a partial write.
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError("pwrite", pathForErrors);
        }
        if (n == 0)
            ThrowSystemError("pwrite", pathForErrors, ENOSPC);
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
}

std::size_t ReadAllAt(int fd, char* buffer, std::size_t count, std::int64_t offset,
                      std::string_view pathForErrors) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, buffer + done, count - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowSystemError("pread", pathForErrors);
        }
        // The end of the file is the one case that returns less than count: asking for 100 bytes
        // where 70 are left gives 70.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void FlushFile(int fd, std::string_view pathForErrors) {
    if (::fsync(fd) != 0)
        ThrowSystemError("fsync", pathForErrors);
}

TUniqueFd& TUniqueFd::operator=(TUniqueFd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first; the source is set to -1 so that one owner
        // remains.
        Reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void TUniqueFd::Reset() noexcept {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool FlushFileByPath(const std::string& path) {
    // fsync covers the whole file, including data written through other descriptors, so a
    // read-only open is enough. It goes past OpenFile and therefore past the sharing table.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        ThrowSystemError("open", path);
    }
    const int result = ::fsync(fd);
    // Saved because the close that follows may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (result != 0)
        ThrowSystemError("fsync", path, err);
    return true;
}

namespace {

// The errno of a folder's fsync, 0 when it worked, and the call that failed.
int FlushFolderNow(const std::string& folder, const char*& call) {
    // Names the step about to run, so that SyncFolder can report the right call for the returned
    // errno.
    call = "open";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    call = "fsync";
    const int result = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; that is not a failure of the write.
    if (result != 0 && err != EINVAL && err != EROFS)
        return err;
    return 0;
}

// One caller waiting for a flush of its folder.
struct TFolderSyncWaiter {
    // The waiter lives on the stack of its thread and is written by the flushing thread under
    // g_folderSyncLock. It stays valid because SyncFolder does not return before done is set.
    bool done = false;
    int err = 0;
    const char* call = "";
};

// The callers of one folder not yet served, and whether a flush of it runs now.
struct TFolderSyncs {
    std::vector<TFolderSyncWaiter*> waiting;
    bool running = false;
};

std::mutex g_folderSyncLock;
// Shared by all folders, so a woken thread must test its own done flag again.
std::condition_variable g_folderSynced;
std::map<std::string, TFolderSyncs> g_folderSyncs; // under g_folderSyncLock

} // namespace

void SyncFolder(const std::string& folder) {
    TFolderSyncWaiter me;
    std::unique_lock lock(g_folderSyncLock);
    // The reference survives while the lock is released during a flush, because a std::map does
    // not move its elements and the entry is erased only when nobody waits.
    TFolderSyncs& syncs = g_folderSyncs[folder];
    syncs.waiting.push_back(&me);
    while (!me.done) {
        // A flush already running may have begun before this caller's change, so it does not count
        // for it. If B and C arrive while A flushes, one of them then flushes for both: three
        // calls, two syncs.
        if (syncs.running) {
            g_folderSynced.wait(lock);
            continue;
        }
        // This caller flushes for every one waiting now, itself among them: all of them came
        // before the flush begins.
        syncs.running = true;
        std::vector<TFolderSyncWaiter*> group;
        // Leaves an empty list for callers that arrive during the flush; they belong to the next
        // group.
        group.swap(syncs.waiting);
        // The disk work runs without the lock, so others can queue up and other folders can be
        // flushed at the same time.
        lock.unlock();
        const char* call = "";
        const int err = FlushFolderNow(folder, call);
        lock.lock();
        for (TFolderSyncWaiter* waiter : group) {
            waiter->err = err;
            waiter->call = call;
            waiter->done = true;
        }
        syncs.running = false;
        // Every caller of the folder is served: nobody looks at its entry any more.
        if (syncs.waiting.empty())
            g_folderSyncs.erase(folder);
        g_folderSynced.notify_all();
    }
    lock.unlock();
    // Every caller of the group throws the shared error, not just the one that ran the flush.
    if (me.err != 0)
        ThrowSystemError(me.call, folder, me.err);
}

// ---- Text files ----------------------------------------------------------------------------

namespace {
// Serves as the size of one read and as the fill level at which writes are passed on.
constexpr std::size_t kTextBufferSize = 16 * 1024;
}

TTextFile::~TTextFile() {
    try {
        // Destroying a file opened with OpenWrite therefore commits it; there is no implicit
        // cancel as with TAtomicFile.
        Close();
    } catch (...) {
        // A close that fails here has nobody to tell; Close() reports it to callers.
    }
}

void TTextFile::OpenRead(TFileHandle handle) {
    Close();
    m_handle = std::move(handle);
    m_path = m_handle.Path();
    m_mode = TMode::Read;
    m_buffer.clear();
    m_bufferPos = 0;
    m_atEnd = false;
}

void TTextFile::OpenWrite(const std::string& hostPath) {
    Close();
    // The text collects in a temporary file; hostPath keeps its old content until Close commits.
    m_atomic = std::make_unique<TAtomicFile>(hostPath);
    m_path = hostPath;
    m_mode = TMode::Write;
    m_buffer.clear();
}

void TTextFile::OpenAppend(TFileHandle handle) {
    Close();
    m_handle = std::move(handle);
    m_path = m_handle.Path();
    // The position is set once, here. Later writes simply follow it, since the handle was not
    // necessarily opened in an appending mode.
    if (::lseek(m_handle.Fd(), 0, SEEK_END) < 0)
        ThrowSystemError("lseek", m_path);
    m_mode = TMode::Append;
    m_buffer.clear();
}

void TTextFile::Close() {
    if (m_mode == TMode::Closed)
        return;
    try {
        if (m_mode == TMode::Write) {
            // The buffered rest must go out before the commit, which closes the temporary file.
            FlushBuffer();
            m_atomic->Commit();
        } else if (m_mode == TMode::Append) {
            FlushBuffer();
            FlushFile(m_handle.Fd(), m_path);
        }
    } catch (...) {
        // The object is put into the closed state before the error goes on, so the destructor's
        // Close returns at once. Resetting m_atomic removes a temporary file that was not
        // committed.
        m_mode = TMode::Closed;
        m_atomic.reset();
        m_handle.Close();
        m_buffer.clear();
        throw;
    }
    m_mode = TMode::Closed;
    m_atomic.reset();
    m_handle.Close();
    m_buffer.clear();
    m_bufferPos = 0;
}

bool TTextFile::Fill() {
    if (m_atEnd)
        return false;
    if (m_bufferPos > 0) {
        // Moves the unread text to the front, so positions that a caller found in the buffer
        // before are invalid after this call.
        m_buffer.erase(0, m_bufferPos);
        m_bufferPos = 0;
    }
    const std::size_t old = m_buffer.size();
    m_buffer.resize(old + kTextBufferSize);
    ssize_t got;
    do {
        got = ::read(m_handle.Fd(), m_buffer.data() + old, kTextBufferSize);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // Takes back the space added for the read, so that no filler bytes pass for text.
        m_buffer.resize(old);
        ThrowSystemError("read", m_path);
    }
    m_buffer.resize(old + static_cast<std::size_t>(got));
    // Stays set until the next OpenRead, so text added to the file after this point is not seen.
    if (got == 0)
        m_atEnd = true;
    return got > 0;
}

bool TTextFile::Eof() {
    if (m_mode != TMode::Read)
        return true;
    // May read from the file: the end is known only after a read that brings nothing.
    while (m_bufferPos >= m_buffer.size()) {
        if (!Fill())
            return true;
    }
    return false;
}

bool TTextFile::ReadLine(std::string& line, std::size_t maxLength) {
    line.clear();
    if (Eof())
        return false;
    for (;;) {
        // CR, LF and CR LF each end a line, so "a", CR, LF, "b", CR, "c" gives the lines a, b and
        // c.
        const std::size_t end = m_buffer.find_first_of("\r\n", m_bufferPos);
        const std::size_t length = (end == std::string::npos ? m_buffer.size() : end) - m_bufferPos;
        // Checked before more is read, so an endless line cannot fill the memory. The position
        // does not move, and the next call throws again.
        if (length > maxLength)
            throw std::length_error("a line of " + m_path + " is longer than " +
                                    std::to_string(maxLength) + " bytes");
        if (end == std::string::npos) {
            // At the end of the file the rest counts as a line even without a line end. Eof was
            // false above, so it is not empty here unless Fill brought nothing new to an already
            // consumed buffer.
            if (!Fill()) {
                line = m_buffer.substr(m_bufferPos);
                m_bufferPos = m_buffer.size();
                return true;
            }
            continue;
        }
        // A CR at the end of the buffer may be followed by an LF not read yet. Fill moves the
        // unread text to the front, so the search starts again (at the end of the file it
        // finds the same CR, now with nothing more to read).
        if (m_buffer[end] == '\r' && end + 1 == m_buffer.size() && !m_atEnd) {
            Fill();
            continue;
        }
        line = m_buffer.substr(m_bufferPos, end - m_bufferPos);
        m_bufferPos = end + 1;
        // Swallows the LF of a CR LF pair; left alone, it would appear as an empty line on the
        // next call.
        if (m_buffer[end] == '\r' && m_bufferPos < m_buffer.size() && m_buffer[m_bufferPos] == '\n')
            ++m_bufferPos;
        return true;
    }
}

void TTextFile::Write(std::string_view text) {
    if (m_mode != TMode::Write && m_mode != TMode::Append)
        ThrowSystemError("write", m_path, EBADF);
    m_buffer.append(text);
    // Large texts may exceed the level; the buffer then goes out whole and no text is split.
    if (m_buffer.size() >= kTextBufferSize)
        FlushBuffer();
}

void TTextFile::WriteLine(std::string_view text) {
    Write(text);
    Write("\r\n");
}

void TTextFile::FlushBuffer() {
    if (m_buffer.empty())
        return;
    if (m_mode == TMode::Write)
        m_atomic->Write(m_buffer);
    else
        WriteAll(m_handle.Fd(), m_buffer, m_path);
    // Reached only when the write succeeded; an error leaves the text in the buffer until Close
    // discards it.
    m_buffer.clear();
}

// ---- Tests and small operations ----------------------------------------------------------

bool FileExists(const std::string& path) {
    struct stat st {};
    // Anything but a folder counts, a device or pipe too. stat follows links, so a dangling link
    // does not exist here, while PathExists, which uses lstat, finds it.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file gives -1 and so differs from an empty one with 0; other errors are
        // thrown.
        if (errno == ENOENT || errno == ENOTDIR)
            return -1;
        ThrowSystemError("stat", path);
    }
    return st.st_size;
}

std::chrono::system_clock::time_point FileTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        ThrowSystemError("stat", path);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool DeleteFile(const std::string& path) {
    // The lock is held across the unlink, so no open can register between the check and the
    // deletion.
    const TLockedPaths file(path);
    if (file.Registered(0))
        ThrowSharingViolation("unlink", path);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            return false;
        ThrowSystemError("unlink", path);
    }
    return true;
}

void DeleteFileQuietly(const std::string& path) noexcept {
    try {
        DeleteFile(path);
    } catch (...) {
        // What cannot be deleted now stays behind, as promised.
    }
}

bool MakeFolder(const std::string& path, mode_t permissions) {
    if (::mkdir(path.c_str(), permissions) == 0)
        return true;
    // An existing folder is fine and gives false; a file of that name is an error.
    if (errno == EEXIST && FolderExists(path))
        return false;
    ThrowSystemError("mkdir", path);
}

void MakeFolderTree(const std::string& path, mode_t permissions) {
    std::string target = path;
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    if (target.empty() || FolderExists(target))
        return;
    std::size_t pos = 0;
    while (true) {
        // Starting one past the last slash skips a leading one: for "/a/b" the rounds create "/a"
        // and then "/a/b".
        pos = target.find('/', pos + 1);
        const std::string part = target.substr(0, pos);
        // EEXIST is accepted because parent folders usually exist, and another thread or process
        // may create one at the same moment.
        if (::mkdir(part.c_str(), permissions) != 0 && errno != EEXIST)
            ThrowSystemError("mkdir", part);
        if (pos == std::string::npos)
            break;
    }
    // EEXIST may also have come from a file of that name, so the result is checked once more.
    if (!FolderExists(target))
        ThrowSystemError("mkdir", target, ENOTDIR);
}

int TryMakeFolderTree(const std::string& path, mode_t permissions) noexcept {
    try {
        MakeFolderTree(path, permissions);
        return 0;
    } catch (const std::system_error& e) {
        // A code of 0 would read as success to the caller, so it becomes EIO.
        return e.code().value() != 0 ? e.code().value() : EIO;
    } catch (const std::exception&) {
        return EIO;
    }
}

int ProbeFolderWritable(const std::string& folder) noexcept {
    if (const int made = TryMakeFolderTree(folder))
        return made;
    std::string probe = folder;
    if (!probe.empty() && probe.back() != '/')
        probe += '/';
    // The process id keeps two processes that probe the same folder from using one file.
    probe += ".write-probe-" + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    // Creating a file can work on a full disk; writing a byte and syncing it shows whether data
    // really gets there.
    if (::write(fd, "x", 1) != 1 || ::fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    ::close(fd);
    // A failed removal is reported only when nothing failed before, so the first error wins.
    if (::unlink(probe.c_str()) != 0 && error == 0)
        error = errno;
    return error;
}

bool RemoveFolder(const std::string& path) {
    if (::rmdir(path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    ThrowSystemError("rmdir", path);
}

bool RemoveFolderTree(const std::string& path) {
    std::error_code ec;
    // Removes symbolic links themselves, not what they point to, and does not consult the sharing
    // table. An error may come after part of the tree is gone.
    const auto removed = std::filesystem::remove_all(path, ec);
    if (ec)
        ThrowSystemError("remove_all", path, ec);
    return removed > 0;
}

std::int64_t DiskFreeBytes(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0)
        ThrowSystemError("statvfs", path);
    // f_bavail counts the blocks open to ordinary users, without the reserve for root, in units of
    // f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// ---- Temporary files ---------------------------------------------------------------------

std::string TempFolder() {
    std::lock_guard guard(g_tempLock);
    if (!g_tempOverride.empty()) {
        // Repeated at each call, so an override folder deleted meanwhile comes back.
        MakeFolderTree(g_tempOverride, kPrivateFolderMode);
        return g_tempOverride;
    }
    // The cached folder may have been removed or changed since, for instance by a cleanup of the
    // temporary directory; it is then determined anew.
    if (!g_tempFolder.empty() && IsPrivateFolder(g_tempFolder))
        return g_tempFolder;
    const char* env = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, since its meaning would change with the working directory.
    std::string base = (env != nullptr && *env == '/') ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string folder = base + "/vorlix-" + std::to_string(::geteuid());
    // EEXIST is no error yet: the folder may come from an earlier run, and the check that follows
    // decides whether it can be used.
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        ThrowSystemError("mkdir", folder);
    if (!IsPrivateFolder(folder)) {
        // Someone else's, or not private: never use it; make a fresh one of our own.
        folder += "-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
            ThrowSystemError("mkdtemp", folder);
    }
    g_tempFolder = folder;
    return g_tempFolder;
}

void SetTempFolder(std::string folder) {
    std::lock_guard guard(g_tempLock);
    g_tempOverride = std::move(folder);
}

std::string MakeTempFile(std::string_view prefix) {
    // A prefix with a slash would move the file out of the temporary folder.
    if (!prefix.empty() && !IsSafeNameComponent(prefix))
        throw std::invalid_argument("unsafe temporary file prefix: " + std::string(prefix));
    std::string path = JoinPath(TempFolder(), std::string(prefix) + "XXXXXX");
    // Creates the file, so the name is taken when the function returns. The caller gets the path
    // of an empty file and has to delete it.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        ThrowSystemError("mkstemp", path);
    ::close(fd);
    return path;
}

// ---- File search -------------------------------------------------------------------------

bool MatchFileMask(std::string_view mask, std::string_view name) {
    // As on Windows, "*.*" also matches names without a dot, which the general loop would refuse,
    // and "*." matches nothing but those.
    if (mask == "*.*" || mask == "*")
        return true;
    if (mask == "*.")
        return name.find('.') == std::string_view::npos;
    std::size_t m = 0, n = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            // Only the latest star is remembered, because an earlier one never needs to take more
            // once a later one is reached.
            starMask = m++;
            starName = n;
        } else if (m < mask.size() &&
                   (mask[m] == '?' || LowerAscii(mask[m]) == LowerAscii(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            // On a mismatch the star takes one more character and matching resumes after it. For
            // "a*c" and "abcbc" the first c matches too early; the star then grows to "bcb" and
            // the last c fits.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest of the name; any other leftover mask character is a
    // failure.
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

namespace {
struct TDirCloser {
    // Closes the underlying descriptor too, which belongs to the stream once fdopendir has
    // succeeded.
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

// The folder opened for reading its names (empty for "."), or null when it does not exist.
TDirHandle OpenFolderListing(const std::string& folder) {
    const int dirFd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return nullptr;
        ThrowSystemError("open", folder);
    }
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        // After a failed fdopendir the descriptor is still ours to close, and errno must be saved
        // from that close.
        const int err = errno;
        ::close(dirFd);
        ThrowSystemError("fdopendir", folder, err);
    }
    return TDirHandle(dir);
}
} // namespace

std::vector<std::string> ListFileNames(const std::string& folder) {
    std::vector<std::string> names;
    const TDirHandle dir = OpenFolderListing(folder);
    if (!dir)
        return names;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool plain = entry->d_type == DT_REG;
        // Some file systems report no type, and a link's type says nothing about its target; only
        // these entries cost a stat. The names come back in the order of the folder, unsorted.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            plain = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (plain)
            names.emplace_back(name);
    }
    return names;
}

std::vector<TSearchRec> FindFiles(const std::string& folder, std::string_view mask, unsigned attr) {
    std::vector<TSearchRec> result;
    const TDirHandle dir = OpenFolderListing(folder);
    if (!dir)
        return result;
    const int dirFd = ::dirfd(dir.get());
    // These attributes hide an entry unless attr asks for them; read-only and archive exclude
    // nothing. With attr 0 the file ".x" is left out, with faHidden it is returned.
    const unsigned special = faHidden | faSysFile | faDirectory;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !MatchFileMask(mask, name))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, 0) != 0)
            continue; // vanished, or a dangling link
        unsigned entryAttr = 0;
        if (S_ISDIR(st.st_mode))
            entryAttr |= faDirectory;
        else if (S_ISREG(st.st_mode))
            entryAttr |= faArchive;
        else
            entryAttr |= faSysFile;
        if (name.front() == '.')
            entryAttr |= faHidden;
        // Only the owner's write bit counts, whoever runs the process.
        if ((st.st_mode & S_IWUSR) == 0)
            entryAttr |= faReadOnly;
        if ((entryAttr & special & ~attr) != 0)
            continue;
        TSearchRec rec;
        rec.Name = std::string(name);
        rec.Size = S_ISREG(st.st_mode) ? st.st_size : 0;
        rec.Attr = entryAttr;
        rec.Time = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        result.push_back(std::move(rec));
    }
    // Folder order is arbitrary, so the names are sorted by bytes, capitals before small letters.
    std::sort(result.begin(), result.end(),
              [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
    return result;
}

std::vector<TSearchRec> FindFiles(const std::string& pathWithMask, unsigned attr) {
    // Splits at the last slash: "logs\*.txt" searches "logs" for "*.txt", a bare mask searches the
    // current folder, and "/a*" searches "/".
    const std::string path = Slashes(pathWithMask);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return FindFiles(".", path, attr);
    return FindFiles(slash == 0 ? "/" : path.substr(0, slash),
                     std::string_view(path).substr(slash + 1), attr);
}

// ---- Change notification -----------------------------------------------------------------

TFolderWatch::TFolderWatch(const std::string& folder) : m_folder(folder) {
    // Non-blocking, because Rearm reads until nothing is left and would otherwise hang on its last
    // read.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        ThrowSystemError("inotify_init1", folder);
    // What changes a file's last-write time; deletions do not signal, so that a watcher's own
    // removals wake nobody.
    constexpr std::uint32_t kChanges =
        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
    if (::inotify_add_watch(m_fd, folder.c_str(), kChanges) < 0) {
        // The destructor will not run after the throw, so the descriptor is closed here, with
        // errno saved first.
        const int err = errno;
        ::close(m_fd);
        m_fd = -1;
        ThrowSystemError("inotify_add_watch", folder, err);
    }
}

TFolderWatch::TFolderWatch(TFolderWatch&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_folder(std::move(other.m_folder)),
      m_valid(other.m_valid) {}

TFolderWatch& TFolderWatch::operator=(TFolderWatch&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // The own descriptor was closed above, which ends its watch; the source keeps -1, so its
        // Wait gives false and its Rearm does nothing.
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = std::move(other.m_folder);
        m_valid = other.m_valid;
    }
    return *this;
}

TFolderWatch::~TFolderWatch() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool TFolderWatch::Wait(std::chrono::milliseconds timeout) {
    if (m_fd < 0)
        return false;
    // Waiting consumes no event: until Rearm empties the queue, further calls return true at once.
    // Calling Rearm before looking at the folder lets a change made during the look signal again.
    pollfd item{m_fd, POLLIN, 0};
    // A negative timeout would make poll wait forever, so it becomes 0; the upper bound keeps the
    // value within an int. A poll interrupted by a signal returns false like a timeout.
    const int ms = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 1 << 30));
    return ::poll(&item, 1, ms) > 0 && (item.revents & POLLIN) != 0;
}

void TFolderWatch::Rearm() {
    if (m_fd < 0)
        return;
    // Aligned because the bytes are read through inotify_event pointers below.
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN: nothing more waits
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The kernel sends this when the watch is gone, for example after the folder was
            // deleted. No more changes will arrive, so m_valid stays false.
            if ((event->mask & IN_IGNORED) != 0)
                m_valid = false;
            // Each record is the fixed header plus len bytes of name, padding included, so the
            // size differs from one to the next.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace vorlix::platform
