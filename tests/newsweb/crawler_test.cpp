// The web crawlers' pieces: links resolved against their page, titles and summaries, the link
// and word scanner fed whole and a byte at a time, the site index's search and file form (a
// damaged file included, and a short run of random bytes through its reader), and the site
// map's queue, limits and file in a temporary database with a web cache; crawler threads on
// loopback against a small origin thread: through the job's proxy, a host that refuses, several
// threads of one job, and the scheduler's share of threads.
#include <gtest/gtest.h>

#include "newsweb/crawler.h"
#include "newsweb/webcache.h"
#include "platform/net.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/configstream.h"
#include "storage/misc.h"
#include "tests/support/tempdatabase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

TEST(CrawlerURLs, ResolveURL) {
    struct Case {
        const char* base;
        const char* link;
        const char* want;
    };
    const Case cases[] = {
        {"http://h.org/dir/index.html", "a.html", "http://h.org/dir/a.html"},
        {"http://h.org/dir/index.html", "/b.html", "http://h.org/b.html"},
        // Only "..\" climbs; "../" stays as written.
        {"http://h.org/dir/index.html", "../c.html", "http://h.org/dir/../c.html"},
        {"http://h.org/dir/sub/", "..\\c.html", "http://h.org/dir/c.html"},
        {"http://h.org/dir/index.html", "http://other.org/x", "http://other.org/x"},
        {"http://h.org/dir/index.html", "mailto:a@b.org", "mailto:a@b.org"},
        {"http://h.org/dir/index.html", "//cdn.org/y.js", "http://cdn.org/y.js"},
        {"http://h.org:8080/a/", "b.html", "http://h.org:8080/a/b.html"},
        // A root without a path: its links go below the host.
        {"http://h.org", "a.html", "http://h.org/a.html"},
        {"http://h.org:81", "/b.html", "http://h.org:81/b.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.link);
        EXPECT_EQ(ResolveURL(c.base, c.link), c.want);
    }
}

TEST(CrawlerURLs, MaskURLPassword) {
    EXPECT_EQ(MaskURLPassword("http://joe:secret@h.org/a"), "http://joe:*****@h.org/a");
    EXPECT_EQ(MaskURLPassword("http://joe@h.org/a"), "http://joe@h.org/a");
    EXPECT_EQ(MaskURLPassword("http://h.org:80/a@b"), "http://h.org:80/a@b");
}

TEST(CrawlerPages, TitleAndSummary) {
    struct Case {
        std::string page;
        const char* title;
        std::string summary;
    };
    const std::string words(40, 'w');
    const std::string longText =
        "<body>" + words + " " + words + " " + words + " " + words + " " + words + "</body>";
    const Case cases[] = {
        {"<html><Title>My Page</TITLE><BODY bgcolor=x><p>Hello&nbsp;<b>world</b> here.</p>",
         "My Page", "Hello world here. "},
        {"plain text\r\n\r\n  with   runs", "", "plain text with runs"},
        {"<title>T</title><body><h1>Head</h1>line one<br>line two</body>", "T",
         "Head line one line two "},
        // 160 characters at most, cut back to a word boundary; a shorter one keeps its end.
        {longText, "", words + " " + words + " " + words + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::string title;
        std::string summary;
        PageTitleAndSummary(c.page, title, summary);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(summary, c.summary);
        EXPECT_LE(summary.size(), kMaxSummary);
    }
}

struct TScanned {
    std::vector<std::string> links;
    std::vector<std::int32_t> words;
};

TScanned Scan(const std::string& page, bool html, std::size_t piece) {
    TScanned out;
    TPageScanner scanner(
        html, [&out](const std::string& link) { out.links.push_back(link); },
        [&out](std::int32_t hash) { out.words.push_back(hash); });
    for (std::size_t at = 0; at < page.size(); at += piece)
        scanner.Scan(std::string_view(page).substr(at, piece));
    scanner.Finish();
    return out;
}

TEST(CrawlerScanner, LinksAndWordsInAnyPieces) {
    const std::string page = "<html><head><title>Mail Server</title></head>"
                             "<body background=\"bg.gif\"><a HREF=\"a.html#top\">The A</a> "
                             "<img src = 'pic.png' alt=x> <a href=/b.html?x=1&amp;y=2>B</a>"
                             "<a name=\"n\" href=\"../c.html\">C</a> Don't-stop 42 " +
                             std::string(200, 'z') + " end";
    const TScanned whole = Scan(page, true, page.size());
    EXPECT_EQ(whole.links, (std::vector<std::string>{"bg.gif", "a.html", "pic.png",
                                                     "/b.html?x=1&y=2", "../c.html"}));
    // Words outside tags only, lower-cased letters and digits, tokens cut at 128 characters.
    std::vector<std::int32_t> want;
    for (const char* w : {"mail", "server", "the", "a", "b", "c", "dontstop", "42"})
        want.push_back(storage::StringHash(w));
    want.push_back(storage::StringHash(std::string(128, 'z')));
    want.push_back(storage::StringHash(std::string(72, 'z')));
    want.push_back(storage::StringHash("end"));
    EXPECT_EQ(whole.words, want);
    for (const std::size_t piece : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(piece);
        const TScanned pieces = Scan(page, true, piece);
        EXPECT_EQ(pieces.links, whole.links);
        EXPECT_EQ(pieces.words, whole.words);
    }
    // A text page has no tags: "<a" is part of a word and nothing is a link.
    const TScanned text = Scan("see <a href=x.html>", false, 1);
    EXPECT_TRUE(text.links.empty());
    EXPECT_EQ(text.words.size(), 3u);
}

void AddPage(TSiteIndex& index, const std::string& url, const std::string& body) {
    auto entry = index.AddPage(url);
    TPageScanner scanner(false, {}, [&entry](std::int32_t hash) { entry->AddWord(hash); });
    scanner.Scan(body);
    scanner.Finish();
    entry->SetTitleAndSummary("T " + url, "S " + url);
}

TEST(CrawlerIndex, SearchNeedsEveryWordAndRanksByTheLast) {
    TSiteIndex index("site");
    AddPage(index, "http://h/one", "mail server server");
    AddPage(index, "http://h/two", "mail only here");
    AddPage(index, "http://h/THREE", "Server mail server server MAIL");
    AddPage(index, "http://h/four", "server alone");
    platform::TStringList result;
    index.Search("Mail server", result, false);
    ASSERT_EQ(result.GetCount(), 2);
    EXPECT_EQ(result.Get(0), "http://h/three"); // URLs are kept lower-cased
    EXPECT_EQ(result.GetObject(0), 3);
    EXPECT_EQ(result.Get(1), "http://h/one");
    EXPECT_EQ(result.GetObject(1), 2);
    platform::TStringList detailed;
    index.Search("\"two\"+here,mail", detailed, true);
    ASSERT_EQ(detailed.GetCount(), 0); // "two" is no word of any page
    index.Search("here,mail", detailed, true);
    ASSERT_EQ(detailed.GetCount(), 1);
    EXPECT_EQ(detailed.Get(0), "http://h/two|T http://h/two|S http://h/two");
    platform::TStringList none;
    index.Search("  ", none, false);
    EXPECT_EQ(none.GetCount(), 0);
    // A page added again starts without words.
    AddPage(index, "http://h/one", "nothing");
    platform::TStringList again;
    index.Search("mail server", again, false);
    EXPECT_EQ(again.GetCount(), 1);
}

TEST(CrawlerIndex, FileFormRoundTripAndDamage) {
    TSiteIndex index("site");
    AddPage(index, "http://h/a", "alpha beta alpha");
    AddPage(index, "http://h/b", "");
    const std::string bytes = index.SaveToBytes();
    // count 2; "http://h/a" (10), "T http://h/a" (12), "S http://h/a" (12), 12 hash bytes.
    ASSERT_EQ(bytes.size(),
              4u + (4 + 10 + 4 + 12 + 4 + 12 + 4 + 12) + (4 + 10 + 4 + 12 + 4 + 12 + 4));
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x02\0\0\0\x0a\0\0\0", 8));
    TSiteIndex back("site");
    ASSERT_TRUE(back.LoadFromBytes(bytes));
    EXPECT_EQ(back.SaveToBytes(), bytes);
    EXPECT_EQ(back.FindPage("HTTP://H/A")->CountWord(storage::StringHash("alpha")), 2);

    EXPECT_TRUE(TSiteIndex("e").LoadFromBytes(""));
    std::string huge = bytes;
    huge[4] = '\xff'; // a URL length past the end
    huge[7] = '\x7f';
    std::string odd = bytes;
    odd[4 + 4 + 10 + 4 + 12 + 4 + 12] = 13; // hash bytes not a multiple of 4
    for (const std::string& damaged :
         {bytes.substr(0, bytes.size() - 1), huge, odd, std::string("\xff\xff\xff\x7f", 4),
          std::string("\x01\0", 2)}) {
        TSiteIndex broken("x");
        EXPECT_FALSE(broken.LoadFromBytes(damaged));
        EXPECT_EQ(broken.PageCount(), 0);
    }
}

// Random bytes and mutations of a good file through the reader: no crash, no huge allocation
// (VORLIX_LONG_TESTS=1 runs fifty times as many).
TEST(CrawlerIndex, ReaderTakesAnyBytes) {
    TSiteIndex index("site");
    AddPage(index, "http://h/a", "alpha beta");
    const std::string good = index.SaveToBytes();
    const int rounds = std::getenv("VORLIX_LONG_TESTS") ? 100000 : 2000;
    std::mt19937 random(66);
    for (int i = 0; i < rounds; ++i) {
        std::string bytes = good;
        if (i % 3 == 0) {
            bytes.assign(random() % 64, '\0');
            for (char& c : bytes)
                c = static_cast<char>(random());
        } else {
            for (unsigned k = random() % 4 + 1; k > 0; --k)
                bytes[random() % bytes.size()] = static_cast<char>(random());
            bytes.resize(random() % (bytes.size() + 1));
        }
        TSiteIndex target("fuzz");
        if (target.LoadFromBytes(bytes)) {
            EXPECT_TRUE(TSiteIndex("again").LoadFromBytes(target.SaveToBytes()));
        }
    }
}

class CrawlerMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_config =
            std::make_unique<storage::TConfig>(m_database.Path(), testsupport::QuietEnvironment());
        auto job = std::make_shared<storage::TConfigCrawler>();
        job->m_Name = "site";
        job->m_RootURL = "http://h.org/";
        job->m_FileCount = 3;
        m_config->WithObjects([&](storage::TConfigObjects& o) { o.m_Crawlers.push_back(job); });
        runtime::SetServerConfig(m_config.get());
        m_cache = std::make_unique<TWebCache>(m_database.Path() + "/cache/");
        SetWebCache(m_cache.get());
        runtime::SetConfigurationLoaded(true);
        m_logNext = runtime::LogRingNextSequence();
    }
    void TearDown() override {
        SetWebCache(nullptr);
        runtime::SetServerConfig(nullptr);
    }
    bool Logged(const std::string& text) {
        std::vector<runtime::TLogRingEntry> entries;
        runtime::ReadLogRing(m_logNext, entries);
        for (const auto& e : entries)
            if (e.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    testsupport::TTempDatabase m_database{"vorlix-crawler-db"};
    std::unique_ptr<storage::TConfig> m_config;
    std::unique_ptr<TWebCache> m_cache;
    std::uint64_t m_logNext = 0;
};

TEST_F(CrawlerMapTest, QueueLimitAndFile) {
    OpenCrawlerMap("site");
    OpenCrawlerMap("site"); // a second holder
    AddToSiteMap("site", "http://h.org/a.html", 1);
    AddToSiteMap("site", "HTTP://H.ORG/A.HTML", 1); // known, case ignored
    AddToSiteMap("site", "http://h.org/b.html", 2);
    AddToSiteMap("site", "http://h.org/c.html", 2);
    EXPECT_EQ(RemainingURLs("site"), 4);
    int depth = -1;
    EXPECT_EQ(NextURL("site", depth), "http://h.org/");
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(NextURL("site", depth), "http://h.org/a.html");
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(NextURL("site", depth), "http://h.org/b.html");
    // FileCount 3 with the file-count option: nothing more this crawl, and Position stays.
    EXPECT_EQ(NextURL("site", depth), "");
    EXPECT_EQ(RemainingURLs("site"), 1);
    CloseCrawlerMap("site");
    EXPECT_FALSE(m_database.Exists("crawlers\\site.map")); // one holder left
    CloseCrawlerMap("site");
    EXPECT_EQ(m_database.Read("crawlers\\site.map"),
              "http://h.org/ 0\r\nhttp://h.org/a.html 1\r\nhttp://h.org/b.html 2\r\n"
              "http://h.org/c.html 2\r\n");

    // The next crawl starts over, with what the cache holds moved last.
    auto stream = m_cache->BeginWrite("http://h.org/", kCacheByCrawler);
    ASSERT_TRUE(stream);
    stream->Write("HTTP/1.0 200 OK\r\n\r\n");
    m_cache->EndWrite("http://h.org/", std::move(stream), kCacheByCrawler, true);
    m_database.Write("crawlers\\site.map", m_database.Read("crawlers\\site.map") + "odd line\r\n");
    OpenCrawlerMap("site");
    const auto entries = CrawlerMapEntries("site");
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].first, "http://h.org/a.html");
    EXPECT_EQ(entries[3], (std::pair<std::string, int>{"odd", 0}));
    EXPECT_EQ(entries[4], (std::pair<std::string, int>{"http://h.org/", 0}));
    CloseCrawlerMap("site");
}

