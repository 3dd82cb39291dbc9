// The comma list: the reading rules on hand-made texts, the written form, and random lists
// that read back as written.
#include "storage/commalist.h"

#include <gtest/gtest.h>

#include <random>

namespace vorlix::storage {
namespace {

using Items = std::vector<std::string>;

TEST(CommaList, ReadsHandMadeTexts) {
    struct Case {
        std::string text;
        Items items;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"a", {"a"}},
        {"a,b,c", {"a", "b", "c"}},
        {"  a , b\t,c  ", {"a", "b", "c"}},
        // A blank separates as a comma does; blanks around one comma make one separator.
        {"a b  c", {"a", "b", "c"}},
        {"a , b", {"a", "b"}},
        // Two commas in a row give an empty item; a comma at the end gives none.
        {"a,,b", {"a", "", "b"}},
        {",a", {"", "a"}},
        {"a,", {"a"}},
        {",", {""}},
        {"a,,", {"a", ""}},
        // Control characters before an item are skipped and end an unquoted item.
        {"\001\002a\003b", {"a", "b"}},
        {"a\tb\nc", {"a", "b", "c"}},
        // Quoted items: doubled quotes stand for one, the quotes are not part of the item.
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"\"", {""}},
        {"\"\",\"\"", {"", ""}},
        {"\" lead\",\"trail \"", {" lead", "trail "}},
        // An unclosed quote runs to the end; text right after a closing quote is the next
        // item; a quote inside an unquoted item is an ordinary character.
        {"\"open, still", {"open, still"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {"a\"b,c", {"a\"b", "c"}},
        // Bytes above 127 are ordinary characters.
        {"caf\xc3\xa9,\xff", {"caf\xc3\xa9", "\xff"}},
        // A zero byte is a control character like any other.
        {std::string("a\0b", 3), {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(ReadCommaList(c.text), c.items);
        EXPECT_EQ(CommaListCount(c.text), c.items.size());
        platform::TStringList list;
        list.Add("kept");
        ReadCommaList(c.text, list);
        ASSERT_EQ(list.Count(), static_cast<int>(c.items.size()) + 1) << "items are appended";
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(list.Get(static_cast<int>(i) + 1), c.items[i]);
            std::string item = "stale";
            ASSERT_TRUE(CommaListItem(c.text, i, item));
            EXPECT_EQ(item, c.items[i]);
        }
        std::string item;
        EXPECT_FALSE(CommaListItem(c.text, c.items.size(), item));
    }
}

TEST(CommaList, WritesItemsWithCommasAndQuotesWhereNeeded) {
    struct Case {
        Items items;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"a"}, "a"},
        {{"a", "b", "c"}, "a,b,c"},
        {{"a b", "c,d", "say \"hi\"", "tab\there"},
         "\"a b\",\"c,d\",\"say \"\"hi\"\"\",\"tab\there\""},
        // An empty item among others is written as nothing between its commas.
        {{"", "a", "", "b"}, ",a,,b"},
        {{"caf\xc3\xa9", "x\x7fy"}, "caf\xc3\xa9,x\x7fy"},
        {{std::string("a\0b", 3)}, std::string("\"a\0b\"", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.items));
        EXPECT_EQ(CommaListText(c.items), c.text);
        platform::TStringList list;
        for (const std::string& item : c.items)
            list.Add(item);
        EXPECT_EQ(CommaListText(list), c.text);
    }
}

// Lists of items made of blanks, commas, quotes, control characters, letters and high bytes
// come back as written; an empty item is drawn only where the form keeps it (not last in a
// list of two or more).
TEST(CommaList, RandomListsReadBackAsWritten) {
    std::mt19937 random(20240305);
    const std::string alphabet = std::string(" ,\"\t\r\n\x01\x7f\xe9\xff", 10) + "abcXYZ09@.<>";
    for (int round = 0; round < 3000; ++round) {
        Items items(random() % 6);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const bool last = i + 1 == items.size();
            std::size_t length = random() % 7;
            if (length == 0 && last && items.size() > 1)
                length = 1;
            for (std::size_t k = 0; k < length; ++k)
                items[i] += alphabet[random() % alphabet.size()];
        }
        const std::string text = CommaListText(items);
        SCOPED_TRACE(::testing::PrintToString(text));
        ASSERT_EQ(ReadCommaList(text), items);
    }
}

} // namespace
} // namespace vorlix::storage
