// trayctl_test.cpp - the tray-control thread: named events signalled by another process run
// their actions on the main thread. The main thread is the test's own, through a dispatch
// without Qt, so that a test sees when the thread waits for it.
#include "runtime/trayctl.h"

#include "platform/process.h"
#include "platform/sync.h"
#include "tests/runtime/testsupport.h"
#include "tests/support/mainthreadqueue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace vorlix::runtime {
namespace {

class TrayControlTest : public ::testing::Test {
protected:
    TrayControlTest() { platform::SetRunFolder(m_run.Path()); }
    ~TrayControlTest() override { platform::SetRunFolder(""); }

    std::unique_ptr<TTrayIconControl> Start() {
        TTrayIconControl::TActions actions;
        actions.showIcon = [this](const std::string& icon) {
            m_calls.push_back("ShowIcon(" + icon + ")");
            m_threads.push_back(std::this_thread::get_id());
        };
        actions.openConsole = [this] {
            m_calls.push_back("OpenConsole");
            m_threads.push_back(std::this_thread::get_id());
        };
        actions.shutDown = [this] {
            m_calls.push_back("ShutDown");
            m_threads.push_back(std::this_thread::get_id());
        };
        auto control = std::make_unique<TTrayIconControl>(std::move(actions));
        EXPECT_TRUE(RunUntil([&] { return control->Listening(); }));
        return control;
    }

    bool RunUntil(const std::function<bool()>& condition) {
        return m_mainThread.RunUntil(condition);
    }

    // Signals the event from another process, as a launcher would: one datagram to the
    // event's socket in the run folder.
    static void SignalFromAnotherProcess(const char* name) {
        const std::string socketPath =
            platform::RunFolder() + "/" + platform::RunFileName(name, ".sock");
        const auto result = platform::RunProgramAndWait(
            "python3", {"-c",
                        "import socket, sys\n"
                        "s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)\n"
                        "s.sendto(b'1', sys.argv[1])\n",
                        socketPath});
        ASSERT_TRUE(result.Succeeded()) << socketPath;
    }

    testing::TTempFolder m_run;
    testsupport::TMainThreadQueue m_mainThread;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_threads;
};

TEST_F(TrayControlTest, EachEventRunsItsActionOnTheMainThread) {
    auto control = Start();
    SignalFromAnotherProcess(kConsoleEventName);
    ASSERT_TRUE(RunUntil([&] { return m_calls.size() == 1; }));
    SignalFromAnotherProcess(kShutDownEventName);
    ASSERT_TRUE(RunUntil([&] { return m_calls.size() == 2; }));
    SignalFromAnotherProcess(kTrayIconEventName);
    ASSERT_TRUE(RunUntil([&] { return m_calls.size() == 3; }));
    EXPECT_EQ(m_calls, (std::vector<std::string>{"OpenConsole", "ShutDown", "ShowIcon()"}));
    for (const auto& id : m_threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

TEST_F(TrayControlTest, PendingIconIsAppliedOnceThenTheIconIsRestored) {
    auto control = Start();
    control->SetIcon("ICON32_SERVERBUSY");
    ASSERT_TRUE(RunUntil([&] { return m_calls.size() == 1; }));
    platform::SignalNamedEvent(kTrayIconEventName);
    ASSERT_TRUE(RunUntil([&] { return m_calls.size() == 2; }));
    EXPECT_EQ(m_calls, (std::vector<std::string>{"ShowIcon(ICON32_SERVERBUSY)", "ShowIcon()"}));
}

TEST_F(TrayControlTest, TwoQuickSignalsRunTheActionOnceOrTwice) {
    auto control = Start();
    platform::SignalNamedEvent(kConsoleEventName);
    platform::SignalNamedEvent(kConsoleEventName);
    ASSERT_TRUE(RunUntil([&] { return !m_calls.empty(); }));
    // Destruction runs what still waits for the main thread and joins the thread: nothing can
    // run after it, so the count is final.
    control.reset();
    EXPECT_GE(m_calls.size(), 1u);
    EXPECT_LE(m_calls.size(), 2u);
}

TEST_F(TrayControlTest, DestructionStopsTheThreadAndRemovesTheEvents) {
    auto control = Start();
    const auto sockets = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_run.Path())) {
            count += entry.path().extension() == ".sock";
        }
        return count;
    };
    EXPECT_EQ(sockets(), 3);
    control.reset();
    EXPECT_EQ(sockets(), 0);
    EXPECT_FALSE(platform::TrySignalNamedEvent(kShutDownEventName));
}

TEST_F(TrayControlTest, DestructionWhileAnActionWaitsForTheMainThreadDoesNotHang) {
    auto control = Start();
    platform::SignalNamedEvent(kConsoleEventName);
    // The thread waits in its synchronised call, which this thread does not serve until it
    // destroys the control; the destruction serves it.
    ASSERT_TRUE(testing::Eventually([&] { return m_mainThread.Waiting() == 1; }));
    EXPECT_TRUE(m_calls.empty());
    control.reset();
    EXPECT_EQ(m_calls, (std::vector<std::string>{"OpenConsole"}));
}

TEST_F(TrayControlTest, WithoutItsEventsTheThreadEndsAndTheServerRunsOn) {
    // A live socket of another holder in the way: the events cannot be made.
    platform::TNamedEvent occupied(kTrayIconEventName);
    TTrayIconControl control({});
    ASSERT_TRUE(RunUntil([&] { return control.Ended(); }));
    EXPECT_FALSE(control.Listening());
    control.SetIcon("ICON32_MAILSERVER"); // harmless
}

} // namespace
} // namespace vorlix::runtime
