// A configuration that a process writes while it is killed (SIGKILL) at random moments always
// loads afterwards: a save replaces "configuration\system" only by renaming a complete,
// flushed work file over it. A few seconds by default; VORLIX_LONG_TESTS=1 runs longer.
#include "storage/config.h"

#include "platform/files.h"
#include "tests/support/killloop.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <unistd.h>

namespace vorlix::storage {
namespace {

using testsupport::QuietEnvironment;

// Saves without end, each time with a changed setting and a changed object list; writes a
// byte to `progress` after each save.
[[noreturn]] void SaveForever(const std::string& root, int progress) {
    try {
        TConfig config(root, QuietEnvironment());
        for (std::int32_t i = 0;; ++i) {
            config.ChangeSettings([i](TServerSettings& s) {
                s.m_SerialCounter = 1000 + i;
                s.m_Barring.assign(static_cast<std::size_t>(i % 50), "*@barred.example.org");
            });
            config.WithObjects([i](TConfigObjects& o) {
                o.m_Newsgroups.clear();
                for (int g = 0; g < i % 30; ++g)
                    o.m_Newsgroups.push_back(
                        std::make_shared<TConfigNewsgroup>("group." + std::to_string(g)));
            });
            config.Save();
            const char done = 1;
            if (::write(progress, &done, 1) < 0)
                std::_Exit(4);
        }
    } catch (...) {
    }
    std::_Exit(3);
}

TEST(ConfigCrash, KilledDuringSavesAlwaysLeavesALoadableConfiguration) {
    const testsupport::TTempFolder folder("vorlix-crash");
    const std::string root = folder.Path();
    std::mt19937 random(4242);
    int kills = 0;
    std::int32_t highestSerial = 0;
    { TConfig first(root, QuietEnvironment()); } // the saver starts from a stored configuration
    // At least a few kills even on a loaded machine, where each round is slow.
    const testsupport::TKillLoopBudget budget;
    while (budget.More(kills)) {
        // Once the saver is saving, kill it at a random moment of its next saves.
        ASSERT_NO_FATAL_FAILURE(
            testsupport::KillWriterAfter([&root](int progress) { SaveForever(root, progress); },
                                         std::chrono::microseconds(random() % 30000)));
        ++kills;
        try {
            TConfig config(root, QuietEnvironment());
            highestSerial = std::max(highestSerial, config.Settings()->m_SerialCounter);
        } catch (const std::exception& e) {
            FAIL() << "after kill " << kills << ": " << e.what();
        }
        ASSERT_FALSE(platform::FileExists(platform::ToHostPath(root, "configuration\\system.bad")));
    }
    EXPECT_GE(kills, 5);
    EXPECT_GE(highestSerial, 1000) << "the saver got to write at least once";
}

} // namespace
} // namespace vorlix::storage
