// poutbox.cpp - the outbox dialog.
#include "console/poutbox.h"

#include "console/dialogkit.h"
#include "console/mailcontrols.h"
#include "console/preport.h"
#include "console/prouting.h"
#include "mail/dns.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/misc.h"
#include "storage/reporthooks.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace vorlix::console {

using namespace kit;

namespace {

constexpr int kImageRole = Qt::UserRole;
constexpr std::int32_t kMXPriority = 0x02;
constexpr std::int32_t kMXSingle = 0x04;
constexpr std::int32_t kMXAlways = 0x0E;
constexpr std::int32_t kMXOther = 0x10;
constexpr const char* kLastDateFormat = "dddd, mmmm d, yyyy \"at\" hh:nn:ss";

bool IsHostChar(QChar c) {
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('-') ||
           c == QLatin1Char('.');
}

bool IsAddressChar(QChar c) {
    return IsHostChar(c) || c == QLatin1Char('*');
}

} // namespace

TFormPropertiesOutbox::TFormPropertiesOutbox(storage::TConfig& config, QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormPropertiesOutbox"));
    setWindowTitle(QStringLiteral("Outbox Properties"));
    SetTag(this, kHelpContext);

    PageControl = Named(new QTabWidget(this), "PageControl");

    // Remote Mail Server.
    TabSheetRemote = Named(new QWidget, "TabSheetRemote");
    EditRemoteSMTP = Edit("EditRemoteSMTP");
    EditBackupSMTP = Edit("EditBackupSMTP");
    CheckForward = Check("CheckForward", "Forward copies of outgoing mail to");
    ComboForward = AddressCombo("ComboForward", 24);
    LabelLastDate = Label("LabelLastDate", "");
    auto* remote = new QFormLayout(TabSheetRemote);
    remote->addRow(Label("LabelRemote", "Remote Mail Server"), EditRemoteSMTP);
    remote->addRow(Label("LabelBackup", "Backup Mail Server"), EditBackupSMTP);
    remote->addRow(CheckForward, ComboForward);
    remote->addRow(Label("LabelLastCaption", "Last Delivered Mail at:"), LabelLastDate);
    PageControl->addTab(TabSheetRemote, QStringLiteral("Remote Mail Server"));

    // MX Resolution.
    TabSheetMX = Named(new QWidget, "TabSheetMX");
    auto* when = Named(new QGroupBox(QStringLiteral("When to use MX Resolution")), "GroupMXWhen");
    RadioMXNever = Radio("RadioMXNever", "Never");
    RadioMXAlways = Radio("RadioMXAlways", "Always");
    RadioMXPartial = Radio("RadioMXPartial", "Only for...");
    CheckMXPriority = Check("CheckMXPriority", "High Priority Mail");
    CheckMXSingle = Check("CheckMXSingle", "Single Recipient Messages");
    auto* whenLayout = new QVBoxLayout(when);
    whenLayout->addWidget(RadioMXNever);
    whenLayout->addWidget(RadioMXAlways);
    whenLayout->addWidget(RadioMXPartial);
    whenLayout->addLayout(Row({new QLabel(QStringLiteral("    ")), CheckMXPriority}));
    whenLayout->addLayout(Row({new QLabel(QStringLiteral("    ")), CheckMXSingle}));
    auto* whenGroup = new QButtonGroup(this);
    for (QRadioButton* radio : {RadioMXNever, RadioMXAlways, RadioMXPartial})
        whenGroup->addButton(radio);
    EditMXTTL = Number("EditMXTTL", 0, 100);
    auto* server =
        Named(new QGroupBox(QStringLiteral("Domain Name Server to use for MX Resolution")),
              "GroupMXServer");
    RadioMXDefault = Radio("RadioMXDefault", "Default (selected from current TCP/IP Settings)");
    RadioMXOther = Radio("RadioMXOther", "Other");
    ComboMXHost = AddressCombo("ComboMXHost", 24);
    auto* serverLayout = new QVBoxLayout(server);
    serverLayout->addWidget(RadioMXDefault);
    serverLayout->addLayout(Row({RadioMXOther, ComboMXHost}));
    auto* serverGroup = new QButtonGroup(this);
    serverGroup->addButton(RadioMXDefault);
    serverGroup->addButton(RadioMXOther);
    auto* mx = new QVBoxLayout(TabSheetMX);
    mx->addWidget(when);
    mx->addLayout(
        Row({Label("LabelTTL", "Cache MX Records for"), EditMXTTL, Label("LabelTTLDays", "days")}));
    mx->addWidget(server);
    mx->addStretch();
    PageControl->addTab(TabSheetMX, QStringLiteral("MX Resolution"));

    // Mail Routing.
    TabSheetRouting = Named(new QWidget, "TabSheetRouting");
    ListRouting = ListView("ListRouting", {{"Address", 150}, {"Mail Host", 180}});
    ListRouting->setSelectionMode(QAbstractItemView::ExtendedSelection);
    EditRoutingAddress = Edit("EditRoutingAddress");
    EditRoutingHost = Edit("EditRoutingHost");
    CheckRoutingLocal = Check("CheckRoutingLocal", "Local Network");
    ButtonAddRoute = Button("ButtonAddRoute", "&Add");
    ButtonDeleteRoute = Button("ButtonDeleteRoute", "&Delete");
    ButtonRouting = Button("ButtonRouting", "&Routing");
    auto* routing = new QGridLayout(TabSheetRouting);
    routing->addWidget(Label("LabelRoutingTable", "Explicit Address Routing Table"), 0, 0, 1, 2);
    routing->addWidget(ListRouting, 1, 0, 1, 2);
    routing->addWidget(Label("LabelRoutingAddress", "Address"), 2, 0);
    routing->addWidget(EditRoutingAddress, 2, 1);
    routing->addWidget(Label("LabelRoutingHost", "Mail Host"), 3, 0);
    routing->addWidget(EditRoutingHost, 3, 1);
    routing->addWidget(CheckRoutingLocal, 4, 1);
    routing->addLayout(Row({ButtonAddRoute, ButtonDeleteRoute, ButtonRouting}), 5, 0, 1, 2);
    PageControl->addTab(TabSheetRouting, QStringLiteral("Mail Routing"));

    // Delivery Options.
    TabSheetDelivery = Named(new QWidget, "TabSheetDelivery");
    LabelCap2 =
        Label("LabelCap2", "Instead of sending all outgoing mail to the Remote Mail Server, "
                           "%s can determine the most appropriate host for each address.  ");
    LabelCap2->setWordWrap(true);
    EditMaxThreads = Number("EditMaxThreads", 1, 99);
    ComboDNS = AddressCombo("ComboDNS", 24);
    ButtonRouter = Button("ButtonRouter", "&Advanced Routing Tables");
    ButtonReport = Button("ButtonReport", "Delivery Failure Reports");
    auto* delivery = new QVBoxLayout(TabSheetDelivery);
    delivery->addWidget(LabelCap2);
    delivery->addLayout(Row({Label("LabelMaxThreads", "Maximum number of parallel delivery "
                                                      "connections"),
                             EditMaxThreads}));
    delivery->addWidget(Label("LabelDNS", "Default Domain Name Server for MX Resolution"));
    delivery->addLayout(Row({ComboDNS}));
    delivery->addStretch();
    delivery->addLayout(Row({ButtonRouter, ButtonReport}));
    PageControl->addTab(TabSheetDelivery, QStringLiteral("Delivery Options"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(500, 420);

    platform::ui::InstallKeyFilter(EditRemoteSMTP, IsHostChar);
    platform::ui::InstallKeyFilter(EditBackupSMTP, IsHostChar);
    platform::ui::InstallKeyFilter(EditRoutingAddress, IsAddressChar);
    platform::ui::InstallKeyFilter(EditRoutingHost, IsHostChar);
    connect(CheckForward, &QCheckBox::clicked, this, [this](bool on) {
        platform::ui::SetControlEnabled(ComboForward, on);
        if (!on)
            ComboForward->setEditText(QString());
    });
    for (QRadioButton* radio :
         {RadioMXNever, RadioMXAlways, RadioMXPartial, RadioMXDefault, RadioMXOther})
        connect(radio, &QRadioButton::clicked, this, [this] { UpdateMXControls(); });
    connect(ListRouting, &QTreeWidget::itemSelectionChanged, this, [this] { ListRoutingChange(); });
    connect(EditRoutingAddress, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_updating)
            if (QTreeWidgetItem* row = ListRouting->currentItem(); row && row->isSelected())
                row->setText(0, text);
    });
    connect(EditRoutingHost, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_updating)
            if (QTreeWidgetItem* row = ListRouting->currentItem(); row && row->isSelected())
                row->setText(1, text);
    });
    connect(CheckRoutingLocal, &QCheckBox::clicked, this, [this](bool on) {
        if (QTreeWidgetItem* row = ListRouting->currentItem(); row && row->isSelected())
            SetRowImage(row, on ? 1 : 0);
    });
    connect(ButtonAddRoute, &QPushButton::clicked, this, [this] { ButtonAddRouteClick(); });
    connect(ButtonDeleteRoute, &QPushButton::clicked, this, [this] { ButtonDeleteRouteClick(); });
    connect(ButtonRouting, &QPushButton::clicked, this, [] { EditMailRoutingTable(); });
    connect(ButtonRouter, &QPushButton::clicked, this, [] { EditMailRoutingTable(); });
    connect(ButtonReport, &QPushButton::clicked, this, [this] { ButtonReportClick(); });
    FormCreated();
}

