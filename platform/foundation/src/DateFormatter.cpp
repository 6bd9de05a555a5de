/*
 * Formats dates with a pattern in a locale (the system one unless locale_ is set), always in the
 * Gregorian calendar and with ASCII digits. It also supplies the current time, which tests can pin
 * to a fixed value under a mutex.
 */
#include "foundation/DateFormatter.h"

#include <QCalendar>
#include <QList>
#include <QLocale>
#include <mutex>

namespace foundation {

namespace {

std::mutex gClockMutex;
std::optional<QDateTime> gFixedDate;

// Some locales write their own digits; file names and logs want ASCII ones.
QString withAsciiDigits(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        // Only non-ASCII decimal digits are replaced, by their digit value: a digit whose
        // digitValue is 5 becomes '5'.
        if (QChar::category(c) == QChar::Number_DecimalDigit && c > 0x7f) {
            out += QChar(u'0' + QChar::digitValue(c));
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

}  // namespace

DateFormatter::DateFormatter() = default;

void DateFormatter::setDateFormat(const QString& pattern) {
    pattern_ = pattern;
}

QString DateFormatter::stringFromDate(const QDateTime& date) const {
    // An empty pattern or an invalid date gives an empty string instead of formatting.
    if (pattern_.isEmpty() || !date.isValid()) return {};
    const QString text =
        locale_.value_or(QLocale::system())
            .toString(date.toLocalTime(), pattern_, QCalendar(QCalendar::System::Gregorian));
    return withAsciiDigits(text);
}

QDateTime currentDate() {
    {
        std::lock_guard lock(gClockMutex);
        // A pinned date is returned as stored, with no time-zone conversion.
        if (gFixedDate) return *gFixedDate;
    }
    return QDateTime::currentDateTime();
}

void setCurrentDateForTesting(std::optional<QDateTime> date) {
    std::lock_guard lock(gClockMutex);
    gFixedDate = std::move(date);
}

}  // namespace foundation
