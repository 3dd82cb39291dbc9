// trayctl.h - TTrayIconControl, the tray-control thread. It lets the companion programs (the
// launchers, the control-panel applet, the pre-installation check) reach the running server
// by signalling three named events: "Vorlix!TrayIcon" shows the tray icon (or applies a
// pending icon), "Vorlix!Console" opens the console, "Vorlix!ShutDown" closes the server
// without questions. The thread only waits; every action runs on the main thread through the
// synchronised call. Only the server's own user and root can signal (platform/sync.h).
//
// The thread runs from construction to destruction; destruction stops it and removes the
// events. When the events cannot be made the thread logs why and ends; the server runs on.
// This header does not include Qt.
#pragma once

#include "platform/sync.h"

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vorlix::runtime {

inline constexpr const char* kTrayIconEventName = "Vorlix!TrayIcon";
inline constexpr const char* kConsoleEventName = "Vorlix!Console";
inline constexpr const char* kShutDownEventName = "Vorlix!ShutDown";

class TTrayIconControl {
public:
    // The actions, run on the main thread. ShowIcon gets the pending icon resource name, or
    // an empty text when none is pending (then the tray icon is put back).
    struct TActions {
        std::function<void(const std::string& pendingIcon)> showIcon;
        std::function<void()> openConsole;
        std::function<void()> shutDown;
    };

    explicit TTrayIconControl(TActions actions);
    ~TTrayIconControl();
    TTrayIconControl(const TTrayIconControl&) = delete;
    TTrayIconControl& operator=(const TTrayIconControl&) = delete;

    // Any thread: makes the icon resource name pending and signals the tray event. The
    // event is set rather than pulsed, so the request is never lost while the thread is busy.
    void SetIcon(const std::string& name);

    // True once the three events exist and the thread waits on them; false again when it
    // has ended.
    bool Listening() const { return m_listening.load(); }
    // True when the thread has ended (stopped, or the events could not be made).
    bool Ended() const { return m_ended.load(); }

private:
    void Execute();
    void RunAction(int index);

    TActions m_actions;
    std::mutex m_lock;
    std::string m_pendingIcon;
    platform::TEvent* m_trayEvent = nullptr; // while the thread holds the events
    platform::TEvent m_stop{true, false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

} // namespace vorlix::runtime
