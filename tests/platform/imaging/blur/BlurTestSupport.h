// Impulses, moments and filter set-up shared by the blur family's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ImagingTestSupport.h"
#include "imaging/Filter.h"

namespace blurtest {

using namespace imaging;

// A single opaque white pixel at (0, 0): extent {0, 0, 1, 1}.
inline Image impulse() {
    return testsupport::solid({0, 0, 1, 1}, {1, 1, 1, 1});
}

// The filter with its image and number inputs set.
inline Image apply(const std::string& name, const Image& in,
                   std::initializer_list<std::pair<const char*, double>> values = {}) {
    auto f = Filter::make(name);
    EXPECT_TRUE(f) << name;
    if (!f) return {};
    f->setValue(kInputImageKey, in);
    for (const auto& [k, v] : values) f->setValue(k, v);
    return f->outputImage();
}

// Weight, centroid and second moments of the alpha channel over the rendered rectangle
// (pixel centres at x + 0.5).
struct Moments {
    double sum = 0, meanX = 0, meanY = 0, varX = 0, varY = 0, covXY = 0;
};

inline Moments moments(const testsupport::Rendered& r) {
    Moments m;
    const IRect& rect = r.rect();
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int y = rect.y; y < rect.maxY(); ++y)
        for (int x = rect.x; x < rect.maxX(); ++x) {
            const double w = r.at(x, y).a, px = x + 0.5, py = y + 0.5;
            m.sum += w, sx += w * px, sy += w * py;
            sxx += w * px * px, syy += w * py * py, sxy += w * px * py;
        }
    m.meanX = sx / m.sum, m.meanY = sy / m.sum;
    m.varX = sxx / m.sum - m.meanX * m.meanX;
    m.varY = syy / m.sum - m.meanY * m.meanY;
    m.covXY = sxy / m.sum - m.meanX * m.meanY;
    return m;
}

inline IRect around(int radius) {
    return {-radius, -radius, 2 * radius + 1, 2 * radius + 1};
}

}  // namespace blurtest
