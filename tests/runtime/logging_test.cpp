// logging_test.cpp - the program-wide log: ring, file lines, channels, rotation and deletion
// under a replaced clock, the debug log, report files and LogException.
#include "runtime/logging.h"

#include "platform/files.h"
#include "runtime/eventlog.h"
#include "runtime/masterqueue.h"
#include "runtime/program.h"
#include "tests/runtime/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vorlix::runtime {
namespace {

using testing::FileExists;
using testing::ReadFile;
using testing::UtcTime;

// Checks the process-wide log by making entries through its public functions and comparing the
// exact text that comes back from the ring, the files and the event log. A test usually calls
// LogToFile first, then LogEvent, then reads with NewRingTexts or ReadFile; the replaced clock
// makes each time stamp predictable. Because the log, event log and master queue are shared by the
// whole process, the fixture resets them before and after each test. The plain tests of file names
// need none of this state, and the last ones run readers and writers on separate threads.
class LogTest : public ::testing::Test {
protected:
    // Tuesday 15 December 2026, 08:30:00.
    LogTest() : m_clock(UtcTime(2026, 12, 15, 8, 30, 0)) {
        // The members are initialised before this body runs, so m_next is taken ahead of the
        // resets, not after them.
        ResetLogForTest();
        ResetEventLogForTest();
        ResetMasterQueueForTest();
        SetProgramFolder(m_folder.Path());
        SetDatabaseFolder("");
    }
    // This body runs before the members are destroyed, so the log is reset while the temporary
    // folder and the replaced clock still exist.
    ~LogTest() override {
        ResetLogForTest();
        ResetEventLogForTest();
        ResetMasterQueueForTest();
    }

    // The ring entries made since the test began (or since the last call).
    std::vector<std::string> NewRingTexts() {
        std::vector<TLogRingEntry> entries;
        // ReadLogRing moves m_next past what it read, which is why a call whose result is ignored
        // serves to skip earlier entries. The number of lost entries is dropped here, so a test
        // that makes more entries than the ring holds sees just the newest.
        ReadLogRing(m_next, entries);
        std::vector<std::string> texts;
        for (const auto& entry : entries) {
            texts.push_back(entry.text);
        }
        return texts;
    }

    // The rotation travels in loggingLevel: 0 keeps one file, 1 adds the weekday, 2 the day of the
    // month and 3 the month. With 2 on the 15th, LOG.TXT becomes LOG_15.TXT.
    void LogToFile(const std::string& name, std::uint32_t rotation) {
        TLogSettings settings;
        settings.logToFile = true;
        settings.logFilename = name;
        settings.loggingLevel = rotation;
        SetLogSettings(settings);
    }

