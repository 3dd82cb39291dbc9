// pfingsvc.cpp - the "User Information Service (Finger)" dialog.
#include "console/pfingsvc.h"

#include "storage/services.h"

namespace vorlix::console {

// Sets up the common network service dialog with the form name and title of the Finger service; it
// adds no controls, only a stretch that keeps the existing ones at the top, and EditFingerService
// returns the result of Execute.
TFormPropertiesFingerService::TFormPropertiesFingerService(storage::TFingerServiceConfig& config,
                                                           QWidget* parent)
    : TFormPropertiesNetService(config,
                                {"FormPropertiesFingerService", "User Information Service (Finger)",
                                 false, false, nullptr},
                                parent) {
    ServiceLayout()->addStretch();
    FormCreated();
}

bool EditFingerService(storage::TFingerServiceConfig& config) {
    TFormPropertiesFingerService form(config);
    return form.Execute();
}

} // namespace vorlix::console
