// configschedule_test.cpp - dial-up schedules and calendar events with the platform clock held
// still: next times by table, descriptions word for word, the dial-up entry against a real
// configuration, INI forms written and read through the INI file (old releases included), the
// fields by name, the list row and the dialog's hook, and copies taken while another thread
// writes.
#include "storage/configschedule.h"

#include "platform/clock.h"
#include "storage/config.h"
#include "storage/configini.h"
#include "storage/dates.h"
#include "tests/support/tempdatabase.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace vorlix::storage {
namespace {

using F = TScheduleFields;

// A TDateTime counts days, with the time of day as a fraction, so a date and a time can simply be
// added: 14:03 is 843 / 1440 of a day.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0) {
    return EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0);
}

// Times are compared as text, to the second, because the same moment reached by different sums may
// differ in the last bits of a double. The two "no time" values are named first, since they are
// marks and not dates to be formatted.
std::string Text(TDateTime value) {
    if (value == kNoScheduleTime)
        return "none";
    if (value == kNoOccurrence)
        return "never";
    return FormatDateTime("ddd dd/mm/yyyy hh:nn:ss", value);
}

// "Now" is Tuesday 5 March 2024, 14:03 local time.
class ScheduleTest : public ::testing::Test {
protected:
    // kNow is local time while the clock runs on UTC, so it is converted once here and Now()
    // converts it back. The expected values in the tests can therefore be written as local times,
    // whatever zone the machine is in.
    ScheduleTest() : m_clock(DateTimeToTimePoint(LocalToUTC(kNow))) {
        platform::SetClockForTest(&m_clock);
    }
    // The platform holds a bare pointer to m_clock. The destructor body runs before the members
    // are destroyed, so the pointer is withdrawn while the clock still exists.
    ~ScheduleTest() override { platform::SetClockForTest(nullptr); }

    // 45356 is the day number of 5 March 2024, counted from 30 December 1899; the fraction is 14
    // hours and 3 minutes in minutes of a day.
    static constexpr TDateTime kNow = 45356.0 + (14 * 60 + 3) / 1440.0;
    platform::ManualClock m_clock;
};

// A configuration in a scratch database.
class ScheduleConfigTest : public ScheduleTest {
protected:
    // The base class is constructed first, so the configuration is already opened under the held
    // clock.
    ScheduleConfigTest() : m_config(m_db.Path(), testsupport::QuietEnvironment()) {}
    void Entries(TConfigLines entries, const std::string& entry) {
        // Sets the two things a schedule's dial-up name is checked against: the list of known
        // entries and the one chosen in the settings.
        m_config.ChangeSettings([&](TServerSettings& s) {
            s.m_RASEntries = entries;
            s.m_RASEntry = entry;
        });
    }
    // Declared before the configuration, so that it is created earlier and destroyed later than
    // the object working on it.
    testsupport::TTempDatabase m_db;
    TConfig m_config;
};

// The expected values in the tests below rest on this moment and weekday. If the clock or the
// conversion is off, this test says so more plainly than they would.
TEST_F(ScheduleTest, TheClockStandsOnATuesdayAfternoon) {
    EXPECT_EQ(Text(Now()), "Tue 05/03/2024 14:03:00");
}

