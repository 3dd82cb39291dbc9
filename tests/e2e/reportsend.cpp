// reportsend.cpp - vorlix-send-reports: mails the server's due event reports of a database that
// vorlix-testdb prepared, as the cycle's automatic-mail step does, with the server's own
// reports and local delivery (the server itself is not running), then prints each server
// report's schedule. A test then reads the delivered report through the real server's POP3.
//
//   vorlix-send-reports DIR [--report KIND=RECIPIENT]... [--overdue DAYS] [--period DAYS]
//
// DIR is the folder that holds the database (as for vorlix-testdb). Each --report enables the
// server report of KIND (barring, delivery or dialup) for RECIPIENT, due DAYS ago (--overdue,
// default 1; a negative number is days ahead) with a period of DAYS (--period, default 7) and last
// sent one period before it was due. Then the due reports are sent and the configuration is saved.
// One line per server report: "KIND enabled=0|1 last-sent=dd/mm/yyyy hh:nn:ss next-due=dd/mm/yyyy
// hh:nn:ss" (local time).
//
// Exit codes: 0 done, 1 a report failed (its logged failure on standard error) or the settings
// could not be made, 2 a bad command line.
#include "runtime/eventreport.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/startup.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/dates.h"
#include "storage/misc.h"
#include "tests/e2e/mailside.h"
#include "tests/e2e/reportkinds.h"
#include "tests/e2e/toolargs.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace vorlix;
using testtools::Number;
using testtools::RunTool;
using testtools::ServerReport;
using testtools::TMailSide;
using testtools::TUsageError;
using testtools::WalkArguments;

constexpr const char* kUsage = "usage: vorlix-send-reports DIR [--report KIND=RECIPIENT]... "
                               "[--overdue DAYS] [--period DAYS]\n"
                               "  KIND: barring, delivery or dialup\n";

struct TOptions {
    std::string dir;
    std::vector<std::pair<std::uint32_t, std::string>> reports; // kind, recipient
    int overdue = 1;
    int period = 7;
};

TOptions ParseArguments(int argc, char** argv) {
    TOptions options;
    options.dir = WalkArguments(argc, argv, [&](std::string_view arg, const auto& value) {
        if (arg == "--report") {
            options.reports.push_back(testtools::ReportKindAndRecipient("--report", value()));
        } else if (arg == "--overdue") {
            options.overdue = Number(value(), "--overdue", INT_MIN);
        } else if (arg == "--period") {
            options.period = Number(value(), "--period", 0);
        } else {
            return false;
        }
        return true;
    });
    if (options.dir.empty())
        throw TUsageError("DIR is missing");
    return options;
}

int Apply(const TOptions& options) {
    const std::string dir = std::filesystem::absolute(options.dir).lexically_normal().string();
    TMailSide mail(runtime::DatabaseFolderOf(dir));
    storage::TConfig& config = mail.Config();
    const storage::TDateTime now = storage::Now();
    config.WithObjects([&](storage::TConfigObjects& objects) {
        for (const auto& [kind, recipient] : options.reports) {
            auto report = std::make_shared<storage::TEventReport>();
            report->m_Enabled = true;
            report->m_Recipient = recipient;
            report->m_Period = options.period;
            report->m_NextDue = now - options.overdue;
            report->m_LastSent = report->m_NextDue - options.period;
            ServerReport(objects, kind) = std::move(report);
        }
    });
    std::uint64_t logged = runtime::LogRingNextSequence();
    runtime::SendDueServerReports(config);

    const int status = testtools::ReportLoggedExceptions("vorlix-send-reports", logged) ? 0 : 1;
    for (const testtools::TReportKind& kind : testtools::kReportKinds) {
        const storage::TEventReport report = config.WithObjects([&](storage::TConfigObjects& o) {
            const auto& record = ServerReport(o, kind.bits);
            return record ? *record : storage::TEventReport();
        });
        std::printf("%s enabled=%d last-sent=%s next-due=%s\n", kind.name, report.m_Enabled ? 1 : 0,
                    storage::FormatDateTimeDMY(report.m_LastSent).c_str(),
                    storage::FormatDateTimeDMY(report.m_NextDue).c_str());
    }
    if (!config.Save())
        throw std::runtime_error("the configuration could not be saved");
    return status;
}

} // namespace

int main(int argc, char** argv) {
    return RunTool("vorlix-send-reports", kUsage,
                   [&] { return Apply(ParseArguments(argc, argv)); });
}
