// logserver_test.cpp - the remote logging session behind the real listener on loopback
// sockets: the dialogue word for word, refused passwords (wrong, other case, empty, and any
// answer while the service has none) logged without the text given, password guessing blocked
// by the login guard, the raw and the text form, only entries made after the client connected,
// several clients each receiving every entry once and in order, and a client that vanishes.
#include "runtime/logserver.h"

#include "runtime/loginguard.h"
#include "tests/runtime/listenertestsupport.h"

#include <regex>
#include <string>
#include <vector>

namespace vorlix::runtime::listenertest {
namespace {

// Talks to the remote logging service as its clients do, over loopback connections, and compares
// each line received. A test starts the service with StartLog; Login then goes through the
// greeting and the password question, and Follow goes on through the option question and the
// channel list. From there on, what the test logs in its own process must arrive at the client.
// The log, the login guard and the list of threads are shared with the service's threads, so
// effects on them are awaited with Eventually.
constexpr const char* kPassword = "s3cret";

// Gives a channel number the form it has in log lines, for example 5 as 00000005, since the
// numbers are known only at run time.
std::string Hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

class LogServerTest : public ListenerTest {
protected:
    LogServerTest() {
        // Keeps the wait that goes with a login short, as some tests make ten or more failed ones.
        SetLogServerLoginDelayForTest(1ms);
        // The guard belongs to the whole process, so failures from the same loopback address in an
        // earlier test would otherwise count here.
        LoginGuard().Clear();
        m_config->ChangeSettings(
            [](storage::TServerSettings& settings) { settings.m_LocalHost = "logs.example.org"; });
        RegisterLogServerSession();
    }
    ~LogServerTest() override {
        LoginGuard().Clear();
        SetLogServerLoginDelayForTest(0ms);
    }

    std::uint16_t StartLog(const std::string& password) {
        return StartOnFreePort(storage::kServiceLog, [&](storage::TServiceConfig& service) {
            // The cast to a reference throws if the configuration is not that of the log service,
            // instead of letting the test go on without a password.
            dynamic_cast<storage::TLogServiceConfig&>(service).m_Password = password;
            service.m_AccessMode = 0; // clients from several loopback addresses
        });
    }

    // Connects, checks the greeting and answers the password question; the next line.
    std::string Login(TSocket& client, const std::string& answer) {
        // Checks here and in Follow use EXPECT because the ASSERT forms return without a value and
        // do not compile in a function that returns one.
        EXPECT_EQ(ReadReply(client), "Vorlix! Server Remote Logging Service (logs.example.org)");
        EXPECT_EQ(ReadReply(client), "AUTHENTICATE");
        EXPECT_TRUE(client.SendAll(answer + "\r\n"));
        return ReadReply(client);
    }

    // A client past the option question, with the channel list read: `channels` lines.
    TSocket Follow(std::uint16_t port, const std::string& option, std::size_t channels = 0,
                   const char* from = "127.0.0.1") {
        TSocket client = Connect(port, from);
        EXPECT_EQ(Login(client, kPassword), "OPTION (1 = TELNET, 2 = VLXLOG)");
        EXPECT_TRUE(client.SendAll(option + "\r\n"));
        const std::string started = ReadReply(client);
        EXPECT_TRUE(std::regex_match(started, std::regex("OK -- Logging services started for " +
                                                         std::string(from) +
                                                         R"( on \d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")))
            << started;
        // The number must match the open session channels exactly. With too few, the rest would be
        // taken for log entries by the caller's next read; with too many, the read would wait for
        // a line that does not come.
        for (std::size_t i = 0; i < channels; ++i) {
            m_channelLines.push_back(ReadReply(client));
        }
        return client;
    }

