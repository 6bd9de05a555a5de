/*
 * Applies the Gaussian and motion blur filters to a one-pixel impulse or to solid images, then
 * checks rendered pixels against sigma. The alpha moments of an impulse response (weight,
 * centroid, per-axis variance, covariance) are compared with the expected Gaussian, and output
 * extents with the 3-sigma growth. Clamped and finite inputs check how edges behave. The last test
 * checks every blur-family filter's defaults, setDefaults and attribute ranges.
 */
#include <cmath>

#include "BlurTestSupport.h"

using namespace blurtest;
using testsupport::Rendered;

namespace {

// Integrates a unit-area Gaussian of deviation sigma over the pixel cell [k−0.5, k+0.5] as a
// difference of erf values with s = sigma·√2. For sigma 0.5 and k 0 this gives erf(0.707) ≈ 0.683.
double erfTap(double sigma, int k) {
    const double s = sigma * std::sqrt(2.0);
    return 0.5 * (std::erf((k + 0.5) / s) - std::erf((k - 0.5) / s));
}

TEST(GaussianBlur, SmallRadiusTapsAreCellIntegratedGaussianWeights) {
    const double sigma = 0.5;  // a 5 x 5 kernel
    const Image out = apply("CIGaussianBlur", impulse(), {{kInputRadiusKey, sigma}});
    // Growth is ceil(3 · 0.5) = 2 pixels on each side, so the one-pixel impulse becomes {−2, −2,
    // 5, 5}.
    EXPECT_EQ(out.extent(), (Rect{-2, -2, 5, 5}));
    Rendered r(out, around(4));
    double norm = 0;
    // The five taps are summed to renormalize the truncated kernel to weight 1. The 2-D weight is
    // the product of the x and y taps divided by norm².
    for (int k = -2; k <= 2; ++k) norm += erfTap(sigma, k);
    // Sampling ±3 includes a ring just outside the 5 × 5 kernel, which must be exactly zero.
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const double expected = (std::abs(dx) > 2 || std::abs(dy) > 2)
                                        ? 0.0
                                        : erfTap(sigma, dx) * erfTap(sigma, dy) / (norm * norm);
            EXPECT_NEAR(r.at(dx, dy).a, expected, 1e-6) << dx << "," << dy;
            // The impulse is opaque white, so premultiplied red equals alpha.
            EXPECT_NEAR(r.at(dx, dy).r, expected, 1e-6) << dx << "," << dy;
        }
}

struct SpreadCase {
    double sigma;
    double varianceTolerance;  // relative
};

class GaussianSpread : public ::testing::TestWithParam<SpreadCase> {};

// Exact convolution (3) and the reduced-image scheme (20 at a reduction of 4, 75.6 at 16): the
// impulse response keeps its weight, stays centred, and spreads with variance sigma^2 per axis
// (plus 1/12 from integrating the taps over the pixel cells).
TEST_P(GaussianSpread, ImpulseVarianceMatchesSigma) {
    const double sigma = GetParam().sigma;
    // For sigma 1.5 this is 5; for 75.6 it is ceil(226.8) = 227.
    const int growth = int(std::ceil(3 * sigma));
    const Image out = apply("CIGaussianBlur", impulse(), {{kInputRadiusKey, sigma}});
    EXPECT_EQ(out.extent(),
              (Rect{-double(growth), -double(growth), 2.0 * growth + 1, 2.0 * growth + 1}));
    // Two pixels beyond the extent are rendered too, so any weight outside it would be counted.
    Rendered r(out, around(growth + 2));
    const Moments m = moments(r);
    // The reduced scheme's tail beyond 3 sigma is cut by the extent.
    EXPECT_NEAR(m.sum, 1.0, 5e-3);
    // The impulse pixel's centre lies at 0.5, so that is the expected centroid. The tolerance
    // scales with sigma.
    EXPECT_NEAR(m.meanX, 0.5, 0.02 * sigma);
    EXPECT_NEAR(m.meanY, 0.5, 0.02 * sigma);
    // 1/12 is the variance of a uniform spread over one pixel cell. For sigma 3 the target is
    // 9.0833.
    const double variance = sigma * sigma + 1.0 / 12;
    EXPECT_NEAR(m.varX / variance, 1.0, GetParam().varianceTolerance);
    EXPECT_NEAR(m.varY / variance, 1.0, GetParam().varianceTolerance);
    EXPECT_NEAR(m.covXY / (sigma * sigma), 0.0, 0.01);
    // Radially even: equal responses at (5m, 0), (0, 5m), (-5m, 0) and (3m, 4m), all at 5m.
    const int m5 = int(std::max(1.0, std::round(sigma / 5)));
    const float onAxis = r.at(5 * m5, 0).a;
    EXPECT_GT(onAxis, 0.0f);
    EXPECT_NEAR(r.at(0, 5 * m5).a, onAxis, 0.05 * onAxis);
    EXPECT_NEAR(r.at(-5 * m5, 0).a, onAxis, 0.05 * onAxis);
    EXPECT_NEAR(r.at(3 * m5, 4 * m5).a, onAxis, 0.2 * onAxis);
}

