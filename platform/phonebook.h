// phonebook.h - the phone book of the command dial-up back-end: a text file in INI form, one
// section per entry ("[Provider]") holding the values "Connect" and "HangUp" (command lines,
// run without a shell), "Interface" (the network interface the connection brings up, such as
// "ppp0") and "PhoneNumber". Section and value names compare without letter case; blanks
// around names and values are ignored. Lines the book does not know (comments, other values)
// are kept when an entry is written.
//
// The commands run as the server, so Load refuses (621) a file that is not a regular file,
// that belongs to another user than the server's own or root, or that others than its owner
// may write. Save replaces the file atomically; a new one is made readable by its owner only.
// The default book is "phonebook" in the registry folder.
#pragma once

#include "platform/dialup.h"
#include "platform/stringlist.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::platform {

class TPhoneBook {
public:
    // "phonebook" in the registry folder.
    static std::string DefaultPath();
    // A name a section can hold: not empty, no blanks at either end, no "[", "]" or control
    // characters, at most 256 characters.
    static bool IsValidEntryName(std::string_view name);
    // A value a line can hold: no control characters.
    static bool IsValidValue(std::string_view value);

    // Reads the book at path; a missing file is an empty book. 0, or 621 when the file may not
    // be used (above) or cannot be read.
    int Load(const std::string& path);
    // Writes the book back to the path it was loaded from: 0, or 624.
    int Save() const;

    const std::string& Path() const { return m_path; }
    std::vector<std::string> EntryNames() const;
    // The entry's values; false when there is no such entry.
    bool Find(std::string_view entry, TRasEntryProperties& properties) const;
    // Sets the entry's values (an empty value removes its line), appending the entry when new.
    // The name and values must be valid.
    void SetEntry(std::string_view entry, const TRasEntryProperties& properties);

private:
    struct TSection {
        std::string name;
        std::unique_ptr<TStringList> lines;
    };
    int SectionIndex(std::string_view entry) const; // -1 when there is none

    std::string m_path;
    TStringList m_preamble; // lines before the first section
    std::vector<TSection> m_sections;
};

} // namespace vorlix::platform
