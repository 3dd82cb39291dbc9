// consoledialogs.cpp - the table of dialog entry routines.
#include "console/consoledialogs.h"

#include "console/parchive.h"
#include "console/particle.h"
#include "console/pcrawler.h"
#include "console/pfinger.h"
#include "console/pfirewal.h"
#include "console/pgroup.h"
#include "console/phttpsvc.h"
#include "console/pinbox.h"
#include "console/pmailbox.h"
#include "console/pmgroup.h"
#include "console/pmlist.h"
#include "console/pnews.h"
#include "console/pnhost.h"
#include "console/poutbox.h"
#include "console/ppop3.h"
#include "console/pras.h"
#include "console/pserver.h"
#include "console/puser.h"
#include "console/scriptsmgr.h"
#include "console/subscriptions.h"
#include "console/svcmgr.h"
#include "console/usermgr.h"
#include "console/webcrawl.h"
#include "runtime/logging.h"
#include "storage/services.h"

namespace vorlix::console {

// Builds and fills the console's one table of dialog entry routines. The table is created on the
// first call and handed out by reference, so an entry filled here or by a test is the one
// RunDialog later receives. InstallConsoleDialogs points the entries at the dialog units and
// adapts routines whose signature differs. An entry it does not set stays empty, which RunDialog
// logs and answers with false.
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
    dialogs.ShowInboxProperties = &ShowInboxProperties;
    dialogs.ShowOutboxProperties = &EditOutboxProperties;
    dialogs.ShowPOP3Properties = &ShowPOP3Properties;
    dialogs.ShowPOP3AccountProperties = &ShowPOP3AccountProperties;
    dialogs.EditMailGroupProperties = &EditMailGroupProperties;
    dialogs.EditUserProperties = &EditUserProperties;
    // The table needs a bool, so the user manager counts as confirmed whenever it returns.
    dialogs.ShowUserManager = [] {
        ShowUserManager();
        return true;
    };
    dialogs.EditDialupProperties = &EditDialupProperties;
    dialogs.ShowScriptsAndTemplates = &ShowScriptsAndTemplates;
    dialogs.ShowMailboxProperties = &ShowMailboxProperties;
    dialogs.ShowPostmasterProperties = &ShowPostmasterProperties;
    dialogs.ShowArchiveProperties = &ShowArchiveProperties;
    dialogs.ShowMailingListProperties = &ShowMailingListProperties;
    dialogs.EditFingerRecord = &EditFingerRecord;
    dialogs.EditNewsProperties = &EditNewsProperties;
    dialogs.EditNewsHost = &EditNewsHost;
    dialogs.EditNewsgroup = &EditNewsgroup;
    dialogs.ShowArticleProperties = &ShowArticleProperties;
    dialogs.ShowSubscriptions = &ShowSubscriptions;
    dialogs.ShowWebCrawlers = &ShowWebCrawlers;
    dialogs.EditCrawlerProperties = [](storage::TConfigCrawler& job) {
        return EditCrawlerProperties(job);
    };
    // Service dialogs are registered by service kind rather than in the table. The static_cast
    // makes no check, so a config that reaches the kServiceHTTP dialog must really be a
    // THTTPServiceConfig.
    SetServiceDialog(storage::kServiceHTTP, [](storage::TServiceConfig& config) {
        return EditHTTPService(static_cast<storage::THTTPServiceConfig&>(config));
    });
}

std::string DialogNotAvailableText(const std::string& entry) {
    return entry + " is not available";
}

// RunDialog calls this before it returns false, so a refused command leaves a line in the error
// log.
void LogDialogNotAvailable(const char* name) {
    runtime::LogEvent(runtime::lcErrors, 0, DialogNotAvailableText(name));
}

} // namespace vorlix::console
