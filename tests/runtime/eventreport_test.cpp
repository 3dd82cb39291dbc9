// eventreport_test.cpp - event reports: their texts from fixture report files, the schedule's
// advance, and mailing through a recording mail service on a temporary database: what the
// message holds, what leaves the report file (and what stays), failures, and the configuration's
// records (the server's three and a list's own) sent without their locks held.
#include "runtime/eventreport.h"

#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configmailslot.h"
#include "storage/configqueries.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "storage/reporthooks.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <vector>

namespace vorlix::runtime {
namespace {

using storage::EncodeDate;
using storage::EncodeTime;
using storage::TDateTime;
using storage::TEventReport;
using testing::UtcTime;

constexpr const char* kRecipient = "admin@example.com";

std::vector<std::string> Lines(const platform::TStrings& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.GetCount(); ++i) {
        lines.push_back(list.Get(i));
    }
    return lines;
}

// Splits at CR LF and drops the separators. Whatever follows the last CR LF counts as a failure:
// "a\r\nb" leaves start at 3 with a size of 4. An empty text gives no lines.
std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
    return lines;
}

// The defaults describe an enabled weekly report that was never sent or scheduled. Times are in
// days, so the tests can write "a quarter of a day ago" as now - 0.25.
TEventReport Report(TDateTime lastSent = 0.0, TDateTime nextDue = 0.0, std::int32_t period = 7) {
    TEventReport report;
    report.m_Enabled = true;
    report.m_LastSent = lastSent;
    report.m_NextDue = nextDue;
    report.m_Period = period;
    report.m_Recipient = kRecipient;
    return report;
}

// ---- texts --------------------------------------------------------------------------------------

