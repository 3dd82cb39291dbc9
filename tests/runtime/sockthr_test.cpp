// sockthr_test.cpp - socket threads on real loopback sockets: the line readers fed in pieces,
// long lines, block reads and writes, the CR LF writer with its split and dot stuffing, the
// idle time-out and a write that times out by a replaced clock, close and pause from the
// connection list, misbehaving clients beside a served one, the list read while threads come
// and go, the mirror on the main thread, and shut-down waiting for every thread.
#include "runtime/sockthr.h"

#include "platform/clock.h"
#include "platform/net.h"
#include "runtime/activity.h"
#include "runtime/consolelink.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/qtfixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;
using platform::TSocket;
using platform::TSocketAddress;

// ---- helpers ------------------------------------------------------------------------------------

// A socket thread whose protocol is a function of the test.
class TTestThread final : public TSocketThread {
public:
    using TBody = std::function<void(TTestThread&)>;
    TTestThread(TSocket socket, TBody body, std::function<void()> destroyed = {})
        : TSocketThread(std::move(socket)), m_body(std::move(body)),
          m_destroyed(std::move(destroyed)) {}
    // The callback runs while the thread object is being destroyed, which is later than the end of
    // Execute. Tests use it to prove that the object itself went, not just that its body returned.
    ~TTestThread() override {
        if (m_destroyed) {
            m_destroyed();
        }
    }

protected:
    void Execute() override { m_body(*this); }

private:
    TBody m_body;
    std::function<void()> m_destroyed;
};

// The bodies mostly capture the test's locals by reference, so a test has to see its thread
// finished before those locals go; the fixture's destructor runs too late for that. An ASSERT
// inside a body leaves the body alone, and the test goes on.
std::uint64_t StartTestThread(TSocket socket, TTestThread::TBody body,
                              std::function<void()> destroyed = {}) {
    return StartSocketThread(
        std::make_unique<TTestThread>(std::move(socket), std::move(body), std::move(destroyed)));
}

// A listening socket on a free loopback port, and connected pairs from it.
class TLoopback {
public:
    // Port 0 lets the system pick a free port, which is then read back, so tests running side by
    // side do not collide.
    TLoopback() : m_listener(TSocket::ListenTcp("127.0.0.1", 0, 64)) {
        m_port = m_listener.LocalAddress()->Port();
    }
    std::uint16_t Port() const { return m_port; }
    TSocket& Listener() { return m_listener; }
    TSocket Connect() {
        TSocket client = TSocket::ConnectTo(*TSocketAddress::FromText("127.0.0.1", m_port), 5s);
        EXPECT_TRUE(client.IsValid());
        // Without this the system may hold small sends back and join them, and the tests that feed
        // a reader byte by byte would test less than they mean to.
        client.SetNoDelay(true);
        return client;
    }
    // client, server
    std::pair<TSocket, TSocket> Pair() {
        // One thread can do both ends in turn because the system completes the connection into the
        // listener's queue before Accept is called. Accept takes the oldest waiting connection, so
        // nothing else may be pending on this listener, or the two sockets would not belong
        // together.
        TSocket client = Connect();
        TSocket server = m_listener.Accept();
        EXPECT_TRUE(server.IsValid());
        return {std::move(client), std::move(server)};
    }

private:
    TSocket m_listener;
    std::uint16_t m_port = 0;
};

