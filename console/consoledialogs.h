// consoledialogs.h - the console's table of dialog entry routines: one entry per object type's
// properties dialog and per item of the "&Options" menu. The console opens every dialog through
// this table, so a dialog unit plugs itself in by filling its entry (the program body does so at
// start-up, tests fill entries with recording dialogs) and nothing in the console depends on a
// dialog unit being built.
//
// An empty entry is a dialog that is not there: the console greys the commands that would open
// it, and a call that reaches it anyway (a shortcut, a new object's first dialog) logs
// Format("%s is not available", entry name) and counts as Cancel, so a new object is removed
// again. Entries that take a name by reference may change it (a rename in the dialog); the
// bool results are "the user confirmed". Main thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace vorlix::storage {
class TAFSDirectory;
class TConfigCrawler;
class TConfigNewsHost;
class TConfigPOP3;
class TConfigUser;
} // namespace vorlix::storage

namespace vorlix::console {

struct TConsoleDialogs {
    // The server properties on a page (0 the first, 3 the local network).
    std::function<bool(int page)> EditServerProperties;
    // Incoming and outgoing mail (TFormPropertiesInbox, TFormPropertiesOutbox).
    std::function<bool()> ShowInboxProperties;
    std::function<bool()> ShowOutboxProperties;
    // A user mailbox, the postmaster, a mailing list and an archive, by mailslot name.
    std::function<bool(std::string& name)> ShowMailboxProperties;
    std::function<bool()> ShowPostmasterProperties;
    std::function<bool(std::string& name)> ShowMailingListProperties;
    std::function<bool(std::string& name)> ShowArchiveProperties;
    // News: the news properties, one host, one newsgroup (empty: the default settings), one
    // stored article, and the subscriptions window.
    std::function<bool()> EditNewsProperties;
    std::function<bool(storage::TConfigNewsHost& host)> EditNewsHost;
    std::function<bool(const std::string& group)> EditNewsgroup;
    std::function<void(storage::TAFSDirectory& store, const std::string& name)>
        ShowArticleProperties;
    std::function<bool()> ShowSubscriptions;
    // A finger record by its account.
    std::function<bool(std::string& account)> EditFingerRecord;
    // POP3 collection (TFormPropertiesPOP3) and one account (TFormPropertiesPOP3Account).
    std::function<bool()> ShowPOP3Properties;
    std::function<bool(storage::TConfigPOP3& account)> ShowPOP3AccountProperties;
    // A mail group by name, one user, and the user manager.
    std::function<bool(std::string& name)> EditMailGroupProperties;
    std::function<bool(storage::TConfigUser& user)> EditUserProperties;
    std::function<bool()> ShowUserManager;
    // The web crawlers window and one crawler job.
    std::function<bool()> ShowWebCrawlers;
    std::function<bool(storage::TConfigCrawler& job)> EditCrawlerProperties;
    // Only on the "&Options" menu: dial-up, the firewall, the services, scripts and templates.
    std::function<bool()> EditDialupProperties;
    std::function<bool()> EditFirewall;
    std::function<bool()> ShowServiceManager;
    std::function<bool()> ShowScriptsAndTemplates;
};

// The program's one table; entries start empty.
TConsoleDialogs& ConsoleDialogs();
// Fills the entry of every dialog the console has (the program body calls it once the console's
// forms exist; tests fill only what they record). Entries of dialogs not built stay empty.
void InstallConsoleDialogs();

// The log line of a call to an entry that is empty.
std::string DialogNotAvailableText(const std::string& entry);

// Logs that the named entry is empty.
void LogDialogNotAvailable(const char* name);

// Calls the entry with the arguments; an empty entry logs DialogNotAvailableText and answers
// false (Cancel).
template <class... TArgs, class... TGiven>
bool RunDialog(const std::function<bool(TArgs...)>& entry, const char* name, TGiven&&... args) {
    if (!entry) {
        LogDialogNotAvailable(name);
        return false;
    }
    return entry(std::forward<TGiven>(args)...);
}

} // namespace vorlix::console
