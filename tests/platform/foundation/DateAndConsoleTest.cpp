/*
 * Tests DateFormatter and the console helpers. The formatter must write zero-padded 24-hour stamps
 * in local time with ASCII digits in every locale, and give an empty string for an empty pattern
 * or an invalid date. currentDate can be pinned for tests and then released. ConsoleTest installs
 * a sink that collects lines under a mutex and removes it afterwards. The tests check
 * debugDescription's quoting and escaping, that lines from several threads all arrive, and that
 * output goes to standard output when no sink is set.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <QTimeZone>
#include <mutex>
#include <thread>
#include <vector>

#include "QtPrinters.h"
#include "foundation/Console.h"
#include "foundation/DateFormatter.h"

using namespace foundation;

namespace {

QDateTime local(int y, int mo, int d, int h, int mi, int s) {
    // With no zone given, Qt treats the QDateTime as local time.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Every stamp uses the same pattern, so only the date and the locale vary between cases.
QString stamp(const QDateTime& date, const QLocale& locale = QLocale::system()) {
    DateFormatter formatter;
    formatter.setDateFormat("yyyy_MM_dd_HHmmss");
    formatter.setLocale(locale);
    return formatter.stringFromDate(date);
}

TEST(DateFormatter, StampsArePaddedOnTheTwentyFourHourClock) {
    struct Case {
        QDateTime date;
        const char* expected;
    };
    // The year 987 must come out as "0987", and midnight as "000000".
    const Case cases[] = {
        {local(2024, 3, 5, 14, 7, 9), "2024_03_05_140709"},
        {local(2024, 12, 31, 23, 59, 59), "2024_12_31_235959"},
        {local(2025, 1, 1, 0, 0, 0), "2025_01_01_000000"},
        {local(987, 6, 7, 8, 9, 1), "0987_06_07_080901"},
        {local(2024, 7, 4, 12, 30, 5), "2024_07_04_123005"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stamp(c.date), c.expected) << c.date.toString(Qt::ISODate).toStdString();
        // en_US normally uses a 12-hour clock, but HH in the pattern keeps the 24-hour form.
        EXPECT_EQ(stamp(c.date, QLocale("en_US")), c.expected);
    }
}

TEST(DateFormatter, DigitsStayAsciiInLocalesWithTheirOwn) {
    // Each of these locales has its own digits, and one selects them through a numbers keyword;
    // the stamp must still use ASCII digits.
    for (const char* name : {"ar_EG", "fa_IR", "hi_IN@numbers=deva", "my_MM", "bn_BD"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(stamp(local(2024, 3, 5, 14, 7, 9), QLocale(name)), "2024_03_05_140709");
    }
    // The pattern may still name things in the locale.
    DateFormatter formatter;
    formatter.setLocale(QLocale("fr_FR"));
    formatter.setDateFormat("d MMMM yyyy");
    // The digits stay ASCII while the month name still comes from the French locale.
    EXPECT_EQ(formatter.stringFromDate(local(2024, 3, 5, 1, 2, 3)), "5 mars 2024");
}

TEST(DateFormatter, WritesLocalTime) {
    const QByteArray saved = qgetenv("TZ");
    // In POSIX TZ syntax "JST-9" is nine hours ahead of UTC, and tzset makes the C library read it
    // again. So 05:07:09 UTC should be stamped as 14:07:09 local time.
    qputenv("TZ", "JST-9");
    ::tzset();
    const QDateTime utc(QDate(2024, 3, 5), QTime(5, 7, 9), QTimeZone::utc());
    const QString got = stamp(utc);
    // isNull tells an unset variable apart from one set to empty, so the environment goes back
    // exactly as it was.
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    ::tzset();
    EXPECT_EQ(got, "2024_03_05_140709");
}

TEST(DateFormatter, EmptyPatternOrInvalidDateGiveNothing) {
    DateFormatter formatter;
    // No pattern has been set yet, so even a valid date gives an empty string.
    EXPECT_EQ(formatter.stringFromDate(local(2024, 3, 5, 14, 7, 9)), "");
    formatter.setDateFormat("yyyy");
    EXPECT_EQ(formatter.stringFromDate(QDateTime()), "");
}

TEST(CurrentDate, FixedForTestsThenTheRealClockAgain) {
    const QDateTime fixed = local(2024, 3, 5, 14, 7, 9);
    setCurrentDateForTesting(fixed);
    EXPECT_EQ(currentDate(), fixed);
    setCurrentDateForTesting(std::nullopt);
    const QDateTime now = QDateTime::currentDateTime();
    // Once the pin is released, currentDate must be within 5 s of the wall clock.
    EXPECT_LE(std::abs(currentDate().msecsTo(now)), 5000);
}

// Captures console lines for one test.
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // print is called from several threads in LinesFromManyThreadsAllArrive, hence the lock
        // around the vector.
        setConsoleSink([this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    // Removing the sink sends later output back to standard output.
    void TearDown() override { setConsoleSink(nullptr); }

    std::mutex mutex_;
    std::vector<QString> lines_;
};

TEST_F(ConsoleTest, DebugDescriptionQuotesAndEscapes) {
    struct Case {
        QString value;
        QString expected;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir)", R"("C:\\dir")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {QString("esc\x1b[0m"), R"("esc\u{1b}[0m")"},
        {QString("nul") + QChar(0) + "del" + QChar(0x7f) + "c1" + QChar(0x85),
         R"("nul\u{0}del\u{7f}c1\u{85}")"},
        {"it's", R"("it's")"},
        {QString::fromUtf8("日本語 😀"), QString::fromUtf8("\"日本語 😀\"")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(debugDescription(c.value), c.expected) << c.expected.toStdString();

    // debugPrint hands the sink the quoted, escaped form, while print hands it the text as given,
    // trailing newline included.
    debugPrint("a\"b");
    print("as it stands: \"x\"\n");
    EXPECT_EQ(lines_, (std::vector<QString>{R"("a\"b")", "as it stands: \"x\"\n"}));
}

TEST_F(ConsoleTest, LinesFromManyThreadsAllArrive) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) print(QString("%1-%2").arg(t).arg(i));
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads × 100 lines = 400. Reading the vector after join needs no lock because join orders
    // the writes before the read.
    EXPECT_EQ(lines_.size(), 400u);
}

TEST(Console, PrintsToStandardOutputWithoutASink) {
    // Without a sink each line goes to standard output followed by a newline, and debugPrint's tab
    // comes out escaped as \t.
    setConsoleSink(nullptr);
    testing::internal::CaptureStdout();
    print("first line");
    debugPrint("tab\there");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first line\n\"tab\\there\"\n");
}

}  // namespace