INSTANTIATE_TEST_SUITE_P(Radii, GaussianSpread,
                         ::testing::Values(SpreadCase{1.5, 0.02}, SpreadCase{3, 0.02},
                                           SpreadCase{20, 0.05}, SpreadCase{75.6, 0.05}));

TEST(GaussianBlur, ClampedConstantStaysConstantAtLargeRadius) {
    // clampedToExtent repeats the edge pixels indefinitely, so the blurred image is infinite and a
    // constant must stay constant at any radius.
    const Image in = testsupport::solid({0, 0, 40, 30}, {0.5f, 0.25f, 0.125f, 1}).clampedToExtent();
    for (double sigma : {2.0, 33.0, 162.0}) {
        const Image out = apply("CIGaussianBlur", in, {{kInputRadiusKey, sigma}});
        EXPECT_TRUE(out.extent().isInfinite());
        Rendered r(out, {0, 0, 40, 30});
        for (int y = 0; y < 30; y += 7)
            for (int x = 0; x < 40; x += 9) {
                EXPECT_NEAR(r.at(x, y).r, 0.5f, 1e-4) << sigma;
                EXPECT_NEAR(r.at(x, y).b, 0.125f, 1e-4) << sigma;
                EXPECT_NEAR(r.at(x, y).a, 1.0f, 1e-4) << sigma;
            }
    }
}

// Outside a finite image everything is clear, so its border fades: half coverage on the edge line.
TEST(GaussianBlur, FiniteImageFadesAtItsBorder) {
    const Image out = apply("CIGaussianBlur", testsupport::solid({0, 0, 60, 60}, {1, 1, 1, 1}),
                            {{kInputRadiusKey, 4.0}});
    // With sigma 4 the growth is ceil(12) = 12, so column −12 is the extent's last pixel and −13
    // lies outside it.
    Rendered r(out, {-13, 0, 86, 60});
    EXPECT_NEAR(r.at(30, 30).a, 1.0f, 1e-4);
    // The edge line lies between columns −1 and 0, so the mean of those two pixels approximates
    // the coverage there, 0.5.
    EXPECT_NEAR(0.5 * (r.at(-1, 30).a + r.at(0, 30).a), 0.5, 0.02);
    EXPECT_GT(r.at(-12, 30).a, 0.0f);  // 3 sigma out: the last pixel of the extent
    EXPECT_EQ(r.at(-13, 30).a, 0.0f);
}

