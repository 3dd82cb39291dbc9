// webcache.h - the web cache: copies of web replies kept as files in one folder. One cache per
// process, made by start-up on its folder (the registry's WebCachePath, else "cache/" below the
// database directory) and kept until the process ends (WebCache). The proxy stores the replies
// of cacheable requests and serves fresh copies; the crawlers store every page they fetch; the
// console and the administrator's pages list entries, show and delete them.
//
// A cache file is named by HashText128 of the upper-cased URL (so the URL's letter case does not
// matter) and holds a 260-byte header, little-endian: the use count (offset 0), the last access
// (4) and the time cached (12) as day counts from 30 December 1899 in local time, the writer's
// flags (20; 0 the proxy, 1 a crawler, readers' flags OR-ed in), zeros, the URL (132, at most
// 127 characters, zero-terminated); the reply follows from 260 on exactly as received. The text
// file "index" holds a "name=URL" line per entry: appended on each kept write, rewritten whole
// (through a temporary file) when the cache opens and at most hourly.
//
// What callers can rely on:
//   - Every operation takes the cache's lock; a stream is used outside it by one thread.
//   - A write goes to the file's name + ".new" and takes the entry's name only when it is kept
//     (EndWrite), in one rename: a crash or a failed write never leaves half a reply under an
//     entry's name, and a replacement that cannot be put in place leaves the old copy. One
//     writer per URL; no write while the entry has readers.
//   - Readers keep their file from eviction, deletion and replacement until EndRead. A reader
//     waits (up to 30 seconds) for a writer of its URL and then gets the new entry.
//   - Eviction takes the oldest entries by the time they were stored, passing over those with
//     readers, until the total is 100,000 bytes under the limit (the configuration's
//     WebCacheSize megabytes; 100,000,000 bytes until the first write).
//   - Opening removes what a crash may have left: ".new" files, the index's temporary file and
//     cache files shorter than their header. An entry the index lacks gets its URL from its
//     header.
#pragma once

#include "platform/files.h"
#include "platform/stringlist.h"
#include "storage/datetime.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vorlix::newsweb {

// Writers' flags.
inline constexpr std::int32_t kCacheByProxy = 0;
inline constexpr std::int32_t kCacheByCrawler = 1;

// One entry in memory.
struct TCacheRecord {
    std::string FileName;
    std::string URL;
    storage::TDateTime Stored = 0; // local time; the file's time for entries found at opening
    std::int64_t Size = 0;         // header included
    int Readers = 0;
    std::int32_t Flags = 0;
};

// What GetFileInfo reads of an entry's file.
struct TCacheFileInfo {
    std::int32_t UseCount = 0;
    storage::TDateTime Cached = 0;
    storage::TDateTime LastAccess = 0;
    std::int64_t Size = 0; // header included
    std::int32_t Flags = 0;
};

// A stream over one cache file. Create mode writes a new file (the name + ".new") with a fresh
// header and stands after it; Open mode opens the file for reading, counts the use, stamps the
// access time, ORs the flags into the header and stands after it. The constructor throws
// std::system_error when the file cannot be made or opened. A written stream that is destroyed
// without Keep removes its file.
class TFileCacheStream {
public:
    enum class TMode { Create, Open };
    // Header layout.
    static constexpr std::size_t kHeaderSize = 260;
    static constexpr std::size_t kUseCountOffset = 0;
    static constexpr std::size_t kLastAccessOffset = 4;
    static constexpr std::size_t kCachedOffset = 12;
    static constexpr std::size_t kFlagsOffset = 20;
    static constexpr std::size_t kURLOffset = 132;
    static constexpr std::size_t kURLSize = 128;

    TFileCacheStream(std::string file, std::int32_t flags, std::string_view url, TMode mode);
    ~TFileCacheStream();
    TFileCacheStream(const TFileCacheStream&) = delete;
    TFileCacheStream& operator=(const TFileCacheStream&) = delete;

    // Create mode: appends bytes; throws std::system_error when they cannot be written.
    void Write(std::string_view bytes);
    // Open mode: the next bytes of the reply; 0 at its end.
    std::size_t Read(char* data, std::size_t size);
    // The whole reply that remains, read to its end.
    std::string ReadRest();
    // The file's size, header included.
    std::int64_t Size() const { return m_size; }
    const std::string& FileName() const { return m_file; }

private:
    friend class TWebCache;
    // Create mode: flushes the file and renames it over the entry's name. Throws when it cannot
    // (the new file is then removed and the old one stays).
    void Keep();

