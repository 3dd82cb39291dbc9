// ppop3.cpp - the POP3 collection dialogs.
#include "console/ppop3.h"

#include "console/dialogkit.h"
#include "console/mailcontrols.h"
#include "console/propfilter.h"
#include "mail/pop3rec.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/mailenv.h"

#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>
#include <mutex>
#include <optional>

namespace vorlix::console {

using namespace kit;

namespace {

constexpr int kImageRole = Qt::UserRole;
constexpr std::int32_t kKilobyte = 1024;

QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

bool IsFieldNameChar(QChar c) {
    return c.unicode() < 0x20 || (c.unicode() < 128 && c.isLetterOrNumber()) ||
           c == QLatin1Char('-');
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The lock guarding the configuration's objects, when there is a configuration.
std::optional<std::unique_lock<std::recursive_mutex>> LockOf(storage::TConfig* config) {
    if (config == nullptr)
        return std::nullopt;
    return std::unique_lock(config->Lock());
}

void FillMailslotNames(storage::TConfig* config, QComboBox* combo) {
    combo->clear();
    if (config == nullptr)
        return;
    platform::TStringList names;
    config->GetMailslotNames(names, "");
    for (int i = 0; i < names.Count(); ++i)
        combo->addItem(ToQ(names.Get(i)));
}

} // namespace

// ---- the account dialog ------------------------------------------------------------------------

TFormPropertiesPOP3Account::TFormPropertiesPOP3Account(storage::TConfigPOP3& account,
                                                       storage::TConfig* config, QWidget* parent)
    : TPropertyDialog(parent), m_account(account), m_config(config) {
    setObjectName(QStringLiteral("FormPropertiesPOP3Account"));
    setWindowTitle(QStringLiteral("POP3 Account Properties"));
    SetTag(this, kHelpContext);
    PageControl = Named(new QTabWidget(this), "PageControl");

    // Account Details.
    TabSheetAccount = Named(new QWidget, "TabSheetAccount");
    CheckEnable = Check("CheckEnable", "Enable this account");
    EditAccount = Edit("EditAccount");
    EditServer = Edit("EditServer");
    EditPassword = Edit("EditPassword");
    EditPassword->setEchoMode(QLineEdit::Password);
    CheckLocal = Check("CheckLocal", "Local Area Network");
    CheckLeaveOnServer = Check("CheckLeaveOnServer", "Leave Mail on Server");
    EditFrequency = Number("EditFrequency", 3, 9999);
    CheckDeleteAfter = Check("CheckDeleteAfter", "Automatically delete after");
    EditDeleteAfter = Number("EditDeleteAfter", 1, 999);
    LabelStatus = Label("LabelStatus", "");
    ButtonClear = Button("ButtonClear", "&Clear Memory");
    auto* details = new QFormLayout(TabSheetAccount);
    details->addRow(CheckEnable);
    details->addRow(Label("LabelAccount", "Account/Username"), EditAccount);
    details->addRow(Label("LabelServer", "POP3 Server"), EditServer);
    details->addRow(Label("LabelPassword", "Password"), EditPassword);
    details->addRow(CheckLocal);
    details->addRow(CheckLeaveOnServer);
    details->addRow(Row({Label("LabelFrequency", "Check mailbox every"), EditFrequency,
                         Label("LabelMinutes", "Minutes")}));
    details->addRow(Row({CheckDeleteAfter, EditDeleteAfter, Label("LabelDays", "days")}));
    details->addRow(Row({LabelStatus, ButtonClear}));
    PageControl->addTab(TabSheetAccount, QStringLiteral("Account Details"));

    // Message Routing.
    TabSheetRouting = Named(new QWidget, "TabSheetRouting");
    RadioRecipient = Radio("RadioRecipient", "Send to listed recipient(s)");
    ComboRecipient = AddressCombo("ComboRecipient", 24);
    RadioRouting = Radio("RadioRouting", "Enable Message Routing");
    RadioIgnoreNonLocal = Radio("RadioIgnoreNonLocal", "Ignore non-local recipients");
    RadioAssumeLocal = Radio("RadioAssumeLocal", "Assume all recipients are local");
    RadioForwardNonLocal = Radio("RadioForwardNonLocal", "Forward non-local recipients off-site");
    RadioHeaderFields =
        Radio("RadioHeaderFields", "Use these header fields to identify recipients");
    MemoRcptFields = Named(new QPlainTextEdit, "MemoRcptFields");
    MemoRcptFields->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoRcptFields->setMaximumHeight(70);
    RadioDemonENV = Radio("RadioDemonENV", "Use *ENV extension to POP3");
    RadioReceivedHeader = Radio("RadioReceivedHeader", "Extract recipient from Received: fields");
    auto* routingGroup = new QButtonGroup(this);
    routingGroup->addButton(RadioRecipient);
    routingGroup->addButton(RadioRouting);
    auto* routeGroup = new QButtonGroup(this);
    for (QRadioButton* radio : {RadioIgnoreNonLocal, RadioAssumeLocal, RadioForwardNonLocal})
        routeGroup->addButton(radio);
    auto* recipientGroup = new QButtonGroup(this);
    for (QRadioButton* radio : {RadioHeaderFields, RadioDemonENV, RadioReceivedHeader})
        recipientGroup->addButton(radio);
    auto* routing = new QVBoxLayout(TabSheetRouting);
    routing->addWidget(RadioRecipient);
    routing->addWidget(ComboRecipient);
    routing->addWidget(RadioRouting);
    auto* routeBox = Named(new QGroupBox, "GroupRouteOption");
    auto* routeLayout = new QVBoxLayout(routeBox);
    for (QRadioButton* radio : {RadioIgnoreNonLocal, RadioAssumeLocal, RadioForwardNonLocal})
        routeLayout->addWidget(radio);
    routing->addWidget(routeBox);
    auto* recipientBox = Named(new QGroupBox, "GroupRecipientOption");
    auto* recipientLayout = new QVBoxLayout(recipientBox);
    recipientLayout->addWidget(RadioHeaderFields);
    recipientLayout->addWidget(MemoRcptFields);
    recipientLayout->addWidget(RadioDemonENV);
    recipientLayout->addWidget(RadioReceivedHeader);
    routing->addWidget(recipientBox);
    PageControl->addTab(TabSheetRouting, QStringLiteral("Message Routing"));

    // Mail Filtering.
    TabSheetFiltering = Named(new QWidget, "TabSheetFiltering");
    CheckEnableFiltering = Check("CheckEnableFiltering", "Enable Filtering");
    LabelFilter = Label("LabelFilter", "");
    LabelFilter->setWordWrap(true);
    ButtonFilter = Button("ButtonFilter", "Edit &Filter");
    EditMaxSize = Number("EditMaxSize", 5, 99999);
    CheckKill = Check("CheckKill", "Delete unwanted mail");
    CheckNotify = Check("CheckNotify", "Notify Sender when messages are deleted");
    CheckSendSummary = Check("CheckSendSummary", "Send Filter Summary to");
    ComboSummaryTo = AddressCombo("ComboSummaryTo", 24);
    auto* filtering = new QVBoxLayout(TabSheetFiltering);
    filtering->addWidget(CheckEnableFiltering);
    filtering->addWidget(LabelFilter);
    filtering->addLayout(Row({ButtonFilter}));
    filtering->addLayout(
        Row({Label("LabelMaxSize", "Maximum Size"), EditMaxSize, Label("LabelKb", "kb")}));
    filtering->addWidget(CheckKill);
    filtering->addWidget(CheckNotify);
    filtering->addLayout(Row({CheckSendSummary, ComboSummaryTo}));
    filtering->addStretch();
    PageControl->addTab(TabSheetFiltering, QStringLiteral("Mail Filtering"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(460, 460);

    platform::ui::InstallKeyFilter(MemoRcptFields, IsFieldNameChar);
    platform::ui::InstallEnterExitHooks(MemoRcptFields, {}, [this] { MemoRcptFieldsExit(); });
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             CheckLeaveOnServer, CheckDeleteAfter, RadioRecipient, RadioRouting, RadioHeaderFields,
             RadioDemonENV, RadioReceivedHeader, CheckEnableFiltering, CheckKill})
        connect(button, &QAbstractButton::clicked, this, [this] { UpdateEnables(); });
    connect(ButtonFilter, &QPushButton::clicked, this, [this] { ButtonFilterClick(); });
    connect(ButtonClear, &QPushButton::clicked, this, [this] { ButtonClearClick(); });
    FormCreated();
}

std::string TFormPropertiesPOP3Account::StatusText(const storage::TConfigPOP3& account) {
    switch (account.m_Error) {
    case 0:
        return "Last collection: " + storage::ShortDateRelative(account.m_LastCollection);
    case 1:
        return "Invalid account or password";
    default:
        return "Error during connection";
    }
}

std::string TFormPropertiesPOP3Account::JoinRecipients(const storage::TConfigLines& recipients) {
    std::string text;
    for (const std::string& recipient : recipients) {
        if (!text.empty())
            text += ", ";
        text += recipient;
    }
    return text;
}

storage::TConfigLines TFormPropertiesPOP3Account::SplitRecipients(const std::string& text) {
    storage::TConfigLines items;
    std::string item;
    bool quoted = false;
    auto flush = [&] {
        if (std::string trimmed = Trimmed(item); !trimmed.empty())
            items.push_back(std::move(trimmed));
        item.clear();
    };
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted)
            flush();
        else
            item += c;
    }
    flush();
    return items;
}