    // Follow appends to this and never empties it, so a test that follows more than once clears it
    // between clients.
    std::vector<std::string> m_channelLines;
};

TEST_F(LogServerTest, RefusedAnswersGetAccessDeniedAndAreLoggedWithoutTheTextGiven) {
    struct Case {
        const char* configured;
        const char* answer;
        const char* logLine;
    };
    // The whole answer must match, in the same letter case. A password that is empty or only
    // blanks counts as none, and then even an equal answer is refused, with a log line of its own.
    const Case cases[] = {
        {kPassword, "guess-one", "Remote log: failed login from 127.0.0.1"},
        {kPassword, "S3CRET", "Remote log: failed login from 127.0.0.1"},
        {kPassword, "", "Remote log: failed login from 127.0.0.1"},
        {kPassword, "s3cret-and-more", "Remote log: failed login from 127.0.0.1"},
        {"", "", "Remote log: login from 127.0.0.1 refused: the service has no password"},
        {"  ", "  ", "Remote log: login from 127.0.0.1 refused: the service has no password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " / " + c.answer);
        LoginGuard().Clear();
        const std::uint16_t port = StartLog(c.configured);
        // Several cases share one log line, so the test looks for one more than before and not
        // merely for its presence.
        const int failures = LogCount(c.logLine);
        TSocket client = Connect(port);
        EXPECT_EQ(Login(client, c.answer), "ACCESS DENIED");
        EXPECT_TRUE(ClosedWithoutGreeting(client)) << "the connection is closed";
        EXPECT_TRUE(Eventually([&] { return LogCount(c.logLine) == failures + 1; }));
        // An empty text would be found in any line, so that case is left out.
        if (*c.answer != '\0') {
            EXPECT_FALSE(LogHas(c.answer)) << "the text given is never logged";
        }
        // The next case starts the service again with its own password.
        StopSocketThreads();
    }
}

TEST_F(LogServerTest, GuessingFromOneAddressIsBlockedEvenForTheRightPassword) {
    const std::uint16_t port = StartLog(kPassword);
    for (int i = 0; i < kLoginFailureLimit; ++i) {
        TSocket guesser = Connect(port, "127.0.0.3");
        // Each failure gets the same answer, including the one that reaches the limit.
        ASSERT_EQ(Login(guesser, "guess" + std::to_string(i)), "ACCESS DENIED");
    }
    TSocket blocked = Connect(port, "127.0.0.3");
    // The client is told the same as after a wrong password; only the log says that the password
    // was not checked.
    EXPECT_EQ(Login(blocked, kPassword), "ACCESS DENIED");
    EXPECT_TRUE(Eventually([&] {
        return LogHas("Remote log: login from 127.0.0.3 refused unchecked: too many failed "
                      "logins from this address");
    }));
    // Another address is not affected.
    TSocket other = Connect(port, "127.0.0.4");
    EXPECT_EQ(Login(other, kPassword), "OPTION (1 = TELNET, 2 = VLXLOG)");
}

TEST_F(LogServerTest, TheRawFormListsOpenSessionsThenOnlyEntriesMadeAfterTheClientConnected) {
    const std::uint16_t port = StartLog(" " + std::string(kPassword) + " ");
    const std::uint32_t smtp = OpenLogChannel("SMTP (99)");
    GetNamedChannel("news"); // named channels are not listed
    const std::uint32_t pop3 = OpenLogChannel("POP3 (7)");
    // This entry is in the ring already, so the exact reads below would show it if the session
    // began with older entries.
    LogEvent(lcSummary, smtp, "made before the client connected");

    TSocket client = Connect(port);
    EXPECT_EQ(Login(client, "  s3cret\t"), "OPTION (1 = TELNET, 2 = VLXLOG)")
        << "blanks around either password do not count";
    ASSERT_TRUE(client.SendAll(" 2 \r\n"));
    ReadReply(client); // "OK -- ..."
    EXPECT_EQ(ReadReply(client), "+ " + Hex8(smtp) + " SMTP (99)");
    EXPECT_EQ(ReadReply(client), "+ " + Hex8(pop3) + " POP3 (7)");

    LogEvent(lcSummary | lcErrors, smtp, "after\tone");
    CloseLogChannel(pop3);
    const std::string longText(300, 'x');
    LogEvent(lcSystemInformation, 0, longText);
    // The classes 0x800 and 0x4000 combine to 00004800, and the tab has become a blank.
    EXPECT_EQ(ReadReply(client), "00004800 " + Hex8(smtp) + " after one");
    EXPECT_EQ(ReadReply(client), "- " + Hex8(pop3)) << "channel records come as entries";
    // An entry is at most 256 characters long. The two numbers and their blanks take 18, which
    // leaves 238 of the 300.
    EXPECT_EQ(ReadReply(client), "00010000 00000000 " + longText.substr(0, 256 - 18));

    TThreadListRecord record;
    bool shown = false;
    for (int i = 0; i < ThreadList().Count(); ++i) {
        // GetRecord can report failure, so its result is tested before the record is looked at.
        if (ThreadList().GetRecord(i, record) &&
            record.status == "LOG Service|Client is Logging (127.0.0.1)") {
            shown = record.state == 43;
        }
    }
    EXPECT_TRUE(shown);
}

TEST_F(LogServerTest, AnyOtherOptionGivesTheTimeAndCharactersNineTo76) {
    const std::uint16_t port = StartLog(kPassword);
    const std::uint32_t channel = OpenLogChannel("SMTP (5)");
    // Only 2 selects the raw form; the empty answer and unknown ones are treated like 1.
    for (const char* option : {"1", "TELNET", "", "3"}) {
        SCOPED_TRACE(option);
        m_channelLines.clear();
        TSocket client = Follow(port, option, 1);
        ASSERT_EQ(m_channelLines, std::vector<std::string>{"+ " + Hex8(channel) + " SMTP (5)"});
        const std::string text(100, 'y');
        LogEvent(lcSummary, channel, text);
        const std::string line = ReadReply(client);
        // The text form drops the classes and their blank, nine characters, and keeps the next 67:
        // eight for the channel, one blank and 58 of the 100 letters. The time goes in front.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d\d:\d\d:\d\d)" + std::string(" ") +
                                                      Hex8(channel) + " " + std::string(58, 'y'))))
            << line;
    }
}

