// eventlog.cpp - the event-log queue, store and window list.
#include "runtime/eventlog.h"

#include "runtime/masterqueue.h"
#include "storage/dates.h"
#include "storage/datetime.h"
#include "storage/misclists.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace vorlix::runtime {
namespace {

// Lines kept while the main thread does not flush (a stalled or ended main loop): no window
// can ever show more than the store indexes, so older waiting lines would only be dropped later.
constexpr std::size_t kMaxPending = kEventLogIndexLimit;

// EventLogLock and what it guards.
std::mutex g_eventLogLock;
std::deque<TEventLogLine> g_pending;
bool g_flushPosted = false;

std::unique_ptr<storage::TLimitStringTable>& StoreHolder() {
    static std::unique_ptr<storage::TLimitStringTable> store =
        std::make_unique<storage::TLimitStringTable>(static_cast<int>(kEventLogStoreBytes));
    return store;
}

storage::TLimitStringTable& EventLogStore() {
    return *StoreHolder();
}

// Window number and window, ordered by number.
std::vector<std::pair<int, IEventLogWindow*>>& WindowList() {
    static std::vector<std::pair<int, IEventLogWindow*>> windows;
    return windows;
}

} // namespace

int RegisterEventLogWindow(IEventLogWindow* window) {
    auto& windows = WindowList();
    for (const auto& [number, listed] : windows) {
        if (listed == window) {
            return number;
        }
    }
    // The first gap in the numbering, else the next number.
    int number = 0;
    while (number < static_cast<int>(windows.size()) && windows[number].first <= number) {
        ++number;
    }
    windows.insert(windows.begin() + number, {number, window});
    return number;
}

void UnregisterEventLogWindow(IEventLogWindow* window) {
    auto& windows = WindowList();
    windows.erase(std::remove_if(windows.begin(), windows.end(),
                                 [window](const auto& item) { return item.second == window; }),
                  windows.end());
}

std::vector<IEventLogWindow*> EventLogWindows() {
    std::vector<IEventLogWindow*> result;
    for (const auto& item : WindowList()) {
        result.push_back(item.second);
    }
    return result;
}

int EventLogWindowNumber(const IEventLogWindow* window) {
    for (const auto& [number, listed] : WindowList()) {
        if (listed == window) {
            return number;
        }
    }
    return -1;
}

std::string EventLogClassPrefix(std::uint32_t classes, std::uint32_t channel,
                                std::string_view channelName) {
    struct TNumbered {
        std::uint32_t bit;
        const char* name;
    };
    static constexpr TNumbered kNumbered[] = {
        {0x1, "SMTP"},   {0x2, "[SMTP]"}, {0x4, "POP3"},
        {0x8, "[POP3]"}, {0x10, "NNTP"},  {0x20, "[NNTP]"},
    };
    const std::string number = std::to_string(static_cast<std::int32_t>(channel));
    std::string prefix;
    for (const TNumbered& entry : kNumbered) {
        if ((classes & entry.bit) != 0) {
            prefix = std::string(entry.name) + " (" + number + ") ";
        }
    }
    if ((classes & 0x40) != 0) {
        prefix = "HTTP ";
    }
    if ((classes & 0x700) != 0) {
        prefix = std::string(channelName) + ": ";
    }
    return prefix;
}

void QueueEventLogLine(std::uint32_t classes, std::uint32_t channel, std::string_view channelName,
                       std::string_view text) {
    const std::string_view cut = text.substr(0, std::min(text.size(), kEventLogLineLimit));
    const std::string prefix = EventLogClassPrefix(classes, channel, channelName);
    std::lock_guard guard(g_eventLogLock);
    const storage::TDateTime now = storage::Now();
    std::string line = storage::FormatLocalDate(now) + " " + storage::FormatLocalTime(now) + " ";
    line += prefix;
    line += cut;
    g_pending.push_back({classes, std::move(line)});
    if (g_pending.size() > kMaxPending) {
        g_pending.pop_front();
    }
    // One waiting flush moves every pending line, so a burst of log lines takes one slot of
    // the master queue rather than crowding out the store's notifications. A post dropped by a
    // full queue is tried again with the next line.
    if (!g_flushPosted) {
        g_flushPosted = MasterQueuePost(mqFlushEventLog, 0, nullptr);
    }
}

void FlushEventLogQueue() {
    // The lines leave the queue under its lock and are appended after it is released, so a line
    // logged while the windows are updated (on this thread too) neither waits on nor changes
    // the list being walked.
    std::deque<TEventLogLine> lines;
    {
        std::lock_guard guard(g_eventLogLock);
        lines.swap(g_pending);
        g_flushPosted = false;
    }
    for (const TEventLogLine& line : lines) {
        AppendEventLogEntry(line.classes, line.line);
    }
}

std::int64_t AppendEventLogEntry(std::uint32_t classes, std::string_view line) {
    const std::string cut(line.substr(0, std::min(line.size(), kEventLogLineLimit)));
    storage::TLimitStringTable& store = EventLogStore();
    // Added with an object: the index entry, then its object word; the handle is the new
    // index entry's offset.
    const int index = store.GetCount();
    store.Insert(index, cut);
    store.PutObject(index, static_cast<platform::TStringObject>(classes));
    const std::int64_t handle = store.OffsetAt(index);
    // A window may close itself while it is told; walk a copy.
    for (IEventLogWindow* window : EventLogWindows()) {
        window->AddEntry(handle, cut);
    }
    while (store.GetCount() > kEventLogIndexLimit) {
        store.Delete(0);
    }
    return handle;
}

int EventLogLineCount() {
    return EventLogStore().GetCount();
}

std::int64_t EventLogLineOffset(int index) {
    const storage::TLimitStringTable& store = EventLogStore();
    return index >= 0 && index < store.GetCount() ? store.OffsetAt(index) : -1;
}

bool ReadEventLogLine(std::int64_t handle, std::uint32_t& classes, std::string& line) {
    std::int32_t object = 0;
    if (handle < 0 || !EventLogStore().ReadEntry(handle, object, line)) {
        return false;
    }
    classes = static_cast<std::uint32_t>(object);
    return true;
}

bool EventLogEntryHeld(std::int64_t handle) {
    std::int32_t object = 0;
    return handle >= 0 && EventLogStore().ReadEntryObject(handle, object);
}

std::size_t PendingEventLogLines() {
    std::lock_guard guard(g_eventLogLock);
    return g_pending.size();
}

void ResetEventLogForTest() {
    {
        std::lock_guard guard(g_eventLogLock);
        g_pending.clear();
        g_flushPosted = false;
    }
    StoreHolder() =
        std::make_unique<storage::TLimitStringTable>(static_cast<int>(kEventLogStoreBytes));
}

} // namespace vorlix::runtime
