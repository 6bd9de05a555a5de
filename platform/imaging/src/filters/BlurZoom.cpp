// Zoom blur: every pixel averages the input along the segment from itself towards the centre.
// The 32 samples are spaced evenly in log-scale (scales s^(n/31), n = 0..31) rather than evenly
// along the segment; that spacing factors into two passes (8 fine scales, then 4 coarse ones that
// are powers of the fine step), 12 reads per pixel instead of 32. On video frames the two
// spacings look alike; the log spacing weighs the inner end of the streak slightly more.
#include <algorithm>
#include <cmath>

#include "NodeKit.h"
#include "filters/BlurKernels.h"

namespace imaging::filters::blur {

namespace {

constexpr int kFineTaps = 8;
constexpr double kMargin = 64;
constexpr int kCoarseTaps = 4;

Rect scaledAbout(const Rect& r, Point c, double k) {
    if (r.isInfinite() || r.isEmpty()) return r;
    return Affine{k, 0, 0, k, c.x - k * c.x, c.y - k * c.y}.apply(r);
}

class ZoomPassNode final : public detail::GeneralNode {
  public:
    ZoomPassNode(Image input, Point centre, std::vector<float> scales, Rect extent)
        : GeneralNode({input}, extent), c_(centre), scales_(std::move(scales)) {}

  protected:
    IRect roi(int, const IRect& dst) const override {
        const double lo = *std::min_element(scales_.begin(), scales_.end());
        const double hi = *std::max_element(scales_.begin(), scales_.end());
        const Rect d = toRect(dst);
        const Rect need = d.unite(scaledAbout(d, c_, lo)).unite(scaledAbout(d, c_, hi));
        // Outward zooms read far outside (600 frames out at amount -200). Reads are bounded by
        // what holds pixels: a finite input's extent, or for an unbounded one the output and the
        // centre, kMargin pixels out; reads beyond take the nearest pixel of that region, which
        // for a clamped image holding the region is the pixel it would have read.
        const Rect e = inputs()[0].extent();
        const Rect holding = e.isInfinite() ? d.unite(Rect{c_.x, c_.y, 0, 0}.outset(0.5, 0.5)) : e;
        const Rect bounded = need.intersect(holding.outset(kMargin, kMargin));
        return (bounded.isEmpty() ? d : bounded).outset(2, 2).roundOut();
    }

    void compute(const std::vector<PixelBuffer>& inputs, const PixelView& dst,
                 RenderScope& scope) const override {
        const PixelBuffer& in = inputs[0];
        const IRect s = in.rect(), d = dst.rect;
        // Positions in buffer pixel indices: pixel i's centre is at index i.
        // In double: far outward scales multiply distances by up to 6e8.
        const double cx = c_.x - s.x - 0.5, cy = c_.y - s.y - 0.5;
        const V4 norm = splat4(1.0f / float(scales_.size()));
        const float xMax = float(s.width - 2), yMax = float(s.height - 2);
        // Horizontal read positions depend on the column and the scale only: one table for all
        // rows.
        const std::size_t n = scales_.size(), w = std::size_t(d.width);
        std::vector<int> columns(n * w);
        std::vector<float> fractions(n * w);
        for (std::size_t t = 0; t < n; ++t) {
            const double k = scales_[t];
            for (std::size_t x = 0; x < w; ++x) {
                const float fx = float(
                    std::clamp(cx + (double(d.x - s.x) + double(x) - cx) * k, 0.0, double(xMax)));
                columns[t * w + x] = int(fx) * 4;
                fractions[t * w + x] = fx - float(int(fx));
            }
        }
        scope.parallelFor(d.y, d.maxY(), [&](int y0, int y1) {
            std::vector<float> sums(w * 4);
            V4* acc = reinterpret_cast<V4*>(sums.data());
            for (int y = y0; y < y1; ++y) {
                std::fill(sums.begin(), sums.end(), 0.0f);
                const double py = y - s.y;
                // For one scale a whole output row reads along one input row pair.
                for (std::size_t t = 0; t < n; ++t) {
                    const float fy =
                        float(std::clamp(cy + (py - cy) * scales_[t], 0.0, double(yMax)));
                    const int yi = int(fy);
                    const V4 ty = splat4(fy - float(yi));
                    const float* r0 = in.at(s.x, s.y + yi);
                    const float* r1 = in.at(s.x, s.y + yi + 1);
                    const int* col = columns.data() + t * w;
                    const float* frac = fractions.data() + t * w;
                    for (std::size_t x = 0; x < w; ++x) {
                        const V4 tx = splat4(frac[x]);
                        const float* p0 = r0 + col[x];
                        const float* p1 = r1 + col[x];
                        const V4 a = load4(p0), b = load4(p1);
                        const V4 top = a + (load4(p0 + 4) - a) * tx;
                        const V4 bottom = b + (load4(p1 + 4) - b) * tx;
                        acc[x] += top + (bottom - top) * ty;
                    }
                }
                float* out = dst.at(d.x, y);
                for (std::size_t x = 0; x < w; ++x) store4(out + 4 * x, acc[x] * norm);
                snapOpaque(out, d.width);
            }
        });
    }

  private:
    Point c_;
    std::vector<float> scales_;
};

}  // namespace

Image zoomAverage(const Image& input, Point centre, double scale) {
    if (input.isNull()) return {};
    if (!(scale > 0) || !std::isfinite(scale) || scale == 1.0) return input;
    const double step = std::pow(scale, 1.0 / (kFineTaps * kCoarseTaps - 1));
    std::vector<float> fine, coarse;
    for (int i = 0; i < kFineTaps; ++i) fine.push_back(float(std::pow(step, i)));
    for (int i = 0; i < kCoarseTaps; ++i) coarse.push_back(float(std::pow(step, i * kFineTaps)));
    // A pixel sees the input when one of its samples, at (p - c) scale + c, falls inside it: the
    // extents grow by the inverse of the smallest scale of each pass (or not at all outwards).
    const Rect e = input.extent();
    const double fineEnd = std::pow(step, kFineTaps - 1);
    const Rect firstExtent = e.unite(scaledAbout(e, centre, 1.0 / fineEnd));
    const Rect secondExtent = e.unite(scaledAbout(e, centre, 1.0 / scale));
    const Image first(std::make_shared<ZoomPassNode>(input, centre, std::move(fine), firstExtent));
    return Image(std::make_shared<ZoomPassNode>(first, centre, std::move(coarse), secondExtent));
}

}  // namespace imaging::filters::blur
