// psmtpsvc.h - the "SMTP Service" dialog (TFormPropertiesSMTPService): the common service and
// access pages (with mode 3, "4. (3) and machines recently collecting POP3 mail", and the
// firewall editable in every mode but 0) and the "Large Message Safety" page: the switch, the
// size above which messages are killed (5..99999 kb) and the white list of senders whose large
// messages pass. Main thread only.
#pragma once

#include "console/psvcbase.h"

namespace vorlix::storage {
class TSMTPServiceConfig;
}

namespace vorlix::console {

class TFormPropertiesSMTPService : public TFormPropertiesNetService {
public:
    explicit TFormPropertiesSMTPService(storage::TSMTPServiceConfig& config,
                                        QWidget* parent = nullptr);

    QWidget* TabSheetLarge = nullptr;
    QCheckBox* CheckHardKill = nullptr;
    QSpinBox* EditHardKillSize = nullptr;
    QPlainTextEdit* MemoWhiteList = nullptr;

protected:
    void LoadOwn() override;
    void ApplyOwn() override;

private:
    storage::TSMTPServiceConfig& m_smtp;
    TKeptSpin m_size;
};

// True when confirmed with OK (the configuration then has its new fields and version).
bool EditSMTPService(storage::TSMTPServiceConfig& config);

} // namespace vorlix::console