int TFormPropertiesOutbox::RowImage(const QTreeWidgetItem* row) {
    return row != nullptr ? row->data(0, kImageRole).toInt() : 0;
}

void TFormPropertiesOutbox::SetRowImage(QTreeWidgetItem* row, int image) {
    row->setData(0, kImageRole, image);
    row->setIcon(0, QApplication::style()->standardIcon(image == 1 ? QStyle::SP_DriveNetIcon
                                                                   : QStyle::SP_FileIcon));
}

QTreeWidgetItem* TFormPropertiesOutbox::AddRoutingRow(const QString& address, const QString& host,
                                                      int image) {
    auto* row = new QTreeWidgetItem(ListRouting);
    row->setText(0, address);
    row->setText(1, host);
    SetRowImage(row, image);
    return row;
}

void TFormPropertiesOutbox::LoadSettings() {
    const auto s = m_config.Settings();
    EditRemoteSMTP->setText(QString::fromStdString(s->m_RemoteSMTP));
    EditBackupSMTP->setText(QString::fromStdString(s->m_BackupSMTP));

    ComboForward->clear();
    platform::TStringList names;
    m_config.GetMailslotNames(names, "");
    for (int i = 0; i < names.Count(); ++i)
        ComboForward->addItem(QString::fromStdString(names.Get(i)));
    CheckForward->setChecked(s->m_OutgoingForward);
    ComboForward->setEditText(QString::fromStdString(s->m_OutgoingForwardUser));
    platform::ui::SetControlEnabled(ComboForward, s->m_OutgoingForward);

    LabelLastDate->setText(s->m_LastDispatch > storage::EncodeDate(1990, 1, 1)
                               ? QString::fromStdString(storage::FormatValidDateTime(
                                     kLastDateFormat, s->m_LastDispatch))
                               : QString::fromLatin1(kNoMessagesDispatched));

    const std::int32_t whenBits = s->m_MXOption & kMXAlways;
    (whenBits == kMXAlways ? RadioMXAlways
     : whenBits != 0       ? RadioMXPartial
                           : RadioMXNever)
        ->setChecked(true);
    CheckMXPriority->setChecked((s->m_MXOption & kMXPriority) != 0);
    CheckMXSingle->setChecked((s->m_MXOption & kMXSingle) != 0);
    EditMXTTL->setValue(s->m_MXTTL);
    ((s->m_MXOption & kMXOther) != 0 ? RadioMXOther : RadioMXDefault)->setChecked(true);

    std::vector<std::string> servers;
    mail::GetSystemDNSServers(servers);
    for (QComboBox* combo : {ComboMXHost, ComboDNS}) {
        combo->clear();
        for (const std::string& server : servers)
            combo->addItem(QString::fromStdString(server));
        combo->setEditText(QString::fromStdString(s->m_MXHost));
    }

    ListRouting->clear();
    for (const auto& [lines, image] :
         {std::pair{&s->m_RoutingTable, 0}, std::pair{&s->m_LocalRoutingTable, 1}}) {
        for (const std::string& line : *lines)
            AddRoutingRow(QString::fromStdString(storage::FirstToken(line, "=")),
                          QString::fromStdString(storage::LastToken(line, "=")), image);
    }
    EditMaxThreads->setValue(s->m_MaxDeliveryThreads);
    UpdateMXControls();
    ListRoutingChange();
}

