// startup.cpp - the server's start-up and shut-down steps.
#include "runtime/startup.h"

#include "platform/autostart.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/mainthread.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/listener.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/mailenv.h"
#include "storage/miscsys.h"
#include "storage/vfs.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunServicesKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr const char* kOldServiceKey = "\\System\\CurrentControlSet\\Services\\OstrelServer";
constexpr const char* kSecondCopyText = "Can't access the database, running a second copy of VLX?";
// At most this long the close step waits for connections to go.
constexpr auto kCloseWait = 10s;

std::string WithFinalSlash(std::string folder) {
    if (!folder.empty() && folder.back() == '\\') {
        folder.back() = '/';
    }
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// A "Vorlix!" start-up value whose program no longer exists goes.
void CleanRunValue(platform::TRootKey root, const char* key) {
    platform::TRegistry registry(root);
    if (!registry.OpenKey(key, false) || !registry.ValueExists(kProductName)) {
        return;
    }
    const std::vector<std::string> words =
        platform::SplitCommandLine(registry.ReadString(kProductName));
    if (words.empty() || !platform::FileExists(words.front())) {
        registry.DeleteValue(kProductName);
        // The desktop's entry for the value would start a program that is not there either.
        if (std::string_view(key) == kRunKey) {
            platform::RemoveAutostartEntry(root, kProductName);
        }
    }
}

// The modification time of the configuration stream as a local date-time, else now.
storage::TDateTime ConfigurationFileTime(const std::string& databaseFolder) {
    const std::string path = platform::ToHostPath(databaseFolder, storage::TConfig::kSystemFile);
    if (!platform::FileExists(path)) {
        return storage::Now();
    }
    const auto when = platform::FileTime(path);
    return storage::TimePointToDateTime(when +
                                        std::chrono::seconds(platform::LocalOffsetSeconds(when)));
}

} // namespace

std::string DatabaseFolderOf(std::string_view holder) {
    return WithFinalSlash(Trimmed(holder)) + "database/";
}

// ---- the parts above the runtime ------------------------------------------------------------

void TServerParts::CreateWebCache(const std::string&) {}
void TServerParts::ConfigurationLoaded(storage::TConfig&) {}
void TServerParts::CreateRoutingTable() {}
void TServerParts::ShowSplash() {}
void TServerParts::StartRouters() {}
void TServerParts::ScheduleNextDialup() {}
void TServerParts::StartCycle() {}
void TServerParts::CreateDefaultTemplates() {}
void TServerParts::Stop() {}
void TServerParts::Release() {}

// ---- the store's notices ----------------------------------------------------------------------

void TServerStoreEvents::DirectoryNotice(int code, int value, storage::TAFSDirectory* store) {
    MasterQueuePost(static_cast<std::uint32_t>(code), value, store);
}

void TServerStoreEvents::MailCountNotice(int outbox, int change) {
    MasterQueuePost(mqMailCountChanged, outbox,
                    reinterpret_cast<void*>(static_cast<std::intptr_t>(change)));
}

bool TServerStoreEvents::IsNewMailMailbox(const std::string& name) {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return false;
    }
    const auto mailslot = config->FindMailslot(name);
    if (!mailslot) {
        return false;
    }
    std::int32_t type;
    {
        std::lock_guard guard(mailslot->m_Lock);
        type = mailslot->m_ObjectType;
    }
    config->ReleaseMailslot(mailslot);
    return type == storage::TConfigMailslot::kMailbox ||
           type == storage::TConfigMailslot::kPostmaster;
}

void TServerStoreEvents::LogEvent(uint32_t classes, uint32_t channel, const std::string& text) {
    runtime::LogEvent(classes, channel, text);
}

void TServerStoreEvents::LogException(const std::string& message, const std::string& place) {
    runtime::LogException(message, place);
}

// ---- the lifecycle ----------------------------------------------------------------------------

TServerStartUp::TServerStartUp(std::unique_ptr<TServerParts> parts)
    : m_parts(parts ? std::move(parts) : std::make_unique<TServerParts>()) {}

TServerStartUp::~TServerStartUp() {
    Release();
}

