// configbutton.cpp - console buttons and custom-menu entries.
#include "storage/configbutton.h"

namespace vorlix::storage {

// Builds the console's buttons and menu entries and moves them between memory, the configuration
// stream and INI sections. One item table ties each stored name to its field, and the stream and
// INI methods all walk it, so both forms carry the same fields. The default toolbar comes from a
// constant list instead. Only a menu separator gets its caption, "-", on construction.
TConfigButton::TConfigButton(std::int32_t buttonType) : m_ButtonType(buttonType) {
    if (buttonType == kMenuSeparator)
        m_Caption = "-";
}

const TItemTable<TConfigButton>& TConfigButton::StreamItems() {
    using B = TConfigButton;
    // Built on the first call and shared afterwards. A new field is neither loaded nor saved until
    // it has a line here.
    static const TItemTable<B> table = {
        item::Int32("ButtonType", &B::m_ButtonType),
        item::String("Caption", &B::m_Caption),
        item::String("Hint", &B::m_Hint),
        item::Int32("Image", &B::m_Image),
        item::Strings("Script", &B::m_Script),
    };
    return table;
}

TConfigButton TConfigButton::CreateFromStream(TConfigReader& reader) {
    // The type arrives through the table after construction, so the constructor's "-" rule does
    // not run for a loaded separator; its caption must come from the stream.
    TConfigButton b;
    ReadItems(b, StreamItems(), reader);
    return b;
}

void TConfigButton::SaveToStream(TConfigWriter& writer) const {
    WriteItems(*this, StreamItems(), writer);
}

std::shared_ptr<TConfigButton> TConfigButton::CreateCopy(const TConfigButton& source) {
    return std::make_shared<TConfigButton>(source);
}

std::shared_ptr<TConfigButton> TConfigButton::CreateFromINI(std::string_view section,
                                                            TConfigINI& ini) {
    // The type is only a starting value: ButtonType is in the table, so the section can replace
    // it.
    auto button = std::make_shared<TConfigButton>(kToolbarButton);
    ReadItemsINI(*button, StreamItems(), ini, section, "");
    return button;
}

void TConfigButton::SaveToINI(std::string_view section, TConfigINI& ini) const {
    WriteItemsINI(*this, StreamItems(), ini, section, "");
}

// Every call makes new button objects, in the order of the entries, so changing one bar leaves
// later ones untouched.
std::vector<std::shared_ptr<TConfigButton>> DefaultButtonBar() {
    struct Entry {
        const char* caption; // nullptr: a toolbar separator
        int image;
        const char* hint;
        const char* menu;
    };
    static constexpr Entry kEntries[] = {
        {"Server", 0, "Server Properties|Configure the Server Properties", "Server..."},
        {"Mail", 20, "Inbound Mail Policy|Configure the Local Mail System", "Incoming Mail..."},
        {"Delivery", 31, "Mail Delivery Properties|Configure the Mail Delivery System",
         "Outgoing Mail..."},
        {"News", 16, "News Settings|Configure news collection and subscriptions", "News..."},
        {"Dialup", 7, "Dial-up Options|Configure the Dial-up Networking Facilities", "Dial-up..."},
        {nullptr, 0, nullptr, nullptr},
        {"Mailbox", 8, "New Mailbox|Create New User Mailbox", "User Mailbox"},
        {"List", 13, "New List|Create New Mailing List", "Mailing List"},
        {"Archive", 19, "New Archive|Create New Archive", "Mail Archive"},
        {"Group", 15, "New Mail Group|Create New Mail Group", "Mail Group"},
        {nullptr, 0, nullptr, nullptr},
        {"Properties", 34,
         "View/Modify Settings|Edit the settings for the currently selected object",
         "Properties..."},
        {"Delete", 35, "Delete objects|Delete the currently selected objects", "Delete"},
        {"Search", 36, "Search for objects|Search for an object that appears in the tree view",
         "Search for object..."},
    };
    std::vector<std::shared_ptr<TConfigButton>> bar;
    for (const Entry& e : kEntries) {
        // Must come before the text assignments below, since a separator's strings are null and a
        // std::string cannot be assigned from a null pointer.
        if (!e.caption) {
            bar.push_back(std::make_shared<TConfigButton>(TConfigButton::kToolbarSeparator));
            continue;
        }
        auto b = std::make_shared<TConfigButton>(TConfigButton::kToolbarButton);
        b->m_Caption = e.caption;
        b->m_Image = e.image;
        b->m_Hint = e.hint;
        // The menu text goes between the quotes unescaped: "Mail" gets the single script line
        // ConsoleMenuCommand("Incoming Mail...").
        b->m_Script = {std::string("ConsoleMenuCommand(\"") + e.menu + "\")"};
        bar.push_back(std::move(b));
    }
    return bar;
}

} // namespace vorlix::storage
