// dialogkit.h - small builders shared by the dial-up, report, user and mail-group dialogs:
// controls made with their object names (tests and the column and placement keys find them by
// name), a left-aligned row of controls, and the date and time boxes that show one date-time
// (whole days in the date box, the fraction in the time box). Main thread only.
#pragma once

#include "storage/datetime.h"

#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QTreeWidget>

#include <initializer_list>

namespace vorlix::console::kit {

template <class TControl> TControl* Named(TControl* control, const char* name) {
    control->setObjectName(QString::fromLatin1(name));
    return control;
}

QCheckBox* Check(const char* name, const char* caption);
QRadioButton* Radio(const char* name, const char* caption);
QLabel* Label(const char* name, const char* caption);
QPushButton* Button(const char* name, const char* caption);
QLineEdit* Edit(const char* name);
QSpinBox* Number(const char* name, int minimum, int maximum);
// A date box in the long date format, and a time box with seconds.
QDateEdit* DateBox(const char* name);
QTimeEdit* TimeBox(const char* name);
// A report-style list: the columns with their widths (for 96 pixels per inch), no tree
// decoration, whole rows selected.
QTreeWidget* ListView(const char* name, std::initializer_list<std::pair<const char*, int>> columns);

// A new page of a property dialog's tabs, with its object name, caption and (when not 0) its
// help tag.
QWidget* Page(QTabWidget* pages, const char* name, const char* caption, int tag);

// A row of controls, left-aligned.
QHBoxLayout* Row(std::initializer_list<QWidget*> controls);

// The whole days of a date-time as a date (30 December 1899 is day 0), and its fraction as a
// time of day; a value that is no number gives day 0 and midnight.
QDate DateOfDateTime(storage::TDateTime value);
QTime TimeOfDateTime(storage::TDateTime value);
// The whole days of the date plus the fraction of the time.
storage::TDateTime DateTimeOf(const QDate& date, const QTime& time);

} // namespace vorlix::console::kit
