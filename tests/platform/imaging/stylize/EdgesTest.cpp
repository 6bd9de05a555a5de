// Edges: gradient magnitude per channel where the image changes, black where it is flat.
#include "StylizeTestKit.h"

using namespace imaging;
using stylizetest::apply;
using testsupport::Rendered;

TEST(Edges, ShowWhereTheImageChangesAndNothingOnFlatAreas) {
    const IRect area{0, 0, 16, 16};
    struct Case {
        const char* what;
        std::function<Color(int, int)> input;
        // Scales the gradient magnitude; every expected colour below is the intensity times the
        // magnitude of the change.
        double intensity;
        // Expected colour at (x, y).
        std::function<Color(int, int)> expected;
    };
    const Case cases[] = {
        {"flat",
         [](int, int) {
             return Color{0.3f, 0.6f, 0.9f, 1};
         },
         5,
         [](int, int) {
             return Color{0, 0, 0, 1};
         }},
        {"vertical step in red: half strength beside it",
         [](int x, int) {
             return Color{x < 8 ? 0.0f : 1.0f, 0.2f, 0.2f, 1};
         },
         1,
         [](int x, int) {
             // At x = 7 the neighbours on either side differ by 1 (0 at x = 6, 1 at x = 8), and
             // the expected 0.5 is half of that; x = 8 is the same.
             return Color{(x == 7 || x == 8) ? 0.5f : 0.0f, 0, 0, 1};
         }},
        {"horizontal step in green, intensity 3",
         [](int, int y) {
             return Color{0.4f, y < 5 ? 0.75f : 0.25f, 0.4f, 1};
         },
         3,
         [](int, int y) {
             // The neighbours across the step differ by 0.5, half of that is 0.25, and intensity 3
             // gives 0.75.
             return Color{0, (y == 4 || y == 5) ? 0.75f : 0.0f, 0, 1};
         }},
        {"ramp of 0.01 per pixel gives 0.01 times the intensity",
         [](int x, int) { return testsupport::grey(0.01f * x); }, 10,
         [](int, int) {
             return Color{0.1f, 0.1f, 0.1f, 1};
         }},
        {"diagonal ramp: magnitude, not the sum of the two directions",
         [](int x, int y) { return testsupport::grey(0.03f * x + 0.04f * y); }, 1,
         [](int, int) {
             // With 0.03 across and 0.04 down, the magnitude is sqrt(0.03² + 0.04²) = 0.05, where
             // their sum would be 0.07.
             return Color{0.05f, 0.05f, 0.05f, 1};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clamped, as the app passes frames, so that the image border is no edge.
        const Image in = testsupport::makeImage(area, c.input).clampedToExtent();
        // The clamped input has no bounds, so the output is cropped back to the area before it is
        // rendered.
        const Image out =
            apply("CIEdges", in, {{kInputIntensityKey, c.intensity}}).cropped(toRect(area));
        Rendered r(out, area);
        // Only the 14 × 14 inner pixels are checked; the outermost ring of the area is skipped.
        for (int y = 1; y < 15; ++y)
            for (int x = 1; x < 15; ++x) {
                const Color want = c.expected(x, y), got = r.at(x, y);
                ASSERT_LT(stylizetest::maxDifference(want, got), 1e-5f)
                    << x << ", " << y << ": " << got.r << " " << got.g << " " << got.b << " "
                    << got.a;
            }
    }
}

TEST(Edges, KeepTheExtentAndAlphaAndSeeTheBorderOfAFiniteImage) {
    // Pixels x = 2 to 11 and y = 3 to 10, so (6, 7) is inside and (2, 7) is on the left border
    // column.
    const IRect area{2, 3, 10, 8};
    const Image in = testsupport::solid(area, {0.25f, 0.25f, 0.25f, 0.5f});
    const Image out = apply("CIEdges", in);
    EXPECT_EQ(out.extent(), toRect(area));
    Rendered r(out, area);
    // The flat interior has no red edge but keeps the input's alpha of 0.5.
    EXPECT_EQ(r.at(6, 7).r, 0.0f);
    EXPECT_EQ(r.at(6, 7).a, 0.5f);
    // Outside a finite image is clear, so its border is an edge.
    EXPECT_GT(r.at(2, 7).r, 0.05f);
    EXPECT_EQ(r.at(2, 7).a, 0.5f);
}
