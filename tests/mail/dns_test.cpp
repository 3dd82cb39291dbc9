// dns_test.cpp - the MX resolver: names and the query's bytes; the decoder on hand-made
// messages; look-ups against a DNS server written in Python with dnslib (dnsserver.py) on
// loopback addresses, well-behaved and broken; look-ups and the routing table against dnsmasq
// on a loopback port; the machine's name servers; a short fuzz run of the decoder.
#include "mail/dns.h"
#include "mail/outroute.h"

#include "dns_fuzz_input.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/mailenv.h"
#include "storage/msgs.h"
#include "tests/support/childprocess.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <pwd.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorlix::mail {
namespace {

using namespace std::chrono_literals;
using testsupport::TChildProcess;

// Tests the MX resolver from its small parts upwards: name checks, the bytes of a query, the
// decoder and the server queue on hand-built input, then whole look-ups. DNSServerTest starts a
// Python server for each test and compares the look-up's result with the server's own log, so a
// test sees both what was returned and who was asked. TDnsmasq puts a real DNS server behind the
// resolver and the routing table. The look-ups of a DNSServerTest share one connection, which may
// stay open from one to the next, so some tests close it in between. The last test feeds mutated
// responses to the decoder.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Drops the preferences and keeps the order, for tests where the names matter, including an
// address appended after '='.
std::vector<std::string> Names(const std::vector<TMailExchanger>& exchangers) {
    std::vector<std::string> names;
    for (const TMailExchanger& exchanger : exchangers)
        names.push_back(exchanger.m_Name);
    return names;
}

// ---- names and the query --------------------------------------------------------------------

TEST(DNSNames, ValidDomainNames) {
    // The longest label allowed: followed by .com it passes, while one of 64 characters is
    // refused.
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253, the longest
    // name taken. The extra b in the table lengthens the last label to a permitted 62, so it is
    // the total of 254 that fails.
    const std::string long253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"example.com", true},
        {"mx-1.Example.COM", true},
        {"localhost", true},
        {"1.2.3.4", true},
        {label63 + ".com", true},
        {std::string(64, 'a') + ".com", false},
        {long253, true},
        {long253 + "b", false},
        {"", false},
        {"*", false},
        {"*.example.com", false},
        {"x=evil.host;1/1/2030", false},
        {"a..b", false},
        {".example.com", false},
        {"example.com.", false},
        {"under_score.com", false},
        {"sp ace.com", false},
        {"[1.2.3.4]", false},
        {"caf\xc3\xa9.fr", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidDomainName(c.name), c.valid);
    }
}

TEST(DNSNames, DottedAddresses) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"192.0.2.1", true}, {"0.0.0.0", true},     {"255.255.255.255", true}, {"256.1.1.1", false},
        {"1.2.3", false},    {"1.2.3.4.5", false},  {"1..2.3", false},         {"1.2.3.", false},
        {"", false},         {"1234.1.1.1", false}, {"a.b.c.d", false},        {"1.2.3.4 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsDottedAddress(c.text), c.valid);
    }
}

