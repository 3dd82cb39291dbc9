// crawler.cpp - the web crawlers: URLs and pages, the site index and site map, the link and
// word scanner, the crawler threads and their scheduler.
#include "newsweb/crawler.h"

#include "newsweb/httpreq.h"
#include "newsweb/webcache.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/datetime.h"
#include "storage/mailbase.h"
#include "storage/misc.h"
#include "storage/misclists.h"
#include "storage/urls.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace vorlix::newsweb {

namespace {

// One lock for every site map and site index (their lists and reference counts).
std::recursive_mutex& CrawlerLock() {
    // The lock is recursive because its holders call methods that take it again: OpenSiteIndex
    // calls LoadFromBytes, and CloseSiteIndex calls SaveToBytes, which goes through Pages. A plain
    // mutex would deadlock there.
    static std::recursive_mutex lock;
    return lock;
}

std::string Lower(std::string_view text) {
    return storage::LowerCase(text);
}

// Position of a text ignoring case, or npos.
std::size_t FindText(std::string_view text, std::string_view part, std::size_t from = 0) {
    // An empty part matches nothing. The loop below compares i plus the part's size with the
    // text's size, so it needs no unsigned subtraction that could wrap.
    if (part.empty() || text.size() < part.size())
        return std::string_view::npos;
    for (std::size_t i = from; i + part.size() <= text.size(); ++i) {
        if (platform::SameText(text.substr(i, part.size()), part))
            return i;
    }
    return std::string_view::npos;
}

// Bytes from 0x80 up count as letters, so that words in UTF-8 or an 8-bit character set are not
// torn apart at their accented letters.
bool IsWordByte(unsigned char c) {
    return std::isalnum(c) != 0 || c >= 0x80;
}

} // namespace

// ---- URLs and pages ------------------------------------------------------------------------

std::string ResolveURL(std::string_view base, std::string_view link) {
    // A colon anywhere in the link makes it count as complete, and it is returned unchanged.
    if (link.find(':') != std::string_view::npos)
        return std::string(link);
    const std::size_t colon = base.find(':');
    const std::string scheme(colon == std::string_view::npos ? std::string_view()
                                                             : base.substr(0, colon + 1));
    if (link.find("//") != std::string_view::npos)
        return scheme + std::string(link);
    const std::size_t slashes = base.find("//");
    const std::size_t hostStart = slashes == std::string_view::npos ? 0 : slashes + 2;
    const std::size_t hostEnd = base.find('/', hostStart);
    if (!link.empty() && link.front() == '/') {
        const std::string host(base.substr(hostStart, hostEnd == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : hostEnd - hostStart));
        return scheme + "//" + host + std::string(link);
    }
    std::string folder(base);
    // A base without a path stands for its host's root: the link goes after the host.
    if (hostEnd == std::string_view::npos)
        folder += '/';
    std::string rest(link);
    while (rest.starts_with("..\\")) {
        rest.erase(0, 3);
        if (std::count(folder.begin(), folder.end(), '/') > 3 && folder.back() == '/') {
            folder.pop_back();
            folder.erase(folder.rfind('/') + 1);
        }
    }
    folder.erase(folder.rfind('/') + 1);
    return folder + rest;
}

// Works on the start of a page as text. The title is what stands between the TITLE tags, or
// everything after the opening tag if it is never closed. The summary is the visible text from the
// BODY tag on, with tags removed and runs of blanks folded into one.
void PageTitleAndSummary(std::string_view text, std::string& title, std::string& summary) {
    title.clear();
    summary.clear();
    const std::size_t open = FindText(text, "<TITLE>");
    if (open != std::string_view::npos) {
        const std::size_t start = open + 7;
        const std::size_t close = FindText(text, "</TITLE>", start);
        title = std::string(text.substr(
            start, close == std::string_view::npos ? std::string_view::npos : close - start));
    }
    std::string page(text);
    // The entity is replaced by as many blanks as it has characters, so the text keeps its length
    // and the search can go on right behind it. The loop below folds the six blanks into one.
    for (std::size_t at = FindText(page, "&nbsp;"); at != std::string::npos;
         at = FindText(page, "&nbsp;", at + 6))
        page.replace(at, 6, "      ");
    // The position is that of the "<" itself, so the BODY tag's attributes are skipped like those
    // of the other tags. Without a BODY tag the scan starts at the top of the text.
    std::size_t from = FindText(page, "<BODY");
    if (from == std::string::npos)
        from = 0;
    bool inTag = false;
    // An empty summary counts as ending in a blank, which keeps it from starting with one.
    const auto lastIsBlank = [&summary] {
        return summary.empty() || static_cast<unsigned char>(summary.back()) <= ' ';
    };
    for (std::size_t i = from; i < page.size() && summary.size() < kMaxSummary; ++i) {
        const char c = page[i];
        if (c == '<') {
            inTag = true;
        } else if (c == '>' && inTag) {
            inTag = false;
            // The end of a tag stands for a blank, so that neighbouring cells do not run together:
            // "a</td><td>b" gives "a b".
            if (!lastIsBlank())
                summary += ' ';
        } else if (!inTag) {
            if (static_cast<unsigned char>(c) <= ' ') {
                if (!lastIsBlank())
                    summary += ' ';
            } else {
                summary += c;
            }
        }
    }
    // A summary cut at its limit loses the word it cut into.
    if (summary.size() < kMaxSummary)
        return;
    // Drops characters from the end until one is neither a letter, a digit nor a quote. The blank
    // before the cut word stays; a summary that is one unbroken word ends up empty.
    while (!summary.empty()) {
        const unsigned char c = static_cast<unsigned char>(summary.back());
        if (std::isalnum(c) == 0 && c != '"' && c != '\'')
            break;
        summary.pop_back();
    }
}

