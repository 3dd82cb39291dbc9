// prouting.h - the routing dialog TFormPropertiesRouting ("Mail Routing Table"): the static
// routes of the outbound routing table, edited as copies, and the records of its MX cache, which
// may be expired. On OK the routes (in row order) and the expired domains are handed to the
// table in one step; the outbound router applies them at the start of its next pass and writes
// the files then, so the dialog saves nothing itself. Cancel changes nothing.
//
// The four number fields reach the route when they lose the focus; every other field at once.
// Main thread only.
#pragma once

#include "console/propdialog.h"
#include "console/virtuallist.h"
#include "mail/outroute.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace vorlix::console {

inline constexpr const char* kRoutingChangesLater =
    "The changes you have made will not take place until the outbound router becomes idle.";

// A static list's row as the routing dialog shows a route: image 1 for an MX route, 2 for a
// local one, 0 otherwise; the address pattern, the hosts joined by ", ", the filter.
void FillRouteListItem(const mail::TMailRoutingEntry& route, QTreeWidgetItem* row);

class TFormPropertiesRouting : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30024;

    explicit TFormPropertiesRouting(mail::TMailRoutingTable& table, QWidget* parent = nullptr);
    ~TFormPropertiesRouting() override;

    void LoadSettings() override;
    void ApplySettings() override;

    // The route of a static row (null for none), and the route being edited.
    static mail::TMailRoutingEntry* RowRoute(QTreeWidgetItem* row);
    mail::TMailRoutingEntry* EditedRoute() const { return m_edited; }
    // The MX records still listed and the domains expired so far.
    const std::vector<mail::TMailRouteMX>& Records() const { return m_records; }
    const std::vector<std::string>& Expired() const { return m_expired; }

    void UpdateControls();
    void ButtonStaticUpClick();
    void ButtonStaticDownClick();
    void ButtonStaticAddClick();
    void ButtonStaticDeleteClick();
    void ButtonFilterClick();
    void ButtonExpireClick();

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetStatic = nullptr;
    QWidget* TabSheetMX = nullptr;
    QTreeWidget* ListViewStatic = nullptr;
    QLineEdit* EditSpec = nullptr;
    QCheckBox* CheckBoxMX = nullptr;
    QCheckBox* CheckBoxLAN = nullptr;
    QLabel* LabelHosts = nullptr;
    QLineEdit* EditMailHosts = nullptr;
    QSpinBox* EditCache = nullptr;
    QSpinBox* EditFreq = nullptr;
    QSpinBox* EditWaiting = nullptr;
    QSpinBox* EditNotify = nullptr;
    QCheckBox* CheckBoxTerminal = nullptr;
    QPushButton* ButtonFilter = nullptr;
    QPushButton* ButtonStaticUp = nullptr;
    QPushButton* ButtonStaticDown = nullptr;
    QPushButton* ButtonStaticAdd = nullptr;
    QPushButton* ButtonStaticDelete = nullptr;
    TVirtualListView* ListViewMX = nullptr;
    QPushButton* ButtonExpire = nullptr;

private:
    void RefreshEditedRow();
    // Swaps two rows' routes and selection marks; the row selected afterwards gets the focus.
    void SwapRows(int a, int b);
    void HostsChanged();
    // A number field left: its value goes into the route.
    void NumberExit(QSpinBox* box);

    mail::TMailRoutingTable& m_table;
    mail::TMailRoutingEntry* m_edited = nullptr;
    std::vector<mail::TMailRouteMX> m_records;
    std::vector<std::string> m_expired;
    bool m_updating = false;
};

// Runs the routing dialog on the server's routing table (nothing when there is none).
void EditMailRoutingTable();

} // namespace vorlix::console
