/*
 * Drives the socket, address, resolver and error-number code against real loopback sockets. Tests
 * that need a free port bind port 0, let the kernel pick one and read it back through
 * LocalAddress. Both ends of a connection usually live in one thread: the kernel finishes the
 * handshake into the listener's queue, so a connect can return before Accept is called. Failures
 * are checked as Winsock numbers, either from LastWinSockError after a failed call or from the
 * code of a thrown std::system_error.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <netdb.h>
#include <string>
#include <thread>

using namespace vorlix::platform;
using namespace std::chrono_literals;

TEST(Net, ListenConnectAcceptOnLoopback) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        TSocket listener;
        try {
            listener = TSocket::Listen(TSocketAddress::Loopback(0, family), 5);
        } catch (const std::system_error& e) {
            // Only Listen stands inside the try, so a later IPv6 failure is not skipped. For IPv4
            // the exception goes on to the framework and fails the test.
            if (family == AF_INET6)
                continue; // no IPv6 on this machine
            throw;
        }
        const std::uint16_t port = listener.LocalAddress()->Port();
        ASSERT_NE(port, 0);
        // A zero timeout polls once; this shows that the later true result comes from the client's
        // connect.
        EXPECT_FALSE(listener.WaitReadable(0ms)); // nobody yet

        TSocket client = TSocket::ConnectTo(TSocketAddress::Loopback(port, family), 2s);
        ASSERT_TRUE(client.IsValid()) << LastWinSockError();
        // A finished handshake waiting in the queue makes the listener readable, so the Accept
        // below has something to take and does not block.
        ASSERT_TRUE(listener.WaitReadable(2s));
        TSocketAddress peer;
        TSocket server = listener.Accept(&peer);
        ASSERT_TRUE(server.IsValid());
        const char* loopback = family == AF_INET ? "127.0.0.1" : "::1";
        EXPECT_EQ(peer.HostText(), loopback);
        EXPECT_EQ(server.PeerAddressText(), loopback);
        EXPECT_EQ(client.PeerAddress()->Port(), port);

        ASSERT_TRUE(client.SendAll("HELO there\r\n"));
        ASSERT_TRUE(server.WaitReadable(2s));
        // Zero-filled and larger than the 12 bytes received (4 + 1 + 5 characters and CR LF), so
        // the text is still terminated when it is compared as a C string.
        char buffer[64] = {};
        EXPECT_EQ(server.Recv(buffer, sizeof buffer), 12);
        EXPECT_STREQ(buffer, "HELO there\r\n");
        EXPECT_TRUE(server.WaitWritable(0ms));

        // Closes only the client's sending half. The server sees end of stream as readable,
        // followed by a receive of 0 bytes, while the client's socket itself is still open.
        client.Shutdown(TShutdownHow::Send);
        ASSERT_TRUE(server.WaitReadable(2s));
        EXPECT_EQ(server.Recv(buffer, sizeof buffer), 0); // end of stream
        client.Close();
        server.Close();
    }
}

TEST(Net, RefusedConnectionGives10061) {
    // A port that is bound but not listening refuses.
    TSocket holder = TSocket::CreateTcp();
    const TSocketAddress any = TSocketAddress::Loopback(0);
    // Holding the port bound keeps the kernel from giving it to another program that might listen
    // there and accept the connect.
    ASSERT_EQ(::bind(holder.Handle(), any.Raw(), any.Length()), 0);
    const std::uint16_t port = holder.LocalAddress()->Port();
    TSocket client = TSocket::ConnectTo(TSocketAddress::Loopback(port), 2s);
    EXPECT_FALSE(client.IsValid());
    EXPECT_EQ(LastWinSockError(), 10061);
    EXPECT_STREQ(WinSockErrorText(LastWinSockError()), "Connection refused");
}

TEST(Net, ConnectTimeOutGives10060) {
    // A listener whose queue is full drops further handshakes, so a connect waits.
    TSocket listener = TSocket::Listen(TSocketAddress::Loopback(0), 0);
    const TSocketAddress address = TSocketAddress::Loopback(listener.LocalAddress()->Port());
    // Nobody calls Accept in this test, so each connection that got through keeps its place in the
    // queue.
    std::vector<TSocket> filling;
    int timedOut = 0;
    // How many connects fit a queue of length 0 is the kernel's choice, so up to eight are tried.
    // If the first goes through and the second times out after 200 ms, the loop ends with timedOut
    // at 1.
    for (int i = 0; i < 8 && timedOut == 0; ++i) {
        TSocket client = TSocket::ConnectTo(address, 200ms);
        if (client.IsValid())
            filling.push_back(std::move(client));
        else if (LastWinSockError() == 10060)
            ++timedOut;
        else
            FAIL() << "unexpected error " << LastWinSockError();
    }
    EXPECT_EQ(timedOut, 1);
    EXPECT_STREQ(WinSockErrorText(10060), "Connection timed out");
}

TEST(Net, BindConflictThrowsWithTheWinSockNumber) {
    TSocket first = TSocket::Listen(TSocketAddress::Loopback(0), 5);
    const std::uint16_t port = first.LocalAddress()->Port();
    try {
        // The first listener is still alive here, so the same address and port must be refused, by
        // an exception and not by an invalid socket.
        TSocket second = TSocket::ListenTcp("127.0.0.1", port, 5);
        FAIL() << "second bind succeeded";
    } catch (const std::system_error& e) {
        // The code holds the Winsock number yet compares equal to the portable condition, so
        // callers may test either. In what(), the call and its address come before the error text.
        EXPECT_EQ(e.code().value(), 10048);
        EXPECT_EQ(e.code(), std::errc::address_in_use);
        EXPECT_EQ(std::string(e.what()),
                  "bind(127.0.0.1:" + std::to_string(port) + "): Address already in use");
    }
    try {
        // An address that is not this machine's.
        TSocket foreign = TSocket::ListenTcp("192.0.2.1", 0, 5);
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), 10049);
    }
}

TEST(Net, SlicedWaitStopsOnRequestOrAfterTheTotal) {
    TSocket listener = TSocket::Listen(TSocketAddress::Loopback(0), 5);
    TSocket client =
        TSocket::ConnectTo(TSocketAddress::Loopback(listener.LocalAddress()->Port()), 2s);
    TSocket server = listener.Accept();
    ASSERT_TRUE(server.IsValid());

    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // The stop test is asked between slices of 20 ms, so the wait ends soon after the flag is set
    // at about 50 ms. The 2 s bound below tells this from running out the 10 s total.
    EXPECT_FALSE(server.WaitReadableSliced(10s, 20ms, [&] { return stop.load(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The checks above are EXPECT, because an ASSERT would return with the thread still joinable,
    // and its destructor would then terminate the process.
    stopper.join();

    int slices = 0;
    // A total of 60 ms holds about three slices, far fewer than the 100 the stop test waits for,
    // so here the total ends the wait.
    EXPECT_FALSE(server.WaitReadableSliced(60ms, 20ms, [&] { return ++slices > 100; }));
    client.SendAll("x");
    EXPECT_TRUE(server.WaitReadableSliced(2s, 20ms, [] { return false; }));
}

TEST(Net, AConnectWithAStopTestGivesUpWhenAsked) {
    // A listener whose queue is full drops further handshakes, so a connect waits.
    TSocket listener = TSocket::Listen(TSocketAddress::Loopback(0), 0);
    const TSocketAddress address = TSocketAddress::Loopback(listener.LocalAddress()->Port());
    std::vector<TSocket> filling;
    for (int i = 0; i < 8; ++i) {
        TSocket client = TSocket::CreateTcp();
        // Counted afresh for each connect, so calls made during one that went through don't bring
        // the next one closer to 3.
        int asked = 0;
        const auto start = std::chrono::steady_clock::now();
        if (client.Connect(address, 60s, 20ms, [&] { return ++asked == 3; })) {
            filling.push_back(std::move(client));
            continue;
        }
        // 10004 is Winsock's number for an interrupted call; it sets giving up on request apart
        // from a time-out, 10060. The count of 3 shows that the test is not asked again once it
        // has said yes.
        EXPECT_EQ(LastWinSockError(), 10004);
        EXPECT_EQ(asked, 3);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        return;
    }
    FAIL() << "every connect went through";
}

TEST(Net, OneWaitWatchesSeveralSockets) {
    TSocket listener = TSocket::Listen(TSocketAddress::Loopback(0), 5);
    const TSocketAddress address = TSocketAddress::Loopback(listener.LocalAddress()->Port());
    TSocket a = TSocket::ConnectTo(address, 2s);
    // Accepted before the next connect, so that aPeer is surely the other end of a, and bPeer that
    // of b.
    TSocket aPeer = listener.Accept();
    TSocket b = TSocket::ConnectTo(address, 2s);
    TSocket bPeer = listener.Accept();
    ASSERT_TRUE(aPeer.IsValid() && bPeer.IsValid());

    // Nothing to read on either, and an entry that asks for nothing is never ready.
    std::array<TSocketWait, 3> waits{{{&a, true, false}, {&b, true, false}, {&a, false, false}}};
    EXPECT_EQ(WaitSockets(waits, 20ms), 0);
    EXPECT_FALSE(waits[0].readable || waits[1].readable || waits[2].readable);

    // Data for b: only b is readable; a can send all the while.
    ASSERT_TRUE(bPeer.SendAll("x"));
    EXPECT_EQ(WaitSockets(waits, 2s), 1);
    EXPECT_FALSE(waits[0].readable);
    EXPECT_TRUE(waits[1].readable);
    waits[0].write = true;
    // The result counts ready entries: the first is writable, and the second is still readable
    // because its byte has not been read.
    EXPECT_EQ(WaitSockets(waits, 0ms), 2);
    EXPECT_TRUE(waits[0].writable && !waits[0].readable && waits[1].readable);

    // The end of a's stream counts as readable, and a non-blocking receive then says 0; on b,
    // once its byte is read, it would block.
    aPeer.Close();
    // b still holds its unread byte but its entry asks for nothing, and the last entry is empty,
    // so only a is counted.
    waits = {{{&a, true, false}, {&b, false, false}, {}}};
    EXPECT_EQ(WaitSockets(waits, 2s), 1);
    // Without this the second receive on b would block for good, as bPeer stays open and sends
    // nothing more.
    ASSERT_TRUE(b.SetNonBlocking(true));
    char c;
    EXPECT_EQ(b.Recv(&c, 1), 1);
    EXPECT_EQ(b.Recv(&c, 1), -1);
    EXPECT_EQ(LastWinSockError(), 10035);
    EXPECT_EQ(a.Recv(&c, 1), 0);
}

TEST(Net, ErrorNumbersAndTexts) {
    struct Case {
        int err;
        int wsa;
    };
    // The pair of zeros checks that success is passed through as 0 and not turned into an error
    // number.
    const Case cases[] = {{ETIMEDOUT, 10060},     {ECONNREFUSED, 10061},
                          {EADDRNOTAVAIL, 10049}, {EADDRINUSE, 10048},
                          {ECONNRESET, 10054},    {ECONNABORTED, 10053},
                          {ENETDOWN, 10050},      {ENOTCONN, 10057},
                          {EWOULDBLOCK, 10035},   {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(WinSockErrorFromErrno(c.err), c.wsa);
    }
    EXPECT_EQ(WinSockErrorFromGai(EAI_NONAME, 0), 11001);
    EXPECT_EQ(WinSockErrorFromGai(EAI_AGAIN, 0), 11002);
    EXPECT_STREQ(WinSockErrorText(0), "Not a Winsock error");
    EXPECT_STREQ(WinSockErrorText(11002), "Non authoritative - host not found");
    EXPECT_STREQ(WinSockErrorText(10049), "Can't assign requested address");
    EXPECT_EQ(WinSockErrorCode(10061).message(), "Connection refused");
}

TEST(Net, LookUps) {
    EXPECT_EQ(ResolveService("25"), 25);
    EXPECT_EQ(ResolveService("smtp"), 25);
    EXPECT_EQ(ResolveService("POP3"), 110);
    EXPECT_EQ(ResolveService("nntp"), 119);
    // 0 and 70000 lie outside the valid ports 1 to 65535, so a numeric text can fail too.
    EXPECT_EQ(ResolveService("0"), std::nullopt);
    EXPECT_EQ(ResolveService("70000"), std::nullopt);
    EXPECT_EQ(ResolveService("no-such-service"), std::nullopt);

    // VORLIX_SERVICE_PORTS moves named services; numbers and other names stay.
    {
        const char* before = std::getenv("VORLIX_SERVICE_PORTS");
        // Copied, because setenv may invalidate the pointer getenv returned. The pointer is kept
        // only to tell an unset variable from an empty one.
        const std::string saved = before != nullptr ? before : "";
        ::setenv("VORLIX_SERVICE_PORTS", "time=0,FINGER=7979 smtp=x,nntp 70000,time=3737", 1);
        // Commas and spaces both separate entries, and names match in any case. Port 0, a port
        // that is no number, a name without a port and a bare number are passed over, so smtp and
        // nntp keep 25 and 119.
        EXPECT_EQ(ResolveService("finger"), 7979);
        EXPECT_EQ(ResolveService("Time"), 3737); // the malformed first entry is passed over
        EXPECT_EQ(ResolveService("smtp"), 25);
        EXPECT_EQ(ResolveService("nntp"), 119);
        EXPECT_EQ(ResolveService("79"), 79);
        EXPECT_EQ(ServicePortOverride("pop3"), std::nullopt);
        if (before != nullptr)
            ::setenv("VORLIX_SERVICE_PORTS", saved.c_str(), 1);
        else
            ::unsetenv("VORLIX_SERVICE_PORTS");
    }

    std::vector<TSocketAddress> addresses;
    EXPECT_EQ(ResolveHost("127.0.0.1", 119, addresses), 0);
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].ToText(), "127.0.0.1:119");
    EXPECT_EQ(ResolveHost("localhost", 25, addresses), 0);
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses[0].Port(), 25);
    // The vector still holds the localhost results here, so this also checks that a failed lookup
    // empties it.
    EXPECT_EQ(ResolveHost("", 25, addresses), 11001);
    EXPECT_TRUE(addresses.empty());
    // The reserved domain "invalid" is answered without a name server.
    for (const char* name : {"host.invalid", "INVALID", "a.b.Invalid."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ResolveHost(name, 80, addresses), 11001);
        EXPECT_TRUE(addresses.empty());
    }
    EXPECT_FALSE(LocalHostName().empty());
    // The brackets keep the colon before the port apart from those in an IPv6 address.
    EXPECT_EQ(TSocketAddress::FromText("::1", 80)->ToText(), "[::1]:80");
    EXPECT_FALSE(TSocketAddress::FromText("not an address", 80).has_value());
}

TEST(Net, UnconnectedSocketHasNoPeer) {
    TSocket socket = TSocket::CreateTcp();
    EXPECT_EQ(socket.PeerAddressText(), "");
    EXPECT_EQ(LastWinSockError(), 10057);
    TSocket moved = std::move(socket);
    // Looks at the moved-from socket on purpose: it must be left invalid, so that the descriptor
    // has a single owner.
    EXPECT_FALSE(socket.IsValid());
    EXPECT_TRUE(moved.IsValid());
}
