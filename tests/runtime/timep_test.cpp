// The time client against a small Time Protocol server on loopback (timepeer.py, reached through
// the "time" service's port override), with a recording clock setter in place of the system's
// clock and a manual clock for "now"; rdate reads the same server as a second opinion.
#include "runtime/cycle.h"
#include "runtime/logging.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "runtime/timep.h"
#include "storage/config.h"
#include "storage/configstream.h"
#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/childprocess.h"
#include "tests/support/serviceports.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;
using storage::TDateTime;
using testing::Eventually;
using testing::UtcTime;

// Checks the time client from its arithmetic up to whole runs against a server process. The first
// two tests call the conversion and the message text directly. The others use a fixture that
// starts the server, puts a recording clock setter and a recording mail service in place, and runs
// the client on its own thread. A test queues a reply, starts the client, waits until no socket
// thread is left, and then looks at the times set, the mail and the log. That order matters: the
// reply must be queued before the client connects, and the records are read once the client has
// ended.
TEST(TimeProtocol, TheCountConvertsWithThe2036Wrap) {
    struct Case {
        std::uint32_t count;
        TDateTime expected;
    };
    // A count with the top bit set is read as seconds since 1900, and the small ones as seconds
    // after the 32-bit wrap. So 0xFFFFFFFF gives 06:28:15 on 7 February 2036, zero gives the next
    // second, 06:28:16, and 0x80000000 falls back to January 1968.
    const Case cases[] = {
        {0xE75B4B80u, storage::EncodeDate(2023, 1, 1)},
        {0x00000001u, storage::EncodeDate(2036, 2, 7) + storage::EncodeTime(6, 28, 17, 0)},
        {0x00000000u, storage::EncodeDate(2036, 2, 7) + storage::EncodeTime(6, 28, 16, 0)},
        {0x80000000u, storage::EncodeDate(1968, 1, 20) + storage::EncodeTime(3, 14, 8, 0)},
        {0xFFFFFFFFu, storage::EncodeDate(2036, 2, 7) + storage::EncodeTime(6, 28, 15, 0)},
    };
    for (const Case& c : cases) {
        // A date value counts days, so the tolerance divides a thousandth of a second by the 86400
        // seconds of a day.
        SCOPED_TRACE(c.count);
        // Within a millisecond.
        EXPECT_NEAR(TimeProtocolToDateTime(c.count), c.expected, 0.001 / 86400);
    }
}

TEST(TimeProtocol, TheDifferenceLineCountsWholeDaysAndRoundedMinutes) {
    const TDateTime base = storage::EncodeDate(2023, 1, 1);
    const TDateTime minute = 1.0 / 1440;
    // 25 hours are one whole day and an hour over, and that hour is written as 60 minutes.
    EXPECT_EQ(TimeDifferenceText(base + 25.0 / 24, base),
              "This differs from the system clock by 1 days and 60 minutes.");
    // The same 25 hours in the other direction give the same words: the text carries no sign.
    EXPECT_EQ(TimeDifferenceText(base - 25.0 / 24, base),
              "This differs from the system clock by 1 days and 60 minutes.");
    // The remainder of 1439.7 minutes rounds to 1440, a full day, so it must carry over: 4 days
    // and 0 minutes, not 3 days and 1440 minutes.
    EXPECT_EQ(TimeDifferenceText(base + 3 + 1439.7 * minute, base),
              "This differs from the system clock by 4 days and 0 minutes.");
}

// Records the times the client sets; refuses them on request as a missing capability would.
class TRecordingSetter final : public TClockSetter {
public:
    void SetSystemClock(std::chrono::system_clock::time_point utc) override {
        // The client calls this on its own thread while a test may ask for the list, so both sides
        // take the lock.
        std::lock_guard guard(lock);
        if (refuse) {
            // Thrown before the time is recorded, so a refused change leaves the list empty.
            throw std::system_error(EPERM, std::generic_category(),
                                    "clock_settime(CLOCK_REALTIME)");
        }
        set.push_back(utc);
    }
    std::vector<std::chrono::system_clock::time_point> Set() {
        std::lock_guard guard(lock);
        // Returns a copy, made under the lock, which the caller can go through without holding it.
        return set;
    }
    std::mutex lock;
    bool refuse = false;
    std::vector<std::chrono::system_clock::time_point> set;
};

