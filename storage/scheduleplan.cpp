// scheduleplan.cpp - when dial-up schedules and calendar events fire next, and their one-line
// descriptions. Nothing here fails: a date or time that cannot be formed is skipped, or gives
// "none" (kNoScheduleTime, kNoOccurrence) and an empty description.
//
// Times of day and spans are compared in whole milliseconds, so that a slot exactly at the end
// of the window, or exactly the offline minimum after the last time online, is judged by the
// clock and not by the rounding of the day fractions.
#include "storage/configschedule.h"

#include "storage/dates.h"
#include "storage/misc.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace vorlix::storage {

namespace {

// Works out the next firing time of a schedule or an event from a given moment, and builds their
// descriptions. Dates are day counts with the time of day as fraction, so a candidate is date plus
// time. PlanSchedule takes one daily time or a list of slots, lets NextDayMatch find the day for
// each and keeps the earliest that qualifies; PlanEvent handles each kind of event on its own.
// NextEventTime and NextOccurrence wrap the planners and turn EConvertError into the "none" value.
constexpr double kMillisecondsPerDay = 86400000.0;
constexpr std::int64_t kMillisecondsPerMinute = 60000;
// Months tried for a day of the month: every day 1..31 occurs within a year.
constexpr int kMonthsToTry = 13;
// Years tried for a day of the year: 29 February occurs at least every eighth year.
constexpr int kYearsToTry = 9;

std::int64_t Milliseconds(TDateTime days) {
    return std::llround(days * kMillisecondsPerDay);
}

// The time of day of a date-time (the fraction's size, as the class library keeps it).
std::int64_t TimeOfDayMilliseconds(TDateTime value) {
    // For -1.25 the truncated part is -1 and the distance from it 0.25, which is 06:00 or
    // 21,600,000 ms; without fabs the time would come out negative.
    return Milliseconds(std::fabs(value - std::trunc(value)));
}

TDateTime DateOf(TDateTime value) {
    return std::trunc(value);
}

// 0 Sunday .. 6 Saturday.
int WeekdayOf(TDateTime value) {
    return DayOfWeek(value) - 1;
}

void NextMonth(int& year, int& month) {
    if (++month > 12) {
        month = 1;
        ++year;
    }
}

// ---- Schedules --------------------------------------------------------------------------------

// The day rule of a schedule: the first date-time at time of day t that the rule admits,
// counted from the date of `after`.
TDateTime NextDayMatch(const TScheduleFields& f, TDateTime t, TDateTime after) {
    // Whether a match exactly at `after` counts depends on the rule: the daily and day-of-month
    // rules return it, the weekday rule moves on. The slot loop in PlanSchedule therefore tests
    // for a strictly later time itself.
    const TDateTime date = DateOf(after);
    switch (f.m_EventDay) {
    case TScheduleFields::kEveryDay: {
        TDateTime d = date + t;
        if (d < after)
            d += 1;
        return d;
    }
    case TScheduleFields::kOnWeekdays: {
        // A moment 1,000 days or more ahead is planned 1,000 days after its date.
        const bool farAhead = after - Now() >= 1000;
        const int weekday = WeekdayOf(after);
        TDateTime best = kNoScheduleTime;
        for (int w = 0; w < 7; ++w) {
            if ((f.m_EventDayOfWeek & (1 << w)) == 0)
                continue;
            // Days ahead to weekday w, 0 to 6: from a Friday (5) to Monday (1) it is (1 - 5 + 7) %
            // 7 = 3. The added 7 keeps the remainder from going negative.
            const int k = farAhead ? 1000 : (w - weekday + 7) % 7;
            TDateTime d = date + k + t;
            // In the normal case this can only hit k = 0, today's weekday with its time already
            // reached; the next one is a week later.
            if (d <= after)
                d += 7;
            if (d > after && d < best)
                best = d;
        }
        return best;
    }
    case TScheduleFields::kOnDayOfMonth: {
        int year = 0, month = 0, day = 0;
        DecodeDate(after, year, month, day);
        // The search starts in the month of `after` and skips months without that day: for day 31
        // and 10 April, 31 April cannot be formed and 31 May is returned.
        for (int i = 0; i < kMonthsToTry; ++i, NextMonth(year, month)) {
            TDateTime d = 0;
            if (TryEncodeDate(year, month, f.m_EventDayOfMonth, d) && d + t >= after)
                return d + t;
        }
        return kNoScheduleTime;
    }
    default:
        return kNoScheduleTime;
    }
}

TDateTime PlanSchedule(const TScheduleFields& f, TDateTime after, TDateTime lastOnline) {
    if (!std::isfinite(after) || !std::isfinite(lastOnline))
        return kNoScheduleTime;
    const std::int64_t offlineMinimum = f.m_OfflineMinumumMinutes * kMillisecondsPerMinute;
    const auto offlineFor = [lastOnline](TDateTime d) { return Milliseconds(d - lastOnline); };

    if (f.m_Option == TScheduleFields::kOnceADay) {
        if (f.m_EventTimeInMinutes < 0 || f.m_EventTimeInMinutes >= 1440)
            return kNoScheduleTime;
        const TDateTime t = f.m_EventTimeInMinutes / 1440.0;
        TDateTime d = NextDayMatch(f, t, after);
        // One retry from a day later, whose result is not tested again. Under the daily rule, with
        // a 240 minute minimum, last online at 23:00 and a 02:00 event asked for at 01:00, 180
        // minutes is too short and the event moves to 02:00 a day later. Exactly 240 minutes would
        // pass here.
        if (f.m_IfOfflineMinumum && offlineFor(d) < offlineMinimum)
            d = NextDayMatch(f, t, after + 1);
        return d;
    }
    std::vector<std::int64_t> slots; // minutes after midnight
    if (f.m_Option == TScheduleFields::kEveryMinutes) {
        const std::int64_t interval = f.m_EventTimeInMinutes;
        // The interval must be above zero or this loop would not end; NextEventTime raises a short
        // one to kMinimumInterval first. Slots restart at midnight: with 50 minutes the last is
        // 1400 (23:20), 40 minutes before the next day's first.
        for (std::int64_t minutes = 0; minutes < 1440; minutes += interval)
            slots.push_back(minutes);
    } else if (f.m_Option == TScheduleFields::kHourly) {
        // Brings any stored value into 0..59: 75 gives 15, and -15 gives 45, where a single %
        // would leave it negative.
        const std::int32_t past = ((f.m_EventTimeInMinutes % 60) + 60) % 60;
        for (std::int64_t hour = 0; hour < 24; ++hour)
            slots.push_back(hour * 60 + past);
    } else {
        return kNoScheduleTime;
    }
    const std::int64_t windowStart = TimeOfDayMilliseconds(f.m_BoundStart);
    const std::int64_t windowEnd = TimeOfDayMilliseconds(f.m_BoundEnd);
    TDateTime best = kNoScheduleTime;
    for (const std::int64_t minutes : slots) {
        const std::int64_t at = minutes * kMillisecondsPerMinute;
        // Both ends of the window belong to it: a window closing at 18:00 keeps the slot at minute
        // 1080, since both are 64,800,000 ms.
        if (f.m_Bounded && (at < windowStart || at > windowEnd))
            continue;
        // A slot already passed today rolls to the next admitted day while a later one still fits
        // today: at 10:10 under the daily rule, 10:00 gives tomorrow, 10:30 gives today and wins.
        const TDateTime d = NextDayMatch(f, static_cast<double>(minutes) / 1440.0, after);
        // Unlike the once-a-day test, a slot exactly at the minimum is skipped here; a later slot
        // may still qualify.
        if (f.m_IfOfflineMinumum && offlineFor(d) <= offlineMinimum)
            continue;
        if (d > after && d < best)
            best = d;
    }
    return best;
}

// "st" for 1, 21 and 31, "nd" for 2 and 22, "rd" for 3 and 23, "th" for the others.
std::string DayOfMonthSuffix(std::int32_t day) {
    switch (day) {
    case 1:
    case 21:
    case 31:
        return "st";
    case 2:
    case 22:
        return "nd";
    case 3:
    case 23:
        return "rd";
    default:
        return "th";
    }
}

// The day part; empty when the weekday rule has no weekday.
std::string ScheduleDayText(const TScheduleFields& f) {
    switch (f.m_EventDay) {
    case TScheduleFields::kEveryDay:
        return "Daily";
    case TScheduleFields::kOnWeekdays: {
        // Monday first, Sunday last.
        std::vector<std::string> names;
        for (int i = 1; i <= 7; ++i) {
            const int w = i % 7;
            if ((f.m_EventDayOfWeek & (1 << w)) != 0)
                names.emplace_back(kLongDayNames[w]);
        }
        if (names.empty())
            return {};
        if (names.size() == 7)
            return "Daily";
        // Four or more names are cut to three letters; the loop then adds the middle names and the
        // last is joined by "and", as in "Every Mon, Tue, Wed and Thu".
        if (names.size() > 3)
            for (std::string& name : names)
                name.resize(3);
        std::string text = "Every " + names.front();
        for (std::size_t i = 1; i + 1 < names.size(); ++i)
            text += ", " + names[i];
        if (names.size() > 1)
            text += " and " + names.back();
        return text;
    }
    case TScheduleFields::kOnDayOfMonth:
        return "On the " + std::to_string(f.m_EventDayOfMonth) +
               DayOfMonthSuffix(f.m_EventDayOfMonth) + " of the month";
    default:
        return {};
    }
}

// ---- Events -----------------------------------------------------------------------------------

// The event's time of day; false when it cannot be formed.
bool EventTime(std::int32_t hour, std::int32_t minute, TDateTime& time) {
    return TryEncodeTime(hour, minute, 0, 0, time);
}

TDateTime PlanEvent(const TScheduleEvent& e, TDateTime after) {
    if (!std::isfinite(after))
        return kNoOccurrence;
    const TDateTime date = DateOf(after);
    TDateTime time = 0;
    switch (e.m_Event) {
    case TScheduleEvent::kOnce: {
        TDateTime day = 0;
        if (!TryEncodeDate(e.m_Year, e.m_Month, e.m_Day, day) ||
            !EventTime(e.m_Hour, e.m_Minute, time))
            return kNoOccurrence;
        // An event that is due exactly now or lies in the past has no further occurrence, whereas
        // monthly and annual events accept a moment equal to `after`.
        return day + time > after ? day + time : kNoOccurrence;
    }
    case TScheduleEvent::kHourly:
        for (int hour = 0; hour < 24; ++hour) {
            if (!EventTime(hour, e.m_Minute, time))
                return kNoOccurrence;
            if (date + time > after)
                return date + time;
        }
        // Reached when the day's last slot has passed: minute 15 asked for at 23:40 gives 00:15 on
        // the next day. The result needs no check because the same call with hour 0 succeeded at
        // the start of the loop.
        EventTime(0, e.m_Minute, time);
        return date + 1 + time;
    case TScheduleEvent::kDaily:
        if (!EventTime(e.m_Hour, e.m_Minute, time))
            return kNoOccurrence;
        return date + time > after ? date + time : date + 1 + time;
    case TScheduleEvent::kWeekly: {
        if (!EventTime(e.m_Hour, e.m_Minute, time))
            return kNoOccurrence;
        const int weekday = WeekdayOf(after);
        TDateTime best = kNoOccurrence;
        for (int w = 0; w < 7; ++w) {
            if ((e.m_DaysOfWeek & (1 << w)) == 0)
                continue;
            TDateTime c = date + (w - weekday + 7) % 7 + time;
            // The extra week matters only for today's weekday when its time has passed. On
            // Wednesday at 10:00, for Monday and Wednesday at 09:00, Monday comes five days on,
            // Wednesday moves to seven, and Monday is kept.
            if (!(c > after && c < best))
                c += 7;
            if (c > after && c < best)
                best = c;
        }
        return best;
    }
    case TScheduleEvent::kMonthly: {
        if (!EventTime(e.m_Hour, e.m_Minute, time))
            return kNoOccurrence;
        int year = 0, month = 0, day = 0;
        DecodeDate(after, year, month, day);
        for (int i = 0; i < kMonthsToTry; ++i, NextMonth(year, month)) {
            TDateTime c = 0;
            if (TryEncodeDate(year, month, e.m_Day, c) && c + time >= after)
                return c + time;
        }
        return kNoOccurrence;
    }
    case TScheduleEvent::kAnnually: {
        if (!EventTime(e.m_Hour, e.m_Minute, time))
            return kNoOccurrence;
        int year = 0, month = 0, day = 0;
        DecodeDate(after, year, month, day);
        // Nine tries cover the longest leap year gap: from 1 March 2096 the next 29 February is in
        // 2104, at i = 8, because 2100 is no leap year.
        for (int i = 0; i < kYearsToTry; ++i) {
            TDateTime c = 0;
            if (TryEncodeDate(year + i, e.m_Month, e.m_Day, c) && c + time >= after)
                return c + time;
        }
        return kNoOccurrence;
    }
    default:
        return kNoOccurrence;
    }
}

} // namespace

