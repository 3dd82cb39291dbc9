// newgroup.h - the create dialog "Create a new news group" (TFormCreateNewsGroup): a name and
// whether the group is local. OK refuses, with a warning that keeps the dialog open, a name a
// configured group has (letter case ignored) and an invalid one: empty, with a character other
// than letters, digits, "-", "." and "_", or one that would not stay a single store folder
// (beginning or ending with ".", or holding ".."). Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/confignews.h"

#include <QCheckBox>
#include <QLineEdit>

#include <memory>
#include <string>
#include <string_view>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

inline constexpr const char* kNewsgroupExists = "A news group by that name already exists";
inline constexpr const char* kNewsgroupInvalid = "The news group name is invalid";

// Whether the (trimmed) name may name a newsgroup.
bool IsValidNewsgroupName(std::string_view name);

class TFormCreateNewsGroup : public TPropertyDialog {
public:
    explicit TFormCreateNewsGroup(storage::TConfig& config, QWidget* parent = nullptr);

    // The checks of "&OK" (ButtonOKClick): the warnings above; the trimmed name put back.
    bool ValidateSettings() override;

    QLineEdit* EditName = nullptr;
    QCheckBox* CheckLocal = nullptr;

private:
    storage::TConfig& m_config;
};

// Runs the dialog on the server's configuration; on OK a new group with the lower-cased name
// and the default settings (local when asked), which the caller adds; null otherwise.
std::shared_ptr<storage::TConfigNewsgroup> CreateNewsgroupDialog();
// The group the dialog's fields make (the step after OK).
std::shared_ptr<storage::TConfigNewsgroup> NewNewsgroup(storage::TConfig& config,
                                                        std::string_view name, bool local);

} // namespace vorlix::console
