// phttpsvc.cpp - the "HTTP Service" dialog.
#include "console/phttpsvc.h"

#include "console/dialogkit.h"
#include "console/fmasks.h"
#include "console/proxyfrwl.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/services.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>

namespace vorlix::console {
namespace {

// Bytes in one megabyte. The 64-bit type makes the product in ApplyOwn a 64-bit one before it is
// narrowed to the stored 32-bit size.
constexpr std::int64_t kMegabyte = 1048576;

using kit::Named;
using kit::Row;

// Joins the strings into one line of comma text. SetCommaText is the way back, and the dialog
// relies on the pair to keep the file types in LabelFileTypes.
std::string CommaText(const std::vector<std::string>& lines) {
    platform::TStringList list;
    for (const std::string& line : lines) {
        list.Add(line);
    }
    return list.CommaText();
}

// Hides every widget of the layout row holding the control.
void HideRowOf(QLayout* layout, QWidget* control) {
    // Only nested layouts count as rows: an item that holds a widget directly has a null layout()
    // and is passed over. The widgets are hidden, not deleted, so pointers such as EditIdle stay
    // valid and can still be read.
    for (int i = 0; i < layout->count(); ++i) {
        QLayout* row = layout->itemAt(i)->layout();
        if (row == nullptr || row->indexOf(control) < 0) {
            continue;
        }
        for (int j = 0; j < row->count(); ++j) {
            if (QWidget* widget = row->itemAt(j)->widget()) {
                widget->hide();
            }
        }
    }
}

} // namespace

// Builds the two extra pages and the extra service options on top of the net service dialog.
// m_http refers to the caller's configuration, while the schedule, the firewall settings and the
// file types are edited as working copies that ApplyOwn writes back.
TFormPropertiesHTTPService::TFormPropertiesHTTPService(storage::THTTPServiceConfig& config,
                                                       QWidget* parent)
    : TFormPropertiesNetService(
          config, {"FormPropertiesHTTPService", "HTTP Service", false, true, nullptr}, parent),
      m_schedule(config.m_Schedule), m_http(config) {
    // The web service keeps its connections as long as the browser does.
    HideRowOf(ServiceLayout(), EditIdle);
    CheckProxyServer =
        Named(new QCheckBox(QStringLiteral("Provide HTTP Proxy Services")), "CheckProxyServer");
    CheckWWWServer = Named(new QCheckBox(QStringLiteral("WWW Server")), "CheckWWWServer");
    CheckWebAdmin =
        Named(new QCheckBox(QStringLiteral("Web Administration Service")), "CheckWebAdmin");
    EditSecurityTimeout = Named(new QSpinBox, "EditSecurityTimeout");
    EditSecurityTimeout->setRange(0, 9999);
    ServiceLayout()->addWidget(CheckProxyServer);
    ServiceLayout()->addWidget(CheckWWWServer);
    ServiceLayout()->addWidget(CheckWebAdmin);
    ServiceLayout()->addLayout(Row({new QLabel(QStringLiteral("Security Timeout")),
                                    EditSecurityTimeout, new QLabel(QStringLiteral("minutes"))}));
    ServiceLayout()->addStretch();

    TabSheetWWW = Named(new QWidget, "TabSheetWWW");
    EditServerRoot = Named(new QLineEdit, "EditServerRoot");
    ButtonBrowseServerRoot =
        Named(new QPushButton(QStringLiteral("...")), "ButtonBrowseServerRoot");
    ListViewAliases = Named(new QTreeWidget, "ListViewAliases");
    ListViewAliases->setColumnCount(2);
    ListViewAliases->setHeaderLabels({QStringLiteral("Alias"), QStringLiteral("Path")});
    ListViewAliases->setRootIsDecorated(false);
    // Several rows can be selected so that they can be deleted together; the edit fields below
    // still show and change just one of them.
    ListViewAliases->setSelectionMode(QAbstractItemView::ExtendedSelection);
    EditRootAlias = Named(new QLineEdit, "EditRootAlias");
    EditAliasPath = Named(new QLineEdit, "EditAliasPath");
    ButtonAliasBrowse = Named(new QPushButton(QStringLiteral("...")), "ButtonAliasBrowse");
    ButtonAddAlias = Named(new QPushButton(QStringLiteral("&Add")), "ButtonAddAlias");
    ButtonDeleteAlias = Named(new QPushButton(QStringLiteral("&Delete")), "ButtonDeleteAlias");
    auto* www = new QVBoxLayout(TabSheetWWW);
    auto* rootLabel = new QLabel(QStringLiteral("Root"));
    rootLabel->setBuddy(EditServerRoot);
    auto* root = new QHBoxLayout;
    root->addWidget(rootLabel);
    root->addWidget(EditServerRoot, 1);
    root->addWidget(ButtonBrowseServerRoot);
    www->addLayout(root);
    www->addWidget(new QLabel(QStringLiteral("Aliases")));
    www->addWidget(ListViewAliases, 1);
    auto* alias = new QGridLayout;
    alias->addWidget(new QLabel(QStringLiteral("Root Alias")), 0, 0);
    alias->addWidget(EditRootAlias, 0, 1);
    alias->addWidget(ButtonAddAlias, 0, 3);
    alias->addWidget(new QLabel(QStringLiteral("Path")), 1, 0);
    alias->addWidget(EditAliasPath, 1, 1);
    alias->addWidget(ButtonAliasBrowse, 1, 2);
    alias->addWidget(ButtonDeleteAlias, 1, 3);
    www->addLayout(alias);

    TabSheetProxy = Named(new QWidget, "TabSheetProxy");
    CheckProxyDialup = Named(new QCheckBox(QStringLiteral("Enable Dialup")), "CheckProxyDialup");
    ButtonDialupSettings =
        Named(new QPushButton(QStringLiteral("&Settings")), "ButtonDialupSettings");
    CheckConditional =
        Named(new QCheckBox(QStringLiteral("Conditional (Ask user through a web page)")),
              "CheckConditional");
    RadioLinkServer = Named(new QRadioButton(QStringLiteral("Connect to requested web server")),
                            "RadioLinkServer");
    RadioLinkProxy =
        Named(new QRadioButton(QStringLiteral("Connect to a web cache/proxy")), "RadioLinkProxy");
    EditWebProxy = Named(new QLineEdit, "EditWebProxy");
    EditWebProxyPort = Named(new QLineEdit, "EditWebProxyPort");
    ButtonEditProxyFirewall =
        Named(new QPushButton(QStringLiteral("Edit Outgoing Firewall")), "ButtonEditProxyFirewall");
    CheckCache =
        Named(new QCheckBox(QStringLiteral("Cache files in the global pool")), "CheckCache");
    EditCacheSize = Named(new QSpinBox, "EditCacheSize");
    // ApplyOwn turns this number into bytes in a 32-bit value, so the upper limit matters: 2047 MB
    // is 2146435072 bytes, the largest whole megabyte count that fits.
    EditCacheSize->setRange(1, kMaxCacheMegabytes);
    LabelFileTypes = Named(new QLabel, "LabelFileTypes");
    LabelFileTypes->setWordWrap(true);
    ButtonCacheTypes = Named(new QPushButton(QStringLiteral("&Types")), "ButtonCacheTypes");
    auto* proxy = new QVBoxLayout(TabSheetProxy);
    auto* dialup = new QGroupBox(QStringLiteral("Dialup"));
    auto* dialupLayout = new QGridLayout(dialup);
    dialupLayout->addWidget(CheckProxyDialup, 0, 0);
    dialupLayout->addWidget(ButtonDialupSettings, 0, 1);
    dialupLayout->addWidget(CheckConditional, 1, 0, 1, 2);
    proxy->addWidget(dialup);
    auto* link = new QGroupBox(QStringLiteral("Link"));
    auto* linkLayout = new QGridLayout(link);
    linkLayout->addWidget(RadioLinkServer, 0, 0, 1, 2);
    linkLayout->addWidget(RadioLinkProxy, 1, 0, 1, 2);
    linkLayout->addWidget(new QLabel(QStringLiteral("Web Cache/Proxy Server")), 2, 0);
    linkLayout->addWidget(new QLabel(QStringLiteral("Port")), 2, 1);
    linkLayout->addWidget(EditWebProxy, 3, 0);
    linkLayout->addWidget(EditWebProxyPort, 3, 1);
    linkLayout->addWidget(ButtonEditProxyFirewall, 4, 0, 1, 2);
    proxy->addWidget(link);
    auto* cache = new QGroupBox(QStringLiteral("Cache"));
    auto* cacheLayout = new QVBoxLayout(cache);
    cacheLayout->addLayout(Row({CheckCache, EditCacheSize, new QLabel(QStringLiteral("mb"))}));
    auto* types = new QHBoxLayout;
    types->addWidget(LabelFileTypes, 1);
    types->addWidget(ButtonCacheTypes);
    cacheLayout->addLayout(types);
    proxy->addWidget(cache);
    proxy->addStretch();

    // Both pages are added here so that they have a place in PageControl; UpdateEnablesClick then
    // takes out the ones whose service is not ticked.
    PageControl->addTab(TabSheetWWW, QStringLiteral("WWW Server"));
    PageControl->addTab(TabSheetProxy, QStringLiteral("WWW Proxy"));

    // These buttons decide which pages and controls are available. clicked fires for the user's
    // clicks but not for setChecked, which is why LoadOwn calls UpdateEnablesClick itself after
    // filling them.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             CheckProxyServer, CheckWWWServer, CheckWebAdmin, CheckProxyDialup, RadioLinkServer,
             RadioLinkProxy, CheckCache}) {
        connect(button, &QAbstractButton::clicked, this, [this] { UpdateEnablesClick(); });
    }
    connect(ButtonBrowseServerRoot, &QPushButton::clicked, this,
            [this] { platform::ui::BrowseEditFolder(EditServerRoot); });
    // textEdited reports typing only, not text set by code, so a folder chosen by browsing has to
    // be carried to the selected row by hand. If the text did not change, the row just gets the
    // same values again.
    connect(ButtonAliasBrowse, &QPushButton::clicked, this, [this] {
        platform::ui::BrowseEditFolder(EditAliasPath);
        AliasEdited();
    });
    connect(ListViewAliases, &QTreeWidget::itemSelectionChanged, this,
            [this] { ListViewAliasesChange(); });
    connect(EditRootAlias, &QLineEdit::textEdited, this, [this] { AliasEdited(); });
    connect(EditAliasPath, &QLineEdit::textEdited, this, [this] { AliasEdited(); });
    connect(ButtonAddAlias, &QPushButton::clicked, this, [this] { ButtonAddAliasClick(); });
    connect(ButtonDeleteAlias, &QPushButton::clicked, this, [this] { ButtonDeleteAliasClick(); });
    connect(ButtonDialupSettings, &QPushButton::clicked, this,
            [this] { ButtonDialupSettingsClick(); });
    connect(ButtonEditProxyFirewall, &QPushButton::clicked, this,
            [this] { ButtonEditProxyFirewallClick(); });
    connect(ButtonCacheTypes, &QPushButton::clicked, this, [this] { ButtonCacheTypesClick(); });
    // Stays last, when all the controls and connections above exist; LoadOwn, for one, uses nearly
    // all of them without a null check.
    FormCreated();
}

