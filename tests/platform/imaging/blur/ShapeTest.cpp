#include <cmath>
#include <functional>

#include "BlurTestSupport.h"

using namespace blurtest;
using testsupport::Rendered;

namespace {

struct MorphologyCase {
    double radius;
    int grow;
    // Whether offset (dx, dy) from the impulse is covered.
    std::function<bool(int, int)> covered;
};

class MorphologyShape : public ::testing::TestWithParam<MorphologyCase> {};

TEST_P(MorphologyShape, DilatesAnImpulseToTheStructuringElement) {
    const auto& p = GetParam();
    const Image out = apply("CIMorphologyMaximum", impulse(), {{kInputRadiusKey, p.radius}});
    EXPECT_EQ(out.extent(),
              (Rect{-double(p.grow), -double(p.grow), 2.0 * p.grow + 1, 2.0 * p.grow + 1}));
    Rendered r(out, around(p.grow + 2));
    for (int dy = -p.grow - 2; dy <= p.grow + 2; ++dy)
        for (int dx = -p.grow - 2; dx <= p.grow + 2; ++dx)
            EXPECT_EQ(r.at(dx, dy).r, p.covered(dx, dy) ? 1.0f : 0.0f) << dx << "," << dy;
}

bool disc(int dx, int dy, int r) {
    return dx * dx + dy * dy <= r * r;
}

INSTANTIATE_TEST_SUITE_P(
    Radii, MorphologyShape,
    ::testing::Values(MorphologyCase{0, 0, [](int dx, int dy) { return dx == 0 && dy == 0; }},
                      MorphologyCase{0.9, 0, [](int dx, int dy) { return dx == 0 && dy == 0; }},
                      MorphologyCase{2.7, 2, [](int dx, int dy) { return disc(dx, dy, 2); }},
                      MorphologyCase{-2.7, 2, [](int dx, int dy) { return disc(dx, dy, 2); }},
                      MorphologyCase{4, 4, [](int dx, int dy) { return disc(dx, dy, 4); }},
                      // Steps 1, 3, 2 of 9-tap circles: a near-disc, its half-widths by row.
                      MorphologyCase{6, 6, [](int dx, int dy) {
                                         const int halfWidth[] = {6, 6, 5, 5, 4, 3, 1};
                                         return std::abs(dy) <= 6 &&
                                                std::abs(dx) <= halfWidth[std::abs(dy)];
                                     }}));

// At the frame filters' radius the shape stays close to a disc: covered inside 0.9 r, clear
// outside r along every direction.
TEST(MorphologyMaximum, LargeRadiusIsNearlyRound) {
    const int radius = 54;
    const Image out = apply("CIMorphologyMaximum", impulse(), {{kInputRadiusKey, 54.9}});
    EXPECT_EQ(out.extent(), (Rect{-54, -54, 109, 109}));
    Rendered r(out, around(radius + 1));
    for (int deg = 0; deg < 360; deg += 5) {
        const double a = deg * M_PI / 180;
        auto at = [&](double d) {
            return r.at(int(std::lround(d * std::cos(a))), int(std::lround(d * std::sin(a)))).r;
        };
        EXPECT_EQ(at(0.9 * radius), 1.0f) << deg;
        EXPECT_EQ(at(radius + 1.0), 0.0f) << deg;
    }
}

TEST(MorphologyMaximum, TakesEachChannelsMaximum) {
    const Image in = testsupport::makeImage({0, 0, 5, 1}, [](int x, int) {
        return x == 1   ? Color{0.9f, 0.1f, 0.1f, 1}
               : x == 3 ? Color{0.1f, 0.8f, 0.2f, 1}
                        : Color{0, 0, 0.3f, 1};
    });
    Rendered r(apply("CIMorphologyMaximum", in, {{kInputRadiusKey, 1.0}}), {0, 0, 5, 1});
    EXPECT_EQ(r.at(2, 0), (Color{0.9f, 0.8f, 0.3f, 1}));
    EXPECT_EQ(r.at(0, 0), (Color{0.9f, 0.1f, 0.3f, 1}));
}

// A dot streaks along the line through the centre: towards the centre's far side (the output
// pixels whose segment towards the centre crosses the dot) for positive amounts, inwards for
// negative ones, and nowhere across.
TEST(ZoomBlur, StreaksRadiallyAwayFromOrTowardsTheCentre) {
    struct Case {
        double amount;
        Point dot;  // pixel index of the dot
        int step[2];
    };
    const Point centre{32.5, 32.5};
    for (const Case& c :
         {Case{20, {48, 32}, {1, 0}}, Case{20, {32, 12}, {0, -1}}, Case{-20, {48, 32}, {1, 0}}}) {
        const Image dot = testsupport::makeImage({0, 0, 64, 64}, [&](int x, int y) {
            return (x == int(c.dot.x) && y == int(c.dot.y)) ? Color{1, 1, 1, 1} : Color{0, 0, 0, 1};
        });
        auto f = Filter::make("CIZoomBlur");
        f->setValue(kInputImageKey, dot.clampedToExtent());
        f->setValue(kInputCenterKey, Vector(centre.x, centre.y));
        f->setValue("inputAmount", c.amount);
        Rendered r(f->outputImage(), {0, 0, 64, 64});
        const double s = std::pow(0.98, c.amount);
        // Distance of the dot from the centre, and of the streak's far end.
        const double d0 = std::hypot(c.dot.x + 0.5 - centre.x, c.dot.y + 0.5 - centre.y);
        const double d1 = d0 / s;
        double along = 0, near = 0, total = 0;
        int lit = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const float v = r.at(x, y).r;
                total += v;
                lit += v > 0.01f;
                const double ox = x - int(c.dot.x), oy = y - int(c.dot.y);
                const double t = ox * c.step[0] + oy * c.step[1];  // along the radius
                const double across = std::abs(ox * c.step[1] - oy * c.step[0]);
                const double lo = std::min(0.0, d1 - d0) - 2, hi = std::max(0.0, d1 - d0) + 2;
                if (across <= 2 && t >= lo && t <= hi) near += v;
                if (across <= 1 && t >= lo && t <= hi) along += v;
            }
        EXPECT_GE(lit, 5) << c.amount;  // spread over several pixels
        // Bilinear reads next to the radius leak a little into the neighbouring rows only.
        EXPECT_GT(along / total, 0.97) << c.amount;
        EXPECT_NEAR(near / total, 1.0, 1e-3) << c.amount;
        // Both ends of the streak are lit.
        const int farEnd = int(std::trunc((d1 - d0) * 0.8));
        EXPECT_GT(r.at(int(c.dot.x) + farEnd * c.step[0], int(c.dot.y) + farEnd * c.step[1]).r,
                  0.01f);
        EXPECT_GT(r.at(int(c.dot.x), int(c.dot.y)).r, 0.01f);
    }
}

