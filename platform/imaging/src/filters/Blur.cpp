// The blur, morphology and line family: CIGaussianBlur, CIMotionBlur, CIZoomBlur,
// CIMorphologyMaximum, CIBloom, CIGloom, CIUnsharpMask, CIEdgeWork, CILineOverlay.
#include <algorithm>
#include <cmath>

#include "imaging/Multiversion.h"
#include "NodeKit.h"
#include "filters/BlurKernels.h"
#include "filters/Families.h"

namespace imaging::filters {

namespace {

using blur::kIdentitySigma;

// Deviations and radii beyond these are treated as these: far beyond what any frame asks for
// (five to ten times the sliders' ends), and the regions read stay of a size that fits
// in memory. Edge work convolves at full size, so its limit is the lowest.
constexpr double kMaxSigmaPx = 500;
constexpr double kMaxMorphologyRadiusPx = 500;
constexpr double kMaxEdgeWorkRadiusPx = 100;

double clampedSigma(double v) {
    return std::min(std::max(v, 0.0), kMaxSigmaPx);
}

class GaussianBlur final : public BuiltinFilter {
  public:
    GaussianBlur()
        : BuiltinFilter("CIGaussianBlur",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {kInputRadiusKey, 10.0, kAttributeTypeScalar, 0, 0, 100}}) {}
    Image outputImage() const override {
        const double r = number(kInputRadiusKey, 10);
        if (std::isnan(r)) return {};
        return blur::gaussian(image(kInputImageKey), clampedSigma(r));
    }
};

class MotionBlur final : public BuiltinFilter {
  public:
    MotionBlur()
        : BuiltinFilter("CIMotionBlur",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {kInputRadiusKey, 20.0, kAttributeTypeDistance, 0, 0, 100},
                         {kInputAngleKey, 0.0, kAttributeTypeAngle, -M_PI, -M_PI, M_PI}}) {}
    Image outputImage() const override {
        const double r = number(kInputRadiusKey, 20), a = number(kInputAngleKey, 0);
        if (std::isnan(r) || !std::isfinite(a)) return {};
        return blur::directionalGaussian(image(kInputImageKey), clampedSigma(r), a);
    }
};

class ZoomBlur final : public BuiltinFilter {
  public:
    ZoomBlur()
        : BuiltinFilter("CIZoomBlur",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {kInputCenterKey, Vector(150, 150), kAttributeTypePosition},
                         {"inputAmount", 20.0, kAttributeTypeDistance, -200, -200, 200}}) {}
    // The radius key is accepted as another name of the amount.
    void setValue(const std::string& key, Value v) override {
        BuiltinFilter::setValue(key == kInputRadiusKey ? "inputAmount" : key, std::move(v));
    }
    Value value(const std::string& key) const override {
        return BuiltinFilter::value(key == kInputRadiusKey ? "inputAmount" : key);
    }
    Image outputImage() const override {
        const double amount = number("inputAmount", 20);
        const Vector c = vector(kInputCenterKey, Vector(150, 150));
        if (std::isnan(amount) || !std::isfinite(c[0]) || !std::isfinite(c[1])) return {};
        const double scale = std::pow(0.98, std::clamp(amount, -1000.0, 1000.0));
        return blur::zoomAverage(image(kInputImageKey), Point{c[0], c[1]}, scale);
    }
};

class MorphologyMaximum final : public BuiltinFilter {
  public:
    MorphologyMaximum()
        : BuiltinFilter("CIMorphologyMaximum",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {kInputRadiusKey, 0.0, kAttributeTypeDistance, 0, 0, 50}}) {}
    Image outputImage() const override {
        const double r = number(kInputRadiusKey, 0);
        if (std::isnan(r)) return {};
        // The radius counts in whole pixels (truncated); its sign does not matter.
        const int radius = int(std::min(std::abs(std::trunc(r)), kMaxMorphologyRadiusPx));
        return blur::morphologyMaximum(image(kInputImageKey), radius);
    }
};

// A pixel operation on an image and its blur, both read in one pass: op(source, blurred, n)
// turns the blurred values into the output in place.
class WithBlurNode final : public Node {
  public:
    using Op = std::function<void(const float*, float*, int)>;
    WithBlurNode(Image blurred, Rect extent, Op op)
        : blurred_(std::move(blurred)), extent_(extent), op_(std::move(op)) {}
    Rect extent() const override { return extent_; }
    void render(const PixelView& dst, RenderScope& scope) const override {
        const PixelBuffer source(dst.rect);
        blur::renderGaussianKeepingSource(blurred_, dst, source.view(), scope);
        detail::forEachRow(scope, dst.rect, [&](int y) {
            op_(source.at(dst.rect.x, y), dst.at(dst.rect.x, y), dst.rect.width * 4);
        });
    }