void TFormPropertiesOutbox::UpdateMXControls() {
    CheckMXPriority->setEnabled(RadioMXPartial->isChecked());
    CheckMXSingle->setEnabled(RadioMXPartial->isChecked());
    platform::ui::SetControlEnabled(ComboMXHost, RadioMXOther->isChecked());
}

void TFormPropertiesOutbox::ListRoutingChange() {
    using platform::ui::SetControlEnabled;
    m_updating = true;
    const QList<QTreeWidgetItem*> selected = ListRouting->selectedItems();
    const bool one = selected.size() == 1;
    SetControlEnabled(EditRoutingAddress, one);
    SetControlEnabled(EditRoutingHost, one);
    CheckRoutingLocal->setEnabled(one);
    // The first selected row in list order.
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < ListRouting->topLevelItemCount() && first == nullptr; ++i)
        if (ListRouting->topLevelItem(i)->isSelected())
            first = ListRouting->topLevelItem(i);
    EditRoutingAddress->setText(first != nullptr ? first->text(0) : QString());
    EditRoutingHost->setText(first != nullptr ? first->text(1) : QString());
    CheckRoutingLocal->setChecked(RowImage(first) == 1);
    if (one && ListRouting->currentItem() != first)
        ListRouting->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
    ButtonDeleteRoute->setEnabled(!selected.isEmpty());
    m_updating = false;
}

