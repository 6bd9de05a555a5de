// The kernel language's semantics and its compile errors, run on the span evaluator directly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <variant>

#include "KernelEvaluator.h"
#include "KernelProgram.h"

namespace imaging::kernel {
namespace {

using Rgba = std::array<float, 4>;

// 2 x 2 image: (0,0) red, (1,0) green, (0,1) blue, (1,1) half-transparent white.
const float kPixels[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 0.5f};

std::string wrap(const std::string& body) {
    return "kernel vec4 t(sampler image, float u, vec2 v, vec4 w) {\n" + body + "\n}";
}

// On a diagnostic it records a non-fatal failure with the text and line:column and returns a
// default Program, whose empty body tells runAt to skip evaluation.
Program compileOrFail(const std::string& text) {
    auto compiled = compileProgram(text);
    if (auto* d = std::get_if<Diagnostic>(&compiled)) {
        ADD_FAILURE() << text << "\n" << d->line << ":" << d->column << ": " << d->message;
        return {};
    }
    return std::get<Program>(std::move(compiled));
}

// Evaluates `count` pixels of row y from column x0 with u = 2, v = (3, 4), w = (.1, .2, .3, .4).
std::vector<float> runRow(const Program& program, int x0, int y, int count) {
    // The sampler covers kPixels at 8 floats per row (two RGBA pixels), with an extent of x, y,
    // width, height = 0, 0, 2, 2, as samplerExtent reports, and a clip running from -0.5 to 2.5 on
    // both axes.
    SamplerInput s;
    s.data = kPixels;
    s.stride = 8;
    s.width = s.height = 2;
    s.extent[2] = s.extent[3] = 2;
    s.clip[0] = s.clip[1] = -0.5f;
    s.clip[2] = s.clip[3] = 2.5f;
    // Arguments go in parameter order as one float per slot; the sampler's own entry is empty and
    // its pixels arrive through the separate sampler list.
    Evaluator evaluator(program, {{}, {2}, {3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}}, {s});
    // Prefilled with -99 so a pixel the evaluator never writes shows up as a wrong value.
    std::vector<float> out(std::size_t(count) * 4, -99.0f);
    evaluator.run(x0, y, count, out.data());
    return out;
}

// A compile failure returns NaN in every component, which makes each EXPECT_NEAR in expectCases
// fail as well. At the default pixel (0, 0), destCoord() is (0.5, 0.5).
Rgba runAt(const std::string& body, int x = 0, int y = 0) {
    const Program program = compileOrFail(wrap(body));
    if (program.body.empty()) return {NAN, NAN, NAN, NAN};
    const auto out = runRow(program, x, y, 1);
    return {out[0], out[1], out[2], out[3]};
}

struct Case {
    const char* body;
    Rgba expected;
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Each component is compared within an absolute 1e-5, naming the body and component on a
        // mismatch.
        const Rgba got = runAt(c.body);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-5f) << c.body << " component " << i;
    }
}

TEST(KernelLanguage, ArithmeticAndSwizzles) {
    // The compound case worked through: a = (3, 4), += 1 gives (4, 5), *= (2, 0.5) gives (8, 2.5),
    // a.y -= 1 gives (8, 1.5), /= 2 gives (4, 0.75). The swap case shows that t.yx is read in full
    // before t.xy is written.
    expectCases({
        {"return vec4(1.0 + 2.0 * 3.0, (1.0 + 2.0) * 3.0, 7.0 / 2.0, -u);", {7, 9, 3.5f, -2}},
        {"return vec4(u - 1.0 - 1.0, u * u / 4.0, -(-u), +u);", {0, 1, 2, 2}},
        {"return w.wzyx;", {0.4f, 0.3f, 0.2f, 0.1f}},
        {"return vec4(v.yx, w.rg);", {4, 3, 0.1f, 0.2f}},
        {"return vec4(w.stp, v.y);", {0.1f, 0.2f, 0.3f, 4}},
        {"return vec4(v.xxy, 1.0);", {3, 3, 4, 1}},
        {"vec4 t = w; t.xz = v; return t;", {3, 0.2f, 4, 0.4f}},
        {"vec4 t = w; t.xy = t.yx; return t;", {0.2f, 0.1f, 0.3f, 0.4f}},
        {"return w * 2.0 + 1.0;", {1.2f, 1.4f, 1.6f, 1.8f}},
        {"return 1.0 - w;", {0.9f, 0.8f, 0.7f, 0.6f}},
        {"return vec4(v * v, v / vec2(2.0, 8.0));", {9, 16, 1.5f, 0.5f}},
        {"vec2 a = v; a += 1.0; a *= vec2(2.0, 0.5); a.y -= 1.0; a /= 2.0; return vec4(a, u, u);",
         {4, 0.75f, 2, 2}},
        {"float a = 1.0, b = a + 1.0; return vec4(a, b, vec2(u));", {1, 2, 2, 2}},
        {"return vec4(vec3(v, 5.0), 6.0).wzyx;", {6, 5, 4, 3}},
    });
}

