// pfirewal.h - the "Network Firewall" dialog (TFormPropertiesFirewall): the configuration's
// global firewall switch and its six address lists (Global, SMTP, POP3, NNTP, Finger, Log),
// one tab each. Entries are added as "127.0.0.1" and edited in place; an edited entry that is
// not four dotted parts, or holds a character other than digits, "." and "*", is refused with
// an error box and keeps its previous text. While the focus is in the lists, Enter ends an edit
// instead of pressing OK. OK writes the switch and the six lists; Cancel changes nothing. Main
// thread only.
#pragma once

#include "console/propdialog.h"

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>

#include <array>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

inline constexpr const char* kFirewallNotDotted =
    "Each entry must be an IP address (or mask) in dotted notation (i.e. xxx.xxx.xxx.xxx)";
inline constexpr const char* kFirewallNotNumbers =
    "IP addresses are a set of four numerical values (from 0 to 255) separated by points ('.').  "
    "You may also use the wildcard '*' in place of a value (e.g. 194.222.*.*)";
inline constexpr const char* kFirewallNewEntry = "127.0.0.1";

// A list view's captions in order, and a list view filled with one item per line.
std::vector<std::string> ListViewLines(const QListWidget* list);
void FillListView(QListWidget* list, const std::vector<std::string>& lines);

class TFormPropertiesFirewall : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 21800;
    static constexpr int kLists = 6;

    explicit TFormPropertiesFirewall(storage::TConfig& config, QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    // The list of the selected tab.
    QListWidget* CurrentList() const;
    void NewEntryClick();
    void DeleteSelectedClick();
    void ClearAllClick();
    void EditEntryClick();
    // After an in-place edit: the two checks, the previous text back on a refusal.
    void EntryEdited(QListWidgetItem* item);

    QCheckBox* CheckEnable = nullptr;
    QTabWidget* PageControl = nullptr;
    std::array<QListWidget*, kLists> ListViews{};
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonDelete = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* MNewEntry = nullptr;
    QAction* MDeleteSelected = nullptr;
    QAction* MClearAll = nullptr;
    QAction* MEditEntry = nullptr;
    QAction* MExport = nullptr;
    QAction* MImport = nullptr;

private:
    void FocusChanged(QWidget* now);
    QListWidgetItem* NewItem(QListWidget* list, const std::string& text);

    storage::TConfig& m_config;
    bool m_restoring = false;
};

// Runs the dialog on the server's configuration: true on OK.
bool EditFirewall();

} // namespace vorlix::console