// ---- TSchedule ----------------------------------------------------------------------------------

TDateTime TSchedule::NextEventTime(TDateTime after, TDateTime lastOnline) {
    TScheduleFields fields;
    {
        // The raised interval is written back to the record, so the lock covers both the change
        // and the copy; planning then runs on the copy without holding it.
        std::lock_guard lock(m_Lock);
        if (m_Option == kEveryMinutes && m_EventTimeInMinutes < kMinimumInterval)
            m_EventTimeInMinutes = kMinimumInterval;
        fields = *this;
    }
    try {
        return PlanSchedule(fields, after, lastOnline);
    } catch (const EConvertError&) {
        // A moment outside the calendar (years 1 to 9999) has no next time.
        return kNoScheduleTime;
    }
}

std::string TSchedule::GetDescription(const TConfig* config) const {
    const TScheduleFields f = Fields();
    if (f.m_EventDay == kOnWeekdays && (f.m_EventDayOfWeek & 0x7F) == 0)
        return "Never";
    const std::string day = ScheduleDayText(f);
    std::string text;
    if (f.m_Option == kHourly) {
        text = day + " at " + std::to_string(((f.m_EventTimeInMinutes % 60) + 60) % 60) +
               " mins. past every hour";
    } else if (f.m_Option != kOnceADay) {
        text = day + " every " + std::to_string(f.m_EventTimeInMinutes) + " minutes";
    } else {
        std::string time;
        try {
            time = FormatDateTime(kLongTimeFormat, f.m_EventTimeInMinutes / 1440.0);
        } catch (const EConvertError&) {
        }
        text = day + " at " + time;
    }
    if (f.m_EnableNews)
        text += " (News)";
    if (f.m_EnablePOP3)
        text += " (POP3)";
    if (f.m_IfHPMail)
        text += " (deliver high-priority mail)";
    else if (f.m_IfMail)
        text += " (deliver outbound mail)";
    return text + " to " + ResolveRASDialup(f, config);
}