  private:
    Image blurred_;
    Rect extent_;
    Op op_;
};

// CIBloom and CIGloom: a glow spreads the bright parts over their surroundings (bloom) or the
// dark parts over the highlights (gloom).
class Glow final : public BuiltinFilter {
  public:
    explicit Glow(bool bloom)
        : BuiltinFilter(bloom ? "CIBloom" : "CIGloom",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {kInputRadiusKey, 10.0, kAttributeTypeDistance, 0, 0, 100},
                         {kInputIntensityKey, 0.5, kAttributeTypeScalar, 0, 0, 1}}),
          bloom_(bloom) {}
    Image outputImage() const override {
        const Image in = image(kInputImageKey);
        const double r = number(kInputRadiusKey, 10), intensity = number(kInputIntensityKey, 0.5);
        if (in.isNull() || std::isnan(r) || std::isnan(intensity)) return {};
        if (r < kIdentitySigma || intensity < 0.001) return in;
        // Not confirmed how intensities above one behave. Extrapolating the mix past the blurred
        // image mirrors highlights into dark halos on real frames, so the mix stops at the blurred
        // image: intensity 2 (what the frame filters ask of gloom) gives the full effect.
        const float w = float(std::min(intensity, 1.0));
        const Image blurred = blur::gaussian(in, clampedSigma(r));
        // Output = input + w * (pick(input, blurred) - input), per premultiplied channel.
        WithBlurNode::Op op;
        if (bloom_) {
            op = [w](const float* __restrict s, float* __restrict b, int n) {
                for (int i = 0; i < n; ++i) b[i] = s[i] + w * ((b[i] > s[i] ? b[i] : s[i]) - s[i]);
            };
        } else {
            op = [w](const float* __restrict s, float* __restrict b, int n) {
                for (int i = 0; i < n; ++i) b[i] = s[i] + w * ((b[i] < s[i] ? b[i] : s[i]) - s[i]);
            };
        }
        return Image(std::make_shared<WithBlurNode>(blurred, in.extent().unite(blurred.extent()),
                                                    std::move(op)));
    }

  private:
    bool bloom_;
};

class UnsharpMask final : public BuiltinFilter {
  public:
    UnsharpMask()
        : BuiltinFilter("CIUnsharpMask",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {kInputRadiusKey, 2.5, kAttributeTypeDistance, 0, 0, 100},
                         {kInputIntensityKey, 0.5, kAttributeTypeScalar, 0, 0, 1}}) {}
    Image outputImage() const override {
        const Image in = image(kInputImageKey);
        const double r = number(kInputRadiusKey, 2.5), intensity = number(kInputIntensityKey, 0.5);
        if (in.isNull() || std::isnan(r) || std::isnan(intensity)) return {};
        if (r < kIdentitySigma || intensity < 0.001) return in;
        const float k = float(intensity);
        // Classic unsharp masking, unclamped: input + k (input - blurred).
        return Image(std::make_shared<WithBlurNode>(
            blur::gaussian(in, clampedSigma(r)), in.extent(),
            [k](const float* __restrict s, float* __restrict b, int n) {
                for (int i = 0; i < n; ++i) b[i] = s[i] + k * (s[i] - b[i]);
            }));
    }
};

// Edge work. Its inner test is not settled; ours marks where the luma stands out above its
// surroundings by a relative margin (a difference of Gaussians in linear light, divided by the
// local level so that dark and bright parts of a frame are treated alike).
constexpr float kEdgeWorkFloor = 0.02f;   // keeps the ratio finite in black areas
constexpr float kEdgeWorkMargin = 0.03f;  // relative contrast below this is texture or noise
constexpr float kEdgeWorkGain = 8.0f;     // relative contrast to full ink
// The final two-tone step: ink where the blurred marks exceed kEdgeWorkCut, anti-aliased over
// about a pixel so that the woodcut shapes have smooth outlines.
constexpr float kEdgeWorkCut = 0.25f;
constexpr float kEdgeWorkSteepness = 12.0f;