// Outward zooms read far beyond the output; a clamped image reads its repeated edges there.
TEST(ZoomBlur, OutwardZoomOfAClampedImageReadsItsEdges) {
    const Image ramp = testsupport::makeImage({0, 0, 32, 32}, [](int x, int) {
                           return testsupport::grey(float(x) / 31);
                       }).clampedToExtent();
    for (double amount : {-200.0, -1000.0}) {
        auto f = Filter::make("CIZoomBlur");
        f->setValue(kInputImageKey, ramp);
        f->setValue(kInputCenterKey, Vector(16.5, 16.5));  // the centre of pixel (16, 16)
        f->setValue("inputAmount", amount);
        Rendered r(f->outputImage(), {0, 0, 32, 32});
        // Almost every sample of the right edge lies far out to the right: nearly white. The
        // left edge reads almost black; the pixel on the centre keeps its own grey.
        EXPECT_GT(r.at(31, 16).r, 0.9f) << amount;
        EXPECT_LT(r.at(0, 16).r, 0.1f) << amount;
        EXPECT_NEAR(r.at(16, 16).r, 16.0f / 31, 0.02f) << amount;
    }
}

TEST(ZoomBlur, ExtentGrowsByTheInverseScaleAndDefaultsHold) {
    auto f = Filter::make("CIZoomBlur");
    EXPECT_EQ(std::get<double>(f->value("inputAmount")), 20.0);
    EXPECT_EQ(f->value(kInputCenterKey), Value(Vector(150, 150)));
    f->setValue(kInputImageKey, testsupport::solid({0, 0, 100, 60}, {1, 1, 1, 1}));
    f->setValue(kInputCenterKey, Vector(50, 30));
    const double g = 1 / std::pow(0.98, 20);
    const Rect e = f->outputImage().extent();
    EXPECT_NEAR(e.x, 50 - 50 * g, 1e-6);
    EXPECT_NEAR(e.width, 100 * g, 1e-6);
    EXPECT_NEAR(e.height, 60 * g, 1e-6);
    // The radius is another name of the amount; zero is the identity.
    f->setValue(kInputRadiusKey, 0.0);
    EXPECT_EQ(std::get<double>(f->value("inputAmount")), 0.0);
    EXPECT_EQ(f->outputImage().extent(), (Rect{0, 0, 100, 60}));
}

