// service.h - the service manager: the server's service kept as a record under
// HKEY_LOCAL_MACHINE "\System\CurrentControlSet\Services\<name>" in the registry (display
// name, type, start type, error control, program path, account), its state learnt from the
// running server, and a systemd unit beside it when a unit folder is configured.
//
// Opening the manager with full access succeeds exactly when the registry folder is writable;
// otherwise it fails with 5 (access denied). A key is a service only when it holds the record's
// "Type" and "ImagePath" (written last); a key holding only a "Parameters" subkey or a display
// name, as the server's start-up and an installer write them, is none.
//
// Running: a server started as the service (VORLIX_SERVICE=1 in its environment) says so with
// a TServiceProcessMark beside its instance lock: a file in the run folder naming its process,
// the lock file it holds and the event that shuts it down. The service runs exactly while that
// process holds that lock (as /proc/locks shows it, without taking the lock), so a server
// started otherwise is never taken for it and a mark left behind by a crash means nothing.
//
// Start runs the program (the "Parameters" value "Application" when present, else the record's
// program path) detached in a session of its own, with the registry and run folders
// (VORLIX_REGISTRY, VORLIX_RUN), VORLIX_SERVICE=1 and QT_QPA_PLATFORM=offscreen in its
// environment. Stop signals the shut-down event the mark names and waits up to 30 seconds for
// the lock to go.
//
// systemd: with a unit folder (SystemdUnitFolder(): $VORLIX_SYSTEMD_DIR), create also writes
// the unit "<name>.service" there ("Vorlix!" gives "vorlix.service"), and delete removes it.
// The unit runs the same program with the same environment, as the server's own user (the
// owner of the registry folder; never root: create fails with 1057 then), with
// CAP_NET_BIND_SERVICE for the low ports and without a display. This layer never runs
// systemctl: enabling the unit is the administrator's step.
//
// Results are Windows error numbers (WinError, errors.h): 0 for success. The objects are not
// shared between threads; the registry behind them is.
#pragma once

#include "platform/registry.h"
#include "platform/sync.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vorlix::platform {

// The key that holds one key per service.
inline constexpr const char* kServicesKey = "\\System\\CurrentControlSet\\Services";
// The environment variable by which a server learns that it runs as the service ("1").
inline constexpr const char* kServiceEnvironment = "VORLIX_SERVICE";
// How long Stop waits for the service's process to let its lock go.
inline constexpr std::chrono::milliseconds kServiceStopWait{30000};

// Service types, start types and error controls of the record.
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;
inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;
inline constexpr std::uint32_t SERVICE_ERROR_NORMAL = 1;

enum class TServiceState : std::uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4
};
enum class TServiceControl : std::uint32_t { Stop = 1, Interrogate = 4 };

struct TServiceConfig {
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t startType = SERVICE_DEMAND_START;
    std::uint32_t errorControl = SERVICE_ERROR_NORMAL;
    std::string binaryPathName; // the program path
    std::string displayName;
    std::string serviceStartName; // the account; empty: the local system account
};

struct TServiceStatus {
    std::uint32_t serviceType = 0;
    TServiceState currentState = TServiceState::Stopped;
};

class TService;

// The service manager, opened with full access on a registry folder.
class TServiceManager {
public:
    explicit TServiceManager(std::shared_ptr<TRegistryStore> store = TRegistryStore::Default());

    // False (Error() 5) when the registry folder is not writable.
    bool IsOpen() const { return m_error == 0; }
    int Error() const { return m_error; }

    // Creates a service; nothing, with the reason in error, when the manager is not open (5),
    // the name is empty or holds "\" or "/" (123), a service of that name exists (1073), the
    // unit would run as root (1057) or holds a character a unit cannot carry (87), or a
    // write fails (its number).
    std::unique_ptr<TService> CreateService(std::string_view name, const TServiceConfig& config,
                                            int* error = nullptr);
    // Opens a service; nothing when the manager is not open (5) or there is none (1060).
    std::unique_ptr<TService> OpenService(std::string_view name, int* error = nullptr);

private:
    std::shared_ptr<TRegistryStore> m_store;
    int m_error = 0;
};

// Whether the registry holds the record of the service, read without writing: also where the
// manager cannot be opened (a registry folder this process may only read). False when the
// record cannot be read at all.
bool ServiceRecordExists(std::string_view name,
                         std::shared_ptr<TRegistryStore> store = TRegistryStore::Default());

// An open service. Each call finds the record again: one deleted meanwhile answers 1060.
class TService {
public:
    const std::string& Name() const { return m_name; }

    // The record as created, or nothing when it has gone.
    std::optional<TServiceConfig> QueryConfig() const;
    // Running while a server started as this service holds its lock; else stopped.
    TServiceStatus QueryStatus() const;
    // Interrogate: 0 when running, else 1062 (the status says stopped). Stop: as Stop().
    int Control(TServiceControl control, TServiceStatus& status);
    // Signals the running service's shut-down event and waits up to wait for it to end: 0 (the
    // status says stopped), 1062 when it is not running, 1061 when the event cannot be
    // signalled, 1053 when it still runs after the wait (the status says stop pending).
    int Stop(TServiceStatus& status, std::chrono::milliseconds wait = kServiceStopWait);
    // Starts the service's program detached: 0, 1056 when it runs already, 1060, or the number
    // of the failure to start it (2 for a missing program).
    int Start();
    // Removes the record with its "Parameters" subkey, and the unit: 0, 1060, or the number of
    // the failure. A running service goes on running.
    int Delete();

    // The program that Start and the unit run: "Parameters\Application" when present, else
    // the program path.
    std::string ProgramToRun() const;

private:
    friend class TServiceManager;
    TService(std::shared_ptr<TRegistryStore> store, std::string name);

    std::shared_ptr<TRegistryStore> m_store;
    std::string m_name;
};

// The server's side: made right after the server has taken its instance lock, and kept while
// it holds it. When the environment says VORLIX_SERVICE=1 it records the process as the
// running service beside the lock; otherwise it removes a mark that an earlier process left.
// Its destruction removes the mark it wrote.
class TServiceProcessMark {
public:
    TServiceProcessMark(std::string_view serviceName, const TInstanceLock& lock,
                        std::string_view shutDownEvent);
    ~TServiceProcessMark();
    TServiceProcessMark(const TServiceProcessMark&) = delete;
    TServiceProcessMark& operator=(const TServiceProcessMark&) = delete;

    bool IsService() const { return m_written; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_written = false;
};

// The folder of the systemd unit: SetSystemdUnitFolder's text when set (tests), else
// $VORLIX_SYSTEMD_DIR; empty when none is configured (then no unit is written).
std::string SystemdUnitFolder();
void SetSystemdUnitFolder(std::string folder); // empty restores the default

// The unit's file name for a service: the name in lower case with only letters, digits, "-",
// "_" and "." kept, then ".service" ("Vorlix!" gives "vorlix.service").
std::string ServiceUnitName(std::string_view serviceName);

// Whether the process holds an exclusive flock on the file (from /proc/locks; where that
// cannot be read, whether the process lives and the file names it as the holder).
bool ProcessHoldsLock(pid_t pid, const std::string& lockFile);

} // namespace vorlix::platform
