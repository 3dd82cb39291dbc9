// eventreport.cpp - building, mailing and scheduling the event reports.
#include "runtime/eventreport.h"

#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/dates.h"
#include "storage/mailbase.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/msgs.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vorlix::runtime {
namespace {

using storage::FormatText;
using storage::TDateTime;
using storage::TEventReport;

constexpr const char* kCRLF = "\r\n";
// Date-times count in days, so a difference times 1,440 is in minutes: 0.0625 of a day is 90
// minutes.
constexpr double kMinutesPerDay = 1440.0;
// Next due times further back than this (some 27,000 years) are not a schedule: the advance
// starts from now.
constexpr double kFarestOverdue = 1e7;

// One report is built and mailed at a time, so two callers never mail the same lines.
std::mutex g_sendingLock;

// The lines of a text, without their line ends (CR LF or LF); nothing after a last line end.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a further '\n', end is npos and substr takes all that is left as the last line.
        // An empty line between two others is kept as an empty string.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The date and time a report-file line begins with (the text before the first "|"); none when
// it cannot be read.
std::optional<TDateTime> LineTime(std::string_view line) {
    try {
        // A line without "|" is parsed whole. A result of 0.0 counts as no date, the same as an
        // exception.
        const TDateTime value = storage::ParseDateTimeDMY(line.substr(0, line.find('|')), 0.0);
        if (value != 0.0) {
            return value;
        }
    } catch (const std::exception&) {
        // A date that does not exist: the line shows without one.
    }
    return std::nullopt;
}

// The text after the last "|" (the whole line when it has none).
std::string LineText(std::string_view line) {
    // The last bar counts here, while LineTime stops at the first: "date|x|text" gives "text", and
    // the field between is not shown.
    const std::size_t bar = line.rfind('|');
    return std::string(bar == std::string_view::npos ? line : line.substr(bar + 1));
}

// Expects a single kind, as ReportTextKind returns it, so rkList is what reaches the default case.
// The period starts at the record's last-sent time, so the title has to be built before SendReport
// overwrites that field.
std::string TitleLine(const TEventReport& report, std::uint32_t kind, std::string_view objectName,
                      TDateTime now) {
    const std::string name(objectName);
    if (kind == rkDialup) {
        return FormatText(kDialupReportTitle, storage::FormatDateDMY(report.m_LastSent).c_str(),
                          storage::FormatDateDMY(now).c_str());
    }
    const std::string from = storage::FormatLocalDate(report.m_LastSent);
    const std::string to = storage::FormatLocalDate(now);
    switch (kind) {
    case rkBarring:
        return FormatText(kBarringReportTitle, from.c_str(), to.c_str());
    case rkDelivery:
        return FormatText(kDeliveryReportTitle, from.c_str(), to.c_str());
    case rkArchive:
        return FormatText(kArchiveReportTitle, name.c_str(), from.c_str(), to.c_str());
    default:
        return FormatText(kListReportTitle, name.c_str(), from.c_str(), to.c_str());
    }
}

// The title must stay the first line of the text, because MailReport takes that line as the
// subject.
std::string PlainList(const std::string& title, const std::vector<std::string>& fileLines) {
    std::string text = title + kCRLF + kCRLF;
    for (const std::string& line : fileLines) {
        const std::optional<TDateTime> when = LineTime(line);
        text += (when ? storage::FormatLocalDateTime(*when) : std::string()) + " : " +
                LineText(line) + kCRLF;
    }
    return text;
}

// The dial-up file holds a line per connection (its reason) and a line holding "@" per
// disconnection; a disconnection counts from the connection before it.
std::string ConnectionList(const std::string& title, const std::vector<std::string>& fileLines) {
    std::string text = title + kCRLF + kCRLF;
    std::optional<TDateTime> connected;
    std::string reason;
    double totalMinutes = 0.0;
    for (const std::string& line : fileLines) {
        if (line.find('@') != std::string::npos && connected) {
            const std::optional<TDateTime> disconnected = LineTime(line);
            if (!disconnected) {
                // An unreadable end time gives no line and adds nothing to the total; the
                // connection stays open for a later "@" line.
                continue;
            }
            const double minutes = (*disconnected - *connected) * kMinutesPerDay;
            const std::string start =
                storage::FormatDateDMY(*connected) + " " + storage::FormatTimeHMS(*connected);
            // Minutes are rounded for the printed line only; the total adds up the unrounded
            // values.
            text += FormatText(kDialupConnectionLine, start.c_str(),
                               storage::FormatTimeHMS(*disconnected).c_str(),
                               static_cast<int>(std::lround(minutes)), reason.c_str());
            text += kCRLF;
            totalMinutes += minutes;
        } else {
            // A new connection line replaces the one before it, so a connection without a
            // disconnection gets no line and no share of the total.
            connected = LineTime(line);
            reason = LineText(line);
        }
    }
    text += std::string(kDialupRuleLength, '-') + kCRLF;
    // Two connections of 10.6 minutes print as 0011 each, while their sum of 21.2 is cut to 21 and
    // shown as 22. Without any connection the total shows 1.
    text += FormatText(kDialupTotalLine, static_cast<int>(totalMinutes) + 1);
    text += kCRLF;
    return text;
}

// Routes the report's text from the postmaster to the recipient; throws unless every recipient
// got it.
void MailReport(const std::string& recipient, const std::string& text) {
    const std::vector<std::string> lines = SplitLines(text);
    storage::TMessageConfig& settings = storage::MessageConfig();
    auto message = std::make_unique<storage::TMailMessage>();
    message->SetSender(storage::NormaliseAddress("postmaster"));
    message->AddRecipient(recipient);
    message->AddLine("From: " + settings.GetPostmasterAddress());
    message->AddLine("To: " + recipient);
    message->AddLine("Date: " + storage::InternetDateNow());
    message->AddLine("Subject: " + (lines.empty() ? std::string() : lines.front()));
    message->AddLine("");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        message->AddLine(lines[i]);
    }
    const std::vector<std::string> failed = storage::MailServices().RouteMailMessage(*message, 0);
    if (!failed.empty()) {
        std::string names;
        for (const std::string& name : failed) {
            names += (names.empty() ? "" : ", ") + name;
        }
        // This exception is what stops SendReport before it removes the text from the report file
        // and moves the schedule on.
        throw std::runtime_error("the report could not be delivered to " + names);
    }
}