TEST_F(CrawlerMapTest, IndexFileWrittenByTheLastCloseAndDamageStartsEmpty) {
    auto index = OpenSiteIndex("site");
    EXPECT_EQ(OpenSiteIndex("site"), index);
    AddPage(*index, "http://h.org/", "mail server");
    CloseSiteIndex(index);
    EXPECT_FALSE(m_database.Exists("crawlers\\site.idx"));
    CloseSiteIndex(index);
    const std::string bytes = m_database.Read("crawlers\\site.idx");
    EXPECT_EQ(bytes, index->SaveToBytes());

    auto again = OpenSiteIndex("site");
    EXPECT_NE(again, index);
    EXPECT_EQ(again->PageCount(), 1);
    CloseSiteIndex(again);

    m_database.Write("crawlers\\site.idx", std::string("\x01\0\0\0\xff\xff\xff\x00", 8));
    auto damaged = OpenSiteIndex("site");
    EXPECT_EQ(damaged->PageCount(), 0);
    EXPECT_TRUE(Logged("crawlers\\site.idx is damaged"));
    CloseSiteIndex(damaged); // unchanged: the file stays as it was
    EXPECT_EQ(m_database.Read("crawlers\\site.idx").size(), 8u);

    // A name that cannot name a file keeps its index in memory only.
    EXPECT_EQ(CrawlerFilePath("../x", ".idx"), "");
    auto unsafe = OpenSiteIndex("../x");
    AddPage(*unsafe, "http://h.org/", "word");
    CloseSiteIndex(unsafe);
    EXPECT_TRUE(Logged("cannot name a file"));
}

