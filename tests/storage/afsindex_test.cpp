// Text forms of the archive store's index and overview files, against hand-written bytes.
#include "storage/afsindex.h"

#include <gtest/gtest.h>

namespace vorlix::storage {
namespace {

// The width adds up as a sign column (space or minus), one digit, the point, fourteen decimals,
// the E, the exponent sign and four exponent digits: 1+1+1+14+1+1+4 = 23. The value
// 45292.123456789012345 therefore keeps 45292.1234567890 and loses the rest.
TEST(AfsIndexDate, WritesTwentyThreeCharactersWithFifteenDigits) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {36524.5, " 3.65245000000000E+0004"},
        {0.0, " 0.00000000000000E+0000"},
        {-1.25, "-1.25000000000000E+0000"},
        {0.000694444444444444, " 6.94444444444444E-0004"},
        {45292.123456789012345, " 4.52921234567890E+0004"},
        {1e300, " 1.00000000000000E+0300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatIndexDate(c.value), c.text);
        EXPECT_EQ(FormatIndexDate(c.value).size(), 23u);
    }
}

TEST(AfsIndexNumbers, ReadsWrittenFormsAndRejectsTheRest) {
    struct Case {
        const char* line;
        bool ok;
        int32_t value;
    };
    // Spaces around a number are accepted, spaces or letters inside it are not. 4294967296 is
    // 2^32, which would turn into 0 if it were merely cut to 32 bits, so its refusal shows that
    // the range is checked.
    const Case ints[] = {
        {"12", true, 12},
        {"  12", true, 12},
        {"-1", true, -1},
        {"+7", true, 7},
        {"12 ", true, 12},
        {"", false, 0},
        {"x", false, 0},
        {"12x", false, 0},
        {"1 2", false, 0},
        {"4294967296", false, 0},
        {"2147483647", true, 2147483647},
    };
    for (const Case& c : ints) {
        SCOPED_TRACE(c.line);
        // No row expects -99, so a parse that reports success without storing a value fails the
        // comparison below.
        int32_t value = -99;
        EXPECT_EQ(ParseIndexInteger(c.line, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    // The same variable takes each result in turn. Exact comparison works because 36524.5 and
    // 36524.25 have exact binary forms, and -1.5E-0002 must give the same double as the literal
    // -0.015. 1e999 is beyond the range of a double and has to be refused, not read as infinity.
    double date = 0;
    EXPECT_TRUE(ParseIndexDate(" 3.65245000000000E+0004", date));
    EXPECT_EQ(date, 36524.5);
    EXPECT_TRUE(ParseIndexDate("36524.25", date));
    EXPECT_EQ(date, 36524.25);
    EXPECT_TRUE(ParseIndexDate("-1.5E-0002", date));
    EXPECT_EQ(date, -0.015);
    EXPECT_FALSE(ParseIndexDate("abc", date));
    EXPECT_FALSE(ParseIndexDate("", date));
    EXPECT_FALSE(ParseIndexDate("1e999", date));
}

TEST(AfsIndexText, EntryRoundTripKeepsSevenValues) {
    TAFSDirectoryEntry entry;
    entry.m_number = 56;
    entry.m_name = "MSG1234";
    entry.m_description = "Subject|from@x|+";
    entry.m_attribute = 0x10;
    entry.m_size = 4096;
    entry.m_offset = -1;
    entry.m_date = 45292.123456789012345;
    std::string text = entry.ToText();
    // One value per line in a fixed order, with the attribute in decimal: 0x10 comes out as 16.
    EXPECT_EQ(text, "56\r\nMSG1234\r\nSubject|from@x|+\r\n16\r\n4096\r\n-1\r\n"
                    " 4.52921234567890E+0004\r\n");
    TAFSLineReader reader(text);
    auto back = CreateEntryFromText(reader);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->m_number, 56);
    EXPECT_EQ(back->m_name, "MSG1234");
    EXPECT_EQ(back->m_description, "Subject|from@x|+");
    EXPECT_EQ(back->m_attribute, 16);
    EXPECT_EQ(back->m_size, 4096);
    EXPECT_EQ(back->m_offset, -1);
    EXPECT_DOUBLE_EQ(back->m_date, 45292.1234567890);
    // The text keeps ten decimals of this date, so the value read back may differ slightly from
    // the one stored; hence a tolerance instead of equality.
    EXPECT_NEAR(back->m_date, entry.m_date, 1e-9);
    // The reader must stop right after the seventh line, because in a whole index the next entry
    // begins there.
    EXPECT_TRUE(reader.AtEnd());
}

TEST(AfsIndexText, OlderFormWithoutAttributeLine) {
    // '{3}Hello' is the older form: no attribute line, the next line is the size.
    auto contents = ParseIndexText("5\r\n5\r\na\r\n{3}Hello\r\n100\r\n0\r\n 1.0E+0000\r\n"
                                   "6\r\nb\r\n{abcdef}x\r\n7\r\n200\r\n100\r\n 2.0E+0000\r\n"
                                   "7\r\nc\r\n{abc\r\n300\r\n300\r\n3\r\n"
                                   "8\r\nd\r\n\r\n2\r\n1\r\n600\r\n4\r\n");
    // The leading 5 is the low-water mark; the entries follow without separators. One line too
    // many or too few taken for an entry would shift the fields of those after it, so four whole
    // entries already show that each form was told apart correctly.
    ASSERT_TRUE(contents.m_complete);
    ASSERT_EQ(contents.m_entries.size(), 4u);
    const auto& e = contents.m_entries;
    EXPECT_EQ(e[0]->m_description, "Hello");
    EXPECT_EQ(e[0]->m_attribute, 0);
    EXPECT_EQ(e[0]->m_size, 100);
    // This brace text belongs to the current form: it stays whole and the 7 after it is the
    // attribute.
    EXPECT_EQ(e[1]->m_description, "{abcdef}x");
    EXPECT_EQ(e[1]->m_attribute, 7);
    EXPECT_EQ(e[1]->m_size, 200);
    // Without a closing brace the text stays whole, yet the entry still has no attribute line, so
    // 300 is its size.
    EXPECT_EQ(e[2]->m_description, "{abc");
    EXPECT_EQ(e[2]->m_attribute, 0);
    EXPECT_EQ(e[2]->m_size, 300);
    EXPECT_EQ(e[2]->m_date, 3.0);
    // An empty line is a value here, not a gap: the 2 after it is the attribute.
    EXPECT_EQ(e[3]->m_description, "");
    EXPECT_EQ(e[3]->m_attribute, 2);
}

TEST(AfsIndexText, LowWaterAloneAndDamagedIndexes) {
    struct Case {
        const char* name;
        const char* text;
        int32_t lowWater;
        size_t entries;
        bool complete;
    };
    // A damaged entry ends the reading: in "second entry damaged" the attribute zz stops it after
    // one entry, and the intact entry 3 behind it is not returned. The cut date 3.65 would pass as
    // a number, so only its missing line end gives it away. An unreadable mark yields 1.
    const Case cases[] = {
        {"mark alone", "12\r\n", 12, 0, true},
        {"mark without line end", "12", 12, 0, false},
        {"empty file", "", 1, 0, false},
        {"mark not a number", "x\r\n", 1, 0, false},
        {"ends inside entry", "1\r\n1\r\na\r\nd\r\n0\r\n5\r\n", 1, 0, false},
        {"second entry damaged",
         "1\r\n1\r\na\r\nd\r\n0\r\n5\r\n0\r\n1\r\n2\r\nb\r\nd\r\nzz\r\n5\r\n5\r\n1\r\n"
         "3\r\nc\r\nd\r\n0\r\n5\r\n10\r\n1\r\n",
         1, 1, false},
        {"date cut short by a kill", "1\r\n1\r\na\r\nd\r\n0\r\n5\r\n0\r\n 3.65", 1, 0, false},
        {"LF only", "3\n3\na\nd\n0\n5\n0\n1\n", 3, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto contents = ParseIndexText(c.text);
        EXPECT_EQ(contents.m_lowWater, c.lowWater);
        EXPECT_EQ(contents.m_entries.size(), c.entries);
        EXPECT_EQ(contents.m_complete, c.complete);
    }
}

TEST(AfsIndexText, WholeIndexMatchesGoldenText) {
    std::vector<std::unique_ptr<TAFSDirectoryEntry>> entries;
    // The parameters stand in the order of the lines in the text, so each call reads like the
    // entry it produces.
    auto add = [&](int32_t number, const char* name, const char* description, int32_t attribute,
                   int32_t size, int32_t offset, double date) {
        auto e = std::make_unique<TAFSDirectoryEntry>();
        e->m_number = number;
        e->m_name = name;
        e->m_description = description;
        e->m_attribute = attribute;
        e->m_size = size;
        e->m_offset = offset;
        e->m_date = date;
        entries.push_back(std::move(e));
    };
    add(3, "first", "", 0, 10, 0, 36524.5);
    add(4, "second", "d|x", 65536, 0, 10, 36524.75);
    // The mark is passed in separately and gets a line of its own, so the 3 appears twice: once as
    // the mark, once as the first entry's number. The empty description of "first" still takes up
    // a line.
    EXPECT_EQ(FormatIndexText(3, entries),
              "3\r\n"
              "3\r\nfirst\r\n\r\n0\r\n10\r\n0\r\n 3.65245000000000E+0004\r\n"
              "4\r\nsecond\r\nd|x\r\n65536\r\n0\r\n10\r\n 3.65247500000000E+0004\r\n");
}

// Only the opening brace is replaced, so the length stays the same, and only where a reader would
// take the text for the older form; "{abcdef}x" is left alone. CR and LF each become a space,
// since a line end inside a description would split it over two lines of the index.
TEST(AfsIndexText, SafeDescriptionNeverReadsAsOlderForm) {
    EXPECT_EQ(IndexSafeDescription("{3}Hello"), "[3}Hello");
    EXPECT_EQ(IndexSafeDescription("{abc"), "[abc");
    EXPECT_EQ(IndexSafeDescription("{abcdef}x"), "{abcdef}x");
    EXPECT_EQ(IndexSafeDescription("a\r\nb"), "a  b");
    EXPECT_EQ(IndexSafeDescription(""), "");
}

TEST(AfsOverview, LineNumbersAndExpiryFilter) {
    EXPECT_EQ(OverviewLineNumber("40\tSubject\t"), 40);
    EXPECT_EQ(OverviewLineNumber("41 x"), 41);
    EXPECT_EQ(OverviewLineNumber("x\t"), 0);
    EXPECT_EQ(OverviewLineNumber(""), 0);
    std::string text;
    for (int n = 1; n <= 59; ++n)
        text += std::to_string(n) + "\tS" + std::to_string(n) + "\t\r\n";
    text += "junk\r\n";
    std::string kept = FilterOverviewText(text, 40, 60);
    std::string want;
    for (int n = 40; n <= 59; ++n)
        want += std::to_string(n) + "\tS" + std::to_string(n) + "\t\r\n";
    EXPECT_EQ(kept, want);
}

} // namespace
} // namespace vorlix::storage
