// phonebook.cpp - reading and writing the command back-end's phone book.
#include "platform/phonebook.h"

#include "platform/files.h"
#include "platform/registry.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlix::platform {
namespace {

// Counted in bytes; a name of exactly 256 still passes IsValidEntryName.
constexpr std::size_t kMaxEntryName = 256;

// Strips spaces and tabs only, so a carriage return stays. The result is a view into the caller's
// text and must not outlive it. For " a b\t", first is 1 and last is 3, which gives the 3
// characters "a b".
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool HasControl(std::string_view text) {
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
        // control characters, so UTF-8 text would be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// The section name of a header line ("[name]"), or nothing.
std::optional<std::string> HeaderName(std::string_view line) {
    const std::string_view text = Trimmed(line);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    // Blanks inside the brackets go too: "[ Office ]" yields "Office". "[]" yields an empty name,
    // which still starts a section but is left out by EntryNames.
    return std::string(Trimmed(text.substr(1, text.size() - 2)));
}

// The index of the value line of that name, or -1.
int ValueLine(const TStringList& lines, std::string_view name) {
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = lines.Get(i);
        const std::size_t equals = line.find('=');
        // Names match ignoring case, and the first matching line wins. A line without "=" is
        // passed over.
        if (equals != std::string::npos && SameText(Trimmed(line.substr(0, equals)), name))
            return i;
    }
    return -1;
}

std::string Value(const TStringList& lines, std::string_view name) {
    const int index = ValueLine(lines, name);
    if (index < 0)
        return {};
    const std::string line = lines.Get(index);
    // Cuts at the first "=", so "Connect=a=b" gives "a=b".
    return std::string(Trimmed(std::string_view(line).substr(line.find('=') + 1)));
}

// An empty value removes the line, because Value returns the same empty string for a missing line
// and an empty one.
void SetValue(TStringList& lines, std::string_view name, const std::string& value) {
    const int index = ValueLine(lines, name);
    if (value.empty()) {
        if (index >= 0)
            lines.Delete(index);
        return;
    }
    const std::string line = std::string(name) + "=" + value;
    if (index >= 0) {
        lines.Put(index, line);
        return;
    }
    // After the section's last non-blank line, so that a blank line before the next section
    // stays where it is.
    int at = lines.Count();
    while (at > 0 && Trimmed(lines.Get(at - 1)).empty())
        --at;
    // With "Connect=x" and one blank line, at drops from 2 to 1, so the new line lands between
    // them.
    lines.Insert(at, line);
}

} // namespace

std::string TPhoneBook::DefaultPath() {
    return JoinPath(RegistryFolder(), "phonebook");
}

bool TPhoneBook::IsValidEntryName(std::string_view name) {
    // Outer blanks are refused because HeaderName trims them on reading, and the entry would come
    // back under another name.
    return !name.empty() && name.size() <= kMaxEntryName && Trimmed(name) == name &&
           !HasControl(name) && name.find_first_of("[]") == std::string_view::npos;
}

bool TPhoneBook::IsValidValue(std::string_view value) {
    // A line break in a value would split it into two lines of the file. Tabs are refused as well;
    // an empty value passes.
    return !HasControl(value);
}

