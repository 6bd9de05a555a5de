// Small hand-made ONNX graphs run by the evaluator and by a direct evaluation of the
// same description on channels-first arrays, for the paths the face model itself never takes; and
// the model reader on encodings the writer of a model may choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>

#include "OnnxWriter.h"
#include "network/OnnxModel.h"

namespace {

using onnxtest::GraphBuilder;
using onnxtest::Model;

// ---- the direct evaluation -------------------------------------------------------------------

struct Array {
    // Shape of the value, outermost dimension first.
    std::vector<std::int64_t> dims;
    // Float values in row-major order over `dims`.
    std::vector<float> v;
    // Read as a shape by ConstantOfShape and Reshape.
    std::vector<std::int64_t> ints;  // int64 constants
};

// A linear search that returns the first attribute with that name, or null when the node has none.
const onnxtest::Attr* findAttr(const onnxtest::Node& n, const std::string& name) {
    for (const auto& a : n.attrs)
        if (a.name == name) return &a;
    return nullptr;
}
// An attribute that is present but has an empty list is returned as it is, not replaced by
// `fallback`.
std::vector<std::int64_t> intsOr(const onnxtest::Node& n, const std::string& name,
                                 std::vector<std::int64_t> fallback) {
    const auto* a = findAttr(n, name);
    return a ? a->ints : fallback;
}

// Four dimensions only: output dimension i is input dimension perm[i]. Each output element,
// visited in row-major order, reads the input at the sum of idx[i] times the input stride of
// dimension perm[i]. Example: perm {0, 2, 3, 1} on [1, C, H, W] gives [1, H, W, C], and output (0,
// y, x, c) reads input offset c*H*W + y*W + x.
Array transpose(const Array& x, const std::vector<std::int64_t>& perm) {
    Array y;
    for (auto p : perm) y.dims.push_back(x.dims[std::size_t(p)]);
    y.v.resize(x.v.size());
    // Row-major strides of the input: for [1, C, H, W] they are {C*H*W, H*W, W, 1}.
    std::vector<std::int64_t> inStride(4, 1);
    for (int i = 2; i >= 0; --i)
        inStride[std::size_t(i)] = inStride[std::size_t(i) + 1] * x.dims[std::size_t(i) + 1];
    std::size_t o = 0;
    for (std::int64_t a = 0; a < y.dims[0]; ++a)
        for (std::int64_t b = 0; b < y.dims[1]; ++b)
            for (std::int64_t c = 0; c < y.dims[2]; ++c)
                for (std::int64_t d = 0; d < y.dims[3]; ++d) {
                    const std::int64_t idx[4] = {a, b, c, d};
                    std::int64_t at = 0;
                    for (int i = 0; i < 4; ++i)
                        at += idx[i] * inStride[std::size_t(perm[std::size_t(i)])];
                    y.v[o++] = x.v[std::size_t(at)];
                }
    return y;
}

// Conv and MaxPool over [1, C, H, W]; padding is zero for Conv and ignored by MaxPool.
Array window(const onnxtest::Node& n, const Array& x, const Array* w, const Array* b) {
    // Batch one is assumed: the batch index never enters the offsets.
    const std::int64_t C = x.dims[1], H = x.dims[2], W = x.dims[3];
    const auto kernel =
        w ? std::vector<std::int64_t>{w->dims[2], w->dims[3]} : intsOr(n, "kernel_shape", {});
    const auto strides = intsOr(n, "strides", {1, 1});
    const auto pads = intsOr(n, "pads", {0, 0, 0, 0});
    const std::int64_t kh = kernel[0], kw = kernel[1];
    // Output sizes round down. Example: H = 9, pads 1 and 1, kernel 3 and stride 2 give (9 + 2 -
    // 3) / 2 + 1 = 5 rows.
    const std::int64_t OH = (H + pads[0] + pads[2] - kh) / strides[0] + 1;
    const std::int64_t OW = (W + pads[1] + pads[3] - kw) / strides[1] + 1;
    // A MaxPool keeps its channel count; a Conv's output channels are the weight's first
    // dimension.
    const std::int64_t CO = w ? w->dims[0] : C;
    const auto* groupAttr = findAttr(n, "group");
    const std::int64_t group = groupAttr ? groupAttr->i : 1;
    // With group equal to C, each output channel reads one input channel (depthwise); with group
    // 1, each reads all C.
    const std::int64_t ciPerGroup = C / group, coPerGroup = CO / group;
    Array y;
    y.dims = {1, CO, OH, OW};
    y.v.resize(std::size_t(CO * OH * OW));
    for (std::int64_t co = 0; co < CO; ++co) {
        const std::int64_t g = co / coPerGroup;
        for (std::int64_t oy = 0; oy < OH; ++oy) {
            for (std::int64_t ox = 0; ox < OW; ++ox) {
                // A Conv starts from its bias, or from zero without one; a MaxPool starts from
                // minus infinity, so the first tap in the window replaces it.
                double acc = w ? (b ? b->v[std::size_t(co)] : 0.0)
                               : -std::numeric_limits<double>::infinity();
                // A MaxPool looks at one channel only, the output's own.
                for (std::int64_t k = 0; k < (w ? ciPerGroup : 1); ++k) {
                    const std::int64_t ci = w ? g * ciPerGroup + k : co;
                    for (std::int64_t ky = 0; ky < kh; ++ky) {
                        for (std::int64_t kx = 0; kx < kw; ++kx) {
                            const std::int64_t iy = oy * strides[0] - pads[0] + ky;
                            const std::int64_t ix = ox * strides[1] - pads[1] + kx;
                            // Skipping a tap that falls outside the image adds nothing to a Conv
                            // sum and leaves that tap out of the maximum.
                            if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
                            const double v = x.v[std::size_t((ci * H + iy) * W + ix)];
                            if (w) {
                                // Weights are laid out [CO, C / group, kh, kw]: output channel co,
                                // then input channel k within its group, then the kernel row and
                                // column.
                                acc +=
                                    v *
                                    w->v[std::size_t(((co * ciPerGroup + k) * kh + ky) * kw + kx)];
                            } else {
                                acc = std::max(acc, v);
                            }
                        }
                    }
                }
                // Sums are kept in double and rounded to float once per output value.
                y.v[std::size_t((co * OH + oy) * OW + ox)] = float(acc);
            }
        }
    }
    return y;
}

// Every value the model's nodes compute, from its input.
std::map<std::string, Array> evaluate(const Model& m, const std::vector<float>& input) {
    std::map<std::string, Array> values;
    // Constants come first, carrying both their float and their int64 data; the input follows
    // under its declared name and shape.
    for (const auto& t : m.initializers) values[t.name] = {t.dims, t.floats, t.ints};
    values[m.inputs[0].name] = {m.inputs[0].dims, input, {}};
    // Nodes run in the order the model lists them. Each input must be a constant, the model input
    // or an earlier node's output, or values.at throws.
    for (const auto& n : m.nodes) {
        const auto in = [&](std::size_t i) -> const Array& { return values.at(n.inputs[i]); };
        Array y;
        if (n.op == "Transpose") {
            // The perm attribute must be present.
            y = transpose(in(0), findAttr(n, "perm")->ints);
        } else if (n.op == "Conv") {
            // The bias is the optional third input.
            y = window(n, in(0), &in(1), n.inputs.size() > 2 ? &in(2) : nullptr);
        } else if (n.op == "MaxPool") {
            y = window(n, in(0), nullptr, nullptr);
        } else if (n.op == "Add") {
            // Element by element, with no broadcasting: the second operand needs at least as many
            // values as the first, and the result takes the first's shape.
            y = in(0);
            for (std::size_t i = 0; i < y.v.size(); ++i) y.v[i] += in(1).v[i];
        } else if (n.op == "Relu") {
            y = in(0);
            for (float& v : y.v) v = std::max(v, 0.f);
        } else if (n.op == "Identity") {
            y = in(0);
        } else if (n.op == "ConstantOfShape") {
            // The shape comes from an int64 constant, and every value is zero.
            y.dims = in(0).ints;
            std::int64_t count = 1;
            for (auto d : y.dims) count *= d;
            y.v.assign(std::size_t(count), 0.f);
        } else if (n.op == "Concat") {
            // Concatenates along channels only; the axis attribute is not read. Example: 5
            // channels and 11 zero channels, each 7 x 6, give [1, 16, 7, 6].
            y.dims = in(0).dims;
            y.dims[1] = 0;
            for (std::size_t i = 0; i < n.inputs.size(); ++i) y.dims[1] += in(i).dims[1];
            // Channels first with batch one: the parts follow one another.
            for (std::size_t i = 0; i < n.inputs.size(); ++i)
                y.v.insert(y.v.end(), in(i).v.begin(), in(i).v.end());
        } else if (n.op == "Reshape") {
            // A 0 keeps the input's dimension at that index, and one -1 takes whatever count is
            // left. Example: the 72 values of [1, 4, 3, 6] reshaped by {0, -1, 6} become 1, then
            // 72 / 6 = 12, giving [1, 12, 6].
            y.v = in(0).v;
            y.dims = in(1).ints;
            std::int64_t known = 1;
            for (std::size_t i = 0; i < y.dims.size(); ++i) {
                if (y.dims[i] == 0) y.dims[i] = in(0).dims[i];
                if (y.dims[i] != -1) known *= y.dims[i];
            }
            for (auto& d : y.dims)
                if (d == -1) d = std::int64_t(y.v.size()) / known;
        } else {
            // The failure is recorded but the loop goes on, storing an empty value for this node.
            ADD_FAILURE() << "the direct evaluation lacks " << n.op;
        }
        // Only the first output of each node is kept.
        values[n.outputs[0]] = std::move(y);
    }
    return values;
}

// Uniform values in [-1, 1) from an explicitly seeded generator, so a given seed always yields the
// same input of the model's declared size.
std::vector<float> randomInput(const Model& m, unsigned seed) {
    std::int64_t n = 1;
    for (auto d : m.inputs[0].dims) n *= d;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) x = u(rng);
    return v;
}

