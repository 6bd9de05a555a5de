#include "foundation/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace foundation {

namespace {

QObject* mainContext() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) std::fputs("foundation: no QCoreApplication, a main-queue task is dropped\n", stderr);
    return app;
}

int toMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return int(std::min(std::llround(seconds * 1000.0), (long long)(INT32_MAX)));
}

}  // namespace

void dispatchAsyncMain(std::function<void()> task) {
    QObject* app = mainContext();
    if (!app || !task) return;
    // A queued call is a posted event: events posted from one thread keep their order.
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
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
