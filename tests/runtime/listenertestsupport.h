// listenertestsupport.h - what the listener suites share: a configuration database in a
// temporary folder installed as the server's, the log written to a file the test reads, test
// sessions made by a function, loopback clients from any 127.x address, and waits.
#pragma once

#include "platform/net.h"
#include "runtime/listener.h"
#include "runtime/logging.h"
#include "runtime/program.h"
#include "runtime/serverobjects.h"
#include "runtime/services.h"
#include "runtime/sockthr.h"
#include "storage/config.h"
#include "tests/runtime/testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace vorlix::runtime::listenertest {

using namespace std::chrono_literals;
using platform::TSocket;

using testing::Eventually;

// A port nobody listens on, kept from other processes until this test ends. The holder is
// bound with SO_REUSEADDR but never listens, so a listener (which also sets SO_REUSEADDR) can
// still bind it, while the kernel gives it to no other bind(0) and no outgoing connection of
// the tests running alongside: a port only probed and let go could be taken before the
// listener gets to it.
inline std::uint16_t FreePort() {
    static std::vector<platform::TSocket> holders;
    static std::mutex lock;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    TSocket holder(fd);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::lock_guard guard(lock);
    holders.push_back(std::move(holder));
    return ntohs(address.sin_port);
}

// Whether some socket listens on the TCP port (from the kernel's table, so that looking does
// not make a connection).
inline bool IsListening(std::uint16_t port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        // "  sl  local_address rem_address   st ..."
        char local[64] = {};
        char remote[64] = {};
        unsigned state = 0;
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x", local, remote, &state) == 3 &&
            state == 0x0A && std::string(local).ends_with(wanted)) {
            return true;
        }
    }
    return false;
}

// A client connected to the port from a loopback address of the test's choice.
// Whether every socket thread ends (within 10 seconds). A listener that restarts starts its
// successor inside its own destruction, before it leaves the live threads, so once none is left
// no restart is still to come: nothing later can change the answer.
inline bool NoListenerFollows() {
    return Eventually([] { return LiveSocketThreadCount() == 0; });
}

