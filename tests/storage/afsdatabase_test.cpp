// The root of the archive file store: shared and cached stores, deleting and renaming volume
// stores, plain and text files below the database directory, and one article in several
// stores.
#include "tests/storage/afstestsupport.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/stringlist.h"
#include "storage/afs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vorlix::storage {
namespace {

using afstest::Lines;
using afstest::ReadEntry;
using afstest::WriteEntry;
using Strings = std::vector<std::string>;

// Adds two listings to the shared store fixture, so that tests can compare the open and the cached
// stores as plain text.
class AfsDatabaseTest : public afstest::TStoreFixture {
protected:
    // The test clock starts at a fixed moment, 10950 days after the epoch, and moves when a test
    // advances it, so cache ageing needs no real waiting.
    AfsDatabaseTest()
        : TStoreFixture(std::chrono::system_clock::time_point(std::chrono::hours(262800))) {}
    // An entry reads as a name and a reference count. The asterisk marks a store the cache holds,
    // and that hold is part of the count: (*3) is two callers and the cache, (1) a single caller.
    Strings Open() {
        platform::TStringList list;
        m_db->ListOpenDirectories(list);
        return Lines(list);
    }
    // The most recently used store comes first, so the last entry is the next to be evicted.
    Strings Cached() {
        platform::TStringList list;
        m_db->ListCachedDirectories(list);
        return Lines(list);
    }
};

// Opening a store again gives the same object with a higher count, so each open needs its own
// close. The cache's reference keeps a volume store open after the last caller has gone.
TEST_F(AfsDatabaseTest, SharedStoresAndTheCache) {
    TAFSDirectory* first = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    TAFSDirectory* second = m_db->OpenVolumeDirectory("mail\\inbox\\SMITH\\");
    // Names are compared without regard to case, and the listing keeps the spelling of the first
    // open.
    EXPECT_EQ(first, second);
    EXPECT_EQ(Open(), Strings{"mail\\inbox\\smith\\ (*3)"});
    m_db->CloseDirectory(first);
    EXPECT_EQ(Open(), Strings{"mail\\inbox\\smith\\ (*2)"});
    m_db->CloseDirectory(second);
    EXPECT_EQ(Open(), Strings{"mail\\inbox\\smith\\ (*1)"});

    // Folder stores are shared but not cached: they go with their last caller.
    TAFSDirectory* outbox = m_db->OpenFolderDirectory("mail\\outbox\\");
    EXPECT_EQ(Open(), (Strings{"mail\\inbox\\smith\\ (*1)", "mail\\outbox\\ (1)"}));
    m_db->CloseDirectory(outbox);
    EXPECT_EQ(Open(), Strings{"mail\\inbox\\smith\\ (*1)"});

    // Volume store names are safe names.
    TAFSDirectory* group = m_db->OpenVolumeDirectory("news\\groups\\comp.lang.c\\");
    // The dots in the group name become underscores. The next open uses the converted name and
    // must reach the same object, or two stores would work on one pair of files.
    EXPECT_EQ(Cached(), (Strings{"news\\groups\\comp_lang_c\\", "mail\\inbox\\smith\\"}));
    EXPECT_EQ(m_db->OpenVolumeDirectory("news\\groups\\comp_lang_c\\"), group);
    // Closed twice because it was opened twice, once under either name.
    m_db->CloseDirectory(group);
    m_db->CloseDirectory(group);
}

// The bound applies to stores kept by the cache. Eviction has to save a changed index first, since
// the change exists only in memory until then.
TEST_F(AfsDatabaseTest, CacheBoundEvictsTheLeastRecentlyUsed) {
    SetAFSCacheCount(5);
    TAFSDirectory* smith = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(smith, "m", "mail"));
    ASSERT_TRUE(smith->SetFileAttribute("m", 9)); // changed, not saved yet
    m_db->CloseDirectory(smith);
    // With smith these four fill the cache to its bound of 5, and smith is the oldest.
    for (int i = 1; i <= 4; ++i)
        m_db->CloseDirectory(m_db->OpenVolumeDirectory("s\\" + std::to_string(i) + "\\"));
    EXPECT_EQ(Open().size(), 5u);
    EXPECT_EQ(Open()[0], "mail\\inbox\\smith\\ (*1)");
    // The sixth store pushes out the first, which saves its changed index on the way.
    m_db->CloseDirectory(m_db->OpenVolumeDirectory("s\\5\\"));
    EXPECT_EQ(Open(),
              (Strings{"s\\1\\ (*1)", "s\\2\\ (*1)", "s\\3\\ (*1)", "s\\4\\ (*1)", "s\\5\\ (*1)"}));
    // The 9 is the attribute set before the store was closed; finding it in the file shows that
    // eviction wrote the index.
    EXPECT_NE(platform::ReadWholeFile(File("mail/inbox/smith.idx")).find("\r\nm\r\n\r\n9\r\n"),
              std::string::npos);
    // Touching a cached store makes it the most recent.
    m_db->CloseDirectory(m_db->OpenVolumeDirectory("s\\1\\"));
    // After smith went, s\1 was the oldest and next to go. Opening it moved it to the front, which
    // leaves s\2 at the end.
    EXPECT_EQ(Cached(), (Strings{"s\\1\\", "s\\5\\", "s\\4\\", "s\\3\\", "s\\2\\"}));

