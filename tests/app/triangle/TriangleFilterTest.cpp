// The triangle pixellation filter: inputs, attributes, its constructor object and registration,
// and what its kernel does to a small image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "ImagingTestSupport.h"
#include "CustomFiltersVendor.h"
#ifdef QV_HAVE_PROCESSING
#include "ApplyFilter.h"
#endif
#include "TriangleFilter.h"
#include "imaging/Context.h"

namespace qv {
namespace {

using namespace imaging;

// The angle passed to the kernel as its last argument, as the flat kernel below reads it back from
// alpha, and by which triangleAt rotates its lattice.
constexpr double kAngle = 0.6283185307179586;

// The tests below expect red to be x/w and green y/h at pixel x,y, blue the 0.5 given here and
// alpha 1.
Image ramp(int w, int h) { return testsupport::ramp(w, h, 0.5f); }

// Returns the nested dictionary under key. When the key is absent or holds no dictionary, it
// records a non-fatal failure and returns a static empty one, so the caller's later lookups fail
// as missing keys instead of dereferencing null.
const Attributes& dict(const Attributes& a, const std::string& key) {
    static const Attributes kEmpty;
    const auto it = a.find(key);
    if (it == a.end() || !it->second.dictionary()) {
        ADD_FAILURE() << "no dictionary " << key;
        return kEmpty;
    }
    return *it->second.dictionary();
}

// Returns the alternative T held under key. An absent key or another alternative records a
// non-fatal failure and yields a value-initialised T, so an int64 15 does not pass as get<double>.
template <class T>
T get(const Attributes& a, const std::string& key) {
    const auto it = a.find(key);
    if (it == a.end()) {
        ADD_FAILURE() << "missing " << key;
        return {};
    }
    const T* v = std::get_if<T>(&it->second.value);
    if (!v) {
        ADD_FAILURE() << key << " has another type";
        return {};
    }
    return *v;
}

// The radius is held as a double whatever numeric type is set. setDefaults touches only the
// radius, and an empty Value clears the image.
TEST(TriangleFilter, InputsAndDefaults) {
    TriangleFilter f;
    EXPECT_EQ(f.name(), "TriangleFilter");
    EXPECT_TRUE(f.inputImage().isNull());
    ASSERT_TRUE(std::holds_alternative<double>(f.value(kInputRadiusKey)));
    EXPECT_EQ(std::get<double>(f.value(kInputRadiusKey)), 15.0);

    const Image img = ramp(4, 4);
    f.setValue(kInputImageKey, img);
    // 40.5 is exact in float, so the double comparison holds exactly.
    f.setValue(kInputRadiusKey, 40.5f);  // the parameter table sets floats
    EXPECT_EQ(std::get<double>(f.value(kInputRadiusKey)), 40.5);
    f.setValue(kInputRadiusKey, std::int64_t(7));
    EXPECT_EQ(f.inputRadius(), 7.0);
    f.setDefaults();
    EXPECT_EQ(f.inputRadius(), 15.0);
    EXPECT_EQ(f.inputImage().node(), img.node());
    f.setValue(kInputImageKey, Value{});
    EXPECT_TRUE(f.inputImage().isNull());
}

TEST(TriangleFilter, AttributesAsDeclared) {
    // Three top-level entries: the display name and one dictionary per input.
    const Attributes a = TriangleFilter().attributes();
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(get<std::string>(a, kAttributeFilterDisplayName), "Kuwahara Filter");

    const Attributes& image = dict(a, kInputImageKey);
    EXPECT_EQ(image.size(), 4u);
    EXPECT_EQ(get<std::int64_t>(image, kAttributeIdentity), 0);
    EXPECT_EQ(get<std::string>(image, kAttributeClass), "CIImage");
    EXPECT_EQ(get<std::string>(image, kAttributeDisplayName), "Image");
    EXPECT_EQ(get<std::string>(image, kAttributeType), kAttributeTypeImage);

    const Attributes& radius = dict(a, kInputRadiusKey);
    // The numbers here are int64 (default 15, slider 0 to 300), although value() hands the radius
    // back as a double.
    EXPECT_EQ(radius.size(), 8u);
    EXPECT_EQ(get<std::int64_t>(radius, kAttributeIdentity), 0);
    EXPECT_EQ(get<std::string>(radius, kAttributeClass), "NSNumber");
    EXPECT_EQ(get<std::int64_t>(radius, kAttributeDefault), 15);
    EXPECT_EQ(get<std::string>(radius, kAttributeDisplayName), "Radius");
    EXPECT_EQ(get<std::int64_t>(radius, kAttributeMin), 0);
    EXPECT_EQ(get<std::int64_t>(radius, kAttributeSliderMin), 0);
    EXPECT_EQ(get<std::int64_t>(radius, kAttributeSliderMax), 300);
    EXPECT_EQ(get<std::string>(radius, kAttributeType), kAttributeTypeScalar);
}

// Matching is exact: case, a trailing space, another filter's name and the empty string all give
// nothing.
TEST(TriangleFilter, ConstructorGivesTheFilterOnlyForItsExactName) {
    CustomFiltersVendor vendor;
    auto f = vendor.filterWithName("TriangleFilter");
    ASSERT_TRUE(f);
    EXPECT_NE(dynamic_cast<TriangleFilter*>(f.get()), nullptr);
    EXPECT_NE(vendor.filterWithName("TriangleFilter").get(), f.get());  // a new one each time
    for (const char* other :
         {"trianglefilter", "TRIANGLEFILTER", "TriangleFilter ", "CIPixellate", ""})
        EXPECT_FALSE(vendor.filterWithName(other)) << other;
}

// The first check only holds if no earlier test in the process registered. Under gtest's default
// order of definition this test runs before RegisteredFilterServesTheFilterTable, which registers
// too.
TEST(TriangleFilter, RegistrationMakesTheNameKnownOnceEvenWhenRepeated) {
    EXPECT_FALSE(Filter::make("TriangleFilter"));
    CustomFiltersVendor::registerFilters();
    CustomFiltersVendor::registerFilters();
    auto f = Filter::make("TriangleFilter");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name(), "TriangleFilter");
    EXPECT_EQ(std::get<double>(f->value(kInputRadiusKey)), 15.0);
    EXPECT_EQ(get<std::vector<std::string>>(classAttributes("TriangleFilter"),
                                            kAttributeFilterCategories),
              std::vector<std::string>{"Custom Filters"});
    const auto names = filterNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "TriangleFilter"), 1);
    EXPECT_FALSE(Filter::make("trianglefilter"));
}

