// pautoscript.cpp - the automatic-script and scheduled-event dialogs.
#include "console/pautoscript.h"

#include "console/imagelists.h"
#include "console/propfilter.h"
#include "console/ptemplate.h"
#include "platform/stringlist.h"
#include "platform/ui/controls.h"
#include "script/scriptfiles.h"
#include "storage/dates.h"
#include "storage/datetime.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vorlix::console {
namespace {

// Two modal dialogs edit an automatic script and the scheduled events it owns. Each holds a
// reference to the caller's object: LoadSettings copies the object into the controls and
// ApplySettings writes the controls back. The script dialog also keeps working copies of the
// events and property lines; its buttons change those copies, and the schedule dialog opened on a
// row edits the copied event, so the script itself changes in ApplySettings alone. Row i of the
// schedule list stands for element i of m_events, and code that adds or removes one must do the
// same to the other. UpdateControls derives the visible pages and usable buttons from the
// controls.
constexpr std::array<const char*, 6> kEventKinds{"Once",   "Hourly",  "Daily",
                                                 "Weekly", "Monthly", "Annually"};
// The position in this table is the stored m_TriggerKind, and UpdateControls tests for 0 and 1 by
// number, so the entries cannot be reordered freely.
constexpr std::array<const char*, 4> kTriggers{"Message Trigger", "Scheduled", "Dialup Connected",
                                               "Dialup Disconnected"};
// The position is stored as m_ExecWhen. A further stage also needs the upper limit 6 in
// LoadSettings raised, or it would load as the one before it.
constexpr std::array<const char*, 7> kStages{
    "Inbound Mail Delivery", "Outbound Mail Delivery", "Mail Routing",  "Mail Storage",
    "Inbound News Delivery", "Outbound News Delivery", "Message Bounce"};
// The strip cells of the script box's pictures: none, a script, a plug-in.
constexpr std::array<int, 3> kScriptBoxCells{13, 13, 12};

QSpinBox* Spin(QWidget* parent, const char* name, int low, int high) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(low, high);
    return spin;
}

// The names go in calendar order, so the index is the month less one: index 2 is month 3. The code
// that loads and stores the box does that shift.
QComboBox* MonthBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const char* month : storage::kLongMonthNames)
        box->addItem(month);
    return box;
}

// A new panel of the stack, after those already there.
QWidget* Panel(QStackedWidget* panels, const char* name) {
    auto* panel = new QWidget(panels);
    panel->setObjectName(name);
    panels->addWidget(panel);
    return panel;
}

// Hour ":" minute on one row: the two boxes are made here under the given names.
QWidget* TimeRow(QWidget* parent, QSpinBox*& hour, const char* hourName, QSpinBox*& minute,
                 const char* minuteName) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    hour = Spin(row, hourName, 0, 23);
    minute = Spin(row, minuteName, 0, 59);
    layout->addWidget(hour);
    layout->addWidget(new QLabel(":", row));
    layout->addWidget(minute);
    layout->addStretch();
    return row;
}

// Brings a stored number that a control cannot show to the nearest end of its range. low must not
// be above high, as std::clamp requires.
int Clamp(int value, int low, int high) {
    return std::clamp(value, low, high);
}

} // namespace

// Gives the last execution and the next firing the same look. The quoted word is copied literally,
// and nn stands for the minutes because m already means the month.
std::string AutoScriptDateText(storage::TDateTime value) {
    return storage::FormatValidDateTime("ddd, d mmm yyyy \"at\" hh:nn", value);
}

// ---- TFormPropertiesSchedule -------------------------------------------------------------------

