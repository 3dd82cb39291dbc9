// httpreq.cpp - the request line parser and the HTTP dates.
#include "newsweb/httpreq.h"

#include "storage/dates.h"
#include "storage/mailenv.h"
#include "storage/misc.h"

namespace vorlix::newsweb {

using storage::FirstToken;
using storage::LastToken;

namespace {

constexpr std::size_t npos = std::string::npos;

// Host and port of "host", "host:port", "[v6]" or "[v6]:port"; the port stays empty when the
// text names none.
void SplitHostPort(const std::string& authority, std::string& host, std::string& port,
                   bool& hasPort) {
    hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close != npos) {
            host = authority.substr(1, close - 1);
            if (close + 1 < authority.size() && authority[close + 1] == ':') {
                port = authority.substr(close + 2);
                hasPort = true;
            }
            return;
        }
    }
    const std::size_t colon = authority.find(':');
    if (colon == npos) {
        host = authority;
        return;
    }
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    hasPort = true;
}

} // namespace

void THTTPRequest::Parse(std::string_view input) {
    std::string line(input);
    Method = storage::UpperCase(FirstToken(line, " "));
    // The method and the blank after it go (blanks before it too, should a client send any).
    const std::size_t methodEnd = line.find_first_not_of(' ') + Method.size();
    line.erase(0, Method.empty() ? line.size() : std::min(line.size(), methodEnd + 1));
    URL = FirstToken(line, " ");

    if (!platform::SameText(Method, "CONNECT")) {
        const std::size_t colon = line.find(':');
        const std::size_t slash = line.find('/');
        if (colon != npos && slash != npos && colon < slash) {
            Scheme = storage::UpperCase(line.substr(0, colon));
            line.erase(0, colon + 1);
        } else {
            Scheme = "HTTP";
        }
        if (line.rfind("//", 0) != 0) {
            // A relative URL names this server.
            Host = storage::MessageConfig().LocalHost();
            Port = "80";
        } else {
            line.erase(0, 2);
            // The authority ends where the path, the query or the version word begins; a URL
            // without a path ("http://host") asks for "/".
            const std::size_t end = std::min(line.find_first_of("/? "), line.size());
            std::string authority = line.substr(0, end);
            line.erase(0, end);
            if (line.empty() || line[0] != '/')
                line.insert(0, "/");
            const std::size_t at = authority.find('@');
            if (at != npos) {
                const std::string user = authority.substr(0, at);
                authority.erase(0, at + 1);
                const std::size_t separator = user.find(':');
                if (separator != npos) {
                    UserName = user.substr(0, separator);
                    Password = user.substr(separator + 1);
                } else {
                    UserName = user;
                }
            }
            bool hasPort = false;
            SplitHostPort(authority, Host, Port, hasPort);
            if (!hasPort)
                Port = Scheme == "HTTPS" ? "443" : "80";
        }
        Path = FirstToken(line, " ");
        URI = Path;
        const std::size_t question = Path.find('?');
        if (question != npos) {
            Query = Path.substr(Path.rfind('?') + 1);
            Path.erase(question);
        }
    } else {
        bool hasPort = false;
        SplitHostPort(URL, Host, Port, hasPort);
        if (!hasPort)
            Port.clear();
    }

    // The version word follows the URL.
    Version = storage::NthToken(line, " ", 2).empty() ? "HTTP/1.0" : LastToken(line, " ");
}

std::string FormatHTTPDate(storage::TDateTime local) {
    return FormatHTTPDateUTC(storage::LocalToUTC(local));
}

std::string FormatHTTPDateUTC(storage::TDateTime utc) {
    // "GMT" stays outside the pattern, whose letters would read it as month and time.
    return storage::FormatDateTime("ddd, dd mmm yyyy hh:nn:ss", utc) + " GMT";
}

storage::TDateTime ParseHTTPDate(std::string_view text) {
    if (!storage::MatchWildcardClass(text, "$$$, %% $$$ %%%% %%:%%:%*"))
        return 0;
    const auto field = [text](std::size_t position, std::size_t length, int otherwise) {
        return storage::StrToIntDef(text.substr(position - 1, length), otherwise);
    };
    const int day = field(6, 2, 0);
    const std::string_view monthName = text.substr(8, 3);
    int month = 1;
    for (int i = 0; i < 12; ++i) {
        if (platform::SameText(monthName, storage::kShortMonthNames[i])) {
            month = i + 1;
            break;
        }
    }
    const int year = field(13, 4, 1990);
    const int hour = field(18, 2, 0);
    const int minute = field(21, 2, 0);
    const int second = field(24, 2, 0);
    storage::TDateTime date = 0;
    storage::TDateTime time = 0;
    if (!storage::TryEncodeDate(year, month, day, date) ||
        !storage::TryEncodeTime(hour, minute, second, 0, time))
        return 0;
    return date + time;
}

} // namespace vorlix::newsweb
