// misc.cpp - text, wildcard and number utilities.
#include "storage/misc.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace vorlix::storage {
namespace {

// Cuts up, converts, matches and hashes text using only the arguments given; the one piece of
// shared state is the atomic pointer to the exception log handler. The number readers apart from
// HexToInt go through Val, and the quote-aware splitters share SplitQuotedInto. The yes-or-no
// wildcard matchers all run RunMatch with a different mode, whereas WildcardSubstitute has a
// recursive search of its own because it must also know what each wildcard covered. Letter case is
// folded for ASCII letters only, so other bytes compare exactly.
unsigned char Up(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? u - 32 : u;
}

bool SameCharIgnoringCase(char a, char b) {
    return Up(a) == Up(b);
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The class library's whole-number reader. ok: the whole text was one number within 32 bits.
// On failure, value holds the digits read up to the character that did not fit, unsigned.
struct ValResult {
    bool ok = false;
    int value = 0;
};

// Accepts leading spaces, one sign, then decimal digits, or "$" and hexadecimal digits. Anything
// left over, even a trailing space, makes it fail: "12x" gives ok false with value 12.
ValResult Val(std::string_view s) {
    ValResult r;
    std::size_t p = 0;
    while (p < s.size() && s[p] == ' ')
        ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        negative = s[p] == '-';
        ++p;
    }
    std::uint32_t acc = 0;
    bool digits = false;
    if (p < s.size() && s[p] == '$') {
        ++p;
        while (p < s.size()) {
            const int d = HexDigit(s[p]);
            // A value above 0x0FFFFFFF has no room for four more bits, so a ninth significant
            // digit stops the loop and the number fails. Eight digits fill all 32 bits, so
            // "$FFFFFFFF" reads as -1.
            if (d < 0 || acc > 0x0FFFFFFFu)
                break;
            acc = (acc << 4) | static_cast<std::uint32_t>(d);
            digits = true;
            ++p;
        }
    } else {
        // The negative range reaches one further than the positive one, so "-2147483648" is a
        // number and "2147483648" is not.
        const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
        while (p < s.size() && IsDigit(s[p])) {
            const std::uint32_t d = static_cast<std::uint32_t>(s[p] - '0');
            // Tests before multiplying, so acc cannot overflow. With acc 214748364 and limit
            // 2147483647, a digit 7 still fits ((limit - 7) / 10 is 214748364) and an 8 does not.
            if (acc > (limit - d) / 10)
                break;
            acc = acc * 10 + d;
            digits = true;
            ++p;
        }
    }
    r.value = static_cast<int>(acc);
    if (!digits || p != s.size())
        return r;
    r.ok = true;
    // The negation is done unsigned because the magnitude 2147483648 does not fit an int.
    r.value = negative ? static_cast<int>(0u - acc) : static_cast<int>(acc);
    return r;
}

} // namespace

// ---- TCharSet ----------------------------------------------------------------------------

TCharSet::TCharSet(std::string_view members) {
    for (char c : members)
        Include(c);
}

TCharSet& TCharSet::Include(char c) {
    // Without the cast a byte above 127 would become a huge index where char is signed, and
    // bitset::set would throw.
    m_bits.set(static_cast<unsigned char>(c));
    return *this;
}

TCharSet& TCharSet::IncludeRange(unsigned char first, unsigned char last) {
    // The counter is wider than a byte on purpose: with last at 255 an unsigned char would wrap to
    // 0 and the loop would not end.
    for (unsigned c = first; c <= last; ++c)
        m_bits.set(c);
    return *this;
}

// ---- class-library text helpers ----------------------------------------------------------

std::string TrimLeft(std::string_view s) {
    std::size_t b = 0;
    // Control characters such as tabs and line ends go as well as spaces. The unsigned comparison
    // keeps bytes above 127, which would be negative as signed characters.
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
    return TrimLeft(TrimRight(s));
}

std::string UpperCase(std::string_view s) {
    // The length does not change, so positions found in the result are valid in the text given;
    // TMailServices::GetMimeBoundary depends on this.
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return r;
}

