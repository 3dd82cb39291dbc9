// startmode.cpp - the server's start-up mode in the registry, the autostart folders and the
// service manager.
#include "console/startmode.h"

#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/ui/dialogs.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "storage/misc.h"

#include <exception>

namespace vorlix::console {
namespace {

using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

// Keeps the server's start-up mode in the system itself: as a Run value in the registry, with a
// matching autostart entry, or as an installed service. GetStartupMode works the mode out from
// what is present; SetStartupMode takes away what belongs to the present mode and then puts the
// new one in place. Neither reports failure to its caller: problems are logged, shown in a message
// or passed over, so calling GetStartupMode again is the way to see the outcome.
bool RunValueExists(platform::TRootKey root, const char* key) {
    platform::TRegistry registry(root);
    return registry.OpenKeyReadOnly(key) && registry.ValueExists(runtime::kProductName);
}

void LogStartupFailure(const std::string& text) {
    runtime::LogEvent(runtime::lcErrors, 0, text);
}

// Removes the Run value (the key is not made) and, for a Run key, its autostart entry.
void RemoveRunValue(platform::TRootKey root, const char* key) {
    try {
        platform::TRegistry registry(root);
        if (registry.OpenKey(key, false)) {
            registry.DeleteValue(runtime::kProductName);
        }
    } catch (const std::exception& e) {
        LogStartupFailure(std::string("Start-up entry not removed: ") + e.what());
    }
    // Outside the try block, so the autostart entry is removed even when the registry deletion
    // threw. The string_view compares the text, where two char pointers would compare addresses.
    if (std::string_view(key) == kRunKey) {
        platform::RemoveAutostartEntry(root, runtime::kProductName);
    }
}

// Writes the Run value (making the key) and, for a Run key, its autostart entry.
void WriteRunValue(platform::TRootKey root, const char* key) {
    const std::string program = ServerProgramPath();
    try {
        platform::TRegistry registry(root);
        if (!registry.OpenKey(key, true)) {
            return;
        }
        registry.WriteString(runtime::kProductName, program);
    } catch (const std::exception& e) {
        LogStartupFailure(std::string("Start-up entry not written: ") + e.what());
        // Stops before the autostart entry: GetStartupMode looks only at the registry and the
        // service, so an entry without its Run value would go unnoticed.
        return;
    }
    if (std::string_view(key) == kRunKey) {
        if (const int error = platform::WriteAutostartEntry(root, runtime::kProductName, program);
            error != 0) {
            LogStartupFailure(storage::FormatText(
                "Autostart entry %s not written (error %d)",
                platform::AutostartEntryName(runtime::kProductName).c_str(), error));
        }
    }
}

} // namespace

bool IsWindows95() {
    return false;
}

// A manager that does not open, a null service and any exception all read as not installed.
bool IsServiceInstalled() {
    try {
        platform::TServiceManager manager;
        return manager.IsOpen() && manager.OpenService(runtime::kProductName) != nullptr;
    } catch (...) {
        return false;
    }
}

// The checks run from weakest to strongest and each hit overwrites the last: Run values under both
// roots give smCurrentUser, then smAllUsers, and an installed service turns that into smServiceNT.
// When a check throws, the mode found before it stands.
int GetStartupMode() {
    int mode = smNotStarted;
    try {
        if (RunValueExists(HKEY_CURRENT_USER, kRunKey)) {
            mode = smCurrentUser;
        }
        if (RunValueExists(HKEY_LOCAL_MACHINE, kRunKey)) {
            mode = smAllUsers;
        }
        if (IsWindows95() && RunValueExists(HKEY_LOCAL_MACHINE, kRunServicesKey)) {
            mode = smService95;
        }
        if (!IsWindows95() && IsServiceInstalled()) {
            mode = smServiceNT;
        }
    } catch (...) {
        // A damaged registry reads as "not started with the system".
    }
    return mode;
}

void SetStartupMode(int mode) {
    const int current = GetStartupMode();
    // Nothing is rewritten when the mode is already in force.
    if (mode == current) {
        return;
    }
    switch (current) {
    case smAllUsers:
        RemoveRunValue(HKEY_LOCAL_MACHINE, kRunKey);
        break;
    case smCurrentUser:
        RemoveRunValue(HKEY_CURRENT_USER, kRunKey);
        break;
    case smService95:
        RemoveRunValue(HKEY_LOCAL_MACHINE, kRunServicesKey);
        break;
    case smServiceNT:
        RemoveService();
        break;
    default:
        break;
    }
    switch (mode) {
    case smAllUsers:
        WriteRunValue(HKEY_LOCAL_MACHINE, kRunKey);
        break;
    case smCurrentUser:
        WriteRunValue(HKEY_CURRENT_USER, kRunKey);
        break;
    case smService95:
        WriteRunValue(HKEY_LOCAL_MACHINE, kRunServicesKey);
        break;
    case smServiceNT:
        InstallService();
        break;
    // For smNotStarted the removal above was the whole change.
    default:
        break;
    }
}

// Adds no separator, so ProgramFolder has to end with one.
std::string ServerProgramPath() {
    return runtime::ProgramFolder() + kServerProgramName;
}

// Returns 0 on success, otherwise the service manager's error, or 1 when it gave none. A failure
// to write the parameters is logged but does not change the result.
int CreateServerService(const std::string& program) {
    platform::TServiceConfig config;
    config.serviceType =
        platform::SERVICE_WIN32_OWN_PROCESS | platform::SERVICE_INTERACTIVE_PROCESS;
    config.startType = platform::SERVICE_AUTO_START;
    config.errorControl = platform::SERVICE_ERROR_NORMAL;
    config.binaryPathName = program;
    config.displayName = runtime::kProductName;
    int error = 0;
    try {
        platform::TServiceManager manager;
        if (manager.CreateService(runtime::kProductName, config, &error) == nullptr && error == 0) {
            error = 1;
        }
    } catch (const std::exception& e) {
        LogStartupFailure(std::string("Service not created: ") + e.what());
        error = error != 0 ? error : 1;
    }
    // The service's program finds the server through this value, whatever became of the
    // creation.
    try {
        platform::TRegistry registry(HKEY_LOCAL_MACHINE);
        if (registry.OpenKey(std::string(runtime::kServiceKey) + "\\Parameters", true)) {
            registry.WriteString("Application", program);
        }
    } catch (const std::exception& e) {
        LogStartupFailure(std::string("Service parameters not written: ") + e.what());
    }
    return error;
}

void InstallService() {
    const std::string program = ServerProgramPath();
    // Checked first so that no service is registered for a program that is not there.
    if (!platform::FileExists(program)) {
        platform::ui::ShowError("The service control program (" + program + ") is missing");
        return;
    }
    if (const int error = CreateServerService(program); error != 0) {
        LogStartupFailure(
            storage::FormatText("Service %s not created (error %d)", runtime::kProductName, error));
    }
}

void RemoveService() {
    // Declared outside the try block because the service is queried and deleted after the manager
    // has gone out of scope.
    std::unique_ptr<platform::TService> service;
    try {
        platform::TServiceManager manager;
        if (!manager.IsOpen()) {
            return;
        }
        service = manager.OpenService(runtime::kProductName);
    } catch (const std::exception&) {
        return;
    }
    if (!service) {
        return;
    }
    platform::TServiceStatus status;
    service->Control(platform::TServiceControl::Interrogate, status);
    // Only a running service is refused; in another state the code goes on to delete it.
    if (status.currentState == platform::TServiceState::Running) {
        platform::ui::ShowWarning(kRunningServiceWarning);
        return;
    }
    int result = 0;
    try {
        result = service->Delete();
    } catch (const std::exception&) {
        // Turns an exception into a nonzero result, so both kinds of failure end in the one
        // message.
        result = -1;
    }
    if (result != 0) {
        platform::ui::ShowError(kDeleteServiceError);
    }
}

} // namespace vorlix::console
