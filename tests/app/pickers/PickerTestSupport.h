// A folder of the test's own for the work folder, a fixed clock, the console's lines with the
// thread that wrote each, and bindings that record every write with its thread.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <mutex>
#include <optional>
#include <vector>

#include "Binding.h"
#include "EventLoopWait.h"
#include "foundation/Console.h"
#include "foundation/DateFormatter.h"
#include "foundation/TemporaryDirectory.h"

namespace pickertest {

using qvtest::runFor;
using qvtest::waitUntil;

// Every value written through the binding, with whether it was written on the main thread.
template <class T>
struct Recorder {
    struct Write {
        T value;
        bool onMainThread;
    };
    // Held through a shared_ptr so that copies of the recorder and every binding made from it
    // append to one list.
    std::shared_ptr<std::vector<Write>> writes = std::make_shared<std::vector<Write>>();
    T initial{};

    // The getter returns the latest write, or the start value when nothing has been written. Start
    // is copied when binding() is called, so setting initial afterwards does not affect bindings
    // already made.
    qv::Binding<T> binding() const {
        auto w = writes;
        T start = initial;
        return {[w, start] { return w->empty() ? start : w->back().value; },
                [w](T value) {
                    // Each write is stored with whether the writing thread is the application's
                    // main thread.
                    w->push_back({std::move(value), QThread::currentThread() ==
                                                        QCoreApplication::instance()->thread()});
                }};
    }
    size_t count() const { return writes->size(); }
};

class Sandbox : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp ends the test before the test body runs.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The work folder and the inbox both end up under this tmp path inside the test's own
        // folder.
        foundation::setTemporaryDirectory(dir.path() + "/tmp");
        foundation::setCurrentDateForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        // Console lines may come from other threads, so they are appended under the lock, each
        // with the thread it came from.
        foundation::setConsoleSink([this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(
                {line, QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
    }
    void TearDown() override {
        // Runs the event loop a little so that queued work can finish while the sink and the fixed
        // clock are still in place.
        runFor(20);
        foundation::setConsoleSink(nullptr);
        foundation::setCurrentDateForTesting(std::nullopt);
        foundation::setTemporaryDirectory({});
    }

    QString workFolder() const { return dir.path() + "/tmp/Videos"; }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // Uses EXPECT rather than ASSERT so it can return the path. That path is returned even if the
    // open failed.
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.write(bytes);
        return f.fileName();
    }
    static QByteArray read(const QString& file) {
        QFile f(file);
        // An unreadable file gives a marker value instead of empty bytes, so a missing copy cannot
        // equal empty expected contents.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    struct Line {
        QString text;
        bool onMainThread;
    };
    // Returns a copy taken under the lock, so callers never read the list while the sink is
    // appending.
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    QTemporaryDir dir;

  private:
    // Mutable so that the const lines() can still lock it.
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace pickertest
