// outroute_test.cpp - the outbound routing table: the two files line by line and whole, route
// selection, hosts per attempt, the MX cache with a fake resolver and a replaceable clock, the
// dialog's hand-over, new route ids; and the separate MX cache file the console shows.
#include "mail/outroute.h"

#include "mail/mxcache.h"
#include "platform/clock.h"
#include "runtime/activity.h"
#include "runtime/serverobjects.h"
#include "storage/afs.h"
#include "storage/config.h"
#include "storage/configqueries.h"
#include "storage/dates.h"
#include "storage/msgs.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::mail {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLocalHost = "local.example.org";
constexpr const char* kRelay = "relay.example.net";
// The port is part of the host string, so a relay with a port comes back from the table whole, as
// "backup.example.net:2525".
constexpr const char* kBackup = "backup.example.net:2525";

// 15/03/2026 10:30:00 local time, well inside the display range.
storage::TDateTime Future() {
    // A TDateTime counts days, with the time of day as the fraction: 10:30 adds 10.5 / 24 =
    // 0.4375. That is why the tests below can write "+ 30" for thirty days.
    return storage::EncodeDate(2026, 3, 15) + storage::EncodeTime(10, 30, 0, 0);
}

// ---- the file lines -------------------------------------------------------------------------

TEST(RoutingLines, StaticLinesReadAndWritten) {
    // 1,100 letters put every ";" of that line beyond the cut at 1,024, so the remainder is one
    // field and the case ends like the one with fewer than nine fields: no hosts, all numbers 0.
    const std::string longHosts(1100, 'h');
    // The members follow the order of the line's fields, so a row can be checked against its line
    // from left to right: hosts, three flags, five numbers, then the filter after the first "~".
    struct Case {
        std::string line;
        std::string pattern;
        std::vector<std::string> hosts;
        bool local, fallback, mx;
        std::int32_t giveUp, retry, notify, cache, id;
        std::string filter;
        std::string written; // FormatLine; empty: the line itself
    } cases[] = {
        {"example.com=mx1.example.com,mx2.example.com:2525;remote;fallback;A;72;30;12;7;5~",
         "example.com",
         {"mx1.example.com", "mx2.example.com:2525"},
         false,
         true,
         false,
         72,
         30,
         12,
         7,
         5,
         "",
         ""},
        // A filter holding ";", "=" and "~" is everything after the first "~".
        {"*.example.org=;local;terminal;mx;96;60;24;30;17~(ANY~) subject=a;b;~from=*@spam.test",
         "*.example.org",
         {},
         true,
         false,
         true,
         96,
         60,
         24,
         30,
         17,
         "(ANY~) subject=a;b;~from=*@spam.test",
         ""},
        // Quoted hosts, spaces and commas between them; written back joined by ",".
        {"x.test=\"a.example.net\" \"b.example.net\",, c.example.net;remote;terminal;A;1;2;3;4;9~",
         "x.test",
         {"a.example.net", "b.example.net", "c.example.net"},
         false,
         false,
         false,
         1,
         2,
         3,
         4,
         9,
         "",
         "x.test=a.example.net,b.example.net,c.example.net;remote;terminal;A;1;2;3;4;9~"},
        // Flags are single letters of the lower-cased field.
        {"f.test=h;LAN;off;Max;-1;0;0;999;2047~",
         "f.test",
         {"h"},
         true,
         true,
         true,
         -1,
         0,
         0,
         999,
         2047,
         "",
         "f.test=h;local;fallback;mx;-1;0;0;999;2047~"},
        // Numbers that are not numbers take their defaults (notify 48).
        {"n.test=h;remote;terminal;A;x;;4.5;3d;7",
         "n.test",
         {"h"},
         false,
         false,
         false,
         96,
         60,
         48,
         30,
         7,
         "",
         "n.test=h;remote;terminal;A;96;60;48;30;7~"},
        // Fewer than nine fields: the pattern and the filter only, every number 0.
        {"short.test=host1;local;fallback~f",
         "short.test",
         {},
         false,
         false,
         false,
         0,
         0,
         0,
         0,
         0,
         "f",
         "short.test=;remote;terminal;A;0;0;0;0;0~f"},
        // The remainder is cut at 1,024 characters before it is split.
        {"long.test=" + longHosts + ";remote;terminal;A;1;2;3;4;5~",
         "long.test",
         {},
         false,
         false,
         false,
         0,
         0,
         0,
         0,
         0,
         "",
         "long.test=;remote;terminal;A;0;0;0;0;0~"},
        // Fields past the ninth are ignored.
        {"more.test=h;remote;terminal;A;1;2;3;4;5;6;7~",
         "more.test",
         {"h"},
         false,
         false,
         false,
         1,
         2,
         3,
         4,
         5,
         "",
         "more.test=h;remote;terminal;A;1;2;3;4;5~"},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 characters because one of the lines is over 1,100 long.
        SCOPED_TRACE(c.line.substr(0, 80));
        const TMailRoutingEntry route = TMailRoutingEntry::CreateFromLine(c.line);
        EXPECT_EQ(route.m_AddressSpec, c.pattern);
        EXPECT_EQ(route.m_Hosts, c.hosts);
        EXPECT_EQ(route.m_LocalArea, c.local);
        EXPECT_EQ(route.m_Fallback, c.fallback);
        EXPECT_EQ(route.m_UseMX, c.mx);
        EXPECT_EQ(route.m_GiveUpHours, c.giveUp);
        EXPECT_EQ(route.m_RetryMinutes, c.retry);
        EXPECT_EQ(route.m_NotifyHours, c.notify);
        EXPECT_EQ(route.m_CacheDays, c.cache);
        EXPECT_EQ(route.m_Id, c.id);
        EXPECT_EQ(route.m_Filter, c.filter);
        // Writing normalises: "LAN;off;Max" comes back as "local;fallback;mx". Rows whose line is
        // already in that form leave the written text empty and are compared with the line itself.
        EXPECT_EQ(route.FormatLine(), c.written.empty() ? c.line : c.written);
        // The normalised line has to read back to an equal entry, or a route would change a little
        // each time the file is loaded and saved.
        EXPECT_EQ(TMailRoutingEntry::CreateFromLine(route.FormatLine()), route) << "round trip";
    }
}

