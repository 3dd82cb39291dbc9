// log.h - TFormLog, the event-log window. Every open event-log window receives the lines that
// the event-log queue flushes (runtime/eventlog.h) and keeps the table offsets of the lines it
// shows, so that a line dropped out of the table's ring is no longer shown. The filters by
// class and the toolbar come with the console's own issues.
#pragma once

#include "runtime/eventlog.h"

#include <QDialog>
#include <QListWidget>

#include <cstdint>
#include <vector>

namespace vorlix::console {

class TFormLog : public QDialog, public runtime::IEventLogWindow {
public:
    explicit TFormLog(QWidget* parent = nullptr);
    ~TFormLog() override;

    void EventLogLineAdded(const runtime::TEventLogLine& line, std::int64_t offset) override;

    // The offsets of the lines shown, oldest first.
    const std::vector<std::int64_t>& Offsets() const { return m_offsets; }

    QListWidget* ListBoxLog = nullptr;

private:
    std::vector<std::int64_t> m_offsets;
};

} // namespace vorlix::console