bool TryStrToInt(std::string_view s, int& value) {
    // On failure the caller's value is left untouched rather than set to the partial number.
    const ValResult r = Val(s);
    if (r.ok)
        value = r.value;
    return r.ok;
}

int StrToIntDef(std::string_view s, int defaultValue) {
    const ValResult r = Val(s);
    return r.ok ? r.value : defaultValue;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf call, which only measures, uses up args, so the second needs its own
    // copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // One extra character makes room for the terminating zero that vsnprintf writes; the last
        // resize drops it again. A format error (negative length) gives an empty text.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

// ---- tokens and splitting ----------------------------------------------------------------

std::string FirstToken(std::string_view text, const TCharSet& set) {
    // Leading separators are skipped first, so a text that starts with them still gives its first
    // real token. A text of separators only gives an empty one.
    std::size_t b = 0;
    while (b < text.size() && set.Contains(text[b]))
        ++b;
    std::size_t e = b;
    while (e < text.size() && !set.Contains(text[e]))
        ++e;
    return std::string(text.substr(b, e - b));
}

std::string LastToken(std::string_view text, const TCharSet& set) {
    std::size_t e = text.size();
    while (e > 0 && set.Contains(text[e - 1]))
        --e;
    std::size_t b = e;
    while (b > 0 && !set.Contains(text[b - 1]))
        --b;
    return std::string(text.substr(b, e - b));
}

std::string NthToken(std::string_view text, const TCharSet& set, int n) {
    // Positive n counts from the left, negative n from the right: in "a,b,c" split at commas, 2
    // and -2 both give "b". Runs of separators count as one, and an n beyond the last token gives
    // an empty text, because nothing is left to take from.
    if (n == 0 || text.empty())
        return std::string();
    std::string_view rest = text;
    std::string token;
    if (n > 0) {
        for (int k = 0; k < n; ++k) {
            std::size_t b = 0;
            while (b < rest.size() && set.Contains(rest[b]))
                ++b;
            std::size_t e = b;
            while (e < rest.size() && !set.Contains(rest[e]))
                ++e;
            token = std::string(rest.substr(b, e - b));
            rest = rest.substr(e);
        }
    } else {
        for (int k = 0; k < -n; ++k) {
            std::size_t e = rest.size();
            while (e > 0 && set.Contains(rest[e - 1]))
                --e;
            std::size_t b = e;
            while (b > 0 && !set.Contains(rest[b - 1]))
                --b;
            token = std::string(rest.substr(b, e - b));
            rest = rest.substr(0, b);
        }
    }
    return token;
}

char FirstCharNotIn(std::string_view text, const TCharSet& set) {
    for (char c : text)
        if (!set.Contains(c))
            return c;
    // A zero byte of the text that is not in the set gives the same answer as finding none.
    return '\0';
}

int CountCharsIn(std::string_view text, const TCharSet& set) {
    int n = 0;
    for (char c : text)
        if (set.Contains(c))
            ++n;
    return n;
}

void SplitAtChars(TStrings& list, std::string_view text, const TCharSet& set) {
    std::size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && set.Contains(text[p]))
            ++p;
        const std::size_t b = p;
        while (p < text.size() && !set.Contains(text[p]))
            ++p;
        if (p > b)
            list.Add(std::string(text.substr(b, p - b)));
    }
}

namespace {

// Calls add(piece, start, end) for each piece outside the separators. The piece has its quotes
// removed, but start and end (one past the last character) still span them: 'a "b c",d' split at
// spaces and commas gives "a" at 0 to 1, "b c" at 2 to 7 and "d" at 8 to 9.
template <typename AddPiece>
void SplitQuotedInto(std::string_view text, const TCharSet& set, AddPiece add) {
    std::string piece;
    std::size_t start = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A quote character switches quoting even when the set contains it. A quote that is not
        // closed keeps everything up to the end of the text in one piece.
        if (!quoted && c != '"' && set.Contains(c)) {
            // Neighbouring separators, and a pair of quotes with nothing inside, produce no piece.
            if (!piece.empty())
                add(piece, start, i);
            piece.clear();
            start = std::string_view::npos;
            continue;
        }
        if (start == std::string_view::npos)
            start = i;
        if (c == '"')
            quoted = !quoted;
        else
            piece += c;
    }
    if (!piece.empty())
        add(piece, start, text.size());
}

} // namespace

