// Stores of the archive file store: folder and volume stores, their files on disk, and the
// loading rules for indexes left behind by crashes.
#include "tests/storage/afstestsupport.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "storage/afs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace vorlix::storage {
namespace {

using afstest::Lines;
using afstest::ReadEntry;
using afstest::WriteEntry;

// 1 January 2000, 12:00 UTC: the day count 36526.5.
const auto kNoon2000 = std::chrono::system_clock::time_point(std::chrono::seconds(946728000));

// Runs the stores against a clock that stands at a fixed noon until a test advances it, so stored
// dates can be compared with exact numbers. Read and Write go past the store to the files
// themselves, which lets a test see what a crash would leave on disk or plant files before a store
// is opened.
class AfsStoreTest : public afstest::TStoreFixture {
protected:
    // tzset makes the C library take up the changed variable, so a conversion to local time gives
    // the same day count whatever zone the machine is set to.
    AfsStoreTest() : TStoreFixture(kNoon2000) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // Takes a path on disk, with forward slashes and in lower case, while the stores themselves
    // are opened by names with backslashes.
    std::string Read(const std::string& name) const { return platform::ReadWholeFile(File(name)); }
    // The parent folders are made first because a planted file may belong to a store that has not
    // been opened yet.
    void Write(const std::string& name, const std::string& data) {
        platform::MakeFolderTree(platform::ParentFolder(File(name)));
        platform::WriteFileAtomic(File(name), data);
    }
};

// Pins the index format byte for byte. The first line is the low-water mark; then come seven lines
// per entry: number, name, description, attribute, size, offset in the volume and date. Beta has
// offset 10 because alpha fills bytes 0 to 9, and the six hours after noon turn 36526.5 into
// 36526.75.
TEST_F(AfsStoreTest, IndexWrittenByTheStoreMatchesGoldenText) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\Smith\\");
    ASSERT_TRUE(WriteEntry(store, "alpha", "0123456789", "first"));
    m_clock.Advance(std::chrono::hours(6));
    ASSERT_TRUE(WriteEntry(store, "Beta", "abcde", "d|x", 7));
    // New entries are appended to the index as they are closed.
    EXPECT_EQ(Read("mail/inbox/smith.idx"),
              "1\r\n"
              "1\r\nalpha\r\nfirst\r\n0\r\n10\r\n0\r\n 3.65265000000000E+0004\r\n"
              "2\r\nBeta\r\nd|x\r\n7\r\n5\r\n10\r\n 3.65267500000000E+0004\r\n");
    // The slices lie end to end with nothing between them, so the sizes and offsets in the index
    // are what tells them apart.
    EXPECT_EQ(Read("mail/inbox/smith.afv"), "0123456789abcde");

    // A changed attribute reaches the file with the next flush, as a whole save.
    EXPECT_TRUE(store->SetFileAttribute("ALPHA", 0x10));
    // The change is held in memory until the flush. The entry is found as ALPHA but stays listed
    // as alpha, and 0x10 appears in the file as the decimal 16.
    EXPECT_TRUE(store->Changed());
    store->Flush();
    EXPECT_FALSE(store->Changed());
    EXPECT_TRUE(store->InStep());
    EXPECT_EQ(Read("mail/inbox/smith.idx"),
              "1\r\n"
              "1\r\nalpha\r\nfirst\r\n16\r\n10\r\n0\r\n 3.65265000000000E+0004\r\n"
              "2\r\nBeta\r\nd|x\r\n7\r\n5\r\n10\r\n 3.65267500000000E+0004\r\n");
    EXPECT_FALSE(platform::FileExists(File("mail/inbox/smith.new")));
    m_db->CloseDirectory(store);

    // Read back after a restart: the same seven values.
    Reopen();
    // The store was made as Smith and is opened here as smith: both names lead to the same
    // smith.idx.
    store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    TAFSDirectoryEntry entry;
    ASSERT_TRUE(store->CopyEntry("beta", entry));
    EXPECT_EQ(entry.m_number, 2);
    EXPECT_EQ(entry.m_name, "Beta");
    EXPECT_EQ(entry.m_description, "d|x");
    EXPECT_EQ(entry.m_attribute, 7);
    EXPECT_EQ(entry.m_size, 5);
    EXPECT_EQ(entry.m_offset, 10);
    // Plain equality works on this double: 36526.75 has an exact binary form, and the fifteen
    // digits written to the index are enough to bring it back.
    EXPECT_EQ(entry.m_date, 36526.75);
    EXPECT_EQ(ReadEntry(store, "alpha"), "0123456789");
    EXPECT_EQ(ReadEntry(store, "beta"), "abcde");
    EXPECT_EQ(store->NextNumber(), 3);
    m_db->CloseDirectory(store);
}