    // A bound of 0 keeps nothing once the callers have closed (from an empty cache: each
    // touch evicts one store at most).
    Reopen();
    SetAFSCacheCount(0);
    TAFSDirectory* held = m_db->OpenVolumeDirectory("t\\");
    // The count is 1 because just the caller holds the store; the cache has taken no reference.
    EXPECT_EQ(held->ReferenceCount(), 1);
    EXPECT_TRUE(Cached().empty());
    // Sharing does not depend on the cache: while a caller holds the store, a second open finds
    // the same object, and it goes with the last close.
    TAFSDirectory* again = m_db->OpenVolumeDirectory("t\\");
    EXPECT_EQ(again, held);
    EXPECT_EQ(Open(), Strings{"t\\ (2)"});
    m_db->CloseDirectory(held);
    m_db->CloseDirectory(again);
    EXPECT_TRUE(Open().empty());
}

TEST_F(AfsDatabaseTest, TickReleasesOneStorePerMinuteAndFlushes) {
    for (const char* name : {"a\\", "b\\", "c\\"})
        m_db->CloseDirectory(m_db->OpenVolumeDirectory(name));
    // Opening b again makes it the most recently used, so the order of release is a, c, b.
    TAFSDirectory* b = m_db->OpenVolumeDirectory("b\\");
    ASSERT_TRUE(WriteEntry(b, "e", "x"));
    ASSERT_TRUE(b->SetFileAttribute("e", 5));
    m_db->Tick(); // less than a minute: nothing released, but the index is saved
    // Saving the index is not tied to the one-minute interval for releases, so changes reach the
    // disk at the first tick.
    EXPECT_FALSE(b->Changed());
    EXPECT_EQ(Open().size(), 3u);
    // 61 seconds is just past the interval. Advancing once allows one release, however many ticks
    // follow.
    m_clock.Advance(std::chrono::seconds(61));
    m_db->Tick(); // the least recently used goes: "a"
    EXPECT_EQ(Open(), (Strings{"b\\ (*2)", "c\\ (*1)"}));
    m_db->Tick(); // within the same minute: nothing more
    EXPECT_EQ(Open().size(), 2u);
    m_clock.Advance(std::chrono::seconds(61));
    m_db->Tick();
    // c goes before b, although it was first opened later, because b was used again.
    EXPECT_EQ(Open(), (Strings{"b\\ (*2)"}));
    m_clock.Advance(std::chrono::seconds(61));
    m_db->Tick();
    EXPECT_EQ(Open(), (Strings{"b\\ (1)"})); // out of the cache; its caller still holds it
    m_db->CloseDirectory(b);
    EXPECT_TRUE(Open().empty());
}

