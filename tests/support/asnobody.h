// asnobody.h - runs the current test again as an unprivileged user, for the cases that differ
// when the suites run as root (root enters any folder, writes any file and binds any port). A
// fresh copy of the test program runs only that test, as "nobody" (uid and gid 65534), and its
// exit status is the result. Test bodies check geteuid() to tell which copy they are; where no
// copy can run as that user, the test says it skipped the case.
#pragma once

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vorlix::testing {

inline constexpr int kNobody = 65534;
// The exit status of a copy that could not become the unprivileged user, or could not start the
// test program as that user (a program in a folder only root may enter).
inline constexpr int kCouldNotDropRights = 98;
inline constexpr int kCouldNotStart = 97;

// Runs the current test in a new copy of the program as nobody; its exit status (0: passed),
// or -1 when the copy could not be started.
inline int RerunCurrentTestAsNobody() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::error_code error;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(kCouldNotDropRights);
        }
        ::execl(program.c_str(), program.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(kCouldNotStart);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace vorlix::testing

// In a test body run as root: runs the test as nobody, passes or fails with that copy, and
// returns; skips when no copy could run as nobody.
#define VORLIX_RERUN_AS_NOBODY()                                                                   \
    do {                                                                                           \
        const int nobodyStatus = ::vorlix::testing::RerunCurrentTestAsNobody();                    \
        if (nobodyStatus < 0 || nobodyStatus == ::vorlix::testing::kCouldNotDropRights ||          \
            nobodyStatus == ::vorlix::testing::kCouldNotStart) {                                   \
            GTEST_SKIP() << "as root this case runs as the unprivileged user nobody, which "       \
                            "could not run this test program";                                     \
        }                                                                                          \
        EXPECT_EQ(nobodyStatus, 0) << "the test failed as the unprivileged user";                  \
        return;                                                                                    \
    } while (false)
