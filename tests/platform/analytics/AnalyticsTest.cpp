/*
 * Tests the event log. Events before start are dropped with one console line. After start each
 * logEvent appends one JSON line holding name, parameters and a millisecond ISO time. Lines from
 * concurrent threads stay whole. A failed write is reported on the console without stopping later
 * writes. QV_ANALYTICS_FILE picks the file only while no path has been set. The fixture resets
 * analytics on both sides of each test and reads the file back with events().
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <mutex>
#include <thread>
#include <vector>

#include "analytics/Analytics.h"
#include "foundation/Console.h"

namespace {

// Each test logs into a fresh folder with console lines captured; analytics is not started.
class Analytics : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The data folder does not exist yet, so the first logged event has to create it.
        path_ = dir_.filePath("data/events.jsonl");
        analytics::resetForTesting();
        analytics::setEventsFilePath(path_);
        // Guarded by the mutex because logEvent runs on several threads in
        // LinesFromManyThreadsNeverInterleave.
        foundation::setConsoleSink([this](const QString& line) {
            std::lock_guard lock(mutex_);
            console_ << line;
        });
    }
    void TearDown() override {
        foundation::setConsoleSink(nullptr);
        // Clearing the path returns to the environment or default lookup, as the last test shows.
        analytics::setEventsFilePath({});
        analytics::resetForTesting();
    }

    // A file ending in a line break splits into a trailing empty piece, which the loop skips.
    // Example: "a\nb\n" gives ["a","b",""] and so two events. A missing file yields an empty list.
    QList<QJsonObject> events() const {
        QList<QJsonObject> out;
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) return out;
        const QList<QByteArray> lines = file.readAll().split('\n');
        EXPECT_TRUE(lines.back().isEmpty()) << "the file ends with a line break";
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(lines[i], &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
            EXPECT_TRUE(doc.isObject()) << lines[i].toStdString();
            out << doc.object();
        }
        return out;
    }
    QStringList console() {
        std::lock_guard lock(mutex_);
        return console_;
    }

    QTemporaryDir dir_;
    QString path_;
    std::mutex mutex_;
    QStringList console_;
};

TEST_F(Analytics, EventsBeforeStartAreDroppedWithAConsoleLine) {
    analytics::logEvent("early", {{"k", "v"}});
    EXPECT_FALSE(QFile::exists(path_));
    ASSERT_EQ(console().size(), 1);
    EXPECT_TRUE(console()[0].contains("early"));

    analytics::start();
    analytics::start();  // a second start changes nothing
    analytics::logEvent("late");
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0]["name"].toString(), "late");
}

TEST_F(Analytics, EachEventIsOneJsonLineWithItsParametersAndTime) {
    analytics::start();
    // The window is widened by 1 ms each way because the stored time keeps only milliseconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    // Texts that a line built by hand would break: quotes, backslashes, line breaks, non-ASCII.
    const analytics::Parameters tricky{
        {"quote", "say \"hi\"\\"}, {"lines", "one\ntwo\r\n"}, {"名前", "動画 ✓"}};
    analytics::logEvent("share_app");
    analytics::logEvent("contact", tricky);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    const auto logged = events();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged[0]["name"].toString(), "share_app");
    EXPECT_TRUE(logged[0]["parameters"].toObject().isEmpty());
    EXPECT_EQ(logged[1]["name"].toString(), "contact");
    const QJsonObject params = logged[1]["parameters"].toObject();
    ASSERT_EQ(params.size(), qsizetype(tricky.size()));
    for (const auto& [key, value] : tricky)
        EXPECT_EQ(params[key].toString(), value) << key.toStdString();
    for (const auto& event : logged) {
        const QDateTime time = QDateTime::fromString(event["time"].toString(), Qt::ISODateWithMs);
        ASSERT_TRUE(time.isValid()) << event["time"].toString().toStdString();
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);
    }
    EXPECT_TRUE(console().isEmpty());
}

TEST_F(Analytics, LinesFromManyThreadsNeverInterleave) {
    analytics::start();
    // 240 lines of over 200 characters each. Interleaved writes would surface as JSON parse
    // failures in events() or as wrong per-thread counts.
    constexpr int kThreads = 6;
    constexpr int kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                analytics::logEvent(
                    "e", {{"who", QString::number(t)}, {"pad", QString(200, QChar('a' + t))}});
        });
    }
    for (auto& thread : threads) thread.join();
    const auto logged = events();
    ASSERT_EQ(logged.size(), kThreads * kEach);
    std::vector<int> perThread(kThreads, 0);
    for (const auto& event : logged) {
        // who ranges over 0 to 5, so the ASSERTs bound it before it indexes perThread.
        const int who = event["parameters"].toObject()["who"].toString().toInt();
        ASSERT_GE(who, 0);
        ASSERT_LT(who, kThreads);
        ++perThread[size_t(who)];
    }
    for (int count : perThread) EXPECT_EQ(count, kEach);
}

TEST_F(Analytics, AFailedWriteIsReportedAndLaterWritesStillWork) {
    analytics::start();
    // A plain file where the folder should be: neither the folder nor the file can be made.
    QFile blocker(dir_.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Making blocker/ as a folder fails because blocker is a file.
    analytics::setEventsFilePath(dir_.filePath("blocker/events.jsonl"));
    analytics::logEvent("lost");
    ASSERT_EQ(console().size(), 1);
    EXPECT_TRUE(console()[0].contains("lost"));
    EXPECT_TRUE(console()[0].contains("could not be written"));

    // The same started state writes again once a usable path is set.
    analytics::setEventsFilePath(path_);
    analytics::logEvent("kept");
    const auto logged = events();
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0]["name"].toString(), "kept");
}

TEST_F(Analytics, TheEnvironmentPointsTheFileElsewhereUnlessASetterDid) {
    const QString fromEnvironment = dir_.filePath("env/events.jsonl");
    qputenv("QV_ANALYTICS_FILE", fromEnvironment.toUtf8());
    // The setter from SetUp takes precedence over the variable.
    EXPECT_EQ(analytics::eventsFilePath(), path_);  // the setter wins
    analytics::setEventsFilePath({});
    EXPECT_EQ(analytics::eventsFilePath(), fromEnvironment);
    analytics::start();
    analytics::logEvent("from_env");
    qunsetenv("QV_ANALYTICS_FILE");
    EXPECT_TRUE(QFile::exists(fromEnvironment));
    // With the variable gone and no setter, the path falls back to a default under an analytics
    // folder.
    EXPECT_NE(analytics::eventsFilePath(), fromEnvironment);
    EXPECT_TRUE(analytics::eventsFilePath().endsWith("/analytics/events.jsonl"));
}

}  // namespace
