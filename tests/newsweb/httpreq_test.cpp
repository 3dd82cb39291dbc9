// The request line parser and the HTTP dates; the dates under TZ=UTC and TZ=Europe/London.
#include "newsweb/httpreq.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "storage/dates.h"
#include "storage/mailenv.h"

using namespace vorlix::newsweb;
using namespace vorlix::storage;

namespace {

// The configuration's LocalHost, the host of a relative URL, for one test.
class HTTPRequestParse : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldHost = DefaultMessageConfig().LocalHost();
        DefaultMessageConfig().SetLocalHost("mail.example.org");
    }
    void TearDown() override { DefaultMessageConfig().SetLocalHost(m_oldHost); }

private:
    std::string m_oldHost;
};

} // namespace

TEST_F(HTTPRequestParse, RequestLines) {
    struct Case {
        const char* line;
        const char* method;
        const char* scheme;
        const char* host;
        const char* port;
        const char* uri;
        const char* path;
        const char* query;
        const char* user;
        const char* password;
        const char* version;
        const char* url;
    } cases[] = {
        // A relative URL names this server; no version word gives HTTP/1.0.
        {"GET /index.html", "GET", "HTTP", "mail.example.org", "80", "/index.html", "/index.html",
         "", "", "", "HTTP/1.0", "/index.html"},
        {"get /$/menu?auth=1A2B HTTP/1.1", "GET", "HTTP", "mail.example.org", "80",
         "/$/menu?auth=1A2B", "/$/menu", "auth=1A2B", "", "", "HTTP/1.1", "/$/menu?auth=1A2B"},
        {"GET http://u:p@h:8000/a/b?x=1&y=2 HTTP/1.0", "GET", "HTTP", "h", "8000", "/a/b?x=1&y=2",
         "/a/b", "x=1&y=2", "u", "p", "HTTP/1.0", "http://u:p@h:8000/a/b?x=1&y=2"},
        {"GET https://secure.example.com/login HTTP/1.1", "GET", "HTTPS", "secure.example.com",
         "443", "/login", "/login", "", "", "", "HTTP/1.1", "https://secure.example.com/login"},
        {"GET https://secure.example.com:8443/ HTTP/1.1", "GET", "HTTPS", "secure.example.com",
         "8443", "/", "/", "", "", "", "HTTP/1.1", "https://secure.example.com:8443/"},
        {"CONNECT h:443 HTTP/1.1", "CONNECT", "", "h", "443", "", "", "", "", "", "HTTP/1.1",
         "h:443"},
        {"CONNECT h:443", "CONNECT", "", "h", "443", "", "", "", "", "", "HTTP/1.0", "h:443"},
        // Path before the first "?", query after the last.
        {"GET /a?b?c HTTP/1.0", "GET", "HTTP", "mail.example.org", "80", "/a?b?c", "/a", "c", "",
         "", "HTTP/1.0", "/a?b?c"},
        {"GET /a? HTTP/1.0", "GET", "HTTP", "mail.example.org", "80", "/a?", "/a", "", "", "",
         "HTTP/1.0", "/a?"},
        // A proxy request without a path asks for "/".
        {"GET http://h HTTP/1.0", "GET", "HTTP", "h", "80", "/", "/", "", "", "", "HTTP/1.0",
         "http://h"},
        {"GET http://h?q=1 HTTP/1.0", "GET", "HTTP", "h", "80", "/?q=1", "/", "q=1", "", "",
         "HTTP/1.0", "http://h?q=1"},
        // A user part without a password; a password that holds a colon.
        {"GET ftp://anon@files.example.com/pub HTTP/1.0", "GET", "FTP", "files.example.com", "80",
         "/pub", "/pub", "", "anon", "", "HTTP/1.0", "ftp://anon@files.example.com/pub"},
        {"GET http://u:p:q@h/ HTTP/1.0", "GET", "HTTP", "h", "80", "/", "/", "", "u", "p:q",
         "HTTP/1.0", "http://u:p:q@h/"},
        {"GET http://u:@h/ HTTP/1.0", "GET", "HTTP", "h", "80", "/", "/", "", "u", "", "HTTP/1.0",
         "http://u:@h/"},
        // IPv6 literals keep their colons.
        {"GET http://[::1]:8080/x HTTP/1.0", "GET", "HTTP", "::1", "8080", "/x", "/x", "", "", "",
         "HTTP/1.0", "http://[::1]:8080/x"},
        {"CONNECT [2001:db8::1]:443 HTTP/1.1", "CONNECT", "", "2001:db8::1", "443", "", "", "", "",
         "", "HTTP/1.1", "[2001:db8::1]:443"},
        // A colon after the first slash is no scheme; a trailing blank is no version.
        {"GET /a:b HTTP/1.0", "GET", "HTTP", "mail.example.org", "80", "/a:b", "/a:b", "", "", "",
         "HTTP/1.0", "/a:b"},
        {"GET /x ", "GET", "HTTP", "mail.example.org", "80", "/x", "/x", "", "", "", "HTTP/1.0",
         "/x"},
        {"", "", "HTTP", "mail.example.org", "80", "", "", "", "", "", "HTTP/1.0", ""},
        {"  GET /x HTTP/1.0", "GET", "HTTP", "mail.example.org", "80", "/x", "/x", "", "", "",
         "HTTP/1.0", "/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        THTTPRequest request;
        request.Parse(c.line);
        EXPECT_EQ(request.Method, c.method);
        EXPECT_EQ(request.Scheme, c.scheme);
        EXPECT_EQ(request.Host, c.host);
        EXPECT_EQ(request.Port, c.port);
        EXPECT_EQ(request.URI, c.uri);
        EXPECT_EQ(request.Path, c.path);
        EXPECT_EQ(request.Query, c.query);
        EXPECT_EQ(request.UserName, c.user);
        EXPECT_EQ(request.Password, c.password);
        EXPECT_EQ(request.Version, c.version);
        EXPECT_EQ(request.URL, c.url);
        EXPECT_EQ(request.RequestLine, ""); // the caller's to set
        EXPECT_EQ(request.Headers.Count(), 0);
        EXPECT_EQ(request.HomeUser, nullptr);
    }
}

// ---- dates -------------------------------------------------------------------------------

namespace {

class HTTPDates : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        m_oldTz = old ? old : "";
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_oldTz;
    bool m_hadTz = false;
};

TDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Zones, HTTPDates, ::testing::Values("UTC", "Europe/London"),
                         [](const auto& info) {
                             return std::string(info.param) == "UTC" ? "UTC" : "London";
                         });

