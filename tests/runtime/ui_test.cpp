// ui_test.cpp - the GUI layer: synchronised and posted calls from worker threads, the idle
// pass, questions answered without a display, and signals as main-thread events.
#include "platform/mainthread.h"
#include "platform/ui/signals.h"
#include "tests/support/qtfixture.h"

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace vorlix::platform::ui {
namespace {

using UiTest = testing::QtTest;

// Exercises the bridge between worker threads and the main thread, and the application loop that
// drives it. Synchronize makes a worker wait until its call has run or been released, while
// PostToMainThread queues a call and returns. The test's own thread is the main thread, so a test
// has to turn the loop, with RunUntil or Run, before it joins a worker that waits in Synchronize;
// joining first would block both. The remaining tests cover ending the loop, its idle handler,
// questions without a display, and signals delivered through the loop.
TEST_F(UiTest, WorkerSynchronizeRunsOnTheMainThreadAndWaits) {
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    bool result = false;
    std::thread worker([&] {
        result = Synchronize([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    // The flag is atomic because it is polled while the worker runs. The plain variables are read
    // only after the join.
    ASSERT_TRUE(RunUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_TRUE(IsMainThread());

    // On the main thread itself it runs at once.
    bool direct = false;
    // No loop is turning at this point, so a call that was queued instead of run directly would
    // not return.
    EXPECT_TRUE(Synchronize([&] { direct = true; }));
    EXPECT_TRUE(direct);
}

TEST_F(UiTest, SynchronizeCarriesTheExceptionToTheWorker) {
    std::atomic<bool> returned{false};
    std::string caught;
    std::thread worker([&] {
        try {
            Synchronize([] { throw std::runtime_error("on the main thread"); });
        } catch (const std::exception& e) {
            // Reached on the worker, although the throw happened on the main thread.
            caught = e.what();
        }
        // Set after the catch block, so the loop below ends whether or not anything was thrown.
        returned = true;
    });
    ASSERT_TRUE(RunUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(caught, "on the main thread");
}

TEST_F(UiTest, WaitingCallsAreReleasedWhenTheLoopEnds) {
    // -1 stands for a call that has not returned, as distinct from 0 for released and 1 for run.
    std::atomic<int> results{-1};
    std::atomic<bool> started{false};
    bool ran = false;
    std::thread worker([&] {
        started = true;
        results = Synchronize([&] { ran = true; }) ? 1 : 0;
    });
    while (!started.load()) {
        std::this_thread::yield();
    }
    // The flag is set just before Synchronize, so this pause gives the worker time to get into the
    // call. That is likely, not certain, which is why both outcomes are accepted below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Application().Terminate(0);
    EXPECT_EQ(Application().Run(), 0);
    worker.join();
    // The call either ran in the loop's last turn or was released without running; it never
    // hangs, and later calls are refused.
    EXPECT_EQ(results.load() == 1, ran);
    // After the loop has ended both kinds of call report false, so a worker can tell that its call
    // will not run.
    EXPECT_FALSE(Synchronize([] {}));
    EXPECT_FALSE(PostToMainThread([] {}));
}

TEST_F(UiTest, PostedCallsRunInOrderOnTheMainThread) {
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i) {
            // The number is captured by value, since the call runs after the worker's loop has
            // moved on. The list needs no lock because the calls run on the main thread.
            PostToMainThread([&order, i] { order.push_back(i); });
        }
    });
    // Joining before the loop turns is possible here because posting does not wait.
    worker.join();
    ASSERT_TRUE(RunUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(UiTest, IdleHandlerRunsWhenTheLoopHasNothingToDo) {
    // The idle pass belongs to a loop that waits for events (the program's Run).
    int idlePasses = 0;
    Application().SetIdleHandler([&] {
        // Equality asks for the end just once; further passes may follow before Run returns, so
        // the count is checked as at least 3.
        if (++idlePasses == 3) {
            Application().Terminate(0);
        }
    });
    // Something to wake the loop between idle passes.
    QTimer ticks;
    // Nothing is connected to the timer; its timeouts merely wake the loop every 10 ms.
    ticks.start(10);
    EXPECT_EQ(Application().Run(), 0);
    EXPECT_GE(idlePasses, 3);
    // The handler refers to a local counter, so it is removed before the test returns.
    Application().SetIdleHandler(nullptr);
}

TEST_F(UiTest, TerminateBeforeRunEndsRunAtOnce) {
    // The exit code is remembered until Run is called, which then returns it.
    Application().Terminate(3);
    EXPECT_TRUE(Application().Terminated());
    EXPECT_EQ(Application().Run(), 3);
}

TEST_F(UiTest, QuestionsTakeTheirDefaultWithoutADisplayAndAreLogged) {
    EXPECT_FALSE(TApplication::HasDisplay());
    AllowUnscriptedQuestions();
    std::vector<std::string> logged;
    SetQuestionLogger([&](const std::string& line) { logged.push_back(line); });
    EXPECT_EQ(MessageDlg("Really?", "Vorlix!", TMsgDlgType::Confirmation, {mrYes, mrNo}, mrNo),
              mrNo);
    // The answer is an index into the labels: 0 is "&No", logged without its ampersand.
    EXPECT_EQ(AskWithCountdown("Re-schedule now?", "Missed Dial-up", {"&No", "&Yes"}, 0, 30), 0);
    // Holds for the next question and takes precedence over its default of mrNo.
    ScriptNextAnswer(mrYes);
    EXPECT_EQ(MessageDlg("Really?", "Vorlix!", TMsgDlgType::Confirmation, {mrYes, mrNo}, mrNo),
              mrYes);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "Question answered without a user (Vorlix!): Really? -- No");
    EXPECT_EQ(logged[1],
              "Question answered without a user (Missed Dial-up): Re-schedule now? -- No");
    EXPECT_EQ(logged[2], "Question answered without a user (Vorlix!): Really? -- Yes");
}

TEST_F(UiTest, SignalsArriveAsMainThreadEvents) {
    std::vector<int> received;
    std::thread::id ranOn;
    {
        TSignalWatcher watcher({SIGHUP, SIGUSR1}, [&](int signo) {
            received.push_back(signo);
            ranOn = std::this_thread::get_id();
        });
        // Sent to the process from a thread that is gone before the loop turns, so the signal has
        // to be kept until then.
        std::thread sender([] { ::kill(::getpid(), SIGUSR1); });
        sender.join();
        ::raise(SIGHUP);
        ASSERT_TRUE(RunUntil([&] { return received.size() == 2; }));
        // Tried while the first watcher still holds SIGHUP.
        EXPECT_THROW(TSignalWatcher({SIGHUP}, [](int) {}), std::logic_error);
    }
    // The order in which the two signals arrive is not part of the check.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGUSR1}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // The previous handler is back: an ignored signal stays ignored.
    struct sigaction current {};
    ::sigaction(SIGHUP, nullptr, &current);
    // Passing null as the new action only reads the current one. The inner scope has ended, so the
    // watcher's destructor has already run.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

} // namespace
} // namespace vorlix::platform::ui