void SplitQuoted(std::string_view text, TStrings& list, const TCharSet& set) {
    SplitQuotedInto(text, set, [&list](const std::string& piece, std::size_t, std::size_t) {
        list.Add(piece);
    });
}

std::vector<TQuotedPiece> SplitQuotedPieces(std::string_view text, const TCharSet& set) {
    std::vector<TQuotedPiece> pieces;
    SplitQuotedInto(text, set,
                    [&pieces](const std::string& piece, std::size_t start, std::size_t end) {
                        pieces.push_back({piece, start, end});
                    });
    return pieces;
}

void SplitQuotedSorted(std::string_view text, TStringList& list, const TCharSet& set) {
    // The list is switched to sorted before anything is added, and it is left that way for the
    // caller. Pieces its own look-up already finds are skipped.
    list.SetSorted(true);
    SplitQuotedInto(text, set, [&list](const std::string& piece, std::size_t, std::size_t) {
        if (list.IndexOf(piece) < 0)
            list.Add(piece);
    });
}

// Cuts the buffer in place by overwriting each separator with a zero; the starts point into it, so
// they are good only as long as the buffer is. starts needs max + 1 entries. The result counts all
// pieces, even those not stored: "a,b,c" with max 1 stores "a" and "b" and gives 3.
int SplitPCharAt(char* buffer, char c, char** starts, int max) {
    if (max >= 0)
        starts[0] = buffer;
    int found = 0;
    for (char* p = buffer; *p != '\0'; ++p) {
        if (*p != c)
            continue;
        *p = '\0';
        ++found;
        if (found <= max)
            starts[found] = p + 1;
    }
    return found + 1;
}

std::string JoinStrings(const TStrings& list, char c) {
    if (c == '\0')
        return JoinStringsBy(list, " ");
    // A separator character is followed by a space, so ',' gives "a, b". The array has no
    // terminating zero, hence the explicit length 2.
    const char sep[] = {c, ' '};
    return JoinStringsBy(list, std::string_view(sep, 2));
}

std::string JoinStringsBy(const TStrings& list, std::string_view separator) {
    std::string r;
    const int count = list.Count();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            r += separator;
        r += list.Get(i);
    }
    return r;
}

std::string ReplaceChar(std::string_view text, char from, char to) {
    std::string r(text);
    std::replace(r.begin(), r.end(), from, to);
    return r;
}

std::string FilterAllowedChars(std::string_view text, const TCharSet& allowed, bool* dropped) {
    std::string r;
    for (char c : text)
        if (allowed.Contains(c))
            r += c;
    // Characters are only left out, not replaced, so a shorter result is proof that something was
    // dropped. The caller may pass null when it does not care.
    if (dropped)
        *dropped = r.size() != text.size();
    return r;
}

char LastChar(std::string_view text) {
    return text.empty() ? '\0' : text.back();
}

std::string IfThenStr(bool flag, std::string_view whenTrue, std::string_view whenFalse) {
    return std::string(flag ? whenTrue : whenFalse);
}

void SanitiseName(std::string& name) {
    // The cut comes first; the replacements below keep the length, so the name ends up at most 79
    // bytes long.
    if (name.size() > 79)
        name.resize(79);
    for (char& c : name)
        if (c == '/' || c == '%')
            c = '.';
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    // An empty part adds no separator; the other part comes back unchanged.
    if (folder.empty() || name.empty())
        return std::string(folder) + std::string(name);
    std::string r(folder);
    // One separator is taken off the folder and one added only if the name brings none, so "a\"
    // and "\b" join as "a\b". Both slashes are recognised, but the one added is a backslash.
    if (r.back() == '/' || r.back() == '\\')
        r.pop_back();
    if (name.front() != '/' && name.front() != '\\')
        r += '\\';
    r += name;
    return r;
}

