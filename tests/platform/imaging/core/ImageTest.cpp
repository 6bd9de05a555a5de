#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ImagingTestSupport.h"
#include "imaging/Context.h"
#include "imaging/Image.h"

using namespace imaging;
using testsupport::grey;
using testsupport::makeImage;
using testsupport::Rendered;

namespace {

std::shared_ptr<Bitmap> gradientBitmap(int w, int h) {
    auto b = std::make_shared<Bitmap>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b->at(x, y);
            p[0] = std::uint8_t(x * 20), p[1] = std::uint8_t(y * 20), p[2] = 77, p[3] = 255;
        }
    return b;
}

}  // namespace

TEST(Image, BitmapRoundTripKeepsEveryCodeAndOrientation) {
    auto b = gradientBitmap(9, 7);
    Context context(3);
    const auto out = context.render(Image::fromBitmap(b), Rect{0, 0, 9, 7});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels, b->pixels);
    // The bitmap's first row is the top of the image: y = height - 1 in image space.
    Rendered r(Image::fromBitmap(b), {0, 0, 9, 7});
    EXPECT_NEAR(r.at(3, 6).g, 0.0f, 1e-6);
    EXPECT_NEAR(r.at(3, 0).g, srgbToLinear(std::uint8_t(120)), 1e-6);
}

TEST(Image, EveryEightBitCodeSurvivesLinearRoundTrip) {
    for (int v = 0; v < 256; ++v) EXPECT_EQ(linearToSrgb8(srgbToLinear(std::uint8_t(v))), v);
    // A 50/50 mix of black and white in linear light encodes near 188, not 128.
    EXPECT_NEAR(linearToSrgb8(0.5f), 188, 1);
}

// Whole rows convert with sixteen lanes where the processor allows; both ways must give the bits
// the pixel-by-pixel tables give, through opaque runs, runs broken by translucent and clear
// pixels, and a tail shorter than a group.
TEST(Image, RowConversionsGiveTheTablesBitsWideOrNot) {
    std::vector<std::uint8_t> codes;
    for (int v = 0; v < 256; ++v)
        codes.insert(codes.end(),
                     {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v / 2), 255});
    for (const std::uint8_t a : {0, 1, 128, 254})
        codes.insert(codes.end(), {std::uint8_t(a / 2), a, 0, a});
    codes.insert(codes.end(), {9, 8, 7, 255, 6, 5, 4, 255, 3, 2, 1, 255});
    const int n = int(codes.size() / 4);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
    std::vector<float> linear;
    for (int i = 0; i < 4099; ++i)
        linear.insert(linear.end(), {unit(random), unit(random), unit(random), 1.0f});
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    linear.insert(linear.end(), {nan, -0.0f, inf, 1.0f, 1.0f, 0.0f, 0.5f, 2.0f});
    linear.insert(linear.end(),
                  {0.2f, 0.1f, 0.05f, 0.5f, 0.3f, 0.3f, 0.3f, 0.0f, 0.4f, 0.4f, 0.4f, nan});
    const int m = int(linear.size() / 4);

    struct Converted {
        std::vector<float> decoded;
        std::vector<std::uint8_t> encoded;
    };
    const auto convert = [&](bool wide) {
        allowWideSrgbRows(wide);
        Converted out{std::vector<float>(codes.size()), std::vector<std::uint8_t>(linear.size())};
        decodeSrgbRow(codes.data(), out.decoded.data(), n);
        encodeSrgbRow(linear.data(), out.encoded.data(), m);
        allowWideSrgbRows(true);
        return out;
    };
    const Converted wide = convert(true), narrow = convert(false);
    // Translucent and clear pixels take the same path either way.
    EXPECT_EQ(std::memcmp(wide.decoded.data(), narrow.decoded.data(), codes.size() * sizeof(float)),
              0);
    EXPECT_EQ(wide.encoded, narrow.encoded);

    for (int i = 0; i < n; ++i) {
        const std::uint8_t* c = &codes[std::size_t(i) * 4];
        if (c[3] != 255) continue;
        const float want[4] = {srgbToLinear(c[0]), srgbToLinear(c[1]), srgbToLinear(c[2]), 1.0f};
        EXPECT_EQ(std::memcmp(want, &wide.decoded[std::size_t(i) * 4], sizeof want), 0) << i;
    }
    EXPECT_EQ(wide.decoded[std::size_t(n - 7) * 4 + 3], 0.0f);  // the clear pixel
    for (int i = 0; i < m; ++i) {
        const float* p = &linear[std::size_t(i) * 4];
        if (!(p[3] >= 1.0f)) continue;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(wide.encoded[std::size_t(i) * 4 + c], linearToSrgb8(p[c])) << i;
        EXPECT_EQ(wide.encoded[std::size_t(i) * 4 + 3], 255);
    }
    EXPECT_EQ(wide.encoded[std::size_t(m - 3) * 4 + 3], 128);
    EXPECT_EQ(wide.encoded[std::size_t(m - 1) * 4 + 3], 0);  // a NaN coverage is clear

    // Copying through float gives the round trip's bytes, opaque runs copied or not.
    // Colours beyond their coverage are among them: the round trip changes those.
    codes.insert(codes.end(), {200, 10, 0, 100, 5, 5, 5, 0, 77, 77, 77, 3});
    const int all = int(codes.size() / 4);
    std::vector<float> decoded(codes.size());
    decodeSrgbRow(codes.data(), decoded.data(), all);
    std::vector<std::uint8_t> roundTrip(codes.size()), copied(codes.size());
    encodeSrgbRow(decoded.data(), roundTrip.data(), all);
    copySrgbRowThroughFloat(codes.data(), copied.data(), all);
    EXPECT_EQ(copied, roundTrip);
}

