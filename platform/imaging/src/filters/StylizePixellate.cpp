// CIPixellate (square cells, one bilinear sample at each cell's centre) and CIHexagonalPixellate
// (pointy-top hexagons, each the mean of the pixels it covers).
#include <cstring>

#include "filters/StylizeKit.h"

namespace imaging::filters::stylize {

namespace {

// Along one axis of the destination: which cell each pixel falls in, and each cell's centre.
struct AxisCells {
    std::vector<int> cellOf;
    std::vector<double> centres;
};

// Cells of side `scale` centred on centre + k * scale: a pixel at p belongs to
// k = floor((p - centre) / scale + 0.5).
AxisCells squareCells(int begin, int count, double centre, double scale) {
    AxisCells a;
    a.cellOf.resize(std::max(count, 0));
    double previous = 0;
    for (int i = 0; i < count; ++i) {
        const double k = std::floor((begin + i + 0.5 - centre) / scale + 0.5);
        if (a.centres.empty() || k != previous) {
            a.centres.push_back(centre + scale * k);
            previous = k;
        }
        a.cellOf[i] = int(a.centres.size()) - 1;
    }
    return a;
}

class PixellateNode final : public Node {
public:
    PixellateNode(Image input, double scale, Point centre)
        : input_(std::move(input)), scale_(scale), centre_(centre) {}
    Rect extent() const override {
        const double grow = std::floor(scale_ / 2);
        return input_.extent().outset(grow, grow).integral();
    }
    void render(const PixelView& dst, RenderScope& scope) const override {
        const IRect r = dst.rect;
        const AxisCells xs = squareCells(r.x, r.width, centre_.x, scale_);
        const AxisCells ys = squareCells(r.y, r.height, centre_.y, scale_);
        const std::size_t nx = xs.centres.size();
        std::vector<Point> points;
        points.reserve(nx * ys.centres.size());
        for (double y : ys.centres)
            for (double x : xs.centres) points.push_back({x, y});
        // One sample per cell, then the cells are filled: no pixel reads the input again.
        std::vector<Rgba> colours;
        samplePoints(scope, input_, points, colours);
        detail::forEachRow(scope, r, [&](int y) {
            const Rgba* cells = colours.data() + std::size_t(ys.cellOf[y - r.y]) * nx;
            float* d = dst.at(r.x, y);
            for (int i = 0; i < r.width; ++i, d += 4) std::memcpy(d, cells[xs.cellOf[i]].v, 16);
        });
    }

private:
    Image input_;
    double scale_;
    Point centre_;
};

// Hexagon centres: rows `pitch` = s * sqrt(3) / 2 apart, columns s apart, odd rows shifted by s / 2.
// Their Voronoi cells are regular pointy-top hexagons, flat-to-flat width s.
class HexLattice {
public:
    HexLattice(double scale, Point centre)
        : s_(scale), invS_(1.0 / scale), h_(scale * std::sqrt(3.0) / 2), invH_(1.0 / h_),
          c_(centre) {}
    double scale() const { return s_; }
    double pitch() const { return h_; }
    double row(double py) const { return std::floor((py - c_.y) * invH_); }
    double rowY(double j) const { return c_.y + j * h_; }
    double rowOffset(double j) const { return c_.x + (isOdd(j) ? 0.5 * s_ : 0.0); }
    double column(double px, double offset) const { return std::floor((px - offset) * invS_ + 0.5); }
    static bool isOdd(double j) { return (std::int64_t(j) & 1) != 0; }
    Point centreOf(double i, double j) const { return {rowOffset(j) + i * s_, rowY(j)}; }

private:
    double s_, invS_, h_, invH_;
    Point c_;
};

class HexPixellateNode final : public Node {
public:
    HexPixellateNode(Image input, double scale, Point centre)
        : input_(std::move(input)), lattice_(scale, centre) {}
    Rect extent() const override {
        return input_.extent().outset(lattice_.scale(), lattice_.scale());
    }
    void render(const PixelView& dst, RenderScope& scope) const override {
        // Every cell touching dst must lie whole in the region read: a cell reaches up to its
        // diameter (twice the circumradius s / sqrt(3)) beyond dst.
        const int margin = int(std::ceil(2 * lattice_.scale() / std::sqrt(3.0))) + 2;
        const long long roiWidth = (long long)dst.rect.width + 2LL * margin;
        if (roiWidth * (2LL * margin + 1) > kMaxRegionPixels) {
            renderCentreSamples(dst, scope);
            return;
        }
        // Bands keep the region read bounded; a cell shared by two bands gets the same mean in
        // both, since each band reads it whole.
        const int bandRows = int(std::max<long long>(1, kMaxRegionPixels / roiWidth - 2LL * margin));
        for (int y = dst.rect.y; y < dst.rect.maxY(); y += bandRows) {
            const IRect band{dst.rect.x, y, dst.rect.width, std::min(bandRows, dst.rect.maxY() - y)};
            renderBand(dst.sub(band), margin, scope);
        }
    }

private:
    static constexpr long long kMaxRegionPixels = 8LL * 1024 * 1024;