// The whole pipeline in one node on single-channel planes: luma, its blur, the marks, their blur
// and the step. Luma is grey in every channel, so one plane carries it at a quarter of the cost.
// The ink is white with its coverage in alpha, on clear paper: where the picture is shown with
// alpha set to one it reads as white lines on black.
class EdgeWorkNode final : public Node {
  public:
    EdgeWorkNode(Image input, double radius)
        : input_(std::move(input)),
          radius_(radius >= kIdentitySigma ? blur::gaussianKernelRadius(radius) : 0),
          taps_(blur::gaussianTaps(radius, radius_)),
          growth_(radius >= kIdentitySigma ? blur::gaussianGrowthPx(radius) : 0) {}

    Rect extent() const override { return input_.extent().outset(growth_, growth_); }

    void render(const PixelView& dst, RenderScope& scope) const override {
        const int r = radius_;
        const IRect d = dst.rect;
        const IRect marksRect{d.x - r, d.y - r, d.width + 2 * r, d.height + 2 * r};
        const IRect lumaRect{marksRect.x - r, marksRect.y - r, marksRect.width + 2 * r,
                             marksRect.height + 2 * r};
        const PixelBuffer in = scope.renderToBuffer(input_, lumaRect);
        const int lw = lumaRect.width, mw = marksRect.width;
        blur::Scratch lumaPlane(std::size_t(lw) * lumaRect.height);
        float* const luma = lumaPlane.data();
        detail::forEachRow(scope, lumaRect, [&](int y) {
            const float* p = in.at(lumaRect.x, y);
            float* l = luma + std::size_t(y - lumaRect.y) * lw;
            for (int x = 0; x < lw; ++x, p += 4)
                l[x] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        });
        // Blur of the luma over the marks' rectangle: across, then up.
        blur::Scratch acrossPlane(std::size_t(mw) * lumaRect.height);
        float* const across = acrossPlane.data();
        detail::forEachRow(scope, lumaRect, [&](int y) {
            const std::size_t row = std::size_t(y - lumaRect.y);
            blur::convolveSymmetric(luma + row * lw + r, 1, across + row * mw, mw, taps_);
        });
        // Marks only where the input has pixels (its extent), as if cropped to it.
        const IRect inside = detail::pixelsInside(input_.extent());
        blur::Scratch marksPlane(std::size_t(mw) * marksRect.height);
        float* const marks = marksPlane.data();
        detail::forEachRow(scope, marksRect, [&](int y) {
            const std::size_t row = std::size_t(y - marksRect.y);
            float* m = marks + row * mw;
            blur::convolveSymmetric(across + (row + r) * mw, mw, m, mw, taps_);
            const float* g = luma + (row + r) * lw + r;
            for (int x = 0; x < mw; ++x) {
                const float contrast = (g[x] - m[x]) / (m[x] + kEdgeWorkFloor);
                m[x] = std::clamp((contrast - kEdgeWorkMargin) * kEdgeWorkGain, 0.0f, 1.0f);
            }
            if (y < inside.y || y >= inside.maxY()) {
                std::fill_n(m, mw, 0.0f);
                return;
            }
            for (int x = 0; x < mw; ++x)
                if (marksRect.x + x < inside.x || marksRect.x + x >= inside.maxX()) m[x] = 0;
        });
        // Blur of the marks over the output, then the two-tone step.
        blur::Scratch marksAcrossPlane(std::size_t(d.width) * marksRect.height);
        float* const marksAcross = marksAcrossPlane.data();
        detail::forEachRow(scope, marksRect, [&](int y) {
            const std::size_t row = std::size_t(y - marksRect.y);
            blur::convolveSymmetric(marks + row * mw + r, 1, marksAcross + row * d.width, d.width,
                                    taps_);
        });
        detail::forEachRow(scope, d, [&](int y) {
            // The blurred marks go into the output row first, then become pixels in place.
            const std::size_t row = std::size_t(y - d.y);
            float* o = dst.at(d.x, y);
            float* line = o + 3 * d.width;
            blur::convolveSymmetric(marksAcross + (row + r) * d.width, d.width, line, d.width,
                                    taps_);
            for (int x = 0; x < d.width; ++x, o += 4) {
                // White ink with its coverage in alpha, on clear paper.
                const float a =
                    std::clamp((line[x] - kEdgeWorkCut) * kEdgeWorkSteepness + 0.5f, 0.0f, 1.0f);
                o[0] = o[1] = o[2] = o[3] = a;
            }
        });
    }

