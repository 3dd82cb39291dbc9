// templateprops.cpp - the template property file.
#include "script/templateprops.h"

#include <algorithm>
#include <stdexcept>

#include "script/templts.h"
#include "storage/commalist.h"
#include "storage/extini.h"

namespace vorlix::script {
namespace {

// Index 0 gives "Property0". SetProperties writes these keys and Properties reads them back, so
// both have to count from zero.
std::string PropertyKey(int index) {
    return "Property" + std::to_string(index);
}

// For section "weekly~list1" and property "Color" this gives "weekly~list1/Color". Reading,
// writing and erasing all build the name here, so a change of the separator would orphan the
// sections already in the file.
std::string PropertySection(std::string_view section, std::string_view property) {
    std::string name(section);
    name += '/';
    name += property;
    return name;
}

} // namespace

std::unique_ptr<TTemplateProperties> TTemplateProperties::Open(const std::string& folder,
                                                               TScriptHost* host) {
    TScriptHost& scriptHost = host != nullptr ? *host : DefaultScriptHost();
    // The folder is joined to the file name as it stands, so it has to end with its own separator:
    // "templates\" gives "templates\props.ini".
    const std::string hostPath = scriptHost.HostPath(folder + "props.ini");
    if (hostPath.empty())
        throw std::invalid_argument("No property file in " + folder);
    return std::make_unique<TTemplateProperties>(hostPath);
}

TTemplateProperties::TTemplateProperties(const std::string& hostFileName)
    : m_ini(std::make_unique<storage::TExtINIFile>(hostFileName)) {}

TTemplateProperties::~TTemplateProperties() = default;

std::string TTemplateProperties::SectionOf(std::string_view name) const {
    if (m_ini->SectionExists(name))
        return std::string(name);
    // The cut is at the first "~": for "a~b~c" with no section of its own the next try is "a",
    // never "a~b".
    const std::size_t tilde = name.find('~');
    if (tilde != std::string_view::npos && m_ini->SectionExists(name.substr(0, tilde)))
        return std::string(name.substr(0, tilde));
    return {};
}

namespace {

std::string ValueIn(const storage::TExtINIFile& ini, std::string_view section,
                    std::string_view key) {
    if (section.empty())
        return {};
    const platform::TStringList* lines = ini.FindSection(section);
    return lines != nullptr ? lines->Values(key) : std::string();
}

} // namespace

std::string TTemplateProperties::Description(std::string_view name) const {
    return ValueIn(*m_ini, SectionOf(name), "Description");
}

std::string TTemplateProperties::ClassType(std::string_view name) const {
    return ValueIn(*m_ini, SectionOf(name), "ClassType");
}

std::vector<TDeclaredProperty> TTemplateProperties::Properties(std::string_view name) const {
    std::vector<TDeclaredProperty> properties;
    // The section is resolved once and then used for the keys and for the property sections alike.
    // When "weekly~list1" falls back to "weekly", the options therefore come from "weekly/Color"
    // too.
    const std::string section = SectionOf(name);
    if (section.empty())
        return properties;
    // The count comes from an editable file, so it is capped before the loop: a count of 1000
    // reads Property0 to Property255, and a zero or negative one gives an empty list.
    const int count = std::min(TextToInteger(ValueIn(*m_ini, section, "Properties")),
                               static_cast<std::int32_t>(kMaxProperties));
    for (int i = 0; i < count; ++i) {
        TDeclaredProperty property;
        property.Name = ValueIn(*m_ini, section, PropertyKey(i));
        const std::string own = PropertySection(section, property.Name);
        property.Options = ValueIn(*m_ini, own, "Options");
        property.Notes = ValueIn(*m_ini, own, "Notes");
        properties.push_back(std::move(property));
    }
    return properties;
}

void TTemplateProperties::SetDescription(std::string_view name, std::string_view description) {
    m_ini->WriteString(name, "Description", description);
}

void TTemplateProperties::SetClassType(std::string_view name, std::string_view classType) {
    m_ini->WriteString(name, "ClassType", classType);
}

void TTemplateProperties::SetProperties(std::string_view name,
                                        const std::vector<TDeclaredProperty>& properties) {
    // The old declarations of the name's own section go first.
    const int oldCount = std::min(TextToInteger(ValueIn(*m_ini, name, "Properties")),
                                  static_cast<std::int32_t>(kMaxProperties));
    for (int i = 0; i < oldCount; ++i) {
        // The old name has to be read before its key is blanked below, since it is the only way to
        // find the property's section.
        const std::string old = ValueIn(*m_ini, name, PropertyKey(i));
        const std::string oldSection = PropertySection(name, old);
        // EraseSections takes a wildcard mask, so a property name holding "*" or "?" could match
        // the sections of other properties. Such a section only has its two keys emptied.
        if (old.find_first_of("*?") == std::string::npos) {
            // The new declarations are written after this loop, so a property that keeps its name
            // loses its old section here and gets a fresh one below.
            m_ini->EraseSections(oldSection);
        } else if (m_ini->SectionExists(oldSection)) {
            m_ini->WriteString(oldSection, "Options", "");
            m_ini->WriteString(oldSection, "Notes", "");
        }
        m_ini->WriteString(name, PropertyKey(i), "");
    }
    // The same cap as in the reader: of 300 properties the first 256 are stored and the count says
    // 256. With none, the count is written as empty text, which removes the key.
    const int count = std::min(static_cast<int>(properties.size()), kMaxProperties);
    m_ini->WriteString(name, "Properties", count > 0 ? std::to_string(count) : std::string());
    for (int i = 0; i < count; ++i) {
        const TDeclaredProperty& property = properties[static_cast<std::size_t>(i)];
        m_ini->WriteString(name, PropertyKey(i), property.Name);
        const std::string own = PropertySection(name, property.Name);
        m_ini->WriteString(own, "Options", property.Options);
        m_ini->WriteString(own, "Notes", property.Notes);
    }
}

void TTemplateProperties::EraseSections(std::string_view mask) {
    m_ini->EraseSections(mask);
}

bool TTemplateProperties::Modified() const {
    return m_ini->Modified();
}

void TTemplateProperties::Save() {
    m_ini->UpdateFile();
}

std::vector<std::string> TTemplateProperties::OptionValues(std::string_view options) {
    return storage::ReadCommaList(options);
}

} // namespace vorlix::script
