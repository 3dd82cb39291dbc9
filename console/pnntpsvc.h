// pnntpsvc.h - the "NNTP Service" dialog (TFormPropertiesNNTPService): the common service and
// access pages (the firewall editable in every mode but 0) and "Enable User Authentication".
// Main thread only.
#pragma once

#include "console/psvcbase.h"

namespace vorlix::storage {
class TNNTPServiceConfig;
}

namespace vorlix::console {

class TFormPropertiesNNTPService : public TFormPropertiesNetService {
public:
    explicit TFormPropertiesNNTPService(storage::TNNTPServiceConfig& config,
                                        QWidget* parent = nullptr);

    QCheckBox* CheckLogin = nullptr;

protected:
    void LoadOwn() override;
    void ApplyOwn() override;

private:
    storage::TNNTPServiceConfig& m_nntp;
};

bool EditNNTPService(storage::TNNTPServiceConfig& config);

} // namespace vorlix::console
