// mainthread.cpp - synchronised and posted calls onto the Qt main thread.
#include "platform/ui/mainthread.h"

#include "platform/mainthread.h"
#include "platform/ui/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vorlix::platform::ui {
namespace {

struct Call {
    std::function<void()> function;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;
};

std::mutex g_lock;
bool g_open = false;
std::thread::id g_mainThread;
std::set<std::shared_ptr<Call>> g_waiting;

void Finish(Call& call, bool ran, std::exception_ptr error) {
    std::lock_guard guard(call.lock);
    call.done = true;
    call.ran = ran;
    call.error = std::move(error);
    call.finished.notify_all();
}

// Runs on the main thread from the event loop.
void RunCall(const std::shared_ptr<Call>& call) {
    {
        std::lock_guard guard(g_lock);
        if (g_waiting.erase(call) == 0) {
            return; // released by CloseMainThreadCalls
        }
    }
    try {
        call->function();
        Finish(*call, true, nullptr);
    } catch (...) {
        Finish(*call, true, std::current_exception());
    }
}

class TQtMainThreadDispatch final : public TMainThreadDispatch {
public:
    bool Synchronize(const std::function<void()>& function) override;
    bool Post(std::function<void()> function) override;
    bool IsMainThread() override;
    void RunWaitingCalls() override;
    void ProcessMessages() override;
};

// Installed for the rest of the process: a worker may call it until the very end, so it is
// never destroyed.
TQtMainThreadDispatch& Dispatch() {
    static TQtMainThreadDispatch* const dispatch = new TQtMainThreadDispatch;
    return *dispatch;
}

} // namespace

void OpenMainThreadCalls() {
    {
        std::lock_guard guard(g_lock);
        g_open = true;
        g_mainThread = std::this_thread::get_id();
    }
    SetMainThreadDispatch(&Dispatch());
}

void CloseMainThreadCalls() {
    std::set<std::shared_ptr<Call>> released;
    {
        std::lock_guard guard(g_lock);
        g_open = false;
        released.swap(g_waiting);
    }
    for (const auto& call : released) {
        Finish(*call, false, nullptr);
    }
}

bool TQtMainThreadDispatch::IsMainThread() {
    std::lock_guard guard(g_lock);
    return g_mainThread == std::this_thread::get_id();
}

bool TQtMainThreadDispatch::Synchronize(const std::function<void()>& function) {
    auto call = std::make_shared<Call>();
    {
        std::lock_guard guard(g_lock);
        if (!g_open) {
            return false;
        }
        if (g_mainThread == std::this_thread::get_id()) {
            call.reset();
        } else {
            call->function = function;
            g_waiting.insert(call);
            // Posted under the lock so that the application cannot go away in between:
            // TApplication closes the calls (under this lock) before it destroys Qt's object.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [call] { RunCall(call); }, Qt::QueuedConnection);
        }
    }
    if (!call) {
        function();
        return true;
    }
    std::unique_lock wait(call->lock);
    call->finished.wait(wait, [&] { return call->done; });
    if (call->error) {
        std::rethrow_exception(call->error);
    }
    return call->ran;
}

void TQtMainThreadDispatch::RunWaitingCalls() {
    if (QCoreApplication::instance() != nullptr && IsMainThread()) {
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    }
}

bool TQtMainThreadDispatch::Post(std::function<void()> function) {
    std::lock_guard guard(g_lock);
    if (!g_open) {
        return false;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [function = std::move(function)] {
            try {
                function();
            } catch (const std::exception& e) {
                // Nobody waits for a posted call; its own code logs what it can. Say at least
                // that something went wrong rather than letting it cross Qt's event loop.
                std::fprintf(stderr, "vorlix: posted call failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "vorlix: posted call failed\n");
            }
        },
        Qt::QueuedConnection);
    return true;
}

void TQtMainThreadDispatch::ProcessMessages() {
    if (QCoreApplication::instance() != nullptr && IsMainThread()) {
        TApplication::ProcessMessages();
    }
}

} // namespace vorlix::platform::ui
