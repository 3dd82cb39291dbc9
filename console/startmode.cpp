// startmode.cpp - the server's start mode from the registry.
#include "console/startmode.h"

#include "platform/registry.h"
#include "runtime/program.h"

namespace vorlix::console {
namespace {

constexpr const char* kRunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunServicesKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";

bool RunValueExists(platform::TRootKey root, const char* key) {
    platform::TRegistry registry(root);
    return registry.OpenKeyReadOnly(key) && registry.ValueExists(runtime::kProductName);
}

} // namespace

bool IsWindows95() {
    return false;
}

bool IsServiceInstalled() {
    // TODO(platform): ask the service layer once it exists; it keeps the service as this key.
    platform::TRegistry registry(platform::HKEY_LOCAL_MACHINE);
    return registry.KeyExists(runtime::kServiceKey);
}

int GetStartupMode() {
    int mode = 0;
    try {
        if (RunValueExists(platform::HKEY_CURRENT_USER, kRunKey)) {
            mode = 2;
        }
        if (RunValueExists(platform::HKEY_LOCAL_MACHINE, kRunKey)) {
            mode = 1;
        }
        if (IsWindows95() && RunValueExists(platform::HKEY_LOCAL_MACHINE, kRunServicesKey)) {
            mode = 3;
        }
        if (!IsWindows95() && IsServiceInstalled()) {
            mode = 4;
        }
    } catch (...) {
        // A damaged registry reads as "not started with the system".
    }
    return mode;
}

} // namespace vorlix::console
