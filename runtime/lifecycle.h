// lifecycle.h - the extension point where the server's own start-up and shut-down plug into
// the main form. TFormMain is the program's frame: it sets up the main loop's hooks, the
// timer, the open-window list and the tray-control thread, and at fixed moments calls the
// lifecycle installed here. The server start-up (registry values, database directory, archive
// store, web cache, configuration, routing table, thread list, services, routers, cycle,
// default templates, tray icon) is a TServerLifecycle installed by the program's main before
// the forms are created (SetServerLifecycle).
//
// The moments, all on the main thread:
//   BringUp       inside TFormMain's creation, after the form's own set-up; brings the
//                 server up in its order. It may start the tray-control thread at its place
//                 in that order (TFormMain::StartTrayIconControl); otherwise the form starts
//                 it when BringUp returns. An exception thrown here is a fatal start-up
//                 failure: the program logs its message, writes it to standard error and
//                 ends with a non-zero exit code.
//   StoreAndConfigurationExist   checked first by TFormMain::StartUp; false is fatal too.
//   StartUp       the rest of TFormMain::StartUp (tray menu, taskbar button, missed
//                 dial-up); it runs after the forms exist and may run again, so every step
//                 must be harmless to repeat.
//   Close         TFormMain's close step, before the shutting-down flag is set: stop the
//                 connection threads and wait for them (fromMenu: the shut-down window may
//                 be shown).
//   Destroy       TFormMain's destroy step, after the message loop has ended: save the
//                 configuration, release what BringUp made.
// The default lifecycle does nothing and reports the store and configuration as present.
// This header does not include Qt.
#pragma once

#include <memory>
#include <stdexcept>

namespace vorlix::runtime {

class TFormMain;

class TServerLifecycle {
public:
    virtual ~TServerLifecycle() = default;
    virtual void BringUp(TFormMain& form);
    virtual bool StoreAndConfigurationExist();
    virtual void StartUp(TFormMain& form);
    virtual void Close(TFormMain& form, bool fromMenu);
    virtual void Destroy(TFormMain& form);
};

// Installs the lifecycle (nullptr: the default one). Before TFormMain is created.
void SetServerLifecycle(std::unique_ptr<TServerLifecycle> lifecycle);
TServerLifecycle& ServerLifecycle();

// A start-up failure that ends the program: its text is the reason.
class EFatalStartUp : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vorlix::runtime