TEST(GaussianBlur, TinyRadiusIsIdentityAndDefaultIsTen) {
    const Image in = impulse();
    // Equal nodes mean the filter returned its input unchanged rather than a new graph.
    EXPECT_EQ(apply("CIGaussianBlur", in, {{kInputRadiusKey, 0.1}}).node(), in.node());
    const Image byDefault = apply("CIGaussianBlur", in);
    // Default radius 10 gives growth ceil(30) = 30, so the impulse becomes {−30, −30, 61, 61}.
    EXPECT_EQ(byDefault.extent(), (Rect{-30, -30, 61, 61}));
    auto f = Filter::make("CIGaussianBlur");
    EXPECT_EQ(std::get<double>(f->value(kInputRadiusKey)), 10.0);
    EXPECT_TRUE(f->outputImage().isNull());  // no input image
}

struct MotionCase {
    double sigma;
    double angle;
    int growX, growY;
};

class MotionBlurSpread : public ::testing::TestWithParam<MotionCase> {};

// The impulse spreads as a 1-D Gaussian of deviation sigma along the angle (y-up, radians) and
// not across it.
TEST_P(MotionBlurSpread, SpreadsOnlyAlongItsDirection) {
    // The table's growths equal ceil(3σ|cos θ|) and ceil(3σ|sin θ|). For example, σ 6 at θ 0.3
    // gives 17.2 → 18 and 5.3 → 6.
    const auto [sigma, angle, growX, growY] = GetParam();
    const Image out =
        apply("CIMotionBlur", impulse(), {{kInputRadiusKey, sigma}, {kInputAngleKey, angle}});
    EXPECT_EQ(out.extent(),
              (Rect{-double(growX), -double(growY), 2.0 * growX + 1, 2.0 * growY + 1}));
    // Covers the full 3-sigma reach in any direction, plus a two-pixel margin.
    const int reach = int(std::ceil(3 * sigma)) + 2;
    Rendered r(out, around(reach));
    const Moments m = moments(r);
    EXPECT_NEAR(m.sum, 1.0, 2e-3);
    const double c = std::cos(angle), s = std::sin(angle);
    // Variance along the direction and across it.
    const double along = m.varX * c * c + 2 * m.covXY * c * s + m.varY * s * s;
    const double across = m.varX * s * s - 2 * m.covXY * c * s + m.varY * c * c;
    EXPECT_NEAR(along / (sigma * sigma), 1.0, 0.05);
    EXPECT_LT(across, 0.25);
    EXPECT_NEAR(m.meanX, 0.5, 0.05 * sigma);
    EXPECT_NEAR(m.meanY, 0.5, 0.05 * sigma);
}

INSTANTIATE_TEST_SUITE_P(Directions, MotionBlurSpread,
                         ::testing::Values(MotionCase{4, 0, 12, 0}, MotionCase{4, M_PI / 2, 0, 12},
                                           MotionCase{4, M_PI / 4, 9, 9}, MotionCase{6, 0.3, 18, 6},
                                           MotionCase{6, -2.0, 8, 17}, MotionCase{40, 0, 120, 0},
                                           MotionCase{40, M_PI / 2, 0, 120},
                                           MotionCase{30, M_PI / 4, 64, 64},
                                           MotionCase{30, 0.4, 83, 36},
                                           MotionCase{30, 1.2, 33, 84}));

// At angles 0 and π/2, the row or column adjacent to the impulse on either side must stay exactly
// clear.
TEST(MotionBlur, AxisAlignedBlurLeavesOtherRowsUntouched) {
    for (double angle : {0.0, M_PI / 2}) {
        const Image out =
            apply("CIMotionBlur", impulse(), {{kInputRadiusKey, 4.0}, {kInputAngleKey, angle}});
        Rendered r(out, around(14));
        for (int t = -14; t <= 14; ++t) {
            const int x = angle == 0 ? t : 1, y = angle == 0 ? 1 : t;
            EXPECT_EQ(r.at(x, y).a, 0.0f) << angle << " " << t;
            EXPECT_EQ(r.at(-x, -y).a, 0.0f) << angle << " " << t;
        }
    }
}

