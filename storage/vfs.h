// vfs.h - string-list streaming. TStreamStringList keeps the many short texts of the
// configuration (address lists, host aliases, barring lists, member lines) in 256-byte slots
// of one growing block: a line is at most 255 characters (longer ones are cut) and ends at its
// first zero byte; freed slots are reused before the block doubles, and the block is only
// given back when the list goes. It knows the persistent forms of such lists:
//   stream form     a signed 32-bit little-endian length N, then N bytes of text in which
//                   every line is followed by CR LF (an empty or missing list: N = 0);
//   store-file form the same text as the whole content of a store entry (TAFSFile), without
//                   a length;
//   text-file form  one line per line, CR LF;
//   INI list form   <name> holds the count, <name>0 .. <name>(n-1) the lines.
// StreamWriteString / StreamReadString write and read one text of a configuration stream: a
// 32-bit length below 65,536 and the bytes.
//
// A stream that is truncated, or whose length is negative where that is not allowed, too
// large or larger than what remains, raises EStreamError "Stream contains invalid data";
// nothing is allocated from an unchecked length. No lock: owners serialise access.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"
#include "platform/stringlist.h"

namespace vorlix::storage {

class TExtINIFile;
class TAFSFile;

// Store errors named by the configuration's and start-up's handlers.
class EVFS : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class EVFSInvalid : public EVFS {
public:
    using EVFS::EVFS;
};

// The message of every damaged-stream error.
inline constexpr const char* kStreamInvalidData = "Stream contains invalid data";
// Single texts of a stream are below this many bytes.
inline constexpr std::int32_t kMaxStreamString = 65536;

class TStreamStringList : public platform::TStrings {
public:
    static constexpr int kSlotSize = 256;

    TStreamStringList() = default;
    ~TStreamStringList() override = default;

    // A list read from the stream form (N <= 0: empty).
    static std::unique_ptr<TStreamStringList> CreateFromStream(platform::TStream& stream);
    // A list read from the store-file form: the whole entry, from its start, up to its first
    // zero byte, split into lines as the stream form is (a last line without a line end
    // counts). A failing read raises (std::system_error).
    static std::unique_ptr<TStreamStringList> CreateFromAFSFile(TAFSFile& file);
    // A list read from the INI list form; a count larger than the number of the section's
    // lines is taken as that number.
    static std::unique_ptr<TStreamStringList>
    CreateFromINI(std::string_view section, TExtINIFile& ini, std::string_view name);

    void WriteToStream(platform::TStream& stream) const;
    // The same for a list that may be missing (null writes N = 0).
    static void WriteToStream(const TStreamStringList* list, platform::TStream& stream);
    // Writes the store-file form at the file's position; a write that falls short raises
    // EWriteError (the caller's CloseFile then drops the entry or keeps its old content).
    void SaveToAFSFile(TAFSFile& file) const;
    // The count under name and each line under name<i>; an empty line removes its key.
    void SaveToINI(std::string_view section, std::string_view name, TExtINIFile& ini) const;
    // Appends the lines of a text file; every error is swallowed (lines read so far stay).
    void LoadFromTextFile(const std::string& path) noexcept;
    // Replaces the file with the lines (CR LF) atomically; every error is swallowed.
    void SaveToTextFile(const std::string& path) const noexcept;

    // The other list becomes a copy of this one / gets this list's lines appended / gives its
    // lines to this one. Null does nothing.
    void AssignToStrings(platform::TStrings* other) const;
    void AddToStrings(platform::TStrings* other) const;
    void AddFromStrings(const platform::TStrings* other);

    // Quicksort ignoring case (ASCII); equal lines in no particular order.
    void Sort();

    // The primitives. A negative index, and an Insert index above the count, raise EListError;
    // Get, Put and Delete at or above the count are ignored (Get gives an empty text).
    std::string Get(int index) const override;
    int GetCount() const override;
    int Add(const std::string& s) override;
    void Insert(int index, const std::string& s) override;
    void Put(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    void Exchange(int index1, int index2) override;
    // The first line equal byte for byte; -1 when none.
    int IndexOf(const std::string& s) const override;

    // Slots in the block (0, 1, 2, 4, ...) and the block's size in bytes.
    int Capacity() const { return m_capacity; }
    std::size_t BlockSize() const { return m_block.size(); }

private:
    void Grow();
    void Store(int slot, std::string_view s);
    std::string Load(int slot) const;

    std::vector<char> m_block;
    int m_capacity = 0;
    std::vector<int> m_lines;
    std::vector<int> m_free;
};

// Writes the 32-bit length and the bytes; returns the text's length. A null stream raises
// "StreamWriteString(S, Stream) where Stream = nil"; a text of 65,536 bytes or more raises
// EStreamError before anything is written.
int StreamWriteString(std::string_view text, platform::TStream* stream);
// Reads the single-text form into text, cut at its first zero byte. A null stream raises
// "StreamReadString(S, Stream) where Stream = nil"; a bad length or a short stream raises
// "Stream contains invalid data".
void StreamReadString(std::string& text, platform::TStream* stream);

} // namespace vorlix::storage
