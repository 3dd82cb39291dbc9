// psvcbase.h - what the property dialogs of the network services share (SMTP, POP3, NNTP, the
// TCP/IP proxy tunnel, remote logging, finger): the "Service" page (start at start-up, the
// port text, the connection limit 1..999, the idle time-out 30..600 seconds) and the "Access
// Control" page (the access-mode radios, numbered on screen differently from their stored
// values, the firewall memo that takes only address-pattern characters, and "&Edit" for the
// server's local-network list). Each dialog adds its own pages and fields.
//
// Whether the firewall memo can be edited follows the checked access mode: for SMTP and NNTP
// any mode but 0, for the others mode 2 only. OK writes the controls back into the service
// configuration and gives it a new version, so that the running listener takes a fresh copy;
// Cancel leaves it as it was. A stored number outside a spin's range (the NNTP service's idle
// time-out of 3,600 seconds) is kept unless the user changes that spin. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlix::storage {
class TServiceConfig;
}

namespace vorlix::console {

// A number box whose stored value may lie outside its range: shown clamped, written back only
// when the user changed it.
class TKeptSpin {
public:
    void Load(QSpinBox* spin, std::int32_t stored);
    std::int32_t Value() const;

private:
    QSpinBox* m_spin = nullptr;
    std::int32_t m_stored = 0;
    int m_shown = 0;
};

class TFormPropertiesNetService : public TPropertyDialog {
public:
    struct TOptions {
        const char* objectName;
        const char* caption;
        // Mode 3, "4. (3) and machines recently collecting POP3 mail" (SMTP only).
        bool offersPOP3Mode = false;
        // The firewall memo is editable in every mode but 0 (SMTP, NNTP), else in mode 2 only.
        bool firewallUnlessOpen = false;
        // A label above the service page's fields ("%s" becomes the product name); none when
        // null.
        const char* labelCap = nullptr;
    };

    TFormPropertiesNetService(storage::TServiceConfig& config, const TOptions& options,
                              QWidget* parent = nullptr);

    void LoadSettings() override;
    void ApplySettings() override;

    void RadioAccessFirewallClick();
    void ButtonEditLANClick();

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetService = nullptr;
    QWidget* TabSheetAccess = nullptr;
    QLabel* LabelCap = nullptr;
    QCheckBox* CheckStartup = nullptr;
    QLineEdit* EditPort = nullptr;
    QSpinBox* EditConnCount = nullptr;
    QSpinBox* EditIdle = nullptr;
    QButtonGroup* GroupAccess = nullptr;
    QRadioButton* RadioAccessAll = nullptr;
    QRadioButton* RadioAccessFirewall = nullptr;
    QRadioButton* RadioAccessLAN = nullptr;
    QRadioButton* RadioAccessPOP3 = nullptr; // SMTP only
    QPushButton* ButtonEditLAN = nullptr;
    QPlainTextEdit* MemoFirewall = nullptr;

protected:
    // The service page's layout, for a dialog's own fields below the common ones.
    QVBoxLayout* ServiceLayout() const { return m_serviceLayout; }
    // A dialog's own fields, loaded after and written after the common ones.
    virtual void LoadOwn() {}
    virtual void ApplyOwn() {}

    storage::TServiceConfig& m_config;

private:
    TOptions m_options;
    QVBoxLayout* m_serviceLayout = nullptr;
    TKeptSpin m_connections;
    TKeptSpin m_idle;
};

} // namespace vorlix::console
