/*
 * Tests the main-queue helpers. Tasks posted with dispatchAsyncMain from any thread must run on
 * the main thread, in posting order for each poster. dispatchAfterMain tasks run once their delay
 * has passed, and the executor posts to the same queue. Later tasks must run inside a task's
 * nested event loop. Tasks still pending when their QCoreApplication is destroyed are dropped.
 * RepeatingTimer stops after invalidate() or when it is destroyed, even from its own block. The
 * fixture builds a QCoreApplication per test and runs it with a guard timer.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "foundation/MainQueue.h"

using namespace foundation;

namespace {

// A QCoreApplication for one test, with a guard timer so that a broken queue fails instead of
// hanging.
class MainQueueTest : public ::testing::Test {
  protected:
    void runLoop(int guardMs = 5000) {
        // The guard quits the loop after guardMs and records the timeout. Using app_ as its
        // context object ties the timer to this application.
        QTimer::singleShot(guardMs, &app_, [this] {
            timedOut_ = true;
            app_.quit();
        });
        app_.exec();
        EXPECT_FALSE(timedOut_) << "the event loop was never stopped";
    }
    static void quit() { QCoreApplication::quit(); }

    // These are declared before app_, so they are set up first. QCoreApplication requires argc and
    // argv to stay valid for as long as it lives, which members do.
    int argc_ = 1;
    char name_[8] = "tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    bool timedOut_ = false;
};

TEST_F(MainQueueTest, TasksFromAnyThreadRunOnTheMainThreadInPostingOrder) {
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 200;
    QThread* const main = QThread::currentThread();
    // seen is touched only by tasks on the main thread, so it needs no lock.
    std::map<int, std::vector<int>> seen;  // touched on the main thread only
    int done = 0;
    bool allOnMain = true;
    const auto post = [&](int thread, int i) {
        dispatchAsyncMain([&, thread, i] {
            allOnMain = allOnMain && QThread::currentThread() == main;
            seen[thread].push_back(i);
            // Quits once all (4 + 1) × 200 = 1000 tasks have run.
            if (++done == (kThreads + 1) * kTasksEach) quit();
        });
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksEach; ++i) post(t, i);
        });
    }
    // The main thread posts as poster number kThreads, that is 4.
    for (int i = 0; i < kTasksEach; ++i) post(kThreads, i);  // from the main thread too
    for (auto& t : threads) t.join();
    // All 1000 tasks are queued before the loop starts, since the posting threads have been
    // joined.
    runLoop();

    EXPECT_TRUE(allOnMain);
    ASSERT_EQ(seen.size(), size_t(kThreads + 1));
    std::vector<int> inOrder(kTasksEach);
    for (int i = 0; i < kTasksEach; ++i) inOrder[size_t(i)] = i;
    // Each poster's tasks must come out as 0..199 in order; how posters interleave is not checked.
    for (const auto& [thread, order] : seen) EXPECT_EQ(order, inOrder) << "thread " << thread;
}

TEST_F(MainQueueTest, DelayedTasksRunOnTheMainThreadWhenDue) {
    using Clock = std::chrono::steady_clock;
    QThread* const main = QThread::currentThread();
    const auto start = Clock::now();
    std::vector<std::string> order;
    Clock::duration lateElapsed{};
    bool onMain = false;
    std::thread worker([&] {
        // Posted first, from another thread, but due last, at 0.25 s.
        dispatchAfterMain(0.25, [&] {
            order.push_back("late");
            lateElapsed = Clock::now() - start;
            onMain = QThread::currentThread() == main;
            quit();
        });
    });
    worker.join();
    dispatchAfterMain(0.05, [&] { order.push_back("early"); });
    dispatchAsyncMain([&] { order.push_back("now"); });
    runLoop();

    // Tasks run by due time, not posting order: the immediate task first, then the one at 50 ms,
    // then the one at 250 ms.
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
    EXPECT_TRUE(onMain);
    // The 245 ms bound allows 5 ms of timer slack below the requested 250 ms.
    EXPECT_GE(lateElapsed, std::chrono::milliseconds(245));
}

TEST_F(MainQueueTest, ExecutorPostsToTheMainQueue) {
    QThread* const main = QThread::currentThread();
    const auto executor = mainQueueExecutor();
    bool onMain = false;
    std::thread worker([&] {
        executor([&] {
            onMain = QThread::currentThread() == main;
            quit();
        });
    });
    worker.join();
    runLoop();
    EXPECT_TRUE(onMain);
}

// A task that waits in a nested event loop for later tasks must see them run there, in order.
TEST_F(MainQueueTest, LaterTasksRunInsideATasksNestedLoop) {
    std::vector<int> order;
    // Trace: task 1 runs and opens a nested loop; that loop runs task 2, already queued, then 3,
    // then the exit task; 4 follows once exec returns.
    dispatchAsyncMain([&] {
        order.push_back(1);
        QEventLoop nested;
        // If the later tasks never run, this guard ends the nested loop with 1, which the check
        // below reports.
        QTimer::singleShot(5000, &nested, [&] { nested.exit(1); });
        std::thread worker([&] {
            dispatchAsyncMain([&] { order.push_back(3); });
            dispatchAsyncMain([&] { nested.exit(0); });
        });
        worker.join();
        EXPECT_EQ(nested.exec(), 0) << "the nested loop never ran the later tasks";
        order.push_back(4);
        quit();
    });
    dispatchAsyncMain([&] { order.push_back(2); });
    runLoop();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// Tasks that never ran when their application goes are destroyed with it, not run by the next.
TEST(MainQueueLifetime, WaitingTasksAreDroppedWithTheirApplication) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    int ran = 0;
    // held's use count shows whether the task's captured copy still exists.
    auto held = std::make_shared<int>(0);
    {
        QCoreApplication first(argc, argv);
        // The task is posted while first is alive, but first never runs its event loop, so the
        // task is still waiting when first is destroyed.
        std::thread([&, held] { dispatchAsyncMain([&ran, held] { ++ran; }); }).join();
    }
    // A count of 1 means the waiting task, with its capture, was destroyed along with first.
    EXPECT_EQ(held.use_count(), 1) << "the waiting task outlived its application";
    QCoreApplication second(argc, argv);
    bool ranOwn = false;
    dispatchAsyncMain([&] {
        ranOwn = true;
        QCoreApplication::quit();
    });
    // exit(1) makes exec return 1, so a queue that never runs the task fails the check instead of
    // hanging.
    QTimer::singleShot(5000, &second, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(second.exec(), 0);
    EXPECT_TRUE(ranOwn);
    // second ran only its own task, never the one left over from first.
    EXPECT_EQ(ran, 0);
}

TEST_F(MainQueueTest, RepeatingTimerRunsUntilInvalidatedFromItsOwnBlock) {
    int fired = 0;
    std::shared_ptr<RepeatingTimer> timer;
    // The block reads timer through the reference capture; the timer cannot fire before runLoop,
    // so timer is assigned by then.
    timer = RepeatingTimer::scheduled(0.01, [&] {
        if (++fired == 3) timer->invalidate();
    });
    EXPECT_TRUE(timer->isValid());
    // Long enough for several more intervals: none may fire after invalidate().
    dispatchAfterMain(0.2, [] { quit(); });
    runLoop();
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(MainQueueTest, RepeatingTimerStopsWhenDestroyedEvenFromItsOwnBlock) {
    int fired = 0;
    int firedAfterDrop = 0;
    std::shared_ptr<RepeatingTimer> timer;
    timer = RepeatingTimer::scheduled(0.01, [&] {
        // Drops this test's reference to the timer from inside its own block while that block is
        // running.
        if (++fired == 2) timer.reset();
    });
    auto other = RepeatingTimer::scheduled(0.01, [&] { ++firedAfterDrop; });
    // other is dropped before the loop runs, so it must never fire.
    other.reset();
    dispatchAfterMain(0.2, [] { quit(); });
    runLoop();
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(firedAfterDrop, 0);
}

}  // namespace