// ---- the threads on loopback -------------------------------------------------------------------

using namespace std::chrono_literals;

// An origin (or a proxy) on loopback: records each request head and answers every one with the
// same page, then closes.
class TOrigin {
public:
    explicit TOrigin(std::string reply)
        : m_listener(platform::TSocket::ListenTcp("127.0.0.1", 0, 16)), m_reply(std::move(reply)) {
        m_port = m_listener.LocalAddress()->Port();
        m_thread = std::thread([this] { Run(); });
    }
    ~TOrigin() {
        m_stop = true;
        m_thread.join();
    }
    std::uint16_t Port() const { return m_port; }
    std::vector<std::string> Requests() {
        std::lock_guard guard(m_lock);
        return m_requests;
    }

private:
    void Run() {
        while (!m_stop) {
            if (!m_listener.WaitReadable(20ms))
                continue;
            platform::TSocket client = m_listener.Accept();
            std::string request;
            char chunk[4096];
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < deadline &&
                   request.find("\r\n\r\n") == std::string::npos) {
                if (!client.WaitReadable(20ms))
                    continue;
                const auto n = client.Recv(chunk, sizeof chunk);
                if (n <= 0)
                    break;
                request.append(chunk, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard guard(m_lock);
                m_requests.push_back(request);
            }
            client.SendAll(m_reply);
        }
    }