// Each case plants an index, a .new file or neither, loads the store, and then writes one more
// entry to check that the store goes on correctly from what it loaded.
TEST_F(AfsStoreTest, LoadingIndexesLeftBehind) {
    const std::string entry7 = "7\r\nseven\r\nd\r\n0\r\n3\r\n0\r\n 1.0E+0000\r\n";
    struct Case {
        const char* name;
        const char* index;   // nullptr: no index file
        const char* newFile; // nullptr: no ".new" file
        int count;
        int32_t next;
        bool inStep;
    };
    const std::string withEntry = "7\r\n" + entry7;
    // The attribute line "zz" is not a number and the lines after it are absent, so loading stops
    // at entry 8 and keeps the complete entry 7 before it.
    const std::string damaged = withEntry + "8\r\neight\r\nd\r\nzz\r\n";
    // The next number is one past the highest entry, here 7 + 1 = 8, or the mark itself when no
    // entry is listed, here 12. A complete index wins over a .new file beside it, so the mark 99
    // in the stale one must not show. The damaged entry 8 does not count, and its number is given
    // out again.
    const Case cases[] = {
        {"mark alone", "12\r\n", nullptr, 0, 12, true},
        {"no index at all", nullptr, nullptr, 0, 1, false},
        {"stale .new beside a complete index", withEntry.c_str(), "99\r\n", 1, 8, true},
        {"only .new: a save lost its index", nullptr, withEntry.c_str(), 1, 8, true},
        {"damaged second entry", damaged.c_str(), nullptr, 1, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers to an element of the array itself, so the pointer difference is its position.
        // It gives every case a store of its own, untouched by the files of the cases before.
        const std::string store =
            std::string("mail\\inbox\\") + "case" + std::to_string(&c - cases) + "\\";
        const std::string base = "mail/inbox/case" + std::to_string(&c - cases);
        if (c.index)
            Write(base + ".idx", c.index);
        if (c.newFile)
            Write(base + ".new", c.newFile);
        Write(base + ".afv", "abc");
        TAFSDirectory* dir = m_db->OpenVolumeDirectory(store);
        EXPECT_EQ(dir->GetEntryCount(), c.count);
        EXPECT_EQ(dir->NextNumber(), c.next);
        EXPECT_EQ(dir->InStep(), c.inStep);
        EXPECT_FALSE(platform::FileExists(File(base + ".new")));
        if (c.count > 0) {
            EXPECT_EQ(ReadEntry(dir, "seven"), "abc");
            // With only a .new file planted, this also shows that the file has taken the place of
            // the index on disk. Just the front is compared, since a damaged tail may still follow
            // it at this point.
            EXPECT_EQ(Read(base + ".idx").substr(0, withEntry.size()), withEntry);
        }
        // The next entry gets the next number; a store that was not in step rewrites its
        // index whole, dropping the damaged tail.
        ASSERT_TRUE(WriteEntry(dir, "new", "xy"));
        TAFSDirectoryEntry added;
        ASSERT_TRUE(dir->CopyEntry("new", added));
        EXPECT_EQ(added.m_number, c.next);
        std::string index = Read(base + ".idx");
        // An append behind the damaged lines would put the new entry where the next load no longer
        // reaches it, which is why the tail has to go first.
        EXPECT_EQ(index.find("eight"), std::string::npos);
        EXPECT_NE(index.find("\r\nnew\r\n"), std::string::npos);
        m_db->CloseDirectory(dir);
    }
}

// Entry a has six lines instead of seven: there is no attribute line after its description
// "{3}Hello". The braces are taken off, the attribute becomes 0, and the 4 that follows is read as
// the size. Entry b has braces too, but "{abcdef}" is left in the description and its seven lines
// are read in the usual way.
TEST_F(AfsStoreTest, OlderFormEntriesLoad) {
    Write("news/groups/old.idx", "3\r\n3\r\na\r\n{3}Hello\r\n4\r\n0\r\n2\r\n"
                                 "4\r\nb\r\n{abcdef}x\r\n9\r\n2\r\n4\r\n3\r\n");
    Write("news/groups/old.afv", "abcdef");
    TAFSDirectory* store = m_db->OpenVolumeDirectory("news\\groups\\old\\");
    ASSERT_EQ(store->GetEntryCount(), 2);
    TAFSDirectoryEntry a, b;
    ASSERT_TRUE(store->CopyEntry("a", a));
    ASSERT_TRUE(store->CopyEntry("b", b));
    EXPECT_EQ(a.m_description, "Hello");
    EXPECT_EQ(a.m_attribute, 0);
    // Had the line after the description been taken for the attribute, the 4 would be there and
    // the size would be 0.
    EXPECT_EQ(a.m_size, 4);
    EXPECT_EQ(b.m_description, "{abcdef}x");
    EXPECT_EQ(b.m_attribute, 9);
    EXPECT_EQ(ReadEntry(store, "a"), "abcd");
    EXPECT_EQ(ReadEntry(store, "b"), "ef");
    m_db->CloseDirectory(store);
}

// Rewriting an entry adds a new slice at the end of the volume and leaves the old one as dead
// bytes. The offset of a goes from 0 to 10 that way, and compaction brings it back to 0. The
// number and the date of the first writing stay, although the rewrite happens an hour later.
TEST_F(AfsStoreTest, RewriteAppendsSliceAndCompactionKeepsNumberAndDate) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "a", "AAAA"));
    ASSERT_TRUE(WriteEntry(store, "b", "BBBBBB"));
    m_clock.Advance(std::chrono::hours(1));
    ASSERT_TRUE(WriteEntry(store, "a", "new-a"));
    EXPECT_EQ(Read("mail/inbox/smith.afv"), "AAAABBBBBBnew-a");
    EXPECT_EQ(ReadEntry(store, "a"), "new-a");

    EXPECT_TRUE(store->CompactVolume());
    // The live slices are copied in the order of the entries, not of their old offsets: a lay
    // behind b before and comes first now.
    EXPECT_EQ(Read("mail/inbox/smith.afv"), "new-aBBBBBB");
    TAFSDirectoryEntry a;
    ASSERT_TRUE(store->CopyEntry("a", a));
    EXPECT_EQ(a.m_number, 1);
    EXPECT_EQ(a.m_date, 36526.5);
    EXPECT_EQ(a.m_offset, 0);
    EXPECT_EQ(ReadEntry(store, "a"), "new-a");
    EXPECT_EQ(ReadEntry(store, "b"), "BBBBBB");
    // The event text carries the store's name with backslashes behind the root path, unlike the
    // path on disk used above.
    EXPECT_EQ(m_events.m_events.back(),
              "65536/0 Compressing " + m_db->RootPath() + "mail\\inbox\\smith.afv");
    // The compacted index is on disk: a restart finds the new offsets.
    m_db->CloseDirectory(store);
    // Reopening drops the loaded store, so the offsets used from here on come from the index file.
    Reopen();
    store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    EXPECT_EQ(ReadEntry(store, "a"), "new-a");
    EXPECT_EQ(ReadEntry(store, "b"), "BBBBBB");
    m_db->CloseDirectory(store);
}

// Follows the position where the next slice goes. The volume holds 4 + 2 + 3 + 2 = 11 bytes before
// compaction and the 5 live bytes "xxCCC" or their like after it; the slice of d must then start
// at 5.
TEST_F(AfsStoreTest, NewSlicesFollowTheLiveDataAfterDeletesRewritesAndCompaction) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "a", "AAAA"));
    ASSERT_TRUE(WriteEntry(store, "b", "BB"));
    // A deleted slice is not written over before the volume is compacted.
    ASSERT_TRUE(store->DeleteFile("b"));
    ASSERT_TRUE(WriteEntry(store, "c", "CCC"));
    EXPECT_EQ(Read("mail/inbox/smith.afv"), "AAAABBCCC");
    ASSERT_TRUE(WriteEntry(store, "a", "xx"));
    EXPECT_EQ(Read("mail/inbox/smith.afv"), "AAAABBCCCxx");
    EXPECT_TRUE(store->CompactVolume());
    ASSERT_TRUE(WriteEntry(store, "d", "D"));
    // The first std::pair settles the element type of the list; the bare braces after it are
    // converted to that type.
    for (const auto& [name, data] : {std::pair{"a", "xx"}, {"c", "CCC"}, {"d", "D"}})
        EXPECT_EQ(ReadEntry(store, name), data) << name;
    // 5 live bytes and the one of d. An append position left at the old end, 11, would give a file
    // of 12 bytes.
    EXPECT_EQ(Read("mail/inbox/smith.afv").size(), 6u);
    m_db->CloseDirectory(store);
}

// A sync batch gathers the flushes that closing an entry would otherwise do at once and does them
// in Commit. The entry can be read back before that, and an open reader on the same volume must
// not hinder the commit.
TEST_F(AfsStoreTest, ASyncBatchTakesTheFlushesAndCommitsBesideReaders) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "old", "OLD"));
    // A reader holds the volume open while the batch commits.
    TAFSFileGuard reader(store, store->OpenFile("old"));
    ASSERT_TRUE(reader);
    {
        // The batch is not handed to the store. That it exists on this thread is enough for the
        // store to register its work with it, as Empty turning false after the write shows.
        TAFSSyncBatch batch;
        EXPECT_TRUE(batch.Empty());
        ASSERT_TRUE(WriteEntry(store, "new", "NEW"));
        EXPECT_FALSE(batch.Empty());
        EXPECT_EQ(ReadEntry(store, "new"), "NEW");
        EXPECT_NO_THROW(batch.Commit());
        EXPECT_TRUE(batch.Empty());
    }
    // Failures inside the store are reported to the event sink, so a commit that does not throw is
    // not enough proof on its own.
    EXPECT_TRUE(m_events.m_exceptions.empty());
    reader.Close();
    m_db->CloseDirectory(store);
    // A reload takes the entry from the files, which shows that the commit left both data and
    // index entry there.
    Reopen();
    store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    EXPECT_EQ(ReadEntry(store, "new"), "NEW");
    m_db->CloseDirectory(store);
}

// How often the index file lists an entry of that name.
int Listed(const std::string& index, const std::string& name) {
    int count = 0;
    // The line breaks on both sides make this match whole lines, so "held" is not counted inside a
    // longer name.
    const std::string line = "\r\n" + name + "\r\n";
    // The search goes on one character further, not behind the match, because neighbouring lines
    // share a line break. In "\r\nx\r\nx\r\n" the second match starts at 3, inside the first,
    // which ends at 5.
    for (std::size_t at = index.find(line); at != std::string::npos; at = index.find(line, at + 1))
        ++count;
    return count;
}

