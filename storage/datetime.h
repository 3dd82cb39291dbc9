// datetime.h - the date-time value of the system and its basic operations: TDateTime is a
// day count from 30 December 1899 with the time of day as the fraction (one minute is
// 1/1440). Encoding, decoding, the day of the week, "now" in local time (from the platform
// clock, so tests can move it) and formatting with the class library's patterns in the C
// locale ("/" and ":" as the date and time separators, English names).
//
// Negative values keep the class library's convention: the whole part is the day, the
// fraction's absolute value the time. Encoding an impossible date or time throws
// EConvertError; so does decoding a value outside years 1 to 9999 (or not a number).
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlix::storage {

using TDateTime = double;

// The class library's conversion error.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr double kMinutesPerDay = 1440.0;
constexpr double kSecondsPerDay = 86400.0;
// TDateTime of 1 January 1970.
constexpr double kUnixDateDelta = 25569.0;

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime value);
bool IsLeapYear(int year);

// A time point as a TDateTime of the same time scale (no zone applied), and back (held
// within the years 1678 to 2262, the time point's range).
TDateTime TimePointToDateTime(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime value);

// Local time now, and today at midnight, from the platform clock and the zone in force.
TDateTime Now();
TDateTime Date();

// The C locale's names and default formats.
extern const char* const kShortDayNames[7];    // "Sun".."Sat"
extern const char* const kLongDayNames[7];     // "Sunday".."Saturday"
extern const char* const kShortMonthNames[12]; // "Jan".."Dec"
extern const char* const kLongMonthNames[12];  // "January".."December"
constexpr const char* kShortDateFormat = "dd/mm/yyyy";
constexpr const char* kLongDateFormat = "d mmmm yyyy";
constexpr const char* kShortTimeFormat = "hh:nn";
constexpr const char* kLongTimeFormat = "hh:nn:ss";

// The class library's date-time patterns, letters in either case: d dd ddd dddd (day, short
// and long day name), ddddd and dddddd (short and long date format), m mm mmm mmmm (month;
// minutes right after h/hh, a ":" between them allowed), yy yyyy, h hh, n nn, s ss, z zzz,
// t tt (short and long time format), c (short date and long time), am/pm a/p ampm, "/" and
// ":" (the separators), text in double or single quotes as it stands; any other character as
// it stands.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

} // namespace vorlix::storage
