// forms.h - the console's forms that the program creates at start, and the console's side of
// the runtime's link (runtime/consolelink.h). TConsoleForms creates, in this order, the
// status window, the About form, the password dialog, the timed message window, the progress
// window, the memory-watch window, the mini-status window, the dial-up dialog, the event-logging
// form, the console and the shut-down window, all hidden, and owns them until it is
// destroyed. ShowEventLog opens the event-log windows (console/evlog.h), which TConsoleForms
// frees, when still open, before its own forms. The program's main creates it right after the
// main form and installs it as the console link. Main thread only.
#pragma once

#include "console/about.h"
#include "console/console.h"
#include "console/dialup.h"
#include "console/log.h"
#include "console/memwatch.h"
#include "console/pass.h"
#include "console/progress.h"
#include "console/shutdown.h"
#include "console/status.h"
#include "console/timeoutmsg.h"
#include "runtime/consolelink.h"

#include <memory>

namespace vorlix::console {

class TConsoleForms : public runtime::TConsoleLink {
public:
    TConsoleForms();
    ~TConsoleForms() override;

    void UpdateDirectory(storage::TAFSDirectory* store, int index) override;
    void UpdateDirectoryItem(storage::TAFSDirectory* store, int index) override;
    void UpdateThreads(int index) override;
    void UpdateThread(int index) override;
    void ClickCommand(void* item) override;
    void* FindMenuCommand(const std::string& caption) override;
    void ShowConsole() override;
    void HideConsole() override;
    bool ConsoleVisible() override;
    bool AskConsolePassword() override;
    void ShowEventLog() override;
    int ShowTimeoutMessage(const std::string& message, const std::string& caption, int seconds,
                           const std::string& okCaption, const std::string& firstAlternative,
                           const std::string& secondAlternative) override;
    void SetMiniStatusText(const std::string& text) override;
    void RefreshMiniStatus() override;
    void MiniStatusOn() override;
    void MiniStatusOff() override;
    void ShowActivity(int icon, const std::string& text) override;
    void RefreshStatusBar() override;
    void RefreshDialupMenu() override;
    void UpdateStatusBar(unsigned bits) override;
    void UpdateDialupMenu() override;
    void RebuildMailTree() override;
    void ShowShutdownWindow() override;
    void HideShutdownWindow() override;
    int GetStartupMode() override;
    void ShowAutoFingerResult(const std::string& address) override;

    std::unique_ptr<TFormStatus> FormStatus;
    std::unique_ptr<TFormAbout> FormAbout;
    std::unique_ptr<TFormPassword> FormPassword;
    std::unique_ptr<TFormTimeoutMessage> FormTimeoutMessage;
    std::unique_ptr<TFormProgress> FormProgress;
    std::unique_ptr<TFormMemoryWatch> FormMemoryWatch;
    std::unique_ptr<TFormMiniStatus> FormMiniStatus;
    std::unique_ptr<TFormDialup> FormDialup;
    std::unique_ptr<TFormLog> FormLog;
    std::unique_ptr<TFormConsole> FormConsole;
    std::unique_ptr<TFormShutdown> FormShutdown;
};

} // namespace vorlix::console