inline TSocket Connect(std::uint16_t port, const char* from = "127.0.0.1") {
    TSocket socket = TSocket::CreateTcp(AF_INET);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    EXPECT_EQ(::bind(socket.Handle(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    EXPECT_TRUE(socket.Connect(*platform::TSocketAddress::FromText("127.0.0.1", port), 5s));
    return socket;
}

// A connection attempt whose outcome the test does not care about (the listener may close
// before the handshake is seen through); the socket, valid or not.
inline TSocket Knock(std::uint16_t port) {
    return TSocket::ConnectTo(*platform::TSocketAddress::FromText("127.0.0.1", port), 5s);
}

// One line from the peer (up to LF, without CR LF); empty when it closed first.
inline std::string ReadReply(TSocket& socket, std::chrono::milliseconds wait = 10s) {
    std::string line;
    char c;
    while (socket.WaitReadable(wait) && socket.Recv(&c, 1) == 1) {
        if (c == '\n') {
            break;
        }
        if (c != '\r') {
            line.push_back(c);
        }
    }
    return line;
}

// True when the peer closed the connection without sending anything.
inline bool ClosedWithoutGreeting(TSocket& socket) {
    char c;
    return socket.WaitReadable(10s) && socket.Recv(&c, 1) <= 0;
}

// A session whose protocol is a function of the test.
class TTestSession final : public TServiceSession {
public:
    using TBody = std::function<void(TTestSession&)>;
    TTestSession(TSocket socket, const storage::TServiceConfig& config, TBody body)
        : TServiceSession(std::move(socket), config), m_body(std::move(body)) {}

protected:
    void Execute() override { m_body(*this); }

private:
    TBody m_body;
};

inline TSessionFactory SessionOf(TTestSession::TBody body) {
    return [body](TSocket socket, const storage::TServiceConfig& config) {
        return std::make_unique<TTestSession>(std::move(socket), config, body);
    };
}

// Greets with "hello", then answers every line with its length until the client goes.
inline void EchoLengths(TTestSession& session) {
    session.WriteLine("hello");
    while (true) {
        const std::string line = session.ReadLine();
        if (session.IsClosed()) {
            break;
        }
        session.WriteLine(std::to_string(line.size()));
    }
    session.Disconnect();
}

// Stops every socket thread when it goes: declared after a replaced clock, it makes sure no
// thread still reads the clock when the clock goes.
struct TStopThreadsFirst {
    TStopThreadsFirst() = default;
    TStopThreadsFirst(const TStopThreadsFirst&) = delete;
    TStopThreadsFirst& operator=(const TStopThreadsFirst&) = delete;
    ~TStopThreadsFirst() { StopSocketThreads(); }
};

class ListenerTest : public ::testing::Test {
protected:
    ListenerTest() {
        SetSocketWaitSliceForTest(10ms);
        SetListenerRestartDelayForTest(50ms);
        SetShuttingDown(false);
        ResetLogForTest();
        TLogSettings log;
        log.logToFile = true;
        log.logFilename = m_folder / "LOG.TXT";
        SetLogSettings(log);
        SetConfigurationLoaded(true);
        storage::TConfigEnvironment environment;
        environment.m_AnnouncePassword = [](const std::string&, const std::string&) {};
        m_config = std::make_unique<storage::TConfig>(m_folder / "database", environment);
        SetServerConfig(m_config.get());
        ClearTemporaryAuthenticationsForTest();
    }
    ~ListenerTest() override {
        StopSocketThreads();
        for (std::int32_t kind = 0; kind < 8; ++kind) {
            SetSessionFactory(kind, nullptr);
        }
        SetAcceptFaultForTest(nullptr);
        SetServerConfig(nullptr);
        m_config.reset();
        ClearTemporaryAuthenticationsForTest();
        ResetLogForTest();
        SetShuttingDown(false);
        SetProgramClosing(false);
        SetListenerRestartDelayForTest(0ms);
        SetSocketWaitSliceForTest(0ms);
    }

    // Changes the first service of the kind in the configuration (adding one when there is
    // none) as the property dialog does: the change, then a new version. Returns a copy.
    std::unique_ptr<storage::TServiceConfig>
    Configure(std::int32_t kind, const std::function<void(storage::TServiceConfig&)>& change) {
        return m_config->WithObjects([&](storage::TConfigObjects& objects) {
            auto& items = objects.m_ServiceList->m_Items;
            auto it = std::find_if(items.begin(), items.end(),
                                   [kind](const auto& item) { return item->Kind() == kind; });
            if (it == items.end()) {
                items.push_back(storage::CreateServiceConfig(kind));
                it = items.end() - 1;
            }
            change(**it);
            (*it)->NewVersion();
            return (*it)->Clone();
        });
    }

    // Starts the service of the kind on a free port and waits until it listens.
    std::uint16_t StartOnFreePort(
        std::int32_t kind, const std::function<void(storage::TServiceConfig&)>& change =
                               [](storage::TServiceConfig&) {}) {
        const std::uint16_t port = FreePort();
        const auto config = Configure(kind, [&](storage::TServiceConfig& service) {
            service.m_Port = std::to_string(port);
            change(service);
        });
        EXPECT_TRUE(StartServiceListener(*config));
        EXPECT_TRUE(Eventually([port] { return IsListening(port); }));
        return port;
    }

    std::string Log() const { return testing::ReadFile(m_folder / "LOG.TXT"); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
    int LogCount(const std::string& text) const {
        const std::string log = Log();
        int count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    testing::TTempFolder m_folder;
    std::unique_ptr<storage::TConfig> m_config;
};

} // namespace vorlix::runtime::listenertest