TEST_F(ScheduleTest, NextEventTimes) {
    struct Case {
        const char* what;
        // Changes the fields of a new schedule; what a case does not set keeps its default, which
        // is once a day at minute 0 on any day.
        std::function<void(F&)> set;
        // The moment the search starts from. It need not be the clock's time, and some cases place
        // it before or after that.
        TDateTime after;
        TDateTime want;
        // Matters only to the cases with an offline minimum; the others leave it at zero.
        TDateTime lastOnline = 0;
    };
    const TDateTime now = kNow;
    // The cases that use this helper capture it by reference, so it has to be declared before the
    // table and live as long.
    const auto window = [](F& f, int fromHour, int toHour) {
        f.m_Bounded = true;
        f.m_BoundStart = EncodeTime(fromHour, 0, 0, 0);
        f.m_BoundEnd = EncodeTime(toHour, 0, 0, 0);
    };
    const std::vector<Case> cases = {
        {"daily at 9:00, passed today", [](F& f) { f.m_EventTimeInMinutes = 540; }, now,
         At(2024, 3, 6, 9)},
        {"daily at 15:00, still today", [](F& f) { f.m_EventTimeInMinutes = 900; }, now,
         At(2024, 3, 5, 15)},
        {"daily at exactly now", [](F& f) { f.m_EventTimeInMinutes = 14 * 60 + 3; }, now, now},
        {"once a day ignores the window",
         [&](F& f) {
             // 540 minutes is 9:00, which lies outside the window of 10:00 to 11:00. The answer is
             // still 9:00 the next day: the window limits the repeating options, not the single
             // daily time.
             f.m_EventTimeInMinutes = 540;
             window(f, 10, 11);
         },
         now, At(2024, 3, 6, 9)},
        {"once a day at 1,440 minutes: none", [](F& f) { f.m_EventTimeInMinutes = 1440; }, now,
         kNoScheduleTime},
        {"once a day at a negative time: none", [](F& f) { f.m_EventTimeInMinutes = -1; }, now,
         kNoScheduleTime},
        {"every 0 minutes is every 5",
         [](F& f) {
             // An interval below five minutes counts as five, so the first slot after 14:03 is
             // 14:05.
             f.m_Option = F::kEveryMinutes;
             f.m_EventTimeInMinutes = 0;
         },
         now, At(2024, 3, 5, 14, 5)},
        {"every 4 minutes is every 5",
         [](F& f) {
             // The search starts exactly on the slot 14:05 and yields 14:10: for a repeating
             // option the next time lies strictly after the start. A single daily time differs, as
             // "daily at exactly now" shows.
             f.m_Option = F::kEveryMinutes;
             f.m_EventTimeInMinutes = 4;
         },
         At(2024, 3, 5, 14, 5), At(2024, 3, 5, 14, 10)},
        {"every 1,440 minutes: only midnight",
         [](F& f) {
             // Slots are counted from midnight and begin again each day. With an interval of a
             // whole day the slot at 0:00 is the only one, so the answer is the coming midnight.
             f.m_Option = F::kEveryMinutes;
             f.m_EventTimeInMinutes = 1440;
         },
         now, At(2024, 3, 6)},
        {"every 45 minutes from midnight",
         [](F& f) {
             // 14:03 is minute 843. The 18th multiple of 45 is 810, already passed; the 19th is
             // 855, which is 14:15.
             f.m_Option = F::kEveryMinutes;
             f.m_EventTimeInMinutes = 45;
         },
         now, At(2024, 3, 5, 14, 15)},
        {"hourly at 30 in 9:00-17:00, after 16:00",
         [&](F& f) {
             // The search starts at 16:00, and 16:30 is still inside the window.
             f.m_Option = F::kHourly;
             f.m_EventTimeInMinutes = 30;
             window(f, 9, 17);
         },
         At(2024, 3, 5, 16), At(2024, 3, 5, 16, 30)},
        {"hourly at 30 in 9:00-17:00, after 16:45: 17:30 is out",
         [&](F& f) {
             // The next slot would be 17:30, after the window closes at 17:00. The search goes on
             // to the following day, whose first slot inside the window is 9:30 and not 9:00.
             f.m_Option = F::kHourly;
             f.m_EventTimeInMinutes = 30;
             window(f, 9, 17);
         },
         At(2024, 3, 5, 16, 45), At(2024, 3, 6, 9, 30)},
        {"hourly on the hour: a slot at the window's end is in",
         [&](F& f) {
             // The minute stays at 0, so a slot falls on 17:00 exactly. Both ends of the window
             // belong to it.
             f.m_Option = F::kHourly;
             window(f, 9, 17);
         },
         At(2024, 3, 5, 16, 30), At(2024, 3, 5, 17)},
        {"hourly at 75 minutes is 15 past",
         [](F& f) {
             // The minute past the hour is taken modulo 60: 75 becomes 15, and the next slot after
             // 14:03 is 14:15.
             f.m_Option = F::kHourly;
             f.m_EventTimeInMinutes = 75;
         },
         now, At(2024, 3, 5, 14, 15)},
        {"a window that starts after it ends admits nothing",
         [&](F& f) {
             // A window from 17:00 to 9:00 does not wrap around midnight; no time of day satisfies
             // both ends.
             f.m_Option = F::kHourly;
             window(f, 17, 9);
         },
         now, kNoScheduleTime},
        {"only Tuesdays, the day's last slot passed: next Tuesday",
         [&](F& f) {
             // Bit 0 of the mask is Sunday, so bit 2 is Tuesday. Today is a Tuesday, but at 14:03
             // the last slot, 12:00, has gone, so the search must travel a full week and start
             // again at the window's opening.
             f.m_Option = F::kHourly;
             f.m_EventDay = F::kOnWeekdays;
             f.m_EventDayOfWeek = 1 << 2;
             window(f, 9, 12);
         },
         now, At(2024, 3, 12, 9)},
        {"Monday and Friday at 8:00",
         [](F& f) {
             // From Tuesday the 5th the nearer of the two days is Friday the 8th; 480 minutes is
             // 8:00.
             f.m_EventDay = F::kOnWeekdays;
             f.m_EventDayOfWeek = (1 << 1) | (1 << 5);
             f.m_EventTimeInMinutes = 480;
         },
         now, At(2024, 3, 8, 8)},
        {"no weekday: none",
         [](F& f) {
             // The weekday mask keeps its default of 0, so no day can match and the search has to
             // give up instead of running on.
             f.m_EventDay = F::kOnWeekdays;
             f.m_Option = F::kEveryMinutes;
             f.m_EventTimeInMinutes = 30;
         },
         now, kNoScheduleTime},
        {"Wednesdays, asked a day ahead: that Wednesday",
         [](F& f) {
             // The search begins on Wednesday the 6th at 10:00, not at the clock's Tuesday, so
             // noon of that same Wednesday still counts.
             f.m_EventDay = F::kOnWeekdays;
             f.m_EventDayOfWeek = 1 << 3;
             f.m_EventTimeInMinutes = 720;
         },
         At(2024, 3, 6, 10), At(2024, 3, 6, 12)},
        {"Wednesdays, asked a week back: the Wednesday of that week",
         [](F& f) {
             // The start is Monday 26 February, before the held clock. The answer, the 28th, is in
             // the past as well: results are not pushed forward to the present.
             f.m_EventDay = F::kOnWeekdays;
             f.m_EventDayOfWeek = 1 << 3;
             f.m_EventTimeInMinutes = 720;
         },
         At(2024, 2, 26, 10), At(2024, 2, 28, 12)},
        {"asked 1,000 days or more ahead: 1,000 days after",
         [](F& f) {
             // Any weekday at 1:00 would allow a slot one hour after the start. The start is far
             // more than 1,000 days past the clock, though, and then the answer is that slot moved
             // on by 1,000 days.
             f.m_EventDay = F::kOnWeekdays;
             f.m_EventDayOfWeek = 0x7F;
             f.m_EventTimeInMinutes = 60;
         },
         At(2030, 1, 1), At(2030, 1, 1, 1) + 1000},
        {"the 3rd, passed this month: next month",
         [](F& f) {
             // 9:00 on 3 March has passed by the 5th, so the day is tried again in April.
             f.m_EventDay = F::kOnDayOfMonth;
             f.m_EventDayOfMonth = 3;
             f.m_EventTimeInMinutes = 540;
         },
         now, At(2024, 4, 3, 9)},
        {"the 3rd in December: January",
         [](F& f) {
             // The step from December has to carry into the year as well as the month.
             f.m_EventDay = F::kOnDayOfMonth;
             f.m_EventDayOfMonth = 3;
             f.m_EventTimeInMinutes = 540;
         },
         At(2024, 12, 20), At(2025, 1, 3, 9)},
        {"the 31st asked in April: 31 May",
         [](F& f) {
             // April has no 31st. The month is passed over, and the day is not pulled back to 30
             // April.
             f.m_EventDay = F::kOnDayOfMonth;
             f.m_EventDayOfMonth = 31;
         },
         At(2024, 4, 5), At(2024, 5, 31)},
        {"the 30th asked in February: 30 March, every 6 hours",
         [](F& f) {
             // Even in a leap year February has no 30th. On 30 March the slots every 360 minutes
             // begin at 0:00, so the answer is that midnight.
             f.m_EventDay = F::kOnDayOfMonth;
             f.m_EventDayOfMonth = 30;
             f.m_Option = F::kEveryMinutes;
             f.m_EventTimeInMinutes = 360;
         },
         At(2024, 2, 10), At(2024, 3, 30)},
        {"the 5th, later today every hour",
         [](F& f) {
             // Today is the 5th, so the remaining slots of today are still considered before
             // moving to another month; the first full hour after 14:03 is 15:00.
             f.m_EventDay = F::kOnDayOfMonth;
             f.m_EventDayOfMonth = 5;
             f.m_Option = F::kHourly;
         },
         now, At(2024, 3, 5, 15)},
        {"the 40th: none",
         [](F& f) {
             // No month has a 40th, so a search that simply tried month after month would not end
             // by finding one.
             f.m_EventDay = F::kOnDayOfMonth;
             f.m_EventDayOfMonth = 40;
         },
         now, kNoScheduleTime},
        {"every 30 minutes, 60 offline: the slot exactly 60 after is skipped",
         [](F& f) {
             // Last online at 14:00, with a minimum of 60 minutes offline. The slot at 14:30 is
             // too early, and 15:00 is exactly 60 minutes later, which is not yet enough; 15:30 is
             // the first slot beyond the minimum.
             f.m_Option = F::kEveryMinutes;
             f.m_EventTimeInMinutes = 30;
             f.m_IfOfflineMinumum = true;
             f.m_OfflineMinumumMinutes = 60;
         },
         now, At(2024, 3, 5, 15, 30), At(2024, 3, 5, 14)},
        {"once a day within the offline minimum: a day later",
         [](F& f) {
             // 15:00 is only 60 minutes after the last connection, and 120 are required. With a
             // single slot a day, the next candidate is 15:00 tomorrow.
             f.m_EventTimeInMinutes = 900;
             f.m_IfOfflineMinumum = true;
             f.m_OfflineMinumumMinutes = 120;
         },
         now, At(2024, 3, 6, 15), At(2024, 3, 5, 14)},
        {"once a day outside the offline minimum",
         [](F& f) {
             // The same times with a minimum of 30 minutes: 15:00 is 60 minutes after the last
             // connection, so today's slot stands.
             f.m_EventTimeInMinutes = 900;
             f.m_IfOfflineMinumum = true;
             f.m_OfflineMinumumMinutes = 30;
         },
         now, At(2024, 3, 5, 15), At(2024, 3, 5, 14)},
        {"an unknown option: none", [](F& f) { f.m_Option = 3; }, now, kNoScheduleTime},
        {"an unknown day rule: none", [](F& f) { f.m_EventDay = 4; }, now, kNoScheduleTime},
        {"not a time at all: none", [](F& f) { f.m_Option = F::kHourly; }, std::nan(""),
         kNoScheduleTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSchedule schedule("Timed");
        // The default fields are taken out, changed and put back as one set, so a case names only
        // what differs from a new schedule.
        TScheduleFields fields = schedule.Fields();
        c.set(fields);
        schedule.SetFields(fields);
        EXPECT_EQ(Text(schedule.NextEventTime(c.after, c.lastOnline)), Text(c.want));
    }
}

// Asking for the next time is not a pure question: with option 2 an interval below five is
// replaced in the schedule itself. A caller who reads or saves the field afterwards sees 5 and not
// the value that was set.
TEST_F(ScheduleTest, AShortIntervalIsStoredBackAsFive) {
    for (const std::int32_t interval : {-3, 0, 4}) {
        TSchedule schedule;
        schedule.m_Option = F::kEveryMinutes;
        schedule.m_EventTimeInMinutes = interval;
        schedule.NextEventTime(kNow, 0);
        EXPECT_EQ(schedule.m_EventTimeInMinutes, 5) << interval;
    }
    // The same small number under option 1 is a minute past the hour, where 2 is a proper value,
    // so it must be left alone.
    TSchedule hourly;
    hourly.m_Option = F::kHourly;
    hourly.m_EventTimeInMinutes = 2;
    hourly.NextEventTime(kNow, 0);
    EXPECT_EQ(hourly.m_EventTimeInMinutes, 2) << "only the interval of option 2";
}

TEST_F(ScheduleTest, Descriptions) {
    struct Case {
        std::function<void(F&)> set;
        const char* want;
    };
    // News and POP3 are switched off here because both are on in a new schedule and would add
    // their marks to each expected text.
    const auto days = [](F& f, std::int32_t bits) {
        f.m_EventDay = F::kOnWeekdays;
        f.m_EventDayOfWeek = bits;
        f.m_EnableNews = f.m_EnablePOP3 = false;
        f.m_EventTimeInMinutes = 540;
    };
    // The cases using this helper cover the ordinal endings: 1, 21 and 31 take "st", 22 takes "nd"
    // and 23 "rd", but 11 takes "th" although it ends in 1.
    const auto monthDay = [](F& f, std::int32_t day) {
        f.m_EventDay = F::kOnDayOfMonth;
        f.m_EventDayOfMonth = day;
        f.m_EnableNews = f.m_EnablePOP3 = false;
    };
    // Sunday is bit 0 but is named last: 0x0B has bits 0, 1 and 3 and reads "Monday, Wednesday and
    // Sunday". Six days (0x7E) are abbreviated, and the full week (0x7F) becomes "Daily". Bit 7
    // stands for no day, so 0x80 alone reads "Never". The texts end in "to " because no dial-up
    // name is set.
    const std::vector<Case> cases = {
        {[](F&) {}, "Daily at 00:00:00 (News) (POP3) to "},
        {[](F& f) {
             // 9 * 60 + 5 = 545 minutes, shown as 09:05:00.
             f.m_EventTimeInMinutes = 9 * 60 + 5;
             f.m_RASDialup = "Provider";
         },
         "Daily at 09:05:00 (News) (POP3) to Provider"},
        {[&](F& f) { days(f, 0); }, "Never"},
        {[&](F& f) { days(f, 0x80); }, "Never"},
        {[&](F& f) { days(f, 0x7E); }, "Every Mon, Tue, Wed, Thu, Fri and Sat at 09:00:00 to "},
        {[&](F& f) { days(f, 0x7F); }, "Daily at 09:00:00 to "},
        {[&](F& f) { days(f, 0x06); }, "Every Monday and Tuesday at 09:00:00 to "},
        {[&](F& f) { days(f, 0x01); }, "Every Sunday at 09:00:00 to "},
        {[&](F& f) { days(f, 0x0B); }, "Every Monday, Wednesday and Sunday at 09:00:00 to "},
        {[&](F& f) { monthDay(f, 1); }, "On the 1st of the month at 00:00:00 to "},
        {[&](F& f) { monthDay(f, 2); }, "On the 2nd of the month at 00:00:00 to "},
        {[&](F& f) { monthDay(f, 3); }, "On the 3rd of the month at 00:00:00 to "},
        {[&](F& f) { monthDay(f, 11); }, "On the 11th of the month at 00:00:00 to "},
        {[&](F& f) { monthDay(f, 21); }, "On the 21st of the month at 00:00:00 to "},
        {[&](F& f) { monthDay(f, 22); }, "On the 22nd of the month at 00:00:00 to "},
        {[&](F& f) { monthDay(f, 23); }, "On the 23rd of the month at 00:00:00 to "},
        {[&](F& f) { monthDay(f, 31); }, "On the 31st of the month at 00:00:00 to "},
        {[](F& f) {
             // The text reduces 75 to 15 just as the search for the next time does, so the
             // description and the actual slots agree.
             f.m_Option = F::kHourly;
             f.m_EventTimeInMinutes = 75;
             f.m_EnableNews = false;
         },
         "Daily at 15 mins. past every hour (POP3) to "},
        {[](F& f) {
             f.m_Option = F::kEveryMinutes;
             f.m_EventTimeInMinutes = 45;
             f.m_EnablePOP3 = false;
             f.m_IfMail = true;
         },
         "Daily every 45 minutes (News) (deliver outbound mail) to "},
        {[](F& f) {
             // An unknown option is worded like an interval, although such a schedule has no next
             // time. The interval stays at 3, because describing a schedule does not raise it to
             // five. With both mail conditions set, only the high-priority one is mentioned.
             f.m_Option = 7;
             f.m_EventTimeInMinutes = 3;
             f.m_EnableNews = f.m_EnablePOP3 = false;
             f.m_IfMail = f.m_IfHPMail = true;
         },
         "Daily every 3 minutes (deliver high-priority mail) to "},
        {[](F& f) {
             // An unknown day rule contributes no words, which leaves the text starting with a
             // blank.
             f.m_EventDay = 9;
             f.m_EnableNews = f.m_EnablePOP3 = false;
         },
         " at 00:00:00 to "},
    };
    for (const Case& c : cases) {
        TSchedule schedule;
        TScheduleFields fields = schedule.Fields();
        c.set(fields);
        schedule.SetFields(fields);
        EXPECT_EQ(schedule.GetDescription(nullptr), c.want);
    }
}

// The stored name is used if the list of entries has it. Otherwise the entry from the settings is
// used if the list has that one, and failing both, the first in the list. With an empty list there
// is nothing to check against, and the entry from the settings is taken as it is.
TEST_F(ScheduleConfigTest, TheDialupEntryFallsBackThroughTheConfiguration) {
    struct Case {
        TConfigLines entries;
        const char* entry;
        const char* stored;
        const char* want;
    };
    for (const Case& c : {
             Case{{"A", "B"}, "B", "A", "A"},
             Case{{"A", "B"}, "B", "gone", "B"},
             Case{{"A", "B"}, "gone", "gone too", "A"},
             Case{{"A", "B"}, "B", "", "B"},
             Case{{}, "Z", "A", "Z"},
             Case{{"A"}, "", "a", "A"},
         }) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.entry);
        // The configuration is shared by the cases, so both settings are replaced in each pass.
        Entries(c.entries, c.entry);
        TSchedule schedule("Timed");
        schedule.SetRASDialup(c.stored);
        EXPECT_EQ(schedule.GetRASDialup(&m_config), c.want);
        // Without a configuration no fallback is possible, and the stored name comes back even if
        // it is unknown.
        EXPECT_EQ(schedule.GetRASDialup(nullptr), c.stored) << "no configuration loaded";
        // The fallback happens on reading through GetRASDialup and does not alter the field, so a
        // script still sees what was stored.
        std::string raw;
        ASSERT_TRUE(schedule.GetVariable("rasdialup", raw));
        EXPECT_EQ(raw, c.stored) << "scripts read the stored name";
        schedule.m_EnableNews = schedule.m_EnablePOP3 = false;
        EXPECT_EQ(schedule.GetDescription(&m_config),
                  std::string("Daily at 00:00:00 to ") + c.want);
        // CreateCopy is where the fallback becomes permanent: the copy's own field holds the
        // resolved name. Id and name are kept, so the copy still stands for the same schedule.
        const TSchedule copy = TSchedule::CreateCopy(&schedule, &m_config);
        EXPECT_EQ(copy.m_RASDialup, c.want);
        EXPECT_EQ(copy.m_Id, schedule.m_Id);
        EXPECT_EQ(copy.m_Name, "Timed");
    }
}