// Both lists are emptied before the file is opened, so a failed load leaves an empty book. The
// path is kept for Save.
int TPhoneBook::Load(const std::string& path) {
    m_path = path;
    m_preamble.Clear();
    m_sections.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO; O_NOFOLLOW makes it fail when the last
    // path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A file that does not exist yet counts as an empty book, not as an error.
    if (fd < 0)
        return errno == ENOENT ? 0 : RAS_ERROR_CANNOT_OPEN_PHONEBOOK;
    struct stat st {};
    // Accepts a regular file owned by the effective user or root that neither group nor others may
    // write: mode 0644 passes, 0664 does not.
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        (st.st_uid == ::geteuid() || st.st_uid == 0) &&
                        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    ::close(fd);
    if (!usable)
        return RAS_ERROR_CANNOT_OPEN_PHONEBOOK;
    std::string text;
    try {
        text = ReadWholeFile(path);
    } catch (const std::exception&) {
        return RAS_ERROR_CANNOT_OPEN_PHONEBOOK;
    }
    TStringList lines;
    lines.SetText(text);
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = lines.Get(i);
        if (auto name = HeaderName(line)) {
            m_sections.push_back({std::move(*name), std::make_unique<TStringList>()});
        } else if (m_sections.empty()) {
            // Lines before the first header are kept so that Save can write them back ahead of the
            // sections.
            m_preamble.Add(line);
        } else {
            m_sections.back().lines->Add(line);
        }
    }
    return 0;
}

// Rebuilds the whole text in stored order, so lines this class does not interpret survive. Headers
// are written anew as "[name]", without the blanks they may have had.
int TPhoneBook::Save() const {
    std::string text;
    for (int i = 0; i < m_preamble.Count(); ++i)
        text += m_preamble.Get(i) + "\n";
    for (const TSection& section : m_sections) {
        text += "[" + section.name + "]\n";
        for (int i = 0; i < section.lines->Count(); ++i)
            text += section.lines->Get(i) + "\n";
    }
    try {
        WriteFileAtomic(m_path, text);
    } catch (const std::exception&) {
        return RAS_ERROR_CANNOT_WRITE_PHONEBOOK;
    }
    return 0;
}

std::vector<std::string> TPhoneBook::EntryNames() const {
    std::vector<std::string> names;
    for (const TSection& section : m_sections) {
        bool seen = false;
        for (const std::string& name : names)
            seen = seen || SameText(name, section.name);
        // Sections whose names differ only in case are listed once, in the spelling of the first,
        // which is also the one SectionIndex finds.
        if (!seen && !section.name.empty())
            names.push_back(section.name);
    }
    return names;
}

int TPhoneBook::SectionIndex(std::string_view entry) const {
    for (std::size_t i = 0; i < m_sections.size(); ++i) {
        if (SameText(m_sections[i].name, entry))
            return static_cast<int>(i);
    }
    return -1;
}

// When the entry is not found, properties is left untouched; otherwise all four fields are
// overwritten, with empty strings for missing lines.
bool TPhoneBook::Find(std::string_view entry, TRasEntryProperties& properties) const {
    const int index = SectionIndex(entry);
    if (index < 0)
        return false;
    const TStringList& lines = *m_sections[static_cast<std::size_t>(index)].lines;
    properties.phoneNumber = Value(lines, "PhoneNumber");
    properties.connect = Value(lines, "Connect");
    properties.hangUp = Value(lines, "HangUp");
    properties.interfaceName = Value(lines, "Interface");
    return true;
}

// Updates the first section of that name or appends a new one. Other lines of an existing section
// stay, and so does its header's spelling. The change is in memory until Save.
void TPhoneBook::SetEntry(std::string_view entry, const TRasEntryProperties& properties) {
    int index = SectionIndex(entry);
    if (index < 0) {
        // A blank line between the last entry and the new one.
        TStringList& last = m_sections.empty() ? m_preamble : *m_sections.back().lines;
        // An empty list gets no blank line, so a new book does not start with one.
        if (last.Count() > 0 && !Trimmed(last.Get(last.Count() - 1)).empty())
            last.Add("");
        m_sections.push_back({std::string(entry), std::make_unique<TStringList>()});
        index = static_cast<int>(m_sections.size()) - 1;
    }
    TStringList& lines = *m_sections[static_cast<std::size_t>(index)].lines;
    SetValue(lines, "Connect", properties.connect);
    SetValue(lines, "HangUp", properties.hangUp);
    SetValue(lines, "Interface", properties.interfaceName);
    SetValue(lines, "PhoneNumber", properties.phoneNumber);
}

} // namespace vorlix::platform
