// loginguard_test.cpp - the guard against password guessing on a replaced clock: the tenth
// failure within the window blocks the address for the block time and no longer, old failures
// fall out of the window, other addresses are never blocked, failures while blocked do not
// lengthen the block, the table stays bounded, and many threads count every failure.
#include "runtime/loginguard.h"

#include "tests/runtime/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;

class LoginGuardTest : public ::testing::Test {
protected:
    testing::TClockScope m_clock{testing::UtcTime(2024, 5, 1, 12)};
    TLoginGuard m_guard;

    void Advance(std::chrono::nanoseconds by) { m_clock.Clock().Advance(by); }
    // Fails n times from the address; whether the last failure blocked it.
    bool FailTimes(const std::string& address, int n) {
        bool blocked = false;
        for (int i = 0; i < n; ++i) {
            blocked = m_guard.Failed(address);
        }
        return blocked;
    }
};

TEST_F(LoginGuardTest, TheTenthFailureBlocksTheAddressForTenMinutes) {
    EXPECT_FALSE(FailTimes("192.0.2.7", kLoginFailureLimit - 1));
    EXPECT_TRUE(m_guard.MayTry("192.0.2.7"));
    EXPECT_TRUE(m_guard.Failed("192.0.2.7")) << "the tenth failure blocks";
    EXPECT_FALSE(m_guard.MayTry("192.0.2.7"));
    // Another address, and a sibling address, are never affected.
    EXPECT_TRUE(m_guard.MayTry("192.0.2.8"));
    EXPECT_TRUE(m_guard.MayTry("192.0.2.70"));

    // Failures while blocked count for nothing: the block ends on time.
    Advance(kLoginBlockTime - 1s);
    EXPECT_FALSE(FailTimes("192.0.2.7", 20));
    EXPECT_FALSE(m_guard.MayTry("192.0.2.7"));
    Advance(1s);
    EXPECT_TRUE(m_guard.MayTry("192.0.2.7"));
    // Afterwards the count starts from nothing.
    EXPECT_FALSE(FailTimes("192.0.2.7", kLoginFailureLimit - 1));
    EXPECT_TRUE(m_guard.MayTry("192.0.2.7"));
    EXPECT_TRUE(m_guard.Failed("192.0.2.7"));
}

TEST_F(LoginGuardTest, OnlyFailuresWithinTheWindowCount) {
    struct Case {
        const char* name;
        std::chrono::seconds gap; // between failures
        bool blocked;
    };
    const Case cases[] = {
        // Ten failures spread over 9 x 66 s = 594 s: all within 10 minutes.
        {"ten within the window", 66s, true},
        // Ten failures 67 s apart span 603 s: the first has left the window by the tenth.
        {"ten spread wider than the window", 67s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_guard.Clear();
        bool blocked = false;
        for (int i = 0; i < kLoginFailureLimit; ++i) {
            if (i > 0) {
                Advance(c.gap);
            }
            blocked = m_guard.Failed("198.51.100.1");
        }
        EXPECT_EQ(blocked, c.blocked);
        EXPECT_EQ(m_guard.MayTry("198.51.100.1"), !c.blocked);
    }
}

TEST_F(LoginGuardTest, ForgottenAddressesLeaveTheTableAndItStaysBounded) {
    FailTimes("203.0.113.1", 3);
    EXPECT_EQ(m_guard.AddressCount(), 1u);
    Advance(kLoginFailureWindow);
    EXPECT_TRUE(m_guard.MayTry("203.0.113.1"));
    EXPECT_EQ(m_guard.AddressCount(), 0u) << "an address with no failure left is dropped";

    // A table full of live addresses drops the one whose last failure is oldest, never a
    // blocked one while another can go.
    FailTimes("blocked", kLoginFailureLimit);
    for (std::size_t i = 1; i < kLoginGuardAddresses; ++i) {
        m_guard.Failed("a" + std::to_string(i));
    }
    EXPECT_EQ(m_guard.AddressCount(), kLoginGuardAddresses);
    Advance(1s);
    m_guard.Failed("newcomer");
    EXPECT_EQ(m_guard.AddressCount(), kLoginGuardAddresses);
    EXPECT_FALSE(m_guard.MayTry("blocked"));
    FailTimes("newcomer", kLoginFailureLimit - 1);
    EXPECT_FALSE(m_guard.MayTry("newcomer"));
}

TEST_F(LoginGuardTest, FailuresFromManyThreadsAreAllCounted) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                m_guard.Failed("10.0." + std::to_string(t) + "." + std::to_string(i));
                m_guard.MayTry("10.0.0.0");
            }
            // One address shared by all: blocked by the tenth of its failures.
            m_guard.Failed("shared");
            m_guard.Failed("shared");
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(m_guard.AddressCount(), kThreads * 200u + 1u);
    EXPECT_FALSE(m_guard.MayTry("shared")) << "16 failures from one address";
}

TEST(SecretsEqualTest, OnlyTheSameBytesAreEqual) {
    struct Case {
        std::string_view stored;
        std::string_view given;
        bool equal;
    };
    const Case cases[] = {
        {"s3cret", "s3cret", true},
        {"s3cret", "S3CRET", false},
        {"s3cret", "s3cre", false},
        {"s3cret", std::string_view("s3cret\0", 7), false},
        {"", "", true},
        {"", "x", false},
        {"s3cret", "", false},
        {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + std::string(c.given));
        EXPECT_EQ(SecretsEqual(c.stored, c.given), c.equal);
    }
}

} // namespace
} // namespace vorlix::runtime