TEST_F(LogServerTest, EveryClientReceivesEveryEntryOnceAndInOrder) {
    const std::uint16_t port = StartLog(kPassword);
    std::vector<TSocket> clients;
    for (const char* from : {"127.0.0.1", "127.0.0.5", "127.0.0.6"}) {
        // All clients are connected before the first entry, since each receives only what is
        // logged after it came.
        clients.push_back(Follow(port, "2", 0, from));
    }
    std::vector<std::string> want;
    for (int round = 0; round < 3; ++round) {
        // Fewer than the ring holds at a time, so a client that is slow to wake loses none.
        for (int i = 0; i < 20; ++i) {
            const std::string text = "entry " + std::to_string(round) + "." + std::to_string(i);
            LogEvent(lcSummary, 0, text);
            want.push_back("00000800 00000000 " + text);
        }
        for (TSocket& client : clients) {
            // Only the last 20 wanted lines belong to this round, for example 20 to 39 in the
            // second. Reading them from each client before going on keeps all of them within the
            // ring.
            for (std::size_t i = want.size() - 20; i < want.size(); ++i) {
                ASSERT_EQ(ReadReply(client), want[i]);
            }
        }
    }
    LogEvent(lcSummary, 0, "last");
    for (TSocket& client : clients) {
        // A line sent twice would arrive ahead of this one and fail the comparison.
        EXPECT_EQ(ReadReply(client), "00000800 00000000 last") << "nothing repeated";
    }
}

TEST_F(LogServerTest, AClientThatVanishesEndsItsSessionWithoutHarmingTheOthers) {
    const std::uint16_t port = StartLog(kPassword);
    TSocket staying = Follow(port, "2");
    TSocket leaving = Follow(port, "1", 0, "127.0.0.7");
    ASSERT_EQ(LiveSocketThreadCount(), 3u); // the listener and two sessions
    leaving.Close();
    // Noticed without any entry being logged.
    EXPECT_TRUE(Eventually([] { return LiveSocketThreadCount() == 2; }));
    LogEvent(lcSummary, 0, "still here");
    // The other session goes on receiving after its neighbour has ended.
    EXPECT_EQ(ReadReply(staying), "00000800 00000000 still here");

    // A client gone before it answered ends its session quietly.
    const int failures = LogCount("Remote log:");
    {
        TSocket early = Connect(port);
        // Having read the greeting, the test knows that the session is running, so a later count
        // of two means that it has ended. The socket closes at the end of this block, before any
        // answer.
        EXPECT_EQ(ReadReply(early), "Vorlix! Server Remote Logging Service (logs.example.org)");
    }
    EXPECT_TRUE(Eventually([] { return LiveSocketThreadCount() == 2; }));
    // Leaving without an answer counts neither as a failed login nor as a refused one, so no line
    // is added.
    EXPECT_EQ(LogCount("Remote log:"), failures);
}

} // namespace
} // namespace vorlix::runtime::listenertest
