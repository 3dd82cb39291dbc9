// pfinger.h - the "Finger Record" dialog (TFormPropertiesFinger): one finger client entry's
// account and its three switches. Leaving the account field with a changed text refuses an
// account that another entry has ("A finger client by that name already exists") and checks
// the text as a finger address (user@host); either failure puts the account the dialog opened
// with back. OK writes the entry under the configuration lock, refreshes the tray menu
// ("Finger all Automatic accounts" follows the automatic entries) and saves the configuration.
// Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QCheckBox>
#include <QLineEdit>

#include <memory>
#include <string>

namespace vorlix::storage {
class TConfig;
class TConfigFinger;
} // namespace vorlix::storage

namespace vorlix::console {

inline constexpr const char* kFingerClientExists = "A finger client by that name already exists";

class TFormPropertiesFinger : public TPropertyDialog {
public:
    TFormPropertiesFinger(storage::TConfig& config, std::shared_ptr<storage::TConfigFinger> entry,
                          QWidget* parent = nullptr);

    void LoadSettings() override;
    bool ValidateSettings() override;
    void ApplySettings() override;

    // Leaving EditAccount.
    void EditAccountExit();

    QLineEdit* EditAccount = nullptr;
    QCheckBox* CheckAutomatic = nullptr;
    QCheckBox* CheckDifferences = nullptr;
    QCheckBox* CheckDisplay = nullptr;

private:
    storage::TConfig& m_config;
    std::shared_ptr<storage::TConfigFinger> m_entry;
    std::string m_oldAccount;
};

// Edits the finger entry of the account (found without regard to case); false at once when
// there is none or no configuration. On OK the account holds the entry's new account.
bool EditFingerRecord(std::string& account);

} // namespace vorlix::console
