// pras.h - the dial-up dialog TFormPropertiesRAS ("Internet Dial-up"): which phone-book entries
// are Internet connections (with the account and password to dial them), the entry "Go
// On-line" dials, the actions on connection, the scheduled dial-ups, and dialling for waiting
// mail.
//
// The rows are the phone book's entries (at most 20); a marked row is an Internet connection.
// Its password is kept in the row's data only, never in a column, and shown only in the masked
// box. Schedules are edited as copies, and so is the automatic schedule; OK writes everything
// back in one go (marked rows only, so entries gone from the phone book drop out) and saves the
// configuration; Cancel discards the copies. While a router dials for the network
// ("Connect via Router") the entry box says so and OK keeps the configured entry.
//
// While open, the dialog is the schedule dialog's source of entries in use
// (console/formschedule.h): a schedule edited from here lists the rows marked now.
// Main thread only.
#pragma once

#include "console/formschedule.h"
#include "console/propdialog.h"
#include "storage/configschedule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

class TFormPropertiesRAS : public TPropertyDialog, public TDialupEntrySource {
public:
    static constexpr int kHelpContext = 30054;
    static constexpr const char* kViaRouter = "Connect via Router";

    explicit TFormPropertiesRAS(storage::TConfig& config, QWidget* parent = nullptr);
    ~TFormPropertiesRAS() override;

    // The names of the marked rows, in row order.
    std::vector<std::string> EntriesInUse() const override;

    void LoadSettings() override;
    void ApplySettings() override;

    // Adds a row for every phone-book entry not listed yet (at most 20 entries are read).
    void FillRASEntries();
    // The "Current Dialup" box: the marked rows, the entry configured when the dialog opened
    // selected.
    void RefreshEntryCombo();
    void ListViewRASEntriesChange();
    void CheckInternetClick();
    void ButtonNewClick();
    void ButtonEditClick();
    void ButtonReportClick();
    void ButtonAddClick();
    void ButtonEditScheduleClick();
    void ButtonDeleteClick();
    void ButtonAutoScheduleClick();
    void UpdateControls();

    // A row's account and password, and whether it is marked.
    static std::string RowAccount(const QTreeWidgetItem* row);
    static std::string RowPassword(const QTreeWidgetItem* row);
    static bool RowMarked(const QTreeWidgetItem* row);
    // The schedule copy of a schedule row.
    static storage::TSchedule* RowSchedule(const QTreeWidgetItem* row);
    // The working copy of the automatic schedule.
    storage::TSchedule& AutoSchedule() { return m_autoSchedule; }

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetConnection = nullptr;
    QWidget* TabSheetActions = nullptr;
    QWidget* TabSheetSchedules = nullptr;
    QWidget* TabSheetOptions = nullptr;

    QTreeWidget* ListViewRASEntries = nullptr;
    QCheckBox* CheckInternet = nullptr;
    QLineEdit* EditUser = nullptr;
    QLineEdit* EditPassword = nullptr;
    QPushButton* ButtonNew = nullptr;
    QPushButton* ButtonEdit = nullptr;

    QComboBox* ComboEntry = nullptr;
    QCheckBox* CheckAutoMail = nullptr;
    QCheckBox* CheckAutoFinger = nullptr;
    QCheckBox* CheckShowStatus = nullptr;
    QCheckBox* CheckQuery = nullptr;
    QCheckBox* CheckAutoCorrect = nullptr;
    QPushButton* ButtonReport = nullptr;

    QCheckBox* CheckScheduleEnable = nullptr;
    QCheckBox* CheckWarnMissed = nullptr;
    QTreeWidget* ListSchedules = nullptr;
    QPushButton* ButtonAdd = nullptr;
    QPushButton* ButtonEditSchedule = nullptr;
    QPushButton* ButtonDelete = nullptr;

    QCheckBox* CheckAutoConnect = nullptr;
    QCheckBox* CheckAutoHP = nullptr;
    QSpinBox* EditAutoMinutes = nullptr;
    QPushButton* ButtonAutoSchedule = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void StoreBoxesInRow();
    QTreeWidgetItem* AddScheduleRow(std::unique_ptr<storage::TSchedule> schedule);

    storage::TConfig& m_config;
    std::string m_rememberedEntry;
    bool m_viaRouter = false;
    bool m_loading = false;
    storage::TSchedule m_autoSchedule;
    // The schedule copies the rows show.
    std::vector<std::unique_ptr<storage::TSchedule>> m_schedules;
};

// Runs the dial-up dialog on the server's configuration; true on OK.
bool EditDialupProperties();

} // namespace vorlix::console