TFormPropertiesSchedule::TFormPropertiesSchedule(storage::TScheduleEvent& event, QWidget* parent)
    : TPropertyDialog(parent), m_event(event) {
    setObjectName("FormPropertiesSchedule");
    setWindowTitle("Scheduled Event Properties");
    SetTag(this, kHelpContext);
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl");
    auto* page = new QWidget(pages);
    page->setObjectName("TabSheetSchedule");
    pages->addTab(page, "Schedule");
    auto* pageLayout = new QVBoxLayout(page);
    auto* kindRow = new QFormLayout;
    ComboEvent = new QComboBox(page);
    ComboEvent->setObjectName("ComboEvent");
    for (const char* kind : kEventKinds)
        ComboEvent->addItem(kind);
    kindRow->addRow("Event Scheduling", ComboEvent);
    pageLayout->addLayout(kindRow);
    // The panels below are added in the order of kEventKinds, because ComboEventChange uses the
    // combo's index as the page number. A new kind needs its name and its panel at the same
    // position.
    Panels = new QStackedWidget(page);
    Panels->setObjectName("Panels");
    pageLayout->addWidget(Panels);

    // Once
    QWidget* once = Panel(Panels, "PanelOnce");
    auto* onceLayout = new QFormLayout(once);
    // LoadSettings clamps the year to these same limits before it builds dates from it; change
    // both together, or the calendar and this box could show different years.
    SpinYear = Spin(once, "SpinYear", 1997, 2999);
    onceLayout->addRow("Year", SpinYear);
    ComboOnceMonth = MonthBox(once, "ComboOnceMonth");
    onceLayout->addRow("Month", ComboOnceMonth);
    Calendar = new QCalendarWidget(once);
    Calendar->setObjectName("Calendar");
    Calendar->setFirstDayOfWeek(Qt::Sunday);
    // Year and month are chosen in the two controls above and carried here by OnceDateChange, so
    // the calendar's own navigation is turned off.
    Calendar->setNavigationBarVisible(false);
    Calendar->setGridVisible(true);
    onceLayout->addRow(Calendar);
    onceLayout->addRow(
        "Time", TimeRow(once, SpinOnceHour, "SpinOnceHour", SpinOnceMinute, "SpinOnceMinute"));

    // Hourly
    QWidget* hourly = Panel(Panels, "PanelHourly");
    auto* hourlyLayout = new QHBoxLayout(hourly);
    SpinHourlyMinute = Spin(hourly, "SpinHourlyMinute", 0, 59);
    hourlyLayout->addWidget(new QLabel("At", hourly));
    hourlyLayout->addWidget(SpinHourlyMinute);
    hourlyLayout->addWidget(new QLabel("Minutes past the hour", hourly));
    hourlyLayout->addStretch();

    // Daily
    QWidget* daily = Panel(Panels, "PanelDaily");
    auto* dailyLayout = new QFormLayout(daily);
    dailyLayout->addRow(
        "Time", TimeRow(daily, SpinDailyHour, "SpinDailyHour", SpinDailyMinute, "SpinDailyMinute"));

    // Weekly
    QWidget* weekly = Panel(Panels, "PanelWeekly");
    auto* weeklyLayout = new QGridLayout(weekly);
    for (int day = 0; day < 7; ++day) {
        CheckDays[day] = new QCheckBox(storage::kLongDayNames[day], weekly);
        CheckDays[day]->setObjectName(QString("Check%1").arg(storage::kLongDayNames[day]));
        // Days 0 to 3 fill the first column and 4 to 6 the second; day 5 lands in row 1, column 1.
        // That leaves row 4 free for the time of day.
        weeklyLayout->addWidget(CheckDays[day], day % 4, day / 4);
    }
    weeklyLayout->addWidget(new QLabel("Time of day", weekly), 4, 0);
    weeklyLayout->addWidget(
        TimeRow(weekly, SpinWeeklyHour, "SpinWeeklyHour", SpinWeeklyMinute, "SpinWeeklyMinute"), 4,
        1);

    // Monthly
    QWidget* monthly = Panel(Panels, "PanelMonthly");
    auto* monthlyLayout = new QFormLayout(monthly);
    // 28 is the length of the shortest month, so the chosen day exists in every month.
    SpinMonthlyDay = Spin(monthly, "SpinMonthlyDay", 1, 28);
    monthlyLayout->addRow("Day of the month", SpinMonthlyDay);
    monthlyLayout->addRow("Time of day", TimeRow(monthly, SpinMonthlyHour, "SpinMonthlyHour",
                                                 SpinMonthlyMinute, "SpinMonthlyMinute"));

    // Annually
    QWidget* annually = Panel(Panels, "PanelAnnually");
    auto* annualLayout = new QFormLayout(annually);
    ComboAnnualMonth = MonthBox(annually, "ComboAnnualMonth");
    annualLayout->addRow("Month", ComboAnnualMonth);
    SpinAnnualDay = Spin(annually, "SpinAnnualDay", 1, 31);
    annualLayout->addRow("Day of the month", SpinAnnualDay);
    annualLayout->addRow("Time of day", TimeRow(annually, SpinAnnualHour, "SpinAnnualHour",
                                                SpinAnnualMinute, "SpinAnnualMinute"));

    layout->addWidget(pages);
    layout->addLayout(CreateStandardButtons());
    // Connected only after everything is built: setting the year's range and filling the combos
    // already change their values, and OnceDateChange reads the calendar, which is created after
    // the year and month controls.
    connect(ComboEvent, &QComboBox::currentIndexChanged, this, [this] { ComboEventChange(); });
    connect(SpinYear, &QSpinBox::valueChanged, this, [this] { OnceDateChange(); });
    connect(ComboOnceMonth, &QComboBox::currentIndexChanged, this, [this] { OnceDateChange(); });
    FormCreated();
}