// ---- TScheduleEvent -----------------------------------------------------------------------------

TDateTime TScheduleEvent::NextOccurrence(TDateTime after) const {
    try {
        return PlanEvent(*this, after);
    } catch (const EConvertError&) {
        return kNoOccurrence;
    }
}

std::string TScheduleEvent::GetDescription() const {
    TDateTime time = 0;
    // Answered before EventTime, since an hourly event does not use m_Hour and a bad hour must not
    // empty its text.
    if (m_Event == kHourly)
        return "Hourly at " + std::to_string(m_Minute) + " minute(s) past the hour";
    if (m_Event < kOnce || m_Event > kAnnually || !EventTime(m_Hour, m_Minute, time))
        return {};
    try {
        switch (m_Event) {
        case kOnce: {
            TDateTime day = 0;
            if (!TryEncodeDate(m_Year, m_Month, m_Day, day))
                return {};
            return FormatValidDateTime("\"Once on\" ddd mmm d, yyyy \"at\" hh:nn", day + time);
        }
        case kDaily:
            return FormatDateTime("\"Daily at\" hh:nn", time);
        case kWeekly: {
            std::string days;
            for (int w = 0; w < 7; ++w) {
                if ((m_DaysOfWeek & (1 << w)) != 0)
                    days += (days.empty() ? "" : ", ") + std::string(kShortDayNames[w]);
            }
            return "Every " + days + " at " + FormatDateTime("hh:nn", time);
        }
        case kMonthly:
            return "Every " + std::to_string(m_Day) + OrdinalSuffix(m_Day) + " of the month at " +
                   FormatDateTime("hh:nn", time);
        default: // kAnnually
            // The month was not checked until now, and it indexes kLongMonthNames, so a value
            // outside 1 to 12 must stop here.
            if (m_Month < 1 || m_Month > 12)
                return {};
            return "Annually on the " + std::to_string(m_Day) + OrdinalSuffix(m_Day) + " of " +
                   kLongMonthNames[m_Month - 1] + " at " + FormatDateTime("hh:nn", time);
        }
    } catch (const EConvertError&) {
        return {};
    }
}

} // namespace vorlix::storage
