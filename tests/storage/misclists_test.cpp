// Vocabularies, name trees, the limit string table, global counters and SortByObject.
#include "storage/misclists.h"

#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace vorlix::storage;

// Exercises the in-memory lookup containers through their public calls, with each test building
// its own objects. Word lists and counters answer by number, trees split dotted names into nested
// levels, and the limit table writes texts into a ring of fixed size, handing back offsets that go
// stale once newer texts overwrite them. Within a test the order of calls matters, because later
// checks read what the earlier additions, deletions and sorts left behind.
TEST(TVocabulary, LookupIgnoresCaseAndFirstNumberStays) {
    TVocabulary words;
    words.AddWord("HELO", 1);
    words.AddWord("mail", 2);
    // Differs from "HELO" only in case, so it counts as a duplicate: the number 9 is dropped,
    // Lookup keeps giving 1, NameOf(9) finds nothing and the count stays at 2.
    words.AddWord("Helo", 9);
    EXPECT_EQ(words.Lookup("helo"), 1);
    EXPECT_EQ(words.Lookup("MAIL"), 2);
    EXPECT_EQ(words.Lookup("rcpt"), 0);
    EXPECT_EQ(words.NameOf(2), "mail");
    EXPECT_EQ(words.NameOf(9), "");
    EXPECT_EQ(words.Count(), 2);
}

TEST(TTreeStringList, BranchesLeavesAndNodes) {
    TTreeStringList tree;
    tree.AddPath("comp.lang.pascal");
    tree.AddPath("comp.lang.c");
    tree.AddPath("Comp.os");
    tree.AddPath("alt.test");
    tree.AddPath("misc");
    // Entries come out sorted whatever the order of AddPath, with a trailing dot on branches and
    // none on leaves. "Comp.os" joined the existing "comp." branch instead of starting a second
    // one.
    EXPECT_EQ(tree.Text(), "alt.\r\ncomp.\r\nmisc\r\n");
    TTreeStringList* comp = tree.FindNode("comp.");
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->Text(), "lang.\r\nos\r\n");
    TTreeStringList* lang = tree.FindNode("comp.lang.");
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(lang->Text(), "c\r\npascal\r\n");
    EXPECT_EQ(tree.FindNode(""), &tree);
    // A leaf has no level of its own, so there is no node to return even though the name is in the
    // tree.
    EXPECT_EQ(tree.FindNode("misc"), nullptr);
    EXPECT_EQ(tree.FindNode("nope."), nullptr);

    EXPECT_TRUE(tree.ContainsPath("comp.lang.c"));
    EXPECT_TRUE(tree.ContainsPath("COMP.LANG.PASCAL"));
    EXPECT_FALSE(tree.ContainsPath("comp.lang"));
    EXPECT_FALSE(tree.ContainsPath("comp.lang.java"));
    EXPECT_FALSE(tree.ContainsPath("sci.math"));
    EXPECT_TRUE(tree.ContainsPath("misc"));

    // Deleting a branch frees its levels (checked by the leak sanitizer).
    tree.Delete(tree.IndexOf("comp."));
    // comp and lang pointed into the branch just deleted, so neither may be used from here on.
    EXPECT_FALSE(tree.ContainsPath("comp.os"));
}

TEST(TTreeStringList, FindNextWrapsRound) {
    TTreeStringList tree;
    for (const char* name : {"comp.lang.c", "comp.lang.pascal", "comp.os.linux", "alt.comp"})
        tree.AddPath(name);
    std::string result;
    // The search runs over full names in sorted order, starting after the name in the last
    // argument, or at the front when that is empty. The order here is alt.comp, comp.lang.c,
    // comp.lang.pascal, comp.os.linux, so "comp" first hits alt.comp.
    tree.FindNext("", "comp", result, "");
    EXPECT_EQ(result, "alt.comp");
    tree.FindNext("", "comp", result, "alt.comp");
    EXPECT_EQ(result, "comp.lang.c");
    tree.FindNext("", "lang", result, "comp.lang.c");
    EXPECT_EQ(result, "comp.lang.pascal");
    tree.FindNext("", "lang", result, "comp.lang.pascal"); // the last one: wraps round
    EXPECT_EQ(result, "comp.lang.c");
    tree.FindNext("", "java", result, "");
    EXPECT_EQ(result, "");
    // A node knows only the names below it, so the caller passes the node's own path first and
    // gets a full name back.
    tree.FindNode("comp.")->FindNext("comp.", "linux", result, "");
    EXPECT_EQ(result, "comp.os.linux");
}

TEST(TTreeStringList, LoadFromTextFile) {
    const vorlix::testsupport::TTempFolder folder("vorlix-tree");
    const std::filesystem::path path = folder / "tree.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "news.answers\r\nnews.groups\nalt.x\r\n";
    }
    TTreeStringList tree;
    tree.LoadFromTextFile(path.string());
    EXPECT_TRUE(tree.ContainsPath("news.groups"));
    EXPECT_TRUE(tree.ContainsPath("alt.x"));
    std::filesystem::remove(path);
    EXPECT_THROW(tree.LoadFromTextFile(path.string()), std::system_error);
}

