// Defaults, attributes and output extents of the stylize and colour filters, and parameters
// out of range.
#include <limits>

#include "StylizeTestKit.h"

using namespace imaging;
using stylizetest::apply;
using testsupport::solid;

namespace {

// Expected numbers for one numeric input of one filter: the value a new filter holds, its hard
// minimum, and the slider bounds in its attribute dictionary.
struct NumberInput {
    const char* filter;
    const char* key;
    double defaultValue, minimum, sliderMin, sliderMax;
};

// The minimum and the slider minimum can differ, as for CIColorPosterize levels (1 and 2) and
// CIColorControls contrast (0 and 0.25), so each is checked on its own.
const NumberInput kNumberInputs[] = {
    {"CIPixellate", "inputScale", 8, 1, 1, 100},
    {"CIHexagonalPixellate", "inputScale", 8, 1, 1, 100},
    {"CICrystallize", "inputRadius", 20, 1, 1, 100},
    {"CIPointillize", "inputRadius", 20, 1, 1, 100},
    {"CIEdges", "inputIntensity", 1, 0, 0, 10},
    {"CIColorPosterize", "inputLevels", 6, 1, 2, 30},
    {"CIColorControls", "inputSaturation", 1, 0, 0, 2},
    {"CIColorControls", "inputBrightness", 0, -1, -1, 1},
    {"CIColorControls", "inputContrast", 1, 0, 0.25, 4},
    {"CISepiaTone", "inputIntensity", 1, 0, 0, 1},
};

// A filter may store a number as either double or float, and both are widened to double for
// comparison with the table. Any other alternative records a non-fatal failure and returns NaN,
// which then fails the caller's equality check because NaN equals nothing.
double asNumber(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* f = std::get_if<float>(&v)) return *f;
    ADD_FAILURE() << "not a number";
    return NAN;
}

}  // namespace

// 3.5 is unequal to every default in the table, so the check after setDefaults fails unless the
// value really went back.
TEST(StylizeDefaults, NumberInputsHaveTheirDefaultsAndRanges) {
    for (const auto& c : kNumberInputs) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.key);
        auto f = Filter::make(c.filter);
        ASSERT_TRUE(f);
        EXPECT_EQ(asNumber(f->value(c.key)), c.defaultValue);
        const Attributes attributes = f->attributes();
        ASSERT_TRUE(attributes.count(c.key));
        // Each input's entry in the attributes is itself a dictionary. A null result means the
        // entry holds some other kind of value, and the assertion ends this row.
        const Attributes* a = attributes.at(c.key).dictionary();
        ASSERT_TRUE(a);
        // Unlike the live value, attributes are read with std::get<double>, so an attribute stored
        // as float would throw bad_variant_access instead of comparing.
        EXPECT_EQ(std::get<double>(a->at(kAttributeDefault).value), c.defaultValue);
        EXPECT_EQ(std::get<double>(a->at(kAttributeMin).value), c.minimum);
        EXPECT_EQ(std::get<double>(a->at(kAttributeSliderMin).value), c.sliderMin);
        EXPECT_EQ(std::get<double>(a->at(kAttributeSliderMax).value), c.sliderMax);
        // A changed value goes back to the default with setDefaults.
        f->setValue(c.key, 3.5);
        f->setDefaults();
        EXPECT_EQ(asNumber(f->value(c.key)), c.defaultValue);
    }
}

// Only the four cell filters take a centre. The second loop covers all eight filters, none of
// which gets an input image, so each output must be the null image.
TEST(StylizeDefaults, CentredFiltersDefaultTo150And150AndAllNeedAnImage) {
    for (const char* name :
         {"CIPixellate", "CIHexagonalPixellate", "CICrystallize", "CIPointillize"}) {
        auto f = Filter::make(name);
        ASSERT_TRUE(f) << name;
        EXPECT_EQ(std::get<Vector>(f->value(kInputCenterKey)), Vector(150, 150)) << name;
    }
    for (const char* name :
         {"CIPixellate", "CIHexagonalPixellate", "CICrystallize", "CIPointillize", "CIEdges",
          "CIColorPosterize", "CIColorControls", "CISepiaTone"}) {
        auto f = Filter::make(name);
        ASSERT_TRUE(f) << name;
        EXPECT_TRUE(f->outputImage().isNull()) << name;
    }
}

