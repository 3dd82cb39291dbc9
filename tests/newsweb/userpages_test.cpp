// userpages_test.cpp - the search page's paging (ten a page, first = min(page x 10, N - 1)),
// its expression ("X." form, "+" as a blank) and which addresses the pages link.
#include "newsweb/userpages.h"

#include <gtest/gtest.h>

namespace vorlix::newsweb {
namespace {

TEST(SearchSpan, TenResultsAPage) {
    struct Case {
        std::int64_t page, count, first, last;
    };
    const Case cases[] = {
        {0, 25, 0, 9},   {1, 25, 10, 19}, {2, 25, 20, 24}, // 25 results: 10, 10 and 5
        {7, 25, 24, 24},                                   // beyond the end: the last result
        {0, 1, 0, 0},    {0, 10, 0, 9},   {1, 11, 10, 10}, {0, 0, -1, -1}, // nothing found
        {-3, 25, 0, 9}, // a negative page reads as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " of " << c.count);
        const TSearchSpan span = SearchSpan(c.page, c.count);
        EXPECT_EQ(span.First, c.first);
        EXPECT_EQ(span.Last, c.last);
    }
}

TEST(SearchExpression, XFormAndPlus) {
    EXPECT_EQ(SearchExpression("mail+server"), "mail server");
    EXPECT_EQ(SearchExpression("X.mail.2Bserver"), "mail server");
    EXPECT_EQ(SearchExpression("X.mail.2C.20.22server.22"), "mail, \"server\"");
    EXPECT_EQ(SearchExpression(""), "");
}

TEST(IsWebAddress, OnlyHttpAndHttps) {
    EXPECT_TRUE(IsWebAddress("http://example.com/"));
    EXPECT_TRUE(IsWebAddress("HTTPS://example.com/a"));
    for (const char* url : {"javascript:alert(1)", "ftp://example.com/", "/$/menu", "",
                            " http://example.com/", "data:text/html,x"})
        EXPECT_FALSE(IsWebAddress(url)) << url;
}

} // namespace
} // namespace vorlix::newsweb