// A null source gives zeroed fields, not those of a new schedule, which would be active with an
// idle time of 120, three retries and a window ending at 23:59.
TEST_F(ScheduleTest, ACopyOfNothingIsZeroed) {
    const TSchedule copy = TSchedule::CreateCopy(nullptr, nullptr);
    EXPECT_EQ(copy.m_Id, 0);
    EXPECT_FALSE(copy.m_Active);
    EXPECT_FALSE(copy.m_EnableNews);
    EXPECT_EQ(copy.m_IdleTime, 0);
    EXPECT_EQ(copy.m_Retries, 0);
    EXPECT_EQ(copy.m_BoundEnd, 0.0);
    EXPECT_EQ(copy.m_EventDay, 0);
    EXPECT_EQ(copy.m_Name, "");
}

// ---- INI forms ----------------------------------------------------------------------------------

class ScheduleINITest : public ScheduleConfigTest {
protected:
    std::string File() const { return m_folder.Path() + "/export.ini"; }
    // Makes a new object on each call, so a test that reads after writing works from the file and
    // not from values kept in memory.
    std::unique_ptr<TConfigINI> Ini() { return std::make_unique<TConfigINI>(File()); }
    void WriteFile(const std::string& text) { platform::WriteFileAtomic(File(), text); }
    std::string ReadFile() const { return platform::ReadWholeFile(File()); }
    testsupport::TTempFolder m_folder{"vorlix-schedini"};
};