// A bright block on a dark ground: bloom raises the dark side next to it and never darkens;
// gloom lowers the bright side and never brightens. Far from the edge nothing changes.
TEST(BloomGloom, BloomBrightensAndGloomDarkensNearEdges) {
    const Image in = testsupport::makeImage({0, 0, 80, 8}, [](int x, int) {
                         return x < 40 ? testsupport::grey(0.05f) : testsupport::grey(0.8f);
                     }).clampedToExtent();
    for (const char* name : {"CIBloom", "CIGloom"}) {
        const bool bloom = std::string(name) == "CIBloom";
        Rendered before(in, {0, 0, 80, 8});
        Rendered after(apply(name, in, {{kInputRadiusKey, 4.0}, {kInputIntensityKey, 1.0}}),
                       {0, 0, 80, 8});
        for (int x = 0; x < 80; ++x) {
            const float a = before.at(x, 4).g, b = after.at(x, 4).g;
            if (bloom) {
                EXPECT_GE(b, a - 1e-6) << name << x;
            } else {
                EXPECT_LE(b, a + 1e-6) << name << x;
            }
            EXPECT_NEAR(after.at(x, 4).a, 1.0f, 1e-5);
        }
        EXPECT_NEAR(after.at(5, 4).g, 0.05f, 1e-4) << name;
        EXPECT_NEAR(after.at(75, 4).g, 0.8f, 1e-4) << name;
        if (bloom)
            EXPECT_GT(after.at(38, 4).g, 0.2f);
        else
            EXPECT_LT(after.at(41, 4).g, 0.6f);
    }
}

TEST(BloomGloom, IntensityScalesTheEffectUpToOneAndExtentGrows) {
    const Image in = testsupport::makeImage({0, 0, 40, 4}, [](int x, int) {
        return x < 20 ? testsupport::grey(0.05f) : testsupport::grey(0.8f);
    });
    auto at = [&](double intensity) {
        Rendered r(apply("CIBloom", in, {{kInputRadiusKey, 4.0}, {kInputIntensityKey, intensity}}),
                   {18, 2, 1, 1});
        return r.at(18, 2).g;
    };
    const float none = 0.05f, half = at(0.5), full = at(1.0), twice = at(2.0);
    EXPECT_NEAR(half - none, 0.5f * (full - none), 1e-5);
    EXPECT_FLOAT_EQ(twice, full);
    EXPECT_EQ(apply("CIGloom", in, {{kInputRadiusKey, 4.0}}).extent(), (Rect{-12, -12, 64, 28}));
    auto f = Filter::make("CIGloom");
    EXPECT_EQ(std::get<double>(f->value(kInputRadiusKey)), 10.0);
    EXPECT_EQ(std::get<double>(f->value(kInputIntensityKey)), 0.5);
    EXPECT_EQ(apply("CIBloom", in, {{kInputIntensityKey, 0.0}}).node(), in.node());
}

