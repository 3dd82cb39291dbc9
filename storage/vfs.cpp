// vfs.cpp - TStreamStringList and the single-text stream form.
#include "storage/vfs.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "storage/afsfile.h"
#include "storage/extini.h"

namespace vorlix::storage {
namespace {

// Damage found by a length check, an early end or a short read raises this same error. Being
// [[noreturn]], it lets the readers below stop at a failed check without a return value of their
// own.
[[noreturn]] void InvalidData() {
    throw platform::EStreamError(kStreamInvalidData);
}

// A position beyond the end counts as nothing left, so a zero-length read there still passes the
// test in ReadBytes.
std::int64_t Remaining(platform::TStream& stream) {
    return std::max<std::int64_t>(0, stream.Size() - stream.Position());
}

// A 32-bit little-endian length; a stream that ends first is damaged.
std::int32_t ReadLength(platform::TStream& stream) {
    // Unsigned bytes, so that a value of 0x80 or more is not sign-extended when the length is put
    // together.
    unsigned char b[4];
    std::int64_t got = 0;
    // Read may give fewer bytes than asked for, so the four are collected in turns; only a turn
    // that brings nothing counts as the end.
    while (got < 4) {
        const std::int64_t n = stream.Read(b + got, 4 - got);
        if (n <= 0)
            InvalidData();
        got += n;
    }
    // Each byte is widened before the shift, since moving a high byte up by 24 bits would not fit
    // a signed int. The bytes 05 01 00 00 give 5 + 256 = 261.
    const std::uint32_t v =
        static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
        static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    // FF FF FF FF comes out as -1. The callers judge negative lengths themselves: CreateFromStream
    // takes them as an empty list, StreamReadString as damage.
    return static_cast<std::int32_t>(v);
}

// N bytes after a length already checked against what remains.
std::string ReadBytes(platform::TStream& stream, std::int32_t n) {
    // This must stand before the allocation. Callers have to rule out a negative n first: it would
    // pass this test and become a huge size in the cast below.
    if (n > Remaining(stream))
        InvalidData();
    std::string bytes(static_cast<std::size_t>(n), '\0');
    try {
        // A read that still falls short is turned into the common damage error, so callers need to
        // handle one exception type only.
        stream.ReadBuffer(bytes.data(), n);
    } catch (const platform::EReadError&) {
        InvalidData();
    }
    return bytes;
}

// The mirror of ReadLength: lowest byte first whatever the machine's own order, so 261 is written
// as 05 01 00 00.
void AppendLength(std::string& out, std::uint32_t n) {
    for (int k = 0; k < 4; ++k)
        out += static_cast<char>((n >> (8 * k)) & 0xFF);
}

// Takes its text by value, so a caller that is done with a long text can move it in instead of
// copying it.
std::string UpToZero(std::string s) {
    const std::size_t zero = s.find('\0');
    if (zero != std::string::npos)
        s.resize(zero);
    return s;
}

// Calls add for every line of a text split at CR LF, a lone CR and a lone LF; a final line
// break adds no empty line.
template <typename Add> void ForEachLine(std::string_view text, Add add) {
    std::size_t p = 0;
    // "a", CR LF, LF, "b" gives three lines: "a", an empty one and "b". An empty text gives no
    // line at all.
    while (p < text.size()) {
        std::size_t q = p;
        while (q < text.size() && text[q] != '\r' && text[q] != '\n')
            ++q;
        // The line is a view into text; add must copy what it wants to keep.
        add(text.substr(p, q - p));
        // CR is tested before LF so that the pair is taken as one break. LF followed by CR counts
        // as two breaks, with an empty line between them.
        if (q < text.size() && text[q] == '\r')
            ++q;
        if (q < text.size() && text[q] == '\n')
            ++q;
        p = q;
    }
}

} // namespace

// ---- slots -------------------------------------------------------------------------------

void TStreamStringList::Grow() {
    // Called only when m_free is empty. Each slot number below m_capacity stands in exactly one of
    // m_lines and m_free, and the methods below must keep it so. The first block is built aside
    // and swapped in after the reserve, so running out of memory leaves the list as it was.
    if (m_capacity == 0) {
        std::vector<char> block(kSlotSize, '\0');
        m_free.reserve(m_free.size() + 1);
        m_block.swap(block);
        m_capacity = 1;
        m_free.push_back(0);
        return;
    }
    const int old = m_capacity;
    // Reserve and enlarge first: when memory runs out nothing has changed.
    m_free.reserve(m_free.size() + static_cast<std::size_t>(old));
    // Enlarging may move the block. Lines are therefore held as slot numbers, and Store and Load
    // work out the address on each call.
    m_block.resize(static_cast<std::size_t>(old) * 2 * kSlotSize, '\0');
    // Going from 4 slots to 8 frees slots 4 to 7. The push cannot fail, as the room was reserved
    // above.
    for (int slot = old; slot < 2 * old; ++slot)
        m_free.push_back(slot);
    m_capacity = 2 * old;
}

// One byte is kept for the closing zero: of 300 characters the first 255 are stored. Bytes of an
// earlier, longer text stay behind that zero, where Load does not look.
void TStreamStringList::Store(int slot, std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), kSlotSize - 1);
    char* at = m_block.data() + static_cast<std::size_t>(slot) * kSlotSize;
    std::memcpy(at, s.data(), n);
    at[n] = '\0';
}

