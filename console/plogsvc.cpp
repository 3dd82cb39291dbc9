// plogsvc.cpp - the "Remote Logging Service" dialog.
#include "console/plogsvc.h"

#include "storage/services.h"

#include <QHBoxLayout>

namespace vorlix::console {

// Builds the one-password page that is added to the common service dialog, and moves that password
// between the configuration and a masked field. LoadOwn fills the field and ApplyOwn writes it
// back. The base class and m_log are given the same configuration object, so the common settings
// and the password end up in one place. EditLogService runs the dialog on the caller's object and
// passes on the result of Execute.
TFormPropertiesLogService::TFormPropertiesLogService(storage::TLogServiceConfig& config,
                                                     QWidget* parent)
    : TFormPropertiesNetService(
          config,
          {"FormPropertiesLogService", "Remote Logging Service", false, false,
           "Remote logging clients connect to %s to watch its log as it is written; each must "
           "first give the password below."},
          parent),
      m_log(config) {
    EditPassword = new QLineEdit;
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Password"));
    label->setBuddy(EditPassword);
    row->addWidget(label);
    row->addWidget(EditPassword);
    row->addStretch();
    ServiceLayout()->addLayout(row);
    ServiceLayout()->addStretch();
    // Called last, when EditPassword exists and is in the layout.
    FormCreated();
}

void TFormPropertiesLogService::LoadOwn() {
    EditPassword->setText(QString::fromStdString(m_log.m_Password));
}

void TFormPropertiesLogService::ApplyOwn() {
    m_log.m_Password = EditPassword->text().toStdString();
}

bool EditLogService(storage::TLogServiceConfig& config) {
    TFormPropertiesLogService form(config);
    return form.Execute();
}

} // namespace vorlix::console