// With AfterData the batch also holds back index entries and overview lines until the data they
// point to has been flushed. A crash in between may then lose an entry, but leaves no entry whose
// data is absent. Numbers are given out meanwhile as usual: first 1, held 2, deleted 3, direct 4,
// late 5, last 6.
TEST_F(AfsStoreTest, ABatchHoldingIndexEntriesWritesThemAfterTheirData) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("news\\groups\\misc\\");
    const std::string index = "news/groups/misc.idx";
    const std::string overview = "news/groups/misc.xov";
    ASSERT_TRUE(WriteEntry(store, "first", "1"));
    store->AppendOverviewLine("1\tfirst");
    {
        TAFSSyncBatch batch(TAFSSyncBatch::TIndexWrites::AfterData);
        ASSERT_TRUE(WriteEntry(store, "held", "HELD"));
        // Its overview line follows the entry into the files: never a line without an entry.
        store->AppendOverviewLine("2\theld");
        EXPECT_EQ(Read(overview), "1\tfirst\r\n");
        ASSERT_TRUE(WriteEntry(store, "deleted", "GONE"));
        // Found, numbered and read as usual; not yet in the file.
        EXPECT_EQ(ReadEntry(store, "held"), "HELD");
        // 1 to 3 are taken, although the index file lists just the first of them so far.
        EXPECT_EQ(store->NextNumber(), 4);
        EXPECT_EQ(Listed(Read(index), "held"), 0);
        // The batch keeps the store open when its other holders let it go.
        m_db->CloseDirectory(store);
        // The old pointer was given up with the close above, so the store is opened again even
        // though the batch has kept it loaded.
        store = m_db->OpenVolumeDirectory("news\\groups\\misc\\");

        // Another thread's writer (no batch) writes the held entries first, then its own.
        std::thread other([&] { EXPECT_TRUE(WriteEntry(store, "direct", "D")); });
        // The index is read after the join, when the other thread's write is complete.
        other.join();
        std::string text = Read(index);
        EXPECT_EQ(Listed(text, "held"), 1);
        // Order in the file matters as well: the entry of the other thread has a higher number and
        // must not appear while lower ones are still absent.
        EXPECT_LT(text.find("\r\nheld\r\n"), text.find("\r\ndirect\r\n"));
        EXPECT_EQ(Read(overview), "1\tfirst\r\n2\theld\r\n");

        ASSERT_TRUE(WriteEntry(store, "late", "L"));
        store->AppendOverviewLine("5\tlate");
        // Flushes the data and nothing more. The entry "late" and its overview line stay held
        // until the commit.
        batch.FlushData();
        EXPECT_EQ(Listed(Read(index), "late"), 0);
        EXPECT_EQ(Read(overview), "1\tfirst\r\n2\theld\r\n");
        // This entry reached the index file together with "held" when the other thread wrote.
        // Deleting it while "late" is still held mixes a change to listed entries with entries not
        // yet listed; the commit has to end with each remaining name listed once.
        EXPECT_TRUE(store->DeleteFile("deleted"));
        ASSERT_TRUE(WriteEntry(store, "last", "Z"));
        batch.Commit();
        text = Read(index);
        for (const char* name : {"first", "held", "direct", "late", "last"})
            EXPECT_EQ(Listed(text, name), 1) << name;
        EXPECT_EQ(Read(overview), "1\tfirst\r\n2\theld\r\n5\tlate\r\n");
        EXPECT_TRUE(batch.Empty());
    }
    EXPECT_TRUE(m_events.m_exceptions.empty());
    m_db->CloseDirectory(store);
    Reopen();
    store = m_db->OpenVolumeDirectory("news\\groups\\misc\\");
    for (const auto& [name, data] :
         {std::pair{"first", "1"}, {"held", "HELD"}, {"direct", "D"}, {"late", "L"}, {"last", "Z"}})
        EXPECT_EQ(ReadEntry(store, name), data) << name;
    EXPECT_FALSE(store->FileExists("deleted"));
    // Six numbers were given out, and deleting number 3 returns none of them.
    EXPECT_EQ(store->NextNumber(), 7);
    m_db->CloseDirectory(store);
}

// The index decides which overview lines are valid. It lists the numbers 1 and 2, so the next
// number is 3 and every line from 3 on is cut at load, complete or not.
TEST_F(AfsStoreTest, ALoadCutsTheOverviewLinesOfEntriesTheIndexLost) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("news\\groups\\misc\\");
    for (const char* name : {"one", "two"})
        ASSERT_TRUE(WriteEntry(store, name, name));
    store->AppendOverviewLine("1\tone");
    store->AppendOverviewLine("2\ttwo");
    m_db->CloseDirectory(store);
    // A crash between the lines of the next entries and the entries themselves, the last line
    // cut short.
    Write("news/groups/misc.xov", Read("news/groups/misc.xov") + "3\tthree\r\n4\tfo");
    Reopen();
    store = m_db->OpenVolumeDirectory("news\\groups\\misc\\");
    EXPECT_EQ(Read("news/groups/misc.xov"), "1\tone\r\n2\ttwo\r\n");
    ASSERT_TRUE(WriteEntry(store, "three", "3"));
    EXPECT_EQ(store->NextNumber(), 4);
    m_db->CloseDirectory(store);
    EXPECT_TRUE(m_events.m_exceptions.empty());
}

// Two further ways through a batch with held index entries: a folder store, whose index is a file
// named "index" inside the folder, and a volume store that its last other holder closes while the
// batch still has an entry of it to write.
TEST_F(AfsStoreTest, HeldIndexEntriesOfAFolderStoreAndOfAStoreClosedAtLast) {
    TAFSDirectory* folder = m_db->OpenFolderDirectory("news\\outbox\\");
    TAFSDirectory* volume = m_db->OpenVolumeDirectory("news\\groups\\gone\\");
    ASSERT_TRUE(WriteEntry(folder, "sent", "S")); // the index file is made: entries append
    {
        TAFSSyncBatch batch(TAFSSyncBatch::TIndexWrites::AfterData);
        ASSERT_TRUE(WriteEntry(folder, "queued", "Q"));
        ASSERT_TRUE(WriteEntry(volume, "kept", "K"));
        EXPECT_EQ(Listed(Read("news/outbox/index"), "queued"), 0);
        EXPECT_EQ(ReadEntry(folder, "queued"), "Q");
        // The volume is not used through this pointer again; from here the batch alone keeps the
        // store alive until the entry is written.
        m_db->CloseDirectory(volume);
        // The batch ends without an explicit commit: it commits, then lets the store go.
    }
    EXPECT_EQ(Listed(Read("news/outbox/index"), "queued"), 1);
    EXPECT_EQ(Listed(Read("news/groups/gone.idx"), "kept"), 1);
    EXPECT_TRUE(m_events.m_exceptions.empty());
    m_db->CloseDirectory(folder);
}

// A volume takes one writer at a time. A second CreateFile on the thread that holds the writer
// slot returns null, since waiting there would mean waiting for itself. Deleting, renaming and
// compacting are refused too while the entry is open for writing.
TEST_F(AfsStoreTest, OneWriterAndOneOpeningPerEntry) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    TAFSFile* first = store->CreateFile("a", "", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(store->CreateFile("a", "", 0), nullptr); // the entry is open
    EXPECT_EQ(store->CreateFile("b", "", 0), nullptr); // this thread already writes here
    EXPECT_FALSE(store->DeleteFile("a"));
    EXPECT_FALSE(store->RenameFile("a", "c"));
    EXPECT_FALSE(store->CompactVolume());
    // WriteLine adds the CR LF that the read below expects; WriteText, used elsewhere, writes the
    // text alone.
    first->WriteLine("hello");
    EXPECT_TRUE(store->CloseFile(first));
    EXPECT_EQ(ReadEntry(store, "a"), "hello\r\n");

    // A second opening of the same entry waits for the first to be closed.
    TAFSFile* reader = store->OpenFile("a");
    ASSERT_NE(reader, nullptr);
    // Real time is measured here, not the fixture's clock, because the wait happens in the thread
    // itself. The start is taken before the closing thread exists, so its whole sleep of 200 ms
    // falls into the measured span, and 150 leaves a margin.
    auto started = std::chrono::steady_clock::now();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        store->CloseFile(reader);
    });
    TAFSFile* second = store->OpenFile("a");
    auto waited = std::chrono::steady_clock::now() - started;
    // The join has to come before the next ASSERT: a failing ASSERT returns from the test, and
    // destroying a thread that was not joined ends the whole program.
    closer.join();
    ASSERT_NE(second, nullptr);
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    store->CloseFile(second);
    m_db->CloseDirectory(store);
}

