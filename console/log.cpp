// log.cpp - the event-log window.
#include "console/log.h"

#include <QVBoxLayout>

namespace vorlix::console {
namespace {

constexpr int kMaxLines = 1000;

} // namespace

TFormLog::TFormLog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormLog"));
    setWindowTitle(QStringLiteral("Event Log"));
    ListBoxLog = new QListWidget(this);
    ListBoxLog->setObjectName(QStringLiteral("ListBoxLog"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListBoxLog);
    runtime::RegisterEventLogWindow(this);
}

TFormLog::~TFormLog() {
    runtime::UnregisterEventLogWindow(this);
}

void TFormLog::EventLogLineAdded(const runtime::TEventLogLine& line, std::int64_t offset) {
    m_offsets.push_back(offset);
    QString text = QString::fromStdString(line.text);
    if (!line.channelName.empty()) {
        text = QStringLiteral("[%1] %2").arg(QString::fromStdString(line.channelName), text);
    }
    ListBoxLog->addItem(text);
    while (static_cast<int>(m_offsets.size()) > kMaxLines) {
        m_offsets.erase(m_offsets.begin());
        delete ListBoxLog->takeItem(0);
    }
}

} // namespace vorlix::console
