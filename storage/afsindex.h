// afsindex.h - the entry record of the archive file store and the text forms of its index and
// overview files. The index is a CR LF text: the low-water mark, then seven lines per entry
// (number, name, description, attribute, size, offset, date). Reading is forgiving in the
// ways the stored files need (older entries without an attribute line, numbers with leading
// blanks) and strict where a torn file could mix up entries: an entry whose lines are not
// all there and complete is dropped with everything after it, and the load reports that it
// stopped early so that the next change rewrites the index whole.
#pragma once

#include "storage/datetime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {

// One entry of a store's index.
class TAFSDirectoryEntry {
public:
    int32_t m_number = 0;      // the entry's number in its store; given in increasing order
    std::string m_name;        // unique within the store, letter case ignored
    std::string m_description; // free text given when the entry was created
    int32_t m_size = 0;        // the entry's length in bytes
    int32_t m_offset = 0;      // start of the slice in the volume; -1 while being written
    TDateTime m_date = 0;      // first creation, a day count from 30 December 1899
    int32_t m_attribute = 0;   // flag bits and counters kept for the store's users

    // The entry's seven index lines, each ending CR LF.
    std::string ToText() const;
};

// The date as the index writes it: 23 characters, a blank or "-", one digit, ".", 14 digits,
// "E", the exponent's sign and four digits (36524.5 gives " 3.65245000000000E+0004").
std::string FormatIndexDate(TDateTime value);

// Whole-line readers of the index's numbers: blanks around the number are allowed, nothing
// else. False for anything that is not a number (or, for integers, does not fit 32 bits).
bool ParseIndexInteger(std::string_view line, int32_t& value);
bool ParseIndexDate(std::string_view line, TDateTime& value);

// Splits a file's contents into lines ending LF (a CR before the LF is dropped). A last line
// without its line end is reported as unterminated: an append cut short leaves one.
class TAFSLineReader {
public:
    explicit TAFSLineReader(std::string_view text) : m_text(text) {}
    // False at the end of the text. `terminated` tells whether the line had its line end.
    bool ReadLine(std::string_view& line, bool& terminated);
    bool AtEnd() const { return m_pos >= m_text.size(); }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Reads one entry (seven lines, or six in the older form without an attribute line) from
// the reader. Null when the text ends inside the entry, a number line is not a number, or
// one of the entry's lines lacks its line end.
std::unique_ptr<TAFSDirectoryEntry> CreateEntryFromText(TAFSLineReader& reader);

// The result of reading a whole index file.
struct TAFSIndexContents {
    int32_t m_lowWater = 1;
    bool m_complete = false; // every line was read without error
    std::vector<std::unique_ptr<TAFSDirectoryEntry>> m_entries;
};

TAFSIndexContents ParseIndexText(std::string_view text);

// The whole index file for that low-water mark and those entries.
std::string FormatIndexText(int32_t lowWater,
                            const std::vector<std::unique_ptr<TAFSDirectoryEntry>>& entries);

// A description as the index can hold it: CR and LF become blanks, and a leading "{" that a
// reader would take for the older form becomes "[".
std::string IndexSafeDescription(std::string_view description);

// The article number at the start of an overview line: the text before its first TAB or
// blank read as a whole number, 0 when it is not one.
int32_t OverviewLineNumber(std::string_view line);

// Keeps the overview lines whose number lies in [lowWater, nextNumber), in their order.
// Every line of the result ends CR LF.
std::string FilterOverviewText(std::string_view text, int32_t lowWater, int32_t nextNumber);

} // namespace vorlix::storage