void TServerStartUp::BringUp(TMainFrame& frame) {
    SetProgramClosing(false);
    try {
        Steps(frame);
    } catch (const storage::EConfigInvalid& e) {
        Abandon();
        throw EFatalStartUp(e.what());
    } catch (const storage::EVFSInvalid& e) {
        Abandon();
        throw EFatalStartUp(e.what());
    } catch (const std::system_error& e) {
        // A folder or file that cannot be made or read: nothing can run on it.
        Abandon();
        throw EFatalStartUp(e.what());
    } catch (const platform::EStreamError&) {
        // The database is held by someone else: without store and configuration the start hook
        // ends the program.
        Abandon();
        frame.ShowError(kSecondCopyText);
    } catch (const EFatalStartUp&) {
        Abandon();
        throw;
    } catch (const std::exception& e) {
        LogException(e, "Start-up");
        frame.ShowError(e.what());
        return;
    }
    LogEvent(lcSystemInformation, 0, "UI/MAIN Loaded");
}

void TServerStartUp::Steps(TMainFrame& frame) {
    // Start-up values left by a program that no longer exists go; the program folder is
    // recorded for the companion programs.
    CheckStartupEntries();
    // The product key: held open for the process's life, and read (status, tray icon, database
    // and program paths) through a key object of this step's own. A server installed as a
    // service records its name and program in the service key.
    m_registry = std::make_unique<platform::TRegistry>(platform::HKEY_LOCAL_MACHINE);
    m_registry->OpenKey(kProductKey, true);
    platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(kProductKey, true)) {
        throw EFatalStartUp("the registry key of the product cannot be opened for writing");
    }
    ReadProductValues(registry);
    WriteServiceKey(registry);
    // The database directory and its store root, the web cache (on WebCachePath, else below
    // the database), and the outbox store, which stays open while the server runs.
    OpenDatabase();
    std::string cacheFolder;
    if (const auto path = registry.QueryString("WebCachePath"); path && !Trimmed(*path).empty()) {
        cacheFolder = WithFinalSlash(Trimmed(*path));
    } else {
        cacheFolder = DatabaseFolder() + "cache/";
    }
    m_parts->CreateWebCache(cacheFolder);
    m_outbox = m_database->OpenFolderDirectory("mail\\outbox\\");
    SetOutboxStore(m_outbox);
    // The configuration's time stamp (its stream's modification time), then the configuration.
    SetConfigTimeStamp(ConfigurationFileTime(DatabaseFolder()));
    LoadConfiguration(frame);
    // The routing table.
    m_parts->CreateRoutingTable();
    // The splash window, unless the registry asks for the front window.
    bool frontWindow = false;
    if (const auto value = registry.QueryDWord("FrontWindow")) {
        frontWindow = *value != 0;
    } else if (const auto text = registry.QueryString("FrontWindow")) {
        frontWindow = Trimmed(*text) != "0";
    }
    if (!frontWindow) {
        m_parts->ShowSplash();
    }
    // The installation wizard's profile takes effect once: applied, then deleted (with the
    // new-mail sound event registered for the new installation).
    if (registry.KeyExists(storage::TConfig::kInstallWizardKey)) {
        storage::RegisterNewMailSound();
        m_config->ApplyInstallWizardProfile();
        registry.WriteInteger("Status", 1);
    }
    // The service key of the product's earlier version goes.
    if (registry.KeyExists(kOldServiceKey)) {
        registry.DeleteKey(kOldServiceKey);
    }
    // The connection list exists before the first listener adds its row; then every service
    // enabled in the configuration starts listening.
    CreateThreadList();
    LogEvent(lcSystemInformation, 0, "WINSOCK Initialised: POSIX sockets");
    StartEnabledServices(*m_config);
    // The threads above the runtime (mail routers, the cycle) start only once the services
    // listen; the next dial-up is scheduled and missing default templates are written.
    m_parts->StartRouters();
    m_parts->ScheduleNextDialup();
    m_parts->StartCycle();
    m_parts->CreateDefaultTemplates();
    // Last, the companion programs may reach the server (the tray-control thread), and the
    // tray icon shows unless the registry hides it.
    frame.StartTrayIconControl();
    frame.SetTrayIconWanted(!m_hideTrayIcon);
}

void TServerStartUp::CheckStartupEntries() {
    CleanRunValue(platform::HKEY_CURRENT_USER, kRunKey);
    platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
    if (registry.OpenKey(kProductKey, true)) {
        registry.WriteString("ProgramPath", WithFinalSlash(platform::ProgramFolder()));
    }
    CleanRunValue(platform::HKEY_LOCAL_MACHINE, kRunKey);
    CleanRunValue(platform::HKEY_LOCAL_MACHINE, kRunServicesKey);
}