    std::string m_file; // the entry's host path
    TMode m_mode;
    platform::TFileHandle m_handle;
    std::int64_t m_size = 0;
    std::int64_t m_position = 0; // reading
    bool m_kept = false;
};

class TWebCache {
public:
    static constexpr const char* kIndexName = "index";
    static constexpr const char* kNewSuffix = ".new";
    // Eviction leaves this much room under the limit.
    static constexpr std::int64_t kHeadroom = 100000;
    static constexpr std::int64_t kFirstSizeLimit = 100000000;
    // How long a reader waits for a writer of its URL, in steps.
    static constexpr int kReadWaitSteps = 30;

    // folder: a host folder (the final "/" is optional). Throws std::system_error when the
    // folder cannot be made.
    explicit TWebCache(std::string folder);
    TWebCache(const TWebCache&) = delete;
    TWebCache& operator=(const TWebCache&) = delete;

    // The folder, ending in "/".
    const std::string& Folder() const { return m_folder; }
    // The file name of a URL.
    static std::string CacheFileName(std::string_view url);
    // Whether a file name has the cache's form: four groups of 8 hexadecimal digits joined by
    // "-".
    static bool IsCacheFileName(const std::string& name);

    // A stream to write the reply of a URL into; null when the URL is being written, its entry
    // has readers, or the file cannot be made. Hand it back through EndWrite.
    std::unique_ptr<TFileCacheStream> BeginWrite(const std::string& url, std::int32_t flags);
    // keep: the reply becomes the URL's entry ("Cached <URL>" logged); else its file goes.
    void EndWrite(const std::string& url, std::unique_ptr<TFileCacheStream> stream,
                  std::int32_t flags, bool keep);
    // A stream standing at the reply of the URL's entry; null when there is none, or when it
    // was stored before notBefore or its flags share no bit with flags (flags 0 takes any):
    // such an entry is removed unless it has readers. Hand it back through EndRead.
    std::unique_ptr<TFileCacheStream> BeginRead(const std::string& url, std::int32_t flags,
                                                storage::TDateTime notBefore = 0);
    void EndRead(const std::string& url, std::unique_ptr<TFileCacheStream> stream);

    // The time the URL's entry was stored; 0 when there is none.
    storage::TDateTime GetCachedTime(const std::string& url);
    // The header and size of the URL's entry; false when there is none. Throws
    // std::system_error when its file cannot be read.
    bool GetFileInfo(const std::string& url, TCacheFileInfo& info);
    // Removes the URL's entry and its file; false when there is none or it has readers.
    bool DeleteFile(const std::string& url);
    // Evicts until the total is kHeadroom under the limit (see above).
    void FreeSpace();
    // Rewrites "index" whole.
    void SaveIndex();
    // The host of every entry's URL, once each (letter case ignored), added to list.
    void ListHosts(platform::TStrings& list);
    // Every entry's URL whose host is host (exactly) and which matches the wildcard mask.
    void ListHostURLs(platform::TStrings& list, std::string_view host, std::string_view mask);

    int EntryCount() const;
    std::int64_t TotalSize() const;
    std::int64_t SizeLimit() const;
    // A copy of the entry of that file name; false when there is none.
    bool FindEntry(const std::string& fileName, TCacheRecord& record) const;

    // The step of BeginRead's wait (one second; zero restores it).
    static void SetReadWaitStepForTest(std::chrono::milliseconds step);

private:
    void Scan();
    void WriteIndex();
    void AddEntry(TCacheRecord record);
    // Drops the entry from memory (and its file, with deleteFile).
    void RemoveEntry(std::map<std::string, TCacheRecord>::iterator entry, bool deleteFile);
    void FreeSpaceLocked();
    void AppendIndexLine(const std::string& name, const std::string& url);

    mutable std::mutex m_lock;
    std::condition_variable m_written; // a write ended
    std::string m_folder;
    std::map<std::string, TCacheRecord> m_entries;                // by file name
    std::set<std::pair<storage::TDateTime, std::string>> m_byAge; // oldest first
    // The file names being written, each with the entry it replaces (kept on disk until the
    // new copy is, and back in sight when the write is discarded or fails).
    std::map<std::string, std::optional<TCacheRecord>> m_writing;
    std::int64_t m_totalSize = 0;
    std::int64_t m_sizeLimit = kFirstSizeLimit;
    storage::TDateTime m_lastIndexSave = 0;
};

// The process's web cache; nullptr before start-up made it.
TWebCache* WebCache();
void SetWebCache(TWebCache* cache);

} // namespace vorlix::newsweb
