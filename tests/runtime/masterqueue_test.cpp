// masterqueue_test.cpp - the master queue's ring, its actions and the event-log queue that
// feeds it.
#include "runtime/masterqueue.h"

#include "runtime/consolelink.h"
#include "runtime/eventlog.h"
#include "runtime/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorlix::runtime {
namespace {

// The pointers are printed as numbers and never followed, so a test can post made-up addresses and
// recognise them in the record: 100 arrives as "UpdateDirectory 100 4".
struct TRecordingConsole : TConsoleLink {
    std::vector<std::string> calls;
    void UpdateDirectory(storage::TAFSDirectory* store, int index) override {
        calls.push_back("UpdateDirectory " +
                        std::to_string(reinterpret_cast<std::uintptr_t>(store)) + " " +
                        std::to_string(index));
    }
    void UpdateDirectoryItem(storage::TAFSDirectory* store, int index) override {
        calls.push_back("UpdateDirectoryItem " +
                        std::to_string(reinterpret_cast<std::uintptr_t>(store)) + " " +
                        std::to_string(index));
    }
    void ClickCommand(void* item) override {
        calls.push_back("ClickCommand " + std::to_string(reinterpret_cast<std::uintptr_t>(item)));
    }
};

// Queue, event log and log ring are process-wide, so they are reset before and after each test;
// the console link is withdrawn before m_console is destroyed.
class MasterQueueTest : public ::testing::Test {
protected:
    MasterQueueTest() {
        ResetMasterQueueForTest();
        ResetEventLogForTest();
        ResetLogForTest();
        SetConsoleLink(&m_console);
    }
    ~MasterQueueTest() override {
        SetConsoleLink(nullptr);
        ResetMasterQueueForTest();
        ResetEventLogForTest();
        ResetLogForTest();
    }

