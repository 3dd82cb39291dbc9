// test_support.h - what the platform tests share: a temporary folder that removes itself and
// a way to start the helper program as a child that the test kills and reaps itself.
#pragma once

#include "tests/support/killloop.h"
#include "tests/support/tempfolder.h"

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vorlix::platform::test {

using TempDir = testsupport::TTempFolder;
using testsupport::KillAndReap;

inline const char* HelperPath() {
    return VORLIX_PLATFORM_HELPER;
}

// Starts the helper with the arguments; stdout goes to outFd when >= 0. The argument vector
// is built before the fork: the test may have threads (a named event's listener), and one of
// them can hold the allocator's lock at the fork, which the child would then wait on forever.
inline pid_t SpawnHelper(const std::vector<std::string>& args, int outFd = -1) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(HelperPath()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (outFd >= 0)
            ::dup2(outFd, 1);
        ::execv(HelperPath(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Reaps a child; its exit status, or 128 + signal.
inline int Reap(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace vorlix::platform::test
