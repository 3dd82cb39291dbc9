// mailslotfields.h - what the mailslot dialogs (mailbox, postmaster, archive, mailing list)
// share: the rule for a mailslot's name typed in a dialog, the owner and visibility boxes, the
// boxes listing the other mailslots, and the member texts split into addresses.
//
// A name is refused when storage could not keep it as a file name, or when it begins with "."
// or holds ":" (a gateway or store path built from it would climb out of its folder or read as
// absolute). Names already stored keep loading; only a new name typed here is checked.
// Main thread only.
#pragma once

#include <QComboBox>
#include <QLineEdit>

#include "runtime/serverobjects.h"
#include "storage/config.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::console {

inline constexpr const char* kNameAlreadyInUse = "That name is already in use";
inline constexpr const char* kNameNotUsable = "That name cannot be used here";

// Opens the dialog TForm(config, slot) on the running server's mailslot of that name; the name
// follows a rename made there. False without a server, for an unknown name or on Cancel.
template <class TForm> bool EditMailslotWith(std::string& name) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    const auto slot = config->FindMailslot(name);
    if (!slot)
        return false;
    TForm form(*config, slot);
    const bool ok = form.Execute();
    name = slot->Name();
    return ok;
}

// Whether the name may become a mailslot's name.
bool IsAcceptableMailslotName(std::string_view name);

// Leaving the name edit: a blank text gives back the remembered name; a text equal to it
// (letter case ignored) changes nothing; a name that cannot be used or that another mailslot
// has gives back the remembered name after an error box; any other text becomes the remembered
// name.
void MailslotNameExit(const storage::TConfig& config, QLineEdit* edit, std::string& remembered);

// "Private (Owner)", "Protected (LAN)", "Public (Anybody)" with the visibility selected.
void FillVisibilityCombo(QComboBox* combo, std::int32_t visibility);
// The owner box for a mailslot of the type: the choices of TConfig::ListOwnerChoices with
// their user ids, the given user's selected; ReadUserComboBox gives the selected id back
// (the loaded one when nothing is selected).
void FillUserComboBox(const storage::TConfig& config, QComboBox* combo, std::int32_t userId,
                      std::int32_t type);
std::int32_t ReadUserComboBox(const QComboBox* combo, std::int32_t loaded);
// The mailslot names except the excluded one (TConfig::GetMailslotNames) as the box's items.
void FillMailslotNames(const storage::TConfig& config, QComboBox* combo,
                       const std::string& excluded);

// The text's pieces between blanks, commas and semicolons, quotes honoured.
std::vector<std::string> SplitAddressText(std::string_view text);
// Lines (of a memo) joined with ", " and split as SplitAddressText does.
std::vector<std::string> SplitAddressLines(const QString& lines);

} // namespace vorlix::console
