// unmerk.cpp - the service uninstaller's steps: the service removed through the service
// manager, the saved uninstall command read and started without a shell.

#include "install/unmerk.h"

#include "install/wizgard.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/ui/hostbox.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

namespace vorlix::install {
namespace {

// How long a service that is still starting is given to become able to stop.
constexpr std::chrono::seconds kStartingServiceWait{10};

} // namespace

bool IsServiceInstalled() {
    platform::TServiceManager manager;
    return manager.IsOpen() && manager.OpenService(kServiceName) != nullptr;
}

int StopAndDeleteService() {
    platform::TServiceManager manager;
    int error = 0;
    auto service = manager.OpenService(kServiceName, &error);
    if (!service) {
        return error != 0 ? error : static_cast<int>(platform::WinError::ServiceDoesNotExist);
    }
    // A service that does not run, or will not stop in time, is removed all the same: its
    // record goes now and its process ends on its own. One that is still starting cannot take
    // the stop yet (its shut-down event is not there): it is asked again for a while.
    platform::TServiceStatus status;
    const auto deadline = std::chrono::steady_clock::now() + kStartingServiceWait;
    while (service->Stop(status) ==
               static_cast<int>(platform::WinError::ServiceCannotAcceptControl) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int deleted = service->Delete();
    // The record still there would name a program about to be removed.
    if (deleted != 0 && deleted != static_cast<int>(platform::WinError::ServiceDoesNotExist)) {
        return deleted;
    }
    return 0;
}

bool RemoveServiceIfInstalled() {
    if (IsServiceInstalled()) {
        return StopAndDeleteService() == 0;
    }
    // A manager this user may only read: a service it shows cannot be removed by this user.
    return !platform::ServiceRecordExists(kServiceName);
}

std::string ReadSavedUninstallCommand() {
    try {
        platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
        if (!registry.OpenKeyReadOnly(kUninstallKey)) {
            return {};
        }
        return registry.QueryString(kInstallerUninstallString).value_or("");
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

// Where the first word of a command line ends, by the rules of SplitCommandLine (blanks
// separate words, double quotes group, "\"" is a quote).
std::size_t FirstWordEnd(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool quoted = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            break;
        }
    }
    return i;
}

} // namespace

TUninstallCommand SplitUninstallCommand(std::string_view commandLine, std::string_view parameters) {
    if (const auto at = platform::LowerCaseAscii(commandLine).find(".exe");
        at != std::string::npos) {
        return {std::string(commandLine.substr(0, at + 4)),
                std::string(commandLine.substr(at + 4))};
    }
    const std::size_t end = FirstWordEnd(commandLine);
    const auto words = platform::SplitCommandLine(commandLine.substr(0, end));
    TUninstallCommand command;
    if (!words.empty()) {
        command.program = words.front();
    }
    const std::string_view rest = commandLine.substr(end);
    const bool restBlank = rest.find_first_not_of(" \t") == std::string_view::npos;
    command.parameters = std::string(restBlank ? parameters : rest);
    return command;
}

bool LaunchUninstallCommand(std::string_view commandLine, std::string_view parameters) {
    const TUninstallCommand command = SplitUninstallCommand(commandLine, parameters);
    if (command.program.empty()) {
        return false;
    }
    try {
        platform::ShellOpen(command.program, command.parameters);
        return true;
    } catch (const std::exception&) {
        // As the shell's open does: a program that cannot be started fails silently.
        return false;
    }
}

void ShowCannotRemoveWarning() {
    platform::ui::ShowHostWarning(kCannotRemoveText, kCannotRemoveCaption);
}

int UnmerkMain() {
    if (RemoveServiceIfInstalled()) {
        LaunchUninstallCommand(ReadSavedUninstallCommand());
    } else {
        ShowCannotRemoveWarning();
    }
    return 0;
}

} // namespace vorlix::install
