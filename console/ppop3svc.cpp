// ppop3svc.cpp - the "POP3 Service" dialog.
#include "console/ppop3svc.h"

#include "storage/services.h"

namespace vorlix::console {

// Supplies the shared network service dialog with the POP3 form's name, title and description and
// adds no controls of its own; FormCreated follows the last layout change, and EditPOP3Service
// returns what Execute reports.
TFormPropertiesPOP3Service::TFormPropertiesPOP3Service(storage::TPOP3ServiceConfig& config,
                                                       QWidget* parent)
    : TFormPropertiesNetService(
          config,
          {"FormPropertiesPOP3Service", "POP3 Service", false, false,
           "The POP3 service lets mail programs collect the mail that %s holds in its mailboxes."},
          parent) {
    ServiceLayout()->addStretch();
    FormCreated();
}

bool EditPOP3Service(storage::TPOP3ServiceConfig& config) {
    TFormPropertiesPOP3Service form(config);
    return form.Execute();
}

} // namespace vorlix::console