// Builds the model from its bytes, runs it twice on different inputs and compares the outputs of
// the second run with the direct evaluation: a buffer shared wrongly or left stale shows there.
void expectSameAsDirect(const Model& m) {
    std::string error;
    // The test writer serializes the model and the reader reads it back, so every graph also
    // exercises the reader.
    const auto graph = network::onnx::readModel(m.bytes(), &error);
    ASSERT_TRUE(graph) << error;
    auto net = network::onnx::buildNetwork(*graph, &error);
    ASSERT_TRUE(net) << error;
    // Outputs are matched by position; their names are checked below.
    ASSERT_EQ(net->outputs().size(), m.outputs.size());
    for (unsigned run = 0; run < 2; ++run) {
        // Seeds 100 and 101, so the two runs see different inputs.
        const std::vector<float> x = randomInput(m, 100 + run);
        // The network's input buffer is filled in place with as many values as the declared input
        // shape holds.
        std::copy(x.begin(), x.end(), net->input());
        net->run();
        // The first run's results are not compared; it only leaves its values in the buffers that
        // the second run must overwrite.
        if (run == 0) continue;
        const auto direct = evaluate(m, x);
        for (std::size_t o = 0; o < m.outputs.size(); ++o) {
            const auto& got = net->outputs()[o];
            const Array& want = direct.at(m.outputs[o].name);
            SCOPED_TRACE("output " + got.name);
            ASSERT_EQ(got.name, m.outputs[o].name);
            // Shapes must match exactly, in whichever layout the graph leaves them.
            ASSERT_EQ(got.dims, want.dims);
            int bad = 0;
            // At most five mismatches are reported per output, so a wholly wrong output cannot
            // flood the log.
            for (std::size_t i = 0; i < want.v.size() && bad < 5; ++i) {
                // The tolerance is 1e-4 absolute near zero and relative for larger values: for a
                // wanted 10, the gap may reach 1.1e-3.
                if (std::abs(got.values[i] - want.v[i]) > 1e-4f * (1.f + std::abs(want.v[i]))) {
                    ADD_FAILURE() << "value " << i << ": " << got.values[i] << " instead of "
                                  << want.v[i];
                    ++bad;
                }
            }
        }
    }
}