    testing::TTempFolder m_folder;
    testing::TClockScope m_clock;
    // Starting at the ring's next sequence number hides the entries that earlier tests left in the
    // shared ring.
    std::uint64_t m_next = LogRingNextSequence();
};

TEST_F(LogTest, RingEntryFileLineAndEventLogLineHaveTheirForms) {
    LogToFile(m_folder / "LOG.TXT", 0);
    LogEvent(lcSystemInformation, 0, "Configuration Loaded / Logging Started");
    LogEvent(lcErrors | lcAlerts, 0x1A, "second");

    // Both numbers are written as eight hex digits, classes first: 0x1A becomes 0000001A. The ring
    // form has no time, while the file form puts it between the numbers and the text.
    EXPECT_EQ(NewRingTexts(),
              (std::vector<std::string>{"00010000 00000000 Configuration Loaded / Logging Started",
                                        "0000C000 0000001A second"}));
    EXPECT_EQ(ReadFile(m_folder / "LOG.TXT"),
              "00010000 00000000 15/12/2026 08:30:00 Configuration Loaded / Logging Started\r\n"
              "0000C000 0000001A 15/12/2026 08:30:00 second\r\n");
    // Lines for the event log wait in a queue; they are flushed before being read back by offset.
    ASSERT_EQ(PendingEventLogLines(), 2u);
    FlushEventLogQueue();
    std::uint32_t classes = 0;
    std::string text;
    ASSERT_TRUE(ReadEventLogLine(EventLogLineOffset(1), classes, text));
    EXPECT_EQ(classes, lcErrors | lcAlerts);
    // The classes come back as a separate value, and for these classes the number 0x1A does not
    // appear in the text at all.
    EXPECT_EQ(text, "15/12/2026 08:30:00 second");
}

TEST_F(LogTest, LongTextsAreCutAndControlCharactersBecomeBlanks) {
    LogToFile(m_folder / "LOG.TXT", 0);
    const std::string longText(5000, 'x');
    // Each destination has its own limit: the ring cuts the whole entry including its numbers, the
    // file cuts only the text to 2048 characters, and the event log cuts the whole line to 2048.
    LogEvent(0x1, 0, longText);
    LogEvent(0x1, 0, "a\tb\r\nc");

    const auto ring = NewRingTexts();
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0].size(), kLogRingTextLimit);
    // Each control character is replaced by one blank, so the tab gives one and the CR LF pair
    // two. An entry therefore cannot spread over several lines of the file.
    EXPECT_EQ(ring[1], "00000001 00000000 a b  c");

    const std::string file = ReadFile(m_folder / "LOG.TXT");
    const std::string prefix = "00000001 00000000 15/12/2026 08:30:00 ";
    EXPECT_EQ(file, prefix + std::string(2048, 'x') + "\r\n" + prefix + "a b  c\r\n");

    FlushEventLogQueue();
    std::uint32_t classes = 0;
    std::string text;
    ASSERT_TRUE(ReadEventLogLine(EventLogLineOffset(0), classes, text));
    // The prefix takes 29 characters, 20 for the date and time with their blanks and 9 for "SMTP
    // (0) ", which leaves 2019 of the 5000.
    EXPECT_EQ(text, "15/12/2026 08:30:00 SMTP (0) " + std::string(2048 - 29, 'x'));
    ASSERT_TRUE(ReadEventLogLine(EventLogLineOffset(1), classes, text));
    EXPECT_EQ(text, "15/12/2026 08:30:00 SMTP (0) a b  c");
}

TEST_F(LogTest, SessionAndNamedChannelsShareOneCounter) {
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(OpenLogChannel("SMTP (" + std::to_string(i) + ")"),
                  static_cast<std::uint32_t>(i));
    }
    // The five sessions took 1 to 5, so the name gets 6 on top of the base 0x10000. The session
    // opened next continues with 7.
    EXPECT_EQ(GetNamedChannel("news"), 0x10006u);
    EXPECT_EQ(GetNamedChannel("NEWS"), 0x10006u) << "names compare without letter case";
    EXPECT_EQ(OpenLogChannel("POP3 (7)"), 7u);

    CloseLogChannel(3);
    CloseLogChannel(3);       // gone already: nothing
    CloseLogChannel(0x10006); // a named channel is not a session channel: nothing
    const auto ring = NewRingTexts();
    // Seven channels were opened and one was closed. Looking up "NEWS" again and the two closes
    // without effect leave no record.
    ASSERT_EQ(ring.size(), 8u);
    EXPECT_EQ(ring[0], "+ 00000001 SMTP (1)");
    EXPECT_EQ(ring[5], "+ 00010006 news");
    EXPECT_EQ(ring[6], "+ 00000007 POP3 (7)");
    EXPECT_EQ(ring[7], "- 00000003");

    const auto open = OpenSessionChannels();
    // Sessions 1, 2, 4, 5 and 7 remain; 3 was closed and the named channel is not listed. Index 2
    // is therefore number 4.
    ASSERT_EQ(open.size(), 5u);
    EXPECT_EQ(open[2].first, 4u);
    EXPECT_EQ(open[2].second, "SMTP (4)");

    // The event-log line of a mailing-list, archive or mailbox class carries the channel's
    // name; the others its number.
    LogEvent(0x1, 2, "on a session");
    LogNamedEvent(0x100, "news", "on a named channel");
    LogEvent(0x400, 99, "on an unknown channel");
    ResetMasterQueueForTest();
    struct TWindow : IEventLogWindow {
        std::vector<std::string> lines;
        void AddEntry(std::int64_t, const std::string& line) override { lines.push_back(line); }
    } window;
    // The window must be registered before the flush that hands out the lines, and unregistered
    // before the local object goes away.
    RegisterEventLogWindow(&window);
    FlushEventLogQueue();
    UnregisterEventLogWindow(&window);
    // Just the three events arrive: the records of opened and closed channels go to the ring but
    // not to the event log. An unknown channel leaves the name before the colon empty.
    EXPECT_EQ(window.lines,
              (std::vector<std::string>{"15/12/2026 08:30:00 SMTP (2) on a session",
                                        "15/12/2026 08:30:00 news: on a named channel",
                                        "15/12/2026 08:30:00 : on an unknown channel"}));
}

