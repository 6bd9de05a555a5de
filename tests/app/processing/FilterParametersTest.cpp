#include <gtest/gtest.h>

#include <cmath>

#include "ApplyFilter.h"
#include "ImagingTestSupport.h"

using namespace qv;
using imaging::Value;
using imaging::Vector;

namespace {

// Keeps whatever is set, so that the table can be read back with its number kinds.
class Recorder : public imaging::Filter {
public:
    Recorder() : Filter("Recorder") {}
    imaging::Image outputImage() const override { return {}; }
    const std::map<std::string, Value>& inputs() const { return inputs_; }
};

struct Case {
    FilterType type;
    float a;
    double w, h;
    std::map<std::string, Value> expected;
};

}  // namespace

TEST(FilterParameters, TheFrameTable) {
    const float m = 1080.0f;
    const Vector centre(960, 540);
    const std::vector<Case> cases = {
        {FilterType::pixellate, 1.0f, 1920, 1080, {{"inputScale", m * 1.0f * 0.1f}, {"inputCenter", centre}}},
        {FilterType::crystallize, 0.5f, 1920, 1080, {{"inputRadius", m * 0.5f * 0.08f}, {"inputCenter", centre}}},
        {FilterType::hexagonalPixellate, 0.5f, 1920, 1080, {{"inputScale", m * 0.5f * 0.1f}, {"inputCenter", centre}}},
        {FilterType::pointillize, 0.5f, 1920, 1080, {{"inputRadius", m * 0.5f * 0.08f}, {"inputCenter", centre}}},
        {FilterType::triangle, 1.0f, 1920, 1080, {{"inputRadius", 216.0f}}},
        {FilterType::gaussianBlur, 0.3f, 1920, 1080, {{"inputRadius", m * 0.3f * 0.07f}}},
        {FilterType::motionBlur, 0.3f, 1920, 1080, {{"inputRadius", m * 0.3f * 0.15f}}},
        {FilterType::motionBlurVertical, 0.3f, 1920, 1080, {{"inputRadius", m * 0.3f * 0.15f}, {"inputAngle", 1.5707963267948966}}},
        {FilterType::motionBlurDiagonal, 0.3f, 1920, 1080, {{"inputRadius", m * 0.3f * 0.15f}, {"inputAngle", 0.7853981633974483}}},
        {FilterType::morphologyMaximumBlur, 0.3f, 1920, 1080, {{"inputRadius", m * 0.3f * 0.05f}}},
        {FilterType::bloom, 0.3f, 1920, 1080, {{"inputRadius", m * 0.3f * 0.15f}, {"inputIntensity", 0.3f}}},
        {FilterType::gloom, 0.3f, 1920, 1080, {{"inputRadius", m * 0.3f * 0.05f}, {"inputIntensity", 0.6f}}},
        {FilterType::zoomBlur, 0.3f, 640, 360, {{"inputAmount", 0.3f * 30.0f}, {"inputCenter", Vector(320, 180)}}},
        {FilterType::lineOverlay, 0.01f, 1920, 1080, {{"inputThreshold", (1.0f - 0.01f) * 0.9f}}},
        {FilterType::lineOverlay, 1.0f, 1920, 1080, {{"inputThreshold", 0.0f}}},
        {FilterType::unsharpMask, 0.7f, 1920, 1080, {{"inputRadius", m * 0.02f}, {"inputIntensity", 0.7f * 3.0f}}},
        {FilterType::edges, 0.3f, 1920, 1080, {{"inputIntensity", m * 0.3f * 0.5f}}},
        {FilterType::edgeWork, 0.3f, 1920, 1080, {{"inputRadius", m * 0.3f * 0.007f}}},
        {FilterType::posterize, 0.3f, 1920, 1080, {{"inputLevels", 0.3f * 30.0f + 2.0f}}},
        {FilterType::colorControls, 0.3f, 1920, 1080, {{"inputSaturation", 0.3f * 4.0f}}},
        {FilterType::mono, 0.3f, 1920, 1080, {{"inputSaturation", std::int64_t(0)}, {"inputBrightness", 0.0f}}},
        {FilterType::mono, 0.1f, 1920, 1080, {{"inputSaturation", std::int64_t(0)}, {"inputBrightness", (0.1f - 0.3f) * 0.5f}}},
        {FilterType::brightnes, 0.3f, 1920, 1080, {{"inputBrightness", 0.3f * 0.7f}}},
        {FilterType::contrast, 0.3f, 1920, 1080, {{"inputContrast", 0.6f}}},
        {FilterType::sepia, 0.5f, 1920, 1080, {{"inputIntensity", 0.5f * 1.2f}}},
        // A portrait frame has the same smaller side; only the centre moves.
        {FilterType::pixellate, 1.0f, 1080, 1920, {{"inputScale", 108.0f}, {"inputCenter", Vector(540, 960)}}},
    };
    for (const auto& c : cases) {
        Recorder r;
        setFilterParameters(r, c.type, c.a, c.w, c.h, kFrameScaling);
        EXPECT_EQ(r.inputs(), c.expected) << "filter " << c.type.rawValue() << " at " << c.a;
    }
    // Single precision throughout: 1080 x 0.3 x 0.07 is about 22.68.
    Recorder g;
    setFilterParameters(g, FilterType::gaussianBlur, 0.3f, 1920, 1080, kFrameScaling);
    EXPECT_NEAR(std::get<float>(g.inputs().at("inputRadius")), 22.68f, 1e-4);
}

TEST(FilterParameters, PreviewsDifferOnlyInTriangleAndZoom) {
    for (auto type : FilterType::allCases()) {
        Recorder frame, preview;
        setFilterParameters(frame, type, 1.0f, 540, 540, kFrameScaling);
        setFilterParameters(preview, type, 1.0f, 540, 540, kPreviewScaling);
        if (type == FilterType::triangle) {
            EXPECT_EQ(std::get<float>(preview.inputs().at("inputRadius")), 54.0f);
        } else if (type == FilterType::zoomBlur) {
            EXPECT_EQ(std::get<float>(preview.inputs().at("inputAmount")), 20.0f);
        } else {
            EXPECT_EQ(frame.inputs(), preview.inputs()) << type.rawValue();
        }
    }
}

TEST(ApplyFilter, UnknownFilterGivesNothing) {
    const auto frame = testsupport::solid({0, 0, 16, 9}, testsupport::grey(0.5f));
    // Nothing registers "TriangleFilter" in this test binary.
    EXPECT_TRUE(applyFilter(frame, FilterType::triangle, 1.0f, 16, 9).isNull());
}

TEST(ApplyFilter, FilterSeesTheClampedFrame) {
    const auto frame = testsupport::solid({0, 0, 16, 9}, testsupport::grey(0.5f));
    // Colour controls keep the input's extent: unbounded, because the input was clamped.
    const auto out = applyFilter(frame, FilterType::sepia, 0.5f, 16, 9);
    if (imaging::Filter::make("CISepiaTone")) {
        ASSERT_FALSE(out.isNull());
        EXPECT_TRUE(out.extent().isInfinite());
    }
}
