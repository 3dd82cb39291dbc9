// The "Memory Manager" diagnostics window: the marks, the refresh only while shown, and the test
// dialler's reports from another thread becoming lines on the main thread.
#include "console/memwatch.h"
#include "platform/dialup.h"
#include "runtime/serverobjects.h"
#include "tests/support/qtfixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorlix::console {
namespace {

// Drives the diagnostics window by calling its button and timer handlers directly, then reads the
// cells and lists they fill. The timer handler writes values only while the form is shown, so a
// test shows the form before it expects numbers. The dialler's half runs through a
// TMyNotification: reports made on a worker thread wait until the main thread processes events,
// and only then reach the sink.
class MemoryWatchTest : public testing::QtTest {};

TEST_F(MemoryWatchTest, MarksWithoutAllocationsBetweenDifferByNothing) {
    TFormMemoryWatch form;
    EXPECT_EQ(form.windowTitle(), "Memory Manager");
    ASSERT_EQ(form.ListView->topLevelItemCount(), kMemoryRows + 1);
    EXPECT_EQ(form.ListView->topLevelItem(0)->text(0), "Total Address Space");
    EXPECT_EQ(form.ListView->topLevelItem(kMemoryRows)->text(0), "MM Exception ID");
    // This row comes after the kMemoryRows rows that hold figures, so the loop below stops short
    // of it.
    EXPECT_EQ(form.ListView->topLevelItem(kMemoryRows)->text(1), "-");

    // Must come before Timer1Timer, which leaves the cells of a hidden form empty.
    form.show();
    form.Button1Click();
    form.Button2Click();
    form.Timer1Timer();
    for (int row = 0; row < kMemoryRows; ++row) {
        const QTreeWidgetItem* item = form.ListView->topLevelItem(row);
        EXPECT_EQ(item->text(5), "0") << item->text(0).toStdString();
        EXPECT_EQ(item->text(2), item->text(3)) << item->text(0).toStdString();
    }
    EXPECT_TRUE(form.LabelActivity->text().startsWith("Socket Activity Stamp: "));
    testing::SaveScreenshot(form);
}

TEST_F(MemoryWatchTest, RefreshesOnlyWhileShown) {
    TFormMemoryWatch form;
    EXPECT_FALSE(form.Timer1->isActive());
    // Called by hand although the timer is stopped: the handler itself has to check that the form
    // is shown.
    form.Timer1Timer();
    EXPECT_TRUE(form.ListView->topLevelItem(0)->text(1).isEmpty());
    EXPECT_TRUE(form.LabelActivity->text().isEmpty());

    form.show();
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 2000);
    EXPECT_FALSE(form.ListView->topLevelItem(0)->text(1).isEmpty());
    form.hide();
    EXPECT_FALSE(form.Timer1->isActive());
}

TEST_F(MemoryWatchTest, DisconnectWithoutAConnectionDoesNothing) {
    runtime::SetServerConfig(&Config());
    platform::SetDialup(platform::CreateDialupBackend("simulated"));
    {
        // The inner scope destroys the form before the dialler and the server configuration are
        // taken away.
        TFormMemoryWatch form;
        form.Button4Click();
        form.Button5Click();
        EXPECT_TRUE(form.DialTestService().Entries().empty());
        // Gives a wrongly queued report the chance to land before the list is counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(form.ListContent->count(), 0);
    }
    platform::SetDialup(nullptr);
    runtime::SetServerConfig(nullptr);
}

TEST_F(MemoryWatchTest, DiallerReportsFromAnotherThreadBecomeLinesOnTheMainThread) {
    TFormMemoryWatch form; // hidden: no refresh replaces the lines
    auto sink = std::make_shared<TMyNotification::TSink>();
    std::vector<std::string> lines;
    std::vector<std::thread::id> threads;
    // Runs on the main thread only, so the two vectors need no lock.
    sink->add = [&](const std::string& line) {
        lines.push_back(line);
        threads.push_back(std::this_thread::get_id());
    };
    TMyNotification notification(sink);
    std::thread worker([&] {
        notification.Notify("Office", 14);
        notification.Error("Office", 678);
        notification.Connected("Office");
        notification.Disconnected("Office");
    });
    // Joining processes no events, so all four reports have been made but none delivered.
    worker.join();
    EXPECT_TRUE(lines.empty()) << "nothing is written off the main thread";
    ASSERT_TRUE(RunUntil([&] { return lines.size() == 4; }));
    const char* const expected[] = {"NOTIFY: Office -- 14", "ERROR: Office -- 678",
                                    "CONNECTED: Office", "DISCONNECTED: Office"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // "hh:nn:ss" and the text, with nothing between.
        ASSERT_GE(lines[i].size(), 8U);
        // Skips the eight characters of the time: "12:34:56CONNECTED: Office" leaves "CONNECTED:
        // Office".
        EXPECT_EQ(lines[i].substr(8), expected[i]);
        EXPECT_EQ(lines[i][2], ':');
        EXPECT_EQ(threads[i], std::this_thread::get_id());
    }

    // A report that arrives after its window has gone is dropped.
    std::thread late([&] { notification.Connected("Office"); });
    late.join();
    // Dropped after the report was made but before it is delivered. The count stays at 4 only if
    // neither the notification nor the queued report keeps the sink alive.
    sink.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(lines.size(), 4U);
}

} // namespace
} // namespace vorlix::console
