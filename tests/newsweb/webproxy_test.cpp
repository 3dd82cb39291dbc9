// webproxy_test.cpp - the web proxy. Its decisions as tables (cache bypass, cacheable requests,
// stored replies, the forwarded head); then the real session on loopback sockets against a
// small origin thread and a temporary configuration: dial-up on demand through a recording set
// of dial requests with a shortened wait, connect failures, a request body going first, and
// the cache (a hit sent byte for byte, replies that are not kept).
#include "newsweb/webproxy.h"

#include "newsweb/httpser.h"
#include "newsweb/webcache.h"
#include "platform/net.h"
#include "runtime/dialrequests.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/configuser.h"
#include "storage/mailenv.h"
#include "storage/services.h"
#include "tests/support/dialrequests.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

using namespace std::chrono_literals;
using platform::TSocket;
using platform::TSocketAddress;

// Origins listen here: 127.0.0.1 names the server itself, whose requests never reach the proxy.
constexpr const char* kOrigin = "127.0.0.2";

// Builds a request from its lines as a client would send them, without a socket. Callers use the
// result at once, so the line must be one that the parser accepts.
std::unique_ptr<THTTPRequest> Parsed(const std::string& line,
                                     const std::vector<std::string>& headers = {}) {
    std::vector<std::string> lines{line};
    lines.insert(lines.end(), headers.begin(), headers.end());
    return BuildHTTPRequest(lines).request;
}

// Turns a head into one string, so that a single comparison covers the lines and their order and a
// failure shows them all: {"a", "b"} becomes "a|b".
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i > 0 ? "|" : "") + lines[i];
    }
    return text;
}

// ---- decisions -------------------------------------------------------------------------------

TEST(WebProxyDecisions, CacheBypass) {
    struct Case {
        std::vector<std::string> headers;
        bool online;
        bool bypass;
    } cases[] = {
        {{}, true, false},
        {{"Pragma: no-cache"}, true, true},
        {{"pragma:  NO-CACHE "}, true, true},
        {{"Pragma: no-cache"}, false, false},
        {{"Cache-Control: no-cache"}, true, true},
        // Compared whole: a list of directives is not "no-cache".
        {{"Cache-Control: max-age=0, no-cache"}, true, false},
        {{"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"}, true, true},
        {{"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"}, false, false},
        // Credentials never meet a copy, online or not.
        {{"Authorization: Basic YTpi"}, true, true},
        {{"Authorization: Basic YTpi"}, false, true},
    };
    // The same header appears with both values of online where that matters: offline a copy is
    // better than nothing, so no-cache and If-Modified-Since lose their effect, while
    // Authorization keeps its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(Join(c.headers) + (c.online ? " online" : " offline"));
        EXPECT_EQ(MustBypassCache(*Parsed("GET http://h.example/ HTTP/1.0", c.headers), c.online),
                  c.bypass);
    }
}

