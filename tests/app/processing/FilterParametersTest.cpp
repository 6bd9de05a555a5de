/*
 * Checks the parameter table that setFilterParameters writes onto a filter for each filter type,
 * slider amount and frame size. Each check runs it on a Recorder filter and reads the inputs map
 * back, comparing keys, the number kind each value holds, and the values themselves. A second test
 * runs every type with kFrameScaling and kPreviewScaling on a square 540 frame and requires equal
 * tables except for two entries. Two applyFilter tests check that an unregistered filter gives a
 * null image and that sepia's output has an infinite extent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ApplyFilter.h"
#include "ImagingTestSupport.h"

using namespace qv;
using imaging::Value;
using imaging::Vector;

namespace {

// Keeps whatever is set, so that the table can be read back with its number kinds.
class Recorder : public imaging::Filter {
public:
    // The name passed to Filter is only a label; this filter's output image is empty and never
    // used.
    Recorder() : Filter("Recorder") {}
    imaging::Image outputImage() const override { return {}; }
    const std::map<std::string, Value>& inputs() const { return inputs_; }
};

// One row of the table: the filter, the slider amount a, the frame's width and height, and the
// full table expected, whose value kinds are checked as well as their values.
struct Case {
    FilterType type;
    float a;
    double w, h;
    std::map<std::string, Value> expected;
};

// The same keys with the same number kinds; single-precision values within a few units in the
// last place of the decimal figure, everything else exact.
void expectParameters(const std::map<std::string, Value>& got,
                      const std::map<std::string, Value>& expected) {
    // std::map iterates in key order, so these two lists compare as sorted sets; a missing or
    // extra key stops here, before got.at could throw on an absent key.
    std::vector<std::string> gotKeys, expectedKeys;
    for (const auto& [key, v] : got) gotKeys.push_back(key);
    for (const auto& [key, v] : expected) expectedKeys.push_back(key);
    ASSERT_EQ(gotKeys, expectedKeys);
    for (const auto& [key, want] : expected) {
        const Value& value = got.at(key);
        // index() is the variant's alternative, so 0.0f and std::int64_t(0) count as different
        // even though both are zero.
        ASSERT_EQ(value.index(), want.index()) << key << " has another number kind";
        // Single-precision values such as 43.2f come from products of the amount and the frame's
        // side, so they are compared within four units in the last place rather than exactly.
        if (const float* f = std::get_if<float>(&want)) {
            EXPECT_FLOAT_EQ(std::get<float>(value), *f) << key;
        } else {
            EXPECT_EQ(value, want) << key;
        }
    }
}

}  // namespace

TEST(FilterParameters, TheFrameTable) {
    // The middle of the 1920 x 1080 frame, where pixellate and the other centred filters are
    // expected to sit.
    const Vector centre(960, 540);
    // A 1920 x 1080 frame (m = 1080) unless the case says otherwise.
    const std::vector<Case> cases = {
        {FilterType::pixellate, 1.0f, 1920, 1080, {{"inputScale", 108.0f}, {"inputCenter", centre}}},
        {FilterType::crystallize, 0.5f, 1920, 1080, {{"inputRadius", 43.2f}, {"inputCenter", centre}}},
        {FilterType::hexagonalPixellate, 0.5f, 1920, 1080, {{"inputScale", 54.0f}, {"inputCenter", centre}}},
        {FilterType::pointillize, 0.5f, 1920, 1080, {{"inputRadius", 43.2f}, {"inputCenter", centre}}},
        {FilterType::triangle, 1.0f, 1920, 1080, {{"inputRadius", 216.0f}}},
        {FilterType::triangle, 0.5f, 640, 360, {{"inputRadius", 36.0f}}},
        {FilterType::gaussianBlur, 0.3f, 1920, 1080, {{"inputRadius", 22.68f}}},
        {FilterType::motionBlur, 0.3f, 1920, 1080, {{"inputRadius", 48.6f}}},
        {FilterType::motionBlurVertical, 0.3f, 1920, 1080, {{"inputRadius", 48.6f}, {"inputAngle", 1.5707963267948966}}},
        {FilterType::motionBlurDiagonal, 0.3f, 1920, 1080, {{"inputRadius", 48.6f}, {"inputAngle", 0.7853981633974483}}},
        {FilterType::morphologyMaximumBlur, 0.3f, 1920, 1080, {{"inputRadius", 16.2f}}},
        {FilterType::bloom, 0.3f, 1920, 1080, {{"inputRadius", 48.6f}, {"inputIntensity", 0.3f}}},
        {FilterType::gloom, 0.3f, 1920, 1080, {{"inputRadius", 16.2f}, {"inputIntensity", 0.6f}}},
        {FilterType::zoomBlur, 0.3f, 640, 360, {{"inputAmount", 9.0f}, {"inputCenter", Vector(320, 180)}}},
        {FilterType::lineOverlay, 0.01f, 1920, 1080, {{"inputThreshold", 0.891f}}},
        {FilterType::lineOverlay, 1.0f, 1920, 1080, {{"inputThreshold", 0.0f}}},
        // The radius does not follow the slider.
        {FilterType::unsharpMask, 0.7f, 1920, 1080, {{"inputRadius", 21.6f}, {"inputIntensity", 2.1f}}},
        {FilterType::unsharpMask, 0.1f, 1920, 1080, {{"inputRadius", 21.6f}, {"inputIntensity", 0.3f}}},
        {FilterType::edges, 0.3f, 1920, 1080, {{"inputIntensity", 162.0f}}},
        {FilterType::edgeWork, 0.3f, 1920, 1080, {{"inputRadius", 2.268f}}},
        {FilterType::posterize, 0.3f, 1920, 1080, {{"inputLevels", 11.0f}}},
        {FilterType::colorControls, 0.3f, 1920, 1080, {{"inputSaturation", 1.2f}}},
        {FilterType::mono, 0.3f, 1920, 1080, {{"inputSaturation", std::int64_t(0)}, {"inputBrightness", 0.0f}}},
        {FilterType::mono, 0.1f, 1920, 1080, {{"inputSaturation", std::int64_t(0)}, {"inputBrightness", -0.1f}}},
        {FilterType::brightnes, 0.3f, 1920, 1080, {{"inputBrightness", 0.21f}}},
        {FilterType::contrast, 0.3f, 1920, 1080, {{"inputContrast", 0.6f}}},
        {FilterType::sepia, 0.5f, 1920, 1080, {{"inputIntensity", 0.6f}}},
        // A portrait frame has the same smaller side; only the centre moves.
        {FilterType::pixellate, 1.0f, 1080, 1920, {{"inputScale", 108.0f}, {"inputCenter", Vector(540, 960)}}},
    };
    // Each row gets a fresh Recorder, so no key set by an earlier row can leak into the next
    // comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.type.rawValue() << " at " << c.a << " on "
                                        << c.w << " x " << c.h);
        Recorder r;
        setFilterParameters(r, c.type, c.a, c.w, c.h, kFrameScaling);
        expectParameters(r.inputs(), c.expected);
    }
}

// Both scalings use amount 1.0 on a 540 x 540 frame, so any difference in the tables comes from
// the scaling alone.
TEST(FilterParameters, PreviewsDifferOnlyInTriangleAndZoom) {
    for (auto type : FilterType::allCases()) {
        Recorder frame, preview;
        setFilterParameters(frame, type, 1.0f, 540, 540, kFrameScaling);
        setFilterParameters(preview, type, 1.0f, 540, 540, kPreviewScaling);
        if (type == FilterType::triangle) {
            // With the frame table, triangle at 1.0 gives 0.2 times the smaller side (216 for
            // 1080); the preview instead expects 54 here.
            EXPECT_EQ(std::get<float>(preview.inputs().at("inputRadius")), 54.0f);
        } else if (type == FilterType::zoomBlur) {
            EXPECT_EQ(std::get<float>(preview.inputs().at("inputAmount")), 20.0f);
        } else {
            // Comparing the two maps compares keys, value kinds and exact values in one step.
            EXPECT_EQ(frame.inputs(), preview.inputs()) << type.rawValue();
        }
    }
}

TEST(ApplyFilter, UnknownFilterGivesNothing) {
    // A 16 x 9 mid-grey frame, matching the width and height passed to applyFilter.
    const auto frame = testsupport::solid({0, 0, 16, 9}, testsupport::grey(0.5f));
    // Nothing registers "TriangleFilter" in this test binary.
    EXPECT_TRUE(applyFilter(frame, FilterType::triangle, 1.0f, 16, 9).isNull());
}

TEST(ApplyFilter, FilterSeesTheClampedFrame) {
    const auto frame = testsupport::solid({0, 0, 16, 9}, testsupport::grey(0.5f));
    // Colour controls keep the input's extent: unbounded, because the input was clamped.
    const auto out = applyFilter(frame, FilterType::sepia, 0.5f, 16, 9);
    // A null result here means the sepia filter is not registered in this binary, not that the
    // parameters are wrong.
    ASSERT_FALSE(out.isNull()) << "CISepiaTone is missing";
    EXPECT_TRUE(out.extent().isInfinite());
}
