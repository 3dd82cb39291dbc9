// nntpcli_test.cpp - the news exchange's controller with fake connections: the queue of groups
// by priority, MaxThreads written back, a host without groups, the once-per-exchange token,
// and a controller kept alive while Start still creates connections and freed once by the last.
#include "newsweb/nntpcli.h"

#include "storage/config.h"
#include "storage/confignews.h"
#include "tests/mail/routertestsupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vorlix::newsweb {
namespace {

class NNTPHostControlTest : public mail::test::RouterFixture {
protected:
    std::shared_ptr<storage::TConfigNewsHost> AddHost(const std::string& name, int maxThreads) {
        auto host = std::make_shared<storage::TConfigNewsHost>(name);
        host->m_MaxThreads = maxThreads;
        m_config->AddNewsHost(host);
        return host;
    }
    void AddGroup(const std::string& name, const std::string& host, int priority,
                  bool local = false) {
        auto group = std::make_shared<storage::TConfigNewsgroup>(name);
        group->m_NewsHost = host;
        group->m_Priority = priority;
        group->SetOption(storage::kNGLocalGroup, local);
        m_config->AddNewsgroup(group);
    }
};

TEST_F(NNTPHostControlTest, QueuesTheHostsGroupsByPriorityKeepingListOrder) {
    auto host = AddHost("news.example.org", 2);
    AddGroup("a", "news.example.org", 3);
    AddGroup("b", "news.example.org", 1);
    AddGroup("c", "NEWS.Example.ORG", 2); // the host's name compared without case
    AddGroup("d", "news.example.org", 1);
    AddGroup("e", "other.example.org", 1);
    AddGroup("f", "news.example.org", 1, /*local=*/true);

    auto control = TNNTPHostControl::Create(host);
    EXPECT_TRUE(host->m_Collecting.Get());
    EXPECT_GT(host->m_LastAttempt, 0.0);
    EXPECT_EQ(control->QueuedGroupNames(), (std::vector<std::string>{"b", "d", "c", "a"}));

    // Handed out one at a time, in that order, then none.
    std::vector<std::string> taken;
    while (auto group = control->NextGroup())
        taken.push_back(group->m_Name);
    EXPECT_EQ(taken, (std::vector<std::string>{"b", "d", "c", "a"}));
    EXPECT_FALSE(control->NextGroup());
    EXPECT_TRUE(control->TakeGroupListToken());
    EXPECT_FALSE(control->TakeGroupListToken());
    EXPECT_FALSE(control->TakeGroupListToken());
}

TEST_F(NNTPHostControlTest, MaxThreadsOfZeroOrLessStartsOneConnectionAndIsWrittenBack) {
    for (const int maxThreads : {0, -3}) {
        SCOPED_TRACE(maxThreads);
        auto host = AddHost("zero" + std::to_string(-maxThreads) + ".example.org", maxThreads);
        int started = 0;
        TNNTPHostControl::Create(host)->Start(
            [&](const std::shared_ptr<TNNTPHostControl>&, int attempt) {
                EXPECT_EQ(attempt, 1);
                ++started;
                return true;
            });
        EXPECT_EQ(started, 1);
        EXPECT_EQ(host->m_MaxThreads, 1);
        // Nothing holds the controller any more: it has gone and cleared the busy flag.
        EXPECT_FALSE(host->m_Collecting.Get());
    }
}

TEST_F(NNTPHostControlTest, AHostWithoutGroupsRunsItsJobsAndTheLastConnectionFreesIt) {
    auto host = AddHost("empty.example.org", 3);
    std::vector<std::thread> connections;
    std::atomic<int> tokens{0};
    std::atomic<int> groups{0};
    std::weak_ptr<TNNTPHostControl> watched;
    {
        auto control = TNNTPHostControl::Create(host);
        watched = control;
        control->Start([&](const std::shared_ptr<TNNTPHostControl>& held, int) {
            held->AddClient();
            connections.emplace_back([&, mine = held]() mutable {
                if (mine->TakeGroupListToken())
                    ++tokens;
                while (mine->NextGroup())
                    ++groups;
                mine->ReleaseClient();
                mine.reset();
            });
            return true;
        });
    }
    for (std::thread& connection : connections)
        connection.join();
    EXPECT_EQ(connections.size(), 3u);
    EXPECT_EQ(tokens.load(), 1);
    EXPECT_EQ(groups.load(), 0);
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(host->m_Collecting.Get());
}

TEST_F(NNTPHostControlTest, AConnectionEndingWhileStartCreatesOthersFreesNothing) {
    auto host = AddHost("quick.example.org", 3);
    AddGroup("g1", "quick.example.org", 2);
    AddGroup("g2", "quick.example.org", 2);
    std::weak_ptr<TNNTPHostControl> watched;
    std::vector<std::shared_ptr<TNNTPHostControl>> kept;
    int started = 0;
    {
        auto control = TNNTPHostControl::Create(host);
        watched = control;
        control->Start([&](const std::shared_ptr<TNNTPHostControl>& held, int) {
            ++started;
            held->AddClient();
            if (started == 1) {
                // The caller lets go, and the first connection ends at once: only Start's own
                // reference is left.
                control.reset();
                held->ReleaseClient();
                EXPECT_TRUE(host->m_Collecting.Get());
                return true;
            }
            kept.push_back(held); // these live on
            EXPECT_FALSE(watched.expired());
            return true;
        });
    }
    EXPECT_EQ(started, 3);
    ASSERT_FALSE(watched.expired());
    EXPECT_TRUE(host->m_Collecting.Get());
    EXPECT_EQ(kept.front()->ClientCount(), 2);
    kept.front()->ReleaseClient();
    kept.erase(kept.begin());
    EXPECT_TRUE(host->m_Collecting.Get());
    kept.front()->ReleaseClient();
    kept.clear();
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(host->m_Collecting.Get());
}

} // namespace
} // namespace vorlix::newsweb
