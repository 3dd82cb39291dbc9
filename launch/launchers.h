// launchers.h - what the console launchers share: which of the running server's named events a
// launcher's argument signals, and the console event's pulse. The events exist only while the
// server runs, and only its own user and root reach them (platform/sync.h); for anyone else it
// is as if no server ran.
#pragma once

#include <string_view>

namespace vorlix::launch {

// The event traylet signals for its first argument (compared without case): none or "icon"
// the tray icon's, "console" the console's; anything else nullptr (nothing).
const char* TrayletEventFor(const char* argument);

// Signals "Vorlix!Console"; false when the server does not run (or cannot be reached).
bool PulseConsoleEvent();

} // namespace vorlix::launch