TEST(KernelLanguage, BuiltIns) {
    // mod and fract follow floor rather than truncation: mod(-1, 3) is 2 and fract(-1.25) is 0.75.
    const float kPi = 3.14159265f;
    // compare picks its second argument where the first is negative and its third otherwise, so
    // (-1, 0, 1, -2) gives (1, 2, 2, 1). Two-argument atan is atan2(y, x), so atan(1, -1) is 3π/4;
    // unpremultiply of zero alpha gives 0, not NaN; and samplerTransform leaves v as it is for
    // this sampler.
    expectCases({
        {"return vec4(floor(-1.5), ceil(-1.5), fract(-1.25), mod(-1.0, 3.0));", {-2, -1, 0.75f, 2}},
        {"return vec4(floor(2.0), ceil(2.25), fract(3.5), mod(7.5, 2.0));", {2, 3, 0.5f, 1.5f}},
        {"return vec4(min(u, 1.0), max(v, 3.5).x, clamp(5.0, 0.0, 1.0), mix(2.0, 4.0, 0.25));",
         {1, 3.5f, 1, 2.5f}},
        {"return vec4(step(0.5, 0.4), step(0.5, 0.5), smoothstep(0.0, 1.0, 0.5), "
         "smoothstep(0.0, 1.0, 2.0));",
         {0, 1, 0.5f, 1}},
        {"return vec4(abs(-3.0), sqrt(16.0), pow(2.0, 10.0), exp(0.0));", {3, 4, 1024, 1}},
        {"return vec4(sin(0.5), cos(0.5), tan(0.5), atan(0.5));",
         {std::sin(0.5f), std::cos(0.5f), std::tan(0.5f), std::atan(0.5f)}},
        {"return vec4(log(8.0) / log(2.0), atan(1.0, -1.0), atan(-1.0, 0.0), exp(1.0));",
         {3, 0.75f * kPi, -0.5f * kPi, std::exp(1.0f)}},
        {"return vec4(dot(v, v), length(v), distance(v, vec2(0.0)), normalize(v).y);",
         {25, 5, 5, 0.8f}},
        {"return compare(vec4(-1.0, 0.0, 1.0, -2.0), vec4(1.0), vec4(2.0));", {1, 2, 2, 1}},
        {"return premultiply(vec4(0.5, 1.0, 0.2, 0.5));", {0.25f, 0.5f, 0.1f, 0.5f}},
        {"return unpremultiply(vec4(0.25, 0.5, 0.1, 0.5));", {0.5f, 1, 0.2f, 0.5f}},
        {"return unpremultiply(vec4(0.0));", {0, 0, 0, 0}},
        {"return clamp(w, vec4(0.15), vec4(0.35));", {0.15f, 0.2f, 0.3f, 0.35f}},
        {"return mix(vec4(0.0), w, 0.5);", {0.05f, 0.1f, 0.15f, 0.2f}},
        {"return samplerExtent(image);", {0, 0, 2, 2}},
        {"return vec4(samplerTransform(image, v), destCoord());", {3, 4, 0.5f, 0.5f}},
    });
}