TEST_F(ScheduleINITest, AScheduleComesBackFromItsSection) {
    Entries({"Provider", "Backup"}, "Backup");
    TSchedule schedule("Timed");
    schedule.m_Option = F::kHourly;
    schedule.m_EventTimeInMinutes = 30;
    schedule.m_Bounded = true;
    schedule.m_BoundStart = EncodeTime(9, 0, 0, 0);
    schedule.m_BoundEnd = EncodeTime(17, 0, 0, 0);
    schedule.m_EventDay = F::kOnWeekdays;
    schedule.m_EventDayOfWeek = 0x3E;
    // Not among the entries set above, so saving resolves it to "Backup"; the checks below expect
    // that name in the file.
    schedule.m_RASDialup = "Unknown";
    schedule.m_IfOfflineMinumum = true;
    schedule.m_OfflineMinumumMinutes = 45;
    schedule.m_IdleTime = -300;
    schedule.m_EnableNews = false;
    {
        // The writing object is gone at the end of this block, and UpdateFile has put its contents
        // on disk before the file is read.
        auto ini = Ini();
        schedule.SaveToINI("Schedule1", *ini, &m_config);
        ini->UpdateFile();
    }
    const std::string text = ReadFile();
    // One joined text instead of single keys, so the order of the keys is checked too. The weekday
    // mask 0x3E appears in decimal as 62, and a bare time of day carries 30/12/1899, the date of
    // day number zero.
    for (const char* line :
         {"[Schedule1]\r\nActive=1\r\nEventDay=2\r\nEventDayOfWeek=62\r\nEventDayOfMonth=1\r\n"
          "EventTimeInMinutes=30\r\nOption=1\r\nBounded=1\r\nBoundStart=30/12/1899 09:00:00\r\n"
          "BoundEnd=30/12/1899 17:00:00\r\nRASDialup=Backup\r\nAutoCorrect=0\r\nRetries=3\r\n"
          "IfMail=0\r\nIfHPMail=0\r\nIfOfflineMinumum=1\r\nOfflineMinumumMinutes=45\r\n"
          "EnablePOP3=1\r\nEnableNews=0\r\nIdleTime=-300\r\nForceTime=900\r\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    auto ini = Ini();
    const TSchedule back = TSchedule::CreateFromINI("Schedule1", *ini);
    const auto want = ItemImages(schedule, TSchedule::StreamItems());
    const auto got = ItemImages(back, TSchedule::StreamItems());
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].first);
        // The one field that differs by design between the schedule in memory and its section.
        if (want[i].first == "RASDialup")
            EXPECT_EQ(back.m_RASDialup, "Backup") << "written resolved";
        else
            EXPECT_EQ(want[i].second, got[i].second);
    }
    // The section holds neither name nor id. The caller has to set the name, and the schedule read
    // back is a new one with an id of its own.
    EXPECT_EQ(back.m_Name, "");
    EXPECT_NE(back.m_Id, schedule.m_Id);
    EXPECT_EQ(Text(back.m_BoundEnd), "Sat 30/12/1899 17:00:00");
}

