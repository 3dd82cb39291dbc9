// launchers.cpp - the launchers' shared part (see launchers.h).
#include "launch/launchers.h"

#include "platform/sync.h"
#include "runtime/trayctl.h"

#include <strings.h>

namespace vorlix::launch {

const char* TrayletEventFor(const char* argument) {
    // The null test comes first because strcasecmp needs a real string; a missing argument
    // therefore means the tray icon, while "CONSOLE" falls through to the next comparison.
    if (argument == nullptr || strcasecmp(argument, "icon") == 0) {
        return runtime::kTrayIconEventName;
    }
    if (strcasecmp(argument, "console") == 0) {
        return runtime::kConsoleEventName;
    }
    return nullptr;
}

bool PulseConsoleEvent() {
    return platform::TrySignalNamedEvent(runtime::kConsoleEventName);
}

} // namespace vorlix::launch
