// startmode.h - how the server is started with the system, read and changed:
//   0 not at all;
//   1 when any user logs in: the machine-wide Run value "Vorlix!" (HKEY_LOCAL_MACHINE);
//   2 when the current user logs in: the same value under HKEY_CURRENT_USER;
//   3 the RunServices value (only on the Windows 95 family, which this never is);
//   4 installed as the service "Vorlix!" of the service manager (platform/service.h).
// A Run value names the server program; each is mirrored by an XDG autostart entry in the
// folder configured for its root (platform/autostart.h). The service runs the server program
// itself: there is no separate service control program on this platform, and the service's
// unit never runs as root.
//
// Reading opens keys without creating them and never fails (a damaged registry reads as 0).
// Changing asks the person through the prompter (platform/ui/dialogs.h) where the design
// says so; other failures leave the mode as it was, which GetStartupMode then shows.
// GetStartupMode: any thread; the rest: main thread.
#pragma once

#include <string>

namespace vorlix::console {

inline constexpr const char* kRunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunServicesKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
// The server program's file name in the program folder.
inline constexpr const char* kServerProgramName = "vorlix";

enum : int {
    smNotStarted = 0,
    smAllUsers = 1,
    smCurrentUser = 2,
    smService95 = 3,
    smServiceNT = 4,
};

inline constexpr const char* kRunningServiceWarning =
    "Vorlix! is currently running under the control of the service manager.  In order to "
    "un-install, you must first stop the service from the control panel.";
inline constexpr const char* kDeleteServiceError = "Unable to delete the service entry";

bool IsWindows95();
// Whether the service manager opens and knows the service "Vorlix!" (a key holding only
// "Parameters" is no service).
bool IsServiceInstalled();
// The mode in force: a later match of 2, 1, 3 (Windows 95 only), 4 (not on Windows 95) wins.
int GetStartupMode();
// When the mode differs from the one in force: removes the current entry, then makes the new
// one. Nothing else changes.
void SetStartupMode(int mode);

// The server program that Run values, autostart entries and the service run: the program
// folder (runtime::ProgramFolder) followed by "vorlix".
std::string ServerProgramPath();

// Creates the service (own process, automatic start, normal error control, display name
// "Vorlix!", the server program) and writes its "Parameters" value "Application" (also when
// the creation failed). A missing server program is reported ("The service control program
// (<path>) is missing") and nothing is done.
void InstallService();
// The service record both the console and the installation guide make: creates the service
// "Vorlix!" (own process, automatic start, normal error control, display name "Vorlix!")
// running the program, then writes its "Parameters" value "Application" = the program (also
// when the creation failed). The result is the creation's error code, 0 on success (5 when the
// service manager does not open).
int CreateServerService(const std::string& program);
// Deletes the service unless it is running (then the warning above); a failed deletion shows
// "Unable to delete the service entry". Silent when the manager or the service does not open.
void RemoveService();

} // namespace vorlix::console