// An unclamped 8x8 input gives an output of the same finite extent, unlike the clamped inputs used
// later.
TEST(TriangleFilter, NoOutputWithoutAnInputImage) {
    TriangleFilter f;
    EXPECT_TRUE(f.outputImage().isNull());
    f.setValue(kInputRadiusKey, 30.0);
    EXPECT_TRUE(f.outputImage().isNull());
    f.setValue(kInputImageKey, ramp(8, 8));
    const Image out = f.outputImage();
    ASSERT_FALSE(out.isNull());
    EXPECT_EQ(out.extent(), (Rect{0, 0, 8, 8}));
}

// Points QV_RESOURCE_DIR at an empty folder named after the process id, so concurrent runs do not
// share kernel files. TearDown unsets the variable before removing the folder.
class TriangleFilterResources : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("qv-triangle-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::setenv("QV_RESOURCE_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QV_RESOURCE_DIR");
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

// One filter object is used throughout, so each outputImage call sees the file as last written
// rather than what it found first.
TEST_F(TriangleFilterResources, MissingOrBrokenKernelGivesNoOutput) {
    TriangleFilter f;
    f.setValue(kInputImageKey, ramp(8, 8));
    EXPECT_TRUE(f.outputImage().isNull());  // missing
    const auto write = [&](const std::string& text) {
        std::ofstream(dir_ / "TriangularPixellate.cikernel") << text;
    };
    // Unbalanced parentheses, so this does not compile.
    write("kernel vec4 broken(sampler image { return vec4(1.0); }");
    EXPECT_TRUE(f.outputImage().isNull());
    // Compiles, but takes other arguments than the filter passes.
    write("kernel vec4 other(sampler image, float r) { return vec4(r); }");
    EXPECT_TRUE(f.outputImage().isNull());
    // Has the argument list the filter passes: a sampler, a vec2 and two floats. It returns the
    // last argument in every channel.
    write("kernel vec4 flat(sampler image, vec2 c, float r, float a) { return vec4(a); }");
    const Image out = f.outputImage();
    ASSERT_FALSE(out.isNull());
    // A 1x1 render yields pixel 0,0, and channel 3 is alpha.
    const PixelBuffer px = Context(1).renderFloat(out, IRect{0, 0, 1, 1});
    EXPECT_FLOAT_EQ(px.at(0, 0)[3], float(kAngle));
}

// Which triangle a point lies in, computed independently of the kernel; nothing when the point is
// so near an edge that rounding could put it on either side.
struct Triangle {
    // i and j index the lattice cell, and upper is 0 for the lower and 1 for the upper half. The
    // ordering lets Triangle key a map.
    long i, j;
    int upper;
    bool operator<(const Triangle& o) const {
        return std::tie(i, j, upper) < std::tie(o.i, o.j, o.upper);
    }
};

// Rotates the point by minus kAngle and scales by side, then takes skew coordinates a and b along
// axes 60 degrees apart. The diagonal fa+fb=1 splits each cell into two triangles, and the
// centroid is converted back and rotated by plus kAngle into cx and cy. Example: q=(0.5,0.25)
// gives b=0.2887 and a=0.3557, a sum of 0.644, so the lower triangle; its centroid at (1/3,1/3)
// maps to u=0.5*side and v=0.2887*side. cx and cy are written only when a triangle is returned.
std::optional<Triangle> triangleAt(double px, double py, double side, double& cx, double& cy) {
    const double c = std::cos(kAngle), s = std::sin(kAngle);
    const double qx = (px * c + py * s) / side, qy = (-px * s + py * c) / side;
    const double b = qy * 2 / std::sqrt(3.0), a = qx - 0.5 * b;
    const double i = std::floor(a), j = std::floor(b), fa = a - i, fb = b - j;
    // In cell units, so the margin grows with side. A point at a vertex such as the origin has
    // fa=0 and is skipped.
    const double eps = 0.02;
    if (fa < eps || fa > 1 - eps || fb < eps || fb > 1 - eps || std::fabs(fa + fb - 1) < eps)
        return std::nullopt;
    const int upper = fa + fb > 1 ? 1 : 0;
    // Lower centroid (1/3,1/3), upper (2/3,2/3) inside the cell.
    const double ca = i + (1 + upper) / 3.0, cb = j + (1 + upper) / 3.0;
    const double u = (ca + 0.5 * cb) * side, v = cb * std::sqrt(3.0) / 2 * side;
    cx = u * c - v * s;
    cy = u * s + v * c;
    return Triangle{long(i), long(j), upper};
}

// Every pixel centre not near an edge is grouped by triangle. All pixels of a triangle must match
// exactly, and the first seen must equal the ramp at the centroid.
TEST(TriangleFilter, EveryTriangleIsOneColourFromTheImageAndNeighboursDiffer) {
    const int w = 96, h = 64;
    const double radius = 14;
    TriangleFilter f;
    f.setValue(kInputImageKey, ramp(w, h).clampedToExtent());  // as the parameter table passes it
    f.setValue(kInputRadiusKey, radius);
    const Image out = f.outputImage();
    ASSERT_FALSE(out.isNull());
    EXPECT_TRUE(out.extent().isInfinite());
    const PixelBuffer px = Context(2).renderFloat(out, IRect{0, 0, w, h});

    struct Seen {
        std::array<float, 4> colour;
        bool centroidInside;
    };
    std::map<Triangle, Seen> seen;
    int checked = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double cx, cy;
            const auto t = triangleAt(x + 0.5, y + 0.5, radius, cx, cy);
            if (!t) continue;
            const float* p = px.at(x, y);
            const std::array<float, 4> colour{p[0], p[1], p[2], p[3]};
            // True when the centroid lies between the outer pixel centres, so no clamping affects
            // its colour.
            const bool inside = cx > 0.5 && cx < w - 0.5 && cy > 0.5 && cy < h - 0.5;
            // A repeated triangle returns the existing entry with fresh false.
            auto [it, fresh] = seen.emplace(*t, Seen{colour, inside});
            if (!fresh) {
                // ASSERT ends the whole test at the first mismatching pixel, which avoids
                // thousands of repeated failures.
                ASSERT_EQ(it->second.colour, colour) << "pixel " << x << "," << y;
                continue;
            }
            // The image at the centroid, held at the edge pixels outside the frame.
            const double rx = std::clamp(cx - 0.5, 0.0, double(w - 1)) / w;
            const double gy = std::clamp(cy - 0.5, 0.0, double(h - 1)) / h;
            EXPECT_NEAR(colour[0], rx, 1e-4) << x << "," << y;
            EXPECT_NEAR(colour[1], gy, 1e-4) << x << "," << y;
            EXPECT_FLOAT_EQ(colour[2], 0.5f);
            EXPECT_FLOAT_EQ(colour[3], 1.0f);
            ++checked;
        }
    }
    // Triangles across each edge of a lower triangle, where both take their colour from inside
    // the frame (beyond a corner the held edge pixels are alike).
    int neighbours = 0;
    // A lower triangle (i,j,0) shares its diagonal with (i,j,1), its edge along the b axis with
    // (i-1,j,1) and its edge along the a axis with (i,j-1,1).
    for (const auto& [t, a] : seen) {
        if (t.upper || !a.centroidInside) continue;
        for (Triangle n :
             {Triangle{t.i, t.j, 1}, Triangle{t.i - 1, t.j, 1}, Triangle{t.i, t.j - 1, 1}}) {
            const auto it = seen.find(n);
            if (it == seen.end() || !it->second.centroidInside) continue;
            ++neighbours;
            // Adjacent centroids lie side/sqrt(3), about 8.08 pixels, apart, so the sum changes by
            // at least about 8.08/96=0.084, well above 0.02.
            const float d = std::fabs(it->second.colour[0] - a.colour[0]) +
                            std::fabs(it->second.colour[1] - a.colour[1]);
            EXPECT_GT(d, 0.02f) << t.i << "," << t.j;
        }
    }
    // These floors ensure the checks above actually ran on enough triangles.
    EXPECT_GT(checked, 20);
    EXPECT_GT(neighbours, 10);
}