TEST(RoutingLines, AnUnreadableIdDrawsAFreeOne) {
    // Ids for new routes start at 2, so with 2, 3 and 4 taken the lowest one that may be drawn is
    // 5.
    const std::vector<std::int32_t> inUse = {2, 3, 4};
    // A draw may differ from one call to the next, so a single pass would prove little about the
    // bounds; 200 rounds make a stray id more likely to show.
    for (int i = 0; i < 200; ++i) {
        // Reset in each round, so that a true left by the round before cannot hide a call that did
        // not set the flag.
        bool drawn = false;
        const TMailRoutingEntry route = TMailRoutingEntry::CreateFromLine(
            "r.test=h;remote;terminal;A;1;2;3;4;id", inUse, &drawn);
        EXPECT_TRUE(drawn);
        EXPECT_GE(route.m_Id, 5);
        EXPECT_LT(route.m_Id, kRouteIdModulus);
    }
}

TEST(RoutingLines, DynamicLinesReadAndWritten) {
    const std::string expiry = storage::FormatDateTimeDMY(Future());
    // The lines below are built from this text, so the day/month/year form is pinned first; if it
    // changed, the cases would fail for a reason hard to see.
    ASSERT_EQ(expiry, "15/03/2026 10:30:00");
    struct Case {
        std::string line;
        std::string domain;
        std::vector<std::string> hosts;
        std::string written;
    } cases[] = {
        {"example.com=mx1.example.com,mx2.example.com;" + expiry,
         "example.com",
         {"mx1.example.com", "mx2.example.com"},
         ""},
        {"*.corp.test=mail.$1.corp.test;" + expiry, "*.corp.test", {"mail.$1.corp.test"}, ""},
        {"empty.test=;" + expiry, "empty.test", {}, ""},
        {"spaced.test=  mx1 , ,mx2  ;junk;" + expiry,
         "spaced.test",
         {"mx1", "mx2"},
         "spaced.test=mx1,mx2;" + expiry},
    };
    // The hosts are the first field after "=" and the expiry is the last one. In "  mx1 , ,mx2
    // ;junk;<expiry>" the middle field is dropped, the empty host between the commas too, and the
    // line is written back without them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TMailRouteMX record = TMailRouteMX::CreateFromLine(c.line);
        EXPECT_EQ(record.m_Domain, c.domain);
        std::vector<std::string> hosts;
        // Only the names are compared, since a line of this file holds no preferences.
        for (const TMailExchanger& host : record.m_Hosts)
            hosts.push_back(host.m_Name);
        EXPECT_EQ(hosts, c.hosts);
        // Future() falls on a whole second, so going through the text, which shows no smaller
        // unit, loses nothing.
        EXPECT_DOUBLE_EQ(record.m_Expiry, Future());
        EXPECT_EQ(record.FormatLine(), c.written.empty() ? c.line : c.written);
    }
}

TEST(RoutingLines, UnreadableAndOutOfRangeExpiries) {
    // The clock stands still, so "expires now" can be compared with a time taken before the line
    // is read.
    platform::ManualClock clock(std::chrono::system_clock::now());
    platform::SetClockForTest(&clock);
    // Takes the test clock out again however the test ends. It is declared after the clock and so
    // destroyed before it, which keeps the global pointer from outliving its object.
    struct TRestore {
        ~TRestore() { platform::SetClockForTest(nullptr); }
    } restore;
    const storage::TDateTime now = storage::Now();
    // An expiry that cannot be read, or a day that does not exist, expires now.
    for (const char* line : {"a.test=mx;soon", "a.test=mx", "a.test=mx;31/02/2026 10:00:00"}) {
        SCOPED_TRACE(line);
        EXPECT_DOUBLE_EQ(TMailRouteMX::CreateFromLine(line).m_Expiry, now);
    }
    // An expiry past the display range is written empty.
    TMailRouteMX record;
    record.m_Domain = "far.test";
    record.m_Hosts = {{"mx.far.test", 10}};
    // 6,000 days are more than sixteen years ahead. The ";" before the expiry is still written,
    // with nothing after it, and the preference 10 does not appear in the line.
    record.m_Expiry = now + 6000;
    EXPECT_EQ(record.FormatLine(), "far.test=mx.far.test;");
}

// ---- the table --------------------------------------------------------------------------------

