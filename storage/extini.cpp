// extini.cpp - in-memory INI files.
#include "storage/extini.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "platform/files.h"
#include "storage/dates.h"
#include "storage/misc.h"

namespace vorlix::storage {
namespace {

// The name of a value line, when the line is one.
bool LineName(const std::string& line, std::string_view& name) {
    // The name is everything before the first "=", spaces included. It is a view into line, so the
    // string must outlive it.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    name = std::string_view(line).substr(0, eq);
    return true;
}

int FindValueLine(const platform::TStringList& lines, std::string_view name) {
    const int count = lines.GetCount();
    // The first match wins, so a later line with the same name is never read or changed through
    // here.
    for (int i = 0; i < count; ++i) {
        const std::string line = lines.Get(i);
        std::string_view lineName;
        if (LineName(line, lineName) && platform::SameText(lineName, name))
            return i;
    }
    return -1;
}

void CheckKeyName(std::string_view name) {
    // Each of these would change how the line reads back: "a=b" with the value "c" would be stored
    // as "a=b=c" and read as key "a", a line break would split the entry, and a leading "[" could
    // turn it into a section header.
    if (name.find_first_of("=\r\n") != std::string_view::npos || (!name.empty() && name[0] == '['))
        throw std::invalid_argument("INI key name \"" + std::string(name) + "\" is not allowed");
}

void CheckSectionName(std::string_view section) {
    // An empty name would be written as "[]", which Read does not take for a header.
    if (section.empty() || section.find_first_of("\r\n") != std::string_view::npos)
        throw std::invalid_argument("INI section name \"" + std::string(section) +
                                    "\" is not allowed");
}

} // namespace

TExtINIFile::TExtINIFile(std::string fileName) : m_fileName(std::move(fileName)) {
    const std::string folder = platform::ParentFolder(m_fileName);
    if (!folder.empty() && folder != ".")
        platform::MakeFolderTree(folder);
    if (platform::FileExists(m_fileName))
        Read();
    // Loading appends sections, which sets the structure flag. Without this call a file that was
    // only opened would be written again on destruction.
    MarkSaved();
}

TExtINIFile::~TExtINIFile() {
    try {
        // Pending changes are saved here. The exception is caught and logged because one that
        // leaves a destructor ends the program.
        UpdateFile();
    } catch (const std::exception& e) {
        LogStorageException(e.what(), "Writing " + m_fileName);
    }
}

void TExtINIFile::Read() {
    platform::TStringList lines;
    lines.SetText(platform::ReadWholeFile(m_fileName));
    Section* section = nullptr;
    const int count = lines.GetCount();
    for (int i = 0; i < count; ++i) {
        const std::string line = lines.Get(i);
        // A header needs at least one character besides the brackets. Lines before the first
        // header are not kept, so a later write leaves them out. Two headers with the same name
        // stay two sections, and Find gives the first.
        if (line.size() > 2 && line[0] == '[') {
            const std::string trimmed = Trim(line);
            section = &Append(trimmed.substr(1, trimmed.size() - 2));
        } else if (section != nullptr) {
            section->lines.Add(line);
        }
    }
}

std::string TExtINIFile::Render() const {
    std::string text;
    for (const auto& section : m_sections) {
        text += '[';
        text += section->name;
        text += "]\r\n";
        const int count = section->lines.GetCount();
        for (int i = 0; i < count; ++i) {
            const std::string line = section->lines.Get(i);
            // Blank lines are dropped and one is put after each section, so repeated loading and
            // saving doesn't pile them up. Other lines are written as they stand, with or without
            // a "=".
            if (Trim(line).empty())
                continue;
            text += line;
            text += "\r\n";
        }
        text += "\r\n";
    }
    return text;
}

void TExtINIFile::MarkSaved() {
    // Records each list's change counter, so edits made directly through the reference from
    // GetSection are noticed later as well.
    for (auto& section : m_sections)
        section->savedChangeCount = section->lines.ChangeCount();
    m_structureChanged = false;
}

bool TExtINIFile::Modified() const {
    if (m_structureChanged)
        return true;
    for (const auto& section : m_sections)
        if (section->lines.ChangeCount() != section->savedChangeCount)
            return true;
    return false;
}

void TExtINIFile::DiscardChanges() {
    // The edited values stay in memory; they just no longer count as a reason to write. A later
    // change makes the whole content go out, these edits included.
    MarkSaved();
}

void TExtINIFile::UpdateFile() {
    if (!Modified())
        return;
    // MarkSaved must come after the write: if writing throws, the changes still count as unsaved
    // and the next call tries again.
    platform::WriteFileAtomic(m_fileName, Render());
    MarkSaved();
}

TExtINIFile::Section* TExtINIFile::Find(std::string_view section) const {
    for (const auto& s : m_sections)
        if (platform::SameText(s->name, section))
            return s.get();
    return nullptr;
}

TExtINIFile::Section& TExtINIFile::Append(std::string_view section) {
    // Sections are held by pointer so that their addresses, m_current among them, stay valid when
    // the vector grows. The name is not checked here, nor whether it already exists.
    m_sections.push_back(std::make_unique<Section>());
    Section& s = *m_sections.back();
    s.name = std::string(section);
    m_structureChanged = true;
    return s;
}

bool TExtINIFile::SelectSection(std::string_view section, bool create) {
    // Spares the search when calls stay in one section. EraseSections has to clear m_current for
    // this shortcut to hold.
    if (m_current != nullptr && platform::SameText(m_currentName, section))
        return true;
    if (Section* found = Find(section)) {
        m_current = found;
        m_currentName = found->name;
        return true;
    }
    if (create) {
        CheckSectionName(section);
        m_current = &Append(section);
        m_currentName = m_current->name;
    }
    // Also reached after a section was created, so true means that it existed before. When nothing
    // was found or created, m_current still points to the section used earlier; callers must test
    // the result before using it.
    return false;
}

std::string TExtINIFile::ReadString(std::string_view section, std::string_view name,
                                    std::string_view defaultValue) {
    // The default stands in for a missing section only; a missing key in an existing section gives
    // an empty string.
    if (!SelectSection(section, false))
        return std::string(defaultValue);
    const int index = FindValueLine(m_current->lines, name);
    if (index < 0)
        return std::string();
    const std::string line = m_current->lines.Get(index);
    // Cuts at the first "=", so a value may contain more of them, and its spaces are kept.
    return line.substr(line.find('=') + 1);
}

int TExtINIFile::ReadInteger(std::string_view section, std::string_view name, int defaultValue) {
    if (!SelectSection(section, false))
        return defaultValue;
    return StrToIntDef(ReadString(section, name, ""), defaultValue);
}

bool TExtINIFile::ReadBool(std::string_view section, std::string_view name, bool defaultValue) {
    if (!SelectSection(section, false))
        return defaultValue;
    // Only the exact text "0" reads as false.
    return ReadString(section, name, "") != "0";
}

void TExtINIFile::WriteString(std::string_view section, std::string_view name,
                              std::string_view value) {
    // Checked before the section is selected, so a refused name doesn't leave a new empty section
    // behind.
    CheckKeyName(name);
    SelectSection(section, true);
    platform::TStringList& lines = m_current->lines;
    const int index = FindValueLine(lines, name);
    // An empty value is stored by removing the key, which ReadString reports as the same empty
    // string.
    if (value.empty()) {
        if (index >= 0)
            lines.Delete(index);
        return;
    }
    std::string line(name);
    line += '=';
    // Each CR or LF becomes a space so that the value stays on one line: "a\r\nb" is stored with
    // two spaces.
    for (char c : value)
        line += (c == '\r' || c == '\n') ? ' ' : c;
    // An identical line is left alone, so writing the same value again doesn't mark the file as
    // modified.
    if (index < 0)
        lines.Add(line);
    else if (lines.Get(index) != line)
        lines.Put(index, line);
}

void TExtINIFile::WriteInteger(std::string_view section, std::string_view name, int value) {
    WriteString(section, name, std::to_string(value));
}

void TExtINIFile::WriteBool(std::string_view section, std::string_view name, bool value) {
    WriteString(section, name, value ? "1" : "0");
}

int TExtINIFile::SectionCount() const {
    return static_cast<int>(m_sections.size());
}

std::string TExtINIFile::SectionName(int index) const {
    if (index < 0 || index >= SectionCount())
        return std::string();
    return m_sections[index]->name;
}

bool TExtINIFile::SectionExists(std::string_view section) const {
    return Find(section) != nullptr;
}

platform::TStringList& TExtINIFile::GetSection(std::string_view section) {
    // Unlike SelectSection this leaves the current section as it was. The reference stays good
    // until the section is erased.
    if (Section* found = Find(section))
        return found->lines;
    CheckSectionName(section);
    return Append(section).lines;
}

const platform::TStringList* TExtINIFile::FindSection(std::string_view section) const {
    const Section* found = Find(section);
    return found ? &found->lines : nullptr;
}

void TExtINIFile::EraseSections(std::string_view mask) {
    // Goes backward because erasing moves the later sections down; going forward would skip the
    // one after each erased section.
    for (int i = SectionCount() - 1; i >= 0; --i) {
        if (!MatchWildcard(m_sections[i]->name, mask))
            continue;
        // Must be cleared before the section is destroyed, or SelectSection would match the old
        // name and hand out a dangling pointer.
        if (m_sections[i].get() == m_current) {
            m_current = nullptr;
            m_currentName.clear();
        }
        m_sections.erase(m_sections.begin() + i);
        m_structureChanged = true;
    }
}

// ---- TConfigINI --------------------------------------------------------------------------

void TConfigINI::ReadIntegerInto(std::string_view section, std::string_view name, int& value) {
    // The variable's present value serves as the default.
    value = ReadInteger(section, name, value);
}

void TConfigINI::ReadBoolInto(std::string_view section, std::string_view name, bool& value) {
    value = ReadBool(section, name, value);
}

void TConfigINI::ReadStringInto(std::string_view section, std::string_view name,
                                std::string& value) {
    value = ReadString(section, name, value);
}

void TConfigINI::ReadDateTimeInto(std::string_view section, std::string_view name,
                                  TDateTime& value) {
    try {
        value = ParseDateTimeDMY(ReadString(section, name, ""), value);
    } catch (const EConvertError&) {
        // A date or time that does not exist ("31/02/2024") keeps the variable, like any
        // other malformed value.
    }
}

void TConfigINI::WriteDateTime(std::string_view section, std::string_view name, TDateTime value) {
    WriteString(section, name, FormatDateTimeDMY(value));
}

void TConfigINI::WriteBinary(std::string_view section, std::string_view name, int count,
                             const std::uint8_t* bytes) {
    std::string text;
    // Two digits and the terminating zero. The bytes 0A and FF give "0AFF"; a count of 0 gives an
    // empty text, which removes the key.
    char pair[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(bytes[i]));
        text += pair;
    }
    WriteString(section, name, text);
}

void TConfigINI::ReadBinary(std::string_view section, std::string_view name, int count,
                            std::uint8_t* bytes) {
    const std::string text = Trim(ReadString(section, name, ""));
    // The text must have exactly two digits for each byte, otherwise the buffer is left untouched.
    // The sign is tested first because a negative count would turn into a huge size in the cast.
    if (count < 0 || text.size() != static_cast<std::size_t>(count) * 2)
        return;
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(HexToInt(std::string_view(text).substr(2 * i, 2)));
}

} // namespace vorlix::storage
