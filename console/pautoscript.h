// pautoscript.h - the two property dialogs of automatic scripts: "Automated Script"
// (TFormPropertiesAutoScript: the script or plug-in to run, its trigger, its message filter and
// its calendar events) and "Scheduled Event Properties" (TFormPropertiesSchedule: one calendar
// event). Both edit the object they are given only on OK; the automatic-script dialog works on
// copies of the events and of the variable list, so Cancel leaves the script as it was.
//
// The automatic scripts of the configuration are read by the threads that trigger them: callers
// hand the dialog a copy and put the copy in place of the script after OK (scriptsmgr.cpp).
// Main thread only.
#pragma once

#include "console/propdialog.h"
#include "platform/ui/imagelist.h"
#include "storage/autoscript.h"
#include "storage/configschedule.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class QCalendarWidget;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace vorlix::console {

// One entry of the script box: a script (0) or a plug-in (1).
struct TScriptName {
    std::string Name;
    int Kind = 0;
    static constexpr int kScript = 0;
    static constexpr int kPlugIn = 1;
};

// "Mon, 7 Jun 2027 at 09:30": the dialogs' date-time, empty outside the display range.
std::string AutoScriptDateText(storage::TDateTime value);

class TFormPropertiesSchedule : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30308;
    explicit TFormPropertiesSchedule(storage::TScheduleEvent& event, QWidget* parent = nullptr);
    void LoadSettings() override;
    void ApplySettings() override;
    // Shows the panel of the kind chosen.
    void ComboEventChange();
    // The year box or the "Once" month box moved: the calendar follows.
    void OnceDateChange();

    QComboBox* ComboEvent = nullptr;
    QStackedWidget* Panels = nullptr;
    // "Once"
    QSpinBox* SpinYear = nullptr;
    QComboBox* ComboOnceMonth = nullptr;
    QCalendarWidget* Calendar = nullptr;
    QSpinBox* SpinOnceHour = nullptr;
    QSpinBox* SpinOnceMinute = nullptr;
    // "Hourly"
    QSpinBox* SpinHourlyMinute = nullptr;
    // "Daily"
    QSpinBox* SpinDailyHour = nullptr;
    QSpinBox* SpinDailyMinute = nullptr;
    // "Weekly": Sunday to Saturday
    std::array<QCheckBox*, 7> CheckDays{};
    QSpinBox* SpinWeeklyHour = nullptr;
    QSpinBox* SpinWeeklyMinute = nullptr;
    // "Monthly"
    QSpinBox* SpinMonthlyDay = nullptr;
    QSpinBox* SpinMonthlyHour = nullptr;
    QSpinBox* SpinMonthlyMinute = nullptr;
    // "Annually"
    QComboBox* ComboAnnualMonth = nullptr;
    QSpinBox* SpinAnnualDay = nullptr;
    QSpinBox* SpinAnnualHour = nullptr;
    QSpinBox* SpinAnnualMinute = nullptr;

private:
    storage::TScheduleEvent& m_event;
};

class TFormPropertiesAutoScript : public TPropertyDialog {
public:
    static constexpr int kHelpContext = 30304;
    TFormPropertiesAutoScript(storage::TAutoScript& script, std::vector<TScriptName> names,
                              QWidget* parent = nullptr);
    ~TFormPropertiesAutoScript() override;
    void LoadSettings() override;
    void ApplySettings() override;

    // The updating rules: pages shown by the trigger, "&Filter", "Handoff to script",
    // "&Properties" and the schedule buttons enabled as they apply.
    void UpdateControls();
    void ButtonFilterClick();
    void ButtonPropertiesClick();
    void ButtonScheduleAddClick();
    void ButtonScheduleDeleteClick();
    // Opens the event of the current row; true on OK.
    bool ButtonSchedulePropertiesClick();
    // The earliest next firing of the rows' events after now (kNoOccurrence: none).
    storage::TDateTime NextFiring() const;
    // The events of the rows, in row order.
    std::vector<storage::TScheduleEvent> RowEvents() const;
    // What EditScheduleEvent does for a row (tests replace it).
    std::function<bool(storage::TScheduleEvent&)> EditEvent;

    QTabWidget* PageControl = nullptr;
    QWidget* TabScript = nullptr;
    QWidget* TabMessage = nullptr;
    QWidget* TabSchedule = nullptr;
    QCheckBox* CheckActive = nullptr;
    QLineEdit* EditDescription = nullptr;
    QComboBox* ComboScript = nullptr;
    QCheckBox* CheckDisableAfterExec = nullptr;
    QComboBox* ComboTrigger = nullptr;
    QLabel* LabelLastExec = nullptr;
    QPushButton* ButtonProperties = nullptr;
    QRadioButton* RadioFiltered = nullptr;
    QRadioButton* RadioAll = nullptr;
    QLineEdit* EditFilter = nullptr;
    QPushButton* ButtonFilter = nullptr;
    QComboBox* ComboDuring = nullptr;
    QCheckBox* CheckModify = nullptr;
    QCheckBox* CheckHandoff = nullptr;
    QListWidget* ListSchedules = nullptr;
    QPushButton* ButtonScheduleAdd = nullptr;
    QPushButton* ButtonScheduleDelete = nullptr;
    QPushButton* ButtonScheduleProperties = nullptr;
    QCheckBox* CheckIgnoreMissed = nullptr;
    QLabel* LabelNext = nullptr;

private:
    void ShowNext(storage::TDateTime next);
    storage::TAutoScript& m_script;
    std::vector<TScriptName> m_names;
    storage::TConfigLines m_properties;
    // The event of each row, in row order.
    std::vector<storage::TScheduleEvent> m_events;
    platform::ui::TImageList m_images{16, 16};
};

// The entry routines: true when OK was pressed.
bool EditAutoScript(storage::TAutoScript& script, const std::vector<TScriptName>& names);
bool EditScheduleEvent(storage::TScheduleEvent& event);

} // namespace vorlix::console
