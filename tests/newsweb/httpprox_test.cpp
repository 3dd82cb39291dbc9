// httpprox_test.cpp - the TCP tunnel session on loopback, the test playing both the client and
// the remote machine: bytes both ways, an answer after the client's half-close, the remote
// closing first, an echo that only reads while its output is taken, the target by fallback mode,
// targets that cannot be reached, dial-up on demand (one request, none during an automatic
// dial-up, the connection once online, the client dropped untouched after 2 minutes on the
// replaced clock), and a destination that stops reading.
#include "newsweb/httpprox.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "runtime/activity.h"
#include "runtime/dialrequests.h"
#include "runtime/online.h"
#include "runtime/sockthr.h"
#include "storage/configschedule.h"
#include "storage/services.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/dialrequests.h"
#include "tests/support/mainthreadqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;
using platform::TSocket;
using testing::Eventually;

// Whether the server counts as online: the test's answer, and the thread that last asked.
class TTestOnline final : public runtime::TOnlineCheck {
public:
    bool IsOnline() override {
        asker.store(std::this_thread::get_id());
        return online.load();
    }
    std::atomic<bool> online{true};
    std::atomic<std::thread::id> asker{};
};

// The main thread of the test's server: a thread of its own that runs the synchronised calls of
// the sessions (their rows in the connection list, the dial-up requests) while the test's own
// thread waits on sockets.
class TMainThread {
public:
    TMainThread()
        : m_thread([this] {
              testsupport::TMainThreadQueue queue;
              m_running = true;
              queue.RunUntil([this] { return m_stop.load(); }, std::chrono::hours(1));
          }) {
        Eventually([this] { return m_running.load(); });
    }
    ~TMainThread() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A loopback listener that the test accepts on itself.
struct TPeer {
    TPeer() : listener(TSocket::ListenTcp("127.0.0.1", 0, 16)) {}
    std::uint16_t Port() const { return listener.LocalAddress()->Port(); }
    std::string PortText() const { return std::to_string(Port()); }
    // The next connection, or an invalid socket when none came within the wait.
    TSocket Accept(std::chrono::milliseconds wait = 10s) {
        return listener.WaitReadable(wait) ? listener.Accept() : TSocket();
    }
    TSocket listener;
};

// Reads until the end of the stream (or nothing came for 10 s); the bytes.
std::string ReadToEnd(TSocket& socket) {
    std::string data;
    char buffer[65536];
    while (socket.WaitReadable(10s)) {
        const std::int64_t got = socket.Recv(buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

// Exactly size bytes (fewer when the stream ended first).
std::string ReadExactly(TSocket& socket, std::size_t size) {
    std::string data;
    char buffer[65536];
    while (data.size() < size && socket.WaitReadable(10s)) {
        const std::int64_t got = socket.Recv(buffer, std::min(sizeof buffer, size - data.size()));
        if (got <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    return data;
}

// Whether the peer closed (end of stream or reset) without one byte more.
bool ClosedWithoutAByte(TSocket& socket) {
    char c;
    return socket.WaitReadable(10s) && socket.Recv(&c, 1) <= 0;
}

class TunnelSession : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::ResetActivityForTest();
        runtime::SetOnlineCheck(&m_online);
        runtime::SetDialRequests(&m_dial);
        SetTunnelEndDelayForTest(1ms);
        m_config.m_RemoteServer = "127.0.0.1";
        m_config.m_RemotePort = m_remote.PortText();
        m_config.m_AlternateServer = "127.0.0.1";
        m_config.m_AlternatePort = m_alternate.PortText();
        m_config.m_IdleTimeout = 30;
    }

    void TearDown() override {
        EXPECT_TRUE(SessionsEnded());
        SetTunnelEndDelayForTest(0ms);
        runtime::SetDialRequests(nullptr);
        runtime::SetOnlineCheck(nullptr);
    }

    // A client of a new session on the configuration as it stands.
    TSocket Start() {
        TPeer front;
        TSocket client =
            TSocket::ConnectTo(*platform::TSocketAddress::FromText("127.0.0.1", front.Port()), 5s);
        TSocket accepted = front.Accept();
        EXPECT_TRUE(client.IsValid() && accepted.IsValid());
        EXPECT_NE(runtime::StartSocketThread<THTTPProxy>(std::move(accepted), m_config), 0u);
        return client;
    }

    static bool SessionsEnded() {
        return Eventually([] { return runtime::LiveSocketThreadCount() == 0; }, 20s);
    }

    TMainThread m_main;
    TTestOnline m_online;
    testsupport::TRecordingDialRequests m_dial;
    TPeer m_remote;
    TPeer m_alternate;
    storage::TProxyServiceConfig m_config;
};

TEST_F(TunnelSession, CopiesBothWaysAndDeliversAnAnswerSentAfterTheClientsHalfClose) {
    TSocket client = Start();
    TSocket remote = m_remote.Accept();
    ASSERT_TRUE(remote.IsValid());

    ASSERT_TRUE(client.SendAll("hello"));
    EXPECT_EQ(ReadExactly(remote, 5), "hello");
    ASSERT_TRUE(remote.SendAll("world"));
    EXPECT_EQ(ReadExactly(client, 5), "world");

    // Its row while it copies, and the activity that keeps a dial-up line up.
    runtime::TThreadListRecord record;
    EXPECT_TRUE(Eventually([&] {
        return runtime::ThreadList().GetRecord(0, record) && record.state == kTunnelClientState;
    }));
    EXPECT_EQ(record.status, kTunnelClientStatus);
    EXPECT_GT(runtime::NetworkActivityTime(), 0.0);

    // The client is done sending: the remote sees the end, and its answer still comes whole.
    ASSERT_TRUE(client.Shutdown(platform::TShutdownHow::Send));
    EXPECT_EQ(ReadToEnd(remote), "");
    const std::string answer = RandomBytes(300000, 1);
    ASSERT_TRUE(remote.SendAll(answer));
    remote.Close();
    EXPECT_EQ(ReadToEnd(client), answer);
    EXPECT_TRUE(SessionsEnded());
}

TEST_F(TunnelSession, TheRemoteClosingFirstEndsTheClientsStream) {
    TSocket client = Start();
    TSocket remote = m_remote.Accept();
    ASSERT_TRUE(remote.SendAll("bye"));
    remote.Close();
    EXPECT_EQ(ReadToEnd(client), "bye");
    client.Close();
    EXPECT_TRUE(SessionsEnded());
}

// An echo that sends back what it reads and reads no more while its output waits: a relay that
// blocks in a send while the client is still sending would hold both forever.
TEST_F(TunnelSession, AnEchoThatReadsOnlyWhileItsOutputIsTakenGetsEveryByteBack) {
    TSocket client = Start();
    TSocket remote = m_remote.Accept();
    std::thread echo([&remote] {
        char buffer[8192];
        while (remote.WaitReadable(10s)) {
            const std::int64_t got = remote.Recv(buffer, sizeof buffer);
            if (got <= 0 || !remote.SendAll(std::string_view(buffer, got))) {
                break;
            }
        }
        remote.Close();
    });
    const std::string data = RandomBytes(4 << 20, 2);
    std::thread sender([&] {
        client.SendAll(data);
        client.Shutdown(platform::TShutdownHow::Send);
    });
    const std::string back = ReadToEnd(client);
    sender.join();
    echo.join();
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_TRUE(SessionsEnded());
}

TEST_F(TunnelSession, TheFallbackModeChoosesTheTarget) {
    struct Case {
        const char* name;
        std::int32_t mode;
        bool online;
        bool alternate;
    };
    const Case cases[] = {
        {"the remote server, offline", 0, false, false},
        {"a dial-up while online: the remote server", 1, true, false},
        {"the alternate server, offline", 2, false, true},
        {"the alternate server, online", 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_config.m_FallbackMode = c.mode;
        m_online.online = c.online;
        TSocket client = Start();
        TSocket server = (c.alternate ? m_alternate : m_remote).Accept();
        ASSERT_TRUE(server.IsValid());
        ASSERT_TRUE(server.SendAll(c.name));
        server.Close();
        EXPECT_EQ(ReadToEnd(client), c.name);
        client.Close();
        EXPECT_TRUE(SessionsEnded());
    }
    EXPECT_EQ(m_dial.Count(), 0u);
}

TEST_F(TunnelSession, ATargetThatCannotBeReachedClosesTheClientWithoutAByte) {
    TPeer closed;
    const std::string refusing = closed.PortText();
    closed.listener.Close();
    struct Case {
        const char* name;
        std::string server;
        std::string port;
    };
    const Case cases[] = {
        {"a host that cannot be resolved", "nowhere.invalid", "80"},
        {"no host at all", "", m_remote.PortText()},
        {"a service name that is not known", "127.0.0.1", "no-such-service"},
        {"a port out of range", "127.0.0.1", "70000"},
        {"a refused connection", "127.0.0.1", refusing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_config.m_RemoteServer = c.server;
        m_config.m_RemotePort = c.port;
        TSocket client = Start();
        EXPECT_TRUE(ClosedWithoutAByte(client));
        EXPECT_TRUE(SessionsEnded());
    }
}

TEST_F(TunnelSession, APortGivenByServiceNameComesFromTheOverride) {
    ::setenv("VORLIX_SERVICE_PORTS", ("tunnel-test=" + m_remote.PortText()).c_str(), 1);
    m_config.m_RemotePort = "Tunnel-Test";
    TSocket client = Start();
    TSocket remote = m_remote.Accept();
    ::unsetenv("VORLIX_SERVICE_PORTS");
    ASSERT_TRUE(remote.IsValid());
    remote.Close();
    EXPECT_EQ(ReadToEnd(client), "");
    client.Close();
}

TEST_F(TunnelSession, OfflineItAsksForOneDialupAndConnectsOnceOnline) {
    m_config.m_FallbackMode = 1;
    m_online.online = false;
    TSocket client = Start();
    ASSERT_TRUE(Eventually([&] { return m_dial.Count() == 1; }));
    {
        std::lock_guard guard(m_dial.lock);
        EXPECT_EQ(m_dial.requests[0],
                  m_config.m_Schedule.m_Name + "|Initiated by 127.0.0.1 (IP Proxy)");
    }
    m_online.online = true;
    TSocket remote = m_remote.Accept();
    ASSERT_TRUE(remote.IsValid());
    ASSERT_TRUE(client.SendAll("up"));
    EXPECT_EQ(ReadExactly(remote, 2), "up");
    remote.Close();
    EXPECT_EQ(ReadToEnd(client), "");
    EXPECT_EQ(m_dial.Count(), 1u);
}

TEST_F(TunnelSession, NoDialupIsAskedForWhileAnAutomaticOneIsUnderWay) {
    m_config.m_FallbackMode = 1;
    m_online.online = false;
    m_dial.inProgressAfter = 0;
    TSocket client = Start();
    // The session waits for the line: it asks whether the server is online.
    ASSERT_TRUE(Eventually([&] { return m_online.asker.load() != std::thread::id(); }));
    m_online.online = true;
    TSocket remote = m_remote.Accept();
    ASSERT_TRUE(remote.IsValid());
    EXPECT_EQ(m_dial.Count(), 0u);
}

TEST_F(TunnelSession, StillOfflineTwoMinutesAfterTheClientCameTheClientIsDroppedUntouched) {
    testing::TClockScope clock(testing::UtcTime(2024, 3, 1, 12));
    m_config.m_FallbackMode = 1;
    m_online.online = false;
    TSocket client = Start();
    ASSERT_TRUE(Eventually([&] { return m_dial.Count() == 1; }));
    ASSERT_TRUE(Eventually([&] { return m_online.asker.load() != std::thread::id(); }));
    clock.Watch(m_online.asker.load());

    // A second short of the limit the session still waits for the line.
    clock.Clock().Advance(kTunnelDialupWait - 1s);
    ASSERT_TRUE(clock.WaitForWatchedThreadToLook());
    EXPECT_FALSE(client.WaitReadable(0ms));

    clock.Clock().Advance(1s);
    EXPECT_TRUE(ClosedWithoutAByte(client));
    EXPECT_TRUE(SessionsEnded());
    EXPECT_FALSE(m_remote.listener.WaitReadable(0ms));
    EXPECT_EQ(m_dial.Count(), 1u);
}

TEST_F(TunnelSession, ADestinationThatStopsReadingEndsTheSessionAfterTheIdleTimeOut) {
    testing::TClockScope clock(testing::UtcTime(2024, 3, 1, 12));
    TSocket client = Start();
    TSocket remote = m_remote.Accept(); // never read
    ASSERT_TRUE(remote.IsValid());
    // Fill every buffer on the way until the client can send no more.
    ASSERT_TRUE(client.SetNonBlocking(true));
    const std::string block(65536, 'x');
    ASSERT_TRUE(Eventually([&] {
        const std::int64_t sent = client.Send(block.data(), block.size());
        return sent < 0 && platform::LastWinSockError() == platform::WSAEWOULDBLOCK &&
               !client.WaitWritable(200ms);
    }));
    ASSERT_TRUE(client.SetNonBlocking(false));
    // The session gives up on a destination that has taken nothing for the idle time-out.
    bool ended = false;
    for (int turn = 0; turn < 5 && !ended; ++turn) {
        clock.Clock().Advance(std::chrono::seconds(m_config.m_IdleTimeout + 1));
        ended = Eventually([] { return runtime::LiveSocketThreadCount() == 0; }, 3s);
    }
    EXPECT_TRUE(ended);
}

TEST_F(TunnelSession, AfterAHalfCloseAQuietOtherDirectionEndsAtTheIdleTimeOut) {
    testing::TClockScope clock(testing::UtcTime(2024, 3, 1, 12));
    TSocket client = Start();
    TSocket remote = m_remote.Accept();
    ASSERT_TRUE(client.Shutdown(platform::TShutdownHow::Send));
    EXPECT_EQ(ReadToEnd(remote), "");
    clock.Clock().Advance(std::chrono::seconds(m_config.m_IdleTimeout));
    EXPECT_TRUE(ClosedWithoutAByte(client));
    EXPECT_TRUE(SessionsEnded());
}

} // namespace
} // namespace vorlix::newsweb
