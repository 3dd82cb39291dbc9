// Text, wildcard and number utilities: table cases from the rules, and the wildcard matchers
// checked against a plain backtracking matcher written here from the rules.
#include "storage/misc.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vorlix::storage;

namespace {

// ---- reference matcher: the backtracking search, word for word ---------------------------

enum class Mode { Plain, Ex, Class };

// Only ASCII 'a' to 'z' change, by subtracting 32 ('b', 98, becomes 'B', 66). Bytes above 127 pass
// through, so the result does not depend on the locale.
char Up(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Reads "[...]" starting at the "[" at j; fills members and returns the pattern position
// after the set.
size_t ReferenceSet(const std::string& p, size_t j, std::set<int>& members) {
    // For "[a-c]x" with j = 0, k starts at 1, the range adds 'a' to 'c', the "]" at 4 closes the
    // set, and 5 (the "x") is returned. An unclosed "[abc" stops at k = 3, so the set is {a, b}
    // and the "c" is left to be matched as a literal: "ac" matches, "cc" does not.
    size_t k = j + 1;
    const size_t last = p.size() - 1; // the pattern's last character is never a member
    bool negate = false;
    // In "[^" the "^" is itself the last character: k becomes 2, the loop does not run, and the
    // complement of an empty set then accepts every byte.
    if (k < p.size() && p[k] == '^') {
        negate = true;
        k++;
    }
    // Lower bound for a range that has no character before it: "[-a]" covers 0 to 'a', so "\x01"
    // is a member and "b" is not.
    int previous = 0;
    bool closedByBracket = false;
    for (; k < last; k++) {
        if (p[k] == ']') {
            closedByBracket = true;
            k++;
            break;
        }
        // A "-" right before "]" is an ordinary member, as in "[a-]". Because k < last, p[k + 1]
        // is in bounds, and a range may end on the pattern's last character.
        if (p[k] == '-' && p[k + 1] != ']') {
            const int to = static_cast<unsigned char>(p[k + 1]);
            // A reversed range adds nothing here. In "[z-a]" the "z" was inserted on the previous
            // pass, so "z" matches, while "a" only becomes the new value of previous.
            for (int x = previous; x <= to; x++)
                members.insert(x);
            previous = to;
            k++; // the loop's k++ passes the range's end
            continue;
        }
        members.insert(static_cast<unsigned char>(p[k]));
        previous = static_cast<unsigned char>(p[k]);
    }
    // The loop stops before the last character, so a "]" that ends the pattern, as in "[a]", has
    // to be consumed here. Otherwise it would be left over as a literal.
    if (!closedByBracket && k == last && p[k] == ']') {
        closedByBracket = true;
        k++;
    }
    // One further "]" directly after the closing one is swallowed, so "[a]]x" matches "ax".
    if (closedByBracket && k < p.size() && p[k] == ']')
        k++;
    // The complement is taken over byte values 0 to 255, which is why members are stored and
    // looked up as unsigned char.
    if (negate) {
        std::set<int> all;
        for (int x = 0; x < 256; x++)
            if (!members.count(x))
                all.insert(x);
        members.swap(all);
    }
    return k;
}

// Tells whether t from i onwards matches p from j onwards, by trying each possibility in turn. A
// "*" can branch three ways at each text position, so the cost grows steeply with length; callers
// must keep both strings short.
bool Reference(const std::string& t, const std::string& p, size_t i, size_t j, Mode mode) {
    const size_t n = t.size(), m = p.size();
    if (i == n && j == m)
        return true;
    // At the end of the text exactly one trailing "*" may remain. So "abc*" matches "abc", but
    // "a**" does not match "a" because two stars are left.
    if (i == n)
        return j == m - 1 && p[j] == '*';
    if (j == m)
        return false;
    const char pc = p[j];
    if (pc == '*') {
        if (j == m - 1)
            return true;
        // The three branches are: the "*" takes this character and stays active, takes it and
        // ends, or covers nothing.
        return Reference(t, p, i + 1, j, mode) || Reference(t, p, i + 1, j + 1, mode) ||
               Reference(t, p, i, j + 1, mode);
    }
    if (pc == '?')
        return Reference(t, p, i + 1, j + 1, mode);
    // The literal comparison ignores case and comes before the mode rules, so "[", "\", "$" and
    // "%" in the text match themselves in the pattern. A text "[" therefore never reaches the set
    // code below.
    if (Up(pc) == Up(t[i]))
        return Reference(t, p, i + 1, j + 1, mode);
    if (mode == Mode::Class) {
        if (pc == '$' && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z')))
            return Reference(t, p, i + 1, j + 1, mode);
        if (pc == '%' && t[i] >= '0' && t[i] <= '9')
            return Reference(t, p, i + 1, j + 1, mode);
    }
    if (mode == Mode::Ex) {
        // The escaped character is compared exactly, unlike plain literals: "\A" matches "A" but
        // not "a". A lone "\" at the end has nothing to escape and matches only a "\" in the text,
        // through the comparison above.
        if (pc == '\\')
            return j + 1 < m && p[j + 1] == t[i] && Reference(t, p, i + 1, j + 2, mode);
        // Set members are compared without folding case, so "[a-c]x" rejects "Bx".
        if (pc == '[') {
            std::set<int> members;
            const size_t after = ReferenceSet(p, j, members);
            return members.count(static_cast<unsigned char>(t[i])) &&
                   Reference(t, p, i + 1, after, mode);
        }
    }
    return false;
}

bool ReferenceMatch(const std::string& t, const std::string& p, Mode mode) {
    // Without this check, "" against "*" would reach the end-of-text rule in Reference and match,
    // whereas the table expects false.
    if (t.empty())
        return p.empty(); // an empty text matches only an empty pattern
    return Reference(t, p, 0, 0, mode);
}

// Lengths run from 0 to maxLength inclusive, so empty strings occur too. The alphabet must not be
// empty, or size() - 1 would wrap around.
std::string RandomText(std::mt19937& rng, const std::string& alphabet, int maxLength) {
    std::uniform_int_distribution<int> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (int k = length(rng); k > 0; --k)
        s += alphabet[pick(rng)];
    return s;
}

// Keeps the lines in the order given, which the mask list tests depend on. The caller owns the
// list.
std::unique_ptr<TStringList> Lines(std::initializer_list<const char*> lines) {
    auto list = std::make_unique<TStringList>();
    for (const char* line : lines)
        list->Add(line);
    return list;
}

} // namespace

// ---- wildcards ---------------------------------------------------------------------------

struct WildCase {
    const char* text;
    const char* pattern;
    bool want;
};

TEST(MatchWildcard, Cases) {
    const WildCase cases[] = {
        {"Abc.Txt", "abc.*", true}, {"abc", "abc*", true},
        {"ac", "a*c", true},        {"", "*", false},
        {"abd", "a?c", false},      {"", "", true},
        {"a", "", false},           {"", "a", false},
        {"x", "*", true},           {"abc", "*", true},
        {"abc", "a*", true},        {"abc", "*c", true},
        {"abc", "*b", false},       {"abc", "?b?", true},
        {"ab", "???", false},       {"a", "*a", true},
        {"ab", "a**", true},        {"a", "a**", false},
        {"ab", "ab**", false},      {"aXbXc", "a*b*c", true},
        {"abc", "a*d", false},      {"ABC", "a?c", true},
        {"a*c", "a*c", true},       {"mail.example.com", "*.example.*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        // Both matchers are held to the same table, so the reference itself is verified before the
        // random test relies on it.
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.want);
        EXPECT_EQ(ReferenceMatch(c.text, c.pattern, Mode::Plain), c.want);
    }
}

TEST(MatchWildcardEx, Cases) {
    const WildCase cases[] = {
        {"bx", "[a-c]x", true},   {"Bx", "[a-c]x", false}, {"a*", "a\\*", true},
        {"ab", "a\\*", false},    {"x", "[^0-9]", true},   {"5", "[^0-9]", false},
        {"ac", "[abc", true},     {"bc", "[abc", true},    {"c", "[abc", false},
        {"cc", "[abc", false},    {"a", "[-a]", true},     {"\x01", "[-a]", true},
        {"b", "[-a]", false},     {"[", "[", true},        {"\\", "\\", true},
        {"a", "\\", false},       {"A", "\\A", true},      {"a", "\\A", false},
        {"-", "[a-]", true},      {"a", "[a-]", true},     {"ax", "[a]]x", true},
        {"x", "[^", true},        {"q", "[a-z]", true},    {"Q", "[a-z]", false},
        {"e", "[a-cx-z]", false}, {"y", "[a-cx-z]", true}, {"z", "[z-a]", true},
        {"b", "[z-a]", false},    {"abc", "*[c]", true},   {"a]", "[a]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        const bool reference = ReferenceMatch(c.text, c.pattern, Mode::Ex);
        EXPECT_EQ(MatchWildcardEx(c.text, c.pattern), reference);
        // Checked apart from the library call, so a failure shows whether the library or the
        // reference departs from the table.
        EXPECT_EQ(reference, c.want);
    }
}

TEST(MatchWildcardClass, Cases) {
    const WildCase cases[] = {
        {"A12", "$%%", true}, {"z99", "$%%", true}, {"1AB", "$%%", false}, {"$%", "$%", true},
        {"ab1", "$$%", true}, {"ab", "$%", false},  {"K9*", "$%*", true},  {"", "$", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(MatchWildcardClass(c.text, c.pattern), c.want);
        EXPECT_EQ(ReferenceMatch(c.text, c.pattern, Mode::Class), c.want);
    }
}

TEST(Wildcards, AgreeWithReferenceOnRandomCases) {
    std::mt19937 rng(20240229);
    // The texts contain the special characters too, so the rule that they match themselves gets
    // exercised.
    const std::string textAlphabet = "abAB1*?\\[]-^$%";
    // "*" appears twice, giving it 2 chances in 15 per character and so more patterns with several
    // stars.
    const std::string patternAlphabet = "abAB1*?*\\[]-^$%";
    for (int round = 0; round < 20000; ++round) {
        const std::string t = RandomText(rng, textAlphabet, 7);
        const std::string p = RandomText(rng, patternAlphabet, 7);
        SCOPED_TRACE("text '" + t + "' pattern '" + p + "'");
        // ASSERT ends the test at the first disagreement, and the trace above prints the pair that
        // caused it.
        ASSERT_EQ(MatchWildcard(t, p), ReferenceMatch(t, p, Mode::Plain));
        ASSERT_EQ(MatchWildcardEx(t, p), ReferenceMatch(t, p, Mode::Ex));
        ASSERT_EQ(MatchWildcardClass(t, p), ReferenceMatch(t, p, Mode::Class));
        // Substitution matches exactly when MatchWildcard does.
        const bool substituted = WildcardSubstitute(t, p, "<$1>") != t;
        // Neither alphabet contains "<", so a result built from the template cannot equal t by
        // chance.
        if (substituted) {
            EXPECT_TRUE(MatchWildcard(t, p));
        }
    }
}

TEST(Wildcards, LongTextWithManyStarsNeitherRecursesNorHangs) {
    // The reference matcher is not called in this test: it recurses once per character and would
    // branch at the stars.
    std::string text(100000, 'a');
    text += 'b';
    EXPECT_TRUE(MatchWildcard(text, "*a*a*a*a*a*a*a*a*b"));
    // No "c" occurs in the text, so the match must fail. A matcher that retried every split
    // between the stars would take far too long here.
    EXPECT_FALSE(MatchWildcard(text, "*a*a*a*a*a*a*a*a*c"));
    // The text holds only "a" and "b", neither of which is in [c-z].
    EXPECT_FALSE(MatchWildcardEx(text, "*a*[c-z]*a"));
    EXPECT_TRUE(MatchWildcardClass(text, "*$*$*$*$b"));
}

TEST(MatchMaskList, LastMatchingLineDecides) {
    // A line starting with "~" excludes what it matches. "a.b.d" matches both lines, so the order
    // decides: denied here, allowed when the two lines are swapped below.
    const auto allowThenDeny = Lines({"a.*", "~a.b.*"});
    EXPECT_TRUE(MatchMaskList("a.c.d", *allowThenDeny));
    EXPECT_FALSE(MatchMaskList("a.b.d", *allowThenDeny));
    const auto denyThenAllow = Lines({"~a.b.*", "a.*"});
    EXPECT_TRUE(MatchMaskList("a.c.d", *denyThenAllow));
    EXPECT_TRUE(MatchMaskList("a.b.d", *denyThenAllow));
    // An empty line matches neither text, and "X1" against "x*" shows that case is ignored.
    const auto withEmpty = Lines({"", "x*"});
    EXPECT_FALSE(MatchMaskList("y", *withEmpty));
    EXPECT_TRUE(MatchMaskList("X1", *withEmpty));
}

TEST(MatchMaskListClass, StoresIndexOfPositiveMatch) {
    const auto masks = Lines({"192.168.%.%", "~192.168.0.9", "10.*"});
    int index = -1;
    EXPECT_TRUE(MatchMaskListClass("192.168.1.5", *masks, index));
    EXPECT_EQ(index, 0);
    // Reset to a value that is no valid index, so the next check proves that the call stored one
    // itself.
    index = -1;
    EXPECT_FALSE(MatchMaskListClass("192.168.0.9", *masks, index));
    EXPECT_EQ(index, 0); // the positive match stored its index before the exclusion
    index = -1;
    EXPECT_TRUE(MatchMaskListClass("10.0.0.1", *masks, index));
    // Indexes count from zero and include exclusion lines: "10.*" is the third line.
    EXPECT_EQ(index, 2);
}

TEST(WildcardSubstitute, Cases) {
    // A "$" without a digit from 1 to 9 or another "$" after it stands for the first wildcard's
    // text. With "x@y", "$x" gives "x" plus the literal "x", and the final "$" gives "x". In the
    // same way "$0" yields "user" followed by "0".
    struct Case {
        const char *text, *pattern, *templ, *want;
    } cases[] = {
        {"joe.bloggs", "*.*", "$2-$1", "bloggs-joe"},
        {"joe.bloggs", "*.x", "$2-$1", "joe.bloggs"}, // no match: the text itself
        {"a.b", "*.*", "$1$5$2", "ab"},               // no fifth wildcard
        {"a.b.c", "*.*", "$1|$2", "a.b|c"},           // the first "*" is greedy
        {"abc", "a?c", "[$1]", "[b]"},
        {"abc", "abc*", "[$1]", "[]"},         // a "*" that covered nothing
        {"x@y", "*@*", "$$1 $x $", "$1 xx x"}, // "$$", "$" + other, final "$"
        {"ab", "*", "$1", "ab"},
        {"user@host", "*@*", "$0", "user0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern + " / " + c.templ);
        EXPECT_EQ(WildcardSubstitute(c.text, c.pattern, c.templ), c.want);
    }
}

TEST(WildcardSubstitute, OnlyFirst256CharactersTakePart) {
    const std::string longText = std::string(300, 'x') + "@y";
    EXPECT_EQ(WildcardSubstitute(longText, "*@y", "$1"), longText); // "@y" lies beyond 256
    // Of the 256 characters considered, the literal "x" takes one and the "*" the other 255.
    EXPECT_EQ(WildcardSubstitute(longText, "x*", "$1"), std::string(255, 'x'));
}

// ---- tokens and splitting ----------------------------------------------------------------

TEST(Tokens, NthFirstLast) {
    const TCharSet comma(",");
    // Empty pieces do not count, so "a,,b," holds two tokens. Positive numbers count from 1 at the
    // left, negative ones from the right; 0 or a number past the end gives "".
    EXPECT_EQ(NthToken("a,,b,", comma, 2), "b");
    EXPECT_EQ(NthToken("a,,b,", comma, -1), "b");
    EXPECT_EQ(NthToken("a,,b,", comma, -2), "a");
    EXPECT_EQ(NthToken("a,,b,", comma, 3), "");
    EXPECT_EQ(NthToken("a,,b,", comma, 0), "");
    EXPECT_EQ(NthToken("", comma, 1), "");
    EXPECT_EQ(FirstToken("  hello world ", " "), "hello");
    EXPECT_EQ(LastToken("  hello world ", " "), "world");
    EXPECT_EQ(FirstToken(",,,", comma), "");
    EXPECT_EQ(FirstCharNotIn("  x", " "), 'x');
    EXPECT_EQ(FirstCharNotIn("   ", " "), '\0');
    EXPECT_EQ(CountCharsIn("a.b.c", "."), 2);
}

TEST(Splitting, QuotedAndPlain) {
    TStringList pieces;
    SplitQuoted("a 'b c' d", pieces, " ");
    EXPECT_EQ(pieces.Text(), "a\r\n'b\r\nc'\r\nd\r\n"); // single quotes are ordinary
    pieces.Clear();
    SplitQuoted("a \"b c\" d \"\"", pieces, " ");
    // Double quotes keep the space inside a piece and are removed, while the empty pair "" adds no
    // piece.
    EXPECT_EQ(pieces.Text(), "a\r\nb c\r\nd\r\n");
    pieces.Clear();
    // Here the list comes first, and each character of the last argument is a separator of its
    // own.
    SplitAtChars(pieces, ",a,,b c,", ", ");
    EXPECT_EQ(pieces.Text(), "a\r\nb\r\nc\r\n");

    TStringList sorted;
    SplitQuotedSorted("b a B \"c d\" a", sorted, " ");
    EXPECT_TRUE(sorted.Sorted());
    // Duplicates are dropped without regard to case: "B" and the second "a" vanish, and the "b"
    // that came first stays.
    EXPECT_EQ(sorted.Text(), "a\r\nb\r\nc d\r\n");
}

TEST(Splitting, PCharAt) {
    char buffer[] = "a:b::c";
    char* starts[3] = {};
    // The last argument is the highest index to fill, not a count, so starts needs 3 slots for a
    // limit of 2. The result still counts all four pieces: "a", "b", "" and "c".
    EXPECT_EQ(SplitPCharAt(buffer, ':', starts, 2), 4);
    EXPECT_STREQ(starts[0], "a");
    EXPECT_STREQ(starts[1], "b");
    EXPECT_STREQ(starts[2], "");
}

TEST(Joining, StringsAndPaths) {
    const auto ab = Lines({"a", "b"});
    // JoinStrings puts a space after the separator, and '\0' leaves just the space. JoinStringsBy
    // uses its text exactly as given.
    EXPECT_EQ(JoinStrings(*ab, ','), "a, b");
    EXPECT_EQ(JoinStrings(*ab, '\0'), "a b");
    EXPECT_EQ(JoinStringsBy(*ab, ""), "ab");
    EXPECT_EQ(JoinStringsBy(*ab, "--"), "a--b");
    EXPECT_EQ(JoinPath("mail\\", "inbox"), "mail\\inbox");
    // A trailing "/" is replaced by the backslash, not kept beside it. If either side is empty, no
    // separator is added.
    EXPECT_EQ(JoinPath("mail/", "inbox"), "mail\\inbox");
    EXPECT_EQ(JoinPath("mail", "\\inbox"), "mail\\inbox");
    EXPECT_EQ(JoinPath("", "inbox"), "inbox");
    EXPECT_EQ(JoinPath("mail", ""), "mail");
    EXPECT_EQ(JoinWithSeparator("a/", "b", '/'), "a/b");
    // Only the given separator is recognised at the join, so a trailing backslash stays and "/" is
    // added after it.
    EXPECT_EQ(JoinWithSeparator("a\\", "b", '/'), "a\\/b");
}

TEST(TextHelpers, SanitiseFilterReplace) {
    std::string name = "a/b%c";
    SanitiseName(name);
    EXPECT_EQ(name, "a.b.c");
    std::string longName(100, 'n');
    SanitiseName(longName);
    // Names are cut to 79 characters, in place.
    EXPECT_EQ(longName, std::string(79, 'n'));
    bool dropped = false;
    EXPECT_EQ(FilterAllowedChars("a1-b2", TCharSet().IncludeRange('a', 'z'), &dropped), "ab");
    EXPECT_TRUE(dropped);
    EXPECT_EQ(FilterAllowedChars("ab", "ab", &dropped), "ab");
    // The flag was true from the earlier call, so this shows that it is also reset when nothing is
    // dropped.
    EXPECT_FALSE(dropped);
    EXPECT_EQ(ReplaceChar("a.b.c", '.', '_'), "a_b_c");
    EXPECT_EQ(LastChar("ab"), 'b');
    EXPECT_EQ(LastChar(""), '\0');
    EXPECT_EQ(IfThenStr(true, "x", "y"), "x");
    EXPECT_EQ(IfThenStr(false, "x", "y"), "y");
    EXPECT_EQ(Trim("\t a b \r\n"), "a b");
    // The byte \xe9 stays as it is, since only ASCII letters are raised.
    EXPECT_EQ(UpperCase("ab\xe9z"), "AB\xe9Z");
}

// ---- numbers -----------------------------------------------------------------------------

TEST(Numbers, StrToIntOrZeroAndHex) {
    // "-5" keeps its sign, but with trailing text "-5x" gives 5. Eleven nines do not fit an int
    // and yield the first nine digits, 999999999. The smallest int is written as a subtraction
    // because 2147483648 alone is not an int literal.
    struct Case {
        const char* text;
        int want;
    } cases[] = {{"12abc", 12},
                 {"abc", 0},
                 {"$1F", 31},
                 {"-5x", 5},
                 {"-5", -5},
                 {"  +7", 7},
                 {"", 0},
                 {"-", 0},
                 {"$", 0},
                 {"12 ", 12},
                 {"2147483647", 2147483647},
                 {"-2147483648", -2147483647 - 1},
                 {"99999999999", 999999999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StrToIntOrZero(c.text), c.want);
    }
    EXPECT_EQ(HexToInt("FF"), 255);
    EXPECT_EQ(HexToInt("ff"), 0);
    // A character that is not an upper-case hex digit still takes up a place with value 0: "1x" is
    // 1 * 16 + 0. That is also why "ff" gives 0.
    EXPECT_EQ(HexToInt("1x"), 16);
    // Unlike StrToIntOrZero, trailing text makes the whole conversion fall back to the default;
    // leading spaces and the "$" hex prefix are accepted.
    EXPECT_EQ(StrToIntDef("12abc", -1), -1);
    EXPECT_EQ(StrToIntDef(" 42", -1), 42);
    EXPECT_EQ(StrToIntDef("$10", -1), 16);
}

TEST(Text, FormatTextKeepsTheWholeText) {
    EXPECT_EQ(FormatText("%s - %s (%04d mins) : %s", "a", "b", 30, "c"), "a - b (0030 mins) : c");
    EXPECT_EQ(FormatText("+ %08X %s", 0x10006u, "news"), "+ 00010006 news");
    EXPECT_EQ(FormatText("%s", ""), "");
    const std::string longText(5000, 'x');
    // A result of 5,002 characters must come back whole, so the output may not be limited to a
    // small fixed buffer.
    EXPECT_EQ(FormatText("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(Numbers, InNumberRanges) {
    for (int n : {1, 3, 8, 10, 20000})
        EXPECT_TRUE(InNumberRanges("1-3, 8, 10-", n)) << n;
    for (int n : {0, 4, 9})
        EXPECT_FALSE(InNumberRanges("1-3, 8, 10-", n)) << n;
    // A missing lower bound starts at 0, and the upper bound is inclusive.
    EXPECT_TRUE(InNumberRanges("-5", 0));
    EXPECT_TRUE(InNumberRanges("-5", 5));
    EXPECT_FALSE(InNumberRanges("-5", 6));
    EXPECT_TRUE(InNumberRanges("3x", 3));
    // An open upper end is not unlimited: 20000 lies inside "10-", but 16777216 does not.
    EXPECT_FALSE(InNumberRanges("10-", 16777216));
    EXPECT_FALSE(InNumberRanges(",,", 0)); // empty pieces contain nothing
    // With 251 commas the "1" is piece 252 and is ignored; with 250 it is piece 251 and still
    // counts.
    const std::string manyCommas(251, ',');
    EXPECT_FALSE(InNumberRanges(manyCommas + "1", 1));
    EXPECT_TRUE(InNumberRanges(std::string(250, ',') + "1", 1));
    // Only the first 1,024 characters count.
    EXPECT_FALSE(InNumberRanges(std::string(1024, ' ') + "7", 7));
}

TEST(Numbers, SuffixDaysSizes) {
    for (int n : {1, 21, 101})
        EXPECT_EQ(OrdinalSuffix(n), "st") << n;
    // 11, 12, 13 and 111 take "th" although their last digits are 1, 2 and 3.
    for (int n : {11, 12, 13, 111, 4, -1})
        EXPECT_EQ(OrdinalSuffix(n), "th") << n;
    EXPECT_EQ(OrdinalSuffix(22), "nd");
    EXPECT_EQ(OrdinalSuffix(23), "rd");
    EXPECT_EQ(OrdinalSuffix(100), "");
    EXPECT_EQ(OrdinalSuffix(200), "");
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    // Months outside 1 to 12 get the length of February in that year: 29 for 2024, 28 for 2023.
    EXPECT_EQ(DaysInMonth(2024, 0), 29);
    EXPECT_EQ(DaysInMonth(2023, 13), 28);
    EXPECT_EQ(DaysInMonth(2023, 4), 30);
    EXPECT_EQ(DaysInMonth(2023, 12), 31);
    EXPECT_EQ(SizeToText(1023), "1023");
    EXPECT_EQ(SizeToText(1024), "1kb");
    // Sizes are rounded down: 1048575 is one byte short of 1024kb.
    EXPECT_EQ(SizeToText(1048575), "1023kb");
    EXPECT_EQ(SizeToText(1048576), "1mb");
    EXPECT_EQ(IntMin(3, -2), -2);
    EXPECT_EQ(IntMax(3, -2), 3);
}

// ---- encodings and hashes ----------------------------------------------------------------

TEST(Encodings, DecodeBase64) {
    EXPECT_EQ(DecodeBase64("QUJD"), "ABC");
    // Line breaks inside a group of four are skipped and do not disturb the grouping.
    EXPECT_EQ(DecodeBase64("QU\r\nJD"), "ABC");
    EXPECT_EQ(DecodeBase64("QUI="), "AB");
    EXPECT_EQ(DecodeBase64("dXNlcjpwYXNz"), "user:pass");
    EXPECT_EQ(DecodeBase64(""), "");
    // "AAAA" decodes to three zero bytes, so the "ABC" after them is cut off.
    EXPECT_EQ(DecodeBase64("AAAAQUJD"), ""); // text ends at the first zero byte
    // At most 2,048 input positions: 2,048 "QUJD" characters give 1,536 bytes.
    std::string many;
    while (many.size() < 4000)
        many += "QUJD";
    EXPECT_EQ(DecodeBase64(many).size(), 1536u);
}

TEST(Encodings, Hashes) {
    // Characters fill each word from the low byte up: 'a' (61), 'b' (62), 'c' (63) read as
    // 00636261.
    EXPECT_EQ(HashText128("abc"), "00636261-00000000-00000000-00000000");
    EXPECT_EQ(HashText128(""), "00000000-00000000-00000000-00000000");
    // w1 starts as 'e' (byte 4); position 5 (p mod 4 = 1, p mod 25 = 5): w1 ^= ~('e' << 5).
    EXPECT_EQ(HashText128("abcde"), "64636261-FFFFF33A-00000000-00000000");
    EXPECT_NE(HashText128("http://a/x"), HashText128("http://a/y"));

    // The pairs "ab"/"ba" and the two spellings of the address require both functions to depend on
    // character order and on case.
    const std::string texts[] = {
        "", "a", "b", "ab", "ba", "smith@example.com", "SMITH@example.com"};
    std::set<int> hashes, checksums;
    for (const auto& t : texts) {
        EXPECT_GE(StringHash(t), 0);
        EXPECT_GE(StringChecksum(t), 0);
        // Hashing a separate copy shows that the result depends on the contents, not on where the
        // string is stored.
        EXPECT_EQ(StringHash(t), StringHash(std::string(t)));
        hashes.insert(StringHash(t));
        checksums.insert(StringChecksum(t));
        if (!t.empty()) {
            EXPECT_NE(StringHash(t), StringChecksum(t));
        }
    }
    // A set drops equal values, so a full-sized set means that no two of these texts collide.
    EXPECT_EQ(hashes.size(), std::size(texts));
    EXPECT_EQ(checksums.size(), std::size(texts));
    EXPECT_EQ(HashToText(0x1A2B), "00001A2B");
    EXPECT_EQ(HashToText(0x7FFFFFFF), "7FFFFFFF");
}