TEST(WebProxyDecisions, CacheableRequests) {
    const std::vector<std::string> types{"*", "~*.exe", "~*.zip", "*/keep/*.zip"};
    struct Case {
        std::string line;
        std::vector<std::string> headers;
        bool cacheable;
    } cases[] = {
        {"GET http://h.example/a.html HTTP/1.0", {}, true},
        {"get http://h.example/a.html HTTP/1.0", {}, true},
        {"GET http://h.example/a.EXE HTTP/1.0", {}, false},
        // The last matching mask decides.
        {"GET http://h.example/keep/a.zip HTTP/1.0", {}, true},
        {"GET http://h.example/other/a.zip HTTP/1.0", {}, false},
        {"POST http://h.example/a.html HTTP/1.0", {}, false},
        {"HEAD http://h.example/a.html HTTP/1.0", {}, false},
        {"GET http://h.example/a.html HTTP/1.0", {"Authorization: Basic YTpi"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(IsCacheableRequest(*Parsed(c.line, c.headers), types), c.cacheable);
    }
    // With no masks nothing matches, and a request that no mask admits is not cacheable.
    EXPECT_FALSE(IsCacheableRequest(*Parsed("GET http://h.example/ HTTP/1.0"), {}));
}

TEST(WebProxyDecisions, StoredReplies) {
    struct Case {
        const char* first;
        bool usable;
    } cases[] = {
        {"HTTP/1.0 200 OK", true},
        {"HTTP/1.1 301 Moved", true},
        {"HTTP/1.1 404 Not Found", true},
        {"HTTP/1.1 500 Error", false},
        {"HTTP/1.1 100 Continue", false},
        {"HTTP/1.1 304 Not Modified", false},
        {"HTTP/1.1 206 Partial", false},
        {"HTTP/1.1 2", true},
        {"HTTP/1.1 ", false},
        {"", false},
        {"garbage text here", false},
    };
    // The status decides, not the HTTP version. Its first digit is enough for "HTTP/1.1 2", yet
    // 206 and 304 are refused within their classes, as they do not stand for a whole document.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(IsStoredReplyUsable(c.first), c.usable);
    }
}

TEST(WebProxyDecisions, ForwardedHead) {
    // Carries each header that concerns only the connection to the proxy beside ones meant for the
    // origin, so both forms below show what is dropped and what passes.
    const auto get = Parsed("GET http://h.example:8080/a?b=1 HTTP/1.1",
                            {"Host: h.example:8080", "Connection: keep-alive",
                             "Proxy-Connection: keep-alive", "Keep-Alive: 300", "Accept: */*",
                             "Proxy-Authorization: Basic YTpi", "Authorization: Basic Yjpj"});
    // With false the request line is cut down to the path and query, as an origin expects it. The
    // client's Connection, Proxy-Connection, Keep-Alive and Proxy-Authorization lines go, and a
    // single "Connection: close" comes last.
    EXPECT_EQ(Join(ForwardedHead(*get, false)),
              "GET /a?b=1 HTTP/1.1|Host: h.example:8080|Accept: */*|Authorization: Basic Yjpj|"
              "Connection: close");
    // With true the request line keeps the whole URL, and a Location line with the host, without
    // its port, goes in front of the other headers.
    EXPECT_EQ(Join(ForwardedHead(*get, true)),
              "GET http://h.example:8080/a?b=1 HTTP/1.1|Location: h.example|Host: "
              "h.example:8080|Accept: */*|Authorization: Basic Yjpj|Connection: close");
    // A Location of the client's stays alone; CONNECT keeps its lines as they are.
    const auto connect =
        Parsed("CONNECT h.example:443 HTTP/1.1",
               {"Host: h.example:443", "Location: x", "Proxy-Connection: keep-alive"});
    // A CONNECT head gains no second Location and no "Connection: close", and even its
    // Proxy-Connection line stays.
    EXPECT_EQ(Join(ForwardedHead(*connect, true)),
              "CONNECT h.example:443 HTTP/1.1|Host: h.example:443|Location: x|Proxy-Connection: "
              "keep-alive");
    // A URL without a path asks for "/".
    EXPECT_EQ(ForwardedHead(*Parsed("GET http://h.example HTTP/1.0"), false).front(),
              "GET / HTTP/1.0");
}

// ---- the session -----------------------------------------------------------------------------

// An origin server on loopback: each connection's request (head and the announced body) is
// recorded, then answered with the reply and closed.
class TOrigin {
public:
    // Port 0 lets the system choose a free port. The port is stored before the thread starts, so
    // Port() needs no lock.
    explicit TOrigin(std::string reply)
        : m_listener(TSocket::ListenTcp(kOrigin, 0, 16)), m_reply(std::move(reply)) {
        m_port = m_listener.LocalAddress()->Port();
        m_thread = std::thread([this] { Run(); });
    }
    // The thread looks at m_stop at least every 20 ms while it waits for a connection, so the join
    // returns soon. It must end before the members it uses are destroyed.
    ~TOrigin() {
        m_stop = true;
        m_thread.join();
    }

    std::uint16_t Port() const { return m_port; }
    std::vector<std::string> Requests() {
        // Returns a copy made under the lock, since the origin's thread may be adding a request at
        // the same moment.
        std::lock_guard guard(m_lock);
        return m_requests;
    }

private:
    // Serves one connection after another on its single thread. Waiting in short slices, instead
    // of blocking in Accept, is what lets the destructor stop it.
    void Run() {
        while (!m_stop) {
            if (!m_listener.WaitReadable(20ms)) {
                continue;
            }
            TSocket client = m_listener.Accept();
            std::string request;
            char chunk[4096];
            // A request that never becomes complete is given up after ten seconds and recorded as
            // far as it came, so a test shows a wrong request rather than hanging.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < deadline && !Complete(request)) {
                if (!client.WaitReadable(20ms)) {
                    continue;
                }
                const auto n = client.Recv(chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                request.append(chunk, static_cast<std::size_t>(n));
            }
            {
                // Recorded before the reply is sent: a test that has received the reply can rely
                // on finding the request in Requests().
                std::lock_guard guard(m_lock);
                m_requests.push_back(request);
            }
            // The socket is closed when it goes out of scope at the end of this round, and that
            // close marks the end of replies without a Content-Length.
            client.SendAll(m_reply);
        }
    }
    // A request is complete when the blank line has come and as many bytes after it as announced.
    // A bare "\r\n\r\n" already counts, with no body, which the tunnel test relies on.
    static bool Complete(const std::string& request) {
        const std::size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos) {
            return false;
        }
        const std::size_t length = request.find("Content-Length: ");
        // A Content-Length found after the blank line belongs to the body and is ignored. The 16
        // skips "Content-Length: " itself, and the number ends at the line break.
        const std::size_t body = length == std::string::npos || length > end
                                     ? 0
                                     : std::stoul(request.substr(length + 16));
        return request.size() >= end + 4 + body;
    }

    TSocket m_listener;
    std::string m_reply;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

// Runs real sessions against process-wide state: the configuration, the cache, the dial requests
// and the connected flag. Each is set in SetUp and taken back in TearDown, so that no test
// inherits another's.
class WebProxySession : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::ResetLogForTest();
        runtime::SetSocketWaitSliceForTest(50ms);
        SetProxyDialupWaitForTest(300ms);
        runtime::SetDialRequests(&m_dial);
        // The line starts out down. A test that switches to dial-up is therefore offline until it
        // says otherwise, while the direct network set below needs no line.
        runtime::SetConnected(false);
        m_config =
            std::make_unique<storage::TConfig>(m_root.Path(), testsupport::QuietEnvironment());
        m_config->ChangeSettings([](storage::TServerSettings& settings) {
            settings.m_LocalHost = "www.example.org";
            settings.m_NetworkOption = runtime::kNetworkDirect;
        });
        runtime::SetServerConfig(m_config.get());
        storage::InstallConfigMessageConfig(*m_config);
        m_config->WithObjects([](storage::TConfigObjects& objects) {
            // Requests here come without a login to the proxy, so the guest user must hold the
            // privilege to use it.
            objects.m_GuestUser->m_Privileges = storage::kPrivUseWebProxy;
        });
        m_cache = std::make_unique<TWebCache>(m_root.File("cache\\"));
        SetWebCache(m_cache.get());
        m_listener = TSocket::ListenTcp("127.0.0.1", 0, 16);
        m_port = m_listener.LocalAddress()->Port();
        // Remembers where the log stands, so that Logged() looks only at entries of this test.
        m_logNext = runtime::LogRingNextSequence();
        m_service.m_CacheInPool = true;
        // An empty list leaves the outgoing firewall out of the tests that are not about it.
        m_service.m_OutgoingFirewall.clear();
    }

    void TearDown() override {
        // Session threads may still use the cache and the configuration after the client has seen
        // the close, so they must end before anything is taken down. After that each global
        // pointer is cleared before its object is destroyed.
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        SetWebCache(nullptr);
        m_cache.reset();
        storage::UninstallConfigMessageConfig();
        runtime::SetServerConfig(nullptr);
        m_config.reset();
        runtime::SetDialRequests(nullptr);
        runtime::SetConnected(false);
        SetProxyDialupWaitForTest(0ms);
        runtime::SetSocketWaitSliceForTest(0ms);
    }

    void SetNetwork(int option) {
        m_config->ChangeSettings(
            [option](storage::TServerSettings& settings) { settings.m_NetworkOption = option; });
    }

    // Sends the request to a new session and returns everything it sent until it closed.
    std::string Exchange(const std::string& request) {
        TSocket client = TSocket::ConnectTo(*TSocketAddress::FromText("127.0.0.1", m_port), 5s);
        EXPECT_TRUE(client.IsValid());
        // The connection is already waiting in the listener's queue once ConnectTo succeeds, so
        // one thread can play the client and accept for the server.
        TSocket server = m_listener.Accept();
        EXPECT_NE(
            runtime::StartSocketThread(std::make_unique<THTTPServer>(std::move(server), m_service)),
            0u);
        EXPECT_TRUE(client.SendAll(request));
        std::string received;
        char chunk[65536];
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!client.WaitReadable(50ms)) {
                continue;
            }
            const auto n = client.Recv(chunk, sizeof chunk);
            // The end of the connection is the normal way out: the caller gets everything up to
            // it, without any reading of lengths.
            if (n <= 0) {
                return received;
            }
            received.append(chunk, static_cast<std::size_t>(n));
        }
        // A session that stays open fails the test but does not end it, and what did arrive is
        // still returned for the caller's own checks.
        ADD_FAILURE() << "the session did not close the connection";
        return received;
    }

    static std::string Status(const std::string& reply) {
        // Without a line break the search gives npos, and the whole text is returned.
        return reply.substr(0, reply.find("\r\n"));
    }

    bool Logged(const std::string& text) {
        std::vector<runtime::TLogRingEntry> entries;
        runtime::ReadLogRing(m_logNext, entries);
        for (const auto& entry : entries) {
            // Lines are gathered in m_log and kept, so text that an earlier call has read can
            // still be found by a later one.
            m_log.push_back(entry.text);
        }
        for (const std::string& line : m_log) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    testsupport::TTempDatabase m_root{"vorlix-webproxy"};
    std::unique_ptr<storage::TConfig> m_config;
    std::unique_ptr<TWebCache> m_cache;
    testsupport::TRecordingDialRequests m_dial;
    storage::THTTPServiceConfig m_service;
    TSocket m_listener;
    std::uint16_t m_port = 0;
    std::uint64_t m_logNext = 0;
    std::vector<std::string> m_log;
};

