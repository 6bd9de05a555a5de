#include <cmath>

#include "BlurTestSupport.h"

using namespace blurtest;
using testsupport::Rendered;

namespace {

// Dark on the left, bright from column `edge` on; 8 rows.
Image stepImage(int width, int edge, float dark, float bright) {
    return testsupport::makeImage({0, 0, width, 8}, [=](int x, int) {
        return x < edge ? testsupport::grey(dark) : testsupport::grey(bright);
    });
}

TEST(EdgeWork, WhiteInkOnlyAlongEdges) {
    const double radius = 3;
    const Image in = stepImage(120, 60, 0.1f, 0.6f).clampedToExtent();
    Rendered r(apply("CIEdgeWork", in, {{kInputRadiusKey, radius}}), {0, 0, 120, 8});
    float strongest = 0;
    for (int x = 0; x < 120; ++x) {
        const Color p = r.at(x, 4);
        // White ink, premultiplied: every channel equals the coverage.
        EXPECT_EQ(p.r, p.a);
        EXPECT_EQ(p.g, p.a);
        EXPECT_EQ(p.b, p.a);
        if (std::abs(x - 60) > 6 * radius) {
            EXPECT_EQ(p.a, 0.0f) << x;
        }
        strongest = std::max(strongest, p.a);
    }
    EXPECT_EQ(strongest, 1.0f);
    // Two tones: little of the line is neither paper nor ink.
    int between = 0;
    for (int x = 0; x < 120; ++x) between += (r.at(x, 4).a > 0.05f && r.at(x, 4).a < 0.95f);
    EXPECT_LE(between, 4);
}

TEST(EdgeWork, FlatOrFaintImagesStayBlank) {
    const Image flat =
        testsupport::solid({0, 0, 40, 40}, testsupport::grey(0.4f)).clampedToExtent();
    // A 2 % ripple is texture, not an edge.
    const Image faint = testsupport::makeImage({0, 0, 40, 40}, [](int x, int y) {
                            return testsupport::grey((x / 4 + y / 4) % 2 ? 0.4f : 0.408f);
                        }).clampedToExtent();
    for (const Image& in : {flat, faint}) {
        Rendered r(apply("CIEdgeWork", in, {{kInputRadiusKey, 3.0}}), {0, 0, 40, 40});
        for (int y = 0; y < 40; y += 3)
            for (int x = 0; x < 40; x += 3) EXPECT_EQ(r.at(x, y).a, 0.0f) << x << "," << y;
    }
}

TEST(EdgeWork, ExtentGrowsByTheSecondBlurAndDefaultIsThree) {
    auto f = Filter::make("CIEdgeWork");
    EXPECT_EQ(std::get<double>(f->value(kInputRadiusKey)), 3.0);
    f->setValue(kInputImageKey, stepImage(40, 20, 0.1f, 0.6f));
    EXPECT_EQ(f->outputImage().extent(), (Rect{-9, -9, 58, 26}));
}

TEST(LineOverlay, BlackLinesOnClearPaperAtEdges) {
    const Image in = stepImage(40, 20, 0.1f, 0.6f).clampedToExtent();
    Rendered r(apply("CILineOverlay", in), {0, 0, 40, 8});
    for (int x = 0; x < 40; ++x) {
        const Color p = r.at(x, 4);
        EXPECT_EQ(p.r, 0.0f);
        EXPECT_EQ(p.g, 0.0f);
        EXPECT_EQ(p.b, 0.0f);
        if (x == 19 || x == 20) {
            EXPECT_EQ(p.a, 1.0f) << x;
        } else if (x < 17 || x > 22) {
            EXPECT_EQ(p.a, 0.0f) << x;
        }
    }
}

// A ramp whose Sobel response is about 0.2: the threshold decides whether it is drawn, and the
// contrast how hard the line's coverage is.
TEST(LineOverlay, ThresholdAndContrastShapeTheLines) {
    const Image ramp = testsupport::makeImage({0, 0, 40, 8}, [](int x, int) {
                           return testsupport::grey(std::clamp(0.2f * (x - 10), 0.0f, 1.0f) * 0.5f);
                       }).clampedToExtent();
    struct Case {
        double threshold, contrast;
        float expected;  // coverage in the middle of the ramp
    };
    for (const Case& c : {Case{0.05, 50, 1.0f}, Case{0.2, 50, 0.0f}, Case{0.1, 2, 0.2f}}) {
        Rendered r(apply("CILineOverlay", ramp,
                         {{"inputThreshold", c.threshold},
                          {"inputContrast", c.contrast},
                          {"inputNRNoiseLevel", 0.0}}),
                   {0, 0, 40, 8});
        // Sobel / 4 of a slope of 0.1 per pixel is 0.2 in each channel.
        EXPECT_NEAR(r.at(13, 4).a, c.expected, 1e-4) << c.threshold << " " << c.contrast;
        EXPECT_EQ(r.at(30, 4).a, 0.0f);
    }
}

// Pixel noise below the noise level is removed before the edges are found; without noise
// reduction the same noise is drawn.
TEST(LineOverlay, NoiseReductionRemovesFaintNoise) {
    const Image noisy = testsupport::makeImage({0, 0, 24, 24}, [](int x, int y) {
                            return testsupport::grey((x * 7 + y * 13) % 5 == 0 ? 0.46f : 0.4f);
                        }).clampedToExtent();
    auto covered = [&](double noiseLevel) {
        Rendered r(apply("CILineOverlay", noisy,
                         {{"inputNRNoiseLevel", noiseLevel}, {"inputThreshold", 0.0}}),
                   {0, 0, 24, 24});
        // Inside only: clamping repeats the border pixels, which turns noise there into blobs.
        int n = 0;
        for (int y = 2; y < 22; ++y)
            for (int x = 2; x < 22; ++x) n += r.at(x, y).a > 0.5f;
        return n;
    };
    EXPECT_EQ(covered(0.07), 0);
    EXPECT_GT(covered(0.0), 50);
}

TEST(LineOverlay, ExtentGrowsByOneAndDefaultsHold) {
    auto f = Filter::make("CILineOverlay");
    const std::pair<const char*, double> defaults[] = {{"inputNRNoiseLevel", 0.07},
                                                       {"inputNRSharpness", 0.71},
                                                       {"inputEdgeIntensity", 1.0},
                                                       {"inputThreshold", 0.1},
                                                       {"inputContrast", 50.0}};
    for (const auto& [key, value] : defaults)
        EXPECT_EQ(std::get<double>(f->value(key)), value) << key;
    f->setValue(kInputImageKey, stepImage(40, 20, 0.1f, 0.6f));
    EXPECT_EQ(f->outputImage().extent(), (Rect{-1, -1, 42, 10}));
    // The border of a finite image is an outline too.
    Rendered r(f->outputImage(), {-1, -1, 42, 10});
    EXPECT_EQ(r.at(-1, 4).a, 1.0f);
}

}  // namespace
