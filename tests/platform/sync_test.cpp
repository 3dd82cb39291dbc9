/*
 * Checks locks, events and the files in the run folder that carry them between processes. Events
 * are tried first among threads and then by name, where each named event owns a socket file that
 * another process signals through. Helper processes and forked children play the other side,
 * because a process that dies or another user cannot be imitated by a thread. Tests that use the
 * run folder set a temporary one first, as it is a setting of the whole process.
 */
#include "platform/files.h"
#include "platform/sync.h"
#include "tests/platform/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <vector>

using namespace vorlix::platform;
using namespace std::chrono_literals;
using vorlix::platform::test::TempDir;

namespace {

// Waits up to a few seconds for a condition that another thread or process brings about.
template <class F> bool Eventually(F condition) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

class RunFolderTest : public ::testing::Test {
protected:
    // The folder is only named here; the first lock or named event creates it.
    void SetUp() override { SetRunFolder(m_dir / "run"); }
    void TearDown() override { SetRunFolder(""); }
    TempDir m_dir;
};

} // namespace

TEST(Sync, CriticalSectionIsRecursive) {
    TCriticalSection section;
    TCriticalSectionGuard outer(section);
    {
        TCriticalSectionGuard inner(section);
        std::atomic<bool> other{false};
        // The attempt has to come from another thread, since the owner would be let in again.
        // Joining at once keeps both guards in force during it.
        std::thread([&] {
            other = section.TryEnter();
            if (other)
                section.Leave();
        }).join();
        EXPECT_FALSE(other);
    }
}

namespace {

// Starts the waiters on the event, lets them wait, runs the signal and counts the waiters it
// released within the time-out.
int ReleasedWaiters(TEvent& event, int count, std::chrono::milliseconds timeout,
                    const std::function<void()>& signal) {
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < count; ++i)
        waiters.emplace_back([&] {
            if (event.Wait(timeout) == TWaitResult::Signaled)
                ++released;
        });
    // Gives the threads time to reach their wait. This matters most for Pulse, which leaves
    // nothing behind for a waiter that comes late.
    std::this_thread::sleep_for(50ms);
    signal();
    for (auto& t : waiters)
        t.join();
    return released;
}

} // namespace

TEST(Sync, ManualResetEventReleasesEveryWaiterUntilReset) {
    TEvent event(true, false);
    EXPECT_EQ(event.Wait(20ms), TWaitResult::Timeout);
    EXPECT_EQ(ReleasedWaiters(event, 3, 5s, [&] { event.Set(); }), 3);
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(event.Wait(0ms), TWaitResult::Signaled);
    event.Reset();
    EXPECT_EQ(event.Wait(0ms), TWaitResult::Timeout);
}

TEST(Sync, AutoResetEventReleasesOneWaiterPerSet) {
    TEvent event(false, true);
    EXPECT_EQ(event.Wait(0ms), TWaitResult::Signaled);
    EXPECT_EQ(event.Wait(0ms), TWaitResult::Timeout); // reset by the first wait
    // One Set frees one of the two waiters and resets the event; the other runs into its 400 ms
    // limit.
    EXPECT_EQ(ReleasedWaiters(event, 2, 400ms, [&] { event.Set(); }), 1);
    EXPECT_FALSE(event.IsSet());
}

TEST(Sync, PulseReleasesOnlyPresentWaiters) {
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        TEvent event(manual, false);
        event.Pulse(); // nobody waits: lost
        EXPECT_EQ(event.Wait(0ms), TWaitResult::Timeout);
        // A pulse frees everyone waiting on a manual-reset event but only one on an auto-reset
        // event, and leaves both kinds unset.
        EXPECT_EQ(ReleasedWaiters(event, 2, 400ms, [&] { event.Pulse(); }), manual ? 2 : 1);
        EXPECT_FALSE(event.IsSet());
    }
}

TEST(Sync, WaitForAnyReturnsTheSignalledEvent) {
    TEvent first(true), second(false), third(true);
    TEvent* events[] = {&first, &second, &third};
    EXPECT_EQ(WaitForAnyEvent(events, 10ms), kWaitTimeout);
    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        second.Set();
    });
    // The result is the index in the array, so 1 stands for the second event.
    EXPECT_EQ(WaitForAnyEvent(events, 5s), 1);
    setter.join();
    EXPECT_FALSE(second.IsSet()); // auto reset: consumed by the wait
    third.Set();
    first.Set();
    // Two events are set and the lower index wins, although the third was set earlier.
    EXPECT_EQ(WaitForAnyEvent(events, 0ms), 0); // the first signalled in order
    first.Reset();
    // The third needs no new Set: it is a manual-reset event, and the wait that returned 0 did not
    // touch it.
    EXPECT_EQ(WaitForAnyEvent(events), 2);
}

TEST(Sync, RunFileNamesAreSafe) {
    EXPECT_EQ(RunFileName("Vorlix!TrayIcon", ".sock"), "vorlix-trayicon.sock");
    EXPECT_EQ(RunFileName("Vorlix!Instance", ".lock"), "vorlix-instance.lock");
    // Each slash becomes "%2f", so the name stays a single file. A name that is just ".." gets a
    // "%" in front, as it would otherwise mean the parent folder.
    EXPECT_EQ(RunFileName("../a/b", ""), "..%2fa%2fb");
    EXPECT_EQ(RunFileName("..", ""), "%..");
    EXPECT_TRUE(IsSafeNameComponent(RunFileName("a\\b\r\n", ".x")));
}

