// eventreport.h - event reports: the summary of one kind of event (mail barring, delivery
// failures, archive requests, list subscriptions, dial-up connections) built from its report
// file (logging.h) and mailed from the postmaster to the report's recipient every so many days.
// The schedule and recipient are the configuration's TEventReport records (storage/configreport.h):
// the server's three in the configuration's objects, one in every mailing list and archive.
//
// What it promises: a report file loses no line. Only the text that was mailed is removed from
// its file, and only once every recipient got the message; lines added while it was routed stay
// for the next report, and a report that could not be mailed removes nothing and keeps its
// schedule, so it is tried again at the next pass. The schedule moves on by whole periods (a
// period below one day counts as one day), so a report due while the server was down is sent
// once and keeps its time of day.
//
// Threads: any thread. Sending takes the process-wide report-sending lock first, then (routing)
// the configuration's and the mailslots' locks; so no caller may hold the configuration lock or
// a mailslot's lock while it sends. The report record passed in belongs to the caller: the
// helpers below copy a configuration's record under its lock, send the copy, and write the new
// schedule back under the lock. Routing goes through the mail-services seam (storage/mailenv.h),
// so this unit does not depend on the mail subsystem. This unit does not include Qt.
#pragma once

#include "storage/configreport.h"
#include "storage/datetime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::storage {
class TConfig;
} // namespace vorlix::storage

namespace vorlix::runtime {

// Title lines by kind; the dates are of the period from the last report to now.
inline constexpr const char* kBarringReportTitle = "Mail Barring Report for %s - %s";
inline constexpr const char* kDeliveryReportTitle = "Delivery Failures for %s - %s";
inline constexpr const char* kArchiveReportTitle = "Archive Requests for %s (%s - %s)";
inline constexpr const char* kListReportTitle = "Mailing List Subscriptions for %s (%s - %s)";
inline constexpr const char* kDialupReportTitle = "Dialup Report for %s - %s";
// The dial-up report's lines and its end.
inline constexpr const char* kDialupConnectionLine = "%s - %s (%04d mins) : %s";
inline constexpr std::size_t kDialupRuleLength = 73;
inline constexpr const char* kDialupTotalLine = "Total Online Time: %d minutes";
// Where a failed report is logged ("Reporting Class:%d Object:%s").
inline constexpr const char* kReportingPlace = "Reporting Class:%d Object:%s";

// The kind whose text a report of these kind bits gets: of dial-up, subscriptions, archive
// requests, delivery failures and barring the first one set (so 0x8 with 0x10 gives the
// subscriptions); 0 when none is set.
std::uint32_t ReportTextKind(std::uint32_t kinds);

// The report's text (lines joined by CR LF) from the lines of its report file, at now. Plain
// list (every kind but dial-up): the title, an empty line, then per file line its date and time
// in the local date-time format, " : " and the text after the last "|". Connection list
// (dial-up): the title, an empty line, one line per connection (a line holding "@" after a
// connection line ends it), 73 dashes and the total online time in minutes with the fraction
// dropped, plus one. A line whose date cannot be read shows an empty date. Empty for kind bits
// that name no report.
std::string BuildReportText(const storage::TEventReport& report, std::uint32_t kinds,
                            std::string_view objectName, const std::vector<std::string>& fileLines,
                            storage::TDateTime now);
// The same from the report file as it stands; false (and an empty text) when there is none.
// Throws when the file cannot be read.
bool BuildReportText(const storage::TEventReport& report, std::uint32_t kinds,
                     std::string_view objectName, std::string& text);

// The next due time moved on by whole periods until it lies after now; unchanged when it does
// already. A period below one day counts as one day.
storage::TDateTime AdvanceReportSchedule(storage::TDateTime nextDue, std::int32_t period,
                                         storage::TDateTime now);

// Mails the report (TEventReport.SendReport). Nothing without a recipient. When the report file
// exists, a message from the postmaster with the text's first line as its subject and the rest
// as its body is routed to the recipient (depth 0) and the mailed text leaves the file. Then the
// schedule moves on, last sent becomes now and the server's configuration is marked changed
// (also when there was no file). A failure is logged at "Reporting Class:%d Object:%s" and
// leaves file and schedule as they were. This is the sender the configuration's records call
// (storage/reporthooks.h).
void SendReport(storage::TEventReport& report, std::uint32_t kinds, std::string_view objectName);

// The server's reports that are due, as the cycle's automatic-mail step sends them after its
// walk over the mailslots (which sends their own reports, TConfigMailslot::RunDueReport): the
// dial-up, barring and delivery-failure reports, each when it is enabled and due.
void SendDueServerReports(storage::TConfig& config);

} // namespace vorlix::runtime