void TFormPropertiesSchedule::LoadSettings() {
    const storage::TScheduleEvent& event = m_event;
    const int year = Clamp(event.m_Year, 1997, 2999);
    const int month = Clamp(event.m_Month, 1, 12);
    // Year and month are clamped first because the day's upper limit comes from them: day 31
    // stored with month 4 becomes 30. An unclamped month 0 would make an invalid QDate with 0
    // days, and Clamp would get a high below its low.
    const QDate first(year, month, 1);
    const int day = Clamp(event.m_Day, 1, first.daysInMonth());
    // Kinds count from 1 and the combo from 0, so a stored 3 selects index 2, "Daily". A number
    // outside 1 to 6 shows as the nearest kind.
    ComboEvent->setCurrentIndex(Clamp(event.m_Event, 1, 6) - 1);
    {
        // Blocked so that OnceDateChange does not run in between, with the new year but the old
        // month. The calendar is set once, just below.
        const QSignalBlocker yearBlock(SpinYear);
        const QSignalBlocker monthBlock(ComboOnceMonth);
        SpinYear->setValue(year);
        ComboOnceMonth->setCurrentIndex(month - 1);
    }
    Calendar->setCurrentPage(year, month);
    Calendar->setSelectedDate(QDate(year, month, day));
    ComboAnnualMonth->setCurrentIndex(month - 1);
    // Every panel is loaded from the one event, not just the panel of its kind, so switching the
    // kind starts from the same time. The day is fitted to each panel: a stored 31 shows as 28
    // here and as 31 on the annual page.
    SpinMonthlyDay->setValue(Clamp(event.m_Day, 1, 28));
    SpinAnnualDay->setValue(Clamp(event.m_Day, 1, 31));
    for (QSpinBox* hour :
         {SpinOnceHour, SpinDailyHour, SpinWeeklyHour, SpinMonthlyHour, SpinAnnualHour})
        hour->setValue(Clamp(event.m_Hour, 0, 23));
    for (QSpinBox* minute : {SpinOnceMinute, SpinHourlyMinute, SpinDailyMinute, SpinWeeklyMinute,
                             SpinMonthlyMinute, SpinAnnualMinute})
        minute->setValue(Clamp(event.m_Minute, 0, 59));
    // Box n stands for bit n of the mask: 34 is 2 + 32 and ticks boxes 1 and 5. Bits above 6 are
    // ignored.
    for (int day = 0; day < 7; ++day)
        CheckDays[day]->setChecked((event.m_DaysOfWeek & (1 << day)) != 0);
    // Called directly because setCurrentIndex sends no signal when the index was already the right
    // one.
    ComboEventChange();
}

void TFormPropertiesSchedule::ComboEventChange() {
    // A combo with nothing selected reports -1, which shows the first panel.
    Panels->setCurrentIndex(std::max(0, ComboEvent->currentIndex()));
}

