// CICrystallize (one flat colour per Voronoi cell of jittered seeds) and CIPointillize (round dots
// on the same kind of jittered grid). Both sample the input once per seed.
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filters/StylizeKit.h"

namespace imaging::filters::stylize {

namespace {

// Seeds move at most this fraction of the cell size on each axis. Below 0.328 the nearest seed of
// any point is always one of the 3 x 3 cells around it: the own seed lies within
// sqrt(2) * (0.5 + j) * d, every seed two cells away beyond (1.5 - j) * d.
constexpr double kJitter = 0.325;

// Cells of size d centred on centre + d * (i, j), one seed each, over a destination rectangle
// widened by `reach` cells on every side. Positions are relative to the rectangle's origin.
struct Seeds {
    int nx = 0, ny = 0;
    std::vector<float> x, y;
    std::vector<Rgba> colour;
    std::vector<std::uint32_t> priority;
    std::vector<int> cellOfX, cellOfY;  // cell column of each destination column, row of each row

    // Pieces of a destination row that share their cell column, at most kChunk pixels long:
    // the unit over which the per-pixel loops run candidate by candidate.
    static constexpr int kChunk = 64;
    struct Span {
        int x0, x1, column;
    };
    std::vector<Span> spans;
};

Seeds makeSeeds(const IRect& r, Point c, double d, int reach, const Image& input,
                RenderScope& scope) {
    auto cell = [d](double p, double c0) { return std::floor((p - c0) / d + 0.5); };
    const double i0 = cell(r.x + 0.5, c.x) - reach, j0 = cell(r.y + 0.5, c.y) - reach;
    Seeds s;
    s.nx = int(cell(r.maxX() - 0.5, c.x) + reach - i0) + 1;
    s.ny = int(cell(r.maxY() - 0.5, c.y) + reach - j0) + 1;
    const std::size_t n = std::size_t(s.nx) * s.ny;
    s.x.resize(n), s.y.resize(n), s.priority.resize(n);
    std::vector<Point> points(n);
    scope.parallelFor(0, s.ny, [&](int jBegin, int jEnd) {
        for (int j = jBegin; j < jEnd; ++j)
            for (int i = 0; i < s.nx; ++i) {
                const double ci = i0 + i, cj = j0 + j;
                const CellNoise noise = cellNoise(std::int64_t(ci), std::int64_t(cj));
                const Point p{c.x + ci * d + noise.u * kJitter * d,
                              c.y + cj * d + noise.v * kJitter * d};
                const std::size_t k = std::size_t(j) * s.nx + i;
                points[k] = p;
                s.x[k] = float(p.x - r.x);
                s.y[k] = float(p.y - r.y);
                s.priority[k] = noise.priority;
            }
    });
    s.colour.resize(n);
    const double jitter = kJitter * d;
    const Rect hull{c.x + i0 * d - jitter, c.y + j0 * d - jitter, (s.nx - 1) * d + 2 * jitter,
                    (s.ny - 1) * d + 2 * jitter};
    samplePoints(
        scope, input, int(n), hull, [&](int k) { return points[k]; }, s.colour.data());
    s.cellOfX.resize(r.width);
    s.cellOfY.resize(r.height);
    for (int x = 0; x < r.width; ++x) s.cellOfX[x] = int(cell(r.x + x + 0.5, c.x) - i0);
    for (int y = 0; y < r.height; ++y) s.cellOfY[y] = int(cell(r.y + y + 0.5, c.y) - j0);
    for (int x = 0; x < r.width;) {
        int end = x + 1;
        while (end < r.width && end - x < Seeds::kChunk && s.cellOfX[end] == s.cellOfX[x]) ++end;
        s.spans.push_back({x, end, s.cellOfX[x]});
        x = end;
    }
    return s;
}

// The per-pixel loops over a span (at most Seeds::kChunk pixels, arrays padded to whole groups
// of four), one candidate seed at a time, four pixels per step where SSE2 is there.
// Keeps in best/found the nearer of the candidate k and what they hold.
void nearestPass(float* best, std::uint32_t* found, int n, float sx, float dy2, std::uint32_t k) {
    int p = 0;
#if defined(__SSE2__)
    const __m128 step = _mm_set1_ps(4.0f), dy2v = _mm_set1_ps(dy2);
    const __m128i kv = _mm_set1_epi32(int(k));
    __m128 dx = _mm_sub_ps(_mm_setr_ps(0, 1, 2, 3), _mm_set1_ps(sx));
    for (; p < n; p += 4, dx = _mm_add_ps(dx, step)) {
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), dy2v);
        const __m128 b = _mm_loadu_ps(best + p);
        const __m128 nearer = _mm_cmplt_ps(d2, b);
        _mm_storeu_ps(best + p, _mm_or_ps(_mm_and_ps(nearer, d2), _mm_andnot_ps(nearer, b)));
        const __m128i mask = _mm_castps_si128(nearer);
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(found + p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(found + p),
                         _mm_or_si128(_mm_and_si128(mask, kv), _mm_andnot_si128(mask, f)));
    }
#endif
    for (; p < n; ++p) {
        const float dx = float(p) - sx, d2 = dx * dx + dy2;
        if (d2 < best[p]) best[p] = d2, found[p] = k;
    }
}