TEST(TriangleFilter, UniformImageStaysUniform) {
    // A uniform frame, clamped, so triangles whose centroids fall outside still sample the same
    // colour.
    auto buffer = std::make_shared<PixelBuffer>(IRect{0, 0, 40, 30});
    buffer->view().fill({0.2f, 0.4f, 0.6f, 1.0f});
    TriangleFilter f;
    f.setValue(kInputImageKey, Image::fromPixels(buffer).clampedToExtent());
    f.setValue(kInputRadiusKey, 9.0);
    const PixelBuffer px = Context(1).renderFloat(f.outputImage(), IRect{0, 0, 40, 30});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const float* p = px.at(x, y);
            ASSERT_NEAR(p[0], 0.2f, 1e-6) << x << "," << y;
            ASSERT_NEAR(p[2], 0.6f, 1e-6) << x << "," << y;
        }
}

#ifdef QV_HAVE_PROCESSING
// Once registered, the filter table's path makes the triangle filter like any built-in one.
TEST(TriangleFilter, RegisteredFilterServesTheFilterTable) {
    // Repeating registration is harmless, as the registration test shows.
    CustomFiltersVendor::registerFilters();
    const Image frame = ramp(96, 64);
    const Image viaTable = applyFilter(frame, FilterType::triangle, 1.0f, 96, 64);
    ASSERT_FALSE(viaTable.isNull());
    TriangleFilter direct;
    direct.setValue(kInputImageKey, frame.clampedToExtent());
    // 64*1.0*0.2=12.8, the frame height times the strength times 0.2. The per-channel ASSERT_EQ
    // needs the table's path to pass exactly this radius and the clamped frame.
    direct.setValue(kInputRadiusKey, 64 * 1.0f * 0.2f);
    Context context(2);
    const IRect r{0, 0, 96, 64};
    const PixelBuffer a = context.renderFloat(viaTable, r);
    const PixelBuffer b = context.renderFloat(direct.outputImage(), r);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(a.at(x, y)[c], b.at(x, y)[c]) << x << "," << y;
}
#endif

}  // namespace
}  // namespace qv
