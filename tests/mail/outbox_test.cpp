// outbox_test.cpp - outbox processing: the attribute helpers, entry names and delay times as
// tables; then passes on a temporary database with a replaced clock, a fake resolver and a
// recording broker, names and attributes read back after each pass: splits by route and by
// exchanger, a static route's hosts one after the other and its delay, offline behaviour,
// entries in progress, long delays, route id 0, files without an index entry, the reports in
// the pending queue (template, envelope, header, class, variables); and store operations
// failing at every step of a split.
#include "mail/outbox.h"

#include "platform/clock.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "storage/mailbase.h"
#include "storage/msgclass.h"
#include "tests/mail/outboxtestsupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorlix::mail {
namespace {

using storage::TDateTime;
using test::MxRoute;
using test::OutboxFixture;
using test::StaticRoute;
using test::TEntryState;
using test::TOutboxState;

// ---- tables ----------------------------------------------------------------------------------

TEST(OutboxAttribute, BitHelpers) {
    // TestFlags is true as soon as one bit of the mask is set: the third row holds Retry but not
    // Delayed and still passes. The last two rows mark the lower edge of the attempt field, which
    // begins at bit 12, so 0x0FFF has nothing in it and 0x1000 has.
    struct Case {
        std::int32_t value, mask;
        bool test;
    } flags[] = {
        {0, kOutboxReady, false},
        {kOutboxReady, kOutboxReady, true},
        {kOutboxReady | kOutboxRetry, kOutboxDelayed | kOutboxRetry, true},
        {0x0FFF, kOutboxAttemptMask, false},
        {0x1000, kOutboxAttemptMask, true},
    };
    for (const Case& c : flags) {
        SCOPED_TRACE(std::to_string(c.value) + " & " + std::to_string(c.mask));
        EXPECT_EQ(TestFlags(c.value, c.mask), c.test);
    }

    // Here get is what the field holds before the write and set is the whole value after it. In
    // the row with 0x7FFFFFFF the attempt reads 15, and writing 5 changes bits 12 to 15 alone,
    // giving 0x7FFF5FFF. The route number 2048 needs a twelfth bit, so the field becomes 0, while
    // bit 27 just above it survives in 0x08000FFF.
    struct Field {
        std::int32_t value, mask;
        int shift;
        std::int32_t number, get, set;
    } fields[] = {
        // delay minutes: the number is cut to 12 bits
        {0, kOutboxDelayMask, 0, 4095, 0, 0x00000FFF},
        {0x40000ABC, kOutboxDelayMask, 0, 7260, 0xABC, 0x40000000 | (7260 % 4096)},
        // attempt: 16 wraps to 0, other bits stay
        {0x10003000, kOutboxAttemptMask, 12, 16, 3, 0x10000000},
        {0x7FFFFFFF, kOutboxAttemptMask, 12, 5, 15, 0x7FFF5FFF},
        // route id: 11 bits
        {0, kOutboxRouteMask, 16, 2047, 0, 0x07FF0000},
        {0x0FFF0FFF, kOutboxRouteMask, 16, 2048, 0x7FF, 0x08000FFF},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(std::to_string(f.value) + " field " + std::to_string(f.mask));
        EXPECT_EQ(GetBitField(f.value, f.mask, f.shift), f.get);
        // SetBitField changes its argument in place, so it works on a copy and the table row stays
        // as written for the trace.
        std::int32_t value = f.value;
        SetBitField(value, f.mask, f.shift, f.number);
        EXPECT_EQ(value, f.set);
    }

    // The value starts with the whole route field set and the flags clear, so a flag written into
    // the route bits, or a clear that takes more than Ready with it, changes the result.
    std::int32_t value = kOutboxRouteMask;
    SetFlag(value, kOutboxReady | kOutboxNotified, true);
    EXPECT_EQ(value, kOutboxRouteMask | kOutboxReady | kOutboxNotified);
    SetFlag(value, kOutboxReady, false);
    EXPECT_EQ(value, kOutboxRouteMask | kOutboxNotified);
}

// The flags are listed in the fixed order Notified, Retry, Ready. Route bits alone give an empty
// text, as 0x00050000 (route 5) shows. Delayed replaces the list altogether and prints the stored
// field, so a delay that was cut to 12 bits shows its cut number: 7260 appears as 3164.
TEST(OutboxAttribute, DeliveryStatusText) {
    struct Case {
        std::int32_t attribute;
        const char* text;
    } cases[] = {
        {0, ""},
        {0x00050000, ""},
        {kOutboxReady, "Ready"},
        {kOutboxRetry, "Retry"},
        {kOutboxNotified, "Notified"},
        {kOutboxReady | kOutboxRetry | kOutboxNotified, "Notified, Retry, Ready"},
        {kOutboxReady | kOutboxNotified, "Notified, Ready"},
        // Delayed says only the minutes
        {kOutboxDelayed | kOutboxReady | kOutboxNotified | 75, "Delayed (+75 mins)"},
        {kOutboxDelayed | 3164, "Delayed (+3164 mins)"},
        {kOutboxDelayed, "Delayed (+0 mins)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(DeliveryStatusText(c.attribute), c.text);
    }
}

// A dot becomes one underscore and a colon two, which keeps the port apart from the host. Outer
// blanks go, and letter case and hyphens stay. Other characters are replaced byte by byte: the two
// UTF-8 bytes and the dot in the sixth row make three underscores.
TEST(OutboxNames, HostsBasesAndKeys) {
    struct Host {
        const char* host;
        const char* file;
    } hosts[] = {
        {"mail.example.com:2525", "mail_example_com__2525"},
        {"  Mail.Example.COM ", "Mail_Example_COM"},
        {"10.0.0.1", "10_0_0_1"},
        {"relay-1.example.net", "relay-1_example_net"},
        {"[192.0.2.1]", "_192_0_2_1_"},
        {"h\xC3\xA9.test", "h___test"},
        {"", ""},
    };
    for (const Host& h : hosts) {
        SCOPED_TRACE(h.host);
        EXPECT_EQ(HostToFileName(h.host), h.file);
    }

    // The base ends at the first "~" and also loses a trailing "_number"; the key is what follows
    // the "~". A name counts as grouped only if its key is made of digits, the route id. A host
    // key that merely ends in digits, such as mail_example_com__25, is not grouped, nor is an
    // empty key.
    struct Name {
        const char* name;
        const char* base;
        const char* key;
        bool grouped;
    } names[] = {
        {"c7820a1b", "c7820a1b", "", false},
        {"c7820a1b~12", "c7820a1b", "12", true},
        {"c7820a1b~0", "c7820a1b", "0", true},
        {"c7820a1b_3~12", "c7820a1b", "12", true},
        {"c7820a1b~mail_example_com__25", "c7820a1b", "mail_example_com__25", false},
        {"c7820a1b_2~mail_example_com", "c7820a1b", "mail_example_com", false},
        {"c7820a1b_0", "c7820a1b", "", false},
        // a message name from a Message-ID that holds "~"
        {"a~b_example_org", "a", "b_example_org", false},
        {"c7820a1b~", "c7820a1b", "", false},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(OutboxBaseName(n.name), n.base);
        EXPECT_EQ(OutboxHostKey(n.name), n.key);
        EXPECT_EQ(IsGroupedOutboxName(n.name), n.grouped);
    }

    // With a host the counter 0 is left out of the name; without one it is written, so a hostless
    // name always has its "_number".
    EXPECT_EQ(OutboxName("m", "mx.example.com", 0), "m~mx_example_com");
    EXPECT_EQ(OutboxName("m", "mx.example.com", 2), "m_2~mx_example_com");
    EXPECT_EQ(OutboxName("m", "", 0), "m_0");
    EXPECT_EQ(OutboxName("m", "", 3), "m_3");
}

// The days are whole days, the hours divided by 24 with the rest dropped: 100 hours still say 4
// days and 23 hours say 0.
TEST(OutboxTimes, GiveUpText) {
    struct Case {
        std::int32_t hours;
        const char* text;
    } cases[] = {
        {96, "After 96 hours (4 days) your message could not be delivered"},
        {100, "After 100 hours (4 days) your message could not be delivered"},
        {23, "After 23 hours (0 days) your message could not be delivered"},
        {0, "After 0 hours (0 days) your message could not be delivered"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GiveUpText(c.hours), c.text);
}

TEST(OutboxTimes, DelaysReportsAndGiveUp) {
    platform::ManualClock clock(std::chrono::sys_days{std::chrono::year{2025} / 6 / 2} +
                                std::chrono::hours(9));
    platform::SetClockForTest(&clock);
    const auto start = clock.Now();
    const TDateTime date = storage::Now();
    // Sets the clock to an absolute distance from the start and not relative to the last call, so
    // the rows below may jump back and forth in time.
    const auto at = [&](double minutes) {
        clock.Set(start + std::chrono::milliseconds(static_cast<long long>(minutes * 60000)));
    };

    // The delay field and RetryMinutes as the pass sets them: the end is age + retry.
    struct Case {
        // To check a row, take the stored minutes less the age, modulo 4096, as the time left; the
        // delay is over when this clearly exceeds the retry. At age 7200 the field 3164 leaves 60,
        // still waiting; at 7261 it leaves 4095, over. At 4000 the field 60 leaves 156, more than
        // a retry of 60 can explain. The row at 10.6 minutes leaves 60.4 and must still wait, so
        // the comparison has to allow for the rounding to whole minutes.
        double ageMinutes;   // when the pass looks
        std::int32_t stored; // the field
        std::int32_t retry;  // the route's RetryMinutes
        bool over;
    } cases[] = {
        {30, 60, 60, false},
        {59.9, 60, 60, false},
        {60.1, 60, 60, true},
        // set at 10.6 minutes: rounded to 11, so the end lies 60.4 minutes ahead
        {10.6, 71, 60, false},
        {70.9, 71, 60, false},
        {71.1, 71, 60, true},
        {4000, 60, 60, true},
        // five days old, delayed at 7,200 minutes for 60: the field holds 7,260 - 4,096
        {7200, 7260 % 4096, 60, false},
        {7259, 7260 % 4096, 60, false},
        {7261, 7260 % 4096, 60, true},
        // RetryMinutes 0: over at once
        {99.8, 100, 0, false},
        {100.2, 100, 0, true},
        // a route whose RetryMinutes was lowered since: the old delay ends early
        {10, 600, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ageMinutes) + " min, field " + std::to_string(c.stored));
        at(c.ageMinutes);
        EXPECT_EQ(IsDelayOver(kOutboxDelayed | c.stored, date, c.retry), c.over);
    }

    // Each limit is tried just before and just after its hour, here 24 for the delay report and 96
    // for giving up. NotifyHours 0 at the end means no delay report at all, even at an age of 96
    // hours.
    TMailRoutingEntry route;
    route.m_GiveUpHours = 96;
    route.m_NotifyHours = 24;
    at(23.99 * 60);
    EXPECT_FALSE(IsDelayReportDue(route, date));
    at(24.01 * 60);
    EXPECT_TRUE(IsDelayReportDue(route, date));
    EXPECT_FALSE(IsGiveUpDue(route, date));
    at(95.99 * 60);
    EXPECT_FALSE(IsGiveUpDue(route, date));
    at(96.01 * 60);
    EXPECT_TRUE(IsGiveUpDue(route, date));
    route.m_NotifyHours = 0;
    EXPECT_FALSE(IsDelayReportDue(route, date));

    // Minutes from the date, rounded, plus the retry.
    at(89.0 / 60);
    // 89 seconds are 1.48 minutes and round down to 1, giving 61; the 91 seconds below are 1.52
    // minutes and round up to 2, giving 62.
    EXPECT_EQ(RetryDelayMinutes(60, date), 61);
    at(91.0 / 60);
    EXPECT_EQ(RetryDelayMinutes(60, date), 62);
    // The clock is a local variable, so it must be taken out before the test returns, or later
    // tests would read a destroyed object.
    platform::SetClockForTest(nullptr);
}

// ---- names in a store ------------------------------------------------------------------------

TEST_F(OutboxFixture, MakeOutboxNameSkipsTakenNames) {
    // The first two entries occupy counters 0 and 1 for the same base and host, the third occupies
    // counter 0 of the hostless names.
    Put("m~mx_example_com", {"a@example.com"}, kOutboxReady);
    Put("m_1~mx_example_com", {"a@example.com"}, kOutboxReady);
    Put("m_0", {"a@example.com"}, kOutboxReady);
    EXPECT_EQ(MakeOutboxName(*m_outbox, "m", "mx.example.com"), "m_2~mx_example_com");
    // Names ignore case.
    EXPECT_EQ(MakeOutboxName(*m_outbox, "m", "MX.example.com"), "m_2~MX_example_com");
    // The counter belongs to base and host together: another host, or another base as in the last
    // line, starts at 0 again although "m" is in use elsewhere.
    EXPECT_EQ(MakeOutboxName(*m_outbox, "m", "other.example.com"), "m~other_example_com");
    EXPECT_EQ(MakeOutboxName(*m_outbox, "m", ""), "m_1");
    EXPECT_EQ(MakeOutboxName(*m_outbox, "n", ""), "n_0");
}

// ---- passes ----------------------------------------------------------------------------------

TEST_F(OutboxFixture, TwoRoutesSplitOneMessage) {
    SetRoutes({StaticRoute(10, "one.test", {"smtp.one.test"}),
               StaticRoute(20, "*.two.test", {"smtp.two.test"})});
    // Offline, a pass stops after grouping by route. The names with the route id, which an online
    // pass would replace by host names at once, can therefore be read back.
    SetOnline(false);
    // The blanks around the second recipient are gone after the split, and the two recipients of
    // one.test share an entry in their original order.
    Put("msg", {"a@one.test", " b@x.two.test ", "c@one.test"});
    Put("solo", {"d@one.test"});
    EXPECT_FALSE(Pass());
    EXPECT_EQ(State(), (TOutboxState{
                           {"msg~10", {10 << 16, {"a@one.test", "c@one.test"}}},
                           {"msg~20", {20 << 16, {"b@x.two.test"}}},
                           {"solo~10", {10 << 16, {"d@one.test"}}},
                       }));

    // A recipient no route names takes the default route (id 1); an entry without recipients
    // goes.
    Put("other", {"e@elsewhere.test", "f@one.test"});
    Put("empty", {});
    EXPECT_FALSE(Pass());
    const auto state = State();
    EXPECT_EQ(state.at("other~1"), (TEntryState{1 << 16, {"e@elsewhere.test"}}));
    EXPECT_EQ(state.at("other~10"), (TEntryState{10 << 16, {"f@one.test"}}));
    // Five entries are the three of the first pass plus other~1 and other~10. The first three were
    // already grouped and keep their names, and "empty" has left nothing behind.
    EXPECT_EQ(state.size(), 5u);
    EXPECT_TRUE(m_broker.m_Queued.empty());
}

TEST_F(OutboxFixture, TwoExchangersSplitOneMessage) {
    SetRoutes({MxRoute(30, "*")});
    m_mx->Set("one.test", {{"mx.one.test", 10}});
    // The exchangers are given with the higher preference number first. The entry must still go to
    // mx1, whose number is 10, before mx2 with 20.
    m_mx->Set("two.test", {{"mx2.two.test", 20}, {"mx1.two.test", 10}});
    Put("msg", {"a@one.test", "b@two.test", "c@one.test"});
    test::TLogMark log;
    EXPECT_TRUE(Pass());
    // What a freshly assigned entry carries: Ready and the route id, with attempt 0 and no delay
    // minutes.
    const std::int32_t ready = kOutboxReady | (30 << 16);
    EXPECT_EQ(State(), (TOutboxState{
                           {"msg~mx_one_test", {ready, {"a@one.test", "c@one.test"}}},
                           {"msg~mx1_two_test", {ready, {"b@two.test"}}},
                       }));
    EXPECT_EQ(m_broker.Queued(), (std::vector<std::string>{"msg~mx1_two_test", "msg~mx_one_test"}));
    EXPECT_EQ(m_broker.LastSessions(),
              (std::vector<THostCount>{{"mx1_two_test", 1}, {"mx_one_test", 1}}));
    EXPECT_EQ(m_status.m_Texts,
              (std::vector<std::string>{"Assigning routes for msg~30", "Resolving one.test",
                                        "Resolving two.test", "Starting delivery sessions"}));
    EXPECT_TRUE(log.Has("a@one.test -> mx.one.test"));
    EXPECT_TRUE(log.Has("b@two.test -> mx1.two.test"));
    EXPECT_TRUE(log.Has("c@one.test -> mx.one.test"));

    // A failed attempt moves each to its next exchanger; one.test has none left, so its entry
    // starts again from the first and waits, Ready and Delayed.
    SetRetry("msg~mx_one_test");
    // Setting Retry stands in for a delivery session that failed; the next pass reacts to this
    // bit.
    SetRetry("msg~mx1_two_test");
    m_clock.Advance(std::chrono::minutes(10));
    m_broker.Clear();
    EXPECT_TRUE(Pass());
    // The stored delay is the age of 10 minutes plus the retry of 60. one.test gets the same host
    // again while its old name is still taken, hence msg_1. two.test moves on to a free name with
    // attempt 1 in bits 12 to 15. Only the entry without Delayed is queued, although both are
    // Ready.
    EXPECT_EQ(State(), (TOutboxState{
                           {"msg_1~mx_one_test",
                            {ready | kOutboxDelayed | (10 + 60), {"a@one.test", "c@one.test"}}},
                           {"msg~mx2_two_test", {ready | (1 << 12), {"b@two.test"}}},
                       }));
    EXPECT_EQ(m_broker.Queued(), std::vector<std::string>{"msg~mx2_two_test"});

    // Once the delay is over the Ready entry is queued for its host again.
    m_clock.Advance(std::chrono::minutes(61));
    // The clock now stands at 71 minutes, one past the stored 70. This entry kept Ready during its
    // delay, so it needs only Delayed cleared and is queued under the same name. The other entry
    // is still Ready without Retry and is queued along with it.
    m_broker.Clear();
    EXPECT_TRUE(Pass());
    // The delay minutes stay in their field; only Delayed tells whether they count.
    EXPECT_EQ(State().at("msg_1~mx_one_test").m_Attribute, ready | 70);
    EXPECT_EQ(m_broker.Queued(),
              (std::vector<std::string>{"msg_1~mx_one_test", "msg~mx2_two_test"}));
}

TEST_F(OutboxFixture, StaticRouteTriesItsHostsThenWaits) {
    // The second host carries a port, so the entry's name shows the double underscore and the log
    // shows the host as written in the route.
    SetRoutes({StaticRoute(7, "hosts.test", {"h1.hosts.test", "h2.hosts.test:2525"})});
    Put("msg", {"a@hosts.test"});
    const std::int32_t route = 7 << 16;
    {
        test::TLogMark log;
        EXPECT_TRUE(Pass());
        EXPECT_EQ(State(),
                  (TOutboxState{{"msg~h1_hosts_test", {route | kOutboxReady, {"a@hosts.test"}}}}));
        EXPECT_TRUE(log.Has("Assigning msg (hosts.test) to h1.hosts.test +0"));
        EXPECT_EQ(m_broker.LastSessions(), (std::vector<THostCount>{{"h1_hosts_test", 1}}));
    }
    {
        // The session failed: the second host.
        SetRetry("msg~h1_hosts_test");
        m_broker.Clear();
        // Emptied so that front() further down is the first status text of this pass and not one
        // left from the pass before.
        m_status.m_Texts.clear();
        test::TLogMark log;
        EXPECT_TRUE(Pass());
        // The attempt field doubles as the position in the host list: 0 was h1, and 1 in bits 12
        // to 15 is h2.
        EXPECT_EQ(State(), (TOutboxState{{"msg~h2_hosts_test__2525",
                                          {route | kOutboxReady | (1 << 12), {"a@hosts.test"}}}}));
        EXPECT_EQ(m_status.m_Texts.front(), "Assigning an alternate route msg~h1_hosts_test");
        EXPECT_TRUE(log.Has("Assigning msg (hosts.test) to h2.hosts.test:2525 +1"));
        EXPECT_EQ(m_broker.LastSessions(), (std::vector<THostCount>{{"h2_hosts_test__2525", 1}}));
    }
    {
        // Failed again: back to the first host, Delayed until RetryMinutes after the attempt.
        m_clock.Advance(std::chrono::minutes(5));
        SetRetry("msg~h2_hosts_test__2525");
        m_broker.Clear();
        test::TLogMark log;
        // False, because nothing is ready for a session. Unlike the exchanger route, which keeps
        // Ready beside Delayed, the static route leaves Delayed alone, so the entry has to be
        // assigned anew when the delay ends.
        EXPECT_FALSE(Pass());
        // The end is stored as minutes from the entry's date: 5 minutes of age plus 60 of retry.
        // The attempt field is back at 0 for the first host.
        EXPECT_EQ(State(), (TOutboxState{{"msg~h1_hosts_test",
                                          {route | kOutboxDelayed | 65, {"a@hosts.test"}}}}));
        EXPECT_TRUE(log.Has("Assigning msg (hosts.test) to h1.hosts.test +0"));
        EXPECT_EQ(DeliveryStatusText(State().at("msg~h1_hosts_test").m_Attribute),
                  "Delayed (+65 mins)");
    }
    // Still waiting: neither reassigned nor queued.
    m_clock.Advance(std::chrono::minutes(59));
    // The age is 64 minutes, one short of the stored 65.
    EXPECT_FALSE(Pass());
    EXPECT_EQ(State().at("msg~h1_hosts_test").m_Attribute, route | kOutboxDelayed | 65);
    EXPECT_TRUE(m_broker.m_Queued.empty());
    // Over: the first host again, and queued.
    m_clock.Advance(std::chrono::minutes(2));
    EXPECT_TRUE(Pass());
    // At 66 minutes the entry is assigned to h1 once more. Its own old name still holds
    // msg~h1_hosts_test at that moment, so the new one takes counter 1. The 65 stays in the field
    // and means nothing without Delayed.
    EXPECT_EQ(State(), (TOutboxState{{"msg_1~h1_hosts_test",
                                      {route | kOutboxReady | 65, {"a@hosts.test"}}}}));
    EXPECT_EQ(m_broker.Queued(), std::vector<std::string>{"msg_1~h1_hosts_test"});
}

TEST_F(OutboxFixture, FiveDayOldEntryWaitsItsFullRetry) {
    TMailRoutingEntry route = StaticRoute(9, "late.test", {"only.late.test"});
    // The entry reaches 121 hours in this test, so the limit of 200 keeps it from being given up,
    // and NotifyHours 0 keeps the Notified bit out of the attributes compared below.
    route.m_GiveUpHours = 200;
    route.m_NotifyHours = 0;
    SetRoutes({route});
    // Put in directly as it would stand after a failed attempt at the route's only host, so the
    // first pass has no further host and must delay it.
    Put("msg~only_late_test", {"a@late.test"}, (9 << 16) | kOutboxReady | kOutboxRetry);
    m_clock.Advance(std::chrono::hours(5 * 24));
    EXPECT_FALSE(Pass());
    // 7,200 + 60 minutes do not fit 12 bits; the field keeps what it can.
    const std::int32_t delayed = (9 << 16) | kOutboxDelayed | (7260 % 4096);
    EXPECT_EQ(State(), (TOutboxState{{"msg_1~only_late_test", {delayed, {"a@late.test"}}}}));

    // The steps add up to 59 minutes, so each of these passes falls inside the retry hour. The 2
    // minutes after the loop bring it to 61 and end the delay.
    for (const int minutes : {1, 30, 28}) {
        SCOPED_TRACE(minutes);
        m_clock.Advance(std::chrono::minutes(minutes));
        EXPECT_FALSE(Pass());
        EXPECT_EQ(State().at("msg_1~only_late_test").m_Attribute, delayed);
    }
    m_clock.Advance(std::chrono::minutes(2));
    EXPECT_TRUE(Pass());
    // The unnumbered name is free again since the first rename, so the entry returns to it. Names
    // alternate in this way when an entry is assigned to the same host again and again.
    EXPECT_EQ(State(),
              (TOutboxState{{"msg~only_late_test",
                             {(9 << 16) | kOutboxReady | (7260 % 4096), {"a@late.test"}}}}));
}

TEST_F(OutboxFixture, OfflineEntriesStayWhileDelaysReportsAndGiveUpGoOn) {
    TMailRoutingEntry local = StaticRoute(6, "lan.test", {"smtp.lan.test"});
    // A route of the local area needs no connection, so its entry is assigned and queued in the
    // same offline passes that leave the remote ones alone.
    local.m_LocalArea = true;
    SetRoutes({StaticRoute(5, "remote.test", {"smtp.remote.test"}), local});
    SetOnline(false);
    const std::int32_t route = 5 << 16;
    // One entry for each state the remote route can leave behind: not yet grouped, Ready, failed,
    // and waiting out a delay of 30 minutes.
    Put("fresh", {"a@remote.test"});
    Put("ready~smtp_remote_test", {"b@remote.test"}, route | kOutboxReady);
    Put("retry~smtp_remote_test", {"c@remote.test"}, route | kOutboxReady | kOutboxRetry);
    Put("waits_0", {"d@remote.test"}, route | kOutboxDelayed | 30);
    Put("lan", {"e@lan.test"});

    // Grouped, but not assigned or queued; the local area's route goes on offline.
    EXPECT_TRUE(Pass());
    EXPECT_EQ(State(), (TOutboxState{
                           {"fresh~5", {route, {"a@remote.test"}}},
                           {"ready~smtp_remote_test", {route | kOutboxReady, {"b@remote.test"}}},
                           {"retry~smtp_remote_test",
                            {route | kOutboxReady | kOutboxRetry, {"c@remote.test"}}},
                           {"waits_0", {route | kOutboxDelayed | 30, {"d@remote.test"}}},
                           {"lan~smtp_lan_test", {(6 << 16) | kOutboxReady, {"e@lan.test"}}},
                       }));
    EXPECT_EQ(m_broker.Queued(), std::vector<std::string>{"lan~smtp_lan_test"});

    // The delay ends and the report goes; nothing is assigned.
    m_clock.Advance(std::chrono::hours(25));
    m_broker.Clear();
    Pass();
    // In one pass the delay ended and the report was sent: Delayed is cleared, Notified is set and
    // the old 30 minutes remain. The name stays waits_0 because no host is assigned offline. The
    // other remote entries are just as old but not Delayed, and only one report exists.
    EXPECT_EQ(State().at("waits_0").m_Attribute, route | kOutboxNotified | 30);
    EXPECT_EQ(Reports(), std::vector<std::string>{kDelayTemplate});
    EXPECT_EQ(m_broker.Queued(), std::vector<std::string>{"lan~smtp_lan_test"});

    // Given up while waiting.
    SetAttribute("waits_0", route | kOutboxDelayed | kOutboxNotified | 30);
    m_clock.Advance(std::chrono::hours(72));
    Pass();
    EXPECT_FALSE(State().count("waits_0"));
    EXPECT_EQ(Reports(), (std::vector<std::string>{kDelayTemplate, kFailureTemplate}));
    EXPECT_EQ(m_broker.m_Removed, std::vector<std::string>{"waits_0"});
    // This entry is 97 hours old as well, but it was never Delayed, so it is neither reported nor
    // given up while there is no connection.
    EXPECT_EQ(State().at("fresh~5").m_Attribute, route);

    // Connected in dial-up mode: the rest moves.
    runtime::SetConnected(true);
    m_broker.Clear();
    EXPECT_TRUE(Pass());
    const auto state = State();
    EXPECT_EQ(state.at("fresh~smtp_remote_test").m_Attribute, route | kOutboxReady);
    // The failed entry had only one host, so it goes straight into a delay: 97 hours are 5820
    // minutes, plus 60 is 5880, and the field keeps 5880 - 4096 = 1784.
    EXPECT_EQ(state.at("retry_1~smtp_remote_test").m_Attribute,
              route | kOutboxDelayed | ((97 * 60 + 60) % 4096));
    EXPECT_EQ(m_broker.Queued(),
              (std::vector<std::string>{"fresh~smtp_remote_test", "lan~smtp_lan_test",
                                        "ready~smtp_remote_test"}));
}

TEST_F(OutboxFixture, EntryInProgressIsSkippedByEveryStep) {
    TMailRoutingEntry route = StaticRoute(5, "remote.test", {"smtp.remote.test"});
    // With this limit and the two hours below, gone_0 is due to be given up. Each of the four
    // entries thus has something a pass would do to it, were it not in progress.
    route.m_GiveUpHours = 1;
    SetRoutes({route});
    const std::int32_t id = 5 << 16;
    Put("gone_0", {"a@remote.test"}, id | kOutboxDelayed);
    Put("retry~smtp_remote_test", {"b@remote.test"}, id | kOutboxReady | kOutboxRetry);
    Put("ready~smtp_remote_test", {"c@remote.test"}, id | kOutboxReady);
    Put("nohost_0", {"d@remote.test"}, id | kOutboxReady);
    const auto before = State();
    m_broker.m_InProgress = {"gone_0", "retry~smtp_remote_test", "ready~smtp_remote_test",
                             "nohost_0"};
    m_clock.Advance(std::chrono::hours(2));
    EXPECT_FALSE(Pass());
    EXPECT_EQ(State(), before);
    EXPECT_TRUE(m_broker.m_Queued.empty());
    EXPECT_TRUE(m_broker.m_Removed.empty());
    EXPECT_TRUE(Reports().empty());

    // The counterpart that gives the first half its meaning: the same pass at the same time now
    // acts on each of the four. retry_1 holds 180, the 120 minutes of age plus 60.
    m_broker.m_InProgress.clear();
    EXPECT_TRUE(Pass());
    EXPECT_EQ(State(),
              (TOutboxState{
                  {"retry_1~smtp_remote_test", {id | kOutboxDelayed | 180, {"b@remote.test"}}},
                  {"ready~smtp_remote_test", {id | kOutboxReady, {"c@remote.test"}}},
                  // Ready without a host key: Retry, for the next attempt
                  {"nohost_0", {id | kOutboxReady | kOutboxRetry, {"d@remote.test"}}},
              }));
    EXPECT_EQ(m_broker.Queued(), std::vector<std::string>{"ready~smtp_remote_test"});
    EXPECT_EQ(m_broker.m_Removed, std::vector<std::string>{"gone_0"});
    EXPECT_EQ(Reports(), std::vector<std::string>{kFailureTemplate});
}

TEST_F(OutboxFixture, RouteIdZeroKeepsItsName) {
    // A short line of the static file: no numbers, no hosts, id 0.
    SetRoutes({TMailRoutingEntry::CreateFromLine("zero.test=")});
    SetOnline(false);
    Put("msg", {"a@zero.test"});
    // The route bits of this entry are 0, the same as for an ungrouped one, so the "~0" in the
    // name alone shows that it was grouped. If the attribute decided, it would be grouped and
    // renamed again at each pass.
    for (int pass = 0; pass < 3; ++pass) {
        Pass();
        EXPECT_EQ(State(), (TOutboxState{{"msg~0", {0, {"a@zero.test"}}}}));
    }
    // It waits for a connection like any grouped entry.
    EXPECT_EQ(CountOutgoingMessages(Store(), *m_table, false), 1);
}

TEST_F(OutboxFixture, CountOutgoingMessages) {
    TMailRoutingEntry local = StaticRoute(6, "lan.test", {"smtp.lan.test"});
    local.m_LocalArea = true;
    SetRoutes({StaticRoute(5, "remote.test", {"smtp.remote.test"}), local});
    // The entries differ in one respect at a time: grouped or not, Ready, Delayed, local or
    // remote, and the last argument of Put. Both counts read the same store, and each leaves some
    // of the seven out.
    Put("new", {"a@remote.test"});
    Put("grouped~5", {"a@remote.test"}, 5 << 16);
    Put("ready~smtp_remote_test", {"a@remote.test"}, (5 << 16) | kOutboxReady);
    Put("urgent~smtp_remote_test", {"a@remote.test"}, (5 << 16) | kOutboxReady, true);
    Put("waits_0", {"a@remote.test"}, (5 << 16) | kOutboxDelayed | 10);
    Put("lan~smtp_lan_test", {"a@lan.test"}, (6 << 16) | kOutboxReady);
    Put("lanurgent~smtp_lan_test", {"a@lan.test"}, (6 << 16) | kOutboxReady, true);
    EXPECT_EQ(CountOutgoingMessages(Store(), *m_table, false), 3);
    EXPECT_EQ(CountOutgoingMessages(Store(), *m_table, true), 1);
}

TEST_F(OutboxFixture, FileWithoutIndexEntryIsTakenUpAgain) {
    SetRoutes({StaticRoute(5, "remote.test", {"smtp.remote.test"})});
    SetOnline(false);
    // A file renamed just before a kill, whose index was not saved; and an entry whose
    // message name (from its Message-ID) holds a "~".
    WriteLooseFile("lost~smtp_remote_test", "bob@example.com", {"a@remote.test", "b@remote.test"});
    Put("a~b_example_org", {"c@remote.test"});
    test::TLogMark log;
    Pass();
    EXPECT_EQ(State(), (TOutboxState{
                           {"lost~5", {5 << 16, {"a@remote.test", "b@remote.test"}}},
                           {"a~5", {5 << 16, {"c@remote.test"}}},
                       }));
    EXPECT_TRUE(log.Has("Outbox file lost~smtp_remote_test taken up again as lost"));
    // The old file must be gone, since a file left under both names would deliver the message to
    // its recipients twice.
    EXPECT_FALSE(m_db.Exists("mail\\outbox\\lost~smtp_remote_test"));
    // The sender is read back from the file, which shows that the envelope survives being taken up
    // again and renamed.
    EXPECT_EQ(Outbox("lost~5")->GetSender(), "bob@example.com");
}

TEST_F(OutboxFixture, TheServersOutboxAndTable) {
    // Before start-up made the table nothing is done.
    EXPECT_FALSE(ProcessOutbox(m_broker, &m_status));
    EXPECT_EQ(CountOutgoingMessages(false), 0);

    // This relay becomes the host of the default route, which takes the recipient because no other
    // route names it. Its port ends up in the entry name as "__2525".
    Set([](storage::TServerSettings& s) { s.m_RemoteSMTP = "relay.example.net:2525"; });
    CreateMailRoutingTable();
    runtime::SetOutboxStore(&Store());
    Put("msg", {"a@remote.test"});
    // No static file: the default route relays.
    EXPECT_TRUE(ProcessOutbox(m_broker, &m_status));
    EXPECT_EQ(State(),
              (TOutboxState{{"msg~relay_example_net__2525",
                             {(kDefaultRouteId << 16) | kOutboxReady, {"a@remote.test"}}}}));
    EXPECT_EQ(m_broker.LastSessions(), (std::vector<THostCount>{{"relay_example_net__2525", 1}}));
    // Being queued does not take an entry out of the count; it is still in the outbox and Ready.
    EXPECT_EQ(CountOutgoingMessages(false), 1);
}

// ---- reports ---------------------------------------------------------------------------------

TEST_F(OutboxFixture, ReportsReachTheSenderOnce) {
    // Without hosts no attempt is ever possible, so the entry is Delayed from the first pass and
    // only the two time limits decide its fate. Its name has a counter but no host key.
    TMailRoutingEntry route = StaticRoute(5, "remote.test", {});
    SetRoutes({route});
    Put("msg", {"a@remote.test", "b@remote.test"});
    const std::string postmaster = m_config->GetPostmasterAddress();

    // No host at all: waiting from the first pass on.
    Pass();
    EXPECT_EQ(State().at("msg_0").m_Attribute, (5 << 16) | kOutboxDelayed | 60);
    m_clock.Advance(std::chrono::hours(25));
    Pass();
    ASSERT_EQ(PendingFiles().size(), 1u);
    auto report = PendingMessage(PendingFiles()[0]);
    EXPECT_EQ(report->GetSender(), "postmaster@mail.example.org");
    ASSERT_EQ(report->GetRecipients().GetCount(), 1);
    EXPECT_EQ(report->GetRecipients().Get(0), "sender@example.com");
    auto& header = report->GetHeaderLines();
    EXPECT_EQ(storage::GetHeaderField("Subject", &header), "Delivery Report (Delay)");
    EXPECT_EQ(storage::GetHeaderField("From", &header), postmaster);
    EXPECT_EQ(storage::GetHeaderField("To", &header), "sender@example.com");
    EXPECT_EQ(storage::GetHeaderField("X-Hops", &header), "0");
    EXPECT_EQ(report->GetMessageClass(), storage::mcDeliveryReport);
    EXPECT_EQ(report->GetBodyLines().Get(1), "the delivery_delay template");
    ASSERT_EQ(m_scripting.m_Calls.size(), 1u);
    // AFTER_H is the age in hours and FURTHER_H what remains until giving up: 96 - 25 = 71.
    EXPECT_EQ(m_scripting.m_Calls[0].m_Variables,
              (std::vector<std::string>{"AFTER_H=25", "FURTHER_H=71"}));
    EXPECT_EQ(m_scripting.m_Calls[0].m_Trigger, "sender@example.com");
    // The entry is looked up by position because it may have been renamed when its delay ended and
    // a new one began.
    ASSERT_EQ(State().size(), 1u);
    EXPECT_TRUE(TestFlags(State().begin()->second.m_Attribute, kOutboxNotified));

    // Once per entry: not again at the next passes.
    for (int pass = 0; pass < 2; ++pass) {
        m_clock.Advance(std::chrono::hours(2));
        Pass();
    }
    EXPECT_EQ(Reports(), std::vector<std::string>{kDelayTemplate});

    // Given up after 96 hours.
    m_clock.Advance(std::chrono::hours(68));
    // The age is now 25 + 2 + 2 + 68 = 97 hours, past the limit of 96, and this single pass both
    // sends the failure report and removes the entry.
    Pass();
    EXPECT_TRUE(State().empty());
    EXPECT_EQ(Reports(), (std::vector<std::string>{kDelayTemplate, kFailureTemplate}));
    EXPECT_EQ(m_scripting.m_Calls.back().m_Variables,
              (std::vector<std::string>{
                  "RCPTLIST=a@remote.test, b@remote.test",
                  "ERROR=After 96 hours (4 days) your message could not be delivered"}));
    // The pending directory still holds the delay report, so the loop picks the failure report by
    // its subject. The count is checked afterwards because with no match the expectations inside
    // the loop would never run.
    int failures = 0;
    for (const std::string& file : PendingFiles()) {
        auto message = PendingMessage(file);
        if (storage::GetHeaderField("Subject", &message->GetHeaderLines()) !=
            "Delivery Report (Failure)")
            continue;
        ++failures;
        EXPECT_EQ(message->GetSender(), "postmaster@mail.example.org");
        EXPECT_EQ(message->GetRecipients().Get(0), "sender@example.com");
        EXPECT_EQ(message->GetMessageClass(), storage::mcDeliveryReport);
        EXPECT_EQ(message->GetBodyLines().Get(1), "the delivery_failure template");
    }
    EXPECT_EQ(failures, 1);
}

TEST_F(OutboxFixture, NoReportsAboutReportsAndBouncesGoToThePostmaster) {
    TMailRoutingEntry route = StaticRoute(5, "remote.test", {});
    route.m_GiveUpHours = 48;
    SetRoutes({route});
    // The message class decides whether a report is sent, not the address: "report" has a sender
    // and gets none. An empty sender cannot be answered, so that report goes to the postmaster,
    // while mailing list mail is treated like plain mail.
    struct Case {
        const char* name;
        const char* sender;
        int messageClass;
        const char* reportTo; // empty: no report
    } cases[] = {
        {"plain", "sender@example.com", 0, "sender@example.com"},
        {"report", "postmaster@example.com", storage::mcDeliveryReport, ""},
        {"bounce", "", 0, "postmaster@mail.example.org"},
        {"listmail", "list@example.com", storage::mcMailingListMessage, "list@example.com"},
    };
    for (const Case& c : cases)
        Put(c.name, {"a@remote.test"}, 0, false, c.sender, c.messageClass);
    // This first pass finds no host and makes the entries Delayed, the state in which the limits
    // apply to them.
    Pass();
    // The delay reports after a day, the failure reports after two.
    for (const int hours : {25, 24}) {
        SCOPED_TRACE(hours);
        // The reports of the round before are deleted first, so that what is collected below comes
        // from this pass alone. The ages are 25 and then 49 hours, just past the limits of 24 and
        // 48.
        for (const std::string& file : PendingFiles())
            platform::DeleteFile(platform::JoinPath(m_db.File("mail\\pending\\"), file));
        m_clock.Advance(std::chrono::hours(hours));
        Pass();
        // A multiset, so that a second report to the same address in one pass would make the
        // comparison fail.
        std::multiset<std::string> got;
        for (const std::string& file : PendingFiles())
            got.insert(PendingMessage(file)->GetRecipients().Get(0));
        std::multiset<std::string> want;
        for (const Case& c : cases)
            if (*c.reportTo)
                want.insert(c.reportTo);
        EXPECT_EQ(got, want);
    }
    // Every entry was given up, reported on or not.
    EXPECT_TRUE(State().empty());
}

// ---- failures --------------------------------------------------------------------------------

// Each store operation of a split or a move, failing in turn, leaves the outbox as it was
// before or as it is after.
TEST_F(OutboxFixture, FailingStoreOperationsLeaveTheOldStateOrTheNew) {
    SetRoutes({StaticRoute(10, "one.test", {"smtp.one.test"}),
               StaticRoute(20, "two.test", {"smtp.two.test"}), MxRoute(30, "*.mx.test")});
    m_mx->Set("a.mx.test", {{"mx.a.mx.test", 10}});
    m_mx->Set("b.mx.test", {{"mx.b.mx.test", 10}});
    // The rows cover both kinds of change: a split, where recipients go to several new entries,
    // and a rename, where one entry takes a new name. Grouping, exchanger routes and static routes
    // are run separately because each has its own sequence of store operations.
    struct Case {
        const char* what;
        std::vector<std::string> recipients;
        std::int32_t attribute; // of the entry "msg"
        bool group;             // GroupByRoute, else AssignRoutes on the entry's route
    } cases[] = {
        {"grouping split", {"a@one.test", "b@two.test", "c@one.test"}, 0, true},
        {"grouping rename", {"a@one.test"}, 0, true},
        {"exchanger split", {"a@a.mx.test", "b@b.mx.test"}, 30 << 16, false},
        {"exchanger rename", {"a@a.mx.test"}, 30 << 16, false},
        {"static rename", {"a@one.test"}, 10 << 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs the step with the failAt-th operation failing; true when it failed.
        const auto run = [&](int failAt) {
            Clear();
            Put("msg", c.recipients, c.attribute);
            // Set after the entry is in place and with the counter at 0, so failAt numbers the
            // operations of the step itself and not those of the setup. The pass below is built on
            // m_faults, through which its store operations go.
            m_faults->m_FailAt = failAt;
            m_faults->m_Calls = 0;
            TOutboxPass pass(*m_table, *m_faults, m_broker);
            if (c.group)
                pass.GroupByRoute({"msg"});
            else
                pass.AssignRoutes(m_table->FindRouteById(c.attribute >> 16), 0, 60, "msg");
            // Reaching the failAt-th operation means it failed. False means the step finished with
            // fewer operations, which ends the loop below; a failAt of 0 is the run in which
            // nothing fails.
            return failAt > 0 && m_faults->m_Calls >= failAt;
        };
        Clear();
        Put("msg", c.recipients, c.attribute);
        const TOutboxState before = State();
        run(0);
        const TOutboxState after = State();
        // If the step changed nothing, the old and the new state would be the same and the
        // comparisons below would prove little.
        ASSERT_NE(after, before);
        int failAt = 1;
        // Each round starts afresh and fails one operation later. For a step of 5 operations the
        // runs 1 to 5 fail, run 6 goes through untouched and the loop stops with failAt at 6.
        for (; failAt < 20 && run(failAt); ++failAt) {
            SCOPED_TRACE(failAt);
            const TOutboxState state = State();
            // The whole state is compared, names, attributes and recipients, so a half-done split
            // fails here whether it lost a recipient or left one in two entries.
            EXPECT_TRUE(state == before || state == after) << test::Describe(state);
        }
        // More than 2 means that at least two operations were made to fail. Without this, a step
        // that bypassed m_faults would pass with nothing tested.
        EXPECT_GT(failAt, 2) << "fewer store operations than expected";
        // Reaching 20 would mean that the loop ran into its cap and later operations were never
        // tried. Below it, the last run had no failure, so the state that follows must be the
        // finished one.
        EXPECT_LT(failAt, 20);
        EXPECT_EQ(State(), after) << test::Describe(State());
    }
}

} // namespace
} // namespace vorlix::mail
