// configini.h - the INI form of the configuration objects: the password form, the list and
// option-key forms, and one writer and one reader that walk a record's item table by the INI
// keys of its items.
//
// Password form. A password is written as "~" and one character per character of the trimmed
// password plus a three-character check suffix made from the server's LocalHost, each shifted
// within the printable range by a running five-bit value. Reading it back under another
// LocalHost gives an empty password, so a file exported from one server does not hand its
// passwords to another. A text without "~" is taken as a plain password. This hides passwords
// from a casual look; it is not encryption, and the file stays readable by the server's user
// only.
//
// Table walks. Every item with an INI key (TItem::IniKey, not NoIni) is written and read in
// the form of its kind: integers in decimal, a byte as an integer of which the reader keeps the
// low byte, booleans "1"/"0", dates "dd/mm/yyyy hh:nn:ss", texts as they are, a scrambled
// stream text in the password form, a string list in the INI list form. A read keeps the
// field's current value as its default, with the INI file's rules: a missing section keeps
// every field; a missing or malformed number or date keeps it; a missing boolean reads true and
// a missing text reads empty. Items of the Record and ScrambledStrings forms are left to the
// record's own code.
#pragma once

#include "storage/configrecord.h"
#include "storage/extini.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

// Empty for an empty text; else "~" followed by 1 + n + 3 characters for a trimmed text of n.
std::string ScrambleINIPassword(std::string_view text, std::string_view localHost);
// Empty for an empty text; a text that (trimmed) does not begin with "~" unchanged; else the
// password, or empty when its check suffix is not the one of localHost.
std::string UnscrambleINIPassword(std::string_view text, std::string_view localHost);

// The INI list form: the count under the key, each line under the key and its index.
TConfigLines ReadINIList(TConfigINI& ini, std::string_view section, std::string_view key);
void WriteINIList(TConfigINI& ini, std::string_view section, std::string_view key,
                  const TConfigLines& lines);

// An option bit and its INI key.
struct TOptionKey {
    const char* m_Key;
    std::int32_t m_Bit;
};

// An option key that is missing reads as off; present, it is on unless it is "0".
bool ReadOptionKey(TConfigINI& ini, std::string_view section, std::string_view key);
// Sets or clears each key's bit in options; bits without a key stay.
void ReadOptionKeys(TConfigINI& ini, std::string_view section, const std::vector<TOptionKey>& keys,
                    std::int32_t& options);
void WriteOptionKeys(TConfigINI& ini, std::string_view section, const std::vector<TOptionKey>& keys,
                     std::int32_t options);

// Writes one item when it has an INI key.
template <class R>
void WriteItemINI(const R& r, const TItem<R>& it, TConfigINI& ini, std::string_view section,
                  std::string_view localHost) {
    const char* key = it.IniKey();
    if (key == nullptr)
        return;
    const auto& m = it.m_Member;
    switch (it.m_Form) {
    case TItemForm::Int32:
        ini.WriteInteger(section, key, r.*std::get<std::int32_t R::*>(m));
        break;
    case TItemForm::Byte:
        ini.WriteInteger(section, key, r.*std::get<std::uint8_t R::*>(m));
        break;
    case TItemForm::Bool:
        ini.WriteBool(section, key, r.*std::get<bool R::*>(m));
        break;
    case TItemForm::DateTime:
        ini.WriteDateTime(section, key, r.*std::get<double R::*>(m));
        break;
    case TItemForm::String:
        ini.WriteString(section, key, r.*std::get<std::string R::*>(m));
        break;
    case TItemForm::Scrambled:
        ini.WriteString(section, key,
                        ScrambleINIPassword(r.*std::get<std::string R::*>(m), localHost));
        break;
    case TItemForm::Strings:
        WriteINIList(ini, section, key, r.*std::get<TConfigLines R::*>(m));
        break;
    case TItemForm::ScrambledStrings:
    case TItemForm::Record:
        break;
    }
}

// Writes every item of the table that has an INI key.
template <class R>
void WriteItemsINI(const R& r, const TItemTable<R>& table, TConfigINI& ini,
                   std::string_view section, std::string_view localHost) {
    for (const TItem<R>& it : table)
        WriteItemINI(r, it, ini, section, localHost);
}

// Reads every item of the table that has an INI key, over the record's current values.
template <class R>
void ReadItemsINI(R& r, const TItemTable<R>& table, TConfigINI& ini, std::string_view section,
                  std::string_view localHost) {
    for (const TItem<R>& it : table) {
        const char* key = it.IniKey();
        if (key == nullptr)
            continue;
        const auto& m = it.m_Member;
        switch (it.m_Form) {
        case TItemForm::Int32: {
            std::int32_t& field = r.*std::get<std::int32_t R::*>(m);
            int value = field;
            ini.ReadIntegerInto(section, key, value);
            field = value;
            break;
        }
        case TItemForm::Byte: {
            std::uint8_t& field = r.*std::get<std::uint8_t R::*>(m);
            int value = field;
            ini.ReadIntegerInto(section, key, value);
            field = static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFFu);
            break;
        }
        case TItemForm::Bool:
            ini.ReadBoolInto(section, key, r.*std::get<bool R::*>(m));
            break;
        case TItemForm::DateTime:
            ini.ReadDateTimeInto(section, key, r.*std::get<double R::*>(m));
            break;
        case TItemForm::String:
            ini.ReadStringInto(section, key, r.*std::get<std::string R::*>(m));
            break;
        case TItemForm::Scrambled:
            // A missing section keeps the password, like every other field.
            if (ini.SectionExists(section))
                r.*std::get<std::string R::*>(m) =
                    UnscrambleINIPassword(ini.ReadString(section, key, ""), localHost);
            break;
        case TItemForm::Strings:
            if (ini.SectionExists(section))
                r.*std::get<TConfigLines R::*>(m) = ReadINIList(ini, section, key);
            break;
        case TItemForm::ScrambledStrings:
        case TItemForm::Record:
            break;
        }
    }
}

// Sets every item of the table that has a member to zero, false or empty.
template <class R> void ClearItems(R& r, const TItemTable<R>& table) {
    for (const TItem<R>& it : table) {
        std::visit(
            [&r](auto p) {
                if constexpr (!std::is_same_v<decltype(p), std::monostate>) {
                    using T = std::remove_reference_t<decltype(r.*p)>;
                    r.*p = T{};
                }
            },
            it.m_Member);
    }
}

} // namespace vorlix::storage