// The create-only form never touches what a name already has: an entry, a folder's file
// without an entry, or a file that appears on disk while the new entry is written.
TEST_F(AfsStoreTest, CreateNewFileRefusesTakenNames) {
    for (bool volume : {false, true}) {
        SCOPED_TRACE(volume ? "volume store" : "folder store");
        TAFSDirectory* store = volume ? m_db->OpenVolumeDirectory("mail\\inbox\\smith\\")
                                      : m_db->OpenFolderDirectory("mail\\outbox\\");
        ASSERT_TRUE(WriteEntry(store, "old", "old content"));
        // Remembered to show that a refused call uses up no number and adds no entry.
        const int32_t next = store->NextNumber();
        EXPECT_EQ(store->CreateNewFile("old", "", 0), nullptr);
        EXPECT_EQ(store->CreateNewFile("OLD", "", 0), nullptr); // letter case is ignored
        EXPECT_EQ(ReadEntry(store, "old"), "old content");
        EXPECT_EQ(store->NextNumber(), next);
        EXPECT_EQ(store->GetEntryCount(), 1);

        // A new name: a new entry; while it is open, nobody makes it again.
        TAFSFile* file = store->CreateNewFile("new", "d", 5);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->IsNewEntry());
        // Returns null at once instead of waiting for the open entry: even if that one were
        // discarded later, the name counts as taken while it is being written.
        EXPECT_EQ(store->CreateNewFile("new", "", 0), nullptr);
        file->WriteText("new content");
        ASSERT_TRUE(store->CloseFile(file));
        EXPECT_EQ(ReadEntry(store, "new"), "new content");
        EXPECT_EQ(store->GetFileAttribute("new"), 5);
        EXPECT_EQ(store->CreateNewFile("new", "", 0), nullptr);

        // A deleted name is free again; the plain CreateFile still rewrites.
        ASSERT_TRUE(store->DeleteFile("old"));
        ASSERT_TRUE(WriteEntry(store, "old", "again"));
        ASSERT_TRUE(WriteEntry(store, "old", "rewritten"));
        EXPECT_EQ(ReadEntry(store, "old"), "rewritten");
        // The index keeps one value per line, so a name with a line break in it would shift all
        // values after it. Such a name is refused.
        EXPECT_EQ(store->CreateNewFile("bad\r\nname", "", 0), nullptr);
        m_db->CloseDirectory(store);
    }

    TAFSDirectory* folder = m_db->OpenFolderDirectory("mail\\outbox\\");
    // Put on disk while the store is open, so its loaded entries know nothing of it. The refusals
    // below have to come from a look at the folder, and LOOSE finds the same file because names on
    // disk are lower case.
    Write("mail/outbox/loose", "no entry");
    EXPECT_EQ(folder->CreateNewFile("loose", "", 0), nullptr);
    EXPECT_EQ(folder->CreateNewFile("LOOSE", "", 0), nullptr);
    EXPECT_EQ(Read("mail/outbox/loose"), "no entry");
    // A file of the same name put there behind the store's back wins: the new entry goes.
    TAFSFile* late = folder->CreateNewFile("late", "", 0);
    ASSERT_NE(late, nullptr);
    late->WriteText("new entry");
    Write("mail/outbox/late", "already there");
    // The content was kept apart from the final name until now. The close finds the name taken,
    // reports failure, and drops the new content together with its entry.
    EXPECT_FALSE(folder->CloseFile(late));
    EXPECT_EQ(Read("mail/outbox/late"), "already there");
    TAFSDirectoryEntry entry;
    EXPECT_FALSE(folder->CopyEntry("late", entry));
    m_db->CloseDirectory(folder);
    // The refused entry must not leave its work file in the folder either.
    EXPECT_EQ(platform::FindFiles(File("mail/outbox"), "*.tmp", platform::faAnyFile).size(), 0u);
}

// Two writers that want one new name at the same moment: exactly one gets it, the other null,
// and the entry holds the winner's bytes. In the volume store's first rounds both writers wait
// for the writer slot before either has made the entry, so the test after the wait decides.
TEST_F(AfsStoreTest, CreateNewFileLetsOneOfTwoRacingWritersWin) {
    // The folder store has no writer slot to hold the two back, so there the decision falls in the
    // creation itself; the volume store decides again after the wait.
    for (bool volume : {false, true}) {
        SCOPED_TRACE(volume ? "volume store" : "folder store");
        TAFSDirectory* store = volume ? m_db->OpenVolumeDirectory("mail\\inbox\\race\\")
                                      : m_db->OpenFolderDirectory("mail\\race\\");
        constexpr int kRounds = 40;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            const std::string name = "msg" + std::to_string(round);
            // Holding the writer slot makes both writers pass the first test and wait.
            TAFSFile* holder = nullptr;
            // Holding the slot in rounds 0 to 4 forces the wait. The other rounds leave the order
            // to the scheduler and cover whatever else it produces.
            if (volume && round < 5) {
                holder = store->CreateFile("holder", "", 0);
                ASSERT_NE(holder, nullptr);
            }
            // A small barrier: both threads spin until the count is 2, which lets them reach
            // CreateNewFile at nearly the same moment.
            std::atomic<int> ready{0};
            // Each thread writes just the element of its own id, and the test reads them after
            // both joins, so the arrays need no lock.
            bool won[2] = {false, false};
            bool stored[2] = {false, false};
            auto writer = [&](int id) {
                ++ready;
                while (ready.load() < 2)
                    std::this_thread::yield();
                TAFSFile* file = store->CreateNewFile(name, "", 0);
                if (!file)
                    return;
                won[id] = true;
                file->WriteText("writer " + std::to_string(id));
                std::this_thread::yield();
                stored[id] = store->CloseFile(file);
            };
            std::thread first(writer, 0);
            std::thread second(writer, 1);
            if (holder) {
                // Time for both writers to get past the first test and wait for the slot. If one
                // is slower than that, the result must be the same; the round merely covers
                // another order.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ASSERT_TRUE(store->CloseFile(holder));
            }
            first.join();
            second.join();
            // Unequal flags mean exactly one winner: two nulls fail here as well as two files.
            ASSERT_NE(won[0], won[1]);
            const int winner = won[0] ? 0 : 1;
            EXPECT_TRUE(stored[winner]);
            EXPECT_EQ(ReadEntry(store, name), "writer " + std::to_string(winner));
        }
        platform::TStringList names;
        // The pattern leaves out the entry "holder", so the count is one entry per round.
        store->ListFiles(names, "msg*");
        EXPECT_EQ(names.Count(), kRounds);
        m_db->CloseDirectory(store);
    }
    EXPECT_TRUE(m_events.m_exceptions.empty());
}

// An index with a mark and no entries gives its first entry the number of the mark, 56. When the
// last entry goes, the mark moves to 57 and is the one place that remembers the used number. The
// volume is cut to nothing at the same time, as no live slice is left in it.
TEST_F(AfsStoreTest, DeletingTheLastEntryNeverGivesItsNumberAgain) {
    Write("mail/inbox/smith.idx", "56\r\n");
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "only", "data"));
    EXPECT_EQ(store->FindByNumber(56)->m_name, "only");
    EXPECT_TRUE(store->DeleteFile("ONLY"));
    EXPECT_EQ(Read("mail/inbox/smith.idx"), "57\r\n");
    EXPECT_EQ(Read("mail/inbox/smith.afv"), "");
    m_db->CloseDirectory(store);
    // After the restart the number can come just from the mark in the file, not from anything kept
    // in memory.
    Reopen();
    store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "next", "x"));
    EXPECT_EQ(store->FindByNumber(57)->m_name, "next");
    m_db->CloseDirectory(store);
}

