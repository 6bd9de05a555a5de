// Square and hexagonal pixellation against scalar references on small synthetic images.
#include <cstring>
#include <map>

#include "StylizeTestKit.h"

using namespace imaging;
using stylizetest::apply;
using stylizetest::bilinear;
using stylizetest::maxDifference;
using stylizetest::noiseAt;
using stylizetest::PixelFn;
using stylizetest::Values;
using testsupport::Rendered;

namespace {

// Red rises with x, green with y, blue is noise: every sample position shows in the colour.
PixelFn rampNoise(int w, int h) {
    return [w, h](int x, int y) {
        return Color{float(x) / float(w - 1), float(y) / float(h - 1), noiseAt(x, y), 1};
    };
}

PixelFn clampedFn(const PixelFn& fn, const IRect& r) {
    return [fn, r](int x, int y) {
        return fn(std::clamp(x, r.x, r.maxX() - 1), std::clamp(y, r.y, r.maxY() - 1));
    };
}

// Renders `out` over `area` and over a tile inside it; both must match `expected` everywhere.
void expectEverywhere(const Image& out, const IRect& area,
                      const std::function<Color(int, int)>& expected, float tolerance) {
    const IRect tile{area.x + 3, area.y + 5, std::max(1, area.width / 2 - 1),
                     std::max(1, area.height / 2 - 2)};
    for (const IRect& r : {area, tile}) {
        Rendered rendered(out, r);
        int failures = 0;
        for (int y = r.y; y < r.maxY() && failures < 5; ++y)
            for (int x = r.x; x < r.maxX() && failures < 5; ++x) {
                const Color want = expected(x, y), got = rendered.at(x, y);
                if (maxDifference(want, got) > tolerance) {
                    ++failures;
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") got " << got.r << " "
                                  << got.g << " " << got.b << " " << got.a << ", want " << want.r
                                  << " " << want.g << " " << want.b << " " << want.a;
                }
            }
    }
}

// A pixellation case: the input's rectangle, whether the scale and centre are set (or left at
// their defaults, which the case repeats), and whether the input is clamped.
struct CellCase {
    const char* what;
    IRect input;
    bool setParameters;
    double scale;
    Point centre;
    bool clamped;

    PixelFn source() const {
        const PixelFn fn = rampNoise(input.width, input.height);
        return clamped ? clampedFn(fn, input) : fn;
    }
    // Where source() has pixels.
    IRect sourceRect() const { return clamped ? IRect{-1000, -1000, 2000, 2000} : input; }
    Image output(const char* filter) const {
        Image in = testsupport::makeImage(input, rampNoise(input.width, input.height));
        if (clamped) in = in.clampedToExtent();
        if (!setParameters) return apply(filter, in);
        return apply(filter, in,
                     {{kInputScaleKey, scale}, {kInputCenterKey, Vector(centre.x, centre.y)}});
    }
    // The extent, or a margin about the input when that is unbounded.
    IRect area(const Image& out, int margin) const {
        return clamped ? input.inset(-margin, -margin) : out.extent().roundOut();
    }
};

}  // namespace

