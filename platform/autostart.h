// autostart.h - the desktop's start-with-the-session entries: what a Run value of the registry
// does on this platform. A Run value "Vorlix!" names the server program; for it an XDG
// autostart entry "<name>.desktop" ("Vorlix!" gives "vorlix.desktop") is written into the
// autostart folder of its root, so that the desktop session starts the program at log-in:
//   HKEY_CURRENT_USER:  $VORLIX_USER_AUTOSTART_DIR    (such as ~/.config/autostart)
//   HKEY_LOCAL_MACHINE: $VORLIX_MACHINE_AUTOSTART_DIR (such as /etc/xdg/autostart)
// With no folder configured for a root, nothing is written or removed there: the registry
// value alone records the choice, as it always does.
//
// The entry runs the program with the registry and run folders of the process that writes it
// (VORLIX_REGISTRY, VORLIX_RUN), so the server started at log-in finds the same settings.
// A program path holding a control character cannot be written into an entry.
//
// Results are Windows error numbers (errors.h): 0 for success. Any thread.
#pragma once

#include "platform/registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorlix::platform {

// The autostart folder of a root: SetAutostartFolder's text when set (tests), else the
// environment variable above; empty when none is configured (and for HKEY_USERS).
std::string AutostartFolder(TRootKey root);
void SetAutostartFolder(TRootKey root, std::string folder); // empty restores the default

// "vorlix.desktop" for "Vorlix!": the name in lower case with only letters, digits, "-", "_"
// and "." kept, then ".desktop".
std::string AutostartEntryName(std::string_view name);

// The entry's text, or nothing when the program or a folder cannot be written into it.
std::optional<std::string> AutostartEntryText(std::string_view name, const std::string& program);

// Writes the entry (replacing one there) into the root's folder, making the folder when
// missing: 0 when written or when no folder is configured; 87 for a program that cannot be
// written into an entry; else the number of the failure.
int WriteAutostartEntry(TRootKey root, std::string_view name, const std::string& program);
// Removes the root's entry when a folder is configured; an entry that is not there is no
// failure.
void RemoveAutostartEntry(TRootKey root, std::string_view name);

} // namespace vorlix::platform
