// A configuration that a process writes while it is killed (SIGKILL) at random moments always
// loads afterwards: a save replaces "configuration\system" only by renaming a complete,
// flushed work file over it. A few seconds by default; VORLIX_LONG_TESTS=1 runs longer.
#include "storage/config.h"

#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlix::storage {
namespace {

namespace fs = std::filesystem;

TConfigEnvironment QuietEnvironment() {
    TConfigEnvironment env;
    env.m_Build = "1";
    env.m_ProgramFolder = "/opt/vorlix/";
    env.m_AnnouncePassword = [](const std::string&, const std::string&) {};
    return env;
}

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
                    o.m_Newsgroups.push_back(std::make_shared<TConfigNewsgroup>("group." + std::to_string(g)));
            });
            config.Save();
            const char done = 1;
            if (::write(progress, &done, 1) < 0) std::_Exit(4);
        }
    } catch (...) {
    }
    std::_Exit(3);
}

TEST(ConfigCrash, KilledDuringSavesAlwaysLeavesALoadableConfiguration) {
    std::string pattern = (fs::temp_directory_path() / "vorlix-crash-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    const auto budget = std::chrono::seconds(std::getenv("VORLIX_LONG_TESTS") ? 60 : 3);
    std::mt19937 random(4242);
    int kills = 0;
    std::int32_t highestSerial = 0;
    { TConfig first(root, QuietEnvironment()); }   // the saver starts from a stored configuration
    const auto start = std::chrono::steady_clock::now();
    // At least a few kills even on a loaded machine, where each round is slow.
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    while (elapsed() < budget || (kills < 5 && elapsed() < std::chrono::seconds(60))) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            SaveForever(root, pipeFds[1]);
        }
        ::close(pipeFds[1]);
        // Once the saver is saving, kill it at a random moment of its next saves.
        pollfd wait{pipeFds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 60000), 1) << "the saver never saved";
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeFds[0]);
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
    std::error_code ec;
    fs::remove_all(root, ec);
}

} // namespace
} // namespace vorlix::storage
