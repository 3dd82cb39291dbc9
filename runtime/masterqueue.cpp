// masterqueue.cpp - the ring of main-thread requests.
#include "runtime/masterqueue.h"

#include "runtime/consolelink.h"
#include "runtime/eventlog.h"
#include "runtime/logging.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace vorlix::runtime {
namespace {

// Carries numbered requests from posting threads to the main thread through a fixed ring, and runs
// the action registered for each number. A post writes its slot and moves the write index under
// the lock; the main thread copies the oldest entry out under the same lock, then runs its action
// with the lock released, so an action may itself post. The action table has no lock, so replacing
// and running actions must stay on one thread. The data pointer is carried as it is: what it
// points to must still exist when the entry runs.
struct TEntry {
    std::uint32_t code = 0;
    std::int32_t value = 0;
    void* data = nullptr;
};

std::mutex g_lock;
std::array<TEntry, kMasterQueueSlots> g_slots{};
// Both indices stay within 0..255. Equal indices mean an empty ring, so one slot stays free to
// tell a full ring from an empty one.
std::atomic<std::uint32_t> g_read{0};
std::atomic<std::uint32_t> g_write{0};

constexpr std::uint32_t kFirstCode = mqDirectoryChanged;
constexpr std::uint32_t kLastCode = mqCloseOpenWindows;

storage::TAFSDirectory* StoreOf(void* data) {
    return static_cast<storage::TAFSDirectory*>(data);
}

// The built-in actions, by code.
TMasterQueueAction BuiltIn(std::uint32_t code) {
    switch (code) {
    case mqDirectoryChanged:
        return [](std::int32_t, void* data) { ConsoleLink().UpdateDirectory(StoreOf(data), -1); };
    case mqDirectoryEntryChanged:
        return [](std::int32_t value, void* data) {
            ConsoleLink().UpdateDirectory(StoreOf(data), value);
        };
    case mqDirectoryItemChanged:
        return [](std::int32_t value, void* data) {
            ConsoleLink().UpdateDirectoryItem(StoreOf(data), value);
        };
    case mqConsoleMenuCommand:
        return [](std::int32_t, void* data) { ConsoleLink().ClickCommand(data); };
    case mqFlushEventLog:
        return [](std::int32_t, void*) { FlushEventLogQueue(); };
    default:
        return nullptr; // 1004 and 1007 do nothing until their owners install them
    }
}

// Indexed by code - kFirstCode: 1001 is slot 0 and 1007 is slot 6. Callers check the range of a
// code first, as the index is not checked here.
std::array<TMasterQueueAction, kLastCode - kFirstCode + 1>& Actions() {
    static std::array<TMasterQueueAction, kLastCode - kFirstCode + 1> actions = [] {
        std::array<TMasterQueueAction, kLastCode - kFirstCode + 1> built;
        for (std::uint32_t code = kFirstCode; code <= kLastCode; ++code) {
            built[code - kFirstCode] = BuiltIn(code);
        }
        return built;
    }();
    return actions;
}

} // namespace

bool MasterQueuePost(std::uint32_t code, std::int32_t value, void* data) {
    std::lock_guard guard(g_lock);
    const std::uint32_t write = g_write.load(std::memory_order_relaxed);
    const std::uint32_t next = (write + 1) % kMasterQueueSlots;
    // With write at 255, next wraps to 0; if read is 0 too, 255 entries wait and this one is
    // refused.
    if (next == g_read.load(std::memory_order_relaxed)) {
        return false;
    }
    g_slots[write] = {code, value, data};
    g_write.store(next, std::memory_order_release);
    return true;
}

void MasterQueueExecute() {
    // Lets an idle pass over an empty ring end without the lock. The test is repeated under the
    // lock, where its answer is binding.
    if (g_read.load(std::memory_order_acquire) == g_write.load(std::memory_order_acquire)) {
        return;
    }
    TEntry entry;
    {
        std::lock_guard guard(g_lock);
        const std::uint32_t read = g_read.load(std::memory_order_relaxed);
        if (read == g_write.load(std::memory_order_relaxed)) {
            return;
        }
        entry = g_slots[read];
        g_read.store((read + 1) % kMasterQueueSlots, std::memory_order_release);
    }
    if (entry.code < kFirstCode || entry.code > kLastCode) {
        return;
    }
    try {
        // A copy: the action may replace itself while it runs.
        const TMasterQueueAction action = Actions()[entry.code - kFirstCode];
        if (action) {
            action(entry.value, entry.data);
        }
    } catch (...) {
        char place[48];
        std::snprintf(place, sizeof place, "MasterQueueExecute (%u)", entry.code);
        LogCurrentException(place);
    }
}

void SetMasterQueueAction(std::uint32_t code, TMasterQueueAction action) {
    if (code < kFirstCode || code > kLastCode) {
        return;
    }
    Actions()[code - kFirstCode] = action ? std::move(action) : BuiltIn(code);
}

std::size_t MasterQueueWaiting() {
    std::lock_guard guard(g_lock);
    // Adding the ring size first keeps the unsigned difference from wrapping below zero: write 2
    // and read 250 give 258 - 250 = 8.
    return (g_write.load() + kMasterQueueSlots - g_read.load()) % kMasterQueueSlots;
}

void ResetMasterQueueForTest() {
    {
        std::lock_guard guard(g_lock);
        g_read.store(0);
        g_write.store(0);
        g_slots.fill({});
    }
    for (std::uint32_t code = kFirstCode; code <= kLastCode; ++code) {
        Actions()[code - kFirstCode] = BuiltIn(code);
    }
}

} // namespace vorlix::runtime