TEST_F(ScheduleINITest, OldSectionsAndOldReleases) {
    struct Case {
        const char* what;
        const char* version;
        std::int32_t idle;
        std::int32_t force;
    };
    // The section carries both forms at once: IdleTime in seconds, and IdleMinutes with
    // ForceMinutes in minutes. The version decides which is read. In the old form 2 and 20 minutes
    // become 120 and 1200 seconds; in the new form IdleTime gives 50, and ForceTime, being absent,
    // gives 0.
    const std::string section = "[Dial]\r\nActive=0\r\nOption=2\r\nEventTimeInMinutes=abc\r\n"
                                "IdleTime=50\r\nIdleMinutes=2\r\nForceMinutes=20\r\n\r\n";
    // Within 0.93 the release decides: f4.8 and a missing release use minutes, f4.9 and g1 use
    // seconds. For 0.94 the release no longer matters, although f1 would sort before f4.8. A file
    // with no version at all is read in the new form.
    for (const Case& c : {
             Case{"0.93 f4.8", "[Version]\r\nVersion=0.93\r\nRelease=f4.8\r\n", 120, 1200},
             Case{"0.93 without a release", "[Version]\r\nVersion=0.93\r\n", 120, 1200},
             Case{"0.93 f4.9", "[Version]\r\nVersion=0.93\r\nRelease=f4.9\r\n", 50, 0},
             Case{"0.93 g1", "[Version]\r\nVersion=0.93\r\nRelease=g1\r\n", 50, 0},
             Case{"0.94 f1", "[Version]\r\nVersion=0.94\r\nRelease=f1\r\n", 50, 0},
             Case{"no version", "", 50, 0},
         }) {
        SCOPED_TRACE(c.what);
        WriteFile(std::string(c.version) + section);
        auto ini = Ini();
        const TSchedule s = TSchedule::CreateFromINI("Dial", *ini);
        EXPECT_EQ(s.m_IdleTime, c.idle);
        EXPECT_EQ(s.m_ForceTime, c.force);
        EXPECT_FALSE(s.m_Active);
        EXPECT_EQ(s.m_Option, 2);
        EXPECT_EQ(s.m_EventTimeInMinutes, 0) << "a number that is none keeps the zero";
        EXPECT_EQ(s.m_Retries, 0) << "a missing key keeps the zero";
        EXPECT_EQ(s.m_BoundEnd, 0.0);
        EXPECT_EQ(s.m_RASDialup, "");
    }
}

TEST_F(ScheduleINITest, EventsInTheirKeyOrder) {
    TScheduleEvent event;
    event.m_Event = TScheduleEvent::kAnnually;
    // 2031 has no 29 February. The event is written and read back as it stands; whether a date
    // exists is decided when the next occurrence is sought.
    event.m_Day = 29;
    event.m_Month = 2;
    event.m_Year = 2031;
    event.m_Hour = 7;
    event.m_Minute = 45;
    event.m_DaysOfWeek = 5;
    {
        auto ini = Ini();
        event.SaveToINI("Event1", *ini);
        ini->UpdateFile();
    }
    // DaysOfWeek stands between Day and Year, and Year comes before Month, so the order cannot be
    // guessed from the date.
    EXPECT_NE(ReadFile().find("[Event1]\r\nActive=1\r\nEvent=6\r\nDay=29\r\nDaysOfWeek=5\r\n"
                              "Year=2031\r\nMonth=2\r\nHour=7\r\nMinute=45\r\n"),
              std::string::npos)
        << ReadFile();
    auto ini = Ini();
    const TScheduleEvent back = TScheduleEvent::CreateFromINI("Event1", *ini);
    EXPECT_EQ(ItemImages(back, TScheduleEvent::StreamItems()),
              ItemImages(event, TScheduleEvent::StreamItems()));

    WriteFile("[Old]\r\nActive=0\r\nEvent=3\r\nHour=6\r\n");
    auto old = Ini();
    // The section lacks the date keys. A new event would take today's date from the clock, which
    // would make an incomplete section look like a complete one.
    const TScheduleEvent partial = TScheduleEvent::CreateFromINI("Old", *old);
    EXPECT_FALSE(partial.m_Active);
    EXPECT_EQ(partial.m_Event, 3);
    EXPECT_EQ(partial.m_Hour, 6);
    EXPECT_EQ(partial.m_Year, 0) << "reading starts from a zeroed event";
    EXPECT_EQ(partial.m_Day, 0);
}

// ---- Calendar events ----------------------------------------------------------------------------

TScheduleEvent Event(std::int32_t kind, std::int32_t hour, std::int32_t minute,
                     std::int32_t day = 0, std::int32_t month = 0, std::int32_t year = 0,
                     std::int32_t days = 0) {
    // A new event already carries today's date, so the fields are all assigned, zeros included.
    // Otherwise a case that leaves out the day or year would silently use the clock's. The active
    // flag is left on.
    TScheduleEvent e;
    e.m_Event = kind;
    e.m_Hour = hour;
    e.m_Minute = minute;
    e.m_Day = day;
    e.m_Month = month;
    e.m_Year = year;
    e.m_DaysOfWeek = days;
    return e;
}