TEST_F(RunFolderTest, SecondProcessCannotTakeTheInstanceLockUntilTheFirstDies) {
    // The pipe tells when the helper holds the lock. Without it the second process could get there
    // first.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t first = test::SpawnHelper({"lock", m_dir / "run"}, out[1]);
    ::close(out[1]);
    // Zeroed, and read with one byte less than its size, so the reply is a terminated string.
    char reply[16] = {};
    ASSERT_GT(::read(out[0], reply, sizeof reply - 1), 0);
    ::close(out[0]);
    ASSERT_STREQ(reply, "locked\n");

    const pid_t second = test::SpawnHelper({"lock", m_dir / "run"});
    EXPECT_EQ(test::Reap(second), 1); // busy
    EXPECT_FALSE(TInstanceLock::TryAcquire("Vorlix!Instance").has_value());

    // Nothing is cleaned up by the killed process; the system drops its lock, and the file left
    // behind does not block the next owner.
    test::KillAndReap(first);
    auto lock = TInstanceLock::TryAcquire("Vorlix!Instance");
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(BaseName(lock->Path()), "vorlix-instance.lock");
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Held here: another holder in this process is refused too, until this one goes.
    EXPECT_FALSE(TInstanceLock::TryAcquire("Vorlix!Instance").has_value());
    lock.reset();
    EXPECT_TRUE(TInstanceLock::TryAcquire("Vorlix!Instance").has_value());
}

TEST_F(RunFolderTest, NamedEventSignalledByAnotherProcessWakesTheWaiter) {
    TNamedEvent console("Vorlix!Console");
    TNamedEvent shutdown("Vorlix!ShutDown");
    TEvent* events[] = {&console, &shutdown};
    const pid_t sender = test::SpawnHelper({"signal", m_dir / "run", "Vorlix!ShutDown"});
    EXPECT_EQ(WaitForAnyEvent(events, 5s), 1);
    EXPECT_EQ(test::Reap(sender), 0);
    EXPECT_EQ(shutdown.AcceptedCount(), 1u);
    EXPECT_FALSE(console.IsSet());
    // In this process it is an ordinary event.
    shutdown.Reset();
    // Nobody is waiting, so the pulse is lost and the wait below can only be satisfied by the
    // named signal.
    console.Pulse();
    SignalNamedEvent("Vorlix!Console");
    EXPECT_EQ(console.Wait(5s), TWaitResult::Signaled);
}

TEST_F(RunFolderTest, NamedEventFromAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    TNamedEvent tray("Vorlix!TrayIcon");
    const pid_t child = ::fork();
    if (child == 0) {
        // Reach the socket while still root, then send as nobody.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, tray.SocketPath().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        // The group is dropped first, because a process that is no longer root may not change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(::send(fd, "SET", 3, 0) == 3 ? 0 : 4);
    }
    // The child's send succeeds: the refusal takes place at the receiver, which looks at who sent
    // the message.
    ASSERT_EQ(test::Reap(child), 0);
    // The message is handled in the background, so the counter may lag behind the child's exit.
    EXPECT_TRUE(Eventually([&] { return tray.RefusedCount() == 1; }));
    EXPECT_EQ(tray.Wait(100ms), TWaitResult::Timeout);
    EXPECT_EQ(tray.AcceptedCount(), 0u);
}

TEST_F(RunFolderTest, SignallingWithNobodyListeningFailsClearly) {
    std::string error;
    EXPECT_FALSE(TrySignalNamedEvent("Vorlix!Console", &error));
    EXPECT_NE(error.find("vorlix-console.sock"), std::string::npos) << error;
    EXPECT_THROW(SignalNamedEvent("Vorlix!Console"), std::system_error);
    {
        TNamedEvent console("Vorlix!Console");
        // The failed second owner must not remove or replace the socket file of the first.
        EXPECT_THROW(TNamedEvent("Vorlix!Console"), std::system_error); // a live owner keeps it
    }
    // The socket went with its owner.
    EXPECT_FALSE(PathExists(m_dir / "run/vorlix-console.sock"));
    try {
        SignalNamedEvent("Vorlix!Console");
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST_F(RunFolderTest, StaleSocketOfADeadProcessIsReplaced) {
    // The folder has to be created here because bind makes the socket file but no directories.
    const std::string path = EnsureRunFolder() + "/vorlix-trayicon.sock";
    {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the file stays, nobody listens
    }
    // A leftover file without a listener is an error for the sender, not a signal that waits for
    // the next owner.
    EXPECT_THROW(SignalNamedEvent("Vorlix!TrayIcon"), std::system_error);
    // Has to clear the old file away first, as bind fails on a path that exists.
    TNamedEvent tray("Vorlix!TrayIcon");
    SignalNamedEvent("Vorlix!TrayIcon");
    EXPECT_EQ(tray.Wait(5s), TWaitResult::Signaled);
}

TEST(SyncRunFolder, DefaultsBesideTheRegistryFolder) {
    SetRunFolder("");
    unsetenv("VORLIX_RUN");
    setenv("VORLIX_REGISTRY", "/srv/vorlix/registry", 1);
    // The default is a folder "run" next to the registry folder, so it moves along with
    // VORLIX_REGISTRY. VORLIX_RUN wins over it when both are set.
    EXPECT_EQ(RunFolder(), "/srv/vorlix/run");
    setenv("VORLIX_RUN", "/run/vorlix", 1);
    EXPECT_EQ(RunFolder(), "/run/vorlix");
    unsetenv("VORLIX_RUN");
    unsetenv("VORLIX_REGISTRY");
}
