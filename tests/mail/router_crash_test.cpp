// router_crash_test.cpp - the router killed with SIGKILL while it routes 200 queued messages
// (a child process of its own, started again after each kill): afterwards every message is in
// each of its mailboxes once or, at worst, twice, and none is missing; no queue file is left.
// Four kills at random moments by default; VORLIX_LONG_TESTS=1 runs more rounds.
#include "storage/mailbase.h"
#include "tests/mail/routertestsupport.h"
#include "tests/support/killloop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vorlix::mail {
namespace {

using namespace std::chrono_literals;

// Fills a mail queue on disk, lets child routers work through it while the test kills them, then
// compares the mailboxes with a list of who should have received what. Parent and children share
// nothing but the database directory, so the parent saves the configuration and closes the
// database before the first child starts, and opens it again after the last one has ended.
// Progress is judged from outside, by counting the files in the queue.
constexpr int kMessages = 200;
constexpr int kBoxes = 5;

pid_t StartChild(const std::string& database) {
    const pid_t pid = ::fork();
    // In the child, execl returns only on failure. _exit then ends the process without running the
    // exit handlers and buffers copied from the test process, and 127 makes the failure visible to
    // WaitChild.
    if (pid == 0) {
        ::execl(VORLIX_ROUTER_CHILD, VORLIX_ROUTER_CHILD, database.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits for the child's end (at most the time given); its exit status, or -1.
int WaitChild(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs, so the loop goes on. A child
        // ended by a signal has no exit status and counts as -1, like one that ran out of time.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(10ms);
    }
    testsupport::KillAndReap(pid);
    return -1;
}

TEST(RouterCrash, KilledWhileRoutingLosesNothing) {
    test::TTempDatabase db;
    storage::TConfigEnvironment env;
    env.m_Build = "1";
    env.m_AnnouncePassword = [](const std::string&, const std::string&) {};
    // Who should receive what: message id -> mailboxes.
    std::map<std::string, std::vector<std::string>> expected;
    {
        storage::TAFSDatabase database(db.Path());
        storage::SetMessageDatabase(&database);
        storage::TConfig config(db.Path(), env);
        config.ChangeSettings([](storage::TServerSettings& s) { s.m_LocalHost = test::kHost; });
        storage::InstallConfigMessageConfig(config);
        for (int b = 0; b < kBoxes; ++b)
            ASSERT_TRUE(config.AddMailslot(
                std::make_shared<storage::TConfigMailslot>("box" + std::to_string(b))));
        // The children build their configuration from this directory, so the host name and the
        // mailslots must be on disk before they start.
        ASSERT_TRUE(config.Save());
        for (int i = 0; i < kMessages; ++i) {
            storage::TMailMessage message;
            const std::string id = "crash-" + std::to_string(i) + "@example.com";
            message.SetSender("bob@example.com");
            // Message 7 goes to box2 alone. Every tenth message has two boxes: message 10 goes to
            // box0 and box1. That makes 220 deliveries for 200 messages.
            std::vector<std::string> boxes = {"box" + std::to_string(i % kBoxes)};
            if (i % 10 == 0)
                boxes.push_back("box" + std::to_string((i + 1) % kBoxes));
            for (const auto& box : boxes)
                message.AddRecipient(box + "@" + test::kHost);
            message.AddLine("Message-ID: <" + id + ">");
            message.AddLine("Subject: Crash " + std::to_string(i));
            message.AddLine("");
            for (int k = 0; k < 20; ++k)
                message.AddLine("Line " + std::to_string(k) + " of message " + std::to_string(i));
            storage::QueuePendingMessage(message);
            expected["<" + id + ">"] = boxes;
        }
        storage::UninstallConfigMessageConfig();
        storage::SetMessageDatabase(nullptr);
    }

    const char* longTests = std::getenv("VORLIX_LONG_TESTS");
    const int rounds = longTests && std::string(longTests) == "1" ? 20 : 4;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> step(5, 40);
    const auto remaining = [&db] {
        return static_cast<int>(platform::FindFiles(db.File("mail\\pending\\"), "*", 0).size());
    };
    int killedMidway = 0;
    for (int round = 0; round < rounds; ++round) {
        // Each kill falls while the router is at work: once it has routed a few more files.
        const int before = remaining();
        // With 200 files left and a step of 25, the kill comes once 175 or fewer remain. Near the
        // end the target can be negative; the loop then runs until the child has emptied the queue
        // and ended by itself.
        const int target = before - step(random);
        const pid_t child = StartChild(db.Path());
        ASSERT_GT(child, 0);
        const auto limit = std::chrono::steady_clock::now() + 60s;
        int status = 0;
        bool ended = false;
        while (remaining() > target && std::chrono::steady_clock::now() < limit) {
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        // A child that ended was already reaped by waitpid, so its process id must not be
        // signalled any more. A kill counts as midway only if files are still queued after it.
        if (!ended) {
            testsupport::KillAndReap(child);
            if (remaining() > 0)
                ++killedMidway;
        }
    }
    EXPECT_GT(killedMidway, 0) << "no kill fell while messages were being routed";
    ASSERT_EQ(WaitChild(StartChild(db.Path()), 120s), 0) << "the last run routes what is left";

    // Count every message in every mailbox.
    std::map<std::string, std::map<std::string, int>> found; // id -> box -> copies
    {
        storage::TAFSDatabase database(db.Path());
        for (int b = 0; b < kBoxes; ++b) {
            const std::string box = "box" + std::to_string(b);
            storage::TAFSDirectory* store =
                database.OpenVolumeDirectory("mail\\inbox\\" + box + "\\");
            ASSERT_TRUE(store);
            for (int i = 0; i < store->GetEntryCount(); ++i) {
                storage::TAFSEntryInfo info;
                ASSERT_TRUE(store->GetEntryInfo(i, info));
                auto message = storage::LoadMessageFromDirectory(*store, info.Name, true);
                ASSERT_TRUE(message) << info.Name;
                // The body count includes the empty line that ends the header: 1 + 20 lines.
                EXPECT_EQ(message->GetBodyLines().GetCount(), 21) << "stored whole: " << info.Name;
                ++found[storage::GetHeaderField("Message-ID", &message->GetHeaderLines())][box];
            }
            database.CloseDirectory(store);
        }
    }
    int twice = 0;
    for (const auto& [id, boxes] : expected) {
        for (const auto& box : boxes) {
            // Indexing adds a zero entry for a missing copy, which the next check reports. The
            // size check after the loop can therefore fail only when a box that was not expected
            // holds the message.
            const int copies = found[id][box];
            EXPECT_GE(copies, 1) << id << " is missing in " << box;
            EXPECT_LE(copies, 2) << id << " in " << box;
            if (copies == 2)
                ++twice;
        }
        EXPECT_EQ(found[id].size(), boxes.size()) << id << " reached a mailbox not its own";
    }
    // Every expected id is in the map by now, so a larger size means a stored message with an
    // unknown or damaged Message-ID.
    EXPECT_EQ(found.size(), expected.size());
    for (const auto& file : platform::FindFiles(db.File("mail\\pending\\"), "*", 0))
        ADD_FAILURE() << "left in the queue: " << file.Name;
    std::printf("copies stored twice: %d\n", twice);
}

} // namespace
} // namespace vorlix::mail