TEST_F(WebProxySession, DialUpOnDemand) {
    // The steps share one session setup and one recorder, so each count below includes the dials
    // of the steps before it.
    SetNetwork(runtime::kNetworkDialup);
    const std::string get = "GET http://www.remote.example/ HTTP/1.0\r\n\r\n";
    const std::string post = "POST http://www.remote.example/f HTTP/1.0\r\nContent-Length: 3\r\n"
                             "Content-Type: text/plain\r\n\r\nabc";
    // A GET gets the confirmation page and dials nothing.
    std::string reply = Exchange(get);
    EXPECT_EQ(Status(reply), "HTTP/1.0 300 Conditional Connection");
    EXPECT_NE(reply.find("ACTION=\"http://www.remote.example/\""), std::string::npos);
    EXPECT_EQ(m_dial.Count(), 0u);
    // A POST dials at once and waits the (shortened) wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(Exchange(post)), "HTTP/1.0 404 System Offline");
    // The 300 ms are the shortened wait from SetUp; a reply any sooner would mean that the session
    // had not waited for the line.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The dial request names the service and the client's address, and there is exactly one,
    // although the session kept waiting.
    EXPECT_EQ(m_dial.requests,
              std::vector<std::string>{"HTTP Proxy|Initiated by 127.0.0.1 (HTTP Server)"});
    // Without conditional dial-up a GET dials too.
    m_service.m_ConditionalDialup = false;
    EXPECT_EQ(Status(Exchange(get)), "HTTP/1.0 404 System Offline");
    // The second dial is this GET's, as the first was the POST's.
    EXPECT_EQ(m_dial.Count(), 2u);
    // While an automatic dial-up is under way nothing more is asked, not even a confirmation.
    m_service.m_ConditionalDialup = true;
    m_dial.inProgressAfter = 0;
    EXPECT_EQ(Status(Exchange(get)), "HTTP/1.0 404 System Offline");
    // Still two: the session waits for the dial-up that is under way and then reports offline,
    // without adding a request.
    EXPECT_EQ(m_dial.Count(), 2u);
    // Dialling off: offline at once.
    m_dial.inProgressAfter = -1;
    m_service.m_ProxyMayDial = false;
    EXPECT_EQ(Status(Exchange(get)), "HTTP/1.0 404 System Offline");
    EXPECT_EQ(m_dial.Count(), 2u);
}

