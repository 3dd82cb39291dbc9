// signals.h - POSIX signals delivered as main-thread events. The handler only writes the
// signal's number into a pipe (async-signal-safe); the main loop reads it and calls the
// program's function on the main thread, where anything may be done. One watcher at a time;
// it needs a TApplication and restores the previous handlers when destroyed.
// This header does not include Qt.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace vorlix::platform::ui {

class TSignalWatcher {
public:
    // Catches the given signals (for example SIGTERM, SIGINT, SIGHUP) from now on. Throws
    // std::system_error when the pipe or a handler cannot be set up, std::logic_error when a
    // watcher exists already.
    TSignalWatcher(const std::vector<int>& signalNumbers, std::function<void(int)> onSignal);
    ~TSignalWatcher();
    TSignalWatcher(const TSignalWatcher&) = delete;
    TSignalWatcher& operator=(const TSignalWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace vorlix::platform::ui