// New entries are appended to the index file. If the deletion of x had not reached the file before
// x is written again, the append would put a second x beside the old one.
TEST_F(AfsStoreTest, ADeletedNameWrittenAgainIsListedOnce) {
    for (bool volume : {true, false}) {
        SCOPED_TRACE(volume ? "volume" : "folder");
        TAFSDirectory* store = volume ? m_db->OpenVolumeDirectory("mail\\inbox\\smith\\")
                                      : m_db->OpenFolderDirectory("mail\\outbox\\");
        const std::string index = volume ? "mail/inbox/smith.idx" : "mail/outbox/index";
        ASSERT_TRUE(WriteEntry(store, "keep", "k"));
        ASSERT_TRUE(WriteEntry(store, "x", "old"));
        ASSERT_TRUE(store->DeleteFile("x"));
        ASSERT_TRUE(WriteEntry(store, "x", "new"));
        // The index on disk, as a crash would leave it, holds the name once.
        std::string text = Read(index);
        // The first and the last match at one position rule out a second listing.
        EXPECT_EQ(text.find("\r\nx\r\n"), text.rfind("\r\nx\r\n"));
        EXPECT_EQ(ReadEntry(store, "x"), "new");
        m_db->CloseDirectory(store);
    }
}

// A whole save may fall in the middle of a write. An entry being rewritten is then saved with its
// old size and offset, and an entry being made for the first time is left out, so a crash after
// the save still finds complete content.
TEST_F(AfsStoreTest, SavesWhileWritingRecordOnlyClosedContent) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "old", "old content"));
    TAFSFile* rewrite = store->CreateFile("old", "", 0);
    ASSERT_NE(rewrite, nullptr);
    rewrite->WriteText("half of the new");
    // Changing the attribute makes the store save its index with the next flush. The saved entry
    // takes the new attribute 1 but keeps size 11, the length of "old content", and offset 0.
    ASSERT_TRUE(store->SetFileAttribute("old", 1));
    store->Flush(); // as the cycle's tick would, in the middle of the rewrite
    // The index on disk still points at the old slice.
    EXPECT_NE(Read("mail/inbox/smith.idx").find("\r\nold\r\n\r\n1\r\n11\r\n0\r\n"),
              std::string::npos);
    ASSERT_TRUE(store->CloseFile(rewrite));

    TAFSFile* fresh = store->CreateFile("fresh", "", 0);
    ASSERT_NE(fresh, nullptr);
    // Another change, so that this flush too has something to save while "fresh" is open.
    ASSERT_TRUE(store->SetFileAttribute("old", 2));
    store->Flush();
    EXPECT_EQ(Read("mail/inbox/smith.idx").find("fresh"), std::string::npos);
    fresh->WriteText("done");
    ASSERT_TRUE(store->CloseFile(fresh));
    std::string index = Read("mail/inbox/smith.idx");
    // The save during the write left "fresh" out and the close added it; together they must come
    // to one listing.
    EXPECT_EQ(index.find("\r\nfresh\r\n"), index.rfind("\r\nfresh\r\n"));
    m_db->CloseDirectory(store);
    Reopen();
    store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    EXPECT_EQ(store->GetEntryCount(), 2);
    EXPECT_EQ(ReadEntry(store, "old"), "half of the new");
    EXPECT_EQ(ReadEntry(store, "fresh"), "done");
    m_db->CloseDirectory(store);
}

// Unlike a volume, a folder store lets one thread write two entries at once, since each goes to a
// file of its own. Numbers are given when the entry is created, the index is appended when it is
// closed, so the file can list 2 before 1. Loading has to put them back in order of number.
TEST_F(AfsStoreTest, FolderEntriesClosedOutOfOrderKeepTheirNumbers) {
    TAFSDirectory* store = m_db->OpenFolderDirectory("mail\\outbox\\");
    TAFSFile* first = store->CreateFile("first", "", 0);
    TAFSFile* second = store->CreateFile("second", "", 0);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(store->CloseFile(second)); // appended to the index before "first"
    ASSERT_TRUE(store->CloseFile(first));
    m_db->CloseDirectory(store);
    Reopen();
    store = m_db->OpenFolderDirectory("mail\\outbox\\");
    EXPECT_EQ(store->FindByNumber(1)->m_name, "first");
    EXPECT_EQ(store->FindByNumber(2)->m_name, "second");
    // Position 0 belongs to the lowest number, although the file lists that entry last.
    EXPECT_EQ(store->GetEntry(0)->m_name, "first");
    ASSERT_TRUE(WriteEntry(store, "third", ""));
    EXPECT_EQ(store->FindByNumber(3)->m_name, "third");
    m_db->CloseDirectory(store);
}

// Expiry looks at the date of each entry and does not stop at the first one that is recent enough.
// With the dates 1, 40, 2, 50 and cutoff 30, entries 1 and 3 go and 2 and 4 stay, which makes 2
// the new low-water mark.
TEST_F(AfsStoreTest, ExpiryFollowsOutOfOrderDates) {
    struct Case {
        std::vector<double> dates;
        double cutoff;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{1, 2, 50, 51}, 10, {"e3", "e4"}},
        {{1, 40, 2, 50}, 30, {"e2", "e4"}},
        {{1, 2}, 10, {}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(round);
        std::string index = "1\r\n";
        std::string volume;
        // Entry i + 1 is named "e" and its number, with the two bytes "d" and the number as data
        // at offset 2 * i. Entry 3 is e3, holds "d3" and starts at 4.
        for (size_t i = 0; i < c.dates.size(); ++i) {
            std::string n = std::to_string(i + 1);
            index += n + "\r\ne" + n + "\r\n\r\n0\r\n2\r\n" + std::to_string(2 * i) + "\r\n" +
                     FormatIndexDate(c.dates[i]) + "\r\n";
            volume += "d" + n;
        }
        std::string base = "news/groups/g" + std::to_string(round);
        Write(base + ".idx", index);
        Write(base + ".afv", volume);
        TAFSDirectory* store =
            m_db->OpenVolumeDirectory("news\\groups\\g" + std::to_string(round) + "\\");
        // The return value is the number of entries removed, for instance 4 - 2 = 2 in the first
        // case.
        EXPECT_EQ(store->ExpireEntries(c.cutoff), int(c.dates.size() - c.kept.size()));
        platform::TStringList names;
        store->ListFiles(names, "*");
        EXPECT_EQ(Lines(names), c.kept);
        for (const std::string& name : c.kept)
            EXPECT_EQ(ReadEntry(store, name), "d" + name.substr(1));
        // Expiry of every entry moves the mark to the next number.
        EXPECT_EQ(store->LowWater(), c.kept.empty() ? 3 : store->GetEntry(0)->m_number);
        m_db->CloseDirectory(store);
        ++round;
    }
}