void TFormPropertiesPOP3Account::LoadSettings() {
    storage::TConfigPOP3 a;
    {
        auto lock = LockOf(m_config);
        a = m_account;
    }
    m_loadedAccount = a.m_Account;
    const std::size_t at = a.m_Account.find('@');
    m_loadedUser = ToQ(at == std::string::npos ? a.m_Account : a.m_Account.substr(0, at));
    m_loadedServer = ToQ(at == std::string::npos ? a.m_Account : a.m_Account.substr(at + 1));

    CheckEnable->setChecked(a.m_Active);
    EditAccount->setText(m_loadedUser);
    EditServer->setText(m_loadedServer);
    EditPassword->setText(ToQ(a.m_Password));
    CheckLocal->setChecked(a.m_Local);
    CheckLeaveOnServer->setChecked(a.m_LeaveOnServer);
    EditFrequency->setValue(a.m_Frequency);
    CheckDeleteAfter->setChecked(a.m_AutoDelete);
    EditDeleteAfter->setValue(a.m_AutoDeleteDays);
    LabelStatus->setText(ToQ(StatusText(a)));

    FillMailslotNames(m_config, ComboRecipient);
    FillMailslotNames(m_config, ComboSummaryTo);
    (a.m_Routing ? RadioRouting : RadioRecipient)->setChecked(true);
    ComboRecipient->setEditText(ToQ(JoinRecipients(a.m_Recipients)));
    (a.m_RouteOption == 1   ? RadioAssumeLocal
     : a.m_RouteOption == 2 ? RadioForwardNonLocal
                            : RadioIgnoreNonLocal)
        ->setChecked(true);
    (a.m_RecipientOption == 1   ? RadioDemonENV
     : a.m_RecipientOption == 2 ? RadioReceivedHeader
                                : RadioHeaderFields)
        ->setChecked(true);
    QStringList fields;
    for (const std::string& field : a.m_RcptFields)
        fields << ToQ(field);
    MemoRcptFields->setPlainText(fields.join(QLatin1Char('\n')));

    CheckEnableFiltering->setChecked(a.m_EnableFilter);
    m_Filter = a.m_Filter;
    ShowFilter();
    EditMaxSize->setValue(a.m_FilterSize / kKilobyte);
    CheckKill->setChecked(a.m_DeleteUnwantedMail);
    CheckNotify->setChecked(a.m_SendMessage);
    CheckSendSummary->setChecked(a.m_SendSummary);
    ComboSummaryTo->setEditText(ToQ(a.m_SummaryTo));
    UpdateEnables();
}

