#include "foundation/WorkQueue.h"

#include <QCoreApplication>
#include <algorithm>

namespace foundation {

WorkQueue::WorkQueue(int maxThreads) : maxThreads_(std::max(1, maxThreads)) {}

WorkQueue::~WorkQueue() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    // Destroyed unlocked: a job's captures may queue more on their way out.
}

WorkQueue& WorkQueue::shared() {
    // Never destroyed: threads may still queue while the process exits.
    static WorkQueue* const queue =
        new WorkQueue(std::max(2, int(std::thread::hardware_concurrency())));
    return *queue;
}

void WorkQueue::async(std::function<void()> job) {
    if (!job) return;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
        if (waiting_ < int(jobs_.size()) && int(threads_.size()) < maxThreads_)
            threads_.emplace_back([this] { workerLoop(); });
    }
    wake_.notify_one();
}

void WorkQueue::waitForDone() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void WorkQueue::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_;
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --waiting_;
        if (stopping_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        job();
        job = nullptr;  // its captures go before the queue counts it done
        lock.lock();
        --running_;
        if (running_ == 0 && jobs_.empty()) idle_.notify_all();
    }
}

}  // namespace foundation

// The end of every application waits for the shared queue's jobs, which may still use it.
static void qvWaitForSharedWork() {
    foundation::WorkQueue::shared().waitForDone();
}
static void qvWatchSharedWork() {
    qAddPostRoutine(qvWaitForSharedWork);
}
Q_COREAPP_STARTUP_FUNCTION(qvWatchSharedWork)
