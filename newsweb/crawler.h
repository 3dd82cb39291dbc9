// crawler.h - the web crawlers: a job (storage::TConfigCrawler) names a root URL; crawling it
// downloads the root page into the web cache, follows the links it finds within the job's
// depth, file-count, site and URL-mask limits, and builds a word index of the text pages that
// the web administrator's search page reads.
//
// Each running crawl is one or more THTTPClient threads sharing the job's site map (the queue
// of URLs with their depths, "crawlers\<job>.map" below the database directory) and its site
// index ("crawlers\<job>.idx"). Both live in memory while someone holds them (a thread, the
// console, the search page) and are written, through a temporary file and a rename, by the
// last release. A URL is handed out at most once per crawl; the next crawl starts over with
// the URLs already in the cache moved last.
//
// What callers can rely on:
//   - Site maps and site indexes are reference-counted under one crawler lock; each indexed
//     page has a lock of its own for its words. Every function here may run on any thread.
//   - A job name that cannot name a file keeps its map and index in memory only (logged).
//   - A damaged ".idx" (a length past its end) is logged and the index starts empty.
//   - A page is stored in the cache only when it arrived whole: its "Content-Length" bytes, or
//     everything up to the server's close when it gives none. The request asks the server to
//     close ("Connection: close").
//   - The password of a URL's user part never reaches the log.
// This header does not include Qt.
#pragma once

#include "runtime/activity.h"
#include "runtime/sockthr.h"
#include "storage/configuser.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlix::platform {
class TStrings;
} // namespace vorlix::platform

namespace vorlix::newsweb {

// The job option that stores downloaded pages in the web cache (the others: storage).
inline constexpr std::int32_t kCrawlCacheFiles = 0x1;
// The thread's row.
inline constexpr int kCrawlerState = 41;
inline constexpr const char* kCrawlerStarting = "HTTP Client|Starting web crawler for %s";
inline constexpr const char* kCrawlerDownloading = "HTTP Client|Downloading from %s (%d to go)";
inline constexpr const char* kCrawlerPlace = "HTTP Client";
// PageLimit without the file-count option.
inline constexpr int kNoPageLimit = 999999;
// A summary is at most this long; the scanner's tokens at most kMaxCrawlToken.
inline constexpr std::size_t kMaxSummary = 160;
inline constexpr std::size_t kMaxCrawlToken = 128;
// The page bytes that title and summary come from.
inline constexpr std::size_t kSummarySource = 4096;
// A thread that finds no URL at first tries this often, kFirstURLWait apart.
inline constexpr int kFirstURLAttempts = 11;
inline constexpr std::chrono::seconds kFirstURLWait{5};

// ---- URLs and pages ------------------------------------------------------------------------

// A link resolved against the page that holds it: a link with ":" stands as it is; "//host/x"
// takes the base's scheme; "/x" the base's scheme and host; anything else is appended to the
// base's folder (leading "..\" pieces climb one folder each; "../" is left as written). A
// base without a path counts as its host's root.
std::string ResolveURL(std::string_view base, std::string_view link);
// The text between <TITLE> and </TITLE>, and up to 160 characters of the text outside tags
// from <BODY on, runs of blanks made one, ended at a word boundary.
void PageTitleAndSummary(std::string_view text, std::string& title, std::string& summary);
// The URL with the password of its user part masked ("http://user:*****@host/").
std::string MaskURLPassword(std::string_view url);

// ---- the site index --------------------------------------------------------------------------

// One indexed page: its title, summary and the hashes of its words in page order.
class TSiteIndexEntry {
public:
    void AddWord(std::int32_t hash);
    void Clear();
    int CountWord(std::int32_t hash) const;
    std::vector<std::int32_t> Words() const;
    void SetWords(std::vector<std::int32_t> words);
    void SetTitleAndSummary(std::string title, std::string summary);
    std::string Title() const;
    std::string Summary() const;

private:
    mutable std::mutex m_lock;
    std::string m_title;
    std::string m_summary;
    std::vector<std::int32_t> m_words;
};

// One job's index: pages by lower-cased URL, in the order they were added.
class TSiteIndex {
public:
    explicit TSiteIndex(std::string name) : m_name(std::move(name)) {}
    TSiteIndex(const TSiteIndex&) = delete;
    TSiteIndex& operator=(const TSiteIndex&) = delete;

    const std::string& Name() const { return m_name; }
    // The page's entry (found by its lower-cased URL, its words cleared, or added); marks the
    // index changed.
    std::shared_ptr<TSiteIndexEntry> AddPage(std::string_view url);
    // The page's entry, or null.
    std::shared_ptr<TSiteIndexEntry> FindPage(std::string_view url) const;
    int PageCount() const;
    bool Changed() const;
    // Pages holding every word of the expression (split at blanks, double quotes, "+" and ","),
    // scored by the count of the last word, highest first: "URL", or with details
    // "URL|title|summary"; the score is the item's object.
    void Search(std::string_view expression, platform::TStrings& result, bool details) const;