// Deleting takes the store out of use under its name at once, but a caller who still holds it can
// go on reading and writing. The files move to other names until the last holder closes.
TEST_F(AfsDatabaseTest, DeletingAStoreThatACallerHolds) {
    TAFSDirectory* old = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(old, "secret", "old mail"));
    ASSERT_TRUE(WriteEntry(old, "reading", "being read"));
    TAFSFile* reader = old->OpenFile("reading"); // a POP3 session in the middle of a RETR
    ASSERT_NE(reader, nullptr);
    // The call succeeds even with a file open in the store; the read below then gets its full 10
    // bytes.
    EXPECT_TRUE(m_db->DeleteVolume("mail\\inbox\\smith\\"));
    std::string text(10, '\0');
    EXPECT_EQ(reader->Read(text.data(), 10), 10);
    EXPECT_EQ(text, "being read");
    old->CloseFile(reader);
    // The deleted store is no longer listed, although old is still held: a later open must not
    // find it by name.
    EXPECT_TRUE(Open().empty());
    EXPECT_FALSE(platform::FileExists(File("mail/inbox/smith.afv")));
    EXPECT_FALSE(platform::FileExists(File("mail/inbox/smith.idx")));

    // A new mailbox of the same name starts empty, while the holder still reads its mail.
    TAFSDirectory* fresh = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    // A different object is essential, as otherwise the new owner of the name would see the old
    // mail.
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->GetEntryCount(), 0);
    EXPECT_EQ(ReadEntry(fresh, "secret"), "<none>");
    EXPECT_EQ(ReadEntry(old, "secret"), "old mail");
    ASSERT_TRUE(WriteEntry(fresh, "new", "new mail"));
    // This goes to the renamed files, so it must not show up in the new store, whose entry count
    // is checked below.
    ASSERT_TRUE(WriteEntry(old, "late", "written to the deleted store"));
    m_db->CloseDirectory(old); // its renamed files go now
    auto files = platform::FindFiles(File("mail/inbox"), "*", 0);
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.Name);
    // Exactly the new store's two files remain, so closing the old one removed its renamed files
    // and touched nothing else.
    EXPECT_EQ(names, (Strings{"smith.afv", "smith.idx"}));
    EXPECT_EQ(ReadEntry(fresh, "new"), "new mail");
    EXPECT_EQ(fresh->GetEntryCount(), 1);
    m_db->CloseDirectory(fresh);
    EXPECT_EQ(Open(), Strings{"mail\\inbox\\smith\\ (*1)"});
}

// The cached store has an unsaved index. Deleting has to discard it, because a save on release
// would bring the index file back after the deletion.
TEST_F(AfsDatabaseTest, DeletingStoresThatOnlyTheCacheHolds) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\jones\\");
    ASSERT_TRUE(WriteEntry(store, "m", "x"));
    ASSERT_TRUE(store->SetFileAttribute("m", 1)); // changed: must not be saved again
    m_db->CloseDirectory(store);
    EXPECT_TRUE(m_db->DeleteVolume("mail\\inbox\\jones\\"));
    EXPECT_TRUE(Open().empty());
    // Checked after the store has gone from the cache, when a late save would already have written
    // the file.
    EXPECT_FALSE(platform::FileExists(File("mail/inbox/jones.idx")));
    EXPECT_FALSE(platform::FileExists(File("mail/inbox/jones.afv")));
    // A store that is not open at all.
    platform::MakeFolderTree(File("mail/inbox"));
    // The files are written directly, so no store object exists. Deletion then has to work from
    // the name alone, and it covers the xov file as well.
    platform::WriteFileAtomic(File("mail/inbox/gone.afv"), "x");
    platform::WriteFileAtomic(File("mail/inbox/gone.xov"), "x");
    EXPECT_TRUE(m_db->DeleteVolume("mail\\inbox\\gone\\"));
    EXPECT_FALSE(platform::FileExists(File("mail/inbox/gone.afv")));
    EXPECT_FALSE(platform::FileExists(File("mail/inbox/gone.xov")));
}

