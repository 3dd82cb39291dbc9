// evlog_test.cpp - the event-log windows on the offscreen platform: eight threads logging while
// the main loop flushes, window numbering and captions, settings per window that survive a
// restart (and none for an eleventh window), filtering by class, elapsed entries, pause, copy,
// the icons of the class buttons, and pictures of two windows for review.
#include "console/evlog.h"

#include "runtime/eventlog.h"
#include "runtime/logging.h"
#include "runtime/masterqueue.h"
#include "tests/support/qtfixture.h"

#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstdio>
#include <thread>

namespace vorlix::console {
namespace {

using namespace runtime;

// The log, the event-log store and the master queue are global, so they are reset before and after
// each test. The windows are freed before the stores they read from are reset.
class EventLogWindowTest : public testing::QtTest {
protected:
    EventLogWindowTest() {
        ResetLogForTest();
        ResetEventLogForTest();
        ResetMasterQueueForTest();
    }
    ~EventLogWindowTest() override {
        FreeEventLogWindows();
        ResetLogForTest();
        ResetEventLogForTest();
        ResetMasterQueueForTest();
    }

    // The caller does not delete the window: it is freed after it is closed, or by
    // FreeEventLogWindows in the fixture's destructor.
    static TFormEventLog* Open() {
        auto* window = new TFormEventLog();
        window->show();
        return window;
    }
    static std::string FullText(const TFormEventLog& window) {
        return window.LabelFullText->text().toStdString();
    }
    // A window keeps a handle for each row, not the text, so a listed row can outlive its line in
    // the store. Such a row gives "(elapsed)" here.
    static std::string Line(const TFormEventLog& window, int row) {
        std::uint32_t classes = 0;
        std::string line;
        return ReadEventLogLine(window.ItemHandle(row), classes, line) ? line : "(elapsed)";
    }
    // Needs at least one item, since an empty window would ask for row -1.
    static std::string LastLine(const TFormEventLog& window) {
        return Line(window, window.ItemCount() - 1);
    }
    // LogEvent only queues the line; the flush brings it to the store and the windows at once,
    // without the main loop. AppendEventLogEntry, used directly in other tests, stores the text
    // without the prefix that a logged line gets.
    static void Log(std::uint32_t classes, const std::string& text) {
        LogEvent(classes, 0, text);
        FlushEventLogQueue();
    }
    // The buttons carry their class bit in the "Tag" property. An unknown bit gives nullptr, and
    // the callers use the result unchecked, so they must pass a class that has a button.
    static QToolButton* ClassButton(const TFormEventLog& window, std::uint32_t tag) {
        for (QToolButton* button : window.ClassButtons) {
            if (button->property("Tag").toUInt() == tag) {
                return button;
            }
        }
        return nullptr;
    }
};

// Eight writers queue 80000 lines in all while this thread moves them to the store and the window.
// The test checks that the limits hold meanwhile, and that no line ends up torn or out of its
// thread's order.
TEST_F(EventLogWindowTest, EightThreadsLogWhileTheMainLoopFlushes) {
    constexpr int kThreads = 8;
    constexpr int kLines = 10000;
    // The main loop's passes run the master queue, as the main form's idle pass does.
    QTimer pass;
    // An interval of 0 fires on every pass of the event loop, so the queue is worked off while
    // RunUntil waits.
    QObject::connect(&pass, &QTimer::timeout, [] { MasterQueueExecute(); });
    pass.start(0);
    TFormEventLog* window = Open();
    ClassButton(*window, lcSummary)->click(); // summary off: the threads' lines are errors
    ASSERT_EQ(window->ClassMask, 0xF000u);

    // Lets the main thread see that the writers are finished without joining them, which would
    // block the loop that empties the queue.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &running] {
            char text[64];
            for (int i = 0; i < kLines; ++i) {
                std::snprintf(text, sizeof text, "thread %d line %05d end", t, i);
                LogEvent(lcErrors, 0, text);
            }
            running.fetch_sub(1);
        });
    }
    int maxIndex = 0;
    int maxItems = 0;
    const bool done = RunUntil(
        [&] {
            // The peaks are sampled at each check, so a limit exceeded during the run can be
            // noticed, not just one exceeded at the end.
            maxIndex = std::max(maxIndex, EventLogLineCount());
            maxItems = std::max(maxItems, window->ItemCount());
            // The order matters: once running is 0 no new line can come, so the queues found empty
            // after that stay empty.
            return running.load() == 0 && PendingEventLogLines() == 0 && MasterQueueWaiting() == 0;
        },
        120000);
    // Joined before the ASSERT on done: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    for (auto& thread : threads) {
        thread.join();
    }
    pass.stop();
    ASSERT_TRUE(done);
    EXPECT_LE(maxIndex, kEventLogIndexLimit);
    EXPECT_LE(maxItems, kEventLogWindowItems + 1);
    EXPECT_EQ(EventLogLineCount(), kEventLogIndexLimit);

    // Every listed line is whole, and each thread's lines keep their order.
    int last[kThreads];
    // Each thread counts from 0, so -1 lets its first line pass the check for a greater number.
    std::fill(std::begin(last), std::end(last), -1);
    int read = 0;
    for (int row = 0; row < window->ItemCount(); ++row) {
        std::uint32_t classes = 0;
        std::string line;
        // The store has already dropped this line although the window still lists it, so there is
        // nothing to check.
        if (!ReadEventLogLine(window->ItemHandle(row), classes, line)) {
            continue;
        }
        ++read;
        int thread = -1;
        int number = -1;
        char end[8] = {};
        // The two "%*s" skip the prefix words and are not counted, which leaves three conversions.
        // A line that was cut or mixed with another fails here or at the check of "end".
        ASSERT_EQ(std::sscanf(line.c_str(), "%*s %*s thread %d line %d %3s", &thread, &number, end),
                  3)
            << line;
        ASSERT_STREQ(end, "end") << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        // Numbers may have gaps, because old lines are dropped, but a repeated or earlier number
        // fails.
        EXPECT_GT(number, last[thread]) << line;
        last[thread] = number;
    }
    // Keeps the test from passing when every row was skipped.
    EXPECT_GT(read, 0);
}