TEST_F(WebProxySession, TheLineComingUpLetsTheRequestGoOut) {
    SetNetwork(runtime::kNetworkDialup);
    // Must be far longer than the 200 ms after which the line comes up, and shorter than the 20
    // seconds that Exchange allows.
    SetProxyDialupWaitForTest(10s);
    TOrigin origin("HTTP/1.0 200 OK\r\n\r\nhello");
    std::thread line([] {
        std::this_thread::sleep_for(200ms);
        runtime::SetConnected(true);
    });
    // A POST, because a GET would be answered with the confirmation page and never reach the
    // waiting.
    const std::string reply =
        Exchange("POST http://" + std::string(kOrigin) + ":" + std::to_string(origin.Port()) +
                 "/f HTTP/1.0\r\nContent-Length: 2\r\n\r\nab");
    // Joined before the checks, and in any case before the thread object is destroyed, which would
    // end the program if it were still joinable.
    line.join();
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\n\r\nhello");
    EXPECT_EQ(m_dial.Count(), 1u);
}

TEST_F(WebProxySession, HostsOfTheLocalNetworkNeedNoConnection) {
    SetNetwork(runtime::kNetworkDialup);
    m_config->ChangeSettings(
        [](storage::TServerSettings& settings) { settings.m_LocalNetwork = {"127.0.0.*"}; });
    TOrigin origin("HTTP/1.0 200 OK\r\n\r\nlocal");
    const std::string reply = Exchange("GET http://" + std::string(kOrigin) + ":" +
                                       std::to_string(origin.Port()) + "/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\n\r\nlocal");
    EXPECT_EQ(m_dial.Count(), 0u);
}

