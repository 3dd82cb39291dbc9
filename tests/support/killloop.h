// killloop.h - for tests that kill a writing process with SIGKILL at random moments and then
// check what it left on disk: the length of such a loop (a few seconds; a minute with
// VORLIX_LONG_TESTS set; on a slow machine on to five kills), one round of it (start the
// writer, wait until it has written once, let it go on for a while, kill it, reap it), and the
// kill itself. Use a round inside ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlix::testsupport {

// Kills a child with SIGKILL and reaps it; its wait status.
inline int KillAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// How long a kill loop goes on.
class TKillLoopBudget {
public:
    // Whether to start another round after `kills` kills: until the budget is spent, and on a
    // loaded machine, where each round is slow, on till five kills or a minute.
    bool More(int kills) const {
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        return elapsed < m_budget || (kills < 5 && elapsed < std::chrono::seconds(60));
    }

private:
    std::chrono::seconds m_budget{std::getenv("VORLIX_LONG_TESTS") ? 60 : 3};
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Forks a child that runs writer with the write end of a pipe: the writer writes a byte there
// after each piece of work and never returns. Once the first byte has come, waits `delay`
// and kills the child.
inline void KillWriterAfter(const std::function<void(int progress)>& writer,
                            std::chrono::microseconds delay) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        writer(pipeFds[1]);
        std::_Exit(127);
    }
    ::close(pipeFds[1]);
    pollfd wait{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, 60000);
    if (ready == 1)
        std::this_thread::sleep_for(delay);
    KillAndReap(child);
    ::close(pipeFds[0]);
    ASSERT_EQ(ready, 1) << "the saver never saved";
}

} // namespace vorlix::testsupport
