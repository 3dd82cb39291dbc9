// pprxysvc.h - the "TCP/IP Proxy Tunnel" dialog (TFormPropertiesProxyTunnel): the common service
// and access pages (the firewall memo editable only in mode 2) and the "Proxy" page: the remote
// server and port, and what to do while the server is offline (nothing, dial up with the
// tunnel's own dial-up settings, or use an alternate local server and port). The dial-up
// settings are edited on a copy of the tunnel's schedule, which takes the schedule's place on
// OK only. Main thread only.
#pragma once

#include "console/psvcbase.h"
#include "storage/configschedule.h"

#include <memory>

namespace vorlix::storage {
class TProxyServiceConfig;
}

namespace vorlix::console {

class TFormPropertiesProxyTunnel : public TFormPropertiesNetService {
public:
    explicit TFormPropertiesProxyTunnel(storage::TProxyServiceConfig& config,
                                        QWidget* parent = nullptr);

    void RadioLANClick();
    void ButtonDialupSettingsClick();
    // The schedule the dialog edits (a copy of the tunnel's).
    storage::TSchedule& EditedSchedule() { return m_schedule; }

    QWidget* TabSheetProxy = nullptr;
    QLineEdit* EditRemoteServer = nullptr;
    QLineEdit* EditRemotePort = nullptr;
    QButtonGroup* GroupFallback = nullptr;
    QRadioButton* RadioLAN = nullptr;
    QRadioButton* RadioDialup = nullptr;
    QRadioButton* RadioAlternate = nullptr;
    QPushButton* ButtonDialupSettings = nullptr;
    QLineEdit* EditAlternateServer = nullptr;
    QLineEdit* EditAlternatePort = nullptr;

protected:
    void LoadOwn() override;
    void ApplyOwn() override;

private:
    storage::TProxyServiceConfig& m_proxy;
    storage::TSchedule m_schedule;
};

bool EditProxyTunnel(storage::TProxyServiceConfig& config);

} // namespace vorlix::console