// Tags count from 0 and captions from 1, with the first window's number left out: Tag 1 is "Event
// Log (2)". A closed window's number goes to the next one opened.
TEST_F(EventLogWindowTest, WindowsTakeTheFirstFreeNumber) {
    TFormEventLog* first = Open();
    TFormEventLog* second = Open();
    TFormEventLog* third = Open();
    EXPECT_EQ(first->windowTitle(), "Event Log");
    EXPECT_EQ(second->windowTitle(), "Event Log (2)");
    EXPECT_EQ(third->windowTitle(), "Event Log (3)");
    EXPECT_EQ((std::vector{first->Tag(), second->Tag(), third->Tag()}), (std::vector{0, 1, 2}));

    second->close();
    // close() only schedules the deletion. Sending the deferred deletes carries it out now, which
    // frees number 1; second must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(EventLogForms().size(), 2u) << "freed on close";
    TFormEventLog* again = Open();
    EXPECT_EQ(again->Tag(), 1);
    EXPECT_EQ(again->windowTitle(), "Event Log (2)");
    // The list is ordered by number, not by opening, so the window opened last stands in the
    // middle.
    EXPECT_EQ(EventLogWindows(), (std::vector<IEventLogWindow*>{first, again, third}));

    // ShowEventLog brings up the lowest-numbered window; the New button opens another.
    EXPECT_EQ(ShowEventLog(), first);
    first->ToolButtonNew->click();
    EXPECT_EQ(EventLogWindows().size(), 4u);
    FreeEventLogWindows();
    EXPECT_TRUE(EventLogWindows().empty());
    // The earlier pointers are dead by now. With no window left, ShowEventLog makes one, and it
    // gets number 0 again.
    TFormEventLog* fresh = ShowEventLog();
    EXPECT_EQ(fresh->Tag(), 0);
    EXPECT_TRUE(fresh->isVisible());
}

