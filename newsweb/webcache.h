// webcache.h - the web cache: copies of web replies kept as files in one folder, each a fixed
// 260-byte header (use count, last access, time cached, flags, the URL) followed by the reply
// as received, and a text file "index" of "file name=URL" lines. One cache per process, made by
// start-up on its folder and kept until the process ends (WebCache).
//
// What is here so far is what start-up needs: opening the cache makes the folder when missing,
// reads the entries that are there (URL from the index, else from the file's header; time
// cached from the file; size) and writes the index anew. Storing and serving entries come with
// the proxy. Every operation takes the cache lock.
#pragma once

#include "storage/datetime.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vorlix::newsweb {

// One entry in memory.
struct TCacheRecord {
    std::string FileName;
    std::string URL;
    storage::TDateTime Stored = 0;
    std::int64_t Size = 0; // header included
    int Readers = 0;
    std::int32_t Flags = 0;
};

class TWebCache {
public:
    // Size of a cache file's header, and where its fields lie.
    static constexpr std::size_t kHeaderSize = 260;
    static constexpr std::size_t kFlagsOffset = 20;
    static constexpr std::size_t kURLOffset = 132;
    static constexpr std::size_t kURLSize = 128;
    static constexpr const char* kIndexName = "index";

    // folder: a host folder (the final "/" is optional). Throws std::system_error when the
    // folder cannot be made.
    explicit TWebCache(std::string folder);
    TWebCache(const TWebCache&) = delete;
    TWebCache& operator=(const TWebCache&) = delete;

    // The folder, ending in "/".
    const std::string& Folder() const { return m_folder; }
    int EntryCount() const;
    std::int64_t TotalSize() const;
    // A copy of the entry of that file name; false when there is none.
    bool FindEntry(const std::string& fileName, TCacheRecord& record) const;
    // Whether a file name has the cache's form: four groups of 8 hexadecimal digits joined by
    // "-".
    static bool IsCacheFileName(const std::string& name);

private:
    void Scan();
    void WriteIndex() const;

    mutable std::mutex m_lock;
    std::string m_folder;
    std::map<std::string, TCacheRecord> m_entries; // by file name
    std::int64_t m_totalSize = 0;
    storage::TDateTime m_lastIndexSave = 0;
};

// The process's web cache; nullptr before start-up made it.
TWebCache* WebCache();
void SetWebCache(TWebCache* cache);

} // namespace vorlix::newsweb
