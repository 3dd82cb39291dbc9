// http_fuzz_input.h - what the HTTP fuzz target does with one input: parse it as a request
// line and as an HTTP date, run the toolkit's decoders and link routines over it, and read it
// as a request's head (in pieces of a size the input chooses) and as field strings. Nothing
// may raise, crash, leak or hang, and the parsed request keeps its promises.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "newsweb/html.h"
#include "newsweb/httpreq.h"
#include "newsweb/httpser.h"
#include "storage/mailbase.h"
#include "storage/misc.h"

namespace vorlix::newsweb::testing {

// The request reader: the head within its limits, a request that never passes on the
// proxy's credentials, fields whose names can be looked up.
inline void RunRequestReaderInput(std::string_view data) {
    THTTPHeadReader reader;
    const std::size_t piece = data.empty() ? 1 : 1 + static_cast<unsigned char>(data[0]) % 7;
    for (std::size_t at = 0; at < data.size(); at += piece)
        reader.Feed(data.substr(at, piece));
    if (reader.Lines().size() > kMaxRequestHeaderLines + 1)
        throw std::logic_error("too many head lines");
    if (reader.Result() == THTTPHeadReader::TResult::Complete) {
        for (std::size_t i = 1; i < reader.Lines().size(); ++i)
            if (storage::Trim(reader.Lines()[i]).empty())
                throw std::logic_error("a blank header line");
        const THTTPRequestHead head = BuildHTTPRequest(reader.Lines());
        if (head.request) {
            if (storage::FindHeaderField("Proxy-Authorization", &head.request->Headers) >= 0)
                throw std::logic_error("proxy credentials left in the headers");
            if (head.request->Method.empty() || head.request->URL.empty())
                throw std::logic_error("a request without method or URL");
        }
    }
    for (const bool decode : {false, true}) {
        platform::TStringList fields;
        ParseFieldString(data, fields, decode);
        for (int i = 0; i < fields.Count(); ++i) {
            const std::string name = fields.Names(i);
            if (name.empty() || fields.IndexOfName(name) != i)
                throw std::logic_error("a field that cannot be looked up");
        }
    }
    (void)MaskRequestLine(data);
}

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

    RunRequestReaderInput(data);
}

} // namespace vorlix::newsweb::testing
