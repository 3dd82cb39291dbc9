// configrecord.h - the binary form shared by the configuration stream and every record
// embedded in it: the version word and its gates, the little-endian codec over the platform's
// byte streams (int32, byte, date-time, the stream string and string-list forms of vfs.h, the
// scrambled forms) and the record tables.
//
// Every record is described once as a table of items (name, form, member, the stored
// version from which it is present, the value it takes when an older stream lacks it, an
// optional hook that reads the older form standing in its place). One reader and one writer
// walk every table. The reader never reads past the end: a short or malformed stream raises
// platform::EStreamError "Stream contains invalid data". Writers always write the current
// layout (version 307).
#pragma once

#include "platform/stream.h"
#include "platform/stringlist.h"
#include "storage/datetime.h"
#include "storage/vfs.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vorlix::storage {

// The string lists of the configuration records, in memory (lines without their CR LF). Their
// stream form is the one of TStreamStringList (int32 length, then every line followed by
// CR LF; lines of at most 255 characters).
using TConfigLines = std::vector<std::string>;

inline constexpr std::uint32_t kConfigVersion = 307;
inline constexpr std::uint32_t kLegacyConfigMarker = 0x93026643u;

// Raised when the stored configuration cannot be used.
class EConfigInvalid : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for 257 to 307 (signed comparison) or the legacy marker.
bool IsConfigVersionSupported(std::uint32_t stored);
// False for the legacy marker; else stored >= needed, compared unsigned.
bool IsConfigVersionAtLeast(std::uint32_t stored, std::uint32_t needed);

// The stream scrambler of passwords: "=" followed by two upper-case hexadecimal digits per
// character. An empty text, or one that already begins with "=", is returned unchanged.
std::string ScrambleText(std::string_view text);
// The inverse; a text not beginning with "=" (or not a well-formed scrambled text) is
// returned unchanged.
std::string UnscrambleText(std::string_view text);

// ScrambleText, then StreamWriteString.
void StreamWriteScrambled(std::string_view text, platform::TStream* stream);
// StreamReadString, then UnscrambleText.
std::string StreamReadScrambled(platform::TStream* stream);
// Every line of a string list replaced by its ScrambleText / UnscrambleText form (the
// TStreamStringList.ScrambleAll and UnscrambleAll of the stored password lists).
void ScrambleAll(platform::TStrings& lines);
void UnscrambleAll(platform::TStrings& lines);

// Reads a stream at its position, with the stored version word for the gates. Every read past
// the end raises platform::EStreamError "Stream contains invalid data".
class TConfigReader {
public:
    TConfigReader(platform::TStream& stream, std::uint32_t version)
        : m_stream(stream), m_version(version) {}

    std::uint32_t Version() const { return m_version; }
    bool AtLeast(std::uint32_t needed) const { return IsConfigVersionAtLeast(m_version, needed); }
    platform::TStream& Stream() { return m_stream; }

    std::int32_t ReadInt32();
    std::uint32_t ReadUInt32() { return static_cast<std::uint32_t>(ReadInt32()); }
    std::uint8_t ReadByte();
    bool ReadBool() { return ReadByte() != 0; }
    TDateTime ReadDateTime();
    // StreamReadString: int32 length 0..65535, then the bytes; cut at the first zero byte.
    std::string ReadString();
    std::string ReadScrambled() { return UnscrambleText(ReadString()); }
    // The stream form of TStreamStringList (0 or less: empty).
    TConfigLines ReadStrings();
    TConfigLines ReadScrambledStrings();
    void ReadBytes(void* to, std::size_t count);
    // A count of records that follow; a negative count reads as none.
    std::int32_t ReadCount();

    // Guards the nesting of recursive records; too deep a nesting is invalid data.
    class TNest {
    public:
        explicit TNest(TConfigReader& reader);
        ~TNest() { --m_reader.m_depth; }
        TNest(const TNest&) = delete;
        TNest& operator=(const TNest&) = delete;

    private:
        TConfigReader& m_reader;
    };

    [[noreturn]] static void Invalid();

private:
    platform::TStream& m_stream;
    std::uint32_t m_version;
    int m_depth = 0;
};

// Writes at a stream's position.
class TConfigWriter {
public:
    explicit TConfigWriter(platform::TStream& stream) : m_stream(stream) {}

