// pcrawler.cpp - the "Web Crawler Properties" dialog.
#include "console/pcrawler.h"

#include "console/dialogkit.h"
#include "console/fieldhelpers.h"
#include "console/mailslotfields.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/configuser.h"
#include "storage/misc.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace vorlix::console {
namespace {

constexpr const char* kNameCharacters =
    "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr std::int32_t kOwnerChoices = 72;

using kit::Named;
using kit::Number;
using platform::SameText;

bool ConfiguredNameTaken(const std::string& name) {
    const storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return false;
    }
    return config->WithObjects([&](const storage::TConfigObjects& objects) {
        return std::any_of(objects.m_Crawlers.begin(), objects.m_Crawlers.end(),
                           [&](const auto& job) { return job && SameText(job->m_Name, name); });
    });
}

} // namespace

std::string CompleteRootURL(const std::string& url) {
    return url.find("://") == std::string::npos ? "http://" + url : url;
}

TFormPropertiesCrawler::TFormPropertiesCrawler(storage::TConfigCrawler& job,
                                               std::function<bool(const std::string&)> nameTaken,
                                               QWidget* parent)
    : TPropertyDialog(parent), m_job(job),
      m_nameTaken(nameTaken ? std::move(nameTaken) : &ConfiguredNameTaken) {
    setObjectName(QStringLiteral("FormPropertiesCrawler"));
    setWindowTitle(QStringLiteral("Web Crawler Properties"));
    PageControl = Named(new QTabWidget(this), "PageControl");

    auto* properties = Named(new QWidget, "TabSheetProperties");
    EditName = Named(new QLineEdit, "EditName");
    EditDescription = Named(new QLineEdit, "EditDescription");
    EditRootURL = Named(new QLineEdit, "EditRootURL");
    ComboOwner = Named(new QComboBox, "ComboOwner");
    ComboDirectory = Named(new QComboBox, "ComboDirectory");
    ComboDirectory->addItems({QStringLiteral("Private (Visible only to owner)"),
                              QStringLiteral("Protected (Visible on local network)"),
                              QStringLiteral("Public (Visible by anybody)")});
    CheckIndex = Named(new QCheckBox(QStringLiteral("Create an Index")), "CheckIndex");
    auto* form = new QFormLayout(properties);
    form->addRow(QStringLiteral("Name"), EditName);
    form->addRow(QStringLiteral("Description"), EditDescription);
    form->addRow(QStringLiteral("Root URL"), EditRootURL);
    form->addRow(QStringLiteral("Owner"), ComboOwner);
    form->addRow(QStringLiteral("Directories"), ComboDirectory);
    form->addRow(CheckIndex);
    PageControl->addTab(properties, QStringLiteral("Properties"));

    auto* settings = Named(new QWidget, "TabSheetSettings");
    CheckLimitSite =
        Named(new QCheckBox(QStringLiteral("Follow Links to other sites")), "CheckLimitSite");
    CheckLimitDepth =
        Named(new QCheckBox(QStringLiteral("Limit Scan Depth to")), "CheckLimitDepth");
    EditDepth = Number("EditDepth", 0, 40);
    CheckFileCount = Named(new QCheckBox(QStringLiteral("Limit downloads to")), "CheckFileCount");
    EditFileCount = Number("EditFileCount", 0, 9999);
    CheckAuto = Named(new QCheckBox(QStringLiteral("Automatically update every")), "CheckAuto");
    EditFrequency = Number("EditFrequency", 0, 356);
    MemoURLs = Named(new QPlainTextEdit, "MemoURLs");
    MemoURLs->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoURLs->setTabChangesFocus(true);
    auto* grid = new QGridLayout;
    grid->addWidget(CheckLimitSite, 0, 0, 1, 3);
    grid->addWidget(CheckLimitDepth, 1, 0);
    grid->addWidget(EditDepth, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("levels")), 1, 2);
    grid->addWidget(CheckFileCount, 2, 0);
    grid->addWidget(EditFileCount, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("files")), 2, 2);
    grid->addWidget(CheckAuto, 3, 0);
    grid->addWidget(EditFrequency, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("days")), 3, 2);
    grid->setColumnStretch(3, 1);
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->addLayout(grid);
    settingsLayout->addWidget(new QLabel(QStringLiteral("Limit download to these URLs")));
    settingsLayout->addWidget(MemoURLs, 1);
    PageControl->addTab(settings, QStringLiteral("Crawler Settings"));

    auto* connection = Named(new QWidget, "TabSheetConnection");
    RadioNoProxy =
        Named(new QRadioButton(QStringLiteral("Connect directly to the destination site")),
              "RadioNoProxy");
    RadioUseProxy =
        Named(new QRadioButton(QStringLiteral("Connect via a web proxy")), "RadioUseProxy");
    EditProxyServer = Named(new QLineEdit, "EditProxyServer");
    EditProxyPort = Named(new QLineEdit, "EditProxyPort");
    auto* connectionLayout = new QVBoxLayout(connection);
    connectionLayout->addWidget(RadioNoProxy);
    connectionLayout->addWidget(RadioUseProxy);
    auto* proxy = new QGridLayout;
    proxy->addWidget(new QLabel(QStringLiteral("Proxy Server")), 0, 0);
    proxy->addWidget(new QLabel(QStringLiteral("Port")), 0, 1);
    proxy->addWidget(EditProxyServer, 1, 0);
    proxy->addWidget(EditProxyPort, 1, 1);
    connectionLayout->addLayout(proxy);
    connectionLayout->addStretch();
    PageControl->addTab(connection, QStringLiteral("Connection"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());

    platform::ui::InstallKeyFilter(EditName, QString::fromLatin1(kNameCharacters));
    platform::ui::InstallEnterExitHooks(EditName, nullptr, [this] { EditNameExit(); });
    connect(EditName, &QLineEdit::textChanged, this, [this] { EditNameChange(); });
    FormCreated();
}

