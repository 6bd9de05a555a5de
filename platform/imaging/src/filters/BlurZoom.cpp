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
constexpr int kCoarseTaps = 4;

Rect scaledAbout(const Rect& r, Point c, double k) {
    if (r.isInfinite() || r.isEmpty()) return r;
    return Affine{k, 0, 0, k, c.x - k * c.x, c.y - k * c.y}.apply(r);
}

class ZoomPassNode final : public detail::GeneralNode {
public:
    ZoomPassNode(Image input, Point centre, std::vector<float> scales, Rect extent)
        : GeneralNode({input}, extent),
          c_(centre),
          scales_(std::move(scales)) {}

protected:
    IRect roi(int, const IRect& dst) const override {
        const double lo = *std::min_element(scales_.begin(), scales_.end());
        const double hi = *std::max_element(scales_.begin(), scales_.end());
        const Rect d = toRect(dst);
        const Rect need = d.unite(scaledAbout(d, c_, lo)).unite(scaledAbout(d, c_, hi));
        return need.outset(2, 2).roundOut();
    }

    void compute(const std::vector<PixelBuffer>& inputs, const PixelView& dst,
                 RenderScope& scope) const override {
        const PixelBuffer& in = inputs[0];
        const IRect s = in.rect(), d = dst.rect;
        const float cx = float(c_.x - s.x - 0.5), cy = float(c_.y - s.y - 0.5);
        const float norm = 1.0f / float(scales_.size());
        const int n = int(scales_.size());
        detail::forEachRow(scope, d, [&](int y) {
            float* o = dst.at(d.x, y);
            // Positions in buffer pixel indices: pixel i's centre is at index i.
            for (int x = d.x; x < d.maxX(); ++x, o += 4) {
                const float px = float(x - s.x);
                float a[4] = {0, 0, 0, 0};
                for (int t = 0; t < n; ++t) {
                    const float k = scales_[std::size_t(t)];
                    const float fx = cx + (px - cx) * k, fy = cy + (float(y - s.y) - cy) * k;
                    const float xf = std::floor(fx), yf = std::floor(fy);
                    const int xi = std::clamp(int(xf), 0, s.width - 2);
                    const int yi = std::clamp(int(yf), 0, s.height - 2);
                    const float tx = std::clamp(fx - float(xi), 0.0f, 1.0f);
                    const float ty = std::clamp(fy - float(yi), 0.0f, 1.0f);
                    const float* p0 = in.at(s.x + xi, s.y + yi);
                    const float* p1 = in.at(s.x + xi, s.y + yi + 1);
                    for (int c = 0; c < 4; ++c) {
                        const float top = p0[c] + (p0[c + 4] - p0[c]) * tx;
                        const float bot = p1[c] + (p1[c + 4] - p1[c]) * tx;
                        a[c] += top + (bot - top) * ty;
                    }
                }
                for (int c = 0; c < 4; ++c) o[c] = a[c] * norm;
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
    return Image(
        std::make_shared<ZoomPassNode>(first, centre, std::move(coarse), secondExtent));
}

}  // namespace imaging::filters::blur
