// CIPixellate (square cells, one bilinear sample at each cell's centre) and CIHexagonalPixellate
// (pointy-top hexagons, each the mean of the pixels it covers). The hexagons could as well take
// one sample each, like the squares; they average because a hexagon is meant to show the colour
// of what it covers, and on video a mean gives calm cells where one sample flickers with noise.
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
    void render(const PixelView& whole, RenderScope& scope) const override {
        // Bands of a few cells' height: the sample table per band stays small for tiny cells.
        forEachBand(whole, std::max(kBandPixels / whole.rect.width, 4 * scale_),
                    [&](const PixelView& dst) { renderBand(dst, scope); });
    }

  private:
    void renderBand(const PixelView& dst, RenderScope& scope) const {
        const IRect r = dst.rect;
        const AxisCells xs = squareCells(r.x, r.width, centre_.x, scale_);
        const AxisCells ys = squareCells(r.y, r.height, centre_.y, scale_);
        const std::size_t nx = xs.centres.size(), ny = ys.centres.size();
        // One sample per cell, then the cells are filled: no pixel reads the input again.
        std::vector<Rgba> colours(nx * ny);
        const Rect hull{xs.centres.front(), ys.centres.front(),
                        xs.centres.back() - xs.centres.front(),
                        ys.centres.back() - ys.centres.front()};
        samplePoints(
            scope, input_, int(nx * ny), hull,
            [&](int k) {
                return Point{xs.centres[k % nx], ys.centres[k / nx]};
            },
            colours.data());
        detail::forEachRow(scope, r, [&](int y) {
            const Rgba* cells = colours.data() + std::size_t(ys.cellOf[y - r.y]) * nx;
            float* d = dst.at(r.x, y);
            for (int i = 0; i < r.width; ++i, d += 4) std::memcpy(d, cells[xs.cellOf[i]].v, 16);
        });
    }

    Image input_;
    double scale_;
    Point centre_;
};

