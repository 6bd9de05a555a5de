// Posterize, colour controls and sepia on constant colours and ramps.
#include <set>

#include "StylizeTestKit.h"

using namespace imaging;
using stylizetest::apply;
using testsupport::Rendered;
using testsupport::solid;

namespace {

const IRect kOne{0, 0, 1, 1};

Color renderOne(const std::string& filter, Color input, const stylizetest::Values& values) {
    return Rendered(apply(filter, solid(kOne, input), values), kOne).at(0, 0);
}

void expectColour(Color got, Color want, float tolerance = 1e-5f) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
    EXPECT_NEAR(got.a, want.a, tolerance);
}

float luma(Color c) {
    return 0.2125f * c.r + 0.7154f * c.g + 0.0721f * c.b;
}

// The sRGB encoding the colour filters work in, continued straight beyond [0, 1].
float decoded(float e) {
    if (e <= 0) return e / 12.92f;
    if (e >= 1) return 1 + (e - 1) * 2.4f / 1.055f;
    return srgbToLinear(e);
}
float encoded(float v) {
    if (v <= 0) return v * 12.92f;
    if (v >= 1) return 1 + (v - 1) * 1.055f / 2.4f;
    return linearToSrgb(v);
}
// A straight encoded colour as a premultiplied linear pixel, and back.
Color fromEncoded(Color c) {
    return {decoded(c.r) * c.a, decoded(c.g) * c.a, decoded(c.b) * c.a, c.a};
}
Color toEncoded(Color p) {
    return {encoded(p.r / p.a), encoded(p.g / p.a), encoded(p.b / p.a), p.a};
}

}  // namespace

TEST(ColorPosterize, RoundsEachEncodedChannelToFloorOfLevelsValues) {
    const IRect ramp{0, 0, 256, 1};
    struct Case {
        double levels;
        int distinct;
    };
    for (const Case& c : {Case{6, 6}, Case{2, 2}, Case{1, 1}, Case{6.9, 6}, Case{32, 32}}) {
        SCOPED_TRACE(c.levels);
        const Image in = testsupport::makeImage(ramp, [](int x, int) {
            return fromEncoded({x / 255.0f, 1 - x / 255.0f, 0.5f, 1});
        });
        Rendered r(apply("CIColorPosterize", in, {{"inputLevels", c.levels}}), ramp);
        const float n = float(std::floor(c.levels - 1));
        std::set<float> values;
        for (int x = 0; x < 256; ++x) {
            const float v = x / 255.0f;
            const float want = n > 0 ? std::floor(v * n + 0.5f) / n : 0.0f;
            ASSERT_NEAR(encoded(r.at(x, 0).r), want, 1e-4) << x;
            values.insert(r.at(x, 0).r);
            EXPECT_EQ(r.at(x, 0).a, 1.0f);
        }
        EXPECT_EQ(int(values.size()), c.distinct);
    }
    // The default 6 levels: {0, 0.2, ..., 1}.
    expectColour(toEncoded(renderOne("CIColorPosterize", fromEncoded({0.31f, 0.52f, 0.95f, 1}), {})),
                 {0.4f, 0.6f, 1.0f, 1}, 1e-4f);
    // A dim pixel (sRGB 60) keeps a level of its own at five levels; in linear light it would
    // fall to black.
    expectColour(toEncoded(renderOne("CIColorPosterize", fromEncoded({60 / 255.0f, 0.1f, 0.05f, 1}),
                                     {{"inputLevels", 5.0}})),
                 {0.25f, 0.0f, 0.0f, 1}, 1e-4f);
    // Straight colour is posterized, then premultiplied again.
    expectColour(renderOne("CIColorPosterize", fromEncoded({0.2f, 0.54f, 0.84f, 0.5f}), {}),
                 fromEncoded({0.2f, 0.6f, 0.8f, 0.5f}), 1e-5f);
}