// Keeps what the client would have mailed. Sender, recipients and lines are copied out during the
// call, so a test does not depend on how long the message object lives.
class TRecordingMail final : public storage::TMailServices {
public:
    std::vector<std::string> RouteMailMessage(storage::TMailMessage& message, int) override {
        std::lock_guard guard(lock);
        platform::TStringList lines;
        message.GetLines(lines);
        TRouted routed{message.GetSender(), {}, {}};
        for (int i = 0; i < message.GetRecipients().Count(); ++i) {
            routed.recipients.push_back(message.GetRecipients().Get(i));
        }
        for (int i = 0; i < lines.Count(); ++i) {
            routed.lines.push_back(lines.Get(i));
        }
        messages.push_back(routed);
        // An empty result, whatever the message; the integer argument plays no part.
        return {};
    }
    struct TRouted {
        std::string sender;
        std::vector<std::string> recipients;
        std::vector<std::string> lines;
    };
    std::size_t Count() {
        std::lock_guard guard(lock);
        return messages.size();
    }
    std::mutex lock;
    std::vector<TRouted> messages;
};

using testsupport::TServicePorts;

// What a client looked like at the end of its run. It is held apart from the client, which is
// handed over to the socket threads and cannot be asked afterwards.
struct TClientResult {
    std::string status;
    int state = 0;
    std::string sessionName;
};

// Runs the real client unchanged and then copies its status into the shared result, while the
// object still exists.
class TCapturingTimeClient final : public TTimeClient {
public:
    TCapturingTimeClient(std::string server, std::shared_ptr<TClientResult> result)
        : TTimeClient(std::move(server)), m_result(std::move(result)) {}

protected:
    void Execute() override {
        // The base run comes first, so the values copied below are the final ones. If it threw,
        // the result would keep its defaults.
        TTimeClient::Execute();
        m_result->status = StatusText();
        m_result->state = StateNumber();
        m_result->sessionName = SessionName();
    }

private:
    std::shared_ptr<TClientResult> m_result;
};

// Everything the client reaches outside itself is replaced here for the life of one test: clock,
// port, clock setter and mail service.
class TimeClientTest : public ::testing::Test {
protected:
    TimeClientTest()
        : m_clock(UtcTime(2023, 1, 1, 0, 0, 30)), m_peer(VORLIX_PYTHON, {VORLIX_TIME_PEER}) {
        ResetLogForTest();
        SetConfigurationLoaded(true);
        SetSocketWaitSliceForTest(10ms);
        // The server's first line must be "PORT " and a number. Until it arrives there is no port
        // for the client to be sent to.
        const auto line = m_peer.ReadLine(30s);
        if (!line || !line->starts_with("PORT ")) {
            // An exception rather than a fatal assertion, which GoogleTest does not allow in a
            // constructor.
            throw std::runtime_error("the time test server did not start");
        }
        // Skips the five characters of "PORT ".
        m_port = line->substr(5);
        m_ports = std::make_unique<TServicePorts>("time=" + m_port);
        SetClockSetter(&m_setter);
        storage::SetMailServices(&m_mail);
        // Taken at the end of the set-up, so that the log is read from this point on.
        m_logNext = LogRingNextSequence();
    }
    ~TimeClientTest() override {
        // Comes first: a client still running could use the setter, the mail service or the clock,
        // which are taken away below and destroyed after this body.
        StopSocketThreads();
        storage::SetMailServices(nullptr);
        SetClockSetter(nullptr);
        SetSocketWaitSliceForTest(0ms);
        SetConfigurationLoaded(false);
        ResetLogForTest();
    }

    // Queues the server's next reply.
    void Reply(const std::string& wanted) {
        // Waiting for "QUEUED" makes sure that the server holds the reply before a client
        // connects. A failed assertion ends only this helper, not the test that called it.
        m_peer.Write(wanted + "\n");
        const auto line = m_peer.ReadLine(10s);
        ASSERT_TRUE(line && *line == "QUEUED");
    }
    // One synchronisation with the server's next reply; waits until the client has ended.
    std::shared_ptr<TClientResult> Sync(const std::string& wanted) {
        Reply(wanted);
        auto result = std::make_shared<TClientResult>();
        // A return of 0 means that no thread was started.
        EXPECT_NE(StartSocketThread(std::make_unique<TCapturingTimeClient>("127.0.0.1", result)),
                  0u);
        // This wait runs on real time, so the manual clock standing still does not stretch it.
        // Once it is over, the result is complete.
        EXPECT_TRUE(Eventually([] { return LiveSocketThreadCount() == 0; }, 20s));
        // The server reports each reply it has sent. The line has to be taken here, or the next
        // Reply would read it where it expects "QUEUED".
        const auto sent = m_peer.ReadLine(10s);
        EXPECT_TRUE(sent && sent->starts_with("SENT ")) << (sent ? *sent : "<nothing>");
        return result;
    }
    // Lines are added to m_log and stay there, so text found by one call is still found by later
    // ones.
    std::vector<std::string> Log() {
        std::vector<TLogRingEntry> entries;
        ReadLogRing(m_logNext, entries);
        for (const TLogRingEntry& entry : entries) {
            // Drops the first 18 characters of the entry, so that tests compare only what follows
            // them. substr throws if an entry is shorter than that.
            m_log.push_back(entry.text.substr(18));
        }
        return m_log;
    }
    bool Logged(const std::string& text) {
        const auto log = Log();
        return std::find(log.begin(), log.end(), text) != log.end();
    }
    bool LoggedStarting(const std::string& prefix) {
        const auto log = Log();
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }
    // Seconds from the given UTC time to the one time set.
    double SetOffsetFrom(std::chrono::system_clock::time_point from) {
        const auto set = m_setter.Set();
        EXPECT_EQ(set.size(), 1u);
        // With nothing set, the huge value fails the caller's range check as well, and front() is
        // not called on an empty list.
        return set.empty() ? 1e9 : std::chrono::duration<double>(set.front() - from).count();
    }