// ---- convolutions and pooling, one node between the layout changes ---------------------------

enum WindowOp { kConv, kConvRelu, kDepthwise, kDepthwiseRelu, kMaxPool };

struct WindowCase {
    const char* name;
    WindowOp op;
    int h, w, ci, co, kh, kw, sh, sw;
    std::vector<std::int64_t> pads;  // top, left, bottom, right
};

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowTest, GivesTheDirectResult) {
    const WindowCase& c = GetParam();
    GraphBuilder b(c.h, c.w, c.ci, 7);
    // The node sits between a change to channels first and a change back to channels last, because
    // an output left channels first is refused (see OutputLeftChannelsFirst).
    std::string x = b.toChannelsFirst(b.input());
    if (c.op == kMaxPool) {
        x = b.maxPool(x, c.kh, c.kw, c.sh, c.sw, c.pads);
    } else {
        const bool depthwise = c.op == kDepthwise || c.op == kDepthwiseRelu;
        // A depthwise case builds the same Conv with the flag set; every depthwise case listed has
        // equal c.ci and c.co.
        x = b.conv(x, c.ci, c.co, c.kh, c.kw, c.sh, c.sw, c.pads, depthwise);
        if (c.op == kConvRelu || c.op == kDepthwiseRelu) x = b.node("Relu", {x});
    }
    b.output(b.toChannelsLast(x));
    expectSameAsDirect(b.model);
}

