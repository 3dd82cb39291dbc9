/*
 * Checks that a manual clock drives both the wall and the steady time until it is taken out, and
 * that the local offset depends on the date asked about.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using vorlix::platform::ManualClock;

TEST(Clock, ManualClockReplacesNowAndRestores) {
    // 10950 days after 1970 is 25 December 1999, so the real clock is later once restored.
    ManualClock manual(system_clock::time_point{} + hours(24 * 365 * 30));
    vorlix::platform::SetClockForTest(&manual);
    const auto before = vorlix::platform::NowUtc();
    const auto steadyBefore = vorlix::platform::NowSteady();
    manual.Advance(minutes(90));
    EXPECT_EQ(vorlix::platform::NowUtc() - before, minutes(90));
    EXPECT_EQ(vorlix::platform::NowSteady() - steadyBefore, minutes(90));
    vorlix::platform::SetClockForTest(nullptr);
    EXPECT_GT(vorlix::platform::NowUtc(), before);
}

TEST(Clock, LocalOffsetFollowsTheDate) {
    setenv("TZ", "Europe/London", 1);
    // tzset makes the C library read the changed TZ.
    tzset();
    // 15 January 2020 (GMT) and 15 July 2020 (BST).
    const auto winter = sys_days{year{2020} / January / 15};
    const auto summer = sys_days{year{2020} / July / 15};
    EXPECT_EQ(vorlix::platform::LocalOffsetSeconds(winter), 0);
    EXPECT_EQ(vorlix::platform::LocalOffsetSeconds(summer), 3600);
    unsetenv("TZ");
    tzset();
}