// The second argument is just the new last part of the name; the folder stays the same.
TEST_F(AfsDatabaseTest, RenamingAVolumeStore) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "m", "mail"));
    m_db->CloseDirectory(store);
    EXPECT_TRUE(m_db->RenameVolume("mail\\inbox\\smith\\", "jones"));
    // The cached store moves to the new name and stays open, so a later open finds it there and
    // not under the old name.
    EXPECT_EQ(Open(), Strings{"mail\\inbox\\jones\\ (*1)"});
    EXPECT_TRUE(platform::FileExists(File("mail/inbox/jones.afv")));
    EXPECT_FALSE(platform::FileExists(File("mail/inbox/smith.idx")));
    store = m_db->OpenVolumeDirectory("mail\\inbox\\jones\\");
    EXPECT_EQ(ReadEntry(store, "m"), "mail");
    ASSERT_TRUE(WriteEntry(store, "n", "more"));
    m_db->CloseDirectory(store);

    // Never onto another mailbox's files.
    TAFSDirectory* other = m_db->OpenVolumeDirectory("mail\\inbox\\brown\\");
    ASSERT_TRUE(WriteEntry(other, "b", "brown's"));
    m_db->CloseDirectory(other);
    // Refused because brown has files of its own; a rename over them would destroy that mailbox.
    // Here both stores are in the cache.
    EXPECT_FALSE(m_db->RenameVolume("mail\\inbox\\jones\\", "brown"));
    // After reopening nothing is cached, so brown's content is read back from disk. The second
    // refusal then shows that the target is protected even when jones itself is not open.
    Reopen();
    other = m_db->OpenVolumeDirectory("mail\\inbox\\brown\\");
    EXPECT_EQ(ReadEntry(other, "b"), "brown's");
    EXPECT_EQ(other->GetEntryCount(), 1);
    m_db->CloseDirectory(other);
    EXPECT_FALSE(m_db->RenameVolume("mail\\inbox\\jones\\", "brown"));
    // The size is that of the two entries, mail and more, at 4 bytes each. A store that does not
    // exist counts as 0.
    EXPECT_EQ(m_db->GetVolumeSize("mail\\inbox\\jones"), 8);
    EXPECT_EQ(m_db->GetVolumeSize("mail\\inbox\\nobody"), 0);
}

TEST(AfsNames, SafeNamesAndFolderParts) {
    // The eight characters between a and b become one underscore each, so the length is unchanged.
    // Backslash, hyphen and tilde stay; the backslash has to, as it separates folders.
    EXPECT_EQ(SafeFileName("a\"$%*./@^b\\c-d~e"), "a________b\\c-d~e");
    std::string name = "comp.lang.c";
    MakeFileNameSafe(name);
    EXPECT_EQ(name, "comp_lang_c");
    // The result runs up to and including the last backslash, so a name ending in one comes back
    // whole and a name without one gives empty text.
    EXPECT_EQ(ExtractFolderPart("mail\\inbox\\smith"), "mail\\inbox\\");
    EXPECT_EQ(ExtractFolderPart("mail\\inbox\\"), "mail\\inbox\\");
    EXPECT_EQ(ExtractFolderPart("system"), "");
}

// Names use backslashes inside the program, and the host's form is made in a separate step by
// HostPath.
TEST_F(AfsDatabaseTest, ResolvingPaths) {
    const std::string root = m_db->RootPath();
    // Other code can append a name directly, because the root ends in a separator.
    EXPECT_EQ(root.back(), '\\');
    // An empty name does not mean the root itself but its misc folder.
    EXPECT_EQ(m_db->ResolvePath(""), root + "misc\\");
    // A drive letter, a double backslash or a leading slash marks a full path, which is returned
    // unchanged.
    EXPECT_EQ(m_db->ResolvePath("C:\\spool"), "C:\\spool");
    EXPECT_EQ(m_db->ResolvePath("\\\\server\\share"), "\\\\server\\share");
    EXPECT_EQ(m_db->ResolvePath("/var/spool/ka9q"), "/var/spool/ka9q");
    EXPECT_EQ(m_db->ResolvePath("scripts\\a.vqs"), root + "scripts\\a.vqs");
    // A single leading backslash still means below the root, unlike the double one above.
    EXPECT_EQ(m_db->ResolvePath("\\scripts\\a.vqs"), root + "scripts\\a.vqs");
    // A relative name never climbs out of the database directory.
    EXPECT_THROW(m_db->ResolvePath("..\\..\\etc\\passwd"), std::invalid_argument);
    // Climbing is judged over the whole path: the first step up cancels mail, and the second would
    // leave the root.
    EXPECT_THROW(m_db->ResolvePath("mail\\..\\..\\x"), std::invalid_argument);
    // HostPath turns the separators round and lowers the case, so A.vqs becomes a.vqs on disk.
    EXPECT_EQ(m_db->HostPath(m_db->ResolvePath("\\scripts\\A.vqs")), m_root + "/scripts/a.vqs");
}