std::string JoinWithSeparator(std::string_view a, std::string_view b, char separator) {
    if (a.empty() || b.empty())
        return std::string(a) + std::string(b);
    std::string r(a);
    if (r.back() == separator)
        r.pop_back();
    if (b.front() != separator)
        r += separator;
    r += b;
    return r;
}

// ---- numbers -----------------------------------------------------------------------------

int StrToIntOrZero(std::string_view text) {
    // A text that is not a whole number gives the digits read before the misfit, without their
    // sign, and not necessarily 0: "12x" gives 12.
    return Val(text).value;
}

int HexToInt(std::string_view text) {
    std::uint32_t r = 0;
    for (char c : text) {
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        // Each character moves the result up four bits, so "1F" becomes 1 * 16 + 15 = 31. After
        // more than eight characters the earliest ones have been shifted out.
        r = (r << 4) + d;
    }
    return static_cast<int>(r);
}

bool InNumberRanges(std::string_view list, int n) {
    if (std::count(list.begin(), list.end(), ',') > 250)
        return false;
    // Only the first 1024 characters count, and an entry that crosses this point is read as far as
    // it goes.
    const std::string_view head = list.substr(0, 1024);
    std::size_t p = 0;
    while (p <= head.size()) {
        std::size_t comma = head.find(',', p);
        if (comma == std::string_view::npos)
            comma = head.size();
        const std::string piece = Trim(head.substr(p, comma - p));
        p = comma + 1;
        if (piece.empty())
            continue;
        // The first "-" always separates the two ends, so a negative number cannot be listed.
        // Spaces around it do no harm: in "1 - 3" the low end "1 " still reads as 1, because
        // StrToIntOrZero gives the digits before the misfit.
        const std::size_t dash = piece.find('-');
        if (dash == std::string::npos) {
            if (StrToIntOrZero(piece) == n)
                return true;
            continue;
        }
        const std::string low = piece.substr(0, dash);
        const std::string high = piece.substr(dash + 1);
        // An open end takes its default: "-5" means 0 to 5, and "5-" means 5 to 16777215. Both
        // ends are included.
        const int a = low.empty() ? 0 : StrToIntOrZero(low);
        const int b = high.empty() ? 0xFFFFFF : StrToIntOrZero(high);
        if (n >= a && n <= b)
            return true;
    }
    return false;
}

