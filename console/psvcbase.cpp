// psvcbase.cpp - the common pages of the network service dialogs.
#include "console/psvcbase.h"

#include "console/fieldhelpers.h"
#include "console/pserver.h"
#include "platform/ui/controls.h"
#include "storage/services.h"

#include <QHBoxLayout>

#include <algorithm>

namespace vorlix::console {
namespace {

// Builds and runs the two pages that the network service dialogs share. The constructor creates
// the controls from the options, LoadSettings fills them from the service configuration and
// ApplySettings writes them back, each calling a hook for the derived dialog's own fields. The ids
// of the access radios are the stored mode values, so the button group translates between screen
// and configuration. Both number boxes go through TKeptSpin, which protects stored values that the
// box cannot show.
constexpr const char* kFirewallCharacters = "0123456789.*?~";

// Hands back the same pointer with its own type, so a control can be created, named and assigned
// in one expression.
template <class TControl> TControl* Named(TControl* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QSpinBox* Number(const char* name, int minimum, int maximum) {
    auto* spin = Named(new QSpinBox, name);
    spin->setRange(minimum, maximum);
    return spin;
}

// The closing stretch takes up the spare width and keeps the controls together on the left.
QHBoxLayout* Row(std::initializer_list<QWidget*> controls) {
    auto* row = new QHBoxLayout;
    for (QWidget* control : controls) {
        row->addWidget(control);
    }
    row->addStretch();
    return row;
}

} // namespace

// The range must be set before this call, since the clamp uses it. The value is read back from the
// box, so m_shown is exactly what the user sees. A stored 0 in a box of 1..999 shows 1.
void TKeptSpin::Load(QSpinBox* spin, std::int32_t stored) {
    m_spin = spin;
    m_stored = stored;
    spin->setValue(std::clamp<int>(stored, spin->minimum(), spin->maximum()));
    m_shown = spin->value();
}

// Load must have run first, as m_spin is null until then. With 0 stored and 1 shown, an untouched
// box returns 0, and one set to 5 returns 5. Changing the box and returning to the shown number
// also yields the stored value.
std::int32_t TKeptSpin::Value() const {
    return m_spin->value() == m_shown ? m_stored : m_spin->value();
}

TFormPropertiesNetService::TFormPropertiesNetService(storage::TServiceConfig& config,
                                                     const TOptions& options, QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_options(options) {
    setObjectName(QString::fromLatin1(options.objectName));
    setWindowTitle(QString::fromLatin1(options.caption));
    PageControl = Named(new QTabWidget(this), "PageControl");
    PageControl->setUsesScrollButtons(false);

    TabSheetService = Named(new QWidget, "TabSheetService");
    CheckStartup = Named(new QCheckBox(QStringLiteral("Enable at Startup")), "CheckStartup");
    EditPort = Named(new QLineEdit, "EditPort");
    EditConnCount = Number("EditConnCount", 1, 999);
    EditIdle = Number("EditIdle", 30, 600);
    m_serviceLayout = new QVBoxLayout(TabSheetService);
    if (options.labelCap != nullptr) {
        LabelCap = Named(new QLabel(QString::fromLatin1(options.labelCap)), "LabelCap");
        LabelCap->setWordWrap(true);
        m_serviceLayout->addWidget(LabelCap);
    }
    m_serviceLayout->addWidget(CheckStartup);
    auto* portLabel = new QLabel(QStringLiteral("TCP/IP Port to listen on"));
    portLabel->setBuddy(EditPort);
    m_serviceLayout->addLayout(Row({portLabel, EditPort}));
    m_serviceLayout->addLayout(Row({new QLabel(QStringLiteral("Limit to")), EditConnCount,
                                    new QLabel(QStringLiteral("simultaneous connections"))}));
    m_serviceLayout->addLayout(Row({new QLabel(QStringLiteral("Disconnect idle clients after")),
                                    EditIdle, new QLabel(QStringLiteral("seconds"))}));
    PageControl->addTab(TabSheetService, QStringLiteral("Service"));

    TabSheetAccess = Named(new QWidget, "TabSheetAccess");
    RadioAccessAll =
        Named(new QRadioButton(QStringLiteral("1. Allow any client to connect")), "RadioAccessAll");
    RadioAccessFirewall =
        Named(new QRadioButton(QStringLiteral("2. Use the addresses below as a Firewall")),
              "RadioAccessFirewall");
    RadioAccessLAN =
        Named(new QRadioButton(QStringLiteral("3. (2) and Local Area Network")), "RadioAccessLAN");
    ButtonEditLAN = Named(new QPushButton(QStringLiteral("&Edit")), "ButtonEditLAN");
    // The ids are what m_AccessMode stores, not the numbers in the captions: "3. (2) and Local
    // Area Network" is saved as 1. Changing an id would change the meaning of saved
    // configurations.
    GroupAccess = new QButtonGroup(this);
    GroupAccess->addButton(RadioAccessAll, 0);
    GroupAccess->addButton(RadioAccessFirewall, 2);
    GroupAccess->addButton(RadioAccessLAN, 1);
    MemoFirewall = Named(new QPlainTextEdit, "MemoFirewall");
    MemoFirewall->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoFirewall->setTabChangesFocus(true);
    auto* access = new QVBoxLayout(TabSheetAccess);
    access->addWidget(RadioAccessAll);
    access->addWidget(RadioAccessFirewall);
    access->addLayout(Row({RadioAccessLAN, ButtonEditLAN}));
    // Without this option RadioAccessPOP3 stays null and the group has no button for mode 3.
    if (options.offersPOP3Mode) {
        RadioAccessPOP3 = Named(
            new QRadioButton(QStringLiteral("4. (3) and machines recently collecting POP3 mail")),
            "RadioAccessPOP3");
        GroupAccess->addButton(RadioAccessPOP3, 3);
        access->addWidget(RadioAccessPOP3);
    }
    access->addWidget(
        new QLabel(QStringLiteral("Limit access to the IP address ranges listed below")));
    access->addWidget(MemoFirewall, 1);
    PageControl->addTab(TabSheetAccess, QStringLiteral("Access Control"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());

    platform::ui::InstallKeyFilter(MemoFirewall, QString::fromLatin1(kFirewallCharacters));
    // idClicked reports clicks by the user, not setChecked, which is why LoadSettings calls the
    // handler itself.
    connect(GroupAccess, &QButtonGroup::idClicked, this, [this] { RadioAccessFirewallClick(); });
    connect(ButtonEditLAN, &QPushButton::clicked, this, [this] { ButtonEditLANClick(); });
}

void TFormPropertiesNetService::LoadSettings() {
    CheckStartup->setChecked(m_config.m_Enabled);
    EditPort->setText(QString::fromStdString(m_config.m_Port));
    m_connections.Load(EditConnCount, m_config.m_ConnectionLimit);
    m_idle.Load(EditIdle, m_config.m_IdleTimeout);
    // A stored mode without a button, such as 3 where that radio is not offered, is passed over
    // here instead of dereferencing null.
    if (QAbstractButton* button = GroupAccess->button(m_config.m_AccessMode)) {
        button->setChecked(true);
    }
    SetMemoLines(MemoFirewall, m_config.m_Firewall.m_Patterns);
    RadioAccessFirewallClick();
    LoadOwn();
}

void TFormPropertiesNetService::ApplySettings() {
    m_config.m_Enabled = CheckStartup->isChecked();
    m_config.m_Port = EditPort->text().toStdString();
    m_config.m_ConnectionLimit = m_connections.Value();
    m_config.m_IdleTimeout = m_idle.Value();
    // checkedId is -1 when no radio is checked; the stored mode is then kept.
    if (GroupAccess->checkedId() >= 0) {
        m_config.m_AccessMode = GroupAccess->checkedId();
    }
    m_config.m_Firewall.m_Patterns = MemoLines(MemoFirewall);
    // The derived fields are written before NewVersion, so the new version covers them as well as
    // the common ones.
    ApplyOwn();
    m_config.NewVersion();
}

void TFormPropertiesNetService::RadioAccessFirewallClick() {
    const int mode = GroupAccess->checkedId();
    // With no radio checked the mode is -1, which leaves the memo editable under the first rule
    // and locked under the second.
    const bool editable = m_options.firewallUnlessOpen ? mode != 0 : mode == 2;
    platform::ui::SetControlEnabled(MemoFirewall, editable);
}

void TFormPropertiesNetService::ButtonEditLANClick() {
    EditServerProperties(kServerPageLAN);
}

} // namespace vorlix::console
