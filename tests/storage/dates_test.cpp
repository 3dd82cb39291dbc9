// The date-time value and the date and time helpers, under TZ=UTC and TZ=Europe/London, with
// the platform clock held still.
#include "storage/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "platform/clock.h"

using namespace vorlix::storage;
namespace platform = vorlix::platform;

namespace {

// Checks the day-count value, its pattern formatter, the fixed text forms, zone conversion and the
// relative displays against known results. The plain tests use no fixture, while those built on
// DatesTest run once per zone, with SetUp fixing zone and clock before the body and TearDown
// undoing both. Utc supplies the instants: it adds a date and a time of day into one day count and
// turns that into a time point, with no zone applied. Zone, clock and display formats outlive a
// single test, so whatever changes them has to put them back.
std::chrono::system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s) {
    const TDateTime value = EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0);
    return DateTimeToTimePoint(value);
}

// Sets the process's zone for one test and the clock to a fixed UTC instant.
class DatesTest : public ::testing::TestWithParam<const char*> {
protected:
    // The old TZ is copied into a string before setenv runs, because the pointer from getenv may
    // no longer be valid once the variable changes. tzset then makes the C library read the new
    // zone.
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_oldTz = old ? old : "";
        m_hadTz = old != nullptr;
        setenv("TZ", GetParam(), 1);
        tzset();
        platform::SetClockForTest(&m_clock);
    }
    // The clock is detached first, since m_clock is destroyed with the fixture and must not stay
    // installed.
    void TearDown() override {
        platform::SetClockForTest(nullptr);
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool London() const { return std::string(GetParam()) == "Europe/London"; }

    // A winter instant, when London is at offset zero, so local time reads 14:03 in both zones
    // until a test moves the clock.
    platform::ManualClock m_clock{Utc(2024, 3, 5, 14, 3, 0)};
    std::string m_oldTz;
    // Tells an unset TZ from one set to the empty string; m_oldTz is empty in both cases, and
    // TearDown must unset only the first.
    bool m_hadTz = false;
};

} // namespace

// ---- the value ---------------------------------------------------------------------------

TEST(TDateTime, EncodeDecodeAndDayOfWeek) {
    // Day zero is 30 December 1899, so 1 January 1900 is day 2.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(1970, 1, 1), kUnixDateDelta);
    EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
    EXPECT_DOUBLE_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    EXPECT_DOUBLE_EQ(EncodeTime(0, 1, 0, 0), 1.0 / 1440);
    // Parts outside the calendar or the clock are refused, not carried over: 29 February 2023 does
    // not become 1 March, and 24:00 does not become the next midnight.
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeDate(2024, 13, 1), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(1, 60, 0, 0), EConvertError);

    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    const TDateTime x = EncodeDate(2026, 12, 15) + EncodeTime(8, 30, 0, 0);
    DecodeDate(x, y, m, d);
    DecodeTime(x, h, n, s, ms);
    EXPECT_EQ(std::tie(y, m, d, h, n, s, ms), std::make_tuple(2026, 12, 15, 8, 30, 0, 0));
    // Just below midnight rounds to the next day, not to 24:00.
    DecodeDate(EncodeDate(2024, 12, 31) + 0.9999999999, y, m, d);
    // The value lies about 9 microseconds short of midnight, and the rounding carries through day,
    // month and year.
    EXPECT_EQ(std::tie(y, m, d), std::make_tuple(2025, 1, 1));

    // Days are numbered from Sunday as 1 to Saturday as 7.
    EXPECT_EQ(DayOfWeek(0), 7);                        // a Saturday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3);   // a Tuesday
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 13)), 1); // a Sunday
    EXPECT_THROW(DecodeDate(NAN, y, m, d), EConvertError);
    EXPECT_THROW(DecodeDate(1e9, y, m, d), EConvertError);

    // Day counts and time points agree.
    EXPECT_EQ(TimePointToDateTime(std::chrono::system_clock::time_point{}), kUnixDateDelta);
    const auto tp = Utc(2024, 7, 1, 12, 0, 0);
    EXPECT_EQ(DateTimeToTimePoint(TimePointToDateTime(tp)), tp);
    // Far dates stay within the time point's range instead of overflowing it.
    EXPECT_LT(DateTimeToTimePoint(EncodeDate(9999, 12, 31)),
              std::chrono::system_clock::time_point::max());
    // NaN gives the epoch here, whereas DecodeDate throws for it.
    EXPECT_EQ(DateTimeToTimePoint(NAN), std::chrono::system_clock::time_point{});
    // The tolerance of a whole day leaves room for whatever zone the process runs in, as this test
    // sets none.
    EXPECT_NEAR(UTCToLocal(EncodeDate(3000, 1, 1)), EncodeDate(3000, 1, 1), 1.0);
}