TEST_F(LogTest, NamedListIsCutToNinetyFiveMinutesAfterTheLastPruning) {
    char name[16];
    // The names list000 to list100 receive the numbers base + 1 to base + 101, so a name's number
    // is its index plus one.
    for (int i = 0; i < 101; ++i) {
        std::snprintf(name, sizeof name, "list%03d", i);
        GetNamedChannel(name);
    }
    // Not yet five minutes: nothing is removed.
    m_clock.Clock().Advance(std::chrono::minutes(4));
    EXPECT_EQ(GetNamedChannel("list100"), kNamedChannelBase + 101);
    // Skips the records of the 101 opened channels, so that the next read shows just what the
    // pruning removed.
    NewRingTexts();
    m_clock.Clock().Advance(std::chrono::minutes(2));
    // At six minutes this lookup triggers the pruning. 101 names less the 90 that stay gives 11
    // removals, from list100 down to list090, and list000 keeps its number because it is first in
    // name order.
    EXPECT_EQ(GetNamedChannel("list000"), kNamedChannelBase + 1);
    const auto ring = NewRingTexts();
    ASSERT_EQ(ring.size(), 11u);
    EXPECT_EQ(ring.front(), "- 00010065"); // list100, the last in name order
    EXPECT_EQ(ring.back(), "- 0001005B");  // list090
    // The removed names (the last ones in name order) get new numbers when used again.
    EXPECT_EQ(GetNamedChannel("list100"), kNamedChannelBase + 102);
    EXPECT_EQ(GetNamedChannel("list089"), kNamedChannelBase + 90) << "kept";
    // The next pruning waits another five minutes.
    for (int i = 0; i < 20; ++i) {
        // These bring the list to 111 names, well above 90, yet no time has passed since the last
        // pruning, so the lookup below must remove nothing.
        std::snprintf(name, sizeof name, "more%03d", i);
        GetNamedChannel(name);
    }
    NewRingTexts();
    GetNamedChannel("list000");
    EXPECT_TRUE(NewRingTexts().empty());
}

TEST_F(LogTest, LogExceptionWaitsForTheConfiguration) {
    // An exception reported before the configuration is loaded is dropped for good; it does not
    // turn up in the ring once the configuration arrives.
    LogException(std::runtime_error("boom"), "Cycle Control (Async)");
    EXPECT_TRUE(NewRingTexts().empty());
    SetConfigurationLoaded(true);
    LogException(std::runtime_error("boom"), "Cycle Control (Async)");
    try {
        throw 42;
    } catch (...) {
        // The exception is taken from the running handler, so the call belongs inside the catch
        // block. An int has no message to offer, hence "Unknown exception".
        LogCurrentException(std::string(3000, 'p'));
    }
    const auto ring = NewRingTexts();
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0], "0000C000 00000000 EXCEPTION (boom) @ Cycle Control (Async)");
    // Only the start is compared, since the 3000 characters of the place are cut at the ring's
    // limit.
    EXPECT_EQ(ring[1].rfind("0000C000 00000000 EXCEPTION (Unknown exception) @ ppp", 0), 0u);
}

