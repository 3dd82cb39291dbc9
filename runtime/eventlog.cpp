// eventlog.cpp - the event-log queue and table.
#include "runtime/eventlog.h"

#include "runtime/masterqueue.h"
#include "storage/misclists.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vorlix::runtime {
namespace {

constexpr std::size_t kTableBytes = 65536;
constexpr std::size_t kTextLimit = 2048;
constexpr int kMaxListed = 1000;
// Lines kept while the main thread does not flush (a stalled or ended main loop): no window
// can ever show more than the table lists, so older waiting lines would only be dropped later.
constexpr std::size_t kMaxPending = kMaxListed;

std::mutex g_queueLock;
std::deque<TEventLogLine> g_pending;
bool g_flushPosted = false;

std::unique_ptr<storage::TLimitStringTable>& TableHolder() {
    static std::unique_ptr<storage::TLimitStringTable> table =
        std::make_unique<storage::TLimitStringTable>(static_cast<int>(kTableBytes));
    return table;
}

storage::TLimitStringTable& Table() {
    return *TableHolder();
}

std::vector<IEventLogWindow*>& Windows() {
    static std::vector<IEventLogWindow*> windows;
    return windows;
}

} // namespace

void RegisterEventLogWindow(IEventLogWindow* window) {
    auto& windows = Windows();
    if (std::find(windows.begin(), windows.end(), window) == windows.end()) {
        windows.push_back(window);
    }
}

void UnregisterEventLogWindow(IEventLogWindow* window) {
    auto& windows = Windows();
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

void QueueEventLogLine(std::uint32_t classes, std::uint32_t channel, std::string_view channelName,
                       std::string_view text) {
    std::lock_guard guard(g_queueLock);
    g_pending.push_back({classes, channel, std::string(channelName), std::string(text)});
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
    std::deque<TEventLogLine> lines;
    {
        std::lock_guard guard(g_queueLock);
        lines.swap(g_pending);
        g_flushPosted = false;
    }
    storage::TLimitStringTable& table = Table();
    for (auto& line : lines) {
        if (line.text.size() > kTextLimit) {
            line.text.resize(kTextLimit);
        }
        // Adding with an object: the entry, then its object word.
        const int index = table.GetCount();
        table.Insert(index, line.text);
        table.PutObject(index, static_cast<platform::TStringObject>(line.classes));
        const std::int64_t offset = table.OffsetAt(index);
        while (table.GetCount() > kMaxListed) {
            table.Delete(0);
        }
        // A window may close itself while it is told; walk a copy.
        const std::vector<IEventLogWindow*> windows = Windows();
        for (IEventLogWindow* window : windows) {
            window->EventLogLineAdded(line, offset);
        }
    }
}

int EventLogLineCount() {
    return Table().GetCount();
}

std::int64_t EventLogLineOffset(int index) {
    return index >= 0 && index < Table().GetCount() ? Table().OffsetAt(index) : -1;
}

bool ReadEventLogLine(std::int64_t offset, std::uint32_t& classes, std::string& text) {
    std::int32_t object = 0;
    if (!Table().ReadEntry(offset, object, text)) {
        return false;
    }
    classes = static_cast<std::uint32_t>(object);
    return true;
}

std::size_t PendingEventLogLines() {
    std::lock_guard guard(g_queueLock);
    return g_pending.size();
}

void ResetEventLogForTest() {
    {
        std::lock_guard guard(g_queueLock);
        g_pending.clear();
        g_flushPosted = false;
    }
    TableHolder() = std::make_unique<storage::TLimitStringTable>(static_cast<int>(kTableBytes));
}

} // namespace vorlix::runtime