TEST(TDateTime, FormatPatterns) {
    // Month 3 and minute 7 differ, so the output shows which one an "mm" was taken for; the
    // single-digit parts show the zero padding.
    const TDateTime x = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
    struct Case {
        const char* pattern;
        const char* want;
    } cases[] = {
        {"dd/mm/yyyy hh:nn:ss", "05/03/2024 14:07:09"},
        {"d/m/yy", "5/3/24"},
        {"ddd, mmm d", "Tue, Mar 5"},
        {"dddd d mmmm yyyy", "Tuesday 5 March 2024"},
        {"mmm d, yyyy", "Mar 5, 2024"},
        {"ddd d, hh:nn", "Tue 5, 14:07"},
        {"hhmm", "1407"},   // m right after h is minutes
        {"hh:mm", "14:07"}, // ... with the time separator between them too
        {"hh-mm", "14-03"}, // ... but not after another character
        {"h:nn am/pm", "2:07 pm"},
        {"h:nn AMPM", "2:07 PM"},
        {"h a/p", "2 p"},
        {"zzz", "045"},
        {"\"at\" hh 'o''clock'", "at 14 oclock"},
        {"c", "05/03/2024 14:07:09"},
        {"ddddd t", "05/03/2024 14:07"},
        {"yyyymmdd", "20240305"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatDateTime(c.pattern, x), c.want);
    }
    // With no time of day, "c" leaves the time out instead of printing midnight.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), "05/03/2024");
}

// ---- the helpers, in both zones ----------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(Zones, DatesTest, ::testing::Values("UTC", "Europe/London"));

TEST_P(DatesTest, FixedFormRoundTrips) {
    const TDateTime moment = EncodeDate(2026, 12, 15) + EncodeTime(8, 30, 0, 0);
    const std::string text = FormatDateTimeDMY(moment);
    EXPECT_EQ(text, "15/12/2026 08:30:00");
    EXPECT_DOUBLE_EQ(ParseDateTimeDMY(text, 0), moment);
    // A zero day, empty text or non-digits give back the default, while well-formed numbers that
    // name no real date or time throw, as 31/02 and 25:00 do below.
    EXPECT_EQ(ParseDateTimeDMY("00/12/2026 08:30:00", 42.0), 42.0);
    EXPECT_EQ(ParseDateTimeDMY("", 42.0), 42.0);
    EXPECT_EQ(ParseDateTimeDMY("xx/12/2026", 42.0), 42.0);
    // The separators are not looked at; the time part is read by position.
    EXPECT_DOUBLE_EQ(ParseDateTimeDMY("15-12-2026T08.30.00", 0), moment);
    // A date alone: the default's time of day (midnight for 0).
    EXPECT_DOUBLE_EQ(ParseDateTimeDMY("15/12/2026", 0), EncodeDate(2026, 12, 15));
    // The default lends only its fraction: 100.75 adds 0.75, which is 18:00, and its day 100 is
    // ignored.
    EXPECT_DOUBLE_EQ(ParseDateTimeDMY("15/12/2026", 100.75), EncodeDate(2026, 12, 15) + 0.75);
    EXPECT_THROW(ParseDateTimeDMY("31/02/2026 00:00:00", 0), EConvertError);
    EXPECT_THROW(ParseDateTimeDMY("01/02/2026 25:00:00", 0), EConvertError);
    EXPECT_DOUBLE_EQ(ParseTimeHMS("08:30:15", -1), EncodeTime(8, 30, 15, 0));
    EXPECT_EQ(ParseTimeHMS("08:30", -1), -1);
    EXPECT_DOUBLE_EQ(ParseDateDMY("01/01/1990", 0), EncodeDate(1990, 1, 1));

    // Many moments, formatted and read back, give the same second.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> within(EncodeDate(1990, 1, 1), EncodeDate(2030, 1, 1));
    for (int k = 0; k < 2000; ++k) {
        // Rounded to whole seconds because the text carries no milliseconds; the 1e-9 day
        // tolerance, about 86 microseconds, then covers only floating-point error.
        const TDateTime x = std::round(within(rng) * 86400) / 86400;
        ASSERT_NEAR(ParseDateTimeDMY(FormatDateTimeDMY(x), 0), x, 1e-9) << FormatDateTimeDMY(x);
        ASSERT_NEAR(ParseDateDMY(FormatDateDMY(x), 0) + ParseTimeHMS(FormatTimeHMS(x), 0), x, 1e-9);
    }
}