    void WriteInt32(std::int32_t value);
    void WriteUInt32(std::uint32_t value) { WriteInt32(static_cast<std::int32_t>(value)); }
    void WriteByte(std::uint8_t value) { WriteBytes(&value, 1); }
    void WriteBool(bool value) { WriteByte(value ? 1 : 0); }
    void WriteDateTime(TDateTime value);
    // StreamWriteString; a text of 65,536 bytes or more is cut to 65,535 so that the stream
    // stays readable.
    void WriteString(std::string_view text);
    void WriteScrambled(std::string_view text) { WriteString(ScrambleText(text)); }
    // The stream form of TStreamStringList (lines cut to 255 characters, as it keeps them).
    void WriteStrings(const TConfigLines& lines);
    void WriteScrambledStrings(const TConfigLines& lines);
    void WriteBytes(const void* from, std::size_t count);

private:
    platform::TStream& m_stream;
};

// The common base of the configuration objects found by name and kept by threads while in
// use (mailslots, news hosts, newsgroups, POP3 accounts); they are held by std::shared_ptr, so
// a delete never frees one under a thread that still works with it.
class TConfigResource {
public:
    virtual ~TConfigResource() = default;
};

// A run-time flag of a configuration object, set and read by several threads; never stored,
// and a copy of the object starts with it clear.
class TRunFlag {
public:
    TRunFlag() = default;
    TRunFlag(const TRunFlag&) {}
    TRunFlag& operator=(const TRunFlag&) { return *this; }
    bool Get() const { return m_value.load(); }
    void Set(bool value) { m_value.store(value); }
    // Sets a clear flag in one step: true when this call set it (a run that finds it set
    // leaves it to its holder).
    bool TrySet() {
        bool expected = false;
        return m_value.compare_exchange_strong(expected, true);
    }

private:
    std::atomic<bool> m_value{false};
};

// A run-time counter of a configuration object, changed by several threads; never stored,
// copied with its object.
class TRunCounter {
public:
    TRunCounter() = default;
    TRunCounter(const TRunCounter& other) : m_value(other.Get()) {}
    TRunCounter& operator=(const TRunCounter& other) {
        m_value.store(other.Get());
        return *this;
    }
    std::int32_t Get() const { return m_value.load(); }
    void Set(std::int32_t value) { m_value.store(value); }
    std::int32_t Add(std::int32_t delta) { return m_value.fetch_add(delta) + delta; }

private:
    std::atomic<std::int32_t> m_value{0};
};

// ---- Record tables -------------------------------------------------------------------------

enum class TItemForm : std::uint8_t {
    Int32,            // 4 bytes
    Byte,             // 1 byte, a number
    Bool,             // 1 byte, 0 or 1; non-zero reads as true
    DateTime,         // 8-byte double
    String,           // stream string
    Scrambled,        // stream string holding the scrambled text
    Strings,          // string list
    ScrambledStrings, // string list of scrambled lines
    Record,           // anything else: read and written by the item's own hooks
};

