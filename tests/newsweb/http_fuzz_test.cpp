// A short, deterministic run of random inputs through the HTTP fuzz target's body, so that
// every build checks the request line parser, the request reader and the date reader for
// crashes, leaks and hangs (VORLIX_LONG_TESTS=1 runs fifty times as many); and two properties
// over random values: a written date reads back to the second, and a link made for any slot
// name verifies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "http_fuzz_input.h"
#include "storage/dates.h"

namespace vorlix::newsweb {
namespace {

const char* const kPieces[] = {
    "GET ", "CONNECT ", "POST ", "http:", "https:", "//", "/",   "?",        "@",
    ":",    "[",        "]",     " ",     "  ",     "h",  "443", "HTTP/1.0", "HTTP/1.1",
    "u:p@", "x=1&y=2",  "&amp;", "%41",   "%",      "+",  "X.",  ".2F",      "slot=",
    "cs=",  "Sun, ",    "06 ",   "Nov ",  "1994 ",  "08", ":49", ":37 GMT",  "\t",
    "\r\n", "<",        ">",     "\"",    "'",      "\\", "&#",  "39;",      "&quot",
};

// What a request's head and its fields are made of.
const char* const kHeadPieces[] = {
    "\n",
    "=",
    "%3D",
    "%26",
    "\r\n\r\n",
    "Host: ",
    "dTpw",
    "Proxy-Authorization: Basic ",
    "password=",
    "P1=",
    "auth=",
    "Authorization: basic ",
    "VLXFORCEDIALUP=TRUE",
    "\r\n  \r\n",
};

std::string RandomInput(std::mt19937& random) {
    std::string input;
    if (random() % 8 == 0) {
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i)
            input += static_cast<char>(random() & 0xFF);
        return input;
    }
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) +
                                                            std::size(kHeadPieces) - 1);
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) {
        const std::size_t chosen = piece(random);
        input += chosen < std::size(kPieces) ? kPieces[chosen]
                                             : kHeadPieces[chosen - std::size(kPieces)];
    }
    return input;
}

// A link as a browser sends it: "&amp;" read as "&".
std::string AsSent(std::string link) {
    for (std::size_t p = link.find("&amp;"); p != std::string::npos; p = link.find("&amp;", p + 1))
        link.erase(p + 1, 4);
    return link;
}

int Inputs() {
    return std::getenv("VORLIX_LONG_TESTS") != nullptr ? 100'000 : 2'000;
}

TEST(HTTPFuzz, RandomInputsParseWithoutFault) {
    std::mt19937 random(2024);
    for (int i = 0; i < Inputs(); ++i) {
        const std::string input = RandomInput(random);
        SCOPED_TRACE(input);
        ASSERT_NO_THROW(testing::RunHTTPFuzzInput(input));
    }
    for (const std::string& input :
         {std::string(), std::string(100000, ' '), std::string(100000, '/'),
          "GET " + std::string(50000, '?'), "CONNECT " + std::string(50000, ':'),
          std::string("Sun, 00 Nov 0000 00:00:0"), std::string("$$$, %% $$$ %%%% %%:%%:%*")}) {
        SCOPED_TRACE(input.substr(0, 40));
        ASSERT_NO_THROW(testing::RunHTTPFuzzInput(input));
    }
}

TEST(HTTPFuzz, DatesReadBackToTheSecond) {
    std::mt19937 random(7);
    const storage::TDateTime from = storage::EncodeDate(1990, 1, 1);
    const storage::TDateTime to = storage::EncodeDate(2099, 12, 31);
    for (int i = 0; i < Inputs(); ++i) {
        const double seconds = std::floor(std::uniform_real_distribution<double>(from, to)(random) *
                                          storage::kSecondsPerDay);
        const storage::TDateTime utc = seconds / storage::kSecondsPerDay;
        const std::string text = FormatHTTPDate(storage::UTCToLocal(utc));
        SCOPED_TRACE(text);
        ASSERT_NEAR(ParseHTTPDate(text), utc, 0.5 / storage::kSecondsPerDay);
    }
}

TEST(HTTPFuzz, LinksForAnySlotVerify) {
    std::mt19937 random(11);
    for (int i = 0; i < Inputs(); ++i) {
        std::string slot;
        const int length = static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k)
            slot += static_cast<char>(1 + random() % 255);
        const std::string link = MakeLink(SetParam("/$/configmailbox?auth=5EED", "slot", slot));
        SCOPED_TRACE(link);
        // As written into the page and as a browser sends it back.
        ASSERT_TRUE(VerifyLink(link));
        ASSERT_TRUE(VerifyLink(AsSent(link)));
        ASSERT_EQ(URLDecode(GetParam(link, "slot")), slot);
    }
}

} // namespace
} // namespace vorlix::newsweb
