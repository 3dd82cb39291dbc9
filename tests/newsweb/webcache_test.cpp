// The web cache on a scratch folder: names, header and index, readers and writers, eviction by
// age, opening after a crash, threads, and writers killed mid-write.
#include "newsweb/webcache.h"
#include "platform/files.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/dates.h"
#include "tests/support/killloop.h"
#include "tests/support/tempdatabase.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;

// A reply whose bytes tell whether it came whole from one write: "<length>:<tag>|" and then
// the tag's letter repeated.
std::string Reply(const std::string& tag, std::size_t length) {
    // The head states the length and tag, so a reader can check the bytes without knowing which
    // write they came from. The filler letter follows from the tag's length, not its text:
    // Reply("0-3", 5) gives "5:0-3|ddddd", since 'a' + 3 is 'd'.
    const std::string head = std::to_string(length) + ":" + tag + "|";
    return head + std::string(length, static_cast<char>('a' + tag.size() % 26));
}

// Rebuilds from the head what the rest must be. The exact size catches a reply cut short or
// followed by leftovers, and the search for a foreign letter catches filler from a write whose tag
// has another length. Bytes without a colon before the bar are never whole.
bool IsWholeReply(const std::string& bytes) {
    const std::size_t colon = bytes.find(':');
    const std::size_t bar = bytes.find('|');
    if (colon == std::string::npos || bar == std::string::npos || bar < colon) {
        return false;
    }
    const std::size_t length = std::stoul(bytes.substr(0, colon));
    const std::string tag = bytes.substr(colon + 1, bar - colon - 1);
    return bytes.size() == bar + 1 + length &&
           bytes.find_first_not_of(static_cast<char>('a' + tag.size() % 26), bar + 1) ==
               std::string::npos;
}

// Each test opens its own TWebCache on the scratch folder. The fixture holds what must outlive
// that cache, and the configuration that the runtime sees only through a plain pointer.
class WebCacheTest : public ::testing::Test {
protected:
    // Readers wait in steps for a writer of the same URL. Steps of 20 ms keep the tests that run
    // into this wait short.
    void SetUp() override { TWebCache::SetReadWaitStepForTest(20ms); }
    void TearDown() override {
        TWebCache::SetReadWaitStepForTest(0ms);
        // The global pointer is cleared here because m_config is destroyed only after TearDown,
        // and the pointer would otherwise dangle into the next test.
        runtime::SetServerConfig(nullptr);
    }

    // Ends in a slash, so the tests can append a cache file's name directly.
    std::string Folder() const { return m_folder.Path() + "/cache/"; }

    // Writes and keeps a reply; false when the cache gave no stream.
    static bool Put(TWebCache& cache, const std::string& url, const std::string& reply,
                    std::int32_t flags = kCacheByProxy) {
        auto stream = cache.BeginWrite(url, flags);
        if (!stream) {
            return false;
        }
        stream->Write(reply);
        // The stream is handed back to the cache, and the last argument says that the written copy
        // is to become the entry. Until this call the URL counts as being written.
        cache.EndWrite(url, std::move(stream), flags, true);
        return true;
    }

    static std::string Get(TWebCache& cache, const std::string& url, std::int32_t flags = 0) {
        auto stream = cache.BeginRead(url, flags);
        if (!stream) {
            // A marker instead of an empty string keeps a miss apart from an entry with an empty
            // body.
            return "<none>";
        }
        std::string reply = stream->ReadRest();
        // A reader left open would block later writes and deletions of the same URL, so it is
        // ended even though all its bytes have been taken.
        cache.EndRead(url, std::move(stream));
        return reply;
    }

    // A configuration whose WebCacheSize is the given number of megabytes.
    void UseCacheSize(std::int32_t megabytes) {
        m_config =
            std::make_unique<storage::TConfig>(m_database.Path(), testsupport::QuietEnvironment());
        m_config->ChangeSettings([megabytes](storage::TServerSettings& settings) {
            settings.m_WebCacheSize = megabytes;
        });
        // The runtime borrows the configuration and m_config keeps owning it, so calling this
        // twice in one test would leave the pointer stale between the two assignments.
        runtime::SetServerConfig(m_config.get());
    }

