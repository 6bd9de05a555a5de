/*
 * Tests WorkQueue. Jobs posted from any thread run off the caller's thread, on no more threads
 * than the limit, and waitForDone returns only after every job has run. Destroying a queue waits
 * for the job that is running and drops the waiting ones along with their captures.
 * QCoreApplication's end waits for the shared queue's jobs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "foundation/WorkQueue.h"

using foundation::WorkQueue;
using namespace std::chrono_literals;

namespace {

TEST(WorkQueueTest, JobsFromAnyThreadRunOffTheCallerOnNoMoreThreadsThanAllowed) {
    constexpr int kMaxThreads = 3;
    WorkQueue queue(kMaxThreads);
    std::mutex mutex;  // guards what follows
    std::set<std::thread::id> threads;
    std::vector<int> ran;
    // Updated under the mutex: running counts jobs in flight and mostAtOnce keeps the highest
    // count seen.
    int running = 0, mostAtOnce = 0;
    const auto post = [&](int i) {
        queue.async([&, i] {
            {
                std::lock_guard lock(mutex);
                mostAtOnce = std::max(mostAtOnce, ++running);
            }
            // The 1 ms sleep keeps jobs in flight long enough to overlap, so concurrency can be
            // observed.
            std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex);
            --running;
            threads.insert(std::this_thread::get_id());
            ran.push_back(i);
        });
    };
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            // Ids are t × 100 + i, for example 0–24 and 100–124, so all 100 are distinct.
            for (int i = 0; i < 25; ++i) post(t * 100 + i);
        });
    for (auto& p : posters) p.join();
    queue.waitForDone();

    std::lock_guard lock(mutex);
    EXPECT_EQ(ran.size(), 100u) << "waitForDone returned before every job ran";
    EXPECT_EQ(std::set<int>(ran.begin(), ran.end()).size(), 100u);
    // No job ran on the test thread that posted and waited.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_LE(int(threads.size()), kMaxThreads);
    EXPECT_LE(mostAtOnce, kMaxThreads);
    EXPECT_GT(mostAtOnce, 1) << "the jobs never ran side by side";
}

// Its end waits for the job that runs and drops those that wait, with their captures.
TEST(WorkQueueTest, DestructionFinishesTheRunningJobAndDropsTheWaitingOnes) {
    std::atomic<bool> started{false}, finished{false}, waitingRan{false};
    auto captured = std::make_shared<int>(0);
    {
        // With a single thread, the second job has to wait behind the first.
        WorkQueue queue(1);
        queue.async([&] {
            started = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        });
        // The loop below waits until the first job is running, so the second is surely still
        // waiting when the queue is destroyed.
        queue.async([&waitingRan, captured] { waitingRan = true; });
        while (!started) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(waitingRan);
    // A count of 1 shows that the dropped job's lambda, and its copy of captured, were destroyed.
    EXPECT_EQ(captured.use_count(), 1) << "the dropped job's captures were kept";
}

// As with Qt's own pool, an application's end waits for the shared queue's jobs, which may still
// use what the application holds.
TEST(WorkQueueTest, AnApplicationsEndWaitsForTheSharedQueuesJobs) {
    int argc = 1;
    char name[] = "tests";
    char* argv[] = {name, nullptr};
    std::atomic<int> finished{0};
    {
        QCoreApplication app(argc, argv);
        // Three 50 ms jobs go to the shared queue, and then app is destroyed at the end of the
        // scope.
        for (int i = 0; i < 3; ++i)
            WorkQueue::shared().async([&] {
                std::this_thread::sleep_for(50ms);
                ++finished;
            });
    }
    // All three had finished by the time app's destruction was over.
    EXPECT_EQ(finished.load(), 3);
}

}  // namespace