// Keeps the selected day when the year or month changes, cut to the length of the new month: from
// 31 a move to a month of 30 days selects 30, and moving on to a longer month stays at 30, since
// the day is taken from the calendar each time.
void TFormPropertiesSchedule::OnceDateChange() {
    const int year = SpinYear->value();
    const int month = ComboOnceMonth->currentIndex() + 1;
    const int day = std::min(Calendar->selectedDate().day(), QDate(year, month, 1).daysInMonth());
    Calendar->setCurrentPage(year, month);
    Calendar->setSelectedDate(QDate(year, month, day));
}

// Overwrites just the fields that the chosen kind uses; the rest keep their earlier values. An
// event turned from weekly to hourly gets a new minute and still carries its old hour and mask of
// days.
void TFormPropertiesSchedule::ApplySettings() {
    storage::TScheduleEvent& event = m_event;
    event.m_Event = ComboEvent->currentIndex() + 1;
    switch (event.m_Event) {
    case storage::TScheduleEvent::kOnce: {
        // The calendar holds the whole date, already fitted to the month's length, so year and
        // month are taken from it too and not from their own boxes.
        const QDate date = Calendar->selectedDate();
        event.m_Year = date.year();
        event.m_Month = date.month();
        event.m_Day = date.day();
        event.m_Hour = SpinOnceHour->value();
        event.m_Minute = SpinOnceMinute->value();
        break;
    }
    case storage::TScheduleEvent::kHourly:
        event.m_Minute = SpinHourlyMinute->value();
        break;
    case storage::TScheduleEvent::kDaily:
        event.m_Hour = SpinDailyHour->value();
        event.m_Minute = SpinDailyMinute->value();
        break;
    case storage::TScheduleEvent::kWeekly: {
        // The mask is built from zero, so a day that was unticked loses its bit. Boxes 0 and 6
        // give 1 + 64 = 65; no box at all gives 0.
        int days = 0;
        for (int day = 0; day < 7; ++day)
            if (CheckDays[day]->isChecked())
                days += 1 << day;
        event.m_DaysOfWeek = days;
        event.m_Hour = SpinWeeklyHour->value();
        event.m_Minute = SpinWeeklyMinute->value();
        break;
    }
    case storage::TScheduleEvent::kMonthly:
        event.m_Day = SpinMonthlyDay->value();
        event.m_Hour = SpinMonthlyHour->value();
        event.m_Minute = SpinMonthlyMinute->value();
        break;
    case storage::TScheduleEvent::kAnnually:
        event.m_Month = ComboAnnualMonth->currentIndex() + 1;
        event.m_Day = SpinAnnualDay->value();
        event.m_Hour = SpinAnnualHour->value();
        event.m_Minute = SpinAnnualMinute->value();
        break;
    default:
        break;
    }
}

// The form keeps a reference to the event while it runs, so the event must not move until this
// returns. One that lives in a vector needs that vector left alone meanwhile.
bool EditScheduleEvent(storage::TScheduleEvent& event) {
    TFormPropertiesSchedule form(event);
    return form.Execute();
}

// ---- TFormPropertiesAutoScript -----------------------------------------------------------------