// Entries 1 to 39 have date 1 and 40 to 59 have date 100, so the cutoff 50 removes 39 entries and
// leaves 40 as the mark. The entries are empty, which is why the volume can be empty too. The dots
// in the group name become underscores on disk.
TEST_F(AfsStoreTest, ExpiryRewritesTheOverview) {
    std::string index = "1\r\n";
    std::string overview;
    for (int n = 1; n <= 59; ++n) {
        std::string s = std::to_string(n);
        index += s + "\r\na" + s + "\r\n\r\n0\r\n0\r\n0\r\n" + FormatIndexDate(n < 40 ? 1 : 100) +
                 "\r\n";
        overview += s + "\tSubject " + s + "\tfrom\t\r\n";
    }
    Write("news/groups/comp_lang_c.idx", index);
    Write("news/groups/comp_lang_c.xov", overview);
    Write("news/groups/comp_lang_c.afv", "");
    TAFSDirectory* store = m_db->OpenVolumeDirectory("news\\groups\\comp.lang.c\\");
    // Returns the path of a private copy, made before the line below is appended; the line has to
    // reach both files.
    std::string copy = store->GetOverviewCopy();
    store->AppendOverviewLine("60\tlate\t");
    EXPECT_EQ(store->ExpireEntries(50), 39);
    EXPECT_EQ(store->LowWater(), 40);
    std::string want;
    for (int n = 40; n <= 59; ++n)
        want += std::to_string(n) + "\tSubject " + std::to_string(n) + "\tfrom\t\r\n";
    // Line 60 is past the next number (60) and goes with the expired ones.
    EXPECT_EQ(Read("news/groups/comp_lang_c.xov"), want);
    // The private copy is not rewritten, but it got the appended line.
    EXPECT_EQ(platform::ReadWholeFile(copy), overview + "60\tlate\t\r\n");
    m_db->CloseDirectory(store);
    Reopen(); // the store object goes, and its private copy with it
    // The path was kept in a string of its own, so it can still be checked after the store has
    // gone.
    EXPECT_FALSE(platform::FileExists(copy));
}

// A range read of the private copy gives every line of the range, and only a span of the copy
// while its lines ascend; lines out of order, or a torn last line, make it read the copy whole.
TEST_F(AfsStoreTest, OverviewCopyRangeReadsOnlyWhatTheRangeNeeds) {
    // Gives a line with its CR LF, as it stands in the file.
    const auto line = [](int n) {
        return std::to_string(n) + "\tSubject " + std::to_string(n) + "\t\r\n";
    };
    std::string ordered;
    for (int n = 3; n <= 30; n += 3)
        ordered += line(n);
    struct Case {
        const char* what;
        std::string overview;
        // Numbers of lines appended after the private copy was made, which have to be found there
        // without a new copy.
        std::vector<int> appended;
        int32_t first;
        int32_t last;
        std::string want;
        bool whole = false; // the whole copy comes back, whatever the range
    };
    // The ordered lines are 3, 6, 9 up to 30. The range 7 to 16 takes in 9, 12 and 15, and both
    // ends count, as 9 to 15 gives the same three. With 31 and 35 appended, 29 to 33 gives 30 and
    // 31. Appending 7 after 31 breaks the order, and the whole copy comes back.
    const std::vector<Case> cases = {
        {"inside", ordered, {}, 7, 16, line(9) + line(12) + line(15)},
        {"ends on lines", ordered, {}, 9, 15, line(9) + line(12) + line(15)},
        {"one number", ordered, {}, 12, 12, line(12)},
        {"no line in range", ordered, {}, 13, 14, ""},
        {"before the first", ordered, {}, 1, 2, ""},
        {"past the last", ordered, {}, 31, 40, ""},
        {"open end", ordered, {}, 28, INT32_MAX, line(30)},
        {"appended lines", ordered, {31, 35}, 29, 33, line(30) + line(31)},
        {"empty copy", "", {1, 2, 3}, 2, INT32_MAX, line(2) + line(3)},
        {"out of order", line(5) + line(2) + line(9), {}, 5, 5, "", true},
        {"appended out of order", ordered, {31, 7}, 30, 31, "", true},
        {"no number", ordered + "x\tSubject\t\r\n", {}, 3, 3, "", true},
        {"torn last line", ordered + "33\tSub", {}, 3, 3, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("news/groups/misc_test.xov", c.overview);
        Write("news/groups/misc_test.afv", "");
        TAFSDirectory* store = m_db->OpenVolumeDirectory("news\\groups\\misc.test\\");
        ASSERT_NE(store, nullptr);
        // Must come before the appends, so that they reach the copy through AppendOverviewLine and
        // not by being copied with the file.
        const std::string copy = store->GetOverviewCopy();
        // The last two characters, CR LF, are taken off because AppendOverviewLine adds them
        // itself.
        for (int n : c.appended)
            store->AppendOverviewLine(line(n).substr(0, line(n).size() - 2));
        EXPECT_EQ(store->ReadOverviewCopyRange(c.first, c.last),
                  c.whole ? platform::ReadWholeFile(copy) : c.want);
        m_db->CloseDirectory(store);
        // Drops the store and its private copy, so that the next case starts from the overview it
        // writes.
        Reopen();
    }
}

// Positions count from the start of the entry, not of the volume, although "pad" puts this entry
// at byte 7. The size of 100 is the upper limit.
TEST_F(AfsStoreTest, SeekKeepsThePositionInsideTheEntry) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "pad", "1234567"));
    ASSERT_TRUE(WriteEntry(store, "e", std::string(100, 'x')));
    TAFSFile* file = store->OpenFile("e");
    ASSERT_NE(file, nullptr);
    struct Case {
        int64_t offset;
        int origin;
        int64_t want;
    };
    // The cases run in order, and origin 1 counts from where the one before ended: 5 - 3 = 2, then
    // 2 - 50 is held at 0. From the end, origin 2, a positive offset goes back: 100 - 10 = 90,
    // while -10 would pass the end and is held at 100.
    const Case cases[] = {{10, 2, 90}, {-10, 2, 100}, {5, 0, 5},  {-3, 1, 2},
                          {-50, 1, 0}, {500, 0, 100}, {7, 3, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.origin));
        EXPECT_EQ(file->Seek(c.offset, static_cast<platform::TSeekOrigin>(c.origin)), c.want);
    }
    // Reads stop at the end of the slice, never in the next one.
    file->Seek(95, platform::soBeginning);
    char buffer[20];
    // 20 bytes are asked for at position 95 of 100, so 5 come back.
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 5);
    store->CloseFile(file);
    m_db->CloseDirectory(store);
}

// In a folder store each entry is a file of its own beside the file "index". The listing shows
// files on disk, with or without an entry, under their disk names; "index" itself is left out,
// while "index.xov" is listed like any other.
TEST_F(AfsStoreTest, FolderStoreFilesAndListing) {
    TAFSDirectory* store = m_db->OpenFolderDirectory("mail\\outbox\\");
    ASSERT_TRUE(WriteEntry(store, "MSG.1", "first"));
    ASSERT_TRUE(WriteEntry(store, "b", "second"));
    // Entry names are made safe; on disk names are lower case.
    EXPECT_EQ(Read("mail/outbox/msg_1"), "first");
    EXPECT_TRUE(store->FileExists("MSG.1"));
    Write("mail/outbox/index.xov", "1\t\r\n");
    Write("mail/outbox/loose", "no entry");
    // A file without an entry can still be read by name.
    EXPECT_EQ(ReadEntry(store, "loose"), "no entry");
    platform::TStringList names;
    store->ListFiles(names, "*");
    EXPECT_EQ(Lines(names), (std::vector<std::string>{"b", "index.xov", "loose", "msg_1"}));

    // A rewrite shows the old content until it is closed, and replaces it whole.
    TAFSFile* file = store->CreateFile("b", "", 0);
    ASSERT_NE(file, nullptr);
    file->WriteText("rewritten");
    EXPECT_EQ(Read("mail/outbox/b"), "second");
    ASSERT_TRUE(store->CloseFile(file));
    EXPECT_EQ(ReadEntry(store, "b"), "rewritten");
    // The rewrite keeps number 2 and takes the new size, 9 for "rewritten".
    EXPECT_EQ(store->FindByNumber(2)->m_size, 9);

    EXPECT_TRUE(store->DeleteFile("msg.1"));
    EXPECT_FALSE(platform::FileExists(File("mail/outbox/msg_1")));
    EXPECT_EQ(store->GetEntryCount(), 1);
    // Number 1 went with msg_1, so the mark moves up to the lowest number left.
    EXPECT_EQ(store->LowWater(), 2);
    // The store's own index can be neither written nor deleted as an entry.
    EXPECT_EQ(store->CreateFile("INDEX", "", 0), nullptr);
    EXPECT_FALSE(store->DeleteFile("index"));
    EXPECT_EQ(store->CreateFile("bad\r\nname", "", 0), nullptr);
    m_db->CloseDirectory(store);
}

