// readmail_test.cpp - the message list's paging formula: first = min(page x R, N - 1), last
// = min(first + R - 1, N - 1), nothing to show when last < first or either is negative.
#include "newsweb/readmail.h"

#include <gtest/gtest.h>

namespace vorlix::newsweb {
namespace {

TEST(PageSpan, PagesOfAMailbox) {
    struct Case {
        std::int64_t page, rows, count, first, last;
    };
    const Case cases[] = {
        {0, 20, 45, 0, 19},    // the first page
        {1, 20, 45, 20, 39},   // a middle page
        {2, 20, 45, 40, 44},   // the last, short page
        {9, 20, 45, 44, 44},   // beyond the end: only the last entry
        {0, 1, 1, 0, 0},       // one entry a page
        {0, 9999, 3, 0, 2},    // every entry on one page
        {0, 20, 0, -1, -1},    // empty: nothing to show
        {-1, 20, 45, -20, -1}, // a negative page shows nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "page " << c.page << " rows " << c.rows << " of " << c.count);
        const TPageSpan span = PageSpan(c.page, c.rows, c.count);
        EXPECT_EQ(span.First, c.first);
        EXPECT_EQ(span.Last, c.last);
    }
}

} // namespace
} // namespace vorlix::newsweb
