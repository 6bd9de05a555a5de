// Crystallize and pointillize on a position-coded image: every sampled colour tells where it was
// sampled, so the seeds can be read back from the output and checked.
#include <map>

#include "StylizeTestKit.h"

using namespace imaging;
using stylizetest::apply;
using stylizetest::maxDifference;
using testsupport::Rendered;

namespace {

constexpr float kCode = 64.0f;
const IRect kInput{-150, -150, 500, 460};

// Red and green hold the pixel's position: a bilinear sample at (px, py) reads
// ((px - 0.5) / 64, (py - 0.5) / 64).
Image positionCoded() {
    return testsupport::makeImage(kInput, [](int x, int y) {
        return Color{float(x) / kCode, float(y) / kCode, 0.5f, 1};
    });
}

Point decode(Color c) {
    return {c.r * kCode + 0.5, c.g * kCode + 0.5};
}

struct Seeds {
    std::vector<Point> points;
    std::map<std::pair<long long, long long>, int> index;  // by position in 1/1000 px
    int find(Color c) const {
        const Point p = decode(c);
        const auto it = index.find({std::llround(p.x * 1000), std::llround(p.y * 1000)});
        return it == index.end() ? -1 : it->second;
    }
};

// The distinct sample positions in a rendered area, one per flat-coloured cell.
Seeds seedsOf(const Rendered& r) {
    Seeds s;
    for (int y = r.rect().y; y < r.rect().maxY(); ++y)
        for (int x = r.rect().x; x < r.rect().maxX(); ++x) {
            const Point p = decode(r.at(x, y));
            const auto key = std::pair{std::llround(p.x * 1000), std::llround(p.y * 1000)};
            if (s.index.emplace(key, int(s.points.size())).second) s.points.push_back(p);
        }
    return s;
}

double distance2(Point a, double x, double y) {
    return (a.x - x) * (a.x - x) + (a.y - y) * (a.y - y);
}

using stylizetest::Values;

Values crystalValues(double radius, Point centre) {
    return {{kInputRadiusKey, radius}, {kInputCenterKey, Vector(centre.x, centre.y)}};
}

struct CrystalCase {
    double radius;
    Point centre;
    double cellSize;  // 2 round(r / 2)
    Point rounded;    // the centre on whole pixels
};

const CrystalCase kCrystalCases[] = {
    {20, {100.4, 79.6}, 20, {100, 80}},
    {21, {37.5, 50.2}, 22, {38, 50}},  // halves round away from zero
    {9.2, {0, 0}, 10, {0, 0}},
    {20.9, {10, -3.5}, 20, {10, -4}},
    {70, {100, 80}, 70, {100, 80}},  // cells wider than the loops' 64-pixel pieces
};

}  // namespace

TEST(Crystallize, OneFlatColourPerVoronoiCellOfJitteredSeeds) {
    const IRect area{0, 0, 200, 160};
    for (const auto& c : kCrystalCases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius));
        const Image out =
            apply("CICrystallize", positionCoded(), crystalValues(c.radius, c.centre));
        Rendered r(out, area);
        const Seeds seeds = seedsOf(r);
        const double d = c.cellSize;

        // Each seed sits within 0.325 d of its own lattice point; no lattice cell has two.
        std::map<std::pair<long long, long long>, int> perCell;
        double largestOffset = 0;
        for (const Point& s : seeds.points) {
            const double i = std::round((s.x - c.rounded.x) / d),
                         j = std::round((s.y - c.rounded.y) / d);
            const double ox = s.x - (c.rounded.x + i * d), oy = s.y - (c.rounded.y + j * d);
            EXPECT_LE(std::abs(ox), 0.325 * d + 1e-3);
            EXPECT_LE(std::abs(oy), 0.325 * d + 1e-3);
            largestOffset = std::max({largestOffset, std::abs(ox), std::abs(oy)});
            const int inCell = ++perCell[{(long long)i, (long long)j}];
            EXPECT_EQ(inCell, 1) << "two seeds in one cell";
        }
        // Jittered, not a regular grid (that would be pixellate).
        EXPECT_GT(largestOffset, 0.2 * d);
        // Every lattice cell well inside the area shows up.
        for (double j = std::ceil((area.y + d - c.rounded.y) / d);
             c.rounded.y + j * d < area.maxY() - d; ++j)
            for (double i = std::ceil((area.x + d - c.rounded.x) / d);
                 c.rounded.x + i * d < area.maxX() - d; ++i)
                EXPECT_EQ(perCell.count(std::pair{(long long)i, (long long)j}), 1u)
                    << i << ", " << j;

        // Each pixel takes the colour of the nearest seed.
        int failures = 0;
        for (int y = area.y + int(d); y < area.maxY() - int(d) && failures < 5; ++y)
            for (int x = area.x + int(d); x < area.maxX() - int(d) && failures < 5; ++x) {
                const int own = seeds.find(r.at(x, y));
                ASSERT_GE(own, 0);
                const double ownD2 = distance2(seeds.points[own], x + 0.5, y + 0.5);
                for (const Point& s : seeds.points)
                    if (distance2(s, x + 0.5, y + 0.5) < ownD2 - 1e-2) {
                        ++failures;
                        ADD_FAILURE() << "pixel " << x << ", " << y << " is not in its seed's cell";
                        break;
                    }
            }
    }
}