TEST(Pixellate, EachCellIsOneBilinearSampleAtItsLatticePoint) {
    const CellCase cases[] = {
        {"centre on a pixel corner", {0, 0, 16, 16}, true, 8, {8, 8}, false},
        {"centre on a pixel centre", {0, 0, 16, 16}, true, 8, {8.5, 8.5}, false},
        {"defaults: s 8 about (150, 150)", {128, 131, 40, 36}, false, 8, {150, 150}, false},
        {"fractional scale and centre", {0, 0, 23, 19}, true, 5.5, {3.25, 10.7}, false},
        {"scale 1: 2 x 2 means", {0, 0, 9, 7}, true, 1, {0, 0}, false},
        {"one cell larger than the image", {0, 0, 16, 16}, true, 30, {8, 8}, false},
        {"sparse cells: each sample read alone", {0, 0, 400, 300}, true, 100, {200.5, 150}, false},
        {"clamped input: border cells stay opaque", {0, 0, 16, 16}, true, 8, {8, 8}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Image out = c.output("CIPixellate");
        const PixelFn source = c.source();
        const IRect sourceRect = c.sourceRect();
        auto expected = [&](int x, int y) {
            const double sx =
                c.centre.x + c.scale * std::floor((x + 0.5 - c.centre.x) / c.scale + 0.5);
            const double sy =
                c.centre.y + c.scale * std::floor((y + 0.5 - c.centre.y) / c.scale + 0.5);
            return bilinear(source, sourceRect, sx, sy);
        };
        expectEverywhere(out, c.area(out, 10), expected, 2e-6f);
    }
}

TEST(Pixellate, CellOfEightCentredAtEightCoversPixelsFourToEleven) {
    const Image in = testsupport::makeImage(
        {0, 0, 16, 16}, [](int x, int) { return testsupport::grey(float(x) / 15.0f); });
    const Image out =
        apply("CIPixellate", in, {{kInputScaleKey, 8.0}, {kInputCenterKey, Vector(8, 8)}});
    EXPECT_EQ(out.extent(), (Rect{-4, -4, 24, 24}));
    Rendered r(out, {-4, -4, 24, 24});
    for (int x = 4; x <= 11; ++x) EXPECT_NEAR(r.at(x, 6).r, 0.5f, 1e-6) << x;  // (7/15 + 8/15) / 2
    EXPECT_GT(maxDifference(r.at(3, 6), r.at(4, 6)), 0.01f);
    EXPECT_GT(maxDifference(r.at(12, 6), r.at(11, 6)), 0.01f);
    // The band outside samples half outside: half transparent.
    EXPECT_NEAR(r.at(-4, 6).a, 0.5f, 1e-6);
    EXPECT_NEAR(r.at(19, 6).a, 0.5f, 1e-6);
    EXPECT_NEAR(r.at(19, 6).r, 0.5f, 1e-6);  // premultiplied: pixel 15 (1.0) at weight 0.5
}

namespace {

// The hexagon (lattice point) nearest to p, by search over a wide neighbourhood.
std::pair<int, int> nearestHexagon(double px, double py, double s, Point c) {
    const double h = s * std::sqrt(3.0) / 2;
    const int j0 = int(std::floor((py - c.y) / h));
    std::pair<int, int> best{0, 0};
    double bestD2 = 1e300;
    for (int j = j0 - 2; j <= j0 + 3; ++j) {
        const double ox = c.x + ((j & 1) ? s / 2 : 0);
        const int i0 = int(std::floor((px - ox) / s));
        for (int i = i0 - 2; i <= i0 + 3; ++i) {
            const double dx = px - (ox + i * s), dy = py - (c.y + j * h);
            if (dx * dx + dy * dy < bestD2) bestD2 = dx * dx + dy * dy, best = {i, j};
        }
    }
    return best;
}

}  // namespace

TEST(HexagonalPixellate, EachHexagonIsTheMeanOfThePixelsItCovers) {
    const CellCase cases[] = {
        {"scale 10", {0, 0, 48, 40}, true, 10, {20.3, 17.1}, false},
        {"fractional scale", {0, 0, 37, 29}, true, 7.3, {3.1, 4.2}, false},
        {"defaults: s 8 about (150, 150)", {131, 133, 37, 33}, false, 8, {150, 150}, false},
        {"clamped input", {0, 0, 30, 26}, true, 9.2, {15.13, 12.2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Image out = c.output("CIHexagonalPixellate");
        const PixelFn source = c.source();
        const IRect area = c.area(out, 6);
        // Reference means over every pixel near the area, clear ones outside a finite input
        // included.
        std::map<std::pair<int, int>, std::array<double, 5>> sums;
        const int pad = int(c.scale) + 2;
        for (int y = area.y - pad; y < area.maxY() + pad; ++y)
            for (int x = area.x - pad; x < area.maxX() + pad; ++x) {
                const Color v = stylizetest::pixelOrClear(source, c.sourceRect(), x, y);
                auto& s = sums[nearestHexagon(x + 0.5, y + 0.5, c.scale, c.centre)];
                s[0] += v.r, s[1] += v.g, s[2] += v.b, s[3] += v.a, s[4] += 1;
            }
        auto expected = [&](int x, int y) {
            const auto& s = sums[nearestHexagon(x + 0.5, y + 0.5, c.scale, c.centre)];
            return Color{float(s[0] / s[4]), float(s[1] / s[4]), float(s[2] / s[4]),
                         float(s[3] / s[4])};
        };
        expectEverywhere(out, area, expected, 2e-5f);
    }
}

TEST(HexagonalPixellate, CellsArePointyTopHexagonsOfWidthScale) {
    // s = 20 about a pixel centre: flat sides 10 px left and right of the centre, vertices 11.55 px
    // above and below, the upper-right flat side facing 60 degrees.
    const IRect r{0, 0, 101, 101};
    const Image in = testsupport::makeImage(r, [](int x, int y) {
        return Color{noiseAt(x, y), noiseAt(y, x), 0.5f, 1};
    });
    const Image out = apply("CIHexagonalPixellate", in,
                            {{kInputScaleKey, 20.0}, {kInputCenterKey, Vector(50.5, 50.5)}});
    Rendered rendered(out, r);
    const Color centre = rendered.at(50, 50);
    struct Probe {
        int dx, dy;
        bool inside;
    };
    const Probe probes[] = {{9, 0, true},  {11, 0, false}, {-9, 0, true},  {-11, 0, false},
                            {0, 11, true}, {0, 12, false}, {0, -11, true}, {0, -12, false},
                            {5, 8, true},  {5, 10, false}, {-5, -8, true}, {-5, -10, false}};
    for (const auto& p : probes) {
        const bool same = maxDifference(rendered.at(50 + p.dx, 50 + p.dy), centre) < 1e-6f;
        EXPECT_EQ(same, p.inside) << p.dx << ", " << p.dy;
    }
    // Neighbouring rows sit s * sqrt(3) / 2 apart and half a cell across.
    EXPECT_GT(maxDifference(rendered.at(60, 67), rendered.at(50, 50)), 1e-4f);
    EXPECT_LT(maxDifference(rendered.at(60, 67), rendered.at(61, 68)), 1e-6f);
}

TEST(HexagonalPixellate, HugeCellsOnAClampedFrameTakeTheColourAtTheirCentre) {
    const Image in = testsupport::makeImage({0, 0, 32, 32}, [](int x, int y) {
                         return Color{float(x) / 31, float(y) / 31, 0.25f, 1};
                     }).clampedToExtent();
    const Image out = apply("CIHexagonalPixellate", in,
                            {{kInputScaleKey, 1e9}, {kInputCenterKey, Vector(16, 16)}});
    Rendered r(out, {0, 0, 32, 32});
    for (const auto& [x, y] : {std::pair{0, 0}, {31, 31}, {12, 20}}) {
        EXPECT_NEAR(r.at(x, y).r, 15.5f / 31, 1e-5);
        EXPECT_NEAR(r.at(x, y).g, 15.5f / 31, 1e-5);
        EXPECT_NEAR(r.at(x, y).a, 1.0f, 1e-6);
    }
}

// A frame's own bitmap is sampled in place, clamped or not, without the frame being rendered: the
// cells must be the bits that sampling the decoded frame gives, at the edges and for translucent
// pixels too.
TEST(Pixellate, CellsReadFromABitmapInPlaceAreTheBitsOfItsDecodedPixels) {
    auto bitmap = std::make_shared<Bitmap>(53, 37);
    for (int y = 0; y < bitmap->height; ++y)
        for (int x = 0; x < bitmap->width; ++x) {
            std::uint8_t* p = bitmap->at(x, y);
            const std::uint8_t a = x > 40 && y < 9 ? 120 : 255;
            p[0] = std::uint8_t(x * 5), p[1] = std::uint8_t(y * 7);
            p[2] = std::uint8_t(std::min<int>(a, int(noiseAt(x, y) * 256))), p[3] = a;
        }
    const Image inPlace = Image::fromBitmap(bitmap);
    const IRect area{0, 0, bitmap->width, bitmap->height};
    const Image decoded = Image::fromPixels(
        std::make_shared<PixelBuffer>(Context(1).renderFloat(inPlace, area)));
    struct Case {
        const char* filter;
        double scale;
        Vector centre;
    };
    // Cells straddling the edges sample beyond them; the largest ones reach past the frame.
    const Case cases[] = {{"CIPixellate", 1.5, Vector(0.3, 0.7)},
                          {"CIPixellate", 8, Vector(26.5, 18.5)},
                          {"CIPixellate", 31, Vector(-4, 50)},
                          {"CICrystallize", 6, Vector(10, 10)}};
    const IRect wider{-20, -20, area.width + 40, area.height + 40};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + std::to_string(c.scale));
        const bool squares = c.filter == std::string("CIPixellate");
        const std::string key = squares ? kInputScaleKey : kInputRadiusKey;
        const Values values{{key, c.scale}, {kInputCenterKey, c.centre}};
        // As it is, and clamped to its extent as frames are filtered.
        for (const bool clamped : {false, true}) {
            SCOPED_TRACE(clamped ? "clamped" : "as it is");
            const auto input = [&](const Image& i) { return clamped ? i.clampedToExtent() : i; };
            Rendered want(apply(c.filter, input(decoded), values), wider);
            Rendered got(apply(c.filter, input(inPlace), values), wider);
            for (int y = wider.y; y < wider.maxY(); ++y)
                for (int x = wider.x; x < wider.maxX(); ++x) {
                    const Color w = want.at(x, y), g = got.at(x, y);
                    ASSERT_EQ(std::memcmp(&w, &g, sizeof w), 0) << x << "," << y;
                }
        }
    }
}
