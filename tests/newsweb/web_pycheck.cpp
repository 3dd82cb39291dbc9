// web_pycheck - writes what web_pycheck.py reads with Python's own parsers.
//   web_pycheck dates
//       prints "<unix seconds><TAB><FormatHTTPDateUTC><TAB><FormatHTTPDate of that moment's
//       local time>" for moments across the years and the daylight-saving changes.
//   web_pycheck parse
//       reads dates, one a line, and prints the unix seconds of ParseHTTPDate of each ("0"
//       when it gives 0).
//   web_pycheck html
//       reads values in hexadecimal, one a line, and prints for each "<line number><TAB>
//       <kind><TAB><fragment in hexadecimal>" for every control, link and form built with it.
//   web_pycheck listing <path>
//       reads file names in hexadecimal, makes a scratch folder holding them, and prints the
//       listing of that folder under the path, in hexadecimal.
//   web_pycheck cache <folder> <url>
//       caches "HTTP/1.0 200 OK" and a body for the URL with the crawler's flags in a web cache
//       on the folder, reads it once with flags 2, and prints the cache file's path.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "newsweb/html.h"
#include "newsweb/httpreq.h"
#include "newsweb/webcache.h"
#include "platform/stringlist.h"
#include "storage/dates.h"

using namespace vorlix::newsweb;
using namespace vorlix::storage;

namespace {

std::string ToHex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> ReadHexLines() {
    std::vector<std::string> values;
    std::string line;
    while (std::getline(std::cin, line))
        values.push_back(FromHex(line));
    return values;
}

long long UnixSeconds(TDateTime utc) {
    return std::llround((utc - kUnixDateDelta) * kSecondsPerDay);
}

int PrintDates() {
    struct Moment {
        int y, mo, d, h, mi, s;
    } moments[] = {
        {1990, 1, 1, 0, 0, 0},      {1994, 11, 6, 8, 49, 37}, {2000, 2, 29, 23, 59, 59},
        {2024, 3, 31, 0, 59, 59},   {2024, 3, 31, 1, 0, 0},   {2024, 7, 15, 12, 0, 0},
        {2024, 10, 27, 0, 30, 0},   {2024, 10, 27, 1, 30, 0}, {2038, 1, 19, 3, 14, 8},
        {2099, 12, 31, 23, 59, 59},
    };
    for (const Moment& m : moments) {
        const TDateTime utc = EncodeDate(m.y, m.mo, m.d) + EncodeTime(m.h, m.mi, m.s, 0);
        std::printf("%lld\t%s\t%s\n", UnixSeconds(utc), FormatHTTPDateUTC(utc).c_str(),
                    FormatHTTPDate(UTCToLocal(utc)).c_str());
    }
    return 0;
}

int ParseDates() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const TDateTime utc = ParseHTTPDate(line);
        std::printf("%lld\n", utc == 0 ? 0LL : UnixSeconds(utc));
    }
    return 0;
}

class TMapProperties final : public TPropertyReader {
public:
    std::string GetProperty(const std::string& path) override {
        const auto found = values.find(path);
        return found == values.end() ? std::string() : found->second;
    }
    std::map<std::string, std::string> values;
};

class TOneSession final : public TAdminSessionLookup {
public:
    std::shared_ptr<const TConfigUser> UserByKey(const std::string&) override { return user; }
    std::shared_ptr<TConfigUser> user = std::make_shared<TConfigUser>();
};

int PrintHTML() {
    TMapProperties properties;
    TOneSession session;
    SetPropertyReader(&properties);
    SetAdminSessionLookup(&session);
    const std::vector<std::string> values = ReadHexLines();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& v = values[i];
        const std::string path = "sys/mailslots/" + v + "/description";
        properties.values[path] = v;
        session.user->m_Description = v;
        vorlix::platform::TStringList captions;
        captions.Add(v);
        captions.Add("second");
        vorlix::platform::TStringList options;
        options.Add(v);
        options.Add("2");
        const std::pair<const char*, std::string> fragments[] = {
            {"textfield", TextField(path, 40)},
            {"textfieldwithvalue", TextFieldWithValue(path, 30, "typed " + v)},
            {"hidden", HiddenField(path, v)},
            {"radio", RadioField(path, v)},
            {"checkbox", CheckBoxField(path)},
            {"select", SelectField("sys/x", captions.CommaText(), options.CommaText(), v)},
            {"textarea", TextAreaField(path, 72, 25)},
            {"submit", SubmitButton("com", v)},
            {"link", Link(SetParam("/$/configmailbox", "slot", v), "K1", "", v, HTMLEscape(v))},
            {"outsidelink", Link("http://example.com/?q=" + v, "K1", "", "", "t")},
            {"mailto", Link("mailto:" + v + "@example.com", "K1", "", "", "m")},
            {"form", FormBlock("POST", SetParam("/$/configlist", "slot", v), "K1", "", v)},
            {"titlebar", TitleBar("K1", "/$/menu,Main&nbsp;Menu", "")},
            {"image", Image(v, 0)},
        };
        for (const auto& [kind, html] : fragments)
            std::printf("%zu\t%s\t%s\n", i, kind, ToHex(html).c_str());
    }
    SetPropertyReader(nullptr);
    SetAdminSessionLookup(nullptr);
    return 0;
}

int PrintListing(const std::string& path) {
    std::string folder = std::filesystem::temp_directory_path() / "vorlix-listing-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;
    for (const std::string& name : ReadHexLines())
        std::ofstream(folder + "/" + name) << name;
    std::printf("%s\n", ToHex(DirectoryListing(path, folder)).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

int CacheOne(const std::string& folder, const std::string& url) {
    TWebCache cache(folder);
    auto writer = cache.BeginWrite(url, kCacheByCrawler);
    if (!writer)
        return 1;
    writer->Write("HTTP/1.0 200 OK\r\n\r\nbody");
    cache.EndWrite(url, std::move(writer), kCacheByCrawler, true);
    auto reader = cache.BeginRead(url, kCacheByCrawler | 2);
    if (!reader)
        return 1;
    cache.EndRead(url, std::move(reader));
    std::printf("%s%s\n", cache.Folder().c_str(), TWebCache::CacheFileName(url).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dates")
        return PrintDates();
    if (mode == "parse")
        return ParseDates();
    if (mode == "html")
        return PrintHTML();
    if (mode == "listing" && argc > 2)
        return PrintListing(argv[2]);
    if (mode == "cache" && argc > 3)
        return CacheOne(argv[2], argv[3]);
    std::fprintf(stderr, "usage: web_pycheck dates | parse | html | listing <path> | cache "
                         "<folder> <url>\n");
    return 2;
}