// Renaming moves the file on disk and, in this default form, saves the index at once. A taken name
// is refused whatever its letter case, since b and B would be the same file.
TEST_F(AfsStoreTest, RenamingEntries) {
    TAFSDirectory* store = m_db->OpenFolderDirectory("finger\\server\\");
    ASSERT_TRUE(WriteEntry(store, "a", "A"));
    ASSERT_TRUE(WriteEntry(store, "b", "B"));
    EXPECT_FALSE(store->RenameFile("a", "B")); // another entry has that name
    EXPECT_TRUE(store->RenameFile("a", "c"));
    EXPECT_EQ(ReadEntry(store, "c"), "A");
    EXPECT_EQ(ReadEntry(store, "a"), "<none>");
    EXPECT_FALSE(platform::FileExists(File("finger/server/a")));
    EXPECT_NE(Read("finger/server/index").find("\r\nc\r\n"), std::string::npos);
    EXPECT_FALSE(store->RenameFile("missing", "d"));
    m_db->CloseDirectory(store);
}

// WithNextSave moves the file right away but leaves the index file as it is. After the first
// rename the index still lists a, while c is on disk and in memory.
TEST_F(AfsStoreTest, RenamesLeftToTheNextSave) {
    using TIndexSave = TAFSDirectory::TIndexSave;
    TAFSDirectory* store = m_db->OpenFolderDirectory("mail\\outbox\\");
    // Looks in the index file, not in the store, because the two differ on purpose here.
    const auto listed = [this](const std::string& name) {
        return Read("mail/outbox/index").find("\r\n" + name + "\r\n") != std::string::npos;
    };
    ASSERT_TRUE(WriteEntry(store, "a", "A"));
    ASSERT_TRUE(WriteEntry(store, "b", "B"));
    ASSERT_TRUE(store->RenameFile("a", "c", TIndexSave::WithNextSave));
    EXPECT_EQ(ReadEntry(store, "c"), "A");
    EXPECT_TRUE(listed("a"));
    EXPECT_FALSE(listed("c"));
    // A new entry is still appended, and a crash now leaves c as a file without an entry.
    ASSERT_TRUE(WriteEntry(store, "d", "D"));
    EXPECT_TRUE(listed("d"));
    // Kept as the state a crash at this point would leave: a, b and d listed, with c as the
    // renamed file.
    const std::string crashed = Read("mail/outbox/index");

    // A name the file may still list is saved whole at once, never listed twice.
    ASSERT_TRUE(store->RenameFile("b", "a", TIndexSave::WithNextSave));
    EXPECT_TRUE(listed("a"));
    EXPECT_TRUE(listed("c"));
    EXPECT_FALSE(listed("b"));
    store->Flush();
    m_db->CloseDirectory(store);

    // The files and the index as the crash would have left them: c, b and d; a, b and d listed.
    Reopen();
    // Planted after Reopen, when the store loaded before is gone and cannot save over it. The file
    // a is deleted because by now it holds what was b.
    Write("mail/outbox/index", crashed);
    Write("mail/outbox/b", "B");
    platform::DeleteFile(File("mail/outbox/a"));
    store = m_db->OpenFolderDirectory("mail\\outbox\\");
    TAFSDirectoryEntry entry;
    EXPECT_FALSE(store->CopyEntry("a", entry)); // its file had gone
    EXPECT_FALSE(store->CopyEntry("c", entry)); // its rename was not saved yet
    EXPECT_TRUE(store->FileExists("c"));
    EXPECT_EQ(ReadEntry(store, "b"), "B");
    EXPECT_EQ(ReadEntry(store, "d"), "D");
    m_db->CloseDirectory(store);
}

// The numbers 3, 5 and 9 have gaps, so a position cannot be worked out from a number by
// subtraction. The misses tried lie below, between and above them.
TEST_F(AfsStoreTest, LookupsAndInfo) {
    Write("news/groups/g.idx", "3\r\n"
                               "3\r\nthree\r\n\r\n0\r\n1\r\n0\r\n1\r\n"
                               "5\r\nfive\r\n\r\n0\r\n1\r\n1\r\n1\r\n"
                               "9\r\nnine\r\n\r\n0\r\n1\r\n2\r\n1\r\n");
    Write("news/groups/g.afv", "359");
    TAFSDirectory* store = m_db->OpenVolumeDirectory("news\\groups\\g\\");
    for (int32_t n : {3, 5, 9})
        EXPECT_NE(store->FindByNumber(n), nullptr) << n;
    for (int32_t n : {1, 4, 8, 10})
        EXPECT_EQ(store->FindByNumber(n), nullptr) << n;
    TAFSFile* file = store->OpenFileByNumber(5);
    ASSERT_NE(file, nullptr);
    char c = 0;
    EXPECT_EQ(file->Read(&c, 1), 1);
    EXPECT_EQ(c, '5');
    EXPECT_EQ(file->EntryNumber(), 5);
    store->CloseFile(file);
    EXPECT_EQ(store->GetTotalSize(), 3);
    // Search leaves its position in the store for LastFoundIndex, so both calls belong under one
    // lock; another thread's search between them could replace it. A miss sets the position to -1.
    store->Lock();
    EXPECT_NE(store->Search("NINE"), nullptr);
    EXPECT_EQ(store->LastFoundIndex(), 2);
    EXPECT_EQ(store->Search("ten"), nullptr);
    EXPECT_EQ(store->LastFoundIndex(), -1);
    store->Unlock();

    ASSERT_TRUE(WriteEntry(store, std::string(80, 'n'), "x", std::string(300, 'd'), 4));
    TAFSEntryInfo info;
    ASSERT_TRUE(store->GetEntryInfo(3, info));
    // One past 9. The entry stands at position 3, which is what GetEntryInfo is asked for.
    EXPECT_EQ(info.Number, 10);
    // The info record has limits on its texts: 80 characters of name arrive as 64 and 300 of
    // description as 256, both still ended by a zero.
    EXPECT_EQ(std::string(info.Name), std::string(64, 'n'));
    EXPECT_EQ(std::string(info.Description), std::string(256, 'd'));
    EXPECT_EQ(info.Attribute, 4);
    EXPECT_FALSE(store->GetEntryInfo(4, info));
    // A failed call clears the record, so the 10 from the call before does not linger in it.
    EXPECT_EQ(info.Number, 0);
    m_db->CloseDirectory(store);
}

// Discard marks the writing as failed, and CloseFile then returns false. A rewrite falls back to
// the old content, and a new entry vanishes with nothing left to find.
TEST_F(AfsStoreTest, FailedWritesKeepWhatWasThere) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "kept", "old content"));
    TAFSFile* rewrite = store->CreateFile("kept", "", 0);
    ASSERT_NE(rewrite, nullptr);
    rewrite->WriteText("half");
    rewrite->Discard(); // as when a write fails
    EXPECT_FALSE(store->CloseFile(rewrite));
    EXPECT_EQ(ReadEntry(store, "kept"), "old content");

    TAFSFile* fresh = store->CreateFile("fresh", "", 0);
    ASSERT_NE(fresh, nullptr);
    fresh->Discard();
    EXPECT_FALSE(store->CloseFile(fresh));
    EXPECT_FALSE(store->FileExists("fresh"));
    EXPECT_EQ(store->GetEntryCount(), 1);
    // The store goes on: the next writer gets the slot.
    EXPECT_TRUE(WriteEntry(store, "after", "ok"));
    m_db->CloseDirectory(store);

    TAFSDirectory* folder = m_db->OpenFolderDirectory("mail\\outbox\\");
    ASSERT_TRUE(WriteEntry(folder, "q", "queued"));
    TAFSFile* file = folder->CreateFile("q", "", 0);
    file->WriteText("broken");
    file->Discard();
    EXPECT_FALSE(folder->CloseFile(file));
    EXPECT_EQ(ReadEntry(folder, "q"), "queued");
    m_db->CloseDirectory(folder);
}