// Returns a reference into the configuration's objects, so use it only inside a WithObjects
// callback. Any kind other than barring and delivery gets the dial-up record.
std::shared_ptr<TEventReport>& ServerReport(storage::TConfigObjects& objects, std::uint32_t kind) {
    switch (kind) {
    case rkBarring:
        return objects.m_BarringReport;
    case rkDelivery:
        return objects.m_DeliveryReport;
    default:
        return objects.m_DialupReport;
    }
}

} // namespace

std::uint32_t ReportTextKind(std::uint32_t kinds) {
    // The order of this list is the priority when several bits are set.
    for (const std::uint32_t kind : {rkDialup, rkList, rkArchive, rkDelivery, rkBarring}) {
        if (kinds & kind) {
            return kind;
        }
    }
    return 0;
}

std::string BuildReportText(const TEventReport& report, std::uint32_t kinds,
                            std::string_view objectName, const std::vector<std::string>& fileLines,
                            TDateTime now) {
    const std::uint32_t kind = ReportTextKind(kinds);
    if (kind == 0) {
        return {};
    }
    const std::string title = TitleLine(report, kind, objectName, now);
    return kind == rkDialup ? ConnectionList(title, fileLines) : PlainList(title, fileLines);
}

bool BuildReportText(const TEventReport& report, std::uint32_t kinds, std::string_view objectName,
                     std::string& text) {
    std::string fileText;
    // Cleared before the read, so the caller never keeps an old text when there is no file or the
    // read throws.
    text.clear();
    if (!ReadReportFile(kinds, objectName, fileText)) {
        return false;
    }
    text = BuildReportText(report, kinds, objectName, SplitLines(fileText), storage::Now());
    return true;
}