// Everything the peer sends until it closes (or 20 s pass without a byte).
std::string ReadToEnd(TSocket& socket) {
    std::string data;
    char buffer[65536];
    while (socket.WaitReadable(20s)) {
        const auto n = socket.Recv(buffer, sizeof buffer);
        // 0 is an orderly close and a negative value an error such as a reset; both end the
        // reading and keep what came before. The result does not tell a close from 20 s of
        // silence.
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

// One line from the peer (up to LF), or what came before it closed.
std::string ReadReply(TSocket& socket) {
    std::string line;
    char c;
    // Reading one byte at a time leaves everything after the LF in the socket, so that repeated
    // calls give one reply each even when many replies arrived together.
    while (socket.WaitReadable(20s) && socket.Recv(&c, 1) == 1) {
        line.push_back(c);
        if (c == '\n') {
            break;
        }
    }
    return line;
}

// Sends data in pieces of the given size, each its own segment as far as timing allows.
void SendInPieces(TSocket& socket, std::string_view data, std::size_t piece) {
    // The last piece may be shorter, since substr stops at the end of the data. The piece size
    // must be at least 1: with 0 nothing would be removed and the loop would not end. A failed
    // send leaves this function but not the calling test.
    while (!data.empty()) {
        const std::string_view part = data.substr(0, piece);
        ASSERT_TRUE(socket.SendAll(part));
        data.remove_prefix(part.size());
        std::this_thread::sleep_for(100us);
    }
}

// Closes the connection with a reset (the peer "vanishes").
void Vanish(TSocket& socket) {
    // Lingering switched on with a time of 0 makes the close discard unsent data and send a reset
    // in place of the normal end of the stream.
    linger hard{1, 0};
    ::setsockopt(socket.Handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket.Close();
}

using testing::Eventually;

// Gives each test a process without socket threads and without leftover activity counts. The
// thread list, the shut-down flag and the activity state are global, so whatever one test left
// behind would show up in the counts of the next.
class SocketThreadTest : public ::testing::Test {
protected:
    SocketThreadTest() {
        // Threads look at their abort and close flags between slices of waiting; a short slice
        // lets the tests see the effect soon.
        SetSocketWaitSliceForTest(10ms);
        SetShuttingDown(false);
        ResetActivityForTest();
    }
    ~SocketThreadTest() override {
        // Abort comes before the wait, since a body that loops until it is aborted would otherwise
        // use up the whole 20 s. The flags and the slice are put back only when no thread is left
        // to read them.
        AbortAllSocketThreads();
        EXPECT_TRUE(WaitForSocketThreads(20s));
        EXPECT_EQ(ThreadList().Count(), 0);
        SetShuttingDown(false);
        SetSocketWaitSliceForTest(0ms);
        ResetActivityForTest();
    }
};

// The lines a thread reads (until the peer closes) from input sent in pieces.
std::vector<std::string> LinesReadFrom(const std::string& input, std::size_t piece) {
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    std::vector<std::string> lines;
    StartTestThread(std::move(server), [&lines](TTestThread& t) {
        while (true) {
            std::string line = t.ReadLine();
            // An empty line alone is real input and is kept; empty and closed together mean the
            // end. A last line without a line end comes back non-empty with the connection already
            // closed, so testing IsClosed alone would lose it.
            if (line.empty() && t.IsClosed()) {
                break;
            }
            lines.push_back(std::move(line));
        }
    });
    SendInPieces(client, input, piece);
    client.Close();
    // The thread writes into the local vector, so it has to be gone before the vector is returned.
    EXPECT_TRUE(WaitForSocketThreads(20s));
    return lines;
}

// ---- line reading -------------------------------------------------------------------------------

TEST_F(SocketThreadTest, ReadLineGivesTheSameLinesWhateverPiecesTheyComeIn) {
    // 3,000 characters make one piece of 2,541 and one of 459. The line end after the second piece
    // belongs to it and gives no empty line of its own.
    const std::string longLine(3000, 'x');
    const std::string exact(kLinePieceLength, 'y');
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    // A CR without LF is dropped and does not end the line, so "ghi\rjkl" reads as "ghijkl". The
    // input with a NUL needs its length of 10 spelled out, because a string built from the bare
    // literal would stop at the NUL after the first character.
    const std::vector<Case> cases = {
        {"CR LF, bare LF, lone CR", "abc\r\ndef\nghi\rjkl\n", {"abc", "def", "ghijkl"}},
        {"NUL dropped, empty lines kept", std::string("a\0b\r\n\r\nc\r\n", 10), {"ab", "", "c"}},
        {"a longer line comes in pieces of 2,541",
         longLine + "\r\nend\r\n",
         {longLine.substr(0, 2541), longLine.substr(2541), "end"}},
        {"a piece of exactly 2,541 makes no empty line",
         exact + "\r\n" + exact + exact + "\nz\n",
         {exact, exact, exact, "z"}},
        {"the last line without a line end", "one\r\ntwo", {"one", "two"}},
    };
    for (const Case& c : cases) {
        // The piece sizes of 1, 2 and 3 put the cut between CR and LF as well as inside the text,
        // so the reader has to remember a CR from one receive to the next.
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                  std::size_t{1000}, c.input.size()}) {
            if (piece < 7 && c.input.size() > 100) {
                continue; // the long cases byte by byte would only be slow
            }
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(LinesReadFrom(c.input, piece), c.lines);
        }
    }
}

TEST_F(SocketThreadTest, AHundredKilobyteLineComesInPiecesOf2541AndTheSessionGoesOn) {
    const std::string huge(100 * 1024, 'h');
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    std::vector<std::size_t> sizes;
    std::string after;
    StartTestThread(std::move(server), [&](TTestThread& t) {
        std::size_t total = 0;
        while (total < huge.size()) {
            const std::string piece = t.ReadLine();
            // A closed connection gives empty lines, which would add nothing to the total and keep
            // this loop running for ever.
            ASSERT_FALSE(t.IsClosed());
            sizes.push_back(piece.size());
            total += piece.size();
        }
        // The CR LF behind the long line goes with its last piece, so this read gives "QUIT" and
        // not an empty line.
        after = t.ReadLine();
        t.WriteLine("250 " + after);
        t.Disconnect();
    });
    SendInPieces(client, huge + "\r\nQUIT\r\n", kLinePieceLength);
    EXPECT_EQ(ReadReply(client), "250 QUIT\r\n");
    ASSERT_TRUE(WaitForSocketThreads(20s));
    // 102,400 characters are 40 pieces of 2,541, which is 101,640, and a last one of 760.
    ASSERT_EQ(sizes.size(), 41u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i], kLinePieceLength);
    }
    EXPECT_EQ(sizes.back(), huge.size() - 40 * kLinePieceLength);
    EXPECT_EQ(after, "QUIT");
}

// A piece holds at most 1,279 characters, with a NUL after them. The number returned counts the
// bytes taken from the stream, line end included: the 721 characters left of 2,000 count as 723.
// With a blank as the 1,270th character the piece ends after that blank, leaving 730 characters
// and 732 bytes. When a piece is exactly full, its line end is still waiting and is counted with
// the next line, so "x" takes 2 + 1 + 2 = 5 bytes.
TEST_F(SocketThreadTest, ReadLineBufCutsAtTheBufferOrAfterABlankNearItsEnd) {
    std::string withBlank(2000, 'b');
    withBlank[1269] = ' '; // the 1,270th character
    const std::string exact(1279, 'e');
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::pair<std::string, std::size_t>> pieces; // text, bytes taken
    };
    const std::vector<Case> cases = {
        {"no blanks",
         std::string(2000, 'a') + "\r\n",
         {{std::string(1279, 'a'), 1279}, {std::string(721, 'a'), 723}}},
        {"a blank as the 1,270th character",
         withBlank + "\r\n",
         {{withBlank.substr(0, 1270), 1270}, {withBlank.substr(1270), 732}}},
        {"a blank too early does not cut", "ab cd\r\nx\n", {{"ab cd", 7}, {"x", 2}}},
        {"a full piece takes its own line end", exact + "\r\nx\r\n", {{exact, 1279}, {"x", 5}}},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, c.input.size()}) {
            if (piece == 1 && c.input.size() > 100) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            TLoopback loopback;
            auto [client, server] = loopback.Pair();
            std::vector<std::pair<std::string, std::size_t>> got;
            StartTestThread(std::move(server), [&got](TTestThread& t) {
                // The buffer starts full of 'Z' so that a missing terminating NUL would show up as
                // extra characters in the text.
                std::vector<char> buffer(kReadLineBufSize, 'Z');
                while (true) {
                    const std::size_t taken = t.ReadLineBuf(buffer);
                    // 0 bytes taken means the connection has ended; an empty line would still
                    // count its line end. The buffer must hold an empty string even then.
                    if (taken == 0) {
                        EXPECT_EQ(buffer[0], '\0');
                        break;
                    }
                    got.emplace_back(std::string(buffer.data()), taken);
                }
            });
            SendInPieces(client, c.input, piece);
            client.Close();
            ASSERT_TRUE(WaitForSocketThreads(20s));
            EXPECT_EQ(got, c.pieces);
        }
    }
}

// The half line is handed over as if it were complete, but with the connection marked closed, so a
// session must look at IsClosed before it acts on a line. After that a read returns an empty line
// and a write reports failure, and neither of them waits for the idle time-out.
TEST_F(SocketThreadTest, AClientThatVanishesMidLineEndsItsSessionOnly) {
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    std::vector<std::string> lines;
    bool closedAfter = false;
    std::string afterClose = "unset";
    StartTestThread(std::move(server), [&](TTestThread& t) {
        lines.push_back(t.ReadLine());
        lines.push_back(t.ReadLine());
        closedAfter = t.IsClosed();
        afterClose = t.ReadLine();
        EXPECT_FALSE(t.WriteLine("221 bye"));
    });
    ASSERT_TRUE(client.SendAll("HELO x\r\nMAIL FR"));
    // The pause makes it likely that the thread is already waiting in the middle of the second
    // line when the close arrives.
    std::this_thread::sleep_for(20ms);
    client.Close();
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_EQ(lines, (std::vector<std::string>{"HELO x", "MAIL FR"}));
    EXPECT_TRUE(closedAfter);
    EXPECT_EQ(afterClose, "");
}

