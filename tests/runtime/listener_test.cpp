// listener_test.cpp - the service listeners on real loopback sockets: the access modes and the
// firewall applied to clients from several 127.x addresses, the connection limit (and the
// remote log's one more), the idle time-out of a session by a replaced clock, slow and
// misbehaving clients beside a served one, one host outside the local network held to half the
// limit, a burst of clients queued while the listener is busy, bind failures, restarts after a
// port change, accept errors and exceptions, and listeners meeting the program's close and
// shut-down.
#include "tests/runtime/listenertestsupport.h"

#include "platform/clock.h"
#include "storage/misclists.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

namespace vorlix::runtime::listenertest {
namespace {

// ---- the listener's row and the port it binds -------------------------------------------------

TEST(ListenerPortTest, APortTextThatIsNotANumberBindsTheFallback) {
    struct Case {
        const char* text;
        std::uint16_t port;
    };
    // Blanks around the number are dropped, and 65535 is the highest port kept: 65536 gives the
    // fallback instead of wrapping round to 0 in sixteen bits. A port of 0 would let the kernel
    // choose one, so it counts as no port at all.
    const Case cases[] = {{"2525", 2525}, {" 2525 ", 2525}, {"smtp", 25},
                          {"", 25},       {"0", 25},        {"65536", 25},
                          {"25x", 25},    {"-1", 25},       {"65535", 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ListenerPort(c.text, 25), c.port);
    }
}

TEST_F(ListenerTest, AListenerShowsItsRowAndNameAndLogsItsLoadAndCloseLines) {
    const std::uint16_t port = StartOnFreePort(storage::kServiceSMTP);
    // Listening on the port does not prove that the row is in the list yet, so the row is waited
    // for before it is read.
    ASSERT_TRUE(Eventually([] { return ThreadList().Count() == 1; }));
    TThreadListRecord record;
    ASSERT_TRUE(ThreadList().GetRecord(0, record));
    EXPECT_EQ(record.status, "SMTP Server|<accepting connections>");
    EXPECT_EQ(record.state, 22);
    EXPECT_TRUE(LogHas("SMTP Service Loading on " + std::to_string(port)));

    // The row, the closing line and the port are looked at after the thread has ended, so none of
    // the checks below needs a wait of its own.
    AbortAllSocketThreads();
    ASSERT_TRUE(WaitForSocketThreads(10s));
    EXPECT_EQ(ThreadList().Count(), 0);
    EXPECT_TRUE(LogHas("SMTP Closing on " + std::to_string(port)));
    EXPECT_FALSE(IsListening(port));
}

// ---- who may connect --------------------------------------------------------------------------

TEST_F(ListenerTest, AccessModesAndFirewallLinesDecideWhoIsServed) {
    // An admitted client must have something to read: "hello" tells a served client from a refused
    // one, which sees the connection close with no byte sent.
    SetSessionFactory(storage::kServiceSMTP, SessionOf(EchoLengths));
    struct Case {
        const char* name;
        std::int32_t mode;
        std::vector<std::string> firewall;
        std::vector<std::string> localNetwork;
        bool collected; // the client collected POP3 mail just now
        const char* client;
        bool admitted;
    };
    const std::vector<Case> cases = {
        {"mode 0 admits anyone", 0, {}, {}, false, "127.0.0.5", true},
        {"mode 2: a plain line allows",
         2,
         {"127.0.0.*", "~127.0.0.5"},
         {},
         false,
         "127.0.0.7",
         true},
        {"mode 2: a later ~ line refuses again",
         2,
         {"127.0.0.*", "~127.0.0.5"},
         {},
         false,
         "127.0.0.5",
         false},
        {"mode 2: the last matching line decides",
         2,
         {"~127.0.0.5", "127.0.0.*"},
         {},
         false,
         "127.0.0.5",
         true},
        {"mode 2: an empty firewall refuses", 2, {}, {}, false, "127.0.0.1", false},
        {"mode 1: loopback itself", 1, {}, {}, false, "127.0.0.1", true},
        {"mode 1: not local, not in the firewall", 1, {}, {}, false, "127.0.0.5", false},
        {"mode 1: the local network", 1, {}, {"127.0.0.4", "127.0.0.5"}, false, "127.0.0.5", true},
        {"mode 1: the firewall", 1, {"127.0.0.5"}, {}, false, "127.0.0.5", true},
        {"mode 3: without a collection", 3, {}, {}, false, "127.0.0.5", false},
        {"mode 3: after a collection", 3, {}, {}, true, "127.0.0.5", true},
        {"mode 1 ignores a collection", 1, {}, {}, true, "127.0.0.5", false},
        {"an unknown mode admits nobody", 7, {"*"}, {}, false, "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round sets the local network, the permissions, the mode and the firewall anew
        // before its listener starts, so that nothing admitted by one case carries over into the
        // next.
        m_config->ChangeSettings(
            [&](storage::TServerSettings& settings) { settings.m_LocalNetwork = c.localNetwork; });
        ClearTemporaryAuthenticationsForTest();
        if (c.collected) {
            AddTemporaryAuthentication(c.client);
        }
        const std::uint16_t port = StartOnFreePort(storage::kServiceSMTP, [&](auto& service) {
            service.m_AccessMode = c.mode;
            service.m_Firewall.m_Patterns = c.firewall;
        });
        const std::string denial =
            std::string("SMTP: (Firewall) Denying connection to ") + c.client;
        const int denials = LogCount(denial);
        TSocket client = Connect(port, c.client);
        if (c.admitted) {
            EXPECT_EQ(ReadReply(client), "hello");
            client.Close();
        } else {
            EXPECT_TRUE(ClosedWithoutGreeting(client));
            // The client may see the close before the line is in the file, so the line is waited
            // for.
            EXPECT_TRUE(Eventually([&] { return LogCount(denial) == denials + 1; }));
        }
        StopSocketThreads();
        // With the threads stopped the count is final. This catches what the checks above cannot:
        // a second line for one refusal, or a denial logged for a client that was served.
        EXPECT_EQ(LogCount(denial), denials + (c.admitted ? 0 : 1));
    }
}

TEST_F(ListenerTest, AnUnknownAccessModeIsLogged) {
    const std::uint16_t port =
        StartOnFreePort(storage::kServicePOP3, [](auto& service) { service.m_AccessMode = 9; });
    // No session factory is set, since the client must be turned away before a session is made.
    TSocket client = Connect(port);
    EXPECT_TRUE(ClosedWithoutGreeting(client));
    ASSERT_TRUE(
        Eventually([&] { return LogHas("POP3: (Firewall) Denying connection to 127.0.0.1"); }));
    // This is checked without a wait once the denial line is there, so the listener has to write
    // the line about the mode before the one about the denial.
    EXPECT_TRUE(LogHas("Access mode 9 of the service on " + std::to_string(port) +
                       " is not valid: refusing connection from 127.0.0.1"));
}

TEST_F(ListenerTest, ThePop3PermissionOfAnSmtpClientExpiresAfter30Minutes) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    TStopThreadsFirst stopFirst;
    SetSessionFactory(storage::kServiceSMTP, SessionOf(EchoLengths));
    const std::uint16_t port =
        StartOnFreePort(storage::kServiceSMTP, [](auto& service) { service.m_AccessMode = 3; });
    // The permission is given at 12:00 on the replaced clock. The client at 12:29 is let in and
    // the one at 12:31 is not, which also shows that the visit at 12:29 does not renew the
    // permission.
    AddTemporaryAuthentication("127.0.0.9");
    clock.Clock().Advance(29min);
    {
        // The socket goes at the end of this block, so the first client has left before the second
        // one tries.
        TSocket client = Connect(port, "127.0.0.9");
        EXPECT_EQ(ReadReply(client), "hello");
    }
    clock.Clock().Advance(2min);
    TSocket late = Connect(port, "127.0.0.9");
    EXPECT_TRUE(ClosedWithoutGreeting(late));
}

// ---- the connection limit ---------------------------------------------------------------------

TEST_F(ListenerTest, TheTwentySixthClientOfTwentyFiveIsRefusedUntilOneLeaves) {
    SetSessionFactory(storage::kServiceSMTP, SessionOf(EchoLengths));
    // No limit is set here, so the 25 is the one the configured service has by itself.
    const std::uint16_t port = StartOnFreePort(storage::kServiceSMTP);
    std::vector<TSocket> clients;
    for (int i = 0; i < 25; ++i) {
        clients.push_back(Connect(port));
        // Each greeting is awaited before the next client connects. Otherwise some of the 25 could
        // still be in the kernel's queue, and the extra client would not be known to be the one
        // over the limit.
        ASSERT_EQ(ReadReply(clients.back()), "hello") << "client " << i + 1;
    }
    TSocket extra = Connect(port);
    EXPECT_EQ(ReadReply(extra), "421 too many connections, try again later");
    EXPECT_TRUE(ClosedWithoutGreeting(extra)) << "and nothing more";
    EXPECT_TRUE(
        Eventually([&] { return LogHas("SMTP: (Socket Limit) Denying connection to 127.0.0.1"); }));
    // The refused client gets no accept line: 26 have connected by now, and 25 lines are expected.
    EXPECT_EQ(LogCount("SMTP: (Accept) Receiving connection from 127.0.0.1"), 25);

    // One client leaves; once its session has gone there is room again.
    clients.front().Close();
    // The listener's own thread is counted too: 26 threads when full, and 25 once one of the
    // sessions has ended. Connecting before that could still meet the full service.
    ASSERT_TRUE(Eventually([] { return LiveSocketThreadCount() == 25; }));
    TSocket again = Connect(port);
    EXPECT_EQ(ReadReply(again), "hello");
}

TEST_F(ListenerTest, TheRemoteLogAdmitsOneClientMoreThanItsLimitAndRefusesSilently) {
    SetSessionFactory(storage::kServiceLog, SessionOf(EchoLengths));
    // With a limit of 1, two clients are served and the third is the first to be refused. It gets
    // no reply line, and the log tells neither its refusal nor the loading of this service.
    const std::uint16_t port =
        StartOnFreePort(storage::kServiceLog, [](auto& service) { service.m_ConnectionLimit = 1; });
    TSocket first = Connect(port);
    ASSERT_EQ(ReadReply(first), "hello");
    TSocket second = Connect(port);
    ASSERT_EQ(ReadReply(second), "hello");
    TSocket third = Connect(port);
    EXPECT_TRUE(ClosedWithoutGreeting(third));
    EXPECT_FALSE(LogHas("Denying connection"));
    EXPECT_FALSE(LogHas("LOG Service Loading"));
}

TEST(ClientConnectionLimitTest, HalfTheServicesLimitAndAtLeastTwo) {
    struct Case {
        int limit;
        int perClient;
    };
    // The half is rounded down, so 25 gives 12 and 5 gives 2. A limit of 3 would give 1 and is
    // raised to 2; for 1 and 0 the share is then larger than the limit itself.
    const Case cases[] = {{25, 12}, {6, 3}, {5, 2}, {3, 2}, {1, 2}, {0, 2}, {1000, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(ClientConnectionLimit(c.limit), c.perClient);
    }
}

// One host outside the local network cannot fill a service; the office's own clients and other
// hosts still get in.
TEST_F(ListenerTest, OneHostOutsideTheLocalNetworkHoldsAtMostHalfTheConnections) {
    SetSessionFactory(storage::kServicePOP3, SessionOf(EchoLengths));
    struct Case {
        const char* name;
        std::vector<std::string> localNetwork;
        const char* client;
        int admitted; // of 4 tries, with a limit of 6
    };
    const Case cases[] = {
        {"a host outside", {}, "127.0.0.2", 3},
        {"a host on the local network list", {"127.0.0.*"}, "127.0.0.2", 4},
        {"loopback", {}, "127.0.0.1", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_config->ChangeSettings(
            [&](storage::TServerSettings& settings) { settings.m_LocalNetwork = c.localNetwork; });
        const std::uint16_t port = StartOnFreePort(
            storage::kServicePOP3, [](auto& service) { service.m_ConnectionLimit = 6; });
        std::vector<TSocket> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(Connect(port, c.client));
            // A refused client may read a refusal line or nothing at all; both differ from
            // "hello", so the test does not depend on the wording.
            const bool greeted = ReadReply(clients.back()) == "hello";
            EXPECT_EQ(greeted, i < c.admitted) << "try " << i + 1;
        }
        // Another host gets in meanwhile.
        TSocket other = Connect(port, "127.0.0.3");
        EXPECT_EQ(ReadReply(other), "hello");
        // The next case starts a new listener for the same service with its own network list, and
        // must not find sessions of this one still counted.
        StopSocketThreads();
    }
    // The log covers all three cases: the one denial is the fourth try of the first case. The next
    // line makes sure that no other address was refused either.
    EXPECT_EQ(LogCount("POP3: (Socket Limit) Denying connection to 127.0.0.2"), 1);
    EXPECT_EQ(LogCount("Denying connection"), 1);
}

// A burst of clients waits in the kernel's queue while the listener is busy: every handshake
// completes at once instead of waiting for the kernel's retries.
TEST_F(ListenerTest, ABurstOfClientsIsQueuedWhileTheListenerIsBusy) {
    SetSessionFactory(storage::kServiceSMTP, SessionOf(EchoLengths));
    std::atomic<bool> busy{true};
    // The hook runs on the listener's thread, so staying in it keeps the listener from accepting.
    // Its result is the error to act out, and 0 means none.
    SetAcceptFaultForTest([&busy] {
        while (busy.load()) {
            std::this_thread::sleep_for(1ms);
        }
        return 0;
    });
    // The hook is in place before the start, so that the very first accept is held up. The wait
    // for the port still succeeds, because it reads the kernel's table and needs nobody to accept
    // a connection.
    const std::uint16_t port = StartOnFreePort(storage::kServiceSMTP);
    std::vector<TSocket> clients;
    // Twenty clients stay below the limit of 25, so that once the listener is free all of them can
    // be greeted.
    for (int i = 0; i < 20; ++i) {
        // A connection that comes through must have been queued: nobody accepts now.
        clients.push_back(
            TSocket::ConnectTo(*platform::TSocketAddress::FromText("127.0.0.1", port), 5s));
        ASSERT_TRUE(clients.back().IsValid()) << "client " << i + 1;
    }
    // The listener has to be let go before the replies are read: until then no session exists to
    // send a greeting.
    busy = false;
    for (TSocket& client : clients) {
        EXPECT_EQ(ReadReply(client), "hello");
    }
}

// ---- under load ---------------------------------------------------------------------------------

// Greets with "hello", then answers every command line with its length until the client goes.
// The first command is awaited from before the greeting, so that a client that has its greeting
// finds the wait begun.
void AwaitCommands(TTestSession& session) {
    std::optional<TSocketThread::TCommandWait> first(std::in_place, session);
    session.WriteLine("hello");
    while (true) {
        bool tooLong = false;
        const std::string line = session.ReadCommandLine(tooLong);
        // The wait ends with the first command, so that a session busy answering does not count as
        // idle. In later rounds the optional is already empty and this does nothing.
        first.reset();
        // A line returned because the connection ended is no command, so the end is looked for
        // before anything is answered.
        if (session.IsClosed()) {
            break;
        }
        session.WriteLine(tooLong ? "too long" : std::to_string(line.size()));
    }
    session.Disconnect();
}

TEST_F(ListenerTest, UnderLoadAClientIdleBeforeACommandIsClosedSoonerThanItsTimeOut) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    TStopThreadsFirst stopFirst;
    SetSessionFactory(storage::kServiceSMTP, SessionOf(AwaitCommands));
    struct Case {
        const char* name;
        int limit;
        int idle;   // clients that send no command, besides one that works
        int closed; // idle clients closed after 6 s: until the service is below 80% again
    };
    // The working client counts as well. With a limit of 5, 3 idle and 1 working make 4, which is
    // 80%; after one leaves, 3 are 60%. With 6, 4 are 67% and nobody has to go. With 10, 9 are
    // 90%, one leaving makes 8 and still 80%, and the second makes 7.
    const Case cases[] = {{"4 of 5 is under load", 5, 3, 1},
                          {"4 of 6 is not", 6, 3, 0},
                          // Eight sessions find the load at once; only two may leave.
                          {"9 of 10 sheds down to 7", 10, 8, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = StartOnFreePort(
            storage::kServiceSMTP, [&](auto& service) { service.m_ConnectionLimit = c.limit; });
        std::vector<TSocket> idle;
        for (int i = 0; i < c.idle; ++i) {
            idle.push_back(Connect(port));
            ASSERT_EQ(ReadReply(idle.back()), "hello");
        }
        // The two bytes come without a line end. They must not end the wait for a command or start
        // it again, so this client stays among the idle ones.
        ASSERT_TRUE(idle.back().SendAll("NO")) << "half a command is no command";
        TSocket working = Connect(port);
        ASSERT_EQ(ReadReply(working), "hello");
        // After 4 s nobody has waited long enough. The command sent now starts the working
        // client's wait afresh, so that at 6 s it has waited 2 s and the others the full 6.
        clock.Clock().Advance(4s);
        ASSERT_TRUE(working.SendAll("ping\r\n"));
        EXPECT_EQ(ReadReply(working), "4");
        for (TSocket& client : idle) {
            // The 50 ms are real time, several of the 10 ms slices the fixture sets, so the
            // sessions have had time to look at the advanced clock.
            EXPECT_FALSE(client.WaitReadable(50ms)) << "still open after 4 s";
        }
        clock.Clock().Advance(2s);
        const auto closedCount = [&] {
            // The idle clients have read their greeting and are owed nothing more, so a readable
            // socket means a closed one. Nothing is read from it here, so it stays readable and
            // the count cannot fall again. Which of the clients leave is left open, as all have
            // waited equally long.
            return std::count_if(idle.begin(), idle.end(),
                                 [](TSocket& client) { return client.WaitReadable(0ms); });
        };
        if (c.closed > 0) {
            EXPECT_TRUE(Eventually([&] { return closedCount() >= c.closed; }));
        }
        // However slowly the sessions' threads get to run, no more leave: each looks at the
        // load and gives its place up in one step.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(closedCount(), c.closed) << "the idle time-out is 60 s";
        ASSERT_TRUE(working.SendAll("pong!\r\n"));
        EXPECT_EQ(ReadReply(working), "5") << "the working client keeps its place";
        // The next case counts its load from an empty service, so the sessions left over must end
        // first.
        StopSocketThreads();
    }
}

TEST_F(ListenerTest, ANewClientAtTheLimitTakesThePlaceOfTheClientIdleLongest) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    TStopThreadsFirst stopFirst;
    // Sessions that wait for a command without reading: only the listener can end them.
    SetSessionFactory(storage::kServicePOP3, SessionOf([](TTestSession& session) {
                          // The wait begins before the greeting goes out, and the test moves the
                          // clock after reading the greeting. So the oldest is known to wait from
                          // 0 s and the younger from 1 s.
                          const TSocketThread::TCommandWait wait(session);
                          session.WriteLine("hello");
                          while (!session.IsAborted()) {
                              std::this_thread::sleep_for(1ms);
                          }
                          session.Disconnect();
                      }));
    const std::uint16_t port = StartOnFreePort(
        storage::kServicePOP3, [](auto& service) { service.m_ConnectionLimit = 2; });
    TSocket oldest = Connect(port);
    ASSERT_EQ(ReadReply(oldest), "hello");
    clock.Clock().Advance(1s);
    TSocket younger = Connect(port);
    ASSERT_EQ(ReadReply(younger), "hello");
    clock.Clock().Advance(4s);
    // The younger has waited 4 s: not long enough, and the oldest 5 s is, once.
    TSocket first = Connect(port);
    EXPECT_EQ(ReadReply(first), "hello");
    EXPECT_TRUE(ClosedWithoutGreeting(oldest));
    EXPECT_TRUE(Eventually([this] {
        return LogHas("POP3 Mail Server: idle connection of 127.0.0.1 closed to admit");
    }));
    // The listener and two sessions make three. The session that was put out may still be ending
    // after the new client is greeted, and its thread has to be gone before the service is tried
    // again at its limit.
    ASSERT_TRUE(Eventually([] { return LiveSocketThreadCount() == 3; }));
    TSocket second = Connect(port);
    // The two now served have waited 4 s and 0 s, so neither can be put out and the newcomer is
    // refused, in POP3's form of an error where SMTP sends 421.
    EXPECT_EQ(ReadReply(second), "-ERR too many connections, try again later");
    EXPECT_FALSE(younger.WaitReadable(50ms)) << "still served";
}

// ---- sessions ---------------------------------------------------------------------------------

TEST_F(ListenerTest, ASessionTakesItsIdleTimeOutFromTheServiceOnTheReplacedClock) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    TStopThreadsFirst stopFirst;
    // Written on the session's thread and read on the test's. The session stores it before it
    // greets, so it is set once "hello" has been read.
    std::atomic<int> timeout{0};
    SetSessionFactory(storage::kServicePOP3, SessionOf([&](TTestSession& session) {
                          // This has to be called on the session's own thread, as it is the
                          // session's looks at the clock that the test waits for below.
                          clock.Watch();
                          timeout = session.IdleTimeout();
                          EchoLengths(session);
                      }));
    const std::uint16_t port = StartOnFreePort(storage::kServicePOP3);
    TSocket client = Connect(port);
    ASSERT_EQ(ReadReply(client), "hello");
    EXPECT_EQ(timeout.load(), 60);
    // The session must have begun its wait at the old time. Were the clock moved before that, the
    // wait would start at the new time and the 61 s would not count.
    ASSERT_TRUE(clock.WaitForWatchedThreadToLook()) << "the session waits for a line";
    clock.Clock().Advance(61s); // 20 whole slices of 3 s: not more than 60 s
    // Another look after the step shows that the session has seen the new time and carried on;
    // without it, the check that the connection is open could come too early to mean anything.
    ASSERT_TRUE(clock.WaitForWatchedThreadToLook()) << "the session ended early";
    EXPECT_FALSE(client.WaitReadable(0ms)) << "still open";
    clock.Clock().Advance(2s); // 21 slices
    EXPECT_TRUE(ClosedWithoutGreeting(client));
}

TEST_F(ListenerTest, SlowAndMisbehavingClientsLeaveTheServerServingOthers) {
    SetSessionFactory(storage::kServiceNNTP, SessionOf(EchoLengths));
    const std::uint16_t port = StartOnFreePort(storage::kServiceNNTP);

    // One byte at a time, with pauses.
    TSocket slow = Connect(port);
    ASSERT_EQ(ReadReply(slow), "hello");
    ASSERT_TRUE(slow.SendAll("sl"));
    // A 100 KB line: it comes back as pieces of 2,541.
    TSocket huge = Connect(port);
    ASSERT_EQ(ReadReply(huge), "hello");
    // At 2,541 a piece, 102,400 characters fill 40 pieces and leave 760. The test does not rely on
    // that split: it bounds each piece and adds up the lengths.
    ASSERT_TRUE(huge.SendAll(std::string(100 * 1024, 'x') + "\r\n"));
    // A client that vanishes: a reset, mid-line.
    TSocket vanishing = Connect(port);
    ASSERT_EQ(ReadReply(vanishing), "hello");
    ASSERT_TRUE(vanishing.SendAll("half a li"));
    // Lingering switched on with a time of zero makes the close send a reset instead of an orderly
    // end, so the server's read fails in the middle of a line.
    linger hard{1, 0};
    ::setsockopt(vanishing.Handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    vanishing.Close();

    // Meanwhile a well-behaved client is served at once.
    TSocket good = Connect(port);
    ASSERT_EQ(ReadReply(good), "hello");
    ASSERT_TRUE(good.SendAll("ping\r\n"));
    EXPECT_EQ(ReadReply(good), "4");

    // CR and LF arrive in separate sends here. The line is complete at the LF, and "sl" with "ow"
    // is answered by 4, counting neither of the two.
    for (const char c : std::string("ow\r\n")) {
        ASSERT_TRUE(slow.SendAll(std::string(1, c)));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(ReadReply(slow), "4");
    int total = 0;
    while (total < 100 * 1024) {
        const std::string piece = ReadReply(huge);
        // An empty reply means that the connection closed or nothing came in time. Stopping here
        // also keeps the conversion below from throwing on an empty text.
        ASSERT_FALSE(piece.empty());
        const int length = std::stoi(piece);
        EXPECT_LE(length, static_cast<int>(kLinePieceLength));
        total += length;
    }
    // The loop ends at or above the full length, so the exact sum is checked: counting the CR LF,
    // or any character twice, would show here.
    EXPECT_EQ(total, 100 * 1024);
    ASSERT_TRUE(good.SendAll("pong!\r\n"));
    EXPECT_EQ(ReadReply(good), "5");
}

TEST_F(ListenerTest, KindsWithoutASessionYetAcceptAndClose) {
    const std::uint16_t port = StartOnFreePort(storage::kServiceHTTP);
    TSocket client = Connect(port);
    EXPECT_TRUE(ClosedWithoutGreeting(client));
    // The one thread left is the listener: closing a client without a session does not end it.
    EXPECT_TRUE(Eventually([] { return LiveSocketThreadCount() == 1; }));
    EXPECT_FALSE(LogHas("Receiving connection")) << "HTTP logs no accept line";
}

TEST_F(ListenerTest, SessionsCountThemselvesInTheirListenersCounter) {
    std::atomic<std::int32_t> listenerId{0};
    std::atomic<bool> release{false};
    SetSessionFactory(storage::kServiceSMTP, SessionOf([&](TTestSession& session) {
                          listenerId = session.ListenerId();
                          // The session's id is stored before the greeting, so a client that has
                          // read "hello" finds it set. Both sessions then stay until they are
                          // released, so that they are counted together.
                          session.WriteLine("hello");
                          while (!release.load() && !session.IsAborted()) {
                              std::this_thread::sleep_for(1ms);
                          }
                      }));
    const std::uint16_t port = StartOnFreePort(storage::kServiceSMTP);
    TSocket a = Connect(port);
    TSocket b = Connect(port);
    ASSERT_EQ(ReadReply(a), "hello");
    ASSERT_EQ(ReadReply(b), "hello");
    ASSERT_NE(listenerId.load(), 0);
    // No wait is needed: both bodies have run as far as their greeting, so a session has to count
    // itself before its body starts.
    EXPECT_EQ(storage::GlobalCounters().GetValue(listenerId.load()), 2);
    EXPECT_EQ(ActiveSessionCount(), 2);
    release = true;
    // Both clients are still connected, so it is the end of the sessions that brings the counter
    // down and not the clients leaving.
    ASSERT_TRUE(Eventually([&] { return storage::GlobalCounters().GetValue(listenerId) == 0; }));
    EXPECT_TRUE(Eventually([] { return ActiveSessionCount() == 0; }));
}

// ---- failures and restarts --------------------------------------------------------------------

TEST_F(ListenerTest, ABindFailureIsReportedOnceAndNothingRestarts) {
    // This socket really listens, unlike the holders of FreePort, which leave their port open to a
    // listener. Port 0 lets the kernel choose.
    TSocket holder = TSocket::ListenTcp("", 0, 1);
    const std::uint16_t port = holder.LocalAddress()->Port();
    const auto config = Configure(storage::kServicePOP3,
                                  [&](auto& service) { service.m_Port = std::to_string(port); });
    // The start succeeds although the port is taken: the bind fails later, on the listener's own
    // thread, and is reported in the log.
    ASSERT_TRUE(StartServiceListener(*config));
    ASSERT_TRUE(NoListenerFollows());
    EXPECT_EQ(LogCount("Socket Message: Error from POP3 Mail Server \"Service already active\""),
              1);
    // The loading line is there in spite of the failure, so it does not show that a listener got
    // its port. A second one would mean a restart.
    EXPECT_EQ(LogCount("POP3 Service Loading on "), 1);
}

TEST_F(ListenerTest, APortChangedInTheConfigurationRestartsTheListenerOnTheNewPort) {
    SetSessionFactory(storage::kServiceSMTP, SessionOf(EchoLengths));
    const std::uint16_t oldPort = StartOnFreePort(storage::kServiceSMTP);
    const std::uint16_t newPort = FreePort();
    // Nothing here tells the listener to restart; it has to notice the new version of its
    // configuration by itself.
    Configure(storage::kServiceSMTP,
              [&](auto& service) { service.m_Port = std::to_string(newPort); });
    ASSERT_TRUE(Eventually([&] { return IsListening(newPort); }));
    // The old port is checked without a wait, so the old listener must have let it go before its
    // successor listens.
    EXPECT_FALSE(IsListening(oldPort));
    const std::string log = Log();
    // The closing line of the old listener names the new port, so both lines are looked for under
    // that number, and their order tells which came first.
    const std::size_t closing = log.find("SMTP Closing on " + std::to_string(newPort));
    const std::size_t loading = log.find("SMTP Service Loading on " + std::to_string(newPort));
    ASSERT_NE(closing, std::string::npos) << log;
    ASSERT_NE(loading, std::string::npos) << log;
    EXPECT_LT(closing, loading);
    TSocket client = Connect(newPort);
    EXPECT_EQ(ReadReply(client), "hello");
}

TEST_F(ListenerTest, AServiceReadsAsRunningFromItsStartThroughARestartToItsEnd) {
    SetSessionFactory(storage::kServiceSMTP, SessionOf(EchoLengths));
    // The empty change makes sure that the service exists and yields its identity. StartOnFreePort
    // then changes this same service, so the identity stays good for the whole test.
    const auto identity = Configure(storage::kServiceSMTP, [](auto&) {})->m_IdentityId;
    EXPECT_FALSE(IsServiceRunning(identity));
    StartOnFreePort(storage::kServiceSMTP);
    EXPECT_TRUE(IsServiceRunning(identity));
    // A new port: the listener ends and its successor takes over without a gap in the mark.
    const std::uint16_t newPort = FreePort();
    Configure(storage::kServiceSMTP,
              [&](auto& service) { service.m_Port = std::to_string(newPort); });
    bool gap = false;
    ASSERT_TRUE(Eventually([&] {
        // The mark is sampled at each look for the new port, and one moment without it is
        // remembered even if it is back at the next look.
        gap = gap || !IsServiceRunning(identity);
        return IsListening(newPort);
    }));
    EXPECT_FALSE(gap);
    AbortAllSocketThreads();
    ASSERT_TRUE(WaitForSocketThreads(10s));
    EXPECT_FALSE(IsServiceRunning(identity));
}

TEST_F(ListenerTest, TransientAcceptErrorsKeepTheListenerListening) {
    SetSessionFactory(storage::kServiceSMTP, SessionOf(EchoLengths));
    const std::uint16_t port = StartOnFreePort(storage::kServiceSMTP);
    // The last two stand for descriptors running out. The client served in between ends the first
    // run of failures, so each of the two is told once, which makes the two messages expected
    // below.
    for (const int error : {ECONNABORTED, EINTR, EPROTO, EMFILE, ENFILE}) {
        SCOPED_TRACE(error);
        std::atomic<int> faults{1};
        // The counter yields the error for the first accept and 0 from then on, so the client
        // still waiting in the queue is served by the next try.
        SetAcceptFaultForTest([&faults, error] { return faults.fetch_sub(1) > 0 ? error : 0; });
        TSocket client = Connect(port);
        EXPECT_EQ(ReadReply(client), "hello");
        // The hook refers to this round's counter, so it is taken out before the counter goes.
        SetAcceptFaultForTest(nullptr);
    }
    // Descriptors running out is told once for each run of failures, the others not at all.
    EXPECT_EQ(LogCount("Socket Message: Error from SMTP Mail Server"), 2);
    EXPECT_EQ(LogCount("SMTP Service Loading on "), 1);
}

TEST_F(ListenerTest, NetworkDownRestartsTheListenerTenSecondsLaterButNotTheTunnel) {
    for (const std::int32_t kind : {storage::kServiceSMTP, storage::kServiceProxy}) {
        SCOPED_TRACE(kind);
        SetSessionFactory(kind, SessionOf(EchoLengths));
        const std::uint16_t port = StartOnFreePort(kind);
        const int downs = LogCount("\"Network is down\"");
        std::atomic<int> faults{1};
        SetAcceptFaultForTest([&faults] { return faults.fetch_sub(1) > 0 ? ENETDOWN : 0; });
        // Knock is used and not Connect, as this connection may be lost together with the
        // listener, and that must not fail the test.
        TSocket victim = Knock(port);
        ASSERT_TRUE(Eventually([&] { return LogCount("\"Network is down\"") == downs + 1; }));
        SetAcceptFaultForTest(nullptr);
        if (kind == storage::kServiceSMTP) {
            // The second loading line is the sign of the restart. The fixture shortens the delay
            // to 50 ms, so the test does not sit through the ten seconds.
            ASSERT_TRUE(Eventually([&] { return LogCount("SMTP Service Loading on ") == 2; }));
            ASSERT_TRUE(Eventually([&] { return IsListening(port); }));
            TSocket client = Connect(port);
            EXPECT_EQ(ReadReply(client), "hello");
        } else {
            ASSERT_TRUE(NoListenerFollows());
            EXPECT_EQ(LogCount("PROXY Service Loading on "), 1);
            EXPECT_TRUE(LogHas("PROXY Service Closing on " + std::to_string(port)));
        }
        // The tunnel's round waits until no socket thread is left, which could not happen while
        // the restarted SMTP listener was still running.
        StopSocketThreads();
    }
}

TEST_F(ListenerTest, AnyOtherAcceptErrorStopsTheListenerForGood) {
    const std::uint16_t port = StartOnFreePort(storage::kServiceSMTP);
    // This fault comes back at each accept and not just once, so a listener that tried again would
    // meet it again.
    SetAcceptFaultForTest([] { return EINVAL; });
    TSocket client = Knock(port);
    ASSERT_TRUE(NoListenerFollows());
    EXPECT_TRUE(LogHas("Socket Message: Error from SMTP Mail Server"));
    EXPECT_EQ(LogCount("SMTP Service Loading on "), 1);
}

TEST_F(ListenerTest, AnExceptionInTheLoopIsLoggedAndRestartsAllButTheTunnel) {
    // The return type is written out because a body that does nothing but throw would give void,
    // which does not fit a session factory.
    const auto throwing = [](TSocket,
                             const storage::TServiceConfig&) -> std::unique_ptr<TSocketThread> {
        throw std::runtime_error("no session today");
    };
    SetSessionFactory(storage::kServicePOP3, throwing);
    SetSessionFactory(storage::kServiceProxy, throwing);
    const std::uint16_t pop3 = StartOnFreePort(storage::kServicePOP3);
    const std::uint16_t tunnel = StartOnFreePort(storage::kServiceProxy);
    TSocket a = Knock(pop3);
    TSocket b = Knock(tunnel);
    // The message always speaks of 10 seconds, while the delay used here is the fixture's 50 ms.
    ASSERT_TRUE(Eventually([&] {
        return LogHas("EXCEPTION (no session today) @ POP3 Server -- Will attempt to restart "
                      "server in 10 seconds...") &&
               LogCount("POP3 Service Loading on ") == 2 && LogHas("PROXY Service Closing on");
    }));
    EXPECT_EQ(LogCount("PROXY Service Loading on "), 1);
    // The tunnel's exception is logged as well, though no restart follows it. The new POP3
    // listener has had no client and so has not called the throwing factory again.
    EXPECT_EQ(LogCount("EXCEPTION (no session today)"), 2);
}

// ---- shut-down --------------------------------------------------------------------------------

TEST_F(ListenerTest, ShuttingDownEndsListenersWithoutSuccessorsOrClosingLinesButTheTunnels) {
    const std::uint16_t smtp = StartOnFreePort(storage::kServiceSMTP);
    const std::uint16_t tunnel = StartOnFreePort(storage::kServiceProxy);
    // The flag alone has to end both listeners: neither is aborted, and no client connects to wake
    // them.
    SetShuttingDown(true);
    ASSERT_TRUE(NoListenerFollows());
    // All threads have ended by now, so a line that is absent here cannot still be written.
    EXPECT_FALSE(LogHas("SMTP Closing on"));
    EXPECT_TRUE(LogHas("PROXY Service Closing on " + std::to_string(tunnel)));
    (void)smtp;
}

// The program's closing aborts its listeners before the shutting-down flag is set: whichever
// ends first, none writes its closing line or restarts; the tunnel's still closes in order.
TEST_F(ListenerTest, ListenersEndingWhileTheProgramClosesWriteNoClosingLines) {
    const std::uint16_t smtp = StartOnFreePort(storage::kServiceSMTP);
    const std::uint16_t pop3 = StartOnFreePort(storage::kServicePOP3);
    const std::uint16_t tunnel = StartOnFreePort(storage::kServiceProxy);
    // The flag must be set before the listeners are ended, or one that ends at once could find it
    // unset and write its closing line.
    SetProgramClosing(true);
    ThreadList().CloseAllConnections();
    ASSERT_TRUE(WaitForSocketThreads(10s));
    // It is taken back once all the threads have gone, for the same reason: a listener still
    // ending would see an ordinary close.
    SetProgramClosing(false);
    EXPECT_FALSE(LogHas("SMTP Closing on"));
    EXPECT_FALSE(LogHas("POP3 Service Closing on"));
    EXPECT_TRUE(LogHas("PROXY Service Closing on " + std::to_string(tunnel)));
    EXPECT_FALSE(IsListening(smtp));
    EXPECT_FALSE(IsListening(pop3));
}

TEST_F(ListenerTest, StartEnabledServicesStartsEveryEnabledListenerInListOrder) {
    const std::uint16_t smtp = FreePort();
    const std::uint16_t nntp = FreePort();
    Configure(storage::kServiceSMTP, [&](auto& s) { s.m_Port = std::to_string(smtp); });
    // The disabled service is placed in the configuration on purpose, to be passed over: it must
    // not count in the result or leave a loading line.
    Configure(storage::kServicePOP3, [&](auto& s) { s.m_Enabled = false; });
    Configure(storage::kServiceNNTP, [&](auto& s) { s.m_Port = std::to_string(nntp); });
    EXPECT_EQ(StartEnabledServices(*m_config), 2);
    EXPECT_TRUE(Eventually([&] { return IsListening(smtp) && IsListening(nntp); }));
    const std::string log = Log();
    // A loading line comes before the bind, so both are in the log once both ports listen. That
    // matters because a missing NNTP line would let this comparison pass.
    EXPECT_LT(log.find("SMTP Service Loading"), log.find("NNTP Service Loading"));
    EXPECT_EQ(log.find("POP3 Service Loading"), std::string::npos);
}

} // namespace
} // namespace vorlix::runtime::listenertest