TDateTime AdvanceReportSchedule(TDateTime nextDue, std::int32_t period, TDateTime now) {
    if (now <= nextDue) {
        return nextDue;
    }
    const double step = period < 1 ? 1.0 : static_cast<double>(period);
    // A due time that is not finite or lies too far back cannot be stepped forward sensibly, so
    // the next report is due one period from now and takes its time of day from now.
    if (!std::isfinite(nextDue) || now - nextDue > kFarestOverdue) {
        return now + step;
    }
    // With nextDue 100.25, a period of 7 and now 120.5, 20.25 / 7 holds 2 whole periods; one more
    // makes 3, so the result is 121.25 and the .25 time of day is kept.
    TDateTime next = nextDue + (std::floor((now - nextDue) / step) + 1.0) * step;
    while (next <= now) {
        next += step; // what the rounding of the line above may have left
    }
    return next;
}

void SendReport(TEventReport& report, std::uint32_t kinds, std::string_view objectName) {
    // Returns with the schedule untouched, so a due report without a recipient stays due.
    if (storage::Trim(report.m_Recipient).empty()) {
        return;
    }
    try {
        // Held from the read of the file to its trimming. Being inside the try block, it is
        // released before the handler below logs the failure.
        std::lock_guard sending(g_sendingLock);
        // One reading of the clock serves the title, the schedule and the last-sent time, so the
        // next report's period begins where this one ends.
        const TDateTime now = storage::Now();
        std::string fileText;
        if (ReadReportFile(kinds, objectName, fileText)) {
            const std::string text =
                BuildReportText(report, kinds, objectName, SplitLines(fileText), now);
            if (!text.empty()) {
                MailReport(report.m_Recipient, text);
                // Must follow MailReport, which returns only after full delivery. The text as read
                // is passed along because the file may have grown since.
                RemoveMailedReportText(kinds, objectName, fileText);
            }
        }
        // Reached without mailing too, when there is no file or no text, so a period without
        // events still moves the schedule on.
        report.m_NextDue = AdvanceReportSchedule(report.m_NextDue, report.m_Period, now);
        report.m_LastSent = now;
        if (storage::TConfig* config = ServerConfig()) {
            config->MarkChanged();
        }
    } catch (const std::exception& e) {
        // The exception ends here; a caller can tell a failed send only by the unchanged times in
        // the record.
        LogException(e, FormatText(kReportingPlace, static_cast<int>(kinds),
                                   std::string(objectName).c_str()));
    }
}

void SendDueServerReports(storage::TConfig& config) {
    for (const std::uint32_t kind : {rkDialup, rkBarring, rkDelivery}) {
        // The record is the configuration's: sent as a copy, its new schedule written back.
        const std::optional<TEventReport> due =
            config.WithObjects([kind](storage::TConfigObjects& objects) {
                const std::shared_ptr<TEventReport>& record = ServerReport(objects, kind);
                return record && record->m_Enabled && storage::Now() > record->m_NextDue
                           ? std::optional<TEventReport>(*record)
                           : std::nullopt;
            });
        if (!due) {
            continue;
        }
        // Sending works on a second copy, outside the WithObjects call, and due keeps the old
        // times for the comparison below.
        TEventReport sent = *due;
        SendReport(sent, kind, "");
        // Exact comparison is enough: SendReport either leaves both values alone or sets them
        // together.
        if (sent.m_LastSent == due->m_LastSent && sent.m_NextDue == due->m_NextDue) {
            continue; // not sent: tried again at the next pass
        }
        config.WithObjects([&](storage::TConfigObjects& objects) {
            // Looked up again because the record may have been replaced or removed during the
            // send. Only the two times are written, so other settings changed meanwhile are kept.
            if (const std::shared_ptr<TEventReport>& record = ServerReport(objects, kind)) {
                record->m_LastSent = sent.m_LastSent;
                record->m_NextDue = sent.m_NextDue;
            }
        });
        // SendReport marked the configuration before these times were in its record, so it is
        // marked again now that they are.
        config.MarkChanged();
    }
}

} // namespace vorlix::runtime