void TFormPropertiesPOP3Account::ShowFilter() {
    LabelFilter->setText(m_Filter.empty() ? QString::fromLatin1(kPOP3NoFilter) : ToQ(m_Filter));
}

void TFormPropertiesPOP3Account::UpdateEnables() {
    using platform::ui::SetControlEnabled;
    const bool leave = CheckLeaveOnServer->isChecked();
    CheckDeleteAfter->setEnabled(leave);
    SetControlEnabled(EditDeleteAfter, leave && CheckDeleteAfter->isChecked());

    const bool routing = RadioRouting->isChecked();
    SetControlEnabled(ComboRecipient, RadioRecipient->isChecked());
    for (QRadioButton* radio : {RadioIgnoreNonLocal, RadioAssumeLocal, RadioForwardNonLocal,
                                RadioHeaderFields, RadioDemonENV, RadioReceivedHeader})
        radio->setEnabled(routing);
    SetControlEnabled(MemoRcptFields, routing && RadioHeaderFields->isChecked());

    CheckKill->setEnabled(CheckEnableFiltering->isChecked() && leave);
    CheckNotify->setEnabled(CheckKill->isEnabled() && CheckKill->isChecked());
}

void TFormPropertiesPOP3Account::ButtonFilterClick() {
    std::string filter = m_Filter;
    if (EditFilter(EditAccount->text().toStdString(), filter)) {
        m_Filter = filter;
        ShowFilter();
    }
}