std::string MaskURLPassword(std::string_view url) {
    const std::size_t slashes = url.find("//");
    const std::size_t start = slashes == std::string_view::npos ? 0 : slashes + 2;
    const std::size_t end = url.find('/', start);
    // The search stops at the end of the host part, so an "@" in the path is not taken for the end
    // of a login. The last "@" counts, so a password that contains one is masked whole.
    const std::size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start)
        return std::string(url);
    const std::size_t colon = url.find(':', start);
    // A first colon behind the "@" belongs to the port, as in "joe@host:80", and there is no
    // password to mask.
    if (colon == std::string_view::npos || colon > at)
        return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "*****" + std::string(url.substr(at));
}

// ---- the site index --------------------------------------------------------------------------

void TSiteIndexEntry::AddWord(std::int32_t hash) {
    std::lock_guard guard(m_lock);
    if (m_words.size() == m_words.capacity())
        m_words.reserve(m_words.size() + 64); // grown by 256 bytes at a time
    m_words.push_back(hash);
}

void TSiteIndexEntry::Clear() {
    std::lock_guard guard(m_lock);
    m_words.clear();
}

// A word is stored once for each time it occurs, so this count is its frequency on the page.
// Search uses it as a score, and 0 means that the page lacks the word.
int TSiteIndexEntry::CountWord(std::int32_t hash) const {
    std::lock_guard guard(m_lock);
    return static_cast<int>(std::count(m_words.begin(), m_words.end(), hash));
}

std::vector<std::int32_t> TSiteIndexEntry::Words() const {
    std::lock_guard guard(m_lock);
    return m_words;
}

void TSiteIndexEntry::SetWords(std::vector<std::int32_t> words) {
    std::lock_guard guard(m_lock);
    m_words = std::move(words);
}

void TSiteIndexEntry::SetTitleAndSummary(std::string title, std::string summary) {
    std::lock_guard guard(m_lock);
    m_title = std::move(title);
    m_summary = std::move(summary);
}

std::string TSiteIndexEntry::Title() const {
    std::lock_guard guard(m_lock);
    return m_title;
}

std::string TSiteIndexEntry::Summary() const {
    std::lock_guard guard(m_lock);
    return m_summary;
}

// Returns the one entry of this URL, ignoring case. A known page keeps its entry but loses its
// words, since the caller is about to scan it again; otherwise each crawl would add to the counts.
// The old title and summary stay until SetTitleAndSummary replaces them.
std::shared_ptr<TSiteIndexEntry> TSiteIndex::AddPage(std::string_view url) {
    const std::string key = Lower(url);
    std::lock_guard guard(CrawlerLock());
    // CloseSiteIndex writes the file only when this mark is set.
    m_changed = true;
    for (auto& [pageURL, entry] : m_pages) {
        if (pageURL == key) {
            entry->Clear();
            return entry;
        }
    }
    m_pages.emplace_back(key, std::make_shared<TSiteIndexEntry>());
    return m_pages.back().second;
}

std::shared_ptr<TSiteIndexEntry> TSiteIndex::FindPage(std::string_view url) const {
    const std::string key = Lower(url);
    std::lock_guard guard(CrawlerLock());
    for (const auto& [pageURL, entry] : m_pages)
        if (pageURL == key)
            return entry;
    return nullptr;
}

int TSiteIndex::PageCount() const {
    std::lock_guard guard(CrawlerLock());
    return static_cast<int>(m_pages.size());
}

bool TSiteIndex::Changed() const {
    std::lock_guard guard(CrawlerLock());
    return m_changed;
}

// Returns a copy of the list, so that callers can walk it without the crawler lock while crawlers
// add pages. The entries themselves are shared, not copied; each one guards its content with its
// own lock.
std::vector<TSiteIndex::TPage> TSiteIndex::Pages() const {
    std::lock_guard guard(CrawlerLock());
    return m_pages;
}

void TSiteIndex::Search(std::string_view expression, platform::TStrings& result,
                        bool details) const {
    platform::TStringList words;
    // The expression is lower-cased because the scanner hashes lower-cased words. Both sides must
    // also use the same StringHash, or nothing would be found.
    storage::SplitQuoted(Lower(expression), words, storage::TCharSet(" \"+,"));
    if (words.GetCount() == 0)
        return;
    std::vector<std::int32_t> hashes;
    for (int i = 0; i < words.GetCount(); ++i)
        hashes.push_back(storage::StringHash(words.Get(i)));
    platform::TStringList found;
    for (const auto& [url, entry] : Pages()) {
        int score = 0;
        bool all = true;
        // A page is a hit only if it has every word; the first one with a count of 0 ends the
        // test.
        for (const std::int32_t hash : hashes) {
            score = entry->CountWord(hash);
            if (score == 0) {
                all = false;
                break;
            }
        }
        if (!all)
            continue;
        found.AddObject(details ? url + "|" + entry->Title() + "|" + entry->Summary() : url, score);
    }
    // Hits are gathered in a list of their own and sorted there, so that entries the caller
    // already has in result keep their places.
    storage::SortByObject(&found, 1);
    for (int i = 0; i < found.GetCount(); ++i)
        result.AddObject(found.Get(i), found.GetObject(i));
}

