// The model reader and the evaluator: each operator against its plain definition on small models
// written here, and damaged files giving errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "Kernels.h"
#include "TfliteWriter.h"
#include "network/TfliteModel.h"

using namespace network::tflite;
using testmodel::Field;
using testmodel::raw;
using testmodel::scalar;

namespace {

// Directory holding the two segmentation model files used by the whole-network tests and the
// damaged-file tests.
const std::string kModelDir =
    std::string(QV_MODEL_DIR) + "/_mediapipe_selfie_segmentation_0.1.1675465747";

// Reads the whole file as bytes. If the file cannot be opened, the stream is failed and the
// iterator range is empty, so the result is an empty vector. The error tests check for that case
// to report a missing model.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fixed seed gives the same values on every run, so a failure can be repeated. Callers pass a
// different seed for input, weights and bias so those tensors are not copies of one another.
std::vector<float> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// A float32 tensor with no bytes: the model input or a value the evaluator computes at run time.
testmodel::Tensor act(std::vector<int> shape, std::string name) {
    return {std::move(shape), testmodel::kFloat32, {}, std::move(name)};
}
// A float32 tensor whose bytes are the raw little pieces of v, so the reader sees exactly these
// floats as a constant.
testmodel::Tensor constant(std::vector<int> shape, const std::vector<float>& v, std::string name) {
    return {std::move(shape), testmodel::kFloat32, raw(v), std::move(name)};
}

// Builds the model, fills its input and runs it; fails the test if the model is refused.
std::vector<float> run(const std::vector<std::uint8_t>& bytes, const std::vector<float>& input) {
    // Each failure records a nonfatal failure and returns an empty vector, so the caller's
    // expectNear then fails on size instead of reading a missing network.
    auto model = readModel(bytes);
    EXPECT_TRUE(model.ok()) << model.error();
    if (!model) return {};
    auto net = buildNetwork(model.value());
    EXPECT_TRUE(net.ok()) << net.error();
    if (!net) return {};
    // The declared input element count must match the number of values given, e.g. 1x7x6x3 needs
    // 126 floats.
    EXPECT_EQ(net.value()->inputShape().count(), (long long)input.size());
    // input() points at the network's own input buffer, which is written directly before run().
    std::copy(input.begin(), input.end(), net.value()->input());
    // run() hands back a pointer to the network's output buffer. The values are copied out so the
    // caller keeps them after later runs reuse the buffers.
    const float* out = net.value()->run();
    return std::vector<float>(out, out + net.value()->outputShape().count());
}

// Returns the reader's error, else the builder's error, else an empty string. An empty result
// means the bytes were accepted, and the tests search the text for an expected phrase.
std::string buildError(const std::vector<std::uint8_t>& bytes) {
    auto model = readModel(bytes);
    if (!model) return model.error();
    auto net = buildNetwork(model.value());
    return net ? std::string() : net.error();
}

// ASSERT inside a void helper returns from the helper only. So a size mismatch or the first
// differing element ends the comparison with one message, and the calling test goes on.
void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], tolerance) << "at element " << i;
    }
}

// ---- plain definitions (NHWC, batch 1) --------------------------------------------------------

struct Axis {
    // Output length along one axis, and the padding placed before the first input element.
    int out, pad;
};
// eff is the dilated window extent. "Same" gives ceil(in / stride) outputs; "valid" gives the
// window positions that fit. The total padding is halved and rounded down, so an odd total puts
// the extra element after the input. Example: in 7, window 2, stride 2, same: eff 2, out 4, total
// 3*2+2-7 = 1, so pad 0 before and 1 after.
Axis axis(bool same, int in, int k, int stride, int dilation) {
    const int eff = (k - 1) * dilation + 1;
    const int out = same ? (in + stride - 1) / stride : (in - eff) / stride + 1;
    return {out, std::max(0, (out - 1) * stride + eff - in) / 2};
}

// Code 1 is a ReLU and code 3 clamps to [0, 6]. Every other code, including 0, returns the value
// unchanged.
float applyAct(int a, float v) {  // fused activation codes of the format
    if (a == 1) return std::max(v, 0.0f);
    if (a == 3) return std::clamp(v, 0.0f, 6.0f);
    return v;
}

// Direct convolution, summed in double so it serves as an exact baseline. Regular weights are laid
// out [co][kh][kw][ci]. Depthwise weights are [kh][kw][co] with one filter per channel, reading
// input channel c, so depthwise calls pass co equal to ci.
std::vector<float> refConv(const std::vector<float>& in, int h, int w, int ci,
                           const std::vector<float>& wt, int co, int kh, int kw,
                           const std::vector<float>& bias, int stride, bool same, int dilation,
                           int activation, bool depthwise) {
    // Height and width are sized separately, since the tests use non-square inputs.
    const Axis ay = axis(same, h, kh, stride, dilation), ax = axis(same, w, kw, stride, dilation);
    std::vector<float> out(std::size_t(ay.out) * ax.out * co);
    for (int oy = 0; oy < ay.out; ++oy)
        for (int ox = 0; ox < ax.out; ++ox)
            for (int c = 0; c < co; ++c) {
                // Each output starts from its channel's bias.
                double sum = bias[c];
                for (int ky = 0; ky < kh; ++ky)
                    for (int kx = 0; kx < kw; ++kx) {
                        // Input row = output row times stride, less the leading padding, plus the
                        // dilated tap offset. With stride 2, pad 1, dilation 1: output row 0 reads
                        // rows -1, 0 and 1.
                        const int iy = oy * stride - ay.pad + ky * dilation;
                        const int ix = ox * stride - ax.pad + kx * dilation;
                        // Taps that land in the padding are skipped, which is the same as zero
                        // padding.
                        if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
                        if (depthwise) {
                            sum += in[(iy * w + ix) * ci + c] * wt[(ky * kw + kx) * co + c];
                        } else {
                            for (int i = 0; i < ci; ++i)
                                sum += in[(iy * w + ix) * ci + i] *
                                       wt[((c * kh + ky) * kw + kx) * ci + i];
                        }
                    }
                // The activation is applied after the bias, to the sum rounded to float.
                out[(oy * ax.out + ox) * co + c] = applyAct(activation, float(sum));
            }
    return out;
}