TEST_F(AfsDatabaseTest, PlainFilesBelowTheRoot) {
    // The dot is replaced when the file is created, so the name on disk is john_smith. Opening and
    // deleting with the dotted name reach the same file.
    auto file = m_db->CreateFile("configuration\\mailslots\\john.smith");
    ASSERT_TRUE(file);
    file->WriteLine("version 307");
    // Closing takes over the handle, so the caller must not use it afterwards.
    EXPECT_TRUE(m_db->CloseFile(std::move(file)));
    EXPECT_TRUE(platform::FileExists(File("configuration/mailslots/john_smith")));
    EXPECT_TRUE(m_db->FileExists("configuration\\mailslots\\john_smith"));

    // Rewriting replaces the file whole when closed; readers see the old one until then.
    auto rewrite = m_db->CreateFile("configuration\\mailslots\\john.smith");
    ASSERT_TRUE(rewrite);
    rewrite->WriteText("new");
    auto reader = m_db->OpenFile("configuration\\mailslots\\john.smith");
    ASSERT_TRUE(reader);
    // Still the old content: 11 characters of version 307 and a two-byte line ending make 13. The
    // new text is waiting in the unfinished rewrite.
    EXPECT_EQ(reader->Size(), 13);
    EXPECT_EQ(reader->GetFullName(), m_db->RootPath() + "configuration\\mailslots\\john_smith");
    m_db->CloseFile(std::move(reader));
    EXPECT_TRUE(m_db->CloseFile(std::move(rewrite)));
    EXPECT_EQ(platform::ReadWholeFile(File("configuration/mailslots/john_smith")), "new");
    // A missing file gives a null handle, not an exception.
    EXPECT_EQ(m_db->OpenFile("configuration\\missing"), nullptr);

    platform::TStringList found;
    m_db->ListFiles("configuration\\mailslots\\*", found);
    // One name is listed, so the rewrite has left no temporary file behind in the folder.
    EXPECT_EQ(Lines(found), Strings{"john_smith"});

    // Deleting: the name as given, else its safe form; never outside the root.
    platform::WriteFileAtomic(m_temp / "outside", "keep");
    // The file really exists beside the root, so the refusal cannot come from a missing file.
    // DeleteFile reports false here, where ResolvePath would throw.
    EXPECT_FALSE(m_db->DeleteFile("..\\outside"));
    EXPECT_TRUE(platform::FileExists(m_temp / "outside"));
    EXPECT_TRUE(m_db->DeleteFile("configuration\\mailslots\\john.smith"));
    EXPECT_FALSE(m_db->FileExists("configuration\\mailslots\\john_smith"));
    // The second try finds neither the given name nor its safe form and reports false.
    EXPECT_FALSE(m_db->DeleteFile("configuration\\mailslots\\john.smith"));

    // The last part is taken as a file name, so folders are made down to c and no further.
    // MakeFolder creates the named folder itself.
    m_db->CreateFoldersOfPath("a\\b\\c\\file");
    EXPECT_TRUE(platform::FolderExists(File("a/b/c")));
    m_db->MakeFolder("d\\");
    EXPECT_TRUE(platform::FolderExists(File("d")));
}