namespace {

// Writes the lowest byte first whatever the machine's own order, as TIndexReader expects:
// 0x01020304 becomes the bytes 04 03 02 01.
void PutUInt32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutString(std::string& out, std::string_view text) {
    PutUInt32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Reads the file form, never past its end.
class TIndexReader {
public:
    explicit TIndexReader(std::string_view bytes) : m_bytes(bytes) {}
    bool UInt32(std::uint32_t& value) {
        // m_at never passes the end, so this subtraction cannot wrap below zero.
        if (m_bytes.size() - m_at < 4)
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_bytes[m_at + i]))
                     << (8 * i);
        m_at += 4;
        return true;
    }
    bool String(std::string& text) {
        std::uint32_t length = 0;
        // The length is compared with what is left instead of being added to m_at, so that a huge
        // length in a damaged file cannot overflow the test.
        if (!UInt32(length) || length > m_bytes.size() - m_at)
            return false;
        text.assign(m_bytes.substr(m_at, length));
        m_at += length;
        return true;
    }
    std::size_t Left() const { return m_bytes.size() - m_at; }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

} // namespace

// The form is a page count, then for each page its URL, title and summary, each led by its length,
// then the size of the word block in bytes and the hashes. LoadFromBytes must be changed together
// with this method.
std::string TSiteIndex::SaveToBytes() const {
    const auto pages = Pages();
    std::string out;
    PutUInt32(out, static_cast<std::uint32_t>(pages.size()));
    for (const auto& [url, entry] : pages) {
        PutString(out, url);
        PutString(out, entry->Title());
        PutString(out, entry->Summary());
        const auto words = entry->Words();
        PutUInt32(out, static_cast<std::uint32_t>(words.size() * 4));
        for (const std::int32_t word : words)
            PutUInt32(out, static_cast<std::uint32_t>(word));
    }
    return out;
}

// Builds the pages aside and swaps them in only after the last one was read, so a damaged file
// leaves the index as it was. The changed mark is not touched: an index that is only loaded and
// searched is not written back.
bool TSiteIndex::LoadFromBytes(std::string_view bytes) {
    TIndexReader reader(bytes);
    std::vector<TPage> pages;
    std::uint32_t count = 0;
    // No file (or an empty one) is an empty index.
    if (!bytes.empty() && !reader.UInt32(count))
        return false;
    // Every page takes at least 16 bytes: a count past that cannot be true.
    if (count > reader.Left() / 16)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string url;
        std::string title;
        std::string summary;
        std::uint32_t size = 0;
        // The size counts bytes, four to a hash, so 12 means three words. Testing it against the
        // bytes left comes before the allocation below and also means that the reads in the loop
        // cannot fail, which is why their result is ignored.
        if (!reader.String(url) || !reader.String(title) || !reader.String(summary) ||
            !reader.UInt32(size) || size % 4 != 0 || size > reader.Left())
            return false;
        std::vector<std::int32_t> words(size / 4);
        for (auto& word : words) {
            std::uint32_t value = 0;
            reader.UInt32(value);
            word = static_cast<std::int32_t>(value);
        }
        auto entry = std::make_shared<TSiteIndexEntry>();
        entry->SetTitleAndSummary(std::move(title), std::move(summary));
        entry->SetWords(std::move(words));
        pages.emplace_back(std::move(url), std::move(entry));
    }
    std::lock_guard guard(CrawlerLock());
    m_pages = std::move(pages);
    return true;
}

// ---- files -------------------------------------------------------------------------------------

std::string CrawlerFilePath(const std::string& name, std::string_view extension) {
    const storage::TConfig* config = runtime::ServerConfig();
    const std::string file = name + std::string(extension);
    // The crawler's name becomes part of a path, so it is tested together with its extension. An
    // empty result stands for "no path", and every caller checks for it.
    if (config == nullptr || !platform::IsSafeNameComponent(file))
        return {};
    return platform::ToHostPath(config->DatabaseRoot(), "crawlers\\" + file);
}

namespace {

// Writes a crawler file whole; failures are logged (the file keeps its last good form).
void WriteCrawlerFile(const std::string& name, std::string_view extension, std::string_view data) {
    const std::string path = CrawlerFilePath(name, extension);
    if (path.empty()) {
        runtime::LogEvent(runtime::lcErrors, 0,
                          "Web crawler \"" + name + "\": the name cannot name a file, " +
                              std::string(extension) + " not saved");
        return;
    }
    // No standard exception may leave here: the last close of a map or index runs inside the
    // destructor of THTTPClient, where an escaping exception would end the program.
    try {
        platform::MakeFolderTree(platform::ParentFolder(path));
        platform::WriteFileAtomic(path, data);
    } catch (const std::exception& e) {
        runtime::LogException(e, "Saving crawlers\\" + name + std::string(extension));
    }
}

// A file that does not exist or cannot be read gives an empty text, which the callers treat like a
// new crawler's: the map or index starts empty.
std::string ReadCrawlerFile(const std::string& name, std::string_view extension) {
    const std::string path = CrawlerFilePath(name, extension);
    if (path.empty() || !platform::FileExists(path))
        return {};
    try {
        return platform::ReadWholeFile(path);
    } catch (const std::exception& e) {
        runtime::LogException(e, "Reading crawlers\\" + name + std::string(extension));
        return {};
    }
}

// The indexes now open, by crawler name. Touched only under the crawler lock.
std::map<std::string, std::shared_ptr<TSiteIndex>>& SiteIndexes() {
    static std::map<std::string, std::shared_ptr<TSiteIndex>> indexes;
    return indexes;
}

} // namespace