// Fields of the convolution options table, by id: 0 is padding (0 same, 1 valid), 1 and 2 are the
// two strides, 3 is the fused activation code, and 4 and 5 are the two dilations. The same value
// is written to both axes.
std::vector<Field> convOptions(bool same, int stride, int activation, int dilation) {
    return {scalar<std::int8_t>(0, same ? 0 : 1), scalar<std::int32_t>(1, stride),
            scalar<std::int32_t>(2, stride),      scalar<std::int8_t>(3, std::int8_t(activation)),
            scalar<std::int32_t>(4, dilation),    scalar<std::int32_t>(5, dilation)};
}

// Source coordinate of output index i along an axis, clamped to the input.
float resizeSource(int size, int outSize, int i, bool alignCorners, bool halfPixel) {
    // With alignCorners, the first and last outputs map onto the first and last inputs. Example:
    // size 3 to 7 gives scale 2/6, so output 6 reads 2.0. A single output falls back to size /
    // outSize, which avoids dividing by zero.
    const float scale = alignCorners && outSize > 1 ? float(size - 1) / float(outSize - 1)
                                                    : float(size) / float(outSize);
    // Half-pixel centres shift by half a pixel. Example: size 3 to 7 gives scale 3/7; output 0
    // gives 0.214 - 0.5 = -0.286, which the clamp below raises to 0.
    const float x = halfPixel ? (i + 0.5f) * scale - 0.5f : i * scale;
    return std::clamp(x, 0.0f, float(size - 1));
}

// Bilinear reference. Output is row by row, pixel by pixel, with channels innermost, matching
// NHWC. Source coordinates are never negative after the clamp, so int() is a floor.
std::vector<float> refResize(const std::vector<float>& in, int h, int w, int c, int oh, int ow,
                             bool alignCorners, bool halfPixel) {
    std::vector<float> out;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const float sy = resizeSource(h, oh, y, alignCorners, halfPixel);
            const float sx = resizeSource(w, ow, x, alignCorners, halfPixel);
            const int y0 = int(sy), x0 = int(sx);
            // The neighbour index is clamped so the last row or column blends with itself.
            // Example: w 4, sx 3.0 gives x0 3, x1 3 and tx 0.
            const int y1 = std::min(y0 + 1, h - 1), x1 = std::min(x0 + 1, w - 1);
            // Fractional weights. Example: sx 2.5 gives x0 2, x1 3 and tx 0.5, an even mix of the
            // two columns.
            const float ty = sy - y0, tx = sx - x0;
            for (int ch = 0; ch < c; ++ch) {
                auto at = [&](int yy, int xx) { return in[(yy * w + xx) * c + ch]; };
                out.push_back((1 - ty) * ((1 - tx) * at(y0, x0) + tx * at(y0, x1)) +
                              ty * ((1 - tx) * at(y1, x0) + tx * at(y1, x1)));
            }
        }
    return out;
}

// Weights [co][kh][kw][ci]; each input pixel adds its window to the output, after the bias.
std::vector<float> refTransposeConv(const std::vector<float>& in, int h, int w, int ci,
                                    const std::vector<float>& wt, int co, int kh, int kw,
                                    const std::vector<float>& bias, int stride, bool same,
                                    int* outH, int* outW) {
    // Only "same" padding trims the output. The total cut per axis is k - (in-1) % stride - 1,
    // floored at 0. Example: h 4, window 3, stride 2: 3 % 2 = 1, so padH 1 and oh = 2*3+3-1 = 8;
    // with "valid", oh is 9.
    int padH = 0, padW = 0;
    if (same) {
        padH = std::max(0, kh - (h - 1) % stride - 1);
        padW = std::max(0, kw - (w - 1) % stride - 1);
    }
    const int oh = stride * (h - 1) + kh - padH, ow = stride * (w - 1) + kw - padW;
    std::vector<float> out(std::size_t(oh) * ow * co);
    // Every output begins as its channel's bias. The scatter below then adds into it, so
    // overlapping windows sum.
    for (int p = 0; p < oh * ow; ++p)
        for (int o = 0; o < co; ++o) out[p * co + o] = bias[o];
    for (int iy = 0; iy < h; ++iy)
        for (int ix = 0; ix < w; ++ix)
            for (int ky = 0; ky < kh; ++ky)
                for (int kx = 0; kx < kw; ++kx) {
                    // Half the padding, rounded down, is cut before the output; the rest comes off
                    // the end. Positions that fall in the cut are skipped.
                    const int oy = iy * stride - padH / 2 + ky, ox = ix * stride - padW / 2 + kx;
                    if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
                    for (int o = 0; o < co; ++o)
                        for (int i = 0; i < ci; ++i)
                            out[(oy * ow + ox) * co + o] +=
                                in[(iy * w + ix) * ci + i] * wt[((o * kh + ky) * kw + kx) * ci + i];
                }
    *outH = oh;
    *outW = ow;
    return out;
}

// IEEE half precision: sign in bit 15, a 5-bit exponent biased by 15, and a 10-bit mantissa.
// Exponent field 15 with mantissa 512 gives (1 + 0.5) * 2^0 = 1.5. Exponent field 0 gives
// subnormals, mantissa * 2^-24, so mantissa 1 is 2^-24.
float halfValue(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    const float magnitude = exponent == 0 ? std::ldexp(float(mantissa), -24)
                                          : std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
    return (h & 0x8000) ? -magnitude : magnitude;
}

