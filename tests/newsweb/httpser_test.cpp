// httpser_test.cpp - the HTTP server session. The request head read in pieces of every size
// (limits, the forced-dial marker, Host, decoding, credentials), field strings, the log mask and
// the pages word for word; then the session on loopback sockets against a temporary
// configuration: dispatch by host, path, method and settings, the proxy gate, replies whose
// Content-Length counts the body exactly, forms read in fragments, slow and oversized requests,
// and dial-up on demand through a recording set of dial requests; the web administrator's router
// on the same sessions (a live page pushed, the checks before any change, logins).
#include "newsweb/httpser.h"

#include "newsweb/adminrouter.h"
#include "newsweb/html.h"
#include "platform/net.h"
#include "runtime/dialrequests.h"
#include "runtime/logging.h"
#include "runtime/loginguard.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "runtime/sockthr.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/configschedule.h"
#include "storage/configuser.h"
#include "storage/mailenv.h"
#include "storage/misc.h"
#include "storage/services.h"
#include "tests/support/dialrequests.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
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

constexpr const char* kLocalHost = "www.example.org";

std::string Base64(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63],
                kAlphabet[n & 63]};
    }
    if (i + 1 == text.size()) {
        const unsigned n = static_cast<unsigned char>(text[i]) << 16;
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8);
        out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
    }
    return out;
}

std::string Basic(std::string_view user, std::string_view password) {
    return "Basic " + Base64(std::string(user) + ":" + std::string(password));
}

std::string Join(const platform::TStrings& list) {
    std::string text;
    for (int i = 0; i < list.Count(); ++i) {
        text += (i > 0 ? "|" : "") + list.Get(i);
    }
    return text;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i > 0 ? "|" : "") + lines[i];
    }
    return text;
}

// The head reader fed in pieces of the given size (0: whole).
struct TFed {
    THTTPHeadReader::TResult result;
    std::vector<std::string> lines;
    std::string rest;
};

TFed FeedInPieces(std::string_view bytes, std::size_t piece) {
    THTTPHeadReader reader;
    if (piece == 0) {
        piece = bytes.size() + 1;
    }
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.Feed(bytes.substr(at, piece));
    }
    return {reader.Result(), reader.Lines(), reader.TakeRest()};
}

// The relative URLs of the request tables name this host.
class HTTPHead : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldHost = storage::DefaultMessageConfig().LocalHost();
        storage::DefaultMessageConfig().SetLocalHost(kLocalHost);
    }
    void TearDown() override { storage::DefaultMessageConfig().SetLocalHost(m_oldHost); }

private:
    std::string m_oldHost;
};

TEST_F(HTTPHead, RequestsReadInPiecesOfEverySize) {
    struct Case {
        std::string head;
        const char* requestLine;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
        const char* user;
        const char* password;
        bool forceDialUp;
        const char* proxyUser; // nullptr: no proxy credentials
        const char* proxyPassword;
        std::string headers; // "|"-joined
    } cases[] = {
        // "+" and an upper-case escape decode in the path; the query stays as received.
        {"GET /a+b%41?x=%2541&y=a%26b HTTP/1.0\r\n\r\n", "GET /a+b%41?x=%2541&y=a%26b HTTP/1.0",
         kLocalHost, "80", "/a bA", "x=%2541&y=a%26b", "", "", false, nullptr, "", ""},
        // The marker goes with the "?" or "&" before it, in any letter case.
        {"GET http://h.example/p?VLXFORCEDIALUP=TRUE HTTP/1.0\r\n\r\n",
         "GET http://h.example/p HTTP/1.0", "h.example", "80", "/p", "", "", "", true, nullptr, "",
         ""},
        {"GET http://h.example/p?a=1&vlxforcedialup=true HTTP/1.1\r\nHost: h.example\r\n\r\n",
         "GET http://h.example/p?a=1 HTTP/1.1", "h.example", "80", "/p", "a=1", "", "", true,
         nullptr, "", "Host: h.example"},
        // The Host header gives host and port; without a port, 80 (CONNECT keeps its own).
        {"GET / HTTP/1.1\r\nHost: other.example:8080\r\n\r\n", "GET / HTTP/1.1", "other.example",
         "8080", "/", "", "", "", false, nullptr, "", "Host: other.example:8080"},
        {"GET http://a.example:81/ HTTP/1.1\nHost: b.example\n\n",
         "GET http://a.example:81/ HTTP/1.1", "b.example", "80", "/", "", "", "", false, nullptr,
         "", "Host: b.example"},
        {"CONNECT c.example:443 HTTP/1.1\r\nHost: c.example\r\n\r\n",
         "CONNECT c.example:443 HTTP/1.1", "c.example", "443", "", "", "", "", false, nullptr, "",
         "Host: c.example"},
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "GET / HTTP/1.1", "::1", "8080", "/", "", "",
         "", false, nullptr, "", "Host: [::1]:8080"},
        {"GET / HTTP/1.1\r\nHost: a%41.example\r\n\r\n", "GET / HTTP/1.1", "aA.example", "80", "/",
         "", "", "", false, nullptr, "", "Host: a%41.example"},
        // An empty Host header changes nothing.
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET / HTTP/1.1", kLocalHost, "80", "/", "", "", "",
         false, nullptr, "", "Host:"},
        // Basic credentials: the origin's stay in the headers, the proxy's are taken out.
        {"GET / HTTP/1.0\r\nAuthorization: " + Basic("alice", "s3cr:et") + "\r\n\r\n",
         "GET / HTTP/1.0", kLocalHost, "80", "/", "", "alice", "s3cr:et", false, nullptr, "",
         "Authorization: " + Basic("alice", "s3cr:et")},
        {"GET http://x.example/ HTTP/1.0\r\nAccept: */*\r\nproxy-authorization: BASIC " +
             Base64("bob:pw") + "\r\nUser-Agent: t\r\n\r\n",
         "GET http://x.example/ HTTP/1.0", "x.example", "80", "/", "", "", "", false, "bob", "pw",
         "Accept: */*|User-Agent: t"},
        // Credentials of another kind are not Basic; a proxy's go in any case.
        {"GET / HTTP/1.0\r\nAuthorization: Digest abc\r\nProxy-Authorization: Digest def\r\n\r\n",
         "GET / HTTP/1.0", kLocalHost, "80", "/", "", "", "", false, nullptr, "",
         "Authorization: Digest abc"},
        // Header lines stay untrimmed; a line of blanks ends the head.
        {"GET / HTTP/1.0\r\n  X-A: b  \r\n   \r\n", "GET / HTTP/1.0", kLocalHost, "80", "/", "", "",
         "", false, nullptr, "", "  X-A: b  "},
        // A header far longer than a socket line piece stays one line.
        {"GET / HTTP/1.0\r\nCookie: " + std::string(10000, 'c') + "\r\nX: y\r\n\r\n",
         "GET / HTTP/1.0", kLocalHost, "80", "/", "", "", "", false, nullptr, "",
         "Cookie: " + std::string(10000, 'c') + "|X: y"},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {0, 1, 2, 3, 5, 7, 13}) {
            SCOPED_TRACE(c.head.substr(0, 80) + " in pieces of " + std::to_string(piece));
            const TFed fed = FeedInPieces(c.head, piece);
            ASSERT_EQ(fed.result, THTTPHeadReader::TResult::Complete);
            EXPECT_EQ(fed.rest, "");
            const THTTPRequestHead head = BuildHTTPRequest(fed.lines);
            ASSERT_NE(head.request, nullptr);
            const THTTPRequest& r = *head.request;
            EXPECT_EQ(r.RequestLine, c.requestLine);
            EXPECT_EQ(r.Host, c.host);
            EXPECT_EQ(r.Port, c.port);
            EXPECT_EQ(r.Path, c.path);
            EXPECT_EQ(r.Query, c.query);
            EXPECT_EQ(r.UserName, c.user);
            EXPECT_EQ(r.Password, c.password);
            EXPECT_EQ(head.forceDialUp, c.forceDialUp);
            EXPECT_EQ(head.hasProxyCredentials, c.proxyUser != nullptr);
            if (c.proxyUser != nullptr) {
                EXPECT_EQ(head.proxyUserName, c.proxyUser);
                EXPECT_EQ(head.proxyPassword, c.proxyPassword);
            }
            EXPECT_EQ(Join(r.Headers), c.headers);
        }
    }
}

