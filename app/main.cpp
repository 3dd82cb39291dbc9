// main.cpp - the main form: loop hooks, open-window list, tray icon and menu, DDE
// conversation, close and destroy steps.
#include "app/main.h"

#include "console/finger.h"
#include "console/pass.h"
#include "console/tempform.h"
#include "platform/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "runtime/activity.h"
#include "runtime/consolelink.h"
#include "runtime/cycle.h"
#include "runtime/finger.h"
#include "runtime/lifecycle.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/online.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>

#include <algorithm>
#include <cstdio>

namespace vorlix::app {

using namespace runtime;

// Ties the main loop, the tray icon and the list of open windows to the server's lifecycle. The
// constructor sets up the loop hooks and the icon before it brings the server up; StartUp later
// runs the repeatable steps. The tray command, ShutDown and a session end that stops the server
// meet in closeEvent, which runs the close step and ends the message loop; the destructor then
// takes the hooks out again. The flags m_failed, m_closing and m_closed keep these steps from
// running after a failure or a second time.
TFormMain* FormMain = nullptr;

// The form registers itself before the server comes up, so code run by BringUp can already find
// FormMain, the open-window list and the queue hooks. The hooks and callbacks capture this, which
// is why the destructor clears those held outside the form.
TFormMain::TFormMain(platform::ui::TApplication& application) : m_application(application) {
    FormMain = this;
    console::SetOpenWindowList(this);
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QString::fromUtf8(kProductName));
    // Never shown; kept off the screen should anything show it.
    move(-300, 0);

    // The main loop's hooks: one master-queue entry per idle pass and per timer tick.
    m_application.SetIdleHandler([] { MasterQueueExecute(); });
    TimerMasterQueue = new QTimer(this);
    TimerMasterQueue->setObjectName(QStringLiteral("TimerMasterQueue"));
    TimerMasterQueue->setInterval(1000);
    connect(TimerMasterQueue, &QTimer::timeout, this, [] { MasterQueueExecute(); });
    // The tick keeps the queue moving once a second even when no idle pass comes.
    TimerMasterQueue->start();
    SetMasterQueueAction(mqCloseOpenWindows, [this](std::int32_t, void*) { CloseOpenWindows(); });

    // The tray icon with its menu; a double click opens the console.
    TrayIcon = new TTrayIcon(this);
    CreateTrayPopup();
    TrayIcon->SetPopupMenu(TrayPopup);
    TrayIcon->OnDblClick = [this] { PConsoleClick(); };
    TrayIcon->TaskbarWindows = [this] { return OpenWindows(); };

    // The tray icon must exist by now, since FatalStartUpFailure removes it. An exception stops
    // here instead of leaving the constructor: the form stays a complete object with m_failed set,
    // and its destructor still runs.
    try {
        ServerLifecycle().BringUp(*this);
        StartTrayIconControl();
        StartDDEServer();
    } catch (const std::exception& e) {
        FatalStartUpFailure(e.what());
    } catch (...) {
        FatalStartUpFailure("unknown exception");
    }
}

// Undoes the constructor's work, the lifecycle first while the tray-control thread, the DDE server
// and the hooks still exist. An exception from that step is logged, so the rest is still taken
// down and nothing escapes the destructor.
TFormMain::~TFormMain() {
    try {
        ServerLifecycle().Destroy(*this);
    } catch (...) {
        LogCurrentException("FormDestroy");
    }
    // No session may hand an icon to the tray-control thread once it is gone.
    SetTrayIconResourceHandler(nullptr);
    // The handler cleared just before holds a raw pointer to this object, so the two steps must
    // keep their order.
    m_trayIconControl.reset();
    m_ddeServer.reset();
    SetMasterQueueAction(mqCloseOpenWindows, nullptr);
    m_application.SetIdleHandler(nullptr);
    // Another list may have been set since; only the form's own registration is withdrawn.
    if (console::OpenWindowList() == this) {
        console::SetOpenWindowList(nullptr);
    }
    if (FormMain == this) {
        FormMain = nullptr;
    }
}