    testing::TClockScope m_clock;
    testsupport::TChildProcess m_peer;
    std::string m_port;
    std::unique_ptr<TServicePorts> m_ports;
    TRecordingSetter m_setter;
    TRecordingMail m_mail;
    std::uint64_t m_logNext = 0;
    std::vector<std::string> m_log;
};

// The clock starts at 00:00:30 and the server offers 00:00:00. Half a minute is well within a day,
// so the time is set and no mail is sent.
TEST_F(TimeClientTest, TheOfferedTimeIsSetAndAgreesWithRdate) {
    const auto result = Sync("E75B4B80");
    EXPECT_TRUE(Logged("Connecting to Time Server: 127.0.0.1"));
    EXPECT_EQ(result->status, "Time Client|Synchronising with 127.0.0.1");
    EXPECT_EQ(result->state, kTimeClientState);
    EXPECT_TRUE(result->sessionName.starts_with("[Time] (")) << result->sessionName;
    // 1 January 2023 00:00:00 UTC, plus half a round trip on loopback.
    EXPECT_NEAR(SetOffsetFrom(UtcTime(2023, 1, 1)), 0.0, 0.05);
    EXPECT_TRUE(Logged("System time set to Sunday 1 January, 2023 00:00:00"));
    EXPECT_EQ(m_mail.Count(), 0u);

    const char* rdate = ::access("/usr/sbin/rdate", X_OK) == 0  ? "/usr/sbin/rdate"
                        : ::access("/usr/bin/rdate", X_OK) == 0 ? "/usr/bin/rdate"
                                                                : nullptr;
    if (rdate == nullptr) {
        // Skipping here loses only the comparison; the checks on the client have already run.
        GTEST_SKIP() << "rdate is not installed: no second opinion";
    }
    // The first reply was used up by the client, so rdate needs one of its own.
    Reply("E75B4B80");
    // With -p rdate prints the time and leaves the clock alone. Its error output is joined in, so
    // that a failure shows in the message.
    const std::string command = std::string(rdate) + " -p -o " + m_port + " 127.0.0.1 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        output += buffer;
    }
    // rdate prints the time in the local zone, which the test has set to UTC.
    EXPECT_NE(output.find("Sun Jan  1 00:00:00 "), std::string::npos) << output;
    // Looked for apart from the time, because a zone name may stand between them.
    EXPECT_NE(output.find(" 2023"), std::string::npos) << output;
}

TEST_F(TimeClientTest, ACountAfterThe2036WrapIsSetAsSuch) {
    // Puts the clock 28 minutes and 17 seconds before the offered time. Read without the wrap, a
    // count of 1 would be a date in 1900, far more than a day away.
    m_clock.Clock().Set(UtcTime(2036, 2, 7, 6, 0, 0));
    Sync("00000001");
    EXPECT_NEAR(SetOffsetFrom(UtcTime(2036, 2, 7, 6, 28, 17)), 0.0, 0.05);
    EXPECT_TRUE(Logged("System time set to Thursday 7 February, 2036 06:28:17"));
}

TEST_F(TimeClientTest, AShortReplyChangesNothingAndSendsNothing) {
    // Six hexadecimal digits are three bytes, one fewer than the 32-bit count needs.
    Sync("E75B4B");
    EXPECT_TRUE(m_setter.Set().empty());
    EXPECT_EQ(m_mail.Count(), 0u);
    EXPECT_TRUE(Logged("Connecting to Time Server: 127.0.0.1"));
    EXPECT_FALSE(LoggedStarting("System time set to"));
}