// A watched store reports new entries as 1001, deletions as 1002 and attribute changes as 1003.
// For the last two the value is the position in the list, not the number: "a" has number 2 but
// position 1, and "unwatched" is at position 0.
TEST_F(AfsStoreTest, NoticesOfWatchedStores) {
    m_events.m_newMail = {"smith"};
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "unwatched", "x"));
    EXPECT_TRUE(m_events.m_notices.empty());
    store->SetWatched(true);
    ASSERT_TRUE(WriteEntry(store, "a", "x"));
    ASSERT_TRUE(WriteEntry(store, "a", "rewritten")); // a rewrite is no new entry
    EXPECT_TRUE(store->SetFileAttribute("a", 3));
    EXPECT_TRUE(store->SetFileAttribute("a", 3)); // unchanged: no notice
    EXPECT_TRUE(store->DeleteFile("unwatched"));
    store->SetWatched(false);
    EXPECT_TRUE(store->DeleteFile("a"));
    // An ASSERT, since the elements are read by position below. Three is the whole count: the
    // writes and deletions outside the watched span add nothing.
    ASSERT_EQ(m_events.m_notices.size(), 3u);
    EXPECT_EQ(m_events.m_notices[0].code, 1001);
    EXPECT_EQ(m_events.m_notices[0].value, 0);
    EXPECT_EQ(m_events.m_notices[0].store, store);
    EXPECT_EQ(m_events.m_notices[1].code, 1003);
    EXPECT_EQ(m_events.m_notices[1].value, 1);
    EXPECT_EQ(m_events.m_notices[2].code, 1002);
    EXPECT_EQ(m_events.m_notices[2].value, 0);
    m_db->CloseDirectory(store);
}

// Each pair holds 1 for the outbox or 0 for an inbox, then the count of new entries. An inbox
// counts when its name is in m_newMail; other inboxes, the inbox folder itself and news stores
// give no notice.
TEST_F(AfsStoreTest, MailCountNoticesForNewEntries) {
    m_events.m_newMail = {"smith", "postmaster"};
    struct Case {
        const char* store;
        bool volume;
        std::vector<std::pair<int, int>> want;
    };
    const Case cases[] = {
        {"mail\\outbox\\", false, {{1, 1}}},
        {"mail\\inbox\\smith\\", true, {{0, 1}}},
        {"mail\\inbox\\postmaster\\", true, {{0, 1}}},
        {"mail\\inbox\\somelist\\", true, {}},
        {"mail\\inbox\\", false, {}},
        {"news\\groups\\x\\", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        // The event sink serves all the cases, so what the one before recorded has to go.
        m_events.m_mailCounts.clear();
        TAFSDirectory* store =
            c.volume ? m_db->OpenVolumeDirectory(c.store) : m_db->OpenFolderDirectory(c.store);
        ASSERT_TRUE(WriteEntry(store, "m", "x"));
        ASSERT_TRUE(WriteEntry(store, "m", "y")); // rewrites count nothing
        EXPECT_EQ(m_events.m_mailCounts, c.want);
        m_db->CloseDirectory(store);
    }
}

// Compaction writes the live slices to a .tmp file first and puts it in place of the volume when
// it is complete. A failure before that leaves the volume and the offsets in memory as they were,
// so the entry stays readable.
TEST_F(AfsStoreTest, CompactionThatFailsKeepsTheOldVolume) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "a", "AAA"));
    ASSERT_TRUE(WriteEntry(store, "b", "BBB"));
    ASSERT_TRUE(store->DeleteFile("a"));
    // The work file's name is taken by a folder: the copy cannot be made.
    platform::MakeFolder(File("mail/inbox/smith.tmp"));
    EXPECT_FALSE(store->CompactVolume());
    EXPECT_EQ(Read("mail/inbox/smith.afv"), "AAABBB");
    EXPECT_EQ(ReadEntry(store, "b"), "BBB");
    EXPECT_FALSE(m_events.m_exceptions.empty());
    // The report has to start with this text, while the second part may stand anywhere behind it.
    EXPECT_EQ(m_events.m_exceptions.back().find("EXCEPTION ("), 0u);
    EXPECT_NE(m_events.m_exceptions.back().find(") @ Compressing "), std::string::npos);
    // With the obstacle gone the same store object compacts without being reopened, so the failure
    // has left no lasting state in it.
    platform::RemoveFolder(File("mail/inbox/smith.tmp"));
    EXPECT_TRUE(store->CompactVolume());
    EXPECT_EQ(Read("mail/inbox/smith.afv"), "BBB");
    EXPECT_EQ(ReadEntry(store, "b"), "BBB");
    m_db->CloseDirectory(store);
}

// The .tmp file is the new volume, .new the new index and .afc the marker that both are complete.
// Volume and index have to change together: in the new pair b lies at offset 0, in the old one at
// 3, so a mixed pair would read past the end or the wrong bytes.
TEST_F(AfsStoreTest, LoadingFinishesOrUndoesACompaction) {
    const std::string oldIndex = "1\r\n1\r\na\r\n\r\n0\r\n3\r\n0\r\n1\r\n"
                                 "2\r\nb\r\n\r\n0\r\n3\r\n3\r\n1\r\n";
    const std::string newIndex = "1\r\n2\r\nb\r\n\r\n0\r\n3\r\n0\r\n1\r\n";
    struct Case {
        const char* name;
        bool marker, tmp, newIndexFile;
        std::string volume;
        int count;
    };
    // Killed before the marker: the old volume and index stay. Killed after it, before or
    // between the renames: both renames are finished.
    const Case cases[] = {
        {"before the marker", false, true, true, "AAABBB", 2},
        {"after the marker", true, true, true, "BBB", 1},
        {"between the renames", true, false, true, "BBB", 1},
        {"after both renames", true, false, false, "BBB", 1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = "mail/inbox/c" + std::to_string(round);
        // The volume is renamed first, so a marker without a .tmp file means that the volume in
        // place is already the new one.
        bool volumeDone = c.marker && !c.tmp;
        Write(base + ".afv", volumeDone ? "BBB" : "AAABBB");
        // The same for the index: a marker without a .new file means the second rename has
        // happened as well.
        Write(base + ".idx", c.marker && !c.newIndexFile ? newIndex : oldIndex);
        if (c.tmp)
            Write(base + ".tmp", "BBB");
        if (c.newIndexFile)
            Write(base + ".new", newIndex);
        if (c.marker)
            Write(base + ".afc", "");
        TAFSDirectory* store =
            m_db->OpenVolumeDirectory("mail\\inbox\\c" + std::to_string(round) + "\\");
        EXPECT_EQ(store->GetEntryCount(), c.count);
        EXPECT_EQ(Read(base + ".afv"), c.volume);
        // Holds for either outcome, from offset 3 of the old volume or offset 0 of the new, as
        // long as index and volume belong together.
        EXPECT_EQ(ReadEntry(store, "b"), "BBB");
        // A marker left behind could make the unfinished work files of a later compaction look
        // complete, so it has to go with the rest.
        for (const char* work : {".tmp", ".new", ".afc"})
            EXPECT_FALSE(platform::FileExists(File(base + work))) << work;
        m_db->CloseDirectory(store);
        ++round;
    }
}

} // namespace
} // namespace vorlix::storage