// One item of a record's stream form.
template <class R> struct TItem {
    using Member = std::variant<std::monostate, std::int32_t R::*, std::uint8_t R::*, bool R::*,
                                double R::*, std::string R::*, TConfigLines R::*>;
    using ReadHook = std::function<void(R&, TConfigReader&)>;
    using WriteHook = std::function<void(const R&, TConfigWriter&)>;
    using FixHook = std::function<void(R&, const TConfigReader&)>;
    using SetHook = std::function<void(R&)>;

    const char* m_Name = "";   // the field's name; also its INI key unless m_IniKey says otherwise
    const char* m_IniKey = ""; // "" = same as m_Name; nullptr = no INI key
    TItemForm m_Form = TItemForm::Record;
    Member m_Member;
    std::uint32_t m_Since = 0; // stored version from which the item is present; 0 = always
    SetHook m_Absent;          // value when the stored version lacks the item (none: keep)
    ReadHook m_Legacy;         // reads the older form that stands here instead
    ReadHook m_Read;           // Record form
    WriteHook m_Write;         // Record form
    FixHook m_After;           // runs after the item was read or defaulted

    TItem() = default;
    TItem(const char* name, TItemForm form, Member member)
        : m_Name(name), m_Form(form), m_Member(member) {}

    // An item of a base record, used in the table of a derived one.
    template <class B>
    requires(std::is_base_of_v<B, R> && !std::is_same_v<B, R>)
        TItem(const TItem<B>& base) // NOLINT(google-explicit-constructor): tables mix both
        : m_Name(base.m_Name), m_IniKey(base.m_IniKey), m_Form(base.m_Form), m_Since(base.m_Since) {
        std::visit(
            [this](auto p) {
                if constexpr (!std::is_same_v<decltype(p), std::monostate>) {
                    using T = std::remove_reference_t<decltype(std::declval<B&>().*p)>;
                    m_Member = static_cast<T R::*>(p);
                }
            },
            base.m_Member);
        if (base.m_Absent)
            m_Absent = [h = base.m_Absent](R& r) { h(r); };
        if (base.m_Legacy)
            m_Legacy = [h = base.m_Legacy](R& r, TConfigReader& rd) { h(r, rd); };
        if (base.m_Read)
            m_Read = [h = base.m_Read](R& r, TConfigReader& rd) { h(r, rd); };
        if (base.m_Write)
            m_Write = [h = base.m_Write](const R& r, TConfigWriter& w) { h(r, w); };
        if (base.m_After)
            m_After = [h = base.m_After](R& r, const TConfigReader& rd) { h(r, rd); };
    }

    // Present from the stored version `since`; older streams keep the current value.
    TItem From(std::uint32_t since) && {
        m_Since = since;
        return std::move(*this);
    }
    // Present from `since`; older streams give `absent`.
    template <class V> TItem From(std::uint32_t since, V absent) && {
        m_Since = since;
        m_Absent = [member = m_Member, absent](R& r) { AssignMember(r, member, absent); };
        return std::move(*this);
    }
    // Present from `since`; older streams get their value from `absent`.
    TItem FromWith(std::uint32_t since, SetHook absent) && {
        m_Since = since;
        m_Absent = std::move(absent);
        return std::move(*this);
    }
    // Present from `since`; before it, `legacy` reads the older form standing here.
    TItem Legacy(std::uint32_t since, ReadHook legacy) && {
        m_Since = since;
        m_Legacy = std::move(legacy);
        return std::move(*this);
    }
    TItem After(FixHook after) && {
        m_After = std::move(after);
        return std::move(*this);
    }
    TItem Ini(const char* key) && {
        m_IniKey = key;
        return std::move(*this);
    }
    TItem NoIni() && {
        m_IniKey = nullptr;
        return std::move(*this);
    }

    const char* IniKey() const { return m_IniKey && !*m_IniKey ? m_Name : m_IniKey; }

    template <class V> static void AssignMember(R& r, const Member& member, const V& value) {
        std::visit(
            [&](auto p) {
                if constexpr (!std::is_same_v<decltype(p), std::monostate>) {
                    using T = std::remove_reference_t<decltype(r.*p)>;
                    if constexpr (std::is_assignable_v<T&, const V&>)
                        r.*p = value;
                }
            },
            member);
    }
};

template <class R> using TItemTable = std::vector<TItem<R>>;

// Item builders: item::Int32("Frequency", &TConfigNewsHost::m_Frequency).From(260, 180).
namespace item {
template <class R> TItem<R> Int32(const char* name, std::int32_t R::*m) {
    return {name, TItemForm::Int32, m};
}
template <class R> TItem<R> Byte(const char* name, std::uint8_t R::*m) {
    return {name, TItemForm::Byte, m};
}
template <class R> TItem<R> Bool(const char* name, bool R::*m) {
    return {name, TItemForm::Bool, m};
}
template <class R> TItem<R> Date(const char* name, double R::*m) {
    return {name, TItemForm::DateTime, m};
}
template <class R> TItem<R> String(const char* name, std::string R::*m) {
    return {name, TItemForm::String, m};
}
template <class R> TItem<R> Scrambled(const char* name, std::string R::*m) {
    return {name, TItemForm::Scrambled, m};
}
template <class R> TItem<R> Strings(const char* name, TConfigLines R::*m) {
    return {name, TItemForm::Strings, m};
}
template <class R> TItem<R> ScrambledStrings(const char* name, TConfigLines R::*m) {
    return {name, TItemForm::ScrambledStrings, m};
}
// An item with its own reader and writer (an embedded record, a counted list, ...).
template <class R>
TItem<R> Record(const char* name, typename TItem<R>::ReadHook read,
                typename TItem<R>::WriteHook write) {
    TItem<R> it{name, TItemForm::Record, {}};
    it.m_Read = std::move(read);
    it.m_Write = std::move(write);
    return it;
}
} // namespace item

