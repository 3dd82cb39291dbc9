// reporthooks.h - how the configuration's records reach the event reports of the runtime
// without depending on it: the runtime installs its report-line writer (runtime::AddReportLine
// has the same shape) and its report sender at start-up; until then, and in tests that
// install nothing, report lines are dropped and no report is sent. Installing is atomic; any
// thread may call.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorlix::storage {

class TEventReport;

// Report kinds (the bits of the report files).
inline constexpr std::uint32_t kReportBarring = 0x1;
inline constexpr std::uint32_t kReportDelivery = 0x2;
inline constexpr std::uint32_t kReportArchive = 0x8;
inline constexpr std::uint32_t kReportSubscriptions = 0x10;
inline constexpr std::uint32_t kReportDialup = 0x20;

using TReportLineSink = void (*)(std::uint32_t kinds, std::string_view objectName,
                                 std::string_view text);
// Mails the report of that kind and object now and moves its schedule (TEventReport.SendReport).
using TReportSender = void (*)(TEventReport& report, std::uint32_t kinds,
                               std::string_view objectName);

void SetReportLineSink(TReportLineSink sink);
void SetReportSender(TReportSender sender);

// AddReportLine(kinds, objectName, text) through the installed sink.
void StorageAddReportLine(std::uint32_t kinds, std::string_view objectName, std::string_view text);
// SendReport through the installed sender; false when none is installed.
bool StorageSendReport(TEventReport& report, std::uint32_t kinds, std::string_view objectName);

} // namespace vorlix::storage