TEST(ColorControls, SaturationThenContrastAboutAHalfThenBrightness) {
    const Color in{0.2f, 0.5f, 0.8f, 1};                               // encoded
    const float y = 0.2125f * 0.2f + 0.7154f * 0.5f + 0.0721f * 0.8f;  // 0.4579
    struct Case {
        double saturation, brightness, contrast;
        Color expected;  // encoded
    };
    const Case cases[] = {
        {1, 0, 1, in},
        {0, 0, 1, {y, y, y, 1}},
        {1, 0.1, 1, {0.3f, 0.6f, 0.9f, 1}},
        {1, 0, 2, {-0.1f, 0.5f, 1.1f, 1}},  // mid grey stays; not clamped until output
        {4, 0, 1, {y + 4 * (0.2f - y), y + 4 * (0.5f - y), y + 4 * (0.8f - y), 1}},
        // Brightness is added after contrast, not scaled by it.
        {0.5,
         -0.2,
         1.5,
         {(y + 0.5f * (0.2f - y) - 0.5f) * 1.5f + 0.3f,
          (y + 0.5f * (0.5f - y) - 0.5f) * 1.5f + 0.3f,
          (y + 0.5f * (0.8f - y) - 0.5f) * 1.5f + 0.3f, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.saturation) + " " + std::to_string(c.brightness) + " " +
                     std::to_string(c.contrast));
        expectColour(toEncoded(renderOne("CIColorControls", fromEncoded(in),
                                         {{"inputSaturation", c.saturation},
                                          {"inputBrightness", c.brightness},
                                          {"inputContrast", c.contrast}})),
                     c.expected, 1e-4f);
    }
    // The integer saturation the app sets for a monochrome look counts as 0.
    expectColour(toEncoded(renderOne("CIColorControls", fromEncoded(in),
                                     {{"inputSaturation", std::int64_t(0)}})),
                 {y, y, y, 1}, 1e-4f);
    // On straight colour: a half-transparent pixel keeps its alpha.
    expectColour(renderOne("CIColorControls", fromEncoded({0.2f, 0.5f, 0.8f, 0.5f}),
                           {{"inputBrightness", 0.1}}),
                 fromEncoded({0.3f, 0.6f, 0.9f, 0.5f}), 1e-5f);
}

TEST(SepiaTone, IntensityMixesTowardsABrownToneOfTheLuma) {
    const Color a{0.6f, 0.2f, 0.1f, 1};
    // Another hue of exactly the same luma.
    const Color b{0.1f, (luma(a) - 0.2125f * 0.1f - 0.0721f * 0.5f) / 0.7154f, 0.5f, 1};
    ASSERT_NEAR(luma(a), luma(b), 1e-6);

    expectColour(renderOne("CISepiaTone", a, {{kInputIntensityKey, 0.0}}), a);
    const Color toneA = renderOne("CISepiaTone", a, {}), toneB = renderOne("CISepiaTone", b, {});
    // Full intensity (the default): a monochrome brown that depends on the luma only and keeps it.
    expectColour(toneA, toneB);
    EXPECT_GT(toneA.r, toneA.g);
    EXPECT_GT(toneA.g, toneA.b);
    EXPECT_NEAR(luma(toneA), luma(a), 1e-5);
    EXPECT_EQ(toneA.a, 1.0f);
    // Brighter input, brighter tone; the shadows are browner than the highlights.
    const Color dark = renderOne("CISepiaTone", testsupport::grey(0.02f), {});
    const Color light = renderOne("CISepiaTone", testsupport::grey(0.8f), {});
    EXPECT_LT(luma(dark), luma(toneA));
    EXPECT_LT(luma(toneA), luma(light));
    EXPECT_GT(dark.r / dark.b, light.r / light.b);
    // In between it mixes; beyond 1 it stays at the tone, below 0 at the input.
    const struct {
        double intensity;
        float mix;
    } mixes[] = {{0.5, 0.5f}, {0.25, 0.25f}, {1.2, 1.0f}, {-0.5, 0.0f}};
    for (const auto& m : mixes) {
        const Color got = renderOne("CISepiaTone", a, {{kInputIntensityKey, m.intensity}});
        const float k = m.mix;
        expectColour(got, {a.r + (toneA.r - a.r) * k, a.g + (toneA.g - a.g) * k,
                           a.b + (toneA.b - a.b) * k, 1});
    }
    // Alpha is kept and the tone is taken of the straight colour.
    const Color half = renderOne("CISepiaTone", {a.r * 0.5f, a.g * 0.5f, a.b * 0.5f, 0.5f}, {});
    expectColour(half, {toneA.r * 0.5f, toneA.g * 0.5f, toneA.b * 0.5f, 0.5f});
}