TFormPropertiesAutoScript::TFormPropertiesAutoScript(storage::TAutoScript& script,
                                                     std::vector<TScriptName> names,
                                                     QWidget* parent)
    : TPropertyDialog(parent), m_script(script), m_names(std::move(names)) {
    setObjectName("FormPropertiesAutoScript");
    setWindowTitle("Automated Script");
    SetTag(this, kHelpContext);
    const QImage strip = IconStrip(16, kStrip16Cells);
    // Each picture is a 16-pixel square cut at cell * 16, so cell 12 starts at 192. The order of
    // the cells fixes the numbers used in LoadSettings: 1 for a script and 2 for a plug-in.
    for (int cell : kScriptBoxCells)
        m_images.Add(strip.copy(cell * 16, 0, 16, 16), QColor(0, 255, 0));
    // ButtonSchedulePropertiesClick goes through this member and not straight to
    // EditScheduleEvent, so another function can take the place of the modal dialog. It must
    // return true when the event was changed, because the row's text is refreshed on true alone.
    EditEvent = [](storage::TScheduleEvent& event) { return EditScheduleEvent(event); };

    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");

    TabScript = new QWidget(PageControl);
    TabScript->setObjectName("TabSheetScript");
    auto* scriptLayout = new QFormLayout(TabScript);
    CheckActive = new QCheckBox("Enable this Script", TabScript);
    CheckActive->setObjectName("CheckActive");
    scriptLayout->addRow(CheckActive);
    EditDescription = new QLineEdit(TabScript);
    EditDescription->setObjectName("EditDescription");
    scriptLayout->addRow("Description", EditDescription);
    ComboScript = new QComboBox(TabScript);
    ComboScript->setObjectName("ComboScript");
    // A name that is not in the list can be typed, which is why loading and storing work with the
    // box's text and not with its index.
    ComboScript->setEditable(true);
    scriptLayout->addRow("Script/Plug-in to Execute", ComboScript);
    ButtonProperties = new QPushButton("&Properties", TabScript);
    ButtonProperties->setObjectName("ButtonProperties");
    ButtonProperties->setVisible(false);
    CheckDisableAfterExec = new QCheckBox("Disable after execution", TabScript);
    CheckDisableAfterExec->setObjectName("CheckDisableAfterExec");
    scriptLayout->addRow(CheckDisableAfterExec);
    ComboTrigger = new QComboBox(TabScript);
    ComboTrigger->setObjectName("ComboTrigger");
    for (const char* trigger : kTriggers)
        ComboTrigger->addItem(trigger);
    scriptLayout->addRow("Script Trigger", ComboTrigger);
    LabelLastExec = new QLabel(TabScript);
    LabelLastExec->setObjectName("LabelLastExec");
    scriptLayout->addRow("Last Execution:", LabelLastExec);
    PageControl->addTab(TabScript, "Script Properties");

    TabMessage = new QWidget(PageControl);
    TabMessage->setObjectName("TabSheetMessage");
    auto* messageLayout = new QVBoxLayout(TabMessage);
    RadioFiltered = new QRadioButton("Filtered", TabMessage);
    RadioFiltered->setObjectName("RadioFiltered");
    RadioAll = new QRadioButton("All Messages", TabMessage);
    RadioAll->setObjectName("RadioAll");
    auto* radios = new QHBoxLayout;
    radios->addWidget(RadioAll);
    radios->addWidget(RadioFiltered);
    radios->addStretch();
    messageLayout->addLayout(radios);
    auto* filterRow = new QHBoxLayout;
    EditFilter = new QLineEdit(TabMessage);
    EditFilter->setObjectName("EditFilter");
    // The text changes only through ButtonFilterClick, which takes it from the filter editor; it
    // cannot be typed here.
    EditFilter->setReadOnly(true);
    ButtonFilter = new QPushButton("&Filter", TabMessage);
    ButtonFilter->setObjectName("ButtonFilter");
    filterRow->addWidget(EditFilter);
    filterRow->addWidget(ButtonFilter);
    messageLayout->addLayout(filterRow);
    auto* during = new QFormLayout;
    ComboDuring = new QComboBox(TabMessage);
    ComboDuring->setObjectName("ComboDuring");
    for (const char* stage : kStages)
        ComboDuring->addItem(stage);
    during->addRow("Execute script during", ComboDuring);
    messageLayout->addLayout(during);
    CheckModify = new QCheckBox("Script will modify the message", TabMessage);
    CheckModify->setObjectName("CheckModify");
    CheckHandoff = new QCheckBox("Handoff to script", TabMessage);
    CheckHandoff->setObjectName("CheckHandoff");
    messageLayout->addWidget(CheckModify);
    messageLayout->addWidget(CheckHandoff);
    messageLayout->addStretch();
    PageControl->addTab(TabMessage, "Message Trigger");

    TabSchedule = new QWidget(PageControl);
    TabSchedule->setObjectName("TabSheetSchedule");
    auto* scheduleLayout = new QGridLayout(TabSchedule);
    ListSchedules = new QListWidget(TabSchedule);
    ListSchedules->setObjectName("ListSchedules");
    // Several rows can be marked for deletion at once, while the properties button works on the
    // current row alone.
    ListSchedules->setSelectionMode(QAbstractItemView::ExtendedSelection);
    scheduleLayout->addWidget(new QLabel("Schedules", TabSchedule), 0, 0);
    scheduleLayout->addWidget(ListSchedules, 1, 0, 4, 1);
    ButtonScheduleAdd = new QPushButton("&Add", TabSchedule);
    ButtonScheduleAdd->setObjectName("ButtonScheduleAdd");
    ButtonScheduleDelete = new QPushButton("&Delete", TabSchedule);
    ButtonScheduleDelete->setObjectName("ButtonScheduleDelete");
    ButtonScheduleProperties = new QPushButton("&Properties", TabSchedule);
    ButtonScheduleProperties->setObjectName("ButtonScheduleProperties");
    scheduleLayout->addWidget(ButtonScheduleAdd, 1, 1);
    scheduleLayout->addWidget(ButtonScheduleDelete, 2, 1);
    scheduleLayout->addWidget(ButtonScheduleProperties, 3, 1);
    CheckIgnoreMissed = new QCheckBox("Ignore Missed Schedules", TabSchedule);
    CheckIgnoreMissed->setObjectName("CheckIgnoreMissed");
    // Not shown, but loaded and stored like the other boxes, so the script's setting survives an
    // edit.
    CheckIgnoreMissed->setVisible(false);
    LabelNext = new QLabel(TabSchedule);
    LabelNext->setObjectName("LabelNext");
    auto* next = new QHBoxLayout;
    next->addWidget(new QLabel("Next:", TabSchedule));
    next->addWidget(LabelNext, 1);
    scheduleLayout->addLayout(next, 5, 0, 1, 2);
    PageControl->addTab(TabSchedule, "Scheduled Event");

    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());

    // One slot serves all these signals, since UpdateControls works everything out afresh and does
    // not care which control changed. It touches controls on all three pages, so it is connected
    // only once they all exist.
    const auto update = [this] { UpdateControls(); };
    connect(ComboScript, &QComboBox::currentTextChanged, this, update);
    connect(ComboTrigger, &QComboBox::currentIndexChanged, this, update);
    // The two radio buttons share a parent and so exclude each other: choosing either one toggles
    // this one, and RadioAll needs no connection of its own.
    connect(RadioFiltered, &QRadioButton::toggled, this, update);
    connect(CheckModify, &QCheckBox::toggled, this, update);
    connect(ListSchedules, &QListWidget::itemSelectionChanged, this, update);
    connect(ButtonFilter, &QPushButton::clicked, this, [this] { ButtonFilterClick(); });
    connect(ButtonProperties, &QPushButton::clicked, this, [this] { ButtonPropertiesClick(); });
    connect(ButtonScheduleAdd, &QPushButton::clicked, this, [this] { ButtonScheduleAddClick(); });
    connect(ButtonScheduleDelete, &QPushButton::clicked, this,
            [this] { ButtonScheduleDeleteClick(); });
    connect(ButtonScheduleProperties, &QPushButton::clicked, this,
            [this] { ButtonSchedulePropertiesClick(); });
    // By the time of this signal the first press has made the row current, and the current row is
    // what the handler edits.
    connect(ListSchedules, &QListWidget::itemDoubleClicked, this,
            [this] { ButtonSchedulePropertiesClick(); });
    FormCreated();
}

