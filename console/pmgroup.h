// pmgroup.h - the mail-group dialog TFormPropertiesMailGroup ("Mail Group Properties"): one
// group of the mail-group tree with its name, description and the mailbox accounting of its
// members: the period, its report, the sending limits and the mailbox limit with its warning.
// Sizes are shown in kilobytes and stored in bytes.
//
// The name must stay unique in the tree (letter case ignored): leaving the field, or OK, with
// another group's name restores the previous one with a warning. "End Accounting Period" runs
// the accounting of the tree at once for this group, on the main thread, and shows the period
// it moved to.
//
// The group is the tree's live object: the dialog reads it, and writes it on OK, under the
// configuration lock; the caller saves the configuration. Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/configmailgroup.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

inline constexpr const char* kMailGroupExists = "A mail group by that name already exists";

class TFormPropertiesMailGroup : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 20080;
    // Runs the accounting of the tree with this group accounted at once
    // (mail::RunMailGroupAccounting unless a test replaces it).
    using TAccounting = std::function<void(const storage::TMailGroup* accountNow)>;

    TFormPropertiesMailGroup(storage::TConfig& config, std::shared_ptr<storage::TMailGroup> group,
                             QWidget* parent = nullptr);

    void SetAccounting(TAccounting accounting) { m_accounting = std::move(accounting); }

    void LoadSettings() override;
    bool ValidateSettings() override;
    void ApplySettings() override;

    void UpdateEnables();
    // The name rule, on leaving the name and on OK.
    void EditNameExit();
    void ButtonEndPeriodClick();

    QLineEdit* EditName = nullptr;
    QLineEdit* EditDescription = nullptr;
    QCheckBox* CheckInherit = nullptr;
    QLabel* LabelParent = nullptr;
    QCheckBox* CheckAccounting = nullptr;
    QLabel* LabelCurrentPeriod = nullptr;
    QPushButton* ButtonEndPeriod = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetAccounting = nullptr;
    QWidget* TabSheetMailboxes = nullptr;
    std::array<QRadioButton*, 4> RadioPeriod{}; // daily, weekly, monthly, annually
    QDateEdit* EditNextDate = nullptr;
    QTimeEdit* EditNextTime = nullptr;
    QCheckBox* CheckReport = nullptr;
    QComboBox* ComboReport = nullptr;
    QCheckBox* CheckSendLimit = nullptr;
    QSpinBox* EditSendMessages = nullptr;
    QSpinBox* EditSendVolume = nullptr;
    QSpinBox* EditSendMessageSize = nullptr;
    QCheckBox* CheckMailboxLimit = nullptr;
    QSpinBox* EditMailboxLimit = nullptr;
    QCheckBox* CheckWarning = nullptr;
    QSpinBox* EditWarning = nullptr;

private:
    void ShowPeriods();

    storage::TConfig& m_config;
    std::shared_ptr<storage::TMailGroup> m_group;
    TAccounting m_accounting;
    QButtonGroup* m_periodRadios = nullptr;
    std::string m_loadedName;
    std::string m_previousName;
};

// Finds the group by name in the server's tree (letter case ignored, depth first from the
// root), runs the dialog on it and gives back the group's name afterwards (the new one when it
// was changed); true on OK.
bool EditMailGroupProperties(std::string& groupName);

} // namespace vorlix::console