// A plain interpreter of a whole model: every tensor kept apart, each operator computed by the
// definitions above in file order. Knows just the operators of the segmentation networks.
std::vector<float> interpret(const Model& m, const std::vector<float>& input) {
    // A tensor's value as the interpreter holds it. It is not shared with any other tensor.
    struct Value {
        std::vector<int> dims;  // NHWC
        std::vector<float> v;
    };
    // Keyed by tensor index. It holds the model input, each operator's result, and constants once
    // they have been decoded.
    std::map<int, Value> values;
    // Tensors not yet in the map are taken as constants and decoded from their bytes on first use.
    // The returned reference points into a std::map, whose elements stay in place when later
    // entries are inserted. That is why a, wt and b can be held while further value() calls add
    // constants.
    auto value = [&](int t) -> const Value& {
        if (!values.count(t)) {  // a float or half constant
            const Tensor& tensor = m.tensors[t];
            Value c{tensor.shape, {}};
            // The element count comes from the byte count: 2 bytes each for float16, 4 for
            // anything else read here.
            const std::size_t n = tensor.data.size() / elementSize(tensor.type);
            for (std::size_t i = 0; i < n; ++i) {
                if (tensor.type == TensorType::float16) {
                    std::uint16_t h;
                    std::memcpy(&h, tensor.data.data() + 2 * i, 2);
                    c.v.push_back(halfValue(h));
                } else {
                    float f;
                    std::memcpy(&f, tensor.data.data() + 4 * i, 4);
                    c.v.push_back(f);
                }
            }
            values[t] = c;
        }
        return values.at(t);
    };
    // Reads an int32 constant, such as the [height, width] target of a resize.
    auto ints = [&](int t) {
        std::vector<int> out(m.tensors[t].data.size() / 4);
        std::memcpy(out.data(), m.tensors[t].data.data(), out.size() * 4);
        return out;
    };
    // The model input takes its declared shape from the tensor table, and the test's values.
    values[m.inputs[0]] = {m.tensors[m.inputs[0]].shape, input};
    // Operators are evaluated in the order listed, so each one's inputs must have been computed or
    // be constants by then.
    for (const Operator& o : m.operators) {
        const int out = o.outputs[0];
        const Value& a = value(o.inputs[0]);
        // Height and width come from NHWC dims. A tensor of another rank counts as a single pixel,
        // with its last dimension as the channels.
        const int h = a.dims.size() == 4 ? a.dims[1] : 1, w = a.dims.size() == 4 ? a.dims[2] : 1;
        const int c = a.dims.back();
        // The result carries the output tensor's declared shape; the interpreter does not compute
        // it.
        Value r{m.tensors[out].shape, {}};
        const int act = int(o.options.activation);
        auto elementwise = [&](auto fn) {
            for (float x : a.v) r.v.push_back(fn(x));
        };
        switch (o.code) {
            // value() has already decoded the half constant into floats, so dequantizing is a
            // plain copy.
            case op::kDequantize:
                r.v = a.v;
                break;
            case op::kConv2d:
            case op::kDepthwiseConv2d: {
                const Value& wt = value(o.inputs[1]);
                const bool depthwise = o.code == op::kDepthwiseConv2d;
                // Regular weights [co][kh][kw][ci] give co from dims[0]; depthwise weights
                // [1][kh][kw][c] give it from dims[3].
                const int co = depthwise ? wt.dims[3] : wt.dims[0];
                // The reference takes one stride and one dilation (dilationH), so the model's two
                // strides are expected to agree.
                EXPECT_EQ(o.options.strideH, o.options.strideW);
                r.v = refConv(a.v, h, w, c, wt.v, co, wt.dims[1], wt.dims[2], value(o.inputs[2]).v,
                              o.options.strideH, o.options.padding == Padding::same,
                              o.options.dilationH, act, depthwise);
                break;
            }
            case op::kHardSwish:
                elementwise([](float x) { return x * std::clamp(x + 3.0f, 0.0f, 6.0f) / 6.0f; });
                break;
            case op::kRelu:
                elementwise([](float x) { return std::max(x, 0.0f); });
                break;
            case op::kLogistic:
                elementwise([](float x) { return 1.0f / (1.0f + std::exp(-x)); });
                break;
            // Both operators are computed as the mean over all h*w pixels for each channel, giving
            // c values. The pool's window fields are not read here.
            case op::kAveragePool2d:  // the networks pool the whole image
            case op::kMean:
                r.v.assign(std::size_t(c), 0.0f);
                for (int p = 0; p < h * w; ++p)
                    for (int i = 0; i < c; ++i) r.v[i] += a.v[p * c + i] / float(h * w);
                break;
            case op::kAdd:
            case op::kMul: {
                const Value& b = value(o.inputs[1]);
                // An operand with exactly c values is a per-channel vector, repeated at every
                // pixel by taking i % c; any other operand is read element by element. Example: c
                // 4, pixel 3, channel 1 is i = 13, and 13 % 4 = 1.
                for (std::size_t i = 0; i < std::max(a.v.size(), b.v.size()); ++i) {
                    const float x = a.v[a.v.size() == std::size_t(c) ? i % c : i];
                    const float y = b.v[b.v.size() == std::size_t(c) ? i % c : i];
                    r.v.push_back(applyAct(act, o.code == op::kAdd ? x + y : x * y));
                }
                break;
            }
            case op::kResizeBilinear: {
                // The size tensor holds [oh, ow].
                const auto size = ints(o.inputs[1]);
                r.v = refResize(a.v, h, w, c, size[0], size[1], o.options.alignCorners,
                                o.options.halfPixelCenters);
                break;
            }
            // The custom options are three int32 values: padding code (1 same), then the two
            // strides. p[1] is used as the stride for both axes. Weights are [co][kh][kw][ci], as
            // in refTransposeConv.
            case op::kCustom: {
                const Value& wt = value(o.inputs[1]);
                std::int32_t p[3];
                std::memcpy(p, o.customOptions.data(), 12);
                int oh, ow;
                r.v = refTransposeConv(a.v, h, w, c, wt.v, wt.dims[0], wt.dims[1], wt.dims[2],
                                       value(o.inputs[2]).v, p[1], p[0] == 1, &oh, &ow);
                break;
            }
            default:
                // An operator it does not know records a failure and returns an empty vector, so
                // the comparison then fails on size.
                ADD_FAILURE() << "operator " << o.code << " not interpreted";
                return {};
        }
        values[out] = std::move(r);
    }
    // The result is the model's first output.
    return values.at(m.outputs[0]).v;
}

}  // namespace

// ---- operators against their definitions ----------------------------------------------------

struct ConvCase {
    // Square window k; same picks the padding mode; activation is an applyAct code.
    int h, w, ci, co, k, stride;
    bool same;
    int dilation, activation;
};

