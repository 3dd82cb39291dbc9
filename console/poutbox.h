// poutbox.h - the outbox dialog TFormPropertiesOutbox ("Outbox Properties"): the server-wide
// settings of outgoing mail: the relay hosts, a copy of outgoing mail to a mail slot, when and
// through which name server MX look-ups are made, the explicit address routing table, the number
// of parallel delivery sessions, and the doors to the routing table dialog and the delivery
// failure report. OK writes the settings (one swap of the settings snapshot) and saves the
// configuration; Cancel changes nothing. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

inline constexpr const char* kNoMessagesDispatched = "No messages dispatched yet";

class TFormPropertiesOutbox : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30020;
    // The routing rows' sample of "&Add".
    static constexpr const char* kSampleAddress = "*.example.com";
    static constexpr const char* kSampleHost = "mail.example.com";

    explicit TFormPropertiesOutbox(storage::TConfig& config, QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    void UpdateMXControls();
    void ListRoutingChange();
    void ButtonAddRouteClick();
    void ButtonDeleteRouteClick();
    void ButtonReportClick();

    // A routing row's image: 1 local network, 0 not.
    static int RowImage(const QTreeWidgetItem* row);

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetRemote = nullptr;
    QWidget* TabSheetMX = nullptr;
    QWidget* TabSheetRouting = nullptr;
    QWidget* TabSheetDelivery = nullptr;

    QLineEdit* EditRemoteSMTP = nullptr;
    QLineEdit* EditBackupSMTP = nullptr;
    QCheckBox* CheckForward = nullptr;
    QComboBox* ComboForward = nullptr;
    QLabel* LabelLastDate = nullptr;

    QRadioButton* RadioMXNever = nullptr;
    QRadioButton* RadioMXAlways = nullptr;
    QRadioButton* RadioMXPartial = nullptr;
    QCheckBox* CheckMXPriority = nullptr;
    QCheckBox* CheckMXSingle = nullptr;
    QSpinBox* EditMXTTL = nullptr;
    QRadioButton* RadioMXDefault = nullptr;
    QRadioButton* RadioMXOther = nullptr;
    QComboBox* ComboMXHost = nullptr;

    QTreeWidget* ListRouting = nullptr;
    QLineEdit* EditRoutingAddress = nullptr;
    QLineEdit* EditRoutingHost = nullptr;
    QCheckBox* CheckRoutingLocal = nullptr;
    QPushButton* ButtonAddRoute = nullptr;
    QPushButton* ButtonDeleteRoute = nullptr;
    QPushButton* ButtonRouting = nullptr;

    QLabel* LabelCap2 = nullptr;
    QSpinBox* EditMaxThreads = nullptr;
    QComboBox* ComboDNS = nullptr;
    QPushButton* ButtonRouter = nullptr;
    QPushButton* ButtonReport = nullptr;

private:
    QTreeWidgetItem* AddRoutingRow(const QString& address, const QString& host, int image);
    void SetRowImage(QTreeWidgetItem* row, int image);

    storage::TConfig& m_config;
    bool m_updating = false;
};

// Runs the outbox dialog on the server's configuration; true on OK.
bool EditOutboxProperties();

} // namespace vorlix::console
