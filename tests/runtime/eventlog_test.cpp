// eventlog_test.cpp - the event-log line (date, time, class prefix, text), its limits, and the
// store's window list in number order.
#include "runtime/eventlog.h"

#include "runtime/masterqueue.h"
#include "tests/runtime/testsupport.h"

#include <gtest/gtest.h>

namespace vorlix::runtime {
namespace {

// The log and the master queue are shared by the whole test process, so both are emptied before
// and after a test. Otherwise the line counts, offsets and window numbers below would depend on
// which tests ran earlier.
class EventLogTest : public ::testing::Test {
protected:
    EventLogTest() : m_clock(testing::UtcTime(2026, 12, 15, 8, 30, 0)) {
        ResetEventLogForTest();
        ResetMasterQueueForTest();
    }
    ~EventLogTest() override {
        ResetEventLogForTest();
        ResetMasterQueueForTest();
    }

    // The line stored for one queued text.
    static std::string StoredLine(std::uint32_t classes, std::uint32_t channel,
                                  const std::string& name, const std::string& text) {
        // Queuing alone stores nothing that can be read back here; the flush moves the queued text
        // into the log. The new line is then the last in the index, hence the count minus one.
        QueueEventLogLine(classes, channel, name, text);
        FlushEventLogQueue();
        std::uint32_t stored = 0;
        std::string line;
        EXPECT_TRUE(ReadEventLogLine(EventLogLineOffset(EventLogLineCount() - 1), stored, line));
        EXPECT_EQ(stored, classes);
        return line;
    }

    testing::TClockScope m_clock;
};

TEST_F(EventLogTest, PrefixOfTheLastMatchingClassPrecedesTheText) {
    struct Case {
        std::uint32_t classes;
        std::uint32_t channel;
        const char* name;
        const char* want;
    };
    // A name that is passed in replaces the built-in one together with its channel number, as in
    // the first row. In the third-last rows of prefixes, 0x41 ends at HTTP, which shows no
    // channel, and 0x400 with an empty name still leaves its colon and space.
    const Case cases[] = {
        {0x1, 7, "SMTP (7)", "SMTP (7) "},
        {0x3, 7, "", "[SMTP] (7) "}, // the last match wins
        {0x4, 12, "", "POP3 (12) "},
        {0x8, 3, "", "[POP3] (3) "},
        {0x10, 4, "", "NNTP (4) "},
        {0x20, 5, "", "[NNTP] (5) "},
        {0x41, 9, "", "HTTP "},
        {0x100, 0x10006, "lists", "lists: "},
        {0x201, 2, "archive", "archive: "},
        {0x400, 0, "", ": "},
        {0x80, 1, "router", ""},
        {0x1C000, 1, "x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classes);
        EXPECT_EQ(StoredLine(c.classes, c.channel, c.name, "text"),
                  std::string("15/12/2026 08:30:00 ") + c.want + "text");
    }
}

TEST_F(EventLogTest, TextAndLineAreCutTo2048Characters) {
    // The date and time take 20 characters and the prefix "SMTP (1) " takes 9, so 2048 - 29 = 2019
    // characters of text remain. The 'b' at index 2047 survives the cut of the text but not the
    // cut of the finished line.
    std::string text(3000, 'a');
    text[2047] = 'b'; // the last character of the cut text
    const std::string line = StoredLine(0x1, 1, "", text);
    ASSERT_EQ(line.size(), kEventLogLineLimit);
    EXPECT_EQ(line, "15/12/2026 08:30:00 SMTP (1) " + std::string(2048 - 29, 'a'));

    // Appended directly: a longer line is cut as well.
    const std::int64_t handle = AppendEventLogEntry(0x2, std::string(2100, 'c'));
    std::uint32_t classes = 0;
    std::string stored;
    ASSERT_TRUE(ReadEventLogLine(handle, classes, stored));
    EXPECT_EQ(stored, std::string(2048, 'c'));
}

TEST_F(EventLogTest, WindowsAreNumberedByTheFirstGapAndToldInNumberOrder) {
    // The windows append to one shared vector, so its contents give the order in which they were
    // told.
    struct TWindow : IEventLogWindow {
        std::vector<int>* told = nullptr;
        int id = 0;
        void AddEntry(std::int64_t, const std::string&) override { told->push_back(id); }
    };
    std::vector<int> told;
    TWindow a, b, c, d;
    a.told = b.told = c.told = d.told = &told;
    a.id = 1, b.id = 2, c.id = 3, d.id = 4;
    EXPECT_EQ(RegisterEventLogWindow(&a), 0);
    EXPECT_EQ(RegisterEventLogWindow(&b), 1);
    EXPECT_EQ(RegisterEventLogWindow(&c), 2);
    EXPECT_EQ(RegisterEventLogWindow(&c), 2) << "registered twice keeps its number";
    // Removing b frees number 1, which d takes. The numbers 0, 1, 2 then belong to a, d, c, so the
    // ids arrive as 1, 4, 3 and not in order of registration.
    UnregisterEventLogWindow(&b);
    EXPECT_EQ(RegisterEventLogWindow(&d), 1);
    EXPECT_EQ(EventLogWindowNumber(&b), -1);
    AppendEventLogEntry(0x1, "line");
    EXPECT_EQ(told, (std::vector<int>{1, 4, 3}));
    // The store holds pointers to these local windows, so they must be unregistered before the
    // function returns.
    for (TWindow* window : {&a, &c, &d}) {
        UnregisterEventLogWindow(window);
    }
    EXPECT_TRUE(EventLogWindows().empty());
}

TEST_F(EventLogTest, IndexKeeps1000EntriesAndElapsedEntriesAreUnreadable) {
    const std::int64_t first = AppendEventLogEntry(0x1, "first");
    for (int i = 0; i < 1000; ++i) {
        AppendEventLogEntry(0x1, "line " + std::to_string(i));
    }
    EXPECT_EQ(EventLogLineCount(), kEventLogIndexLimit);
    std::uint32_t classes = 0;
    std::string line;
    ASSERT_TRUE(ReadEventLogLine(EventLogLineOffset(0), classes, line));
    EXPECT_EQ(line, "line 0");
    EXPECT_TRUE(EventLogEntryHeld(first)) << "out of the index, still in the ring";
    // Forty entries of 2048 characters, 81,920 in total, push "first" out of the ring too. Its old
    // handle must then be refused, not read as newer text.
    for (int i = 0; i < 40; ++i) {
        AppendEventLogEntry(0x1, std::string(2048, 'z'));
    }
    EXPECT_FALSE(EventLogEntryHeld(first));
    EXPECT_FALSE(ReadEventLogLine(first, classes, line));
    EXPECT_FALSE(ReadEventLogLine(-1, classes, line));
}

} // namespace
} // namespace vorlix::runtime