// Lets gtest print each case readably in test names and failure messages.
std::ostream& operator<<(std::ostream& os, const ConvCase& c) {
    return os << c.h << "x" << c.w << "x" << c.ci << " -> " << c.co << ", window " << c.k
              << ", stride " << c.stride << (c.same ? ", same" : ", valid") << ", dilation "
              << c.dilation << ", activation " << c.activation;
}

class ConvTest : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvTest, MatchesTheDefinition) {
    const ConvCase c = GetParam();
    const auto in = randomValues(std::size_t(c.h) * c.w * c.ci, 1);
    const auto wt = randomValues(std::size_t(c.co) * c.k * c.k * c.ci, 2);
    const auto bias = randomValues(std::size_t(c.co), 3);
    // The expected output is a regular (not depthwise) convolution of the same random tensors.
    const auto want = refConv(in, c.h, c.w, c.ci, wt, c.co, c.k, c.k, bias, c.stride, c.same,
                              c.dilation, c.activation, false);
    // The output tensor is declared with the shape axis() gives. The builder refuses a declared
    // shape that differs from its own, as the error tests show.
    const Axis ay = axis(c.same, c.h, c.k, c.stride, c.dilation);
    const Axis ax = axis(c.same, c.w, c.k, c.stride, c.dilation);
    // Tensors: 0 input, 1 weights [co][k][k][ci], 2 bias, 3 output. A single convolution reads 0,
    // 1 and 2 and writes 3.
    const auto bytes = testmodel::buildModel(
        {act({1, c.h, c.w, c.ci}, "in"), constant({c.co, c.k, c.k, c.ci}, wt, "w"),
         constant({c.co}, bias, "b"), act({1, ay.out, ax.out, c.co}, "out")},
        {{op::kConv2d,
          "",
          {0, 1, 2},
          {3},
          1,
          convOptions(c.same, c.stride, c.activation, c.dilation)}},
        {0}, {3});
    // 1e-4 allows for the evaluator summing in float, in its own order, against the double sums of
    // the reference.
    expectNear(run(bytes, in), want, 1e-4f);
}

// First case: height 7 with window 3, stride 2, same: out 4, pad 1 before. Width 6: out 3, total
// padding 2*2+3-6 = 1, so pad 0 before and 1 after.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ConvTest,
    ::testing::Values(ConvCase{7, 6, 3, 5, 3, 2, true, 1, 3},    // odd sizes, stride 2, RELU6
                      ConvCase{5, 5, 7, 20, 1, 1, true, 1, 0},   // pointwise, ragged blocks
                      ConvCase{3, 3, 33, 4, 1, 1, true, 1, 1},   // pointwise, RELU
                      ConvCase{9, 8, 4, 6, 3, 1, false, 2, 1},   // dilated, no padding
                      ConvCase{6, 7, 2, 3, 2, 2, true, 1, 0}));  // even window: padding after

// One filter per channel, so output channels equal input channels. dilation defaults to 1 for the
// cases that leave it out.
struct DepthwiseCase {
    int h, w, c, k, stride;
    bool same;
    int dilation = 1;
};

std::ostream& operator<<(std::ostream& os, const DepthwiseCase& c) {
    return os << c.h << "x" << c.w << "x" << c.c << ", window " << c.k << ", stride " << c.stride
              << (c.same ? ", same" : ", valid") << ", dilation " << c.dilation;
}

class DepthwiseTest : public ::testing::TestWithParam<DepthwiseCase> {};

TEST_P(DepthwiseTest, MatchesTheDefinition) {
    const DepthwiseCase c = GetParam();
    const auto in = randomValues(std::size_t(c.h) * c.w * c.c, 4);
    // Weights hold one k x k filter per channel, laid out [1][k][k][c].
    const auto wt = randomValues(std::size_t(c.k) * c.k * c.c, 5);
    const auto bias = randomValues(std::size_t(c.c), 6);
    // No fused activation here. Depthwise, with c output channels.
    const auto want = refConv(in, c.h, c.w, c.c, wt, c.c, c.k, c.k, bias, c.stride, c.same,
                              c.dilation, 0, true);
    const Axis ay = axis(c.same, c.h, c.k, c.stride, c.dilation);
    const Axis ax = axis(c.same, c.w, c.k, c.stride, c.dilation);
    // The depthwise options table numbers its fields differently from convOptions. Field 3 is set
    // to 1 and the dilations go to fields 5 and 6, not 4 and 5. No activation field is written.
    const std::vector<Field> options{
        scalar<std::int8_t>(0, c.same ? 0 : 1), scalar<std::int32_t>(1, c.stride),
        scalar<std::int32_t>(2, c.stride),      scalar<std::int32_t>(3, 1),
        scalar<std::int32_t>(5, c.dilation),    scalar<std::int32_t>(6, c.dilation)};
    const auto bytes =
        testmodel::buildModel({act({1, c.h, c.w, c.c}, "in"), constant({1, c.k, c.k, c.c}, wt, "w"),
                               constant({c.c}, bias, "b"), act({1, ay.out, ax.out, c.c}, "out")},
                              {{op::kDepthwiseConv2d, "", {0, 1, 2}, {3}, 2, options}}, {0}, {3});
    expectNear(run(bytes, in), want, 1e-4f);
}

// Fourth case: window 3 with dilation 2 spans 5 inputs. With same padding on height 9, out is 9
// and the total padding of 4 splits 2 before and 2 after.
INSTANTIATE_TEST_SUITE_P(Shapes, DepthwiseTest,
                         ::testing::Values(DepthwiseCase{8, 8, 5, 3, 2, true},
                                           DepthwiseCase{9, 7, 4, 5, 1, true},
                                           DepthwiseCase{7, 7, 3, 3, 1, false},
                                           // 3 x 3 windows with gaps, on vectors and past them
                                           DepthwiseCase{9, 10, 16, 3, 1, true, 2},
                                           DepthwiseCase{8, 9, 11, 3, 2, false, 2}));