// The date comes from the clock held at 5 March 2024, while the time stays at 0:00. An unedited
// new event therefore lies in the past for the rest of the day.
TEST_F(ScheduleTest, ANewEventIsOnceToday) {
    const TScheduleEvent e;
    EXPECT_TRUE(e.m_Active);
    EXPECT_EQ(e.m_Event, TScheduleEvent::kOnce);
    EXPECT_EQ(std::tie(e.m_Year, e.m_Month, e.m_Day, e.m_Hour, e.m_Minute, e.m_DaysOfWeek),
              std::make_tuple(2024, 3, 5, 0, 0, 0));
    const TScheduleEvent copy(e);
    EXPECT_EQ(ItemImages(copy, TScheduleEvent::StreamItems()),
              ItemImages(e, TScheduleEvent::StreamItems()));
}

TEST_F(ScheduleTest, NextOccurrences) {
    using E = TScheduleEvent;
    struct Case {
        const char* what;
        // The date fields a kind does not use are zero here, so these cases also show that it does
        // not look at them.
        TScheduleEvent event;
        TDateTime after;
        TDateTime want;
    };
    // A start that falls exactly on the event is treated differently by kind: a single event is
    // over and a daily one moves to the next day, while monthly and annual events return that very
    // moment. Weekday masks count from Sunday as bit 0, so 0x22 is Monday and Friday.
    const std::vector<Case> cases = {
        {"once, later", Event(E::kOnce, 9, 30, 1, 4, 2024), kNow, At(2024, 4, 1, 9, 30)},
        {"once, passed", Event(E::kOnce, 9, 30, 1, 3, 2024), kNow, kNoOccurrence},
        {"once, exactly now", Event(E::kOnce, 14, 3, 5, 3, 2024), kNow, kNoOccurrence},
        {"once on 30 February", Event(E::kOnce, 9, 0, 30, 2, 2025), kNow, kNoOccurrence},
        {"hourly at 15, after 23:20", Event(E::kHourly, 0, 15), At(2024, 3, 5, 23, 20),
         At(2024, 3, 6, 0, 15)},
        {"hourly at 15, after 23:10", Event(E::kHourly, 0, 15), At(2024, 3, 5, 23, 10),
         At(2024, 3, 5, 23, 15)},
        {"hourly at 15, after 31 December 23:50", Event(E::kHourly, 0, 15),
         At(2024, 12, 31, 23, 50), At(2025, 1, 1, 0, 15)},
        {"daily at 10:00 after the 30th 11:00", Event(E::kDaily, 10, 0), At(2024, 1, 30, 11),
         At(2024, 1, 31, 10)},
        {"daily at 10:00 after 30 April 11:00", Event(E::kDaily, 10, 0), At(2024, 4, 30, 11),
         At(2024, 5, 1, 10)},
        {"daily at exactly after: the next day", Event(E::kDaily, 10, 0), At(2024, 4, 30, 10),
         At(2024, 5, 1, 10)},
        {"weekly Mondays 9:00 after Monday 10:00", Event(E::kWeekly, 9, 0, 0, 0, 0, 1 << 1),
         At(2024, 3, 4, 10), At(2024, 3, 11, 9)},
        {"weekly Mondays 9:00 after Monday 8:00", Event(E::kWeekly, 9, 0, 0, 0, 0, 1 << 1),
         At(2024, 3, 4, 8), At(2024, 3, 4, 9)},
        {"weekly Monday and Friday after Wednesday", Event(E::kWeekly, 9, 0, 0, 0, 0, 0x22),
         At(2024, 3, 6), At(2024, 3, 8, 9)},
        {"weekly without a day", Event(E::kWeekly, 9, 0), kNow, kNoOccurrence},
        {"monthly 15th 8:00 after 20 January", Event(E::kMonthly, 8, 0, 15), At(2024, 1, 20),
         At(2024, 2, 15, 8)},
        {"monthly 31st asked in April", Event(E::kMonthly, 8, 0, 31), At(2024, 4, 10),
         At(2024, 5, 31, 8)},
        {"monthly 31st after 31 January 9:00", Event(E::kMonthly, 8, 0, 31), At(2024, 1, 31, 9),
         At(2024, 3, 31, 8)},
        {"monthly 30th after February", Event(E::kMonthly, 8, 0, 30), At(2023, 2, 10),
         At(2023, 3, 30, 8)},
        {"monthly 15th in December", Event(E::kMonthly, 8, 0, 15), At(2024, 12, 20),
         At(2025, 1, 15, 8)},
        {"monthly at exactly after", Event(E::kMonthly, 8, 0, 15), At(2024, 1, 15, 8),
         At(2024, 1, 15, 8)},
        {"monthly on the 32nd", Event(E::kMonthly, 8, 0, 32), kNow, kNoOccurrence},
        {"annually 1 March after 2 March 1998", Event(E::kAnnually, 0, 0, 1, 3), At(1998, 3, 2),
         At(1999, 3, 1)},
        {"annually at exactly after", Event(E::kAnnually, 6, 0, 1, 3), At(1998, 3, 1, 6),
         At(1998, 3, 1, 6)},
        {"annually 29 February after 1 March 2024", Event(E::kAnnually, 0, 0, 29, 2),
         At(2024, 3, 1), At(2028, 2, 29)},
        {"annually 29 February from 2097", Event(E::kAnnually, 0, 0, 29, 2), At(2097, 1, 1),
         At(2104, 2, 29)},
        {"annually 31 April", Event(E::kAnnually, 0, 0, 31, 4), kNow, kNoOccurrence},
        {"annually in month 13", Event(E::kAnnually, 0, 0, 1, 13), kNow, kNoOccurrence},
        {"daily at 24:00", Event(E::kDaily, 24, 0), kNow, kNoOccurrence},
        {"hourly at 60 past", Event(E::kHourly, 0, 60), kNow, kNoOccurrence},
        {"kind 7", Event(7, 0, 0), kNow, kNoOccurrence},
        {"not a time at all", Event(E::kDaily, 1, 0), std::nan(""), kNoOccurrence},
    };
    // Dates that do not exist are passed over, not shifted: the 31st after 31 January is 31 March,
    // and 29 February from 2097 is found in 2104, because 2100 is no leap year. Where no such date
    // can come, as with 31 April or the 32nd, the search has to end without a result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Text(c.event.NextOccurrence(c.after)), Text(c.want));
    }
}