TEST(Image, PremultipliedTranslucentPixelsRoundTrip) {
    auto b = std::make_shared<Bitmap>(1, 1);
    b->pixels = {100, 50, 20, 128};
    Context context(1);
    const auto out = context.render(Image::fromBitmap(b), Rect{0, 0, 1, 1});
    ASSERT_TRUE(out);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(out->pixels[c], b->pixels[c], 1) << c;
}

TEST(Image, ClampRepeatsEdgePixelsEverywhere) {
    const Image img = makeImage({0, 0, 4, 3}, [](int x, int y) { return grey(0.1f * x + 0.01f * y); });
    const Image clamped = img.clampedToExtent();
    EXPECT_TRUE(clamped.extent().isInfinite());
    // Overlapping, entirely outside to the left, and a far corner.
    for (const IRect area : {IRect{-3, -2, 10, 8}, IRect{-20, 1, 5, 1}, IRect{30, 30, 2, 2}}) {
        Rendered r(clamped, area);
        for (int y = area.y; y < area.maxY(); ++y)
            for (int x = area.x; x < area.maxX(); ++x)
                EXPECT_FLOAT_EQ(r.at(x, y).r,
                                0.1f * std::clamp(x, 0, 3) + 0.01f * std::clamp(y, 0, 2))
                    << x << "," << y;
    }
}

TEST(Image, OutsideTheExtentIsClearAndCropCuts) {
    const Image img = testsupport::solid({0, 0, 4, 4}, grey(0.5f));
    Rendered r(img.cropped(Rect{1, 1, 2, 5}), {-1, -1, 6, 6});
    EXPECT_EQ(img.cropped(Rect{1, 1, 2, 5}).extent(), (Rect{1, 1, 2, 3}));
    for (int y = -1; y < 5; ++y)
        for (int x = -1; x < 5; ++x) {
            const bool inside = x >= 1 && x < 3 && y >= 1 && y < 4;
            EXPECT_FLOAT_EQ(r.at(x, y).a, inside ? 1.0f : 0.0f) << x << "," << y;
        }
}

TEST(Image, TransformScalesWithBilinearSampling) {
    const Image img = makeImage({0, 0, 2, 1}, [](int x, int) { return grey(x ? 1.0f : 0.0f); });
    const Image scaled = img.transformed(Affine::scale(4, 1));
    EXPECT_EQ(scaled.extent(), (Rect{0, 0, 8, 1}));
    Rendered r(scaled, {0, 0, 8, 1});
    // Output centre x = 3.5 maps to 0.875: between the two pixel centres 0.5 and 1.5.
    EXPECT_NEAR(r.at(3, 0).r, 0.375f, 1e-5);
    EXPECT_NEAR(r.at(4, 0).r, 0.625f, 1e-5);
    // Past the last centre the sample fades into the clear outside.
    EXPECT_NEAR(r.at(7, 0).a, 0.625f, 1e-5);
}