// A depthwise convolution with its own activation, a 1x1 convolution and a residual sum with a
// ReLU, which the evaluator runs as one pass row by row; channel counts off the vector width.
TEST(FusedBlock, MatchesThePlainInterpretation) {
    // Twelve channels, which is not a multiple of eight.
    const int h = 7, w = 9, c = 12, co = 12;
    const auto in = randomValues(std::size_t(h) * w * c, 21);
    // Depthwise weights [1][3][3][c]; pointwise weights [co][1][1][c].
    const auto wd = randomValues(std::size_t(9) * c, 22);
    const auto bd = randomValues(std::size_t(c), 23);
    const auto wp = randomValues(std::size_t(co) * c, 24);
    const auto bp = randomValues(std::size_t(co), 25);
    // Same padding, stride 1, field 3 set to 1, and field 4 carrying activation code 3, which
    // applyAct reads as a clamp to [0, 6].
    const std::vector<Field> dwOptions{scalar<std::int8_t>(0, 0), scalar<std::int32_t>(1, 1),
                                       scalar<std::int32_t>(2, 1), scalar<std::int32_t>(3, 1),
                                       scalar<std::int8_t>(4, 3)};
    // Graph: input → depthwise → mid → 1x1 convolution → pw, then input + pw with activation code
    // 1 (a ReLU) into out. The input tensor is read twice, which the fused pass must allow.
    const auto bytes = testmodel::buildModel(
        {act({1, h, w, c}, "in"), constant({1, 3, 3, c}, wd, "wd"), constant({c}, bd, "bd"),
         act({1, h, w, c}, "mid"), constant({co, 1, 1, c}, wp, "wp"), constant({co}, bp, "bp"),
         act({1, h, w, co}, "pw"), act({1, h, w, co}, "out")},
        {{op::kDepthwiseConv2d, "", {0, 1, 2}, {3}, 2, dwOptions},
         {op::kConv2d, "", {3, 4, 5}, {6}, 1, convOptions(true, 1, 0, 1)},
         {op::kAdd, "", {0, 6}, {7}, 11, {scalar<std::int8_t>(0, 1)}}},
        {0}, {7});
    auto model = readModel(bytes);
    ASSERT_TRUE(model.ok()) << model.error();
    // The interpreter evaluates each operator on its own, so a match shows the fused pass computes
    // what the separate steps do.
    expectNear(run(bytes, in), interpret(model.value(), in), 1e-4f);
}

TEST(ResizeBilinear, FollowsEachCoordinateConvention) {
    // Ten channels: a run of eight and two more.
    const int h = 3, w = 4, c = 10, oh = 7, ow = 9;
    // A 3x4 image scaled up to 7x9.
    const auto in = randomValues(std::size_t(h) * w * c, 7);
    struct Case {
        bool alignCorners, halfPixel;
    };
    // Each convention builds its own model. The size tensor is the same constant in every one.
    for (const Case k : {Case{false, true}, Case{true, false}, Case{false, false}}) {
        const auto want = refResize(in, h, w, c, oh, ow, k.alignCorners, k.halfPixel);
        // Tensor 1 is the int32 target size [oh, ow]; options fields 2 and 3 carry the two
        // coordinate flags.
        const auto bytes = testmodel::buildModel(
            {act({1, h, w, c}, "in"),
             {{2}, testmodel::kInt32, raw(std::vector<int>{oh, ow}), "size"},
             act({1, oh, ow, c}, "out")},
            {{op::kResizeBilinear,
              "",
              {0, 1},
              {2},
              15,
              {scalar<std::uint8_t>(2, k.alignCorners), scalar<std::uint8_t>(3, k.halfPixel)}}},
            {0}, {2});
        // Labels any failure below with the convention being checked.
        SCOPED_TRACE(testing::Message() << "align " << k.alignCorners << " half " << k.halfPixel);
        // Each output mixes only four inputs, so the tolerance is tighter than for convolutions.
        expectNear(run(bytes, in), want, 1e-5f);
    }
}

TEST(TransposeConvBias, ScattersEachInputOverItsWindow) {
    // Four rows by three columns, so the two axes meet different padding sums.
    const int h = 4, w = 3, co = 2;
    const auto bias = randomValues(co, 9);
    struct Case {
        int k, stride, padding;  // padding: 1 same, 2 valid
        int ci = 3;              // 19: two runs of eight input channels and three more
    };
    // Case{3, 2, 1} with same padding: rows 4 give padH = 3 - 3 % 2 - 1 = 1 and oh 8. Columns 3
    // give padW = 3 - 2 % 2 - 1 = 2 and ow = 2*2+3-2 = 5.
    for (const Case c : {Case{2, 2, 1}, Case{3, 2, 1}, Case{3, 2, 2}, Case{3, 1, 1},
                         Case{2, 2, 1, 19}, Case{3, 2, 2, 19}}) {
        const int ci = c.ci;
        // The same seed serves every case; the number of values changes with ci.
        const auto in = randomValues(std::size_t(h) * w * ci, 8);
        const auto wt = randomValues(std::size_t(co) * c.k * c.k * ci, 10);
        int oh, ow;
        const auto want = refTransposeConv(in, h, w, ci, wt, co, c.k, c.k, bias, c.stride,
                                           c.padding == 1, &oh, &ow);
        // The custom operator is found by its name. Its parameters travel as three raw int32
        // custom options, padding code then the two strides, in the order interpret() reads them.
        const auto bytes =
            testmodel::buildModel({act({1, h, w, ci}, "in"), constant({co, c.k, c.k, ci}, wt, "w"),
                                   constant({co}, bias, "b"), act({1, oh, ow, co}, "out")},
                                  {{op::kCustom,
                                    "Convolution2DTransposeBias",
                                    {0, 1, 2},
                                    {3},
                                    0,
                                    {},
                                    raw(std::vector<std::int32_t>{c.padding, c.stride, c.stride})}},
                                  {0}, {3});
        SCOPED_TRACE(testing::Message()
                     << "kernel " << c.k << " stride " << c.stride << " ci " << ci);
        expectNear(run(bytes, in), want, 1e-5f);
    }
}