    struct Run {
        int x0, x1;  // pixels [x0, x1) of one row
        int cell;
        float sum[4];
    };

    void renderBand(const PixelView& dst, int margin, RenderScope& scope) const {
        const IRect roi = dst.rect.inset(-margin, -margin);
        const PixelBuffer in = scope.renderToBuffer(input_, roi);
        const double s = lattice_.scale();
        const double jBase = lattice_.row(roi.y + 0.5) - 1;
        const int rows = int(std::ceil(roi.height / lattice_.pitch())) + 4;
        const double iBase = std::floor((roi.x + 0.5 - lattice_.rowOffset(0) - s) / s) - 1;
        const int columns = int(std::ceil(roi.width / s)) + 5;
        const int cellCount = rows * columns;

        // Runs of pixels that share a cell, with their sums, row by row.
        std::vector<std::vector<Run>> runs(roi.height);
        detail::forEachRow(scope, roi, [&](int y) {
            const double py = y + 0.5;
            const double ja = lattice_.row(py), jb = ja + 1;
            const double dya = py - lattice_.rowY(ja), dyb = py - lattice_.rowY(jb);
            const double oa = lattice_.rowOffset(ja), ob = lattice_.rowOffset(jb);
            const int rowA = int(ja - jBase) * columns, rowB = int(jb - jBase) * columns;
            std::vector<Run>& out = runs[y - roi.y];
            out.reserve(std::size_t(2 * roi.width / s) + 4);
            const float* p = in.at(roi.x, y);
            for (int x = roi.x; x < roi.maxX(); ++x, p += 4) {
                const double px = x + 0.5;
                const double ia = lattice_.column(px, oa), ib = lattice_.column(px, ob);
                const double dxa = px - (oa + ia * s), dxb = px - (ob + ib * s);
                const bool inA = dxa * dxa + dya * dya <= dxb * dxb + dyb * dyb;
                const int cell = inA ? rowA + int(ia - iBase) : rowB + int(ib - iBase);
                if (out.empty() || out.back().cell != cell) out.push_back({x, x, cell, {0, 0, 0, 0}});
                Run& run = out.back();
                run.x1 = x + 1;
                run.sum[0] += p[0], run.sum[1] += p[1], run.sum[2] += p[2], run.sum[3] += p[3];
            }
        });

        std::vector<Rgba> means(cellCount, Rgba{});
        std::vector<int> counts(cellCount, 0);
        for (const auto& row : runs)
            for (const Run& run : row) {
                if (run.cell < 0 || run.cell >= cellCount) continue;
                for (int c = 0; c < 4; ++c) means[run.cell].v[c] += run.sum[c];
                counts[run.cell] += run.x1 - run.x0;
            }
        for (int k = 0; k < cellCount; ++k)
            if (counts[k] > 0)
                for (float& v : means[k].v) v /= float(counts[k]);

        const IRect r = dst.rect;
        detail::forEachRow(scope, r, [&](int y) {
            for (const Run& run : runs[y - roi.y]) {
                const int x0 = std::max(run.x0, r.x), x1 = std::min(run.x1, r.maxX());
                if (x0 >= x1 || run.cell < 0 || run.cell >= cellCount) continue;
                const float* m = means[run.cell].v;
                for (float* d = dst.at(x0, y); d < dst.at(x1, y); d += 4) std::memcpy(d, m, 16);
            }
        });
    }

