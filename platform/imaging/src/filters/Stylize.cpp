// The stylize and colour family: pixellate, hexagonal pixellate, crystallize, pointillize, edges,
// posterize, colour controls and sepia. Each filter lives in a Stylize*.cpp of its own.
#include "filters/Families.h"
#include "filters/StylizeKit.h"

namespace imaging::filters {

namespace stylize {

namespace {

// Beyond any extent that can be rendered, so clamping a sample position there changes nothing.
constexpr double kSampleLimit = 1e8;

IRect tapsOf(Point p) {
    const int x0 = int(std::floor(std::clamp(p.x, -kSampleLimit, kSampleLimit) - 0.5));
    const int y0 = int(std::floor(std::clamp(p.y, -kSampleLimit, kSampleLimit) - 0.5));
    return {x0, y0, 2, 2};
}

}  // namespace

void samplePoints(RenderScope& scope, const Image& input, const std::vector<Point>& points,
                  std::vector<Rgba>& colours) {
    colours.assign(points.size(), Rgba{});
    if (points.empty() || input.isNull()) return;
    IRect bounds = tapsOf(points.front());
    for (const Point& p : points) bounds = bounds.unite(tapsOf(p));
    // A shared region pays off once the taps cover a fair part of it.
    const long long sparseCost = 16LL * (long long)points.size() + 4096;
    if (bounds.area() <= sparseCost) {
        const PixelBuffer region = scope.renderToBuffer(input, bounds);
        scope.parallelFor(0, int(points.size()), [&](int b, int e) {
            for (int k = b; k < e; ++k) {
                const Point p = points[k];
                detail::sampleBilinear(region, std::clamp(p.x, -kSampleLimit, kSampleLimit),
                                       std::clamp(p.y, -kSampleLimit, kSampleLimit), colours[k].v);
            }
        });
        return;
    }
    scope.parallelFor(0, int(points.size()), [&](int b, int e) {
        for (int k = b; k < e; ++k) {
            const Point p = points[k];
            const PixelBuffer taps = scope.renderToBuffer(input, tapsOf(p));
            detail::sampleBilinear(taps, std::clamp(p.x, -kSampleLimit, kSampleLimit),
                                   std::clamp(p.y, -kSampleLimit, kSampleLimit), colours[k].v);
        }
    });
}

}  // namespace stylize

void registerStylizeFilters() {
    stylize::registerPixellateFilters();
    stylize::registerCrystalFilters();
    stylize::registerEdgeFilter();
    stylize::registerColourFilters();
}

}  // namespace imaging::filters
