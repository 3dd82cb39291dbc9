// pnntpsvc.cpp - the "NNTP Service" dialog.
#include "console/pnntpsvc.h"

#include "storage/services.h"

namespace vorlix::console {

TFormPropertiesNNTPService::TFormPropertiesNNTPService(storage::TNNTPServiceConfig& config,
                                                       QWidget* parent)
    : TFormPropertiesNetService(
          config, {"FormPropertiesNNTPService", "NNTP Service", false, true, nullptr}, parent),
      m_nntp(config) {
    CheckLogin = new QCheckBox(QStringLiteral("Enable User Authentication"));
    CheckLogin->setObjectName(QStringLiteral("CheckLogin"));
    ServiceLayout()->addWidget(CheckLogin);
    ServiceLayout()->addStretch();
    FormCreated();
}

void TFormPropertiesNNTPService::LoadOwn() {
    CheckLogin->setChecked(m_nntp.m_UserAuthentication);
}

void TFormPropertiesNNTPService::ApplyOwn() {
    m_nntp.m_UserAuthentication = CheckLogin->isChecked();
}

bool EditNNTPService(storage::TNNTPServiceConfig& config) {
    TFormPropertiesNNTPService form(config);
    return form.Execute();
}

} // namespace vorlix::console