TEST(DNSQuery, BytesOfTheQuery) {
    const std::string query = DNSBuildQuery(0x0102, "mx.example.com", kDNSTypeMX);
    // The lengths are given because a literal with zero bytes would otherwise end at the first
    // one. The literals are split after \x07 and \x03 because the e of example and the c of com
    // are hex digits and would be read into the escape. The bytes are the id, the flags with
    // recursion desired, one question, the labels, and at the end the root label, type 15 and
    // class 1.
    const std::string message =
        std::string("\x01\x02\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) +
        "\x02mx\x07"
        "example\x03"
        "com" +
        std::string("\x00\x00\x0f\x00\x01", 5);
    // The two extra bytes are the length that precedes a DNS message on TCP, high byte first. The
    // message has 12 + 3 + 8 + 4 + 5 = 32 bytes, so the query starts with 0 and 32 and is 34 bytes
    // long.
    ASSERT_EQ(query.size(), message.size() + 2);
    EXPECT_EQ(static_cast<unsigned char>(query[0]), 0);
    EXPECT_EQ(static_cast<unsigned char>(query[1]), message.size());
    EXPECT_EQ(query.substr(2), message);
    // Names that cannot be written as labels give no query.
    EXPECT_EQ(DNSBuildQuery(1, "a..b", kDNSTypeMX), "");
    // A label's length has six bits in the message, so 64 cannot be written; the empty label in
    // a..b would read as the end of the name.
    EXPECT_EQ(DNSBuildQuery(1, std::string(64, 'a'), kDNSTypeMX), "");
}

// ---- the decoder on hand-made messages ---------------------------------------------------------

TEST(DNSDecode, NamesWithAndWithoutPointers) {
    // 0: "example.com", 13: "mx" + pointer to 0, 18: pointer to 13, 20: a pointer to itself,
    // 22: a label claiming 64 bytes.
    const std::string text = std::string("\x07"
                                         "example\x03"
                                         "com\x00",
                                         13) +
                             std::string("\x02mx\xc0\x00", 5) + std::string("\xc0\x0d", 2) +
                             std::string("\xc0\x14", 2) + std::string("\x40", 1) +
                             std::string(64, 'a') + std::string(1, '\0');
    const std::vector<std::uint8_t> message = Bytes(text);
    // The last field is where reading goes on after the name. A pointer counts there with its own
    // two bytes and not with its target: at 13, mx takes three bytes and the pointer two, which
    // gives 18, although the rest of the name was read from 0.
    struct Case {
        std::size_t at;
        bool ok;
        std::string name;
        std::size_t next;
    } cases[] = {
        {0, true, "example.com", 13},
        {13, true, "mx.example.com", 18},
        {18, true, "mx.example.com", 20},
        {20, false, "", 0},
        {22, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        // A copy, since the decoder moves the position it is given.
        std::size_t at = c.at;
        std::string name;
        ASSERT_EQ(DNSDecodeName(message, at, name), c.ok);
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(at, c.next);
        }
    }
    // A name running off the end, a pointer off the end, a pointer cut in half.
    for (const std::string& bad :
         {std::string("\x05"
                      "ab",
                      3),
          std::string("\xc0\x40", 2), std::string("\xc0", 1), std::string()}) {
        // The first input claims five characters and has two, the second points to 64 in a message
        // of two bytes, the third lacks the pointer's second byte and the last is empty.
        std::size_t at = 0;
        std::string name;
        EXPECT_FALSE(DNSDecodeName(Bytes(bad), at, name));
    }
}

TEST(DNSDecode, NamesAreAtMost255Characters) {
    // Five labels of 50 characters give 254 characters; a sixth label passes 255.
    std::string name;
    // The byte \x32 is 50, the length of the label that follows.
    for (int i = 0; i < 5; ++i)
        name += std::string(1, '\x32') + std::string(50, 'a');
    std::string decoded;
    std::size_t at = 0;
    ASSERT_TRUE(DNSDecodeName(Bytes(name + std::string(1, '\0')), at, decoded));
    // Five times 50 characters and the four dots between them; the length bytes and the root label
    // do not count.
    EXPECT_EQ(decoded.size(), 254u);
    at = 0;
    // One more dot and the b bring the text to 256 characters, over the limit by one.
    EXPECT_FALSE(DNSDecodeName(Bytes(name +
                                     "\x01"
                                     "b" +
                                     std::string(1, '\0')),
                               at, decoded));
    // Position 0 holds the root name, each pointer after it points at the one before: the last
    // of kDNSMaxPointerHops pointers decodes, one more is refused.
    std::string chain(2, '\0');
    // Pointer i stands at position 2 * i and refers to 2 * (i - 1). The target is written in the
    // pointer's low byte alone, so this construction works while 2 * kDNSMaxPointerHops fits in a
    // byte, that is up to 127 hops.
    for (int i = 1; i <= kDNSMaxPointerHops + 1; ++i)
        chain += std::string("\xc0", 1) + static_cast<char>(2 * (i - 1));
    // Reading here follows exactly kDNSMaxPointerHops pointers down to the root name, which
    // decodes to an empty text and is still a success.
    at = 2 * kDNSMaxPointerHops;
    EXPECT_TRUE(DNSDecodeName(Bytes(chain), at, decoded));
    EXPECT_EQ(decoded, "");
    at = 2 * (kDNSMaxPointerHops + 1);
    EXPECT_FALSE(DNSDecodeName(Bytes(chain), at, decoded));
}

TEST(DNSDecode, ResponsesThatRunPastTheirEnd) {
    // Header: one question, one answer.
    const std::string head = std::string("\x00\x01\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 12);
    const std::string questionName = std::string("\x01"
                                                 "a\x04"
                                                 "test\x00",
                                                 8);
    const std::string question = questionName + std::string("\x00\x0f\x00\x01", 4);
    // An MX record for the question's name: type 15, class 1, a lifetime of 60 seconds and 7 bytes
    // of data. The data is the preference 10, the label mx and a pointer to 12, where the
    // question's name starts right after the header; together they read mx.a.test.
    const std::string mx = questionName +
                           std::string("\x00\x0f\x00\x01\x00\x00\x00\x3c\x00\x07", 10) +
                           std::string("\x00\x0a\x02mx\xc0\x0c", 7);
    TDNSResponse response;
    ASSERT_TRUE(DNSDecodeResponse(Bytes(head + question + mx), response));
    ASSERT_EQ(response.m_Records.size(), 1u);
    EXPECT_EQ(response.m_Records[0].m_Target, "mx.a.test");
    EXPECT_EQ(response.m_Records[0].m_Preference, 10);
    // Every cut of the message is refused whole.
    const std::string whole = head + question + mx;
    // The message has 12 + 12 + 25 = 49 bytes, so this tries the lengths 0 to 48. Some cuts fall
    // between the question and the answer, where the counts in the header still promise a record.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(DNSDecodeResponse(Bytes(whole.substr(0, length)), response));
    }
    // An exchanger's name that runs past its record's data.
    std::string overrun = mx;
    // The eighth byte from the end is the low byte of the data length, just before the 7 data
    // bytes. With 5 the data covers the preference and the label mx, and the pointer lies outside
    // it, though still inside the message.
    overrun[overrun.size() - 8] = '\x05';
    EXPECT_FALSE(DNSDecodeResponse(Bytes(head + question + overrun), response));
}

TEST(DNSDecode, ServersJoinTheQueueByKind) {
    TDNSLookupState state;
    state.m_Queue = {"192.0.2.1"};
    state.m_Tried = {"ns.tried.test=192.0.2.9"};
    // An ordinary name goes to the front, so the one added last is asked first, and a root server
    // goes to the back. The second ns1.example.test is dropped as a duplicate and ns.tried.test
    // because it matches a tried entry up to the '='. Case counts for duplicates, so NS1 is queued
    // beside ns1, but not for recognising a root server.
    for (const char* name :
         {"ns1.example.test", "a.root-servers.net", "ns2.example.test", "ns1.example.test",
          "NS1.example.test", "ns.tried.test", "b.ROOT-SERVERS.net"})
        DNSAddServer(name, state);
    EXPECT_EQ(state.m_Queue,
              (std::vector<std::string>{"NS1.example.test", "ns2.example.test", "ns1.example.test",
                                        "192.0.2.1", "a.root-servers.net", "b.ROOT-SERVERS.net"}));
}

// ---- against the Python server --------------------------------------------------------------

// A server event: "connect", "query" or "closed", the connection's number, the address it
// came to and, for a query, the name asked.
struct TServerEvent {
    std::string m_Kind;
    int m_Connection = 0;
    std::string m_Address;
    std::string m_Name;
};

// Runs the script as a child process and reads its standard output as a log, one event to a line.
// Events and Queries hand out each line once, while m_history keeps the lines so that WaitClosed
// can still find one that was read before.
class TPythonDNSServer {
public:
    TPythonDNSServer() : m_process(VORLIX_DNS_PYTHON, {VORLIX_DNS_SERVER_SCRIPT}) {
        const auto line = m_process.ReadLine(30s);
        // The port line doubles as the sign that the server is ready, so no look-up can come too
        // early. Throwing here fails the test that is being set up, with a hint at the likely
        // cause.
        if (!line || line->rfind("PORT ", 0) != 0)
            throw std::runtime_error("the DNS test server did not start (is python3-dnslib "
                                     "installed for " VORLIX_DNS_PYTHON "?)");
        m_port = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
    }
    std::uint16_t Port() const { return m_port; }

    // The events written since the last call.
    std::vector<TServerEvent> Events() {
        std::vector<TServerEvent> events;
        for (const std::string& line : m_process.ReadAvailableLines())
            events.push_back(Parse(line));
        // Kept here also for WaitClosed, since a closed event may be read together with the
        // queries a test asks for.
        m_history.insert(m_history.end(), events.begin(), events.end());
        return events;
    }
    // Connect and closed events are left out of the result but stay in the history. A call takes
    // all lines available, so it covers the time since the last reading.
    std::vector<TServerEvent> Queries() {
        std::vector<TServerEvent> queries;
        for (TServerEvent& event : Events())
            if (event.m_Kind == "query")
                queries.push_back(std::move(event));
        return queries;
    }
    // Waits (at most 10 s) until the server saw the connection close.
    bool WaitClosed(int connection) {
        // The event may have been read already, and waiting for it to come again would run into
        // the time limit.
        for (const TServerEvent& event : m_history)
            if (event.m_Kind == "closed" && event.m_Connection == connection)
                return true;
        for (const auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end;) {
            // Short waits let the loop look at its end time. Lines read here go to the history
            // alone, so a query that arrives during the wait is not returned by a later Queries.
            const auto line = m_process.ReadLine(100ms);
            if (!line)
                continue;
            const TServerEvent event = Parse(*line);
            m_history.push_back(event);
            if (event.m_Kind == "closed" && event.m_Connection == connection)
                return true;
        }
        return false;
    }

private:
    // Words missing at the end of a line leave their fields at the defaults, as with the name in
    // an event that is no query.
    static TServerEvent Parse(const std::string& line) {
        std::istringstream words(line);
        TServerEvent event;
        words >> event.m_Kind >> event.m_Connection >> event.m_Address >> event.m_Name;
        return event;
    }

    TChildProcess m_process;
    std::uint16_t m_port = 0;
    std::vector<TServerEvent> m_history;
};

class DNSServerTest : public ::testing::Test {
protected:
    // One port serves the server's several loopback addresses, so the look-ups can tell servers
    // apart by address alone. The limits are wide enough for the normal cases; the time-out and
    // budget tests narrow them.
    void SetUp() override {
        m_limits.m_Port = m_server.Port();
        m_limits.m_Budget = 5s;
        m_limits.m_WaitLimit = 5s;
    }
    // Uses the fixture's connection and result, so a connection left open by one call is the first
    // one the next call asks, whatever servers it names. The default flags keep it open.
    bool Lookup(const std::string& domain, const std::vector<std::string>& servers,
                int flags = kDNSRoutingFlags) {
        return DNSLookupMX(domain, m_connection, m_result, flags, servers, m_limits);
    }
    // The addresses asked, in order.
    std::vector<std::string> AddressesAsked() {
        // Queries uses up the events, so each call covers the look-ups made since the one before.
        std::vector<std::string> addresses;
        for (const TServerEvent& query : m_server.Queries())
            addresses.push_back(query.m_Address);
        return addresses;
    }

    TPythonDNSServer m_server;
    TDNSLimits m_limits;
    platform::TSocket m_connection;
    std::vector<TMailExchanger> m_result;
};

TEST_F(DNSServerTest, RecursiveAnswerIsTakenFromTheFirstServer) {
    ASSERT_TRUE(Lookup("recursive.test", {"127.0.0.1", "127.0.0.2"}, 0));
    // The exchangers keep the order of the response: 20 stands before 10, so sorting by preference
    // is left to the caller.
    EXPECT_EQ(m_result, (std::vector<TMailExchanger>{{"mx2.recursive.test", 20},
                                                     {"mx1.recursive.test", 10}}));
    EXPECT_EQ(AddressesAsked(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(m_connection.IsValid()) << "a connection is kept open only when asked";

    // With flag 4 the exchangers' addresses come from the additional records.
    ASSERT_TRUE(Lookup("recursive.test", {"127.0.0.1"}, kDNSResultAddresses));
    // The address is appended to the name after '='. An exchanger without one, here mx2, stays a
    // plain name.
    EXPECT_EQ(Names(m_result),
              (std::vector<std::string>{"mx2.recursive.test", "mx1.recursive.test=127.0.0.9"}));
}

TEST_F(DNSServerTest, ReferralsAreFollowedWithTheirGlueRootServersLast) {
    // 127.0.0.1 refers to ns1 (127.0.0.2), a.root-servers.net (127.0.0.3) and ns2 (127.0.0.4);
    // both ns servers fail, the "root server" answers.
    ASSERT_TRUE(Lookup("referral.test", {"127.0.0.1"}));
    // Each ordinary server goes to the front of the queue, so ns2, named last, is asked before
    // ns1. The root server waits at the back until both have failed.
    EXPECT_EQ(AddressesAsked(),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.4", "127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(m_result, (std::vector<TMailExchanger>{{"mx.referral.test", 10}}));
    EXPECT_TRUE(m_connection.IsValid()) << "the routing table's flags keep the connection";

    // Without following referrals the referral is no answer.
    m_connection.Close();
    // The connection had to be closed first: the successful look-up above left it open to the
    // server that gave the answer, and that one would have been asked here instead of 127.0.0.1.
    EXPECT_FALSE(Lookup("referral.test", {"127.0.0.1"}, 0));
    EXPECT_EQ(AddressesAsked(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(DNSServerTest, AServerThatRefersToItselfIsAskedOnce) {
    EXPECT_FALSE(Lookup("selfref.test", {"127.0.0.1"}));
    EXPECT_EQ(AddressesAsked().size(), 2u) << "by its address, then once by its name";
    EXPECT_TRUE(m_result.empty());
}

TEST_F(DNSServerTest, CompressedNamesDecodeAsUncompressedOnes) {
    ASSERT_TRUE(Lookup("compressed.test", {"127.0.0.1"}, 0)); // dnslib compresses
    const std::vector<TMailExchanger> compressed = m_result;
    ASSERT_TRUE(Lookup("compressed.test", {"127.0.0.2"}, 0)); // written without pointers
    EXPECT_EQ(compressed, m_result);
    EXPECT_EQ(Names(m_result),
              (std::vector<std::string>{"mail.compressed.test", "backup.mail.compressed.test",
                                        "mx.elsewhere.example"}));
}

TEST_F(DNSServerTest, AnswersFailuresAndBrokenResponses) {
    // Whether the look-up was answered and what it found are separate: nomx.test and nxdomain.test
    // count as answered with an empty list, while a refusal or a broken message is a failure. The
    // last field lists the addresses that received a query, so a server that could not be reached
    // does not appear in it.
    struct Case {
        std::string domain;
        std::vector<std::string> servers;
        bool answered;
        std::vector<std::string> exchangers;
        std::vector<std::string> asked;
    } cases[] = {
        {"nomx.test", {"127.0.0.1"}, true, {}, {"127.0.0.1"}},
        {"nxdomain.test", {"127.0.0.1"}, true, {}, {"127.0.0.1"}},
        {"cname.test", {"127.0.0.1"}, true, {"mx.target.test"}, {"127.0.0.1"}},
        {"foreign.test", {"127.0.0.1"}, true, {}, {"127.0.0.1"}},
        {"badnames.test", {"127.0.0.1"}, true, {"good.badnames.test"}, {"127.0.0.1"}},
        {"failover.test",
         {"127.0.0.1", "127.0.0.2"},
         true,
         {"mx.failover.test"},
         {"127.0.0.1", "127.0.0.2"}},
        // A server that cannot be reached is passed over.
        {"failover.test", {"127.0.0.6", "127.0.0.2"}, true, {"mx.failover.test"}, {"127.0.0.2"}},
        {"servfail.test", {"127.0.0.1"}, false, {}, {"127.0.0.1"}},
        {"unknown.test", {"127.0.0.1"}, false, {}, {"127.0.0.1"}}, // REFUSED
        {"wrongid.test", {"127.0.0.1"}, false, {}, {"127.0.0.1"}},
        {"wrongquestion.test", {"127.0.0.1"}, false, {}, {"127.0.0.1"}},
        {"truncated.test", {"127.0.0.1"}, false, {}, {"127.0.0.1"}},
        {"short.test", {"127.0.0.1"}, false, {}, {"127.0.0.1"}},
        {"loop.test", {"127.0.0.1"}, false, {}, {"127.0.0.1"}},
        {"pastend.test", {"127.0.0.1"}, false, {}, {"127.0.0.1"}},
        // After a failure the next server is asked.
        {"wrongid.test", {"127.0.0.1", "127.0.0.2"}, false, {}, {"127.0.0.1", "127.0.0.2"}},
        // No server, or a domain that is not a valid name: no query at all.
        {"recursive.test", {}, false, {}, {}},
        {"*", {"127.0.0.1"}, false, {}, {}},
        {"x=evil.host;1/1/2030", {"127.0.0.1"}, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain + " from " + (c.servers.empty() ? "none" : c.servers.front()));
        // An answered case leaves its connection open, and the next case would then ask there
        // before its own servers.
        m_connection.Close();
        EXPECT_EQ(Lookup(c.domain, c.servers), c.answered);
        EXPECT_EQ(Names(m_result), c.exchangers);
        // Also checked after failures, and it empties the event log for the next case.
        EXPECT_EQ(AddressesAsked(), c.asked);
        if (!c.answered) {
            EXPECT_FALSE(m_connection.IsValid()) << "a failed server's connection is closed";
        }
    }
}

TEST_F(DNSServerTest, AnAnswerAfterTheTimeOutIsNeverTaken) {
    // Shorter than the server's delay for late.test, and in force for the second look-up too,
    // which the server answers at once.
    m_limits.m_WaitLimit = 300ms;
    EXPECT_FALSE(Lookup("late.test", {"127.0.0.1"}));
    EXPECT_FALSE(m_connection.IsValid());
    const std::vector<TServerEvent> first = m_server.Queries();
    ASSERT_EQ(first.size(), 1u);
    // Makes sure the connection was really closed at the server's end as well, and not just marked
    // invalid here.
    ASSERT_TRUE(m_server.WaitClosed(first[0].m_Connection));

    // The server would send the late answer before the next one on that connection; the next
    // look-up opens a new one and gets its own answer.
    ASSERT_TRUE(Lookup("recursive.test", {"127.0.0.1"}));
    const std::vector<TServerEvent> second = m_server.Queries();
    ASSERT_EQ(second.size(), 1u);
    // The new connection number is the proof: an answer left over from the first query could
    // arrive only on the old connection.
    EXPECT_NE(second[0].m_Connection, first[0].m_Connection);
    EXPECT_EQ(Names(m_result),
              (std::vector<std::string>{"mx2.recursive.test", "mx1.recursive.test"}));
}

TEST_F(DNSServerTest, AKeptConnectionIsAskedFirst) {
    ASSERT_TRUE(Lookup("a.keep.test", {"127.0.0.1"}));
    ASSERT_TRUE(m_connection.IsValid());
    const std::vector<TServerEvent> first = m_server.Queries();
    ASSERT_EQ(first.size(), 1u);

    // The next look-up names another server, yet asks on the open connection.
    ASSERT_TRUE(Lookup("b.keep.test", {"127.0.0.2"}));
    const std::vector<TServerEvent> second = m_server.Queries();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].m_Connection, first[0].m_Connection);
    EXPECT_EQ(second[0].m_Address, "127.0.0.1");
    EXPECT_EQ(Names(m_result), std::vector<std::string>{"mx.b.keep.test"});

    // A kept connection whose server fails is closed and the queue asked.
    ASSERT_TRUE(Lookup("failover.test", {"127.0.0.2"}));
    EXPECT_EQ(AddressesAsked(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

TEST_F(DNSServerTest, TheBudgetIsTestedBetweenServers) {
    // Used up from the start, yet the first server is still asked, since the time is looked at
    // before going on to another one. The second server, which would have answered, is not
    // reached.
    m_limits.m_Budget = 0ms;
    EXPECT_FALSE(Lookup("failover.test", {"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(AddressesAsked(), std::vector<std::string>{"127.0.0.1"});
}

// ---- against dnsmasq --------------------------------------------------------------------------

// dnsmasq on a loopback port with MX records of its own and nothing else.
class TDnsmasq {
public:
    // Each entry has the form domain,exchanger,preference and becomes one MX record. The
    // constructor returns once dnsmasq takes connections and throws after ten failed attempts.
    explicit TDnsmasq(const std::vector<std::string>& mxHosts) {
        // Naming the current user keeps dnsmasq from switching to an account of its own when it is
        // started as root. The entry may be null for a user id without an account, which the
        // fallback to root covers.
        const passwd* user = ::getpwuid(::getuid());
        // A free port, handed to dnsmasq to bind; when another program takes it meanwhile,
        // dnsmasq ends and another port is tried.
        for (int attempt = 0; attempt < 10 && !m_process; ++attempt) {
            std::uint16_t port = 0;
            {
                // Port 0 lets the system pick a free one. The probe is closed at the end of this
                // block, as dnsmasq could not bind the port while it is held.
                platform::TSocket probe = platform::TSocket::ListenTcp("127.0.0.1", 0, 1);
                port = probe.LocalAddress()->Port();
            }
            // Configuration, resolver and hosts files are shut out, so the answers depend on the
            // given records and not on the machine.
            std::vector<std::string> args = {
                "--keep-in-foreground", "--conf-file=/dev/null",
                "--no-resolv",          "--no-hosts",
                "--bind-interfaces",    "--listen-address=127.0.0.1",
                "--pid-file=",          "--port=" + std::to_string(port),
                "--log-facility=-",     std::string("--user=") + (user ? user->pw_name : "root")};
            for (const std::string& host : mxHosts)
                args.push_back("--mx-host=" + host);
            auto process = std::make_unique<TChildProcess>(VORLIX_DNSMASQ, args);
            // A connection alone could reach another program that holds the port, so the process
            // must be running too. One that fails the test is destroyed at the end of the round,
            // before the next port is tried.
            if (Listening(port) && process->Running()) {
                m_process = std::move(process);
                m_port = port;
            }
        }
        if (!m_process)
            throw std::runtime_error("dnsmasq did not start (is dnsmasq-base installed?)");
    }
    std::uint16_t Port() const { return m_port; }

private:
    // Waits (at most 10 s) until the port takes TCP connections.
    static bool Listening(std::uint16_t port) {
        const auto address = *platform::TSocketAddress::FromText("127.0.0.1", port);
        for (const auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end;) {
            if (platform::TSocket::ConnectTo(address, 1s).IsValid())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Null until an attempt has succeeded, which is also what ends the loop in the constructor.
    std::unique_ptr<TChildProcess> m_process;
    std::uint16_t m_port = 0;
};

TEST(DNSDnsmasq, ExchangersComeBackInPreferenceOrder) {
    TDnsmasq dnsmasq({"example.test,mx-b.example.test,20", "example.test,mx-a.example.test,5",
                      "example.test,mx-c.example.test,30"});
    TDNSLimits limits;
    limits.m_Port = dnsmasq.Port();
    platform::TSocket connection;
    std::vector<TMailExchanger> result;
    ASSERT_TRUE(
        DNSLookupMX("example.test", connection, result, kDNSRoutingFlags, {"127.0.0.1"}, limits));
    // Sorted by name for the comparison, because the order of the records in the response is not
    // part of what is tested here.
    std::sort(result.begin(), result.end(),
              [](const TMailExchanger& a, const TMailExchanger& b) { return a.m_Name < b.m_Name; });
    EXPECT_EQ(result,
              (std::vector<TMailExchanger>{
                  {"mx-a.example.test", 5}, {"mx-b.example.test", 20}, {"mx-c.example.test", 30}}));

    // The routing table hands them out by attempt, lowest preference first, and caches them.
    testsupport::TTempDatabase db("vorlix-dnsmasq");
    storage::TAFSDatabase database(db.Path());
    // The table owns its look-up object, which gets the same limits and so asks dnsmasq's port.
    TMailRoutingTable table(database, std::make_unique<TDNSMXLookup>(limits));
    TMailRoutingEntry route = TMailRoutingEntry::Create({});
    route.m_UseMX = true;
    // With m_UseMX set, the route's host is the DNS server to ask and not the destination of the
    // mail.
    route.m_Hosts = {"127.0.0.1"};
    // Attempts 0, 1 and 2 give mx-a, mx-b and mx-c with the preferences 5, 20 and 30, so here the
    // letter follows from the attempt.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(table.LookupMX(route, "someone@example.test", nullptr, attempt),
                  std::string("mx-") + static_cast<char>('a' + attempt) + ".example.test");
    // An empty name says that the exchangers are used up.
    EXPECT_EQ(table.LookupMX(route, "someone@example.test", nullptr, 3), "");
    const std::string dynamic = db.Read(kDynamicRoutesFile);
    // The cached line holds the names in the order of preference. What follows the first ';' is
    // left out of the comparison.
    EXPECT_EQ(dynamic.substr(0, dynamic.find(';')),
              "example.test=mx-a.example.test,mx-b.example.test,mx-c.example.test");
}

// ---- the machine's name servers ----------------------------------------------------------------

TEST(DNSSystemServers, ResolverFileThenTheDialupEntry) {
    testsupport::TTempFolder folder("vorlix-dnsservers");
    const std::string conf = folder / "resolv.conf";
    // The servers are separated from the keyword once by a space and once by a tab, and the
    // comment, search and options lines must give no server.
    platform::WriteFileAtomic(conf, "# the system resolver\nsearch example.test\n"
                                    "nameserver 192.0.2.53\n"
                                    "nameserver\t2001:db8::53\n"
                                    "options ndots:1\n"
                                    "nameserver 198.51.100.7\n");
    // Kept in the temporary folder, so the test neither reads nor changes the user's own settings.
    platform::TRegistry registry(platform::TRegistryStore::ForFolder(folder / "registry"),
                                 platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(std::string(kDialupProfileKey) + "Office line", true));
    // Zeros everywhere but in the two addresses filled in below; none of them may show up as a
    // server.
    std::vector<std::uint8_t> ip(24, 0);
    // First DNS server 203.0.113.1 (bytes 15..12), second 192.0.2.53 (already listed).
    const std::uint8_t first[] = {1, 113, 0, 203};
    const std::uint8_t second[] = {53, 2, 0, 192};
    // The addresses are stored with the last number first: bytes 12 to 15 hold 1, 113, 0, 203 and
    // read backwards as 203.0.113.1.
    std::copy(std::begin(first), std::end(first), ip.begin() + 12);
    std::copy(std::begin(second), std::end(second), ip.begin() + 16);
    registry.WriteBinaryData("IP", ip);
    registry.CloseKey();

    std::vector<std::string> servers;
    GetSystemDNSServers(servers, conf, registry, "Office line");
    EXPECT_EQ(servers, (std::vector<std::string>{"192.0.2.53", "2001:db8::53", "198.51.100.7",
                                                 "203.0.113.1"}));

    // A short value gives only the addresses it holds; a missing entry or file gives nothing.
    ASSERT_TRUE(registry.OpenKey(std::string(kDialupProfileKey) + "Short", true));
    // Eighteen bytes hold the first address whole, in bytes 12 to 15, and just two of the four
    // bytes of the second, which must then be left out.
    registry.WriteBinaryData("IP", std::vector<std::uint8_t>(ip.begin(), ip.begin() + 18));
    registry.CloseKey();
    servers.clear();
    GetSystemDNSServers(servers, folder / "missing", registry, "Short");
    EXPECT_EQ(servers, std::vector<std::string>{"203.0.113.1"});
    servers.clear();
    GetSystemDNSServers(servers, folder / "missing", registry, "No such entry");
    EXPECT_TRUE(servers.empty());
}

// ---- a short fuzz run of the decoder -----------------------------------------------------------

TEST(DNSFuzz, MutatedResponsesNeverCrash) {
    // A referral with glue and an answer with pointers, as seeds.
    const std::string head = std::string("\x12\x34\x81\x80\x00\x01\x00\x02\x00\x01\x00\x01", 12);
    // One question, an MX and a CNAME answer, an NS record and an address. The pointers to 12
    // reach the question's name. The last record's owner points to 75 (0x4b), where the NS
    // record's data starts: 12 + 18 + 19 + 14 bytes and that record's 12 fixed ones come before
    // it. The CNAME points back to its own name, so the seed already holds an alias loop.
    const std::string seed =
        head +
        std::string("\x07"
                    "example\x04"
                    "test\x00\x00\x0f\x00\x01",
                    18) +
        std::string("\xc0\x0c\x00\x0f\x00\x01\x00\x00\x00\x3c\x00\x07\x00\x0a\x02mx\xc0\x0c", 19) +
        std::string("\xc0\x0c\x00\x05\x00\x01\x00\x00\x00\x3c\x00\x02\xc0\x0c", 14) +
        std::string("\xc0\x0c\x00\x02\x00\x01\x00\x00\x00\x3c\x00\x05\x02ns\xc0\x0c", 17) +
        std::string("\xc0\x4b\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    const bool longRun = std::getenv("VORLIX_LONG_TESTS") != nullptr;
    const int inputs = longRun ? 1'000'000 : 20'000;
    // A fixed start value gives the same inputs on each run, so a failure can be repeated.
    std::mt19937 random(2024);
    for (int i = 0; i < inputs; ++i) {
        std::string input = seed;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // The remainder needs a size above zero, which holds because the seed is put back
            // whenever an edit has emptied the input.
            const std::size_t at = random() % input.size();
            switch (random() % 4) {
            case 0:
                input[at] = static_cast<char>(random());
                break;
            case 1:
                input.resize(at);
                break;
            case 2:
                // Inserts 0xc0 in about half the cases, because the two top bits mark a name
                // pointer and random bytes alone would hit the pointer code less often. An
                // insertion also shifts what follows, so old pointers and lengths no longer fit.
                input.insert(at, 1, static_cast<char>(random() % 2 ? 0xc0 : random()));
                break;
            default:
                input[at] = static_cast<char>(input[at] ^ (1 << (random() % 8)));
                break;
            }
            // Position 0 can be drawn for the cut above, which leaves nothing to edit. Later edits
            // of the same round then start from the seed again.
            if (input.empty())
                input = seed;
        }
        const std::vector<std::uint8_t> bytes = Bytes(input);
        // There is no expectation to check here: a name that is not valid traps inside the call
        // and ends the whole program, as a crash would.
        test::RunDNSFuzzInput(bytes.data(), bytes.size());
    }
}

} // namespace
} // namespace vorlix::mail
