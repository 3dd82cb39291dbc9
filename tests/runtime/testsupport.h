// testsupport.h - shared helpers of the runtime suites: a temporary folder that removes itself,
// a manual clock installed for the test's life in a fixed time zone, reading a file whole, and
// waiting for a condition that another thread brings about.
#pragma once

#include "platform/clock.h"
#include "tests/support/tempfolder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace vorlix::testing {

using testsupport::TTempFolder;

// Polls a condition every 2 ms for up to the limit; whether it came true.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A date and time in UTC, with TZ set to UTC so that local time is the same.
inline std::chrono::system_clock::time_point UtcTime(int year, int month, int day, int hour = 0,
                                                     int minute = 0, int second = 0) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&parts));
}

// Installs a manual clock (in UTC) for its life. It also counts how often one watched thread
// reads the steady time, so that a test can tell when a thread that waits in slices has
// compared the time as it stands now, rather than sleeping and hoping it has.
class TClockScope {
public:
    explicit TClockScope(std::chrono::system_clock::time_point start) : m_clock(start) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        platform::SetClockForTest(&m_clock);
    }
    ~TClockScope() { platform::SetClockForTest(nullptr); }
    platform::ManualClock& Clock() { return m_clock.manual; }

    // The thread whose readings are counted; typically a session's, set from its own body.
    void Watch(std::thread::id thread = std::this_thread::get_id()) { m_clock.watched = thread; }
    // Waits until the watched thread has read the steady time twice since the call: the second
    // reading comes after a whole pass that compared the time as it was at the call. False
    // when that does not happen within 10 seconds (the wait ended, for instance).
    bool WaitForWatchedThreadToLook() {
        const std::uint64_t start = m_clock.reads.load();
        return Eventually([&] { return m_clock.reads.load() >= start + 2; });
    }

private:
    struct TWatchedClock final : platform::Clock {
        explicit TWatchedClock(std::chrono::system_clock::time_point start) : manual(start) {}
        std::chrono::system_clock::time_point Now() const override { return manual.Now(); }
        std::chrono::steady_clock::time_point Steady() const override {
            // Counted before reading: a reading counted after a test's Advance sees its time.
            if (std::this_thread::get_id() == watched.load()) {
                ++reads;
            }
            return manual.Steady();
        }
        platform::ManualClock manual;
        std::atomic<std::thread::id> watched{};
        mutable std::atomic<std::uint64_t> reads{0};
    };
    TWatchedClock m_clock;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Sets a file's modification time.
inline void SetFileTime(const std::string& path, std::chrono::system_clock::time_point when) {
    const auto fileTime = std::chrono::file_clock::from_sys(when);
    std::filesystem::last_write_time(path, fileTime);
}

} // namespace vorlix::testing