// Squeeze-and-excite as the networks build it: a mean over the image, a 1x1 convolution, a
// logistic, and a product broadcast over every pixel; then a hard swish and a residual sum. The
// logistic is folded into the convolution; the hard swish is not, as its input is read twice.
TEST(Elementwise, BroadcastsAndActivatesAsDefined) {
    const int h = 3, w = 5;
    // 11 channels: a run of eight and three more.
    for (const int c : {4, 11}) {
        // The reference is computed inline: a per-channel mean, a dense c x c layer on it, a
        // logistic gate, the gated input, a hard swish, then a ReLU of the swish plus the gated
        // input.
        const auto in = randomValues(std::size_t(h) * w * c, 11);
        const auto wt = randomValues(std::size_t(c) * c, 12);
        const auto bias = randomValues(c, 13);
        std::vector<float> mean(c, 0.0f);
        for (int p = 0; p < h * w; ++p)
            for (int i = 0; i < c; ++i) mean[i] += in[p * c + i] / float(h * w);
        std::vector<float> gate(c);
        for (int o = 0; o < c; ++o) {
            float s = bias[o];
            for (int i = 0; i < c; ++i) s += mean[i] * wt[o * c + i];
            gate[o] = 1.0f / (1.0f + std::exp(-s));
        }
        std::vector<float> want(in.size());
        for (int p = 0; p < h * w; ++p)
            for (int i = 0; i < c; ++i) {
                const float v = in[p * c + i] * gate[i];
                const float hs = v * std::clamp(v + 3.0f, 0.0f, 6.0f) / 6.0f;
                // The ReLU comes from activation code 1 on the final add.
                want[p * c + i] = std::max(hs + v, 0.0f);
            }
        // Both reductions are checked. The average pool uses valid padding and a window and stride
        // as large as the image (fields 1 to 4 get w and h), giving one pixel. The mean reads axes
        // [1, 2] from tensor 1.
        for (bool viaPool : {false, true}) {
            testmodel::Op reduce =
                viaPool
                    ? testmodel::Op{op::kAveragePool2d,
                                    "",
                                    {0},
                                    {2},
                                    5,
                                    {scalar<std::int8_t>(0, 1), scalar<std::int32_t>(1, w),
                                     scalar<std::int32_t>(2, h), scalar<std::int32_t>(3, w),
                                     scalar<std::int32_t>(4, h)}}
                    : testmodel::Op{op::kMean, "", {0, 1}, {2}, 27, {scalar<std::uint8_t>(0, 1)}};
            // Indices: 0 in, 1 axes, 2 mean, 3 weights, 4 bias, 5 logit, 6 gate, 7 scaled, 8
            // swish, 9 out. The product broadcasts the 1x1xc gate over every pixel of the input.
            // The final add reads tensor 7 a second time.
            const auto bytes = testmodel::buildModel(
                {act({1, h, w, c}, "in"),
                 {{2}, testmodel::kInt32, raw(std::vector<int>{1, 2}), "axes"},
                 act({1, 1, 1, c}, "mean"),
                 constant({c, 1, 1, c}, wt, "w"),
                 constant({c}, bias, "b"),
                 act({1, 1, 1, c}, "logit"),
                 act({1, 1, 1, c}, "gate"),
                 act({1, h, w, c}, "scaled"),
                 act({1, h, w, c}, "swish"),
                 act({1, h, w, c}, "out")},
                {reduce,
                 {op::kConv2d, "", {2, 3, 4}, {5}, 1, convOptions(true, 1, 0, 1)},
                 {op::kLogistic, "", {5}, {6}},
                 {op::kMul, "", {0, 6}, {7}, 21, {}},
                 {op::kHardSwish, "", {7}, {8}},
                 {op::kAdd, "", {8, 7}, {9}, 11, {scalar<std::int8_t>(0, 1)}}},
                {0}, {9});
            SCOPED_TRACE(testing::Message()
                         << (viaPool ? "average pool" : "mean") << ", " << c << " channels");
            expectNear(run(bytes, in), want, 1e-5f);
        }
    }
}

TEST(Dequantize, HalfPrecisionWeightsGiveTheirValues) {
    // Halves chosen to cover normal, subnormal and negative values exactly.
    const std::vector<std::uint16_t> halves{0x3c00, 0xc000, 0x3555, 0x0001, 0x8200, 0x7bff};
    // Each half value is exactly representable in float, so the comparison below uses zero
    // tolerance.
    const std::vector<float> values{1.0f,          -2.0f,          0.333251953125f,
                                    5.9604645e-8f, -3.0517578e-5f, 65504.0f};
    // A single input of 1.0 through a 1x1 convolution with six output channels, with its bias left
    // out (index -1). Each output is then exactly one dequantized weight.
    const std::vector<float> in{1.0f};
    const auto bytes =
        testmodel::buildModel({act({1, 1, 1, 1}, "in"),
                               {{6, 1, 1, 1}, testmodel::kFloat16, raw(halves), "w16"},
                               act({6, 1, 1, 1}, "w"),
                               act({1, 1, 1, 6}, "out")},
                              {{op::kDequantize, "", {1}, {2}},
                               {op::kConv2d, "", {0, 2, -1}, {3}, 1, convOptions(true, 1, 0, 1)}},
                              {0}, {3});
    // Zero tolerance: dequantizing must give each weight's exact value, including the subnormal
    // ones.
    expectNear(run(bytes, in), values, 0.0f);
}

