/*
 * Implements arithmetic and ordering on rational times, a value over a timescale. Sums and
 * differences first bring both operands to a shared scale. Comparison cross-multiplies in 128 bits
 * instead, changing no scale. Any invalid operand gives an invalid result, and invalid times order
 * before valid ones.
 */
#include "media/Time.h"

#include <cmath>
#include <cstdio>
#include <numeric>

namespace media {

namespace {

using Wide = __int128;

// a.value * scale / a.timescale, rounded to nearest.
std::int64_t rescale(std::int64_t value, std::int32_t from, std::int32_t to) {
    // Rounds half away from zero by adding half the divisor to the magnitude: value 1 at scale 4
    // to scale 2 gives num 2, half 2, (2 + 2) / 4 = 1.
    if (from == to) return value;
    const Wide num = Wide(value) * to;
    const Wide half = from / 2;
    return std::int64_t(num >= 0 ? (num + half) / from : -((-num + half) / from));
}

// The common scale of two times: their least common multiple when it fits, else the finer one.
std::int32_t commonScale(std::int32_t a, std::int32_t b) {
    const std::int64_t lcm = std::lcm(std::int64_t(a), std::int64_t(b));
    // E.g. 600 and 44100 give 88200; when the lcm exceeds INT32_MAX the larger scale is used and
    // conversion rounds.
    return lcm <= INT32_MAX ? std::int32_t(lcm) : std::max(a, b);
}

}  // namespace

Time Time::fromSeconds(double seconds, std::int32_t timescale) {
    // Non-finite seconds or a non-positive timescale give an invalid time.
    if (!std::isfinite(seconds) || timescale <= 0) return invalid();
    return {std::int64_t(std::llround(seconds * timescale)), timescale};
}

Time Time::convertScale(std::int32_t newTimescale) const {
    if (!isValid() || newTimescale <= 0) return invalid();
    return {rescale(value, timescale, newTimescale), newTimescale};
}

Time operator+(Time a, Time b) {
    if (!a.isValid() || !b.isValid()) return Time::invalid();
    const std::int32_t s = commonScale(a.timescale, b.timescale);
    return {a.convertScale(s).value + b.convertScale(s).value, s};
}

Time operator-(Time a, Time b) {
    if (!a.isValid() || !b.isValid()) return Time::invalid();
    const std::int32_t s = commonScale(a.timescale, b.timescale);
    return {a.convertScale(s).value - b.convertScale(s).value, s};
}

std::strong_ordering operator<=>(const Time& a, const Time& b) {
    // Invalid times sort before every valid one and equal each other.
    if (!a.isValid() || !b.isValid()) return int(a.isValid()) <=> int(b.isValid());
    // E.g. 1/2 against 3/6 compares 6 with 6: equal.
    const Wide l = Wide(a.value) * b.timescale;
    const Wide r = Wide(b.value) * a.timescale;
    return l < r ? std::strong_ordering::less
                 : (l > r ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string Time::toString() const {
    if (!isValid()) return "invalid time";
    char text[96];
    std::snprintf(text, sizeof text, "%lld/%d s (%.6f s)", (long long)value, timescale,
                  toSeconds());
    return text;
}

Time min(Time a, Time b) {
    // On equal times both min and max return a.
    return b < a ? b : a;
}
Time max(Time a, Time b) {
    return a < b ? b : a;
}

}  // namespace media
