// dialcalls.h - what the dial-up tests share: a recorder of the progress callbacks a dial
// makes, which a test waits on (bounded) instead of sleeping.
#pragma once

#include "platform/dialup.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace vorlix::platform::test {

// One callback: the state and the error (the handle is checked by the recorder).
using TDialStep = std::pair<std::uint32_t, int>;

class TDialRecorder {
public:
    TRasDialFunc Func() {
        return [this](HRASCONN handle, std::uint32_t state, int error) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handles.push_back(handle);
            m_steps.emplace_back(state, error);
            m_changed.notify_all();
        };
    }
    // Waits (at most ten seconds) until the dial has ended: connected or failed.
    bool WaitForEnd() {
        return WaitFor([this] {
            return !m_steps.empty() &&
                   (m_steps.back().first == RASCS_Connected || m_steps.back().second != 0);
        });
    }
    // Waits until the state has been reported.
    bool WaitForState(std::uint32_t state) {
        return WaitFor([&] {
            for (const TDialStep& step : m_steps)
                if (step.first == state)
                    return true;
            return false;
        });
    }
    std::vector<TDialStep> Steps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steps;
    }
    std::vector<HRASCONN> Handles() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handles;
    }

private:
    template <class Predicate> bool WaitFor(Predicate done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), done);
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<TDialStep> m_steps;
    std::vector<HRASCONN> m_handles;
};

} // namespace vorlix::platform::test
