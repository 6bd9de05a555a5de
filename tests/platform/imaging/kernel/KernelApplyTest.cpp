// Kernels applied to images: argument binding, regions of interest, extents, the cache, threads.
#include <gtest/gtest.h>

#include "ImagingTestSupport.h"
#include "imaging/Context.h"
#include "imaging/Kernel.h"

namespace imaging {
namespace {

// Judging by the checks below, the ramp's red is the column over the width and its green the row
// over the height, with alpha 1, so the shift tests can tell from red which input column was
// sampled.
Image ramp(int w, int h) { return testsupport::ramp(w, h, 0.0f); }

// Records a non-fatal failure with the diagnostic but still returns the result's value, so each
// caller follows with ASSERT_TRUE(kernel) to stop before using a kernel that failed to compile.
std::shared_ptr<const Kernel> compileOrFail(const std::string& text) {
    auto compiled = Kernel::compile(text);
    EXPECT_TRUE(compiled.ok()) << (compiled.error ? compiled.error->describe() : "");
    return compiled.value;
}

// Each output pixel takes the input pixel dx to its right, so the result at column x equals the
// input at column x + dx.
const char* kShift = R"(
kernel vec4 shift(sampler image, float dx) {
    return sample(image, samplerTransform(image, destCoord() + vec2(dx, 0.0)));
})";

TEST(KernelApply, ReadsWhatTheRegionOfInterestAsksFor) {
    auto kernel = compileOrFail(kShift);
    ASSERT_TRUE(kernel);
    const Image input = ramp(16, 4);
    std::vector<std::pair<int, Rect>> asked;
    // The callback logs which sampler and output rectangle it was asked about and answers with
    // that rectangle widened 3 to the right, the columns a shift of 3 reads beyond it.
    const RegionOfInterest roi = [&](int i, const Rect& r) {
        asked.emplace_back(i, r);
        return Rect{r.x, r.y, r.width + 3, r.height};
    };
    // The 3.0 binds to dx; the output extent is given explicitly as 8 by 4, half the input's
    // width.
    auto applied = kernel->apply(Rect{0, 0, 8, 4}, roi, {input, 3.0});
    ASSERT_TRUE(applied.ok()) << applied.error->describe();
    EXPECT_EQ(applied.value.extent(), (Rect{0, 0, 8, 4}));
    Context context(2);
    // Ten columns are rendered, two past the extent, so the inner loop after the first can check
    // what lies outside it. Column 7 reads input column 10, red 10/16.
    const PixelBuffer out = context.renderFloat(applied.value, IRect{0, 0, 10, 4});
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_FLOAT_EQ(out.at(x, y)[0], float(x + 3) / 16) << x << "," << y;
            EXPECT_FLOAT_EQ(out.at(x, y)[1], float(y) / 4);
            EXPECT_FLOAT_EQ(out.at(x, y)[3], 1);
        }
        // Outside the kernel's extent: clear.
        for (int x = 8; x < 10; ++x) EXPECT_EQ(out.at(x, y)[3], 0) << x;
    }
    // The callback runs once, for sampler 0, and is handed the 8-column extent rather than the
    // 10-column rectangle that was rendered.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, 0);
    EXPECT_EQ(asked[0].second, (Rect{0, 0, 8, 4}));
}

TEST(KernelApply, ReadsOutsideAFiniteInputAreClear) {
    auto kernel = compileOrFail(kShift);
    ASSERT_TRUE(kernel);
    // dx = -4 is passed as an integer: column x reads column x - 4, so columns 0 to 3 fall left of
    // the 8 by 2 input and come out clear, while column 5 reads column 1, red 1/8.
    auto applied = kernel->apply(Rect{0, 0, 8, 2}, nullptr, {ramp(8, 2), std::int64_t(-4)});
    ASSERT_TRUE(applied.ok());
    Context context(1);
    const PixelBuffer out = context.renderFloat(applied.value, IRect{0, 0, 8, 2});
    for (int x = 0; x < 8; ++x) {
        if (x < 4)
            EXPECT_EQ(out.at(x, 0)[3], 0) << x;
        else
            EXPECT_FLOAT_EQ(out.at(x, 0)[0], float(x - 4) / 8) << x;
    }
}

