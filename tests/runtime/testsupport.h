// testsupport.h - shared helpers of the runtime suites: a temporary folder that removes itself,
// a manual clock installed for the test's life in a fixed time zone, and reading a file whole.
#pragma once

#include "platform/clock.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vorlix::testing {

class TTempFolder {
public:
    TTempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vorlix-rt-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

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

// Installs a manual clock (in UTC) for its life.
class TClockScope {
public:
    explicit TClockScope(std::chrono::system_clock::time_point start) : m_clock(start) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        platform::SetClockForTest(&m_clock);
    }
    ~TClockScope() { platform::SetClockForTest(nullptr); }
    platform::ManualClock& Clock() { return m_clock; }

private:
    platform::ManualClock m_clock;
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
