// Mailslots under stress: eight threads that test membership, collect recipients and add
// members at the same time (run clean under ThreadSanitizer too), and a process that rewrites
// a member list while it is killed (SIGKILL) at random moments: the file always loads whole.
// A few seconds by default; VORLIX_LONG_TESTS=1 runs longer.
#include "storage/configmailslot.h"

#include "tests/storage/mailslottestsupport.h"
#include "tests/support/killloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <unistd.h>

namespace vorlix::storage {
namespace {

using namespace mailslottest;

// Puts the member list under pressure from threads and from sudden process death. In the first
// test, reader and writer threads share two lists that contain each other, and the members are
// counted once all threads have joined. In the second, SaveForever runs in a process that gets
// killed and stores the member count in the description with each save. The parent can therefore
// tell from the file alone whether description and members come from the same save.
class MailslotThreads : public ConfigFixture {};

TEST_F(MailslotThreads, EightThreadsTestAndAddMembersTogether) {
    auto inner = Add("inner", TConfigMailslot::kMailingList, true);
    auto outer = Add("outer", TConfigMailslot::kMailingList, true);
    Add("keeperbox", TConfigMailslot::kMailbox)->m_Maintainer = "keeper@example.org";
    outer->AddSubscriber("Inner list", "inner@localhost", "inner@localhost");
    outer->AddSubscriber("Keeper", "keeperbox", "keeperbox");
    inner->AddSubscriber("Back", "outer@localhost", "outer@localhost"); // a ring
    constexpr int kRounds = 60;
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string address =
                    "t" + std::to_string(t % 4) + "-" + std::to_string(i) + "@example.org";
                if (t < 4) {
                    // The result is ignored, because whether the paired writer has added the
                    // address yet is a matter of timing.
                    outer->IsMember(*m_config, address);
                    if (outer->IsMember(*m_config, "keeper@example.org"))
                        ++found;
                    outer->HasSubscriberFlag(*m_config, address, kSfSender, 0);
                    // Each reader collects in 15 of its 60 rounds, and the readers use different
                    // round numbers.
                    if (i % 4 == t) {
                        platform::TStringList recipients;
                        outer->CollectRecipients(*m_config, nullptr, recipients, 3);
                    }
                } else {
                    const auto& target = (i % 2 == 0) ? outer : inner;
                    target->AddSubscriber("Member", address, address);
                    // Rounds 0, 25 and 50 save; 25 is odd, so the inner list is saved too, while
                    // other threads use it.
                    if (i % 25 == 0)
                        target->SaveToStore(m_db.Path());
                    if (i % 30 == 0)
                        m_config->ReleaseMailslot(target);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(found.load(), 4 * kRounds) << "the maintainer is always found";
    // Three members from the setup and 60 from each of four writers make 243; a lost addition
    // would show here.
    EXPECT_EQ(outer->MemberCount() + inner->MemberCount(), 3 + 4 * kRounds);
    platform::TStringList all;
    outer->CollectRecipients(*m_config, nullptr, all, 3);
    EXPECT_EQ(all.GetCount(), 3 + 4 * kRounds) << "every member once, through the ring";
}

// Rewrites a growing member list without end; writes a byte to `progress` after each save.
[[noreturn]] void SaveForever(const std::string& root, int progress) {
    // The function leaves only through _Exit, which skips destructors and exit handlers; the codes
    // tell a failed save (5), a failed write (4) and an exception (3) apart.
    try {
        auto slot = std::make_shared<TConfigMailslot>("crash");
        slot->m_ObjectType = TConfigMailslot::kMailingList;
        for (int i = 0;; ++i) {
            // Keeps the members numbered from m0 without gaps: at i = 402 the list holds m0, m1
            // and m2, and the description is "after 3".
            if (i % 400 == 0)
                slot->ClearMembers();
            const std::string address = "m" + std::to_string(i % 400) + "@example.org";
            slot->AddSubscriber("Member " + std::to_string(i % 400), address, address);
            // Set after the addition and before the save, so one file holds a matching pair.
            slot->m_Description = "after " + std::to_string(slot->MemberCount());
            if (!slot->SaveToStore(root))
                std::_Exit(5);
            const char done = 1;
            if (::write(progress, &done, 1) < 0)
                std::_Exit(4);
        }
    } catch (...) {
    }
    std::_Exit(3);
}

TEST(MailslotCrash, KilledDuringSavesAlwaysLeavesALoadableMemberList) {
    TempDatabase db;
    // The fixed seed repeats the same delays, from 0 to 19999 microseconds, on each run; where a
    // kill lands in a save still varies.
    std::mt19937 random(777);
    int kills = 0;
    int loadedWithMembers = 0;
    const testsupport::TKillLoopBudget budget;
    while (budget.More(kills)) {
        ASSERT_NO_FATAL_FAILURE(
            testsupport::KillWriterAfter([&db](int progress) { SaveForever(db.Path(), progress); },
                                         std::chrono::microseconds(random() % 20000)));
        ++kills;

        const std::string bytes = db.Read("configuration\\mailslots\\crash");
        std::shared_ptr<TConfigMailslot> slot;
        ASSERT_NO_THROW(slot = TConfigMailslot::CreateFromBytes("crash", bytes))
            << "after kill " << kills;
        // The file is one whole save: its description counts its members, which are m0 up.
        const int count = slot->MemberCount();
        EXPECT_EQ(slot->m_Description, "after " + std::to_string(count));
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(slot->FindSubscriber("m" + std::to_string(i) + "@example.org"))
                << i << " of " << count;
        if (count > 0)
            ++loadedWithMembers;
        ASSERT_FALSE(platform::PathExists(db.File("configuration\\mailslots.bad")));
    }
    // These two checks keep the test from passing without enough kills or without a single stored
    // member seen.
    EXPECT_GE(kills, 5);
    EXPECT_GE(loadedWithMembers, 1);
}

} // namespace
} // namespace vorlix::storage
