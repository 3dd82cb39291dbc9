// datetime.cpp - the date-time value: encoding, decoding, now, formatting.
#include "storage/datetime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"
#include "platform/stringlist.h"

namespace vorlix::storage {
namespace {

// Converts between calendar fields, day-count values, clock time points and text. Encoding checks
// the fields and turns a civil date into a day number, or a time into a fraction of a day. The
// decoders and DayOfWeek go through Split, which rejects values out of range and rounds once to
// the millisecond, so the date, the time and the weekday of one value agree. FormatDateTime
// decodes the value first and then walks the pattern, calling itself for the tokens that stand for
// a default format.
constexpr std::int64_t kMSecsPerDay = 86400000;
// TDateTime values of 1 January 0001 and 31 December 9999.
constexpr double kMinDateTime = -693593.0;
constexpr double kMaxDateTime = 2958466.0;

// Days from 1 January 1970 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The computation runs on years that begin in March, so January and February count to the year
    // before and a leap day falls at the very end, where it shifts no other month.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The term (153 * mp + 2) / 5 gives the days before a month counted from March, because five
    // months in a row there have 153 days: March gives 0, April 31, May 61.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the count from 1 March of year 0 to 1 January
    // 1970. For that date era is 4, yoe 369 and doy 306, so doe is 135080 and 584388 + 135080 -
    // 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March years and 400-year eras.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Division truncates toward zero, so a negative day number is moved down first; doe then stays
    // within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, while without it 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February go back to the civil year they were taken from.
    year = static_cast<int>(y + (month <= 2));
}

// The value as whole days from 30 December 1899 and milliseconds of the day, rounded to the
// millisecond.
void Split(TDateTime value, std::int64_t& days, std::int64_t& msecs) {
    // A NaN fails both range comparisons, so it needs its own test. The range also keeps the
    // product below well inside 64 bits.
    if (!std::isfinite(value) || value < kMinDateTime || value >= kMaxDateTime)
        throw EConvertError("Invalid date-time value");
    // Rounding comes before the split so that it can carry into the day: 1.9999999999 becomes
    // 172800000 ms, which is day 2 at 00:00 and not day 1 at 24:00.
    const auto total = static_cast<std::int64_t>(std::nearbyint(value * kMSecsPerDay));
    // Truncation toward zero fits the rule for negative values: -1.25 is -108000000 ms, which
    // gives day -1 and 21600000 ms, or 06:00. Flooring would give day -2. Between -1 and 1 the
    // sign has no effect, so -0.25 reads like 0.25.
    days = total / kMSecsPerDay;
    msecs = (total < 0 ? -total : total) % kMSecsPerDay;
}

} // namespace

// Starts at Sunday because the formatter indexes it with DayOfWeek minus one.
const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[12] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it is used as an index into kDays. On failure result keeps
    // its old value.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    const int last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > last)
        return false;
    // The result is a whole number, so it means midnight. A time is added to it only for day 0 and
    // later; for a negative day it has to be subtracted, since -1 + 0.25 = -0.75 reads as day 0 at
    // 18:00.
    result = static_cast<double>(
                 DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
             kUnixDateDelta;
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    // The result is at least 0 and below 1: 18:00 gives 0.75, and 23:59:59.999 gives 86399999 /
    // 86400000.
    result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r = 0;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError("Invalid argument to date encode");
    return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    TDateTime r = 0;
    if (!TryEncodeTime(hour, minute, second, msec, r))
        throw EConvertError("Invalid argument to time encode");
    return r;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    std::int64_t days = 0;
    std::int64_t msecs = 0;
    // Split throws before any output is written, so the caller's variables are unchanged on
    // failure.
    Split(value, days, msecs);
    CivilFromDays(days - static_cast<std::int64_t>(kUnixDateDelta), year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
    std::int64_t days = 0;
    std::int64_t msecs = 0;
    Split(value, days, msecs);
    // Peels the units off from the smallest up: 45296789 leaves 789 ms, then 45296 s leaves 56,
    // then 754 min leaves 34, and 12 hours remain.
    msec = static_cast<int>(msecs % 1000);
    msecs /= 1000;
    second = static_cast<int>(msecs % 60);
    msecs /= 60;
    minute = static_cast<int>(msecs % 60);
    hour = static_cast<int>(msecs / 60);
}

int DayOfWeek(TDateTime value) {
    std::int64_t days = 0;
    std::int64_t msecs = 0;
    Split(value, days, msecs);
    // 30 December 1899 was a Saturday.
    const std::int64_t r = ((days + 6) % 7 + 7) % 7;
    // The remainder is made non-negative first, as % keeps the sign of a negative day. Day 0 gives
    // 6 and so 7, Saturday; day -7 gives -1, then 6, and 7 again.
    return static_cast<int>(r) + 1;
}

TDateTime TimePointToDateTime(std::chrono::system_clock::time_point tp) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count();
    return static_cast<double>(us) / (kSecondsPerDay * 1e6) + kUnixDateDelta;
}

