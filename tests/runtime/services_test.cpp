// services_test.cpp - the service configurations' behaviour without sockets: the firewall's
// verdicts, the POP-before-SMTP permission's life, the proxy's outgoing firewall and the
// refresh of a listener's copy by version.
#include "tests/runtime/listenertestsupport.h"

#include "platform/clock.h"

#include <vector>

namespace vorlix::runtime::listenertest {
namespace {

TEST(ServicesTest, TheLastMatchingFirewallLineDecides) {
    struct Case {
        std::vector<std::string> patterns;
        const char* address;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {{"192.168.*", "~192.168.1.5"}, "192.168.1.7", true},
        {{"192.168.*", "~192.168.1.5"}, "192.168.1.5", false},
        {{"192.168.*", "~192.168.1.5"}, "10.0.0.1", false},
        {{"~192.168.1.5", "192.168.*"}, "192.168.1.5", true},
        {{}, "127.0.0.1", false},
        {{"", "10.0.0.?"}, "10.0.0.9", true},
        {{"10.0.0.?"}, "10.0.0.19", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        storage::TFirewall firewall;
        firewall.m_Patterns = c.patterns;
        EXPECT_EQ(IsFirewallAllowed(firewall, c.address), c.allowed);
    }
}

TEST(ServicesTest, ModeOneWithEmptyListsAdmitsOnlyLoopbackEvenWithoutAConfiguration) {
    storage::TSMTPServiceConfig config;
    config.m_AccessMode = 1;
    EXPECT_TRUE(IsAddressAllowed(config, "127.0.0.1"));
    EXPECT_FALSE(IsAddressAllowed(config, "127.0.0.2"));
    EXPECT_FALSE(IsAddressAllowed(config, "10.0.0.1"));
}

TEST(ServicesTest, APermissionLastsThirtyMinutesFromTheLastCollection) {
    testing::TClockScope clock(testing::UtcTime(2024, 5, 1, 12));
    ClearTemporaryAuthenticationsForTest();
    AddTemporaryAuthentication("10.0.0.9");
    AddTemporaryAuthentication("10.0.0.8");
    clock.Clock().Advance(10min);
    EXPECT_TRUE(IsTemporarilyAuthenticated("10.0.0.9"));
    // An address that merely begins with a permitted one gains nothing from it.
    EXPECT_FALSE(IsTemporarilyAuthenticated("10.0.0.99"));
    clock.Clock().Advance(15min);
    AddTemporaryAuthentication("10.0.0.9"); // a new collection starts the time again
    clock.Clock().Advance(15min);           // 40 minutes after the first collection
    EXPECT_TRUE(IsTemporarilyAuthenticated("10.0.0.9"));
    EXPECT_FALSE(IsTemporarilyAuthenticated("10.0.0.8"));
    clock.Clock().Advance(16min);
    EXPECT_FALSE(IsTemporarilyAuthenticated("10.0.0.9"));
    ClearTemporaryAuthenticationsForTest();
}

TEST(ServicesTest, TheProxysOutgoingFirewallMatchesClientAndHost) {
    storage::THTTPServiceConfig config;
    // With no outgoing lines at all every request passes; once there are lines, a request that
    // none of them admits is refused.
    EXPECT_TRUE(IsProxyRequestAllowed(config, "10.0.0.1", "www.example.com"));
    config.m_OutgoingFirewall = {" = *.example.com", "junk without a pattern"};
    EXPECT_FALSE(IsProxyRequestAllowed(config, "10.0.0.1", "www.example.com"))
        << "a line without '=' still has a pattern, and no hosts";
    // The quotes keep the blank in "intra net" as part of one host pattern, and the '~' pattern
    // after it takes bad.example.com out of *.example.com again.
    config.m_OutgoingFirewall = {
        "  =*", "192.168.1.* = *.example.com, \"intra net\";~bad.example.com", "10.* = *"};
    struct Case {
        const char* client;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"192.168.1.4", "www.example.com", true}, {"192.168.1.4", "bad.example.com", false},
        {"192.168.1.4", "intra net", true},       {"192.168.1.4", "www.other.org", false},
        {"10.1.2.3", "anything.org", true},       {"172.16.0.1", "www.example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client) + " " + c.host);
        EXPECT_EQ(IsProxyRequestAllowed(config, c.client, c.host), c.allowed);
    }
}

TEST(ServicesTest, ARefreshReplacesTheCopyOnlyWhenTheVersionChanged) {
    storage::TServiceList list;
    auto copy = list.m_Items[1]->Clone();
    // The listener's id belongs to the copy and not to the list, so a refresh must carry it over
    // into the new copy.
    copy->m_ListenerId = 77;
    storage::TServiceConfig* before = copy.get();
    copy = RefreshServiceConfig(list, std::move(copy));
    EXPECT_EQ(copy.get(), before) << "same version: the same copy";

    list.m_Items[1]->m_Port = "1110";
    list.m_Items[1]->NewVersion();
    copy = RefreshServiceConfig(list, std::move(copy));
    EXPECT_EQ(copy->m_Port, "1110");
    EXPECT_EQ(copy->m_VersionId, list.m_Items[1]->m_VersionId);
    EXPECT_EQ(copy->m_IdentityId, list.m_Items[1]->m_IdentityId);
    EXPECT_EQ(copy->m_ListenerId, 77);

    // A deleted service: the listener goes on with what it has.
    list.m_Items.erase(list.m_Items.begin() + 1);
    // Whatever item has moved up to index 1 must not be taken for the deleted service.
    before = copy.get();
    copy = RefreshServiceConfig(list, std::move(copy));
    EXPECT_EQ(copy.get(), before);
}

} // namespace
} // namespace vorlix::runtime::listenertest
