// datefuncs.cpp - built-in functions on dates and times: the present moment as an Internet
// date, free formatting with the date-time patterns of storage/datetime.h, and conversions
// between date-time reals and the fixed "dd/mm/yyyy hh:nn:ss" texts read by character
// position (storage/dates.h).
//
// Every date function refuses a real that is not a number or lies outside the years 1 to 9999,
// and a text naming a day, month or time that does not exist: the run fails with the
// conversion's error at the call. A formatted text never passes the run's text limit.

#include "script/routines.h"
#include "storage/dates.h"

namespace vorlix::script {
namespace {

// A single pattern letter writes at most this many characters ("c" writes a short date, a
// blank and a long time).
constexpr std::size_t kMostCharactersPerPatternLetter = 19;

// The value itself; EConvertError when it is not a date-time of the years 1 to 9999.
storage::TDateTime CheckedDateTime(double value) {
    int year = 0, month = 0, day = 0;
    storage::DecodeDate(value, year, month, day);
    return value;
}

} // namespace

TEvaluationPtr FnNow(TLibraryFunction&) {
    return MakeString(storage::InternetDateNow());
}

TEvaluationPtr FnFormatDate(TLibraryFunction& call) {
    if (call.ArgCount() == 0)
        return MakeString(storage::InternetDateNow());
    // The date-time is evaluated before the format.
    const storage::TDateTime value =
        call.ArgCount() >= 2 ? CheckedDateTime(call.ArgReal(1)) : storage::Now();
    const std::string format = call.ArgString(0);
    CheckScriptTextLength(format.size() * kMostCharactersPerPatternLetter,
                          call.Context().Limits().MaxText);
    return MakeString(storage::FormatDateTime(format, value));
}

TEvaluationPtr FnDateTimeToReal(TLibraryFunction& call) {
    return MakeReal(storage::ParseDateTimeDMY(call.ArgString(0), 0));
}

TEvaluationPtr FnDateToReal(TLibraryFunction& call) {
    return MakeReal(storage::ParseDateDMY(call.ArgString(0), 0));
}

TEvaluationPtr FnTimeToReal(TLibraryFunction& call) {
    return MakeReal(storage::ParseTimeHMS(call.ArgString(0), 0));
}

TEvaluationPtr FnRealToDateTime(TLibraryFunction& call) {
    // Empty before 1990 and more than 5,000 days ahead.
    return MakeString(storage::FormatDateTimeDMY(CheckedDateTime(call.ArgReal(0))));
}

TEvaluationPtr FnRealToDate(TLibraryFunction& call) {
    return MakeString(storage::FormatDateDMY(CheckedDateTime(call.ArgReal(0))));
}

TEvaluationPtr FnRealToTime(TLibraryFunction& call) {
    return MakeString(storage::FormatTimeHMS(CheckedDateTime(call.ArgReal(0))));
}

} // namespace vorlix::script
