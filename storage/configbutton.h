// configbutton.h - console buttons and custom-menu entries (TConfigButton): their fields,
// the default button bar, their stream records and INI form. The console runs a button's
// script; the automatic scripts are autoscript.h.
#pragma once

#include "storage/configini.h"
#include "storage/configrecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {

class TConfigButton {
public:
    // Button types.
    static constexpr std::int32_t kToolbarButton = 0;
    static constexpr std::int32_t kMenuEntry = 1;
    static constexpr std::int32_t kToolbarSeparator = 2;
    static constexpr std::int32_t kMenuSeparator = 3;

    // Creation values: caption "-" for a menu separator, else empty.
    explicit TConfigButton(std::int32_t buttonType = kToolbarButton);

    static TConfigButton CreateFromStream(TConfigReader& reader);
    void SaveToStream(TConfigWriter& writer) const;
    static const TItemTable<TConfigButton>& StreamItems();

    // Type, caption, hint, image and the script lines of the source.
    static std::shared_ptr<TConfigButton> CreateCopy(const TConfigButton& source);
    // "ButtonType", "Caption", "Hint", "Image" and "Script" (the INI list form); a missing key
    // leaves 0 or empty.
    static std::shared_ptr<TConfigButton> CreateFromINI(std::string_view section, TConfigINI& ini);
    void SaveToINI(std::string_view section, TConfigINI& ini) const;

    std::int32_t m_ButtonType = kToolbarButton;
    std::string m_Caption;
    std::string m_Hint; // tooltip "|" status-bar text
    std::int32_t m_Image = 0;
    TConfigLines m_Script;
};

// The 14 entries of the default button bar, in order.
std::vector<std::shared_ptr<TConfigButton>> DefaultButtonBar();

} // namespace vorlix::storage