// Scales and shifts take a path of their own; a shear too small to see takes the general one.
TEST(Image, ScaledTransformsSampleAsTheGeneralPath) {
    const Image img = makeImage({-2, 3, 7, 5}, [](int x, int y) {
        if (x == 1 && y == 5) return Color{0.1f, 0.2f, 0.05f, 0.4f};
        return Color{float(x + 2) / 7.0f, float(y - 3) / 5.0f, float((x * 3 + y) % 4) / 4.0f, 1};
    });
    const Affine cases[] = {
        {2.5, 0, 0, 3, 10.3, -4.7},   // enlarged, shifted by fractions
        {0.4, 0, 0, 0.6, 0, 0},       // shrunk
        {-1.5, 0, 0, 2, 40, 1},       // mirrored
        {7.25, 0, 0, -0.5, -3, 20},   // upside down
        {1, 0, 0, 1, 0.5, -0.25},     // shifted only
    };
    for (const Affine& t : cases) {
        Affine sheared = t;
        sheared.b = 1e-12;
        const Image fast = img.transformed(t), general = img.transformed(sheared);
        // The shear widens the extent by a hair, which rounds out to a row or column more.
        const IRect area = fast.extent().roundOut();
        Rendered a(fast, area), b(general, area);
        for (int y = area.y; y < area.maxY(); ++y)
            for (int x = area.x; x < area.maxX(); ++x) {
                const Color p = a.at(x, y), q = b.at(x, y);
                ASSERT_NEAR(p.r, q.r, 1e-5) << t.a << " " << t.d << " at " << x << "," << y;
                ASSERT_NEAR(p.g, q.g, 1e-5) << t.a << " " << t.d << " at " << x << "," << y;
                ASSERT_NEAR(p.b, q.b, 1e-5) << t.a << " " << t.d << " at " << x << "," << y;
                ASSERT_NEAR(p.a, q.a, 1e-5) << t.a << " " << t.d << " at " << x << "," << y;
            }
    }
}

TEST(Image, SettingAlphaOneInsideAndClearOutside) {
    const Image img = testsupport::solid({0, 0, 4, 4}, {0.2f, 0.1f, 0.0f, 0.5f});
    Rendered r(img.settingAlphaOne(Rect{0, 0, 2, 4}), {0, 0, 4, 4});
    EXPECT_FLOAT_EQ(r.at(1, 1).a, 1.0f);
    EXPECT_FLOAT_EQ(r.at(1, 1).r, 0.2f);
    EXPECT_FLOAT_EQ(r.at(3, 1).a, 0.0f);
}

TEST(Image, ConstantColourIsInfiniteLinearAndPremultiplied) {
    const Image c = Image::constantColor({1, 0.5f, 0, 0.5f});
    EXPECT_TRUE(c.extent().isInfinite());
    Rendered r(c, {-100, 1000, 3, 3});
    EXPECT_NEAR(r.at(-99, 1001).g, srgbToLinear(0.5f) * 0.5f, 1e-6);
    EXPECT_NEAR(r.at(-99, 1001).a, 0.5f, 1e-6);
}

TEST(Image, ContextRefusesUnboundedEmptyAndHugeRects) {
    Context context(1);
    const Image c = Image::constantColor({1, 1, 1, 1});
    EXPECT_FALSE(context.render(c, Rect::infinite()));
    EXPECT_FALSE(context.render(c, Rect{0, 0, 0, 5}));
    // Finite but too large: refused before any memory is taken (a row of 6e8 pixels would also
    // overflow the row size).
    for (const Rect huge :
         {Rect{0, 0, 1e9, 1e9}, Rect{0, 0, 6e8, 1}, Rect{-5e8, 0, 1e9, 2}, Rect{0, 0, 8193, 8193}})
        EXPECT_FALSE(context.render(c, huge)) << huge.width << " x " << huge.height;
    const auto one = context.render(Image(), Rect{0, 0, 2, 2});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->pixels, std::vector<std::uint8_t>(16, 0));
}
