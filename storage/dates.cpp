// dates.cpp - date and time helpers.
#include "storage/dates.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "platform/clock.h"
#include "storage/misc.h"

namespace vorlix::storage {
namespace {

// The class library's Copy: count characters from the 1-based position, fewer at the end.
std::string_view Copy(std::string_view text, std::size_t position, std::size_t count) {
    // Position 0 would wrap around in position - 1, and a start well past the end would make
    // substr throw. The parsers rely on the empty result: a missing part then counts as not a
    // number.
    if (position < 1 || position > text.size())
        return std::string_view();
    return text.substr(position - 1, count);
}

struct LocalFormats {
    std::mutex lock;
    std::string date = kShortDateFormat;
    std::string time = kLongTimeFormat;
};

LocalFormats& Formats() {
    // Created on first use, with initialisation that the language makes thread-safe; the mutex
    // inside guards the strings after that.
    static LocalFormats formats;
    return formats;
}

} // namespace

TDateTime NowUTC() {
    return TimePointToDateTime(platform::NowUtc());
}

int LocalOffsetMinutesAtUTC(TDateTime utc) {
    // Whole minutes only: 19800 seconds give 330, and leftover seconds are dropped.
    return static_cast<int>(platform::LocalOffsetSeconds(DateTimeToTimePoint(utc)) / 60);
}

TDateTime UTCToLocal(TDateTime utc) {
    // A TDateTime counts days, so an offset of 60 minutes adds 60/1440 of a day.
    return utc + LocalOffsetMinutesAtUTC(utc) / kMinutesPerDay;
}

TDateTime LocalToUTC(TDateTime local) {
    // The offset is that of the UTC instant sought: guess with the offset at the local value
    // read as UTC, then correct once (enough across a daylight-saving change).
    TDateTime utc = local - LocalOffsetMinutesAtUTC(local) / kMinutesPerDay;
    // Take a zone going from +60 to +120 minutes at 01:00 UTC. Local 01:30 that day is first
    // guessed with +120 as 23:30 the day before; the offset there is +60, which gives the right
    // 00:30.
    utc = local - LocalOffsetMinutesAtUTC(utc) / kMinutesPerDay;
    return utc;
}

// The offset is only printed, not applied: the caller must pass a time already shifted by it.
std::string FormatInternetDate(TDateTime local, int offsetMinutes) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(local, year, month, day);
    DecodeTime(local, hour, minute, second, msec);
    const int b = std::abs(offsetMinutes);
    char buffer[64];
    // The sign is printed on its own, so the digits come from the absolute value: 330 gives 0, 5,
    // 33 % 6 = 3 and 0, that is "+0530". The name tables start at index 0 while weekdays and
    // months start at 1.
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %d %02d:%02d:%02d %c%d%d%d%d",
                  kShortDayNames[DayOfWeek(local) - 1], day, kShortMonthNames[month - 1], year,
                  hour, minute, second, offsetMinutes >= 0 ? '+' : '-', b / 600, (b / 60) % 10,
                  (b / 10) % 6, b % 10);
    return buffer;
}

std::string InternetDateNow() {
    // The clock is read once, so the time and its offset belong to the same instant.
    const auto now = platform::NowUtc();
    const int offset = static_cast<int>(platform::LocalOffsetSeconds(now) / 60);
    return FormatInternetDate(TimePointToDateTime(now) + offset / kMinutesPerDay, offset);
}

void SetLocalFormats(std::string dateFormat, std::string timeFormat) {
    LocalFormats& f = Formats();
    std::lock_guard guard(f.lock);
    f.date = std::move(dateFormat);
    f.time = std::move(timeFormat);
}

std::string LocalDateFormat() {
    LocalFormats& f = Formats();
    std::lock_guard guard(f.lock);
    // The copy for the caller is made while the lock is held, so a later SetLocalFormats cannot
    // disturb it.
    return f.date;
}

std::string LocalTimeFormat() {
    LocalFormats& f = Formats();
    std::lock_guard guard(f.lock);
    return f.time;
}

bool IsValidDisplayDate(TDateTime value) {
    // A date still at its initial 0.0 lies below the range, so the checked formatters show it as
    // empty. The upper limit moves with the clock.
    return std::isfinite(value) && value >= EncodeDate(1990, 1, 1) && value <= Now() + 5000.0;
}

std::string FormatLocalDate(TDateTime value) {
    return IsValidDisplayDate(value) ? FormatDateTime(LocalDateFormat(), value) : std::string();
}

std::string FormatLocalTime(TDateTime value) {
    return IsValidDisplayDate(value) ? FormatDateTime(LocalTimeFormat(), value) : std::string();
}

