// Shared pieces of the stylize and colour filters: parameter sanitising, point sampling of an input
// and the fixed jitter pattern of the cell filters.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "NodeKit.h"

namespace imaging::filters::stylize {

// Positions and sizes are kept where integer pixel maths stays exact and cannot overflow.
inline constexpr double kMaxCoordinate = 1e9;
inline constexpr double kMaxCellSize = 1e7;

inline double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

struct Rgba {
    float v[4];
};

inline Point sanitisedCentre(const Vector& v) {
    auto c = [](double x) {
        return std::clamp(finiteOr(x, 150.0), -kMaxCoordinate, kMaxCoordinate);
    };
    return {c(v[0]), c(v[1])};
}

// Beyond any extent that can be rendered, so clamping a sample position there changes nothing.
inline constexpr double kSampleLimit = 1e8;

inline Point sampleable(Point p) {
    return {std::clamp(p.x, -kSampleLimit, kSampleLimit),
            std::clamp(p.y, -kSampleLimit, kSampleLimit)};
}

// The 2 x 2 pixels a bilinear sample at p reads.
inline IRect tapsOf(Point p) {
    const Point q = sampleable(p);
    return {int(std::floor(q.x - 0.5)), int(std::floor(q.y - 0.5)), 2, 2};
}

// Bilinear samples of `input` at the points pointAt(0 .. count - 1), all inside `hull`, into
// colours[0 .. count - 1]; clear where the input has no pixels. Sparse points render only their
// 2 x 2 taps, dense ones one shared region, and a bitmap is read in place.
template <class PointAt>
void samplePoints(RenderScope& scope, const Image& input, int count, const Rect& hull,
                  const PointAt& pointAt, Rgba* colours) {
    if (count <= 0) return;
    if (input.isNull()) {
        std::fill(colours, colours + count, Rgba{});
        return;
    }
    // A frame's own bitmap is read where the points fall, with nothing rendered.
    bool clamped = false;
    if (const std::shared_ptr<const Bitmap> bitmap = detail::bitmapSource(input, &clamped)) {
        scope.parallelFor(0, count, [&](int b, int e) {
            for (int k = b; k < e; ++k) {
                const Point p = sampleable(pointAt(k));
                detail::sampleBilinear(*bitmap, clamped, p.x, p.y, colours[k].v);
            }
        });
        return;
    }
    const IRect low = tapsOf({hull.x, hull.y}), high = tapsOf({hull.maxX(), hull.maxY()});
    const IRect bounds{low.x, low.y, high.maxX() - low.x, high.maxY() - low.y};
    // A render of its own costs a point about as much as converting a couple of thousand
    // pixels (allocation, the graph walk, threads contending), so one shared region wins until
    // the points are sparser than that.
    if (bounds.area() <= 2048LL * count + 4096) {
        const PixelBuffer region = scope.renderToBuffer(input, bounds);
        scope.parallelFor(0, count, [&](int b, int e) {
            for (int k = b; k < e; ++k) {
                const Point p = sampleable(pointAt(k));
                detail::sampleBilinear(region, p.x, p.y, colours[k].v);
            }
        });
        return;
    }
    scope.parallelFor(0, count, [&](int b, int e) {
        for (int k = b; k < e; ++k) {
            const Point p = sampleable(pointAt(k));
            const PixelBuffer taps = scope.renderToBuffer(input, tapsOf(p));
            detail::sampleBilinear(taps, p.x, p.y, colours[k].v);
        }
    });
}

// The fixed noise behind the jittered cell filters: two values in [-1, 1) and a priority for cell
// (i, j). A pure function of the cell, so the pattern holds still from frame to frame.
struct CellNoise {
    float u, v;
    std::uint32_t priority;
};
inline CellNoise cellNoise(std::int64_t i, std::int64_t j) {
    std::uint64_t h =
        std::uint64_t(i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(j) * 0xC2B2AE3D27D4EB4Full;
    auto mix = [](std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    h = mix(h + 0x632BE59BD9B4E019ull);
    const std::uint64_t g = mix(h);
    constexpr float kUnit = 1.0f / 16777216.0f;  // 2^-24
    return {float(h >> 40) * kUnit * 2.0f - 1.0f, float(g >> 40) * kUnit * 2.0f - 1.0f,
            std::uint32_t(g)};
}

// A per-pixel operation on straight colour, in one pass: op(float* rgba) sees unpremultiplied
// colour and may change RGB; opaque pixels (all of a video frame) skip the division.
template <class Op>
Image mapStraight(const Image& input, Op op) {
    return detail::mapPixels(input, [op](float* p, int count) {
        for (float* q = p; q < p + count * 4; q += 4) {
            const float a = q[3];
            if (a == 1.0f) {
                op(q);
            } else if (!(a > 0.0f)) {
                q[0] = q[1] = q[2] = q[3] = 0;
            } else {
                const float inv = 1.0f / a;
                q[0] *= inv, q[1] *= inv, q[2] *= inv;
                op(q);
                q[0] *= a, q[1] *= a, q[2] *= a;
            }
        }
    });
}

// Renders dst in horizontal bands of at most `rows` rows (at least one), so that per-cell tables
// stay small however large the rectangle asked for.
template <class Fn>
void forEachBand(const PixelView& dst, double rows, Fn&& fn) {
    const int step = int(std::clamp(rows, 1.0, double(std::max(1, dst.rect.height))));
    for (int y = dst.rect.y; y < dst.rect.maxY(); y += step)
        fn(dst.sub({dst.rect.x, y, dst.rect.width, std::min(step, dst.rect.maxY() - y)}));
}

// Cell tables are built for bands of about this many pixels.
inline constexpr double kBandPixels = 1 << 20;

// The filters that lay cells about a centre: an image, a size (the scale or the radius; at
// least 1, slider to 100) and a centre that defaults to (150, 150). `build` makes the output of
// a present image from the raw size and centre.
class CellFilter final : public BuiltinFilter {
  public:
    using Build = Image (*)(const Image& input, double size, const Vector& centre);
    CellFilter(const char* name, const char* sizeKey, double sizeDefault, Build build)
        : BuiltinFilter(name, {{kInputImageKey, {}, kAttributeTypeImage},
                               {sizeKey, sizeDefault, kAttributeTypeDistance, 1, 1, 100},
                               {kInputCenterKey, Vector(150, 150), kAttributeTypePosition}}),
          sizeKey_(sizeKey),
          sizeDefault_(sizeDefault),
          build_(build) {}
    Image outputImage() const override {
        const Image in = image(kInputImageKey);
        if (in.isNull()) return {};
        return build_(in, number(sizeKey_, sizeDefault_),
                      vector(kInputCenterKey, Vector(150, 150)));
    }

  private:
    const char* sizeKey_;
    double sizeDefault_;
    Build build_;
};

template <class F>
std::shared_ptr<Filter> make() {
    return std::make_shared<F>();
}

void registerPixellateFilters();
void registerCrystalFilters();
void registerEdgeFilter();
void registerColourFilters();

}  // namespace imaging::filters::stylize
