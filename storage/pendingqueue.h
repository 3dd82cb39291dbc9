// pendingqueue.h - QueuePendingMessage: a whole message into the pending queue through the one
// queue-file writer (storage/queuefile.h), for writers that hold the message in memory
// (generated mail, reports, the spool gateway).
#pragma once

#include "storage/queuefile.h"

#include <string>

namespace vorlix::storage {

class TMailMessage;

// Writes the message's stored form into the pending queue, named after the message (a new
// name when that is unusable or taken), and wakes the router; returns the queue file's name.
// The message is not changed. Nothing is queued when it fails: std::system_error, or
// std::invalid_argument for a message whose envelope holds a line break.
std::string QueuePendingMessage(const TMailMessage& message);

} // namespace vorlix::storage
