// application.cpp - the Qt application object and its event loop.
#include "platform/ui/application.h"

#include "platform/process.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/mainthread.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace vorlix::platform::ui {
namespace {

// Claimed in the constructor and cleared as the last step of the destructor, so a new application
// object can be made only after the previous QApplication is gone.
std::atomic<TApplication*> g_instance{nullptr};
std::function<void()> g_exceptionHandler;

// A variable that is present but empty counts as not set.
bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

struct TApplication::Impl {
    std::unique_ptr<QApplication> app;
    std::function<void()> onIdle;
    std::atomic<bool> terminated{false};
    std::atomic<int> exitCode{0};
};

// Has an effect only before the QApplication is built, because Qt picks its platform plugin while
// constructing it.
void ChooseOffscreenWithoutDisplay() {
    if (!EnvironmentSet("QT_QPA_PLATFORM") && !HasDesktopDisplay()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

TApplication::TApplication(int& argc, char** argv) : m_impl(std::make_unique<Impl>()) {
    TApplication* expected = nullptr;
    // The exchange tests and claims the slot in one step. When it fails, the first object's
    // pointer stays in place, and no destructor runs for this object to clear it.
    if (!g_instance.compare_exchange_strong(expected, this)) {
        throw std::logic_error("TApplication: an application object exists already");
    }
    ChooseOffscreenWithoutDisplay();
    m_impl->app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The lambda reads onIdle at each pass, so SetIdleHandler can swap the handler without
    // reconnecting. The QApplication is the connection's context and is destroyed before Impl, so
    // the pointer stays valid for every call.
    Impl* impl = m_impl.get();
    // The idle pass: the dispatcher is about to sleep because nothing waits any more.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     m_impl->app.get(), [impl] {
                         if (impl->onIdle) {
                             impl->onIdle();
                         }
                     });
    OpenMainThreadCalls();
}

TApplication::~TApplication() {
    CloseMainThreadCalls();
    m_impl->app.reset();
    g_instance.store(nullptr);
}

TApplication* TApplication::Instance() {
    return g_instance.load();
}

void TApplication::SetTitle(const std::string& title) {
    m_title = title;
    QCoreApplication::setApplicationName(QString::fromStdString(title));
}

void TApplication::SetIdleHandler(std::function<void()> onIdle) {
    m_impl->onIdle = std::move(onIdle);
}

int TApplication::Run() {
    // After an earlier Terminate(3) the loop is never entered and Run returns 3.
    if (!m_impl->terminated.load()) {
        const int code = QApplication::exec();
        // The loop can also end through Qt's own quit or exit; only then does exec's result become
        // the exit code.
        if (!m_impl->terminated.load()) {
            m_impl->exitCode = code;
        }
    }
    CloseMainThreadCalls();
    return m_impl->exitCode.load();
}

void TApplication::Terminate(int exitCode) {
    // The first call fixes the code: Terminate(2) followed by Terminate(5) still ends with 2.
    if (!m_impl->terminated.exchange(true)) {
        m_impl->exitCode = exitCode;
    }
    // QCoreApplication::exit is thread-safe; before Run it has no effect, and Run then returns
    // at once because of the flag.
    QMetaObject::invokeMethod(
        m_impl->app.get(), [code = m_impl->exitCode.load()] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

bool TApplication::Terminated() const {
    return m_impl->terminated.load();
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool TApplication::HasDisplay() {
    const QString name = QGuiApplication::platformName();
    return !(name == QLatin1String("offscreen") || name == QLatin1String("minimal") ||
             name == QLatin1String("minimalegl"));
}

void TApplication::SetExceptionHandler(std::function<void()> handler) {
    g_exceptionHandler = std::move(handler);
}

// Call it only while an exception is being handled: the bare throw rethrows the current one, and
// without one the program would terminate.
void TApplication::HandleException() {
    try {
        if (g_exceptionHandler) {
            // An exception that the handler rethrows or raises itself lands in the catch clauses
            // below and is logged.
            g_exceptionHandler();
            return;
        }
        throw;
    } catch (const std::exception& error) {
        LogInterfaceLine(std::string("EXCEPTION (") + error.what() + ") @ Application");
    } catch (...) {
        LogInterfaceLine("EXCEPTION (Unknown exception) @ Application");
    }
}

} // namespace vorlix::platform::ui
