// The main thread's Qt event loop as a queue: tasks posted from any thread, delayed tasks and a
// repeating timer. Needs a QCoreApplication (or a subclass) to exist before anything is posted.
#pragma once

#include <functional>
#include <memory>

namespace foundation {

// Runs `task` later on the main thread's Qt event loop (the thread of
// QCoreApplication::instance()), callable from any thread including the main one; tasks posted from
// one thread run in posting order.
void dispatchAsyncMain(std::function<void()> task);
// Runs `task` on the main thread `seconds` from now (single shot); callable from any thread.
void dispatchAfterMain(double seconds, std::function<void()> task);
// The same as a value, for layers that take an executor (media::Executor is exactly this type).
std::function<void(std::function<void()>)> mainQueueExecutor();

// A repeating timer on the main thread's event loop, scheduled when made; the block runs every
// interval until invalidate() or destruction. Made, invalidated and destroyed on the main thread.
class RepeatingTimer {
  public:
    static std::shared_ptr<RepeatingTimer> scheduled(double intervalSeconds,
                                                     std::function<void()> block);
    void invalidate();
    bool isValid() const;
    ~RepeatingTimer();

    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  private:
    struct Impl;
    explicit RepeatingTimer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace foundation
