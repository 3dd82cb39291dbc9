// extini.h - the server's own INI file. The whole file is read into memory when the object is
// made; reads and writes work on the memory copy; the file is written back in one piece,
// atomically (temporary file, fsync, rename), so a failed write leaves the old file whole.
// It is written back only when something changed: by UpdateFile, or else by the destructor
// (which cannot report a failure, so owners that must know call UpdateFile first).
//
// Format: a line longer than 2 characters beginning with "[" starts a section named by the
// trimmed line without its first and last characters; other lines belong to the section above
// (lines before the first header are dropped) and are kept exactly, comments and blank lines
// included. A value line is name "=" value: the name is everything before the first "=",
// compared ignoring case without trimming. Sections compare ignoring case and may repeat;
// reads and writes use the first. Written: "[name]", every line not blank after trimming,
// one empty line; CR LF line ends.
//
// Writes refuse (std::invalid_argument) what could not be read back: a key name holding "=",
// CR or LF or beginning with "[", and a new section name that is empty or holds CR or LF. A CR
// or LF inside a value becomes a blank. No lock: one thread at a time, or the owner's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stringlist.h"
#include "storage/datetime.h"

namespace vorlix::storage {

class TExtINIFile {
public:
    // Creates the missing folders of the path and reads the file when it exists. An error
    // reading it throws std::system_error.
    explicit TExtINIFile(std::string fileName);
    TExtINIFile(const TExtINIFile&) = delete;
    TExtINIFile& operator=(const TExtINIFile&) = delete;
    // Writes the file back when it changed; a failure is reported to the log handler only.
    virtual ~TExtINIFile();

    const std::string& FileName() const { return m_fileName; }

    // Writes all sections back when anything changed since reading or the last write. Throws
    // std::system_error on failure; the file on disk is then the old one.
    void UpdateFile();
    // True when the memory copy differs from what was read or last written.
    bool Modified() const;
    // Takes the memory copy as written: neither UpdateFile nor the destructor writes it, so a
    // reader or a writer that failed half-way leaves the file on disk as it was.
    void DiscardChanges();

    // Selects the first section of that name; with create, appends a new empty one when there
    // is none. True when the section existed.
    bool SelectSection(std::string_view section, bool create);

    // The value of the first line of that name; empty when the section has no such line; the
    // default only when the section does not exist.
    std::string ReadString(std::string_view section, std::string_view name,
                           std::string_view defaultValue);
    int ReadInteger(std::string_view section, std::string_view name, int defaultValue);
    // True unless the value is exactly "0" (a missing name reads true); the default when the
    // section does not exist.
    bool ReadBool(std::string_view section, std::string_view name, bool defaultValue);

    // Selects (creating) the section; a non-empty value replaces the name's first line or
    // appends one; an empty value deletes the name's first line.
    void WriteString(std::string_view section, std::string_view name, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view name, int value);
    void WriteBool(std::string_view section, std::string_view name, bool value);

    int SectionCount() const;
    // Empty when the index is outside 0..count-1.
    std::string SectionName(int index) const;
    bool SectionExists(std::string_view section) const;
    // The first section's line list, appended when missing; the current section is kept.
    // Changes made through it are written back like any other.
    platform::TStringList& GetSection(std::string_view section);
    // The first section's lines, or null; for readers.
    const platform::TStringList* FindSection(std::string_view section) const;
    // Removes every section whose name matches the wildcard mask (MatchWildcard).
    void EraseSections(std::string_view mask);

private:
    struct Section {
        std::string name;
        platform::TStringList lines;
        std::uint64_t savedChangeCount = 0;
    };

    Section* Find(std::string_view section) const;
    Section& Append(std::string_view section);
    void Read();
    std::string Render() const;
    void MarkSaved();

    std::string m_fileName;
    std::vector<std::unique_ptr<Section>> m_sections;
    std::string m_currentName;
    Section* m_current = nullptr;
    bool m_structureChanged = false;
};

// An INI file with typed reads that keep a variable's current value as the default, and the
// date-time and binary forms of the configuration objects' sections.
class TConfigINI : public TExtINIFile {
public:
    using TExtINIFile::TExtINIFile;

    void ReadIntegerInto(std::string_view section, std::string_view name, int& value);
    void ReadBoolInto(std::string_view section, std::string_view name, bool& value);
    void ReadStringInto(std::string_view section, std::string_view name, std::string& value);
    // "dd/mm/yyyy hh:nn:ss"; a missing, malformed or impossible value keeps the variable.
    void ReadDateTimeInto(std::string_view section, std::string_view name, TDateTime& value);
    // Outside the valid display range the key is removed.
    void WriteDateTime(std::string_view section, std::string_view name, TDateTime value);
    // Upper-case hexadecimal pairs, first byte first.
    void WriteBinary(std::string_view section, std::string_view name, int count,
                     const std::uint8_t* bytes);
    // Only a value of exactly 2 x count characters (trimmed) is read; otherwise the bytes stay.
    void ReadBinary(std::string_view section, std::string_view name, int count,
                    std::uint8_t* bytes);
};

} // namespace vorlix::storage
