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

inline double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

inline Point sanitisedCentre(const Vector& v) {
    auto c = [](double x) { return std::clamp(finiteOr(x, 150.0), -kMaxCoordinate, kMaxCoordinate); };
    return {c(v[0]), c(v[1])};
}

struct Rgba {
    float v[4];
};

// Bilinear samples of `input` at `points` (image space); clear where the input has no pixels.
// Sparse points render only their 2x2 taps, dense ones one shared region.
void samplePoints(RenderScope& scope, const Image& input, const std::vector<Point>& points,
                  std::vector<Rgba>& colours);

// The fixed noise behind the jittered cell filters: two values in [-1, 1) and a priority for cell
// (i, j). A pure function of the cell, so the pattern holds still from frame to frame.
struct CellNoise {
    float u, v;
    std::uint32_t priority;
};
inline CellNoise cellNoise(std::int64_t i, std::int64_t j) {
    std::uint64_t h = std::uint64_t(i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(j) * 0xC2B2AE3D27D4EB4Full;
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

void registerPixellateFilters();
void registerCrystalFilters();
void registerEdgeFilter();
void registerColourFilters();

}  // namespace imaging::filters::stylize