TFormPropertiesAutoScript::~TFormPropertiesAutoScript() = default;

void TFormPropertiesAutoScript::LoadSettings() {
    const storage::TAutoScript& script = m_script;
    m_properties = script.m_Property;
    CheckActive->setChecked(script.m_Active);
    EditDescription->setText(QString::fromStdString(script.m_Description));
    {
        // Sorted, each with its picture; the entry of the script's name chosen.
        std::vector<TScriptName> sorted = m_names;
        // Letter case is ignored, and the stable sort keeps names that differ only in case in the
        // order they were given. m_names itself stays as it was.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return QString::fromStdString(a.Name).compare(QString::fromStdString(b.Name),
                                                          Qt::CaseInsensitive) < 0;
        });
        // Clearing and filling the box changes its text and would run UpdateControls while the
        // form is half loaded; the call at the end of this method makes up for it.
        const QSignalBlocker block(ComboScript);
        ComboScript->clear();
        for (const TScriptName& name : sorted)
            ComboScript->addItem(m_images.Icon(name.Kind == TScriptName::kPlugIn ? 2 : 1),
                                 QString::fromStdString(name.Name), name.Kind);
        // MatchFixedString ignores letter case, so a script stored as "CHECK" finds the entry
        // "Check". The box then shows the listed spelling, and ApplySettings stores that one.
        const int found =
            ComboScript->findText(QString::fromStdString(script.m_Script), Qt::MatchFixedString);
        ComboScript->setCurrentIndex(found);
        // A name that is not listed is kept as typed text. This must follow setCurrentIndex,
        // because setting the index to -1 empties the edit.
        if (found < 0)
            ComboScript->setEditText(QString::fromStdString(script.m_Script));
    }
    CheckDisableAfterExec->setChecked(script.m_DisableAfterExec);
    ComboTrigger->setCurrentIndex(Clamp(script.m_TriggerKind, 0, 3));
    LabelLastExec->setText(QString::fromStdString(AutoScriptDateText(script.m_LastExec)));
    RadioFiltered->setChecked(script.m_EnableFilter);
    // In a new dialog neither button is chosen, and clearing RadioFiltered alone would leave it
    // so; the second call picks the other one.
    RadioAll->setChecked(!script.m_EnableFilter);
    EditFilter->setText(QString::fromStdString(script.m_Filter));
    ComboDuring->setCurrentIndex(Clamp(script.m_ExecWhen, 0, 6));
    // The box says the opposite of the stored flag: m_Asynchronous false shows as ticked.
    // ApplySettings turns it round again.
    CheckModify->setChecked(!script.m_Asynchronous);
    CheckHandoff->setChecked(script.m_Handoff);
    CheckIgnoreMissed->setChecked(script.m_IgnoreMissedSchedules);
    // The rows below are added in the order of this copy, which starts the pairing of row and
    // index that the schedule buttons rely on.
    m_events = script.m_Schedules;
    ListSchedules->clear();
    for (const storage::TScheduleEvent& event : m_events)
        ListSchedules->addItem(QString::fromStdString(event.GetDescription()));
    ShowNext(NextFiring());
    UpdateControls();
}