// Paints one disc of colour c over acc (four planes: r, g, b, a) with the coverage ramp.
void paintPass(float (*acc)[Seeds::kChunk], int n, float sx, float dy2, float outer2, float ramp,
               const float* c) {
    int p = 0;
#if defined(__SSE2__)
    const __m128 step = _mm_set1_ps(4.0f), dy2v = _mm_set1_ps(dy2), o2 = _mm_set1_ps(outer2),
                 rampv = _mm_set1_ps(ramp), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 dx = _mm_sub_ps(_mm_setr_ps(0, 1, 2, 3), _mm_set1_ps(sx));
    for (; p < n; p += 4, dx = _mm_add_ps(dx, step)) {
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), dy2v);
        const __m128 cover =
            _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_sub_ps(o2, d2), rampv), zero), one);
        for (int ch = 0; ch < 4; ++ch) {
            const __m128 a = _mm_loadu_ps(acc[ch] + p);
            _mm_storeu_ps(acc[ch] + p,
                          _mm_add_ps(a, _mm_mul_ps(cover, _mm_sub_ps(_mm_set1_ps(c[ch]), a))));
        }
    }
#endif
    for (; p < n; ++p) {
        const float dx = float(p) - sx;
        const float cover = std::clamp((outer2 - (dx * dx + dy2)) * ramp, 0.0f, 1.0f);
        for (int ch = 0; ch < 4; ++ch) acc[ch][p] += cover * (c[ch] - acc[ch][p]);
    }
}

class CrystallizeNode final : public Node {
  public:
    CrystallizeNode(Image input, double cellSize, Point centre, Rect extent)
        : input_(std::move(input)), d_(cellSize), c_(centre), extent_(extent) {}
    Rect extent() const override { return extent_; }
    void render(const PixelView& whole, RenderScope& scope) const override {
        // Bands of a few cells' height: a seed table per band stays small for tiny cells.
        forEachBand(whole, std::max(kBandPixels / whole.rect.width, 4 * d_),
                    [&](const PixelView& dst) { renderBand(dst, scope); });
    }

