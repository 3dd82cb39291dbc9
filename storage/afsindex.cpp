/*
 * Converts the store's index between text and entry objects, and filters the lines of an overview
 * text by number. Index text is a low-water number on its own line, then entries of seven lines,
 * or six in the older form. ParseIndexText passes one TAFSLineReader to CreateEntryFromText again
 * and again, so each entry starts where the last one stopped. FormatIndexText writes the
 * seven-line form through ToText, which copies names and descriptions as they are. Nothing
 * separates entries, so a stray line break would shift all that follows; IndexSafeDescription
 * removes those from descriptions.
 */
#include "storage/afsindex.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorlix::storage {

namespace {

const char kCrLf[] = "\r\n";

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// True when the description line is in the older form without an attribute line: it begins
// with "{" and its first "}" is among its first five characters, or it has no "}" at all.
bool IsOlderForm(std::string_view description, std::string_view& rest) {
    if (description.empty() || description.front() != '{')
        return false;
    size_t close = description.find('}');
    if (close == std::string_view::npos) {
        rest = description;
        return true;
    }
    // "{12}note" has its "}" at index 3, so the rest is "note"; in "{12345}x" it is at index 6 and
    // the line is an ordinary description.
    if (close < 5) {
        rest = description.substr(close + 1);
        return true;
    }
    return false;
}

void AppendInteger(std::string& out, int32_t value) {
    // The longest int32_t, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room.
    char buffer[16];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
}

} // namespace

std::string FormatIndexDate(TDateTime value) {
    // Infinities and NaN print without an exponent, and the search for "E" below would find
    // nothing.
    if (!std::isfinite(value))
        value = 0;
    char buffer[64];
    // "%.14E" rounds to 15 significant digits: "3.65245000000000E+04".
    std::snprintf(buffer, sizeof buffer, "%.14E", std::fabs(value));
    std::string text(buffer);
    size_t e = text.find('E');
    std::string mantissa = text.substr(0, e);
    char sign = text[e + 1];
    // The exponent is read back as a number to widen it to four digits: 36524.5 ends up as "
    // 3.65245000000000E+0004", with a blank where a negative value has its minus sign.
    int exponent = std::atoi(text.c_str() + e + 2);
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%04d", sign, exponent);
    return std::string(std::signbit(value) && value != 0 ? "-" : " ") + mantissa + tail;
}

// Blanks and a plus sign are removed first because from_chars accepts neither at the front. The
// whole line must be a number that fits: "12x" and "3000000000" fail, and value is then left as it
// was.
bool ParseIndexInteger(std::string_view line, int32_t& value) {
    line = TrimBlanks(line);
    if (!line.empty() && line.front() == '+')
        line.remove_prefix(1);
    if (line.empty())
        return false;
    int32_t result = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), result);
    if (ec != std::errc() || end != line.data() + line.size())
        return false;
    value = result;
    return true;
}

bool ParseIndexDate(std::string_view line, TDateTime& value) {
    line = TrimBlanks(line);
    if (!line.empty() && line.front() == '+')
        line.remove_prefix(1);
    if (line.empty())
        return false;
    double result = 0;
    auto [end, ec] =
        std::from_chars(line.data(), line.data() + line.size(), result, std::chars_format::general);
    // from_chars also reads "inf" and "nan", which are no dates, hence the test for a finite
    // result.
    if (ec != std::errc() || end != line.data() + line.size() || !std::isfinite(result))
        return false;
    value = result;
    return true;
}

