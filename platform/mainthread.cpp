// mainthread.cpp - the installed main-thread dispatch, and the answers without one.
#include "platform/mainthread.h"

#include <atomic>

namespace vorlix::platform {
namespace {

// Forwards each free function to one process-wide dispatch pointer, with a null test giving the
// answer when none is installed. Each call loads the pointer once into a local, so the test and
// the call use the same object even if another thread swaps it in between.
std::atomic<TMainThreadDispatch*> g_dispatch{nullptr};

} // namespace

// The replaced dispatch is not deleted; it stays its owner's.
void SetMainThreadDispatch(TMainThreadDispatch* dispatch) {
    g_dispatch.store(dispatch);
}

bool Synchronize(const std::function<void()>& function) {
    TMainThreadDispatch* dispatch = g_dispatch.load();
    return dispatch != nullptr && dispatch->Synchronize(function);
}

bool PostToMainThread(std::function<void()> function) {
    TMainThreadDispatch* dispatch = g_dispatch.load();
    return dispatch != nullptr && dispatch->Post(std::move(function));
}

bool IsMainThread() {
    TMainThreadDispatch* dispatch = g_dispatch.load();
    return dispatch != nullptr && dispatch->IsMainThread();
}

void RunWaitingMainThreadCalls() {
    if (TMainThreadDispatch* dispatch = g_dispatch.load()) {
        dispatch->RunWaitingCalls();
    }
}

void ProcessMessages() {
    if (TMainThreadDispatch* dispatch = g_dispatch.load()) {
        dispatch->ProcessMessages();
    }
}

} // namespace vorlix::platform