TEST_F(AfsDatabaseTest, TextFilesWithSharingRetries) {
    platform::TTextFile text;
    ASSERT_TRUE(m_db->RewriteTextFile(text, "scripts\\vars.ini"));
    text.WriteLine("[vars]");
    text.WriteLine("a=1");
    m_db->CloseTextFile(text);
    const std::string path = File("scripts/vars.ini");
    EXPECT_EQ(platform::ReadWholeFile(path), "[vars]\r\na=1\r\n");

    // Appending takes the already resolved path, unlike the other two calls, which get a name
    // below the root.
    ASSERT_TRUE(m_db->AppendTextFile(text, m_db->ResolvePath("scripts\\vars.ini")));
    text.WriteLine("b=2");
    m_db->CloseTextFile(text);

    // Another handle holds the file: the reader retries until it is let go.
    auto holder = std::make_unique<platform::TFileHandle>(
        platform::OpenFile(path, platform::fmOpenReadWrite | platform::fmShareExclusive));
    // The lock is let go after 300 milliseconds, while the main thread is inside its retries.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.reset();
    });
    auto started = std::chrono::steady_clock::now();
    bool opened = m_db->ResetTextFile(text, "scripts\\vars.ini");
    auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the assertion, because a failed one returns from the test at once, and
    // destroying a thread that is not joined would end the program.
    release.join();
    ASSERT_TRUE(opened);
    // The bound lies below the 300 milliseconds, since the sleep may begin shortly before the time
    // is taken.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    std::string line;
    Strings lines;
    while (text.ReadLine(line))
        lines.push_back(line);
    m_db->CloseTextFile(text);
    EXPECT_EQ(lines, (Strings{"[vars]", "a=1", "b=2"}));

    // Any other failure ends the attempts at once.
    started = std::chrono::steady_clock::now();
    // Appending does not create a missing file. Waiting would not help here, so both calls must
    // return without retrying.
    EXPECT_FALSE(m_db->AppendTextFile(text, m_db->ResolvePath("scripts\\missing.txt")));
    EXPECT_FALSE(m_db->ResetTextFile(text, "scripts\\missing.txt"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_THROW(m_db->ResetTextFile(text, "..\\x"), std::invalid_argument);
}

// Creating an article in several stores is all or nothing: if one store refuses, the files are
// given up in the others and the stores released.
TEST_F(AfsDatabaseTest, OneArticleInSeveralStores) {
    TAFSDirectory* b = m_db->OpenVolumeDirectory("news\\groups\\b\\");
    ASSERT_TRUE(WriteEntry(b, "<id@x>", "already here"));
    m_db->CloseDirectory(b);

    platform::TStringList groups;
    for (const char* g : {"a", "b", "c"})
        groups.Add(g);
    std::vector<TAFSFile*> files;
    // Store b already has this identifier, so the call fails and a must not keep an entry either.
    EXPECT_FALSE(
        m_db->CreateFileInDirectories("news\\groups\\", "\\", files, 0, "desc", "<id@x>", groups));
    EXPECT_TRUE(files.empty());
    // Nothing was created and every store was released: only the cache holds them.
    EXPECT_EQ(Open(), (Strings{"news\\groups\\a\\ (*1)", "news\\groups\\b\\ (*1)"}));

    // Removes b, which leaves a and c; the same list is later passed to the closing call together
    // with the files.
    groups.Delete(1);
    ASSERT_TRUE(
        m_db->CreateFileInDirectories("news\\groups\\", "\\", files, 0, "desc", "<id@x>", groups));
    ASSERT_EQ(files.size(), 2u);
    // A second thread's cross-post waits until this one has closed its files.
    std::atomic<bool> secondDone{false};
    // The second post uses another identifier, so it is held up by the files still open and not by
    // a duplicate.
    std::thread second([&] {
        platform::TStringList other;
        other.Add("c");
        std::vector<TAFSFile*> otherFiles;
        bool created = m_db->CreateFileInDirectories("news\\groups\\", "\\", otherFiles, 0, "",
                                                     "<other@x>", other);
        if (created)
            m_db->CloseFilesInDirectories(other, otherFiles);
        secondDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A thread that starts late also leaves the flag false, so slowness cannot make this check
    // fail; a post that did not wait would normally be done by now.
    EXPECT_FALSE(secondDone.load());
    for (TAFSFile* file : files) {
        ASSERT_NE(file, nullptr);
        file->WriteText("article");
    }
    // Closing completes the articles and lets the waiting thread go on, so the join has to come
    // after it.
    m_db->CloseFilesInDirectories(groups, files);
    second.join();
    EXPECT_TRUE(secondDone.load());
    for (const char* g : {"a", "c"}) {
        TAFSDirectory* store = m_db->OpenVolumeDirectory(std::string("news\\groups\\") + g + "\\");
        EXPECT_EQ(ReadEntry(store, "<id@x>"), "article") << g;
        m_db->CloseDirectory(store);
    }
    groups.Clear();
    // With no groups there is nothing to create, and the call reports failure instead of an empty
    // success.
    EXPECT_FALSE(m_db->CreateFileInDirectories("news\\groups\\", "\\", files, 0, "", "x", groups));
}

// The store is still held and its index unsaved when the root goes, so destruction has to save it
// without waiting for a close or a tick.
TEST_F(AfsDatabaseTest, DestroyingTheRootSavesChangedIndexes) {
    TAFSDirectory* store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    ASSERT_TRUE(WriteEntry(store, "m", "x"));
    ASSERT_TRUE(store->SetFileAttribute("m", 4));
    Reopen();
    // The earlier pointer belonged to the old root and must not be used any more, so the store is
    // opened again.
    store = m_db->OpenVolumeDirectory("mail\\inbox\\smith\\");
    // The value has come back from the index on disk, and the entry is found although its name is
    // given in the other case.
    EXPECT_EQ(store->GetFileAttribute("M"), 4);
    m_db->CloseDirectory(store);
}

} // namespace
} // namespace vorlix::storage
