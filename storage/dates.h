// dates.h - the server's date and time helpers: universal time and the local offset, the
// Internet mail date for headers (English names), the local display formats shown to the
// administrator, and the fixed "dd/mm/yyyy hh:nn:ss" form in which INI files, system-variable
// texts, report files and dialogs write date-times and read them back by character position.
//
// Conversions between local time and UTC use the zone offset in force at the date converted
// (so a summer date converts with summer time whatever today is). The valid display range is
// 1 January 1990 00:00 up to local now plus 5,000 days; the range-checked formatters give an
// empty text outside it. All functions may run on any thread; the two local format settings
// are swapped whole under a lock.
#pragma once

#include <string>
#include <string_view>

#include "storage/datetime.h"

namespace vorlix::storage {

// The current time as UTC.
TDateTime NowUTC();
TDateTime LocalToUTC(TDateTime local);
TDateTime UTCToLocal(TDateTime utc);
// The zone offset east of Greenwich, in minutes, in force at a UTC date-time.
int LocalOffsetMinutesAtUTC(TDateTime utc);

// "Tue, 05 Mar 2024 14:03:00 +0100": the current local time with its zone ("+0000" at UTC).
std::string InternetDateNow();
// The same form for a local date-time and its offset east of Greenwich in minutes.
std::string FormatInternetDate(TDateTime local, int offsetMinutes);

// The local date and time formats of the display (settings LocalDateFormat and
// LocalTimeFormat); defaults: the C locale's short date "dd/mm/yyyy" and long time "hh:nn:ss".
void SetLocalFormats(std::string dateFormat, std::string timeFormat);
std::string LocalDateFormat();
std::string LocalTimeFormat();

// Inside the valid display range.
bool IsValidDisplayDate(TDateTime value);

// Empty outside the valid display range.
std::string FormatLocalDate(TDateTime value);
std::string FormatLocalTime(TDateTime value);
std::string FormatLocalDateTime(TDateTime value);
std::string FormatValidDateTime(std::string_view pattern, TDateTime value);
std::string FormatDateTimeDMY(TDateTime value); // "dd/mm/yyyy hh:nn:ss"
// No range test.
std::string FormatDateDMY(TDateTime value); // "dd/mm/yyyy"
std::string FormatTimeHMS(TDateTime value); // "hh:nn:ss"

// By character position: day 1-2, month 4-5, year 7-10 (each 0 when not a number); the
// default when any is 0. Throws EConvertError for a date that does not exist.
TDateTime ParseDateDMY(std::string_view text, TDateTime defaultValue);
// Hours 1-2, minutes 4-5, seconds 7-8 (each -1 when not a number); the default when any is
// -1. Throws EConvertError for a time that does not exist (hour 25).
TDateTime ParseTimeHMS(std::string_view text, TDateTime defaultValue);
// The date as ParseDateDMY (the default when a part is 0) plus the time of characters 12-19.
// When the time part is not a number, the default's time of day is taken (midnight for 0).
TDateTime ParseDateTimeDMY(std::string_view text, TDateTime defaultValue);

// Relative to today: "mmm d, yyyy" in another year, "ddd, mmm d" in another month,
// "hh:nn:ss" today, "ddd d, hh:nn" otherwise; empty outside the valid display range.
std::string ShortDateRelative(TDateTime value);
// Today: the long time format; otherwise the short date format.
std::string MinDateRelative(TDateTime value);

} // namespace vorlix::storage
