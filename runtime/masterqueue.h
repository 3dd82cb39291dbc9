// masterqueue.h - the master queue: a ring of 256 numbered requests (code, value, data) that
// any thread may post and the main thread runs one at a time, once per idle pass and once per
// tick of the main form's one-second timer. At most 255 entries wait; a post to a full ring is
// dropped silently. Posting never allocates and never blocks beyond a short lock; an entry
// runs outside the lock, and an exception it raises is logged ("MasterQueueExecute (%d)")
// and the entry is gone. Entries left when the program ends are dropped.
//
// Codes and their actions on the main thread:
//   1001 store changed (data: the store)          console UpdateDirectory(store, -1)
//   1002 entry changed (value: index, data: store) console UpdateDirectory(store, index)
//   1003 entry repainted (value, data as 1002)    console UpdateDirectoryItem(store, index)
//   1004 mail count changed (value 1 outbox / 0 mailbox, data: the change)
//   1005 console menu command (data: a menu item or speed button, clicked as by the user)
//   1006 flush the event-log queue
//   1007 close the open console and property windows
// Any other code is taken from the ring and ignored. The actions of 1004 and 1007 belong to
// units above this one and are installed by them (SetMasterQueueAction).
// This unit does not include Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vorlix::runtime {

enum : std::uint32_t {
    mqDirectoryChanged = 1001,
    mqDirectoryEntryChanged = 1002,
    mqDirectoryItemChanged = 1003,
    mqMailCountChanged = 1004,
    mqConsoleMenuCommand = 1005,
    mqFlushEventLog = 1006,
    mqCloseOpenWindows = 1007,
};

constexpr std::size_t kMasterQueueSlots = 256;

// Any thread. False when the ring was full and the entry was dropped.
bool MasterQueuePost(std::uint32_t code, std::int32_t value, void* data);

// Main thread: runs the oldest waiting entry, if any. At most one entry per call.
void MasterQueueExecute();

// The action of one code (1001..1007); an empty function restores the built-in one. Set on
// the main thread.
using TMasterQueueAction = std::function<void(std::int32_t value, void* data)>;
void SetMasterQueueAction(std::uint32_t code, TMasterQueueAction action);

// Entries waiting now.
std::size_t MasterQueueWaiting();
// Empties the ring and restores the built-in actions (tests).
void ResetMasterQueueForTest();

} // namespace vorlix::runtime