TEST_P(DatesTest, DisplayRange) {
    const TDateTime in1989 = EncodeDate(1989, 12, 31);
    // The upper limit follows the clock, so this date is built from Now() and not written as a
    // fixed year.
    const TDateTime farFuture = Now() + 5001;
    EXPECT_EQ(FormatLocalDate(in1989), "");
    EXPECT_EQ(FormatLocalDate(farFuture), "");
    EXPECT_EQ(FormatLocalTime(farFuture), "");
    EXPECT_EQ(FormatDateTimeDMY(in1989), "");
    EXPECT_EQ(FormatDateTimeDMY(0.5), ""); // a time of day alone
    // FormatDateDMY has no display range, unlike FormatDateTimeDMY, which gives empty text for the
    // same day.
    EXPECT_EQ(FormatDateDMY(in1989), "31/12/1989");
    EXPECT_NE(FormatDateDMY(farFuture), "");
    EXPECT_EQ(FormatValidDateTime("yyyy", EncodeDate(1990, 1, 1)), "1990");
    EXPECT_EQ(FormatLocalDateTime(EncodeDate(2024, 3, 5) + 0.5), "05/03/2024 12:00:00");
    SetLocalFormats("mmm d yyyy", "hh:nn");
    EXPECT_EQ(FormatLocalDateTime(EncodeDate(2024, 3, 5) + 0.5), "Mar 5 2024 12:00");
    // The formats persist after the test, and the run for the next zone expects the usual ones at
    // its start.
    SetLocalFormats(kShortDateFormat, kLongTimeFormat);
}

TEST_P(DatesTest, ZoneConversionsUseTheOffsetOfTheDate) {
    // The clock stands in winter; a summer date still converts with summer time.
    const TDateTime summerLocal = EncodeDate(2024, 7, 1) + EncodeTime(12, 0, 0, 0);
    const TDateTime winterLocal = EncodeDate(2024, 1, 15) + EncodeTime(12, 0, 0, 0);
    const double hour = 1.0 / 24;
    // Noon in London on 1 July is 11:00 UTC, so one hour comes off; under UTC nothing changes.
    EXPECT_NEAR(LocalToUTC(summerLocal), summerLocal - (London() ? hour : 0), 1e-9);
    EXPECT_NEAR(LocalToUTC(winterLocal), winterLocal, 1e-9);
    EXPECT_NEAR(UTCToLocal(LocalToUTC(summerLocal)), summerLocal, 1e-9);
    EXPECT_NEAR(UTCToLocal(summerLocal), summerLocal + (London() ? hour : 0), 1e-9);
    EXPECT_NEAR(NowUTC(), TimePointToDateTime(Utc(2024, 3, 5, 14, 3, 0)), 1e-9);
    // Now is local time.
    m_clock.Set(Utc(2024, 7, 1, 11, 0, 0));
    // 11:00 UTC is noon in London, equal to summerLocal, and an hour short of it under UTC.
    EXPECT_NEAR(Now(), summerLocal - (London() ? 0 : hour), 1e-9);
}

TEST_P(DatesTest, InternetDate) {
    EXPECT_EQ(InternetDateNow(), "Tue, 05 Mar 2024 14:03:00 +0000");
    m_clock.Set(Utc(2024, 7, 1, 11, 0, 0));
    EXPECT_EQ(InternetDateNow(),
              London() ? "Mon, 01 Jul 2024 12:00:00 +0100" : "Mon, 01 Jul 2024 11:00:00 +0000");
    // The offset is in minutes and only labels the time without shifting it: -90 prints as -0130,
    // and 345 as +0545.
    EXPECT_EQ(FormatInternetDate(EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 0), -90),
              "Tue, 02 Jan 2024 03:04:05 -0130");
    EXPECT_EQ(FormatInternetDate(EncodeDate(2024, 1, 2), 345), "Tue, 02 Jan 2024 00:00:00 +0545");
}

TEST_P(DatesTest, RelativeForms) {
    const TDateTime now = Now(); // 5 March 2024, 14:03 local
    // The form widens with distance: a time alone for half an hour ago, then weekday and day, then
    // month and day, then the year for a date in 2023.
    EXPECT_EQ(ShortDateRelative(now - 0.5 / 24), "13:33:00");
    EXPECT_EQ(ShortDateRelative(EncodeDate(2024, 3, 1) + 0.25), "Fri 1, 06:00");
    EXPECT_EQ(ShortDateRelative(EncodeDate(2024, 1, 20) + 0.25), "Sat, Jan 20");
    EXPECT_EQ(ShortDateRelative(EncodeDate(2023, 12, 25) + 0.25), "Dec 25, 2023");
    EXPECT_EQ(ShortDateRelative(EncodeDate(1985, 1, 1)), "");
    EXPECT_EQ(ShortDateRelative(NAN), "");
    EXPECT_EQ(MinDateRelative(now - 0.5 / 24), "13:33:00");
    // Yesterday already gets the full date, with no weekday form in between.
    EXPECT_EQ(MinDateRelative(EncodeDate(2024, 3, 4)), "04/03/2024");
    EXPECT_EQ(MinDateRelative(NAN), "");
}
