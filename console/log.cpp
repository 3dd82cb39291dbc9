// log.cpp - the "Event Logging" form.
#include "console/log.h"

#include <QHeaderView>
#include <QListWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace vorlix::console {

// Builds a header view and a list box as two separate widgets, stacked with no margin or gap so
// that they read as one table. No rows are added and no signals are connected here.
TFormLog::TFormLog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormLog"));
    setWindowTitle(QStringLiteral("Event Logging"));
    // A header view takes its titles from a model, so this one has four columns and no rows.
    auto* sections = new QStandardItemModel(0, 4, this);
    sections->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Service"),
                                         QStringLiteral("Channel"), QStringLiteral("Event")});
    HeaderControl = new QHeaderView(Qt::Horizontal, this);
    HeaderControl->setObjectName(QStringLiteral("HeaderControl"));
    HeaderControl->setModel(sections);
    HeaderControl->setStretchLastSection(true);
    ListBoxLog = new QListWidget(this);
    ListBoxLog->setObjectName(QStringLiteral("ListBoxLog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(HeaderControl);
    // The stretch of 1 gives the list all the height the header does not need.
    layout->addWidget(ListBoxLog, 1);
}

TFormLog::~TFormLog() = default;

} // namespace vorlix::console