// All users of a name share one index. The file is read under the lock, so two threads opening the
// same name cannot load it twice and later overwrite each other's pages. Each open needs one
// CloseSiteIndex.
std::shared_ptr<TSiteIndex> OpenSiteIndex(const std::string& name) {
    std::lock_guard guard(CrawlerLock());
    auto& indexes = SiteIndexes();
    auto found = indexes.find(name);
    if (found == indexes.end()) {
        auto index = std::make_shared<TSiteIndex>(name);
        const std::string bytes = ReadCrawlerFile(name, ".idx");
        if (!index->LoadFromBytes(bytes)) {
            runtime::LogEvent(runtime::lcErrors, 0,
                              "The site index crawlers\\" + name +
                                  ".idx is damaged; the index starts empty");
        }
        found = indexes.emplace(name, std::move(index)).first;
    }
    // Opening a name again takes back the mark of DeleteCrawlerFiles: a new job of the same name
    // goes on with an index that is still in use, and its last close must write it.
    found->second->m_deleted = false;
    ++found->second->m_references;
    return found->second;
}

// Gives back one reference. The last one takes the index out of the table and writes it, if a page
// was added and the job was not deleted. All of this happens under the lock, so an open that
// follows reads the finished file.
void CloseSiteIndex(const std::shared_ptr<TSiteIndex>& index) {
    if (!index)
        return;
    std::lock_guard guard(CrawlerLock());
    if (--index->m_references > 0)
        return;
    auto& indexes = SiteIndexes();
    const auto found = indexes.find(index->m_name);
    // The entry is removed only if it is this very object, not another index that has the same
    // name.
    if (found != indexes.end() && found->second == index)
        indexes.erase(found);
    if (index->m_changed && !index->m_deleted) {
        WriteCrawlerFile(index->m_name, ".idx", index->SaveToBytes());
        index->m_changed = false;
    }
}

// ---- the site map ----------------------------------------------------------------------------

namespace {

// The work list of one crawler name, shared by all its threads. URLs are only appended; position
// is the next one to hand out. The position is not saved, so a map opened afresh from its file
// starts again with its first URL.
struct TWebCrawlerManager {
    int position = 0;
    int references = 0;
    int pageLimit = 0;
    bool deleted = false; // the job went: the last close writes nothing
    std::vector<std::pair<std::string, int>> urls;
    std::set<std::string> known; // upper-cased URLs

    bool Add(const std::string& url, int depth) {
        // URLs that differ only in case count as one. The first spelling and its depth stay, even
        // if the URL turns up again at a smaller depth.
        if (!known.insert(storage::UpperCase(url)).second)
            return false;
        urls.emplace_back(url, depth);
        return true;
    }
};

std::map<std::string, TWebCrawlerManager>& SiteMaps() {
    static std::map<std::string, TWebCrawlerManager> maps;
    return maps;
}

} // namespace

// Opens or shares the map of a name; each open needs one CloseCrawlerMap. The first open reads the
// file, one URL and its depth to a line, and adds the job's root URL, which is how a new crawler
// gets its first page.
void OpenCrawlerMap(const std::string& name) {
    std::lock_guard guard(CrawlerLock());
    auto& maps = SiteMaps();
    if (const auto found = maps.find(name); found != maps.end()) {
        found->second.deleted = false;
        ++found->second.references;
        return;
    }
    TWebCrawlerManager map;
    map.references = 1;
    const std::string text = ReadCrawlerFile(name, ".map");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::size_t blank = line.rfind(' ');
        if (blank == std::string::npos) {
            map.Add(line, 0);
        } else {
            map.Add(line.substr(0, blank), storage::StrToIntDef(line.substr(blank + 1), 0));
        }
    }
    // Cached URLs go last, so that what the cache lacks is fetched first.
    if (TWebCache* cache = WebCache()) {
        // The partition is stable, so both groups keep their order. It runs before any URL is
        // handed out, while position is still 0; later it would make threads skip or repeat pages.
        std::stable_partition(map.urls.begin(), map.urls.end(), [cache](const auto& entry) {
            return cache->GetCachedTime(entry.first) <= 0;
        });
    }
    const storage::TConfig* config = runtime::ServerConfig();
    const auto job = config ? config->FindCrawler(name) : nullptr;
    // Without a job the page limit stays 0, and NextURL hands out nothing.
    if (job) {
        // The configuration lock is taken inside the crawler lock here. Code that took the two in
        // the opposite order could deadlock with this.
        std::lock_guard configGuard(config->Lock());
        map.pageLimit = (job->m_CrawlOptions & storage::kCrawlLimitFiles) != 0 ? job->m_FileCount
                                                                               : kNoPageLimit;
        map.Add(job->m_RootURL, 0);
    }
    maps.emplace(name, std::move(map));
}