// ---- blocks and the line writer -----------------------------------------------------------------

TEST_F(SocketThreadTest, BlockReadsAndWritesCarryEveryByte) {
    std::string binary(300 * 1024, '\0');
    // A fixed seed gives the same bytes on each run. Random bytes include NUL, CR and LF, which
    // the block functions must pass through untouched, unlike the line reader.
    std::mt19937 random(7);
    for (char& c : binary) {
        c = static_cast<char>(random());
    }
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    std::string header;
    StartTestThread(std::move(server), [&](TTestThread& t) {
        header = t.ReadLine();
        std::string body;
        std::vector<char> block(5000);
        while (body.size() < binary.size()) {
            // A read may give fewer bytes than asked for, so the body is collected until its full
            // length is there. 0 would mean that no more is coming, and the check then ends the
            // loop.
            const std::size_t n = t.ReadData(block.data(), block.size());
            ASSERT_GT(n, 0u);
            body.append(block.data(), n);
        }
        EXPECT_TRUE(t.SendData(body));
        t.Disconnect();
    });
    // The header line and the first 1,000 bytes of the body go out in one send. ReadLine will
    // usually have received some of the body along with its line, and ReadData has to hand those
    // bytes over before it takes new ones from the socket.
    ASSERT_TRUE(client.SendAll("SIZE 307200\r\n" + binary.substr(0, 1000)));
    SendInPieces(client, std::string_view(binary).substr(1000), 8000);
    // The thread sends only after it has received everything, so the client can finish its sending
    // first without the two sides blocking each other.
    EXPECT_EQ(ReadToEnd(client), binary);
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_EQ(header, "SIZE 307200");
}

TEST_F(SocketThreadTest, WriteLinesSplitsLongLinesAndStuffsEachPiece) {
    std::string split(1500, 's');
    // At a piece length of 1,000 this dot becomes the first character of the second piece and must
    // be doubled; at 998 it is the third character there and stays as it is.
    split[1000] = '.';
    const std::string dotted = "." + std::string(1999, 'd');
    // 999 characters: whole in pieces of 1,000; in pieces of 998 its last piece is a lone ".",
    // which must not end the data.
    const std::string edge = std::string(998, 'e') + ".";
    const std::vector<std::string> lines = {"a", ".b", "", split, dotted, edge};
    struct Case {
        TDotStuffing stuffing;
        std::size_t pieceLength;
        std::string wire;
    };
    // A line is cut first and each piece is stuffed afterwards, so the added dot does not count
    // towards the piece length: the first piece of the dotted line goes out as 1,001 characters at
    // a limit of 1,000. With stuffing off, dots pass unchanged. At 998 the 2,000 characters of
    // that line give pieces of 998, 998 and 4, and just the first begins with a dot.
    const std::vector<Case> cases = {
        {TDotStuffing::Off, kWriteLineLimit,
         "a\r\n.b\r\n\r\n" + split.substr(0, 1000) + "\r\n" + split.substr(1000) + "\r\n" +
             dotted.substr(0, 1000) + "\r\n" + dotted.substr(1000) + "\r\n" + edge + "\r\n"},
        {TDotStuffing::On, kWriteLineLimit,
         "a\r\n..b\r\n\r\n" + split.substr(0, 1000) + "\r\n." + split.substr(1000) + "\r\n." +
             dotted.substr(0, 1000) + "\r\n" + dotted.substr(1000) + "\r\n" + edge + "\r\n"},
        {TDotStuffing::On, 998,
         "a\r\n..b\r\n\r\n" + split.substr(0, 998) + "\r\n" + split.substr(998) + "\r\n." +
             dotted.substr(0, 998) + "\r\n" + dotted.substr(998, 998) + "\r\n" +
             dotted.substr(1996) + "\r\n" + edge.substr(0, 998) + "\r\n..\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stuffing == TDotStuffing::On ? "stuffed" : "plain") + " in " +
                     std::to_string(c.pieceLength));
        TLoopback loopback;
        auto [client, server] = loopback.Pair();
        StartTestThread(std::move(server), [&](TTestThread& t) {
            EXPECT_TRUE(
                t.WriteLines(std::span<const std::string>(lines), c.stuffing, c.pieceLength));
            // An empty list succeeds and sends nothing at all, not even a line end.
            EXPECT_TRUE(t.WriteLines(std::span<const std::string>()));
            // WriteLine does not stuff, so it can send the lone dot that ends the data. The
            // expected text has it once, right after the list.
            EXPECT_TRUE(t.WriteLine("."));
            EXPECT_EQ(t.LastReplySent(), ".");
            t.Disconnect();
        });
        EXPECT_EQ(ReadToEnd(client), c.wire + ".\r\n");
        ASSERT_TRUE(WaitForSocketThreads(20s));
    }
}

TEST_F(SocketThreadTest, WriteLinesSendsALargeListWhole) {
    platform::TStringList lines;
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        const std::string line =
            std::to_string(i) + std::string(static_cast<std::size_t>(i * 7 % 1400), '-');
        lines.Add(line);
        expected += line.substr(0, 1000) + "\r\n";
        if (line.size() > 1000) {
            expected += line.substr(1000) + "\r\n";
        }
    }
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    StartTestThread(std::move(server), [&](TTestThread& t) {
        EXPECT_TRUE(t.WriteLines(lines));
        t.Disconnect();
    });
    // The thread disconnects after its last write, so reading to the end also waits until the list
    // is no longer in use.
    EXPECT_EQ(ReadToEnd(client), expected);
}

// ---- time-outs by the replaced clock ------------------------------------------------------------