    void* Data(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

    TRecordingConsole m_console;
};

TEST_F(MasterQueueTest, HoldsAtMost255AndDropsTheNext) {
    std::vector<std::int32_t> ran;
    SetMasterQueueAction(mqMailCountChanged,
                         [&](std::int32_t value, void*) { ran.push_back(value); });
    for (int i = 0; i < 255; ++i) {
        ASSERT_TRUE(MasterQueuePost(mqMailCountChanged, i, nullptr)) << i;
    }
    // All 255 slots are taken by the values 0 to 254, so the value 255 is refused and nothing
    // already waiting is pushed out.
    EXPECT_FALSE(MasterQueuePost(mqMailCountChanged, 255, nullptr));
    EXPECT_EQ(MasterQueueWaiting(), 255u);

    MasterQueueExecute();
    EXPECT_EQ(ran, std::vector<std::int32_t>{0}) << "one entry per call";
    // Running one entry freed exactly one slot: 256 fits and 257 is refused again.
    EXPECT_TRUE(MasterQueuePost(mqMailCountChanged, 256, nullptr));
    EXPECT_FALSE(MasterQueuePost(mqMailCountChanged, 257, nullptr));

    while (MasterQueueWaiting() > 0) {
        MasterQueueExecute();
    }
    // The 255 first entries plus the value 256 make 256 runs; position 255 holds 256 because the
    // value 255 was never queued.
    ASSERT_EQ(ran.size(), 256u);
    EXPECT_EQ(ran[254], 254);
    EXPECT_EQ(ran[255], 256) << "the dropped entry never runs";
    MasterQueueExecute(); // empty: nothing
    EXPECT_EQ(ran.size(), 256u);
}

TEST_F(MasterQueueTest, CodesReachTheirActions) {
    std::vector<std::string> local;
    // Only these two codes need an action set by their owner; the directory and menu codes below
    // go straight to the console link.
    SetMasterQueueAction(mqMailCountChanged, [&](std::int32_t value, void* data) {
        local.push_back("MailCountChanged " + std::to_string(value) + " " +
                        std::to_string(reinterpret_cast<std::intptr_t>(data)));
    });
    SetMasterQueueAction(mqCloseOpenWindows,
                         [&](std::int32_t, void*) { local.push_back("Close"); });
    // The value 9 is not passed on: a change of the whole directory reaches the console as index
    // -1, while the entry change after it uses the same call with its own index 4.
    MasterQueuePost(mqDirectoryChanged, 9, Data(100));
    MasterQueuePost(mqDirectoryEntryChanged, 4, Data(100));
    MasterQueuePost(mqDirectoryItemChanged, 5, Data(200));
    MasterQueuePost(mqMailCountChanged, 1, Data(1));
    MasterQueuePost(mqConsoleMenuCommand, 0, Data(300));
    MasterQueuePost(999, 0, nullptr);  // unknown: consumed without effect
    MasterQueuePost(1008, 0, nullptr); // unknown
    MasterQueuePost(mqCloseOpenWindows, 0, nullptr);
    // Eight posts need eight calls, because the two unknown codes use up a call each as well.
    for (int i = 0; i < 8; ++i) {
        MasterQueueExecute();
    }
    EXPECT_EQ(MasterQueueWaiting(), 0u);
    EXPECT_EQ(m_console.calls,
              (std::vector<std::string>{"UpdateDirectory 100 -1", "UpdateDirectory 100 4",
                                        "UpdateDirectoryItem 200 5", "ClickCommand 300"}));
    EXPECT_EQ(local, (std::vector<std::string>{"MailCountChanged 1 1", "Close"}));

    // Without their owners, 1004 and 1007 do nothing.
    ResetMasterQueueForTest();
    MasterQueuePost(mqMailCountChanged, 1, Data(1));
    MasterQueuePost(mqCloseOpenWindows, 0, nullptr);
    MasterQueueExecute();
    MasterQueueExecute();
    EXPECT_EQ(local.size(), 2u);
}

TEST_F(MasterQueueTest, AnExceptionIsLoggedAndTheNextEntryRuns) {
    SetConfigurationLoaded(true);
    // Reading starts at this sequence number, so lines logged earlier cannot be counted among the
    // entries.
    std::uint64_t reader = LogRingNextSequence();
    int runs = 0;
    SetMasterQueueAction(mqMailCountChanged, [&](std::int32_t value, void*) {
        ++runs;
        if (value == 1) {
            throw std::runtime_error("no such mailbox");
        }
    });
    // The first entry throws and its logged line posts an event-log flush behind the second entry.
    // The next call therefore runs value 2, and the flush is what remains waiting.
    MasterQueuePost(mqMailCountChanged, 1, nullptr);
    MasterQueuePost(mqMailCountChanged, 2, nullptr);
    MasterQueueExecute();
    std::vector<TLogRingEntry> entries;
    ReadLogRing(reader, entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text,
              "0000C000 00000000 EXCEPTION (no such mailbox) @ MasterQueueExecute (1004)");
    MasterQueueExecute();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(MasterQueueWaiting(), 1u) << "only the event-log flush of the logged line waits";
}

TEST_F(MasterQueueTest, PostsFromManyThreadsAreCountedOnce) {
    // With 8,000 posts against 255 slots some may be refused, so the runs are compared with the
    // accepted posts and not with the posts tried.
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    SetMasterQueueAction(mqMailCountChanged, [&](std::int32_t, void*) { ++ran; });
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
        while (!stop.load()) {
            MasterQueueExecute();
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (MasterQueuePost(mqMailCountChanged, i, nullptr)) {
                    ++accepted;
                }
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // The drainer is stopped only after the posters have ended, but it may leave entries behind;
    // the loop below runs those on this thread before the counts are compared.
    stop = true;
    drainer.join();
    while (MasterQueueWaiting() > 0) {
        MasterQueueExecute();
    }
    // A lost entry would make ran smaller than accepted, and an entry run twice would make it
    // larger.
    EXPECT_EQ(ran.load(), accepted.load());
    EXPECT_GT(accepted.load(), 0);
}

TEST_F(MasterQueueTest, EventLogBurstTakesOneSlotAndFlushesEveryLine) {
    // 300 lines are more than the queue's 255 slots; with a slot for each line, 45 flushes would
    // have been refused.
    for (int i = 0; i < 300; ++i) {
        QueueEventLogLine(0x1, 0, "", "line " + std::to_string(i));
    }
    EXPECT_EQ(MasterQueueWaiting(), 1u);
    EXPECT_EQ(PendingEventLogLines(), 300u);
    MasterQueueExecute();
    EXPECT_EQ(PendingEventLogLines(), 0u);
    EXPECT_EQ(EventLogLineCount(), 300);
    QueueEventLogLine(0x1, 0, "", "after the flush");
    EXPECT_EQ(MasterQueueWaiting(), 1u) << "a new burst posts a new flush";
}

TEST_F(MasterQueueTest, EventLogFlushIsRetriedWhenTheQueueWasFull) {
    // Unknown codes serve as filler: they take up slots and have no effect when run.
    for (int i = 0; i < 255; ++i) {
        MasterQueuePost(999, 0, nullptr);
    }
    // The flush for this line finds no slot, but the line itself stays pending. The next line must
    // post the flush again, and that one flush then writes both lines.
    QueueEventLogLine(0x1, 0, "", "while full");
    MasterQueueExecute(); // makes room
    QueueEventLogLine(0x1, 0, "", "next");
    while (MasterQueueWaiting() > 0) {
        MasterQueueExecute();
    }
    EXPECT_EQ(EventLogLineCount(), 2);
}

TEST_F(MasterQueueTest, EventLogTableKeepsTheNewest1000AndDropsOldBytes) {
    for (int i = 0; i < 1200; ++i) {
        QueueEventLogLine(static_cast<std::uint32_t>(i), 0, "", "line " + std::to_string(i));
        if (i % 100 == 99) {
            FlushEventLogQueue();
        }
    }
    ASSERT_EQ(EventLogLineCount(), 1000);
    std::uint32_t classes = 0;
    std::string text;
    ASSERT_TRUE(ReadEventLogLine(EventLogLineOffset(0), classes, text));
    EXPECT_TRUE(text.ends_with(" HTTP line 200")) << text; // 200 has the HTTP bit (0x40)
    EXPECT_EQ(classes, 200u);

    // Long texts are cut to 2,048 characters; 40 of them overflow the 65,536-byte ring, and
    // the oldest listed lines drop out of it.
    const std::int64_t oldest = EventLogLineOffset(0);
    // 40 times 2,048 is 81,920 characters, more than the ring holds, so the bytes of the line
    // remembered above are overwritten.
    for (int i = 0; i < 40; ++i) {
        QueueEventLogLine(0x2, 0, "", std::string(5000, 'z'));
    }
    FlushEventLogQueue();
    ASSERT_TRUE(ReadEventLogLine(EventLogLineOffset(999), classes, text));
    EXPECT_EQ(text.size(), 2048u);
    // The offset outlives its line; reading it must fail rather than return the newer text now in
    // its place.
    EXPECT_FALSE(ReadEventLogLine(oldest, classes, text));
}

} // namespace
} // namespace vorlix::runtime