void TFormMain::FatalStartUpFailure(const std::string& reason) {
    // Terminate only asks the message loop to end, so StartUp may still be called; this flag makes
    // it return at once.
    m_failed = true;
    TrayIcon->RemoveIcon();
    LogEvent(lcErrors | lcAlerts, 0, "Start-up failed: " + reason);
    std::fprintf(stderr, "vorlix: start-up failed: %s\n", reason.c_str());
    m_application.Terminate(1);
}

void TFormMain::ShowError(const std::string& text) {
    platform::ui::MessageDlg(text, kProductName, platform::ui::TMsgDlgType::Error,
                             {platform::ui::mrOk}, platform::ui::mrOk);
}

// Returns an empty function where there is no display, so the caller must test it before calling.
// Otherwise any answer but Yes, the default No included, counts as a refusal.
std::function<bool(const std::string&)> TFormMain::Confirmation() {
    // Asked only where a person can answer.
    if (!platform::ui::TApplication::HasDisplay()) {
        return {};
    }
    return [](const std::string& question) {
        return platform::ui::MessageDlg(question, kProductName,
                                        platform::ui::TMsgDlgType::Confirmation,
                                        {platform::ui::mrYes, platform::ui::mrNo},
                                        platform::ui::mrNo) == platform::ui::mrYes;
    };
}

// A missing store or configuration ends the program, while an exception from the lifecycle's
// StartUp is only logged and the server goes on.
void TFormMain::StartUp() {
    if (m_failed || m_closed) {
        return;
    }
    if (!ServerLifecycle().StoreAndConfigurationExist()) {
        FatalStartUpFailure("the archive store or the configuration does not exist");
        return;
    }
    hide();
    try {
        ServerLifecycle().StartUp(*this);
    } catch (...) {
        LogCurrentException("StartUp");
    }
}

// Returns while the close step runs or once it is done. A close that closeEvent has put off sets
// neither flag, so a further call tries again.
void TFormMain::ShutDown() {
    if (m_closing || m_closed) {
        return;
    }
    close();
}

void TFormMain::SessionEnd() {
    // Only posted here: the windows close when the queue runs the entry, not before this method
    // returns.
    MasterQueuePost(mqCloseOpenWindows, 0, nullptr);
    const int mode = ConsoleLink().GetStartupMode();
    if (mode == 3 || mode == 4) {
        // The icon leaves with the user; the tray event puts it back for the next one.
        TrayIcon->EndSession();
        LogEvent(lcSystemInformation, 0, "Session ended; the server keeps running as a service");
        return;
    }
    ShutDown();
}