// The evaluator (folded activations, shared buffers, vector kernels) against the plain
// interpreter, on both networks and a real picture scaled to their inputs.
TEST(WholeNetworks, MatchThePlainInterpretationOfTheirGraphs) {
    for (const char* file :
         {"selfie_segmentation.tflite", "selfie_segmentation_landscape.tflite"}) {
        // The model's own shapes set the input size, so each file is checked at its native
        // resolution.
        auto model = readModelFile(kModelDir + "/" + file);
        ASSERT_TRUE(model.ok()) << model.error();
        auto net = buildNetwork(model.value());
        ASSERT_TRUE(net.ok()) << net.error();
        const Shape in = net.value()->inputShape();
        cv::Mat picture = cv::imread(std::string(QV_TESTDATA_DIR) + "/astronaut.png");
        ASSERT_FALSE(picture.empty()) << "astronaut.png missing: run scripts/setup";
        // Scaled to the network's input width and height. INTER_AREA averages the source pixels
        // under each target pixel.
        cv::resize(picture, picture, cv::Size(in.w, in.h), 0, 0, cv::INTER_AREA);
        // imread returns channels in BGR order; they are reordered to RGB.
        cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
        std::vector<float> input;
        // Reshaping to one channel and one row lays the pixels out interleaved, as NHWC. Dividing
        // by 255 maps each byte into [0, 1].
        picture.reshape(1, 1).convertTo(input, CV_32F, 1.0 / 255.0);
        // Also confirms the picture has as many channels as the network expects.
        ASSERT_EQ((long long)input.size(), in.count());

        std::copy(input.begin(), input.end(), net.value()->input());
        const float* out = net.value()->run();
        const std::vector<float> got(out, out + net.value()->outputShape().count());
        const auto want = interpret(model.value(), input);
        ASSERT_EQ(want.size(), got.size());
        // The largest absolute difference is reported once per file, rather than a failure per
        // element.
        float worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, 1e-4f) << file;
        // A second run over the same buffers gives the same numbers.
        std::copy(input.begin(), input.end(), net.value()->input());
        out = net.value()->run();
        // Compared bit for bit, not within a tolerance.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), out)) << file;
        // So does the network on the calling thread alone: rows split over the pool's threads
        // compute each value as one thread does.
        auto alone = buildNetwork(model.value(), nullptr);
        ASSERT_TRUE(alone.ok()) << alone.error();
        std::copy(input.begin(), input.end(), alone.value()->input());
        out = alone.value()->run();
        EXPECT_TRUE(std::equal(got.begin(), got.end(), out)) << file;
    }
}

// The AVX-512 copies of the loops add each value's terms in the order of the others, so both
// networks give the same bits with them as without (where the processor has them at all).
TEST(WholeNetworks, WideVectorLoopsGiveTheSameBits) {
    for (const char* file :
         {"selfie_segmentation.tflite", "selfie_segmentation_landscape.tflite"}) {
        auto model = readModelFile(kModelDir + "/" + file);
        ASSERT_TRUE(model.ok()) << model.error();
        auto net = buildNetwork(model.value());
        ASSERT_TRUE(net.ok()) << net.error();
        const Shape in = net.value()->inputShape();
        // Random input is enough here, since the test compares two runs of one network against
        // each other rather than against a reference.
        const auto input = randomValues(std::size_t(in.count()), 21);
        // Sets the wide-vector switch for one run, then turns it back on before returning. Later
        // runs and tests therefore see the default even after the narrow run. The output is copied
        // after that reset, while the buffer still holds this run's values.
        auto outputOf = [&](bool wide) {
            network::kernels::allowWideVectors(wide);
            std::copy(input.begin(), input.end(), net.value()->input());
            const float* out = net.value()->run();
            network::kernels::allowWideVectors(true);
            return std::vector<float>(out, out + net.value()->outputShape().count());
        };
        // The wide result is copied out before the narrow run overwrites the shared output buffer.
        const auto wide = outputOf(true), narrow = outputOf(false);
        ASSERT_EQ(wide.size(), narrow.size());
        // memcmp compares raw bits, so even a sign of zero differing between the two paths would
        // fail.
        EXPECT_EQ(0, std::memcmp(wide.data(), narrow.data(), wide.size() * sizeof(float))) << file;
    }
}

// ---- damaged and unsupported models ----------------------------------------------------------

TEST(ModelErrors, EveryTruncationOfARealModelIsRefused) {
    const auto bytes = fileBytes(kModelDir + "/selfie_segmentation.tflite");
    // A size floor catches a missing or stub file before hundreds of cuts are tried.
    ASSERT_GT(bytes.size(), 100000u) << "model missing: run scripts/setup";
    std::vector<std::size_t> cuts;
    // Every length up to 64 bytes, about 300 evenly spaced lengths after that, then each of the
    // last 16 bytes short of the full file.
    for (std::size_t n = 0; n < 64; ++n) cuts.push_back(n);
    for (std::size_t n = 64; n < bytes.size(); n += bytes.size() / 300) cuts.push_back(n);
    for (std::size_t n = bytes.size() - 16; n < bytes.size(); ++n) cuts.push_back(n);
    for (std::size_t n : cuts) {
        // The first n bytes as their own buffer, so reads past the cut would go past the vector's
        // end.
        const std::string error = buildError({bytes.begin(), bytes.begin() + long(n)});
        EXPECT_FALSE(error.empty()) << "a model cut to " << n << " bytes was accepted";
    }
}