TEST_F(HTTPHead, BytesAfterTheHeadAreTheBodysStart) {
    for (const std::size_t piece : {0, 1, 4}) {
        SCOPED_TRACE(piece);
        const TFed fed =
            FeedInPieces("POST /$x HTTP/1.0\r\nContent-Length: 9\r\n\r\na=1&b=2\r\n", piece);
        ASSERT_EQ(fed.result, THTTPHeadReader::TResult::Complete);
        EXPECT_EQ(fed.rest, "a=1&b=2\r\n");
        EXPECT_EQ(Join(fed.lines), "POST /$x HTTP/1.0|Content-Length: 9");
    }
    // Bytes fed once the head is whole are the body's too.
    THTTPHeadReader reader;
    reader.Feed("GET / HTTP/1.0\n\nab");
    EXPECT_EQ(reader.Feed("cd"), THTTPHeadReader::TResult::Complete);
    EXPECT_EQ(reader.TakeRest(), "abcd");
}

TEST_F(HTTPHead, HeadLimits) {
    const auto headers = [](int count) {
        std::string head = "GET / HTTP/1.0\r\n";
        for (int i = 0; i < count; ++i) {
            head += "X-" + std::to_string(i) + ": v\r\n";
        }
        return head + "\r\n";
    };
    const std::string line = "GET / HTTP/1.0\r\n";
    const std::string end = "\r\n";
    // A head of exactly 64 KB (with its empty line) is whole; one byte more is too large.
    const auto sized = [&](std::size_t total) {
        const std::string start = line + "X: ";
        return start + std::string(total - start.size() - 2 * end.size(), 'v') + end + end;
    };
    struct Case {
        std::string head;
        THTTPHeadReader::TResult result;
    } cases[] = {
        {headers(100), THTTPHeadReader::TResult::Complete},
        {headers(101), THTTPHeadReader::TResult::TooLarge},
        {sized(kMaxRequestHeadBytes), THTTPHeadReader::TResult::Complete},
        {sized(kMaxRequestHeadBytes + 1), THTTPHeadReader::TResult::TooLarge},
        // A request line without end counts too.
        {"GET /" + std::string(kMaxRequestHeadBytes, 'a'), THTTPHeadReader::TResult::TooLarge},
        {"GET / HTTP/1.0\r\nX: y\r\n", THTTPHeadReader::TResult::NeedMore},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {0, 1, 1000}) {
            SCOPED_TRACE(std::to_string(c.head.size()) + " bytes in pieces of " +
                         std::to_string(piece));
            EXPECT_EQ(FeedInPieces(c.head, piece).result, c.result);
        }
    }
}

TEST_F(HTTPHead, UnusableRequestLinesGiveNoRequest) {
    for (const char* head : {"\r\n\r\n", "   \r\n\r\n", "GET\r\n\r\n", "GET \r\n\r\n"}) {
        SCOPED_TRACE(head);
        const TFed fed = FeedInPieces(head, 0);
        EXPECT_EQ(BuildHTTPRequest(fed.lines).request, nullptr);
    }
    EXPECT_EQ(BuildHTTPRequest({}).request, nullptr);
}

