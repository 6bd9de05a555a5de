/*
 * Tests built-in filters made by name through Filter::make: blend with mask, source-over, radial
 * gradient and colour invert, plus the name registry. Most tests set inputs with setValue, take
 * outputImage and read rendered pixels through Rendered. WatchedNode and BytesWatchedNode wrap an
 * input image and pass every render on to it unchanged, recording what was asked so the blend
 * tests can check which parts of an input were read. encodedFloatRender makes the reference bytes
 * that every 8-bit render of the blend is compared against.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "ImagingTestSupport.h"
#include "imaging/Filter.h"

using namespace imaging;
using testsupport::Rendered;
using testsupport::solid;

namespace {
// An 8 by 8 area shared by the short tests.
const IRect kArea{0, 0, 8, 8};
}

TEST(Compositing, BlendWithMaskFollowsTheGreenChannelAndMaskExtent) {
    auto f = Filter::make("CIBlendWithMask");
    ASSERT_TRUE(f);
    f->setValue(kInputImageKey, solid(kArea, {1, 0, 0, 1}));
    f->setValue(kInputBackgroundImageKey, solid(kArea, {0, 0, 1, 1}));
    // Only green matters: red and blue of the mask are ignored.
    f->setValue(kInputMaskImageKey, solid({0, 0, 4, 8}, {0.9f, 0.25f, 0.7f, 1}));
    // The mask's green is 0.25, so red is 0 + (1 - 0) * 0.25 = 0.25 and blue is 1 + (0 - 1) * 0.25
    // = 0.75.
    Rendered r(f->outputImage(), kArea);
    EXPECT_NEAR(r.at(1, 1).r, 0.25f, 1e-6);
    EXPECT_NEAR(r.at(1, 1).b, 0.75f, 1e-6);
    // Outside the mask's extent the foreground does not show.
    EXPECT_NEAR(r.at(6, 1).r, 0.0f, 1e-6);
    EXPECT_NEAR(r.at(6, 1).b, 1.0f, 1e-6);
}

namespace {

// A foreground that records every rectangle it is asked for.
class WatchedNode final : public Node {
  public:
    explicit WatchedNode(Image inner) : inner_(std::move(inner)) {}
    Rect extent() const override { return inner_.extent(); }
    // render is const and may run on several threads, so the mutable record is written under the
    // mutex before the request is passed on unchanged.
    void render(const PixelView& dst, RenderScope& scope) const override {
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(dst.rect);
        }
        scope.render(inner_, dst);
    }
    // Returns a copy taken under the lock, so callers never read the vector while render appends
    // to it.
    std::vector<IRect> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    Image inner_;
    mutable std::mutex mutex_;
    mutable std::vector<IRect> asked_;
};

}  // namespace

// A mask over a small patch: the foreground is asked only for the patch's rows and columns, and
// every pixel is b + (f - b) * t, the background itself where t is 0.
TEST(Compositing, BlendAsksTheForegroundOnlyWhereTheMaskShowsIt) {
    const IRect area{0, 0, 40, 30};
    const auto fgColour = [](int x, int y) { return Color{0.01f * x, 0.02f * y, 0.3f, 1}; };
    const auto bgColour = [](int x, int y) { return Color{0.5f, 0.01f * y, 0.02f * x, 1}; };
    // Two patches on different rows: (5..8, 4..6) and (30..33, 20..21), green only.
    const auto maskAt = [](int x, int y) -> float {
        // t grows with x across the first patch: 0.125 at x = 5 up to 0.5 at x = 8.
        if (x >= 5 && x < 9 && y >= 4 && y < 7) return 0.125f * (x - 4);
        if (x >= 30 && x < 34 && y >= 20 && y < 22) return 1.0f;
        return 0.0f;
    };
    auto watched = std::make_shared<WatchedNode>(testsupport::makeImage(area, fgColour));
    auto f = Filter::make("CIBlendWithMask");
    f->setValue(kInputImageKey, Image(watched));
    f->setValue(kInputBackgroundImageKey, testsupport::makeImage(area, bgColour));
    // Red and blue are 1 everywhere, so a blend that used them would fail the exact checks below.
    f->setValue(kInputMaskImageKey, testsupport::makeImage(area, [&](int x, int y) {
                    return Color{1, maskAt(x, y), 1, 1};
                }));
    Rendered r(f->outputImage(), area);
    for (int y = area.y; y < area.maxY(); ++y)
        for (int x = area.x; x < area.maxX(); ++x) {
            const Color fg = fgColour(x, y), bg = bgColour(x, y), out = r.at(x, y);
            const float t = maskAt(x, y);
            // Exact equality: the blend must evaluate the same float expression, not merely a
            // close one.
            ASSERT_EQ(out.r, bg.r + (fg.r - bg.r) * t) << x << "," << y;
            ASSERT_EQ(out.b, bg.b + (fg.b - bg.b) * t) << x << "," << y;
        }
    IRect asked;
    // The union starts from the first request because a default IRect is empty.
    for (const IRect& a : watched->asked()) asked = asked.isEmpty() ? a : asked.unite(a);
    // Rows 4 to 21 and columns 5 to 33 cover both patches: width 34 - 5 = 29, height 22 - 4 = 18.
    EXPECT_EQ(asked, (IRect{5, 4, 29, 18}));

    // Nothing shown: the foreground is never asked.
    auto unseen = std::make_shared<WatchedNode>(testsupport::makeImage(area, fgColour));
    f->setValue(kInputImageKey, Image(unseen));
    // Green is 0 everywhere, so t is 0 at every pixel.
    f->setValue(kInputMaskImageKey, solid(area, {1, 0, 1, 1}));
    Rendered none(f->outputImage(), area);
    // (7, 5) lay inside the first patch before; with the new mask only the background shows there.
    EXPECT_EQ(none.at(7, 5).b, bgColour(7, 5).b);
    EXPECT_TRUE(unseen->asked().empty());
}

namespace {

// A background that counts how often it is asked for its bytes.
class BytesWatchedNode final : public Node {
  public:
    explicit BytesWatchedNode(Image inner) : inner_(std::move(inner)) {}
    Rect extent() const override { return inner_.extent(); }
    void render(const PixelView& dst, RenderScope& scope) const override {
        scope.render(inner_, dst);
    }
    // Counts only the calls where the inner image actually supplied bytes; the atomic counter
    // allows concurrent calls.
    bool renderBytes(const ByteView& dst, RenderScope& scope) const override {
        const bool given = scope.renderBytes(inner_, dst);
        if (given) ++given_;
        return given;
    }
    int given() const { return given_; }

  private:
    Image inner_;
    mutable std::atomic<int> given_{0};
};

// The bytes of a float render, encoded row by row: what every 8-bit render must equal.
std::vector<std::uint8_t> encodedFloatRender(const Image& image, const IRect& r) {
    // Rows are flipped on the way out: image row y goes to byte row maxY - 1 - y, so for rows 0 to
    // 29 row 29 is written first and row 0 last.
    Context context(2);
    const PixelBuffer buffer = context.renderFloat(image, r);
    std::vector<std::uint8_t> out(std::size_t(r.area()) * 4);
    for (int y = r.y; y < r.maxY(); ++y)
        encodeSrgbRow(buffer.at(r.x, y), out.data() + std::size_t(r.maxY() - 1 - y) * r.width * 4,
                      r.width);
    return out;
}

}  // namespace

// Over a frame's own bitmap, the blend writes the source's bytes outside the mask and converts
// only the spans: the bytes must be those of the float render, translucent source pixels and
// bands included.
TEST(Compositing, BlendOverABitmapGivesTheBytesOfTheFloatRender) {
    const IRect area{0, 0, 40, 30};
    auto source = std::make_shared<Bitmap>(area.width, area.height);
    // A fixed seed keeps the noise, and so the expected bytes, the same on every run.
    std::mt19937 random(11);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            std::uint8_t* p = source->at(x, y);
            // A translucent block and a clear one among opaque noise, their colours beyond their
            // coverage as well: the round trip through float changes those.
            const std::uint8_t a = x < 6 && y < 5 ? 0 : x >= 30 && y >= 24 ? 90 : 255;
            for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(random() % 256);
            p[3] = a;
        }
    const auto patches = [](int x, int y) -> float {
        // t runs from 0.1 at x = 5 to 0.7 at x = 11 in the first patch; the second patch is fully
        // shown.
        if (x >= 5 && x < 12 && y >= 3 && y < 9) return 0.1f * (x - 4);
        if (x >= 28 && x < 36 && y >= 18 && y < 27) return 1.0f;
        return 0.0f;
    };
    struct Case {
        const char* name;
        std::function<float(int, int)> mask;
        IRect rect;
        bool bitmapBackground;
        bool bytesGiven;
    };
    // The background should hand over its bytes only when it is the bitmap and the rect lies
    // within it; the third rect extends 3 columns and 2 rows past the source on the left and
    // bottom.
    const Case cases[] = {
        {"patches", patches, area, true, true},
        {"no mask shown", [](int, int) { return 0.0f; }, area, true, true},
        {"mask everywhere", [](int x, int) { return 0.02f * x + 0.1f; }, area, true, true},
        {"beyond the source", patches, {-3, -2, 46, 34}, true, false},
        {"a float background", patches, area, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image bitmap = Image::fromBitmap(source);
        auto background = std::make_shared<BytesWatchedNode>(
            c.bitmapBackground ? bitmap : testsupport::makeImage(area, [](int x, int y) {
                return Color{0.01f * x, 0.3f, 0.02f * y, 1};
            }));
        auto f = Filter::make("CIBlendWithMask");
        f->setValue(kInputImageKey, testsupport::makeImage(area, [](int x, int y) {
                        return Color{0.6f, 0.01f * y, 0.02f * x, 1};
                    }));
        f->setValue(kInputBackgroundImageKey, Image(background));
        f->setValue(kInputMaskImageKey, testsupport::makeImage(area, [&](int x, int y) {
                        return Color{0, c.mask(x, y), 0, 1};
                    }));
        const Image out = f->outputImage();
        const std::vector<std::uint8_t> want = encodedFloatRender(out, c.rect);
        // Renders once with a band as tall as the rect and once in bands of 7 rows, so band edges
        // that cut through a patch are covered too.
        for (const int bandRows : {c.rect.height, 7}) {
            Context context(3);
            std::vector<std::uint8_t> got(want.size());
            // Rows are packed: the stride is exactly width times 4 bytes.
            ASSERT_TRUE(context.render(out, c.rect, got.data(), c.rect.width * 4, bandRows));
            EXPECT_EQ(got, want) << "bands of " << bandRows;
        }
        // Checks whether the background's byte path was used, as each case expects.
        EXPECT_EQ(background->given() > 0, c.bytesGiven);
    }
}

TEST(Compositing, BlendWithoutForegroundOrMask) {
    auto f = Filter::make("CIBlendWithMask");
    f->setValue(kInputBackgroundImageKey, solid(kArea, {0, 0, 1, 1}));
    f->setValue(kInputMaskImageKey, solid(kArea, {0, 1, 0, 1}));
    // Without a foreground there is no output at all.
    EXPECT_TRUE(f->outputImage().isNull());
    f->setValue(kInputImageKey, solid(kArea, {1, 0, 0, 1}));
    // Clearing the mask leaves the background: blue 1 where the foreground's blue is 0.
    f->setValue(kInputMaskImageKey, Value{});
    Rendered r(f->outputImage(), kArea);
    EXPECT_NEAR(r.at(2, 2).b, 1.0f, 1e-6);
}

TEST(Compositing, SourceOverOnPremultipliedValuesAndUnionExtent) {
    auto f = Filter::make("CISourceOverCompositing");
    f->setValue(kInputImageKey, solid({0, 0, 2, 2}, {0.25f, 0.25f, 0.25f, 0.5f}));
    f->setValue(kInputBackgroundImageKey, solid({1, 1, 4, 4}, {1, 1, 1, 1}));
    const Image out = f->outputImage();
    // The union of {0, 0, 2, 2} and {1, 1, 4, 4} spans 0 to 5 on each axis.
    EXPECT_EQ(out.extent(), (Rect{0, 0, 5, 5}));
    Rendered r(out, {0, 0, 5, 5});
    // Where both overlap, premultiplied source-over gives 0.25 + 1 * (1 - 0.5) = 0.75 and alpha
    // 0.5 + 1 * 0.5 = 1.
    EXPECT_NEAR(r.at(1, 1).r, 0.75f, 1e-6);
    EXPECT_NEAR(r.at(1, 1).a, 1.0f, 1e-6);
    // (0, 0) has only the source and (4, 4) only the background.
    EXPECT_NEAR(r.at(0, 0).r, 0.25f, 1e-6);
    EXPECT_NEAR(r.at(4, 4).r, 1.0f, 1e-6);
}

TEST(Compositing, RadialGradientRampsInLinearLight) {
    auto f = Filter::make("CIRadialGradient");
    f->setValue(kInputCenterKey, Vector(0, 0));
    const Image g = f->outputImage();
    EXPECT_TRUE(g.extent().isInfinite());  // opaque outer colour
    Rendered r(g, {0, 0, 120, 1});
    // Pixel centres at x + 0.5: 4.5 inside r0 = 5, 52.5 the midpoint, 100.5 beyond r1 = 100.
    EXPECT_NEAR(r.at(4, 0).r, 1.0f, 1e-5);
    // (52.5 - 5) / (100 - 5) = 0.5 of the way along the ramp.
    EXPECT_NEAR(r.at(52, 0).r, 0.5f, 0.003f);
    EXPECT_NEAR(r.at(100, 0).r, 0.0f, 1e-5);
    EXPECT_NEAR(r.at(100, 0).a, 1.0f, 1e-5);
}

TEST(Compositing, RadialGradientWithClearOuterColourIsASquare) {
    auto f = Filter::make("CIRadialGradient");
    f->setValue("inputRadius0", 10.0);
    f->setValue("inputRadius1", 13.0);
    f->setValue("inputColor1", Color{0, 0, 0, 0});
    f->setValue(kInputCenterKey, Vector(50, 40));
    // A square of side 2 * 13 = 26 centred on (50, 40): 50 - 13 = 37 and 40 - 13 = 27.
    EXPECT_EQ(f->outputImage().extent(), (Rect{37, 27, 26, 26}));
    f->setValue("inputColor0", Color{0, 0, 0, 0});
    // With both colours clear there is nothing to draw and the image is null.
    EXPECT_TRUE(f->outputImage().isNull());
}

TEST(Compositing, ColorInvertKeepsAlpha) {
    auto f = Filter::make("CIColorInvert");
    f->setValue(kInputImageKey, solid(kArea, {0.2f, 0.5f, 0.8f, 1}));
    Rendered r(f->outputImage(), kArea);
    // Opaque pixels invert per channel: 1 - 0.2 = 0.8 and 1 - 0.8 = 0.2.
    EXPECT_NEAR(r.at(0, 0).r, 0.8f, 1e-6);
    EXPECT_NEAR(r.at(0, 0).b, 0.2f, 1e-6);
    f->setValue(kInputImageKey, solid(kArea, {0.1f, 0.25f, 0.4f, 0.5f}));  // straight 0.2, 0.5, 0.8
    Rendered half(f->outputImage(), kArea);
    // The premultiplied 0.1 is a straight 0.2, which inverts to 0.8 and premultiplies back to 0.8
    // * 0.5 = 0.4, with alpha kept at 0.5.
    EXPECT_NEAR(half.at(0, 0).r, 0.4f, 1e-6);
    EXPECT_NEAR(half.at(0, 0).a, 0.5f, 1e-6);
}

TEST(Registry, UnknownNamesMakeNothingAndRegisteredNamesAreAsked) {
    EXPECT_FALSE(Filter::make("NoSuchFilter"));
    struct Maker : FilterConstructor {
        int calls = 0;
        std::shared_ptr<Filter> filterWithName(const std::string& name) override {
            ++calls;
            return name == "Later" ? Filter::make("CIColorInvert") : nullptr;
        }
    };
    auto maker = std::make_shared<Maker>();
    // Before registration the name makes nothing and the maker is not asked.
    EXPECT_FALSE(Filter::make("Later"));
    registerFilterName("Later", maker, {{kAttributeFilterCategories, std::vector<std::string>{"X"}}});
    EXPECT_TRUE(Filter::make("Later"));
    // Only the make after registration reached the maker, so it was called exactly once.
    EXPECT_EQ(maker->calls, 1);
    EXPECT_TRUE(classAttributes("Later").count(kAttributeFilterCategories));
}