TEST(KernelLanguage, SamplingIsBilinearPremultipliedAndClearOutside) {
    // Pixel centres sit at .5: (1.0, 0.5) lies halfway between red and green, giving (0.5, 0.5, 0,
    // 1); (1.0, 1.0) averages all four stored values as they are, so red is (1 + 0 + 0 + 0.5) / 4
    // = 0.375 and alpha (1 + 1 + 1 + 0.5) / 4 = 0.875. A NaN coordinate, like one far outside,
    // gives clear.
    expectCases({
        {"return sample(image, vec2(0.5, 0.5));", {1, 0, 0, 1}},
        {"return sample(image, vec2(1.5, 1.5));", {0.5f, 0.5f, 0.5f, 0.5f}},
        {"return sample(image, vec2(1.0, 0.5));", {0.5f, 0.5f, 0, 1}},
        {"return sample(image, vec2(1.0, 1.0));", {0.375f, 0.375f, 0.375f, 0.875f}},
        // Beyond the last pixel centre but inside the extent: the edge pixel.
        {"return sample(image, vec2(0.5, 1.9));", {0, 0, 1, 1}},
        {"return sample(image, vec2(-5.0, 0.5));", {0, 0, 0, 0}},
        {"return sample(image, vec2(0.5, 40.0));", {0, 0, 0, 0}},
        {"return sample(image, vec2(sqrt(-1.0), 0.5));", {0, 0, 0, 0}},
    });
}

TEST(KernelLanguage, ControlFlowAndScopes) {
    // A loop that runs zero times leaves s at 7; counting down from 3 to 1 builds 321; the inner x
    // shadows the outer one without changing it; and a parameter such as u can be assigned inside
    // the body.
    expectCases({
        {"float x = 0.0; if (u > 1.0) x = 1.0; else x = 2.0; return vec4(x);", {1, 1, 1, 1}},
        {"float x = 0.0; if (u > 5.0) { x = 1.0; } else if (u > 1.0) { x = 2.0; } else { x = 3.0; }"
         " return vec4(x);",
         {2, 2, 2, 2}},
        {"float s = 0.0; for (float i = 0.0; i < 5.0; i++) s += i; return vec4(s);",
         {10, 10, 10, 10}},
        {"float s = 0.0; for (float i = 3.0; i >= 1.0; i -= 1.0) s = s * 10.0 + i; return vec4(s);",
         {321, 321, 321, 321}},
        {"float s = 0.0; for (float i = 0.0; i < 3.0; i++) for (float j = 0.0; j < 4.0; j += 2.0)"
         " s += i * j; return vec4(s);",
         {6, 6, 6, 6}},
        {"float s = 7.0; for (float i = 0.0; i < 0.0; i++) s = 0.0; return vec4(s);", {7, 7, 7, 7}},
        {"for (float i = 0.0; i < 10.0; i++) { if (i >= u) return vec4(i); } return vec4(-1.0);",
         {2, 2, 2, 2}},
        {"if (u < 0.0) return vec4(1.0); else return vec4(2.0);", {2, 2, 2, 2}},
        {"float x = 1.0; { float x = 2.0; x += 1.0; } return vec4(x);", {1, 1, 1, 1}},
        // A copy of a variable keeps its value when the variable changes later.
        {"float x = 1.0; float y = x; x = 5.0; return vec4(y, x, 0.0, 0.0);", {1, 5, 0, 0}},
        {"u += 1.0; return vec4(u);", {3, 3, 3, 3}},
        // The branch taken is decided once, even when the branch changes the condition.
        {"bool c = u > 1.0; float x = 0.0; if (c) { c = false; x = 1.0; } else { x = 2.0; }"
         " return vec4(x);",
         {1, 1, 1, 1}},
        {"bool b = u > 1.0 && !(u == 3.0) || false; return b ? vec4(1.0) : vec4(0.0);",
         {1, 1, 1, 1}},
        {"return vec4(u < 2.0 ? 1.0 : 0.0, u <= 2.0 ? 1.0 : 0.0, v == vec2(3.0, 4.0) ? 1.0 : 0.0,"
         " v != vec2(3.0, 4.0) ? 1.0 : 0.0);",
         {0, 1, 1, 0}},
        {"return true ? w : vec4(0.0); // comment\n /* block\n comment */",
         {0.1f, 0.2f, 0.3f, 0.4f}},
    });
}