TEST(StylizeDefaults, OutputExtents) {
    // The input's origin is (5, 7), off zero, so any growth shows separately in the origin and in
    // the size.
    const IRect input{5, 7, 40, 30};
    struct Case {
        const char* filter;
        const char* key;
        double value;
        Rect extent;
    };
    // Traced for the input {5, 7, 40, 30}. Pixellate at 9.6 gives floor(4.8) = 4 per side, the
    // same as 8: {1, 3, 48, 38}. At 7 it gives 3: {2, 4, 46, 36}. Crystallize at 21 gives
    // round(10.5) = 11, so d = 22 and 33 per side: {-28, -26, 106, 96}. At 25, d = 26 and 39 per
    // side: {-34, -32, 118, 108}.
    const Case cases[] = {
        // Pixellate: floor(s / 2) per side, then integral.
        {"CIPixellate", "inputScale", 8, {1, 3, 48, 38}},
        {"CIPixellate", "inputScale", 9.6, {1, 3, 48, 38}},
        {"CIPixellate", "inputScale", 7, {2, 4, 46, 36}},
        // Hexagonal: s per side, fractions kept.
        {"CIHexagonalPixellate", "inputScale", 8, {-3, -1, 56, 46}},
        {"CIHexagonalPixellate", "inputScale", 7.5, {-2.5, -0.5, 55, 45}},
        // Crystallize and pointillize: 1.5 d, d = 2 round(r / 2).
        {"CICrystallize", "inputRadius", 20, {-25, -23, 100, 90}},
        {"CICrystallize", "inputRadius", 21, {-28, -26, 106, 96}},
        {"CICrystallize", "inputRadius", 25, {-34, -32, 118, 108}},
        {"CIPointillize", "inputRadius", 21, {-28, -26, 106, 96}},
        {"CIEdges", "inputIntensity", 3, {5, 7, 40, 30}},
        {"CIColorPosterize", "inputLevels", 4, {5, 7, 40, 30}},
        {"CIColorControls", "inputContrast", 2, {5, 7, 40, 30}},
        {"CISepiaTone", "inputIntensity", 0.5, {5, 7, 40, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.value));
        const Image finite = solid(input, {0.5f, 0.5f, 0.5f, 1});
        // A finite input must give exactly the tabled extent. The same filter over the clamped,
        // unbounded copy must give an infinite extent.
        EXPECT_EQ(apply(c.filter, finite, {{c.key, c.value}}).extent(), c.extent);
        // The app hands over clamped frames: every output is then unbounded.
        EXPECT_TRUE(
            apply(c.filter, finite.clampedToExtent(), {{c.key, c.value}}).extent().isInfinite());
    }
}

// Radii of 0, just under 1, negative and NaN all count as below one. The output must share the
// input's node itself, not merely match its pixels.
TEST(StylizeDefaults, CrystalFiltersBelowRadiusOneReturnTheInput) {
    const Image in = solid({0, 0, 8, 8}, {0.3f, 0.6f, 0.9f, 1});
    for (const char* name : {"CICrystallize", "CIPointillize"}) {
        for (double r : {0.0, 0.99, -4.0, double(NAN)}) {
            const Image out = apply(name, in, {{kInputRadiusKey, r}});
            EXPECT_EQ(out.node(), in.node()) << name << " " << r;
        }
    }
}