std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime value) {
    // The clock's range (nanoseconds in 64 bits) ends in the years 1677 and 2262: values
    // beyond it, and values that are not numbers, are held at its ends.
    constexpr double kLimitUs = 9.2e15;
    double us = (value - kUnixDateDelta) * kSecondsPerDay * 1e6;
    // Clamping lets a NaN through and rounding one to an integer has no defined result, so it
    // becomes the epoch, 1 January 1970.
    if (std::isnan(us))
        us = 0;
    // 9.2e15 microseconds are 9.2e18 nanoseconds, just under the 64-bit limit of about 9.22e18, so
    // the conversion below can't overflow. Infinities end up at the limits too.
    us = std::clamp(us, -kLimitUs, kLimitUs);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(static_cast<std::int64_t>(std::llround(us)))));
}

TDateTime Now() {
    const auto tp = platform::NowUtc();
    // The offset is asked for the same instant that is converted, so a change of offset between
    // two clock readings can't mix them.
    return TimePointToDateTime(tp) + platform::LocalOffsetSeconds(tp) / kSecondsPerDay;
}

TDateTime Date() {
    return std::floor(Now());
}

// ---- FormatDateTime ----------------------------------------------------------------------

namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Whether the text has the word at the position, ignoring case.
bool HasWordAt(std::string_view text, std::size_t at, std::string_view word) {
    // The length test comes first because substr throws when the position is past the end.
    return at <= text.size() && platform::StartsText(text.substr(at), word);
}

struct Fields {
    int year, month, day, hour, minute, second, msec, dayOfWeek;
};

void AppendNumber(std::string& out, int value, int digits) {
    char buffer[16];
    // The width is a minimum, not a cut: 7 with two digits gives "07", but 123 with one digit
    // gives "123".
    std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
    out += buffer;
}

