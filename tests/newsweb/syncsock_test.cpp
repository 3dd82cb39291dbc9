// The web proxy's blocking client socket against listeners the tests start on loopback.
#include "newsweb/syncsock.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "runtime/program.h"

using namespace vorlix::newsweb;
using namespace vorlix::platform;
using namespace std::chrono_literals;

namespace {

// A listener on a free loopback port that accepts one connection and reads until the end of
// the stream.
class TReceiver {
public:
    // Port 0 lets the system choose a free port, which is read back from the bound socket.
    // Listening starts before the constructor returns, so a client can connect even if the thread
    // has not reached Accept yet.
    TReceiver() : m_listener(TSocket::Listen(TSocketAddress::Loopback(0), 5)) {
        m_port = m_listener.LocalAddress()->Port();
        // Receiving runs in its own thread because the client's sends block: with nobody reading,
        // a megabyte could fill the socket buffers and the test would never get past SendBuffer.
        m_received = std::async(std::launch::async, [this] {
            std::string data;
            // Without this limit a test whose connect fails would hang, because destroying the
            // future waits for the thread. After 20 seconds the thread gives up and returns an
            // empty string.
            if (!m_listener.WaitReadable(20s))
                return data;
            TSocket peer = m_listener.Accept();
            char buffer[65536];
            for (;;) {
                if (!peer.WaitReadable(20s))
                    break;
                const std::int64_t n = peer.Recv(buffer, sizeof buffer);
                // Zero is the end of the stream and a negative count an error. Both stop the loop,
                // and what has arrived so far is still returned.
                if (n <= 0)
                    break;
                data.append(buffer, static_cast<std::size_t>(n));
            }
            return data;
        });
    }
    std::string Port() const { return std::to_string(m_port); }
    // Blocks until the thread has finished, so the client must be closed first or the call waits
    // for the read timeout. It can be called once only, since get() empties the future.
    std::string Received() { return m_received.get(); }

private:
    TSocket m_listener;
    std::uint16_t m_port = 0;
    // Declared last so that it is destroyed first: its destructor waits for the thread, which
    // still uses m_listener.
    std::future<std::string> m_received;
};

// A loopback port that is bound but not listening, so that a connect is refused.
class TClosedPort {
public:
    TClosedPort() : m_holder(TSocket::CreateTcp()) {
        const TSocketAddress any = TSocketAddress::Loopback(0);
        // Keeping the socket bound for the object's lifetime reserves the port, so that no other
        // listener is given it while a test expects a refusal.
        if (::bind(m_holder.Handle(), any.Raw(), any.Length()) != 0)
            throw std::runtime_error("bind");
        m_port = m_holder.LocalAddress()->Port();
    }
    std::string Port() const { return std::to_string(m_port); }

private:
    TSocket m_holder;
    std::uint16_t m_port = 0;
};

} // namespace

TEST(SynchronousClientSocket, SendsAMegabyteAndLines) {
    TReceiver receiver;
    TSynchronousClientSocket client;
    EXPECT_TRUE(client.IsClosed());
    ASSERT_TRUE(client.Connect("127.0.0.1", receiver.Port())) << client.LastError();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.LastError(), 0);

    std::string block(1 << 20, '\0');
    // Steps of 7 through 26 letters give a, h, o, v, c and so on, and reach each letter before
    // repeating. Pieces that are lost or swapped therefore usually show in the comparison, which a
    // block of one repeated letter would hide.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + i * 7 % 26);
    EXPECT_TRUE(client.SendBuffer(block.data(), block.size()));
    EXPECT_TRUE(client.SendLine("GET / HTTP/1.0"));
    EXPECT_TRUE(client.SendLine(""));
    // A line longer than the line buffer goes whole.
    const std::string longLine(10000, 'x');
    EXPECT_TRUE(client.SendLine(longLine));
    client.Close();
    EXPECT_TRUE(client.IsClosed());
    EXPECT_FALSE(client.SendLine("after close"));

    // SendLine ends each line with CR LF, so the empty line adds just that pair and the request
    // line is followed by two of them. SendBuffer adds nothing to the block.
    EXPECT_EQ(receiver.Received(), block + "GET / HTTP/1.0\r\n\r\n" + longLine + "\r\n");
}

