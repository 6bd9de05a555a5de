// Grey-level dilation (per channel maximum). Radii up to 4 px use an exact disc; larger radii
// repeat 9-tap passes whose taps lie on a circle of growing step (1, 3, 9, ..., the last one
// trimmed to reach the radius): the steps add up to an octagon close to the disc, at a cost that
// grows with the logarithm of the radius only.
#include <algorithm>
#include <cmath>

#include "imaging/Multiversion.h"
#include "NodeKit.h"
#include "filters/BlurKernels.h"

namespace imaging::filters::blur {

namespace {

constexpr int kDiscRadiusMax = 4;

IRect grown(const IRect& r, int d) {
    return {r.x - d, r.y - d, r.width + 2 * d, r.height + 2 * d};
}

inline float fmax2(float a, float b) {
    return a > b ? a : b;
}

// One output row of a 9-tap pass: the centre, (+-d, 0), (0, +-d) and (+-e, +-e), as float offsets
// sd = 4d and se = 4e. Built for wide vectors too where the processor has them.
QV_CLONES_AVX2 void maxRow9(
    const float* __restrict c, const float* __restrict up, const float* __restrict dn,
    const float* __restrict ue, const float* __restrict de, float* __restrict out, int n, int sd,
    int se) {
    for (int i = 0; i < n; ++i) {
        float m = fmax2(c[i], fmax2(c[i - sd], c[i + sd]));
        m = fmax2(m, fmax2(up[i], dn[i]));
        m = fmax2(m, fmax2(ue[i - se], ue[i + se]));
        out[i] = fmax2(m, fmax2(de[i - se], de[i + se]));
    }
}

class MorphologyNode final : public Node {
  public:
    MorphologyNode(Image input, int radius) : input_(std::move(input)), radius_(radius) {
        if (radius_ <= kDiscRadiusMax) return;
        for (int step = 1, sum = 0; sum < radius_; step *= 3) {
            steps_.push_back(std::min(step, radius_ - sum));
            sum += steps_.back();
        }
    }

    Rect extent() const override { return input_.extent().outset(radius_, radius_); }

    void render(const PixelView& dst, RenderScope& scope) const override {
        const PixelBuffer in = scope.renderToBuffer(input_, grown(dst.rect, radius_));
        if (steps_.empty()) {
            disc(scope, in.view(), dst);
            return;
        }
        // Two buffers of the first pass's size serve every pass in turn.
        const IRect first = grown(dst.rect, radius_ - steps_[0]);
        PixelBuffer a(first), b(steps_.size() > 2 ? first : IRect{});
        PixelView current = in.view();
        for (std::size_t s = 0; s < steps_.size(); ++s) {
            const int d = steps_[s];
            const IRect next = grown(current.rect, -d);
            const PixelView out =
                s + 1 == steps_.size() ? dst : ((s % 2 == 0) ? a : b).view().sub(next);
            octagonPass(scope, current, out, d);
            current = out;
        }
    }

  private:
    void disc(RenderScope& scope, const PixelView& in, const PixelView& dst) const {
        const int r = radius_;
        const IRect d = dst.rect;
        const int n = d.width * 4;
        detail::forEachRow(scope, d, [&](int y) {
            float* __restrict out = dst.at(d.x, y);
            std::copy(in.at(d.x, y), in.at(d.x, y) + n, out);
            for (int dy = -r; dy <= r; ++dy) {
                const int h = int(std::floor(std::sqrt(double(r * r - dy * dy)) + 1e-9));
                for (int dx = -h; dx <= h; ++dx) {
                    const float* __restrict p = in.at(d.x + dx, y + dy);
                    for (int i = 0; i < n; ++i) out[i] = fmax2(out[i], p[i]);
                }
            }
        });
    }

    static void octagonPass(RenderScope& scope, const PixelView& in, const PixelView& dst,
                            int step) {
        const int e = int(std::lround(step * 0.70710678));
        const IRect d = dst.rect;
        const int n = d.width * 4;
        const int sd = step * 4, se = e * 4;
        detail::forEachRow(scope, d, [&](int y) {
            maxRow9(in.at(d.x, y), in.at(d.x, y + step), in.at(d.x, y - step), in.at(d.x, y + e),
                    in.at(d.x, y - e), dst.at(d.x, y), n, sd, se);
        });
    }

    Image input_;
    int radius_;
    std::vector<int> steps_;
};

}  // namespace

Image morphologyMaximum(const Image& input, int radiusPx) {
    if (input.isNull()) return {};
    if (radiusPx < 1) return input;
    return Image(std::make_shared<MorphologyNode>(input, radiusPx));
}

}  // namespace imaging::filters::blur
