/*
 * Splits an index range into chunks that the calling thread and the pool's workers claim from a
 * shared atomic counter. parallelFor posts a job to the shared list, wakes the workers, runs
 * chunks itself, then waits until the job's done count reaches its chunk count before removing it.
 * Workers sleep until the pool is stopping or some job still has unclaimed chunks.
 */
#include "imaging/ThreadPool.h"

#include <algorithm>
#include <atomic>

#include <sched.h>

namespace imaging {

namespace {
// Set while a thread runs chunks, so a loop started from inside one runs inline instead of waiting
// on the pool.
thread_local bool tInsideLoop = false;
}

struct ThreadPool::Job {
    const std::function<void(int, int)>* fn = nullptr;
    int begin = 0, end = 0, chunk = 1, chunks = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex doneMutex;
    std::condition_variable doneCv;
};

ThreadPool::ThreadPool(int threads) {
    // The calling thread runs chunks too, so one fewer worker starts; zero, as when the affinity
    // query fails, means the hardware's count.
    if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool& ThreadPool::shared() {
    // As many threads as the cores this process may run on (its affinity counts).
    // Never destroyed: a thread that outlives main may still start a loop while statics go.
    static ThreadPool& pool = *new ThreadPool([] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    }());
    return pool;
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::runChunks(Job& job) {
    const bool wasInside = tInsideLoop;
    tInsideLoop = true;
    int finished = 0;
    // Each fetch_add claims one chunk; a value at or past chunks means every chunk is already
    // taken.
    for (int c; (c = job.next.fetch_add(1)) < job.chunks;) {
        const int b = job.begin + c * job.chunk;
        (*job.fn)(b, std::min(job.end, b + job.chunk));
        ++finished;
    }
    tInsideLoop = wasInside;
    // Only the thread whose chunks bring done up to chunks notifies; taking the mutex first keeps
    // the waiter from missing it between its check and its sleep.
    if (finished && job.done.fetch_add(finished) + finished == job.chunks) {
        std::lock_guard lock(job.doneMutex);
        job.doneCv.notify_all();
    }
}

void ThreadPool::parallelFor(int begin, int end, const std::function<void(int, int)>& fn) {
    if (end <= begin) return;
    const int n = end - begin;
    if (tInsideLoop || workers_.empty() || n == 1) {
        fn(begin, end);
        return;
    }
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->begin = begin;
    job->end = end;
    // Several chunks per thread even out uneven rows.
    const int target = size() * 4;
    // For example, 100 rows with a target of 16 give chunks of 7 rows, 15 of them, the last
    // holding 2.
    job->chunk = std::max(1, (n + target - 1) / target);
    job->chunks = (n + job->chunk - 1) / job->chunk;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
    }
    wake_.notify_all();
    runChunks(*job);
    {
        std::unique_lock lock(job->doneMutex);
        job->doneCv.wait(lock, [&] { return job->done.load() == job->chunks; });
    }
    std::lock_guard lock(mutex_);
    // A worker that took the job but found no chunk left still holds its shared_ptr, so the job
    // outlives this erase.
    std::erase(jobs_, job);
}

void ThreadPool::workerLoop() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] {
                if (stopping_) return true;
                for (auto& j : jobs_)
                    if (j->next.load() < j->chunks) return true;
                return false;
            });
            if (stopping_) return;
            for (auto& j : jobs_)
                if (j->next.load() < j->chunks) {
                    job = j;
                    break;
                }
        }
        if (job) runChunks(*job);
    }
}

}  // namespace imaging