void CloseCrawlerMap(const std::string& name) {
    std::lock_guard guard(CrawlerLock());
    auto& maps = SiteMaps();
    const auto found = maps.find(name);
    if (found == maps.end() || --found->second.references > 0)
        return;
    if (found->second.deleted) {
        maps.erase(found);
        return;
    }
    std::string text;
    for (const auto& [url, depth] : found->second.urls)
        text += storage::FormatText("%s %d", url.c_str(), depth) + "\r\n";
    // The text was built first because erasing the entry ends the life of its URLs. The lock is
    // held until the file is written, so a new open cannot read the old form.
    maps.erase(found);
    WriteCrawlerFile(name, ".map", text);
}

void DeleteCrawlerFiles(const std::string& name) {
    // Under the crawler lock, so that no last release writes a file between the marks and the
    // deletion.
    std::lock_guard guard(CrawlerLock());
    // Maps and indexes in use are only marked, not removed: running crawlers still hold them.
    // Their last close sees the mark and leaves the deleted files deleted.
    if (const auto found = SiteMaps().find(name); found != SiteMaps().end())
        found->second.deleted = true;
    if (const auto found = SiteIndexes().find(name); found != SiteIndexes().end())
        found->second->m_deleted = true;
    for (const char* extension : {".idx", ".map"}) {
        if (const std::string path = CrawlerFilePath(name, extension); !path.empty())
            platform::DeleteFile(path);
    }
}

// Hands out each position once, so the threads of one job divide the list among them. An empty
// result means the page limit or the end of the list, or that the map is not open. At the end of
// the list a later call can succeed, once another thread has added links.
std::string NextURL(const std::string& name, int& depth) {
    std::lock_guard guard(CrawlerLock());
    auto& maps = SiteMaps();
    const auto found = maps.find(name);
    if (found == maps.end())
        return {};
    TWebCrawlerManager& map = found->second;
    // The limit counts URLs handed out since the map was opened: with a limit of 2 the third call
    // gets nothing, however long the list is.
    if (map.position >= map.pageLimit || map.position >= static_cast<int>(map.urls.size()))
        return {};
    const auto& [url, urlDepth] = map.urls[static_cast<std::size_t>(map.position++)];
    depth = urlDepth;
    return url;
}

// A URL for a map that is not open is dropped silently.
void AddToSiteMap(const std::string& name, const std::string& url, int depth) {
    std::lock_guard guard(CrawlerLock());
    auto& maps = SiteMaps();
    if (const auto found = maps.find(name); found != maps.end())
        found->second.Add(url, depth);
}

// Counts up to the end of the list and not to the page limit, so it can stay above 0 although
// NextURL has nothing more to give.
int RemainingURLs(const std::string& name) {
    std::lock_guard guard(CrawlerLock());
    auto& maps = SiteMaps();
    const auto found = maps.find(name);
    if (found == maps.end())
        return 0;
    return static_cast<int>(found->second.urls.size()) - found->second.position;
}

std::vector<std::pair<std::string, int>> CrawlerMapEntries(const std::string& name) {
    std::lock_guard guard(CrawlerLock());
    auto& maps = SiteMaps();
    const auto found = maps.find(name);
    if (found == maps.end())
        return {};
    return found->second.urls;
}

// ---- the link and word scanner ---------------------------------------------------------------

void TPageScanner::Flush() {
    if (m_token.empty())
        return;
    std::string token;
    // The token is taken out before the callbacks run, so the scanner is ready for the next one
    // whatever they do.
    token.swap(m_token);
    if (m_linkValue) {
        // A link value is a single token. What follows it inside the tag is read as names again.
        m_linkValue = false;
        std::string link;
        for (const char c : token)
            if (static_cast<unsigned char>(c) >= '!' && c != '"' && c != '\'' && c != '#' &&
                c != '>')
                link += c;
        if (const std::size_t amp = link.find("&amp;"); amp != std::string::npos)
            link.replace(amp, 5, "&");
        if (!link.empty() && m_links)
            m_links(link);
        return;
    }
    // Inside a tag a token is no text of the page. It is remembered because an "=" may follow, and
    // Scan then needs the attribute's name.
    if (m_inTag) {
        m_lastWord = std::move(token);
        return;
    }
    // Punctuation is dropped instead of splitting the word: "e-mail," is indexed as "email".
    std::string word;
    for (const char c : token)
        if (IsWordByte(static_cast<unsigned char>(c)))
            word += c;
    if (!word.empty() && m_words)
        m_words(storage::StringHash(Lower(word)));
}

// All state is in members, so a page can be fed in blocks of any size: a word or tag cut by the
// end of one block goes on in the next.
void TPageScanner::Scan(std::string_view block) {
    for (const char c : block) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The "#" ends a token so that a link loses its fragment: "page.htm#top" reports page.htm,
        // and "top" is then just another word inside the tag.
        if (u <= ' ' || c == '#') {
            Flush();
        } else if (m_html && c == '<') {
            Flush();
            m_inTag = true;
            m_linkValue = false;
            m_lastWord.clear();
        } else if (m_html && c == '>') {
            Flush();
            m_inTag = false;
            m_linkValue = false;
        } else if (m_html && m_inTag && c == '=' && !m_linkValue) {
            // The flush moves a name that stands directly before the "=" into m_lastWord. With a
            // blank between them it is there already.
            Flush();
            const std::string name = Lower(m_lastWord);
            m_linkValue = name == "href" || name == "src" || name == "background";
        } else {
            m_token += c;
            // Bounds the memory a text without blanks can take; such a run is handled in pieces.
            if (m_token.size() >= kMaxCrawlToken)
                Flush();
        }
    }
}