TEST_F(EventLogWindowTest, MaskAndPositionSurviveARestartForWindowsZeroToNine) {
    {
        TFormEventLog* window = Open();
        ClassButton(*window, lcSMTPServers)->click();
        ClassButton(*window, lcAlerts)->click();
        window->setGeometry(40, 50, 600, 420);
        window->close();
    }
    // The first window has to be gone before the next Open, so that the new one takes number 0 and
    // reads the same key.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::TRegistry registry(platform::HKEY_CURRENT_USER);
    const std::string key = std::string(platform::kProductKey) + "\\EventLogs\\0";
    ASSERT_TRUE(registry.OpenKeyReadOnly(key));
    // The default mask 0xF800 gains 0x0001 for SMTP servers and loses 0x8000 for alerts, which
    // gives 0x7801.
    EXPECT_EQ(registry.ReadDWord("Mask"), 0x7801u);
    EXPECT_GT(registry.GetDataSize("Position"), 0);
    registry.CloseKey();

    TFormEventLog* window = Open();
    EXPECT_EQ(window->ClassMask, 0x7801u);
    EXPECT_TRUE(ClassButton(*window, lcSMTPServers)->isChecked());
    EXPECT_FALSE(ClassButton(*window, lcAlerts)->isChecked());
    EXPECT_FALSE(ClassButton(*window, lcSMTPClients)->isChecked());
    EXPECT_FALSE(window->ToolButtonPause->isChecked());
    EXPECT_EQ(window->size(), QSize(600, 420));

    // Windows 1 to 10: only window 10 keeps nothing.
    std::vector<TFormEventLog*> more;
    for (int i = 1; i <= 10; ++i) {
        more.push_back(Open());
    }
    ASSERT_EQ(more.back()->Tag(), 10);
    // Changes the eleventh window's mask, so it has a setting that differs from the default when
    // it closes.
    ClassButton(*more.back(), lcErrors)->click();
    for (auto it = more.rbegin(); it != more.rend(); ++it) {
        (*it)->close();
    }
    // Window 9 has a key although its buttons were never touched.
    EXPECT_TRUE(registry.KeyExists(std::string(platform::kProductKey) + "\\EventLogs\\9"));
    EXPECT_FALSE(registry.KeyExists(std::string(platform::kProductKey) + "\\EventLogs\\10"));
}

TEST_F(EventLogWindowTest, ClassMaskFiltersAndTheFullTextFollowsTheLastLine) {
    TFormEventLog* window = Open();
    ASSERT_EQ(window->ClassMask, kDefaultEventLogMask);
    for (QToolButton* button : window->ClassButtons) {
        EXPECT_EQ(button->isChecked(), (button->property("Tag").toUInt() & 0xF800) != 0)
            << button->objectName().toStdString();
    }
    Log(lcSMTPServers, "smtp line");
    // The line is left out of the window but stays in the store, from where it is listed further
    // down.
    EXPECT_EQ(window->ItemCount(), 0);
    Log(lcErrors | lcSummary, "an error & more");
    ASSERT_EQ(window->ItemCount(), 1);
    // Only the end is compared, because the logged line begins with a prefix.
    EXPECT_TRUE(LastLine(*window).ends_with(" an error & more"));
    EXPECT_EQ(FullText(*window), LastLine(*window)) << "ampersands shown as they are";
    EXPECT_EQ(window->ImageOfClasses(lcErrors | lcSummary), 5) << "the last pressed button";
    // The image depends on the pressed buttons as well as on the class: the same class gives 16
    // once its button is down.
    EXPECT_EQ(window->ImageOfClasses(lcSMTPServers), -1);

    // Pressing the SMTP button lists the earlier line from the store.
    ClassButton(*window, lcSMTPServers)->click();
    EXPECT_EQ(window->ClassMask, 0xF801u);
    // The refill follows the order of the store, so the line logged first takes row 0, above the
    // error already shown.
    ASSERT_EQ(window->ItemCount(), 2);
    EXPECT_TRUE(Line(*window, 0).ends_with("SMTP (0) smtp line"));
    EXPECT_EQ(window->ImageOfClasses(lcSMTPServers), 16);

    // Selecting an item shows its line.
    window->ListEvents->setCurrentIndex(window->ListEvents->model()->index(0, 0));
    EXPECT_EQ(FullText(*window), Line(*window, 0));
}

TEST_F(EventLogWindowTest, AnElapsedEntryShowsThatItElapsed) {
    TFormEventLog* window = Open();
    Log(lcErrors, "soon gone");
    ASSERT_EQ(window->ItemCount(), 1);
    // 40 long lines of a class the window does not list push the first out of the ring.
    for (int i = 0; i < 40; ++i) {
        // 40 lines of 2048 bytes are 81920 bytes, more than the 64 KB the store holds, so the
        // first line must go.
        AppendEventLogEntry(lcSMTPServers, std::string(2048, 'x'));
    }
    ASSERT_EQ(window->ItemCount(), 1);
    EXPECT_FALSE(EventLogEntryHeld(window->ItemHandle(0)));
    // Row 0 may already be the current one, and Qt signals only a change. Clearing the selection
    // first makes the next call read the line again.
    window->ListEvents->setCurrentIndex(QModelIndex());
    window->ListEvents->setCurrentIndex(window->ListEvents->model()->index(0, 0));
    EXPECT_EQ(FullText(*window), "log entry elapsed");

    // Copy skips it: the window's text is empty.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    window->ToolButtonCopy->click();
    // The clipboard held "before", so an empty text shows that the copy did write to it.
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
    // A refill drops it.
    window->RefillList();
    EXPECT_EQ(window->ItemCount(), 0);
}

