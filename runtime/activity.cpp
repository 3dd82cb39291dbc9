// activity.cpp - the active-session counter, the tray icon hand-over and the activity times.
#include "runtime/activity.h"

#include "runtime/program.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace vorlix::runtime {
namespace {

struct TActivityState {
    std::recursive_mutex trayLock;
    int sessions = 0;                                    // under trayLock
    std::function<void(const std::string&)> iconHandler; // under trayLock
    // When each held count falls, in the order they were taken (under trayLock).
    std::deque<std::chrono::steady_clock::time_point> held;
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

// Lets the held counts fall whose time has come (all of them once the program shuts down);
// under the tray lock.
void ReleaseHeld(TActivityState& s) {
    if (s.held.empty()) {
        return;
    }
    const bool all = ShuttingDown();
    const auto now = std::chrono::steady_clock::now();
    while (!s.held.empty() && (all || s.held.front() <= now)) {
        s.held.pop_front();
        if (s.sessions > 0 && --s.sessions == 0) {
            ApplyIcon(s, kIconMailServer);
        }
    }
}

} // namespace

void HoldServerActivity(std::chrono::milliseconds duration) {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    const auto until = std::chrono::steady_clock::now() + duration;
    // Kept in order of their ends: a shorter hold after a longer one waits for the longer one.
    s.held.push_back(s.held.empty() ? until : std::max(until, s.held.back()));
    if (s.sessions++ == 0) {
        ApplyIcon(s, kIconServerBusy);
    }
}

void BeginServerActivity() {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    ReleaseHeld(s);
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
    ReleaseHeld(s);
}

void UpdateTrayIconState() {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    ReleaseHeld(s);
    ApplyIcon(s, s.sessions > 0 ? kIconServerBusy : kIconMailServer);
}

int ActiveSessionCount() {
    TActivityState& s = State();
    std::lock_guard guard(s.trayLock);
    ReleaseHeld(s);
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
    s.held.clear();
    s.iconHandler = nullptr;
    s.networkActivity.store(0.0);
    s.lastSocketActivity.store(0.0);
}

} // namespace vorlix::runtime