// ---- the crawler threads ---------------------------------------------------------------------

namespace {

// The number of THTTPClient objects alive, over all jobs. StartWebCrawlers measures the thread
// limit against it.
std::atomic<int> g_runningCrawlers{0};
std::atomic<std::int64_t> g_firstURLWaitMs{0};

std::chrono::milliseconds FirstURLWait() {
    const std::int64_t ms = g_firstURLWaitMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : kFirstURLWait;
}

// The value of a header line "Name: value" when the name matches, else nothing.
bool HeaderValue(const std::string& line, std::string_view name, std::string& value) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos ||
        !platform::SameText(storage::Trim(line.substr(0, colon)), name))
        return false;
    value = storage::Trim(line.substr(colon + 1));
    return true;
}

// Hands the cache stream back whatever happens.
class TCacheWrite {
public:
    TCacheWrite(std::string url) : m_url(std::move(url)) {}
    // If FetchPage leaves by an exception, the stream goes back marked as not to be kept. After an
    // explicit End the stream is gone and this does nothing.
    ~TCacheWrite() { End(false); }
    TCacheWrite(const TCacheWrite&) = delete;
    TCacheWrite& operator=(const TCacheWrite&) = delete;
    void Begin() {
        if (TWebCache* cache = WebCache())
            m_stream = cache->BeginWrite(m_url, kCacheByCrawler);
    }
    TFileCacheStream* Stream() { return m_stream.get(); }
    void End(bool keep) {
        if (!m_stream)
            return;
        if (TWebCache* cache = WebCache()) {
            // End also runs from the destructor, where an exception must not escape.
            try {
                cache->EndWrite(m_url, std::move(m_stream), kCacheByCrawler, keep);
            } catch (const std::exception& e) {
                runtime::LogException(e, kCrawlerPlace);
            }
        }
        m_stream.reset();
    }

private:
    std::string m_url;
    std::unique_ptr<TFileCacheStream> m_stream;
};

} // namespace

int THTTPClient::RunningCount() {
    return g_runningCrawlers.load();
}

void THTTPClient::SetFirstURLWaitForTest(std::chrono::milliseconds wait) {
    g_firstURLWaitMs.store(wait.count());
}

// Applies a change to the job in the configuration itself, not to the private copy m_job, and
// marks the configuration as changed after its lock is released.
template <typename F> void THTTPClient::ChangeJob(F&& change) {
    if (storage::TConfig* config = runtime::ServerConfig()) {
        {
            std::lock_guard guard(config->Lock());
            change(*m_configured);
        }
        config->MarkChanged();
    } else {
        change(*m_configured);
    }
}

THTTPClient::THTTPClient(std::shared_ptr<storage::TConfigCrawler> job)
    : m_configured(std::move(job)) {
    SetStampsGlobalActivity(true);
    SetSessionName("[HTTP Client]");
    // The date is set at the start as well as at the end, so the scheduler does not find the job
    // due again while it is running.
    ChangeJob([](storage::TConfigCrawler& j) {
        j.m_LastUpdate = storage::Now();
        j.m_RunningCount.Add(1);
    });
    if (storage::TConfig* config = runtime::ServerConfig()) {
        std::lock_guard guard(config->Lock());
        // The copy is made under the lock; from then on the thread reads its options from m_job
        // without locking, and edits to the job reach only crawlers started later.
        m_job = storage::TConfigCrawler::CreateCopy(*m_configured);
    } else {
        m_job = storage::TConfigCrawler::CreateCopy(*m_configured);
    }
    OpenCrawlerMap(m_job.m_Name);
    m_index = OpenSiteIndex(m_job.m_Name);
    g_runningCrawlers.fetch_add(1);
}

THTTPClient::~THTTPClient() {
    ChangeJob([](storage::TConfigCrawler& j) {
        j.m_LastUpdate = storage::Now();
        j.m_RunningCount.Add(-1);
    });
    CloseCrawlerMap(m_job.m_Name);
    CloseSiteIndex(m_index);
    g_runningCrawlers.fetch_sub(1);
}

