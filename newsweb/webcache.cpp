// webcache.cpp - the web cache.
#include "newsweb/webcache.h"

#include "platform/files.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/urls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

namespace vorlix::newsweb {
namespace {

// Only a pointer to a cache that somebody else owns; nothing here deletes it. It is null until
// SetWebCache is called, so users test it, as the cache page does. Atomic because pages read it
// from several threads.
std::atomic<TWebCache*> g_webCache{nullptr};
// Zero stands for the default step of 1000 ms; see ReadWaitStep.
std::atomic<std::int64_t> g_readWaitStepMs{0};

constexpr auto kIndexSaveInterval = 1.0 / 24.0; // one hour, in days

std::chrono::milliseconds ReadWaitStep() {
    const std::int64_t ms = g_readWaitStepMs.load();
    return std::chrono::milliseconds(ms > 0 ? ms : 1000);
}

// ---- the header's fields, little-endian ---------------------------------------------------

using THeader = std::array<unsigned char, TFileCacheStream::kHeaderSize>;

// Starts at the highest byte and shifts down, so the result does not depend on the machine's byte
// order. The bytes 02 01 00 00 give 0x0102 = 258.
std::uint32_t GetUInt32(const THeader& header, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | header[offset + static_cast<std::size_t>(i)];
    }
    return value;
}

void PutUInt32(THeader& header, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        header[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The date is stored as the 8 bytes of a double, lowest first. The integer is rebuilt first and
// then reinterpreted bit for bit, which must mirror PutDate exactly.
storage::TDateTime GetDate(const THeader& header, std::size_t offset) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = bits << 8 | header[offset + static_cast<std::size_t>(i)];
    }
    return std::bit_cast<double>(bits);
}

void PutDate(THeader& header, std::size_t offset, storage::TDateTime value) {
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(value));
    for (std::size_t i = 0; i < 8; ++i) {
        header[offset + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

// strnlen bounds the read to the field, so a damaged header without a terminating zero cannot run
// on into what follows.
std::string GetURL(const THeader& header) {
    const char* text = reinterpret_cast<const char*>(header.data()) + TFileCacheStream::kURLOffset;
    return std::string(text, strnlen(text, TFileCacheStream::kURLSize - 1));
}

// The header of a cache file; false when the file is shorter than one.
bool ReadHeader(int fd, THeader& header, const std::string& path) {
    return platform::ReadAllAt(fd, reinterpret_cast<char*>(header.data()), header.size(), 0,
                               path) == header.size();
}

// Turns a file that cannot be opened or read into false, just like one that is too short. Scan
// treats both alike and deletes the file.
bool ReadHeaderOf(const std::string& path, THeader& header) {
    try {
        const platform::TFileHandle file =
            platform::OpenFile(path, platform::fmOpenRead | platform::fmShareDenyNone);
        return ReadHeader(file.Fd(), header, path);
    } catch (const std::system_error&) {
        return false;
    }
}

// The index's lines "file name=URL"; a line that names no cache file, whose URL does not hash
// to its name, or that a crash cut short (no line end), is passed over.
std::map<std::string, std::string> ReadIndex(const std::string& path) {
    std::map<std::string, std::string> urls;
    std::string text;
    try {
        text = platform::ReadWholeFile(path);
    } catch (const std::system_error&) {
        // No readable index is not an error: Scan then takes the addresses from the files'
        // headers.
        return urls;
    }
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, equals);
        std::string url = line.substr(equals + 1);
        // Hashing the address again catches lines that were damaged or cut. If a name occurs
        // twice, the later line wins, which suits a file that is appended to.
        if (TWebCache::IsCacheFileName(name) && TWebCache::CacheFileName(url) == name) {
            urls[std::move(name)] = std::move(url);
        }
    }
    return urls;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

// ---- the stream ----------------------------------------------------------------------------

TFileCacheStream::TFileCacheStream(std::string file, std::int32_t flags, std::string_view url,
                                   TMode mode)
    : m_file(std::move(file)), m_mode(mode) {
    // Zeroed, so a new file starts with use count 0, no last access and a URL field that ends in
    // zeros.
    THeader header{};
    if (mode == TMode::Create) {
        // The new copy is written under a name of its own. A file already stored under the final
        // name stays untouched until Keep renames this one over it.
        platform::TFileHandle handle = platform::OpenFile(
            m_file + TWebCache::kNewSuffix, platform::fmCreate | platform::fmShareDenyNone);
        PutDate(header, kCachedOffset, storage::Now());
        PutUInt32(header, kFlagsOffset, static_cast<std::uint32_t>(flags));
        // One byte of the field is left for the terminating zero. A longer address is cut here,
        // which is why the index, holding the whole one, is preferred in Scan.
        const std::string_view shown = url.substr(0, kURLSize - 1);
        std::memcpy(header.data() + kURLOffset, shown.data(), shown.size());
        platform::WriteAll(
            handle.Fd(),
            std::string_view(reinterpret_cast<const char*>(header.data()), header.size()),
            handle.Path());
        m_size = static_cast<std::int64_t>(kHeaderSize);
        m_handle = std::move(handle);
        return;
    }
    platform::TFileHandle handle =
        platform::OpenFile(m_file, platform::fmOpenReadWrite | platform::fmShareDenyNone);
    if (!ReadHeader(handle.Fd(), header, m_file)) {
        throw std::system_error(EILSEQ, std::generic_category(),
                                "The cache file " + m_file + " is shorter than its header");
    }
    // Each opening counts as a use. The whole header is read, changed and written back, so two
    // openings must not overlap; BeginRead makes them under the cache's lock.
    PutUInt32(header, kUseCountOffset, GetUInt32(header, kUseCountOffset) + 1);
    PutDate(header, kLastAccessOffset, storage::Now());
    PutUInt32(header, kFlagsOffset,
              GetUInt32(header, kFlagsOffset) | static_cast<std::uint32_t>(flags));
    platform::WriteAllAt(
        handle.Fd(), std::string_view(reinterpret_cast<const char*>(header.data()), header.size()),
        0, m_file);
    struct stat info {};
    if (::fstat(handle.Fd(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "fstat " + m_file);
    }
    m_size = info.st_size;
    // Reading starts behind the header, so callers see only the stored content, whereas m_size
    // includes the header.
    m_position = static_cast<std::int64_t>(kHeaderSize);
    m_handle = std::move(handle);
}

TFileCacheStream::~TFileCacheStream() {
    // A written file that was never kept is removed, so dropping the stream is enough to cancel a
    // write. The handle is closed before the file is deleted.
    const bool discard = m_mode == TMode::Create && !m_kept;
    m_handle.Close();
    if (discard) {
        platform::DeleteFileQuietly(m_file + TWebCache::kNewSuffix);
    }
}

void TFileCacheStream::Write(std::string_view bytes) {
    platform::WriteAll(m_handle.Fd(), bytes, m_handle.Path());
    m_size += static_cast<std::int64_t>(bytes.size());
}

// Reads at its own remembered position and advances it by what it got. At the end of the file it
// returns 0, which ends the loop in ReadRest.
std::size_t TFileCacheStream::Read(char* data, std::size_t size) {
    const std::size_t got = platform::ReadAllAt(m_handle.Fd(), data, size, m_position, m_file);
    m_position += static_cast<std::int64_t>(got);
    return got;
}

std::string TFileCacheStream::ReadRest() {
    std::string rest;
    std::array<char, 65536> block;
    while (const std::size_t got = Read(block.data(), block.size())) {
        rest.append(block.data(), got);
    }
    return rest;
}

// Makes the written copy the stored one. Throws on failure, after removing the partial file, so
// the earlier copy under the final name is still there for EndWrite to restore.
void TFileCacheStream::Keep() {
    const std::string written = m_file + TWebCache::kNewSuffix;
    try {
        // The data must reach the disk before the rename. In the other order a crash could leave
        // the final name on a file whose content is incomplete.
        platform::FlushFile(m_handle.Fd(), written);
        m_handle.Close();
        platform::RenameFile(written, m_file);
    } catch (...) {
        m_handle.Close();
        platform::DeleteFileQuietly(written);
        m_kept = true; // nothing left to discard
        throw;
    }
    m_kept = true;
}

// ---- the cache -----------------------------------------------------------------------------

TWebCache::TWebCache(std::string folder) : m_folder(std::move(folder)) {
    // Backslashes become slashes and one slash is added at the end, so "data\web" turns into
    // "data/web/". All paths below simply append a file name to it.
    for (char& c : m_folder) {
        if (c == '\\') {
            c = '/';
        }
    }
    if (m_folder.empty() || m_folder.back() != '/') {
        m_folder += '/';
    }
    platform::MakeFolderTree(m_folder);
    // Scan and WriteIndex work on the shared tables and expect the lock to be held.
    std::lock_guard guard(m_lock);
    Scan();
    try {
        WriteIndex();
    } catch (const std::exception& e) {
        // The index is only a help for the listing: the entries stand without it.
        runtime::LogException(e, "TWebCache.Create(" + m_folder + ")");
    }
}

// The address is put in upper case before hashing, so two addresses that differ only in letter
// case share one entry and replace each other.
std::string TWebCache::CacheFileName(std::string_view url) {
    return storage::HashText128(storage::UpperCase(url));
}

// The form is four groups of eight hex digits joined by dashes, 4 * 8 + 3 = 35 characters.
bool TWebCache::IsCacheFileName(const std::string& name) {
    if (name.size() != 35) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Positions 8, 17 and 26 leave the remainder 8 and must hold the dashes; all others must
        // be hex digits.
        const bool dash = i % 9 == 8;
        if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// Rebuilds the tables from the files themselves; the index only supplies full addresses. Files
// whose names do not fit the cache's patterns are left alone, so the index itself and foreign
// files survive the scan.
void TWebCache::Scan() {
    const std::map<std::string, std::string> urls = ReadIndex(m_folder + kIndexName);
    m_entries.clear();
    m_byAge.clear();
    m_totalSize = 0;
    for (const platform::TSearchRec& file :
         platform::FindFiles(m_folder, "*", platform::faHidden)) {
        const std::string path = m_folder + file.Name;
        // What a crash left: a write not yet kept, a half-written index.
        if ((EndsWith(file.Name, kNewSuffix) &&
             IsCacheFileName(file.Name.substr(0, file.Name.size() - 4))) ||
            (file.Name.starts_with(std::string(".") + kIndexName + ".") &&
             EndsWith(file.Name, ".tmp"))) {
            platform::DeleteFileQuietly(path);
            continue;
        }
        if (!IsCacheFileName(file.Name)) {
            continue;
        }
        THeader header{};
        // A file without a complete, readable header cannot be served, so it is deleted instead of
        // being entered.
        if (!ReadHeaderOf(path, header)) {
            platform::DeleteFileQuietly(path);
            continue;
        }
        TCacheRecord record;
        record.FileName = file.Name;
        record.Size = file.Size;
        record.Stored = storage::UTCToLocal(storage::TimePointToDateTime(file.Time));
        record.Flags = static_cast<std::int32_t>(GetUInt32(header, TFileCacheStream::kFlagsOffset));
        const auto indexed = urls.find(file.Name);
        // The header's address may be cut to the size of its field. The index line, already
        // checked against the file name, is used first.
        record.URL = indexed != urls.end() ? indexed->second : GetURL(header);
        AddEntry(std::move(record));
    }
}

// Writes one line per entry, oldest first. The file is replaced as a whole, which also drops the
// lines of entries that are gone. Needs the lock.
void TWebCache::WriteIndex() {
    std::string text;
    for (const auto& [stored, name] : m_byAge) {
        text += name + "=" + m_entries.at(name).URL + "\r\n";
    }
    platform::WriteFileAtomic(m_folder + kIndexName, text, 0644);
    // Set only after the write succeeded, so after a failure the hourly rewrite stays due and the
    // next EndWrite tries again.
    m_lastIndexSave = storage::Now();
}

// Adds one line without rewriting the index. Lines for removed or replaced entries remain until
// the next rewrite; ReadIndex copes with repeats, and Scan looks up only names that exist as
// files.
void TWebCache::AppendIndexLine(const std::string& name, const std::string& url) {
    const std::string path = m_folder + kIndexName;
    platform::TTextFile file;
    try {
        storage::TAFSDatabase* database = storage::MessageDatabase();
        if (database != nullptr) {
            if (!database->AppendTextFile(file, path)) {
                return;
            }
        } else {
            file.OpenAppend(platform::OpenFileRetrying(path, platform::fmOpenWrite |
                                                                 platform::fmShareExclusive));
        }
        file.WriteLine(name + "=" + url);
        file.Close();
    } catch (const std::exception& e) {
        // A missing line is mended by the next rewrite; the entry's header holds its URL.
        runtime::LogException(e, "TWebCache.EndWrite(" + url + ")");
    }
}

// The only way into the tables. It keeps three things in step: the entries by name, the set
// ordered by age, and the byte total. An entry of the same name is taken out first, or its size
// would be counted twice.
void TWebCache::AddEntry(TCacheRecord record) {
    const auto existing = m_entries.find(record.FileName);
    if (existing != m_entries.end()) {
        RemoveEntry(existing, false);
    }
    m_totalSize += record.Size;
    m_byAge.emplace(record.Stored, record.FileName);
    // The name is copied into the key before the record is moved into the value, as the pair
    // builds its first member first.
    m_entries.emplace(record.FileName, std::move(record));
}

// The counterpart of AddEntry. Callers make sure that nobody is reading the entry. Without
// deleteFile only the tables change and the file stays on disk.
void TWebCache::RemoveEntry(std::map<std::string, TCacheRecord>::iterator entry, bool deleteFile) {
    if (deleteFile) {
        platform::DeleteFileQuietly(m_folder + entry->first);
    }
    m_totalSize -= entry->second.Size;
    m_byAge.erase({entry->second.Stored, entry->first});
    // Must come last: the lines above still read size, time and name from the entry that this
    // destroys.
    m_entries.erase(entry);
}

// Starts a new copy, or returns null when the address is already being written, is being read, or
// its file cannot be created. A caller that gets a stream must hand it to EndWrite; until then the
// name stays marked as being written and readers wait for it.
std::unique_ptr<TFileCacheStream> TWebCache::BeginWrite(const std::string& url,
                                                        std::int32_t flags) {
    const std::string name = CacheFileName(url);
    std::lock_guard guard(m_lock);
    if (const storage::TConfig* config = runtime::ServerConfig(); config != nullptr) {
        // The setting is in megabytes and is widened before the multiplication: 4096 gives
        // 4294967296 bytes, which 32 bits could not hold. Without a configuration the previous
        // limit stays in force.
        m_sizeLimit = static_cast<std::int64_t>(config->Settings()->m_WebCacheSize) * 1048576;
    }
    if (m_writing.contains(name)) {
        return nullptr;
    }
    const auto existing = m_entries.find(name);
    if (existing != m_entries.end() && existing->second.Readers > 0) {
        return nullptr;
    }
    std::unique_ptr<TFileCacheStream> stream;
    try {
        stream = std::make_unique<TFileCacheStream>(m_folder + name, flags, url,
                                                    TFileCacheStream::TMode::Create);
    } catch (const std::exception& e) {
        runtime::LogException(e, "TWebCache.BeginWrite(" + url + ")");
        return nullptr;
    }
    std::optional<TCacheRecord> replaced;
    if (existing != m_entries.end()) {
        // Out of sight while the new copy is written; its file stays until that is kept.
        replaced = existing->second;
        RemoveEntry(existing, false);
    }
    // The mark holds the record being replaced, or nothing for a new address. EndWrite takes it
    // back from here if the new copy fails.
    m_writing.emplace(name, std::move(replaced));
    // The size of the new copy is not known yet, so room is made for a fixed reserve. The copy
    // being replaced is out of the tables by now and cannot be chosen for deletion.
    if (m_sizeLimit < m_totalSize + kHeadroom) {
        FreeSpaceLocked();
    }
    return stream;
}

// Ends what BeginWrite began, in every case: the mark is removed first, then either the new copy
// becomes the entry or the replaced one comes back. Failures are logged and not thrown.
void TWebCache::EndWrite(const std::string& url, std::unique_ptr<TFileCacheStream> stream,
                         std::int32_t flags, bool keep) {
    const std::string name = CacheFileName(url);
    std::unique_lock guard(m_lock);
    std::optional<TCacheRecord> replaced;
    if (const auto writing = m_writing.find(name); writing != m_writing.end()) {
        replaced = std::move(writing->second);
        m_writing.erase(writing);
    }
    // Waiting readers are woken here but cannot go on until the lock is released at the end. They
    // therefore find the finished entry or the restored one, never the gap between.
    m_written.notify_all();
    // The copy being replaced is the entry again when no new one takes its place.
    const auto restore = [&] {
        // The old record is only put back if its file still exists; otherwise the entry would
        // point at nothing.
        if (replaced && platform::FileExists(m_folder + name)) {
            AddEntry(std::move(*replaced));
        }
    };
    if (!stream || !keep) {
        stream.reset(); // deletes what it wrote
        restore();
        return;
    }
    try {
        stream->Keep();
    } catch (const std::exception& e) {
        runtime::LogException(e, "TWebCache.EndWrite(" + url + ")");
        restore();
        return;
    }
    TCacheRecord record;
    record.FileName = name;
    record.URL = url;
    record.Flags = flags;
    record.Size = stream->Size();
    record.Stored = storage::Now();
    AddEntry(std::move(record));
    stream.reset();
    runtime::LogEvent(runtime::lcHTTPServers, 0, "Cached " + url);
    // Dates count in days, so the difference compares directly with 1/24. Within the hour one line
    // is appended; after it the whole index is rewritten, which includes the new entry.
    if (storage::Now() - m_lastIndexSave > kIndexSaveInterval) {
        try {
            WriteIndex();
        } catch (const std::exception& e) {
            runtime::LogException(e, "TWebCache.SaveIndex");
        }
    } else {
        AppendIndexLine(name, url);
    }
}

// Returns a stream on a copy that fits the flags and is not older than notBefore, otherwise null.
// An unfit copy is deleted on the way unless somebody is reading it. Each stream must go back
// through EndRead, since the reader count keeps the entry from being removed or replaced.
std::unique_ptr<TFileCacheStream> TWebCache::BeginRead(const std::string& url, std::int32_t flags,
                                                       storage::TDateTime notBefore) {
    const std::string name = CacheFileName(url);
    std::unique_lock guard(m_lock);
    // The lock is released while waiting, so the writer can finish. The entry must therefore be
    // looked up only afterwards. The longest wait is the step times kReadWaitSteps.
    if (!m_written.wait_for(guard, ReadWaitStep() * kReadWaitSteps,
                            [&] { return !m_writing.contains(name); })) {
        return nullptr; // still being written
    }
    const auto entry = m_entries.find(name);
    if (entry == m_entries.end()) {
        return nullptr;
    }
    TCacheRecord& record = entry->second;
    // Flags of 0 accept any copy; otherwise one common bit is enough. Asking for 6 fits a record
    // with 2, because 2 & 6 is not 0.
    const bool matches = flags == 0 || (record.Flags & flags) != 0;
    if (matches && record.Stored >= notBefore) {
        try {
            auto stream = std::make_unique<TFileCacheStream>(m_folder + name, flags, url,
                                                             TFileCacheStream::TMode::Open);
            ++record.Readers;
            return stream;
        } catch (const std::exception& e) {
            runtime::LogException(e, "TWebCache.BeginRead(" + url + ")");
            // A file that cannot be opened is useless, so entry and file go, unless an earlier
            // reader still has it open.
            if (record.Readers == 0) {
                RemoveEntry(entry, true);
            }
            return nullptr;
        }
    }
    if (record.Readers == 0) {
        RemoveEntry(entry, true);
    }
    return nullptr;
}

// Gives back what BeginRead handed out. The count is lowered and the file closed under the same
// lock, so no other call can remove the file in between.
void TWebCache::EndRead(const std::string& url, std::unique_ptr<TFileCacheStream> stream) {
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.find(CacheFileName(url));
    if (entry != m_entries.end() && entry->second.Readers > 0) {
        --entry->second.Readers;
    }
    stream.reset();
}

storage::TDateTime TWebCache::GetCachedTime(const std::string& url) {
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.find(CacheFileName(url));
    // Zero means that the address is not cached. As a date it is older than any real copy.
    return entry == m_entries.end() ? 0 : entry->second.Stored;
}

// Returns false only for an address without an entry. When the entry exists but its file is
// missing or too short, it throws instead. The values come from the file and not from the record,
// because use count and last access are kept only there.
bool TWebCache::GetFileInfo(const std::string& url, TCacheFileInfo& info) {
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.find(CacheFileName(url));
    if (entry == m_entries.end()) {
        return false;
    }
    const std::string path = m_folder + entry->first;
    const platform::TFileHandle file =
        platform::OpenFile(path, platform::fmOpenRead | platform::fmShareDenyNone);
    THeader header{};
    if (!ReadHeader(file.Fd(), header, path)) {
        throw std::system_error(EILSEQ, std::generic_category(),
                                "The cache file " + path + " is shorter than its header");
    }
    struct stat status {};
    if (::fstat(file.Fd(), &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "fstat " + path);
    }
    info.UseCount = static_cast<std::int32_t>(GetUInt32(header, TFileCacheStream::kUseCountOffset));
    info.LastAccess = GetDate(header, TFileCacheStream::kLastAccessOffset);
    info.Cached = GetDate(header, TFileCacheStream::kCachedOffset);
    info.Flags = static_cast<std::int32_t>(GetUInt32(header, TFileCacheStream::kFlagsOffset));
    info.Size = status.st_size;
    return true;
}

// False covers both an unknown address and one that is being read; in the second case the entry
// stays.
bool TWebCache::DeleteFile(const std::string& url) {
    std::lock_guard guard(m_lock);
    const auto entry = m_entries.find(CacheFileName(url));
    if (entry == m_entries.end() || entry->second.Readers > 0) {
        return false;
    }
    RemoveEntry(entry, true);
    return true;
}

void TWebCache::FreeSpace() {
    std::lock_guard guard(m_lock);
    FreeSpaceLocked();
}

// Deletes the oldest copies until limit and reserve fit. With a limit of 100, a reserve of 10 and
// a total of 95 it goes on until the total is 90 or less. Copies being read are skipped, so the
// total may stay above that. Needs the lock.
void TWebCache::FreeSpaceLocked() {
    for (auto age = m_byAge.begin();
         m_sizeLimit < m_totalSize + kHeadroom && age != m_byAge.end();) {
        const auto entry = m_entries.find(age->second);
        // Advance before removing: RemoveEntry erases this element from m_byAge, which would leave
        // the iterator invalid.
        ++age;
        if (entry->second.Readers == 0) {
            RemoveEntry(entry, true);
        }
    }
}

void TWebCache::SaveIndex() {
    std::lock_guard guard(m_lock);
    WriteIndex();
}

// Hosts that differ only in letter case are listed once, in the spelling met first. The order is
// that of the hashed file names, so callers sort the list.
void TWebCache::ListHosts(platform::TStrings& list) {
    std::lock_guard guard(m_lock);
    std::set<std::string> seen;
    for (const auto& [name, record] : m_entries) {
        const std::string host = storage::GetURLHost(record.URL);
        if (seen.insert(storage::UpperCase(host)).second) {
            list.Add(host);
        }
    }
}

// Adds to the list without clearing it, so a caller can collect several masks. An address that
// fits two masks is added twice.
void TWebCache::ListHostURLs(platform::TStrings& list, std::string_view host,
                             std::string_view mask) {
    std::lock_guard guard(m_lock);
    for (const auto& [name, record] : m_entries) {
        if (storage::GetURLHost(record.URL) == host && storage::MatchWildcard(record.URL, mask)) {
            list.Add(record.URL);
        }
    }
}

int TWebCache::EntryCount() const {
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_entries.size());
}

std::int64_t TWebCache::TotalSize() const {
    std::lock_guard guard(m_lock);
    return m_totalSize;
}

std::int64_t TWebCache::SizeLimit() const {
    std::lock_guard guard(m_lock);
    return m_sizeLimit;
}

// Takes the file name, as CacheFileName makes it, and not the address. The record is copied out,
// so the caller can use it after the lock is gone; it is left untouched when nothing is found.
bool TWebCache::FindEntry(const std::string& fileName, TCacheRecord& record) const {
    std::lock_guard guard(m_lock);
    const auto it = m_entries.find(fileName);
    if (it == m_entries.end()) {
        return false;
    }
    record = it->second;
    return true;
}

// Applies to all caches, as the step is shared. Zero or a negative step brings back the default of
// one second.
void TWebCache::SetReadWaitStepForTest(std::chrono::milliseconds step) {
    g_readWaitStepMs.store(step.count());
}

TWebCache* WebCache() {
    return g_webCache.load();
}

// Does not delete the cache that was set before. Whoever owns a cache must clear or replace this
// pointer before destroying it.
void SetWebCache(TWebCache* cache) {
    g_webCache.store(cache);
}

} // namespace vorlix::newsweb