  private:
    void renderBand(const PixelView& dst, RenderScope& scope) const {
        const IRect r = dst.rect;
        const Seeds s = makeSeeds(r, c_, d_, 1, input_, scope);
        detail::forEachRow(scope, r, [&](int y) {
            const int cj = s.cellOfY[y - r.y];
            const float py = float(y - r.y) + 0.5f;
            for (const Seeds::Span& span : s.spans) {
                // Candidate by candidate over the span, so that the inner loop vectorises.
                float best[Seeds::kChunk];
                std::uint32_t found[Seeds::kChunk];
                const int n = span.x1 - span.x0;
                const int lanes = (n + 3) & ~3;  // the loops run whole groups of four
                std::fill(best, best + lanes, std::numeric_limits<float>::max());
                std::fill(found, found + lanes, 0u);
                // A candidate nearer to no pixel of the span than another one is to all of them
                // cannot win anywhere: skip it (most of the nine, usually).
                struct Candidate {
                    std::uint32_t k;
                    float sx, dy2, nearest2;
                };
                Candidate candidates[9];
                float bound = std::numeric_limits<float>::max();
                int count = 0;
                for (int j = cj - 1; j <= cj + 1; ++j)
                    for (int i = span.column - 1; i <= span.column + 1; ++i) {
                        const std::uint32_t k = std::uint32_t(j) * s.nx + i;
                        const float dy = py - s.y[k], dy2 = dy * dy;
                        const float sx = s.x[k] - float(span.x0) - 0.5f;  // span pixels at 0 .. n-1
                        const float near = std::max({0.0f, -sx, sx - float(n - 1)});
                        const float far = std::max(std::abs(sx), std::abs(float(n - 1) - sx));
                        bound = std::min(bound, far * far + dy2);
                        candidates[count++] = {k, sx, dy2, near * near + dy2};
                    }
                for (const Candidate& c : candidates)
                    if (c.nearest2 <= bound) nearestPass(best, found, n, c.sx, c.dy2, c.k);
                float* out = dst.at(r.x + span.x0, y);
                for (int p = 0; p < n; ++p, out += 4) std::memcpy(out, s.colour[found[p]].v, 16);
            }
        });
    }

    Image input_;
    double d_;
    Point c_;
    Rect extent_;
};

// Each seed carries a disc of the given radius in the input's colour at the seed. Where discs
// overlap, a fixed per-seed priority decides which lies on top, so the dots keep their round
// edges instead of meeting along straight lines (which would be crystallize again). Gaps between
// dots are clear: nothing is painted there.
class PointillizeNode final : public Node {
  public:
    PointillizeNode(Image input, double cellSize, double radius, Point centre, Rect extent)
        : input_(std::move(input)), d_(cellSize), radius_(radius), c_(centre), extent_(extent) {}
    Rect extent() const override { return extent_; }
    void render(const PixelView& whole, RenderScope& scope) const override {
        forEachBand(whole, std::max(kBandPixels / whole.rect.width, 4 * d_),
                    [&](const PixelView& dst) { renderBand(dst, scope); });
    }