TEST(SynchronousClientSocket, ConnectsByName) {
    TReceiver receiver;
    TSynchronousClientSocket client;
    ASSERT_TRUE(client.Connect("localhost", receiver.Port())) << client.LastError();
    EXPECT_TRUE(client.SendLine("hello"));
    client.Close();
    EXPECT_EQ(receiver.Received(), "hello\r\n");
}

// A refused connection gives 10061, while a host or service that cannot be turned into an address
// gives 10049, whether it is empty, unknown or too long. After each failure the client must be
// closed and refuse to send.
TEST(SynchronousClientSocket, FailuresGiveWinSockNumbers) {
    TClosedPort closed;
    struct Case {
        std::string host;
        std::string port;
        int error;
    } cases[] = {
        {"127.0.0.1", closed.Port(), 10061},
        {"no-such-host.invalid", "80", 10049},
        {"", closed.Port(), 10049},                 // no host is no address
        {"127.0.0.1", "no-such-service", 10049},    // nor is an unknown service
        {"127.0.0.1", std::string(40, 'a'), 10049}, // a service name too long to look up
        {std::string(300, 'h'), "80", 10049},       // a host name too long to look up
    };
    for (const Case& c : cases) {
        // The trace is cut to 40 characters so that the 300-character host does not swamp the
        // message.
        SCOPED_TRACE(c.host.substr(0, 40) + " " + c.port.substr(0, 40));
        TSynchronousClientSocket client;
        EXPECT_FALSE(client.Connect(c.host, c.port));
        EXPECT_EQ(client.LastError(), c.error);
        EXPECT_TRUE(client.IsClosed());
        EXPECT_FALSE(client.SendLine("nothing"));
    }
    // A failed attempt does not spoil the next one.
    TReceiver receiver;
    TSynchronousClientSocket client;
    ASSERT_FALSE(client.Connect("127.0.0.1", closed.Port()));
    // The same client object is used again, so the second attempt must replace the socket and
    // reset the error left by the first to 0.
    ASSERT_TRUE(client.Connect("127.0.0.1", receiver.Port()));
    EXPECT_EQ(client.LastError(), 0);
    EXPECT_TRUE(client.SendLine("second try"));
    client.Close();
    EXPECT_EQ(receiver.Received(), "second try\r\n");
}

TEST(SynchronousClientSocket, AbortAndShutDownStopSends) {
    {
        TReceiver receiver;
        TSynchronousClientSocket client;
        ASSERT_TRUE(client.Connect("127.0.0.1", receiver.Port()));
        client.Abort();
        EXPECT_FALSE(client.WaitWritable());
        EXPECT_TRUE(client.IsClosed()); // the wait closed it
        EXPECT_FALSE(client.SendLine("x"));
        // The empty result also shows that the connection was really closed: the receiver sees the
        // end of the stream without any data.
        EXPECT_EQ(receiver.Received(), "");
    }
    {
        TReceiver receiver;
        TSynchronousClientSocket client;
        ASSERT_TRUE(client.Connect("127.0.0.1", receiver.Port()));
        // The flag belongs to the whole process, so it is set around the one send only and cleared
        // before the result is checked. Later tests would otherwise find their sends refused.
        vorlix::runtime::SetShuttingDown(true);
        const bool sent = client.SendLine("x");
        vorlix::runtime::SetShuttingDown(false);
        EXPECT_FALSE(sent);
        EXPECT_TRUE(client.IsClosed());
        EXPECT_EQ(receiver.Received(), "");
    }
}
