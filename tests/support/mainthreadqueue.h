// mainthreadqueue.h - a main-thread dispatch without Qt for the suites below the GUI: the thread
// that makes it is the main thread, and the calls of other threads wait in a queue until that
// thread runs them (RunUntil, RunWaitingCalls). A test sees how many calls wait, so it can tell
// when a worker is held in a synchronised call. Installed for the object's life; every thread
// that calls through it must have ended before it goes.
#pragma once

#include "platform/mainthread.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vorlix::testsupport {

class TMainThreadQueue final : public platform::TMainThreadDispatch {
public:
    TMainThreadQueue() : m_main(std::this_thread::get_id()) {
        platform::SetMainThreadDispatch(this);
    }
    ~TMainThreadQueue() override {
        Close();
        platform::SetMainThreadDispatch(nullptr);
    }
    TMainThreadQueue(const TMainThreadQueue&) = delete;
    TMainThreadQueue& operator=(const TMainThreadQueue&) = delete;

    bool Synchronize(const std::function<void()>& function) override {
        if (IsMainThread()) {
            function();
            return true;
        }
        auto call = std::make_shared<TCall>();
        call->function = function;
        std::unique_lock guard(m_lock);
        if (m_closed) {
            return false;
        }
        m_calls.push_back(call);
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return call->done; });
        if (call->error) {
            std::rethrow_exception(call->error);
        }
        return call->ran;
    }
    bool Post(std::function<void()> function) override {
        auto call = std::make_shared<TCall>();
        call->function = std::move(function);
        std::lock_guard guard(m_lock);
        if (m_closed) {
            return false;
        }
        m_calls.push_back(call);
        m_changed.notify_all();
        return true;
    }
    bool IsMainThread() override { return std::this_thread::get_id() == m_main; }
    void RunWaitingCalls() override {
        if (!IsMainThread()) {
            return;
        }
        std::deque<std::shared_ptr<TCall>> calls;
        {
            std::lock_guard guard(m_lock);
            calls.swap(m_calls);
        }
        for (const auto& call : calls) {
            std::exception_ptr error;
            try {
                call->function();
            } catch (...) {
                error = std::current_exception();
            }
            Finish(*call, true, error);
        }
    }
    void ProcessMessages() override { RunWaitingCalls(); }

    // The calls waiting now.
    std::size_t Waiting() {
        std::lock_guard guard(m_lock);
        return m_calls.size();
    }
    // Main thread: runs the waiting calls until the condition holds or the time is up.
    bool RunUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            RunWaitingCalls();
            if (condition()) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::unique_lock guard(m_lock);
            m_changed.wait_for(guard, std::chrono::milliseconds(2),
                               [this] { return !m_calls.empty(); });
        }
    }
    // Refuses further calls and releases the waiting ones without running them, as a main
    // loop that has ended does.
    void Close() {
        std::deque<std::shared_ptr<TCall>> calls;
        {
            std::lock_guard guard(m_lock);
            m_closed = true;
            calls.swap(m_calls);
        }
        for (const auto& call : calls) {
            Finish(*call, false, nullptr);
        }
    }

private:
    struct TCall {
        std::function<void()> function;
        bool done = false;
        bool ran = false;
        std::exception_ptr error;
    };

    void Finish(TCall& call, bool ran, std::exception_ptr error) {
        std::lock_guard guard(m_lock);
        call.done = true;
        call.ran = ran;
        call.error = std::move(error);
        m_changed.notify_all();
    }

    const std::thread::id m_main;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<TCall>> m_calls;
    bool m_closed = false;
};

} // namespace vorlix::testsupport
