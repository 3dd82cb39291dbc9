// ppop3svc.h - the "POP3 Service" dialog (TFormPropertiesPOP3Service): the common service and
// access pages; no mode 3, and the firewall memo editable only with "2. Use the addresses
// below as a Firewall". Main thread only.
#pragma once

#include "console/psvcbase.h"

namespace vorlix::storage {
class TPOP3ServiceConfig;
}

namespace vorlix::console {

class TFormPropertiesPOP3Service : public TFormPropertiesNetService {
public:
    explicit TFormPropertiesPOP3Service(storage::TPOP3ServiceConfig& config,
                                        QWidget* parent = nullptr);
};

bool EditPOP3Service(storage::TPOP3ServiceConfig& config);

} // namespace vorlix::console
