// The host part of a web address.
#include "storage/urls.h"

#include <gtest/gtest.h>

namespace vorlix::storage {
namespace {

// The rows pin the order of the cuts. "http:/one-slash" and "news:comp.lang.c" hold no double
// slash, so the host starts at their first character and ends at the first colon, which leaves
// "http" and "news". Letter case and a "user@" prefix are kept, and the later "//" in "/a:b//c"
// moves nothing.
TEST(GetURLHost, CutsAfterTheSlashesBeforeThePortAndThePath) {
    struct Case {
        const char* url;
        const char* host;
    };
    const Case cases[] = {
        {"http://www.example.org/a/b.html", "www.example.org"},
        {"http://www.example.org:8080/a", "www.example.org"},
        {"http://WWW.Example.org", "WWW.Example.org"},
        {"www.example.org/a", "www.example.org"},
        {"www.example.org", "www.example.org"},
        {"//cdn.example.org/x", "cdn.example.org"},
        {"ftp://user@files.example.org/pub", "user@files.example.org"},
        {"http://www.example.org/a:b//c", "www.example.org"},
        {"http:/one-slash", "http"},
        {"news:comp.lang.c", "news"},
        {"http://", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetURLHost(c.url), c.host) << c.url;
}

} // namespace
} // namespace vorlix::storage