// Fills the controls and the working copies from m_http. The two refresh calls at the end must
// follow the loading, since they work from the ticks and the alias rows set here.
void TFormPropertiesHTTPService::LoadOwn() {
    CheckProxyServer->setChecked(m_http.m_ProxyService);
    CheckWWWServer->setChecked(m_http.m_WWWServer);
    CheckWebAdmin->setChecked(m_http.m_WebAdministration);
    m_securityTimeout.Load(EditSecurityTimeout, m_http.m_SecurityTimeout);

    EditServerRoot->setText(QString::fromStdString(m_http.m_ServerRoot));
    ListViewAliases->clear();
    for (const std::string& line : m_http.m_Aliases) {
        // "~img=/srv/img" gives the alias "~img" and the path "/srv/img". A line with no '='
        // becomes an alias as a whole with an empty path, because substr with npos as its length
        // takes the rest of the string; ValidateSettings then refuses it until a path is entered.
        const auto first = line.find('=');
        const auto last = line.rfind('=');
        auto* item = new QTreeWidgetItem(ListViewAliases);
        item->setText(0, QString::fromStdString(line.substr(0, first)));
        item->setText(1, QString::fromStdString(last == std::string::npos ? std::string()
                                                                          : line.substr(last + 1)));
    }

    CheckProxyDialup->setChecked(m_http.m_ProxyMayDial);
    CheckConditional->setChecked(m_http.m_ConditionalDialup);
    (m_http.m_UpstreamLink ? RadioLinkProxy : RadioLinkServer)->setChecked(true);
    EditWebProxy->setText(QString::fromStdString(m_http.m_UpstreamHost));
    EditWebProxyPort->setText(QString::fromStdString(m_http.m_UpstreamPort));
    CheckCache->setChecked(m_http.m_CacheInPool);
    // Whole megabytes are shown and the remainder is dropped: 10000000 bytes appear as 9. ApplyOwn
    // makes the same division to tell whether the user changed the number.
    m_cacheSize.Load(EditCacheSize, static_cast<std::int32_t>(m_http.m_CacheSize / kMegabyte));
    // The "Settings" button edits this copy, so m_http keeps its own schedule until ApplyOwn runs.
    m_schedule = storage::TSchedule::CreateCopy(&m_http.m_Schedule, runtime::ServerConfig());
    m_outgoingFirewall = m_http.m_OutgoingFirewall;
    m_cacheTypes = m_http.m_CacheFileTypes;
    // From here on the label's text is the working list of file types: ButtonCacheTypesClick reads
    // and replaces it, and ApplyOwn stores what it says.
    LabelFileTypes->setText(QString::fromStdString(CommaText(m_cacheTypes)));
    ListViewAliasesChange();
    UpdateEnablesClick();
}