TEST(HTTPFields, FieldStrings) {
    struct Case {
        const char* text;
        bool decode;
        const char* fields;
    } cases[] = {
        {"a=1&b=2", false, "a=1|b=2"},
        {"a=1&amp;b=2&AMP;c=3", false, "a=1|b=2|c=3"},
        // The last value wins, an empty one removes the name (names ignore case).
        {"a=1&a=2", false, "a=2"},
        {"A=1&b=2&a=", false, "b=2"},
        {"a=1&b=2&A=3", false, "A=3|b=2"},
        // The value is the text after the last "=".
        {"a=x=y", false, "a=y"},
        // Decoded once, after the split: "%2541" is "%41", an encoded "&" stays in its value.
        {"a=%2541&b=a%26b&c=x+y", true, "a=%41|b=a&b|c=x y"},
        {"x%41=1", true, "xA=1"},
        // Posted values stay as received.
        {"a=%2541&b=a%26b", false, "a=%2541|b=a%26b"},
        // No name, or a name that decodes to hold "=", is no field; nor is a bare word.
        {"=1&a%3Db=2&flag&c=3", true, "c=3"},
        {"&&a=1&", false, "a=1"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        platform::TStringList fields;
        ParseFieldString(c.text, fields, c.decode);
        EXPECT_EQ(Join(fields), c.fields);
    }
}

TEST(HTTPLog, SecretsAreMasked) {
    struct Case {
        const char* line;
        const char* logged;
    } cases[] = {
        {"GET /$login?user=bob&password=secret HTTP/1.0",
         "GET /$login?user=bob&password=***** HTTP/1.0"},
        {"GET /$menu?auth=1A2B3C4D&x=1 HTTP/1.0", "GET /$menu?auth=*****&x=1 HTTP/1.0"},
        {"GET /$pw?P1=a&amp;P2=b&PASSWORD=c HTTP/1.1",
         "GET /$pw?P1=*****&amp;P2=*****&PASSWORD=***** HTTP/1.1"},
        {"GET http://bob:pw@h.example/x?password=1 HTTP/1.0",
         "GET http://bob:*****@h.example/x?password=***** HTTP/1.0"},
        // Nothing to hide.
        {"GET http://bob@h.example/?password= HTTP/1.0",
         "GET http://bob@h.example/?password= HTTP/1.0"},
        {"GET /?passwords=x&authx=y HTTP/1.0", "GET /?passwords=x&authx=y HTTP/1.0"},
        {"GET /a:b@c HTTP/1.0", "GET /a:b@c HTTP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MaskRequestLine(c.line), c.logged);
    }
}

// The page's own text, then the common footer.
void ExpectPage(const std::string& page, const std::string& text) {
    ASSERT_TRUE(page.starts_with(text)) << page;
    const std::string footer = page.substr(text.size());
    EXPECT_TRUE(footer.starts_with("<P><HR SIZE=1 COLOR=black><ADDRESS><FONT SIZE=-2>Generated by "
                                   "Vorlix! ("))
        << footer;
    EXPECT_TRUE(footer.ends_with("</FONT></ADDRESS></BODY></HTML>")) << footer;
}

TEST(HTTPPages, TextsAndEscapes) {
    ExpectPage(HostNotFoundPage("a<b>.example"),
               "<HTML><TITLE>Host not found</TITLE><BODY><H1>Host \"a&lt;b&gt;.example\" Not "
               "Found</H1><P>The specified host could not be resolved.  Please verify the "
               "spelling and host format.");
    ExpectPage(WinsockErrorPage(10061), "<HTML><TITLE>WinSock Error</TITLE><BODY><H1>WinSock "
                                        "Error 10061</H1><P><H2>" +
                                            runtime::WinsockErrorText(10061) + "</H2>");
    ExpectPage(OfflinePage(),
               "<HTML><TITLE>Server is offline</TITLE><BODY><H1>System is offline</H1><P>The "
               "network is not currently connected to the Internet, making the requested host "
               "unavailable.  Please try again later.");
    EXPECT_EQ(NotFoundPage("/sys/<x>.gif"),
              "<HTML><HEAD></HEAD><BODY>File \"/sys/&lt;x&gt;.gif\" could not be "
              "found</BODY></HTML>");
    ExpectPage(NoWWWServerPage(), "<HTML><HEAD><TITLE>No WWW Server</TITLE></HEAD><BODY><H1>WWW "
                                  "Server not enabled</H1><P>No World-Wide-Web services are "
                                  "available on this host.");
    ExpectPage(NoWWWProxyPage(), "<HTML><HEAD><TITLE>No WWW Proxy</TITLE></HEAD><BODY><H1>WWW "
                                 "Proxy not enabled</H1><P>This server is not configured to act "
                                 "as a proxy for other hosts.");
    ExpectPage(HostBarredPage("x&y.example"),
               "<HTML><HEAD><TITLE>Access to Host Barred</TITLE></HEAD><BODY><H1>Access to Host "
               "Barred</H1><P>WWW Access to <EM>x&amp;y.example</EM> is not permitted<P>");
    ExpectPage(ProxyAuthRequiredPage(),
               "<HTML><HEAD><TITLE>Not Authorised</TITLE></HEAD><BODY><H1>Not Authorised to use "
               "Proxy</H1><P>You are not authorised to use the Web Proxy on this server.");
    ExpectPage(RemoteAdminDisabledPage(),
               "<HTML><HEAD><TITLE>Remote Admin</TITLE></HEAD><BODY><H1>Remote Administration "
               "Disabled</H1><P>Remote Administration is not available on this server");
}

TEST(HTTPPages, ConfirmDialUp) {
    platform::TStringList fields;
    fields.Add("q=a \"b\" <c>");
    fields.Add("x\"y=1");
    ExpectPage(ConfirmDialUpPage("http://h.example/s?q=1", fields),
               "<HTML><TITLE>Confirm Dialup</TITLE><BODY><H1>System is offline</H1><P>\r\n"
               "<FORM METHOD=GET ACTION=\"http://h.example/s\">\r\n"
               "The network is not currently on-line.  Please \r\n"
               "confirm that you wish to connect to the Internet.<P>\r\n"
               "Request: \"<EM>" +
                   HTMLEncodeAll("http://h.example/s?q=1") +
                   "</EM>\"<P>\r\n"
                   "<INPUT TYPE=hidden NAME=\"q\" VALUE=\"a &quot;b&quot; &lt;c&gt;\">\r\n"
                   "<INPUT TYPE=hidden NAME=\"x&quot;y\" VALUE=\"1\">\r\n"
                   "<INPUT TYPE=hidden NAME=VLXFORCEDIALUP VALUE=\"TRUE\">\r\n"
                   "<INPUT TYPE=submit VALUE=\"Connect to the Internet\"></FORM>");
    // A quote in the URL cannot leave the ACTION attribute.
    const std::string page = ConfirmDialUpPage("http://h.example/\"><script>", fields);
    EXPECT_NE(page.find("ACTION=\"http://h.example/&quot;&gt;&lt;script&gt;\""), std::string::npos);
}

// ---- the session on loopback sockets ----------------------------------------------------------

// A reply as the client saw it; status empty when nothing came.
struct TReply {
    std::string raw;
    std::string status; // "200 OK"
    std::vector<std::string> headers;
    std::string body;

    std::string Header(std::string_view name) const {
        for (const std::string& line : headers) {
            if (platform::SameText(std::string_view(line).substr(0, name.size()), name) &&
                line.size() > name.size() && line[name.size()] == ':') {
                return storage::Trim(line.substr(name.size() + 1));
            }
        }
        return {};
    }
};

TReply ParseReply(std::string raw) {
    TReply reply;
    reply.raw = raw;
    const std::size_t end = raw.find("\r\n\r\n");
    if (!raw.starts_with("HTTP/1.0 ") || end == std::string::npos) {
        return reply;
    }
    std::size_t start = 0;
    bool first = true;
    while (start < end) {
        const std::size_t lineEnd = raw.find("\r\n", start);
        const std::string line = raw.substr(start, lineEnd - start);
        if (first) {
            reply.status = line.substr(9);
            first = false;
        } else {
            reply.headers.push_back(line);
        }
        start = lineEnd + 2;
    }
    reply.body = raw.substr(end + 4);
    return reply;
}

// A session whose answer the test writes.
class TTestSession final : public THTTPServer {
public:
    using TAnswer = std::function<void(TTestSession&, THTTPRequest&)>;
    TTestSession(TSocket socket, const storage::TServiceConfig& config, TAnswer answer)
        : THTTPServer(std::move(socket), config), m_answer(std::move(answer)) {}

protected:
    void Execute() override {
        if (auto request = ReadRequest()) {
            m_answer(*this, *request);
        }
        Disconnect();
    }

private:
    TAnswer m_answer;
};

class HTTPSession : public ::testing::Test {
protected:
    void SetUp() override {
        runtime::ResetLogForTest();
        runtime::SetSocketWaitSliceForTest(50ms);
        SetForceDialUpStepForTest(1ms);
        runtime::SetDialRequests(&m_dial);
        runtime::SetConnected(false);
        runtime::LoginGuard().Clear();
        m_config =
            std::make_unique<storage::TConfig>(m_root.Path(), testsupport::QuietEnvironment());
        m_config->ChangeSettings(
            [](storage::TServerSettings& settings) { settings.m_LocalHost = kLocalHost; });
        runtime::SetServerConfig(m_config.get());
        storage::InstallConfigMessageConfig(*m_config);
        AddUser("carol", "pw", storage::kPrivUseWebProxy);
        AddUser("dave", "", storage::kPrivUseWebProxy);
        AddUser("erin", "pw", 0);
        m_listener = TSocket::ListenTcp("127.0.0.1", 0, 16);
        m_port = m_listener.LocalAddress()->Port();
        m_logNext = runtime::LogRingNextSequence();
    }

    void TearDown() override {
        EXPECT_TRUE(runtime::WaitForSocketThreads(30s));
        storage::UninstallConfigMessageConfig();
        runtime::SetServerConfig(nullptr);
        m_config.reset();
        runtime::SetDialRequests(nullptr);
        runtime::SetConnected(false);
        SetForceDialUpStepForTest(0ms);
        runtime::SetSocketWaitSliceForTest(0ms);
    }

    void AddUser(const std::string& name, const std::string& password, std::int32_t privileges) {
        auto user = std::make_shared<storage::TConfigUser>();
        user->m_Name = name;
        user->m_Password = password;
        user->m_Privileges = privileges;
        m_config->AddUser(user);
    }

    // A client connected to a new session of the given kind (the real one without answer).
    TSocket Open(const storage::THTTPServiceConfig& service,
                 TTestSession::TAnswer answer = nullptr) {
        TSocket client = TSocket::ConnectTo(*TSocketAddress::FromText("127.0.0.1", m_port), 5s);
        EXPECT_TRUE(client.IsValid());
        client.SetNoDelay(true);
        TSocket server = m_listener.Accept();
        EXPECT_TRUE(server.IsValid());
        std::unique_ptr<runtime::TSocketThread> session;
        if (answer) {
            session = std::make_unique<TTestSession>(std::move(server), service, std::move(answer));
        } else {
            session = std::make_unique<THTTPServer>(std::move(server), service);
        }
        EXPECT_NE(runtime::StartSocketThread(std::move(session)), 0u);
        return client;
    }

    // Everything the server sends until it closes (empty when it closed or reset at once); a
    // server that has not closed within the limit fails the test.
    static std::string ReadAll(TSocket& client, std::chrono::seconds limit = 20s) {
        std::string received;
        char chunk[65536];
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!client.WaitReadable(100ms)) {
                continue;
            }
            const auto n = client.Recv(chunk, sizeof chunk);
            if (n <= 0) {
                return received;
            }
            received.append(chunk, static_cast<std::size_t>(n));
        }
        ADD_FAILURE() << "the server did not close the connection";
        return received;
    }

    // Sends the request in pieces of the given size (0: whole) and reads the reply.
    TReply Exchange(const std::string& request, const storage::THTTPServiceConfig& service,
                    TTestSession::TAnswer answer = nullptr, std::size_t piece = 0) {
        TSocket client = Open(service, std::move(answer));
        if (piece == 0) {
            piece = request.size() + 1;
        }
        // A server that drops the request may close before it has all of it.
        for (std::size_t at = 0; at < request.size(); at += piece) {
            if (!client.SendAll(std::string_view(request).substr(at, piece))) {
                break;
            }
        }
        return ParseReply(ReadAll(client));
    }

    std::vector<std::string> Log() {
        std::vector<runtime::TLogRingEntry> entries;
        runtime::ReadLogRing(m_logNext, entries);
        for (const auto& entry : entries) {
            m_log.push_back(entry.text);
        }
        return m_log;
    }
    bool Logged(const std::string& text) {
        for (const std::string& line : Log()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    testsupport::TTempDatabase m_root{"vorlix-httpser"};
    std::unique_ptr<storage::TConfig> m_config;
    testsupport::TRecordingDialRequests m_dial;
    TSocket m_listener;
    std::uint16_t m_port = 0;
    std::uint64_t m_logNext = 0;
    std::vector<std::string> m_log;
};

TEST_F(HTTPSession, LocalDispatch) {
    enum TSettings { kNone = 0, kWWW = 1, kAdmin = 2, kProxy = 4 };
    struct Case {
        int settings;
        const char* request;
        const char* status; // "" for no reply
        const char* bodyPart;
    } cases[] = {
        // The web server off, the administrator on: "/" and "$" paths reach the router (a
        // guest session for the menu, the login page for an unknown key), /sys/ passes to the
        // web server, anything else is refused.
        {kAdmin | kProxy, "GET / HTTP/1.0", "200 OK", "auth="},
        {kAdmin | kProxy, "GET /$menu?auth=1 HTTP/1.0", "200 OK", "Please enter your user name"},
        {kAdmin | kProxy, "GET $menu HTTP/1.0", "200 OK", "auth="},
        {kAdmin | kProxy, "GET http://127.0.0.1/$x HTTP/1.0", "200 OK", "Application not found"},
        {kAdmin | kProxy, "GET /index.html HTTP/1.0", "200 OK", "WWW Server not enabled"},
        {kAdmin | kProxy, "GET /SYS/img/mg.gif HTTP/1.0", "200 OK", "GIF89a"},
        {kAdmin | kProxy, "GET /SYS/img/none.gif HTTP/1.0", "404 Object Not Found",
         "File \"/SYS/img/none.gif\" could not be found"},
        {kAdmin | kProxy, "POST /sys/form HTTP/1.0", "404 Object Not Found", "/sys/form"},
        {kAdmin | kProxy, "PUT /sys/up.txt HTTP/1.0", "401 Unauthorised", "Unauthorised"},
        // Methods other than GET, HEAD, POST and PUT get no reply; HEAD gets GET's head only.
        {kAdmin | kProxy, "DELETE /sys/x HTTP/1.0", "", ""},
        {kWWW, "HEAD /index.html HTTP/1.0", "404 Object Not Found", ""},
        {kAdmin | kProxy, "HEAD /index.html HTTP/1.0", "200 OK", ""},
        // The router answers "/" only while the administrator is on and the web server off.
        {kNone, "GET / HTTP/1.0", "200 OK", "WWW Server not enabled"},
        {kWWW | kAdmin, "GET / HTTP/1.0", "404 Object Not Found", "File \"/\""},
        {kWWW, "GET /$menu HTTP/1.0", "200 OK", "Remote Administration"},
        // With the proxy off, a request for another host is served here by its path.
        {kWWW, "GET http://other.example/page%41.html HTTP/1.0", "404 Object Not Found",
         "File \"/pageA.html\""},
        {kNone, "GET http://other.example/page.html HTTP/1.0", "200 OK", "WWW Server not enabled"},
        // Outside text is escaped in the pages.
        {kWWW, "GET /%3Cb%3E HTTP/1.0", "404 Object Not Found", "File \"/&lt;b&gt;\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        storage::THTTPServiceConfig service;
        service.m_WWWServer = (c.settings & kWWW) != 0;
        service.m_WebAdministration = (c.settings & kAdmin) != 0;
        service.m_ProxyService = (c.settings & kProxy) != 0;
        const TReply reply = Exchange(std::string(c.request) + "\r\n\r\n", service);
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        EXPECT_NE(reply.body.find(c.bodyPart), std::string::npos) << reply.body;
        if (*c.status == '\0') {
            EXPECT_EQ(reply.raw, "");
        }
        if (std::string_view(c.request).starts_with("HEAD ")) {
            EXPECT_EQ(reply.body, "");
        }
    }
}

TEST_F(HTTPSession, RepliesCountTheirBodiesExactly) {
    storage::THTTPServiceConfig service;
    for (const std::size_t piece : {0, 1, 3}) {
        SCOPED_TRACE(piece);
        const TReply reply = Exchange("GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                      service, nullptr, piece);
        ASSERT_EQ(reply.status, "200 OK") << reply.raw;
        ASSERT_EQ(reply.headers.size(), 5u);
        EXPECT_TRUE(reply.headers[0].starts_with("Date: ")) << reply.headers[0];
        EXPECT_TRUE(reply.headers[0].ends_with(" GMT")) << reply.headers[0];
        EXPECT_EQ(reply.headers[1], "MIME-Version: 1.0");
        EXPECT_EQ(reply.headers[2], "Pragma: no-cache");
        EXPECT_EQ(reply.headers[3], "Content-Length: " + std::to_string(reply.body.size()));
        EXPECT_EQ(reply.headers[4], "Content-Type: text/html");
        // Nothing follows the counted body: it ends with the footer and the server closed.
        EXPECT_TRUE(reply.body.ends_with("</BODY></HTML>")) << reply.body;
    }
}

TEST_F(HTTPSession, ProxyGate) {
    storage::THTTPServiceConfig service;
    service.m_OutgoingFirewall = {"127.0.0.1 = *.allowed.example"};
    // Offline without dialling: a request through the gate meets the proxy's offline page.
    service.m_ProxyMayDial = false;
    struct Case {
        const char* host;
        std::string headers;
        const char* status;
        const char* bodyPart;
    } cases[] = {
        {"www.allowed.example", "", "407 Require Proxy Authorisation",
         "Not Authorised to use Proxy"},
        {"www.allowed.example", "Proxy-Authorization: " + Basic("carol", "pw") + "\r\n",
         "404 System Offline", "System is offline"},
        {"www.allowed.example", "Proxy-Authorization: " + Basic("CAROL", "pw") + "\r\n",
         "404 System Offline", "System is offline"},
        {"www.allowed.example", "Proxy-Authorization: " + Basic("carol", "PW") + "\r\n",
         "407 Require Proxy Authorisation", ""},
        // An empty stored password matches nothing; rights need 0x800; the guest has none.
        {"www.allowed.example", "Proxy-Authorization: " + Basic("dave", "") + "\r\n",
         "407 Require Proxy Authorisation", ""},
        {"www.allowed.example", "Proxy-Authorization: " + Basic("dave", "x") + "\r\n",
         "407 Require Proxy Authorisation", ""},
        {"www.allowed.example", "Proxy-Authorization: " + Basic("erin", "pw") + "\r\n",
         "407 Require Proxy Authorisation", ""},
        {"www.allowed.example", "Proxy-Authorization: " + Basic("anonymous", "") + "\r\n",
         "407 Require Proxy Authorisation", ""},
        // An origin's credentials never grant the proxy.
        {"www.allowed.example", "Authorization: " + Basic("carol", "pw") + "\r\n",
         "407 Require Proxy Authorisation", ""},
        // The firewall comes first.
        {"barred.example", "Proxy-Authorization: " + Basic("carol", "pw") + "\r\n", "200 OK",
         "WWW Access to <EM>barred.example</EM> is not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.headers);
        const TReply reply = Exchange(std::string("GET http://") + c.host + "/page HTTP/1.0\r\n" +
                                          c.headers + "\r\n",
                                      service);
        EXPECT_EQ(reply.status, c.status) << reply.raw;
        EXPECT_NE(reply.body.find(c.bodyPart), std::string::npos) << reply.body;
        if (reply.status == kStatusProxyAuthRequired) {
            ASSERT_EQ(reply.headers.size(), 6u) << reply.raw;
            EXPECT_EQ(reply.headers[1], "MIME-Version: 1.0");
            EXPECT_EQ(reply.headers[2], "Proxy-Authenticate: basic realm=\"www.example.org\"");
            EXPECT_EQ(reply.headers[3], "Pragma: no-cache");
            EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
        }
    }
    // A guest granted the proxy needs no credentials.
    m_config->WithObjects([](storage::TConfigObjects& objects) {
        objects.m_GuestUser->m_Privileges = storage::kPrivUseWebProxy;
    });
    EXPECT_EQ(Exchange("GET http://www.allowed.example/ HTTP/1.0\r\n\r\n", service).status,
              kStatusSystemOffline);
}

TEST_F(HTTPSession, GuessingTheProxyPasswordIsBlocked) {
    storage::THTTPServiceConfig service;
    // Offline without dialling: a request through the gate gets the offline page.
    service.m_ProxyMayDial = false;
    const auto proxyRequest = [&](const std::string& credentials) {
        const std::string header =
            credentials.empty() ? "" : "Proxy-Authorization: " + credentials + "\r\n";
        return Exchange("GET http://h.example/ HTTP/1.0\r\n" + header + "\r\n", service).status;
    };
    // Requests without credentials are no failed logins.
    for (int i = 0; i < 2 * runtime::kLoginFailureLimit; ++i) {
        ASSERT_EQ(proxyRequest(""), kStatusProxyAuthRequired);
    }
    ASSERT_EQ(proxyRequest(Basic("carol", "pw")), kStatusSystemOffline);
    for (int i = 0; i < runtime::kLoginFailureLimit; ++i) {
        ASSERT_EQ(proxyRequest(Basic(i % 2 == 0 ? "carol" : "nobody", "guess")),
                  kStatusProxyAuthRequired);
    }
    EXPECT_TRUE(Logged("Failed proxy login as \"nobody\" from 127.0.0.1"));
    EXPECT_TRUE(Logged("Too many failed logins from 127.0.0.1"));
    // Blocked: the right password is not even checked.
    EXPECT_EQ(proxyRequest(Basic("carol", "pw")), kStatusProxyAuthRequired);
    EXPECT_TRUE(Logged("Proxy login as \"carol\" from 127.0.0.1 refused unchecked"));
    EXPECT_FALSE(Logged("guess"));
}

TEST_F(HTTPSession, TheLogShowsTheRequestWithoutSecrets) {
    storage::THTTPServiceConfig service;
    EXPECT_EQ(Exchange("GET /$login?user=bob&password=secret HTTP/1.0\r\n\r\n", service).status,
              "200 OK");
    EXPECT_TRUE(Logged("127.0.0.1 : GET /$login?user=bob&password=***** HTTP/1.0"));
    EXPECT_FALSE(Logged("secret"));
    for (const std::string& line : Log()) {
        if (line.find("127.0.0.1 : GET") != std::string::npos) {
            EXPECT_TRUE(line.starts_with("00000040 00000000 ")) << line; // class 0x40, channel 0
        }
    }
}

// The fields a session read, one per line, then the form lines.
void EchoFields(TTestSession& session, THTTPRequest& request) {
    if (session.ParseFields(request)) {
        session.SendHTML(Join(session.Fields()) + "\n" + Join(request.FormLines));
    }
}

TEST_F(HTTPSession, FormsInFragments) {
    storage::THTTPServiceConfig service;
    const std::string body = "a=1&b=x%26y&c=\r\nd=%2541&a=2\r\ne=";
    const std::string request = "POST /$x?q=%2541&r=a%26b HTTP/1.0\r\n"
                                "Content-Type: Application/X-WWW-Form-Urlencoded; charset=UTF-8\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    for (const std::size_t piece : {0, 1, 2, 5, 7}) {
        SCOPED_TRACE(piece);
        const TReply reply = Exchange(request, service, EchoFields, piece);
        EXPECT_EQ(reply.body, "q=%41|r=a&b|a=2|b=x%26y|d=%2541\na=1&b=x%26y&c=|d=%2541&a=2|e=");
    }
    // Only an urlencoded form is read; the announced length bounds it.
    EXPECT_EQ(Exchange("POST /$x?q=1 HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: "
                       "3\r\n\r\na=1",
                       service, EchoFields)
                  .body,
              "q=1\n");
    EXPECT_EQ(Exchange("POST /$x HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 3\r\n\r\na=1&b=2",
                       service, EchoFields)
                  .body,
              "a=1\na=1");
    // Bytes after a zero byte are not read as fields.
    EXPECT_EQ(Exchange("POST /$x HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 7\r\n\r\n" +
                           std::string("a=1\0b=2", 7),
                       service, EchoFields)
                  .body,
              "a=1\na=1");
}

TEST_F(HTTPSession, FormBodiesOverOneMegabyteAreRefused) {
    storage::THTTPServiceConfig service;
    const std::string head =
        "POST /$x HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
    // The refusal comes before the body is sent.
    for (const std::string& length :
         {std::to_string(kMaxFormBodyBytes + 1), std::string("99999999999999999999999")}) {
        SCOPED_TRACE(length);
        const TReply reply = Exchange(head + length + "\r\n\r\n", service);
        EXPECT_EQ(reply.status, "413 Request Entity Too Large") << reply.raw;
        EXPECT_NE(reply.body.find("Request Entity Too Large"), std::string::npos);
    }
    // A body of exactly 1 MB is read.
    const std::string body = "a=" + std::string(kMaxFormBodyBytes - 2, 'v');
    const TReply reply =
        Exchange(head + std::to_string(body.size()) + "\r\n\r\n" + body, service,
                 [](TTestSession& session, THTTPRequest& request) {
                     if (session.ParseFields(request)) {
                         session.SendHTML(std::to_string(session.Fields().Values("a").size()));
                     }
                 });
    EXPECT_EQ(reply.body, std::to_string(kMaxFormBodyBytes - 2));
}

TEST_F(HTTPSession, SlowAndOversizedRequestsAreDroppedUnanswered) {
    storage::THTTPServiceConfig service;
    service.m_IdleTimeout = 1;
    // A head that keeps trickling in is cut off once the idle time-out from the connection
    // has passed, however often a byte comes.
    {
        TSocket client = Open(service);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.SendAll("GET / HTTP/1.0\r\n"));
        bool closed = false;
        char c;
        for (int i = 0; i < 200 && !closed; ++i) {
            client.Send("X", 1);
            if (client.WaitReadable(50ms)) {
                closed = client.Recv(&c, 1) <= 0;
            }
        }
        EXPECT_TRUE(closed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
    }
    // Nothing at all, too many header lines, too many bytes: closed without a reply.
    std::string manyLines = "GET / HTTP/1.0\r\n";
    for (int i = 0; i <= static_cast<int>(kMaxRequestHeaderLines); ++i) {
        manyLines += "X-" + std::to_string(i) + ": v\r\n";
    }
    for (const std::string& request :
         {std::string(), manyLines + "\r\n", "GET /" + std::string(kMaxRequestHeadBytes, 'a')}) {
        SCOPED_TRACE(request.size());
        EXPECT_EQ(Exchange(request, service).raw, "");
    }
}

TEST_F(HTTPSession, TheMarkerForcesADialUpAndIsGoneFromTheRequest) {
    storage::THTTPServiceConfig service;
    service.m_WWWServer = true;
    // Offline and no dial taken up: ten steps of waiting, then the request is answered.
    TReply reply = Exchange("GET /page?VLXFORCEDIALUP=TRUE HTTP/1.0\r\n\r\n", service);
    EXPECT_EQ(reply.status, "404 Object Not Found");
    EXPECT_EQ(m_dial.requests, std::vector<std::string>{"HTTP Proxy|Initiated by 127.0.0.1 (HTTP "
                                                        "Server)"});
    EXPECT_EQ(m_dial.progressAsked.load(), kForceDialUpSteps);
    EXPECT_TRUE(Logged("127.0.0.1 : GET /page HTTP/1.0"));
    EXPECT_FALSE(Logged("VLXFORCEDIALUP"));
    // The wait ends once a dial-up is in progress...
    m_dial.progressAsked = 0;
    m_dial.inProgressAfter = 2;
    Exchange("GET /page?a=1&VLXFORCEDIALUP=TRUE HTTP/1.0\r\n\r\n", service);
    EXPECT_EQ(m_dial.progressAsked.load(), 3);
    EXPECT_TRUE(Logged("127.0.0.1 : GET /page?a=1 HTTP/1.0"));
    // ... or at once while online.
    m_config->ChangeSettings([](storage::TServerSettings& settings) {
        settings.m_NetworkOption = runtime::kNetworkDirect;
    });
    m_dial.progressAsked = 0;
    Exchange("GET /page?VLXFORCEDIALUP=TRUE HTTP/1.0\r\n\r\n", service);
    EXPECT_EQ(m_dial.progressAsked.load(), 0);
    EXPECT_EQ(m_dial.requests.size(), 3u);
    // Without the marker nothing is dialled.
    Exchange("GET /page?x=VLXFORCEDIALUP HTTP/1.0\r\n\r\n", service);
    EXPECT_EQ(m_dial.requests.size(), 3u);
}

TEST_F(HTTPSession, OnlineAndOfflineCommands) {
    storage::THTTPServiceConfig service;
    Exchange("GET / HTTP/1.0\r\n\r\n", service, [](TTestSession& session, THTTPRequest&) {
        session.GoOnline();
        session.GoOffline();
        session.GoOffline();
        session.SendHTML("done");
    });
    EXPECT_EQ(m_dial.online.load(), 1);
    EXPECT_EQ(m_dial.offline.load(), 2);
}

TEST_F(HTTPSession, Writers) {
    storage::THTTPServiceConfig service;
    // A redirect cannot be made to add header lines.
    TReply reply =
        Exchange("GET / HTTP/1.0\r\n\r\n", service, [](TTestSession& session, THTTPRequest&) {
            session.SendRedirect("http://h.example/a\r\nSet-Cookie: x=1");
        });
    EXPECT_EQ(reply.status, "301 Moved Permanently");
    EXPECT_EQ(reply.Header("Location"), "http://h.example/a%0D%0ASet-Cookie: x=1");
    EXPECT_EQ(reply.Header("Set-Cookie"), "");
    EXPECT_EQ(reply.body, "http://h.example/a%0D%0ASet-Cookie: x=1\r\n");

    struct Case {
        std::function<void(TTestSession&)> write;
        const char* status;
        const char* bodyPart;
    } cases[] = {
        {[](TTestSession& s) { s.SendHostNotFound("nowhere.example"); }, "404 Host Not Found",
         "Host \"nowhere.example\" Not Found"},
        {[](TTestSession& s) { s.SendWinsockError(10061); }, "500 Winsock Error",
         "WinSock Error 10061"},
        {[](TTestSession& s) { s.SendOfflinePage(); }, "404 System Offline", "System is offline"},
        {[](TTestSession& s) { s.SendNoWWWProxy(); }, "200 OK", "WWW Proxy not enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        reply = Exchange("GET / HTTP/1.0\r\n\r\n", service,
                         [&c](TTestSession& session, THTTPRequest&) { c.write(session); });
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.body.find(c.bodyPart), std::string::npos) << reply.body;
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
    }

    // The confirmation form carries the query's fields as plain text, escaped.
    reply = Exchange(
        "GET http://h.example/s?q=%3Cb%3E&n=a%26b HTTP/1.0\r\n\r\n", service,
        [](TTestSession& session, THTTPRequest& request) { session.SendConfirmDialUp(request); });
    EXPECT_EQ(reply.status, "300 Conditional Connection");
    EXPECT_NE(reply.body.find("<INPUT TYPE=hidden NAME=\"q\" VALUE=\"&lt;b&gt;\">\r\n"
                              "<INPUT TYPE=hidden NAME=\"n\" VALUE=\"a&amp;b\">\r\n"
                              "<INPUT TYPE=hidden NAME=VLXFORCEDIALUP VALUE=\"TRUE\">"),
              std::string::npos)
        << reply.body;
}

// ---- the web administrator's router on a real session -----------------------------------------

// A link as a browser follows it: the page's "&amp;" become "&".
std::string BrowserLink(const std::string& url) {
    std::string out = MakeLink(url);
    for (std::size_t at = out.find("&amp;"); at != std::string::npos; at = out.find("&amp;", at)) {
        out.replace(at, 5, "&");
    }
    return out;
}

TEST_F(HTTPSession, LivePagesArePushedToBrowsersThatTakeAStream) {
    storage::THTTPServiceConfig service;
    std::atomic<int> commands{0};
    ASSERT_TRUE(SetAdminPageGenerator("/status", [&commands](TAdminPageRequest& page) {
        const std::string command = page.Field("command");
        if (!command.empty()) {
            ++commands;
        }
        return "<HTML>status [" + command + "] of " + page.User().m_Name + "</HTML>";
    }));
    SetPushIntervalForTest(200ms);
    UserAuthenticators().Clear();
    const std::string key = UserAuthenticators().Login("carol", 20);
    const std::string url = BrowserLink("/$/status?auth=" + key + "&command=go");

    // Firefox: a stream of parts, the command in the first only, until the client leaves.
    TSocket client = Open(service);
    ASSERT_TRUE(client.SendAll("GET " + url +
                               " HTTP/1.0\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64; "
                               "rv:115.0) Gecko/20100101 Firefox/115.0\r\n\r\n"));
    std::string received;
    char chunk[4096];
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t parts = 0;
        for (std::size_t at = received.find("<HTML>status"); at != std::string::npos;
             at = received.find("<HTML>status", at + 1)) {
            ++parts;
        }
        if (parts >= 3) {
            break;
        }
        if (!client.WaitReadable(100ms)) {
            continue;
        }
        const auto n = client.Recv(chunk, sizeof chunk);
        ASSERT_GT(n, 0) << received;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    client.Close();
    EXPECT_TRUE(received.starts_with("HTTP/1.0 200 OK\r\n")) << received;
    EXPECT_NE(received.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
    EXPECT_NE(received.find(
                  "Content-Type: multipart/x-mixed-replace;boundary=" + std::string(kPushBoundary) +
                  "\r\n\r\n" + std::string(kPushBoundary) + "\r\n"),
              std::string::npos)
        << received;
    const std::string first = "<HTML>status [go] of carol</HTML>";
    EXPECT_NE(received.find(PushPart(first)), std::string::npos) << received;
    EXPECT_NE(received.find(PushPart("<HTML>status [] of carol</HTML>")), std::string::npos);
    EXPECT_EQ(commands.load(), 1);

    // Any other browser gets the page once.
    const TReply reply = Exchange("GET " + url +
                                      " HTTP/1.0\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE "
                                      "6.0)\r\n\r\n",
                                  service);
    EXPECT_EQ(reply.status, "200 OK");
    EXPECT_EQ(reply.body, first);
    EXPECT_EQ(reply.Header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(commands.load(), 2);
    SetAdminPageGenerator("/status", nullptr);
    SetPushIntervalForTest(0ms);
}

TEST_F(HTTPSession, TheRoutersChecksComeBeforeAnyChange) {
    storage::THTTPServiceConfig service;
    service.m_SecurityTimeout = 20;
    m_config->SetProperty("sys/addmailbox", "box", storage::TPropertyCaller::Trusted);
    AddUser("boss", "pw", storage::kPrivSystemAdministration);
    UserAuthenticators().Clear();
    const std::string boss = UserAuthenticators().Login("boss", 20);
    const auto description = [this] {
        return m_config->GetProperty("sys/mailslots/box/description",
                                     storage::TPropertyCaller::Trusted);
    };
    const auto post = [&](const std::string& url, const std::string& body) {
        return Exchange("POST " + url +
                            " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                            "Content-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body,
                        service);
    };
    const std::string before = description();
    ASSERT_NE(before, "Box {one}");
    const std::string field = "X.sys.2Fmailslots.2Fbox.2Fdescription=";
    const std::string good = BrowserLink("/$/slotdescription?slot=box&auth=" + boss);
    struct Case {
        std::string method;
        std::string url;
        const char* bodyPart;
    } refused[] = {
        {"POST", std::string(good).replace(good.find("slot=box"), 8, "slot=boy"),
         "Application not verified"},
        {"POST", BrowserLink("/$/nosuchpage?auth=" + boss), "Application not found"},
        {"POST", BrowserLink("/$/slotdescription?slot=box&auth=" + std::string(32, '0')),
         "Please enter your user name"},
        {"GET", good + "&" + field + "Changed", "Application not found"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.method + " " + c.url);
        const TReply reply = c.method == "POST"
                                 ? post(c.url, field + "Changed")
                                 : Exchange("GET " + c.url + " HTTP/1.0\r\n\r\n", service);
        EXPECT_NE(reply.body.find(c.bodyPart), std::string::npos) << reply.body;
        EXPECT_EQ(description(), before);
    }
    // All checks passed: the setting changes (the page itself is not there yet).
    const TReply reply = post(good, field + "Box+%7Bone%7D");
    EXPECT_NE(reply.body.find("Application not found"), std::string::npos) << reply.body;
    EXPECT_EQ(description(), "Box {one}");
    // An address is no key; a login with the address as key makes no session.
    EXPECT_NE(Exchange("GET /$/menu?auth=127.0.0.1 HTTP/1.0\r\n\r\n", service)
                  .body.find("Please enter your user name"),
              std::string::npos);
    // A password with "&", "+" and a blank logs in; the name comes back escaped when wrong.
    AddUser("amp", "a&b +c", 0);
    TReply login = post("/$/menu", "user=amp&password=a%26b+%2Bc");
    EXPECT_EQ(login.body.find("Log In"), std::string::npos) << login.body;
    EXPECT_NE(login.body.find("auth=" + UserAuthenticators().Login("amp", 20)), std::string::npos);
    login = post("/$/menu", "user=%3Cx%3E&password=no");
    EXPECT_NE(login.body.find("VALUE=\"&lt;x&gt;\""), std::string::npos) << login.body;
    EXPECT_TRUE(Logged("Failed web administrator login as \"<x>\" from 127.0.0.1"));
    for (const std::string& line : Log()) {
        EXPECT_EQ(line.find("a&b +c"), std::string::npos) << line;
    }
}

TEST_F(HTTPSession, TheDiallingPageWorksWhileTheAdministratorIsOff) {
    storage::THTTPServiceConfig service;
    service.m_WebAdministration = false;
    TReply reply = Exchange(
        "GET /$/CauseDialUp?url=http%3A%2F%2Fwww.example.com%2F HTTP/1.0\r\n\r\n", service);
    EXPECT_EQ(reply.status, "200 OK");
    EXPECT_EQ(reply.Header("Referrer-Policy"), "no-referrer");
    EXPECT_NE(reply.body.find("<A HREF=\"http://www.example.com/\">"), std::string::npos)
        << reply.body;
    EXPECT_EQ(m_dial.Count(), 1u);
    // Every other page says the administrator is off.
    reply = Exchange("GET /$/menu HTTP/1.0\r\n\r\n", service);
    EXPECT_NE(reply.body.find("Remote Administration Disabled"), std::string::npos);
    EXPECT_EQ(reply.Header("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(m_dial.Count(), 1u);
}

} // namespace
} // namespace vorlix::newsweb