std::string FormatLocalDateTime(TDateTime value) {
    if (!IsValidDisplayDate(value))
        return std::string();
    return FormatDateTime(LocalDateFormat(), value) + " " +
           FormatDateTime(LocalTimeFormat(), value);
}

std::string FormatValidDateTime(std::string_view pattern, TDateTime value) {
    return IsValidDisplayDate(value) ? FormatDateTime(pattern, value) : std::string();
}

std::string FormatDateTimeDMY(TDateTime value) {
    return FormatValidDateTime("dd/mm/yyyy hh:nn:ss", value);
}

std::string FormatDateDMY(TDateTime value) {
    return FormatDateTime("dd/mm/yyyy", value);
}

std::string FormatTimeHMS(TDateTime value) {
    // Without a range test a bare time of day works too: 0.5 gives "12:00:00".
    return FormatDateTime("hh:nn:ss", value);
}

TDateTime ParseDateDMY(std::string_view text, TDateTime defaultValue) {
    const int day = StrToIntDef(Copy(text, 1, 2), 0);
    const int month = StrToIntDef(Copy(text, 4, 2), 0);
    const int year = StrToIntDef(Copy(text, 7, 4), 0);
    // 0 can mark a bad part because no day, month or year here is 0. The separators are not looked
    // at, so "05.03.2024" reads like "05/03/2024", but "5/3/2024" shifts the positions and gives
    // the default.
    if (day == 0 || month == 0 || year == 0)
        return defaultValue;
    return EncodeDate(year, month, day);
}

TDateTime ParseTimeHMS(std::string_view text, TDateTime defaultValue) {
    // Here -1 marks a bad part, since 0 is a valid hour, minute or second. All three are needed:
    // "14:30" has no seconds and gives the default.
    const int hour = StrToIntDef(Copy(text, 1, 2), -1);
    const int minute = StrToIntDef(Copy(text, 4, 2), -1);
    const int second = StrToIntDef(Copy(text, 7, 2), -1);
    if (hour < 0 || minute < 0 || second < 0)
        return defaultValue;
    return EncodeTime(hour, minute, second, 0);
}

TDateTime ParseDateTimeDMY(std::string_view text, TDateTime defaultValue) {
    const int day = StrToIntDef(Copy(text, 1, 2), 0);
    const int month = StrToIntDef(Copy(text, 4, 2), 0);
    const int year = StrToIntDef(Copy(text, 7, 4), 0);
    // The checks of ParseDateDMY are repeated because its default could not be told from a parsed
    // date, and a time would then be added to it.
    if (day == 0 || month == 0 || year == 0)
        return defaultValue;
    const TDateTime date = EncodeDate(year, month, day);
    // Only the fraction is the time of day. It is made positive because a negative date-time such
    // as -1.25 still means a quarter of a day; a value that is not finite counts as midnight.
    const double defaultTime =
        std::isfinite(defaultValue) ? std::fabs(defaultValue - std::trunc(defaultValue)) : 0.0;
    return date + ParseTimeHMS(Copy(text, 12, 8), defaultTime);
}

std::string ShortDateRelative(TDateTime value) {
    std::string result;
    try {
        if (!IsValidDisplayDate(value))
            return result;
        int y = 0, m = 0, d = 0, ty = 0, tm = 0, td = 0;
        DecodeDate(value, y, m, d);
        DecodeDate(Now(), ty, tm, td);
        // The year is compared first, so 31 December seen on 1 January gets the form with the
        // year. The day is compared only once year and month agree.
        if (y != ty)
            result = FormatDateTime("mmm d, yyyy", value);
        else if (m != tm)
            result = FormatDateTime("ddd, mmm d", value);
        else if (d == td)
            result = FormatDateTime("hh:nn:ss", value);
        else
            result = FormatDateTime("ddd d, hh:nn", value);
    } catch (const std::exception& e) {
        LogStorageException(e.what(), "ShortDateRelative");
        // A failure is logged and shown as an empty text, so callers need no handler of their own
        // for it.
        result.clear();
    }
    return result;
}

std::string MinDateRelative(TDateTime value) {
    try {
        // Dropping the fractions compares the day numbers alone. Both results use the fixed
        // default formats, not those set by SetLocalFormats, and no display range is tested.
        if (std::trunc(value) == std::trunc(Now()))
            return FormatDateTime(kLongTimeFormat, value);
        return FormatDateTime(kShortDateFormat, value);
    } catch (const std::exception& e) {
        LogStorageException(e.what(), "MinDateRelative");
        return std::string();
    }
}

} // namespace vorlix::storage