// Keeps no state of its own, so it can run at any time and as often as needed. Triggers 2 and 3,
// the dialup ones, match neither test and hide both extra pages.
void TFormPropertiesAutoScript::UpdateControls() {
    const int trigger = ComboTrigger->currentIndex();
    platform::ui::SetTabShown(PageControl, TabMessage, trigger == 0);
    platform::ui::SetTabShown(PageControl, TabSchedule, trigger == 1);
    ButtonFilter->setEnabled(RadioFiltered->isChecked());
    // Disabling the box does not clear it: its tick stays and is stored as it stands.
    CheckHandoff->setEnabled(!CheckModify->isChecked());
    ButtonProperties->setEnabled(!ComboScript->currentText().isEmpty());
    // Both tests are needed: a row stays current after its selection has been taken away, and the
    // button should then be off.
    ButtonScheduleProperties->setEnabled(ListSchedules->currentRow() >= 0 &&
                                         !ListSchedules->selectedItems().isEmpty());
    ButtonScheduleDelete->setEnabled(!ListSchedules->selectedItems().isEmpty());
}

void TFormPropertiesAutoScript::ButtonFilterClick() {
    std::string filter = EditFilter->text().toStdString();
    // The namespace is spelled out because inside the class EditFilter means the line edit. The
    // editor works on a local copy, and the box takes it over only when the call returns true.
    if (console::EditFilter(EditDescription->text().toStdString(), filter))
        EditFilter->setText(QString::fromStdString(filter));
}

void TFormPropertiesAutoScript::ButtonPropertiesClick() {
    const std::string path = script::ScriptPath(ComboScript->currentText().toStdString());
    // The template editor works on a string list, so the lines are copied into one and, if it
    // returns true, back again. On false m_properties has not been touched.
    platform::TStringList variables;
    for (const std::string& line : m_properties)
        variables.Add(line);
    if (!EditTemplateProperties(path, variables))
        return;
    // The lines are replaced as a whole, so one that was removed in the editor disappears here
    // too, and their order is kept.
    m_properties.clear();
    for (int i = 0; i < variables.Count(); ++i)
        m_properties.push_back(variables.Get(i));
}