// Accepts at once when the close is already done. Otherwise it closes the script forms, puts the
// close off while one of their loops runs, and then goes through the close step to the end of the
// message loop.
void TFormMain::closeEvent(QCloseEvent* event) {
    if (m_closed) {
        event->accept();
        return;
    }
    // Script forms close as by their close boxes before the sessions are waited for. Inside a
    // form's modal loop the wait would hold the loop a script's thread waits on: the close
    // comes back once that loop has ended.
    console::CloseScriptForms();
    if (console::ScriptFormLoopsRunning() > 0) {
        // Nothing has been marked as closing yet, so the queued close starts this method from the
        // top and counts the loops afresh.
        event->ignore();
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    // FormCloseQuery allows the close.
    m_closing = true;
    // m_closing is already set, so a ShutDown that arrives during this step does nothing. m_closed
    // follows only when the step has returned, and Terminate comes last so that the loop is still
    // there for the step.
    FormClose();
    m_closed = true;
    event->accept();
    m_application.Terminate(0);
}

void TFormMain::FormClose() {
    try {
        ServerLifecycle().Close(*this, m_menuShutdown);
    } catch (...) {
        LogCurrentException("FormClose");
    }
    // Reached even when the close step threw. From here on RegisterWindow, UnregisterWindow and
    // UpdateWindowsMenu return without touching the list, so windows that go away late rebuild no
    // menu.
    SetShuttingDown(true);
}

// A null window and one already listed are ignored, so registering twice leaves one entry and one
// menu item.
void TFormMain::RegisterWindow(QWidget* window) {
    if (window == nullptr || ShuttingDown()) {
        return;
    }
    if (std::find(m_openWindows.begin(), m_openWindows.end(), window) != m_openWindows.end()) {
        return;
    }
    // Counted before the window is added: zero live windows means that this is the first, even if
    // the vector still holds entries whose windows were destroyed.
    if (OpenWindowCount() == 0) {
        // On the desktops here every open window carries its own task bar entry; the
        // application's button is its state only.
        m_taskbarButtonVisible = true;
    }
    m_openWindows.emplace_back(window);
    UpdateWindowsMenu();
}

void TFormMain::UnregisterWindow(QWidget* window) {
    if (ShuttingDown()) {
        return;
    }
    // A window that was never listed, or is already gone from the list, changes neither the button
    // state nor the menu.
    const auto listed = std::find(m_openWindows.begin(), m_openWindows.end(), window);
    if (listed == m_openWindows.end()) {
        return;
    }
    m_openWindows.erase(listed);
    if (OpenWindowCount() == 0) {
        m_taskbarButtonVisible = false;
    }
    UpdateWindowsMenu();
}

// Numbers the live windows in the order they registered; a destroyed one takes no number. With 12
// live windows the items run from "&0" to "&9", open reaches 12, and 12 > 10 asks for the further
// entry; with exactly 10 it does not.
void TFormMain::UpdateWindowsMenu() {
    if (ShuttingDown()) {
        return;
    }
    constexpr int kWindowItems = 10;
    std::vector<TWindowsMenuItem> items;
    int open = 0;
    for (const QPointer<QWidget>& window : m_openWindows) {
        if (window.isNull()) {
            continue;
        }
        if (open < kWindowItems) {
            items.push_back(
                {"&" + std::to_string(open) + "  " + window->windowTitle().toStdString(),
                 window.data()});
        }
        // Counts past the tenth window too, as the comparison after the loop needs the full
        // number.
        ++open;
    }
    ConsoleLink().UpdateWindowsMenu(items, open > kWindowItems);
}

std::vector<QWidget*> TFormMain::OpenWindows() const {
    std::vector<QWidget*> windows;
    for (const QPointer<QWidget>& window : m_openWindows) {
        if (!window.isNull()) {
            windows.push_back(window.data());
        }
    }
    return windows;
}

// Skips entries whose window was destroyed without unregistering: the QPointer turns null but
// stays in the vector, so the vector's size can be larger than this count.
int TFormMain::OpenWindowCount() const {
    return static_cast<int>(std::count_if(m_openWindows.begin(), m_openWindows.end(),
                                          [](const QPointer<QWidget>& w) { return !w.isNull(); }));
}

void TFormMain::CloseOpenWindows() {
    // Closing a window unregisters it; walk a copy, from the last to the first.
    const std::vector<QPointer<QWidget>> windows = m_openWindows;
    // The copy holds QPointers, so a window destroyed while another one closes shows up as null
    // and is skipped. The form itself is left out, since closing it would shut the server down.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (!it->isNull() && it->data() != this) {
            (*it)->close();
        }
    }
}

// A second call keeps the running control and its handler.
void TFormMain::StartTrayIconControl() {
    if (m_trayIconControl) {
        return;
    }
    TTrayIconControl::TActions actions;
    actions.showIcon = [this](const std::string& pendingIcon) { TrayShowIcon(pendingIcon); };
    actions.openConsole = [this] { PConsoleClick(); };
    actions.shutDown = [this] { ShutDown(); };
    m_trayIconControl = std::make_unique<TTrayIconControl>(std::move(actions));
    // The active-session counter's icon changes go to the tray-control thread from now on.
    TTrayIconControl* control = m_trayIconControl.get();
    SetTrayIconResourceHandler([control](const std::string& name) { control->SetIcon(name); });
}

// A name sets the picture only and leaves open whether the icon is shown; an empty name asks for
// the icon to be put back.
void TFormMain::TrayShowIcon(const std::string& pendingIcon) {
    if (!pendingIcon.empty()) {
        m_trayIconName = pendingIcon;
        TrayIcon->SetIconHandle(IconResource(pendingIcon));
    } else {
        // A launcher puts the icon back after the desktop's shell restarted or a log-off
        // removed it.
        TrayIcon->SetShown(false);
        TrayIcon->SetWanted(true);
        TrayIcon->ShowIcon();
    }
}

