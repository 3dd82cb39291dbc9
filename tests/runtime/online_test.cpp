// online_test.cpp - whether the server counts as online: the network modes with and without
// the connected flag, no configuration, and a check installed in place of the table.
#include "runtime/online.h"

#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

namespace vorlix::runtime {
namespace {

// Check, flag and configuration pointer are process-wide, so TearDown clears them for the next
// test. m_config is declared after m_db because it is built from its path.
class OnlineTest : public ::testing::Test {
protected:
    void SetUp() override { SetServerConfig(&m_config); }
    void TearDown() override {
        SetOnlineCheck(nullptr);
        SetConnected(false);
        SetServerConfig(nullptr);
    }
    void SetMode(int mode) {
        m_config.ChangeSettings([mode](storage::TServerSettings& s) { s.m_NetworkOption = mode; });
    }

    testsupport::TTempDatabase m_db;
    storage::TConfig m_config{m_db.Path(), testsupport::QuietEnvironment()};
};

TEST_F(OnlineTest, ByNetworkModeAndConnectedFlag) {
    // offline and connected are the expected answers without and with the connected flag: dial-up
    // follows the flag, direct is online either way, and the other modes never are.
    struct Case {
        int mode;
        bool offline, connected;
    } cases[] = {
        {kNetworkDialup, false, true},
        {kNetworkDirect, true, true},
        {kNetworkLocalOnly, false, true},
        {kNetworkSynchronised, false, true},
        {kNetworkVirtual, false, true},
        {5, false, false},
        {-1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetMode(c.mode);
        SetConnected(false);
        EXPECT_EQ(IsOnline(), c.offline);
        // The variant with explicit arguments must agree with the one that reads the settings and
        // the flag.
        EXPECT_EQ(IsOnlineInMode(c.mode, false), c.offline);
        SetConnected(true);
        EXPECT_TRUE(IsConnected());
        EXPECT_EQ(IsOnline(), c.connected);
        EXPECT_EQ(IsOnlineInMode(c.mode, true), c.connected);
    }
}

TEST_F(OnlineTest, NoConfigurationIsOffline) {
    // Direct mode would be online even unconnected, so the false answer can only come from the
    // missing configuration.
    SetMode(kNetworkDirect);
    SetServerConfig(nullptr);
    EXPECT_FALSE(IsOnline());
}

TEST_F(OnlineTest, InstalledCheckAnswers) {
    struct TCheck : TOnlineCheck {
        bool IsOnline() override { return answer; }
        bool answer = true;
    } check;
    // Each mode is chosen so that the table would answer the opposite of the installed check.
    SetMode(kNetworkDialup);
    SetOnlineCheck(&check);
    EXPECT_TRUE(IsOnline());
    check.answer = false;
    SetMode(kNetworkDirect);
    EXPECT_FALSE(IsOnline());
    SetOnlineCheck(nullptr);
    EXPECT_TRUE(IsOnline());
}

} // namespace
} // namespace vorlix::runtime