  private:
    Image input_;
    int radius_;
    std::vector<float> taps_;
    int growth_;
};

class EdgeWork final : public BuiltinFilter {
  public:
    EdgeWork()
        : BuiltinFilter("CIEdgeWork", {{kInputImageKey, {}, kAttributeTypeImage},
                                       {kInputRadiusKey, 3.0, kAttributeTypeDistance, 0, 0, 20}}) {}
    Image outputImage() const override {
        const Image in = image(kInputImageKey);
        const double r = number(kInputRadiusKey, 3);
        if (in.isNull() || std::isnan(r)) return {};
        return Image(std::make_shared<EdgeWorkNode>(in, std::clamp(r, 0.0, kMaxEdgeWorkRadiusPx)));
    }
};

// Line overlay, step 1: noise reduction. Not confirmed beyond what the two inputs are said to do.
// Ours measures detail against the 3 x 3 median, which keeps edges and ramps as they are: detail
// below the noise level is dropped (isolated noise leaves a flat area, so no lines are drawn from
// it), larger detail shrinks by the level and is then amplified by 1 + sharpness.
inline void sort2(float& a, float& b) {
    const float lo = a < b ? a : b, hi = a < b ? b : a;
    a = lo, b = hi;
}

// Median of nine values (a 19-exchange network).
inline float median9(float p0, float p1, float p2, float p3, float p4, float p5, float p6, float p7,
                     float p8) {
    sort2(p1, p2), sort2(p4, p5), sort2(p7, p8), sort2(p0, p1), sort2(p3, p4), sort2(p6, p7);
    sort2(p1, p2), sort2(p4, p5), sort2(p7, p8), sort2(p0, p3), sort2(p5, p8), sort2(p4, p7);
    sort2(p3, p6), sort2(p1, p4), sort2(p2, p5), sort2(p4, p7), sort2(p4, p2), sort2(p6, p4);
    sort2(p4, p2);
    return p4;
}

// One row of the noise reduction over n floats (every channel alike). Built for wide vectors too
// where the processor has them.
QV_CLONES_AVX2 void reduceNoiseRow(const float* __restrict up,
                                                                      const float* __restrict mid,
                                                                      const float* __restrict dn,
                                                                      float* __restrict o, int n,
                                                                      float noise, float gain) {
    for (int i = 0; i < n; ++i) {
        const float m = median9(up[i - 4], up[i], up[i + 4], mid[i - 4], mid[i], mid[i + 4],
                                dn[i - 4], dn[i], dn[i + 4]);
        const float detail = mid[i] - m;
        const float kept = std::max(std::abs(detail) - noise, 0.0f);
        o[i] = m + std::copysign(kept, detail) * gain;
    }
}

class NoiseReductionNode final : public detail::GeneralNode {
  public:
    NoiseReductionNode(Image input, float noise, float sharpness)
        : GeneralNode({input}, input.extent()), noise_(noise), sharpness_(sharpness) {}

  protected:
    IRect roi(int, const IRect& d) const override {
        return {d.x - 1, d.y - 1, d.width + 2, d.height + 2};
    }
    void compute(const std::vector<PixelBuffer>& in, const PixelView& dst,
                 RenderScope& scope) const override {
        const float noise = noise_, gain = 1.0f + sharpness_;
        const IRect d = dst.rect;
        detail::forEachRow(scope, d, [&](int y) {
            reduceNoiseRow(in[0].at(d.x, y + 1), in[0].at(d.x, y), in[0].at(d.x, y - 1),
                           dst.at(d.x, y), d.width * 4, noise, gain);
        });
    }

  private:
    float noise_, sharpness_;
};

// Squared Sobel gradient of every float of a row (every channel alike).
QV_CLONES_AVX2 void squaredGradientRow(
    const float* __restrict up, const float* __restrict mid, const float* __restrict dn,
    float* __restrict g2, int n) {
    for (int i = 0; i < n; ++i) {
        const float gx =
            (up[i + 4] + 2 * mid[i + 4] + dn[i + 4]) - (up[i - 4] + 2 * mid[i - 4] + dn[i - 4]);
        const float gy = (up[i - 4] + 2 * up[i] + up[i + 4]) - (dn[i - 4] + 2 * dn[i] + dn[i + 4]);
        g2[i] = gx * gx + gy * gy;
    }
}

