// formschedule.cpp - the schedule dialog.
#include "console/formschedule.h"

#include "platform/ui/controls.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/datetime.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTime>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

namespace vorlix::console {
namespace {

// Shows one TSchedule on tabbed pages and writes the edited values back. EditSchedule or Load sets
// the schedule, the full flag and the configuration; LoadSettings then copies the fields into the
// controls, UpdateControls enables what the choices allow, and ApplySettings stores the result.
// Without a schedule, loading and storing do nothing. The short form (full false) hides the
// schedule page and some options, but their values still pass through the controls. This pointer
// lets an open dial-up dialog supply its entries in place of the configured ones.
std::atomic<const TDialupEntrySource*> g_openDialupDialog{nullptr};

constexpr int kMillisecondsPerDay = 86400000;
// The position is the day's bit number in m_EventDayOfWeek, with Sunday as bit 0. The names also
// form the object names, such as "CheckSunday", so neither order nor spelling may change freely.
constexpr const char* kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

// Returns the control with its own type, so that creating, naming and assigning fit in one
// expression.
template <class TControl> TControl* Named(TControl* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QCheckBox* Check(const char* name, const char* caption) {
    return Named(new QCheckBox(QString::fromLatin1(caption)), name);
}

QRadioButton* Radio(const char* name, const char* caption) {
    return Named(new QRadioButton(QString::fromLatin1(caption)), name);
}

QLabel* Label(const char* name, const char* caption) {
    return Named(new QLabel(QString::fromLatin1(caption)), name);
}

// A spin box pulls a value outside its range to the nearest limit. A stored number beyond the
// limits is therefore shown, and saved on OK, as that limit.
QSpinBox* Number(const char* name, int minimum, int maximum) {
    auto* edit = Named(new QSpinBox, name);
    edit->setRange(minimum, maximum);
    return edit;
}

QTimeEdit* TimePicker(const char* name) {
    auto* edit = Named(new QTimeEdit, name);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return edit;
}

// A row of controls, left-aligned.
QHBoxLayout* Row(std::initializer_list<QWidget*> controls) {
    // The controls have no parent yet; they get the page as parent when the row joins the page's
    // layout.
    auto* row = new QHBoxLayout;
    for (QWidget* control : controls)
        row->addWidget(control);
    row->addStretch();
    return row;
}

// The % operator keeps the sign of the value, so the modulus is added and the remainder taken
// again: -30 by 1440 gives -30, then 1410. A value of 1500 gives 60. The modulus must be positive.
std::int32_t PositiveMod(std::int64_t value, std::int64_t modulus) {
    return static_cast<std::int32_t>(((value % modulus) + modulus) % modulus);
}

// A time of day of a date-time (the fraction's size), as the pickers hold it.
QTime TimeOfDay(storage::TDateTime value) {
    // Infinity and NaN have no time of day and can't be rounded to an integer, so they show as
    // midnight.
    if (!std::isfinite(value))
        return QTime(0, 0);
    // The sign is dropped: both 1.25 and -1.25 give 0.25, which is 06:00.
    const double fraction = std::fabs(value - std::trunc(value));
    const auto ms = static_cast<std::int64_t>(std::llround(fraction * kMillisecondsPerDay));
    // A fraction just below 1 can round up to 86400000, one past the last valid millisecond; the
    // modulus turns that into midnight.
    return QTime::fromMSecsSinceStartOfDay(PositiveMod(ms, kMillisecondsPerDay));
}

// The reverse of TimeOfDay without the day part: 06:00 is 21600000 / 86400000 = 0.25.
storage::TDateTime DayFraction(const QTime& time) {
    return static_cast<double>(time.msecsSinceStartOfDay()) / kMillisecondsPerDay;
}

// The magnitude of a time that is off while zero or negative, within a number box's range.
int Magnitude(std::int32_t value) {
    // Widened to 64 bits first, because the magnitude of -2147483648 does not fit in 32. It comes
    // out as 2147483648 and is capped at 2147483647.
    return static_cast<int>(
        std::min<std::int64_t>(std::llabs(static_cast<std::int64_t>(value)), 0x7FFFFFFF));
}

} // namespace

// Only the address is kept. Null must be set before the registered dialog is destroyed, or
// FillEntries would call into a dead object.
void SetOpenDialupDialog(const TDialupEntrySource* dialog) {
    g_openDialupDialog.store(dialog);
}

const TDialupEntrySource* OpenDialupDialog() {
    return g_openDialupDialog.load();
}

TFormSchedule::TFormSchedule(QWidget* parent) : TPropertyDialog(parent) {
    setObjectName(QStringLiteral("FormSchedule"));
    setWindowTitle(QStringLiteral("Scheduled Dialup Settings"));
    SetTag(this, kHelpContext);

    PageControl = Named(new QTabWidget(this), "PageControl");

    // Connection Settings.
    TabSheetConnection = Named(new QWidget, "TabSheetConnection");
    CheckActive = Check("CheckActive", "Enable this Schedule");
    LabelDialup = Label("LabelDialup", "Dialup Connection");
    ComboDialup = Named(new QComboBox, "ComboDialup");
    ComboDialup->setEditable(false);
    ComboDialup->setMinimumContentsLength(24);
    LabelDialup->setBuddy(ComboDialup);
    CheckAutoCorrect = Check("CheckAutoCorrect", "Select alternative connection on failure");
    LabelRetries = Label("LabelRetries", "Number of retries if the dialup fails");
    EditRetries = Number("EditRetries", 0, 99);
    CheckIdle = Check("CheckIdle", "Disconnect after");
    EditIdle = Number("EditIdle", 30, 9999);
    LabelIdle = Label("LabelIdle", "seconds of no activity");
    CheckForce = Check("CheckForce", "Disconnect unconditionally after");
    EditForce = Number("EditForce", 30, 9999);
    LabelForce = Label("LabelForce", "seconds");
    auto* connection = new QVBoxLayout(TabSheetConnection);
    connection->addWidget(CheckActive);
    connection->addWidget(LabelDialup);
    connection->addLayout(Row({ComboDialup}));
    connection->addWidget(CheckAutoCorrect);
    connection->addLayout(Row({LabelRetries, EditRetries}));
    connection->addLayout(Row({CheckIdle, EditIdle, LabelIdle}));
    connection->addLayout(Row({CheckForce, EditForce, LabelForce}));
    connection->addStretch();
    PageControl->addTab(TabSheetConnection, QStringLiteral("Connection Settings"));

    // Schedule Date and Time: the date and the time sub-pages.
    TabSheetSchedule = Named(new QWidget, "TabSheetSchedule");
    PageControlSchedule = Named(new QTabWidget(TabSheetSchedule), "PageControlSchedule");
    TabSheetDate = Named(new QWidget, "TabSheetDate");
    RadioDaily = Radio("RadioDaily", "Connect Every Day");
    RadioOnDay = Radio("RadioOnDay", "Connect only on the following days of the week");
    RadioOnDate = Radio("RadioOnDate", "Connect on a specific day of the month");
    EditDayOfMonth = Number("EditDayOfMonth", 1, 31);
    auto* weekdays = new QGridLayout;
    // Four days to a row: Sunday to Wednesday in the first, Thursday (4 / 4 = 1, 4 % 4 = 0) to
    // Saturday in the second.
    for (int day = 0; day < 7; ++day) {
        const std::string name = std::string("Check") + kWeekdayNames[day];
        CheckWeekdays[static_cast<std::size_t>(day)] = Check(name.c_str(), kWeekdayNames[day]);
        weekdays->addWidget(CheckWeekdays[static_cast<std::size_t>(day)], day / 4, day % 4);
    }
    auto* date = new QVBoxLayout(TabSheetDate);
    date->addWidget(RadioDaily);
    date->addWidget(RadioOnDay);
    date->addLayout(weekdays);
    date->addWidget(RadioOnDate);
    date->addLayout(Row({EditDayOfMonth}));
    date->addStretch();
    // The group makes the three radios exclude each other and gives LoadSettings one handle for
    // setting or clearing them together. The time radios get a group of their own, so the two
    // choices stay independent.
    m_dayRadios = new QButtonGroup(this);
    for (QRadioButton* radio : {RadioDaily, RadioOnDay, RadioOnDate})
        m_dayRadios->addButton(radio);
    PageControlSchedule->addTab(TabSheetDate, QStringLiteral("Date"));

    TabSheetTime = Named(new QWidget, "TabSheetTime");
    RadioOnceADay = Radio("RadioOnceADay", "Once a day at");
    EditDateTime = TimePicker("EditDateTime");
    RadioHourly = Radio("RadioHourly", "Every");
    EditMinsPastHour = Number("EditMinsPastHour", 0, 59);
    LabelMinsPastHour = Label("LabelMinsPastHour", "minutes past the hour");
    RadioEveryMinutes = Radio("RadioEveryMinutes", "Every");
    EditEveryMins = Number("EditEveryMins", 0, 1439);
    LabelEveryMins = Label("LabelEveryMins", "minutes (starting at 12am)");
    CheckBounded = Check("CheckBounded", "Only between these times");
    EditBoundStart = TimePicker("EditBoundStart");
    LabelBoundAnd = Label("LabelBoundAnd", "and");
    EditBoundEnd = TimePicker("EditBoundEnd");
    auto* time = new QVBoxLayout(TabSheetTime);
    time->addLayout(Row({RadioOnceADay, EditDateTime}));
    time->addLayout(Row({RadioHourly, EditMinsPastHour, LabelMinsPastHour}));
    time->addLayout(Row({RadioEveryMinutes, EditEveryMins, LabelEveryMins}));
    time->addWidget(CheckBounded);
    time->addLayout(Row({EditBoundStart, LabelBoundAnd, EditBoundEnd}));
    time->addStretch();
    m_timeRadios = new QButtonGroup(this);
    for (QRadioButton* radio : {RadioOnceADay, RadioHourly, RadioEveryMinutes})
        m_timeRadios->addButton(radio);
    PageControlSchedule->addTab(TabSheetTime, QStringLiteral("Time"));
    auto* schedule = new QVBoxLayout(TabSheetSchedule);
    schedule->addWidget(PageControlSchedule);
    PageControl->addTab(TabSheetSchedule, QStringLiteral("Schedule Date and Time"));

    // Options.
    TabSheetOptions = Named(new QWidget, "TabSheetOptions");
    CheckPOP3 = Check("CheckPOP3", "Enable POP3 Collection during this schedule");
    CheckNews = Check("CheckNews", "Enable News Collection during this schedule");
    CheckMailOnly = Check("CheckMailOnly", "Enable schedule only if outbound mail is waiting");
    CheckHP = Check("CheckHP", "High-priority mail only");
    CheckMinOffline = Check("CheckMinOffline", "Enable only if offline for more than");
    EditMinsOffline = Number("EditMinsOffline", 1, 9999);
    LabelMinsOffline = Label("LabelMinsOffline", "minutes");
    auto* options = new QVBoxLayout(TabSheetOptions);
    options->addWidget(CheckPOP3);
    options->addWidget(CheckNews);
    options->addWidget(CheckMailOnly);
    options->addWidget(CheckHP);
    options->addLayout(Row({CheckMinOffline, EditMinsOffline, LabelMinsOffline}));
    options->addStretch();
    PageControl->addTab(TabSheetOptions, QStringLiteral("Options"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(CreateStandardButtons());
    // The dialog keeps to the size its layout asks for, so it shrinks when UpdateControls hides
    // the controls of the full form.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ButtonOK->setText(QStringLiteral("O&K"));

    // Connected last, because UpdateControls touches controls on all the pages and they must exist
    // before the first toggle. Switching between two radios runs it twice, once for each button,
    // which does no harm as it only reflects the current state.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             CheckActive, RadioDaily, RadioOnDay, RadioOnDate, RadioOnceADay, RadioHourly,
             RadioEveryMinutes, CheckIdle, CheckForce, CheckBounded, CheckMinOffline}) {
        connect(button, &QAbstractButton::toggled, this, [this] { UpdateControls(); });
    }
    FormCreated();
}

// The schedule is borrowed for the time of Execute. Clearing the pointer afterwards keeps a later
// Store from writing to an object the caller may have destroyed.
bool TFormSchedule::EditSchedule(storage::TSchedule& schedule, bool full,
                                 const storage::TConfig* config) {
    m_schedule = &schedule;
    m_full = full;
    m_config = config;
    const bool ok = Execute();
    m_schedule = nullptr;
    return ok;
}

// Fills the controls without running the dialog. The pointer stays set for Store, so the schedule
// must live until then.
void TFormSchedule::Load(storage::TSchedule& schedule, bool full, const storage::TConfig* config) {
    m_schedule = &schedule;
    m_full = full;
    m_config = config;
    LoadSettings();
}

void TFormSchedule::Store() {
    ApplySettings();
}

void TFormSchedule::LoadSettings() {
    if (m_schedule == nullptr)
        return;
    using F = storage::TScheduleFields;
    const F f = m_schedule->Fields();
    // The short form hides this box, so it is set there; otherwise most controls would be disabled
    // with no way to enable them. ApplySettings then stores the schedule as active.
    CheckActive->setChecked(f.m_Active || !m_full);

    // The radios of the time and day rules; an unknown value checks none.
    const auto check = [](QButtonGroup* group, QAbstractButton* chosen) {
        // An exclusive group refuses to uncheck its checked button, so without this an earlier
        // choice could remain for an unknown value.
        group->setExclusive(false);
        for (QAbstractButton* button : group->buttons())
            button->setChecked(button == chosen);
        group->setExclusive(true);
    };
    check(m_timeRadios, f.m_Option == F::kOnceADay       ? RadioOnceADay
                        : f.m_Option == F::kHourly       ? RadioHourly
                        : f.m_Option == F::kEveryMinutes ? RadioEveryMinutes
                                                         : nullptr);
    check(m_dayRadios, f.m_EventDay == F::kEveryDay       ? RadioDaily
                       : f.m_EventDay == F::kOnWeekdays   ? RadioOnDay
                       : f.m_EventDay == F::kOnDayOfMonth ? RadioOnDate
                                                          : nullptr);
    // One stored number feeds the controls of all three time rules, each wrapped to its own range.
    // For 495 the picker shows 08:15 (495 * 60000 ms), the hourly box 15 and the interval box 495;
    // ApplySettings reads back only the control of the checked rule.
    EditDateTime->setTime(
        QTime::fromMSecsSinceStartOfDay(PositiveMod(f.m_EventTimeInMinutes, 1440) * 60000));
    EditMinsPastHour->setValue(PositiveMod(f.m_EventTimeInMinutes, 60));
    EditEveryMins->setValue(PositiveMod(f.m_EventTimeInMinutes, 1440));

    FillEntries();
    // The sign tells on from off and the size keeps the number: -300 shows 300 with the box
    // unchecked, and ApplySettings writes -300 again. A stored 0 is off and shows the box's
    // minimum of 30.
    EditIdle->setValue(Magnitude(f.m_IdleTime));
    CheckIdle->setChecked(f.m_IdleTime > 0);
    EditForce->setValue(Magnitude(f.m_ForceTime));
    CheckForce->setChecked(f.m_ForceTime > 0);

    CheckBounded->setChecked(f.m_Bounded);
    EditBoundStart->setTime(TimeOfDay(f.m_BoundStart));
    EditBoundEnd->setTime(TimeOfDay(f.m_BoundEnd));
    // A value of 62 has bits 1 to 5 set and checks Monday to Friday.
    for (int day = 0; day < 7; ++day)
        CheckWeekdays[static_cast<std::size_t>(day)]->setChecked((f.m_EventDayOfWeek >> day) & 1);
    EditDayOfMonth->setValue(f.m_EventDayOfMonth);
    EditRetries->setValue(f.m_Retries);
    CheckAutoCorrect->setChecked(f.m_AutoCorrect);
    CheckMailOnly->setChecked(f.m_IfMail);
    CheckHP->setChecked(f.m_IfHPMail);
    CheckMinOffline->setChecked(f.m_IfOfflineMinumum);
    EditMinsOffline->setValue(f.m_OfflineMinumumMinutes);
    CheckPOP3->setChecked(f.m_EnablePOP3);
    CheckNews->setChecked(f.m_EnableNews);
    // The toggled signal comes only when a box really changes, so this call is needed for a
    // schedule that matches the present state, and for a new m_full or m_viaRouter.
    UpdateControls();
}

void TFormSchedule::FillEntries() {
    ComboDialup->clear();
    // Both the configuration and its settings may be missing; the tests on settings below cover
    // either case.
    const auto settings = m_config != nullptr ? m_config->Settings() : nullptr;
    m_viaRouter = settings != nullptr && settings->m_NetworkOption == 4;
    if (m_viaRouter) {
        // The list only says so; OK keeps the stored entry.
        ComboDialup->addItem(QString::fromLatin1(kViaRouter));
        return;
    }
    std::vector<std::string> entries;
    // An open dial-up dialog has priority even when its list is empty; the configured entries are
    // used only when no dialog is registered.
    if (const TDialupEntrySource* open = OpenDialupDialog())
        entries = open->EntriesInUse();
    else if (settings != nullptr)
        entries = settings->m_RASEntries;
    for (const std::string& entry : entries)
        ComboDialup->addItem(QString::fromStdString(entry));

    const auto find = [this](const std::string& text) {
        // The case must match too, so "Home" does not select "home".
        return ComboDialup->findText(QString::fromStdString(text),
                                     Qt::MatchExactly | Qt::MatchCaseSensitive);
    };
    // Tries the schedule's own entry, then the configured default, then the first in the list.
    // With an empty list the index stays -1, and the text that ApplySettings reads is empty.
    int index = find(m_schedule->GetRASDialup(m_config));
    if (index < 0 && settings != nullptr)
        index = find(settings->m_RASEntry);
    if (index < 0 && ComboDialup->count() > 0)
        index = 0;
    ComboDialup->setCurrentIndex(index);
}

void TFormSchedule::ApplySettings() {
    if (m_schedule == nullptr)
        return;
    using F = storage::TScheduleFields;
    // Starts from the stored fields, so whatever has no control here is kept. If no time radio is
    // checked, the stored rule and its minutes also stay as they were.
    F f = m_schedule->Fields();
    f.m_Active = CheckActive->isChecked();
    if (RadioOnceADay->isChecked()) {
        f.m_Option = F::kOnceADay;
        // The picked time of day to the nearest minute (23:59:30 and later is midnight).
        f.m_EventTimeInMinutes = (EditDateTime->time().msecsSinceStartOfDay() + 30000) / 60000;
        // 23:59:45 is 86385000 ms; with the 30000 added, the division gives 1440, which becomes 0.
        f.m_EventTimeInMinutes %= 1440;
    } else if (RadioHourly->isChecked()) {
        f.m_Option = F::kHourly;
        f.m_EventTimeInMinutes = EditMinsPastHour->value();
    } else if (RadioEveryMinutes->isChecked()) {
        f.m_Option = F::kEveryMinutes;
        f.m_EventTimeInMinutes = EditEveryMins->value();
    }
    f.m_Bounded = CheckBounded->isChecked();
    f.m_BoundStart = DayFraction(EditBoundStart->time());
    f.m_BoundEnd = DayFraction(EditBoundEnd->time());
    // Via the router the list holds only the notice text, which must not be saved as the name of
    // an entry.
    if (!m_viaRouter)
        f.m_RASDialup = ComboDialup->currentText().toStdString();
    f.m_Retries = EditRetries->value();
    f.m_EventDay = RadioDaily->isChecked()   ? F::kEveryDay
                   : RadioOnDay->isChecked() ? F::kOnWeekdays
                                             : F::kOnDayOfMonth;
    // Built up from zero so that unchecked days are cleared: Monday and Wednesday give 2 + 8 = 10.
    // The days are stored under the other day rules too, so the selection survives a change of
    // rule.
    f.m_EventDayOfWeek = 0;
    for (int day = 0; day < 7; ++day)
        if (CheckWeekdays[static_cast<std::size_t>(day)]->isChecked())
            f.m_EventDayOfWeek |= 1 << day;
    f.m_EventDayOfMonth = EditDayOfMonth->value();
    f.m_IfMail = CheckMailOnly->isChecked();
    f.m_IfHPMail = CheckHP->isChecked();
    f.m_IfOfflineMinumum = CheckMinOffline->isChecked();
    f.m_OfflineMinumumMinutes = EditMinsOffline->value();
    f.m_EnablePOP3 = CheckPOP3->isChecked();
    f.m_EnableNews = CheckNews->isChecked();
    // Switched off, the number is stored as a negative, which LoadSettings shows again beside an
    // unchecked box.
    f.m_IdleTime = CheckIdle->isChecked() ? EditIdle->value() : -EditIdle->value();
    f.m_ForceTime = CheckForce->isChecked() ? EditForce->value() : -EditForce->value();
    f.m_AutoCorrect = CheckAutoCorrect->isChecked();
    m_schedule->SetFields(f);
}

// Changes only what is enabled or shown, not a checked state, so it can't set off the toggled
// signals that call it.
void TFormSchedule::UpdateControls() {
    using platform::ui::SetControlEnabled;
    const bool active = CheckActive->isChecked();
    // Via the router there is no entry to choose, so the list and the choice of an alternative are
    // off even in an active schedule.
    SetControlEnabled(ComboDialup, active && !m_viaRouter);
    CheckAutoCorrect->setEnabled(active && !m_viaRouter);
    for (QWidget* control : std::initializer_list<QWidget*>{
             CheckIdle, CheckForce, RadioDaily, RadioOnDay, RadioOnDate, RadioOnceADay, RadioHourly,
             RadioEveryMinutes, CheckPOP3, CheckNews}) {
        control->setEnabled(active);
    }
    SetControlEnabled(EditRetries, active);
    SetControlEnabled(EditIdle, active && CheckIdle->isChecked());
    SetControlEnabled(EditForce, active && CheckForce->isChecked());
    for (QCheckBox* day : CheckWeekdays)
        day->setEnabled(active && RadioOnDay->isChecked());
    SetControlEnabled(EditDayOfMonth, active && RadioOnDate->isChecked());
    SetControlEnabled(EditDateTime, active && RadioOnceADay->isChecked());
    SetControlEnabled(EditMinsPastHour, active && RadioHourly->isChecked());
    SetControlEnabled(EditEveryMins, RadioEveryMinutes->isChecked());
    // Time limits apply only to the repeating rules; a once-a-day schedule already names its one
    // time.
    const bool boundable = active && (RadioHourly->isChecked() || RadioEveryMinutes->isChecked());
    CheckBounded->setEnabled(boundable);
    SetControlEnabled(EditBoundStart, boundable && CheckBounded->isChecked());
    SetControlEnabled(EditBoundEnd, boundable && CheckBounded->isChecked());

    platform::ui::SetTabShown(PageControl, TabSheetSchedule, m_full);
    for (QWidget* control :
         std::initializer_list<QWidget*>{CheckActive, CheckHP, CheckMailOnly, CheckMinOffline,
                                         EditMinsOffline, LabelMinsOffline}) {
        control->setVisible(m_full);
    }
    if (m_full) {
        CheckHP->setEnabled(active);
        CheckMailOnly->setEnabled(active);
        CheckMinOffline->setEnabled(active);
    }
    SetControlEnabled(EditMinsOffline, CheckMinOffline->isChecked());
}

void TFormSchedule::showEvent(QShowEvent* event) {
    TPropertyDialog::showEvent(event);
    // Without a parent there is no window to be placed over, so the dialog goes to the middle of
    // the primary screen's usable area. Subtracting its own centre turns the middle point into a
    // top-left corner.
    if (parentWidget() == nullptr) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
}

// Makes a new form for each call and frees it on return, so nothing carries over from one schedule
// to the next.
bool RunScheduleDialog(storage::TSchedule& schedule, bool full) {
    auto form = std::make_unique<TFormSchedule>();
    return form->EditSchedule(schedule, full, runtime::ServerConfig());
}

} // namespace vorlix::console