TEST(UnsharpMask, SteepensAnEdgeWithoutGrowingTheExtent) {
    const Image finite = testsupport::makeImage({0, 0, 40, 6}, [](int x, int) {
        return x < 20 ? testsupport::grey(0.2f) : testsupport::grey(0.6f);
    });
    const Image in = finite.clampedToExtent();
    auto f = Filter::make("CIUnsharpMask");
    EXPECT_EQ(std::get<double>(f->value(kInputRadiusKey)), 2.5);
    EXPECT_EQ(std::get<double>(f->value(kInputIntensityKey)), 0.5);
    f->setValue(kInputImageKey, in);
    f->setValue(kInputIntensityKey, 1.0);
    const Image out = f->outputImage();
    Rendered r(out, {0, 0, 40, 6});
    EXPECT_LT(r.at(19, 3).r, 0.2f - 0.05f);  // undershoot on the dark side
    EXPECT_GT(r.at(20, 3).r, 0.6f + 0.05f);  // overshoot on the bright side
    EXPECT_NEAR(r.at(8, 3).r, 0.2f, 1e-5);
    EXPECT_NEAR(r.at(32, 3).r, 0.6f, 1e-5);
    // Symmetric: out = in + k (in - blur).
    EXPECT_NEAR(0.2f - r.at(19, 3).r, r.at(20, 3).r - 0.6f, 1e-5);
    f->setValue(kInputImageKey, finite);
    EXPECT_EQ(f->outputImage().extent(), finite.extent());
    Rendered unclamped(f->outputImage(), {-4, 0, 48, 6});
    EXPECT_EQ(unclamped.at(-1, 3).a, 0.0f);
    EXPECT_GT(unclamped.at(0, 3).a, 1.0f);  // the border is sharpened like any edge
    f->setValue(kInputRadiusKey, 0.1);
    EXPECT_EQ(f->outputImage().node(), finite.node());
}

// At the frame filters' largest parameters, every filter renders a frame-sized crop of a clamped
// image with finite values that stay in range where they should.
TEST(BlurFamily, FrameParametersRenderFiniteValues) {
    const Image frame = testsupport::makeImage({0, 0, 96, 54}, [](int x, int y) {
                            return Color{float(x % 13) / 12, float(y % 7) / 6, 0.5f, 1};
                        }).clampedToExtent();
    struct Case {
        const char* name;
        std::initializer_list<std::pair<const char*, double>> values;
    };
    const Case cases[] = {{"CIGaussianBlur", {{kInputRadiusKey, 75.6}}},
                          {"CIMotionBlur", {{kInputRadiusKey, 162}}},
                          {"CIMotionBlur", {{kInputRadiusKey, 162}, {kInputAngleKey, M_PI / 2}}},
                          {"CIMotionBlur", {{kInputRadiusKey, 162}, {kInputAngleKey, M_PI / 4}}},
                          {"CIMorphologyMaximum", {{kInputRadiusKey, 54}}},
                          {"CIBloom", {{kInputRadiusKey, 162}, {kInputIntensityKey, 1}}},
                          {"CIGloom", {{kInputRadiusKey, 54}, {kInputIntensityKey, 2}}},
                          {"CIZoomBlur", {{"inputAmount", 30}}},
                          {"CIEdgeWork", {{kInputRadiusKey, 7.56}}},
                          {"CIUnsharpMask", {{kInputRadiusKey, 21.6}, {kInputIntensityKey, 3}}},
                          {"CILineOverlay", {{"inputThreshold", 0}}}};
    for (const Case& c : cases) {
        const Image out = apply(c.name, frame, c.values);
        ASSERT_FALSE(out.isNull()) << c.name;
        Rendered r(out, {0, 0, 96, 54}, 4);
        for (int y = 0; y < 54; ++y)
            for (int x = 0; x < 96; ++x) {
                const Color p = r.at(x, y);
                ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) &&
                            std::isfinite(p.a))
                    << c.name << " " << x << "," << y;
                // Averages and maxima of an opaque frame stay exactly opaque.
                const std::string name = c.name;
                if (name != "CIEdgeWork" && name != "CILineOverlay") {
                    ASSERT_EQ(p.a, 1.0f) << c.name << " " << x << "," << y;
                }
                if (name != "CIUnsharpMask") {
                    ASSERT_GE(p.a, -1e-5f) << c.name;
                    ASSERT_LE(p.a, 1 + 1e-5f) << c.name;
                    ASSERT_LE(p.g, p.a + 1e-5f) << c.name;
                }
            }
    }
}

}  // namespace