void TFormPropertiesPOP3Account::MemoRcptFieldsExit() {
    if (MemoRcptFields->toPlainText().trimmed().isEmpty())
        platform::ui::ShowWarning(kPOP3NoRcptFieldsWarning);
}

bool TFormPropertiesPOP3Account::ClearAccountMemory(const std::string& account) {
    storage::TAFSDatabase* database = storage::MessageDatabase();
    if (database == nullptr)
        return false;
    storage::TAFSStoreGuard store = database->HoldVolumeDirectory(mail::POP3AccountStore(account));
    if (!store)
        return false;
    std::vector<std::string> names;
    {
        platform::TCriticalSectionGuard guard(store->StoreLock());
        for (int i = 0; i < store->GetEntryCount(); ++i)
            if (const storage::TAFSDirectoryEntry* entry = store->GetEntry(i))
                names.push_back(entry->m_name);
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        store->DeleteFile(*name);
    store->Flush();
    return true;
}

void TFormPropertiesPOP3Account::ButtonClearClick() {
    if (platform::ui::Confirm(kPOP3ClearMemoryQuestion) != platform::ui::mrYes)
        return;
    std::string account;
    {
        auto lock = LockOf(m_config);
        account = m_account.m_Account;
    }
    ClearAccountMemory(account);
}

void TFormPropertiesPOP3Account::ApplySettings() {
    std::string accountName = m_loadedAccount;
    // An account stored without "@" stays as it was unless one of its boxes was edited.
    if (m_loadedAccount.find('@') != std::string::npos || EditAccount->text() != m_loadedUser ||
        EditServer->text() != m_loadedServer)
        accountName = EditAccount->text().toStdString() + "@" + EditServer->text().toStdString();
    storage::TConfigLines fields;
    for (const QString& line : MemoRcptFields->toPlainText().split(QLatin1Char('\n')))
        if (const QString field = line.trimmed(); !field.isEmpty())
            fields.push_back(field.toStdString());
    const storage::TConfigLines recipients =
        SplitRecipients(ComboRecipient->currentText().toStdString());
    std::int32_t routeOption = 0;
    if (RadioAssumeLocal->isChecked())
        routeOption = 1;
    else if (RadioForwardNonLocal->isChecked())
        routeOption = 2;
    std::int32_t recipientOption = 0;
    if (RadioDemonENV->isChecked())
        recipientOption = 1;
    else if (RadioReceivedHeader->isChecked())
        recipientOption = 2;

    {
        auto lock = LockOf(m_config);
        storage::TConfigPOP3& a = m_account;
        a.m_Active = CheckEnable->isChecked();
        a.m_Account = accountName;
        a.m_Password = EditPassword->text().toStdString();
        a.m_Local = CheckLocal->isChecked();
        a.m_LeaveOnServer = CheckLeaveOnServer->isChecked();
        a.m_Frequency = EditFrequency->value();
        a.m_AutoDelete = CheckDeleteAfter->isChecked();
        a.m_AutoDeleteDays = EditDeleteAfter->value();
        a.m_Routing = RadioRouting->isChecked();
        a.m_Recipients = recipients;
        a.m_RouteOption = routeOption;
        a.m_RecipientOption = recipientOption;
        a.m_RcptFields = fields;
        a.m_EnableFilter = CheckEnableFiltering->isChecked();
        a.m_Filter = m_Filter;
        a.m_FilterSize = EditMaxSize->value() * kKilobyte;
        a.m_DeleteUnwantedMail = CheckKill->isChecked();
        a.m_SendMessage = CheckNotify->isChecked();
        a.m_SendSummary = CheckSendSummary->isChecked();
        a.m_SummaryTo = ComboSummaryTo->currentText().toStdString();
    }
    if (m_config != nullptr)
        m_config->MarkChanged();
}

// ---- the list dialog ---------------------------------------------------------------------------

TFormPropertiesPOP3::TFormPropertiesPOP3(storage::TConfig& config, TEditAccount editAccount,
                                         QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_editAccount(std::move(editAccount)) {
    if (!m_editAccount)
        m_editAccount = [](storage::TConfigPOP3& account) {
            return ShowPOP3AccountProperties(account);
        };
    setObjectName(QStringLiteral("FormPropertiesPOP3"));
    setWindowTitle(QStringLiteral("POP3 Collection Properties"));
    SetTag(this, kHelpContext);
    PageControl = Named(new QTabWidget(this), "PageControl");
    TabSheetAccounts = Named(new QWidget, "TabSheetAccounts");
    CheckEnable = Check("CheckEnable", "Enable POP3 Collection");
    ListViewAccounts = ListView("ListViewAccounts",
                                {{"Account", 180}, {"Last Collection", 110}, {"Routing", 120}});
    ListViewAccounts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ButtonAdd = Button("ButtonAdd", "&Add");
    ButtonProperties = Button("ButtonProperties", "&Properties");
    ButtonDelete = Button("ButtonDelete", "&Delete");
    auto* page = new QVBoxLayout(TabSheetAccounts);
    page->addWidget(CheckEnable);
    page->addWidget(ListViewAccounts);
    page->addLayout(Row({ButtonAdd, ButtonProperties, ButtonDelete}));
    PageControl->addTab(TabSheetAccounts, QStringLiteral("Remote POP3 Accounts"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    resize(480, 380);

    connect(ListViewAccounts, &QTreeWidget::itemSelectionChanged, this,
            [this] { ListViewAccountsChange(); });
    connect(ListViewAccounts, &QTreeWidget::itemDoubleClicked, this,
            [this] { ButtonPropertiesClick(); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonProperties, &QPushButton::clicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonDelete, &QPushButton::clicked, this, [this] { ButtonDeleteClick(); });
    platform::ui::RestoreListViewColumns(ListViewAccounts);
    FormCreated();
}

TFormPropertiesPOP3::~TFormPropertiesPOP3() {
    platform::ui::SaveListViewColumnsQuietly(ListViewAccounts);
}

int TFormPropertiesPOP3::AccountImage(const storage::TConfigPOP3& account) {
    const int local = account.m_Local ? 1 : 0;
    if (account.m_Error != 0)
        return 4 + local;
    return local + (account.m_Active ? 0 : 2);
}

std::string TFormPropertiesPOP3::RoutingText(const storage::TConfigPOP3& account) {
    if (account.m_Routing)
        return "Routed";
    return "Rcpt (" + TFormPropertiesPOP3Account::JoinRecipients(account.m_Recipients) + ")";
}

int TFormPropertiesPOP3::RowImage(const QTreeWidgetItem* row) {
    return row != nullptr ? row->data(0, kImageRole).toInt() : -1;
}

void TFormPropertiesPOP3::LoadSettings() {
    m_accounts = m_config.WithObjects(
        [](const storage::TConfigObjects& objects) { return objects.m_POP3Accounts; });
    CheckEnable->setChecked(m_config.Settings()->m_POP3Enable);
    FillRows();
}

void TFormPropertiesPOP3::FillRows() {
    ListViewAccounts->clear();
    std::lock_guard lock(m_config.Lock());
    for (const auto& account : m_accounts) {
        auto* row = new QTreeWidgetItem(ListViewAccounts);
        row->setText(0, ToQ(account->m_Account));
        row->setText(1, ToQ(storage::ShortDateRelative(account->m_LastCollection)));
        row->setText(2, ToQ(RoutingText(*account)));
        const int image = AccountImage(*account);
        row->setData(0, kImageRole, image);
        QStyle::StandardPixmap picture =
            (image & 1) != 0 ? QStyle::SP_DriveNetIcon : QStyle::SP_DriveHDIcon;
        if (image >= 4)
            picture = QStyle::SP_MessageBoxWarning;
        QIcon icon = QApplication::style()->standardIcon(picture);
        row->setIcon(0, (image & 2) != 0 ? QIcon(icon.pixmap(16, QIcon::Disabled)) : icon);
    }
    ListViewAccountsChange();
}

void TFormPropertiesPOP3::ListViewAccountsChange() {
    const int selected = static_cast<int>(ListViewAccounts->selectedItems().size());
    ButtonProperties->setEnabled(selected == 1);
    ButtonDelete->setEnabled(selected > 0);
}

void TFormPropertiesPOP3::ButtonAddClick() {
    auto account = std::make_shared<storage::TConfigPOP3>();
    if (!m_editAccount(*account))
        return;
    m_accounts.push_back(account);
    FillRows();
}

void TFormPropertiesPOP3::ButtonPropertiesClick() {
    const QList<QTreeWidgetItem*> selected = ListViewAccounts->selectedItems();
    if (selected.size() != 1)
        return;
    const int index = ListViewAccounts->indexOfTopLevelItem(selected.front());
    if (index < 0 || index >= static_cast<int>(m_accounts.size()))
        return;
    // The account stays alive here even if another window drops it meanwhile.
    const std::shared_ptr<storage::TConfigPOP3> account = m_accounts[index];
    if (m_editAccount(*account))
        FillRows();
}

void TFormPropertiesPOP3::ButtonDeleteClick() {
    for (int i = ListViewAccounts->topLevelItemCount() - 1; i >= 0; --i)
        if (ListViewAccounts->topLevelItem(i)->isSelected() &&
            i < static_cast<int>(m_accounts.size()))
            m_accounts.erase(m_accounts.begin() + i);
    FillRows();
}

void TFormPropertiesPOP3::ApplySettings() {
    m_config.WithObjects(
        [this](storage::TConfigObjects& objects) { objects.m_POP3Accounts = m_accounts; });
    const bool enable = CheckEnable->isChecked();
    // ChangeSettings marks the configuration changed, which also covers the list.
    m_config.ChangeSettings([enable](storage::TServerSettings& s) { s.m_POP3Enable = enable; });
}

bool ShowPOP3Properties() {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr)
        return false;
    auto form = std::make_unique<TFormPropertiesPOP3>(*config);
    return form->Execute();
}

bool ShowPOP3AccountProperties(storage::TConfigPOP3& account) {
    auto form = std::make_unique<TFormPropertiesPOP3Account>(account, runtime::ServerConfig());
    return form->Execute();
}

} // namespace vorlix::console
