// startup.h - the server's own start-up and shut-down: the lifecycle (lifecycle.h) that the
// program body installs before the main form is made.
//
// BringUp, in order: the start-up entries and the program folder in the registry; the product
// key's values (Status, HideTrayIcon, DatabasePath, ProgramPath) and the service key's; the
// database directory; "mail\ka9q\"; the archive store root (TMyDatabase, whose notices go to
// the master queue and the log); the web cache; the outbox store, held open; the configuration
// time stamp; the configuration database; the routing table; the splash window unless
// FrontWindow is set; the thread list; the enabled services; the mail routers; the next
// dial-up; the cycle; the default templates; the tray-control thread; the tray icon; then
// "UI/MAIN Loaded". What lives in the folders above the runtime (web cache, routing table,
// routers, cycle, templates, the script host) is made through TServerParts, which the program
// body fills in.
//
// The database directory: the environment variable VORLIX_DATABASE, when set, names the folder
// that holds it; else the registry's DatabasePath; else the program's folder. The directory is
// that folder followed by "database/".
//
// Failures: a configuration that cannot be used (EConfigInvalid, EVFSInvalid) or a file that
// cannot be read or written ends the program with its reason and exit code 1 (EFatalStartUp);
// a stream error shows "Can't access the database, running a second copy of VLX?" (through
// the frame) and leaves the program without store or configuration, which the start hook then
// ends; any other exception is shown, logged, and leaves the remaining steps undone.
//
// Close asks every connection to close, waits (at most 10 seconds) while more than two rows
// remain in the connection list, and asks again. Destroy stops what is not a socket thread,
// waits until every socket thread has ended, saves the configuration (the shutting-down flag
// cleared around the save, since a save under it writes nothing), and only then frees the
// configuration and the stores. Everything runs on the main thread. Neither this unit nor the
// frame interface it uses includes Qt.
#pragma once

#include "runtime/lifecycle.h"
#include "storage/afs.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlix::platform {
class TRegistry;
} // namespace vorlix::platform

namespace vorlix::storage {
class TConfig;
} // namespace vorlix::storage

namespace vorlix::runtime {

// The environment variable that names the folder holding the database.
inline constexpr const char* kDatabaseEnvironment = "VORLIX_DATABASE";

// The database directory inside a folder that holds it: the folder (a final "/" or "\" is
// optional), then "database/".
std::string DatabaseFolderOf(std::string_view holder);

// What start-up makes in the folders above the runtime. Every step does nothing by default.
class TServerParts {
public:
    virtual ~TServerParts() = default;
    // The web cache on its host folder (ending "/"); made when missing.
    virtual void CreateWebCache(const std::string& folder);
    // The configuration is loaded and installed (ServerConfig): the script host and the like.
    virtual void ConfigurationLoaded(storage::TConfig& config);
    virtual void CreateRoutingTable();
    virtual void ShowSplash();
    virtual void StartRouters();
    virtual void ScheduleNextDialup();
    virtual void StartCycle();
    virtual void CreateDefaultTemplates();
    // Shut-down, before the socket threads are stopped: end the threads that are not socket
    // threads (the cycle).
    virtual void Stop();
    // After every socket thread has ended, before the configuration and the stores go. May be
    // called more than once (also after a failed start-up); each part is released once.
    virtual void Release();
};

// The server's archive store root. Its notices reach the master queue and the log through the
// events object start-up installs.
class TMyDatabase : public storage::TAFSDatabase {
public:
    using TAFSDatabase::TAFSDatabase;
};

// The store's notices: codes 1001 to 1004 into the master queue, log lines into the log, and
// "counts new mail" from the configuration (a user mailbox or the postmaster's).
class TServerStoreEvents : public storage::TAFSEvents {
public:
    void DirectoryNotice(int code, int value, storage::TAFSDirectory* store) override;
    void MailCountNotice(int outbox, int change) override;
    bool IsNewMailMailbox(const std::string& name) override;
    void LogEvent(uint32_t classes, uint32_t channel, const std::string& text) override;
    void LogException(const std::string& message, const std::string& place) override;
};

class TServerStartUp : public TServerLifecycle {
public:
    explicit TServerStartUp(std::unique_ptr<TServerParts> parts = nullptr);
    ~TServerStartUp() override;

    void BringUp(TMainFrame& frame) override;
    bool StoreAndConfigurationExist() override;
    void StartUp(TMainFrame& frame) override;
    void Close(TMainFrame& frame, bool fromMenu) override;
    void Destroy(TMainFrame& frame) override;

    // What start-up read and made (nullptr / empty before, and after Destroy).
    storage::TAFSDatabase* Database() const { return m_database.get(); }
    storage::TConfig* Config() const { return m_config.get(); }
    bool HideTrayIcon() const { return m_hideTrayIcon; }
    std::optional<int> Status() const { return m_status; }

private:
    void Steps(TMainFrame& frame);
    void CheckStartupEntries();
    void ReadProductValues(platform::TRegistry& registry);
    void WriteServiceKey(platform::TRegistry& registry);
    void OpenDatabase();
    void LoadConfiguration(TMainFrame& frame);
    // The start hook's question about a scheduled dial-up that passed while the server was not
    // running (RASWarnMissedSchedules); "&Yes" schedules a connection now.
    void AskAboutMissedDialup();
    // A start-up that cannot go on: stops every thread it started, then Release.
    void Abandon();
    void Release();

    std::unique_ptr<TServerParts> m_parts;
    std::unique_ptr<platform::TRegistry> m_registry; // on the product key, for the process's life
    std::unique_ptr<TServerStoreEvents> m_events;
    std::unique_ptr<TMyDatabase> m_database;
    storage::TAFSDirectory* m_outbox = nullptr;
    std::unique_ptr<storage::TConfig> m_config;
    std::string m_databasePath; // DatabasePath from the registry, when present
    std::optional<int> m_status;
    bool m_hideTrayIcon = false;
};

} // namespace vorlix::runtime
