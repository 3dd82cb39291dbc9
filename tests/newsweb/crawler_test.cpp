// The web crawlers' pieces: links resolved against their page, titles and summaries, the link
// and word scanner fed whole and a byte at a time, the site index's search and file form (a
// damaged file included, and a short run of random bytes through its reader), and the site
// map's queue, limits and file in a temporary database with a web cache.
#include <gtest/gtest.h>

#include "newsweb/crawler.h"
#include "newsweb/webcache.h"
#include "platform/stringlist.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/misc.h"
#include "tests/support/tempdatabase.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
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

} // namespace
} // namespace vorlix::newsweb