// Line overlay, steps 2 and 3: Sobel gradient magnitude per channel (scaled so that a unit step
// reads 1), the largest channel times the edge intensity, then the threshold and contrast step.
// Black ink, its coverage in alpha.
class LineNode final : public detail::GeneralNode {
  public:
    LineNode(Image input, float edgeIntensity, float threshold, float contrast)
        : GeneralNode({input}, input.extent().outset(1, 1)),
          edge_(edgeIntensity),
          threshold_(threshold),
          contrast_(contrast) {}

  protected:
    IRect roi(int, const IRect& d) const override {
        return {d.x - 1, d.y - 1, d.width + 2, d.height + 2};
    }
    void compute(const std::vector<PixelBuffer>& in, const PixelView& dst,
                 RenderScope& scope) const override {
        const IRect d = dst.rect;
        const int n = d.width * 4;
        scope.parallelFor(d.y, d.maxY(), [&](int y0, int y1) {
            std::vector<float> squares(static_cast<std::size_t>(n));
            for (int y = y0; y < y1; ++y) {
                float* const g2 = squares.data();
                squaredGradientRow(in[0].at(d.x, y + 1), in[0].at(d.x, y), in[0].at(d.x, y - 1), g2,
                                   n);
                float* o = dst.at(d.x, y);
                for (int x = 0; x < d.width; ++x, o += 4) {
                    const float* g = g2 + x * 4;
                    const float strongest = std::max(std::max(g[0], g[1]), std::max(g[2], g[3]));
                    const float e = std::sqrt(strongest) * 0.25f * edge_;
                    o[0] = o[1] = o[2] = 0;
                    o[3] = std::clamp((e - threshold_) * contrast_, 0.0f, 1.0f);
                }
            }
        });
    }

  private:
    float edge_, threshold_, contrast_;
};

class LineOverlay final : public BuiltinFilter {
  public:
    LineOverlay()
        : BuiltinFilter("CILineOverlay",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {"inputNRNoiseLevel", 0.07, kAttributeTypeScalar, 0, 0, 0.1},
                         {"inputNRSharpness", 0.71, kAttributeTypeScalar, 0, 0, 2},
                         {"inputEdgeIntensity", 1.0, kAttributeTypeScalar, 0, 0, 200},
                         {"inputThreshold", 0.1, kAttributeTypeScalar, 0, 0, 1},
                         {"inputContrast", 50.0, kAttributeTypeScalar, 0.25, 0.25, 200}}) {}
    Image outputImage() const override {
        const Image in = image(kInputImageKey);
        const double noise = number("inputNRNoiseLevel", 0.07);
        const double sharpness = number("inputNRSharpness", 0.71);
        const double edge = number("inputEdgeIntensity", 1);
        const double threshold = number("inputThreshold", 0.1);
        const double contrast = number("inputContrast", 50);
        for (double v : {noise, sharpness, edge, threshold, contrast})
            if (!std::isfinite(v)) return {};
        if (in.isNull()) return {};
        const Image cleaned(std::make_shared<NoiseReductionNode>(in, float(std::max(noise, 0.0)),
                                                                 float(std::max(sharpness, 0.0))));
        return Image(std::make_shared<LineNode>(cleaned, float(std::max(edge, 0.0)),
                                                float(threshold), float(std::max(contrast, 0.0))));
    }
};

template <class F>
std::shared_ptr<Filter> make() {
    return std::make_shared<F>();
}
std::shared_ptr<Filter> makeBloom() {
    return std::make_shared<Glow>(true);
}
std::shared_ptr<Filter> makeGloom() {
    return std::make_shared<Glow>(false);
}

}  // namespace

void registerBlurFilters() {
    detail::registerBuiltin("CIGaussianBlur", make<GaussianBlur>);
    detail::registerBuiltin("CIMotionBlur", make<MotionBlur>);
    detail::registerBuiltin("CIZoomBlur", make<ZoomBlur>);
    detail::registerBuiltin("CIMorphologyMaximum", make<MorphologyMaximum>);
    detail::registerBuiltin("CIBloom", makeBloom);
    detail::registerBuiltin("CIGloom", makeGloom);
    detail::registerBuiltin("CIUnsharpMask", make<UnsharpMask>);
    detail::registerBuiltin("CIEdgeWork", make<EdgeWork>);
    detail::registerBuiltin("CILineOverlay", make<LineOverlay>);
}

}  // namespace imaging::filters
