// dialrequests_test.cpp - the default dial-up requests on a simulated line, with a configuration
// in a temporary folder: a request dials the schedule's entry (else RASEntry) once, sets the
// connected flag when the line comes up, and logs its reason; nothing is dialled while online,
// while a dial is under way or without an entry; a failed dial is logged and leaves it idle; "Go
// Online" is no automatic dial-up; "Go Offline" hangs up; a dial in progress is cancelled with
// the object. The installed object answers in place of the default.
#include "runtime/dialrequests.h"

#include "platform/dialupsim.h"
#include "runtime/logging.h"
#include "runtime/online.h"
#include "runtime/serverobjects.h"
#include "storage/config.h"
#include "storage/configschedule.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/tempdatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vorlix::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

class DialRequests : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLogForTest();
        SetConnected(false);
        m_config =
            std::make_unique<storage::TConfig>(m_root.Path(), testsupport::QuietEnvironment());
        SetSettings(kNetworkDialup, "Provider");
        SetServerConfig(m_config.get());
        m_line->AddEntry("Provider");
        m_line->AddEntry("Office");
        m_logNext = LogRingNextSequence();
    }

    void TearDown() override {
        m_requests.reset();
        SetServerConfig(nullptr);
        SetConnected(false);
    }

    void SetSettings(int networkOption, const std::string& entry) {
        m_config->ChangeSettings([&](storage::TServerSettings& settings) {
            settings.m_NetworkOption = networkOption;
            settings.m_RASEntry = entry;
        });
    }

    std::vector<platform::TRasConn> Connections() {
        std::vector<platform::TRasConn> connections;
        m_line->RasEnumConnections(connections);
        return connections;
    }

    // The log texts since the test began.
    std::vector<std::string> Log() {
        std::vector<TLogRingEntry> entries;
        ReadLogRing(m_logNext, entries);
        for (const auto& entry : entries) {
            m_log.push_back(entry.text);
        }
        return m_log;
    }
    int Count(const std::string& text) {
        int count = 0;
        for (const std::string& line : Log()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    static storage::TSchedule Schedule(const std::string& entry = {}) {
        storage::TSchedule schedule("HTTP Proxy");
        schedule.m_RASDialup = entry;
        return schedule;
    }

    testsupport::TTempDatabase m_root{"vorlix-dial"};
    std::unique_ptr<storage::TConfig> m_config;
    std::shared_ptr<platform::TSimulatedDialup> m_line =
        std::make_shared<platform::TSimulatedDialup>();
    std::unique_ptr<TLineDialRequests> m_requests = std::make_unique<TLineDialRequests>(m_line);
    std::uint64_t m_logNext = 0;
    std::vector<std::string> m_log;
};

TEST_F(DialRequests, ARequestDialsOnceAndTheLineComesUp) {
    m_line->SetConnectDelay(200ms);
    m_requests->ImmediateSchedule(Schedule(), "Initiated by 10.0.0.5 (HTTP Server)");
    EXPECT_TRUE(m_requests->AutoDialupInProgress());
    // Asked again while dialling: nothing more is dialled.
    m_requests->ImmediateSchedule(Schedule(), "Initiated by 10.0.0.6 (HTTP Server)");
    ASSERT_TRUE(Eventually([] { return IsConnected(); }));
    EXPECT_TRUE(IsOnline());
    EXPECT_TRUE(m_requests->AutoDialupInProgress());
    ASSERT_EQ(Connections().size(), 1u);
    EXPECT_EQ(Connections()[0].entryName, "Provider");
    EXPECT_EQ(Count("Initiated by 10.0.0.5 (HTTP Server)"), 1);
    EXPECT_EQ(Count("Initiated by 10.0.0.6"), 0);
    EXPECT_EQ(Count("Dialling Provider"), 1);
    EXPECT_TRUE(Eventually([this] { return Count("Connected to Provider") == 1; }));
    // Online now: a request dials nothing.
    m_requests->ImmediateSchedule(Schedule("Office"), "again");
    EXPECT_EQ(Connections().size(), 1u);

    m_requests->GoOffline();
    EXPECT_FALSE(IsConnected());
    EXPECT_FALSE(m_requests->AutoDialupInProgress());
    EXPECT_TRUE(Connections().empty());
    EXPECT_EQ(Count("Disconnected from Provider"), 1);
}

TEST_F(DialRequests, TheSchedulesEntryComesFirst) {
    m_requests->ImmediateSchedule(Schedule("Office"), "why");
    ASSERT_TRUE(Eventually([] { return IsConnected(); }));
    ASSERT_EQ(Connections().size(), 1u);
    EXPECT_EQ(Connections()[0].entryName, "Office");
}

TEST_F(DialRequests, NothingIsDialled) {
    struct Case {
        const char* name;
        int networkOption;
        const char* entry;
        const char* logged;
    } cases[] = {
        {"online by the network mode", kNetworkDirect, "Provider", nullptr},
        {"no entry anywhere", kNetworkDialup, "", "No dial-up entry to dial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSettings(c.networkOption, c.entry);
        m_requests->ImmediateSchedule(Schedule(), "reason");
        EXPECT_FALSE(m_requests->AutoDialupInProgress());
        EXPECT_TRUE(Connections().empty());
        EXPECT_EQ(Count("Dialling"), 0);
        if (c.logged != nullptr) {
            EXPECT_EQ(Count(c.logged), 1);
        }
    }
}

TEST_F(DialRequests, AFailedDialIsLoggedAndLeavesTheLineIdle) {
    m_line->SetFailure("Provider", platform::RAS_ERROR_NO_ANSWER);
    m_requests->ImmediateSchedule(Schedule(), "reason");
    ASSERT_TRUE(Eventually([this] { return !m_requests->AutoDialupInProgress(); }));
    EXPECT_FALSE(IsConnected());
    EXPECT_TRUE(Eventually([this] { return Count("Dial-up of Provider failed: 678 ") == 1; }));
    EXPECT_TRUE(Connections().empty());
    // The next request dials again; an unknown entry is refused at once.
    m_line->SetFailure("Provider", 0);
    m_requests->ImmediateSchedule(Schedule("Nowhere"), "reason");
    EXPECT_EQ(Count("Dial-up of Nowhere failed: 623 "), 1);
    EXPECT_FALSE(m_requests->AutoDialupInProgress());
    m_requests->ImmediateSchedule(Schedule(), "reason");
    EXPECT_TRUE(Eventually([] { return IsConnected(); }));
}

TEST_F(DialRequests, GoOnlineIsNoAutomaticDialUp) {
    m_line->SetConnectDelay(100ms);
    m_requests->GoOnline();
    EXPECT_FALSE(m_requests->AutoDialupInProgress());
    ASSERT_TRUE(Eventually([] { return IsConnected(); }));
    // An automatic request while the manual line is up dials nothing.
    m_requests->ImmediateSchedule(Schedule("Office"), "reason");
    EXPECT_EQ(Connections().size(), 1u);
    m_requests->GoOffline();
    EXPECT_TRUE(Connections().empty());
    EXPECT_FALSE(IsOnline());
}

TEST_F(DialRequests, ADialInProgressEndsWithTheObject) {
    m_line->SetConnectDelay(60s);
    m_requests->ImmediateSchedule(Schedule(), "reason");
    EXPECT_TRUE(m_requests->AutoDialupInProgress());
    m_requests.reset();
    EXPECT_TRUE(Connections().empty());
    EXPECT_FALSE(IsConnected());
}

// A stand-in for the cycle's answers.
class TCycleRequests final : public TDialRequests {
public:
    void ImmediateSchedule(const storage::TSchedule& schedule, const std::string& reason) override {
        seen = schedule.m_Name + "|" + reason;
    }
    bool AutoDialupInProgress() override { return true; }
    void GoOnline() override {}
    void GoOffline() override {}
    std::string seen;
};

TEST_F(DialRequests, TheInstalledRequestsAnswer) {
    TCycleRequests cycle;
    SetDialRequests(&cycle);
    ImmediateSchedule(Schedule(), "Initiated by x");
    EXPECT_TRUE(AutoDialupInProgress());
    SetDialRequests(nullptr);
    EXPECT_EQ(cycle.seen, "HTTP Proxy|Initiated by x");
}

} // namespace
} // namespace vorlix::runtime