// Hexagon centres: rows `pitch` = s * sqrt(3) / 2 apart, columns s apart, odd rows shifted by s
// / 2. Their Voronoi cells are regular pointy-top hexagons, flat-to-flat width s.
class HexLattice {
  public:
    HexLattice(double scale, Point centre)
        : s_(scale),
          invS_(1.0 / scale),
          h_(scale * std::sqrt(3.0) / 2),
          invH_(1.0 / h_),
          c_(centre) {}
    double scale() const { return s_; }
    double pitch() const { return h_; }
    double row(double py) const { return std::floor((py - c_.y) * invH_); }
    double rowY(double j) const { return c_.y + j * h_; }
    double rowOffset(double j) const { return c_.x + (isOdd(j) ? 0.5 * s_ : 0.0); }
    double column(double px, double offset) const {
        return std::floor((px - offset) * invS_ + 0.5);
    }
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
        // Bands keep the region read and the cell table bounded (small cells make many). A
        // cell shared by two bands gets the same mean in both, since each band reads it whole;
        // bands of many cells' height keep the rows read twice few.
        const double fitting = double(kMaxRegionPixels / roiWidth - 2LL * margin);
        const double wanted = std::max(kBandPixels / dst.rect.width, 16 * lattice_.scale());
        forEachBand(dst, std::min(wanted, fitting),
                    [&](const PixelView& band) { renderBand(band, margin, scope); });
    }

  private:
    static constexpr long long kMaxRegionPixels = 8LL * 1024 * 1024;

    // Calls fn(x0, x1, row, column) for each run [x0, x1) of pixel row y within [xBegin, xEnd)
    // whose pixels share a cell; row and column count from jBase and iBase. A pixel row crosses
    // the hexagons of the lattice rows just below (A) and above (B) it: A cells, centred on
    // xa = offset + i * s, cover [xa - w, xa + w) with w set by the row's distances to the two
    // lattice rows, and a B cell fills the gap up to the next A cell.
    template <class Fn>
    void forEachRun(int y, int xBegin, int xEnd, double jBase, double iBase, Fn&& fn) const {
        const double s = lattice_.scale();
        const double py = y + 0.5;
        const double ja = lattice_.row(py), jb = ja + 1;
        const double dya = py - lattice_.rowY(ja), dyb = py - lattice_.rowY(jb);
        const double w = std::clamp(0.25 * s + (dyb * dyb - dya * dya) / s, 0.0, 0.5 * s);
        const double oa = lattice_.rowOffset(ja);
        const int rowA = int(ja - jBase), shiftB = HexLattice::isOdd(ja) ? 1 : 0;
        auto emit = [&](double from, double to, int row, int column) {
            const int x0 = std::max(xBegin, int(std::ceil(from - 0.5)));
            const int x1 = std::min(xEnd, int(std::ceil(to - 0.5)));
            if (x0 < x1) fn(x0, x1, row, column);
        };
        const double iFirst = std::floor((xBegin + 0.5 - oa) / s) - 1;
        const double iLast = std::floor((xEnd - 0.5 - oa) / s) + 1;
        for (double i = iFirst; i <= iLast; ++i) {
            const double xa = oa + i * s;
            const int column = int(i - iBase);
            emit(xa - w, xa + w, rowA, column);
            emit(xa + w, xa + s - w, rowA + 1, column + shiftB);
        }
    }

    void renderBand(const PixelView& dst, int margin, RenderScope& scope) const {
        const IRect roi = dst.rect.inset(-margin, -margin);
        const PixelBuffer in = scope.renderToBuffer(input_, roi);
        const double s = lattice_.scale();
        const double jBase = lattice_.row(roi.y + 0.5) - 1;
        const int rows = int(std::ceil(roi.height / lattice_.pitch())) + 4;
        const double iBase = std::floor((roi.x + 0.5 - lattice_.rowOffset(0) - s) / s) - 2;
        const int columns = int(std::ceil(roi.width / s)) + 8;
        const std::size_t cellCount = std::size_t(rows) * columns;

        // Each lattice row's cells are summed by one task, over the pixel rows between the
        // lattice rows on either side: no two tasks touch one cell.
        std::vector<Rgba> means(cellCount, Rgba{});
        std::vector<int> counts(cellCount, 0);
        scope.parallelFor(0, rows, [&](int rowBegin, int rowEnd) {
            for (int row = rowBegin; row < rowEnd; ++row) {
                const double j = jBase + row;
                const int y0 = std::max(roi.y, int(std::ceil(lattice_.rowY(j - 1) - 0.5)) - 1);
                const int y1 = std::min(roi.maxY(), int(std::ceil(lattice_.rowY(j + 1) - 0.5)) + 1);
                for (int y = y0; y < y1; ++y)
                    forEachRun(
                        y, roi.x, roi.maxX(), jBase, iBase, [&](int x0, int x1, int r, int column) {
                            if (r != row || column < 0 || column >= columns) return;
                            float sum[4] = {0, 0, 0, 0};
                            const float* p = in.at(x0, y);
                            for (int n = x1 - x0; n > 0; --n, p += 4)
                                sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], sum[3] += p[3];
                            const std::size_t cell = std::size_t(row) * columns + column;
                            for (int c = 0; c < 4; ++c) means[cell].v[c] += sum[c];
                            counts[cell] += x1 - x0;
                        });
                for (std::size_t cell = std::size_t(row) * columns;
                     cell < std::size_t(row + 1) * columns; ++cell)
                    if (counts[cell] > 0)
                        for (float& v : means[cell].v) v /= float(counts[cell]);
            }
        });

        const IRect r = dst.rect;
        detail::forEachRow(scope, r, [&](int y) {
            forEachRun(y, r.x, r.maxX(), jBase, iBase, [&](int x0, int x1, int row, int column) {
                if (row < 0 || row >= rows || column < 0 || column >= columns) return;
                const float* m = means[std::size_t(row) * columns + column].v;
                for (float* d = dst.at(x0, y); d < dst.at(x1, y); d += 4) std::memcpy(d, m, 16);
            });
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
        double x0 = points.front().x, y0 = points.front().y, x1 = x0, y1 = y0;
        for (const Point& p : points)
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x),
            y1 = std::max(y1, p.y);
        std::vector<Rgba> colours(points.size());
        samplePoints(
            scope, input_, int(points.size()), Rect{x0, y0, x1 - x0, y1 - y0},
            [&](int k) { return points[k]; }, colours.data());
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

// Scales below the minimum of 1 count as 1; unusable values as the default.
double sanitisedScale(double s) {
    return std::clamp(finiteOr(s, 8.0), 1.0, kMaxCellSize);
}

Image pixellate(const Image& in, double scale, const Vector& centre) {
    return Image(
        std::make_shared<PixellateNode>(in, sanitisedScale(scale), sanitisedCentre(centre)));
}

Image hexagonalPixellate(const Image& in, double scale, const Vector& centre) {
    return Image(
        std::make_shared<HexPixellateNode>(in, sanitisedScale(scale), sanitisedCentre(centre)));
}

}  // namespace

void registerPixellateFilters() {
    detail::registerBuiltin("CIPixellate", [] {
        return std::shared_ptr<Filter>(
            std::make_shared<CellFilter>("CIPixellate", kInputScaleKey, 8.0, pixellate));
    });
    detail::registerBuiltin("CIHexagonalPixellate", [] {
        return std::shared_ptr<Filter>(std::make_shared<CellFilter>(
            "CIHexagonalPixellate", kInputScaleKey, 8.0, hexagonalPixellate));
    });
}

}  // namespace imaging::filters::stylize