    testsupport::TTempFolder m_folder{"vorlix-webcache"};
    testsupport::TTempDatabase m_database{"vorlix-webcache-db"};
    std::unique_ptr<storage::TConfig> m_config;
};

TEST_F(WebCacheTest, EntriesByURLWithTheirHeaderAndIndex) {
    TWebCache cache(Folder());
    // 23 characters of address and 200 of path make 223, more than the URL field in the file's
    // header can hold.
    const std::string longURL = "http://www.example.org/" + std::string(200, 'p');
    ASSERT_TRUE(Put(cache, "http://WWW.Example.org/Page", "first"));
    // Letter case names the same entry.
    EXPECT_EQ(Get(cache, "http://www.example.org/page"), "first");
    ASSERT_TRUE(Put(cache, "http://www.example.org/page", "second"));
    EXPECT_EQ(cache.EntryCount(), 1);
    EXPECT_EQ(Get(cache, "HTTP://WWW.EXAMPLE.ORG/PAGE"), "second");
    ASSERT_TRUE(Put(cache, longURL, "long", kCacheByCrawler));
    const std::string name = TWebCache::CacheFileName(longURL);
    EXPECT_TRUE(TWebCache::IsCacheFileName(name));
    const std::string file = platform::ReadWholeFile(Folder() + name);
    // A 260-byte header and the 4 bytes of "long". The URL field starts at 132 and takes 128
    // bytes, so the body begins at 132 + 128 = 260.
    ASSERT_EQ(file.size(), 264u);
    // The header cuts the URL to 127 characters and ends it with a zero byte. The whole URL stands
    // only in the index, which the check after next looks at.
    EXPECT_EQ(file.substr(132, 128), longURL.substr(0, 127) + '\0');
    EXPECT_EQ(file.substr(260), "long");
    EXPECT_NE(platform::ReadWholeFile(Folder() + "index").find(name + "=" + longURL + "\r\n"),
              std::string::npos);
    // Two headers, "second" and "long": 520 + 6 + 4 = 530. The 5 bytes of "first" no longer count,
    // because the second write replaced that entry.
    EXPECT_EQ(cache.TotalSize(), 2 * 260 + 6 + 4);

    TCacheFileInfo info;
    ASSERT_TRUE(cache.GetFileInfo(longURL, info));
    EXPECT_EQ(info.UseCount, 0);
    EXPECT_EQ(info.Flags, kCacheByCrawler);
    EXPECT_EQ(info.Size, 264);
    // Times are counted in days, so 60.0 / 86400 allows one minute of difference.
    EXPECT_NEAR(info.Cached, storage::Now(), 60.0 / 86400);
    // The entry carries only the crawler's flag, yet a request naming two flags finds it: one flag
    // in common is enough. The read then counts as a use and adds the other flag to the entry.
    Get(cache, longURL, kCacheByCrawler | 2);
    ASSERT_TRUE(cache.GetFileInfo(longURL, info));
    EXPECT_EQ(info.UseCount, 1);
    EXPECT_EQ(info.Flags, kCacheByCrawler | 2);
    EXPECT_NEAR(info.LastAccess, storage::Now(), 60.0 / 86400);
    EXPECT_GT(cache.GetCachedTime(longURL), 0);
    EXPECT_EQ(cache.GetCachedTime("http://nowhere/"), 0);
    EXPECT_FALSE(cache.GetFileInfo("http://nowhere/", info));

    platform::TStringList hosts;
    ASSERT_TRUE(Put(cache, "http://other.example/a.html", "a"));
    ASSERT_TRUE(Put(cache, "http://OTHER.example/b.txt", "b"));
    cache.ListHosts(hosts);
    EXPECT_EQ(hosts.Count(), 2) << hosts.Text();
    platform::TStringList urls;
    cache.ListHostURLs(urls, "other.example", "*.html");
    // The mask applies to the URLs of the one host, so b.txt drops out.
    ASSERT_EQ(urls.Count(), 1);
    EXPECT_EQ(urls.Get(0), "http://other.example/a.html");

    EXPECT_TRUE(cache.DeleteFile("http://other.example/a.html"));
    EXPECT_FALSE(cache.DeleteFile("http://other.example/a.html"));
    EXPECT_FALSE(
        platform::FileExists(Folder() + TWebCache::CacheFileName("http://other.example/a.html")));
}

