// plogsvc.h - the "Remote Logging Service" dialog (TFormPropertiesLogService): the common
// service and access pages (the firewall memo editable only in mode 2) and the password that
// remote logging clients give, in a masked field. Main thread only.
#pragma once

#include "console/psvcbase.h"

namespace vorlix::storage {
class TLogServiceConfig;
}

namespace vorlix::console {

class TFormPropertiesLogService : public TFormPropertiesNetService {
public:
    explicit TFormPropertiesLogService(storage::TLogServiceConfig& config,
                                       QWidget* parent = nullptr);

    QLineEdit* EditPassword = nullptr;

protected:
    void LoadOwn() override;
    void ApplyOwn() override;

private:
    storage::TLogServiceConfig& m_log;
};

bool EditLogService(storage::TLogServiceConfig& config);

} // namespace vorlix::console
