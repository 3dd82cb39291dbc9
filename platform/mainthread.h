// mainthread.h - how the code below the GUI reaches the main thread without knowing the GUI:
// Synchronize runs a function on the main thread and waits for it (the class library's thread
// synchronisation); PostToMainThread queues one and returns at once; ProcessMessages lets the
// main loop handle what waits now. The GUI layer (platform/ui) installs the one implementation
// when its application is made. Until then, and in programs without a main loop, every call
// answers as a loop that has stopped would: Synchronize and PostToMainThread return false
// without running the function, IsMainThread is false, the others do nothing.
// This header does not include Qt.
#pragma once

#include <functional>

namespace vorlix::platform {

// What a main loop offers the other threads.
class TMainThreadDispatch {
public:
    virtual ~TMainThreadDispatch() = default;
    // Runs the function on the main thread and waits for it; on the main thread itself, at
    // once. False when the main loop is gone: the function did not run. An exception thrown by
    // the function reaches the caller.
    virtual bool Synchronize(const std::function<void()>& function) = 0;
    // Queues the function for the main thread; false when the main loop is gone.
    virtual bool Post(std::function<void()> function) = 0;
    // Whether the caller is the main thread.
    virtual bool IsMainThread() = 0;
    // Main thread: runs the synchronised and posted calls waiting now, and nothing else.
    virtual void RunWaitingCalls() = 0;
    // Main thread: handles every event waiting now, then returns.
    virtual void ProcessMessages() = 0;
};

// Installs the dispatch (nullptr: none). Any thread may be calling the functions below at that
// moment, so a dispatch stays valid as long as any thread may still call through it; the GUI
// layer's lives to the end of the process.
void SetMainThreadDispatch(TMainThreadDispatch* dispatch);

// The installed dispatch's calls.
bool Synchronize(const std::function<void()>& function);
bool PostToMainThread(std::function<void()> function);
bool IsMainThread();
// For a main thread that must wait for a worker which may itself be waiting in Synchronize.
void RunWaitingMainThreadCalls();
void ProcessMessages();

} // namespace vorlix::platform