TEST(MotionBlur, DefaultsAreRadiusTwentyHorizontal) {
    auto f = Filter::make("CIMotionBlur");
    EXPECT_EQ(std::get<double>(f->value(kInputRadiusKey)), 20.0);
    EXPECT_EQ(std::get<double>(f->value(kInputAngleKey)), 0.0);
    f->setValue(kInputImageKey, impulse());
    // Radius 20 gives x growth 60 and no y growth at angle 0, so the impulse becomes {−60, 0, 121,
    // 1}.
    EXPECT_EQ(f->outputImage().extent(), (Rect{-60, 0, 121, 1}));
}

}  // namespace

namespace {

// The inputs a new filter has, with their attribute ranges.
TEST(BlurFamily, DefaultsAndRanges) {
    struct Case {
        const char* filter;
        const char* key;
        double value, minimum, sliderMin, sliderMax;
    };
    const Case cases[] = {
        {"CIGaussianBlur", kInputRadiusKey, 10, 0, 0, 100},
        {"CIMotionBlur", kInputRadiusKey, 20, 0, 0, 100},
        {"CIMotionBlur", kInputAngleKey, 0, -M_PI, -M_PI, M_PI},
        {"CIZoomBlur", "inputAmount", 20, -200, -200, 200},
        {"CIMorphologyMaximum", kInputRadiusKey, 0, 0, 0, 50},
        {"CIBloom", kInputRadiusKey, 10, 0, 0, 100},
        {"CIBloom", kInputIntensityKey, 0.5, 0, 0, 1},
        {"CIGloom", kInputRadiusKey, 10, 0, 0, 100},
        {"CIGloom", kInputIntensityKey, 0.5, 0, 0, 1},
        {"CIUnsharpMask", kInputRadiusKey, 2.5, 0, 0, 100},
        {"CIUnsharpMask", kInputIntensityKey, 0.5, 0, 0, 1},
        {"CIEdgeWork", kInputRadiusKey, 3, 0, 0, 20},
        {"CILineOverlay", "inputNRNoiseLevel", 0.07, 0, 0, 0.1},
        {"CILineOverlay", "inputNRSharpness", 0.71, 0, 0, 2},
        {"CILineOverlay", "inputEdgeIntensity", 1, 0, 0, 200},
        {"CILineOverlay", "inputThreshold", 0.1, 0, 0, 1},
        {"CILineOverlay", "inputContrast", 50, 0.25, 0.25, 200},
    };
    for (const Case& c : cases) {
        auto f = Filter::make(c.filter);
        ASSERT_TRUE(f) << c.filter;
        EXPECT_EQ(std::get<double>(f->value(c.key)), c.value) << c.filter << " " << c.key;
        // The input is overwritten with 123 first, so that setDefaults is seen to restore the
        // default value.
        f->setValue(c.key, 123.0);
        f->setDefaults();
        EXPECT_EQ(std::get<double>(f->value(c.key)), c.value) << c.filter << " " << c.key;
        const Attributes a = f->attributes();
        const auto it = a.find(c.key);
        ASSERT_NE(it, a.end()) << c.filter << " " << c.key;
        // Each input's attribute entry is itself a dictionary holding the default, the minimum and
        // the slider bounds.
        const Attributes* d = it->second.dictionary();
        ASSERT_TRUE(d);
        EXPECT_EQ(std::get<double>(d->at(kAttributeDefault).value), c.value);
        EXPECT_EQ(std::get<double>(d->at(kAttributeMin).value), c.minimum);
        EXPECT_EQ(std::get<double>(d->at(kAttributeSliderMin).value), c.sliderMin);
        EXPECT_EQ(std::get<double>(d->at(kAttributeSliderMax).value), c.sliderMax);
        // Besides its number inputs, every filter in the table must also list the image input.
        EXPECT_TRUE(a.count(kInputImageKey)) << c.filter;
    }
}

}  // namespace
