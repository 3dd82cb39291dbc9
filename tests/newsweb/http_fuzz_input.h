// http_fuzz_input.h - what the HTTP fuzz target does with one input: parse it as a request
// line and as an HTTP date, and run the toolkit's decoders and link routines over it. Nothing
// may raise, crash, leak or hang, and the parsed request keeps its promises.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "newsweb/html.h"
#include "newsweb/httpreq.h"

namespace vorlix::newsweb::testing {

inline void RunHTTPFuzzInput(std::string_view data) {
    THTTPRequest request;
    request.Parse(data);
    if (request.Version.empty())
        throw std::logic_error("no version");
    for (char c : request.Method)
        if (c >= 'a' && c <= 'z')
            throw std::logic_error("method not upper-cased");
    if (request.Path.find('?') != std::string::npos)
        throw std::logic_error("query left in the path");

    const storage::TDateTime date = ParseHTTPDate(data);
    if (date != 0 && !(date >= -693593.0 && date < 2958466.0)) // years 1 to 9999
        throw std::logic_error("date out of range");

    (void)URLDecode(data);
    (void)DecodeXName(data);
    (void)StripTags(data);
    (void)StatusText(data);
    (void)GetParam(data, "slot");
    (void)VerifyLink(data);
    const std::string link = MakeLink(SetParam(data, "auth", "1A2B3C4D"));
    (void)LinkPathName(link);
}

} // namespace vorlix::newsweb::testing
