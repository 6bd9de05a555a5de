// Small synthetic images and pixel reads for imaging tests.
#pragma once

#include <functional>
#include <memory>

#include "imaging/Context.h"
#include "imaging/Image.h"

namespace testsupport {

// A linear, premultiplied float image over r whose pixel (x, y) (y up) is fn(x, y).
inline imaging::Image makeImage(const imaging::IRect& r,
                                const std::function<imaging::Color(int, int)>& fn) {
    auto buffer = std::make_shared<imaging::PixelBuffer>(r);
    for (int y = r.y; y < r.maxY(); ++y)
        for (int x = r.x; x < r.maxX(); ++x) {
            const imaging::Color c = fn(x, y);
            float* p = buffer->at(x, y);
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    return imaging::Image::fromPixels(buffer);
}

inline imaging::Image solid(const imaging::IRect& r, imaging::Color c) {
    return makeImage(r, [c](int, int) { return c; });
}

inline imaging::Color grey(float v) { return {v, v, v, 1}; }

// w x h opaque pixels from (0, 0) whose red is x / w and green y / h.
inline imaging::Image ramp(int w, int h, float blue = 0) {
    return makeImage({0, 0, w, h}, [=](int x, int y) {
        return imaging::Color{float(x) / float(w), float(y) / float(h), blue, 1};
    });
}

// Renders once and reads pixels by their y-up coordinates.
class Rendered {
public:
    Rendered(const imaging::Image& image, const imaging::IRect& r, int threads = 2)
        : context_(std::make_shared<imaging::Context>(threads)),
          buffer_(context_->renderFloat(image, r)) {}
    imaging::Color at(int x, int y) const {
        const float* p = buffer_.at(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    const imaging::IRect& rect() const { return buffer_.rect(); }

private:
    std::shared_ptr<imaging::Context> context_;
    imaging::PixelBuffer buffer_;
};

}  // namespace testsupport