void TServerStartUp::ReadProductValues(platform::TRegistry& registry) {
    m_status.reset();
    if (registry.ValueExists("Status")) {
        try {
            m_status = registry.ReadInteger("Status");
        } catch (const platform::ERegistryException&) {
            registry.DeleteValue("Status");
        }
    }
    if (registry.ValueExists("HideTrayIcon")) {
        try {
            m_hideTrayIcon = registry.ReadBool("HideTrayIcon");
        } catch (const platform::ERegistryException&) {
            m_hideTrayIcon = false;
        }
    } else {
        registry.WriteBool("HideTrayIcon", false);
        m_hideTrayIcon = false;
    }
    m_databasePath.clear();
    if (const auto path = registry.QueryString("DatabasePath")) {
        m_databasePath = Trimmed(*path);
    }
    if (const auto path = registry.QueryString("ProgramPath"); path && !Trimmed(*path).empty()) {
        SetProgramFolder(WithFinalSlash(Trimmed(*path)));
    } else {
        SetProgramFolder(WithFinalSlash(platform::ProgramFolder()));
    }
}

void TServerStartUp::WriteServiceKey(platform::TRegistry& registry) {
    if (!registry.KeyExists(kServiceKey)) {
        return;
    }
    platform::TRegistry service(platform::HKEY_LOCAL_MACHINE);
    if (service.OpenKey(kServiceKey, false)) {
        service.WriteString("DisplayName", kProductName);
        if (service.OpenKey("Parameters", true)) {
            service.WriteString("Application", platform::ProgramPath());
        }
    }
}

void TServerStartUp::OpenDatabase() {
    std::string folder;
    if (const char* holder = std::getenv(kDatabaseEnvironment); holder != nullptr && *holder) {
        folder = DatabaseFolderOf(holder);
    } else if (!m_databasePath.empty()) {
        folder = DatabaseFolderOf(m_databasePath);
    } else {
        folder = ProgramFolder() + "database/";
    }
    folder = WithFinalSlash(std::filesystem::absolute(folder).lexically_normal().string());
    SetDatabaseFolder(folder);
    // A database that cannot be written would answer every message with 451 and save nothing:
    // the server does not start on it.
    for (const char* where : {"mail\\pending\\", "configuration\\"}) {
        const std::string host = platform::ToHostPath(folder, where);
        if (const int error = platform::ProbeFolderWritable(host)) {
            throw EFatalStartUp("the database cannot be written (" + host + ": " +
                                std::generic_category().message(error) + ")");
        }
    }
    platform::MakeFolderTree(platform::ToHostPath(folder, "mail\\ka9q\\"));
    m_events = std::make_unique<TServerStoreEvents>();
    m_database = std::make_unique<TMyDatabase>(folder);
    m_database->SetEvents(m_events.get());
    storage::SetMessageDatabase(m_database.get());
}

void TServerStartUp::LoadConfiguration(TMainFrame& frame) {
    storage::TConfigEnvironment environment;
    environment.m_ShuttingDown = [] { return ShuttingDown(); };
    environment.m_ProgramFolder = ProgramFolder();
    TMyDatabase* database = m_database.get();
    environment.m_DeleteVolume = [database](const std::string& volume) {
        database->DeleteVolume(volume);
    };
    environment.m_RenameVolume = [database](const std::string& volume, const std::string& name) {
        return database->RenameVolume(volume, name);
    };
    environment.m_ReadRegistryValues = [](storage::TConfig& config) {
        storage::ReadConfigRegistryValues(config);
    };
    environment.m_ConfirmClear = frame.Confirmation();
    environment.m_NextEventTime = [](storage::TSchedule& schedule, bool, bool,
                                     storage::TDateTime lastOnline, storage::TDateTime after) {
        return schedule.NextEventTime(after, lastOnline);
    };
    // The cycle's main-thread step asks for it when the mailslot list has changed.
    environment.m_RebuildMailTree = [] { ConsoleLink().RebuildMailTree(); };
    m_config = std::make_unique<storage::TConfig>(DatabaseFolder(), std::move(environment));

    const auto settings = m_config->Settings();
    TLogSettings log;
    log.logToFile = settings->m_LogToFile;
    log.logFilename = settings->m_LogFilename;
    log.loggingLevel = static_cast<std::uint32_t>(settings->m_LoggingLevel);
    SetLogSettings(log);
    SetConfigurationLoaded(true);
    storage::TConfig* config = m_config.get();
    SetReportEnabledCheck([config](std::uint32_t kinds, const std::string& name) {
        return config->IsReportEnabled(kinds, name);
    });
    SetServerConfig(config);
    storage::InstallConfigMessageConfig(*config);
    LogEvent(lcSystemInformation, 0, "Configuration Loaded / Logging Started");
    m_parts->ConfigurationLoaded(*config);
}

