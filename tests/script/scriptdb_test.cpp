// scriptdb_test.cpp - the script databases' cache: names that stay below "db", one cache entry
// per file, the write-back at most every two minutes by the replaceable clock, files that were
// only read left alone, a failed write-back kept for the next flush, many threads across
// flushes, Python's configparser as a second reader of the files, and a writer killed while it
// flushes. What scripts see of the databases is tested in cases/databases.cases.
#include "script/scriptdb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "storage/commalist.h"
#include "storage/extini.h"
#include "tests/support/childprocess.h"
#include "tests/support/killloop.h"
#include "tests/support/storagelogcapture.h"
#include "tests/support/tempfolder.h"

namespace vorlix::script {
namespace {

using namespace std::chrono_literals;

// A scratch database directory and a clock that stands still until a test moves it.
class ScriptDatabasesTest : public ::testing::Test {
protected:
    // The members exist before this body runs and outlive the destructor's body, so the global
    // clock pointer is set only while m_clock is alive.
    ScriptDatabasesTest() { platform::SetClockForTest(&m_clock); }
    ~ScriptDatabasesTest() override { platform::SetClockForTest(nullptr); }

    // Takes paths relative to the scratch folder, written with backslashes as in
    // "db\\shop\\stock".
    std::string File(const std::string& relative) const {
        return platform::ToHostPath(m_folder.Path(), relative);
    }
    std::string Read(const std::string& relative) const {
        return platform::ReadWholeFile(File(relative));
    }