// Answers per domain, and every question asked.
class TFakeLookup final : public TMXLookup {
public:
    // m_Answered tells a failed look-up from an answer without exchangers. The table treats them
    // differently: an empty answer is cached, a failure is not.
    struct TAnswer {
        bool m_Answered = true;
        std::vector<TMailExchanger> m_Exchangers;
    };
    struct TCall {
        std::string m_Domain;
        std::vector<std::string> m_Servers;
    };
    // The question is recorded before the answer is searched, so look-ups that fail count in
    // Calls() as well.
    bool LookupMX(const std::string& domain, const std::vector<std::string>& nameServers,
                  std::vector<TMailExchanger>& exchangers) override {
        std::lock_guard lock(m_lock);
        m_calls.push_back({domain, nameServers});
        const auto found = m_answers.find(domain);
        if (found == m_answers.end()) {
            // A domain without a prepared answer behaves like a failed look-up, and the list is
            // emptied so that nothing the caller had in it remains.
            exchangers.clear();
            return false;
        }
        exchangers = found->second.m_Exchangers;
        return found->second.m_Answered;
    }
    // A second answer for the same domain replaces the first, which is how a test changes DNS
    // between two look-ups. The key is matched exactly, upper and lower case included.
    void Answer(const std::string& domain, std::vector<TMailExchanger> exchangers,
                bool answered = true) {
        std::lock_guard lock(m_lock);
        m_answers[domain] = {answered, std::move(exchangers)};
    }
    // Returns a copy made under the lock, so the caller can go through it while further questions
    // are recorded.
    std::vector<TCall> Calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    std::vector<std::string> Domains() {
        std::vector<std::string> domains;
        // The lock is taken inside Calls(). Taking it here as well would lock the same std::mutex
        // twice on one thread, which is not allowed.
        for (const TCall& call : Calls())
            domains.push_back(call.m_Domain);
        return domains;
    }

private:
    std::mutex m_lock;
    std::map<std::string, TAnswer> m_answers;
    std::vector<TCall> m_calls;
};

class TRecordingStatus final : public TRouterStatus {
public:
    // Texts add up over the whole test and are not cleared, so a comparison with m_texts covers
    // every look-up that was given this object.
    void ShowStatus(const std::string& text) override { m_texts.push_back(text); }
    std::vector<std::string> m_texts;
};

// Sets up one server for each test: a temporary database, a configuration with two relays and two
// name servers, and a clock that moves only when told. A test writes its route files first and
// then calls Open().
class RoutingTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetClockForTest(&m_clock);
        // The network activity stamp outlives a test, so it is cleared here and in TearDown;
        // otherwise a check for 0 could see the stamp of an earlier test.
        runtime::ResetActivityForTest();
        m_database = std::make_unique<storage::TAFSDatabase>(m_db.Path());
        m_config = std::make_unique<storage::TConfig>(m_db.Path(), testsupport::QuietEnvironment());
        m_config->ChangeSettings([](storage::TServerSettings& s) {
            s.m_LocalHost = kLocalHost;
            s.m_RemoteSMTP = kRelay;
            s.m_BackupSMTP = kBackup;
            // One setting holds several name servers separated by commas. The resolver is expected
            // to receive them as two entries without the space.
            s.m_MXHost = "192.0.2.53, 192.0.2.54";
        });
        storage::InstallConfigMessageConfig(*m_config);
        runtime::SetServerConfig(m_config.get());
    }
    // Takes things down in the reverse order: the table before the database it was built on, and
    // the global pointer to the configuration before the configuration itself. The clock goes
    // last, while m_clock still exists.
    void TearDown() override {
        m_table.reset();
        runtime::SetServerConfig(nullptr);
        storage::UninstallConfigMessageConfig();
        m_config.reset();
        m_database.reset();
        runtime::ResetActivityForTest();
        platform::SetClockForTest(nullptr);
    }

    // The table on the database as its files stand now.
    TMailRoutingTable& Open() {
        // The old table is freed before a new one reads the same files. References from an earlier
        // Open() and the earlier m_lookup are dead from here on.
        m_table.reset();
        auto lookup = std::make_unique<TFakeLookup>();
        // The plain pointer is taken before ownership moves into the table. Each Open() brings a
        // new fake, so answers and recorded calls start empty and a test has to give its answers
        // after opening.
        m_lookup = lookup.get();
        m_table = std::make_unique<TMailRoutingTable>(*m_database, std::move(lookup));
        return *m_table;
    }
    void WriteStatic(const std::string& text) { m_db.Write(kStaticRoutesFile, text); }
    void WriteDynamic(const std::string& text) { m_db.Write(kDynamicRoutesFile, text); }

    static std::unique_ptr<storage::TMailMessage> Message(const std::string& subject) {
        auto message = std::make_unique<storage::TMailMessage>();
        message->SetSender("sender@" + std::string(kLocalHost));
        message->AddRecipient("someone@example.com");
        // The routes' filters are tried on this header, as in "subject=secret"; the empty line
        // after it ends the headers.
        message->AddLine("Subject: " + subject);
        message->AddLine("");
        message->AddLine("Body.");
        return message;
    }
    // The host of an attempt for an address, through its route as the outbox pass finds it.
    std::string HostFor(const std::string& address, int attempt,
                        const std::string& subject = "Hi") {
        const TMailRoutingEntry route = m_table->FindRoute(address, *Message(subject));
        return route.m_UseMX ? m_table->LookupMX(route, address, &m_status, attempt)
                             : m_table->GetRouteHost(route, attempt);
    }
    // A route as newly created, with 30 cache days and no fallback, switched to MX. Its hosts then
    // mean name servers; with none given, those of the configuration are asked.
    static TMailRoutingEntry MXRoute(std::vector<std::string> servers = {}) {
        TMailRoutingEntry route = TMailRoutingEntry::Create({});
        route.m_UseMX = true;
        route.m_Hosts = std::move(servers);
        return route;
    }

    // Declared first and so destroyed last, after the members that may read the time.
    platform::ManualClock m_clock{std::chrono::system_clock::now()};
    testsupport::TTempDatabase m_db{"vorlix-routes"};
    std::unique_ptr<storage::TAFSDatabase> m_database;
    std::unique_ptr<storage::TConfig> m_config;
    std::unique_ptr<TMailRoutingTable> m_table;
    // Owned by m_table and valid until the next Open() or TearDown.
    TFakeLookup* m_lookup = nullptr;
    TRecordingStatus m_status;
};

