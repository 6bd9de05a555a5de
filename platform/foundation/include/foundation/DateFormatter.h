// Date formatting by pattern, and the current date with a clock that tests can fix.
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

namespace foundation {

// Formats dates with a pattern ("yyyy_MM_dd_HHmmss"): fields zero-padded, 24-hour clock, in the
// machine's current locale, local time zone and Gregorian calendar, digits always ASCII. The
// pattern letters are Qt's (QLocale::toString), which agree with the usual ones for y, M, d, H, m
// and s.
class DateFormatter {
  public:
    DateFormatter();
    void setDateFormat(const QString& pattern);
    QString dateFormat() const { return pattern_; }
    // The machine's current locale unless set; it only names things, digits stay ASCII.
    void setLocale(const QLocale& locale) { locale_ = locale; }
    QString stringFromDate(const QDateTime& date) const;

  private:
    QString pattern_;
    std::optional<QLocale> locale_;
};

// The current date and time; tests can fix it (std::nullopt = the real clock again).
QDateTime currentDate();
void setCurrentDateForTesting(std::optional<QDateTime> date);

}  // namespace foundation