    testsupport::TTempFolder m_folder{"vorlix-scriptdb"};
    // The starting instant has no meaning of its own; the tests depend only on how far they
    // advance from it.
    platform::ManualClock m_clock{std::chrono::system_clock::time_point(1'700'000'000s)};
};

TEST_F(ScriptDatabasesTest, NamesStayBelowTheDbFolder) {
    struct Case {
        const char* name;
        bool allowed;
    };
    // Both separators are accepted inside a name. Empty, "." and ".." parts are refused wherever
    // they stand, which also rules out leading, trailing and doubled separators, and so are colons
    // and control characters. In "a\x01z" the z ends the hex escape; a letter from a to f would be
    // taken into it.
    const Case cases[] = {
        {"orders", true},
        {"shop\\orders", true},
        {"shop/orders", true},
        {"a b.txt", true},
        {"", false},
        {".", false},
        {"..", false},
        {"..\\x", false},
        {"a\\..\\b", false},
        {"db\\..\\..\\x", false},
        {"a/./b", false},
        {"\\x", false},
        {"/etc/passwd", false},
        {"x\\", false},
        {"x/", false},
        {"a\\\\b", false},
        {"C:\\x", false},
        {"a:b", false},
        {"a\x01z", false},
        {"a\x7f", false},
    };
    TScriptDatabases databases(m_folder.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsScriptDatabaseName(c.name), c.allowed);
        // Only refused names reach the database calls. Writing an allowed one would leave a cache
        // entry and break the two checks after the loop.
        if (!c.allowed) {
            EXPECT_THROW(databases.WriteField(c.name, "r", "f", "v"), std::invalid_argument);
            EXPECT_THROW(databases.ReadField(c.name, "r", "f"), std::invalid_argument);
        }
    }
    EXPECT_EQ(databases.CachedCount(), 0u);
    // Nothing was made for a refused name, not even a folder.
    EXPECT_TRUE(std::filesystem::is_empty(m_folder.Path()));
}

TEST_F(ScriptDatabasesTest, EverySpellingOfANameIsOneEntryAndOneFile) {
    {
        // Nothing flushes in this block; leaving it destroys the cache, which writes the files
        // read below.
        TScriptDatabases databases(m_folder.Path());
        databases.WriteField("Orders", "1", "a", "x");
        databases.WriteField("ORDERS", "1", "b", "y");
        EXPECT_EQ(databases.ReadField("orders", "1", "a"), "x");
        databases.WriteField("Shop/Stock", "s", "n", "1");
        EXPECT_EQ(databases.ReadField("shop\\STOCK", "s", "n"), "1");
        EXPECT_EQ(databases.CachedCount(), 2u);
    }
    // Fields a and b in one section show that the writes through "Orders" and "ORDERS" met in one
    // entry. The file takes the lower-case name.
    EXPECT_EQ(Read("db\\orders"), "[1]\r\na=x\r\nb=y\r\n\r\n");
    EXPECT_EQ(Read("db\\shop\\stock"), "[s]\r\nn=1\r\n\r\n");
    // Folders are skipped in the count, so a second file under another spelling would make it
    // three.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_folder.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

TEST_F(ScriptDatabasesTest, RecordsListDeleteAndExist) {
    TScriptDatabases databases(m_folder.Path());
    for (const char* record : {"a1", "abc", "b", "x y", "say \"hi\""})
        databases.WriteField("w", record, "f", "1");
    // A name with a space or a quote is put in quotes and its inner quotes are doubled: say "hi"
    // becomes "say ""hi""". ReadCommaList must undo exactly this.
    EXPECT_EQ(databases.ListRecords("w"), "a1,abc,b,\"x y\",\"say \"\"hi\"\"\"");
    EXPECT_EQ(storage::ReadCommaList(databases.ListRecords("w")),
              (std::vector<std::string>{"a1", "abc", "b", "x y", "say \"hi\""}));
    // The pattern takes a1 and abc in one call and leaves b, which merely follows them in the
    // list.
    databases.DeleteRecord("w", "a*");
    EXPECT_EQ(databases.ListRecords("w"), "b,\"x y\",\"say \"\"hi\"\"\"");
    // Records are found without regard to case: the one written as b answers to B.
    EXPECT_TRUE(databases.RecordExists("w", "B"));
    EXPECT_FALSE(databases.RecordExists("w", "abc"));
    // A database that has no file lists as empty and does not throw.
    EXPECT_EQ(databases.ListRecords("nothing"), "");
    // Names the INI form cannot hold are refused, not written half.
    EXPECT_THROW(databases.WriteField("w", "", "f", "v"), std::invalid_argument);
    // The line would be a=b=v, which reads back as field a with the value b=v.
    EXPECT_THROW(databases.WriteField("w", "r", "a=b", "v"), std::invalid_argument);
}

TEST_F(ScriptDatabasesTest, FlushWritesBackAtMostEveryTwoMinutes) {
    TScriptDatabases databases(m_folder.Path());
    databases.WriteField("d", "r", "f", "1");
    databases.FlushCache(); // the first flush always runs
    EXPECT_EQ(Read("db\\d"), "[r]\r\nf=1\r\n\r\n");
    // A flush also drops what it wrote, so the next access has to go back to the file.
    EXPECT_EQ(databases.CachedCount(), 0u);

    // Counted from the first flush, the calls below come at 60, 120 and 121 seconds. The interval
    // must be exceeded, not just reached, so only the last one writes.
    databases.WriteField("d", "r", "f", "2");
    m_clock.Advance(1min);
    databases.FlushCache();
    m_clock.Advance(1min); // exactly two minutes: not yet
    databases.FlushCache();
    EXPECT_EQ(Read("db\\d"), "[r]\r\nf=1\r\n\r\n");
    EXPECT_EQ(databases.CachedCount(), 1u);
    // The file still holds 1 here, so the 2 can only come from the cache.
    EXPECT_EQ(databases.ReadField("d", "r", "f"), "2");

    m_clock.Advance(1s);
    databases.FlushCache();
    EXPECT_EQ(Read("db\\d"), "[r]\r\nf=2\r\n\r\n");
    EXPECT_EQ(databases.CachedCount(), 0u);
}

TEST_F(ScriptDatabasesTest, ADatabaseThatWasOnlyReadIsNotRewritten) {
    platform::MakeFolderTree(File("db\\"));
    platform::WriteFileAtomic(File("db\\d"), "; a comment\r\n[r]\r\nf=old\r\n");
    TScriptDatabases databases(m_folder.Path());
    EXPECT_EQ(databases.ReadField("d", "r", "f"), "old");
    EXPECT_TRUE(databases.RecordExists("d", "r"));
    // Another program changes the file while it is in memory here.
    platform::WriteFileAtomic(File("db\\d"), "[r]\nf=theirs\n");
    // This is the object's first flush, so the interval does not hold it back and the unchanged
    // file shows that the entry was not written. A rewrite would have restored "old" and CRLF line
    // ends.
    databases.FlushCache();
    EXPECT_EQ(Read("db\\d"), "[r]\nf=theirs\n");
    EXPECT_EQ(databases.CachedCount(), 0u);
    // Once forgotten, the database is read again.
    EXPECT_EQ(databases.ReadField("d", "r", "f"), "theirs");
}

TEST_F(ScriptDatabasesTest, AFailedWriteBackKeepsTheChangesForTheNextFlush) {
    // Declared before the databases and so destroyed after them, which keeps the capture in place
    // while their destructor writes back.
    testsupport::TStorageLogCapture log;
    TScriptDatabases databases(m_folder.Path());
    databases.WriteField("orders", "1", "total", "10");
    databases.WriteField("other", "1", "x", "y");
    // A folder where the file should go: the rename of the new file fails, even for root.
    platform::MakeFolderTree(File("db\\orders\\"));
    // The failure is logged, not thrown, and does not stop the flush: "other" still reaches its
    // file while "orders" alone stays cached.
    databases.FlushCache();
    EXPECT_TRUE(log.Contains("Writing script database"));
    EXPECT_EQ(databases.CachedCount(), 1u);
    EXPECT_EQ(Read("db\\other"), "[1]\r\nx=y\r\n\r\n");
    EXPECT_EQ(databases.ReadField("orders", "1", "total"), "10");
    // Added to the entry that was kept, so the later file must hold both the record that failed to
    // go out and this one.
    databases.WriteField("orders", "2", "total", "20");

    platform::RemoveFolder(File("db\\orders"));
    // Three minutes exceed the interval, so the next flush runs even if the failed one counted as
    // a flush.
    m_clock.Advance(3min);
    databases.FlushCache();
    EXPECT_EQ(databases.CachedCount(), 0u);
    EXPECT_EQ(Read("db\\orders"), "[1]\r\ntotal=10\r\n\r\n[2]\r\ntotal=20\r\n\r\n");
}

TEST_F(ScriptDatabasesTest, DestroyingTheCacheWritesBackWhateverTheClock) {
    {
        TScriptDatabases databases(m_folder.Path());
        // Uses up the free first flush while nothing is cached, so the one after the write falls
        // inside the interval and the destructor is left to do the work.
        databases.FlushCache();
        databases.WriteField("late", "r", "f", "v");
        databases.FlushCache(); // too soon after the first
    }
    EXPECT_EQ(Read("db\\late"), "[r]\r\nf=v\r\n\r\n");
}

// Eight threads write, read, list and delete records of three databases while the clock moves
// and flushes run; each thread's own records hold what it last wrote. Clean under
// ThreadSanitizer.
TEST_F(ScriptDatabasesTest, EightThreadsAcrossFlushes) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // Rounds 296 to 299 fall on slots 0 to 3 in that order, which the check of the final values
    // below counts on.
    static_assert(kRounds % 4 == 0, "each slot's last round is among the last four");
    std::atomic<int> mismatches{0};
    {
        // The inner scope ends before the second object opens the files, so the last changes are
        // on disk by then.
        TScriptDatabases databases(m_folder.Path());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Threads 0, 3 and 6 share the first database, 1, 4 and 7 the second, 2 and 5 the
                // third. They contend for entries and files but never for a record, since record
                // names carry the thread number.
                const std::string database = "shared" + std::to_string(t % 3);
                for (int round = 0; round < kRounds; ++round) {
                    const std::string record =
                        "t" + std::to_string(t) + "-" + std::to_string(round % 4);
                    const std::string value = std::to_string(round);
                    databases.WriteField(database, record, "value", value);
                    // Another thread may flush and drop the entry between the write and this read;
                    // the value must then come back from the file.
                    if (databases.ReadField(database, record, "value") != value)
                        ++mismatches;
                    if (!databases.RecordExists(database, record))
                        ++mismatches;
                    // Removes only this thread's slot 3, after this round's checks. Each later
                    // round writes its record before checking it, so the deletion cannot count as
                    // a mismatch.
                    if (round % 7 == 0)
                        databases.DeleteRecord(database, "t" + std::to_string(t) + "-3");
                    if (round % 11 == 0)
                        databases.ListRecords(database);
                    // One thread moves the clock, at rounds 0, 25 and so on up to 275, each time
                    // far enough to make another flush due for whichever thread asks next.
                    if (t == 0 && round % 25 == 0)
                        m_clock.Advance(3min);
                    databases.FlushCache();
                }
            });
        }
        // The threads use the databases by reference, so they must end before the scope does.
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    // A fresh object has an empty cache, so these values come from the files.
    TScriptDatabases reader(m_folder.Path());
    for (int t = 0; t < kThreads; ++t) {
        const std::string database = "shared" + std::to_string(t % 3);
        for (int slot = 0; slot < 3; ++slot) {
            // Slots 0, 1 and 2 must hold 296, 297 and 298. Slot 3 is left out because the threads
            // also delete it.
            const int last = kRounds - 4 + slot; // the last round that wrote this slot
            EXPECT_EQ(reader.ReadField(
                          database, "t" + std::to_string(t) + "-" + std::to_string(slot), "value"),
                      std::to_string(last));
        }
    }
}

TEST_F(ScriptDatabasesTest, PythonConfigParserReadsTheSameRecords) {
    {
        TScriptDatabases databases(m_folder.Path());
        databases.WriteField("people", "smith", "name", "John Smith");
        databases.WriteField("people", "smith", "Mail", "john@example.com");
        databases.WriteField("people", "x y", "note", "50% off; a=b");
        // An empty value leaves no field behind: the expected lines below have none for it, though
        // configparser would print a key with nothing after the equals sign.
        databases.WriteField("people", "x y", "empty", "");
        databases.WriteField("people", "jones", "count", "3");
    }
    // The options keep Python from altering what it reads: no interpolation leaves the percent
    // sign alone, the single delimiter leaves other characters in names, and optionxform keeps the
    // capital in Mail. Strict mode raises an error on a repeated section or key, and latin-1 can
    // decode any byte.
    const std::string script = "import configparser, sys\n"
                               "p = configparser.ConfigParser(interpolation=None,"
                               " delimiters=('=',), strict=True)\n"
                               "p.optionxform = str\n"
                               "p.read(sys.argv[1], encoding='latin-1')\n"
                               "for s in p.sections():\n"
                               "    for k, v in p.items(s):\n"
                               "        print(s + '|' + k + '|' + v)\n"
                               "print('end')\n";
    testsupport::TChildProcess python("/usr/bin/python3", {"-c", script, File("db\\people")});
    std::vector<std::string> lines;
    while (auto line = python.ReadLine(30s)) {
        if (*line == "end")
            break;
        lines.push_back(*line);
    }
    // configparser keeps file order, so this also checks that records stand in the order they were
    // first written.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"smith|name|John Smith", "smith|Mail|john@example.com",
                                        "x y|note|50% off; a=b", "jones|count|3"}));
}

