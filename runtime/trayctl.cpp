// trayctl.cpp - the tray-control thread.
#include "runtime/trayctl.h"

#include "platform/mainthread.h"
#include "runtime/logging.h"

#include <chrono>
#include <memory>
#include <vector>

namespace vorlix::runtime {

// Runs a listener thread that turns signals on named events into actions on the main thread.
// Execute makes the events, waits on them together with m_stop, and hands the index of the one
// that fired to RunAction, where 0 shows the icon, 1 opens the console and 2 shuts down. m_lock
// guards the pending icon name and the event pointer, which SetIcon shares with the thread. The
// destructor sets m_stop and waits for m_ended before it joins.
TTrayIconControl::TTrayIconControl(TActions actions) : m_actions(std::move(actions)) {
    m_thread = std::thread([this] { Execute(); });
}

TTrayIconControl::~TTrayIconControl() {
    m_stop.Set();
    // The thread may be waiting for the main thread in a synchronised call; when this is the
    // main thread, run such calls while waiting, or neither could go on.
    const bool onMainThread = platform::IsMainThread();
    while (!m_ended.load()) {
        if (onMainThread) {
            platform::RunWaitingMainThreadCalls();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TTrayIconControl::SetIcon(const std::string& name) {
    std::lock_guard guard(m_lock);
    m_pendingIcon = name;
    if (m_trayEvent != nullptr) {
        m_trayEvent->Set();
    }
}

void TTrayIconControl::Execute() {
    {
        std::lock_guard guard(m_lock);
        m_pendingIcon.clear();
    }
    std::array<std::unique_ptr<platform::TNamedEvent>, 3> events;
    try {
        platform::EnsureRunFolder();
        const char* names[] = {kTrayIconEventName, kConsoleEventName, kShutDownEventName};
        for (std::size_t i = 0; i < events.size(); ++i) {
            events[i] = std::make_unique<platform::TNamedEvent>(names[i], true);
        }
    } catch (...) {
        LogCurrentException("Tray Icon Control");
        m_ended = true;
        return;
    }
    {
        std::lock_guard guard(m_lock);
        m_trayEvent = events[0].get();
    }
    platform::TEvent* const waitList[] = {events[0].get(), events[1].get(), events[2].get(),
                                          &m_stop};
    m_listening = true;
    for (;;) {
        const int index = platform::WaitForAnyEvent(waitList);
        if (index < 0 || index == 3) {
            break;
        }
        // Reset before the action runs, so a signal that arrives during the action stays set and
        // gets a round of its own; a reset afterwards would drop it.
        waitList[index]->Reset();
        RunAction(index);
    }
    m_listening = false;
    {
        // The events are destroyed when this function returns, so the pointer is cleared under the
        // lock first. A later SetIcon still stores the name but signals nothing.
        std::lock_guard guard(m_lock);
        m_trayEvent = nullptr;
    }
    m_ended = true;
}

void TTrayIconControl::RunAction(int index) {
    try {
        platform::Synchronize([this, index] {
            switch (index) {
            case 0: {
                std::string pending;
                {
                    std::lock_guard guard(m_lock);
                    // The swap takes and empties the name in one locked step, so two quick SetIcon
                    // calls can end as one action with the later name.
                    pending.swap(m_pendingIcon);
                }
                if (m_actions.showIcon) {
                    m_actions.showIcon(pending);
                }
                break;
            }
            case 1:
                if (m_actions.openConsole) {
                    m_actions.openConsole();
                }
                break;
            case 2:
                if (m_actions.shutDown) {
                    m_actions.shutDown();
                }
                break;
            default:
                break;
            }
        });
    } catch (...) {
        LogCurrentException("Tray Icon Control");
    }
}

} // namespace vorlix::runtime
