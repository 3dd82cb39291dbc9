// eventlog.h - the event log between the log call and the console's event-log windows.
//
// Any thread queues a line (QueueEventLogLine): the text, cut to 2,048 characters, becomes
// "<date> <time> <prefix><text>" with the local date and time of queuing and the prefix its
// class bits choose (EventLogClassPrefix). The main thread moves the waiting lines, at
// master-queue code 1006, into the event-log store and into every open event-log window
// (FlushEventLogQueue, AppendEventLogEntry).
//
// The store (EventLogStore) is a byte ring of 65,536 bytes in which the oldest texts drop out
// ("elapsed" entries): each line is cut to 2,048 characters and kept with its class bits under
// a handle (its logical offset in the ring); while more than 1,000 entries are indexed the
// oldest index entry is removed. Windows keep handles only and read the lines back while they
// are still held. The store and the window list belong to the main thread.
// This unit does not include Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::runtime {

inline constexpr std::size_t kEventLogStoreBytes = 65536;
inline constexpr std::size_t kEventLogLineLimit = 2048;
inline constexpr int kEventLogIndexLimit = 1000;

// A line waiting for the next flush.
struct TEventLogLine {
    std::uint32_t classes = 0;
    std::string line;
};

// An open event-log window (the console's TFormEventLog). Main thread only.
class IEventLogWindow {
public:
    virtual ~IEventLogWindow() = default;
    // A new entry of the store: its handle and its line (the line is also in the store).
    virtual void AddEntry(std::int64_t handle, const std::string& line) = 0;
};

// EventLogWindows: the open windows ordered by window number. Registering gives the window
// the first free number (the first gap in the numbering, else the count) and inserts it at
// that place; the number is returned. Unregistering frees the number.
int RegisterEventLogWindow(IEventLogWindow* window);
void UnregisterEventLogWindow(IEventLogWindow* window);
// The open windows in number order, and the number of each (-1 when not registered).
std::vector<IEventLogWindow*> EventLogWindows();
int EventLogWindowNumber(const IEventLogWindow* window);

// The class prefix: tested in the order SMTP servers, SMTP clients, POP3 servers, POP3
// collection, NNTP servers, NNTP collection, HTTP servers, then any of mailing lists,
// archives and mailboxes (the channel's name and ": "), the last match winning.
std::string EventLogClassPrefix(std::uint32_t classes, std::uint32_t channel,
                                std::string_view channelName);

// Any thread. Builds the line and adds it to the pending list under EventLogLock, and makes
// sure a flush (code 1006) is waiting in the master queue. At most 1,000 lines wait: while the
// main loop does not flush, the oldest waiting line is dropped.
void QueueEventLogLine(std::uint32_t classes, std::uint32_t channel, std::string_view channelName,
                       std::string_view text);

// Main thread (code 1006): takes the pending lines out under EventLogLock and appends them,
// in order, after releasing it.
void FlushEventLogQueue();

// Main thread: stores the line (cut to 2,048 characters) with its class bits, offers it to
// every window in EventLogWindows order, then drops the oldest index entry while more than
// 1,000 are indexed. Returns the new entry's handle.
std::int64_t AppendEventLogEntry(std::uint32_t classes, std::string_view line);

// The store, main thread only: the number of index entries, the handle of index entry i (0 is
// the oldest; -1 outside), and an entry read back by handle (false once it has elapsed).
int EventLogLineCount();
std::int64_t EventLogLineOffset(int index);
bool ReadEventLogLine(std::int64_t handle, std::uint32_t& classes, std::string& line);
bool EventLogEntryHeld(std::int64_t handle);

// Lines waiting for the next flush (tests).
std::size_t PendingEventLogLines();
// Empties the queue and the store (tests). The window list is left alone.
void ResetEventLogForTest();

} // namespace vorlix::runtime