TEST_F(ScheduleTest, EventDescriptions) {
    using E = TScheduleEvent;
    struct Case {
        TScheduleEvent event;
        const char* want;
    };
    // Event texts differ from schedule texts: the time has no seconds, and weekdays are
    // abbreviated and start with Sunday, so 0x09 (bits 0 and 3) reads "Sun, Wed".
    for (const Case& c : {
             Case{Event(E::kOnce, 14, 3, 5, 3, 2024), "Once on Tue Mar 5, 2024 at 14:03"},
             Case{Event(E::kOnce, 9, 0, 1, 1, 1989), ""},
             Case{Event(E::kOnce, 9, 0, 30, 2, 2025), ""},
             Case{Event(E::kHourly, 0, 5), "Hourly at 5 minute(s) past the hour"},
             Case{Event(E::kDaily, 10, 0), "Daily at 10:00"},
             Case{Event(E::kDaily, 25, 0), ""},
             Case{Event(E::kWeekly, 9, 5, 0, 0, 0, 0x09), "Every Sun, Wed at 09:05"},
             Case{Event(E::kMonthly, 8, 0, 21), "Every 21st of the month at 08:00"},
             Case{Event(E::kMonthly, 8, 0, 12), "Every 12th of the month at 08:00"},
             Case{Event(E::kAnnually, 0, 0, 1, 1), "Annually on the 1st of January at 00:00"},
             Case{Event(E::kAnnually, 18, 30, 22, 12), "Annually on the 22nd of December at 18:30"},
             Case{Event(E::kAnnually, 0, 0, 1, 0), ""},
             Case{Event(0, 0, 0), ""},
         }) {
        // An event whose kind, time or date is not usable has an empty description instead of a
        // partly filled sentence.
        EXPECT_EQ(c.event.GetDescription(), c.want);
    }
}

// ---- Fields by name -----------------------------------------------------------------------------

TEST_F(ScheduleTest, FieldsByName) {
    struct Case {
        // Upper and lower case do not matter. The names are those scripts use, not those of the
        // fields: "ifofflineminimum" works, while the field's own spelling, "ifofflineminumum", is
        // unknown and changes nothing.
        const char* name;
        // For a flag, "1" means true, while "true" and "yes" clear it. The option is written by
        // word, and a word or number it does not know leaves it as it was. Window times need two
        // digits for the hour: "9:30:00" is not taken, and neither is the impossible "25:00:00".
        const char* written;
        // Gives a write something to change or to leave alone. Clearing Wednesday in a full mask,
        // for instance, must turn 0x7F into 0x77 and not into zero.
        std::function<void(F&)> before; // the schedule before the write
        std::function<bool(const F&)> check;
        const char* read; // nullptr: nothing is read
    };
    // The inner function copies the value, because the parameter is gone by the time the case
    // runs.
    const auto option = [](std::int32_t value) { return [value](F& f) { f.m_Option = value; }; };
    const auto none = [](F&) {};
    // The three forms of the event time write only under their own option: ".once" under 0,
    // ".past" under 1 and ".every" under 2. Reading has no such condition. ".once" rounds to the
    // minute, so 10:30:40 is stored as 631 and reads back as 10:31:00; ".past" reduces 75 to 15;
    // and a text that is not a time, such as "ab:30:00", is ignored.
    const std::vector<Case> cases = {
        {"active", "0", none, [](const F& f) { return !f.m_Active; }, "0"},
        {"ACTIVE", "true", none, [](const F& f) { return !f.m_Active; }, "0"},
        {"Active", "1", none, [](const F& f) { return f.m_Active; }, "1"},
        {"option", "EveryXMinutes", none, [](const F& f) { return f.m_Option == 2; },
         "everyxminutes"},
        {"option", "MINUTESPASTHOUR", none, [](const F& f) { return f.m_Option == 1; },
         "minutespasthour"},
        {"option", "specifictime", option(2), [](const F& f) { return f.m_Option == 0; },
         "specifictime"},
        {"option", "sometimes", option(1), [](const F& f) { return f.m_Option == 1; },
         "minutespasthour"},
        {"option", "1", option(5), [](const F& f) { return f.m_Option == 5; }, nullptr},
        {"bounded", "1", none, [](const F& f) { return f.m_Bounded; }, "1"},
        {"boundstart", "09:30:15", none,
         [](const F& f) { return f.m_BoundStart == EncodeTime(9, 30, 15, 0); }, "09:30:15"},
        {"boundstart", "9:30:00", none, [](const F& f) { return f.m_BoundStart == 0.0; },
         "00:00:00"},
        {"boundend", "25:00:00", none,
         [](const F& f) { return f.m_BoundEnd == F::kDefaultBoundEnd; }, "23:59:00"},
        {"eventday", "3", none, [](const F& f) { return f.m_EventDay == 3; }, "3"},
        {"eventday", "three", none, [](const F& f) { return f.m_EventDay == 0; }, "0"},
        {"eventdayofweek", "42", none, [](const F& f) { return f.m_EventDayOfWeek == 42; }, "42"},
        {"eventdayofweek.wed", "1", none, [](const F& f) { return f.m_EventDayOfWeek == 8; }, "1"},
        {"eventdayofweek.wed", "0", [](F& f) { f.m_EventDayOfWeek = 0x7F; },
         [](const F& f) { return f.m_EventDayOfWeek == 0x77; }, "0"},
        {"eventdayofweek.sun", "yes", [](F& f) { f.m_EventDayOfWeek = 1; },
         [](const F& f) { return f.m_EventDayOfWeek == 0; }, "0"},
        {"eventdayofweek.SAT", "1", none, [](const F& f) { return f.m_EventDayOfWeek == 64; }, "1"},
        {"eventdayofmonth", "21", none, [](const F& f) { return f.m_EventDayOfMonth == 21; }, "21"},
        {"eventtimeinminutes", "12abc", none,
         [](const F& f) { return f.m_EventTimeInMinutes == 0; }, "0"},
        {"eventtimeinminutes", "-7", none, [](const F& f) { return f.m_EventTimeInMinutes == -7; },
         "-7"},
        {"eventtimeinminutes.once", "10:30:40", none,
         [](const F& f) { return f.m_EventTimeInMinutes == 631; }, "10:31:00"},
        {"eventtimeinminutes.once", "ab:30:00", [](F& f) { f.m_EventTimeInMinutes = 90; },
         [](const F& f) { return f.m_EventTimeInMinutes == 90; }, "01:30:00"},
        {"eventtimeinminutes.once", "10:30:00", option(1),
         [](const F& f) { return f.m_EventTimeInMinutes == 0; }, "00:00:00"},
        {"eventtimeinminutes.past", "75", option(1),
         [](const F& f) { return f.m_EventTimeInMinutes == 15; }, "15"},
        {"eventtimeinminutes.past", "75", option(0),
         [](const F& f) { return f.m_EventTimeInMinutes == 0; }, "0"},
        {"eventtimeinminutes.every", "45", option(2),
         [](const F& f) { return f.m_EventTimeInMinutes == 45; }, "45"},
        {"eventtimeinminutes.every", "45", option(1),
         [](const F& f) { return f.m_EventTimeInMinutes == 0; }, "0"},
        {"rasdialup", "Provider", none, [](const F& f) { return f.m_RASDialup == "Provider"; },
         "Provider"},
        {"autocorrect", "1", none, [](const F& f) { return f.m_AutoCorrect; }, "1"},
        {"retries", "7", none, [](const F& f) { return f.m_Retries == 7; }, "7"},
        {"ifmail", "1", none, [](const F& f) { return f.m_IfMail; }, "1"},
        {"ifhpmail", "1", none, [](const F& f) { return f.m_IfHPMail; }, "1"},
        {"ifofflineminimum", "1", none, [](const F& f) { return f.m_IfOfflineMinumum; }, "1"},
        {"offlineminimumminutes", "90", none,
         [](const F& f) { return f.m_OfflineMinumumMinutes == 90; }, "90"},
        {"ifofflineminumum", "1", none, [](const F& f) { return !f.m_IfOfflineMinumum; }, nullptr},
        {"enablepop3", "0", none, [](const F& f) { return !f.m_EnablePOP3; }, "0"},
        {"enablenews", "0", none, [](const F& f) { return !f.m_EnableNews; }, "0"},
        {"idletime", "-300", none, [](const F& f) { return f.m_IdleTime == -300; }, "-300"},
        {"forcetime", "600", none, [](const F& f) { return f.m_ForceTime == 600; }, "600"},
        {"nosuchfield", "1", none, [](const F&) { return true; }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.written);
        TSchedule schedule("Timed");
        TScheduleFields fields = schedule.Fields();
        c.before(fields);
        schedule.SetFields(fields);
        schedule.SetVariable(c.name, c.written);
        EXPECT_TRUE(c.check(schedule.Fields()));
        // A marker that no field returns, to show that a failed read leaves the caller's string
        // alone.
        std::string value = "untouched";
        EXPECT_EQ(schedule.GetVariable(c.name, value), c.read != nullptr);
        EXPECT_EQ(value, c.read != nullptr ? c.read : "untouched");
    }
}

