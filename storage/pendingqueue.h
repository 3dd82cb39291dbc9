// pendingqueue.h - the pending queue's hand-over: the folder "mail\pending\" below the database
// directory where every message that enters the server waits for the inbound router, the
// pending lock with its in-use list of names still being written, and the pending-mail event
// that wakes the router.
//
// QueuePendingMessage writes a whole message into the queue so that the router never sees
// it half written and nothing already queued is overwritten: under the pending lock the
// stored form goes to a new temporary file whose name begins with "index" (a name the router
// never takes), is checked and flushed to disk, and is renamed, without replacing anything,
// to the message's name; the folder is flushed, the name released and the event set. A
// clash with an existing queue file draws a new name. Any failure removes the temporary file
// and reaches the caller (std::system_error, or std::invalid_argument for a message whose
// envelope holds a line break) after the lock is released, so the caller can answer with a
// temporary error.
//
// Other writers (an SMTP session writing its file line by line) mark their name in use while
// they write, then set the event and release the name. The router takes the lock for its scan
// and skips marked names. Lock order: the pending lock is taken while no other lock of the
// mail path is held, except the router's.
#pragma once

#include "platform/sync.h"

#include <string>

namespace vorlix::storage {

class TMailMessage;

// The queue folder's store name.
inline constexpr const char* kPendingFolder = "mail\\pending\\";
// Queue files whose names begin with this (any letter case) are never taken as messages.
inline constexpr const char* kPendingSkipPrefix = "index";

// The process's pending lock (recursive), made at first use.
platform::TCriticalSection& PendingLock();
// The in-use list (names compared ignoring case), each under the pending lock.
void MarkPendingInUse(const std::string& name);
void ReleasePendingName(const std::string& name);
bool IsPendingInUse(const std::string& name);
// The pending-mail event (manual reset, initially not set).
platform::TEvent& PendingMailEvent();

// The queue file name a message name gets: file-safe and lower case.
std::string PendingFileName(const std::string& messageName);

// Writes the message into the pending queue (see above) and returns the queue file's name.
// The message is not changed. Throws std::logic_error when no database is set.
std::string QueuePendingMessage(const TMailMessage& message);

} // namespace vorlix::storage