// Each name is drawn once and then served from the map. The reference stays valid when further
// names are added, because inserting into a std::map does not move its elements.
const QIcon& TFormMain::IconResource(const std::string& name) {
    auto found = m_iconResources.find(name);
    if (found == m_iconResources.end()) {
        found = m_iconResources.emplace(name, TrayIconResource(name)).first;
    }
    return found->second;
}

// The saved value is what EndSession goes back to. Passing false does not take away an icon that
// is already shown.
void TFormMain::SetTrayIconWanted(bool wanted) {
    TrayIcon->SetWanted(wanted);
    TrayIcon->SetSavedWanted(wanted);
    if (wanted) {
        TrayIcon->ShowIcon();
    }
}

// Runs inside the constructor's try block but catches std::exception itself, so such a failure
// leaves m_ddeServer null and the start-up goes on.
void TFormMain::StartDDEServer() {
    if (m_ddeServer) {
        return;
    }
    try {
        m_ddeServer = std::make_unique<TDDEServer>(
            [](const std::vector<std::string>& lines) { ExecuteDDEMacros(lines); });
    } catch (const std::exception& e) {
        // The server runs on; only the DDE macros are missing.
        LogEvent(lcErrors, 0, std::string("DDE: the conversation cannot be opened: ") + e.what());
    }
}

void TFormMain::CreateTrayPopup() {
    TrayPopup = new QMenu(this);
    TrayPopup->setObjectName(QStringLiteral("TrayPopup"));
    const QString product = QString::fromUtf8(kProductName);
    // Builds one menu entry: stores the action in the given member and connects it to the click.
    // Exceptions are caught in the slot, because Qt does not support them passing through its
    // event handling.
    const auto item = [this](QAction*& action, const char* name, const QString& caption,
                             std::function<void()> click) {
        action = TrayPopup->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [click = std::move(click)] {
            try {
                click();
            } catch (...) {
                LogCurrentException("TrayPopup");
            }
        });
    };
    // Wraps a TOnlineCycle method as a click handler. The object is looked up at each click, not
    // when the menu is built, so the menu can exist before the online cycle does, and a click
    // without one does nothing.
    const auto cycle = [](void (TOnlineCycle::*command)()) {
        return [command] {
            if (TOnlineCycle* online = OnlineCycle()) {
                (online->*command)();
            }
        };
    };
    item(PAboutApplication, "PAboutApplication", QStringLiteral("About %1").arg(product), [this] {
        if (ShowAbout) {
            ShowAbout();
        }
    });
    TrayPopup->addSeparator();
    item(StatusWindow1, "StatusWindow1", QStringLiteral("View Event Log"),
         [] { ConsoleLink().ShowEventLog(); });
    item(PConsole, "PConsole", QStringLiteral("%1 Console").arg(product),
         [this] { PConsoleClick(); });
    TrayPopup->setDefaultAction(PConsole);
    TrayPopup->addSeparator();
    item(AutoFinger1, "AutoFinger1", QStringLiteral("Finger all Automatic accounts"),
         [] { FingerAutomaticAccounts(); });
    item(FingerAccounts1, "FingerAccounts1", QStringLiteral("Finger an account"),
         [] { console::ShowFingerWindow(); });
    item(MCollectPOP3Mail, "MCollectPOP3Mail", QStringLiteral("Collect POP3 Mail"),
         cycle(&TOnlineCycle::CollectPOP3MailClick));
    item(MCollectNews, "MCollectNews", QStringLiteral("Collect News"),
         cycle(&TOnlineCycle::CollectNewsClick));
    TrayPopup->addSeparator();
    item(MScheduleaDialupNow, "MScheduleaDialupNow", QStringLiteral("Schedule a Connection Now"),
         cycle(&TOnlineCycle::ScheduleConnectionNow));
    item(MGoOnline, "MGoOnline", QStringLiteral("Go Online"), cycle(&TOnlineCycle::MGoOnlineClick));
    item(MGoOffline, "MGoOffline", QStringLiteral("Go Offline"),
         cycle(&TOnlineCycle::MGoOfflineClick));
    // Hidden until SetTrayMenuItem shows it, as is the entry for cancelling the disconnection
    // below.
    MGoOffline->setVisible(false);
    item(MHangupAllConnections, "MHangupAllConnections", QStringLiteral("Hangup All Connections"),
         cycle(&TOnlineCycle::MHangupAllConnectionsClick));
    item(MCancelAutomaticDisconnection, "MCancelAutomaticDisconnection",
         QStringLiteral("Cancel Automatic Disconnection"),
         cycle(&TOnlineCycle::MCancelAutomaticDisconnectionClick));
    MCancelAutomaticDisconnection->setVisible(false);
    TrayPopup->addSeparator();
    item(Close1, "Close1", QStringLiteral("Shutdown Server"), [this] { Close1Click(); });
    // Opening the menu first brings the dial-up state up to date.
    connect(TrayPopup, &QMenu::aboutToShow, this, [] {
        if (TOnlineCycle* online = OnlineCycle()) {
            try {
                online->CheckRASConnections();
            } catch (...) {
                LogCurrentException("TrayPopup");
            }
        }
    });
}