// The gradient runs from 0 to exactly 1 across the 12 x 10 area (x / 11, y / 9). Clamping makes
// the input unbounded, and the render is limited to the area.
TEST(StylizeDefaults, OutOfRangeParametersStillRenderFiniteImages) {
    const IRect area{0, 0, 12, 10};
    const Image in = testsupport::makeImage(area, [](int x, int y) {
                         return Color{x / 11.0f, y / 9.0f, 0.5f, 1};
                     }).clampedToExtent();
    // Each case sets a single key to NaN, an infinity, a huge or negative number, or zero, either
    // as a scalar or inside a centre vector.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char* filter;
        const char* key;
        Value value;
    };
    const Case cases[] = {
        {"CIPixellate", "inputScale", nan},
        {"CIPixellate", "inputScale", 1e300},
        {"CIPixellate", "inputScale", -5.0},
        {"CIPixellate", "inputCenter", Vector(1e300, -inf)},
        {"CIHexagonalPixellate", "inputScale", inf},
        {"CIHexagonalPixellate", "inputScale", 0.0},
        {"CIHexagonalPixellate", "inputCenter", Vector(nan, 4e12)},
        {"CICrystallize", "inputRadius", 1e300},
        {"CICrystallize", "inputCenter", Vector(-1e300, 1e300)},
        {"CIPointillize", "inputRadius", 1e300},
        {"CIPointillize", "inputRadius", 1.0},
        {"CIPointillize", "inputCenter", Vector(inf, nan)},
        {"CIEdges", "inputIntensity", nan},
        {"CIColorPosterize", "inputLevels", 1e300},
        {"CIColorPosterize", "inputLevels", -inf},
        {"CIColorControls", "inputContrast", nan},
        {"CISepiaTone", "inputIntensity", inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.key);
        const Image out = apply(c.filter, in, {{c.key, c.value}});
        // A null output stops the case before Rendered is built over it.
        ASSERT_FALSE(out.isNull());
        testsupport::Rendered r(out, area);
        for (int y = area.y; y < area.maxY(); ++y)
            for (int x = area.x; x < area.maxX(); ++x) {
                const Color p = r.at(x, y);
                // Each pixel must be finite in all four channels. Alpha may exceed 1 by at most
                // 1e-6 to allow for float rounding.
                ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) &&
                            std::isfinite(p.a))
                    << x << ", " << y;
                EXPECT_GE(p.a, 0.0f);
                EXPECT_LE(p.a, 1.0f + 1e-6f);
            }
    }
}

TEST(StylizeDefaults, LargeRenderingsAgreeWithSmallTilesOfThem) {
    // Over a million pixels the cell filters work band by band; the rows about a band's edge
    // (row 1024 here) must be the ones a small tile gives.
    const Image in =
        testsupport::makeImage({0, 0, 64, 64}, [](int x, int y) {
            return Color{stylizetest::noiseAt(x, y), stylizetest::noiseAt(y, x), 0.5f, 1};
        }).clampedToExtent();
    // large holds 1024 x 1040 = 1,064,960 pixels, over a million. tile spans rows 1010 to 1039,
    // across row 1024, and is small enough to render in one piece.
    const IRect large{0, 0, 1024, 1040}, tile{500, 1010, 40, 30};
    const struct {
        const char* filter;
        const char* key;
        double value;
    } cases[] = {{"CIPixellate", "inputScale", 3},
                 {"CIHexagonalPixellate", "inputScale", 3},
                 {"CICrystallize", "inputRadius", 4},
                 {"CIPointillize", "inputRadius", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const Image out =
            apply(c.filter, in, {{c.key, c.value}, {kInputCenterKey, Vector(10, 10)}});
        // Both renders pass the same extra argument of 2. Only the tile's pixels are compared, and
        // they must agree within 1e-4 in every channel.
        testsupport::Rendered whole(out, large, 2), part(out, tile, 2);
        for (int y = tile.y; y < tile.maxY(); ++y)
            for (int x = tile.x; x < tile.maxX(); ++x)
                ASSERT_LT(stylizetest::maxDifference(whole.at(x, y), part.at(x, y)), 1e-4f)
                    << x << ", " << y;
    }
}
