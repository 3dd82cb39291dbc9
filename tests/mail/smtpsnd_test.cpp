// smtpsnd_test.cpp - the delivery session's pure pieces: the host and service of a host key,
// the code of a reply line and the wire lines of a stored line (the sessions themselves run
// against real SMTP servers in tests/e2e/delivery_test.py).
#include "mail/smtpsnd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlix::mail {
namespace {

TEST(SMTPDeliveryKey, HostAndServiceOfAHostKey) {
    struct Case {
        std::string key, host, service;
    };
    const Case cases[] = {
        {"mail_example_com", "mail.example.com", "smtp"},
        {"mail_example_com__2525", "mail.example.com", "2525"},
        {"127_0_0_1__2526", "127.0.0.1", "2526"},
        {"relay__submission", "relay", "submission"},
        {"host", "host", "smtp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::string host, service;
        SplitHostKey(c.key, host, service);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(service, c.service);
    }
}

TEST(SMTPDeliveryReply, TheCodeIsTheFirstThreeDigitsOrNothing) {
    struct Case {
        std::string line;
        int code;
    };
    const Case cases[] = {
        {"250 OK", 250},  {"550-first line", 550}, {"571", 571}, {"25", 0},
        {"", 0},          {"2x0 what", 0},         {" 250", 0},  {"4510 long", 451},
        {"-25 minus", 0}, {"000 zero", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ReplyCode(c.line), c.code);
    }
}

TEST(SMTPDeliveryLines, ALoneCarriageReturnOrLineFeedEndsAWireLine) {
    struct Case {
        std::string stored;
        std::vector<std::string> wire;
    };
    const Case cases[] = {
        {"plain", {"plain"}},
        {"", {""}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb", {"a", "", "b"}}, // each lone character ends a line of its own
        {"ends\r", {"ends", ""}},
        {".\r.", {".", "."}}, // each piece is stuffed by the writer on its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(WireLines(c.stored), c.wire);
    }
}

} // namespace
} // namespace vorlix::mail
