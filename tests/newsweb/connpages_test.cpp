// connpages_test.cpp - the connection page's icons by state and the mail-slot page's name
// cleaning.
#include "newsweb/connpages.h"

#include <gtest/gtest.h>

namespace vorlix::newsweb {
namespace {

TEST(ConnectionStateIcon, RunningSuspendedOrConnection) {
    const struct {
        int state;
        const char* icon;
    } cases[] = {
        {21, "/sys/img/service.gif"}, {26, "/sys/img/service.gif"}, {41, "/sys/img/service.gif"},
        {44, "/sys/img/service.gif"}, {45, "/sys/img/service.gif"}, {67, "/sys/img/service.gif"},
        {69, "/sys/img/service.gif"}, {68, "/sys/img/suspsvc.gif"}, {70, "/sys/img/suspsvc.gif"},
        {0, "/sys/img/conn.gif"},     {20, "/sys/img/conn.gif"},    {27, "/sys/img/conn.gif"},
        {42, "/sys/img/conn.gif"},    {43, "/sys/img/conn.gif"},    {46, "/sys/img/conn.gif"},
        {66, "/sys/img/conn.gif"},    {71, "/sys/img/conn.gif"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectionStateIcon(c.state), c.icon) << c.state;
    }
}

TEST(CleanSlotName, KeepsOnlyNameCharacters) {
    EXPECT_EQ(CleanSlotName("my box!"), "mybox");
    EXPECT_EQ(CleanSlotName("A-z_0.9"), "A-z_0.9");
    EXPECT_EQ(CleanSlotName("../etc\\passwd"), "..etcpasswd");
    EXPECT_EQ(CleanSlotName(std::string("x\0y\xC3\xA9z", 6)), "xyz");
    EXPECT_EQ(CleanSlotName("<b>\"'&;%20"), "b20");
    EXPECT_EQ(CleanSlotName(""), "");
}

} // namespace
} // namespace vorlix::newsweb
