// Work for threads other than the main one: jobs wait in our own locked queue and a few threads of
// ours take them. Every hand-over goes through locks a thread checker sees, which Qt's thread
// pools (futexes inside Qt Core) do not give.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace foundation {

class WorkQueue {
  public:
    // Up to `maxThreads` threads, each started when a job finds none idle.
    explicit WorkQueue(int maxThreads);
    // Drops the jobs not yet started and waits for the running ones.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // One for the whole process, a thread per core (at least two). Never destroyed; while an
    // application exists, its end waits for the jobs (queued ones too), as it does for Qt's pool.
    static WorkQueue& shared();

    // Runs `job` on one of the queue's threads; callable from any thread.
    void async(std::function<void()> job);
    // Returns once no job waits or runs.
    void waitForDone();

  private:
    void workerLoop();

    const int maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    int waiting_ = 0;  // threads waiting for a job
    int running_ = 0;  // jobs running
    bool stopping_ = false;
};

}  // namespace foundation