TEST_F(SocketThreadTest, AnIdleClientIsDroppedAfter41SlicesOf3Seconds) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    std::atomic<bool> returned{false};
    std::string line = "unset";
    bool closed = false;
    StartTestThread(std::move(server), [&](TTestThread& t) {
        // From here the replaced clock notices when this thread reads the time, which is what the
        // test waits for below.
        clock.Watch();
        EXPECT_EQ(t.IdleTimeout(), kDefaultIdleTimeout);
        line = t.ReadLine();
        closed = t.IsClosed();
        returned = true;
        t.Disconnect();
    });
    // The clock may move only after the thread has read its starting time. If it moved earlier,
    // the wait would start from the later time, and the advances below would not add up to a
    // time-out.
    ASSERT_TRUE(clock.WaitForWatchedThreadToLook()) << "the wait has begun";
    clock.Clock().Advance(122s); // 40 whole slices: 120 s is not more than the time-out
    // Waiting for another look at the clock proves that the thread has seen the 122 s and gone on
    // waiting. Without it, the check that it has not returned could pass just because the thread
    // was slow.
    ASSERT_TRUE(clock.WaitForWatchedThreadToLook()) << "the wait ended early";
    EXPECT_FALSE(returned.load());
    clock.Clock().Advance(1s); // 41 slices, 123 s
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_EQ(line, "");
    EXPECT_TRUE(closed);
    // The client gets no farewell text, just the end of the stream.
    EXPECT_EQ(ReadToEnd(client), ""); // the server closed the connection
}

// A client that sends a line a byte at a time: its bytes do not renew the idle time-out, which
// runs from the line's start; the next line has a time-out of its own.
TEST_F(SocketThreadTest, ALineSentAByteAtATimeIsDroppedOneIdleTimeOutAfterItsStart) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    // The handle is noted before the socket moves into the thread, because the moved-from object
    // can no longer give it.
    const int serverFd = server.Handle();
    // Whether the thread has taken every byte sent so far from the socket.
    const auto taken = [serverFd] {
        int waiting = 1;
        return ::ioctl(serverFd, FIONREAD, &waiting) == 0 && waiting == 0;
    };
    std::atomic<bool> returned{false};
    std::string first;
    std::string second = "unset";
    bool closed = false;
    StartTestThread(std::move(server), [&](TTestThread& t) {
        first = t.ReadLine();
        second = t.ReadLine();
        closed = t.IsClosed();
        returned = true;
    });
    // The first line takes 100 s in all, with a byte every 25 s: within its 120 s.
    for (const char c : std::string("slow\n")) {
        // The five bytes go out at 0, 25, 50, 75 and 100 s, so the LF arrives inside the 120 s.
        // The clock moves on only once the thread has taken the byte; otherwise a line could time
        // out over bytes that were already sent.
        ASSERT_TRUE(client.SendAll(std::string(1, c)));
        ASSERT_TRUE(Eventually(taken));
        clock.Clock().Advance(25s);
    }
    // The second never ends: a byte every 20 s keeps coming, yet 123 s after its start it is
    // dropped, with no more than 20 s since its last byte.
    for (int i = 0; i < 7 && !returned.load(); ++i) {
        ASSERT_TRUE(client.SendAll("x"));
        // Once the thread has ended, its socket is closed and the query on the old handle can
        // fail, so the return of the body has to count as well.
        ASSERT_TRUE(Eventually([&] { return taken() || returned.load(); }));
        clock.Clock().Advance(i < 6 ? 20s : 3s);
    }
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_EQ(first, "slow");
    EXPECT_TRUE(closed);
    // The body does not call Disconnect, yet the connection is closed by the time its thread has
    // gone.
    EXPECT_EQ(ReadToEnd(client), "");
}

TEST_F(SocketThreadTest, AWriteThatTimesOutReportsFailureAndClosesTheConnection) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    TLoopback loopback;
    auto [client, server] = loopback.Pair(); // the client never reads
    std::atomic<bool> done{false};
    bool sent = true;
    bool closedAfter = false;
    bool lineAfter = true;
    StartTestThread(std::move(server), [&](TTestThread& t) {
        t.SetIdleTimeout(10);
        // 64 MB are far more than the socket buffers of both ends take in, so the send is bound to
        // wait for a client that does not read.
        sent = t.SendData(std::string(64 * 1024 * 1024, 'w'));
        closedAfter = t.IsClosed();
        lineAfter = t.WriteLine("more");
        done = true;
    });
    // Time moves on while the thread waits for the peer to read.
    while (!done.load()) {
        clock.Clock().Advance(1s);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_FALSE(sent);
    // Part of the data may already be on its way, so the connection cannot be used further: it is
    // marked closed, and the next write fails as well.
    EXPECT_TRUE(closedAfter);
    EXPECT_FALSE(lineAfter);
}

// Unlike the idle time-out of ReadLine, running out of time here leaves the connection open. An
// empty result can thus mean that nothing came in time, and IsClosed tells that from an ended
// connection. The second call shows that the same connection still delivers lines.
TEST_F(SocketThreadTest, ReadLineWithinGivesAnEmptyLineWithoutClosing) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    std::atomic<int> step{0};
    std::string first = "unset";
    std::string second;
    bool closedBetween = true;
    StartTestThread(std::move(server), [&](TTestThread& t) {
        clock.Watch();
        step = 1;
        first = t.ReadLineWithin(5);
        closedBetween = t.IsClosed();
        step = 2;
        second = t.ReadLineWithin(5);
    });
    ASSERT_TRUE(Eventually([&] { return step.load() == 1; }));
    // The step alone is not enough: it is set before the read begins, and the clock must not move
    // until the read has taken its starting time.
    ASSERT_TRUE(clock.WaitForWatchedThreadToLook()) << "the wait has begun";
    clock.Clock().Advance(6s);
    ASSERT_TRUE(Eventually([&] { return step.load() == 2; }));
    ASSERT_TRUE(client.SendAll("late\r\n"));
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_EQ(first, "");
    EXPECT_FALSE(closedBetween);
    EXPECT_EQ(second, "late");
}

// ---- the connection list ------------------------------------------------------------------------

