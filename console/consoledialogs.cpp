// consoledialogs.cpp - the table of dialog entry routines.
#include "console/consoledialogs.h"

#include "console/pfirewal.h"
#include "console/pserver.h"
#include "console/svcmgr.h"

#include "runtime/logging.h"

namespace vorlix::console {

TConsoleDialogs& ConsoleDialogs() {
    static TConsoleDialogs dialogs;
    return dialogs;
}

void InstallConsoleDialogs() {
    // One line per dialog unit, as it lands.
    TConsoleDialogs& dialogs = ConsoleDialogs();
    dialogs.EditServerProperties = &EditServerProperties;
    dialogs.EditFirewall = &EditFirewall;
    dialogs.ShowServiceManager = &ShowServiceManager;
}

std::string DialogNotAvailableText(const std::string& entry) {
    return entry + " is not available";
}

void LogDialogNotAvailable(const char* name) {
    runtime::LogEvent(runtime::lcErrors, 0, DialogNotAvailableText(name));
}

} // namespace vorlix::console
