// mainthread.h - the main-thread dispatch (platform/mainthread.h) on Qt's event loop:
// synchronised and posted calls from worker threads run as queued calls on the application
// object. TApplication opens the calls when it is made, which installs this dispatch for the
// rest of the process, and closes them when its loop ends or it goes.
//
// Synchronize never waits for a loop that has stopped: once the application's loop has ended
// (or before an application exists) it returns false without running the function, and calls
// still waiting at that moment are released the same way. This header does not include Qt.
#pragma once

namespace vorlix::platform::ui {

// Used by TApplication: opens the main thread for calls (the calling thread becomes the main
// thread) / releases every waiter and refuses further calls.
void OpenMainThreadCalls();
void CloseMainThreadCalls();

} // namespace vorlix::platform::ui
