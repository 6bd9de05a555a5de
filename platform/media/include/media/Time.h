// Media time as an exact rational (value / timescale seconds), so that frame timing survives
// every conversion between time bases; doubles are only for display and progress.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace media {

struct Time {
    std::int64_t value = 0;
    std::int32_t timescale = 1;  // ticks per second; 0 marks an invalid time

    static constexpr Time zero() { return {0, 1}; }
    static constexpr Time invalid() { return {0, 0}; }
    static constexpr Time seconds(std::int64_t s) { return {s, 1}; }
    // Rounds to the nearest tick of `timescale`.
    static Time fromSeconds(double seconds, std::int32_t timescale = 90000);

    constexpr bool isValid() const { return timescale > 0; }
    double toSeconds() const { return isValid() ? double(value) / timescale : 0.0; }
    // Rounded to the nearest tick of `timescale`; exact when the scales divide.
    Time convertScale(std::int32_t newTimescale) const;

    friend Time operator+(Time a, Time b);
    friend Time operator-(Time a, Time b);
    friend std::strong_ordering operator<=>(const Time& a, const Time& b);
    friend bool operator==(const Time& a, const Time& b) { return (a <=> b) == 0; }

    std::string toString() const;  // "1001/30000 s (0.033367 s)"
};

Time min(Time a, Time b);
Time max(Time a, Time b);

}  // namespace media