// The length search is bounded by the slot, so it cannot run on into the neighbouring text.
std::string TStreamStringList::Load(int slot) const {
    const char* at = m_block.data() + static_cast<std::size_t>(slot) * kSlotSize;
    return std::string(at, strnlen(at, kSlotSize));
}

std::string TStreamStringList::Get(int index) const {
    if (index < 0)
        IndexError(index);
    if (index >= GetCount())
        return std::string();
    return Load(m_lines[index]);
}

int TStreamStringList::GetCount() const {
    return static_cast<int>(m_lines.size());
}

// Whatever can fail for lack of memory comes first. Once the slot is filled, listing it and taking
// it off m_free cannot fail, so no slot is lost or held twice.
int TStreamStringList::Add(const std::string& s) {
    if (m_free.empty())
        Grow();
    m_lines.reserve(m_lines.size() + 1);
    const int slot = m_free.back();
    Store(slot, s);
    m_lines.push_back(slot);
    m_free.pop_back();
    return GetCount() - 1;
}

// An index equal to the count appends. The slot comes from the front of m_free, where Add takes
// the back; which free slot is used does not matter, because the order of the lines lives in
// m_lines alone.
void TStreamStringList::Insert(int index, const std::string& s) {
    if (index < 0 || index > GetCount())
        IndexError(index);
    if (m_free.empty())
        Grow();
    m_lines.reserve(m_lines.size() + 1);
    const int slot = m_free.front();
    Store(slot, s);
    m_lines.insert(m_lines.begin() + index, slot);
    m_free.erase(m_free.begin());
}

// Overwrites the text in the line's own slot, so neither m_lines nor m_free changes.
void TStreamStringList::Put(int index, const std::string& s) {
    if (index < 0)
        IndexError(index);
    if (index < GetCount())
        Store(m_lines[index], s);
}

void TStreamStringList::Delete(int index) {
    if (index < 0)
        IndexError(index);
    if (index >= GetCount())
        return;
    // The slot is handed back before the erase: afterwards index would name the following line, or
    // none. If this push fails, the line is still listed.
    m_free.push_back(m_lines[index]);
    m_lines.erase(m_lines.begin() + index);
}

// Hands back all the slots and keeps the block, so refilling the list to its former size needs no
// Grow.
void TStreamStringList::Clear() {
    m_free.insert(m_free.end(), m_lines.begin(), m_lines.end());
    m_lines.clear();
}

// Stricter than Put and Delete: an index at or above the count raises too. Only slot numbers
// change places; no text is copied.
void TStreamStringList::Exchange(int index1, int index2) {
    if (index1 < 0 || index1 >= GetCount())
        IndexError(index1);
    if (index2 < 0 || index2 >= GetCount())
        IndexError(index2);
    std::swap(m_lines[index1], m_lines[index2]);
}

// Compares with the text as stored. A search text of more than 255 characters therefore finds
// nothing, even when its cut form is in the list.
int TStreamStringList::IndexOf(const std::string& s) const {
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        if (Load(m_lines[i]) == s)
            return i;
    return -1;
}

