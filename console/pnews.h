// pnews.h - the news dialog "News Properties" (TFormPropertiesNews): the news collection
// switch, the news hosts with their state images, the default host, and the ways to the
// subscriptions window (the console's ShowSubscriptions entry, console/consoledialogs.h) and
// the default newsgroup settings.
//
// The list holds a copy of each host; nothing configured changes before OK, and Cancel leaves
// the hosts as they were. Each copy remembers the host it came from, so OK (under the
// configuration lock) writes the dialog's fields into the hosts that stay, adds the new ones
// and removes the deleted ones: a host object a running exchange holds stays valid, and the
// status the exchange writes meanwhile (Error, LastCollection, LastAttempt) is kept. A host
// whose exchange runs (Collecting) is never deleted. OK then saves the configuration and brings
// the main form's tray menu in line (UpdateTrayMenu, console/openwindows.h); the console's own
// menus look at the settings whenever they open.
// Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/confignews.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

// The state image of a host in the list: 4/5 after an error, 0/1 active, 2/3 inactive (the
// higher one with LAN).
int NewsHostImage(const storage::TConfigNewsHost& host);
// The picture of a state image (0 to 5; null outside), drawn once.
inline constexpr int kNewsHostImages = 6;
QIcon NewsHostIcon(int image);

class TFormPropertiesNews : public TPropertyDialog {
public:
    static constexpr const char* kNoServersText =
        "You have not yet defined any news servers from which to collect news articles.  "
        "Select the \"News Servers\" tab to add a new server now.";
    static constexpr const char* kCollectionActive =
        "Cannot modify subscriptions while news collection is in progress";
    static constexpr const char* kDeleteQuestion = "Delete selected news hosts?";
    // The item's data roles: the state image (int).
    static constexpr int kImageRole = Qt::UserRole + 1;

    explicit TFormPropertiesNews(storage::TConfig& config, QWidget* parent = nullptr);
    ~TFormPropertiesNews() override;

    void LoadSettings() override;
    void ApplySettings() override;

    // The list's copy of the item's host.
    storage::TConfigNewsHost& HostOf(QTreeWidgetItem* item);

    void RefreshList();
    void ListHostsChange();
    void ButtonAddClick();
    void ButtonPropertiesClick();
    void ButtonDeleteClick();
    void ListHostsEdited(QTreeWidgetItem* item);
    void ComboDefaultChange();
    void ButtonSubscriptionsClick();
    void ButtonDefaultsClick();

    std::string DefaultHostName;

    QTabWidget* PageControl = nullptr;
    QCheckBox* CheckNewsActive = nullptr;
    QLabel* LabelNoServers = nullptr;
    QLabel* LabelServers = nullptr;
    QComboBox* ComboDefault = nullptr;
    QTreeWidget* ListViewHosts = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonProperties = nullptr;
    QPushButton* ButtonDelete = nullptr;
    QPushButton* ButtonSubscriptions = nullptr;
    QPushButton* ButtonDefaults = nullptr;

private:
    struct TRow {
        std::shared_ptr<storage::TConfigNewsHost> Copy;
        std::shared_ptr<storage::TConfigNewsHost> Source; // null for a new host
    };
    TRow* RowOf(QTreeWidgetItem* item);
    QTreeWidgetItem* AddItem(TRow row);
    void ShowItem(QTreeWidgetItem* item);

    storage::TConfig& m_config;
    std::vector<std::unique_ptr<TRow>> m_rows;
    bool m_loading = false;
};

// Creates, runs and frees the news dialog on the server's configuration; true on OK.
bool EditNewsProperties();

} // namespace vorlix::console