// Refuses the settings while an alias has no path; a path of spaces counts as none. It stops at
// the first such row, and an empty list passes. The rows are checked even when the WWW page is not
// shown, as ApplyOwn stores them in either case.
bool TFormPropertiesHTTPService::ValidateSettings() {
    for (int i = 0; i < ListViewAliases->topLevelItemCount(); ++i) {
        if (ListViewAliases->topLevelItem(i)->text(1).trimmed().isEmpty()) {
            platform::ui::ShowError(kAliasPathMissing);
            // The old selection goes first so that the faulty row is the only one selected. The
            // selection change then brings that row into the edit fields, ready for its path.
            ListViewAliases->clearSelection();
            ListViewAliases->topLevelItem(i)->setSelected(true);
            return false;
        }
    }
    return true;
}

// Writes the controls and working copies to m_http. Disabled controls and those on a removed page
// are stored too, so switching a service off does not lose its settings.
void TFormPropertiesHTTPService::ApplyOwn() {
    m_http.m_ProxyService = CheckProxyServer->isChecked();
    m_http.m_WWWServer = CheckWWWServer->isChecked();
    m_http.m_WebAdministration = CheckWebAdmin->isChecked();
    m_http.m_SecurityTimeout = m_securityTimeout.Value();
    m_http.m_ServerRoot = EditServerRoot->text().toStdString();
    // The list is rebuilt from the rows in their shown order, each as "alias=path", the form
    // LoadOwn splits again.
    m_http.m_Aliases.clear();
    for (int i = 0; i < ListViewAliases->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ListViewAliases->topLevelItem(i);
        m_http.m_Aliases.push_back(item->text(0).toStdString() + "=" + item->text(1).toStdString());
    }
    m_http.m_ProxyMayDial = CheckProxyDialup->isChecked();
    m_http.m_ConditionalDialup = CheckConditional->isChecked();
    m_http.m_UpstreamLink = RadioLinkProxy->isChecked();
    m_http.m_UpstreamHost = EditWebProxy->text().toStdString();
    m_http.m_UpstreamPort = EditWebProxyPort->text().toStdString();
    m_http.m_Schedule = m_schedule;
    m_http.m_OutgoingFirewall = m_outgoingFirewall;
    m_http.m_CacheInPool = CheckCache->isChecked();
    const std::int32_t megabytes = m_cacheSize.Value();
    // The size is written only if the megabytes differ, so that an odd byte count survives an OK.
    // With 10000000 bytes stored and 9 still shown, the value stays 10000000; entering 20 stores
    // 20971520.
    if (megabytes != static_cast<std::int32_t>(m_http.m_CacheSize / kMegabyte)) {
        m_http.m_CacheSize = static_cast<std::int32_t>(megabytes * kMegabyte);
    }
    platform::TStringList types;
    types.SetCommaText(LabelFileTypes->text().toStdString());
    m_http.m_CacheFileTypes.clear();
    for (int i = 0; i < types.Count(); ++i) {
        m_http.m_CacheFileTypes.push_back(types.Get(i));
    }
}