TEST_F(RoutingTableTest, WithoutFilesEveryAddressRelaysThroughTheDefaultRoute) {
    TMailRoutingTable& table = Open();
    EXPECT_TRUE(table.Routes().empty());
    EXPECT_TRUE(table.MXCache().empty());
    EXPECT_TRUE(platform::FolderExists(m_db.File(kRoutesFolder)));

    // The default route is made up when nothing matches and is not part of Routes(), which stays
    // empty above.
    const TMailRoutingEntry route = table.FindRoute("anyone@example.com", *Message("Hi"));
    EXPECT_EQ(route.m_Id, kDefaultRouteId);
    EXPECT_EQ(route.m_AddressSpec, "*");
    EXPECT_TRUE(route.m_Fallback);
    // The default route and new routes notify after 24 hours, whereas a number that cannot be read
    // in the file becomes 48. The two defaults are separate.
    EXPECT_EQ(route.m_NotifyHours, 24);
    EXPECT_EQ(HostFor("anyone@example.com", 0), kRelay);
    EXPECT_EQ(HostFor("anyone@example.com", 1), kBackup);
    // With no hosts of its own the route hands out the relay, then the backup. The empty string
    // tells the caller that there is nothing further to try.
    EXPECT_EQ(HostFor("anyone@example.com", 2), "");
    // An id that no route has gives the default route instead of an error, so the result of
    // FindRouteById can be used without a check.
    EXPECT_EQ(table.FindRouteById(5).m_Id, kDefaultRouteId);
    EXPECT_TRUE(m_lookup->Calls().empty());
}