TEST(ModelErrors, DamagedStructuresAreNamed) {
    auto real = fileBytes(kModelDir + "/selfie_segmentation.tflite");
    ASSERT_FALSE(real.empty()) << "model missing: run scripts/setup";
    // A copy of the real model with one 32-bit word overwritten in native byte order.
    auto withWord = [&](std::size_t at, std::uint32_t v) {
        auto b = real;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // A TensorFlow Lite file is a FlatBuffer: its first word is the offset of the root table. A
    // table's vtable lies at the table's position minus the signed word stored there. So a large
    // positive word points before the file, and one with the top bit set, being negative, points
    // past it.
    std::uint32_t root;
    std::memcpy(&root, real.data(), 4);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const std::vector<Case> cases{
        {"empty", {}, "not a TensorFlow Lite model"},
        {"wrong identifier", withWord(4, 0x33465450), "not a TensorFlow Lite model"},
        {"root past the end", withWord(0, 0xfffffff0u), "outside the file"},
        {"vtable before the file", withWord(root, 0x7fffffff), "bad table layout"},
        {"vtable after the file", withWord(root, 0x80000000u), "outside the file"},
    };
    // buildError is called a second time only to print the message when the phrase is not found.
    for (const Case& c : cases) {
        EXPECT_NE(buildError(c.bytes).find(c.message), std::string::npos)
            << c.what << ": " << buildError(c.bytes);
    }
}

TEST(ModelErrors, InconsistentGraphsAreRefusedWithAReason) {
    // w9 fills a 3x3 single-channel filter; w1 a 1x1 one.
    const std::vector<float> w9(9, 0.5f), w1(1, 1.0f);
    auto conv = [](std::vector<int> in, std::vector<int> out) {
        return testmodel::Op{op::kConv2d,    "", std::move(in),
                             std::move(out), 1,  convOptions(true, 1, 0, 1)};
    };
    struct Case {
        const char* what;
        std::vector<testmodel::Tensor> tensors;
        std::vector<testmodel::Op> ops;
        std::vector<int> inputs, outputs;
        const char* message;
    };
    // Each case builds a small model that breaks one rule and names a phrase the error must
    // contain. The rules covered are: weight depth against input channels, a declared output shape
    // of 5 rows where 4 are computed, an operator reading a tensor computed later, 8 values for a
    // 3x3 filter, a zero dimension, and a 1x16384x16384x3 input, which is 805,306,368 elements.
    // Also covered: unknown operators, missing transposed-convolution parameters, absent inputs,
    // indices past the tensor or buffer lists, two graph inputs, and an output no operator writes.
    const std::vector<Case> cases{
        {"weights for another depth",
         {act({1, 4, 4, 3}, "in"), constant({1, 3, 3, 1}, w9, "w"), act({1, 4, 4, 1}, "out")},
         {conv({0, 1}, {2})},
         {0},
         {2},
         "do not fit"},
        {"declared output of another shape",
         {act({1, 4, 4, 1}, "in"), constant({1, 3, 3, 1}, w9, "w"), act({1, 5, 4, 1}, "out")},
         {conv({0, 1}, {2})},
         {0},
         {2},
         "declared with another shape"},
        {"operators out of order",
         {act({1, 4, 4, 1}, "in"), constant({1, 1, 1, 1}, w1, "w"), act({1, 4, 4, 1}, "mid"),
          act({1, 4, 4, 1}, "out")},
         {conv({2, 1}, {3}), conv({0, 1}, {2})},
         {0},
         {3},
         "used before it is computed"},
        {"constant shorter than its shape",
         {act({1, 4, 4, 1}, "in"), constant({1, 3, 3, 1}, std::vector<float>(8, 0.0f), "w"),
          act({1, 4, 4, 1}, "out")},
         {conv({0, 1}, {2})},
         {0},
         {2},
         "not the size its shape gives"},
        {"zero-sized tensor",
         {act({1, 0, 4, 1}, "in"), constant({1, 1, 1, 1}, w1, "w"), act({1, 0, 4, 1}, "out")},
         {conv({0, 1}, {2})},
         {0},
         {2},
         "bad size"},
        {"huge tensor",
         {act({1, 16384, 16384, 3}, "in"), constant({1, 1, 1, 3}, std::vector<float>(3, 1.0f), "w"),
          act({1, 16384, 16384, 1}, "out")},
         {conv({0, 1}, {2})},
         {0},
         {2},
         "too large"},
        {"unsupported operator",
         {act({1, 4, 4, 1}, "in"), act({1, 4, 4, 1}, "out")},
         {{9, "", {0}, {1}}},
         {0},
         {1},
         "unsupported operator 9"},
        {"unknown custom operator",
         {act({1, 4, 4, 1}, "in"), act({1, 4, 4, 1}, "out")},
         {{op::kCustom, "MaxUnpooling2D", {0}, {1}}},
         {0},
         {1},
         "unsupported custom operator"},
        {"transposed convolution without parameters",
         {act({1, 4, 4, 1}, "in"), constant({1, 1, 1, 1}, w1, "w"), constant({1}, w1, "b"),
          act({1, 4, 4, 1}, "out")},
         {{op::kCustom, "Convolution2DTransposeBias", {0, 1, 2}, {3}}},
         {0},
         {3},
         "lacks its parameters"},
        {"activation without its input",
         {act({1, 4, 4, 1}, "in"), act({1, 4, 4, 1}, "out")},
         {{op::kRelu, "", {-1}, {1}}},
         {0},
         {1},
         "a required input is missing"},
        {"tensor index past the list",
         {act({1, 4, 4, 1}, "in"), act({1, 4, 4, 1}, "out")},
         {{op::kRelu, "", {0}, {42}}},
         {0},
         {1},
         "names tensor 42"},
        {"buffer index past the list",
         {act({1, 4, 4, 1}, "in"),
          {{1}, testmodel::kFloat32, {}, "w", 7},
          act({1, 4, 4, 1}, "out")},
         {{op::kRelu, "", {0}, {2}}},
         {0},
         {2},
         "names buffer 7"},
        {"two inputs",
         {act({1, 4, 4, 1}, "a"), act({1, 4, 4, 1}, "b"), act({1, 4, 4, 1}, "out")},
         {{op::kAdd, "", {0, 1}, {2}, 11, {}}},
         {0, 1},
         {2},
         "one input and one output"},
        {"output never computed",
         {act({1, 4, 4, 1}, "in"), act({1, 4, 4, 1}, "out")},
         {},
         {0},
         {1},
         "no operator computes"},
    };
    for (const Case& c : cases) {
        // The model bytes come from the test writer, so each case goes through the same reader as
        // a real file.
        const std::string error =
            buildError(testmodel::buildModel(c.tensors, c.ops, c.inputs, c.outputs));
        // The error is printed in quotes so an empty string is visible.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": \"" << error << "\"";
    }
}

// Seeds of the fuzzer and inputs it once found troublesome: each must be refused or run cleanly.
// seed-3 (a transposed convolution whose bias constant is read after its weights) once made the
// builder write through a reference into moved storage; the address sanitizer build shows it.
TEST(ModelErrors, FuzzerCorpusStaysHandled) {
    // The corpus directory comes from the build.
    const std::filesystem::path dir = QV_SEGMENTATION_FUZZ_CORPUS;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++count;
        auto model = readModel(fileBytes(entry.path().string()));
        // Refusal at either stage is an accepted outcome; only a crash or sanitizer report counts
        // as a failure.
        if (!model) continue;
        auto net = buildNetwork(model.value());
        // Only networks under two million multiply-adds are run, which bounds the test's time.
        // Larger ones still go through the builder.
        if (net && net.value()->multiplyAdds() < 2'000'000) net.value()->run();
    }
    // An empty directory would otherwise let the test pass without checking anything.
    EXPECT_GT(count, 0) << "no cases in " << dir;
}