// Adds or removes a page so that it matches shown, and does nothing if it already does. removeTab
// does not delete the page, so its controls keep their contents and can be shown again. The index
// is capped at the tab count, which puts the page at the end when there are fewer tabs.
void TFormPropertiesHTTPService::ShowPage(QWidget* page, const QString& caption, int index,
                                          bool shown) {
    const int at = PageControl->indexOf(page);
    if (shown && at < 0) {
        PageControl->insertTab(std::min(index, PageControl->count()), page, caption);
    } else if (!shown && at >= 0) {
        PageControl->removeTab(at);
    }
}

// Brings pages and controls in line with the ticks. It depends only on the present state of the
// controls, so it can be called at any time and repeated.
void TFormPropertiesHTTPService::UpdateEnablesClick() {
    ShowPage(TabSheetWWW, QStringLiteral("WWW Server"), 2, CheckWWWServer->isChecked());
    // The count is taken after the WWW page has been added or removed, so a returning proxy page
    // goes behind it.
    ShowPage(TabSheetProxy, QStringLiteral("WWW Proxy"), PageControl->count(),
             CheckProxyServer->isChecked());
    platform::ui::SetControlEnabled(EditSecurityTimeout, CheckWebAdmin->isChecked());
    const bool proxy = CheckProxyServer->isChecked();
    platform::ui::SetControlEnabled(CheckProxyDialup, proxy);
    // The dialup details need both ticks. CheckProxyDialup keeps its tick while it is disabled, so
    // the tick alone would not be enough.
    const bool dialup = proxy && CheckProxyDialup->isChecked();
    platform::ui::SetControlEnabled(ButtonDialupSettings, dialup);
    platform::ui::SetControlEnabled(CheckConditional, dialup);
    // The upstream host and port follow the radio button alone; with the proxy service off, the
    // whole page they are on is gone.
    platform::ui::SetControlEnabled(EditWebProxy, RadioLinkProxy->isChecked());
    platform::ui::SetControlEnabled(EditWebProxyPort, RadioLinkProxy->isChecked());
    platform::ui::SetControlEnabled(EditCacheSize, CheckCache->isChecked());
}