TEST_F(RoutingTableTest, RoutesAreChosenInListOrder) {
    WriteStatic(
        "special.test=mail.special.test,second.special.test;remote;terminal;A;96;60;24;30;10~\r\n"
        "*.filtered.test=filtered.example;remote;terminal;A;96;60;24;30;11~subject=secret\r\n"
        "a line without an equals sign\r\n"
        "*.fb.test=own.fb.test;remote;fallback;A;96;60;24;30;12~\r\n"
        "*=catchall.example;remote;terminal;A;96;60;24;30;13~\r\n"
        "late.test=never.example;remote;terminal;A;96;60;24;30;14~\r\n");
    TMailRoutingTable& table = Open();
    // Six lines were written; the one without "=" is skipped and the lines after it are still
    // read.
    ASSERT_EQ(table.Routes().size(), 5u);
    // Attempts count through a route's own hosts first and then, with fallback, through the
    // relays. For "*.fb.test" with one host, attempt 0 is that host, 1 the relay, 2 the backup and
    // 3 nothing. In an address with a source route, the domain after the last "@" counts.
    struct Case {
        std::string address;
        std::string subject;
        int attempt;
        std::int32_t id;
        std::string host;
    } cases[] = {
        {"a@special.test", "Hi", 0, 10, "mail.special.test"},
        {"<a@Special.TEST>", "Hi", 1, 10, "second.special.test"},
        {"a@special.test", "Hi", 2, 10, ""}, // terminal: no relay after its hosts
        {"a@x.filtered.test", "top secret", 0, 11, "filtered.example"},
        {"a@x.filtered.test", "hello", 0, 13, "catchall.example"}, // filter passed over
        {"a@y.fb.test", "Hi", 0, 12, "own.fb.test"},
        {"a@y.fb.test", "Hi", 1, 12, kRelay},
        {"a@y.fb.test", "Hi", 2, 12, kBackup},
        {"a@y.fb.test", "Hi", 3, 12, ""},
        {"a@late.test", "Hi", 0, 13, "catchall.example"}, // listed after "*"
        {"bare", "Hi", 0, 13, "catchall.example"},        // the local domain
        {"<@relay.test:a@special.test>", "Hi", 0, 10, "mail.special.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + " attempt " + std::to_string(c.attempt));
        EXPECT_EQ(table.FindRoute(c.address, *Message(c.subject)).m_Id, c.id);
        EXPECT_EQ(HostFor(c.address, c.attempt, c.subject), c.host);
    }
    EXPECT_EQ(table.FindRouteById(12).m_AddressSpec, "*.fb.test");
    // "late.test" can still be found by its id, although "*" ahead of it catches every address it
    // would match.
    EXPECT_EQ(table.FindRouteById(14).m_AddressSpec, "late.test");
}

TEST_F(RoutingTableTest, LookedUpExchangersAreCachedInPreferenceOrder) {
    TMailRoutingTable& table = Open();
    // The answer is given out of order on purpose: preferences 30, 10, 20 have to come out as a,
    // b, c, the lowest number first.
    m_lookup->Answer("one.test",
                     {{"mx-c.one.test", 30}, {"mx-a.one.test", 10}, {"mx-b.one.test", 20}});
    const TMailRoutingEntry route = MXRoute();
    struct Case {
        int attempt;
        std::string host;
    } cases[] = {{0, "mx-a.one.test"}, {1, "mx-b.one.test"}, {2, "mx-c.one.test"}, {3, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempt);
        EXPECT_EQ(table.LookupMX(route, "user@one.test", &m_status, c.attempt), c.host);
    }
    // One look-up, of the configured name servers, shown and stamped.
    ASSERT_EQ(m_lookup->Calls().size(), 1u);
    EXPECT_EQ(m_lookup->Calls()[0].m_Servers,
              (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
    EXPECT_EQ(m_status.m_texts, std::vector<std::string>{"Resolving one.test"});
    EXPECT_DOUBLE_EQ(runtime::NetworkActivityTime(), storage::Now());

    // Saved without preferences, in preference order, expiring after the route's CacheDays;
    // read back in the same order.
    EXPECT_EQ(m_db.Read(kDynamicRoutesFile), "one.test=mx-a.one.test,mx-b.one.test,mx-c.one.test;" +
                                                 storage::FormatDateTimeDMY(storage::Now() + 30) +
                                                 "\r\n");
    // Open() replaces the table, so the reference "table" must not be used below this line; the
    // rest of the test goes through m_table and the new m_lookup.
    const std::vector<TMailRouteMX> cache = Open().MXCache();
    ASSERT_EQ(cache.size(), 1u);
    // The preferences are 0 after reading, since the file does not hold them. The order in the
    // line is what carries them, so it must survive loading.
    EXPECT_EQ(cache[0].m_Hosts,
              (std::vector<TMailExchanger>{
                  {"mx-a.one.test", 0}, {"mx-b.one.test", 0}, {"mx-c.one.test", 0}}));

    // A route's own hosts are its name servers.
    m_lookup->Answer("two.test", {{"mx.two.test", 5}});
    // The status object may be null; the look-up is then made without showing anything.
    EXPECT_EQ(m_table->LookupMX(MXRoute({"ns.example.net"}), "user@two.test", nullptr, 0),
              "mx.two.test");
    EXPECT_EQ(m_lookup->Calls().back().m_Servers, std::vector<std::string>{"ns.example.net"});
}

TEST_F(RoutingTableTest, ARecordServesUntilItExpiresThenDNSIsAskedAgain) {
    TMailRoutingTable& table = Open();
    m_lookup->Answer("two.test", {{"mx1.two.test", 10}, {"mx2.two.test", 20}});
    TMailRoutingEntry route = MXRoute();
    // Two days are 48 hours. The clock goes to 47, where the record still serves, and then to 49,
    // where it has expired.
    route.m_CacheDays = 2;
    EXPECT_EQ(table.LookupMX(route, "a@two.test", nullptr, 0), "mx1.two.test");
    m_clock.Advance(47h);
    // Attempt 1 is answered from the record that attempt 0 stored, although an hour more would end
    // it.
    EXPECT_EQ(table.LookupMX(route, "a@two.test", nullptr, 1), "mx2.two.test");
    EXPECT_EQ(m_lookup->Calls().size(), 1u);

    m_lookup->Answer("two.test", {{"new.two.test", 10}});
    m_clock.Advance(2h);
    EXPECT_EQ(table.LookupMX(route, "a@two.test", nullptr, 0), "new.two.test");
    EXPECT_EQ(m_lookup->Calls().size(), 2u);
    // The new record takes the place of the expired one; the domain does not appear twice.
    ASSERT_EQ(table.MXCache().size(), 1u);
    EXPECT_EQ(table.MXCache()[0].m_Hosts.front().m_Name, "new.two.test");
}

TEST_F(RoutingTableTest, FailuresAreNotCachedEmptyAnswersAre) {
    TMailRoutingTable& table = Open();
    TMailRoutingEntry route = MXRoute();
    route.m_Fallback = true;
    // A failed look-up: the relays for attempts 0 and 1, no record, asked again next time.
    m_lookup->Answer("down.test", {}, false);
    EXPECT_EQ(table.LookupMX(route, "a@down.test", nullptr, 0), kRelay);
    EXPECT_EQ(table.LookupMX(route, "a@down.test", nullptr, 1), kBackup);
    EXPECT_EQ(table.LookupMX(route, "a@down.test", nullptr, 2), "");
    // Each of the three attempts asked again, because a failure leaves nothing behind to answer
    // from.
    EXPECT_EQ(m_lookup->Domains(),
              (std::vector<std::string>{"down.test", "down.test", "down.test"}));
    EXPECT_TRUE(table.MXCache().empty());
    EXPECT_FALSE(m_db.Exists(kDynamicRoutesFile));

    // No exchangers (or no such domain): an empty record, the relays, no second question.
    m_lookup->Answer("nomx.test", {});
    EXPECT_EQ(table.LookupMX(route, "a@nomx.test", nullptr, 0), kRelay);
    EXPECT_EQ(table.LookupMX(route, "a@nomx.test", nullptr, 1), kBackup);
    // Three questions for down.test and one for nomx.test: its second attempt found the empty
    // record.
    EXPECT_EQ(m_lookup->Domains().size(), 4u);
    ASSERT_EQ(table.MXCache().size(), 1u);
    EXPECT_TRUE(table.MXCache()[0].m_Hosts.empty());

    // Without Fallback an empty record gives no host.
    route.m_Fallback = false;
    EXPECT_EQ(table.LookupMX(route, "a@nomx.test", nullptr, 0), "");

    // No name servers at all: nothing to ask, nothing stamped.
    runtime::ResetActivityForTest();
    m_config->ChangeSettings([](storage::TServerSettings& s) { s.m_MXHost = ""; });
    EXPECT_EQ(table.LookupMX(route, "a@noservers.test", nullptr, 0), "");
    // The resolver is still called, with an empty list, and the fake has no answer for this
    // domain. What is left out is the activity stamp.
    EXPECT_TRUE(m_lookup->Calls().back().m_Servers.empty());
    EXPECT_EQ(runtime::NetworkActivityTime(), 0);
}

TEST_F(RoutingTableTest, LiteralsAndDomainsThatAreNoNames) {
    TMailRoutingTable& table = Open();
    TMailRoutingEntry route = MXRoute();
    // Fallback is on so that an empty result means something: a domain that is no name gets no
    // relay either, unlike a domain whose look-up failed.
    route.m_Fallback = true;
    // "x=evil.host;1/1/2030" has the form of a line in the cache file. Stored as a domain, it
    // would be read back as a record for "x", since "=" and ";" separate the fields there.
    struct Case {
        std::string address;
        std::string host;
    } cases[] = {
        {"a@[192.0.2.7]", "192.0.2.7"},
        {"<a@[192.0.2.7]>", "192.0.2.7"},
        {"a@192.0.2.8", "192.0.2.8"},
        {"a@[192.0.2]", ""},
        {"a@[999.0.2.1]", ""},
        {"a@[]", ""},
        {"a@*", ""},
        {"a@x=evil.host;1/1/2030", ""},
        {"a@*.example.com", ""},
        {"a@under_score.test", ""},
        {"a@", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // An address literal gives the same host for every attempt; the attempts do not run out as
        // they do with a list of exchangers.
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(table.LookupMX(route, c.address, &m_status, attempt), c.host);
    }
    // None of these addresses leaves a trace: no question, no status text and no record.
    EXPECT_TRUE(m_lookup->Calls().empty());
    EXPECT_TRUE(m_status.m_texts.empty());
    EXPECT_TRUE(table.MXCache().empty());
}

TEST_F(RoutingTableTest, HandEditedRecordsWithWildcards) {
    const std::string later = storage::FormatDateTimeDMY(storage::Now() + 10);
    const std::string earlier = storage::FormatDateTimeDMY(storage::Now() - 1);
    WriteDynamic("*.corp.example=mail.$1.corp.example,backup.corp.example;" + later +
                 "\r\n"
                 "*.test=star.example;" +
                 later +
                 "\r\n"
                 "a.test=a.example;" +
                 later +
                 "\r\n"
                 "A.TEST=ignored.example;" +
                 later +
                 "\r\n"
                 "old.test=old.example;" +
                 earlier +
                 "\r\n"
                 "junk line\r\n");
    TMailRoutingTable& table = Open();
    // Of the six lines, "A.TEST" repeats "a.test" and gives way to the earlier one, and the junk
    // line is skipped. The expired record is still counted here, as loading does not drop it.
    EXPECT_EQ(table.MXCache().size(), 4u) << "one record per domain, ignoring case";
    const TMailRoutingEntry route = MXRoute();
    // "$1" stands for what "*" matched: "sales.corp.example" against "*.corp.example" gives
    // "sales", hence "mail.sales.corp.example". A host without "$1" is used as written.
    struct Case {
        std::string address;
        int attempt;
        std::string host;
    } cases[] = {
        {"u@sales.corp.example", 0, "mail.sales.corp.example"},
        {"u@sales.corp.example", 1, "backup.corp.example"},
        {"u@sales.corp.example", 2, ""},
        {"u@a.test", 0, "a.example"}, // the walk starts at the last record
        {"u@b.test", 0, "star.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(table.LookupMX(route, c.address, nullptr, c.attempt), c.host);
    }
    EXPECT_TRUE(m_lookup->Calls().empty());
    // The expired record went at the first walk past it, and the file was written without it.
    EXPECT_EQ(table.MXCache().size(), 3u);
    EXPECT_EQ(m_db.Read(kDynamicRoutesFile).find("old.test"), std::string::npos);
}

TEST_F(RoutingTableTest, FilesAreRewrittenWholeAndExpiredRecordsDropped) {
    const std::string later = storage::FormatDateTimeDMY(storage::Now() + 10);
    const std::string earlier = storage::FormatDateTimeDMY(storage::Now() - 1);
    const std::string routes =
        "z.test=\"h1\" h2;remote;terminal;A;96;60;24;30;0~\r\n" // ids read are kept, 0 too
        "*=;local;fallback;mx;1;2;3;4;0~(ANY) subject=x;to=y\r\n"
        "short=x~\r\n";
    WriteStatic(routes);
    WriteDynamic("b.test=mx.b.test;" + later + "\r\nold.test=mx.old.test;" + earlier +
                 "\r\na.test=;" + later + "\r\n");
    // Saving straight after loading is enough to normalise both files and to drop the expired
    // record; no look-up has to pass it first.
    Open().Save();
    // The routes keep the order of the file, because the first match wins. The last line had fewer
    // than nine fields, so its host is gone and its numbers are written as 0.
    EXPECT_EQ(m_db.Read(kStaticRoutesFile),
              "z.test=h1,h2;remote;terminal;A;96;60;24;30;0~\r\n"
              "*=;local;fallback;mx;1;2;3;4;0~(ANY) subject=x;to=y\r\n"
              "short=;remote;terminal;A;0;0;0;0;0~\r\n");
    // The records are written sorted by domain, a before b, although they were read the other way
    // round.
    EXPECT_EQ(m_db.Read(kDynamicRoutesFile),
              "a.test=;" + later + "\r\nb.test=mx.b.test;" + later + "\r\n");
}

TEST_F(RoutingTableTest, UnreadableIdsAvoidTheIdsOfTheFile) {
    std::string routes;
    // Every id from 2 up is taken except 1000, so a draw that respects the list has one possible
    // result and the check does not depend on chance.
    for (int id = 2; id < kRouteIdModulus; ++id)
        if (id != 1000)
            routes += "r" + std::to_string(id) + ".test=h;remote;terminal;A;1;2;3;4;" +
                      std::to_string(id) + "~\r\n";
    routes += "drawn.test=h;remote;terminal;A;1;2;3;4;not-a-number~\r\n";
    WriteStatic(routes);
    // The line with the unreadable id was written last and the list keeps the file's order, so
    // back() is that route.
    EXPECT_EQ(Open().Routes().back().m_Id, 1000);
}

TEST_F(RoutingTableTest, NewRoutesTakeFreeSequenceNumbers) {
    std::vector<std::int32_t> inUse;
    // 777 is the one id left free, so both the sequence and the random draw below must arrive at
    // it, whatever number they start from.
    for (int id = 2; id < kRouteIdModulus; ++id)
        if (id != 777)
            inUse.push_back(id);
    const TMailRoutingEntry route = TMailRoutingEntry::Create(inUse);
    EXPECT_EQ(route.m_Id, 777);
    EXPECT_EQ(route.FormatLine(), "*=;remote;terminal;A;96;60;24;30;777~");
    // Two new routes in a row: consecutive sequence numbers, never 0 or 1.
    const std::int32_t first = NewRouteId({});
    const std::int32_t second = NewRouteId({first});
    EXPECT_NE(first, second);
    for (const std::int32_t id : {first, second}) {
        EXPECT_GE(id, 2);
        EXPECT_LT(id, kRouteIdModulus);
    }
    // Without a configuration the id is drawn at random, on the same rule.
    runtime::SetServerConfig(nullptr);
    EXPECT_EQ(NewRouteId(inUse), 777);
}

TEST_F(RoutingTableTest, TheDialogsEditsTakeEffectWhenApplied) {
    const std::string later = storage::FormatDateTimeDMY(storage::Now() + 10);
    WriteStatic("old.test=h;remote;terminal;A;96;60;24;30;7~\r\n");
    WriteDynamic("keep.test=mx.keep.test;" + later + "\r\ngone.test=mx.gone.test;" + later +
                 "\r\nother.test=mx.other.test;" + later + "\r\n");
    TMailRoutingTable& table = Open();
    const std::string staticBefore = m_db.Read(kStaticRoutesFile);

    // First hand-over, then a second before the router applied it: the second's routes win,
    // and the expiries of both are applied.
    std::vector<TMailRoutingEntry> first = table.RoutesForEditing();
    // Id 7 belongs to old.test, so it is passed as taken and the new route gets another one.
    first.push_back(TMailRoutingEntry::Create({7}));
    // Routes are handed over as a complete list, expiries as domain names. Both wait in the table
    // until ApplyPendingEdits.
    table.SetPendingEdits(first, {"keep.test"});
    EXPECT_EQ(table.RoutesForEditing(), first) << "the dialog reopened shows the waiting routes";
    // This starts from the waiting list, old.test and the new route. Removing the first entry and
    // renaming the other makes the edit one deletion and one new pattern.
    std::vector<TMailRoutingEntry> second = table.RoutesForEditing();
    second.erase(second.begin());
    second.front().m_AddressSpec = "new.test";
    std::vector<std::string> offered;
    for (const TMailRouteMX& record : table.CopiesForEditing().m_Records)
        offered.push_back(record.m_Domain);
    EXPECT_EQ(offered, (std::vector<std::string>{"gone.test", "other.test"}))
        << "a record waiting for expiry is not offered again";
    EXPECT_EQ(table.CopiesForEditing().m_Routes, first);
    // The domains are matched without regard to case, and keep.test, already waiting from the
    // first hand-over, may be named again.
    table.SetPendingEdits(second, {"GONE.test", "KEEP.test"});
    EXPECT_TRUE(table.HasPendingEdits());
    // Routes() gives the list in force, still old.test alone, while RoutesForEditing() gives the
    // waiting one. Mail is routed by the former until the edits are applied.
    EXPECT_EQ(table.Routes().size(), 1u);
    EXPECT_EQ(m_db.Read(kStaticRoutesFile), staticBefore) << "nothing written before the router";

    table.ApplyPendingEdits();
    EXPECT_FALSE(table.HasPendingEdits());
    EXPECT_EQ(table.Routes(), second);
    EXPECT_EQ(m_db.Read(kStaticRoutesFile), second.front().FormatLine() + "\r\n");
    std::vector<std::string> domains;
    for (const TMailRouteMX& record : table.MXCache())
        domains.push_back(record.m_Domain);
    EXPECT_EQ(domains, std::vector<std::string>{"other.test"});
    EXPECT_EQ(m_db.Read(kDynamicRoutesFile).find("gone.test"), std::string::npos);

    // Expiring only, with the routes unchanged.
    table.SetPendingEdits(table.RoutesForEditing(), {"other.test"});
    table.ApplyPendingEdits();
    EXPECT_EQ(table.Routes(), second);
    EXPECT_TRUE(table.MXCache().empty());
}

TEST_F(RoutingTableTest, ReadersOnOtherThreadsSeeWholeLists) {
    TMailRoutingTable& table = Open();
    std::vector<TMailRoutingEntry> a{TMailRoutingEntry::Create({})};
    // Both lists use id 5 and differ only in the pattern, so the reader may see either pattern
    // under that id but nothing else.
    a.front().m_Id = 5;
    a.front().m_AddressSpec = "a.test";
    std::vector<TMailRoutingEntry> b = a;
    b.front().m_AddressSpec = "b.test";
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // No ASSERT may stand between here and join(): it would return from the test with the thread
    // still joinable, and destroying it then ends the program.
    std::thread reader([&] {
        while (!stop.load()) {
            const TMailRoutingEntry route = table.FindRouteById(5);
            // Until the first edits are applied the list is empty and the default route comes
            // back. Its id differs, so it is not counted as torn.
            if (route.m_Id == 5 && route.m_AddressSpec != "a.test" &&
                route.m_AddressSpec != "b.test")
                ++torn;
            // The result is dropped; the call is there to copy the cache while the other thread
            // removes and adds records.
            table.MXCache();
        }
    });
    m_lookup->Answer("c.test", {{"mx.c.test", 1}});
    for (int i = 0; i < 30; ++i) {
        // Each round expires c.test and the look-up below stores it again, so the cache changes
        // every time as well as the routes. In the first round there is no such record yet, and
        // naming it does no harm.
        table.SetPendingEdits(i % 2 ? a : b, {"c.test"});
        table.ApplyPendingEdits();
        table.LookupMX(MXRoute(), "u@c.test", nullptr, 0);
    }
    stop = true;
    // The reader must have ended before the count is judged and before TearDown frees the table it
    // reads.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(RoutingTableTest, TheServersTableLivesFromStartUpToShutDown) {
    EXPECT_EQ(MailRoutingTable(), nullptr);
    // The database is put in place first, since CreateMailRoutingTable takes no argument to pass
    // it in.
    storage::SetMessageDatabase(m_database.get());
    CreateMailRoutingTable();
    ASSERT_NE(MailRoutingTable(), nullptr);
    EXPECT_EQ(MailRoutingTable()->FindRouteById(1).m_Id, kDefaultRouteId);
    FreeMailRoutingTable();
    FreeMailRoutingTable(); // twice is harmless
    EXPECT_EQ(MailRoutingTable(), nullptr);
    // Withdrawn before TearDown frees m_database, so that no global pointer to it is left.
    storage::SetMessageDatabase(nullptr);
}

// ---- the separate MX cache file ---------------------------------------------------------------

TEST(MXCacheFile, LinesInStoredOrderAndNothingWithoutAFile) {
    testsupport::TTempDatabase db("vorlix-mxcache");
    storage::TAFSDatabase database(db.Path());
    // The list starts with an entry to show that the call empties it even when there is no file
    // and it returns false.
    std::vector<std::string> lines{"stale"};
    EXPECT_FALSE(ReadMXCacheLines(database, lines));
    EXPECT_TRUE(lines.empty());

    // The lines are sorted neither by domain nor by date, so any sorting in the reader would show
    // in the comparison below.
    db.Write(kMXCacheFile, "b.example.com;mx.b.example.com;02/01/2026 10:00:00\r\n"
                           "a.example.com;mx.a.example.com;01/01/2026 10:00:00\r\n"
                           "c.example.com;mx.c.example.com;03/01/2026 10:00:00\r\n");
    ASSERT_TRUE(ReadMXCacheLines(database, lines));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"b.example.com;mx.b.example.com;02/01/2026 10:00:00",
                                        "a.example.com;mx.a.example.com;01/01/2026 10:00:00",
                                        "c.example.com;mx.c.example.com;03/01/2026 10:00:00"}));
    EXPECT_EQ(std::string(kMXCacheTitle), "MX Cache");
}

} // namespace
} // namespace vorlix::mail