TEST_F(EventLogWindowTest, CopyJoinsTheHeldLinesWithCrLf) {
    TFormEventLog* window = Open();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    window->ToolButtonCopy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString()) << "an empty window copies nothing";

    Log(lcErrors, "one");
    Log(lcAlerts, "two");
    window->ToolButtonCopy->click();
    const QString two = QApplication::clipboard()->text();
    EXPECT_TRUE(two.endsWith(QStringLiteral(" two\r\n"))) << two.toStdString();
    EXPECT_EQ(two.count(QStringLiteral("\r\n")), 2);

    // Long lines: only those still held in the 64 KB store are copied.
    for (int i = 0; i < 200; ++i) {
        // The letter changes from line to line, so a copy that took a wrong neighbour would
        // differ.
        AppendEventLogEntry(lcErrors, std::string(2000, static_cast<char>('a' + i % 26)));
    }
    // Builds the expected text from the rows whose lines are still held, in row order, before the
    // button is clicked.
    std::string held;
    for (int row = 0; row < window->ItemCount(); ++row) {
        if (EventLogEntryHeld(window->ItemHandle(row))) {
            held += Line(*window, row) + "\r\n";
        }
    }
    window->ToolButtonCopy->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), held);
    // Each held line adds 2002 bytes with its line end, so passing 60000 takes at least 30 lines
    // (60060). This rules out a store that keeps far less than its 64 KB.
    EXPECT_GT(held.size(), 60000u);
}

TEST_F(EventLogWindowTest, PauseStopsAdditionsAndReleasingRefillsFromTheStore) {
    TFormEventLog* window = Open();
    Log(lcErrors, "before");
    window->ToolButtonPause->click();
    ASSERT_TRUE(window->ToolButtonPause->isChecked());
    // Pausing stops the window's list, not the store, which is why the line can appear after the
    // release.
    Log(lcErrors, "while paused");
    EXPECT_EQ(window->ItemCount(), 1);
    window->ToolButtonPause->click();
    ASSERT_EQ(window->ItemCount(), 2);
    EXPECT_TRUE(LastLine(*window).ends_with(" while paused"));
    EXPECT_EQ(FullText(*window), LastLine(*window));
}

TEST_F(EventLogWindowTest, AWindowDropsItsFirstItemBeyond1001) {
    TFormEventLog* window = Open();
    for (int i = 0; i < 1005; ++i) {
        AppendEventLogEntry(lcErrors, "line " + std::to_string(i));
    }
    EXPECT_EQ(window->ItemCount(), kEventLogWindowItems + 1);
    EXPECT_EQ(Line(*window, 0), "line 4");
    EXPECT_EQ(LastLine(*window), "line 1004");
    EXPECT_EQ(EventLogLineCount(), kEventLogIndexLimit);
}

TEST_F(EventLogWindowTest, Screenshots) {
    const std::uint32_t classes[] = {lcSummary,     lcConnections,      lcErrors,
                                     lcAlerts,      lcDialupService,    lcSMTPServers,
                                     lcHTTPServers, lcSystemInformation};
    // Sixteen events over eight classes give two of each.
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t cls = classes[i % 8];
        LogEvent(cls, static_cast<std::uint32_t>(i),
                 "event number " + std::to_string(i) + " of class " + std::to_string(cls));
    }
    // The lines are in the store before a window opens, so both windows have to fill themselves
    // from it.
    FlushEventLogQueue();
    TFormEventLog* first = Open();
    testing::SaveScreenshot(*first);
    TFormEventLog* second = Open();
    ClassButton(*second, lcSMTPServers)->click();
    ClassButton(*second, lcHTTPServers)->click();
    ClassButton(*second, lcSummary)->click();
    testing::SaveScreenshot(*second, "filtered");
    EXPECT_GT(second->ItemCount(), 0);
}

} // namespace
} // namespace vorlix::console