TEST_F(SocketThreadTest, CloseAndPauseFromTheList) {
    TLoopback loopback;
    auto [client, server] = loopback.Pair();
    std::atomic<bool> paused{false};
    StartTestThread(std::move(server), [&](TTestThread& t) {
        t.SetStatus(5, "TEST (1)|<waiting>");
        // Any line makes ReadLine return, and so does closing from the list. The paused flag is
        // therefore looked at once for each line received, which is why the test sends a line
        // after pausing.
        while (!t.IsClosed()) {
            t.ReadLine();
            paused = t.IsPaused();
        }
        t.Disconnect();
    });
    // A thread gets its row when it first sets a status, so a count of 1 means that the status
    // checked below is already there.
    ASSERT_TRUE(Eventually([] { return ThreadList().Count() == 1; }));
    TThreadListRecord record;
    ASSERT_TRUE(ThreadList().GetRecord(0, record));
    EXPECT_EQ(record.status, "TEST (1)|<waiting>");
    EXPECT_EQ(record.state, 5);
    EXPECT_EQ(record.peer, "127.0.0.1");
    EXPECT_GT(record.startTime, 0.0);

    // An index past the end: an empty record, and nothing closes.
    EXPECT_FALSE(ThreadList().GetRecord(1, record));
    EXPECT_EQ(record.status, "");
    EXPECT_EQ(record.state, 0);
    ThreadList().CloseConnection(1);
    ThreadList().PauseConnection(1, true);

    const auto stateNow = [] {
        TThreadListRecord r;
        ThreadList().GetRecord(0, r);
        return r.state;
    };
    // Pausing shows as the state number plus one: 5 becomes 6, a second pause leaves it at 6, and
    // going on brings back 5. Adding one on each call would give 7 here and 6 after the release.
    ThreadList().PauseConnection(0, true);
    EXPECT_EQ(stateNow(), 6);
    ThreadList().PauseConnection(0, true); // pausing twice moves nothing
    EXPECT_EQ(stateNow(), 6);
    ASSERT_TRUE(client.SendAll("x\r\n"));
    ASSERT_TRUE(Eventually([&] { return paused.load(); }));
    ThreadList().PauseConnection(0, false);
    EXPECT_EQ(stateNow(), 5);

    // Closing from the list wakes the thread from its ReadLine with the connection marked closed,
    // which ends its loop without any help from the client.
    ThreadList().CloseConnection(0);
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_EQ(ThreadList().Count(), 0);
    EXPECT_EQ(ReadToEnd(client), "");
}

TEST_F(SocketThreadTest, AStatusSetWhilePausedShowsOneMore) {
    std::atomic<bool> go{false};
    int stateShown = 0;
    StartTestThread(TSocket(), [&](TTestThread& t) {
        t.SetStatus(5, "first");
        // The thread holds here until the test has paused its row, so the second status is certain
        // to be set on a paused thread. 9 then shows as 10.
        ASSERT_TRUE(Eventually([&] { return go.load(); }));
        t.SetStatus(9, "second");
        t.SetPeerText("mail.example");
        TThreadListRecord record;
        ThreadList().GetRecord(0, record);
        stateShown = record.state;
        EXPECT_EQ(record.peer, "mail.example");
        t.Disconnect();
    });
    ASSERT_TRUE(Eventually([] { return ThreadList().Count() == 1; }));
    ThreadList().PauseConnection(0, true);
    go = true;
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_EQ(stateShown, 10);
}

TEST_F(SocketThreadTest, TheListIsReadSafelyWhileThreadsComeAndGo) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        std::mt19937 random(11);
        while (!stop.load()) {
            const int count = ThreadList().Count();
            TThreadListRecord record;
            // The index runs one past the count on purpose. Rows can also go between Count and
            // GetRecord, so a caller has to live with an index that no longer exists.
            for (int i = 0; i <= count; ++i) {
                ThreadList().GetRecord(i, record);
            }
            // With an empty list index 0 is used all the same, so closing and pausing are also
            // tried on rows that are not there.
            const int index =
                count > 0 ? static_cast<int>(random() % static_cast<unsigned>(count)) : 0;
            switch (random() % 4) {
            case 0:
                ThreadList().CloseConnection(index);
                break;
            case 1:
                ThreadList().PauseConnection(index, true);
                break;
            case 2:
                ThreadList().PauseConnection(index, false);
                break;
            default:
                LiveSocketThreadCount();
                break;
            }
            ++reads;
        }
    });
    std::atomic<int> ended{0};
    const int kThreads = 300;
    for (int i = 0; i < kThreads; ++i) {
        StartTestThread(
            TSocket(),
            [i](TTestThread& t) {
                // The thread number is captured by value, because the loop variable has moved on
                // by the time the body runs.
                t.SetStatus(30 + i % 5, "WORK (" + std::to_string(i) + ")|<busy>");
                t.SetPeerText("10.0.0." + std::to_string(i % 250));
                // The reader closes connections at random, so a body may be stopped at any of its
                // 20 steps; it must still remove its row and be destroyed like the others.
                for (int k = 0; k < 20 && !t.IsAborted(); ++k) {
                    t.SetStatus(40, "WORK|step " + std::to_string(k));
                    std::this_thread::yield();
                }
                (void)t.StatusText();
                (void)t.StateNumber();
                t.Disconnect();
            },
            [&ended] { ++ended; });
        if (i % 50 == 49) {
            AbortSocketThread(0); // no such thread
        }
    }
    ASSERT_TRUE(WaitForSocketThreads(60s));
    // The reader stops only after the last thread has gone, so that its reads also cover the
    // removal of the last rows.
    stop = true;
    reader.join();
    EXPECT_EQ(ended.load(), kThreads);
    EXPECT_EQ(ThreadList().Count(), 0);
    EXPECT_EQ(LiveSocketThreadCount(), 0u);
    EXPECT_GT(reads.load(), 0);
}

TEST_F(SocketThreadTest, AnExceptionInExecuteIsLoggedAndTheThreadStillGoes) {
    SetConfigurationLoaded(true);
    // Taking the next number of the log before the thread starts leaves older entries out, so the
    // test can ask for exactly one.
    std::uint64_t next = LogRingNextSequence();
    bool destroyed = false;
    StartTestThread(
        TSocket(),
        [](TTestThread& t) {
            t.SetStatus(5, "TEST|<failing>");
            // The body leaves without calling Disconnect, so the row it made with SetStatus has to
            // be removed on the way out of the thread.
            throw std::runtime_error("boom");
        },
        [&destroyed] { destroyed = true; });
    ASSERT_TRUE(WaitForSocketThreads(20s));
    SetConfigurationLoaded(false);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(ThreadList().Count(), 0);
    std::vector<TLogRingEntry> entries;
    ReadLogRing(next, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "0000C000 00000000 EXCEPTION (boom) @ SOCKET(0) Execute");
}

// ---- clients, errors and activity ---------------------------------------------------------------

