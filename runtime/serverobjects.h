// serverobjects.h - the objects start-up makes once and the whole server shares: the
// configuration database and the outbox store held open for the life of the server (its entry
// count is the outgoing-mail count), and the configuration time stamp that the missed-dial-up
// check starts from. The archive store's root itself is storage::MessageDatabase().
//
// Start-up sets them on the main thread before any service runs; shut-down clears them only
// after every socket thread has ended (StopSocketThreads), so a thread that reads one while it
// runs never meets a freed object. Any thread may read them. None is owned here.
// This unit does not include Qt.
#pragma once

#include "storage/datetime.h"

namespace vorlix::storage {
class TAFSDirectory;
class TConfig;
} // namespace vorlix::storage

namespace vorlix::runtime {

// The configuration database; nullptr before start-up loaded it and after shut-down.
storage::TConfig* ServerConfig();
void SetServerConfig(storage::TConfig* config);

// The outbox store "mail\outbox\"; nullptr when not open.
storage::TAFSDirectory* OutboxStore();
void SetOutboxStore(storage::TAFSDirectory* store);

// The modification time of "configuration\system" when the server started (or the start time
// when there was none), as a local date-time; the missed-dial-up check moves it on.
storage::TDateTime ConfigTimeStamp();
void SetConfigTimeStamp(storage::TDateTime when);

} // namespace vorlix::runtime
