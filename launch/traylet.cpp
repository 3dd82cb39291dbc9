// traylet.cpp - the launcher for shortcuts: asks the running server to show its tray icon
// ("traylet" or "traylet icon") or to open its console ("traylet console"). It shows nothing and
// always ends with 0; with no server running it does nothing.
#include "launch/launchers.h"

#include "platform/sync.h"

int main(int argc, char** argv) {
    const char* event = vorlix::launch::TrayletEventFor(argc > 1 ? argv[1] : nullptr);
    if (event != nullptr) {
        vorlix::platform::TrySignalNamedEvent(event);
    }
    return 0;
}