TEST_F(TimeClientTest, ATimeMoreThanADayOffIsMailedToThePostmasterInstead) {
    // Moves the clock back from 00:00:30 to midnight, so that the difference is exactly 25 hours
    // and the mail says 60 minutes.
    m_clock.Clock().Set(UtcTime(2023, 1, 1));
    Sync("E75CAB10"); // 25 hours later
    EXPECT_TRUE(m_setter.Set().empty());
    ASSERT_EQ(m_mail.Count(), 1u);
    const TRecordingMail::TRouted& mail = m_mail.messages.front();
    EXPECT_EQ(mail.sender, "postmaster");
    EXPECT_EQ(mail.recipients, std::vector<std::string>{"postmaster"});
    const std::string postmaster = storage::MessageConfig().GetPostmasterAddress();
    // Fatal, because the lines below index into the list: three header lines checked singly and
    // twelve compared as a block.
    ASSERT_EQ(mail.lines.size(), 15u);
    EXPECT_EQ(mail.lines[0], "To: " + postmaster);
    EXPECT_EQ(mail.lines[1], "From: " + postmaster);
    // Only the start is compared; the date itself is left open.
    EXPECT_TRUE(mail.lines[2].starts_with("Date: ")) << mail.lines[2];
    const std::vector<std::string> rest(mail.lines.begin() + 3, mail.lines.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "Subject: Time Synchronisation Error",
                        "",
                        "Whilst synchronising the system clock with",
                        "  127.0.0.1",
                        "the server offered the time 02/01/2023 01:00:00",
                        "This differs from the system clock by 1 days and 60 minutes.",
                        "If the system time is indeed significantly incorrect, please adjust",
                        "the clock manually.  Vorlix! will then make the precision adjustment",
                        "during the next synchronisation.",
                        "",
                        "--",
                        "Vorlix! Server",
                    }));
}

TEST_F(TimeClientTest, HalfTheRoundTripIsAdded) {
    // The 2000 goes with an offset of about 1 second, half of a 2 second wait. The upper bound
    // leaves room for a slow machine but still rules out the whole 2 seconds.
    Sync("E75B4B80 2000");
    const double offset = SetOffsetFrom(UtcTime(2023, 1, 1));
    EXPECT_GE(offset, 0.95);
    EXPECT_LT(offset, 1.5);
}

TEST_F(TimeClientTest, ARefusedChangeIsLoggedAndShiftsNoStamp) {
    TOnlineCycle cycle;
    SetOnlineCycle(&cycle);
    // Both stamps are kept from before the first attempt, as the base for both halves of the test.
    const TDateTime connected = cycle.ConnectTime();
    const TDateTime lastOnline = cycle.LastOnline();

    m_setter.refuse = true;
    Sync("E75B4B80");
    EXPECT_TRUE(LoggedStarting("Time Client: the system clock could not be set ("));
    // Has to be checked before the second Sync, whose success adds this very line to the log.
    EXPECT_FALSE(LoggedStarting("System time set to"));
    EXPECT_DOUBLE_EQ(cycle.ConnectTime(), connected);
    EXPECT_DOUBLE_EQ(cycle.LastOnline(), lastOnline);

    // Set: both stamps move by the change (the clock read 00:00:30; the server said 00:00:00).
    m_setter.refuse = false;
    // The recording setter did not move the manual clock, so this attempt starts from 00:00:30
    // again.
    Sync("E75B4B80");
    const TDateTime change = cycle.ConnectTime() - connected;
    // The stamps count days, hence the factor 86400.
    EXPECT_NEAR(change * 86400, -30.0, 0.05);
    EXPECT_NEAR((cycle.LastOnline() - lastOnline) * 86400, -30.0, 0.05);
    // The cycle is a local object, so it is withdrawn before it goes out of scope.
    SetOnlineCycle(nullptr);
}

TEST_F(TimeClientTest, OnlyOneClientRunsAtATimeAndOnlyWithSyncTimeOn) {
    testsupport::TTempDatabase db;
    storage::TConfig config(db.Path(), testsupport::QuietEnvironment());
    SetServerConfig(&config);
    config.ChangeSettings([](storage::TServerSettings& s) {
        s.m_SyncTime = false;
        s.m_TimeHost = "127.0.0.1";
    });
    // No reply is queued for this call, since no client may start.
    EXPECT_FALSE(StartTimeClient());

    config.ChangeSettings([](storage::TServerSettings& s) { s.m_SyncTime = true; });
    // The delay keeps the first client busy long enough for the second start to be refused below.
    Reply("E75B4B80 1000");
    EXPECT_TRUE(StartTimeClient());
    EXPECT_TRUE(TimeClientRunning());
    EXPECT_FALSE(StartTimeClient());
    EXPECT_TRUE(Eventually([] { return !TimeClientRunning(); }, 20s));
    EXPECT_NEAR(SetOffsetFrom(UtcTime(2023, 1, 1)), 0.5, 0.3);
    // Threads end first, then the configuration is withdrawn, and only then do the local config
    // and its database go.
    StopSocketThreads();
    SetServerConfig(nullptr);
}

} // namespace
} // namespace vorlix::runtime
