// main.cpp - the main form: loop hooks, open-window list, close and destroy steps.
#include "app/main.h"

#include "console/tempform.h"
#include "platform/ui/application.h"
#include "platform/ui/dialogs.h"
#include "runtime/activity.h"
#include "runtime/consolelink.h"
#include "runtime/lifecycle.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "runtime/program.h"

#include <QApplication>
#include <QCloseEvent>

#include <algorithm>
#include <cstdio>

namespace vorlix::app {

using namespace runtime;

TFormMain* FormMain = nullptr;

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
    TimerMasterQueue->start();
    SetMasterQueueAction(mqCloseOpenWindows, [this](std::int32_t, void*) { CloseOpenWindows(); });

    try {
        ServerLifecycle().BringUp(*this);
        StartTrayIconControl();
    } catch (const std::exception& e) {
        FatalStartUpFailure(e.what());
    } catch (...) {
        FatalStartUpFailure("unknown exception");
    }
}

TFormMain::~TFormMain() {
    try {
        ServerLifecycle().Destroy(*this);
    } catch (...) {
        LogCurrentException("FormDestroy");
    }
    // No session may hand an icon to the tray-control thread once it is gone.
    SetTrayIconResourceHandler(nullptr);
    m_trayIconControl.reset();
    SetMasterQueueAction(mqCloseOpenWindows, nullptr);
    m_application.SetIdleHandler(nullptr);
    if (console::OpenWindowList() == this) {
        console::SetOpenWindowList(nullptr);
    }
    if (FormMain == this) {
        FormMain = nullptr;
    }
}

void TFormMain::FatalStartUpFailure(const std::string& reason) {
    m_failed = true;
    LogEvent(lcErrors | lcAlerts, 0, "Start-up failed: " + reason);
    std::fprintf(stderr, "vorlix: start-up failed: %s\n", reason.c_str());
    m_application.Terminate(1);
}

void TFormMain::ShowError(const std::string& text) {
    platform::ui::MessageDlg(text, kProductName, platform::ui::TMsgDlgType::Error,
                             {platform::ui::mrOk}, platform::ui::mrOk);
}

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

void TFormMain::ShutDown() {
    if (m_closing || m_closed) {
        return;
    }
    close();
}

void TFormMain::SessionEnd() {
    MasterQueuePost(mqCloseOpenWindows, 0, nullptr);
    const int mode = ConsoleLink().GetStartupMode();
    if (mode == 3 || mode == 4) {
        LogEvent(lcSystemInformation, 0, "Session ended; the server keeps running as a service");
        return;
    }
    ShutDown();
}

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
        event->ignore();
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
        return;
    }
    // FormCloseQuery allows the close.
    m_closing = true;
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
    SetShuttingDown(true);
}

void TFormMain::RegisterWindow(QWidget* window) {
    if (window == nullptr || ShuttingDown()) {
        return;
    }
    if (std::find(m_openWindows.begin(), m_openWindows.end(), window) != m_openWindows.end()) {
        return;
    }
    if (OpenWindowCount() == 0) {
        // TODO(tray): a taskbar button for the server while windows are open, where the
        // desktop has one; until then only its state is kept.
        m_taskbarButtonVisible = true;
    }
    m_openWindows.emplace_back(window);
    UpdateWindowsMenu();
}

void TFormMain::UnregisterWindow(QWidget* window) {
    if (ShuttingDown()) {
        return;
    }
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

int TFormMain::OpenWindowCount() const {
    return static_cast<int>(std::count_if(m_openWindows.begin(), m_openWindows.end(),
                                          [](const QPointer<QWidget>& w) { return !w.isNull(); }));
}

void TFormMain::CloseOpenWindows() {
    // Closing a window unregisters it; walk a copy, from the last to the first.
    const std::vector<QPointer<QWidget>> windows = m_openWindows;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (!it->isNull() && it->data() != this) {
            (*it)->close();
        }
    }
}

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

void TFormMain::TrayShowIcon(const std::string& pendingIcon) {
    // TODO(tray): hand both forms to the tray icon unit once it exists.
    if (!pendingIcon.empty()) {
        m_trayIconName = pendingIcon;
    } else {
        m_trayIconWanted = true;
    }
}

void TFormMain::PConsoleClick() {
    platform::ui::TApplication::ProcessMessages();
    // TODO(config): ask for the console password when RestrictAccess is set and the console
    // was last opened more than 5 minutes ago.
    ConsoleLink().ShowConsole();
}

} // namespace vorlix::app