TEST_F(WebCacheTest, ReadersAndWritersOfOneURL) {
    TWebCache cache(Folder());
    const std::string url = "http://www.example.org/";
    ASSERT_TRUE(Put(cache, url, "old"));
    // No replacement while the entry is read; no second writer.
    auto reader = cache.BeginRead(url, 0);
    // An assertion rather than an expectation, since the stream is handed back below and the
    // refusals in between mean something only while it is open.
    ASSERT_TRUE(reader);
    EXPECT_FALSE(cache.BeginWrite(url, 0));
    EXPECT_FALSE(cache.DeleteFile(url));
    cache.EndRead(url, std::move(reader));
    auto writer = cache.BeginWrite(url, 0);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(cache.BeginWrite(url, 0));
    // A discarded write leaves the old copy as the entry and nothing of its own.
    writer->Write("never kept");
    // With false as the last argument the new bytes are dropped. They had been collected beside
    // the entry in a ".new" file, which is why the old copy could survive.
    cache.EndWrite(url, std::move(writer), 0, false);
    EXPECT_EQ(Get(cache, url), "old");
    EXPECT_FALSE(platform::FileExists(Folder() + TWebCache::CacheFileName(url) + ".new"));

    // A reader waits for the writer and gets what it wrote.
    writer = cache.BeginWrite(url, 0);
    ASSERT_TRUE(writer);
    // The writer finishes after 100 ms, about five of the reader's 20 ms steps, so the read below
    // starts while the write is still open. The main thread must not touch the writer again before
    // the join.
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        writer->Write("new");
        cache.EndWrite(url, std::move(writer), 0, true);
    });
    EXPECT_EQ(Get(cache, url), "new");
    late.join();
    // A writer that never ends: the reader gives up after its steps.
    writer = cache.BeginWrite(url, 0);
    EXPECT_EQ(Get(cache, url), "<none>");
    // The unfinished write is still closed, so that the cache is not destroyed with a stream open.
    cache.EndWrite(url, std::move(writer), 0, false);
}

TEST_F(WebCacheTest, ReadersSeeOnlyMatchingAndFreshEntries) {
    TWebCache cache(Folder());
    struct Case {
        std::int32_t written;
        std::int32_t asked;
        double ageDays; // how far before the entry's time the reader's limit lies (negative:
                        // after it)
        bool seen;
    } cases[] = {
        {kCacheByProxy, 0, 1, true},
        {kCacheByCrawler, 0, 1, true},
        {kCacheByCrawler, kCacheByCrawler, 1, true},
        {kCacheByProxy, kCacheByCrawler, 1, false},
        {kCacheByCrawler, 2, 1, false},
        {kCacheByProxy, 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + " asked " + std::to_string(c.asked));
        // The case's position in the table makes the URL, so no case meets an entry left by
        // another.
        const std::string url = "http://www.example.org/" + std::to_string(&c - cases);
        ASSERT_TRUE(Put(cache, url, "reply", c.written));
        // The limit is set relative to the entry's own time: with 1 it lies a day earlier and the
        // entry is fresh, with -1 a day later and the entry is too old.
        auto stream = cache.BeginRead(url, c.asked, cache.GetCachedTime(url) - c.ageDays);
        EXPECT_EQ(stream != nullptr, c.seen);
        if (stream) {
            cache.EndRead(url, std::move(stream));
        } else {
            // An entry a reader could not take is gone.
            EXPECT_EQ(cache.GetCachedTime(url), 0);
        }
    }
}

