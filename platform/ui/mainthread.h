// mainthread.h - how worker threads reach the main thread: Synchronize runs a function on the
// main thread and waits for it (the class library's thread synchronisation); PostToMainThread
// queues one and returns at once. Both need a TApplication. Called on the main thread itself,
// Synchronize runs the function at once.
//
// Synchronize never waits for a loop that has stopped: once the application's loop has ended
// (or before an application exists) it returns false without running the function, and calls
// still waiting at that moment are released the same way. An exception thrown by the function
// reaches the caller of Synchronize. This header does not include Qt.
#pragma once

#include <functional>

namespace vorlix::platform::ui {

// True when the function ran (on the main thread); false when the main loop is gone.
bool Synchronize(const std::function<void()>& function);

// Queues the function for the main thread; false when the main loop is gone.
bool PostToMainThread(std::function<void()> function);

// Whether the caller is the thread that created the application.
bool IsMainThread();

// Main thread: runs the synchronised and posted calls waiting now, and nothing else. For a
// main thread that must wait for a worker which may itself be waiting in Synchronize.
void RunWaitingMainThreadCalls();

// Used by TApplication: opens the main thread for calls / releases every waiter and refuses
// further calls.
void OpenMainThreadCalls();
void CloseMainThreadCalls();

} // namespace vorlix::platform::ui
