// startmode.h - how the server is started with the system, as the console reads it:
// 0 not at all, 1 the machine-wide Run value "Vorlix!", 2 the same value for the current
// user, 3 the RunServices value (only on the Windows 95 family, which this never is), 4
// installed as a service. Keys are opened without creating them. Any thread.
#pragma once

namespace vorlix::console {

bool IsWindows95();
bool IsServiceInstalled();
int GetStartupMode();

} // namespace vorlix::console