void TFormPropertiesCrawler::LoadSettings() {
    m_newJob = m_job.m_Name.empty();
    EditName->setText(QString::fromStdString(m_job.m_Name));
    EditName->setReadOnly(!m_newJob);
    platform::ui::SetControlEnabled(EditName, m_newJob);
    EditDescription->setText(QString::fromStdString(m_job.m_Description));
    EditRootURL->setText(QString::fromStdString(m_job.m_RootURL));
    if (const storage::TConfig* config = runtime::ServerConfig()) {
        FillUserComboBox(*config, ComboOwner, m_job.m_UserOwner, kOwnerChoices);
    }
    ComboDirectory->setCurrentIndex(std::clamp(m_job.m_Visibility, 0, 2));
    const std::int32_t options = m_job.m_CrawlOptions;
    CheckIndex->setChecked((options & kCrawlIndex) != 0);
    CheckLimitSite->setChecked((options & kCrawlOtherSites) != 0);
    CheckLimitDepth->setChecked((options & kCrawlLimitDepth) != 0);
    CheckFileCount->setChecked((options & kCrawlLimitFiles) != 0);
    CheckAuto->setChecked((options & kCrawlAutomatic) != 0);
    (options & kCrawlUseProxy) != 0 ? RadioUseProxy->setChecked(true)
                                    : RadioNoProxy->setChecked(true);
    EditDepth->setValue(std::clamp(m_job.m_Depth, 0, 40));
    EditFileCount->setValue(std::clamp(m_job.m_FileCount, 0, 9999));
    EditFrequency->setValue(std::clamp(m_job.m_Frequency / 24, 0, 356));
    m_shownDays = EditFrequency->value();
    SetMemoLines(MemoURLs, m_job.m_URLMasks);
    EditProxyServer->setText(QString::fromStdString(m_job.m_ProxyHost));
    EditProxyPort->setText(QString::fromStdString(m_job.m_ProxyPort));
    EditNameChange();
}

void TFormPropertiesCrawler::EditNameChange() {
    ButtonOK->setEnabled(!EditName->text().trimmed().isEmpty());
}

void TFormPropertiesCrawler::EditNameExit() {
    if (EditName->isReadOnly()) {
        return;
    }
    const std::string filtered = console::FilterAllowedChars(EditName->text().toStdString(),
                                                             storage::TCharSet(kNameCharacters));
    if (filtered != EditName->text().toStdString()) {
        EditName->setText(QString::fromStdString(filtered));
    }
}

bool TFormPropertiesCrawler::ValidateSettings() {
    if (!m_newJob) {
        return true;
    }
    EditNameExit();
    const std::string name = EditName->text().trimmed().toStdString();
    if (name.empty()) {
        return false;
    }
    if (m_nameTaken(name)) {
        platform::ui::ShowError(kCrawlerNameTaken);
        return false;
    }
    return true;
}

void TFormPropertiesCrawler::ApplySettings() {
    if (m_newJob) {
        m_job.m_Name = EditName->text().trimmed().toStdString();
    }
    m_job.m_Description = EditDescription->text().toStdString();
    m_job.m_RootURL = CompleteRootURL(EditRootURL->text().trimmed().toStdString());
    if (ComboOwner->count() > 0) {
        m_job.m_UserOwner = ReadUserComboBox(ComboOwner, m_job.m_UserOwner);
    }
    m_job.m_Visibility = ComboDirectory->currentIndex();
    std::int32_t options = kCrawlCache;
    options |= CheckIndex->isChecked() ? kCrawlIndex : 0;
    options |= CheckLimitSite->isChecked() ? kCrawlOtherSites : 0;
    options |= CheckLimitDepth->isChecked() ? kCrawlLimitDepth : 0;
    options |= CheckFileCount->isChecked() ? kCrawlLimitFiles : 0;
    options |= CheckAuto->isChecked() ? kCrawlAutomatic : 0;
    options |= RadioUseProxy->isChecked() ? kCrawlUseProxy : 0;
    m_job.m_CrawlOptions = options;
    m_job.m_Depth = EditDepth->value();
    m_job.m_FileCount = EditFileCount->value();
    if (EditFrequency->value() != m_shownDays) {
        m_job.m_Frequency = EditFrequency->value() * 24;
    }
    m_job.m_URLMasks = MemoLines(MemoURLs);
    m_job.m_ProxyHost = EditProxyServer->text().toStdString();
    m_job.m_ProxyPort = EditProxyPort->text().toStdString();
}

bool EditCrawlerProperties(storage::TConfigCrawler& job) {
    TFormPropertiesCrawler form(job);
    return form.Execute();
}

} // namespace vorlix::console