// Reads one present item.
template <class R> void ReadItem(R& r, const TItem<R>& it, TConfigReader& rd) {
    using M = typename TItem<R>::Member;
    const M& m = it.m_Member;
    switch (it.m_Form) {
    case TItemForm::Int32:
        r.*std::get<std::int32_t R::*>(m) = rd.ReadInt32();
        break;
    case TItemForm::Byte:
        r.*std::get<std::uint8_t R::*>(m) = rd.ReadByte();
        break;
    case TItemForm::Bool:
        r.*std::get<bool R::*>(m) = rd.ReadBool();
        break;
    case TItemForm::DateTime:
        r.*std::get<double R::*>(m) = rd.ReadDateTime();
        break;
    case TItemForm::String:
        r.*std::get<std::string R::*>(m) = rd.ReadString();
        break;
    case TItemForm::Scrambled:
        r.*std::get<std::string R::*>(m) = rd.ReadScrambled();
        break;
    case TItemForm::Strings:
        r.*std::get<TConfigLines R::*>(m) = rd.ReadStrings();
        break;
    case TItemForm::ScrambledStrings:
        r.*std::get<TConfigLines R::*>(m) = rd.ReadScrambledStrings();
        break;
    case TItemForm::Record:
        it.m_Read(r, rd);
        break;
    }
}

// Writes one item in its current form.
template <class R> void WriteItem(const R& r, const TItem<R>& it, TConfigWriter& w) {
    using M = typename TItem<R>::Member;
    const M& m = it.m_Member;
    switch (it.m_Form) {
    case TItemForm::Int32:
        w.WriteInt32(r.*std::get<std::int32_t R::*>(m));
        break;
    case TItemForm::Byte:
        w.WriteByte(r.*std::get<std::uint8_t R::*>(m));
        break;
    case TItemForm::Bool:
        w.WriteBool(r.*std::get<bool R::*>(m));
        break;
    case TItemForm::DateTime:
        w.WriteDateTime(r.*std::get<double R::*>(m));
        break;
    case TItemForm::String:
        w.WriteString(r.*std::get<std::string R::*>(m));
        break;
    case TItemForm::Scrambled:
        w.WriteScrambled(r.*std::get<std::string R::*>(m));
        break;
    case TItemForm::Strings:
        w.WriteStrings(r.*std::get<TConfigLines R::*>(m));
        break;
    case TItemForm::ScrambledStrings:
        w.WriteScrambledStrings(r.*std::get<TConfigLines R::*>(m));
        break;
    case TItemForm::Record:
        it.m_Write(r, w);
        break;
    }
}

// Reads every item of the table in order, applying the version gates.
template <class R> void ReadItems(R& r, const TItemTable<R>& table, TConfigReader& rd) {
    for (const TItem<R>& it : table) {
        if (it.m_Since != 0 && !rd.AtLeast(it.m_Since)) {
            if (it.m_Legacy)
                it.m_Legacy(r, rd);
            else if (it.m_Absent)
                it.m_Absent(r);
        } else {
            ReadItem(r, it, rd);
        }
        if (it.m_After)
            it.m_After(r, rd);
    }
}

// Writes every item of the table in order, in the current layout.
template <class R> void WriteItems(const R& r, const TItemTable<R>& table, TConfigWriter& w) {
    for (const TItem<R>& it : table)
        WriteItem(r, it, w);
}

// The stored bytes of each item, by name: for comparing two records item by item.
template <class R>
std::vector<std::pair<std::string, std::string>> ItemImages(const R& r,
                                                            const TItemTable<R>& table) {
    std::vector<std::pair<std::string, std::string>> images;
    images.reserve(table.size());
    for (const TItem<R>& it : table) {
        platform::TMemoryStream stream;
        TConfigWriter w(stream);
        WriteItem(r, it, w);
        images.emplace_back(it.m_Name, stream.Data());
    }
    return images;
}

// Writes a list of records held by pointer: the count, then each record.
template <class List> void WriteCounted(const List& list, TConfigWriter& w) {
    w.WriteInt32(static_cast<std::int32_t>(list.size()));
    for (const auto& p : list)
        p->SaveToStream(w);
}

// ---- Helpers shared by the records ----------------------------------------------------------

// A uniformly drawn whole number 0 .. bound-1 (bound > 0); thread safe.
std::uint32_t ConfigRandom(std::uint32_t bound);
// A random 32-bit value.
std::uint32_t ConfigRandom32();
// value * factor with two's complement wrap (old streams are multiplied by 60).
std::int32_t WrapMultiply(std::int32_t value, std::int32_t factor);
// Appends the lines to a string list (for the helpers that take one).
void FillList(const TConfigLines& lines, platform::TStrings& list);

} // namespace vorlix::storage