void TFormPropertiesOutbox::ButtonAddRouteClick() {
    QTreeWidgetItem* row =
        AddRoutingRow(QString::fromLatin1(kSampleAddress), QString::fromLatin1(kSampleHost), 0);
    ListRouting->clearSelection();
    ListRouting->setCurrentItem(row);
}

void TFormPropertiesOutbox::ButtonDeleteRouteClick() {
    for (QTreeWidgetItem* row : ListRouting->selectedItems())
        delete row;
    ListRoutingChange();
}

void TFormPropertiesOutbox::ButtonReportClick() {
    const auto report = m_config.WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_DeliveryReport; });
    EditReport(storage::kReportDelivery, "", m_config, report);
}

void TFormPropertiesOutbox::ApplySettings() {
    storage::TConfigLines routing;
    storage::TConfigLines localRouting;
    for (int i = 0; i < ListRouting->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListRouting->topLevelItem(i);
        const std::string line = row->text(0).toStdString() + "=" + row->text(1).toStdString();
        (RowImage(row) == 1 ? localRouting : routing).push_back(line);
    }
    std::int32_t mxOption = 0;
    if (RadioMXAlways->isChecked())
        mxOption |= kMXAlways;
    if (CheckMXPriority->isChecked())
        mxOption |= kMXPriority;
    if (CheckMXSingle->isChecked())
        mxOption |= kMXSingle;
    if (RadioMXNever->isChecked())
        mxOption = 0;
    if (RadioMXOther->isChecked())
        mxOption |= kMXOther;
    m_config.ChangeSettings([&](storage::TServerSettings& s) {
        s.m_RoutingTable = routing;
        s.m_LocalRoutingTable = localRouting;
        s.m_RemoteSMTP = EditRemoteSMTP->text().toStdString();
        s.m_BackupSMTP = EditBackupSMTP->text().toStdString();
        s.m_OutgoingForward = CheckForward->isChecked();
        s.m_OutgoingForwardUser = ComboForward->currentText().toStdString();
        s.m_MXOption = mxOption;
        s.m_MXHost = ComboMXHost->currentText().toStdString();
        s.m_MXTTL = EditMXTTL->value();
        s.m_MaxDeliveryThreads = EditMaxThreads->value();
        // The delivery page's name server is written last, so it decides.
        s.m_MXHost = ComboDNS->currentText().toStdString();
    });
    m_config.Save();
}

bool EditOutboxProperties() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    auto form = std::make_unique<TFormPropertiesOutbox>(*config);
    return form->Execute();
}

} // namespace vorlix::console