void AppendFormat(std::string& out, std::string_view f, const Fields& v, TDateTime value,
                  int level) {
    // Ends the recursion if a default format ever refers to itself through c, t or ddddd. The
    // caller's pattern is level 0.
    if (level > 2)
        return;
    // Tells whether an "m" field means minutes. It is local to one call, so an hour printed by a
    // nested "t" doesn't turn a following "mm" into minutes.
    char lastToken = ' ';
    std::size_t i = 0;
    while (i < f.size()) {
        const std::size_t start = i;
        char token = Upper(f[i++]);
        // Consumes the rest of a run of the same letter in either case and returns its full
        // length, the first letter included. A case that doesn't call it handles one character
        // only.
        auto count = [&]() {
            while (i < f.size() && Upper(f[i]) == token)
                ++i;
            return static_cast<int>(i - start);
        };
        switch (token) {
        case 'Y': {
            const int n = count();
            if (n <= 2)
                AppendNumber(out, v.year % 100, 2);
            else
                AppendNumber(out, v.year, 4);
            break;
        }
        case 'M': {
            const int n = count();
            // The run length doubles as the minimum width, so March prints as "3" or "03". The
            // hour context counts only here; "mmm" and longer are month names even after an hour.
            if (n <= 2)
                AppendNumber(out, lastToken == 'H' ? v.minute : v.month, n);
            else if (n == 3)
                out += kShortMonthNames[v.month - 1];
            else
                out += kLongMonthNames[v.month - 1];
            break;
        }
        case 'D': {
            const int n = count();
            if (n <= 2)
                AppendNumber(out, v.day, n);
            else if (n == 3)
                out += kShortDayNames[v.dayOfWeek - 1];
            else if (n == 4)
                out += kLongDayNames[v.dayOfWeek - 1];
            else if (n == 5)
                AppendFormat(out, kShortDateFormat, v, value, level + 1);
            else
                AppendFormat(out, kLongDateFormat, v, value, level + 1);
            break;
        }
        case 'H': {
            const int n = count();
            // A 12-hour clock when an am/pm marker follows before the next hour field.
            bool twelve = false;
            bool quoted = false;
            char quote = 0;
            // Looks ahead without moving i. Quoted text is skipped, so h "a/p" stays on the
            // 24-hour clock. Only this pattern is searched: in "t am/pm" the hour comes from the
            // nested format, which has no marker, and stays 24-hour.
            for (std::size_t p = i; p < f.size(); ++p) {
                const char c = f[p];
                if (quoted) {
                    if (c == quote)
                        quoted = false;
                    continue;
                }
                if (c == '"' || c == '\'') {
                    quoted = true;
                    quote = c;
                    continue;
                }
                if (Upper(c) == 'H')
                    break;
                if (HasWordAt(f, p, "am/pm") || HasWordAt(f, p, "a/p") || HasWordAt(f, p, "ampm")) {
                    twelve = true;
                    break;
                }
            }
            int hour = v.hour;
            if (twelve) {
                // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1.
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            AppendNumber(out, hour, n > 2 ? 2 : n);
            break;
        }
        case 'N': {
            const int n = count();
            AppendNumber(out, v.minute, n > 2 ? 2 : n);
            break;
        }
        case 'S': {
            const int n = count();
            AppendNumber(out, v.second, n > 2 ? 2 : n);
            break;
        }
        case 'Z': {
            const int n = count();
            AppendNumber(out, v.msec, n == 1 ? 1 : 3);
            break;
        }
        case 'T': {
            const int n = count();
            AppendFormat(out, n == 1 ? kShortTimeFormat : kLongTimeFormat, v, value, level + 1);
            break;
        }
        case 'C': {
            count();
            AppendFormat(out, kShortDateFormat, v, value, level + 1);
            // At exact midnight only the date is printed, with no trailing space.
            if (v.hour != 0 || v.minute != 0 || v.second != 0 || v.msec != 0) {
                out += ' ';
                AppendFormat(out, kLongTimeFormat, v, value, level + 1);
            }
            break;
        }
        case 'A': {
            const std::size_t at = start;
            if (HasWordAt(f, at, "am/pm")) {
                // The marker is copied from the pattern, so its letter case is kept: at 15:00
                // "am/pm" gives "pm" and "AM/PM" gives "PM". The form "ampm" below prints capitals
                // in either case.
                out.append(f.substr(v.hour >= 12 ? at + 3 : at, 2));
                i = at + 5;
            } else if (HasWordAt(f, at, "a/p")) {
                out += f[v.hour >= 12 ? at + 2 : at];
                i = at + 3;
            } else if (HasWordAt(f, at, "ampm")) {
                out += v.hour >= 12 ? "PM" : "AM";
                i = at + 4;
            } else {
                out += f[at];
            }
            break;
        }
        case '/':
            out += '/';
            break;
        case ':':
            out += ':';
            break;
        case '"':
        case '\'': {
            const char quote = f[start];
            // Without a closing quote the text runs to the end of the pattern.
            while (i < f.size() && f[i] != quote)
                out += f[i++];
            if (i < f.size())
                ++i;
            break;
        }
        default:
            // Uses the pattern's own character, because token has been put in upper case.
            out += f[start];
            break;
        }
        // "hh:mm" reads as hours and minutes: the time separator keeps the hour field last.
        if (token != ' ' && token != ':')
            lastToken = token;
    }
}

} // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    // A value out of range throws here, before any text is built.
    Fields v{};
    DecodeDate(value, v.year, v.month, v.day);
    DecodeTime(value, v.hour, v.minute, v.second, v.msec);
    v.dayOfWeek = DayOfWeek(value);
    std::string out;
    AppendFormat(out, pattern, v, value, 0);
    return out;
}

} // namespace vorlix::storage