TEST_F(SocketThreadTest, AClientResolvesConnectsAndReportsARefusal) {
    TLoopback loopback;
    TSocketAddress refusedAddress;
    {
        TLoopback closed; // a port that nobody listens on once this goes
        refusedAddress = *TSocketAddress::FromText("127.0.0.1", closed.Port());
    }
    bool connected = false;
    bool refused = true;
    int refusal = 0;
    std::string errorText;
    std::string peer;
    StartTestThread(TSocket(), [&](TTestThread& t) {
        TSocketAddress address;
        ASSERT_TRUE(t.ResolveAddress(std::to_string(loopback.Port()), "127.0.0.1", address));
        peer = t.PeerText();
        connected = t.Connect(address);
        t.WriteLine("HELLO");
        // The first socket is already connected and cannot be connected again, so a new one takes
        // its place before the second attempt.
        t.RecreateSocket();
        refused = t.Connect(refusedAddress);
        // The refusal of the Connect just before is still the current socket error; any other
        // socket call in between could replace it.
        refusal = t.ReportSocketError("Test Client");
        errorText = t.LastErrorText();
        TSocketAddress smtp;
        // A service may be given by name as well as by number: "smtp" becomes port 25, and an
        // empty host is accepted.
        EXPECT_TRUE(t.ResolveAddress("smtp", "", smtp));
        EXPECT_EQ(smtp.Port(), 25);
        // The address still holds the result for "smtp" at this point; a failed lookup must leave
        // it invalid, so that no caller connects to the old one.
        EXPECT_FALSE(t.ResolveAddress("no-such-service-name", "127.0.0.1", smtp));
        EXPECT_FALSE(smtp.IsValid());
    });
    // The connection waits in the listener's queue, so it does not matter whether the thread
    // connects before or after this call.
    TSocket accepted = loopback.Listener().Accept();
    EXPECT_EQ(ReadReply(accepted), "HELLO\r\n");
    ASSERT_TRUE(WaitForSocketThreads(20s));
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_TRUE(connected);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refusal, platform::WSAECONNREFUSED);
    EXPECT_EQ(errorText, "Error from Test Client \"Host is not accepting connections\"");
}

TEST_F(SocketThreadTest, SocketErrorsAreReportedInTheSystemsWords) {
    struct Case {
        int code;
        const char* text; // nullptr: nothing reported
    };
    // 0 and an interrupted call are returned and remembered like the others but write nothing to
    // the log. A code without a text of its own, such as 10054 here, is reported with its number.
    const Case cases[] = {
        {0, nullptr},
        {platform::WSAEINTR, nullptr},
        {platform::WSAEADDRINUSE, "Service already active"},
        {platform::WSAENETDOWN, "Network is down"},
        {platform::WSAETIMEDOUT, "Host not responding (may be too busy)"},
        {platform::WSAEHOSTDOWN, "Host is down"},
        {platform::WSAECONNRESET, "Windows Sockets returned unexpected error (10054)"},
    };
    // This thread object is never started; the test calls it directly on its own thread.
    TTestThread thread(TSocket(), [](TTestThread&) {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::uint64_t next = LogRingNextSequence();
        platform::SetLastWinSockError(c.code);
        EXPECT_EQ(thread.ReportSocketError("SMTP Mail Server"), c.code);
        EXPECT_EQ(thread.LastErrorCode(), c.code);
        std::vector<TLogRingEntry> entries;
        ReadLogRing(next, entries);
        if (c.text == nullptr) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        const std::string expected = std::string("Error from SMTP Mail Server \"") + c.text + "\"";
        EXPECT_EQ(thread.LastErrorText(), expected);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, "00004000 00000000 Socket Message: " + expected);
    }
    // This function has its own wording: 10061 is "Connection refused" here, while the report of a
    // refused connection says "Host is not accepting connections".
    EXPECT_EQ(WinsockErrorText(0), "Not a Winsock error");
    EXPECT_EQ(WinsockErrorText(10061), "Connection refused");
}

// A received line moves the thread's own time and the time of the last socket activity in both
// rounds. The network activity time moves only when the thread is set to stamp it; otherwise it
// stays at the start value.
TEST_F(SocketThreadTest, OnlyStampingThreadsMoveTheNetworkActivityTime) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    const storage::TDateTime start = storage::Now();
    for (const bool stamps : {false, true}) {
        SCOPED_TRACE(stamps);
        // Each round begins from the same old value and then moves the clock on by 60 s, so a
        // stamp cannot be mistaken for the value it replaces. The clock stands still while the
        // thread runs, which allows the times to be compared for equality.
        SetNetworkActivityTime(start);
        clock.Clock().Advance(60s);
        TLoopback loopback;
        auto [client, server] = loopback.Pair();
        storage::TDateTime lastActivity = 0;
        StartTestThread(std::move(server), [&, stamps](TTestThread& t) {
            t.SetStampsGlobalActivity(stamps);
            t.ReadLine();
            lastActivity = t.LastActivity();
        });
        ASSERT_TRUE(client.SendAll("x\r\n"));
        ASSERT_TRUE(WaitForSocketThreads(20s));
        EXPECT_DOUBLE_EQ(lastActivity, storage::Now());
        EXPECT_DOUBLE_EQ(LastSocketActivity(), storage::Now());
        EXPECT_DOUBLE_EQ(NetworkActivityTime(), stamps ? storage::Now() : start);
    }
}

TEST_F(SocketThreadTest, TheActiveSessionCounterSwitchesTheIconOnlyAtZero) {
    std::vector<std::string> icons;
    SetTrayIconResourceHandler([&icons](const std::string& name) { icons.push_back(name); });
    {
        TServerActivity first;
        TServerActivity second;
        EXPECT_EQ(ActiveSessionCount(), 2);
    }
    EndServerActivity(); // never below 0
    EXPECT_EQ(ActiveSessionCount(), 0);
    UpdateTrayIconState();
    // The first activity shows the busy icon and the end of the last one the mail server icon; the
    // change between 1 and 2 shows nothing. The explicit update adds the third entry.
    EXPECT_EQ(icons, (std::vector<std::string>{kIconServerBusy, kIconMailServer, kIconMailServer}));
    // The handler writes to a local vector, so it has to be removed before the test ends. The
    // begin and end after it show that counting works without a handler.
    SetTrayIconResourceHandler(nullptr);
    BeginServerActivity();
    EndServerActivity();
    EXPECT_EQ(icons.size(), 3u);
}

// A held count lasts its time without a thread, then falls at the next look; a shut-down lets
// every held count fall at once.
TEST_F(SocketThreadTest, AHeldActivityCountsForItsTimeAndFallsAtShutDown) {
    std::vector<std::string> icons;
    SetTrayIconResourceHandler([&icons](const std::string& name) { icons.push_back(name); });
    HoldServerActivity(150ms);
    HoldServerActivity(10ms); // ends with the longer one before it
    EXPECT_EQ(ActiveSessionCount(), 2);
    std::this_thread::sleep_for(60ms);
    // After 60 ms the hold of 10 ms has run out, but it is released only together with the longer
    // hold before it, so both still count.
    EXPECT_EQ(ActiveSessionCount(), 2);
    std::this_thread::sleep_for(150ms);
    // At least 210 ms of real time have passed, more than the 150 ms of the longer hold. The
    // update drops both counts, which shows the mail server icon once, and then shows the current
    // icon itself.
    UpdateTrayIconState();
    EXPECT_EQ(ActiveSessionCount(), 0);
    EXPECT_EQ(icons, (std::vector<std::string>{kIconServerBusy, kIconMailServer, kIconMailServer}));

    HoldServerActivity(1h);
    EXPECT_EQ(ActiveSessionCount(), 1);
    SetShuttingDown(true);
    EXPECT_EQ(ActiveSessionCount(), 0);
    SetShuttingDown(false);
    SetTrayIconResourceHandler(nullptr);
}

