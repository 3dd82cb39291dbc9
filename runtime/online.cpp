// online.cpp - whether the server counts as online.
#include "runtime/online.h"

#include "runtime/serverobjects.h"
#include "storage/config.h"

#include <atomic>

namespace vorlix::runtime {
namespace {

// Decides the online state from an installed check, whose answer is final, or else from the
// configured network mode and the connected flag.
std::atomic<bool> g_connected{false};
std::atomic<TOnlineCheck*> g_check{nullptr};

} // namespace

bool IsOnlineInMode(int networkOption, bool connected) {
    switch (networkOption) {
    case kNetworkDirect:
        return true;
    case kNetworkDialup:
    case kNetworkLocalOnly:
    case kNetworkSynchronised:
    case kNetworkVirtual:
        return connected;
    default:
        return false;
    }
}

bool IsOnline() {
    // The pointer is loaded once, so the test and the call use the same check even if another
    // thread installs a different one in between.
    if (TOnlineCheck* check = g_check.load())
        return check->IsOnline();
    storage::TConfig* config = ServerConfig();
    if (!config)
        return false;
    return IsOnlineInMode(config->Settings()->m_NetworkOption, g_connected.load());
}

bool IsConnected() {
    return g_connected.load();
}

void SetConnected(bool connected) {
    g_connected.store(connected);
}

void SetOnlineCheck(TOnlineCheck* check) {
    g_check.store(check);
}

} // namespace vorlix::runtime