TEST_F(WebCacheTest, WritesEvictTheOldestUnreadEntries) {
    // Set before the cache is opened, so the limit of one megabyte holds from the first write on.
    UseCacheSize(1);
    TWebCache cache(Folder());
    const std::string body(200000, 'x');
    std::vector<std::string> urls;
    for (int i = 0; i < 4; ++i) {
        urls.push_back("http://www.example.org/" + std::to_string(i));
        ASSERT_TRUE(Put(cache, urls.back(), body));
        // Eviction goes by age, and entries with equal times would have no certain order.
        std::this_thread::sleep_for(5ms); // distinct times
    }
    // 1 MB less the headroom holds four of these; the oldest is read, so the next goes.
    auto reader = cache.BeginRead(urls[0], 0);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(Put(cache, "http://www.example.org/4", body));
    ASSERT_TRUE(Put(cache, "http://www.example.org/5", body));
    EXPECT_GT(cache.GetCachedTime(urls[0]), 0);
    EXPECT_EQ(cache.GetCachedTime(urls[1]), 0);
    EXPECT_FALSE(platform::FileExists(Folder() + TWebCache::CacheFileName(urls[1])));
    // The size may pass the limit for a while, so the check leaves room for two entries of 200000
    // + 260 bytes each.
    EXPECT_LE(cache.TotalSize() + TWebCache::kHeadroom, 1048576 + 2 * 200260);
    EXPECT_EQ(cache.SizeLimit(), 1048576);
    cache.EndRead(urls[0], std::move(reader));
}

TEST_F(WebCacheTest, OpeningTakesUpWhatTheFolderHolds) {
    const std::string kept = "http://www.example.org/kept";
    const std::string unindexed = "http://www.example.org/" + std::string(150, 'u');
    {
        // The block closes the first cache before its files are altered, so the second one has to
        // rebuild its knowledge from the folder alone.
        TWebCache cache(Folder());
        ASSERT_TRUE(Put(cache, kept, "kept reply", kCacheByCrawler));
        ASSERT_TRUE(Put(cache, unindexed, "unindexed reply"));
    }
    // The index loses a line (and ends in half of one), a crash left its marks.
    const std::string keptName = TWebCache::CacheFileName(kept);
    platform::WriteFileAtomic(Folder() + "index",
                              keptName + "=" + kept + "\r\n" + "garbage line\r\n0000");
    const std::string shortName = TWebCache::CacheFileName("http://short/");
    // Nine bytes cannot hold the 260-byte header, so this file has a valid name but cannot be an
    // entry.
    platform::WriteFileAtomic(Folder() + shortName, "too short");
    platform::WriteFileAtomic(Folder() + keptName + ".new", std::string(300, 'n'));
    platform::WriteFileAtomic(Folder() + ".index.Ab12Cd.tmp", "half an index");
    platform::WriteFileAtomic(Folder() + "unrelated.txt", "left alone");

    TWebCache cache(Folder());
    EXPECT_EQ(cache.EntryCount(), 2);
    // Two headers with "kept reply" (10) and "unindexed reply" (15) make 545; none of the
    // leftovers is counted.
    EXPECT_EQ(cache.TotalSize(), 2 * 260 + 10 + 15);
    TCacheRecord record;
    ASSERT_TRUE(cache.FindEntry(keptName, record));
    EXPECT_EQ(record.URL, kept);
    // An index line holds just the name and URL, so the flags must have come from the file's
    // header.
    EXPECT_EQ(record.Flags, kCacheByCrawler);
    // The header holds only 127 characters of a longer URL.
    ASSERT_TRUE(cache.FindEntry(TWebCache::CacheFileName(unindexed), record));
    EXPECT_EQ(record.URL, unindexed.substr(0, 127));
    EXPECT_EQ(Get(cache, kept), "kept reply");
    for (const std::string& gone :
         {shortName, keptName + ".new", std::string(".index.Ab12Cd.tmp")}) {
        EXPECT_FALSE(platform::PathExists(Folder() + gone)) << gone;
    }
    EXPECT_TRUE(platform::FileExists(Folder() + "unrelated.txt"));
    const std::string index = platform::ReadWholeFile(Folder() + "index");
    EXPECT_NE(index.find(keptName + "=" + kept + "\r\n"), std::string::npos) << index;
    EXPECT_EQ(index.find("garbage"), std::string::npos) << index;
}