// Shows one selected alias in the edit fields, or empties and disables them when nothing is
// selected. Deleting needs just a selection, of one row or several.
void TFormPropertiesHTTPService::ListViewAliasesChange() {
    const QList<QTreeWidgetItem*> selected = ListViewAliases->selectedItems();
    QTreeWidgetItem* current = selected.isEmpty() ? nullptr : ListViewAliases->currentItem();
    // The current row can be outside the selection, for example after ValidateSettings has
    // selected another one. The first selected row is then shown, the same choice AliasEdited
    // makes when it writes back.
    if (current != nullptr && !current->isSelected()) {
        current = selected.front();
    }
    // While the flag is set AliasEdited returns at once. Without it, a call between the two
    // setText lines would write the new alias with the old path into the row.
    m_loadingAlias = true;
    EditRootAlias->setText(current != nullptr ? current->text(0) : QString());
    EditAliasPath->setText(current != nullptr ? current->text(1) : QString());
    m_loadingAlias = false;
    platform::ui::SetControlEnabled(EditRootAlias, current != nullptr);
    platform::ui::SetControlEnabled(EditAliasPath, current != nullptr);
    ButtonAliasBrowse->setEnabled(current != nullptr);
    ButtonDeleteAlias->setEnabled(!selected.isEmpty());
}