std::string OrdinalSuffix(int n) {
    const int r = n % 100;
    if (r == 0)
        return std::string();
    // 11 to 13 take "th" in spite of their last digit, and so does 111, whose remainder is 11. A
    // negative n leaves a negative remainder, which also ends here unless it is 0.
    if (r < 0 || (r >= 11 && r <= 13))
        return "th";
    switch (r % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

int DaysInMonth(int year, int month) {
    switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    default: {
        // 2000 is a leap year because 400 divides it; 1900 is not, because only 100 does.
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    }
}

std::string SizeToText(std::int64_t n) {
    // The divisions below round down, so 1536 gives "1kb" and 1048575 gives "1023kb". Negative
    // numbers take this branch and are written out as they are.
    if (n <= 1023)
        return std::to_string(n);
    if (n > 1048575)
        return std::to_string(n / 1048576) + "mb";
    return std::to_string(n / 1024) + "kb";
}

// ---- wildcards ---------------------------------------------------------------------------
//
// The matchers are defined by a backtracking search over (text position i, pattern position
// j). Whether (i, j) leads to a match depends on i and j alone, and every pattern position
// other than "*" consumes exactly one text character with at most one successor, so the
// search is run here as a set of live pattern positions advanced one text character at a time.
// That gives the same answers as the search in O(text x pattern) time, with no recursion.

namespace {

// All three know "*" and "?". Ex adds "\" before a literal character and "[...]" sets; Class adds
// "$" for an ASCII letter and "%" for a digit.
enum class WildMode { Plain, Ex, Class };

// One pattern position of MatchWildcardEx's "[...]": the set and the position after it.
struct CharSetStep {
    std::bitset<256> members;
    int next = 0;
};

// open is the index of the "[". For "[a-c]" the "a" is set and remembered as previous, then "-c"
// fills in from "a" to "c", and next is 5, just after the bracket.
CharSetStep ReadCharSet(std::string_view p, int open) {
    const int m = static_cast<int>(p.size());
    CharSetStep step;
    int k = open + 1;
    bool negate = false;
    if (k < m && p[k] == '^') {
        negate = true;
        ++k;
    }
    // A range begins at the last character read. With none read yet it begins at byte 0, so "[-z]"
    // takes in everything up to "z"; a range that runs backwards adds nothing.
    unsigned char previous = 0;
    bool closed = false;
    // Stopping one short of the end keeps p[k + 1] inside the pattern. A "]" that is the pattern's
    // very last character is therefore handled after the loop.
    while (k < m - 1) {
        const char c = p[k];
        if (c == ']') {
            closed = true;
            ++k;
            break;
        }
        if (c == '-' && p[k + 1] != ']') {
            const auto last = static_cast<unsigned char>(p[k + 1]);
            for (unsigned x = previous; x <= last; ++x)
                step.members.set(x);
            previous = last;
            k += 2;
            continue;
        }
        step.members.set(static_cast<unsigned char>(c));
        previous = static_cast<unsigned char>(c);
        ++k;
    }
    if (!closed && k == m - 1 && p[k] == ']') {
        closed = true;
        ++k;
    }
    // A second "]" directly after the closing one is taken as part of the set, so matching goes on
    // behind both.
    if (closed && k < m && p[k] == ']')
        ++k;
    // Done last, once the set is complete. Members are compared by exact byte, so unlike plain
    // pattern characters they heed letter case.
    if (negate)
        step.members.flip();
    step.next = k;
    return step;
}

// Holds only a view of the pattern, whose text must outlive the object. Sets are read once up
// front, so that Step need not parse them again for every text character.
class WildPattern {
public:
    WildPattern(std::string_view pattern, WildMode mode) : m_p(pattern), m_mode(mode) {
        if (mode == WildMode::Ex) {
            m_sets.resize(pattern.size());
            for (std::size_t j = 0; j < pattern.size(); ++j)
                if (pattern[j] == '[')
                    m_sets[j] = ReadCharSet(pattern, static_cast<int>(j));
        }
    }

    int Size() const { return static_cast<int>(m_p.size()); }
    bool IsStar(int j) const { return m_p[j] == '*'; }

    // The pattern position after consuming c at j (j not a "*"), or -1.
    int Step(int j, char c) const {
        const char pc = m_p[j];
        if (pc == '?')
            return j + 1;
        // The literal comparison comes before the special meanings, so a "$", "%", "\" or "[" in
        // the text also matches the same character in the pattern and moves on by one position.
        if (SameCharIgnoringCase(pc, c))
            return j + 1;
        switch (m_mode) {
        case WildMode::Plain:
            return -1;
        case WildMode::Class:
            if (pc == '$' && IsAsciiLetter(c))
                return j + 1;
            if (pc == '%' && IsDigit(c))
                return j + 1;
            return -1;
        case WildMode::Ex:
            // The escaped character must be equal in letter case too. Moving on by two skips it,
            // so that an escaped "*" is not later seen as a wildcard.
            if (pc == '\\')
                return (j + 1 < Size() && m_p[j + 1] == c) ? j + 2 : -1;
            if (pc == '[') {
                const CharSetStep& set = *m_sets[j];
                return set.members.test(static_cast<unsigned char>(c)) ? set.next : -1;
            }
            return -1;
        }
        return -1;
    }

private:
    std::string_view m_p;
    WildMode m_mode;
    std::vector<std::optional<CharSetStep>> m_sets;
};

bool RunMatch(std::string_view text, std::string_view pattern, WildMode mode) {
    const int n = static_cast<int>(text.size());
    const int m = static_cast<int>(pattern.size());
    // An empty text matches an empty pattern only; even "*" does not match it.
    if (n == 0)
        return m == 0;
    const WildPattern p(pattern, mode);
    // stamp[j] == i + 1: j is live at text position i.
    std::vector<int> stamp(static_cast<std::size_t>(m) + 1, 0);
    std::vector<int> live{0};
    std::vector<int> next;
    stamp[0] = 1;
    // Adds a position once per mark. Position i uses mark i + 1 for live and i + 2 for next, so
    // after the swap the stamps are already right for the following character and need no
    // clearing. This bounds each set by the pattern's length.
    auto add = [&stamp](std::vector<int>& set, int j, int mark) {
        if (stamp[j] != mark) {
            stamp[j] = mark;
            set.push_back(j);
        }
    };
    for (int i = 0; i < n; ++i) {
        // "*" may also cover nothing while text remains; a final "*" takes the rest.
        for (std::size_t k = 0; k < live.size(); ++k) {
            // add may append to live during this walk, which is why the loop goes by index and j
            // is a copy. Stars that follow one another are all reached this way.
            const int j = live[k];
            if (j < m && p.IsStar(j)) {
                if (j == m - 1)
                    return true;
                add(live, j + 1, i + 1);
            }
        }
        next.clear();
        const char c = text[i];
        for (int j : live) {
            // The pattern is used up but text remains, so this path is dead.
            if (j == m)
                continue;
            if (p.IsStar(j)) {
                // The star covers this character and either goes on covering or ends behind it.
                add(next, j, i + 2);
                add(next, j + 1, i + 2);
            } else {
                const int t = p.Step(j, c);
                if (t >= 0)
                    add(next, t, i + 2);
            }
        }
        if (next.empty())
            return false;
        live.swap(next);
    }
    // At the end of the text a path has matched when its pattern is used up or only a final "*" is
    // left, as with "ab" and "ab*".
    for (int j : live)
        if (j == m || (j == m - 1 && p.IsStar(j)))
            return true;
    return false;
}

} // namespace

bool MatchWildcard(std::string_view text, std::string_view pattern) {
    return RunMatch(text, pattern, WildMode::Plain);
}

bool MatchWildcardEx(std::string_view text, std::string_view pattern) {
    return RunMatch(text, pattern, WildMode::Ex);
}

bool MatchWildcardClass(std::string_view text, std::string_view pattern) {
    return RunMatch(text, pattern, WildMode::Class);
}

namespace {

// A mask list walked with one of the matchers; index (when given) takes the line of each
// positive match.
bool RunMaskList(std::string_view name, const TStrings& masks, WildMode mode, int* index) {
    // Every line is tried and the last one that matches decides. With the lines "*.log", "~old*"
    // and "old1*", the name "old1.log" goes true, false, true and index ends as 2. Without a match
    // the answer is false.
    bool result = false;
    const int count = masks.Count();
    for (int i = 0; i < count; ++i) {
        const std::string line = masks.Get(i);
        if (line.empty())
            continue;
        // A line that excludes resets the result but not index, which still names the last
        // positive match; it is meaningful only when the answer is true.
        if (line[0] == '~') {
            if (RunMatch(name, std::string_view(line).substr(1), mode))
                result = false;
        } else if (RunMatch(name, line, mode)) {
            result = true;
            if (index)
                *index = i;
        }
    }
    return result;
}

} // namespace

bool MatchMaskList(std::string_view name, const TStrings& masks) {
    return RunMaskList(name, masks, WildMode::Plain, nullptr);
}

bool MatchMaskListClass(std::string_view name, const TStrings& masks, int& index) {
    return RunMaskList(name, masks, WildMode::Class, &index);
}

namespace {

// The search of MatchWildcard in its own order ("*" first takes one more character, then one
// character and ends, then none), keeping what each numbered wildcard covered. Inputs are at
// most 256 characters; failed states are remembered so the search stays polynomial.
class SubstituteSearch {
public:
    SubstituteSearch(std::string_view text, std::string_view pattern)
        : m_t(text), m_p(pattern), m_n(static_cast<int>(text.size())),
          m_m(static_cast<int>(pattern.size())),
          m_failed(static_cast<std::size_t>(m_n + 1) * static_cast<std::size_t>(m_m + 1), false),
          m_number(pattern.size(), 0) {
        int w = 0;
        // Stars and question marks share one numbering from 1, left to right: in "a?b*" the "?" is
        // 1 and the "*" is 2.
        for (int j = 0; j < m_m; ++j)
            if (m_p[j] == '*' || m_p[j] == '?')
                m_number[j] = ++w;
    }

    bool Run() {
        if (m_n == 0)
            return m_m == 0;
        return Match(0, 0, 0);
    }

    std::string Covered(int number) const {
        if (number < 1 || number > 9)
            return std::string();
        // A wildcard beyond the pattern's last one has no entry and gives an empty text.
        const auto& c = m_covered[number];
        return c ? std::string(m_t.substr(c->first, c->second - c->first)) : std::string();
    }

private:
    void Cover(int j, int from, int to) {
        const int w = m_number[j];
        if (w >= 1 && w <= 9)
            m_covered[w] = std::make_pair(from, to);
    }

    // start: where the "*" at j began covering, when p[j] is "*".
    bool Match(int i, int j, int start) {
        // start is not part of the key because it affects only what is recorded, not whether the
        // rest can match. Successes need no memory: the first one ends the whole search.
        const std::size_t key = static_cast<std::size_t>(i) * (m_m + 1) + j;
        if (m_failed[key])
            return false;
        if (MatchHere(i, j, start))
            return true;
        m_failed[key] = true;
        return false;
    }

    bool MatchHere(int i, int j, int start) {
        if (i == m_n && j == m_m)
            return true;
        if (i == m_n) {
            // With the text used up, only a final "*" can still match.
            if (j == m_m - 1 && m_p[j] == '*') {
                Cover(j, start, i);
                return true;
            }
            return false;
        }
        if (j == m_m)
            return false;
        const char pc = m_p[j];
        if (pc == '*') {
            if (j == m_m - 1) {
                Cover(j, start, m_n);
                return true;
            }
            // Trying to take more first makes an earlier star as long as possible: "a.b.c" against
            // "*.*" gives "a.b" to the first star and "c" to the second.
            if (Match(i + 1, j, start))
                return true;
            if (Match(i + 1, j + 1, i + 1)) {
                // Covers are recorded only on the way back from a success, so branches that failed
                // leave nothing behind.
                Cover(j, start, i + 1);
                return true;
            }
            if (Match(i, j + 1, i)) {
                Cover(j, start, i);
                return true;
            }
            return false;
        }
        if (pc == '?') {
            if (Match(i + 1, j + 1, i + 1)) {
                Cover(j, i, i + 1);
                return true;
            }
            return false;
        }
        return SameCharIgnoringCase(pc, m_t[i]) && Match(i + 1, j + 1, i + 1);
    }

    std::string_view m_t;
    std::string_view m_p;
    int m_n;
    int m_m;
    // One flag for each pair of text and pattern position, both ends included. The constructor
    // sizes it from m_n and m_m, which therefore have to be declared before it.
    std::vector<bool> m_failed;
    std::vector<int> m_number;
    std::optional<std::pair<int, int>> m_covered[10];
};

} // namespace

std::string WildcardSubstitute(std::string_view text, std::string_view pattern,
                               std::string_view templ, std::size_t maxLength) {
    // The cut bounds the depth of the recursion and the table of failed states. Only the first 256
    // characters take part, but a text that does not match is handed back whole.
    SubstituteSearch search(text.substr(0, 256), pattern.substr(0, 256));
    if (!search.Run())
        return std::string(text);
    std::string r;
    for (std::size_t k = 0; k < templ.size() && r.size() <= maxLength; ++k) {
        const char c = templ[k];
        if (c != '$') {
            r += c;
            continue;
        }
        // A "$" at the end means the first wildcard. So does "$" before a character other than 1
        // to 9 or "$", and that character is then kept; "$$" gives one "$". Text "list-request@x",
        // pattern "*-request@*" and template "$1-owner@$2" give "list-owner@x".
        if (k + 1 >= templ.size()) {
            r += search.Covered(1);
            break;
        }
        const char d = templ[++k];
        if (d >= '1' && d <= '9') {
            r += search.Covered(d - '0');
        } else if (d == '$') {
            r += '$';
        } else {
            r += search.Covered(1);
            r += d;
        }
    }
    return r;
}

// ---- reporting swallowed errors ---------------------------------------------------------

namespace {
std::atomic<TLogExceptionHandler> g_logException{nullptr};
} // namespace

void SetLogExceptionHandler(TLogExceptionHandler handler) {
    g_logException.store(handler);
}

void LogStorageException(const std::string& message, const std::string& place) {
    // Loaded once, so the test and the call use the same handler. Without one the message is
    // dropped.
    if (const TLogExceptionHandler handler = g_logException.load())
        handler(message, place);
}

// ---- encodings and hashes ----------------------------------------------------------------

std::string DecodeBase64(std::string_view text) {
    constexpr std::size_t kPositions = 2048;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::vector<char> out(kPositions, '\0');
    std::size_t written = 0;
    std::uint32_t group = 0;
    int inGroup = 0;
    // The three positions past the end count as zero digits and complete a group that was cut
    // short. "QQ==" gives 16, 16, 0, 0, which is 0x410000: the byte "A" and two zeros. After a
    // full group the three zeros complete nothing and add no output. Input past 2048 characters is
    // ignored.
    const std::size_t positions = std::min(text.size() + 3, kPositions);
    for (std::size_t pos = 0; pos < positions; ++pos) {
        const int v = pos < text.size() ? value(text[pos]) : 0;
        // Line ends, "=" and other characters outside the alphabet are skipped without breaking up
        // the group.
        if (v < 0)
            continue;
        group = (group << 6) | static_cast<std::uint32_t>(v);
        if (++inGroup == 4) {
            for (int shift = 16; shift >= 0 && written < out.size(); shift -= 8)
                out[written++] = static_cast<char>((group >> shift) & 0xFF);
            group = 0;
            inGroup = 0;
        }
    }
    // The result ends at the first zero byte, which removes the padding but also means that only
    // text, not binary data, comes through whole.
    return std::string(out.data(), strnlen(out.data(), out.size()));
}

std::string HashText128(std::string_view text) {
    std::uint32_t w[4] = {0, 0, 0, 0};
    // The first 16 bytes fill the words with the lowest byte first. A text of up to four
    // characters gets no further mixing: "abcd" gives "64636261" followed by three groups of
    // zeros.
    for (std::size_t k = 0; k < 16 && k < text.size(); ++k)
        w[k / 4] |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[k]))
                    << (8 * (k % 4));
    for (std::size_t p = 5; p <= text.size(); ++p) {
        const std::uint32_t b = static_cast<unsigned char>(text[p - 1]);
        // p counts from 1. The shift is at most 24, so the byte stays inside the 32-bit word, and
        // the complement makes even a zero byte change it.
        w[p % 4] ^= ~(b << (p % 25));
    }
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08X-%08X-%08X-%08X", static_cast<unsigned>(w[0]),
                  static_cast<unsigned>(w[1]), static_cast<unsigned>(w[2]),
                  static_cast<unsigned>(w[3]));
    return buffer;
}

int StringHash(std::string_view text) {
    // FNV-1a over the bytes.
    std::uint32_t h = 2166136261u;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    // The top bit is dropped so that the int is not negative. An empty text gives 0x811C9DC5
    // without that bit, 0x011C9DC5.
    return static_cast<int>(h & 0x7FFFFFFFu);
}

int StringChecksum(std::string_view text) {
    // A rotating sum with its own seed and multiplier, finished with an avalanche step.
    std::uint32_t h = 0x2F6B1D3Bu;
    for (char c : text) {
        // The rotation by five bits makes the order of the bytes count, and the bits pushed out at
        // the top come back at the bottom.
        h = (h << 5 | h >> 27) ^ static_cast<unsigned char>(c);
        h *= 0x9E3779B1u;
    }
    // Folds the high bits into the low ones, so that the low bits also depend on the whole text;
    // the top bit is then cleared as in StringHash.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return static_cast<int>(h & 0x7FFFFFFFu);
}

std::string HashToText(int hash) {
    char buffer[12];
    // The cast shows a negative number by its bit pattern, so -1 gives "FFFFFFFF" and the result
    // is eight digits for every int.
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(hash));
    return buffer;
}

} // namespace vorlix::storage