// Output sizes follow window(). DepthwiseStride2Asymmetric pads only below and to the right, so 8
// x 9 gives (8 + 1 - 3) / 2 + 1 = 4 rows and (9 + 1 - 3) / 2 + 1 = 4 columns.
// MaxPoolAsymmetricPads, a 3 x 2 window with strides 1 and 2 over 7 x 6 and pads 2, 0, 0, 1, gives
// 7 x 3.
INSTANTIATE_TEST_SUITE_P(
    Graphs, WindowTest,
    ::testing::Values(
        // name, op, h, w, ci, co, kh, kw, sh, sw, pads
        WindowCase{"DepthwiseReluFolded", kDepthwiseRelu, 9, 7, 16, 16, 3, 3, 1, 1, {1, 1, 1, 1}},
        WindowCase{"DepthwiseStride2Asymmetric", kDepthwise, 8, 9, 8, 8, 3, 3, 2, 2, {0, 0, 1, 1}},
        WindowCase{"DepthwiseNarrowInput", kDepthwiseRelu, 5, 2, 8, 8, 3, 3, 1, 1, {1, 1, 1, 0}},
        WindowCase{"Depthwise5x5Strides2And1", kDepthwise, 9, 8, 8, 8, 5, 5, 2, 1, {2, 1, 2, 3}},
        // Channels past the last whole vector of eight.
        WindowCase{"DepthwiseOddChannels", kDepthwiseRelu, 7, 9, 13, 13, 3, 3, 1, 1, {1, 1, 1, 1}},
        WindowCase{"Depthwise5x5OddChannels", kDepthwise, 8, 7, 3, 3, 5, 5, 2, 2, {2, 2, 2, 2}},
        WindowCase{"FullStride2OddChannels", kConvRelu, 9, 8, 3, 13, 3, 3, 2, 2, {1, 0, 2, 1}},
        WindowCase{"Full5x3Stride2x1FewChannels", kConv, 7, 10, 4, 5, 5, 3, 2, 1, {2, 1, 0, 2}},
        WindowCase{"Full1x1Stride2", kConvRelu, 9, 9, 8, 16, 1, 1, 2, 2, {0, 0, 0, 0}},
        WindowCase{"PointwiseReluFolded", kConvRelu, 6, 5, 12, 24, 1, 1, 1, 1, {0, 0, 0, 0}},
        WindowCase{"PointwiseOddChannels", kConv, 6, 5, 8, 12, 1, 1, 1, 1, {0, 0, 0, 0}},
        WindowCase{"MaxPoolPadded", kMaxPool, 9, 8, 5, 5, 3, 3, 2, 2, {1, 1, 1, 1}},
        WindowCase{"MaxPoolAsymmetricPads", kMaxPool, 7, 6, 3, 3, 3, 2, 1, 2, {2, 0, 0, 1}},
        WindowCase{"MaxPool2x2Stride2", kMaxPool, 8, 8, 8, 8, 2, 2, 2, 2, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the fused block: depthwise, 1x1, residual addition, ReLU ----------------------------------

struct BlockCase {
    // A depthwise Conv followed by a 1x1 Conv, whose result is added to a residual and optionally
    // passed through a ReLU.
    const char* name;
    int h, w, c, co, stride;
    std::vector<std::int64_t> pads;
    bool relu;
    bool residualIsInput;  // else a full Conv over the same window
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTest, GivesTheDirectResult) {
    const BlockCase& c = GetParam();
    GraphBuilder b(c.h, c.w, c.c, 11);
    const std::string x = b.toChannelsFirst(b.input());
    // When the residual is the input itself, the addition needs matching shapes, so those cases
    // use stride 1, pads of one all round, and equal c and co.
    const std::string residual =
        c.residualIsInput ? x : b.conv(x, c.c, c.co, 3, 3, c.stride, c.stride, c.pads);
    // Both branches share the stride and the pads, so the depthwise path and a full residual Conv
    // reach the same size before the addition.
    const std::string dw = b.conv(x, c.c, c.c, 3, 3, c.stride, c.stride, c.pads, true);
    // The 1x1 Conv then takes the depthwise result to co channels, with no padding.
    const std::string pw = b.conv(dw, c.c, c.co, 1, 1, 1, 1, {0, 0, 0, 0});
    std::string y = b.node("Add", {residual, pw});
    if (c.relu) y = b.node("Relu", {y});
    b.output(b.toChannelsLast(y));
    expectSameAsDirect(b.model);
}

// Stride2AsymmetricPads on 9 x 8 with pads 0, 1, 1, 0 and stride 2 gives (9 + 1 - 3) / 2 + 1 = 4
// rows and (8 + 1 - 3) / 2 + 1 = 4 columns on both branches.
INSTANTIATE_TEST_SUITE_P(
    Graphs, BlockTest,
    ::testing::Values(
        // name, h, w, c, co, stride, pads, relu, residualIsInput
        BlockCase{"Stride1OnItsInput", 7, 9, 16, 16, 1, {1, 1, 1, 1}, true, true},
        BlockCase{"Stride2AsymmetricPads", 9, 8, 8, 24, 2, {0, 1, 1, 0}, true, false},
        BlockCase{"Stride2PadsBelowAndRight", 8, 8, 16, 32, 2, {0, 0, 1, 1}, false, false},
        BlockCase{"NarrowImage", 6, 2, 8, 16, 1, {1, 1, 1, 1}, true, false},
        BlockCase{"OddChannels", 7, 10, 12, 20, 1, {1, 1, 1, 1}, true, false},
        BlockCase{"OddChannelsOnItsInput", 5, 6, 11, 11, 1, {1, 1, 1, 1}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- graphs whose shape matters --------------------------------------------------------------

struct ShapeCase {
    // Builds a whole graph, outputs included, on the builder the test provides.
    const char* name;
    std::function<void(GraphBuilder&)> build;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeTest, GivesTheDirectResult) {
    // Every case counts on the input this builder makes: Convs over it take 8 channels, and a 7 x
    // 6 kernel without padding leaves one pixel.
    GraphBuilder b(7, 6, 8, 13);
    GetParam().build(b);
    expectSameAsDirect(b.model);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, ShapeTest,
    ::testing::Values(
        // The convolution's output is read by the ReLU and by the addition, so the ReLU stays.
        ShapeCase{"ReluWithTwoReaders",
                  [](GraphBuilder& b) {
                      const auto x = b.toChannelsFirst(b.input());
                      const auto c = b.conv(x, 8, 8, 3, 3, 1, 1, {1, 1, 1, 1});
                      const auto r = b.node("Relu", {c});
                      const auto s = b.node("Add", {c, r});
                      b.output(b.toChannelsLast(s));
                      b.output(b.toChannelsLast(r));
                  }},
        // Additions of two convolutions and of an image with its own input, the first with its
        // ReLU folded, the second ReLU-free and reading a value that is also an output.
        ShapeCase{"AddsOutsideBlocks",
                  [](GraphBuilder& b) {
                      const auto x = b.toChannelsFirst(b.input());
                      const auto c1 = b.conv(x, 8, 8, 3, 3, 1, 1, {1, 1, 1, 1});
                      const auto c2 = b.conv(x, 8, 8, 1, 1, 1, 1, {0, 0, 0, 0});
                      // The 3x3 with pads of one and the 1x1 without pads both keep the image
                      // size, so their sum, and that sum added to x, line up.
                      const auto r = b.node("Relu", {b.node("Add", {c1, c2})});
                      const auto s = b.node("Add", {r, x});
                      b.output(b.toChannelsLast(s));
                      b.output(b.toChannelsLast(r));
                  }},
        ShapeCase{"ConcatImageThenZeros",
                  [](GraphBuilder& b) {
                      const auto x = b.toChannelsFirst(b.input());
                      const auto c = b.conv(x, 8, 5, 3, 3, 1, 1, {1, 1, 1, 1});
                      // The 5 convolved channels and the 11 zero channels share the 7 x 6 size: 16
                      // channels in all.
                      b.output(b.toChannelsLast(b.concat({c, b.zeros(11, 7, 6)})));
                  }},
        ShapeCase{"ConcatZerosBetweenImages",
                  [](GraphBuilder& b) {
                      const auto x = b.toChannelsFirst(b.input());
                      // Pooling 7 x 6 by 2 with stride 2 gives (7 - 2) / 2 + 1 = 3 by (6 - 2) / 2
                      // + 1 = 3, matching the 3 x 3 zeros; 8 + 3 + 8 = 19 channels feed the Conv.
                      const auto p = b.maxPool(x, 2, 2, 2, 2, {0, 0, 0, 0});
                      const auto c = b.concat({p, b.zeros(3, 3, 3), p});
                      // The padded image goes on into a convolution, as in the face model.
                      b.output(b.toChannelsLast(b.conv(c, 19, 8, 3, 3, 1, 1, {1, 1, 1, 1})));
                  }},
        // A 1 x 1 image may stay channels first: its values are the same either way, and its
        // dimensions are the ones the graph gives.
        ShapeCase{"SinglePixelOutputChannelsFirst",
                  [](GraphBuilder& b) {
                      const auto x = b.toChannelsFirst(b.input());
                      // The result is [1, 5, 1, 1] in both evaluations.
                      b.output(b.conv(x, 8, 5, 7, 6, 1, 1, {0, 0, 0, 0}));
                  }},
        ShapeCase{"ReshapeKeepsAndInfers",
                  [](GraphBuilder& b) {
                      const auto x = b.toChannelsFirst(b.input());
                      // Stride 2 with pads of one turns 7 x 6 into 4 x 3 with six channels: 72
                      // values, [1, 4, 3, 6] once channels last.
                      const auto c = b.conv(x, 8, 6, 3, 3, 2, 2, {1, 1, 1, 1});
                      const auto last = b.node("Identity", {b.toChannelsLast(c)});
                      // The 0 keeps 1 and the -1 becomes 72 / 6 = 12: [1, 12, 6].
                      b.output(b.reshape(last, {0, -1, 6}));
                      // Gives [1, 72].
                      b.output(b.reshape(last, {1, -1}));
                      // {0, 0, -1} gives [1, 4, 18], which {-1} then flattens to [72].
                      b.output(b.reshape(b.reshape(last, {0, 0, -1}), {-1}));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- graphs the evaluator must refuse rather than compute wrongly ------------------------------

struct RefusedCase {
    const char* name;
    std::function<void(GraphBuilder&)> build;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, IsRefusedWithAMessage) {
    GraphBuilder b(6, 6, 8, 17);
    GetParam().build(b);
    std::string error;
    const auto graph = network::onnx::readModel(b.model.bytes(), &error);
    // The model must still read, so the refusal comes from building the network, and it must carry
    // a message.
    ASSERT_TRUE(graph) << error;
    EXPECT_EQ(network::onnx::buildNetwork(*graph, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// A graph around one node: channels first before it, channels last after it.
std::function<void(GraphBuilder&)> around(
    std::function<std::string(GraphBuilder&, std::string)> f) {
    // Only the case's node lies between the layout changes, so that node alone decides the
    // refusal.
    return [f](GraphBuilder& b) { b.output(b.toChannelsLast(f(b, b.toChannelsFirst(b.input())))); };
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, RefusedTest,
    ::testing::Values(
        RefusedCase{"ConvWithoutInputs",
                    around([](GraphBuilder& b, std::string) { return b.node("Conv", {}); })},
        RefusedCase{"AddWithOneInput",
                    around([](GraphBuilder& b, std::string x) { return b.node("Add", {x}); })},
        RefusedCase{"TwoGroupsOfFourChannels",
                    around([](GraphBuilder& b, std::string x) {
                        // Eight output channels over two groups of four input channels: grouped,
                        // but neither depthwise nor a full Conv.
                        const auto w = b.floats({8, 4, 3, 3});
                        return b.node("Conv", {x, w},
                                      {onnxtest::intAttr("group", 2),
                                       onnxtest::intsAttr("pads", {1, 1, 1, 1})});
                    })},
        RefusedCase{"DilatedConv",
                    around([](GraphBuilder& b, std::string x) {
                        const auto w = b.floats({8, 8, 3, 3});
                        return b.node("Conv", {x, w}, {onnxtest::intsAttr("dilations", {2, 2})});
                    })},
        RefusedCase{"PaddingAsWideAsTheKernel",
                    around([](GraphBuilder& b, std::string x) {
                        // A top padding of 3 with a kernel 3 rows high.
                        return b.conv(x, 8, 8, 3, 3, 1, 1, {3, 0, 0, 0});
                    })},
        RefusedCase{"MaxPoolRoundingUp",
                    around([](GraphBuilder& b, std::string x) {
                        // ceil_mode 1 asks for sizes rounded up, while window() rounds down.
                        return b.node("MaxPool", {x},
                                      {onnxtest::intsAttr("kernel_shape", {2, 2}),
                                       onnxtest::intsAttr("strides", {2, 2}),
                                       onnxtest::intAttr("ceil_mode", 1)});
                    })},
        RefusedCase{"AddOfDifferentSizes",
                    around([](GraphBuilder& b, std::string x) {
                        // The 6 x 6 image added to its 3 x 3 pooling.
                        return b.node("Add", {x, b.maxPool(x, 2, 2, 2, 2, {0, 0, 0, 0})});
                    })},
        RefusedCase{"ConcatAlongRows",
                    around([](GraphBuilder& b, std::string x) {
                        // Axis 2, not the channel axis.
                        return b.node("Concat", {x, x}, {onnxtest::intAttr("axis", 2)});
                    })},
        RefusedCase{"TransposeOfRowsAndColumns",
                    [](GraphBuilder& b) {
                        // Rows and columns of the raw input swapped, with no change back to
                        // channels last.
                        b.output(b.node("Transpose", {b.input()},
                                        {onnxtest::intsAttr("perm", {0, 2, 1, 3})}));
                    }},
        RefusedCase{"OutputLeftChannelsFirst",
                    [](GraphBuilder& b) { b.output(b.toChannelsFirst(b.input())); }},
        RefusedCase{"ReshapeWithTwoOpenDimensions",
                    [](GraphBuilder& b) { b.output(b.reshape(b.input(), {1, -1, -1})); }},
        RefusedCase{"ReshapeToAnotherCount",
                    [](GraphBuilder& b) { b.output(b.reshape(b.input(), {1, 6, 6, 9})); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the reader ------------------------------------------------------------------------------

std::optional<network::onnx::Graph> read(const std::vector<std::uint8_t>& bytes,
                                         std::string* error) {
    // The reader, called on raw bytes.
    return network::onnx::readModel(bytes, error);
}

// Numbers one per field or in packed runs, constants as raw bytes or as typed lists: the same
// graph either way, negative numbers included.
TEST(OnnxReader, ReadsEveryEncodingOfRepeatedNumbers) {
    Model m;
    // 300 takes two bytes as a protobuf varint and -5 takes ten, so both multi-byte forms are
    // read.
    m.nodes.push_back({"Conv",
                       {"x", "w"},
                       {"y"},
                       {onnxtest::intsAttr("pads", {1, 0, 300, 2}), onnxtest::intAttr("group", -5),
                        onnxtest::floatAttr("alpha", 0.25f)}});
    // In ONNX, data type 1 is float and 7 is int64 (kInt64 is checked below). The negatives, 1e-20
    // and 1 << 40 test values whose bits must come through unchanged.
    m.initializers.push_back({"w", {2, 1, 1, 3}, 1, {1.5f, -2.f, 0.f, 3.25f, -0.5f, 1e-20f}, {}});
    m.initializers.push_back({"s", {4}, 7, {}, {0, -1, 1LL << 40, 6}});
    m.inputs.push_back({"x", {1, 300, 2, 3}});
    // Four encodings of the same model: packed runs or one field per number, raw bytes or typed
    // lists.
    for (const bool packed : {true, false}) {
        for (const bool raw : {true, false}) {
            SCOPED_TRACE(std::string(packed ? "packed" : "unpacked") + (raw ? ", raw" : ", lists"));
            std::string error;
            const auto g = read(m.bytes({packed, raw}), &error);
            ASSERT_TRUE(g) << error;
            ASSERT_EQ(g->nodes.size(), 1u);
            const auto& n = g->nodes[0];
            EXPECT_EQ(n.opType, "Conv");
            EXPECT_EQ(n.inputs, (std::vector<std::string>{"x", "w"}));
            EXPECT_EQ(n.outputs, (std::vector<std::string>{"y"}));
            ASSERT_TRUE(n.attribute("pads"));
            EXPECT_EQ(n.attribute("pads")->ints, (std::vector<std::int64_t>{1, 0, 300, 2}));
            ASSERT_TRUE(n.attribute("group"));
            EXPECT_EQ(n.attribute("group")->i, -5);
            ASSERT_TRUE(n.attribute("alpha"));
            EXPECT_EQ(n.attribute("alpha")->f, 0.25f);
            ASSERT_EQ(g->initializers.size(), 2u);
            EXPECT_EQ(g->initializers[0].dims, (std::vector<std::int64_t>{2, 1, 1, 3}));
            // Compared exactly, so every encoding must carry the floats bit for bit.
            EXPECT_EQ(g->initializers[0].floats, m.initializers[0].floats);
            EXPECT_EQ(g->initializers[1].dataType, network::onnx::kInt64);
            EXPECT_EQ(g->initializers[1].ints, m.initializers[1].ints);
            ASSERT_EQ(g->inputs.size(), 1u);
            EXPECT_EQ(g->inputs[0].dims, (std::vector<std::int64_t>{1, 300, 2, 3}));
        }
    }
}

// A constant whose data does not fill its dimensions, or overfills them, is refused.
TEST(OnnxReader, RefusesConstantsWhoseDataDoesNotMatchTheirSize) {
    struct Case {
        const char* name;
        onnxtest::Tensor tensor;
        bool raw;
    };
    // dims {2, 3} call for six floats and {3} for three int64s; each case gives one value too few
    // or one too many.
    const Case cases[] = {
        {"floats short, raw", {"w", {2, 3}, 1, {1, 2, 3, 4, 5}, {}}, true},
        {"floats long, raw", {"w", {2, 3}, 1, {1, 2, 3, 4, 5, 6, 7}, {}}, true},
        {"int64 short, raw", {"w", {3}, 7, {}, {1, 2}}, true},
        {"floats short, list", {"w", {2, 3}, 1, {1, 2, 3, 4, 5}, {}}, false},
        {"int64 long, list", {"w", {3}, 7, {}, {1, 2, 3, 4}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.initializers.push_back(c.tensor);
        std::string error;
        // Numbers are packed in every case, with raw bytes or a typed list as the case says.
        EXPECT_FALSE(read(m.bytes({true, c.raw}), &error));
        EXPECT_FALSE(error.empty());
    }
}

// A field whose length runs past the end of the message holding it is refused, even where the
// file has bytes enough after that message.
TEST(OnnxReader, RefusesAFieldRunningPastItsMessage) {
    // The node message is three bytes: the key, the length 40 and one 'x'.
    onnxtest::Proto node;
    node.key(1, 2);  // an input name of 40 bytes, of which the node holds 1
    node.varint(40);
    node.bytes.push_back('x');
    onnxtest::Proto graph;
    // Nested as a length-delimited field, so the node's own length bounds what may be read inside
    // it.
    graph.addMessage(1, node);
    // 64 more bytes follow the node, so reading 40 bytes from it would run off the node but not
    // off the file.
    graph.addString(2, std::string(64, 'n'));
    std::string error;
    EXPECT_FALSE(read(Model::wrap(graph), &error));
    EXPECT_NE(error.find("past the end"), std::string::npos) << error;

    // The same inside the graph, with the model continuing after it.
    onnxtest::Proto cut;
    // Field 5 claims 200 bytes, but the message ends right after the length.
    cut.key(5, 2);
    cut.varint(200);
    onnxtest::Proto model;
    model.addMessage(7, cut);
    // 300 bytes follow in the model, more than the 200 claimed.
    model.addString(8, std::string(300, 'o'));
    error.clear();
    // These bytes are already a whole model, so they are passed with no wrap around them.
    EXPECT_FALSE(network::onnx::readModel(model.bytes, &error));
    EXPECT_NE(error.find("past the end"), std::string::npos) << error;
}

// ---- the fuzzer's findings ---------------------------------------------------------------------

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a missing file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(OnnxReader, FuzzerCorpusStaysHandled) {
    // directory_iterator throws if this folder does not exist, which fails the test.
    const std::filesystem::path dir = QV_ONNX_FUZZ_CORPUS;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++count;
        std::string error;
        const auto graph = network::onnx::readModel(fileBytes(entry.path()), &error);
        // A refused file counts as handled; only files that read and build go on to run.
        if (!graph) continue;
        auto net = network::onnx::buildNetwork(*graph, &error);
        // Networks of two million multiply-adds or more are built but not run.
        if (!net || net->multiplyAdds() >= 2'000'000) continue;
        // The input is filled with 0.5 over its shape's count and run once; the case passes by
        // finishing.
        std::fill(net->input(), net->input() + net->inputShape().count(), 0.5f);
        net->run();
    }
    // An empty folder would otherwise pass with nothing tested.
    EXPECT_GT(count, 0) << "no cases in " << dir;
}

}  // namespace
