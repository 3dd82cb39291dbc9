// clock.h - the one source of "now" for the whole server. Schedules, time-outs, expiry and
// reports ask this clock, never the system directly, so that tests can move time by
// installing a replacement (SetClockForTest) and restoring the system clock afterwards.
#pragma once

#include <chrono>
#include <memory>

namespace vorlix::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Universal time.
    virtual std::chrono::system_clock::time_point Now() const = 0;
    // A monotonic reading for measuring intervals (time-outs, idle times).
    virtual std::chrono::steady_clock::time_point Steady() const = 0;
};

// The clock in force. Safe to call from any thread.
const Clock& CurrentClock();

// Shorthands for CurrentClock().Now() / Steady().
std::chrono::system_clock::time_point NowUtc();
std::chrono::steady_clock::time_point NowSteady();

// Offset of local time from UTC, in seconds, in force at the given instant (daylight saving
// included), from the process's time zone (TZ).
long LocalOffsetSeconds(std::chrono::system_clock::time_point at);

// A clock that tests set and advance by hand. Steady time moves with Advance only.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start);
    std::chrono::system_clock::time_point Now() const override;
    std::chrono::steady_clock::time_point Steady() const override;
    void Set(std::chrono::system_clock::time_point to);
    void Advance(std::chrono::nanoseconds by);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Installs a clock for tests; nullptr restores the system clock. The caller keeps the clock
// alive while it is installed.
void SetClockForTest(const Clock* clock);

} // namespace vorlix::platform
