// pendingqueue.cpp - a message held in memory into the pending queue.
#include "storage/pendingqueue.h"

#include "storage/msgs.h"

namespace vorlix::storage {

std::string QueuePendingMessage(const TMailMessage& message) {
    TQueueFileWriter writer;
    writer.Create(message.GetName());
    message.SaveToFileStream(&writer.Stream());
    return writer.Commit();
}

} // namespace vorlix::storage
