// activity.cpp - the active-session counter, the tray icon hand-over and the activity times.
#include "runtime/activity.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace vorlix::runtime {
namespace {

struct TActivityState {
    std::recursive_mutex trayLock;
    int sessions = 0;                                    // under trayLock
    std::function<void(const std::string&)> iconHandler; // under trayLock
    std::atomic<double> networkActivity{0.0};
    std::atomic<double> lastSocketActivity{0.0};
};

TActivityState& State() {
    static TActivityState state;
    return state;
}

// Under the tray lock.
void ApplyIcon(TActivityState& s, const char* name) {
    if (s.iconHandler) {
        s.iconHandler(name);
    }
}

} // namespace

void BeginServerActivity() {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    if (s.sessions++ == 0) {
        ApplyIcon(s, kIconServerBusy);
    }
}

void EndServerActivity() {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    if (s.sessions > 0 && --s.sessions == 0) {
        ApplyIcon(s, kIconMailServer);
    }
}

void UpdateTrayIconState() {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    ApplyIcon(s, s.sessions > 0 ? kIconServerBusy : kIconMailServer);
}

int ActiveSessionCount() {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    return s.sessions;
}

void SetTrayIconResource(const std::string& name) {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    if (s.iconHandler) {
        s.iconHandler(name);
    }
}

void SetTrayIconResourceHandler(std::function<void(const std::string&)> handler) {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    s.iconHandler = std::move(handler);
}

storage::TDateTime NetworkActivityTime() {
    return State().networkActivity.load();
}

void SetNetworkActivityTime(storage::TDateTime when) {
    State().networkActivity.store(when);
}

void TouchNetworkActivity() {
    State().networkActivity.store(storage::Now());
}

storage::TDateTime LastSocketActivity() {
    return State().lastSocketActivity.load();
}

void SetLastSocketActivity(storage::TDateTime when) {
    State().lastSocketActivity.store(when);
}

void ResetActivityForTest() {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    s.sessions = 0;
    s.iconHandler = nullptr;
    s.networkActivity.store(0.0);
    s.lastSocketActivity.store(0.0);
}

} // namespace vorlix::runtime