void TStreamStringList::Sort() {
    struct Sorter {
        TStreamStringList& list;
        void Run(int low, int high) {
            while (low < high) {
                int i = low;
                int j = high;
                // The pivot is a copy of the text, because the swaps below may move the middle
                // line elsewhere. The middle is computed from the distance so that the sum cannot
                // overflow.
                const std::string pivot = list.Load(list.m_lines[low + (high - low) / 2]);
                do {
                    // Both scans stop at a line equal to the pivot, which keeps them inside the
                    // range without a bounds test.
                    while (platform::CompareText(list.Load(list.m_lines[i]), pivot) < 0)
                        ++i;
                    while (platform::CompareText(list.Load(list.m_lines[j]), pivot) > 0)
                        --j;
                    if (i <= j) {
                        std::swap(list.m_lines[i], list.m_lines[j]);
                        ++i;
                        --j;
                    }
                } while (i <= j);
                // Recursion takes the shorter part and the loop goes on with the longer one, so
                // the depth stays near the binary logarithm of the count even when the splits are
                // uneven.
                if (j - low < high - i) {
                    if (low < j)
                        Run(low, j);
                    low = i;
                } else {
                    if (i < high)
                        Run(i, high);
                    high = j;
                }
            }
        }
    };
    if (GetCount() > 1)
        Sorter{*this}.Run(0, GetCount() - 1);
}

// ---- persistent forms --------------------------------------------------------------------

std::unique_ptr<TStreamStringList> TStreamStringList::CreateFromStream(platform::TStream& stream) {
    auto list = std::make_unique<TStreamStringList>();
    const std::int32_t n = ReadLength(stream);
    // Nothing beyond the four length bytes is read in this case.
    if (n <= 0)
        return list;
    // All N bytes are consumed even when a zero byte cuts the text, so the stream then stands at
    // whatever follows the list.
    const std::string text = UpToZero(ReadBytes(stream, n));
    ForEachLine(text, [&list](std::string_view line) { list->Add(std::string(line)); });
    return list;
}

void TStreamStringList::WriteToStream(platform::TStream& stream) const {
    std::string text;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        text += Load(m_lines[i]);
        text += "\r\n";
    }
    // Keeps the length together with its four bytes within a signed 32-bit number; a larger one
    // would read back as negative.
    if (text.size() > 0x7FFFFFFFu - 4)
        throw platform::EStreamError("String list too large for a stream");
    // Length and text go out in a single write. The lines "a" and "bc" make 3 + 4 = 7 bytes of
    // text, so 07 00 00 00 comes first and 11 bytes are written.
    std::string out;
    out.reserve(text.size() + 4);
    AppendLength(out, static_cast<std::uint32_t>(text.size()));
    out += text;
    stream.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
}

void TStreamStringList::WriteToStream(const TStreamStringList* list, platform::TStream& stream) {
    if (list != nullptr) {
        list->WriteToStream(stream);
        return;
    }
    std::string out;
    AppendLength(out, 0);
    stream.WriteBuffer(out.data(), 4);
}

std::unique_ptr<TStreamStringList> TStreamStringList::CreateFromAFSFile(TAFSFile& file) {
    // Read to the entry's end rather than allocated from its recorded size: a damaged index
    // cannot make this ask for more than the file holds.
    std::string text;
    // The caller may have left the position anywhere; the list is the entire entry.
    file.SetPosition(0);
    char buffer[16 * 1024];
    for (;;) {
        const std::int64_t got = file.Read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    auto list = std::make_unique<TStreamStringList>();
    text = UpToZero(std::move(text));
    ForEachLine(text, [&list](std::string_view line) { list->Add(std::string(line)); });
    return list;
}

void TStreamStringList::SaveToAFSFile(TAFSFile& file) const {
    std::string text;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        text += Load(m_lines[i]);
        text += "\r\n";
    }
    file.WriteText(text);
}

