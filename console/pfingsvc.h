// pfingsvc.h - the "User Information Service (Finger)" dialog (TFormPropertiesFingerService):
// the common service and access pages; the firewall memo editable only in mode 2. Main thread
// only.
#pragma once

#include "console/psvcbase.h"

namespace vorlix::storage {
class TFingerServiceConfig;
}

namespace vorlix::console {

class TFormPropertiesFingerService : public TFormPropertiesNetService {
public:
    explicit TFormPropertiesFingerService(storage::TFingerServiceConfig& config,
                                          QWidget* parent = nullptr);
};

bool EditFingerService(storage::TFingerServiceConfig& config);

} // namespace vorlix::console