bool TServerStartUp::StoreAndConfigurationExist() {
    return m_database != nullptr && m_config != nullptr;
}

void TServerStartUp::StartUp(TMainFrame& frame) {
    frame.UpdateTrayMenu();
    AskAboutMissedDialup();
}

void TServerStartUp::AskAboutMissedDialup() {
    storage::TConfig* config = m_config.get();
    if (config == nullptr) {
        return;
    }
    const storage::TDateTime stamp = ConfigTimeStamp();
    const std::shared_ptr<storage::TSchedule> schedule = config->GetNextSchedule(false, 0, stamp);
    if (!schedule) {
        return;
    }
    // A copy: the planning may store a corrected interval, which is the configuration's to keep.
    storage::TSchedule copy(*schedule);
    const storage::TDateTime missed = copy.NextEventTime(stamp, 0);
    const storage::TDateTime now = storage::Now();
    if (missed >= now || !config->Settings()->m_RASWarnMissedSchedules) {
        return;
    }
    // Asked once: the stamp moves on before the question.
    SetConfigTimeStamp(now);
    const int answer = ConsoleLink().ShowTimeoutMessage(
        "Vorlix! was not running when a scheduled dial-up occurred.  Do you wish to re-schedule "
        "now?",
        "Missed Dial-up", 30, "&No", "&Yes", {});
    if (answer == 1) {
        if (TOnlineCycle* cycle = OnlineCycle()) {
            cycle->ScheduleConnectionNow();
        }
    }
}

void TServerStartUp::Close(TMainFrame&, bool fromMenu) {
    // From here every listener and session ends because the program goes.
    SetProgramClosing(true);
    if (fromMenu) {
        ConsoleLink().ShowShutdownWindow();
    }
    ThreadList().CloseAllConnections();
    const auto start = std::chrono::steady_clock::now();
    auto lastQueueRun = start - 1s;
    while (ThreadList().Count() > 2 && std::chrono::steady_clock::now() - start < kCloseWait) {
        platform::ProcessMessages();
        platform::RunWaitingMainThreadCalls();
        if (std::chrono::steady_clock::now() - lastQueueRun >= 1s) {
            MasterQueueExecute();
            lastQueueRun = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(20ms);
    }
    if (fromMenu) {
        ConsoleLink().HideShutdownWindow();
    }
    ThreadList().CloseAllConnections();
}

void TServerStartUp::Destroy(TMainFrame&) {
    try {
        m_parts->Stop();
    } catch (...) {
        LogCurrentException("FormDestroy (stopping)");
    }
    // No socket thread may touch the configuration or a store once they go.
    StopSocketThreads();
    if (m_database && m_config) {
        SetShuttingDown(false);
        m_config->Save();
        SetShuttingDown(true);
    }
    Release();
}

void TServerStartUp::Abandon() {
    SetProgramClosing(true);
    try {
        m_parts->Stop();
    } catch (...) {
        LogCurrentException("Start-up (stopping)");
    }
    StopSocketThreads();
    Release();
}

void TServerStartUp::Release() {
    try {
        m_parts->Release();
    } catch (...) {
        LogCurrentException("FormDestroy (releasing)");
    }
    if (m_config) {
        storage::UninstallConfigMessageConfig();
        SetServerConfig(nullptr);
        SetReportEnabledCheck(nullptr);
        SetConfigurationLoaded(false);
        m_config.reset();
    }
    if (m_database) {
        SetOutboxStore(nullptr);
        if (m_outbox != nullptr) {
            m_database->CloseDirectory(m_outbox);
            m_outbox = nullptr;
        }
        storage::SetMessageDatabase(nullptr);
        m_database.reset();
    }
    m_events.reset();
    m_registry.reset();
}

} // namespace vorlix::runtime