// ---- a listener with sessions: bad clients and shut-down ----------------------------------------

// What the sessions share, as the server's stores are shared: freed after shut-down.
struct TSharedStore {
    std::mutex lock;
    std::vector<std::string> lines;
    // The number of session objects alive, changed under the lock by their constructor and
    // destructor.
    int sessions = 0;
};

// An echo session: answers every line with "250 " and the line, until QUIT.
class TEchoSession final : public TSocketThread {
public:
    TEchoSession(TSocket socket, TSharedStore* store)
        : TSocketThread(std::move(socket)), m_store(store) {
        std::lock_guard guard(m_store->lock);
        ++m_store->sessions;
    }
    // The store is used once more here, after Execute has returned, so it must outlive the session
    // objects and not just their work.
    ~TEchoSession() override {
        std::lock_guard guard(m_store->lock);
        --m_store->sessions;
    }

protected:
    void Execute() override {
        SetStatus(7, "ECHO (" + std::to_string(GetSocket()) + ")|<connected>");
        while (!IsClosed()) {
            const std::string line = ReadLine();
            // A half line from a client that went away comes back with the connection closed, and
            // is neither stored nor answered.
            if (IsClosed()) {
                break;
            }
            {
                // The lock covers just the list and is released before the reply is written, so a
                // client that is slow to read cannot hold up the other sessions.
                std::lock_guard guard(m_store->lock);
                m_store->lines.push_back(line);
            }
            // The reply repeats at most 20 characters, which keeps it short even for a full piece
            // of a very long line.
            WriteLine("250 " + line.substr(0, 20));
            if (line == "QUIT") {
                break;
            }
        }
        Disconnect();
    }

private:
    // Counts the session as active for as long as the object exists.
    TServerActivity m_activity;
    TSharedStore* m_store;
};

// Starts one echo session for each connection it accepts and hands it the shared store as a plain
// pointer. It keeps no hold on its sessions: they are separate threads that end by themselves or
// with the shut-down, so whoever owns the store has to wait for all of them.
class TEchoListener final : public TSocketThread {
public:
    TEchoListener(TSocket socket, TSharedStore* store)
        : TSocketThread(std::move(socket)), m_store(store) {}

protected:
    void Execute() override {
        SetStatus(22, "ECHO Server|<accepting connections>");
        while (true) {
            // The wait comes back without a connection from time to time, and the abort and
            // shut-down flags are looked at then. An accept that fails, perhaps because the client
            // has already gone, does not end the listener.
            if (WaitAccept()) {
                TSocket client = Socket().Accept();
                if (client.IsValid()) {
                    StartSocketThread<TEchoSession>(std::move(client), m_store);
                }
            } else if (IsAborted() || ShuttingDown()) {
                break;
            }
        }
        Disconnect();
    }

private:
    TSharedStore* m_store;
};

TEST_F(SocketThreadTest, SlowAndMisbehavingClientsLeaveTheOthersServed) {
    auto store = std::make_unique<TSharedStore>();
    TSocket listening = TSocket::ListenTcp("127.0.0.1", 0, 16);
    const std::uint16_t port = listening.LocalAddress()->Port();
    StartSocketThread<TEchoListener>(std::move(listening), store.get());
    const auto address = *TSocketAddress::FromText("127.0.0.1", port);
    const auto connect = [&] {
        TSocket s = TSocket::ConnectTo(address, 5s);
        s.SetNoDelay(true);
        return s;
    };

    TSocket vanishing = connect();
    ASSERT_TRUE(vanishing.SendAll("MAIL FROM:<half"));
    TSocket silent = connect(); // says nothing at all
    TSocket huge = connect();
    // Both slow senders run on threads of their own, so that their data is still arriving while
    // the good client below expects its answers.
    std::thread hugeSender(
        [&] { SendInPieces(huge, std::string(100 * 1024, 'L') + "\r\n", 4096); });
    TSocket slow = connect();
    std::thread slowSender([&] { SendInPieces(slow, "SLOW LINE\r\n", 1); });
    Vanish(vanishing);

    // A well-behaved client is answered at once, over and over, meanwhile.
    TSocket good = connect();
    for (int i = 0; i < 20; ++i) {
        const std::string line = "NOOP " + std::to_string(i);
        ASSERT_TRUE(good.SendAll(line + "\r\n"));
        EXPECT_EQ(ReadReply(good), "250 " + line + "\r\n");
    }
    ASSERT_TRUE(good.SendAll("QUIT\r\n"));
    EXPECT_EQ(ReadReply(good), "250 QUIT\r\n");
    hugeSender.join();
    slowSender.join();
    EXPECT_EQ(ReadReply(slow), "250 SLOW LINE\r\n");
    // 102,400 characters come in 41 pieces, and each gets its own reply; even the last piece, with
    // 760 characters, fills the 20 that are repeated. The replies come to 41 times 26 bytes,
    // little enough to wait unread in the socket until the sender has been joined.
    for (int i = 0; i < 41; ++i) {
        EXPECT_EQ(ReadReply(huge), "250 " + std::string(20, 'L') + "\r\n");
    }
    silent.Close();
    huge.Close();
    slow.Close();

    // The listener has no end of its own, so without the abort the wait would run into its limit.
    AbortAllSocketThreads();
    ASSERT_TRUE(WaitForSocketThreads(20s));
    // No lock is needed for this read, since no thread is left that could change the number.
    EXPECT_EQ(store->sessions, 0);
    EXPECT_EQ(ActiveSessionCount(), 0);
}