// Takes LF as the line end and drops one CR before it, so both CR LF and bare LF texts can be
// read. A last line without LF is still returned, with terminated false.
bool TAFSLineReader::ReadLine(std::string_view& line, bool& terminated) {
    if (m_pos >= m_text.size())
        return false;
    size_t lf = m_text.find('\n', m_pos);
    if (lf == std::string_view::npos) {
        line = m_text.substr(m_pos);
        m_pos = m_text.size();
        terminated = false;
    } else {
        line = m_text.substr(m_pos, lf - m_pos);
        m_pos = lf + 1;
        terminated = true;
    }
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

// The order of these lines must match the order in which CreateEntryFromText reads them.
std::string TAFSDirectoryEntry::ToText() const {
    std::string out;
    out.reserve(m_name.size() + m_description.size() + 64);
    AppendInteger(out, m_number);
    out += kCrLf;
    out += m_name;
    out += kCrLf;
    out += m_description;
    out += kCrLf;
    AppendInteger(out, m_attribute);
    out += kCrLf;
    AppendInteger(out, m_size);
    out += kCrLf;
    AppendInteger(out, m_offset);
    out += kCrLf;
    out += FormatIndexDate(m_date);
    out += kCrLf;
    return out;
}

std::unique_ptr<TAFSDirectoryEntry> CreateEntryFromText(TAFSLineReader& reader) {
    auto entry = std::make_unique<TAFSDirectoryEntry>();
    std::string_view line;
    bool terminated = false;
    // A line without its line end counts as missing, so a number cut short, such as "12" left from
    // "1234", is not taken for a whole one.
    auto next = [&]() { return reader.ReadLine(line, terminated) && terminated; };

    if (!next() || !ParseIndexInteger(line, entry->m_number))
        return nullptr;
    if (!next())
        return nullptr;
    entry->m_name = line;
    if (!next())
        return nullptr;
    std::string_view rest;
    // The older form has no attribute line, so the next line is already the size; reading an
    // attribute here would shift the remaining fields.
    if (IsOlderForm(line, rest)) {
        entry->m_description = rest;
        entry->m_attribute = 0;
    } else {
        entry->m_description = line;
        if (!next() || !ParseIndexInteger(line, entry->m_attribute))
            return nullptr;
    }
    if (!next() || !ParseIndexInteger(line, entry->m_size))
        return nullptr;
    if (!next() || !ParseIndexInteger(line, entry->m_offset))
        return nullptr;
    if (!next() || !ParseIndexDate(line, entry->m_date))
        return nullptr;
    return entry;
}

TAFSIndexContents ParseIndexText(std::string_view text) {
    TAFSIndexContents contents;
    TAFSLineReader reader(text);
    std::string_view line;
    bool terminated = false;
    if (!reader.ReadLine(line, terminated) || !ParseIndexInteger(line, contents.m_lowWater)) {
        contents.m_lowWater = 1;
        return contents;
    }
    // Every line needs its line end: one that lacks it may be an append cut short, and an
    // entry appended to it would run into it. The mark alone still counts.
    while (!reader.AtEnd()) {
        auto entry = CreateEntryFromText(reader);
        // The entries read before the broken one are kept, and m_complete is not set.
        if (!entry)
            return contents;
        contents.m_entries.push_back(std::move(entry));
    }
    // terminated still speaks of the first line, since entries keep a flag of their own. A text of
    // just "7" without a line end gives the mark 7 but is not complete.
    contents.m_complete = terminated;
    return contents;
}

std::string FormatIndexText(int32_t lowWater,
                            const std::vector<std::unique_ptr<TAFSDirectoryEntry>>& entries) {
    std::string out;
    out.reserve(16 + entries.size() * 96);
    AppendInteger(out, lowWater);
    out += kCrLf;
    for (const auto& entry : entries)
        out += entry->ToText();
    return out;
}

std::string IndexSafeDescription(std::string_view description) {
    std::string out(description);
    for (char& c : out) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    std::string_view rest;
    // A description such as "{1}note" would be read back as the older form, losing "{1}" and its
    // attribute line, so it is stored as "[1}note".
    if (IsOlderForm(out, rest))
        out[0] = '[';
    return out;
}

// Gives the number before the first tab or blank, or 0 when there is none: "12 name" gives 12,
// while "12a name" and a line that starts with a blank give 0.
int32_t OverviewLineNumber(std::string_view line) {
    size_t end = line.find_first_of("\t ");
    std::string_view head = line.substr(0, end);
    int32_t number = 0;
    if (head.empty())
        return 0;
    auto [ptr, ec] = std::from_chars(head.data(), head.data() + head.size(), number);
    if (ec != std::errc() || ptr != head.data() + head.size())
        return 0;
    return number;
}

std::string FilterOverviewText(std::string_view text, int32_t lowWater, int32_t nextNumber) {
    std::string out;
    out.reserve(text.size());
    TAFSLineReader reader(text);
    std::string_view line;
    bool terminated = false;
    while (reader.ReadLine(line, terminated)) {
        int32_t number = OverviewLineNumber(line);
        if (number >= lowWater && number < nextNumber) {
            out += line;
            out += kCrLf;
        }
    }
    return out;
}

} // namespace vorlix::storage