    platform::TSocket m_listener;
    std::string m_reply;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

std::string Page(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class CrawlerThreadTest : public CrawlerMapTest {
protected:
    void SetUp() override {
        CrawlerMapTest::SetUp();
        runtime::SetSocketWaitSliceForTest(50ms);
        THTTPClient::SetFirstURLWaitForTest(20ms);
        m_config->ChangeSettings([](storage::TServerSettings& settings) {
            settings.m_LocalHost = "www.example.org";
            settings.m_NetworkOption = runtime::kNetworkDirect;
        });
        storage::InstallConfigMessageConfig(*m_config);
    }
    void TearDown() override {
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        storage::UninstallConfigMessageConfig();
        THTTPClient::SetFirstURLWaitForTest(0ms);
        runtime::SetSocketWaitSliceForTest(0ms);
        CrawlerMapTest::TearDown();
    }
    std::shared_ptr<storage::TConfigCrawler> AddJob(const std::string& name,
                                                    const std::string& root, std::int32_t options) {
        auto job = std::make_shared<storage::TConfigCrawler>();
        job->m_Name = name;
        job->m_RootURL = root;
        job->m_CrawlOptions = options;
        m_config->WithObjects([&](storage::TConfigObjects& o) { o.m_Crawlers.push_back(job); });
        return job;
    }
};

TEST_F(CrawlerThreadTest, ThroughTheJobsProxyWithSeveralThreads) {
    TOrigin proxy(Page("<title>P</title><a href=x.html>x</a> <a href=/y.html>y</a> word"));
    auto job = AddJob("proxied", "http://site.example/dir/", 0x33 | storage::kCrawlUseProxy);
    job->m_ProxyHost = "127.0.0.1";
    job->m_ProxyPort = std::to_string(proxy.Port());
    // Five threads (MaxCrawlers 5, none running) share four URLs (y.html's x.html is another
    // page than dir/x.html): each is asked for once.
    EXPECT_EQ(StartWebCrawlers("proxied"), 5);
    ASSERT_TRUE(runtime::WaitForSocketThreads(30s));
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 4u);
    std::vector<std::string> lines;
    for (const std::string& request : requests)
        lines.push_back(request.substr(0, request.find("\r\n")));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"GET http://site.example/dir/ HTTP/1.1",
                                               "GET http://site.example/dir/x.html HTTP/1.1",
                                               "GET http://site.example/x.html HTTP/1.1",
                                               "GET http://site.example/y.html HTTP/1.1"}));
    EXPECT_NE(requests[0].find("\r\nAccept: */*\r\nHost: site.example\r\nConnection: close\r\n"),
              std::string::npos)
        << requests[0];
    EXPECT_EQ(job->m_RunningCount.Get(), 0);
    EXPECT_GT(job->m_LastUpdate, 0);
    EXPECT_EQ(THTTPClient::RunningCount(), 0);
    TCacheFileInfo info;
    ASSERT_TRUE(m_cache->GetFileInfo("http://site.example/y.html", info));
    EXPECT_EQ(info.Flags, kCacheByCrawler);
    EXPECT_TRUE(Logged("GET http://site.example/y.html  --->  HTTP/1.0 200 OK"));
    auto index = OpenSiteIndex("proxied");
    EXPECT_EQ(index->PageCount(), 4);
    platform::TStringList found;
    index->Search("word", found, true);
    EXPECT_EQ(found.GetCount(), 4);
    CloseSiteIndex(index);

    // The next crawl asks with If-Modified-Since.
    EXPECT_EQ(StartWebCrawlers("proxied"), 5);
    ASSERT_TRUE(runtime::WaitForSocketThreads(30s));
    const auto again = proxy.Requests();
    ASSERT_EQ(again.size(), 8u);
    EXPECT_NE(again[4].find("\r\nIf-Modified-Since: "), std::string::npos) << again[4];
}