TEST(Crystallize, PatternHoldsStillForAFixedCentreAndAcrossTiles) {
    const Image a = apply("CICrystallize", positionCoded(), crystalValues(20, {100, 80}));
    // Another filter, a centre that rounds to the same pixel, and a tile of the area.
    const Image b = apply("CICrystallize", positionCoded(), crystalValues(20, {100.3, 79.8}));
    const IRect area{0, 0, 120, 90}, tile{37, 21, 45, 33};
    Rendered ra(a, area), rb(b, tile);
    for (int y = tile.y; y < tile.maxY(); ++y)
        for (int x = tile.x; x < tile.maxX(); ++x)
            ASSERT_EQ(maxDifference(ra.at(x, y), rb.at(x, y)), 0.0f) << x << ", " << y;
    // Moving the centre by a whole pixel moves the pattern.
    const Image moved = apply("CICrystallize", positionCoded(), crystalValues(20, {101, 80}));
    Rendered rm(moved, area);
    int differing = 0;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            differing += maxDifference(ra.at(x, y), rm.at(x, y)) > 0;
    EXPECT_GT(differing, area.width * area.height / 2);
}

TEST(Crystallize, SeedsOutsideAFiniteImageGiveClearCells) {
    const Image in = testsupport::solid({0, 0, 40, 40}, {0.2f, 0.4f, 0.6f, 1});
    const Image out = apply("CICrystallize", in, crystalValues(20, {20, 20}));
    Rendered r(out, out.extent().roundOut());
    EXPECT_NEAR(r.at(20, 20).a, 1.0f, 1e-6);
    EXPECT_NEAR(r.at(20, 20).g, 0.4f, 1e-6);
    EXPECT_EQ(r.at(-29, -29).a, 0.0f);  // far corner of the band: its seed samples nothing
}

// Pointillize uses the same jittered grid as crystallize (both draw on one fixed noise), so the
// seeds read back from crystallize tell where every dot must be.
TEST(Pointillize, RoundDotsOfTheRadiusOnTheJitteredGrid) {
    const IRect area{0, 0, 160, 120};
    struct Case {
        double radius;
        Point centre;
    };
    for (const Case& c : {Case{20, {100, 80}}, Case{20.9, {10, -3}}, Case{3, {5, 5}},
                          Case{6.2, {0, 0}}, Case{70, {60, 50}}}) {
        SCOPED_TRACE("radius " + std::to_string(c.radius));
        const int pad = int(2 * c.radius) + 4;
        Rendered crystals(
            apply("CICrystallize", positionCoded(), crystalValues(c.radius, c.centre)),
            area.inset(-pad, -pad));
        const Seeds seeds = seedsOf(crystals);
        const Image out =
            apply("CIPointillize", positionCoded(), crystalValues(c.radius, c.centre));
        Rendered dots(out, area);
        // The same dots whatever part of the image is rendered.
        const IRect tile{37, 21, 45, 33};
        Rendered part(out, tile);
        for (int y = tile.y; y < tile.maxY(); ++y)
            for (int x = tile.x; x < tile.maxX(); ++x)
                ASSERT_LT(maxDifference(part.at(x, y), dots.at(x, y)), 1e-4f) << x << ", " << y;

        int notNearest = 0, gaps = 0, failures = 0;
        for (int y = area.y; y < area.maxY() && failures < 5; ++y)
            for (int x = area.x; x < area.maxX() && failures < 5; ++x) {
                const Color got = dots.at(x, y);
                int within = 0, inside = 0, nearest = -1, only = -1;
                double nearestD2 = 1e300;
                for (int k = 0; k < int(seeds.points.size()); ++k) {
                    const double d2 = distance2(seeds.points[k], x + 0.5, y + 0.5);
                    if (d2 < nearestD2) nearestD2 = d2, nearest = k;
                    if (d2 < (c.radius + 0.5) * (c.radius + 0.5)) ++within, only = k;
                    if (d2 < (c.radius - 0.5) * (c.radius - 0.5)) ++inside;
                }
                bool ok = true;
                if (within == 0) {
                    ok = got.a < 1e-4f;  // a gap between dots is clear
                    ++gaps;
                } else if (inside > 0) {
                    ok = std::abs(got.a - 1.0f) < 1e-5f;
                }
                if (within == 1 && inside == 1)
                    ok = ok && maxDifference(got, Color{float(seeds.points[only].x - 0.5) / kCode,
                                                        float(seeds.points[only].y - 0.5) / kCode,
                                                        0.5f, 1}) < 1e-5f;
                // A pixel showing one dot's colour lies on that dot.
                const int shown = std::abs(got.a - 1.0f) < 1e-6f ? seeds.find(got) : -1;
                if (shown >= 0) {
                    ok = ok && distance2(seeds.points[shown], x + 0.5, y + 0.5) <
                                   (c.radius + 0.5) * (c.radius + 0.5);
                    notNearest += shown != nearest;
                }
                if (!ok) {
                    ++failures;
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << within
                                  << " dots reach it, alpha " << got.a;
                }
            }
        // Overlaps go by the dots' order, not by distance: the edges stay round.
        EXPECT_GT(notNearest, 0);
        if (c.radius < 4) {
            EXPECT_GT(gaps, 0);
        }
    }
}