  private:
    void renderBand(const PixelView& dst, RenderScope& scope) const {
        const IRect r = dst.rect;
        // A seed k cells away lies at least (k - 0.5 - kJitter) * d from any pixel of the cell.
        const double outerPx = radius_ + 0.5;
        const int reach = std::max(1, int(std::ceil(outerPx / d_ + 0.5 + kJitter)) - 1);
        if (reach > kMaxReach) return dst.clear();  // cannot happen for d = 2 round(r / 2), r >= 1
        const Seeds s = makeSeeds(r, c_, d_, reach, input_, scope);
        // One pixel of coverage ramp, (outer^2 - d^2) / (2 outer - 1): 1 from outer - 1 inwards, 0
        // from outer outwards, and no square root.
        const float outer = float(outerPx), outer2 = outer * outer;
        const float ramp = 1.0f / (2.0f * outer - 1.0f);
        const float full2 = (outer - 1.0f) * (outer - 1.0f);  // fully covered within this
        detail::forEachRow(scope, r, [&](int y) {
            const int cj = s.cellOfY[y - r.y];
            const float py = float(y - r.y) + 0.5f;
            for (const Seeds::Span& span : s.spans) {
                const int n = span.x1 - span.x0;
                // The discs that may reach the span, lowest priority first: painted in this
                // order, each over the others, the highest ends on top.
                std::uint32_t order[kMaxLayers];
                int count = 0;
                for (int j = cj - reach; j <= cj + reach; ++j)
                    for (int i = span.column - reach; i <= span.column + reach; ++i) {
                        const std::uint32_t k = std::uint32_t(j) * s.nx + i;
                        const float dy = py - s.y[k];
                        const float dx = std::max({0.0f, float(span.x0) + 0.5f - s.x[k],
                                                   s.x[k] - (float(span.x1) - 0.5f)});
                        if (dx * dx + dy * dy >= outer2) continue;
                        int at = count++;
                        for (; at > 0 && s.priority[order[at - 1]] > s.priority[k]; --at)
                            order[at] = order[at - 1];
                        order[at] = k;
                    }
                // Whatever lies under a disc that covers the whole span fully never shows.
                int first = 0;
                for (int l = count - 1; l >= 0 && first == 0; --l) {
                    const std::uint32_t k = order[l];
                    const float dy = py - s.y[k], sx = s.x[k] - float(span.x0) - 0.5f;
                    const float far = std::max(std::abs(sx), std::abs(float(n - 1) - sx));
                    if (far * far + dy * dy <= full2) first = l;
                }
                float acc[4][Seeds::kChunk];
                const int lanes = (n + 3) & ~3;  // the loops run whole groups of four
                for (int ch = 0; ch < 4; ++ch) {
                    const float base = count > 0 && first > 0 ? s.colour[order[first]].v[ch] : 0.0f;
                    std::fill(acc[ch], acc[ch] + lanes, base);
                }
                for (int l = first > 0 ? first + 1 : 0; l < count; ++l) {
                    const std::uint32_t k = order[l];
                    const float dy = py - s.y[k], dy2 = dy * dy;
                    const float sx = s.x[k] - float(span.x0) - 0.5f;
                    const float* c = s.colour[k].v;
                    paintPass(acc, n, sx, dy2, outer2, ramp, c);
                }
                float* out = dst.at(r.x + span.x0, y);
                for (int p = 0; p < n; ++p, out += 4)
                    out[0] = acc[0][p], out[1] = acc[1][p], out[2] = acc[2][p], out[3] = acc[3][p];
            }
        });
    }

    // r <= 1.5 d for every r >= 1, so no disc reaches beyond two cells.
    static constexpr int kMaxReach = 2;
    static constexpr int kMaxLayers = (2 * kMaxReach + 1) * (2 * kMaxReach + 1);

    Image input_;
    double d_, radius_;
    Point c_;
    Rect extent_;
};

// The shared set-up: nothing below radius 1; cells of the even size 2 * round(r / 2); a centre
// on whole pixels; the extent grows by 1.5 cells.
struct CellSetup {
    double radius = 0, cellSize = 0;
    Point centre;
    Rect extent;
};

std::optional<CellSetup> cellSetup(const Image& in, double radius, const Vector& centre) {
    if (!(radius >= 1) || in.extent().isEmpty()) return std::nullopt;
    CellSetup s;
    s.radius = std::min(radius, kMaxCellSize);
    s.cellSize = 2 * std::round(s.radius / 2);
    const Point c = sanitisedCentre(centre);
    s.centre = {std::round(c.x), std::round(c.y)};
    s.extent = in.extent().outset(1.5 * s.cellSize, 1.5 * s.cellSize);
    return s;
}

Image crystallize(const Image& in, double radius, const Vector& centre) {
    const auto s = cellSetup(in, radius, centre);
    if (!s) return in;
    return Image(std::make_shared<CrystallizeNode>(in, s->cellSize, s->centre, s->extent));
}

Image pointillize(const Image& in, double radius, const Vector& centre) {
    const auto s = cellSetup(in, radius, centre);
    if (!s) return in;
    return Image(
        std::make_shared<PointillizeNode>(in, s->cellSize, s->radius, s->centre, s->extent));
}

}  // namespace

void registerCrystalFilters() {
    detail::registerBuiltin("CICrystallize", [] {
        return std::shared_ptr<Filter>(
            std::make_shared<CellFilter>("CICrystallize", kInputRadiusKey, 20.0, crystallize));
    });
    detail::registerBuiltin("CIPointillize", [] {
        return std::shared_ptr<Filter>(
            std::make_shared<CellFilter>("CIPointillize", kInputRadiusKey, 20.0, pointillize));
    });
}

}  // namespace imaging::filters::stylize
