// preport.h - the report dialog TFormPropertiesReport ("Report Properties"): one scheduled
// e-mailed report (storage/configreport.h) with its description by kind, its schedule and
// recipient, the time it was last sent, its current text, and "Send Report Now".
//
// The record belongs to someone other threads share it with (the configuration, a mailing list,
// an archive): the dialog reaches it only through an access routine that runs a step on it under
// its owner's lock. It reads a copy when it opens, sends a copy when "Send Report Now" is pressed
// (the report is routed while no configuration or mailslot lock is held) and writes the moved
// schedule and last-sent time back, and writes the edited fields back on OK only.
// Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/configreport.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

// Runs the step on the report record under its owner's lock.
using TReportAccess =
    std::function<void(const std::function<void(storage::TEventReport& report)>& step)>;

class TFormPropertiesReport : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30051;
    static constexpr const char* kCaption = "Report Properties";

    // kind: the report kind (storage/reporthooks.h: kReportBarring ... kReportDialup);
    // objectName: the list's or archive's name, empty for the server's reports.
    TFormPropertiesReport(std::uint32_t kind, std::string objectName, TReportAccess access,
                          QWidget* parent = nullptr);

    // The description of a report kind.
    static const char* Description(std::uint32_t kind);

    void LoadSettings() override;
    void ApplySettings() override;

    // Sends a copy of the report now, writes its moved schedule back and refreshes the boxes.
    void ButtonSendNowClick();

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetSettings = nullptr;
    QWidget* TabSheetReport = nullptr;
    QLabel* LabelDescription = nullptr;
    QCheckBox* CheckEnable = nullptr;
    QSpinBox* EditInterval = nullptr;
    QDateEdit* EditNextDate = nullptr;
    QTimeEdit* EditNextTime = nullptr;
    QLineEdit* EditRecipient = nullptr;
    QLabel* LabelLastSent = nullptr;
    QPushButton* ButtonSendNow = nullptr;
    QPlainTextEdit* MemoReport = nullptr;

private:
    void ShowSchedule(const storage::TEventReport& report);
    void ShowReportText(const storage::TEventReport& report);

    std::uint32_t m_kind;
    std::string m_objectName;
    TReportAccess m_access;
};

// Runs the report dialog on the record reached through access; true on OK.
bool EditReport(std::uint32_t kind, const std::string& objectName, TReportAccess access);
// The same on a record no other thread sees (a dialog's working copy): changed in place.
bool EditReport(std::uint32_t kind, const std::string& objectName, storage::TEventReport& report);
// The same on one of the configuration's own reports (the barring, delivery or dial-up report),
// under the configuration lock; a change marks the configuration changed.
bool EditReport(std::uint32_t kind, const std::string& objectName, storage::TConfig& config,
                const std::shared_ptr<storage::TEventReport>& report);

} // namespace vorlix::console