// Without a configuration the items stay as they are. One automatic finger entry is enough to show
// the finger item; null entries are passed over.
void TFormMain::UpdateTrayMenu() {
    storage::TConfig* config = ServerConfig();
    if (config == nullptr) {
        return;
    }
    const bool automaticFinger = config->WithObjects([](const storage::TConfigObjects& objects) {
        for (const auto& finger : objects.m_FingerClients) {
            if (finger && finger->m_Automatic) {
                return true;
            }
        }
        return false;
    });
    const auto settings = config->Settings();
    AutoFinger1->setVisible(automaticFinger);
    MCollectNews->setVisible(settings->m_NNTPActive);
    MCollectPOP3Mail->setVisible(settings->m_POP3Enable);
}

void TFormMain::SetTrayMenuItem(TDialupMenuItem item, bool visible) {
    switch (item) {
    case TDialupMenuItem::GoOnline:
        MGoOnline->setVisible(visible);
        break;
    case TDialupMenuItem::GoOffline:
        MGoOffline->setVisible(visible);
        break;
    case TDialupMenuItem::HangupAllConnections:
        MHangupAllConnections->setVisible(visible);
        break;
    case TDialupMenuItem::CancelAutomaticDisconnection:
        MCancelAutomaticDisconnection->setVisible(visible);
        break;
    }
}

// The time is stored only when the console really opens, so a refused password does not start a
// new period of grace. Windows hidden by a minimise come back before the console is shown.
void TFormMain::PConsoleClick() {
    platform::ui::TApplication::ProcessMessages();
    // With access restricted, an opening spares the password for a few minutes only.
    const auto now = platform::NowSteady();
    storage::TConfig* config = runtime::ServerConfig();
    const bool restricted = config != nullptr && config->Settings()->m_RestrictAccess;
    if (console::ConsolePasswordDue(restricted, m_consoleOpened, now) &&
        !ConsoleLink().AskConsolePassword()) {
        return;
    }
    m_consoleOpened = now;
    TrayIcon->DoRestore();
    ConsoleLink().ShowConsole();
}

// The buttons count from 0, so in both questions 1 is "&No". Here it abandons the shutdown; in the
// second question it keeps the connection and goes on, and 2 gives up. Both questions come before
// the cycle lock is taken, because that step is not undone.
void TFormMain::Close1Click() {
    const std::string caption = std::string("Shutting Down ") + kProductName;
    if (ActiveSessionCount() > 0 &&
        ConsoleLink().ShowTimeoutMessage(
            "There are clients active.  Are you sure you wish to shutdown?", caption, 15, "&Yes",
            "&No", {}) == 1) {
        return;
    }
    TOnlineCycle* cycle = OnlineCycle();
    if (cycle != nullptr && IsOnline() && cycle->DialledByServer()) {
        const int answer = ConsoleLink().ShowTimeoutMessage(
            "You are currently on-line, do you wish to disconnect first?", caption, 15, "&Yes",
            "&No", "&Cancel");
        if (answer == 2) {
            return;
        }
        if (answer == 1) {
            cycle->RAS().m_KeepConnection = true;
        }
    }
    // No cycle pass runs again while the server goes down.
    TakeCycleLockForGood();
    // Must be set before close, since FormClose hands it to the lifecycle. It stays set if
    // closeEvent puts the close off, so the later attempt still counts as one from the menu.
    SetMenuShutdown(true);
    close();
}

} // namespace vorlix::app
