// msglines.h - the line lists of a mail message. TMessageStringList keeps its line texts in
// 20,000-byte arenas (TStringBucket) or refers straight into memory someone else owns (a
// loaded message's buffer), so a message costs no allocation per line. TMessageStringListFile
// keeps a large body in a private temporary file that is read forward: reading lines in order
// costs one pass, reading backwards restarts from the top.
//
// Both are string lists of the platform's kind (TStrings), so every generic operation (Text,
// Assign, AddStrings, ...) works on them. Lines are byte strings and may hold any byte; in a
// text that is cut into lines (a copied list, a file-kept list) only the pair CR LF ends a
// line, a lone CR or LF stays inside its line. Neither list takes a lock: a list belongs to
// the message or task that made it.
//
// Failures: TMessageStringList never raises for an index at or past the end of Get, Put and
// Delete; Exchange outside the list raises EListError. TMessageStringListFile raises
// std::system_error when its temporary file cannot be created, read or written.
#pragma once

#include "platform/stream.h"
#include "platform/stringlist.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

// One arena: texts copied back to back, each followed by a zero byte.
class TStringBucket {
public:
    // A zero-filled block of size bytes.
    explicit TStringBucket(std::size_t size);
    // Takes over a block already filled with texts; nothing more can be stored in it.
    static std::unique_ptr<TStringBucket> CreateOnBlock(std::unique_ptr<char[]> block,
                                                        std::size_t size);
    TStringBucket(const TStringBucket&) = delete;
    TStringBucket& operator=(const TStringBucket&) = delete;

    // Copies the text and a zero byte to the fill position; the copy. The caller checks that
    // it fits (text.size() + 1 <= Free()).
    std::string_view StoreText(std::string_view text);

    std::size_t Size() const { return m_size; }
    std::size_t Free() const { return m_free; }
    // Whether the bytes of a text lie in this arena.
    bool Holds(const char* text) const {
        return text >= m_block.get() && text < m_block.get() + m_size;
    }
    char* Block() { return m_block.get(); }

private:
    TStringBucket() = default;
    std::unique_ptr<char[]> m_block;
    std::size_t m_size = 0;
    std::size_t m_free = 0;
    std::size_t m_fill = 0;
};

class TMessageStringList : public platform::TStrings {
public:
    static constexpr std::size_t kArenaSize = 20000;

    // Empty and unsorted; its first arena is made when the first text is stored.
    TMessageStringList() = default;
    // A copy of the source's lines in one block (the source's text, every line followed by
    // CR LF, cut in place at each CR LF). A null source gives an empty list.
    static std::unique_ptr<TMessageStringList> CreateFromStrings(const platform::TStrings* source);

    // TStrings primitives. Get, Put and Delete ignore an index at or past the end (Get gives
    // an empty text); Insert at or past the end appends.
    std::string Get(int index) const override;
    int GetCount() const override { return static_cast<int>(m_lines.size()); }
    void Put(int index, const std::string& s) override;
    int Add(const std::string& s) override;
    void Clear() override;
    void Delete(int index) override;
    void Exchange(int index1, int index2) override;
    // The first line equal to the text, letter case counting, by a scan from the top (also in
    // sorted mode); -1 when none.
    int IndexOf(const std::string& s) const override;
    void Insert(int index, const std::string& s) override;

    // The line's text without a copy; valid until the line is changed or the list cleared.
    std::string_view GetView(int index) const;
    // Stores a text in the current arena (a new arena of the larger of 20,000 bytes and the
    // text's size plus one when it does not fit) and returns the stored copy.
    std::string_view AllocText(std::string_view text);
    // Appends a line that refers to a text owned elsewhere, without copying it. The owner
    // keeps the bytes alive and unchanged for as long as the list refers to them.
    void AddPointer(std::string_view text);
    void AddView(std::string_view text) { Add(std::string(text)); }

    // Binary search ignoring ASCII letter case: true with the index of an equal line, or false
    // with the index at which the text keeps the list in order.
    bool FindPosition(std::string_view text, int& index) const;
    // Sorts the lines ignoring ASCII letter case, then sets sorted mode (also when empty).
    void Sort();
    bool Sorted() const { return m_sorted; }
    void SetSorted(bool sorted) { m_sorted = sorted; }
    // Adds each line of the source with Add, inside an update bracket.
    void AppendLines(const platform::TStrings& source);
    // Writes every line and CR LF to a host file, replacing it atomically; errors are ignored.
    void WriteToTextFile(const std::string& hostPath) const;

