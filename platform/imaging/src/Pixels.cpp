#include "imaging/Pixels.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace imaging {

namespace {

constexpr int kEncodeSteps = 65535;

struct Tables {
    std::array<float, 256> decode{};
    std::array<std::uint8_t, kEncodeSteps + 1> encode{};
    Tables() {
        for (int i = 0; i < 256; ++i) decode[i] = srgbToLinear(float(i) / 255.0f);
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const float v = linearToSrgb(float(i) / kEncodeSteps);
            encode[i] = std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

float srgbToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float v) {
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

float srgbToLinear(std::uint8_t code) { return tables().decode[code]; }

std::uint8_t linearToSrgb8(float v) {
    // NaN and negatives go to 0; the comparison is written so that NaN fails it.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return tables().encode[int(v * kEncodeSteps + 0.5f)];
}

void PixelView::fill(Color c) const {
    for (int y = rect.y; y < rect.maxY(); ++y) {
        float* p = at(rect.x, y);
        for (int i = 0; i < rect.width; ++i, p += 4) {
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
}

void PixelView::clearOutside(const IRect& keep) const {
    const IRect k = rect.intersect(keep);
    if (k.isEmpty()) {
        clear();
        return;
    }
    for (int y = rect.y; y < rect.maxY(); ++y) {
        if (y < k.y || y >= k.maxY()) {
            std::memset(at(rect.x, y), 0, sizeof(float) * 4 * rect.width);
            continue;
        }
        if (k.x > rect.x) std::memset(at(rect.x, y), 0, sizeof(float) * 4 * (k.x - rect.x));
        if (k.maxX() < rect.maxX())
            std::memset(at(k.maxX(), y), 0, sizeof(float) * 4 * (rect.maxX() - k.maxX()));
    }
}

PixelBuffer::PixelBuffer(const IRect& rect) {
    const std::ptrdiff_t stride = (std::ptrdiff_t(std::max(rect.width, 0)) * 4 + 15) & ~15;
    const std::size_t bytes = std::size_t(stride) * std::max(rect.height, 0) * sizeof(float);
    float* data = nullptr;
    if (bytes > 0) {
        data = static_cast<float*>(std::aligned_alloc(64, (bytes + 63) & ~std::size_t(63)));
        if (!data) throw std::bad_alloc();
    }
    storage_ = {data, [](float* p) { std::free(p); }};
    view_ = {data, stride, rect};
}

}  // namespace imaging
