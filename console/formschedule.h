// formschedule.h - the schedule dialog TFormSchedule ("Scheduled Dialup Settings"): one dial-up
// schedule on three pages (the connection, the date and time, the options). The program body
// installs RunScheduleDialog as the schedules' editor, so TSchedule::Edit opens it.
//
// Loading shows every field; the time rules' three boxes all show the stored minutes (as a time
// of day, minutes past the hour, and an interval). The entry list holds the entries that the
// console's open dial-up properties dialog marks as in use, else the configuration's
// RASEntries, with the schedule's resolved entry selected. While the server connects through a
// router (NetworkOption 4) the list only says "Connect via Router" and OK keeps the stored
// entry. On OK every field is stored back at once (the idle and forced times negated while
// their box is clear); Cancel changes nothing. A dialog for the automatic, proxy and tunnel
// dial-ups (full false) hides the date and time page and the boxes that only timed schedules
// have, and stores the schedule as active. Main thread only.
#pragma once

#include "console/propdialog.h"
#include "storage/configschedule.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include <array>
#include <string>
#include <vector>

namespace vorlix::storage {
class TConfig;
}

namespace vorlix::console {

// The console's dial-up properties dialog while it is open: the entries it lists as in use.
class TDialupEntrySource {
public:
    virtual ~TDialupEntrySource() = default;
    virtual std::vector<std::string> EntriesInUse() const = 0;
};
// Set while that dialog is open (nullptr when it closes).
void SetOpenDialupDialog(const TDialupEntrySource* dialog);
const TDialupEntrySource* OpenDialupDialog();

class TFormSchedule : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30059;
    static constexpr const char* kViaRouter = "Connect via Router";

    explicit TFormSchedule(QWidget* parent = nullptr);

    // Loads the schedule, shows the dialog modally and, on OK, stores every field back. True
    // on OK. config: the loaded configuration (nullptr: none).
    bool EditSchedule(storage::TSchedule& schedule, bool full, const storage::TConfig* config);

    // The steps of EditSchedule, for callers that drive the form themselves: Load fills the
    // controls and runs UpdateControls; Store writes them into the schedule.
    void Load(storage::TSchedule& schedule, bool full, const storage::TConfig* config);
    void Store();

    // Enables, hides and colours the controls by the active box, the radios and the boxes.
    void UpdateControls();

    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetConnection = nullptr;
    QWidget* TabSheetSchedule = nullptr;
    QTabWidget* PageControlSchedule = nullptr;
    QWidget* TabSheetDate = nullptr;
    QWidget* TabSheetTime = nullptr;
    QWidget* TabSheetOptions = nullptr;

    QCheckBox* CheckActive = nullptr;
    QLabel* LabelDialup = nullptr;
    QComboBox* ComboDialup = nullptr;
    QCheckBox* CheckAutoCorrect = nullptr;
    QLabel* LabelRetries = nullptr;
    QSpinBox* EditRetries = nullptr;
    QCheckBox* CheckIdle = nullptr;
    QSpinBox* EditIdle = nullptr;
    QLabel* LabelIdle = nullptr;
    QCheckBox* CheckForce = nullptr;
    QSpinBox* EditForce = nullptr;
    QLabel* LabelForce = nullptr;

    QRadioButton* RadioDaily = nullptr;
    QRadioButton* RadioOnDay = nullptr;
    std::array<QCheckBox*, 7> CheckWeekdays{}; // Sunday .. Saturday
    QRadioButton* RadioOnDate = nullptr;
    QSpinBox* EditDayOfMonth = nullptr;

    QRadioButton* RadioOnceADay = nullptr;
    QTimeEdit* EditDateTime = nullptr;
    QRadioButton* RadioHourly = nullptr;
    QSpinBox* EditMinsPastHour = nullptr;
    QLabel* LabelMinsPastHour = nullptr;
    QRadioButton* RadioEveryMinutes = nullptr;
    QSpinBox* EditEveryMins = nullptr;
    QLabel* LabelEveryMins = nullptr;
    QCheckBox* CheckBounded = nullptr;
    QTimeEdit* EditBoundStart = nullptr;
    QLabel* LabelBoundAnd = nullptr;
    QTimeEdit* EditBoundEnd = nullptr;

    QCheckBox* CheckPOP3 = nullptr;
    QCheckBox* CheckNews = nullptr;
    QCheckBox* CheckMailOnly = nullptr;
    QCheckBox* CheckHP = nullptr;
    QCheckBox* CheckMinOffline = nullptr;
    QSpinBox* EditMinsOffline = nullptr;
    QLabel* LabelMinsOffline = nullptr;

protected:
    void LoadSettings() override;
    void ApplySettings() override;
    void showEvent(QShowEvent* event) override;

private:
    void FillEntries();

    storage::TSchedule* m_schedule = nullptr;
    const storage::TConfig* m_config = nullptr;
    bool m_full = true;
    bool m_viaRouter = false;
    QButtonGroup* m_dayRadios = nullptr;
    QButtonGroup* m_timeRadios = nullptr;
};

// TSchedule::Edit's dialog: a TFormSchedule on the server's configuration, freed afterwards.
bool RunScheduleDialog(storage::TSchedule& schedule, bool full);

} // namespace vorlix::console