    // For cells too large to average, each takes the input at its centre.
    void renderCentreSamples(const PixelView& dst, RenderScope& scope) const {
        const IRect r = dst.rect;
        std::vector<Point> points;
        for (double j = lattice_.row(r.y + 0.5); j <= lattice_.row(r.maxY() - 0.5) + 1; ++j) {
            const double o = lattice_.rowOffset(j);
            for (double i = lattice_.column(r.x + 0.5, o) - 1;
                 i <= lattice_.column(r.maxX() - 0.5, o) + 1; ++i) {
                points.push_back(lattice_.centreOf(i, j));
            }
        }
        std::vector<Rgba> colours;
        samplePoints(scope, input_, points, colours);
        detail::forEachRow(scope, r, [&](int y) {
            const double py = y + 0.5;
            for (int x = r.x; x < r.maxX(); ++x) {
                const double px = x + 0.5;
                double best = 0;
                std::size_t found = 0;
                for (std::size_t k = 0; k < points.size(); ++k) {
                    const double dx = px - points[k].x, dy = py - points[k].y;
                    const double d2 = dx * dx + dy * dy;
                    if (k == 0 || d2 < best) best = d2, found = k;
                }
                std::memcpy(dst.at(x, y), colours[found].v, 16);
            }
        });
    }

    Image input_;
    HexLattice lattice_;
};

double sanitisedScale(double s) {
    return std::clamp(finiteOr(s, 8.0), 1.0, kMaxCellSize);
}

class Pixellate final : public BuiltinFilter {
public:
    Pixellate()
        : BuiltinFilter("CIPixellate", {{kInputImageKey, {}, kAttributeTypeImage},
                                        {kInputScaleKey, 8.0, kAttributeTypeDistance, 1, 1, 100},
                                        {kInputCenterKey, Vector(150, 150), kAttributeTypePosition}}) {}
    Image outputImage() const override {
        const Image in = image(kInputImageKey);
        if (in.isNull()) return {};
        return Image(std::make_shared<PixellateNode>(
            in, sanitisedScale(number(kInputScaleKey, 8)),
            sanitisedCentre(vector(kInputCenterKey, Vector(150, 150)))));
    }
};

class HexagonalPixellate final : public BuiltinFilter {
public:
    HexagonalPixellate()
        : BuiltinFilter("CIHexagonalPixellate",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {kInputScaleKey, 8.0, kAttributeTypeDistance, 1, 1, 100},
                         {kInputCenterKey, Vector(150, 150), kAttributeTypePosition}}) {}
    Image outputImage() const override {
        const Image in = image(kInputImageKey);
        if (in.isNull()) return {};
        return Image(std::make_shared<HexPixellateNode>(
            in, sanitisedScale(number(kInputScaleKey, 8)),
            sanitisedCentre(vector(kInputCenterKey, Vector(150, 150)))));
    }
};

template <class F>
std::shared_ptr<Filter> make() {
    return std::make_shared<F>();
}

}  // namespace

void registerPixellateFilters() {
    detail::registerBuiltin("CIPixellate", make<Pixellate>);
    detail::registerBuiltin("CIHexagonalPixellate", make<HexagonalPixellate>);
}

}  // namespace imaging::filters::stylize
