// cyclewake.cpp - the installed wake of the online cycle.
#include "mail/cyclewake.h"

#include <mutex>

namespace vorlix::mail {

namespace {

struct TWakeHook {
    std::mutex lock;
    std::function<void()> wake;
};

TWakeHook& Hook() {
    // Created at the first call, so the hook is ready even for a caller that runs during static
    // initialisation.
    static TWakeHook hook;
    return hook;
}

} // namespace

void SetCycleWakeUp(std::function<void()> wake) {
    TWakeHook& hook = Hook();
    std::lock_guard guard(hook.lock);
    hook.wake = std::move(wake);
}

void WakeCycle() {
    std::function<void()> wake;
    {
        TWakeHook& hook = Hook();
        std::lock_guard guard(hook.lock);
        // The copy keeps the callable alive if another thread replaces the hook while it runs.
        wake = hook.wake;
    }
    if (wake)
        wake();
}

} // namespace vorlix::mail