// Copies both fields to the selected row on each edit, so the list is always up to date and
// ApplyOwn needs to read only the rows. With nothing selected it changes nothing.
void TFormPropertiesHTTPService::AliasEdited() {
    if (m_loadingAlias) {
        return;
    }
    QTreeWidgetItem* current = ListViewAliases->currentItem();
    if (current == nullptr || !current->isSelected()) {
        const QList<QTreeWidgetItem*> selected = ListViewAliases->selectedItems();
        current = selected.isEmpty() ? nullptr : selected.front();
    }
    if (current != nullptr) {
        current->setText(0, EditRootAlias->text());
        current->setText(1, EditAliasPath->text());
    }
}

// Adds a row with a placeholder alias and no path; OK is refused until the path is filled in.
void TFormPropertiesHTTPService::ButtonAddAliasClick() {
    auto* item = new QTreeWidgetItem(ListViewAliases);
    item->setText(0, QStringLiteral("~alias"));
    ListViewAliases->clearSelection();
    ListViewAliases->setCurrentItem(item);
    item->setSelected(true);
    // The fields must be filled and enabled before the focus is set, as a disabled widget does not
    // take it.
    ListViewAliasesChange();
    EditRootAlias->setFocus();
}

// Deleting an item also takes it out of the tree. The loop runs over a separate list of pointers,
// so the shrinking tree does not disturb it, and the refresh afterwards replaces the text of a
// deleted row in the edit fields.
void TFormPropertiesHTTPService::ButtonDeleteAliasClick() {
    const QList<QTreeWidgetItem*> selected = ListViewAliases->selectedItems();
    for (QTreeWidgetItem* item : selected) {
        delete item;
    }
    ListViewAliasesChange();
}

void TFormPropertiesHTTPService::ButtonDialupSettingsClick() {
    m_schedule.Edit(false);
}

// Works on the dialog's own firewall settings, which reach m_http in ApplyOwn.
void TFormPropertiesHTTPService::ButtonEditProxyFirewallClick() {
    EditProxyFirewall(m_outgoingFirewall);
}

// Turns the label's text into a list, has it edited and writes it back only when EditFileTypes
// returns true; otherwise the label, and so the list to be stored, stays as it was.
void TFormPropertiesHTTPService::ButtonCacheTypesClick() {
    platform::TStringList types;
    types.SetCommaText(LabelFileTypes->text().toStdString());
    std::vector<std::string> masks;
    for (int i = 0; i < types.Count(); ++i) {
        masks.push_back(types.Get(i));
    }
    if (EditFileTypes(masks)) {
        LabelFileTypes->setText(QString::fromStdString(CommaText(masks)));
    }
}

// Runs the dialog on the given configuration, which must outlive the call because the form keeps a
// reference to it. The result is that of Execute.
bool EditHTTPService(storage::THTTPServiceConfig& config) {
    TFormPropertiesHTTPService form(config);
    return form.Execute();
}

} // namespace vorlix::console
