// pgatesvc.cpp - the "Gateway Service" dialog.
#include "console/pgatesvc.h"

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "runtime/ka9q.h"
#include "storage/afs.h"
#include "storage/mailenv.h"
#include "storage/services.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>

namespace vorlix::console {
namespace {

// The folder the gateway service watches, as the host names it, without a trailing "/";
// nothing when it climbs out of the database folder.
std::optional<std::string> ResolvedDirectory(const std::string& directory) {
    // Without a database nothing can be resolved. The result is an empty text rather than nothing,
    // so "Path:" stays blank and ValidateSettings still lets OK through.
    if (storage::MessageDatabase() == nullptr) {
        return std::string();
    }
    std::string path = runtime::ResolveGatewayFolder(directory);
    // An empty answer is the refusal; turning it into nullopt keeps it apart from the empty text
    // returned above.
    if (path.empty()) {
        return std::nullopt;
    }
    // The size test keeps a lone "/" for the root, while "/spool/in//" becomes "/spool/in".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

TFormPropertiesGatewayService::TFormPropertiesGatewayService(storage::TGatewayServiceConfig& config,
                                                             QWidget* parent)
    : TPropertyDialog(parent), m_config(config) {
    setObjectName(QStringLiteral("FormPropertiesGatewayService"));
    setWindowTitle(QStringLiteral("Gateway Service"));
    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("PageControl"));
    auto* service = new QWidget;
    service->setObjectName(QStringLiteral("TabSheetService"));
    CheckStartup = new QCheckBox(QStringLiteral("Enable at Startup"));
    CheckStartup->setObjectName(QStringLiteral("CheckStartup"));
    EditDirectory = new QLineEdit;
    EditDirectory->setObjectName(QStringLiteral("EditDirectory"));
    ButtonBrowse = new QPushButton(QStringLiteral("..."));
    ButtonBrowse->setObjectName(QStringLiteral("ButtonBrowse"));
    EditRealPath = new QLineEdit;
    EditRealPath->setObjectName(QStringLiteral("EditRealPath"));
    // This text is derived from EditDirectory and is for display only; ApplySettings does not read
    // it.
    EditRealPath->setReadOnly(true);
    auto* directory = new QHBoxLayout;
    directory->addWidget(EditDirectory, 1);
    directory->addWidget(ButtonBrowse);
    auto* path = new QHBoxLayout;
    path->addWidget(new QLabel(QStringLiteral("Path:")));
    path->addWidget(EditRealPath, 1);
    auto* page = new QVBoxLayout(service);
    page->addWidget(CheckStartup);
    page->addWidget(new QLabel(QStringLiteral("Directory to monitor")));
    page->addLayout(directory);
    page->addLayout(path);
    page->addStretch();
    pages->addTab(service, QStringLiteral("Service"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(CreateStandardButtons());
    resize(460, sizeHint().height());

    // textChanged follows typing as well as setText, so a folder put into the field by code also
    // refreshes "Path:".
    connect(EditDirectory, &QLineEdit::textChanged, this, [this] { EditDirectoryChange(); });
    connect(ButtonBrowse, &QPushButton::clicked, this,
            [this] { platform::ui::BrowseEditFolder(EditDirectory); });
    FormCreated();
}

void TFormPropertiesGatewayService::LoadSettings() {
    CheckStartup->setChecked(m_config.m_Enabled);
    EditDirectory->setText(QString::fromStdString(m_config.m_Port));
    // setText raises no signal when the text stays the same, as with an empty stored directory in
    // the new, empty field; this call works the path out in that case too.
    EditDirectoryChange();
}

void TFormPropertiesGatewayService::EditDirectoryChange() {
    const auto resolved = ResolvedDirectory(EditDirectory->text().toStdString());
    // A refused directory shows as a blank path while typing; the error box waits until OK.
    EditRealPath->setText(QString::fromStdString(resolved.value_or(std::string())));
}

bool TFormPropertiesGatewayService::ValidateSettings() {
    // Only nullopt is refused. The dialog stays open with the focus back in the field, and nothing
    // has been stored yet.
    if (!ResolvedDirectory(EditDirectory->text().toStdString())) {
        platform::ui::ShowError(kGatewayDirectoryOutside);
        EditDirectory->setFocus();
        return false;
    }
    return true;
}

void TFormPropertiesGatewayService::ApplySettings() {
    std::string directory = EditDirectory->text().toStdString();
    // Just one backslash goes: "spool\in\" is stored as "spool\in". The test for empty comes first
    // because back() needs at least one character.
    if (!directory.empty() && directory.back() == '\\') {
        directory.pop_back();
    }
    m_config.m_Enabled = CheckStartup->isChecked();
    m_config.m_Port = directory;
    // Called after both fields are set, so the new version covers the enabled switch and the
    // directory together.
    m_config.NewVersion();
}

bool EditGatewayService(storage::TGatewayServiceConfig& config) {
    // The form keeps a reference to config, which therefore has to outlive Execute; the fields
    // change only through ApplySettings.
    TFormPropertiesGatewayService form(config);
    return form.Execute();
}

} // namespace vorlix::console
