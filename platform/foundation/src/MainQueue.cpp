#include "foundation/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace foundation {

namespace {

// Tasks for the main thread wait in our own locked queue, and an eventfd wakes the main loop: the
// posting threads never enter Qt, whose cross-thread event posting locks where a thread checker
// cannot see, so every hand-over stays checkable.
struct Inbox {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool served = false;  // an application is up to run them
    int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    void wake() const {
        const std::uint64_t one = 1;
        while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
};

// Never destroyed: threads may still post while the process exits.
Inbox& inbox() {
    static Inbox* const shared = new Inbox;
    return *shared;
}

// Serves the inbox on the main thread for as long as its application lives; the tasks still
// waiting when it goes are dropped, as Qt drops an application's posted events.
class InboxServer final : public QObject {
  public:
    explicit InboxServer(QCoreApplication* app)
        : QObject(app), notifier_(inbox().wakeFd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, &InboxServer::serve);
        Inbox& box = inbox();
        std::lock_guard lock(box.mutex);
        box.served = true;
        if (!box.tasks.empty()) box.wake();
    }
    ~InboxServer() override {
        std::deque<std::function<void()>> dropped;
        Inbox& box = inbox();
        {
            std::lock_guard lock(box.mutex);
            box.served = false;
            dropped.swap(box.tasks);
        }
        // Destroyed unlocked: a task's captures may post on their way out.
    }

  private:
    // Runs only the tasks already waiting, so that tasks which keep posting more cannot starve the
    // rest of the event loop. One at a time, with the wake-up renewed while more wait, so that a
    // task running a nested loop lets the later ones run there, still in order.
    void serve() {
        Inbox& box = inbox();
        std::uint64_t count = 0;
        while (::read(box.wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::size_t budget = 0;
        {
            std::lock_guard lock(box.mutex);
            budget = box.tasks.size();
        }
        for (; budget > 0; --budget) {
            std::function<void()> task;
            {
                std::lock_guard lock(box.mutex);
                if (box.tasks.empty()) return;
                task = std::move(box.tasks.front());
                box.tasks.pop_front();
                if (!box.tasks.empty()) box.wake();
            }
            task();
        }
    }

    QSocketNotifier notifier_;
};

void serveInbox() {
    if (inbox().wakeFd < 0) {
        std::perror("foundation: no eventfd for the main queue");
        return;
    }
    new InboxServer(QCoreApplication::instance());
}

int toMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return int(std::min(std::llround(seconds * 1000.0), (long long)(INT32_MAX)));
}

}  // namespace

}  // namespace foundation

// Every application, as it is made on the main thread, starts serving the queue.
static void qvServeMainQueue() {
    foundation::serveInbox();
}
Q_COREAPP_STARTUP_FUNCTION(qvServeMainQueue)

namespace foundation {

void dispatchAsyncMain(std::function<void()> task) {
    if (!task) return;
    Inbox& box = inbox();
    std::unique_lock lock(box.mutex);
    if (!box.served) {
        lock.unlock();
        std::fputs("foundation: no QCoreApplication, a main-queue task is dropped\n", stderr);
        return;  // the task is destroyed unlocked
    }
    box.tasks.push_back(std::move(task));
    // A queue that was not empty has its wake-up pending already.
    if (box.tasks.size() == 1) box.wake();
}

void dispatchAfterMain(double seconds, std::function<void()> task) {
    if (!task) return;
    const int delayMs = toMilliseconds(seconds);
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    // Timers belong to the thread that starts them, so the timer is started on the main thread; the
    // time spent getting there is taken off the delay.
    dispatchAsyncMain([due, task = std::move(task)]() mutable {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            due - std::chrono::steady_clock::now());
        QTimer::singleShot(std::max<qint64>(0, left.count()), Qt::PreciseTimer,
                           QCoreApplication::instance(), std::move(task));
    });
}

std::function<void(std::function<void()>)> mainQueueExecutor() {
    return [](std::function<void()> task) { dispatchAsyncMain(std::move(task)); };
}

struct RepeatingTimer::Impl {
    QTimer* timer = nullptr;
    std::shared_ptr<std::function<void()>> block;
};

RepeatingTimer::RepeatingTimer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<RepeatingTimer> RepeatingTimer::scheduled(double intervalSeconds,
                                                          std::function<void()> block) {
    auto impl = std::make_unique<Impl>();
    impl->block = std::make_shared<std::function<void()>>(std::move(block));
    impl->timer = new QTimer();
    impl->timer->setTimerType(Qt::PreciseTimer);
    impl->timer->setInterval(toMilliseconds(intervalSeconds));
    // The block runs from a copy of its holder, so it may invalidate or drop its own timer.
    QObject::connect(impl->timer, &QTimer::timeout, [weakBlock = std::weak_ptr(impl->block)] {
        if (auto block = weakBlock.lock(); block && *block) (*block)();
    });
    impl->timer->start();
    return std::shared_ptr<RepeatingTimer>(new RepeatingTimer(std::move(impl)));
}

void RepeatingTimer::invalidate() {
    if (!impl_->timer) return;
    impl_->timer->stop();
    // Deleted later: invalidate() may be called from inside the timer's own timeout.
    impl_->timer->deleteLater();
    impl_->timer = nullptr;
    impl_->block.reset();
}

bool RepeatingTimer::isValid() const {
    return impl_->timer != nullptr;
}

RepeatingTimer::~RepeatingTimer() {
    invalidate();
}

}  // namespace foundation
