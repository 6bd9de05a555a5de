// Helpers for the stylize filter tests: applying a filter by name, and scalar references.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ImagingTestSupport.h"
#include "imaging/Filter.h"

namespace stylizetest {

using Values = std::vector<std::pair<std::string, imaging::Value>>;

inline imaging::Image apply(const std::string& name, const imaging::Image& input,
                            const Values& values = {}) {
    auto f = imaging::Filter::make(name);
    EXPECT_TRUE(f) << name;
    if (!f) return {};
    f->setValue(imaging::kInputImageKey, input);
    for (const auto& [key, v] : values) f->setValue(key, v);
    return f->outputImage();
}

using PixelFn = std::function<imaging::Color(int, int)>;

// The pixel of fn at (x, y), clear outside r.
inline imaging::Color pixelOrClear(const PixelFn& fn, const imaging::IRect& r, int x, int y) {
    if (x < r.x || y < r.y || x >= r.maxX() || y >= r.maxY()) return {};
    return fn(x, y);
}

// Bilinear sample at a point of image space (pixel centres at i + 0.5), clear outside r.
inline imaging::Color bilinear(const PixelFn& fn, const imaging::IRect& r, double px, double py) {
    const double fx = px - 0.5, fy = py - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    imaging::Color out;
    const double w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
    for (int k = 0; k < 4; ++k) {
        const imaging::Color c = pixelOrClear(fn, r, xs[k], ys[k]);
        out.r += float(w[k] * c.r), out.g += float(w[k] * c.g);
        out.b += float(w[k] * c.b), out.a += float(w[k] * c.a);
    }
    return out;
}

inline float maxDifference(imaging::Color a, imaging::Color b) {
    return std::max(
        {std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

// A fixed pseudo-random value in [0, 1) per pixel: any averaging or misplaced cell shows.
inline float noiseAt(int x, int y) {
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    h ^= h >> 13, h *= 0x5bd1e995u, h ^= h >> 15;
    return float(h & 0xffff) / 65536.0f;
}

}  // namespace stylizetest
