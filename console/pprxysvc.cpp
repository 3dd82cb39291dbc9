// pprxysvc.cpp - the "TCP/IP Proxy Tunnel" dialog.
#include "console/pprxysvc.h"

#include "platform/ui/controls.h"
#include "runtime/serverobjects.h"
#include "storage/services.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>

namespace vorlix::console {
namespace {

// Adds a Proxy page to the shared network service dialog and moves the tunnel's settings between
// the configuration object and the page. LoadOwn fills the controls and takes a working copy of
// the schedule, ButtonDialupSettingsClick edits that copy, and ApplyOwn writes everything back, so
// schedule edits reach the configuration only there. RadioLANClick keeps the controls belonging to
// each fallback choice enabled or disabled to match the radio buttons.
template <class TControl> TControl* Named(TControl* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

} // namespace

// The base constructor has already made PageControl and the service layout, so this body can
// extend both. FormCreated comes last, when the added page and its connections exist.
TFormPropertiesProxyTunnel::TFormPropertiesProxyTunnel(storage::TProxyServiceConfig& config,
                                                       QWidget* parent)
    : TFormPropertiesNetService(
          config, {"FormPropertiesProxyTunnel", "TCP/IP Proxy Tunnel", false, false, nullptr},
          parent),
      m_proxy(config), m_schedule(config.m_Schedule) {
    ServiceLayout()->addStretch();
    TabSheetProxy = Named(new QWidget, "TabSheetProxy");
    EditRemoteServer = Named(new QLineEdit, "EditRemoteServer");
    EditRemotePort = Named(new QLineEdit, "EditRemotePort");
    RadioLAN =
        Named(new QRadioButton(QStringLiteral("Server is on the LAN / do nothing")), "RadioLAN");
    RadioDialup = Named(new QRadioButton(QStringLiteral("Initiate a dialup")), "RadioDialup");
    RadioAlternate =
        Named(new QRadioButton(QStringLiteral("Use alternate local server")), "RadioAlternate");
    ButtonDialupSettings =
        Named(new QPushButton(QStringLiteral("&Settings")), "ButtonDialupSettings");
    EditAlternateServer = Named(new QLineEdit, "EditAlternateServer");
    EditAlternatePort = Named(new QLineEdit, "EditAlternatePort");
    // The ids are the very numbers stored in m_FallbackMode, so renumbering them would change the
    // meaning of saved settings: choosing RadioAlternate stores 2, and loading a 2 checks it
    // again.
    GroupFallback = new QButtonGroup(this);
    GroupFallback->addButton(RadioLAN, 0);
    GroupFallback->addButton(RadioDialup, 1);
    GroupFallback->addButton(RadioAlternate, 2);

    auto* remote = new QGridLayout;
    remote->addWidget(new QLabel(QStringLiteral("Remote Server")), 0, 0);
    remote->addWidget(new QLabel(QStringLiteral("Port")), 0, 1);
    remote->addWidget(EditRemoteServer, 1, 0);
    remote->addWidget(EditRemotePort, 1, 1);
    auto* offline = new QGroupBox(QStringLiteral("When the Ostrel Server is offline"));
    auto* offlineLayout = new QGridLayout(offline);
    offlineLayout->addWidget(RadioLAN, 0, 0, 1, 2);
    offlineLayout->addWidget(RadioDialup, 1, 0);
    offlineLayout->addWidget(ButtonDialupSettings, 1, 1);
    offlineLayout->addWidget(RadioAlternate, 2, 0, 1, 2);
    offlineLayout->addWidget(EditAlternateServer, 3, 0);
    auto* alternatePort = new QHBoxLayout;
    alternatePort->addWidget(new QLabel(QStringLiteral("Port")));
    alternatePort->addWidget(EditAlternatePort);
    offlineLayout->addLayout(alternatePort, 3, 1);
    auto* page = new QVBoxLayout(TabSheetProxy);
    page->addLayout(remote);
    page->addWidget(offline);
    page->addStretch();
    PageControl->addTab(TabSheetProxy, QStringLiteral("Proxy"));

    // idClicked reports user clicks but not setChecked, which is why LoadOwn calls RadioLANClick
    // itself.
    connect(GroupFallback, &QButtonGroup::idClicked, this, [this] { RadioLANClick(); });
    connect(ButtonDialupSettings, &QPushButton::clicked, this,
            [this] { ButtonDialupSettingsClick(); });
    FormCreated();
}

void TFormPropertiesProxyTunnel::LoadOwn() {
    EditRemoteServer->setText(QString::fromStdString(m_proxy.m_RemoteServer));
    EditRemotePort->setText(QString::fromStdString(m_proxy.m_RemotePort));
    // An id outside 0 to 2 finds no button and leaves the radio buttons as they were.
    if (QAbstractButton* button = GroupFallback->button(m_proxy.m_FallbackMode)) {
        button->setChecked(true);
    }
    EditAlternateServer->setText(QString::fromStdString(m_proxy.m_AlternateServer));
    EditAlternatePort->setText(QString::fromStdString(m_proxy.m_AlternatePort));
    // Replaces the copy made by the constructor, so loading again drops schedule edits that were
    // not applied.
    m_schedule = storage::TSchedule::CreateCopy(&m_proxy.m_Schedule, runtime::ServerConfig());
    RadioLANClick();
}

void TFormPropertiesProxyTunnel::ApplyOwn() {
    m_proxy.m_RemoteServer = EditRemoteServer->text().toStdString();
    m_proxy.m_RemotePort = EditRemotePort->text().toStdString();
    // checkedId is -1 while no button is checked; the stored mode is then kept instead of being
    // overwritten with -1.
    if (GroupFallback->checkedId() >= 0) {
        m_proxy.m_FallbackMode = GroupFallback->checkedId();
    }
    m_proxy.m_AlternateServer = EditAlternateServer->text().toStdString();
    m_proxy.m_AlternatePort = EditAlternatePort->text().toStdString();
    m_proxy.m_Schedule = m_schedule;
}

// Serves all three radio buttons, since it reads their state rather than which one was clicked.
void TFormPropertiesProxyTunnel::RadioLANClick() {
    platform::ui::SetControlEnabled(ButtonDialupSettings, RadioDialup->isChecked());
    platform::ui::SetControlEnabled(EditAlternateServer, RadioAlternate->isChecked());
    platform::ui::SetControlEnabled(EditAlternatePort, RadioAlternate->isChecked());
}

void TFormPropertiesProxyTunnel::ButtonDialupSettingsClick() {
    m_schedule.Edit(false);
}

bool EditProxyTunnel(storage::TProxyServiceConfig& config) {
    TFormPropertiesProxyTunnel form(config);
    return form.Execute();
}

} // namespace vorlix::console