TEST_F(WebCacheTest, ReadersAndWritersOnManyThreadsSeeWholeReplies) {
    TWebCache cache(Folder());
    std::vector<std::string> urls;
    for (int i = 0; i < 50; ++i) {
        urls.push_back("http://host" + std::to_string(i % 5) + ".example/" + std::to_string(i));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            // Fixed seeds give each thread the same choices on every run; only the interleaving of
            // the threads varies.
            std::mt19937 random(static_cast<unsigned>(w));
            for (int n = 0; !stop; ++n) {
                const std::string& url = urls[random() % urls.size()];
                if (auto stream = cache.BeginWrite(url, 0)) {
                    const std::string reply =
                        Reply(std::to_string(w) + "-" + std::to_string(n), random() % 20000);
                    // Two separate writes leave a moment when half a reply exists, which a reader
                    // must never get to see.
                    stream->Write(reply.substr(0, reply.size() / 2));
                    stream->Write(reply.substr(reply.size() / 2));
                    // About one write in eight is discarded, so readers also run against writes
                    // that leave the previous copy in place.
                    cache.EndWrite(url, std::move(stream), 0, random() % 8 != 0);
                }
            }
        });
    }
    for (int r = 0; r < 8; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(static_cast<unsigned>(100 + r));
            while (!stop) {
                const std::string& url = urls[random() % urls.size()];
                if (auto stream = cache.BeginRead(url, 0)) {
                    if (!IsWholeReply(stream->ReadRest())) {
                        // Counted and checked after the join, so that a failure is reported once
                        // instead of from eight threads.
                        ++broken;
                    }
                    cache.EndRead(url, std::move(stream));
                    ++reads;
                }
            }
        });
    }
    std::this_thread::sleep_for(std::getenv("VORLIX_LONG_TESTS") ? 30s : 2s);
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(broken, 0);
    // Without a single successful read the check for broken replies would pass while proving
    // nothing.
    EXPECT_GT(reads, 0);
}

TEST_F(WebCacheTest, AWriterKilledMidWriteLeavesOnlyWholeReplies) {
    const std::vector<std::string> urls = {"http://a.example/", "http://b.example/",
                                           "http://c.example/"};
    testsupport::TKillLoopBudget budget;
    for (int kills = 0; budget.More(kills); ++kills) {
        // The writer loops without end and stops only by being killed. The delay runs from 1000 to
        // 20999 microseconds and jumps about with each round: 1000, 8919, 16838, then 4757. The
        // kills thus land at different points of a write.
        ASSERT_NO_FATAL_FAILURE(testsupport::KillWriterAfter(
            [&](int progress) {
                TWebCache cache(Folder());
                for (int n = 0;; ++n) {
                    const std::string& url = urls[static_cast<std::size_t>(n) % urls.size()];
                    if (auto stream = cache.BeginWrite(url, 0)) {
                        const std::string reply = Reply(std::to_string(n), 1000 + n % 50000);
                        // Pieces of 4096 bytes spread a long reply over up to 13 writes, which
                        // gives the kill many places to fall in the middle.
                        for (std::size_t at = 0; at < reply.size(); at += 4096) {
                            stream->Write(reply.substr(at, 4096));
                        }
                        cache.EndWrite(url, std::move(stream), 0, true);
                    }
                    [[maybe_unused]] const auto written = ::write(progress, "x", 1);
                }
            },
            std::chrono::microseconds(1000 + 7919 * kills % 20000)));
        // Opening the folder again is part of the test: this is when remains of the killed write
        // are cleared away.
        TWebCache cache(Folder());
        for (const std::string& url : urls) {
            const std::string reply = Get(cache, url);
            // A miss is allowed, because the kill may come before a URL's first write is finished.
            EXPECT_TRUE(reply == "<none>" || IsWholeReply(reply)) << url;
        }
        for (const std::string& name : platform::ListFileNames(Folder())) {
            EXPECT_FALSE(name.ends_with(".new")) << name;
        }
    }
}

} // namespace
} // namespace vorlix::newsweb
