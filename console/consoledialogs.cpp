// consoledialogs.cpp - the table of dialog entry routines.
#include "console/consoledialogs.h"

#include "console/particle.h"
#include "console/pgroup.h"
#include "console/pnews.h"
#include "console/pnhost.h"
#include "runtime/logging.h"

namespace vorlix::console {

TConsoleDialogs& ConsoleDialogs() {
    static TConsoleDialogs dialogs;
    return dialogs;
}

void InstallConsoleDialogs() {
    // One line per dialog unit, as it lands:
    //   dialogs.EditServerProperties = &EditServerProperties;
    TConsoleDialogs& dialogs = ConsoleDialogs();
    dialogs.EditNewsProperties = &EditNewsProperties;
    dialogs.EditNewsHost = &EditNewsHost;
    dialogs.EditNewsgroup = &EditNewsgroup;
    dialogs.ShowArticleProperties = &ShowArticleProperties;
}

std::string DialogNotAvailableText(const std::string& entry) {
    return entry + " is not available";
}

void LogDialogNotAvailable(const char* name) {
    runtime::LogEvent(runtime::lcErrors, 0, DialogNotAvailableText(name));
}

} // namespace vorlix::console