void THTTPClient::Execute() {
    SetStatus(kCrawlerState, storage::FormatText(kCrawlerStarting, m_job.m_Description.c_str()));
    try {
        int depth = 0;
        std::string url = NextURL(m_job.m_Name, depth);
        // A job's threads start together, and at first its map may hold just the root URL, which
        // one of them takes. The others wait here for its links. This is done only before a
        // thread's first URL; later an empty result ends the thread.
        for (int attempt = 1; url.empty() && attempt < kFirstURLAttempts && !IsAborted();
             ++attempt) {
            const auto until = std::chrono::steady_clock::now() + FirstURLWait();
            // Sleeps in steps of 50 ms, so that an abort or a shutdown is noticed quickly.
            while (!IsAborted() && !runtime::ShuttingDown() &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (IsAborted() || runtime::ShuttingDown())
                break;
            url = NextURL(m_job.m_Name, depth);
        }
        const storage::TConfig* config = runtime::ServerConfig();
        while (!url.empty() && !IsAborted() && !runtime::ShuttingDown()) {
            const std::string host = storage::GetURLHost(url);
            // Hosts on the local network are fetched even when the server is offline. Any other
            // URL is passed over then, and since the position has moved on, this run does not come
            // back to it.
            if ((config != nullptr && config->IsOnLocalNetwork(host)) || runtime::IsOnline()) {
                SetStatus(kCrawlerState, storage::FormatText(kCrawlerDownloading, host.c_str(),
                                                             RemainingURLs(m_job.m_Name)));
                FetchPage(url, depth);
            }
            url = NextURL(m_job.m_Name, depth);
        }
    } catch (const std::exception& e) {
        runtime::LogException(e, kCrawlerPlace);
    }
    Disconnect();
}

void THTTPClient::AddLink(const std::string& url, int depth) {
    if (m_job.AcceptsURL(url))
        AddToSiteMap(m_job.m_Name, url, depth);
}

void THTTPClient::FetchPage(const std::string& url, int depth) {
    THTTPRequest request;
    // The request parser is used only to split the URL into host and port; the request sent is
    // built below.
    request.Parse("GET " + url + " HTTP/1.1");
    const bool viaProxy = (m_job.m_CrawlOptions & storage::kCrawlUseProxy) != 0;
    const std::string host = viaProxy ? m_job.m_ProxyHost : request.Host;
    platform::TSocketAddress address;
    bool connected = false;
    if (ResolveAddress(viaProxy ? m_job.m_ProxyPort : request.Port, host, address)) {
        // The address decides between IPv4 and IPv6, so the socket is made anew to fit it before
        // connecting.
        RecreateSocket(address.Family());
        connected = Connect(address);
    }
    if (!connected) {
        runtime::LogEvent(runtime::lcHTTPServers, 0, "Failed to connect to " + host);
        return;
    }

    // The request.
    TWebCache* cache = WebCache();
    storage::TDateTime since = 0;
    TCacheFileInfo info;
    // Asks for changes only if the cached copy came from a crawler. For a copy stored by others, a
    // 304 would leave the page out of the index.
    if (cache != nullptr && cache->GetFileInfo(url, info) && (info.Flags & kCacheByCrawler) != 0)
        since = info.Cached;
    std::string target = url;
    if (!viaProxy) {
        const std::size_t slashes = url.find("//");
        const std::size_t path = url.find('/', slashes == std::string::npos ? 0 : slashes + 2);
        target = path == std::string::npos ? "/" : url.substr(path);
    }
    std::string head = "GET " + target + " HTTP/1.1\r\n";
    if (since > 0)
        head += "If-Modified-Since: " + FormatHTTPDate(since) + "\r\n";
    head += "Accept: */*\r\nHost: " + storage::GetURLHost(url) + "\r\nConnection: close\r\n\r\n";
    SendData(head);

    // The reply's header.
    std::vector<std::string> header;
    while (!IsClosed() && !IsAborted()) {
        std::string line = ReadLine();
        if (line.empty())
            break;
        header.push_back(std::move(line));
    }
    if (header.empty()) {
        RecreateSocket(address.Family());
        return;
    }
    runtime::LogEvent(runtime::lcHTTPServers, 0,
                      "GET " + MaskURLPassword(url) + "  --->  " + header.front());
    const bool notModified = header.front().find("304") != std::string::npos;
    bool html = false;
    bool text = false;
    // -1 stands for a reply without a usable length. A value that is no number, is negative or has
    // other characters behind it, like "12abc", leaves it so.
    std::int64_t expected = -1;
    for (std::size_t i = 1; i < header.size(); ++i) {
        std::string value;
        if (HeaderValue(header[i], "Content-Type", value)) {
            const std::string type = Lower(value);
            html = type.find("text/html") != std::string::npos;
            text = type.find("text/") != std::string::npos;
        } else if (HeaderValue(header[i], "Content-Length", value)) {
            try {
                std::size_t used = 0;
                const long long n = std::stoll(value, &used);
                if (used == value.size() && n >= 0)
                    expected = n;
            } catch (const std::exception&) {
            }
        } else if (HeaderValue(header[i], "Location", value)) {
            // A redirect is not followed here. Its target joins the site map one level deeper and
            // is fetched in its turn, if the job accepts it.
            AddLink(ResolveURL(url, value), depth + 1);
        }
    }

    // Caching and indexing. A 304 leaves the page's entry and its words as they are.
    TCacheWrite write(url);
    if ((m_job.m_CrawlOptions & kCrawlCacheFiles) != 0 && !notModified &&
        !storage::IsLocalDomain(request.Host))
        write.Begin();
    std::shared_ptr<TSiteIndexEntry> entry;
    // AddPage empties the words of a known page, so it must not be called for a 304, which brings
    // no body to fill them again.
    if (text && !notModified)
        entry = m_index->AddPage(url);
    if (TFileCacheStream* stream = write.Stream()) {
        // The cached copy begins with the reply's own header lines and the empty line; the body is
        // appended as it arrives.
        head.clear();
        for (const std::string& line : header)
            head += line + "\r\n";
        head += "\r\n";
        stream->Write(head);
    }

    // The body.
    std::string kept;
    TPageScanner scanner(
        html,
        [this, &url, depth](const std::string& link) {
            // The root URL has depth 0. With m_Depth 1 the links on the root page are added at
            // depth 1, and the links on those pages are not, as 1 < 1 fails.
            if (depth < m_job.m_Depth)
                AddLink(ResolveURL(url, link), depth + 1);
        },
        [&entry](std::int32_t hash) {
            if (entry)
                entry->AddWord(hash);
        });
    const bool readOn = write.Stream() != nullptr || (text && !notModified);
    std::int64_t received = 0;
    bool complete = false;
    std::vector<char> block(runtime::kReceiveSize + 2);
    while (true) {
        // Bytes already received come first; more are read only for a cache copy or a text page.
        if (BytesLeft() <= 0 && !readOn)
            break;
        std::size_t want = block.size();
        if (expected >= 0) {
            if (received >= expected) {
                // Bytes beyond the announced length mean that it was wrong, and the copy is not
                // kept.
                complete = BytesLeft() <= 0;
                break;
            }
            // Never reads past the announced length: with 1000 expected and 900 received, at most
            // 100 bytes are asked for.
            want = static_cast<std::size_t>(std::min<std::int64_t>(expected - received, want));
        }
        const std::size_t n = ReadData(block.data(), want);
        if (n == 0) {
            // Only a server that closed its end completes a reply without a length.
            complete = expected < 0 && !IsAborted() && LastReceiveSize() == 0;
            break;
        }
        const std::string_view piece(block.data(), n);
        received += static_cast<std::int64_t>(n);
        // Title and summary need only the start of the page, so no more than kSummarySource bytes
        // are held in memory.
        if (kept.size() < kSummarySource)
            kept += piece.substr(0, kSummarySource - kept.size());
        if (TFileCacheStream* stream = write.Stream())
            stream->Write(piece);
        if (text || html)
            scanner.Scan(piece);
    }
    scanner.Finish();
    if (entry) {
        std::string title;
        std::string summary;
        PageTitleAndSummary(kept, title, summary);
        entry->SetTitleAndSummary(std::move(title), std::move(summary));
    }
    // Gives the next URL a fresh socket, since each request uses a connection of its own.
    RecreateSocket(address.Family());
    // Only a complete reply is kept in the cache; a broken transfer is handed back as not to be
    // kept.
    write.End(complete);
}

// ---- the scheduler -----------------------------------------------------------------------------

int StartWebCrawlers(const std::string& name) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return 0;
    const int threads = config->Settings()->m_MaxCrawlers;
    // Read before the first start, because each new THTTPClient raises the count in its
    // constructor.
    const int runningBefore = THTTPClient::RunningCount();
    const auto start = [](const std::shared_ptr<storage::TConfigCrawler>& job) {
        // A crawler that cannot be started is logged and not counted, and the remaining ones are
        // still tried.
        try {
            return runtime::StartSocketThread(std::make_unique<THTTPClient>(job)) != 0;
        } catch (const std::exception& e) {
            runtime::LogException(e, kCrawlerPlace);
            return false;
        }
    };
    int started = 0;
    if (!name.empty()) {
        const auto job = config->FindCrawler(name);
        if (!job)
            return 0;
        // A start by name fills the free places but tries at least one thread: with a limit of 5
        // and 2 running it starts 3, with 7 running still 1. The job's schedule is not asked.
        const int count = std::max(threads - runningBefore, 1);
        for (int i = 0; i < count; ++i)
            started += start(job) ? 1 : 0;
        return started;
    }
    const auto jobs =
        config->WithObjects([](const storage::TConfigObjects& o) { return o.m_Crawlers; });
    const storage::TDateTime now = storage::Now();
    const bool online = runtime::IsOnline();
    std::vector<std::shared_ptr<storage::TConfigCrawler>> due;
    for (const auto& job : jobs) {
        std::int32_t options = 0;
        storage::TDateTime last = 0;
        std::int32_t hours = 0;
        std::string root;
        {
            // The fields are copied under the lock, and the network tests below run without it.
            std::lock_guard guard(config->Lock());
            options = job->m_CrawlOptions;
            last = job->m_LastUpdate;
            hours = job->m_Frequency;
            root = job->m_RootURL;
        }
        // Dates count in days, so the hours are divided by 24: a frequency of 12 makes the job due
        // half a day after its last update.
        if ((options & storage::kCrawlAutoUpdate) == 0 || now <= last + hours / 24.0)
            continue;
        if (online || config->IsOnLocalNetwork(storage::GetURLHost(root)))
            due.push_back(job);
    }
    // Also keeps the modulo below from dividing by zero.
    if (due.empty())
        return 0;
    // Every due job gets one thread first, even if that exceeds the limit, so that no job waits
    // for another to finish.
    for (const auto& job : due)
        started += start(job) ? 1 : 0;
    const int dueCount = static_cast<int>(due.size());
    // What the limit leaves free is shared out in turn. With a limit of 10, 2 running and 3 due,
    // 10 - 2 - 3 = 5 extra threads go to jobs 0, 1, 2, 0, 1. A negative result starts none.
    const int extra = std::max(threads, dueCount) - runningBefore - dueCount;
    for (int i = 0; i < extra; ++i)
        started += start(due[static_cast<std::size_t>(i) % due.size()]) ? 1 : 0;
    return started;
}

} // namespace vorlix::newsweb