// Lanes that take different paths in one span: every pixel must see only its own path.
TEST(KernelLanguage, DivergentLanesAcrossSpans) {
    // x is the whole column number, since destCoord() sits at pixel centres. Column 0 returns (0,
    // 0, 0, 1); column 1 adds i = 0 and 1 into y before i = 2 exceeds mod(1, 5), returning (-1, 2,
    // 1, 2); column 4 never leaves the loop early and returns (6, 0, 0, 3).
    const Program program = compileOrFail(wrap(R"(
        float x = destCoord().x - 0.5;
        if (mod(x, 3.0) < 1.0) return vec4(x, 0.0, 0.0, 1.0);
        float y = 0.0;
        for (float i = 0.0; i < 4.0; i++) {
            if (i > mod(x, 5.0)) return vec4(-x, i, y, 2.0);
            y += i;
        }
        if (x > 200.0) y = -y;
        return vec4(y, 0.0, 0.0, 3.0);
    )"));
    ASSERT_FALSE(program.body.empty());
    // More than two spans' worth of pixels, so divergent paths cross span boundaries as well as
    // lanes within one span.
    const int count = 2 * kSpanWidth + 37;
    const auto out = runRow(program, 0, 9, count);
    // The reference replays the kernel's paths in C++; every value is a small whole number, so
    // exact comparison holds.
    for (int x = 0; x < count; ++x) {
        Rgba want;
        if (x % 3 == 0) {
            want = {float(x), 0, 0, 1};
        } else {
            float y = 0;
            bool done = false;
            for (int i = 0; i < 4 && !done; ++i) {
                if (i > x % 5) {
                    want = {float(-x), float(i), y, 2};
                    done = true;
                } else {
                    y += float(i);
                }
            }
            if (!done) want = {x > 200 ? -y : y, 0, 0, 3};
        }
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(out[std::size_t(x) * 4 + c], want[c]) << "pixel " << x << " component " << c;
    }
}

// A column of 0 means only the line is checked.
struct ErrorCase {
    std::string text;
    int line, column;
    const char* message;  // a part of the message
};

TEST(KernelLanguage, CompileErrorsCarryPositions) {
    // Three hundred nested parentheses inside vec4(...) to reach the nesting limit; its column is
    // left unchecked.
    const std::string deep = "kernel vec4 k() { return vec4(" + std::string(300, '(') + "1.0" +
                             std::string(300, ')') + "); }";
    const std::vector<ErrorCase> cases = {
        {"", 1, 1, "must start with 'kernel"},
        {"kernel vec3 k() { return vec3(1.0); }", 1, 8, "must return vec4"},
        {"kernel vec4 k(sampler s) {\n  return 1.0;\n}", 2, 10, "must return vec4, not float"},
        {"kernel vec4 k(float a) {\n  float b = c;\n  return vec4(b);\n}", 2, 13,
         "unknown name 'c'"},
        {"kernel vec4 k() {\n  float x = 1.0\n  return vec4(x);\n}", 3, 3, "expected ';'"},
        {"kernel vec4 k() {\n  vec2 x = vec3(1.0);\n  return vec4(x, x);\n}", 2, 12,
         "cannot assign vec3 to vec2"},
        {"kernel vec4 k(vec2 v) { return vec4(v.z); }", 1, 39, "beyond the components of a vec2"},
        {"kernel vec4 k(vec2 v) { return vec4(v.xg, v); }", 1, 39, "mix the xyzw, rgba"},
        {"kernel vec4 k() {\n float s = 0.0;\n for (float i = 0.0; i < 1e9; i++) s += i;\n"
         " return vec4(s);\n}",
         3, 2, "more than 1024 times"},
        {"kernel vec4 k(float a) { for (float i = 0.0; i < a; i++) {} return vec4(0.0); }", 1, 50,
         "must be a constant"},
        {"kernel vec4 k() { for (float i = 0.0; i < 4.0; i++) { i = 2.0; } return vec4(0.0); }", 1,
         55, "loop variable 'i' cannot be changed"},
        {"kernel vec4 k() { for (float i = 0.0; i < 4.0; i += 0.0) {} return vec4(0.0); }", 1, 19,
         "more than 1024 times"},
        {"kernel vec4 k(float a) {\n  if (a > 0.0) return vec4(1.0);\n}", 3, 1, "every path"},
        {"kernel vec4 k() { /* open\n return vec4(1.0); }", 1, 19, "comment is not closed"},
        {"kernel vec4 k() {\n  return vec4(1.0) @ 2.0;\n}", 2, 20, "unexpected character '@'"},
        {"kernel vec4 k(sampler s) { return sample(s); }", 1, 35,
         "sample takes 2 arguments, got 1"},
        {"kernel vec4 k(vec2 p) { return sample(p, p); }", 1, 32, "needs a sampler parameter"},
        {"kernel vec4 k(float a) { return vec4(vec2(a) + vec3(1.0), 1.0); }", 1, 46,
         "cannot apply '+' to vec2 and vec3"},
        {"kernel vec4 k(float a) { bool b = a; return vec4(a); }", 1, 35,
         "cannot assign float to bool"},
        {"kernel vec4 k(float a) { float a = 1.0; return vec4(a); }", 1, 32, "already declared"},
        {"kernel vec4 k(float a) { float sin = 1.0; return vec4(a); }", 1, 32, "built-in function"},
        {"kernel vec4 k() { return vec4(1.0, 2.0); }", 1, 26, "needs 4 components, got 2"},
        {"kernel vec4 k() { return vec4(1.0); } junk", 1, 39, "after the kernel's body"},
        {"kernel vec4 k() { return vec4(1.0e39); }", 1, 31, "out of range"},
        {deep, 1, 0, "nesting is too deep"},
        {"kernel vec4 k() { return vec4(0.0); }" + std::string(kMaxSourceBytes, ' '), 1, 1,
         "longer than"},
    };
    for (const auto& c : cases) {
        // Each text must fail with a diagnostic holding the expected fragment, on the expected
        // line, and at the expected column unless that is 0.
        auto compiled = compileProgram(c.text);
        const auto* d = std::get_if<Diagnostic>(&compiled);
        ASSERT_NE(d, nullptr) << c.text.substr(0, 200);
        EXPECT_NE(d->message.find(c.message), std::string::npos)
            << c.text.substr(0, 200) << "\ngot: " << d->message;
        EXPECT_EQ(d->line, c.line) << c.text.substr(0, 200) << "\n" << d->message;
        if (c.column > 0) {
            EXPECT_EQ(d->column, c.column) << c.text.substr(0, 200) << "\n" << d->message;
        }
    }
}

TEST(KernelLanguage, WorkPerPixelIsBounded) {
    // Each loop alone is allowed; nested they would run 10^9 times per pixel.
    const std::string text = R"(kernel vec4 k() {
        float s = 0.0;
        for (float i = 0.0; i < 1000.0; i++)
            for (float j = 0.0; j < 1000.0; j++)
                for (float k = 0.0; k < 1000.0; k++) s += 1.0;
        return vec4(s);
    })";
    // Each loop's 1000 iterations stay under the 1024 limit on a single loop, so only the budget
    // of operations per pixel can reject the nest.
    auto compiled = compileProgram(text);
    const auto* d = std::get_if<Diagnostic>(&compiled);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->message.find("operations per pixel"), std::string::npos) << d->message;
}

}  // namespace
}  // namespace imaging::kernel