TEST(LogFileName, RotationsInsertIntoTheBaseName) {
    struct Case {
        const char* name;
        std::uint32_t rotation;
        int day, month, weekday;
        const char* want;
    };
    // The day and month forms shorten a long base name to five characters before adding three, so
    // SERVERLOG gives SERVE_07 while LOG stays whole. Both kinds of slash end the folder part, a
    // dot in a folder name is not taken for an extension, and an unknown rotation such as 9 leaves
    // the name unchanged.
    const Case cases[] = {
        {"C:\\Logs\\SERVERLOG.TXT", 2, 7, 3, 0, "C:\\Logs\\SERVE_07.TXT"},
        {"/var/log/LOG.TXT", 1, 7, 3, 1, "/var/log/LOGMon.TXT"},
        {"/var/log/LOG.TXT", 1, 7, 3, 6, "/var/log/LOGSat.TXT"},
        {"/var/log/LOG.TXT", 3, 7, 12, 0, "/var/log/LOG_12.TXT"},
        {"/var/log/LOG.TXT", 0, 7, 3, 0, "/var/log/LOG.TXT"},
        {"/var/log/LOG.TXT", 9, 7, 3, 0, "/var/log/LOG.TXT"},
        {"/var/log.d/serverlog", 2, 31, 3, 0, "/var/log.d/serve_31"},
        {"LOG.TXT", 2, 1, 1, 0, "LOG_01.TXT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" rotation ") + std::to_string(c.rotation));
        EXPECT_EQ(GetLogFileName(c.name, c.rotation, c.day, c.month, c.weekday), c.want);
    }
}

TEST_F(LogTest, WeekdayRotationReplacesLastWeeksFileOnce) {
    // Monday 14 December 2026.
    m_clock.Clock().Set(UtcTime(2026, 12, 14, 0, 0, 5));
    const std::string monday = m_folder / "LOGMon.TXT";
    const std::string tuesday = m_folder / "LOGTue.TXT";
    testing::WriteFile(monday, "last week\r\n");
    // The time is set after writing, because writing would update it. At 00:00:05 on the 14th this
    // file is six days and one hour old, past the five-day limit, so the first entry replaces it.
    testing::SetFileTime(monday, UtcTime(2026, 12, 7, 23, 0, 0));
    testing::WriteFile(tuesday, "recent\r\n");
    testing::SetFileTime(tuesday, UtcTime(2026, 12, 11, 12, 0, 0)); // under 5 days before Tuesday
    LogToFile(m_folder / "LOG.TXT", 1);

    LogEvent(0x1, 0, "first");
    m_clock.Clock().Advance(std::chrono::hours(5));
    // This entry must be appended to the first. Were the deletion repeated on each write, only
    // this line would remain.
    LogEvent(0x1, 0, "second");
    EXPECT_EQ(ReadFile(monday), "00000001 00000000 14/12/2026 00:00:05 first\r\n"
                                "00000001 00000000 14/12/2026 05:00:05 second\r\n");

    // The next day goes to Tuesday's file, which is not old enough to be deleted.
    m_clock.Clock().Set(UtcTime(2026, 12, 15, 9, 0, 0));
    LogEvent(0x1, 0, "third");
    // The file is 3 days and 21 hours old at this moment, so the new line goes below the old
    // content.
    EXPECT_EQ(ReadFile(tuesday), "recent\r\n00000001 00000000 15/12/2026 09:00:00 third\r\n");
    EXPECT_EQ(ReadFile(monday).find("third"), std::string::npos);
}

TEST_F(LogTest, SingleFileIsNeverDeletedHoweverOld) {
    const std::string log = m_folder / "LOG.TXT";
    testing::WriteFile(log, "old lines\r\n");
    // This makes the file 75 days old, far beyond the age at which a weekday file is replaced;
    // with rotation 0 age plays no part.
    testing::SetFileTime(log, UtcTime(2026, 10, 1));
    LogToFile(log, 0);
    LogEvent(0x1, 0, "new");
    m_clock.Clock().Advance(std::chrono::hours(24 * 7));
    LogEvent(0x1, 0, "a week later");
    EXPECT_EQ(ReadFile(log), "old lines\r\n"
                             "00000001 00000000 15/12/2026 08:30:00 new\r\n"
                             "00000001 00000000 22/12/2026 08:30:00 a week later\r\n");
}

TEST_F(LogTest, MissingFolderDisablesTheFileUntilItExists) {
    const std::string folder = m_folder / "logs";
    LogToFile(folder + "/LOG.TXT", 2);
    // The folder does not exist yet, so this entry never reaches the file, not even after the
    // folder has been created.
    LogEvent(0x1, 0, "lost");
    EXPECT_EQ(NewRingTexts().size(), 1u) << "the ring still gets the entry";
    std::filesystem::create_directory(folder);
    // The file is tried again with the next entry, without new settings being needed.
    LogEvent(0x1, 0, "kept");
    EXPECT_EQ(ReadFile(folder + "/LOG_15.TXT"), "00000001 00000000 15/12/2026 08:30:00 kept\r\n");
}

TEST_F(LogTest, FileIsOffUntilTheSettingsAskForIt) {
    LogEvent(0x1, 0, "no file");
    EXPECT_FALSE(FileExists(m_folder / "LOG.TXT"));
    TLogSettings settings;
    settings.logToFile = true; // the default name: the program's folder followed by LOG.TXT
    SetLogSettings(settings);
    LogEvent(0x1, 0, "file");
    // Switching the file on does not write the earlier entry afterwards, although the ring
    // received it.
    EXPECT_EQ(ReadFile(m_folder / "LOG.TXT"), "00000001 00000000 15/12/2026 08:30:00 file\r\n");
}

TEST_F(LogTest, DebugLogLineHasDateThreadAndText) {
    // The debug log is written without any log settings having been made.
    WriteDebugLog("112 F060");
    WriteDebugLog(std::string(3000, 'y'));
    const std::string log = ReadFile(m_folder / "debuglog.txt");
    char thread[16];
    // The line carries the kernel's id of the calling thread in eight hex digits. The test writes
    // from its own thread, so it can compute the same value here.
    std::snprintf(thread, sizeof thread, "%08X", static_cast<unsigned>(::syscall(SYS_gettid)));
    EXPECT_EQ(log, "15/12/2026 08:30:00 " + std::string(thread) + " 112 F060\r\n" +
                       "15/12/2026 08:30:00 " + thread + " " + std::string(2048, 'y') + "\r\n");
}

TEST(ReportFile, NamesByKindBits) {
    struct Case {
        std::uint32_t kinds;
        const char* object;
        const char* want;
    };
    // When several bits are set, one kind wins: 0x3 gives delivery, 0x18 list and 0x3F dialup.
    // Zero and the bit 0x4 fall back to "report", and the object's name is used for archives and
    // lists alone.
    const Case cases[] = {
        {0, "x", "report"},          {0x4, "x", "report"},
        {rkBarring, "x", "barring"}, {rkDelivery, "x", "delivery"},
        {0x3, "x", "delivery"},      {rkArchive, "docs", "archive~docs"},
        {0x18, "news", "list~news"}, {rkDialup, "x", "dialup"},
        {0x3F, "x", "dialup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        EXPECT_EQ(ReportFileName(c.kinds, c.object), c.want);
    }
}

TEST_F(LogTest, ReportLinesGoBelowReportsWhenEnabled) {
    SetDatabaseFolder(m_folder.Path());
    AddReportLine(rkList, "News", "not enabled: no configuration yet");
    EXPECT_FALSE(FileExists(m_folder / "reports"));

    std::vector<std::pair<std::uint32_t, std::string>> asked;
    // The check is asked for each line with the kinds and name as the caller gave them; this one
    // refuses barring lines and records the questions.
    SetReportEnabledCheck([&](std::uint32_t kinds, const std::string& name) {
        asked.emplace_back(kinds, name);
        return kinds != rkBarring;
    });
    // The literal is split because a b directly after \x01 would be read as part of the hex
    // escape. Unlike the log, a report keeps the control character as it is.
    AddReportLine(0x18, "News",
                  "joined: a\x01"
                  "b");
    m_clock.Clock().Advance(std::chrono::seconds(61));
    AddReportLine(rkList, "News", "left");
    AddReportLine(rkBarring, "", "not enabled");
    // The name is in lower case in the file name, while the check below still sees "News".
    EXPECT_EQ(ReadFile(m_folder / "reports/list~news"), "15/12/2026 08:30:00|joined: a\x01"
                                                        "b\r\n15/12/2026 08:31:01|left\r\n");
    EXPECT_FALSE(FileExists(m_folder / "reports/barring"));
    // Two list lines and the refused barring line were asked about. The line added before the
    // check was set is not among them.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], std::make_pair(std::uint32_t{0x18}, std::string("News")));
}

TEST_F(LogTest, ReportLineWaitsWhileAnotherThreadHoldsTheFile) {
    SetDatabaseFolder(m_folder.Path());
    SetReportEnabledCheck([](std::uint32_t, const std::string&) { return true; });
    std::filesystem::create_directory(m_folder / "reports");
    const std::string path = m_folder / "reports/dialup";
    testing::WriteFile(path, "");
    auto held = platform::OpenFile(path, platform::fmOpenReadWrite | platform::fmShareExclusive);
    // Taken before the writer starts, so a higher count later shows that the writer ran into the
    // exclusive open.
    const std::uint64_t refused = platform::SharingViolationCount();
    std::thread writer([] { AddReportLine(rkDialup, "", "Connected"); });
    EXPECT_TRUE(testing::Eventually([&] { return platform::SharingViolationCount() > refused; }))
        << "the writer met the holder";
    EXPECT_EQ(ReadFile(path), "") << "the line waits for the holder";
    // The file is released before the join; the other way round, the test would wait for a thread
    // that is itself waiting for the file.
    held.Close();
    writer.join();
    EXPECT_EQ(ReadFile(path), "15/12/2026 08:30:00|Connected\r\n");
}

TEST_F(LogTest, RingReaderSeesEachEntryOnceAndCountsWhatItLost) {
    std::uint64_t reader = LogRingNextSequence();
    for (int i = 0; i < 40; ++i) {
        LogEvent(0x1, 0, "entry " + std::to_string(i));
    }
    std::vector<TLogRingEntry> entries;
    // The ring holds 32 entries, so of 40 the first 8 are overwritten. They are reported as lost,
    // and reading starts with entry 8.
    EXPECT_EQ(ReadLogRing(reader, entries), 8u);
    ASSERT_EQ(entries.size(), kLogRingSize);
    EXPECT_EQ(entries.front().text, "00000001 00000000 entry 8");
    EXPECT_EQ(entries.back().text, "00000001 00000000 entry 39");
    EXPECT_EQ(entries.back().sequence, entries.front().sequence + kLogRingSize - 1);
    entries.clear();
    EXPECT_EQ(ReadLogRing(reader, entries), 0u);
    EXPECT_TRUE(entries.empty());

    // A reader waiting on another thread wakes for the next entry.
    std::thread writer([] {
        // The pause gives the reader time to be waiting before the entry is made.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        LogEvent(0x1, 0, "late");
    });
    EXPECT_TRUE(WaitForLogRing(reader, std::chrono::seconds(10)));
    writer.join();
    EXPECT_EQ(ReadLogRing(reader, entries), 0u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "00000001 00000000 late");
    // The reader has caught up, so the wait runs out and reports that nothing came.
    EXPECT_FALSE(WaitForLogRing(reader, std::chrono::milliseconds(1)));
}

TEST_F(LogTest, ConcurrentWritersNeverTearEntriesForAReader) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 400;
    std::atomic<bool> done{false};
    std::uint64_t reader = LogRingNextSequence();
    std::uint64_t seen = 0;
    std::uint64_t lost = 0;
    // One below the start, so that the first entry passes the strictly rising comparison too.
    std::uint64_t lastSequence = reader - 1;
    // These flags and counts need no lock: only the consumer changes them while it runs, and the
    // test reads them after joining it.
    bool ordered = true;
    bool whole = true;
    // An entry mixed from two writers, or cut short, would not match this form with its 40
    // hyphens.
    const std::regex form("00000001 00000000 t[0-9] [0-9]+ -{40}");
    std::thread consumer([&] {
        std::vector<TLogRingEntry> entries;
        // After the writers are done the loop goes on until the reader has caught up, so the final
        // entries are counted as well.
        while (!done.load() || reader < LogRingNextSequence()) {
            entries.clear();
            lost += ReadLogRing(reader, entries);
            for (const auto& entry : entries) {
                ordered = ordered && entry.sequence > lastSequence;
                lastSequence = entry.sequence;
                whole = whole && std::regex_match(entry.text, form);
                ++seen;
            }
            // The short limit lets the loop look at done again when no further entry comes.
            WaitForLogRing(reader, std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                char text[80];
                std::snprintf(text, sizeof text, "t%d %d %s", t, i, std::string(40, '-').c_str());
                LogEvent(0x1, 0, text);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Set after the writers are joined; set earlier, the consumer could stop before the last
    // entries and the sum would fall short.
    done = true;
    consumer.join();
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(whole);
    // Losing entries is allowed when the consumer is slow, but each of the 1600 must be either
    // seen or counted as lost.
    EXPECT_EQ(seen + lost, static_cast<std::uint64_t>(kThreads * kPerThread));
}

} // namespace
} // namespace vorlix::runtime