// A writer that flushes three databases over and over is killed at random moments: every
// database file left is whole, each of its records from one round.
TEST_F(ScriptDatabasesTest, AKilledWriterLeavesEveryDatabaseWhole) {
    // Takes the fixture's standing clock out; the writer installs one of its own.
    platform::SetClockForTest(nullptr);
    testsupport::TTempFolder folder("vorlix-scriptdb-kill", testsupport::TTempPlace::Memory);
    constexpr int kRecords = 40;
    // With the pad a database comes to over 5 KB, so a file cut short would lack records or part
    // of a pad.
    const std::string pad(120, 'p');
    auto writer = [&](int progress) {
        platform::ManualClock clock(std::chrono::system_clock::time_point(1'700'000'000s));
        platform::SetClockForTest(&clock);
        TScriptDatabases databases(folder.Path());
        for (int round = 1;; ++round) {
            for (const char* database : {"a", "b", "sub/c"})
                for (int r = 0; r < kRecords; ++r) {
                    databases.WriteField(database, "r" + std::to_string(r), "round",
                                         std::to_string(round));
                    databases.WriteField(database, "r" + std::to_string(r), "pad", pad);
                }
            // Moves past the interval each round, so no flush is skipped and every round replaces
            // all three files.
            clock.Advance(3min);
            databases.FlushCache();
            const char byte = 1;
            // One byte per finished flush tells the other side that whole files exist. If it
            // cannot be sent, _Exit ends the process without running destructors, so nothing is
            // written back on the way out.
            if (::write(progress, &byte, 1) != 1)
                std::_Exit(1);
        }
    };
    std::mt19937 random(std::random_device{}());
    testsupport::TKillLoopBudget budget;
    int kills = 0;
    for (; budget.More(kills); ++kills) {
        // The delay is anywhere below 20 milliseconds. The folder is kept between kills, so each
        // new writer starts on the files the last one left.
        ASSERT_NO_FATAL_FAILURE(
            testsupport::KillWriterAfter(writer, std::chrono::microseconds(random() % 20000)));
        for (const char* database : {"db\\a", "db\\b", "db\\sub\\c"}) {
            SCOPED_TRACE(database);
            const std::string file = platform::ToHostPath(folder.Path(), database);
            ASSERT_TRUE(platform::FileExists(file)); // the first flush came before the kill
            storage::TExtINIFile ini(file);
            ASSERT_EQ(ini.SectionCount(), kRecords);
            // The first record sets the round for its own file only. A kill between two files may
            // leave one at round 7 and the next at 6, which is allowed; a mix within one file is
            // not.
            const std::string round = ini.ReadString("r0", "round", "");
            for (int r = 0; r < kRecords; ++r) {
                const std::string record = "r" + std::to_string(r);
                EXPECT_EQ(ini.ReadString(record, "round", ""), round);
                EXPECT_EQ(ini.ReadString(record, "pad", ""), pad);
            }
        }
    }
    // Without a single kill the checks in the loop would never have run and the test would pass
    // empty.
    EXPECT_GT(kills, 0);
}

} // namespace
} // namespace vorlix::script
