// svcmgr.h - the "Service Manager" (TFormServices): the network services the server runs, of
// eight kinds, edited on a working copy of the configuration's service list (each copy keeping
// its service's identity) and written back as a whole on OK: the configuration's list is
// replaced by copies of the rows in order, the configuration is marked changed and the
// console's "&Start Service" menu is rebuilt. Cancel leaves the configuration's list untouched.
// Running listeners are not restarted here: each takes up its service's new version, or keeps
// its own copy of a removed service until it is stopped.
//
// The property dialog of each kind is found in one table (EditServiceConfig); the HTTP
// service's entry logs that its dialog is not built yet and answers as Cancel until one is set
// (SetServiceDialog). Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QLabel>
#include <QMenu>
#include <QTreeWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vorlix::storage {
class TConfig;
class TServiceConfig;
} // namespace vorlix::storage

namespace vorlix::console {

inline constexpr const char* kRemoveServicesQuestion = "Remove selected services?";

// "Mail Server (SMTP)" ... for the list; "Simple Mail Transport Protocol (SMTP)" ... for the
// "&Add" menu. Empty for a kind outside 0..7.
const char* ServiceCaption(std::int32_t kind);
const char* ServiceMenuCaption(std::int32_t kind);

// A property dialog of a kind: true when confirmed with OK.
using TServiceDialog = std::function<bool(storage::TServiceConfig&)>;
// Replaces the dialog of a kind (tests, and the HTTP service's dialog); empty restores the
// built-in one.
void SetServiceDialog(std::int32_t kind, TServiceDialog dialog);
// Opens the dialog of the configuration's kind on it.
bool EditServiceConfig(storage::TServiceConfig& config);

class TFormServices : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30100;

    explicit TFormServices(storage::TConfig& config, QWidget* parent = nullptr);

    // The working copy of the configuration's list, one row each.
    void LoadSettings() override;
    // The configuration's list replaced by copies of the rows in order.
    void ApplySettings() override;

    // With edit, opens the configuration's dialog first and lists nothing when it is
    // cancelled. Otherwise (or after OK) appends a row.
    void AddServiceItem(std::shared_ptr<storage::TServiceConfig> config, bool edit);
    void AddServiceClick(std::int32_t kind);
    void ButtonCopyClick();
    void ButtonPropertiesClick();
    void ButtonRemoveClick();
    void UpdateButtons();

    // The working copy of a row.
    std::shared_ptr<storage::TServiceConfig> RowConfig(int row) const;
    int RowCount() const { return ListViewServices->topLevelItemCount(); }

    QLabel* LabelCap = nullptr;
    QTreeWidget* ListViewServices = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonCopy = nullptr;
    QPushButton* ButtonProperties = nullptr;
    QPushButton* ButtonRemove = nullptr;
    QMenu* MenuAdd = nullptr;

private:
    storage::TConfig& m_config;
    std::vector<std::shared_ptr<storage::TServiceConfig>> m_rows;
};

// Runs the Service Manager on the server's configuration: true on OK.
bool ShowServiceManager();

} // namespace vorlix::console
