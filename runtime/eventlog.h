// eventlog.h - the event-log queue between the log call and the console's event-log windows.
// Any thread queues a line (QueueEventLogLine); the main thread moves the waiting lines, at
// master-queue code 1006, into the process-wide event-log table and into every open
// event-log window (FlushEventLogQueue).
//
// The table is a byte ring of 65,536 bytes in which the oldest texts drop out: each text is
// cut to 2,048 characters and kept with its class bits; while more than 1,000 lines are
// listed the oldest is removed. Windows remember the logical offsets of the lines they show
// and read them back while they are still held. The table belongs to the main thread.
// This unit does not include Qt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::runtime {

struct TEventLogLine {
    std::uint32_t classes = 0;
    std::uint32_t channel = 0;
    std::string channelName;
    std::string text;
};

// An open event-log window (the console's TFormLog). Registered windows get each flushed
// line with its offset in the table. Main thread only.
class IEventLogWindow {
public:
    virtual ~IEventLogWindow() = default;
    virtual void EventLogLineAdded(const TEventLogLine& line, std::int64_t offset) = 0;
};
void RegisterEventLogWindow(IEventLogWindow* window);
void UnregisterEventLogWindow(IEventLogWindow* window);

// Any thread. Adds the line to the pending list under the queue's own lock and makes sure a
// flush (code 1006) is waiting in the master queue.
void QueueEventLogLine(std::uint32_t classes, std::uint32_t channel, std::string_view channelName,
                       std::string_view text);

// Main thread (code 1006): moves the pending lines into the table and the open windows.
void FlushEventLogQueue();

// The table, main thread only: the number of lines listed, the offset of line i (0 is the
// oldest), and a line read back by offset (false once it has dropped out of the ring).
int EventLogLineCount();
std::int64_t EventLogLineOffset(int index);
bool ReadEventLogLine(std::int64_t offset, std::uint32_t& classes, std::string& text);

// Lines waiting for the next flush (tests).
std::size_t PendingEventLogLines();
// Empties the queue and the table (tests).
void ResetEventLogForTest();

} // namespace vorlix::runtime
