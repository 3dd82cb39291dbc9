// clock.cpp - system and manual clocks.
#include "clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace vorlix::platform {
namespace {

// Sends each reading of the time through one atomic pointer, which names either the system clock
// or a replacement. The pointer is loaded anew for each reading, so a swap takes effect at the
// next one. Manual clocks keep both their times behind a mutex and may be moved while other
// threads read them.
class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point Now() const override {
        return std::chrono::system_clock::now();
    }
    std::chrono::steady_clock::time_point Steady() const override {
        return std::chrono::steady_clock::now();
    }
};

const SystemClock g_systemClock;
// Never null: it starts at the system clock, and SetClockForTest turns null into that clock, so
// CurrentClock can dereference it untested.
std::atomic<const Clock*> g_clock{&g_systemClock};

} // namespace

const Clock& CurrentClock() {
    return *g_clock.load(std::memory_order_acquire);
}

std::chrono::system_clock::time_point NowUtc() {
    return CurrentClock().Now();
}

std::chrono::steady_clock::time_point NowSteady() {
    return CurrentClock().Steady();
}

long LocalOffsetSeconds(std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    // Positive east of Greenwich: 3600 for a zone one hour ahead of UTC.
    return local.tm_gmtoff;
}

// Held through a shared pointer, so copies of a ManualClock show and move the same time.
struct ManualClock::State {
    mutable std::mutex lock;
    std::chrono::system_clock::time_point now;
    std::chrono::steady_clock::time_point steady;
};

ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : m_state(std::make_shared<State>()) {
    m_state->now = start;
    // Starting a day above zero lets code subtract a shorter interval from an early reading
    // without going below the epoch.
    m_state->steady = std::chrono::steady_clock::time_point{} + std::chrono::hours(24);
}

std::chrono::system_clock::time_point ManualClock::Now() const {
    std::lock_guard guard(m_state->lock);
    return m_state->now;
}

std::chrono::steady_clock::time_point ManualClock::Steady() const {
    std::lock_guard guard(m_state->lock);
    return m_state->steady;
}

void ManualClock::Set(std::chrono::system_clock::time_point to) {
    std::lock_guard guard(m_state->lock);
    m_state->now = to;
}

void ManualClock::Advance(std::chrono::nanoseconds by) {
    std::lock_guard guard(m_state->lock);
    // The casts fit the step to each clock's own tick; a remainder finer than the tick is dropped.
    m_state->now += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    m_state->steady += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
}

void SetClockForTest(const Clock* clock) {
    // The release pairs with the acquire in CurrentClock, so a thread that sees the new pointer
    // also sees the clock fully built.
    g_clock.store(clock ? clock : &g_systemClock, std::memory_order_release);
}

} // namespace vorlix::platform
