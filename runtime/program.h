// program.h - values the whole server program shares from its start: its names, the program
// folder, the database folder and the closing and shutting-down flags. Any thread may read
// them; start-up sets them on the main thread before the services run. This unit does not
// include Qt.
#pragma once

#include "platform/registry.h"

#include <string>

namespace vorlix::runtime {

// The product's name as the system shows it, and its registry keys.
using platform::kProductKey;
using platform::kProductName;
inline constexpr const char* kServiceKey = "\\System\\CurrentControlSet\\Services\\Vorlix!";
inline constexpr const char* kInstanceMutexName = "Vorlix!Instance";
inline constexpr const char* kHelpFileName = "vorlix.hlp";

// The program folder, ending in "/": set by start-up (the registry's ProgramPath), else the
// running program's folder.
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);

// The database directory, ending in "/"; empty until start-up has found it.
std::string DatabaseFolder();
void SetDatabaseFolder(const std::string& folder);

// While set, socket waits end at once without waiting, worker threads leave the connection
// list alone and the open-window list ignores changes.
bool ShuttingDown();
void SetShuttingDown(bool shuttingDown);

// Set as the program begins to close, before it closes its connections (and before the
// shutting-down flag): whatever ends from then on ends because the program goes, not because
// an administrator stopped it, so it neither restarts nor logs a closing line of its own.
bool ProgramClosing();
void SetProgramClosing(bool closing);

} // namespace vorlix::runtime
