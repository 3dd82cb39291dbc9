// lifecycle.h - the extension point where the server's own start-up and shut-down plug into
// the program's frame. The frame (the main form, TFormMain in app/) sets up the main loop's
// hooks, the timer, the open-window list and the tray-control thread, and at fixed moments
// calls the lifecycle installed here; the lifecycle reaches back through TMainFrame, which
// the frame implements. The server start-up (registry values, database directory, archive
// store, web cache, configuration, routing table, thread list, services, routers, cycle,
// default templates, tray icon) is a TServerLifecycle installed by the program's main before
// the forms are created (SetServerLifecycle).
//
// The moments, all on the main thread:
//   BringUp       inside the frame's creation, after its own set-up; brings the server up in
//                 its order. It may start the tray-control thread at its place in that order
//                 (TMainFrame::StartTrayIconControl); otherwise the frame starts it when
//                 BringUp returns. An exception thrown here is a fatal start-up failure: the
//                 program logs its message, writes it to standard error and ends with a
//                 non-zero exit code.
//   StoreAndConfigurationExist   checked first by the frame's start hook; false is fatal too.
//   StartUp       the rest of the start hook (tray menu, taskbar button, missed dial-up); it
//                 runs after the forms exist and may run again, so every step must be
//                 harmless to repeat.
//   Close         the frame's close step, before the shutting-down flag is set: stop the
//                 connection threads and wait for them (fromMenu: the shut-down window may
//                 be shown).
//   Destroy       the frame's destroy step, after the message loop has ended: save the
//                 configuration, release what BringUp made.
// The default lifecycle does nothing and reports the store and configuration as present.
// This header does not include Qt.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vorlix::runtime {

// What the lifecycle asks of the program's frame. Every call does nothing by default (a frame
// without a tray or a screen).
class TMainFrame {
public:
    virtual ~TMainFrame() = default;
    // Starts the tray-control thread unless it runs already.
    virtual void StartTrayIconControl();
    // Whether the tray icon is wanted in the notification area (the registry's HideTrayIcon
    // clear); also the value to restore after a session end.
    virtual void SetTrayIconWanted(bool wanted);
    // The tray menu's items that follow the configuration (the start hook's step).
    virtual void UpdateTrayMenu();
    // Shows an error to the person at the screen; with nobody to see it, it is answered at
    // once and logged.
    virtual void ShowError(const std::string& text);
    // How to put a yes/no question (default No) to the person at the screen; empty where
    // nobody can see it.
    virtual std::function<bool(const std::string& question)> Confirmation();
};

class TServerLifecycle {
public:
    virtual ~TServerLifecycle() = default;
    virtual void BringUp(TMainFrame& frame);
    virtual bool StoreAndConfigurationExist();
    virtual void StartUp(TMainFrame& frame);
    virtual void Close(TMainFrame& frame, bool fromMenu);
    virtual void Destroy(TMainFrame& frame);
};

// Installs the lifecycle (nullptr: the default one). Before the frame is created.
void SetServerLifecycle(std::unique_ptr<TServerLifecycle> lifecycle);
TServerLifecycle& ServerLifecycle();

// A start-up failure that ends the program: its text is the reason.
class EFatalStartUp : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vorlix::runtime
