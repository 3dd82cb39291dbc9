// pgatesvc.h - the "Gateway Service" dialog (TFormPropertiesGatewayService) of the KA9Q/Pegasus
// spool gateway: start at start-up, and the directory to watch (kept in the service's port
// field), with "Path:" showing the folder the service really watches, as the host names it
// (below the database folder, in lower case, unless absolute). OK stores the directory with one
// trailing "\" removed; a relative directory that climbs out of the database folder is refused with
// an error box. No access page. Main thread only.
#pragma once

#include "console/propdialog.h"

#include <QCheckBox>
#include <QLineEdit>

namespace vorlix::storage {
class TGatewayServiceConfig;
}

namespace vorlix::console {

inline constexpr const char* kGatewayDirectoryOutside =
    "The directory to monitor must lie below the database folder, or be given in full";

class TFormPropertiesGatewayService : public TPropertyDialog {
public:
    explicit TFormPropertiesGatewayService(storage::TGatewayServiceConfig& config,
                                           QWidget* parent = nullptr);

    void LoadSettings() override;
    bool ValidateSettings() override;
    void ApplySettings() override;

    // "Path:" worked out again from the directory text.
    void EditDirectoryChange();

    QCheckBox* CheckStartup = nullptr;
    QLineEdit* EditDirectory = nullptr;
    QPushButton* ButtonBrowse = nullptr;
    QLineEdit* EditRealPath = nullptr;

private:
    storage::TGatewayServiceConfig& m_config;
};

bool EditGatewayService(storage::TGatewayServiceConfig& config);

} // namespace vorlix::console