TEST_F(CrawlerThreadTest, RefusedHostIsLoggedAndTheSchedulerSharesThreads) {
    // A port nobody listens on.
    std::uint16_t closed = 0;
    {
        platform::TSocket probe = platform::TSocket::ListenTcp("127.0.0.1", 0, 1);
        closed = probe.LocalAddress()->Port();
    }
    const std::string root = "http://127.0.0.1:" + std::to_string(closed) + "/";
    AddJob("due1", root, 0x33 | storage::kCrawlAutoUpdate);
    AddJob("due2", root, 0x33 | storage::kCrawlAutoUpdate);
    auto manual = AddJob("manual", root, 0x33);
    auto recent = AddJob("recent", root, 0x33 | storage::kCrawlAutoUpdate);
    recent->m_LastUpdate = storage::Now() - 0.5; // 12 of its 24 hours passed
    // Two due jobs, one thread each, and the other three of MaxCrawlers 5 shared in turn.
    EXPECT_EQ(StartWebCrawlers(""), 5);
    ASSERT_TRUE(runtime::WaitForSocketThreads(30s));
    EXPECT_TRUE(Logged("Failed to connect to 127.0.0.1"));
    EXPECT_EQ(manual->m_LastUpdate, 0);
    EXPECT_EQ(m_database.Read("crawlers\\due1.map"), root + " 0\r\n");
    // Both ran now: nothing is due.
    EXPECT_EQ(StartWebCrawlers(""), 0);
    EXPECT_EQ(StartWebCrawlers("nobody"), 0);
}

} // namespace
} // namespace vorlix::newsweb
