// templateprops.h - "props.ini" of the templates folder (and of the scripts folder): for each
// template or script a description, the kind of object it belongs to, and the properties it
// declares, each with its allowed values and its notes. The one reader and writer of that
// layout, for the default-template writer, the scripts manager and the property dialogs.
//
// Layout: one section per template or script, named after its file name without extension
// ("bounce", "weekly~list1"), with the keys Description, ClassType ("MAILSLOT", "LIST",
// "MAILBOX", "POP3", "MAILGROUP", "ARCHIVE"; absent for none), Properties (the count) and
// Property0, Property1, ... (the names); each declared property has a section of its own,
// named after the template's section, "/" and the property name, with the keys Options and
// Notes. A name whose own section is missing reads the section of its name before "~".
//
// The whole file is read when the object is made; Save writes it back whole (temporary file,
// fsync, rename), only when something changed. No lock: one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class TExtINIFile;
} // namespace vorlix::storage

namespace vorlix::script {

class TScriptHost;

struct TDeclaredProperty {
    std::string Name;
    // The allowed values, separated by blanks and commas, double quotes protecting a value; a
    // first value "?" stands for free entry, any other first value is the default.
    std::string Options;
    std::string Notes;
};

class TTemplateProperties {
public:
    // The "props.ini" of a folder below the database directory ("templates\", "scripts\"),
    // found through the script host (null: the process's). Throws std::invalid_argument when
    // the host has no database directory.
    static std::unique_ptr<TTemplateProperties> Open(const std::string& folder,
                                                     TScriptHost* host = nullptr);
    // The file at a host path; read when it exists (std::system_error when it cannot be).
    explicit TTemplateProperties(const std::string& hostFileName);
    ~TTemplateProperties();
    TTemplateProperties(const TTemplateProperties&) = delete;
    TTemplateProperties& operator=(const TTemplateProperties&) = delete;

    // The section that holds the entries of a template or script: its own when present, else
    // the one of its name before "~" when present; empty when neither is.
    std::string SectionOf(std::string_view name) const;

    std::string Description(std::string_view name) const;
    std::string ClassType(std::string_view name) const;
    // The declared properties in order (at most kMaxProperties).
    std::vector<TDeclaredProperty> Properties(std::string_view name) const;
    static constexpr int kMaxProperties = 256;

    // Writers change the name's own section, made when missing; an empty text removes the key.
    void SetDescription(std::string_view name, std::string_view description);
    void SetClassType(std::string_view name, std::string_view classType);
    // Replaces the declared properties: the names, the count and each property's section
    // (the sections of properties no longer declared are removed).
    void SetProperties(std::string_view name, const std::vector<TDeclaredProperty>& properties);
    // Removes every section whose name matches the wildcard mask ("list_help~list1*").
    void EraseSections(std::string_view mask);

    bool Modified() const;
    // Writes the file back when it changed; std::system_error leaves the old file in place.
    void Save();

    // The values of an Options text, in order (a comma list: blanks separate as commas do).
    static std::vector<std::string> OptionValues(std::string_view options);

private:
    std::unique_ptr<storage::TExtINIFile> m_ini;
};

} // namespace vorlix::script