TEST(TLimitStringTable, OldestEntriesDropOut) {
    TLimitStringTable table(32);
    const auto first = table.AddEntry("0123456789", 1);
    const auto second = table.AddEntry("abcdefghij", 2);
    // Offsets keep counting past the buffer size. Each 10-character entry takes 15 bytes, so this
    // one covers 30 to 44 and wraps; everything before 45 - 32 = 13 is overwritten. The first
    // entry began at 0 and is lost, the second began at 15 and survives.
    const auto third = table.AddEntry("ABCDEFGHIJ", 3);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 15);
    EXPECT_EQ(third, 30);
    std::int32_t object = 0;
    std::string text;
    EXPECT_FALSE(table.ReadEntry(first, object, text));
    ASSERT_TRUE(table.ReadEntry(second, object, text));
    EXPECT_EQ(text, "abcdefghij");
    EXPECT_EQ(object, 2);
    ASSERT_TRUE(table.ReadEntry(third, object, text));
    EXPECT_EQ(text, "ABCDEFGHIJ");
    table.SetEntryObject(third, 0x4000);
    ASSERT_TRUE(table.ReadEntryObject(third, object));
    EXPECT_EQ(object, 0x4000);
}

TEST(TLimitStringTable, ListOperationsAndDropExpired) {
    TLimitStringTable table(32);
    table.AddObject("0123456789", 7);
    table.Add("abcdefghij");
    EXPECT_EQ(table.Get(0), "0123456789");
    EXPECT_EQ(table.GetObject(0), 7);
    table.Insert(0, "ABCDEFGHIJ"); // pushes the first entry out of the buffer
    ASSERT_EQ(table.Count(), 3);
    EXPECT_EQ(table.Get(0), "ABCDEFGHIJ");
    // The list slot outlives its text: an expired entry reads as empty with object 0 until
    // DropExpired removes the slot.
    EXPECT_EQ(table.Get(1), "");
    EXPECT_EQ(table.GetObject(1), 0);
    EXPECT_EQ(table.Get(2), "abcdefghij");
    table.DropExpired();
    ASSERT_EQ(table.Count(), 2);
    EXPECT_EQ(table.Get(1), "abcdefghij");
    table.Insert(99, "x");
    EXPECT_EQ(table.Get(2), "x");
    table.Delete(0);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_THROW(table.Get(5), vorlix::platform::EListError);
    // A text longer than the buffer is cut to fit instead of overrunning it.
    const auto offset = table.AddEntry(std::string(100, 'z'), 1);
    std::int32_t object = 0;
    std::string text;
    ASSERT_TRUE(table.ReadEntry(offset, object, text));
    // Each entry needs 5 bytes besides its text, which leaves 32 - 5 = 27 characters.
    EXPECT_EQ(text, std::string(27, 'z'));
}

TEST(TLimitStringTable, EventLogSizedRingKeepsNewestEntries) {
    TLimitStringTable table(65536);
    for (int i = 0; i < 5000; ++i) {
        table.AddObject("entry " + std::to_string(i) + std::string(100, '.'), i);
        if (table.Count() > 1000)
            table.Delete(0);
    }
    EXPECT_EQ(table.Count(), 1000);
    EXPECT_EQ(table.Get(999).substr(0, 10), "entry 4999");
    EXPECT_EQ(table.GetObject(999), 4999);
    table.DropExpired();
    // The last 1000 entries take 115 bytes each, so about 569 of them fit in 65536 bytes; the
    // older slots have expired and go.
    EXPECT_GT(table.Count(), 500);
    EXPECT_EQ(table.Get(0).substr(0, 6), "entry ");
}

TEST(TGlobalCounters, CountsUnderConcurrency) {
    TGlobalCounters counters;
    counters.AddCounter(10);
    counters.AddCounter(10); // already present
    counters.Increment(99);  // never added: stays without a counter
    EXPECT_EQ(counters.GetValue(99), 0);
    counters.SetValue(99, 5);
    EXPECT_EQ(counters.GetValue(99), 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counters] {
            for (int i = 0; i < 2000; ++i) {
                counters.Increment(10);
                counters.Increment(10);
                counters.Decrement(10);
            }
        });
    for (auto& t : threads)
        t.join();
    // Each round adds 2 and takes 1 away, so 4 threads of 2000 rounds give 8000; a lost update
    // would change the sum.
    EXPECT_EQ(counters.GetValue(10), 8000);
    counters.RemoveCounter(10);
    EXPECT_EQ(counters.GetValue(10), 0);
    EXPECT_EQ(&GlobalCounters(), &GlobalCounters());
}

TEST(SortByObject, AscendingAndDescending) {
    vorlix::platform::TStringList list;
    list.AddObject("three", 3);
    list.AddObject("one", 1);
    list.AddObject("four", 4);
    list.AddObject("two", 2);
    SortByObject(&list, 1);
    EXPECT_EQ(list.Text(), "four\r\nthree\r\ntwo\r\none\r\n");
    SortByObject(&list, 0);
    EXPECT_EQ(list.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
    list.AddObject("minus", -5);
    SortByObject(&list, 0);
    // Objects compare as signed numbers; read as unsigned, -5 would sort last.
    EXPECT_EQ(list.Get(0), "minus");
    SortByObject(nullptr, 0);
}
