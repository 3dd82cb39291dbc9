// configini.cpp - the INI password form, the list form and the option keys.
#include "storage/configini.h"

#include "storage/misc.h"
#include "storage/vfs.h"

namespace vorlix::storage {

namespace {

constexpr char kFiller = '#';
constexpr unsigned kStart = 13;
// Characters from "!" to "~" are shifted within that range; every other byte stays.
constexpr unsigned char kFirst = 0x21;
constexpr unsigned kSpan = 0x7E - 0x21 + 1;

// Gives exactly three characters, so "ab" becomes "AB#"; unscrambling relies on that fixed length
// to cut the suffix off.
std::string CheckSuffix(std::string_view localHost) {
    std::string suffix = UpperCase(localHost.substr(0, 3));
    while (suffix.size() < 3)
        suffix += kFiller;
    return suffix;
}

// The result stays within 0 to 31 and depends on position and length, not on the characters, so
// both directions run through the same values.
unsigned NextValue(unsigned value, std::size_t position, unsigned lengthValue) {
    return (value * 7 + static_cast<unsigned>(position) + lengthValue) & 31u;
}

// Shifts every printable character by the running value, forward or back.
std::string Shift(std::string_view text, bool forward) {
    // The length includes the check suffix, and shifting keeps it, so both directions get the same
    // term; six characters give 18.
    const unsigned lengthValue = static_cast<unsigned>(text.size() * 3) & 31u;
    unsigned value = kStart;
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c >= kFirst && c < kFirst + kSpan) {
            const unsigned offset = c - kFirst;
            // kSpan is added before the subtraction because the operands are unsigned. Forward, a
            // leading 'a' has offset 64, moves by 13 to 77 and becomes 'n'.
            const unsigned shifted =
                forward ? (offset + value) % kSpan : (offset + kSpan - value) % kSpan;
            out[i] = static_cast<char>(kFirst + shifted);
        }
        value = NextValue(value, i, lengthValue);
    }
    return out;
}

} // namespace

std::string ScrambleINIPassword(std::string_view text, std::string_view localHost) {
    if (text.empty())
        return {};
    return "~" + Shift(Trim(text) + CheckSuffix(localHost), true);
}

std::string UnscrambleINIPassword(std::string_view text, std::string_view localHost) {
    if (text.empty())
        return {};
    const std::string trimmed = Trim(text);
    // Without the "~" mark the text counts as a plain password and is returned untrimmed.
    if (trimmed.empty() || trimmed.front() != '~')
        return std::string(text);
    const std::string plain = Shift(std::string_view(trimmed).substr(1), false);
    // A suffix from another host name gives an empty password, as does a text with nothing before
    // the suffix.
    if (plain.size() < 4 || plain.substr(plain.size() - 3) != CheckSuffix(localHost))
        return {};
    return plain.substr(0, plain.size() - 3);
}

TConfigLines ReadINIList(TConfigINI& ini, std::string_view section, std::string_view key) {
    const auto list = TStreamStringList::CreateFromINI(section, ini, key);
    TConfigLines lines;
    for (int i = 0; i < list->GetCount(); ++i)
        lines.push_back(list->Get(i));
    return lines;
}

// Goes through the same list class as ReadINIList, which keeps the two forms matched.
void WriteINIList(TConfigINI& ini, std::string_view section, std::string_view key,
                  const TConfigLines& lines) {
    TStreamStringList list;
    for (const std::string& line : lines)
        list.Add(line);
    list.SaveToINI(section, key, ini);
}

bool ReadOptionKey(TConfigINI& ini, std::string_view section, std::string_view key) {
    const platform::TStringList* lines = ini.FindSection(section);
    if (!lines || lines->IndexOfName(key) < 0)
        return false;
    // A key that is present is on unless its value is exactly "0", so even an empty value is on.
    return ini.ReadString(section, key, "") != "0";
}

// A missing key clears its bit, while bits without a key are kept: 0x05 with 0x01 missing and 0x02
// on becomes 0x06.
void ReadOptionKeys(TConfigINI& ini, std::string_view section, const std::vector<TOptionKey>& keys,
                    std::int32_t& options) {
    for (const TOptionKey& k : keys) {
        if (ReadOptionKey(ini, section, k.m_Key))
            options |= k.m_Bit;
        else
            options &= ~k.m_Bit;
    }
}

void WriteOptionKeys(TConfigINI& ini, std::string_view section, const std::vector<TOptionKey>& keys,
                     std::int32_t options) {
    for (const TOptionKey& k : keys)
        ini.WriteBool(section, k.m_Key, (options & k.m_Bit) != 0);
}

} // namespace vorlix::storage
