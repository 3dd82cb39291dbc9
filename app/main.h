// main.h - TFormMain, the server's main form. It is never shown: it is the frame that owns
// the main loop's hooks (the idle pass and the one-second TimerMasterQueue, each running one
// master-queue entry), the list of open console and property windows, and the tray-control
// thread; the server's own start-up and shut-down plug into it (runtime/lifecycle.h) and reach
// back through the frame interface it implements. It puts the start-up's errors and questions
// to the person at the screen, answered at once where there is none (platform/ui/dialogs.h).
//
// Creating it is the server's start-up; StartUp runs after every form exists; closing it
// (ShutDown, or the close command of a later issue) ends the message loop; destroying it is
// the last step of shut-down. There is one, on the main thread (FormMain).
#pragma once

#include "console/openwindows.h"
#include "runtime/lifecycle.h"
#include "runtime/trayctl.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::platform::ui {
class TApplication;
}

namespace vorlix::app {

class TFormMain : public QMainWindow, public runtime::TMainFrame, public console::TOpenWindowList {
public:
    // FormCreate: captions, the open-window list, the loop hooks, then the server's
    // start-up (TServerLifecycle::BringUp) and the tray-control thread. A start-up failure
    // ends the program (FatalStartUpFailure) without throwing.
    explicit TFormMain(platform::ui::TApplication& application);
    // FormDestroy: the lifecycle's destroy step, then the tray-control thread stops.
    ~TFormMain() override;

    // The start hook: ends the program when the store or the configuration is missing, hides
    // the form, then the lifecycle's repeatable steps. Harmless to call again.
    void StartUp();

    // Closes the server in order without any question (the "Vorlix!ShutDown" event, SIGTERM,
    // SIGINT): the close step, then the message loop ends.
    void ShutDown();
    // The end of the user's session (SIGHUP): the open windows are closed (code 1007); a
    // server started as a service (start mode 3 or 4) keeps running, any other shuts down.
    void SessionEnd();
    // Logs the reason, writes it to standard error and ends the program with exit code 1.
    void FatalStartUpFailure(const std::string& reason);

    // The open-window list: console and property windows register while open. Ignored while
    // the program is shutting down. The first window shows the application's taskbar button,
    // the last one to go hides it; every change rebuilds the console's "&Windows" menu.
    void RegisterWindow(QWidget* window) override;
    void UnregisterWindow(QWidget* window) override;
    std::vector<QWidget*> OpenWindows() const override;
    int OpenWindowCount() const;
    bool TaskbarButtonVisible() const { return m_taskbarButtonVisible; }
    // Hands the console's "&Windows" menu the first 10 open windows as "&%d  %s" (the number
    // from 0, two blanks, the window's caption), and "&More..." from 11 open windows on.
    // Nothing while shutting down.
    void UpdateWindowsMenu();
    // Code 1007: closes every listed window, from the last to the first.
    void CloseOpenWindows();

    // Starts the tray-control thread unless it runs already.
    void StartTrayIconControl() override;
    runtime::TTrayIconControl* TrayIconControl() const { return m_trayIconControl.get(); }

    // The tray icon's state until the tray unit takes it over: whether it is wanted in the
    // notification area, and the icon resource last applied.
    bool TrayIconWanted() const { return m_trayIconWanted; }
    // Start-up's step: whether the icon is wanted (the registry's HideTrayIcon clear), also as
    // the value to restore after a session end.
    void SetTrayIconWanted(bool wanted) override { m_trayIconWanted = wanted; }

    // Start-up's error boxes and questions, with the product's name as their caption.
    void ShowError(const std::string& text) override;
    std::function<bool(const std::string& question)> Confirmation() override;
    const std::string& TrayIconName() const { return m_trayIconName; }

    // Set by the tray's "Shutdown Server" command before it closes the form: the close step
    // may then show the shut-down window.
    void SetMenuShutdown(bool menuShutdown) { m_menuShutdown = menuShutdown; }
    bool MenuShutdown() const { return m_menuShutdown; }

    QTimer* TimerMasterQueue = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    void TrayShowIcon(const std::string& pendingIcon);
    void PConsoleClick();

    platform::ui::TApplication& m_application;
    std::vector<QPointer<QWidget>> m_openWindows;
    std::unique_ptr<runtime::TTrayIconControl> m_trayIconControl;
    bool m_menuShutdown = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_failed = false;
    bool m_trayIconWanted = false;
    bool m_taskbarButtonVisible = false;
    std::string m_trayIconName;
};

// The main form while it exists, else nullptr. Main thread only.
extern TFormMain* FormMain;

} // namespace vorlix::app