TEST_F(SocketThreadTest, ShutDownWaitsForEverySessionBeforeItsStoreIsFreed) {
    auto store = std::make_unique<TSharedStore>();
    TSocket listening = TSocket::ListenTcp("127.0.0.1", 0, 16);
    const std::uint16_t port = listening.LocalAddress()->Port();
    StartSocketThread<TEchoListener>(std::move(listening), store.get());
    // A thread without a socket and without a row, like a router.
    std::atomic<bool> routerRan{false};
    StartTestThread(TSocket(), [&](TTestThread& t) {
        // This thread sets no status and so has no row in the list, which means that closing the
        // listed connections does not stand for ending it. Its last entry is made after it has
        // noticed the abort, so finding that entry proves that the stop waited for the body to
        // finish.
        while (!t.IsAborted()) {
            routerRan = true;
            std::this_thread::sleep_for(1ms);
        }
        std::lock_guard guard(store->lock);
        store->lines.push_back("router done");
    });
    const auto address = *TSocketAddress::FromText("127.0.0.1", port);
    std::vector<TSocket> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(TSocket::ConnectTo(address, 5s));
        // The four clients with odd numbers send a whole line and the other four half a line. So
        // four lines are stored in all, and four sessions are stopped in the middle of reading.
        ASSERT_TRUE(clients.back().SendAll(i % 2 ? "HELO\r\n" : "HALF A LI"));
    }
    // The shut-down must meet all threads at work: it starts only when the eight sessions exist,
    // the whole lines are stored, the router has run and the nine rows are there.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(store->lock);
        return store->sessions == 8 && store->lines.size() == 4 && routerRan.load() &&
               ThreadList().Count() == 9; // the listener and the sessions; the router has none
    }));
    EXPECT_EQ(ActiveSessionCount(), 8);

    // Shut-down: close the connections, set the flag, wait for every thread.
    ThreadList().CloseAllConnections();
    // The listener leaves its loop on this flag, and the stop after it returns only when no thread
    // is left. Only then may the store be freed.
    SetShuttingDown(true);
    StopSocketThreads();
    EXPECT_EQ(LiveSocketThreadCount(), 0u);
    EXPECT_EQ(ThreadList().Count(), 0); // the rows went with their threads
    EXPECT_EQ(store->sessions, 0);
    EXPECT_EQ(store->lines.back(), "router done");
    EXPECT_EQ(ActiveSessionCount(), 0);
    store.reset(); // nothing may touch it any more: AddressSanitizer watches
    SetShuttingDown(false);
}

// ---- the mirror on the main thread --------------------------------------------------------------

// A console that records what the list tells it, and on which thread.
class TRecordingConsole : public TConsoleLink {
public:
    void UpdateThreads(int index) override {
        Record("UpdateThreads(" + std::to_string(index) + ")");
    }
    void UpdateThread(int index) override { Record("UpdateThread(" + std::to_string(index) + ")"); }
    std::vector<std::string> Calls() {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    bool OnlyMainThread() {
        std::lock_guard guard(m_lock);
        return m_onlyMain;
    }

private:
    void Record(std::string call) {
        {
            std::lock_guard guard(m_lock);
            // Once a call has come on another thread this stays false, whatever follows.
            m_onlyMain = m_onlyMain && std::this_thread::get_id() == m_main;
            m_calls.push_back(std::move(call));
        }
        // The console reads the row while it repaints.
        TThreadListRecord record;
        // The console's lock is released before the list is asked, so the two locks are not held
        // together in this order. The call also shows that the list can be read from inside its
        // own notification; if it kept its lock while calling the console, this could hang.
        ThreadList().GetRecord(0, record);
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    // Set when the fixture is built, which happens on the main thread.
    std::thread::id m_main = std::this_thread::get_id();
    bool m_onlyMain = true;
};

// Connects a recording console to the thread list and runs the tests with an event loop on the
// main thread, where the row changes are passed on. The console is a member of the fixture, so it
// is still there while the destructor waits for the last threads.
class ThreadListMirrorTest : public testing::QtTest {
protected:
    ThreadListMirrorTest() {
        SetSocketWaitSliceForTest(10ms);
        SetShuttingDown(false);
        SetConsoleLink(&m_console);
        ThreadList().SetConsoleVisible(true);
    }
    ~ThreadListMirrorTest() override {
        // The threads go first: as long as one runs, it can still report a row change to the
        // console. After that the link is removed, before the console itself is destroyed.
        AbortAllSocketThreads();
        EXPECT_TRUE(WaitForSocketThreads(20s));
        ThreadList().SetConsoleVisible(false);
        SetConsoleLink(nullptr);
        SetShuttingDown(false);
        SetSocketWaitSliceForTest(0ms);
    }
    TRecordingConsole m_console;
};

TEST_F(ThreadListMirrorTest, RowChangesReachTheConsoleOnTheMainThread) {
    std::atomic<int> step{0};
    StartTestThread(TSocket(), [&](TTestThread& t) {
        t.SetStatus(5, "TEST|<one>");
        t.SetStatus(5, "TEST|<two>");
        step = 1;
        while (!t.IsAborted()) {
            std::this_thread::sleep_for(1ms);
        }
        t.Disconnect();
    });
    // RunUntil keeps the main thread's events going while it waits. A plain sleep would leave the
    // row changes of the thread undelivered, and the step might not be reached.
    ASSERT_TRUE(RunUntil([&] { return step.load() == 1; }));
    ThreadList().PauseConnection(0, true);
    ThreadList().CloseConnection(0);
    ASSERT_TRUE(RunUntil([] { return LiveSocketThreadCount() == 0; }));
    ASSERT_TRUE(WaitForSocketThreads(20s));
    // The first status adds a row, reported as -1; the second status and the pause each change row
    // 0; the end of the thread removes row 0. Closing the connection sends no report of its own.
    EXPECT_EQ(m_console.Calls(), (std::vector<std::string>{"UpdateThreads(-1)", "UpdateThread(0)",
                                                           "UpdateThread(0)", "UpdateThreads(0)"}));
    EXPECT_TRUE(m_console.OnlyMainThread());
}

TEST_F(ThreadListMirrorTest, ManyThreadsAndAShutDownWaitOnTheMainThread) {
    std::atomic<int> started{0};
    for (int i = 0; i < 40; ++i) {
        StartTestThread(TSocket(), [&started, i](TTestThread& t) {
            t.SetStatus(30, "WORK (" + std::to_string(i) + ")");
            ++started;
            for (int k = 0; !t.IsAborted(); ++k) {
                t.SetStatus(31, "WORK|step " + std::to_string(k));
                std::this_thread::sleep_for(1ms);
            }
            // Both ways of removing a row are mixed here, and the list must come out empty for
            // either.
            if (i % 2 == 0) {
                t.Disconnect(); // the others leave their row to the destructor
            }
        });
    }
    ASSERT_TRUE(RunUntil([&] { return started.load() == 40; }));
    // The wait runs the threads' synchronised calls itself: no thread is left hanging.
    ThreadList().CloseAllConnections();
    StopSocketThreads();
    EXPECT_EQ(ThreadList().Count(), 0);
    EXPECT_TRUE(m_console.OnlyMainThread());
    const auto calls = m_console.Calls();
    // Each thread adds its row once, so this number is exact. How many row updates there are
    // depends on timing and is left unchecked.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UpdateThreads(-1)"), 40);
}

} // namespace
} // namespace vorlix::runtime
