// outbroker_test.cpp - the delivery broker with a starter that records the sessions it is asked
// for (no threads), the outbound router's cycle (run on the test's thread) and its sleep
// schedule.
#include "mail/outbroker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlix::mail {
namespace {

using TList = TOutboundDeliveryBroker::TList;

class OutboundBrokerTest : public ::testing::Test {
protected:
    // A broker whose sessions are only recorded; the limit is the fixture's.
    TOutboundDeliveryBroker m_broker{
        [this](TOutboundDeliveryBroker&, const std::string& key, std::uint64_t id) {
            if (m_refuse)
                return false;
            m_started.push_back(key);
            m_ids.push_back(id);
            return true;
        },
        [this] { return m_limit; }};
    int m_limit = 10;
    bool m_refuse = false;
    std::vector<std::string> m_started;
    std::vector<std::uint64_t> m_ids;
};

TEST_F(OutboundBrokerTest, QueuesANameOnceAndNeverWhileInProgress) {
    m_broker.Enqueue("m1~host_a");
    m_broker.Enqueue("M1~HOST_A"); // names compare without letter case
    m_broker.Enqueue("m2~host_a");
    EXPECT_EQ(m_broker.CopyList(TList::Queued),
              (std::vector<std::string>{"m1~host_a", "m2~host_a"}));

    EXPECT_EQ(m_broker.TakeNext("host_a"), "m1~host_a");
    EXPECT_TRUE(m_broker.IsInProgress("m1~host_a"));
    m_broker.Enqueue("m1~host_a"); // the pass sees it again while the session has it
    EXPECT_EQ(m_broker.CopyList(TList::Queued), (std::vector<std::string>{"m2~host_a"}));
    EXPECT_EQ(m_broker.CopyList(TList::InProgress), (std::vector<std::string>{"m1~host_a"}));

    m_broker.RemoveInProgress("M1~host_a");
    EXPECT_FALSE(m_broker.IsInProgress("m1~host_a"));
    m_broker.Enqueue("m1~host_a");
    EXPECT_EQ(m_broker.CopyList(TList::Queued),
              (std::vector<std::string>{"m2~host_a", "m1~host_a"}));
}

TEST_F(OutboundBrokerTest, TakeNextGivesOnlyTheEntriesOfItsHostKeyInOrder) {
    for (const char* name : {"a~mx_one", "b~mx_one__2525", "c~MX_ONE", "d~x_mx_one", "e_1~mx_one"})
        m_broker.Enqueue(name);
    std::vector<std::string> taken;
    for (std::string name = m_broker.TakeNext("mx_one"); !name.empty();
         name = m_broker.TakeNext("mx_one"))
        taken.push_back(name);
    EXPECT_EQ(taken, (std::vector<std::string>{"a~mx_one", "c~MX_ONE", "e_1~mx_one"}));
    EXPECT_EQ(m_broker.CopyList(TList::Queued),
              (std::vector<std::string>{"b~mx_one__2525", "d~x_mx_one"}));
    EXPECT_EQ(m_broker.TakeNext("mx_one"), "");
    EXPECT_EQ(m_broker.TakeNext("mx_one__2525"), "b~mx_one__2525");
}

TEST_F(OutboundBrokerTest, GivingUpTheFirstQueuedEntryRemovesIt) {
    m_broker.Enqueue("a~h");
    m_broker.Enqueue("b~h");
    m_broker.RemoveQueued("A~H");
    m_broker.RemoveQueued("never~h");
    EXPECT_EQ(m_broker.CopyList(TList::Queued), (std::vector<std::string>{"b~h"}));
    EXPECT_EQ(m_broker.TakeNext("h"), "b~h");
}

TEST_F(OutboundBrokerTest, LimitOneStartsTheBusiestHostFirstAndTheOthersLater) {
    m_limit = 1;
    m_broker.StartSessions({{"host_a", 1}, {"host_b", 3}, {"host_c", 2}});
    EXPECT_EQ(m_started, (std::vector<std::string>{"host_b"}));
    // Nothing more while the session runs.
    m_broker.StartSessions({{"host_a", 1}, {"host_c", 2}});
    EXPECT_EQ(m_started.size(), 1u);
    m_broker.SessionEnded(m_ids.back());
    EXPECT_EQ(m_broker.SessionCount(), 0);
    m_broker.StartSessions({{"host_a", 1}, {"host_c", 2}});
    EXPECT_EQ(m_started, (std::vector<std::string>{"host_b", "host_c"}));
}

TEST_F(OutboundBrokerTest, TenEntriesForOneHostGrowOneSessionPerPass) {
    for (int i = 0; i < 10; ++i)
        m_broker.Enqueue("m" + std::to_string(i) + "~busy");
    // Each pass counts the ready entries no session has taken; each session takes one entry.
    std::vector<int> sessionsAfterPass;
    for (int pass = 0; pass < 6; ++pass) {
        const int ready = static_cast<int>(m_broker.CopyList(TList::Queued).size());
        m_broker.StartSessions({{"busy", ready}});
        sessionsAfterPass.push_back(m_broker.SessionCount());
        for (std::size_t started = m_started.size(), i = 0; i < started; ++i)
            m_broker.TakeNext("busy");
        m_started.clear();
    }
    // Two in the first pass (one per sweep), then one more per pass while the host has fewer
    // sessions than ready entries left: 8 left > 2, 7 > 3, 6 > 4, 5 = 5 stops.
    EXPECT_EQ(sessionsAfterPass, (std::vector<int>{2, 3, 4, 5, 5, 5}));
}

TEST_F(OutboundBrokerTest, EveryWaitingHostGetsOneSessionBeforeAnyGetsASecond) {
    m_limit = 4;
    m_broker.StartSessions({{"a", 5}, {"b", 9}, {"c", 1}});
    // First sweep b, a, c; second sweep b (a would be the fifth).
    EXPECT_EQ(m_started, (std::vector<std::string>{"b", "a", "c", "b"}));
    EXPECT_EQ(m_broker.CopyList(TList::Sessions), m_started);
    // A host whose key differs in case has a session for the first sweep but not for the
    // second, which counts by exact key.
    m_limit = 6;
    m_started.clear();
    m_broker.StartSessions({{"C", 3}});
    EXPECT_EQ(m_started, (std::vector<std::string>{"C"}));
}

TEST_F(OutboundBrokerTest, ASessionThatCannotStartIsNotListed) {
    m_refuse = true;
    m_broker.StartSessions({{"a", 2}});
    EXPECT_EQ(m_broker.SessionCount(), 0);
    m_refuse = false;
    m_broker.StartSessions({{"a", 2}});
    EXPECT_EQ(m_broker.SessionCount(), 2);
    // Ending one session leaves the other listed.
    m_broker.SessionEnded(m_ids.front());
    m_broker.SessionEnded(12345);
    EXPECT_EQ(m_broker.SessionCount(), 1);
}

TEST_F(OutboundBrokerTest, APausedRouterTouchesNothingAndStillShowsIdle) {
    // A pass that does what the real one does with ready entries for one host.
    int passes = 0;
    const auto pass = [&](TOutboundDeliveryBroker& broker, TRouterStatus*) {
        ++passes;
        broker.Enqueue("m1~host_a");
        broker.StartSessions({{"host_a", 1}});
        return true;
    };
    TOutboundMailRouter router(m_broker, pass);
    const std::string idle = std::string(kOutboundRouterName) + "|Idle";

    router.SetPaused(true);
    EXPECT_FALSE(router.RunCycle());
    EXPECT_FALSE(router.RunCycle());
    EXPECT_EQ(passes, 0);
    EXPECT_TRUE(m_broker.CopyList(TList::Queued).empty());
    EXPECT_TRUE(m_started.empty());
    EXPECT_EQ(router.StatusText(), idle);
    EXPECT_EQ(router.StateNumber(), kOutboundRouterState + 1); // the paused row

    router.SetPaused(false);
    EXPECT_TRUE(router.RunCycle());
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(m_broker.CopyList(TList::Queued), (std::vector<std::string>{"m1~host_a"}));
    EXPECT_EQ(m_started, (std::vector<std::string>{"host_a"}));
    EXPECT_EQ(router.StatusText(), idle);
    EXPECT_EQ(router.StateNumber(), kOutboundRouterState);
}

TEST(OutboundRouterSleep, TwoSecondsAfterWorkThenOneMorePerIdleCycleUpToFifteen) {
    struct Case {
        int last;
        bool started;
        int next;
    };
    const Case cases[] = {
        {15000, false, 15000}, {15000, true, 2000},   {2000, false, 3000},
        {14000, false, 15000}, {14500, false, 15000}, {9000, true, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.last) + (c.started ? " after work" : " idle"));
        EXPECT_EQ(NextOutboundSleep(c.last, c.started), c.next);
    }
}

} // namespace
} // namespace vorlix::mail