TEST_P(HTTPDates, FormatWritesUTCAndParseReadsItBack) {
    struct Case {
        TDateTime utc;
        const char* text;
    } cases[] = {
        {Utc(1994, 11, 6, 8, 49, 37), "Sun, 06 Nov 1994 08:49:37 GMT"},
        {Utc(2024, 7, 1, 23, 30, 0), "Mon, 01 Jul 2024 23:30:00 GMT"}, // summer time in London
        {Utc(2024, 3, 31, 1, 0, 0), "Sun, 31 Mar 2024 01:00:00 GMT"},  // the hour clocks skip
        {Utc(2000, 2, 29, 0, 0, 1), "Tue, 29 Feb 2000 00:00:01 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatHTTPDate(UTCToLocal(c.utc)), c.text);
        EXPECT_EQ(FormatHTTPDateUTC(c.utc), c.text);
        // The moment as written, in UTC: comparable with LocalToUTC of a local time.
        EXPECT_NEAR(ParseHTTPDate(c.text), c.utc, 1e-9);
    }
}

TEST_P(HTTPDates, TheRepeatedHourNeedsTheUTCForm) {
    // 01:30 local on 27 October 2024 is 00:30 UTC (summer time) and 01:30 UTC in London; the
    // local form takes the later.
    const TDateTime first = Utc(2024, 10, 27, 0, 30, 0);
    EXPECT_EQ(FormatHTTPDateUTC(first), "Sun, 27 Oct 2024 00:30:00 GMT");
    EXPECT_EQ(FormatHTTPDate(UTCToLocal(first)), std::string(GetParam()) == "UTC"
                                                     ? "Sun, 27 Oct 2024 00:30:00 GMT"
                                                     : "Sun, 27 Oct 2024 01:30:00 GMT");
}

TEST_P(HTTPDates, ParseTakesOnlyTheOneLayout) {
    struct Case {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"sun, 06 nov 1994 08:49:37 gmt", Utc(1994, 11, 6, 8, 49, 37)},
        {"Xyz, 06 Nov 1994 08:49:37 +0000", Utc(1994, 11, 6, 8, 49, 37)}, // day name not read
        {"Sun, 06 Foo 1994 08:49:37 GMT", Utc(1994, 1, 6, 8, 49, 37)},    // unknown month: 1
        {"Sun, 06 Nov 1994 08:49:3", Utc(1994, 11, 6, 8, 49, 3)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 0}, // RFC 850
        {"Sun Nov  6 08:49:37 1994", 0},       // asctime
        {" Sun, 06 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 6 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 31 Feb 1994 08:49:37 GMT", 0}, // no such day
        {"Sun, 06 Nov 1994 25:49:37 GMT", 0}, // no such hour
        {"Sun, 06 Nov 1994 08:49:3x GMT", Utc(1994, 11, 6, 8, 49, 0)},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(ParseHTTPDate(c.text), c.expected, 1e-9);
    }
}
