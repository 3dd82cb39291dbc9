// main.h - TFormMain, the server's main form. It is never shown: it is the frame that owns
// the main loop's hooks (the idle pass and the one-second TimerMasterQueue, each running one
// master-queue entry), the list of open console and property windows, and the tray-control
// thread; the server's own start-up and shut-down plug into it (runtime/lifecycle.h) and reach
// back through the frame interface it implements. It puts the start-up's errors and questions
// to the person at the screen, answered at once where there is none (platform/ui/dialogs.h).
//
// It owns the tray icon (TrayIcon, app/systray.h) with its menu (TrayPopup) and the DDE
// conversation (runtime/macros.h); the online cycle reaches the icon's hint, the icon and the
// menu's dial-up items through the program body's hooks, which call the form.
//
// Creating it is the server's start-up; StartUp runs after every form exists; closing it
// (ShutDown, or "Shutdown Server" with its questions) ends the message loop; destroying it is
// the last step of shut-down. There is one, on the main thread (FormMain).
#pragma once

#include "app/systray.h"
#include "console/openwindows.h"
#include "runtime/consolelink.h"
#include "runtime/lifecycle.h"
#include "runtime/macros.h"
#include "runtime/trayctl.h"
#include "storage/datetime.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;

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

    // Whether the tray icon is wanted in the notification area, and the icon resource last
    // applied.
    bool TrayIconWanted() const { return TrayIcon->Wanted(); }
    // Start-up's step: whether the icon is wanted (the registry's HideTrayIcon clear), also as
    // the value to restore after a session end; a wanted icon is shown.
    void SetTrayIconWanted(bool wanted) override;

    // The tray menu's items that follow the configuration: "Finger all Automatic accounts"
    // while a finger entry is automatic, "Collect News" while news is active, "Collect POP3
    // Mail" while collection is on. The start hook and the console call it.
    void UpdateTrayMenu() override;
    // A dial-up item of the tray menu shown or hidden (the online cycle).
    void SetTrayMenuItem(runtime::TDialupMenuItem item, bool visible);
    // The tray commands that are not dial-up commands.
    void PConsoleClick();
    // "Shutdown Server": with active sessions, asks whether to go on (15 seconds, "&Yes" by
    // default); online on a connection the server dialled, asks whether to disconnect first
    // ("&No" keeps the connection up after the server ends, "&Cancel" stops); then takes the
    // cycle lock for good and closes as from the menu.
    void Close1Click();
    // "About %s": runs the handler when one is installed.
    std::function<void()> ShowAbout;

    // The DDE conversation, or nullptr when its socket could not be made.
    runtime::TDDEServer* DDEServer() const { return m_ddeServer.get(); }

    // Start-up's error boxes and questions, with the product's name as their caption.
    void ShowError(const std::string& text) override;
    std::function<bool(const std::string& question)> Confirmation() override;
    const std::string& TrayIconName() const { return m_trayIconName; }

    // Set by the tray's "Shutdown Server" command before it closes the form: the close step
    // may then show the shut-down window.
    void SetMenuShutdown(bool menuShutdown) { m_menuShutdown = menuShutdown; }
    bool MenuShutdown() const { return m_menuShutdown; }

    QTimer* TimerMasterQueue = nullptr;
    TTrayIcon* TrayIcon = nullptr;
    QMenu* TrayPopup = nullptr;
    QAction* PAboutApplication = nullptr;
    QAction* StatusWindow1 = nullptr;
    QAction* PConsole = nullptr;
    QAction* AutoFinger1 = nullptr;
    QAction* FingerAccounts1 = nullptr;
    QAction* MCollectPOP3Mail = nullptr;
    QAction* MCollectNews = nullptr;
    QAction* MScheduleaDialupNow = nullptr;
    QAction* MGoOnline = nullptr;
    QAction* MGoOffline = nullptr;
    QAction* MHangupAllConnections = nullptr;
    QAction* MCancelAutomaticDisconnection = nullptr;
    QAction* Close1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    void TrayShowIcon(const std::string& pendingIcon);
    void CreateTrayPopup();
    void StartDDEServer();
    const QIcon& IconResource(const std::string& name);

    platform::ui::TApplication& m_application;
    std::vector<QPointer<QWidget>> m_openWindows;
    std::unique_ptr<runtime::TTrayIconControl> m_trayIconControl;
    std::unique_ptr<runtime::TDDEServer> m_ddeServer;
    std::map<std::string, QIcon> m_iconResources;
    // When the console command last opened the console (steady clock); never at first.
    std::optional<std::chrono::steady_clock::time_point> m_consoleOpened;
    bool m_menuShutdown = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_failed = false;
    bool m_taskbarButtonVisible = false;
    std::string m_trayIconName;
};

// The main form while it exists, else nullptr. Main thread only.
extern TFormMain* FormMain;

} // namespace vorlix::app