TEST_F(WebProxySession, ConnectFailures) {
    // A port nobody listens on: taken and let go.
    std::uint16_t refused = 0;
    {
        // The system picks a port that was free a moment ago, and closing the probe at the end of
        // the block leaves it refusing connections.
        TSocket probe = TSocket::ListenTcp(kOrigin, 0, 1);
        refused = probe.LocalAddress()->Port();
    }
    std::string reply = Exchange("GET http://" + std::string(kOrigin) + ":" +
                                 std::to_string(refused) + "/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Status(reply), "HTTP/1.0 500 Winsock Error");
    // 10061 is Winsock's number for a refused connection; the page shows it on other platforms as
    // well.
    EXPECT_NE(reply.find("WinSock Error 10061"), std::string::npos) << reply;
    // Names under ".invalid" are reserved and never resolve, so this needs no outside server to
    // fail.
    reply = Exchange("GET http://nowhere.invalid/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Status(reply), "HTTP/1.0 404 Host Not Found");
    EXPECT_NE(reply.find("Host \"nowhere.invalid\" Not Found"), std::string::npos) << reply;
    // CONNECT fails the same way, before any "200".
    reply = Exchange("CONNECT " + std::string(kOrigin) + ":" + std::to_string(refused) +
                     " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Status(reply), "HTTP/1.0 500 Winsock Error");
}

TEST_F(WebProxySession, TheFirewallJudgesTheHostOfTheURLToo) {
    // The rule lets this client reach allowed.example only. The request names that host in its
    // Host line but another in the URL, so a check of the Host line alone would let it pass.
    m_service.m_OutgoingFirewall = {"127.0.0.1 = allowed.example"};
    const std::string reply =
        Exchange("GET http://barred.example/ HTTP/1.0\r\nHost: allowed.example\r\n\r\n");
    EXPECT_NE(reply.find("WWW Access to <EM>barred.example</EM> is not permitted"),
              std::string::npos)
        << reply;
}

TEST_F(WebProxySession, TheRequestAndItsBodyGoFirstAndTheReplyComesBackWhole) {
    TOrigin origin("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string target = std::string(kOrigin) + ":" + std::to_string(origin.Port());
    const std::string reply =
        Exchange("POST http://" + target + "/form HTTP/1.1\r\nHost: " + target +
                 "\r\nConnection: keep-alive\r\nProxy-Authorization: Basic "
                 "YTpi\r\nContent-Length: 5\r\n\r\na=b&c");
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // An assertion, because the next line takes the first element.
    ASSERT_EQ(origin.Requests().size(), 1u);
    // The URL has become a path, the client's Connection and Proxy-Authorization lines are gone
    // and "Connection: close" is added at the end. The five bytes of the body follow unchanged.
    EXPECT_EQ(origin.Requests()[0], "POST /form HTTP/1.1\r\nHost: " + target +
                                        "\r\nContent-Length: 5\r\nConnection: close\r\n\r\na=b&c");
}

TEST_F(WebProxySession, TheCacheAnswersTheSecondRequestByteForByte) {
    // A reply whose last block of a hit is a single byte.
    std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    // Pads the reply to one byte more than a multiple of the block size. The three whole blocks
    // added afterwards leave that remainder as it is, so a hit is sent in several full blocks and
    // a last one of a single byte.
    while ((reply.size() % kCacheHitBlock) != 1) {
        reply += static_cast<char>('a' + reply.size() % 26);
    }
    reply += std::string(3 * kCacheHitBlock, 'z');
    TOrigin origin(reply);
    const std::string url =
        "http://" + std::string(kOrigin) + ":" + std::to_string(origin.Port()) + "/page.html";
    const std::string get = "GET " + url + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(Exchange(get), reply);
    EXPECT_EQ(Exchange(get), reply);
    // Both exchanges gave the same bytes but the origin saw one request, so the second answer came
    // from the cache.
    EXPECT_EQ(origin.Requests().size(), 1u);
    EXPECT_TRUE(Logged("Cache Hit: " + url));
    // Online, "Pragma: no-cache" goes to the origin; offline the copy answers it.
    EXPECT_EQ(Exchange("GET " + url + " HTTP/1.0\r\nPragma: no-cache\r\n\r\n"), reply);
    // The bypass shows only in this count, since the origin's reply is the same as the copy.
    EXPECT_EQ(origin.Requests().size(), 2u);
    SetNetwork(runtime::kNetworkDialup);
    EXPECT_EQ(Exchange("GET " + url + " HTTP/1.0\r\nPragma: no-cache\r\n\r\n"), reply);
    EXPECT_EQ(origin.Requests().size(), 2u);
}

TEST_F(WebProxySession, RepliesThatAreNotKept) {
    struct Case {
        const char* reply;
        const char* headers;
        bool kept;
    } cases[] = {
        {"HTTP/1.0 404 Not Found\r\n\r\ngone", "", true},
        {"HTTP/1.0 500 Server Error\r\n\r\nbroken", "", false},
        {"HTTP/1.0 304 Not Modified\r\n\r\n", "", false},
        {"HTTP/1.0 206 Partial Content\r\n\r\npart", "", false},
        {"HTTP/1.0 200 OK\r\n\r\nprivate", "Authorization: Basic YTpi\r\n", false},
    };
    // Each reply must reach the client unchanged whether or not it is kept; the two checks are
    // separate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TOrigin origin(c.reply);
        const std::string url =
            "http://" + std::string(kOrigin) + ":" + std::to_string(origin.Port()) + "/x";
        EXPECT_EQ(Exchange("GET " + url + " HTTP/1.0\r\n" + c.headers + "\r\n"), c.reply);
        // The client sees the end of the reply before the session files its copy.
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        // A cached time of 0 means that there is no entry, so this turns it into a plain yes or
        // no.
        EXPECT_EQ(m_cache->GetCachedTime(url) != 0, c.kept);
    }
    // Masked out by the cache types.
    TOrigin origin("HTTP/1.0 200 OK\r\n\r\nbinary");
    // The test sets no cache types of its own, so it is the fresh configuration's masks that must
    // exclude ".exe".
    const std::string url =
        "http://" + std::string(kOrigin) + ":" + std::to_string(origin.Port()) + "/setup.exe";
    Exchange("GET " + url + " HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
    EXPECT_EQ(m_cache->GetCachedTime(url), 0);
}

TEST_F(WebProxySession, ConnectTunnelsBytesBothWays) {
    // An origin that answers whatever comes with its own bytes.
    TOrigin origin("server bytes");
    const std::string target = std::string(kOrigin) + ":" + std::to_string(origin.Port());
    // The last four bytes come after the head's blank line and so are already data for the tunnel,
    // sent together with the CONNECT before any reply to it.
    const std::string reply =
        Exchange("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n\r\n\r\n");
    EXPECT_EQ(reply, "HTTP/1.0 200 Connection Established\r\n\r\nserver bytes");
    ASSERT_EQ(origin.Requests().size(), 1u);
    // The origin sees only the bytes that followed the head. The CONNECT itself is answered by the
    // proxy and not passed on.
    EXPECT_EQ(origin.Requests()[0], "\r\n\r\n");
}

} // namespace
} // namespace vorlix::newsweb
