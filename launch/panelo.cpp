// panelo.cpp - the control-panel applet's entry (see panelo.h). It keeps no state.
#include "launch/panelo.h"

#include "launch/launchers.h"
#include "platform/ui/hostbox.h"

#include <cstring>

using namespace vorlix::launch;

// C linkage and default visibility keep the plain name CPlApplet exported, so a host can look it
// up in the shared library.
extern "C" __attribute__((visibility("default"))) std::int32_t CPlApplet(std::uintptr_t /*window*/,
                                                                         std::uint32_t message,
                                                                         std::intptr_t /*param1*/,
                                                                         std::intptr_t param2) {
    switch (message) {
    // One return serves both messages: nonzero reports successful initialisation, and 1 is also
    // the number of applets.
    case CPL_INIT:
    case CPL_GETCOUNT:
        return 1;
    case CPL_NEWINQUIRE: {
        auto* info = reinterpret_cast<NEWCPLINFO*>(param2);
        if (info == nullptr) {
            return 0;
        }
        // Clearing first zeroes the fields not set below and ends both strings: strncpy writes at
        // most 31 bytes into szName's 32, so the last stays zero.
        std::memset(info, 0, sizeof *info);
        info->dwSize = sizeof *info;
        info->hIcon = kAppletIcon;
        std::strncpy(info->szName, kAppletName, sizeof info->szName - 1);
        std::strncpy(info->szInfo, kAppletInfo, sizeof info->szInfo - 1);
        return 0;
    }
    case CPL_DBLCLK:
        if (!PulseConsoleEvent()) {
            vorlix::platform::ui::ShowHostWarning(kNotRunningText, kNotRunningCaption);
        }
        return 0;
    // CPL_INQUIRE lands here too, so only CPL_NEWINQUIRE fills a record.
    default:
        return 0;
    }
}