    // The file form (count; per page URL, title, summary as 4-byte length and bytes; the hash
    // byte count and the hashes; little-endian).
    std::string SaveToBytes() const;
    // Replaces the pages with those of the file form; false (and no page) when the bytes are
    // damaged.
    bool LoadFromBytes(std::string_view bytes);

private:
    friend std::shared_ptr<TSiteIndex> OpenSiteIndex(const std::string& name);
    friend void CloseSiteIndex(const std::shared_ptr<TSiteIndex>& index);
    friend void DeleteCrawlerFiles(const std::string& name);
    using TPage = std::pair<std::string, std::shared_ptr<TSiteIndexEntry>>;
    std::vector<TPage> Pages() const;

    std::string m_name;
    bool m_changed = false;
    bool m_deleted = false; // the job went: the last Close writes nothing
    int m_references = 0;
    std::vector<TPage> m_pages;
};

// The job's index, loaded from its file on first use; every Open needs its Close, the last of
// which writes the file when the index changed.
std::shared_ptr<TSiteIndex> OpenSiteIndex(const std::string& name);
void CloseSiteIndex(const std::shared_ptr<TSiteIndex>& index);

// ---- the site map ----------------------------------------------------------------------------

// Opens (or counts one more holder of) the job's site map: loaded from its file with the URLs
// the cache holds moved last; PageLimit from the job; the job's RootURL added at depth 0.
void OpenCrawlerMap(const std::string& name);
// The last release writes the file ("%s %d" lines) and frees the map.
void CloseCrawlerMap(const std::string& name);
// The URL at Position and its depth, Position moved on; empty when Position has reached
// PageLimit or the end of the list (Position then stays).
std::string NextURL(const std::string& name, int& depth);
// Appends the URL unless the map holds it (letter case ignored).
void AddToSiteMap(const std::string& name, const std::string& url, int depth);
// URLs not yet handed out.
int RemainingURLs(const std::string& name);
// A copy of the open map's URLs and depths (the console's view); empty when it is not open.
std::vector<std::pair<std::string, int>> CrawlerMapEntries(const std::string& name);

// Deletes the job's ".idx" and ".map" files (a job removed from the configuration). A map or
// index still held (a running crawl) is not written back by its last release; opening one of
// them again (the name given to a job anew) writes it back as usual. Throws when a file exists
// and cannot be deleted.
void DeleteCrawlerFiles(const std::string& name);

// The host path of "crawlers\<name><extension>", or empty when there is no database or the
// name cannot name a file.
std::string CrawlerFilePath(const std::string& name, std::string_view extension);

// ---- the link and word scanner ---------------------------------------------------------------

// Runs over a page block by block (its state survives between blocks): links found in "href",
// "src" and "background" values go to the link sink, words outside tags to the word sink as
// StringHash of their lower-cased letters and digits.
class TPageScanner {
public:
    using TLinkSink = std::function<void(const std::string& link)>;
    using TWordSink = std::function<void(std::int32_t hash)>;
    TPageScanner(bool html, TLinkSink links, TWordSink words)
        : m_html(html), m_links(std::move(links)), m_words(std::move(words)) {}
    void Scan(std::string_view block);
    // Flushes the last token.
    void Finish() { Flush(); }

private:
    void Flush();
    bool m_html;
    TLinkSink m_links;
    TWordSink m_words;
    std::string m_token;
    std::string m_lastWord; // the tag's last word
    bool m_inTag = false;
    bool m_linkValue = false;
};

// ---- the crawler threads ---------------------------------------------------------------------

// One crawler thread of a job (see above).
class THTTPClient final : public runtime::TSocketThread {
public:
    explicit THTTPClient(std::shared_ptr<storage::TConfigCrawler> job);
    ~THTTPClient() override;

    // The process's running crawler threads.
    static int RunningCount();
    // The wait between the first URL's attempts (zero restores 5 seconds).
    static void SetFirstURLWaitForTest(std::chrono::milliseconds wait);

protected:
    void Execute() override;

private:
    void FetchPage(const std::string& url, int depth);
    void AddLink(const std::string& url, int depth);
    template <typename F> void ChangeJob(F&& change);

    std::shared_ptr<storage::TConfigCrawler> m_configured;
    storage::TConfigCrawler m_job; // the private copy whose limits apply
    std::shared_ptr<TSiteIndex> m_index;
    runtime::TServerActivity m_activity;
};

// Starts crawler threads: for a named job max(CrawlerThreads - running, 1); with an empty name
// the due jobs (automatic, their interval in hours passed, online or a root on the local
// network), one each and the rest of CrawlerThreads shared in turn. Returns the threads
// started.
int StartWebCrawlers(const std::string& name);

} // namespace vorlix::newsweb