std::unique_ptr<TStreamStringList> TStreamStringList::CreateFromINI(std::string_view section,
                                                                    TExtINIFile& ini,
                                                                    std::string_view name) {
    auto list = std::make_unique<TStreamStringList>();
    // A count beyond the section's lines can only name lines that are missing: it is taken as
    // the number of lines, so that a damaged count cannot keep the reader adding empty lines.
    const platform::TStringList* lines = ini.FindSection(section);
    // A count of 1000 in a section of 4 lines gives 4. A missing section gives 0, and a negative
    // count leaves the loop below without a turn.
    const int n = std::min(ini.ReadInteger(section, name, 0), lines ? lines->GetCount() : 0);
    const std::string prefix(name);
    for (int i = 0; i < n; ++i)
        list->Add(ini.ReadString(section, prefix + std::to_string(i), ""));
    return list;
}

void TStreamStringList::SaveToINI(std::string_view section, std::string_view name,
                                  TExtINIFile& ini) const {
    // Reading goes by this count, so keys with higher numbers left from a longer list are not read
    // back.
    ini.WriteInteger(section, name, GetCount());
    const std::string prefix(name);
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        ini.WriteString(section, prefix + std::to_string(i), Get(i));
}

void TStreamStringList::LoadFromTextFile(const std::string& path) noexcept {
    try {
        if (!platform::FileExists(path))
            return;
        // The file is read completely before the first Add, so a failed read leaves the list
        // untouched.
        const std::string text = platform::ReadWholeFile(path);
        ForEachLine(text, [this](std::string_view line) { Add(std::string(line)); });
    } catch (...) {
        // A list that cannot be read keeps what it has; callers treat the file as optional.
    }
}

void TStreamStringList::SaveToTextFile(const std::string& path) const noexcept {
    try {
        std::string text;
        const int count = GetCount();
        for (int i = 0; i < count; ++i) {
            text += Get(i);
            text += "\r\n";
        }
        platform::WriteFileAtomic(path, text);
    } catch (...) {
        // Best effort by contract; the old file stays whole when the write fails.
    }
}

void TStreamStringList::AssignToStrings(platform::TStrings* other) const {
    if (other != nullptr)
        other->Assign(*this);
}

void TStreamStringList::AddToStrings(platform::TStrings* other) const {
    if (other == nullptr)
        return;
    other->BeginUpdate();
    try {
        // The count is taken once, before anything is added: a list added to itself is doubled
        // instead of growing without end.
        const int count = GetCount();
        for (int i = 0; i < count; ++i)
            other->Add(Get(i));
    } catch (...) {
        // The update has to be closed on failure too, to match the BeginUpdate above; the error
        // then goes on to the caller.
        other->EndUpdate();
        throw;
    }
    other->EndUpdate();
}

void TStreamStringList::AddFromStrings(const platform::TStrings* other) {
    if (other == nullptr)
        return;
    // The update bracket is on this list, the one that changes; the source is only read.
    BeginUpdate();
    try {
        const int count = other->GetCount();
        for (int i = 0; i < count; ++i)
            Add(other->Get(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// ---- single texts ------------------------------------------------------------------------

int StreamWriteString(std::string_view text, platform::TStream* stream) {
    if (stream == nullptr)
        throw std::runtime_error("StreamWriteString(S, Stream) where Stream = nil");
    // The same limit as in StreamReadString, so whatever is written here can be read back: 65535
    // bytes pass, 65536 do not.
    if (text.size() >= static_cast<std::size_t>(kMaxStreamString))
        throw platform::EStreamError("StreamWriteString: a text of " + std::to_string(text.size()) +
                                     " bytes does not fit a stream string (at most 65535)");
    std::string out;
    out.reserve(text.size() + 4);
    AppendLength(out, static_cast<std::uint32_t>(text.size()));
    out += text;
    stream->WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    // The text's bytes only, without the four of the length. The limit above makes the cast exact.
    return static_cast<int>(text.size());
}

void StreamReadString(std::string& text, platform::TStream* stream) {
    if (stream == nullptr)
        throw std::runtime_error("StreamReadString(S, Stream) where Stream = nil");
    const std::int32_t n = ReadLength(*stream);
    // Rules out the negative length that ReadBytes must not be given.
    if (n < 0 || n >= kMaxStreamString)
        InvalidData();
    // The caller's text is replaced only after the read has succeeded; on damage it keeps its old
    // value.
    text = UpToZero(ReadBytes(*stream, n));
}

} // namespace vorlix::storage