namespace {

// Parameters that are not numbers make no image rather than a broken one.
TEST(BlurFamily, NotANumberMakesNoImage) {
    const Image in = testsupport::solid({0, 0, 4, 4}, testsupport::grey(0.5f));
    const std::pair<const char*, const char*> cases[] = {
        {"CIGaussianBlur", kInputRadiusKey}, {"CIMotionBlur", kInputAngleKey},
        {"CIZoomBlur", "inputAmount"},       {"CIMorphologyMaximum", kInputRadiusKey},
        {"CIBloom", kInputIntensityKey},     {"CIGloom", kInputRadiusKey},
        {"CIUnsharpMask", kInputRadiusKey},  {"CIEdgeWork", kInputRadiusKey},
        {"CILineOverlay", "inputContrast"}};
    for (const auto& [name, key] : cases) {
        EXPECT_FALSE(apply(name, in).isNull()) << name;
        EXPECT_TRUE(apply(name, in, {{key, std::nan("")}}).isNull()) << name << " " << key;
    }
}

}  // namespace

namespace {

// Rendering in tiles gives the pixels of rendering at once: every filter asks its input for all
// it reads, wherever the rectangle lies.
TEST(BlurFamily, TilesMatchTheWhole) {
    const Image frame = testsupport::makeImage({0, 0, 48, 40}, [](int x, int y) {
                            const float v = float((x * 7 + y * 13) % 17) / 16;
                            return Color{v, float(x) / 47, float(y) / 39, 1};
                        }).clampedToExtent();
    struct Case {
        const char* name;
        std::initializer_list<std::pair<const char*, double>> values;
    };
    const Case cases[] = {{"CIGaussianBlur", {{kInputRadiusKey, 2.0}}},
                          {"CIGaussianBlur", {{kInputRadiusKey, 20.0}}},
                          {"CIMotionBlur", {{kInputRadiusKey, 20.0}, {kInputAngleKey, 0.0}}},
                          {"CIMotionBlur", {{kInputRadiusKey, 20.0}, {kInputAngleKey, M_PI / 2}}},
                          {"CIMotionBlur", {{kInputRadiusKey, 20.0}, {kInputAngleKey, M_PI / 4}}},
                          {"CIMotionBlur", {{kInputRadiusKey, 20.0}, {kInputAngleKey, 0.4}}},
                          {"CIMotionBlur", {{kInputRadiusKey, 20.0}, {kInputAngleKey, -1.9}}},
                          {"CIMorphologyMaximum", {{kInputRadiusKey, 3.0}}},
                          {"CIMorphologyMaximum", {{kInputRadiusKey, 9.0}}},
                          {"CIBloom", {{kInputRadiusKey, 12.0}}},
                          {"CIUnsharpMask", {{kInputRadiusKey, 3.0}}},
                          {"CIZoomBlur", {{"inputAmount", 30.0}}},
                          {"CIZoomBlur", {{"inputAmount", -30.0}}},
                          {"CIEdgeWork", {{kInputRadiusKey, 2.0}}},
                          {"CILineOverlay", {{"inputThreshold", 0.0}}}};
    const IRect whole{0, 0, 48, 40};
    for (const Case& c : cases) {
        auto f = Filter::make(c.name);
        f->setValue(kInputImageKey, frame);
        f->setValue(kInputCenterKey, Vector(20, 17));
        for (const auto& [k, v] : c.values) f->setValue(k, v);
        const Image out = f->outputImage();
        Rendered all(out, whole);
        for (const IRect tile : {IRect{0, 0, 17, 13}, IRect{17, 0, 31, 13}, IRect{0, 13, 29, 27},
                                 IRect{29, 13, 19, 27}}) {
            Rendered part(out, tile);
            for (int y = tile.y; y < tile.maxY(); ++y)
                for (int x = tile.x; x < tile.maxX(); ++x) {
                    const Color a = all.at(x, y), b = part.at(x, y);
                    ASSERT_NEAR(a.r, b.r, 1e-5) << c.name << " " << x << "," << y;
                    ASSERT_NEAR(a.g, b.g, 1e-5) << c.name << " " << x << "," << y;
                    ASSERT_NEAR(a.a, b.a, 1e-5) << c.name << " " << x << "," << y;
                }
        }
    }
}

}  // namespace
