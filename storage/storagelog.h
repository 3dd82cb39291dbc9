// storagelog.h - how storage units write to the program-wide log without depending on the
// runtime: the runtime installs its log call (runtime::LogEvent has the same shape) at
// start-up; until then, and in tests that install nothing, log lines are dropped.
// Any thread may log; installing the sink is atomic.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorlix::storage {

// The log classes storage units write with: the program-wide log's bits "Mail Routers",
// "Summary", "Errors", "Alerts" and "System Information" (runtime/logging.cpp checks that they
// agree).
inline constexpr std::uint32_t kStorageLogMailRouters = 0x80;
inline constexpr std::uint32_t kStorageLogSummary = 0x800;
inline constexpr std::uint32_t kStorageLogErrors = 0x4000;
inline constexpr std::uint32_t kStorageLogAlerts = 0x8000;
inline constexpr std::uint32_t kStorageLogSystemInformation = 0x10000;

using TStorageLogSink = void (*)(std::uint32_t classes, std::uint32_t channel,
                                 std::string_view text);

void SetStorageLogSink(TStorageLogSink sink);

// LogEvent(classes, channel, text) through the installed sink.
void StorageLogEvent(std::uint32_t classes, std::uint32_t channel, std::string_view text);
// "EXCEPTION (%s) @ %s" with the classes Errors and Alerts on channel 0.
void StorageLogException(std::string_view message, std::string_view place);
// Something the administrator must hear of at once (a damaged file set aside, a backup loaded
// in its place, a database that cannot be written): an alert in the log and a line on standard
// error.
void StorageAnnounce(std::string_view text);

} // namespace vorlix::storage
