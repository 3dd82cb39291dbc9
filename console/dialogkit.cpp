// dialogkit.cpp - the shared dialog builders.
#include "console/dialogkit.h"

#include "console/propdialog.h"
#include "platform/ui/controls.h"

#include <QHeaderView>

#include <cmath>
#include <cstdint>

namespace vorlix::console::kit {
namespace {

// Creates Qt controls that already carry their object names, and converts between one day-count
// number and the separate date and time boxes. The single-control builders set no parent, so a
// control belongs to nobody until the caller puts it into a layout or a page. DateOfDateTime and
// TimeOfDateTime split a value and DateTimeOf joins it again, with the same sign rule for values
// before day 0.
constexpr std::int64_t kMillisecondsPerDay = 86400000;

QDate DayZero() {
    return QDate(1899, 12, 30);
}

} // namespace

QCheckBox* Check(const char* name, const char* caption) {
    return Named(new QCheckBox(QString::fromLatin1(caption)), name);
}

QRadioButton* Radio(const char* name, const char* caption) {
    return Named(new QRadioButton(QString::fromLatin1(caption)), name);
}

QLabel* Label(const char* name, const char* caption) {
    return Named(new QLabel(QString::fromLatin1(caption)), name);
}

QWidget* Page(QTabWidget* pages, const char* name, const char* caption, int tag) {
    auto* page = Named(new QWidget, name);
    if (tag != 0)
        SetTag(page, tag);
    pages->addTab(page, QString::fromLatin1(caption));
    return page;
}

QPushButton* Button(const char* name, const char* caption) {
    auto* button = Named(new QPushButton(QString::fromLatin1(caption)), name);
    // Qt makes push buttons in a dialog auto-default; left on, Enter in an edit could press one of
    // them.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* Edit(const char* name) {
    return Named(new QLineEdit, name);
}

QSpinBox* Number(const char* name, int minimum, int maximum) {
    auto* edit = Named(new QSpinBox, name);
    edit->setRange(minimum, maximum);
    return edit;
}

QDateEdit* DateBox(const char* name) {
    auto* edit = Named(new QDateEdit, name);
    edit->setDisplayFormat(QStringLiteral("d MMMM yyyy"));
    edit->setCalendarPopup(true);
    return edit;
}

QTimeEdit* TimeBox(const char* name) {
    auto* edit = Named(new QTimeEdit, name);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    return edit;
}

QTreeWidget* ListView(const char* name,
                      std::initializer_list<std::pair<const char*, int>> columns) {
    auto* list = Named(new QTreeWidget, name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnCount(static_cast<int>(columns.size()));
    QStringList captions;
    for (const auto& column : columns)
        captions << QString::fromLatin1(column.first);
    list->setHeaderLabels(captions);
    // With the stretch left on, the last column would fill the list and lose its given width.
    list->header()->setStretchLastSection(false);
    int index = 0;
    for (const auto& column : columns)
        list->setColumnWidth(index++, platform::ui::ScalePixels(column.second));
    return list;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> controls) {
    auto* row = new QHBoxLayout;
    for (QWidget* control : controls)
        row->addWidget(control);
    // The stretch takes the spare width. The layout has no parent yet, so the caller has to add it
    // to another one.
    row->addStretch();
    return row;
}

QDate DateOfDateTime(storage::TDateTime value) {
    // These values, or a far larger one, could not be cast to an integer safely, so they become
    // day 0.
    if (!std::isfinite(value) || std::fabs(value) > 3000000.0)
        return DayZero();
    // Truncation goes towards zero: -1.25 is day -1, 29 December 1899.
    return DayZero().addDays(static_cast<qint64>(std::trunc(value)));
}

QTime TimeOfDateTime(storage::TDateTime value) {
    if (!std::isfinite(value))
        return QTime(0, 0);
    // The fraction is taken without its sign, so -1.25 gives 0.25, which is 06:00:00.
    const double fraction = std::fabs(value - std::trunc(value));
    auto ms = static_cast<std::int64_t>(std::llround(fraction * kMillisecondsPerDay));
    // A fraction just below 1 can round up to a full day, which is no time of day; it becomes
    // 23:59:59.999.
    if (ms >= kMillisecondsPerDay)
        ms = kMillisecondsPerDay - 1;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

storage::TDateTime DateTimeOf(const QDate& date, const QTime& time) {
    const auto days = static_cast<double>(DayZero().daysTo(date));
    // An invalid time counts as midnight.
    const double fraction =
        static_cast<double>(time.isValid() ? time.msecsSinceStartOfDay() : 0) / kMillisecondsPerDay;
    // Before day 0 the fraction counts away from zero, as the date-time convention has it.
    return days < 0 ? days - fraction : days + fraction;
}

} // namespace vorlix::console::kit