TEST(ReportText, KindOfTheTextIsTheFirstOfDialupListsArchivesDeliveryBarring) {
    struct Case {
        std::uint32_t kinds;
        std::uint32_t want;
    };
    // When several bits are set, the kind that comes first in the order of the test's name wins,
    // whatever the numeric order of the request: 0x18 holds archive and list and gives list. Bit
    // 0x4 names no text, so alone it gives 0.
    const Case cases[] = {
        {0x1, rkBarring}, {0x2, rkDelivery}, {0x3, rkDelivery}, {0x8, rkArchive}, {0x18, rkList},
        {0x10, rkList},   {0x21, rkDialup},  {0x3F, rkDialup},  {0x4, 0},         {0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        EXPECT_EQ(ReportTextKind(c.kinds), c.want);
    }
}

class ReportTextTest : public ::testing::Test {
protected:
    // The date formats are process-wide settings, so they are set again for each test and none
    // depends on what another left behind.
    ReportTextTest() : m_clock(UtcTime(2026, 3, 10, 9, 0, 0)) {
        storage::SetLocalFormats("dd/mm/yyyy", "hh:nn:ss");
    }
    testing::TClockScope m_clock;
    const TDateTime m_now = EncodeDate(2026, 3, 10) + EncodeTime(9, 0, 0, 0);
    // Exactly seven days before m_now. These two values supply the "03/03/2026 - 10/03/2026" range
    // that the titles show.
    const TDateTime m_lastSent = EncodeDate(2026, 3, 3) + EncodeTime(9, 0, 0, 0);
};

TEST_F(ReportTextTest, ConnectionListRoundsEachConnectionAndCountsTheTotalAsTheSystemDoes) {
    struct Case {
        const char* name;
        std::vector<std::string> file;
        std::vector<std::string> connections;
        const char* total;
    };
    // The lines round each connection to the nearest minute, while the total adds up the unrounded
    // times, drops the fraction and adds one. For 30 min 20 s the line says 0030 and the total is
    // 30 + 1 = 31; for 29.5 minutes the line rounds up to 0030 and the total is 29 + 1 = 30. With
    // no complete pair the sum is 0, so the total still reads 1. A connection that has no
    // disconnection after it is not listed.
    const Case cases[] = {
        {"one connection of half an hour and 20 s",
         {"09/03/2026 10:00:00|Scheduled Dialup", "09/03/2026 10:30:20|@ disconnect"},
         {"09/03/2026 10:00:00 - 10:30:20 (0030 mins) : Scheduled Dialup"},
         "Total Online Time: 31 minutes"},
        {"two of 10 min 20 s: 20.67 minutes, the fraction dropped, plus one",
         {"09/03/2026 10:00:00|Initiated by Console", "09/03/2026 10:10:20|@ disconnect",
          "09/03/2026 12:00:00|Connection Detected", "09/03/2026 12:10:20|@ disconnect"},
         {"09/03/2026 10:00:00 - 10:10:20 (0010 mins) : Initiated by Console",
          "09/03/2026 12:00:00 - 12:10:20 (0010 mins) : Connection Detected"},
         "Total Online Time: 21 minutes"},
        {"a disconnection without a connection before it counts nothing",
         {"09/03/2026 09:00:00|@ disconnect", "09/03/2026 10:00:00|Scheduled Dialup"},
         {},
         "Total Online Time: 1 minutes"},
        {"the reason is the text after the last bar; 29.5 minutes round up",
         {"09/03/2026 23:50:00|a|b|Dial on Demand", "10/03/2026 00:19:30|@ disconnect"},
         {"09/03/2026 23:50:00 - 00:19:30 (0030 mins) : Dial on Demand"},
         "Total Online Time: 30 minutes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text is put together in the order of the report: title, empty line,
        // connections, a rule of 73 dashes, total. The cases therefore spell out just the parts
        // that vary.
        std::vector<std::string> want = {"Dialup Report for 03/03/2026 - 10/03/2026", ""};
        want.insert(want.end(), c.connections.begin(), c.connections.end());
        want.push_back(std::string(73, '-'));
        want.push_back(c.total);
        EXPECT_EQ(TextLines(BuildReportText(Report(m_lastSent), rkDialup, "", c.file, m_now)),
                  want);
    }
}

TEST_F(ReportTextTest, PlainListsShowLocalDatesAndTheTextAfterTheLastBar) {
    // The last two lines are malformed on purpose. An impossible date or a missing bar empties the
    // date column, but the text is kept, so an entry is not lost from the report because its stamp
    // cannot be read.
    const std::vector<std::string> file = {
        "03/03/2026 10:15:00|Sender spam@bad.example barred",
        "04/03/2026 11:00:05|x|joined: carol@example.com",
        "31/02/2026 10:00:00|a date that does not exist",
        "no bar at all",
    };
    const std::vector<std::string> body = {
        "",
        "03/03/2026 10:15:00 : Sender spam@bad.example barred",
        "04/03/2026 11:00:05 : joined: carol@example.com",
        " : a date that does not exist",
        " : no bar at all",
    };
    struct Case {
        std::uint32_t kinds;
        const char* title;
    };
    // The object name "docs" is passed for all four kinds but appears only in the archive and list
    // titles. The last row sets both bits and gets the list title, the same precedence that
    // ReportTextKind applies.
    const Case cases[] = {
        {rkBarring, "Mail Barring Report for 03/03/2026 - 10/03/2026"},
        {rkDelivery, "Delivery Failures for 03/03/2026 - 10/03/2026"},
        {rkArchive, "Archive Requests for docs (03/03/2026 - 10/03/2026)"},
        {rkArchive | rkList, "Mailing List Subscriptions for docs (03/03/2026 - 10/03/2026)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        std::vector<std::string> want = {c.title};
        want.insert(want.end(), body.begin(), body.end());
        EXPECT_EQ(TextLines(BuildReportText(Report(m_lastSent), c.kinds, "docs", file, m_now)),
                  want);
    }
    // The local formats are the configuration's.
    storage::SetLocalFormats("yyyy-mm-dd", "hh:nn");
    // The report file keeps its fixed day/month/year form; just the shown text follows the local
    // formats. With "hh:nn" the seconds of 10:15:00 disappear, and the title dates change along
    // with the lines.
    EXPECT_EQ(TextLines(BuildReportText(Report(m_lastSent), rkBarring, "", {file[0]}, m_now)),
              (std::vector<std::string>{"Mail Barring Report for 2026-03-03 - 2026-03-10", "",
                                        "2026-03-03 10:15 : Sender spam@bad.example barred"}));
    // The formats are global, so the usual ones are put back before going on.
    storage::SetLocalFormats("dd/mm/yyyy", "hh:nn:ss");
    EXPECT_EQ(BuildReportText(Report(m_lastSent), 0x4, "", file, m_now), "")
        << "kind bits that name no report";
}

TEST(ReportSchedule, MovesByWholePeriodsUntilAfterNow) {
    const TDateTime now = EncodeDate(2026, 3, 10) + EncodeTime(9, 0, 0, 0);
    struct Case {
        const char* name;
        TDateTime nextDue;
        std::int32_t period;
        TDateTime want;
    };
    // Whole periods are added until the result is later than now. Twenty days overdue with period
    // 7 gives -20 + 21 = +1. Exactly 7 days overdue first lands on now itself, which is not later,
    // so a second period is added. The time of day is kept throughout: a bare 06:00 ends on 11
    // March because 06:00 on the 10th has already passed at 09:00.
    const Case cases[] = {
        {"20 days overdue, period 7: three periods", now - 20, 7, now + 1},
        {"not due yet: unchanged", now + 0.5, 7, now + 0.5},
        {"due this very moment: unchanged", now, 7, now},
        {"exactly one period overdue: two periods", now - 7, 7, now + 7},
        {"a period of 0 counts as one day", now - 2.25, 0, now + 0.75},
        {"a negative period too", now - 0.5, -3, now + 0.5},
        {"never scheduled: keeps its time of day", EncodeTime(6, 0, 0, 0), 1,
         EncodeDate(2026, 3, 11) + EncodeTime(6, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tolerance is in days, so 1e-6 is a little under a tenth of a second. It absorbs the
        // rounding of the floating-point sums.
        EXPECT_NEAR(AdvanceReportSchedule(c.nextDue, c.period, now), c.want, 1e-6);
    }
    // Dates that are no schedule still end after now, and the advance ends.
    for (const TDateTime broken : {-std::numeric_limits<double>::infinity(), -1e300,
                                   std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(broken);
        EXPECT_GT(AdvanceReportSchedule(broken, 1, now), now);
    }
}

// ---- mailing ------------------------------------------------------------------------------------

// Records every routed message; fails the recipients it is told to; runs a hook mid-routing.
class TRecordingMailServices final : public storage::TMailServices {
public:
    // Holds copies of the message's parts, so the tests can inspect them after SendReport has
    // returned, whatever became of the message.
    struct TRouted {
        std::string sender;
        std::vector<std::string> recipients;
        std::vector<std::string> header;
        std::vector<std::string> body;
        int depth = -1;
    };
    std::vector<std::string> RouteMailMessage(storage::TMailMessage& message, int depth) override {
        // The message is recorded before the hook runs and before failures are returned, so an
        // attempt that fails is still counted in routed.
        routed.push_back({message.GetSender(), Lines(message.GetRecipients()),
                          Lines(message.GetHeaderLines()), Lines(message.GetBodyLines()), depth});
        if (whileRouting) {
            whileRouting();
        }
        // The same list is returned for every message until the test changes it. An empty list
        // means that delivery succeeded.
        return failing;
    }
    std::vector<TRouted> routed;
    std::vector<std::string> failing;
    std::function<void()> whileRouting;
};

class EventReportTest : public ::testing::Test {
protected:
    // Sets up the global state that the report code reads: configuration, database folder, mail
    // service, report sender and clock. A test can then call SendReport directly, or go through
    // SendDueServerReports or a list's RunDueReport, and find its files below the temporary
    // database.
    EventReportTest() : m_clock(UtcTime(2026, 3, 10, 9, 0, 0)) {
        ResetLogForTest();
        SetConfigurationLoaded(true);
        storage::SetLocalFormats("dd/mm/yyyy", "hh:nn:ss");
        m_config = std::make_unique<storage::TConfig>(m_db.Path(), testsupport::QuietEnvironment());
        // The host name becomes the domain of the postmaster address, and the server name becomes
        // the display name in the From line.
        m_config->ChangeSettings([](storage::TServerSettings& s) {
            s.m_LocalHost = "mail.example.org";
            s.m_ServerName = "Example Office";
        });
        storage::InstallConfigMessageConfig(*m_config);
        SetServerConfig(m_config.get());
        SetDatabaseFolder(m_db.Path());
        SetReportEnabledCheck([](std::uint32_t, const std::string&) { return true; });
        storage::SetMailServices(&m_mail);
        // A list reaches SendReport through this hook instead of calling it directly, so
        // RunDueReport needs it installed.
        storage::SetReportSender(&SendReport);
    }
    ~EventReportTest() override {
        // The global pointers are cleared before the objects they point to go away. m_config is
        // released by hand after that and before m_db, whose folder it was opened on.
        storage::SetReportSender(nullptr);
        storage::SetMailServices(nullptr);
        SetDatabaseFolder("");
        SetServerConfig(nullptr);
        storage::UninstallConfigMessageConfig();
        m_config.reset();
        ResetLogForTest();
    }

    // Entries logged since the test began (texts without classes and channel).
    std::vector<std::string> Logged() {
        std::vector<TLogRingEntry> entries;
        ReadLogRing(m_logNext, entries);
        for (const TLogRingEntry& entry : entries) {
            // Drops a prefix of fixed width. A shorter entry would make substr throw and so fail
            // the test.
            m_logged.push_back(entry.text.substr(18));
        }
        return m_logged;
    }

    testing::TClockScope m_clock;
    // The same moment as the fixture's clock, written as a date number. The two must be changed
    // together, because the tests compare the stored times with this value.
    const TDateTime m_now = EncodeDate(2026, 3, 10) + EncodeTime(9, 0, 0, 0);
    testsupport::TTempDatabase m_db;
    std::unique_ptr<storage::TConfig> m_config;
    TRecordingMailServices m_mail;
    std::uint64_t m_logNext = LogRingNextSequence();
    std::vector<std::string> m_logged;
};

TEST_F(EventReportTest, AReportIsMailedFromThePostmasterAndItsLinesLeaveTheFile) {
    m_db.Write("reports\\barring", "03/03/2026 10:15:00|Sender spam@bad.example barred\r\n"
                                   "04/03/2026 11:00:05|Recipient x@y.example barred\r\n");
    // Saving clears the changed mark, so the check of Saved() at the end can be put down to
    // SendReport alone.
    m_config->Save();
    // Sent 7 days ago and due a quarter of a day ago. One period of 7 days gives the new due time,
    // -0.25 + 7 = 6.75 days from now.
    TEventReport report = Report(m_now - 7, m_now - 0.25);
    SendReport(report, rkBarring, "");

    ASSERT_EQ(m_mail.routed.size(), 1u);
    // The title line of the report text has moved into the Subject and is missing from the body.
    // The empty line that followed it in the text is still there, so the body starts with two
    // empty lines: the header's end and this one.
    const auto& message = m_mail.routed.front();
    EXPECT_EQ(message.sender, "postmaster@mail.example.org");
    EXPECT_EQ(message.recipients, std::vector<std::string>{kRecipient});
    EXPECT_EQ(message.depth, 0);
    EXPECT_EQ(message.header, (std::vector<std::string>{
                                  "From: Example Office <postmaster@mail.example.org>",
                                  "To: admin@example.com", "Date: Tue, 10 Mar 2026 09:00:00 +0000",
                                  "Subject: Mail Barring Report for 03/03/2026 - 10/03/2026"}));
    // The empty line that ends the header, then the text after its title line.
    EXPECT_EQ(message.body, (std::vector<std::string>{
                                "",
                                "",
                                "03/03/2026 10:15:00 : Sender spam@bad.example barred",
                                "04/03/2026 11:00:05 : Recipient x@y.example barred",
                            }));
    EXPECT_FALSE(m_db.Exists("reports\\barring")) << "the next report starts empty";
    EXPECT_DOUBLE_EQ(report.m_LastSent, m_now);
    EXPECT_NEAR(report.m_NextDue, m_now + 6.75, 1e-6);
    EXPECT_FALSE(m_config->Saved()) << "the configuration is marked changed";
}

TEST_F(EventReportTest, WithoutAFileNothingIsMailedButTheScheduleMoves) {
    m_config->Save();
    // Three periods are needed here, -20 + 21 = +1 day. An absent file counts as a report with
    // nothing to say, so the schedule moves and the configuration is marked changed just as after
    // a mailing.
    TEventReport report = Report(m_now - 27, m_now - 20);
    SendReport(report, rkDelivery, "");
    EXPECT_TRUE(m_mail.routed.empty());
    EXPECT_DOUBLE_EQ(report.m_LastSent, m_now);
    EXPECT_NEAR(report.m_NextDue, m_now + 1, 1e-6);
    EXPECT_FALSE(m_config->Saved());
}

TEST_F(EventReportTest, WithoutARecipientNothingHappensAtAll) {
    m_db.Write("reports\\delivery", "03/03/2026 10:15:00|failed\r\n");
    m_config->Save();
    // A recipient of nothing but spaces is treated like an empty one. The report is built anew for
    // each value, so one pass cannot hide a change made by the other.
    for (const char* recipient : {"", "   "}) {
        SCOPED_TRACE(recipient);
        TEventReport report = Report(m_now - 7, m_now - 1);
        report.m_Recipient = recipient;
        SendReport(report, rkDelivery, "");
        EXPECT_TRUE(m_mail.routed.empty());
        EXPECT_DOUBLE_EQ(report.m_NextDue, m_now - 1) << "not even the advance";
        EXPECT_DOUBLE_EQ(report.m_LastSent, m_now - 7);
        // The lines stay in the file, so they are available once a recipient is set.
        EXPECT_TRUE(m_db.Exists("reports\\delivery"));
        EXPECT_TRUE(m_config->Saved());
    }
}

TEST_F(EventReportTest, ALineAddedWhileTheReportIsRoutedStaysForTheNextReport) {
    // The file of a list's report carries the list's name after a tilde, the same name that
    // SendReport and AddReportLine receive.
    m_db.Write("reports\\list~news", "03/03/2026 10:15:00|joined: a@example.com\r\n");
    // Routing the report may itself add a line (a failure it reports, a new member).
    m_mail.whileRouting = [] { AddReportLine(rkList, "news", "joined: b@example.com"); };
    TEventReport report = Report(m_now - 7, m_now - 1);
    SendReport(report, rkList, "news");
    ASSERT_EQ(m_mail.routed.size(), 1u);
    EXPECT_EQ(m_mail.routed[0].body.back(), "03/03/2026 10:15:00 : joined: a@example.com");
    // Just the mailed line has gone. Deleting the whole file after routing would have lost the
    // line for b, and it carries the clock's time because AddReportLine stamps it.
    EXPECT_EQ(m_db.Read("reports\\list~news"), "10/03/2026 09:00:00|joined: b@example.com\r\n");

    // The next report mails that line alone.
    m_mail.whileRouting = nullptr;
    // The same report object is used again, so the second title starts on 10/03, the time the
    // first mailing stored in m_LastSent, and ends seven days later.
    m_clock.Clock().Advance(std::chrono::hours(24 * 7));
    SendReport(report, rkList, "news");
    ASSERT_EQ(m_mail.routed.size(), 2u);
    EXPECT_EQ(m_mail.routed[1].header.back(),
              "Subject: Mailing List Subscriptions for news (10/03/2026 - 17/03/2026)");
    EXPECT_EQ(m_mail.routed[1].body,
              (std::vector<std::string>{"", "", "10/03/2026 09:00:00 : joined: b@example.com"}));
    EXPECT_FALSE(m_db.Exists("reports\\list~news"));
}

TEST_F(EventReportTest, AReportThatDidNotReachEveryRecipientLosesNothingAndIsTriedAgain) {
    const std::string lines = "03/03/2026 10:15:00|Scheduled Dialup\r\n"
                              "03/03/2026 10:30:20|@ disconnect\r\n";
    m_db.Write("reports\\dialup", lines);
    m_config->Save();
    // Returning the recipient from routing is how the mail service reports a failed delivery;
    // nothing is thrown.
    m_mail.failing = {kRecipient};
    TEventReport report = Report(m_now - 7, m_now - 1);
    SendReport(report, rkDialup, "");
    ASSERT_EQ(m_mail.routed.size(), 1u);
    // The file, both times and the saved state must stay exactly as they were. Together they let a
    // later attempt mail the same lines under the same title range.
    EXPECT_EQ(m_db.Read("reports\\dialup"), lines);
    EXPECT_DOUBLE_EQ(report.m_NextDue, m_now - 1) << "still due: the next pass tries again";
    EXPECT_DOUBLE_EQ(report.m_LastSent, m_now - 7);
    EXPECT_TRUE(m_config->Saved());
    const std::vector<std::string> logged = Logged();
    // Calling back() on an empty vector is undefined, so this check has to stop the test first.
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "EXCEPTION (the report could not be delivered to admin@example.com) "
                             "@ Reporting Class:32 Object:");

    // The second attempt uses the untouched report and file. The connection lasted 15 min 20 s,
    // which rounds to 0015, and it stands at index 2 because two empty lines come before it.
    m_mail.failing.clear();
    SendReport(report, rkDialup, "");
    ASSERT_EQ(m_mail.routed.size(), 2u);
    EXPECT_EQ(m_mail.routed[1].body[2], "03/03/2026 10:15:00 - 10:30:20 (0015 mins) : "
                                        "Scheduled Dialup");
    EXPECT_FALSE(m_db.Exists("reports\\dialup"));
}

TEST_F(EventReportTest, TheServersDueReportsAreSentAndTheirSchedulesWrittenBack) {
    m_db.Write("reports\\barring", "03/03/2026 10:15:00|Sender spam@bad.example barred\r\n");
    m_db.Write("reports\\delivery", "03/03/2026 10:15:00|not due: stays\r\n");
    // One report is due, one is enabled but due in 6 days, and one is overdue but switched off.
    // Just the first may be mailed. The records are replaced through WithObjects, the same way
    // they are read back below.
    m_config->WithObjects([&](storage::TConfigObjects& objects) {
        objects.m_BarringReport = std::make_shared<TEventReport>(Report(m_now - 27, m_now - 20));
        objects.m_DeliveryReport = std::make_shared<TEventReport>(Report(m_now - 1, m_now + 6));
        objects.m_DialupReport = std::make_shared<TEventReport>(Report(m_now - 27, m_now - 20));
        objects.m_DialupReport->m_Enabled = false;
    });
    m_config->Save();
    SendDueServerReports(*m_config);

    // The title starts on 11/02/2026, which is 27 days before 10 March, the barring report's last
    // mailing.
    ASSERT_EQ(m_mail.routed.size(), 1u);
    EXPECT_EQ(m_mail.routed[0].header.back(),
              "Subject: Mail Barring Report for 11/02/2026 - 10/03/2026");
    EXPECT_FALSE(m_db.Exists("reports\\barring"));
    EXPECT_TRUE(m_db.Exists("reports\\delivery"));
    m_config->WithObjects([&](storage::TConfigObjects& objects) {
        EXPECT_DOUBLE_EQ(objects.m_BarringReport->m_LastSent, m_now);
        EXPECT_NEAR(objects.m_BarringReport->m_NextDue, m_now + 1, 1e-6);
        EXPECT_NEAR(objects.m_DeliveryReport->m_NextDue, m_now + 6, 1e-6);
        // The dialup report has no file, so the count of messages cannot show that it was skipped.
        // Its unmoved due time does, because a missing file alone would still have advanced the
        // schedule.
        EXPECT_NEAR(objects.m_DialupReport->m_NextDue, m_now - 20, 1e-6) << "not enabled";
    });
    EXPECT_FALSE(m_config->Saved());
}

// A list's report goes out through the installed sender while nothing holds the list's lock:
// routing takes the configuration lock, which comes before it.
TEST_F(EventReportTest, AListsDueReportIsRoutedWithoutTheListsLockAndItsScheduleKept) {
    auto list = std::make_shared<storage::TConfigMailslot>("news");
    list->m_ObjectType = storage::TConfigMailslot::kMailingList;
    // Weekly and one day overdue, so a successful mailing moves the due time to -1 + 7 = 6 days
    // from now.
    list->m_Report = Report(m_now - 7, m_now - 1);
    ASSERT_TRUE(m_config->AddMailslot(list));
    m_db.Write("reports\\list~news", "03/03/2026 10:15:00|joined: a@example.com\r\n");
    // Stays false unless the other thread obtains both locks while the message is still being
    // routed.
    bool lockFree = false;
    // Outlives the routing, so that a lock held by mistake is let go before it is waited for.
    std::future<void> other;
    // The locks are tried from a second thread because the routing thread might itself be the
    // holder. If the list's lock were held, the wait would give up after 10 seconds, routing would
    // return and release it, and the test would fail instead of hanging.
    m_mail.whileRouting = [&] {
        // Another thread takes the configuration lock, then the list's, as the order says.
        other = std::async(std::launch::async, [&] {
            std::lock_guard config(m_config->Lock());
            std::lock_guard slot(list->m_Lock);
        });
        lockFree = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    list->RunDueReport();
    // The helper thread uses the configuration and the list, so it has to finish before the checks
    // and before those objects are destroyed.
    other.wait();
    ASSERT_EQ(m_mail.routed.size(), 1u);
    EXPECT_TRUE(lockFree) << "the list's lock was held while routing";
    // The report is part of the list, so it is read under the list's lock.
    std::lock_guard slot(list->m_Lock);
    EXPECT_DOUBLE_EQ(list->m_Report.m_LastSent, m_now);
    EXPECT_NEAR(list->m_Report.m_NextDue, m_now + 6, 1e-6);
    // A list keeps its schedule in a store of its own, so the change shows in StoreSaved() and not
    // in the configuration's Saved().
    EXPECT_FALSE(list->StoreSaved()) << "the list's own file is due for a write";
}

} // namespace
} // namespace vorlix::runtime
