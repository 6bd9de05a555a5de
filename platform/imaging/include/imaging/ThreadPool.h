// A fixed set of worker threads for data-parallel loops. Several threads may submit at once; a
// loop started from inside a worker runs inline, so nested parallel loops cannot deadlock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace imaging {

class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    // One for the whole process, a thread per core, started on first use.
    static ThreadPool& shared();
    int size() const { return int(workers_.size()) + 1; }
    void parallelFor(int begin, int end, const std::function<void(int, int)>& fn);

private:
    struct Job;
    void workerLoop();
    static void runChunks(Job& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

}  // namespace imaging