void TFormPropertiesAutoScript::ButtonScheduleAddClick() {
    // Event and row are both appended, which keeps their positions equal. The event starts with
    // its default values, and the fixed text stays on the row until its properties have been
    // edited and confirmed.
    m_events.emplace_back();
    ListSchedules->addItem("New Schedule");
    UpdateControls();
}

void TFormPropertiesAutoScript::ButtonScheduleDeleteClick() {
    // Runs from the last row to the first, because a removal shifts the rows after it. With rows 1
    // and 2 selected, counting upwards would remove 1, find the old 2 at position 1 and step past
    // it.
    for (int row = ListSchedules->count() - 1; row >= 0; --row) {
        if (!ListSchedules->item(row)->isSelected())
            continue;
        // takeItem hands the item over, so it has to be deleted here. The selection signal may run
        // UpdateControls before the event is erased in the next step; that method looks at the
        // list alone, not at m_events.
        delete ListSchedules->takeItem(row);
        m_events.erase(m_events.begin() + row);
    }
    UpdateControls();
}

bool TFormPropertiesAutoScript::ButtonSchedulePropertiesClick() {
    const int row = ListSchedules->currentRow();
    // A double click gets here without the button's enabled state being checked, and the row is -1
    // when none is current.
    if (row < 0 || row >= static_cast<int>(m_events.size()))
        return false;
    // The editor receives the element of m_events itself, so nothing may add or remove events
    // until it returns.
    if (!EditEvent(m_events[static_cast<std::size_t>(row)]))
        return false;
    ListSchedules->item(row)->setText(
        QString::fromStdString(m_events[static_cast<std::size_t>(row)].GetDescription()));
    // Worked out over all events again, since a change to one may make it the next to fire or put
    // another in its place.
    ShowNext(NextFiring());
    return true;
}

// Returns the earliest of the events' next times; due times of 10:00 and 08:30 give 08:30.
// kNoOccurrence is the starting value, so it has to compare later than every real time, and it is
// what comes back for an empty list. The clock is read once, so all events are measured from the
// same moment.
storage::TDateTime TFormPropertiesAutoScript::NextFiring() const {
    const storage::TDateTime now = storage::Now();
    storage::TDateTime next = storage::kNoOccurrence;
    for (const storage::TScheduleEvent& event : m_events)
        next = std::min(next, event.NextOccurrence(now));
    return next;
}

// Hands out a copy, so the caller can change it without breaking the pairing of rows and events.
std::vector<storage::TScheduleEvent> TFormPropertiesAutoScript::RowEvents() const {
    return m_events;
}

void TFormPropertiesAutoScript::ShowNext(storage::TDateTime next) {
    LabelNext->setText(QString::fromStdString(AutoScriptDateText(next)));
}

// Stores all pages, including those hidden for the chosen trigger, so a filter or a list of
// schedules is still there when the trigger is switched back later.
void TFormPropertiesAutoScript::ApplySettings() {
    storage::TAutoScript& script = m_script;
    script.m_Active = CheckActive->isChecked();
    script.m_Description = EditDescription->text().toStdString();
    script.m_Script = ComboScript->currentText().toStdString();
    script.m_DisableAfterExec = CheckDisableAfterExec->isChecked();
    script.m_TriggerKind = ComboTrigger->currentIndex();
    script.m_EnableFilter = RadioFiltered->isChecked();
    script.m_Filter = EditFilter->text().toStdString();
    script.m_ExecWhen = ComboDuring->currentIndex();
    script.m_Asynchronous = !CheckModify->isChecked();
    script.m_Handoff = CheckHandoff->isChecked();
    script.m_IgnoreMissedSchedules = CheckIgnoreMissed->isChecked();
    script.m_Schedules = m_events;
    script.m_Property = m_properties;
}

// The form takes its own copy of the names but refers to the caller's script, which must therefore
// outlive the call.
bool EditAutoScript(storage::TAutoScript& script, const std::vector<TScriptName>& names) {
    TFormPropertiesAutoScript form(script, names);
    return form.Execute();
}

} // namespace vorlix::console
