// The class library's string lists as the storage units use them.
#include "platform/stringlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorlix::platform;

// Fixes the behaviour of TStringList that callers can come to depend on: order and duplicates in
// sorted lists, the numbers attached to lines, splitting of text, name and value pairs, and the
// quoted comma form. Each test builds its own lists and shares no state, but within a test the
// steps build on each other, so the expected counts and indexes hold only in the order written.
TEST(TStringList, SortedListsKeepOrderAndApplyDuplicatesRule) {
    TStringList list;
    list.SetSorted(true);
    list.Add("pear");
    list.Add("Apple");
    list.Add("banana");
    EXPECT_EQ(list.Text(), "Apple\r\nbanana\r\npear\r\n");
    // An ignored duplicate returns the index of the line already there, so the caller cannot tell
    // from the result that nothing was added.
    EXPECT_EQ(list.Add("APPLE"), 0); // ignored, ignoring case: the first stays
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf("BANANA"), 1);
    int index = -1;
    // A miss still sets the index, to the place where the line would go: "cherry" belongs after
    // "banana" at 1, hence 2.
    EXPECT_FALSE(list.Find("cherry", index));
    EXPECT_EQ(index, 2);

    list.SetDuplicates(TDuplicates::dupError);
    EXPECT_THROW(list.Add("pear"), EStringListError);
    list.SetDuplicates(TDuplicates::dupAccept);
    list.Add("Pear");
    EXPECT_EQ(list.Count(), 4);
    // A sorted list picks the places itself, so inserting at a chosen index is refused.
    EXPECT_THROW(list.Insert(0, "x"), EStringListError);

    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("apple"), -1);
    EXPECT_EQ(list.IndexOf("Apple"), 0);
}

TEST(TStringList, UnsortedOperationsObjectsAndErrors) {
    TStringList list;
    list.AddObject("b", 2);
    list.AddObject("a", 1);
    list.InsertObject(0, "c", 3);
    EXPECT_EQ(list.Text(), "c\r\nb\r\na\r\n");
    // The attached number moves with its line, and Put changes the text but leaves the number.
    list.Exchange(0, 2);
    EXPECT_EQ(list.Get(0), "a");
    EXPECT_EQ(list.GetObject(0), 1);
    EXPECT_EQ(list.IndexOfObject(3), 2);
    list.Put(1, "B");
    EXPECT_EQ(list.GetObject(1), 2);
    EXPECT_THROW(list.Get(3), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    // With three lines, 3 is a valid place to insert, at the end, though not to read; 4 is the
    // first bad one.
    EXPECT_THROW(list.Insert(4, "x"), EListError);

    // The comparison gets indexes, not texts. Subtracting a from b sorts the numbers downwards: 3,
    // 2, 1.
    list.CustomSort([](const TStringList& l, int a, int b) {
        return static_cast<int>(l.GetObject(b) - l.GetObject(a));
    });
    EXPECT_EQ(list.Text(), "c\r\nB\r\na\r\n");
}

TEST(TStrings, TextValuesAndAssign) {
    TStringList list;
    // The length is given because the text holds a NUL, where a plain literal would end. SetText
    // stops there too, so "seven" is dropped. CR LF, CR and LF each end a line, and the empty
    // fifth line is kept.
    list.SetText(std::string("one\r\ntwo\rthree\nfour\r\n\r\nsix\0seven", 33));
    EXPECT_EQ(list.Count(), 6);
    EXPECT_EQ(list.Get(4), "");
    EXPECT_EQ(list.Get(5), "six");

    TStringList values;
    values.SetValue("Name", "x");
    values.SetValue("other", "y=z");
    EXPECT_EQ(values.Values("NAME"), "x");
    EXPECT_EQ(values.Values("other"), "y=z");
    EXPECT_EQ(values.Names(1), "other");
    // Names match ignoring case, but the whole line is rewritten, so the new spelling of the name
    // stays. An empty value removes the line.
    values.SetValue("name", "w");
    EXPECT_EQ(values.Get(0), "name=w");
    values.SetValue("NAME", "");
    EXPECT_EQ(values.Count(), 1);

    TStringList copy;
    copy.Add("old");
    copy.Assign(list);
    EXPECT_EQ(copy.Text(), list.Text());
    const auto before = copy.ChangeCount();
    copy.Add("x");
    EXPECT_GT(copy.ChangeCount(), before);
}

TEST(TStrings, CommaTextReadsAndWritesTheQuotedForm) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    } cases[] = {
        {"/$/menu,Main&nbsp;Menu", {"/$/menu", "Main&nbsp;Menu"}},
        {" a , b ,c ", {"a", "b", "c"}},
        {"a b", {"a", "b"}}, // a blank ends an unquoted item
        {"\"Main Menu\",\"x, y\",\"say \"\"hi\"\"\"", {"Main Menu", "x, y", "say \"hi\""}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a"}},
        {"", {}},
        {"\"open", {"open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStringList list;
        // An old line shows that reading replaces the contents. An empty item between commas is
        // kept, yet a comma at the end starts no new item, and a quote left open runs to the end
        // of the text.
        list.Add("old");
        list.SetCommaText(c.text);
        ASSERT_EQ(list.Count(), static_cast<int>(c.items.size()));
        for (int i = 0; i < list.Count(); ++i)
            EXPECT_EQ(list.Get(i), c.items[static_cast<std::size_t>(i)]);
        // Written back and read again, the items are the same.
        TStringList again;
        again.SetCommaText(list.CommaText());
        EXPECT_EQ(again.Text(), list.Text());
    }
    TStringList list;
    list.Add("plain");
    list.Add("two words");
    list.Add("q\"t");
    EXPECT_EQ(list.CommaText(), "plain,\"two words\",\"q\"\"t\"");
}

TEST(TStringList, SortHandlesManyEqualAndOrderedLines) {
    TStringList list;
    // Gives 500 lines with just 13 different texts, so the sort meets long runs of equals. They
    // are compared as text, so "10" comes before "2".
    for (int i = 0; i < 500; ++i)
        list.Add(std::to_string((i * 7919) % 13));
    list.Sort();
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LE(CompareText(list.Get(i - 1), list.Get(i)), 0);
    EXPECT_GT(CompareText("a_", "ab"), 0); // letters fold to upper case: "_" sorts after them
    EXPECT_TRUE(SameText("MiXeD", "mixed"));
}
