// unmerk.h - the service uninstaller: the product's uninstall entry runs it (the installation
// guide points "UninstallString" at it). It stops and removes the server's service, then runs
// the installer's own uninstall command, which the guide kept as
// "UninstallString.InstallShield". When a service exists that this user may not remove, it
// warns and runs nothing, so no service is left pointing at a program about to be removed.
// No window is shown unless it warns.
#pragma once

#include <string>
#include <string_view>

namespace vorlix::install {

// The service's name in the service manager.
inline constexpr const char* kServiceName = "Vorlix!";
inline constexpr const char* kCannotRemoveText =
    "Vorlix! cannot be removed from the service manager. Please stop the service before "
    "continuing";
inline constexpr const char* kCannotRemoveCaption = "Cannot Remove Vorlix! Service";

// True when the service manager opens with full access and the service exists.
bool IsServiceInstalled();
// Stops the service (waiting for it to end; one still starting is asked again for up to 10
// seconds) and deletes its record: 0, or the error number when the manager or the service
// cannot be opened or the record cannot be deleted.
int StopAndDeleteService();
// True when there is no service to remove, or it has been removed. False when a service exists
// that cannot be removed, also when this user may only read the service manager.
bool RemoveServiceIfInstalled();
// The installer's own uninstall command; empty when the uninstall key or the value is missing.
std::string ReadSavedUninstallCommand();

// A command line as the uninstaller starts it: the program and its parameter text.
struct TUninstallCommand {
    std::string program;
    std::string parameters;
};
// Cut at the first ".exe" (found without regard to letter case): the program up to and
// including it, the rest as parameters, both in their own letter case. Without ".exe" the first
// word is the program (double quotes group) and the text after it the parameters (or the
// parameters given, when the line is one word).
TUninstallCommand SplitUninstallCommand(std::string_view commandLine,
                                        std::string_view parameters = {});
// Starts the split command with the shell's open command, without a shell. An empty or
// missing program fails silently; false then.
bool LaunchUninstallCommand(std::string_view commandLine, std::string_view parameters = {});

// The warning that the service cannot be removed (warning icon, OK).
void ShowCannotRemoveWarning();

// The program body: removes the service and runs the saved command, or warns. Returns 0.
int UnmerkMain();

} // namespace vorlix::install
