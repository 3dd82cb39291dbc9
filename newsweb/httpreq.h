// httpreq.h - the parsed form of one HTTP request (request line, URL parts, headers, form
// lines) and the HTTP date text of reply headers and If-Modified-Since.
//
// THTTPRequest::Parse never fails: whatever the line holds, every field is set to some text
// (empty when absent). The only thing it reads from outside is the configuration's LocalHost,
// the host of a relative URL. Dates are written and read in the one layout of RFC 1123 with
// English names and "GMT"; any other text reads as 0, which compares as long ago.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/stringlist.h"
#include "storage/configuser.h"
#include "storage/datetime.h"

namespace vorlix::newsweb {

struct THTTPRequest {
    // Fills URL, URI, Method, Scheme, Host, Port, Path, Query, UserName, Password and Version
    // from a request line; RequestLine is the caller's to set. Fields the line does not give
    // are left as they were (a fresh request has them empty).
    void Parse(std::string_view line);

    std::string RequestLine; // as read, after the forced-dial-up marker is cut out
    std::string URL;         // the second word, exactly as sent
    std::string URI;         // path and query, what a proxy sends on
    std::string Method;      // upper case
    std::string Scheme;      // upper case; "HTTP" when the URL has none; empty for CONNECT
    std::string Host;        // an IPv6 address without its brackets
    std::string Port;        // as text
    std::string Path;        // before the first "?"
    std::string Query;       // after the last "?"
    std::string UserName;
    std::string Password;
    std::string Version;             // "HTTP/1.0" when the line has none
    platform::TStringList Headers;   // "name: value" lines as received
    platform::TStringList FormLines; // lines of a form body, as received
    // The user whose home pages the path was mapped to; none otherwise.
    std::shared_ptr<const storage::TConfigUser> HomeUser;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" of a local date-time (written as UTC). In the hour the
// clocks repeat, a local time names two moments and the later is written: callers that hold
// a UTC moment (a file's time, now) use FormatHTTPDateUTC, which has no such hour.
// Both throw EConvertError for a value outside the years 1 to 9999.
std::string FormatHTTPDate(storage::TDateTime local);
std::string FormatHTTPDateUTC(storage::TDateTime utc);
// The UTC moment of a date in exactly that layout (any three letters for the day, the month
// compared without regard to case, month 1 for an unknown name); 0 for any other text or a
// date or time the calendar lacks. The result is not turned back into local time: compare it
// with LocalToUTC of a local time.
storage::TDateTime ParseHTTPDate(std::string_view text);

} // namespace vorlix::newsweb