TEST(KernelApply, ArgumentsOfTheWrongNumberOrKindAreErrors) {
    auto kernel = compileOrFail(
        "kernel vec4 k(sampler image, vec2 c, float r, vec4 w) { return w * r + vec4(c, c); }");
    ASSERT_TRUE(kernel);
    const Image img = ramp(2, 2);
    struct Case {
        std::vector<Value> args;
        const char* message;
    };
    // Each case carries a fragment of the expected message; arguments are counted from 1 and
    // named, and a colour is refused where a vec4 is wanted.
    const std::vector<Case> cases = {
        {{img, Vector(0, 0), 1.0}, "takes 4 arguments, got 3"},
        {{img, Vector(0, 0), 1.0, Vector(1, 2, 3, 4), 5.0}, "takes 4 arguments, got 5"},
        {{2.0, Vector(0, 0), 1.0, Vector(1, 2, 3, 4)},
         "argument 1 ('image') of 'k' must be an image, got a number"},
        {{Image(), Vector(0, 0), 1.0, Vector(1, 2, 3, 4)}, "got an empty image"},
        {{img, Vector(1, 2, 3, 4), 1.0, Vector(1, 2, 3, 4)},
         "argument 2 ('c') of 'k' must be a vector of 2 values, got a vector of 4 values"},
        {{img, Vector(0, 0), img, Vector(1, 2, 3, 4)},
         "argument 3 ('r') of 'k' must be a number, got an image"},
        {{img, Vector(0, 0), 1.0, Color{1, 1, 1, 1}}, "must be a vector of 4 values, got a colour"},
        {{img, Vector(0, 0), Value{}, Vector(1, 2, 3, 4)}, "got nothing"},
    };
    for (const auto& c : cases) {
        auto applied = kernel->apply(img.extent(), nullptr, c.args);
        ASSERT_FALSE(applied.ok()) << c.message;
        // A refused apply yields a null image alongside its error.
        EXPECT_TRUE(applied.value.isNull());
        EXPECT_NE(applied.error->message.find(c.message), std::string::npos)
            << applied.error->message;
    }
    // Every number kind binds to a float, and a vector of the right size to a vec.
    for (Value r : {Value(2.0), Value(2.0f), Value(std::int64_t(2))}) {
        auto applied = kernel->apply(Rect{0, 0, 1, 1}, nullptr,
                                     {img, Vector(0.5, 0.25), r, Vector(0.1, 0.2, 0.3, 0.4)});
        ASSERT_TRUE(applied.ok());
        // vec4(c, c) is (0.5, 0.25, 0.5, 0.25); with r = 2 red is 0.1 * 2 + 0.5 = 0.7 and alpha
        // 0.4 * 2 + 0.25 = 1.05, so the float render does not clamp alpha to 1.
        const PixelBuffer out = Context(1).renderFloat(applied.value, IRect{0, 0, 1, 1});
        EXPECT_FLOAT_EQ(out.at(0, 0)[0], 0.7f);
        EXPECT_FLOAT_EQ(out.at(0, 0)[3], 1.05f);
    }
}

TEST(KernelApply, CompilesOnceForTheSameText) {
    auto a = Kernel::compile(kShift);
    auto b = Kernel::compile(std::string(kShift));
    ASSERT_TRUE(a.ok() && b.ok());
    // The same text given as a C string and as a std::string yields one and the same kernel
    // object.
    EXPECT_EQ(a.value.get(), b.value.get());
    EXPECT_EQ(a.value->name(), "shift");
    EXPECT_EQ(a.value->parameterKinds(), (std::vector<std::string>{"sampler", "float"}));
    auto broken = Kernel::compile("kernel vec4 k() {\n  return vec4(x);\n}");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error->describe(), "2:15: unknown name 'x'");
    EXPECT_EQ(Kernel::compile("kernel vec4 k() {\n  return vec4(x);\n}").error->describe(),
              "2:15: unknown name 'x'");
}

// Rows split over threads and spans split inside rows must not show in the result.
TEST(KernelApply, ResultDoesNotDependOnThreadsOrSpans) {
    // The kernel rotates by an angle growing with the distance from c, and every other band of 7
    // columns returns opaque blue instead, so neighbouring lanes take different branches.
    auto kernel = compileOrFail(R"(
        kernel vec4 swirl(sampler image, vec2 c) {
            vec2 d = destCoord() - c;
            float a = 0.02 * length(d);
            vec2 p = c + vec2(cos(a) * d.x - sin(a) * d.y, sin(a) * d.x + cos(a) * d.y);
            if (mod(floor(destCoord().x / 7.0), 2.0) < 1.0) return vec4(0.0, 0.0, 1.0, 1.0);
            return sample(image, p);
        })");
    ASSERT_TRUE(kernel);
    // clampedToExtent makes the input endless, which is why the applied result's extent is
    // infinite.
    const Image input = ramp(301, 97).clampedToExtent();
    // The swirl reads anywhere in the source, so its region of interest is all of it.
    const RegionOfInterest all = [](int, const Rect&) { return Rect{0, 0, 301, 97}; };
    auto applied = kernel->apply(input.extent(), all, {input, Vector(150, 48)});
    ASSERT_TRUE(applied.ok());
    EXPECT_TRUE(applied.value.extent().isInfinite());
    const IRect r{0, 0, 301, 97};
    // One thread against four must match bit for bit, hence ASSERT_EQ rather than a tolerance.
    const PixelBuffer one = Context(1).renderFloat(applied.value, r);
    const PixelBuffer many = Context(4).renderFloat(applied.value, r);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(one.at(x, y)[c], many.at(x, y)[c]) << x << "," << y;
    // A part rendered alone matches the same part of the whole.
    const PixelBuffer shifted = Context(2).renderFloat(applied.value, IRect{20, 10, 5, 5});
    // PixelBuffer::at takes frame coordinates: the 5 by 5 buffer starting at (20, 10) is read at
    // the same x and y as the whole frame.
    for (int y = 10; y < 15; ++y)
        for (int x = 20; x < 25; ++x)
            for (int c = 0; c < 4; ++c) ASSERT_EQ(one.at(x, y)[c], shifted.at(x, y)[c]);
}

}  // namespace
}  // namespace imaging