    // For tests and the memory-watch window: the arenas and their sizes.
    int ArenaCount() const { return static_cast<int>(m_arenas.size()); }
    std::size_t ArenaSize(int index) const { return m_arenas.at(index)->Size(); }
    // Bytes held by the list's arenas.
    std::size_t ArenaBytes() const;

private:
    bool InArena(const char* text) const;

    bool m_sorted = false;
    std::vector<std::unique_ptr<TStringBucket>> m_arenas;
    TStringBucket* m_current = nullptr;
    std::vector<std::string_view> m_lines;
};

// A line list in a temporary file ("VLX" in the private temporary folder), deleted with the
// list. Appending writes at the end; Get reads forward from the position of the last read.
// Changes anywhere else (Put or Insert before the end, Delete, Exchange) rewrite the file.
class TMessageStringListFile : public platform::TStrings {
public:
    // A new, empty temporary file, open for writing.
    TMessageStringListFile();
    ~TMessageStringListFile() override;
    TMessageStringListFile(const TMessageStringListFile&) = delete;
    TMessageStringListFile& operator=(const TMessageStringListFile&) = delete;

    // A copy of a list: file to file when the source is a TMessageStringListFile, else a new
    // file to which every source line is added.
    static std::unique_ptr<TMessageStringListFile> CreateCopy(const platform::TStrings& source);
    // The body of a stored message: everything after the first empty line (the CR LF CR LF
    // that ends the envelope and header), read from the stream's start in pieces, behind the
    // empty line that opens every body. No empty line: an empty list.
    static std::unique_ptr<TMessageStringListFile> CreateFromStream(platform::TStream& stream);
    // The lines given, then the stream's whole content from its start.
    static std::unique_ptr<TMessageStringListFile>
    CreateFromStreamWithPrefix(platform::TStream& stream, const platform::TStrings& prefix);

    // Closes the file, copies it to a new temporary file and reopens its own for reading at
    // the top. The copy's host path and the line count.
    std::string CopyToTempFile(int& lineCount) const;

    std::string Get(int index) const override;
    int GetCount() const override { return m_count; }
    // At the end: appends. Before the end: replaces the line (the file is rewritten).
    void Put(int index, const std::string& s) override;
    // Appends; the new line's index.
    int Add(const std::string& s) override;
    // At or past the end: appends; before: inserts (the file is rewritten).
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    // Raises EListError for an index outside the list.
    void Exchange(int index1, int index2) override;
    // The first line equal to the text, letter case counting; -1 when none.
    int IndexOf(const std::string& s) const override;
    // Empties the file.
    void Clear() override;

    // The line's text without a copy; valid until the next call on the list.
    std::string_view GetView(int index) const;
    // The sum of the lines' lengths (without their CR LF).
    std::int64_t TextBytes() const { return m_textBytes; }
    const std::string& FileName() const { return m_fileName; }
    // Lines read and dropped to position the file since it was made (tests: a backwards read
    // restarts from the top).
    std::int64_t LinesSkipped() const { return m_linesSkipped; }

private:
    struct TAdopt {};
    TMessageStringListFile(TAdopt, std::string fileName);

    void OpenOwnFile();
    void Rewind() const;
    void StartAppending();
    void FlushWrites() const;
    void AppendText(std::string_view text);
    bool ReadLine(std::string& line) const;
    void SeekLine(int index) const;
    // Writes a new file from the lines the callback emits for each old line, then takes it
    // in place of the old one.
    void Rewrite(const std::function<void(int, std::string_view, std::vector<std::string>&)>& edit);
    // Appends the stream from its position to its end (after the given first bytes) to the
    // file, counting the lines; an unended last line is ended.
    void CopyRest(platform::TStream& stream, std::string first);
    static std::int64_t CountPieces(std::string_view text);

    std::string m_fileName;
    mutable platform::TFileHandle m_handle;
    int m_count = 0;
    std::int64_t m_textBytes = 0;
    mutable int m_position = 0;
    mutable bool m_writing = false;
    mutable std::string m_writeBuffer;
    mutable std::string m_readBuffer;
    mutable std::size_t m_readPos = 0;
    mutable std::int64_t m_readOffset = 0;
    mutable bool m_eof = false;
    mutable std::string m_line;
    mutable std::int64_t m_linesSkipped = 0;
};

} // namespace vorlix::storage