TEST_F(ScheduleTest, AnImpossibleOnceTimeFailsTheWriteAndChangesNothing) {
    // These have the form of a time, but one part is just past its range. Unlike "ab:30:00", which
    // is ignored, they raise an error. A new schedule has option 0, so the write does reach the
    // conversion.
    for (const char* text : {"24:00:00", "10:60:00", "10:00:60"}) {
        SCOPED_TRACE(text);
        TSchedule schedule;
        schedule.m_EventTimeInMinutes = 90;
        EXPECT_THROW(schedule.SetVariable("eventtimeinminutes.once", text), EConvertError);
        // The conversion fails before anything is assigned, so the earlier 90 minutes remain.
        EXPECT_EQ(schedule.m_EventTimeInMinutes, 90);
    }
}

// ---- List rows, the dialog's hook, threads ------------------------------------------------------

struct TRecordedRow : TScheduleListRow {
    // The starting values are none that a filled row would have, so a setter that is not called
    // shows up.
    int image = -1;
    std::string caption;
    TSchedule* data = nullptr;
    void SetImageIndex(int value) override { image = value; }
    void SetCaption(const std::string& value) override { caption = value; }
    void SetData(TSchedule* value) override { data = value; }
};

TEST_F(ScheduleTest, AListRowShowsTheSchedule) {
    TSchedule schedule("Timed");
    schedule.m_RASDialup = "Provider";
    // The image index runs against the flag: 0 for an active schedule and 1 for an inactive one.
    for (const bool active : {true, false}) {
        schedule.m_Active = active;
        TRecordedRow row;
        schedule.FillListItem(row, nullptr);
        EXPECT_EQ(row.image, active ? 0 : 1);
        EXPECT_EQ(row.caption, "Daily at 00:00:00 (News) (POP3) to Provider");
        // The row gets the address of the schedule itself and not a copy, so the schedule has to
        // outlive the row.
        EXPECT_EQ(row.data, &schedule);
    }
}

// The installed function captures nothing and reports what it was given through these two
// variables.
TSchedule* g_edited = nullptr;
bool g_editedFull = false;

TEST_F(ScheduleTest, EditOpensTheInstalledDialog) {
    TSchedule schedule("Automatic");
    // Holds only while no dialog is installed, which is why the hook is taken out again further
    // down: it belongs to the process and not to this schedule.
    EXPECT_FALSE(schedule.Edit(true)) << "no dialog installed";
    SetScheduleEditor([](TSchedule& s, bool full) {
        g_edited = &s;
        g_editedFull = full;
        // Stands for the user's change in the dialog. It is made on the caller's schedule
        // directly, so it is visible there as soon as Edit returns.
        s.m_Retries = 9;
        return true;
    });
    EXPECT_TRUE(schedule.Edit(false));
    SetScheduleEditor(nullptr);
    EXPECT_EQ(g_edited, &schedule);
    EXPECT_FALSE(g_editedFull);
    EXPECT_EQ(schedule.m_Retries, 9);
}

// Copies, descriptions and plans read whole schedules while a script thread writes fields: every
// copy holds one of the states written, never a mix.
TEST_F(ScheduleTest, ReadersSeeWholeSchedules) {
    auto schedule = std::make_shared<TSchedule>("Timed");
    // The starting values are already one of the two states the writer produces, so a copy taken
    // before its first write passes the check as well.
    schedule->m_RASDialup = "y";
    schedule->m_Retries = 1;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i) {
            const bool odd = i % 2 == 1;
            // Reading the set, changing it and putting it back are separate steps. That works here
            // with a single writer of these two fields; a second one could have its change
            // overwritten in between.
            TScheduleFields f = schedule->Fields();
            // The two names differ greatly in length, so a copy taken in the middle of an
            // assignment would not go unnoticed. The length also tells the reader which retry
            // count belongs to it.
            f.m_RASDialup = odd ? std::string(100, 'x') : "y";
            f.m_Retries = odd ? 100 : 1;
            schedule->SetFields(f);
            // The option is changed in a second step, so a copy may pair the new name with the
            // previous option. The reader therefore compares just the name and the retries, which
            // are set together.
            schedule->SetVariable("option", odd ? "everyxminutes" : "specifictime");
        }
        stop = true;
    });
    int reads = 0;
    // The second condition guarantees one pass even if the writer has finished before this thread
    // gets here.
    while (!stop || reads == 0) {
        // The copy is taken once, and both values are checked on it. Reading them one after the
        // other from the shared schedule could mix two states without any error in the class.
        // NextEventTime below may also store a short interval back, so this thread is not purely a
        // reader.
        const TSchedule copy(*schedule);
        const bool longName = copy.m_RASDialup.size() == 100;
        EXPECT_EQ(copy.m_Retries, longName ? 100 : 1);
        (void)schedule->GetDescription(nullptr);
        (void)schedule->NextEventTime(kNow, 0);
        ++reads;
    }
    // The writer uses the local variables by reference, so it must have ended before they go out
    // of scope; destroying a thread that has not been joined would also terminate the program.
    writer.join();
}

} // namespace
} // namespace vorlix::storage
