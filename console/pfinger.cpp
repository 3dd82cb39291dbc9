// pfinger.cpp - the "Finger Record" dialog.
#include "console/pfinger.h"

#include "console/openwindows.h"
#include "mail/maintenance.h"
#include "platform/ui/dialogs.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vorlix::console {

// Edits one finger client entry, shared with the configuration. The constructor builds the
// widgets, LoadSettings copies the entry into them, ValidateSettings repeats the account check
// made on leaving the field, and ApplySettings writes the entry back; both copies run inside
// WithObjects. m_oldAccount, the account at load time, links the steps: it marks an unchanged
// field and is the text put back after a refusal. EditFingerRecord looks the entry up, runs the
// form and hands back the new account.
TFormPropertiesFinger::TFormPropertiesFinger(storage::TConfig& config,
                                             std::shared_ptr<storage::TConfigFinger> entry,
                                             QWidget* parent)
    : TPropertyDialog(parent), m_config(config), m_entry(std::move(entry)) {
    setObjectName(QStringLiteral("FormPropertiesFinger"));
    setWindowTitle(QStringLiteral("Finger Record"));

    auto* pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("PageControl"));
    auto* page = new QWidget(pages);
    page->setObjectName(QStringLiteral("TabSheetFinger"));
    EditAccount = new QLineEdit(page);
    EditAccount->setObjectName(QStringLiteral("EditAccount"));
    CheckAutomatic =
        new QCheckBox(QStringLiteral("Automatically finger account when going on-line"), page);
    CheckAutomatic->setObjectName(QStringLiteral("CheckAutomatic"));
    CheckDifferences = new QCheckBox(QStringLiteral("Record changes since last finger"), page);
    CheckDifferences->setObjectName(QStringLiteral("CheckDifferences"));
    CheckDisplay =
        new QCheckBox(QStringLiteral("Display records automatically on connection"), page);
    CheckDisplay->setObjectName(QStringLiteral("CheckDisplay"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Account to Finger"), EditAccount);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->addLayout(form);
    pageLayout->addWidget(CheckAutomatic);
    pageLayout->addWidget(CheckDifferences);
    pageLayout->addWidget(CheckDisplay);
    pageLayout->addStretch(1);
    pages->addTab(page, QStringLiteral("Finger Properties"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addLayout(CreateStandardButtons());
    setMinimumWidth(420);

    // Qt emits editingFinished when Enter is pressed in the field as well as when the focus leaves
    // it, so the check can run more than once for one edit.
    connect(EditAccount, &QLineEdit::editingFinished, this, [this] { EditAccountExit(); });
    FormCreated();
}

void TFormPropertiesFinger::LoadSettings() {
    m_config.WithObjects([this](const storage::TConfigObjects&) {
        m_oldAccount = m_entry->m_Account;
        CheckAutomatic->setChecked(m_entry->m_Automatic);
        CheckDifferences->setChecked(m_entry->m_RecordChanges);
        CheckDisplay->setChecked(m_entry->m_AutoDisplay);
    });
    // Field and m_oldAccount start out equal, which is why an untouched account passes
    // EditAccountExit without any check.
    EditAccount->setText(QString::fromStdString(m_oldAccount));
}

void TFormPropertiesFinger::EditAccountExit() {
    std::string text = EditAccount->text().toStdString();
    // The comparison is exact, so a mere change of letter case goes on to the checks below.
    if (text == m_oldAccount) {
        return;
    }
    const std::shared_ptr<storage::TConfigFinger> other = m_config.FindFingerClient(text);
    // The lookup ignores case, so changing "Bob" to "bob" finds this very entry; comparing the
    // pointers lets that pass and refuses only a different entry.
    if (other && other != m_entry) {
        // The text goes back before the box, so that leaving the field again asks nothing.
        EditAccount->setText(QString::fromStdString(m_oldAccount));
        platform::ui::ShowError(kFingerClientExists);
        return;
    }
    mail::ValidateAddressText(text, mail::kAddressTextFinger, m_oldAccount, true);
    // The field shows whatever account the check settled on, which is the opening one after a
    // failure.
    EditAccount->setText(QString::fromStdString(text));
}

bool TFormPropertiesFinger::ValidateSettings() {
    // OK pressed from the keyboard leaves the field without an exit of its own.
    EditAccountExit();
    // A refusal does not keep the dialog open: the field already holds the opening account again,
    // and that is what gets stored.
    return true;
}

void TFormPropertiesFinger::ApplySettings() {
    const std::string account = EditAccount->text().toStdString();
    m_config.WithObjects([&](storage::TConfigObjects&) {
        m_entry->m_Account = account;
        m_entry->m_Automatic = CheckAutomatic->isChecked();
        m_entry->m_RecordChanges = CheckDifferences->isChecked();
        m_entry->m_AutoDisplay = CheckDisplay->isChecked();
    });
    // These steps follow once WithObjects has returned, so the menu and the saved configuration
    // see the finished entry.
    m_config.MarkChanged();
    UpdateTrayMenu();
    m_config.Save();
}

bool EditFingerRecord(std::string& account) {
    storage::TConfig* config = runtime::ServerConfig();
    if (config == nullptr) {
        return false;
    }
    std::shared_ptr<storage::TConfigFinger> entry = config->FindFingerClient(account);
    if (!entry) {
        return false;
    }
    TFormPropertiesFinger form(*config, entry);
    if (!form.Execute()) {
        return false;
    }
    // The account is overwritten only after OK; on each path that returns false the caller's text
    // stays as it was.
    config->WithObjects([&](const storage::TConfigObjects&) { account = entry->m_Account; });
    return true;
}

} // namespace vorlix::console
