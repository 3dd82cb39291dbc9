// webcache.cpp - opening the web cache.
#include "newsweb/webcache.h"

#include "platform/clock.h"
#include "platform/files.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>
#include <vector>

namespace vorlix::newsweb {
namespace {

std::atomic<TWebCache*> g_webCache{nullptr};

storage::TDateTime LocalDateTime(std::chrono::system_clock::time_point when) {
    return storage::TimePointToDateTime(when +
                                        std::chrono::seconds(platform::LocalOffsetSeconds(when)));
}

// The index's lines "file name=URL".
std::map<std::string, std::string> ReadIndex(const std::string& path) {
    std::map<std::string, std::string> urls;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && equals > 0) {
            urls.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return urls;
}

// The URL and flags of a cache file's header; false when the file is shorter than a header.
bool ReadHeader(const std::string& path, std::string& url, std::int32_t& flags) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> header(TWebCache::kHeaderSize);
    if (!in.read(header.data(), static_cast<std::streamsize>(header.size()))) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    flags = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(bytes[TWebCache::kFlagsOffset]) |
        static_cast<std::uint32_t>(bytes[TWebCache::kFlagsOffset + 1]) << 8 |
        static_cast<std::uint32_t>(bytes[TWebCache::kFlagsOffset + 2]) << 16 |
        static_cast<std::uint32_t>(bytes[TWebCache::kFlagsOffset + 3]) << 24);
    const char* text = header.data() + TWebCache::kURLOffset;
    url.assign(text, strnlen(text, TWebCache::kURLSize - 1));
    return true;
}

} // namespace

TWebCache::TWebCache(std::string folder) : m_folder(std::move(folder)) {
    if (!m_folder.empty() && m_folder.back() == '\\') {
        m_folder.back() = '/';
    }
    if (m_folder.empty() || m_folder.back() != '/') {
        m_folder += '/';
    }
    platform::MakeFolderTree(m_folder);
    std::lock_guard guard(m_lock);
    Scan();
    try {
        WriteIndex();
    } catch (const std::exception&) {
        // The index is only a help for the listing: the entries stand without it.
    }
    m_lastIndexSave = storage::Now();
}

bool TWebCache::IsCacheFileName(const std::string& name) {
    if (name.size() != 35) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool dash = i % 9 == 8;
        if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

void TWebCache::Scan() {
    const std::map<std::string, std::string> urls = ReadIndex(m_folder + kIndexName);
    m_entries.clear();
    m_totalSize = 0;
    for (const platform::TSearchRec& file : platform::FindFiles(m_folder, "*", 0)) {
        if (!IsCacheFileName(file.Name)) {
            continue;
        }
        TCacheRecord record;
        record.FileName = file.Name;
        record.Size = file.Size;
        record.Stored = LocalDateTime(file.Time);
        std::string headerURL;
        ReadHeader(m_folder + file.Name, headerURL, record.Flags);
        const auto indexed = urls.find(file.Name);
        record.URL = indexed != urls.end() ? indexed->second : headerURL;
        m_totalSize += record.Size;
        m_entries.emplace(record.FileName, std::move(record));
    }
}

void TWebCache::WriteIndex() const {
    std::string text;
    for (const auto& [name, record] : m_entries) {
        text += name + "=" + record.URL + "\r\n";
    }
    platform::WriteFileAtomic(m_folder + kIndexName, text);
}

int TWebCache::EntryCount() const {
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_entries.size());
}

std::int64_t TWebCache::TotalSize() const {
    std::lock_guard guard(m_lock);
    return m_totalSize;
}

bool TWebCache::FindEntry(const std::string& fileName, TCacheRecord& record) const {
    std::lock_guard guard(m_lock);
    const auto it = m_entries.find(fileName);
    if (it == m_entries.end()) {
        return false;
    }
    record = it->second;
    return true;
}

TWebCache* WebCache() {
    return g_webCache.load();
}

void SetWebCache(TWebCache* cache) {
    g_webCache.store(cache);
}

} // namespace vorlix::newsweb
