// signals.cpp - the self-pipe between signal handlers and the Qt main loop.
#include "platform/ui/signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vorlix::platform::ui {
namespace {

// Takes signals out of handler context through a pipe. OnSignal finds the write end in g_writeEnd,
// since a handler gets no context argument; the notifier then wakes the event loop, and Drain
// passes each byte to the callback. Impl owns the pipe, the notifier and the replaced handlers,
// and its destructor undoes a complete or a half-finished set-up.
std::atomic<int> g_writeEnd{-1};
std::atomic<bool> g_watching{false};

extern "C" void OnSignal(int signo) {
    // write may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const int fd = g_writeEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        // A full pipe means the main thread has plenty to read already; dropping is harmless.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

[[noreturn]] void ThrowLastError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

struct TSignalWatcher::Impl {
    int pipe[2] = {-1, -1};
    std::vector<std::pair<int, struct sigaction>> previous;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(int)> onSignal;

    ~Impl() {
        // Newest first matters for a signal listed twice: its second entry holds OnSignal, its
        // first the original handler, which must be the last one put back.
        for (auto it = previous.rbegin(); it != previous.rend(); ++it) {
            ::sigaction(it->first, &it->second, nullptr);
        }
        g_writeEnd.store(-1);
        notifier.reset();
        for (int fd : pipe) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void Drain() {
        unsigned char buffer[64];
        // The pipe is non-blocking, so read fails once it is empty and ends the loop instead of
        // stalling the main thread.
        for (;;) {
            const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            for (ssize_t i = 0; i < got; ++i) {
                if (onSignal) {
                    onSignal(buffer[i]);
                }
            }
        }
    }
};

TSignalWatcher::TSignalWatcher(const std::vector<int>& signalNumbers,
                               std::function<void(int)> onSignal)
    : m_impl(std::make_unique<Impl>()) {
    if (g_watching.exchange(true)) {
        throw std::logic_error("TSignalWatcher: a watcher exists already");
    }
    try {
        m_impl->onSignal = std::move(onSignal);
        if (::pipe2(m_impl->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            ThrowLastError("pipe2(signal pipe)");
        }
        g_writeEnd.store(m_impl->pipe[1]);
        m_impl->notifier =
            std::make_unique<QSocketNotifier>(m_impl->pipe[0], QSocketNotifier::Read);
        Impl* impl = m_impl.get();
        QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated,
                         [impl] { impl->Drain(); });
        // Handlers go in last, when the pipe and the notifier are ready to take a signal that
        // arrives at once.
        for (int signo : signalNumbers) {
            struct sigaction action {};
            action.sa_handler = OnSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            struct sigaction old {};
            if (::sigaction(signo, &action, &old) != 0) {
                ThrowLastError("sigaction");
            }
            m_impl->previous.emplace_back(signo, old);
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the handlers already
        // replaced are put back here.
        m_impl.reset();
        g_watching.store(false);
        throw;
    }
}

TSignalWatcher::~TSignalWatcher() {
    m_impl.reset();
    g_watching.store(false);
}

} // namespace vorlix::platform::ui
