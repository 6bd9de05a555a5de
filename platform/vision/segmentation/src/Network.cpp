/*
 * Builds a fixed list of steps that evaluate a parsed TFLite model on float32 tensors in
 * height-width-channel order with batch 1. NetworkBuilder walks the operators in model order and
 * checks each shape, constant and limit. It converts half-precision constants and reorders weights
 * once, gives each computed tensor a buffer from an arena that reuses buffers after a tensor's
 * last reader, and appends one closure per operator that captures raw pointers into those buffers.
 * Activation operators that directly follow a foldable operator are folded into it. Any failed
 * check throws BuildError, which Network::create turns into a failure result; run() then calls the
 * steps in order on the buffer input() returns.
 */
#include "Network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <string>

#include "imaging/Float8.h"
#include "imaging/Multiversion.h"

// The hot loops (QV_CLONES_X86_64_V3) are built for the baseline and for x86-64-v3 (AVX2, FMA);
// the loader picks one by the processor's features at start-up.

namespace vision::tflite {
namespace {

// These limits are checked while building. A model that passes any of them is rejected with a
// message instead of being built.
constexpr int kMaxDim = 16384;
constexpr long long kMaxTensorElements = 1LL << 26;
constexpr long long kMaxArenaBytes = 1LL << 30;
constexpr long long kMaxMultiplyAdds = 20'000'000'000LL;
constexpr int kMaxKernel = kMaxDim;
constexpr int kMaxStride = kMaxDim;
// Sixteen output channels are two 8-float vectors. pointwiseBlock asserts this value, and conv
// pads its weights and bias to whole blocks of it.
constexpr int kBlock = 16;  // output channels per block in the pointwise kernel

// An activation applied to each value as an operator's result is stored.
enum class Act { none, relu, reluN1To1, relu6, tanh, hardSwish, logistic };

// This scalar form serves the partial last block of the pointwise kernel, average pooling, and the
// activations that activateSpan has no loop of its own for. Every enumerator returns inside the
// switch.
[[gnu::always_inline]] inline float activate(Act a, float v) {
    switch (a) {
        case Act::none:
            return v;
        case Act::relu:
            return std::max(v, 0.0f);
        case Act::reluN1To1:
            return std::clamp(v, -1.0f, 1.0f);
        case Act::relu6:
            return std::clamp(v, 0.0f, 6.0f);
        case Act::tanh:
            return std::tanh(v);
        case Act::hardSwish:
            return v * std::clamp(v + 3.0f, 0.0f, 6.0f) * (1.0f / 6.0f);
        case Act::logistic:
            return 1.0f / (1.0f + std::exp(-v));
    }
    return v;
}

// relu, relu6 and hardSwish get plain loops over the span. reluN1To1, tanh and logistic fall to
// the scalar activate for each value.
QV_CLONES_X86_64_V3 void activateSpan(Act a, float* p, long long n) {
    switch (a) {
        case Act::none:
            return;
        case Act::relu:
            for (long long i = 0; i < n; ++i) p[i] = std::max(p[i], 0.0f);
            return;
        case Act::relu6:
            for (long long i = 0; i < n; ++i) p[i] = std::min(std::max(p[i], 0.0f), 6.0f);
            return;
        case Act::hardSwish:
            for (long long i = 0; i < n; ++i) {
                const float v = p[i];
                p[i] = v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) * (1.0f / 6.0f);
            }
            return;
        default:
            for (long long i = 0; i < n; ++i) p[i] = activate(a, p[i]);
            return;
    }
}

// Splits rows over OpenCV's worker threads when the work is worth it.
void parallelRows(int rows, long long workPerRow, const std::function<void(int, int)>& fn) {
    // Work is in the caller's units, such as multiply-adds per output row.
    const long long total = (long long)rows * workPerRow;
    // A single row, or less than 65536 units in all, runs on the calling thread. For larger work,
    // stripes = total / 32768, capped at the row count. Example: 100 rows of 2000 units gives
    // 200000 units and 6 stripes.
    if (rows < 2 || total < 65536) {
        fn(0, rows);
        return;
    }
    const double stripes = double(std::min<long long>(rows, std::max<long long>(1, total / 32768)));
    cv::parallel_for_(
        cv::Range(0, rows), [&](const cv::Range& r) { fn(r.start, r.end); }, stripes);
}

// Converts IEEE half precision by moving its fields into float positions. Example: 0x3C00 has
// exponent 15 and mantissa 0, which gives float exponent 127, that is 1.0. Exponent 0 is scaled by
// 2^-24 instead, so 0x0001 becomes 2^-24. Exponent 31 keeps its mantissa as infinity or NaN.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const std::uint32_t mantissa = h & 0x3ff;
    if (exponent == 0) {
        const float v = std::ldexp(float(mantissa), -24);  // zero or subnormal
        return sign ? -v : v;
    }
    std::uint32_t bits;
    if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);  // infinity or NaN
    } else {
        bits = sign | (std::uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// ---- kernels -------------------------------------------------------------------------------

struct ConvGeometry {
    // Shapes are {h, w, c}. padTop and padLeft are the leading padding from outputAxis; any odd
    // extra padding lies after the data.
    Shape in, out;
    int kh = 1, kw = 1, strideH = 1, strideW = 1, dilH = 1, dilW = 1, padTop = 0, padLeft = 0;
};

using imaging::simd::load8;
using imaging::simd::store8;
using imaging::simd::V8;

// 1x1 convolution, stride 1: out[p] = bias + in[p] x W, R pixels at once. `w` holds blocks of
// kBlock output channels, each [ci][kBlock]; bias is padded to whole blocks.
template <int R>
[[gnu::always_inline]] inline void pointwiseBlock(const float* in, int ci, const float* w,
                                                  const float* bias, int co, Act act, float* out) {
    // Each block's accumulators start from the bias, so the bias must be padded to whole blocks.
    // Full blocks are stored directly. A partial last block goes through tmp so that no write
    // passes co. Example: co 24 gives 2 blocks, and the second writes n = 8 values.
    static_assert(kBlock == 16);
    const int blocks = (co + kBlock - 1) / kBlock;
    for (int b = 0; b < blocks; ++b) {
        V8 acc[R][2];
        for (int r = 0; r < R; ++r) {
            acc[r][0] = load8(bias + b * kBlock);
            acc[r][1] = load8(bias + b * kBlock + 8);
        }
        const float* wb = w + std::size_t(b) * ci * kBlock;
        for (int k = 0; k < ci; ++k) {
            const V8 w0 = load8(wb + std::size_t(k) * kBlock);
            const V8 w1 = load8(wb + std::size_t(k) * kBlock + 8);
            for (int r = 0; r < R; ++r) {
                const float v = in[std::size_t(r) * ci + k];
                acc[r][0] += v * w0;
                acc[r][1] += v * w1;
            }
        }
        const int n = std::min(kBlock, co - b * kBlock);
        for (int r = 0; r < R; ++r) {
            float* o = out + std::size_t(r) * co + b * kBlock;
            if (n == kBlock) {
                store8(o, acc[r][0]);
                store8(o + 8, acc[r][1]);
                activateSpan(act, o, kBlock);
            } else {
                float tmp[kBlock];
                store8(tmp, acc[r][0]);
                store8(tmp + 8, acc[r][1]);
                for (int j = 0; j < n; ++j) o[j] = activate(act, tmp[j]);
            }
        }
    }
}

QV_CLONES_X86_64_V3 void pointwise(const float* in, int ci, const float* w, const float* bias,
                                   int co, Act act, float* out, long long p0, long long p1) {
    // p0 and p1 are pixel indices. Pixels go four at a time, then one at a time for the rest.
    long long p = p0;
    for (; p + 4 <= p1; p += 4) {
        pointwiseBlock<4>(in + p * ci, ci, w, bias, co, act, out + p * co);
    }
    for (; p < p1; ++p) pointwiseBlock<1>(in + p * ci, ci, w, bias, co, act, out + p * co);
}

// General convolution; weights as [ky][kx][ci][co]. Output channels go eight at a time through
// registers when their count allows.
QV_CLONES_X86_64_V3 void convRows(const ConvGeometry& g, const float* in, const float* w,
                                  const float* bias, Act act, float* out, int y0, int y1) {
    const int ci = g.in.c, co = g.out.c;
    // The 8-wide path is used only when every group of 8 output channels is whole; otherwise the
    // scalar path below runs.
    const bool vector = co % 8 == 0;
    for (int oy = y0; oy < y1; ++oy) {
        for (int ox = 0; ox < g.out.w; ++ox) {
            float* o = out + (std::size_t(oy) * g.out.w + ox) * co;
            // ky0 is the first tap whose input row is not above the image. It is the ceiling of
            // (padTop - oy * strideH) / dilH, clamped at 0. Example: padTop 2, dilH 2, oy 0 gives
            // (2 + 1) / 2 = 1, and iy = -2 + 2 = 0.
            const int ky0 = std::max(0, (g.padTop - oy * g.strideH + g.dilH - 1) / g.dilH);
            const int kx0 = std::max(0, (g.padLeft - ox * g.strideW + g.dilW - 1) / g.dilW);
            if (vector) {
                for (int c0 = 0; c0 < co; c0 += 8) {
                    V8 acc = load8(bias + c0);
                    for (int ky = ky0; ky < g.kh; ++ky) {
                        const int iy = oy * g.strideH - g.padTop + ky * g.dilH;
                        // iy grows with ky, so the first tap below the image ends the loop.
                        if (iy >= g.in.h) break;
                        for (int kx = kx0; kx < g.kw; ++kx) {
                            const int ix = ox * g.strideW - g.padLeft + kx * g.dilW;
                            if (ix >= g.in.w) break;
                            const float* p = in + (std::size_t(iy) * g.in.w + ix) * ci;
                            const float* wk = w + (std::size_t(ky) * g.kw + kx) * ci * co + c0;
                            for (int k = 0; k < ci; ++k)
                                acc += p[k] * load8(wk + std::size_t(k) * co);
                        }
                    }
                    store8(o + c0, acc);
                }
            } else {
                // In the scalar path, each input channel adds a contiguous row of co weights to
                // all outputs.
                std::copy(bias, bias + co, o);
                for (int ky = ky0; ky < g.kh; ++ky) {
                    const int iy = oy * g.strideH - g.padTop + ky * g.dilH;
                    if (iy >= g.in.h) break;
                    for (int kx = kx0; kx < g.kw; ++kx) {
                        const int ix = ox * g.strideW - g.padLeft + kx * g.dilW;
                        if (ix >= g.in.w) break;
                        const float* p = in + (std::size_t(iy) * g.in.w + ix) * ci;
                        const float* wk = w + (std::size_t(ky) * g.kw + kx) * ci * co;
                        for (int k = 0; k < ci; ++k) {
                            const float v = p[k];
                            const float* wr = wk + std::size_t(k) * co;
                            for (int j = 0; j < co; ++j) o[j] += v * wr[j];
                        }
                    }
                }
            }
            // The activation runs once the whole sum, bias included, is in place.
            activateSpan(act, o, co);
        }
    }
}

// Depthwise convolution with multiplier 1; weights as [ky][kx][c].
QV_CLONES_X86_64_V3 void depthwiseRows(const ConvGeometry& g, const float* in, const float* w,
                                       const float* bias, Act act, float* out, int y0, int y1) {
    const int c = g.in.c;
    // Channels go in groups of 8, then one by one. Example: c 20 gives 16 vector channels and a
    // tail of 4.
    const int vectorEnd = c / 8 * 8;
    for (int oy = y0; oy < y1; ++oy) {
        // ky0 depends only on the row, so it is computed once per output row.
        const int ky0 = std::max(0, (g.padTop - oy * g.strideH + g.dilH - 1) / g.dilH);
        for (int ox = 0; ox < g.out.w; ++ox) {
            float* o = out + (std::size_t(oy) * g.out.w + ox) * c;
            const int kx0 = std::max(0, (g.padLeft - ox * g.strideW + g.dilW - 1) / g.dilW);
            std::copy(bias, bias + c, o);
            for (int ky = ky0; ky < g.kh; ++ky) {
                const int iy = oy * g.strideH - g.padTop + ky * g.dilH;
                if (iy >= g.in.h) break;
                for (int kx = kx0; kx < g.kw; ++kx) {
                    const int ix = ox * g.strideW - g.padLeft + kx * g.dilW;
                    if (ix >= g.in.w) break;
                    const float* p = in + (std::size_t(iy) * g.in.w + ix) * c;
                    const float* wk = w + (std::size_t(ky) * g.kw + kx) * c;
                    for (int j = 0; j < vectorEnd; j += 8)
                        store8(o + j, load8(o + j) + load8(p + j) * load8(wk + j));
                    for (int j = vectorEnd; j < c; ++j) o[j] += p[j] * wk[j];
                }
            }
            activateSpan(act, o, c);
        }
    }
}

// Transposed convolution by gathering: output (oy, ox) takes input (iy, ix) through tap
// (ky, kx) where oy = iy * strideH - top + ky. Weights as [ky][kx][co][ci].
QV_CLONES_X86_64_V3 void transposeRows(const float* in, Shape s, const float* w, const float* bias,
                                       int kh, int kw, int strideH, int strideW, int top, int left,
                                       Shape d, Act act, float* out, int y0, int y1) {
    const int ci = s.c, co = d.c;
    for (int oy = y0; oy < y1; ++oy) {
        for (int ox = 0; ox < d.w; ++ox) {
            float* o = out + (std::size_t(oy) * d.w + ox) * co;
            std::copy(bias, bias + co, o);
            // Starting at (oy + top) % strideH makes oy + top - ky a multiple of the stride.
            // Example: stride 2, top 0, oy 5, kh 4 gives ky 1 with iy 2, and ky 3 with iy 1. iy
            // falls as ky rises, so a negative iy ends the loop, while an iy past the bottom only
            // skips that tap.
            for (int ky = (oy + top) % strideH; ky < kh; ky += strideH) {
                const int iy = (oy + top - ky) / strideH;
                if (iy < 0) break;
                if (iy >= s.h) continue;
                for (int kx = (ox + left) % strideW; kx < kw; kx += strideW) {
                    const int ix = (ox + left - kx) / strideW;
                    if (ix < 0) break;
                    if (ix >= s.w) continue;
                    const float* p = in + (std::size_t(iy) * s.w + ix) * ci;
                    const float* wk = w + (std::size_t(ky) * kw + kx) * co * ci;
                    for (int c = 0; c < co; ++c) {
                        float sum = 0;
                        // With weights as [ky][kx][co][ci], each output channel is a dot product
                        // over contiguous ci values.
                        for (int i = 0; i < ci; ++i) sum += p[i] * wk[std::size_t(c) * ci + i];
                        o[c] += sum;
                    }
                }
            }
            activateSpan(act, o, co);
        }
    }
}

// ---- building -------------------------------------------------------------------------------

struct BuildError {
    std::string message;
};
// Only Network::create catches this, so any check can abandon a build from any depth.
[[noreturn]] void reject(std::string message) {
    throw BuildError{std::move(message)};
}

// Computed output size and leading padding of one spatial axis, as the format defines them.
std::pair<int, int> outputAxis(Padding padding, int in, int kernel, int stride, int dilation) {
    // With same padding, out is the ceiling of in / stride. Otherwise the window must fit, and out
    // = (in - effective) / stride + 1. The total padding is split with the smaller half in front.
    // Example: in 7, kernel 3, stride 2, same padding gives out 4, total padding 2, and 1 in
    // front.
    const int effective = (kernel - 1) * dilation + 1;
    int out;
    if (padding == Padding::same) {
        out = (in + stride - 1) / stride;
    } else {
        if (in < effective) reject("a window is larger than its input");
        out = (in - effective) / stride + 1;
    }
    const int total = std::max(0, (out - 1) * stride + effective - in);
    return {out, total / 2};
}

// signBit, and any value not listed, leaves the switch and is rejected.
Act actOf(Activation a) {
    switch (a) {
        case Activation::none:
            return Act::none;
        case Activation::relu:
            return Act::relu;
        case Activation::reluN1To1:
            return Act::reluN1To1;
        case Activation::relu6:
            return Act::relu6;
        case Activation::tanh:
            return Act::tanh;
        case Activation::signBit:
            break;
    }
    reject("unsupported fused activation");
}

// Gives names for error messages. Codes with no name here give nullptr.
const char* opName(int code) {
    switch (code) {
        case op::kAdd:
            return "ADD";
        case op::kAveragePool2d:
            return "AVERAGE_POOL_2D";
        case op::kConv2d:
            return "CONV_2D";
        case op::kDepthwiseConv2d:
            return "DEPTHWISE_CONV_2D";
        case op::kDequantize:
            return "DEQUANTIZE";
        case op::kLogistic:
            return "LOGISTIC";
        case op::kMul:
            return "MUL";
        case op::kRelu:
            return "RELU";
        case op::kRelu6:
            return "RELU6";
        case op::kResizeBilinear:
            return "RESIZE_BILINEAR";
        case op::kTanh:
            return "TANH";
        case op::kCustom:
            return "CUSTOM";
        case op::kMean:
            return "MEAN";
        case op::kHardSwish:
            return "HARD_SWISH";
        default:
            return nullptr;
    }
}

// These are the standalone activation operators that planFusion may fold into the operator before
// them.
bool isActivationOp(int code) {
    return code == op::kRelu || code == op::kRelu6 || code == op::kHardSwish ||
           code == op::kLogistic || code == op::kTanh;
}

Act actOfOp(int code) {
    switch (code) {
        case op::kRelu:
            return Act::relu;
        case op::kRelu6:
            return Act::relu6;
        case op::kHardSwish:
            return Act::hardSwish;
        case op::kLogistic:
            return Act::logistic;
        case op::kTanh:
            return Act::tanh;
        default:
            return Act::none;
    }
}

}  // namespace

// Holds one Slot per model tensor. It fills a Network's input, output, arena, constants, cost and
// steps.
class NetworkBuilder {
  public:
    NetworkBuilder(const Model& model, Network& net) : m_(model), net_(net) {}

    void build() {
        const auto& tensors = m_.tensors;
        slots_.resize(tensors.size());
        if (m_.inputs.size() != 1 || m_.outputs.size() != 1) {
            reject("the network must have one input and one output");
        }
        const int in = m_.inputs[0], outT = m_.outputs[0];
        // A constant input has nothing for the caller to fill, so it is refused.
        if (!tensors[in].data.empty()) reject("the network's input is a constant");
        net_.inputShape_ = activationShape(in);
        net_.input_ = allocate(net_.inputShape_.count());
        slots_[in].buffer = net_.input_;
        slots_[in].shape = net_.inputShape_;
        slots_[in].ready = true;

        planFusion();
        // Last use of each tensor, so that its buffer can serve later tensors.
        std::vector<int> lastUse(tensors.size(), -1);
        for (std::size_t k = 0; k < m_.operators.size(); ++k) {
            for (int t : m_.operators[k].inputs)
                if (t >= 0) lastUse[t] = int(k);
        }
        for (std::size_t k = 0; k < m_.operators.size(); ++k) {
            if (skipped_[k]) continue;
            const Operator& o = m_.operators[k];
            buildOperator(o, int(k));
            // A tensor is released only after operator k has taken its own output buffer, so an
            // operator never writes into a buffer it reads. Later steps run after every reader of
            // the released tensor, so they may reuse the buffer. The input, the output and
            // constants keep their buffers.
            for (int t : o.inputs) {
                if (t >= 0 && lastUse[t] == int(k) && t != outT && t != in && slots_[t].buffer &&
                    !slots_[t].constant) {
                    release(slots_[t]);
                }
            }
        }
        // A missing writer, or an output that is a constant, leaves nothing for run() to return.
        if (!slots_[outT].ready || slots_[outT].constant) {
            reject("no operator computes the network's output");
        }
        net_.outputShape_ = slots_[outT].shape;
        net_.output_ = slots_[outT].buffer;
    }

  private:
    struct Slot {
        Shape shape;
        bool ready = false;
        bool constant = false;
        float* buffer = nullptr;         // activations and float constants
        // This is 0 for constants and for unallocated slots, so release ignores them. A reused
        // buffer may hold more floats than the shape needs.
        long long capacity = 0;          // floats in buffer, when it is an arena buffer
        long long elements = 0;          // of a constant, whatever its rank
        std::vector<std::int32_t> ints;  // integer constants
    };

    const Model& m_;
    Network& net_;
    std::vector<Slot> slots_;
    std::vector<bool> skipped_;
    std::vector<Act> fused_;        // activation folded into operator k
    std::vector<int> fusedOutput_;  // the folded activation's output tensor, or -1
    // Free arena buffers keyed by capacity. acquire takes the smallest buffer that is large
    // enough. Example: with free sizes 100 and 500, a tensor of 300 gets the 500 buffer, and its
    // capacity stays 500 when it is released again.
    std::multimap<long long, float*> free_;
    long long arenaBytes_ = 0;

    // The size is counted before allocating, so a model over the limit fails without the
    // allocation. Arena buffers are kept in net_.arena_ for the network's life; only their use is
    // shared.
    float* allocate(long long count) {
        arenaBytes_ += count * 4;
        if (arenaBytes_ > kMaxArenaBytes) reject("the network needs too much memory");
        net_.arena_.push_back(std::make_unique<float[]>(std::size_t(count)));
        return net_.arena_.back().get();
    }
    void acquire(Slot& s) {
        const long long n = s.shape.count();
        auto it = free_.lower_bound(n);
        if (it != free_.end()) {
            s.capacity = it->first;
            s.buffer = it->second;
            free_.erase(it);
        } else {
            s.capacity = n;
            s.buffer = allocate(n);
        }
    }
    void release(Slot& s) {
        if (s.capacity > 0) free_.emplace(s.capacity, s.buffer);
        s.capacity = 0;
    }

    // Shape of a tensor as NHWC with batch 1; fewer dimensions fill from the right.
    Shape shapeOf(int t) const {
        const auto& dims = m_.tensors[t].shape;
        const std::string& name = m_.tensors[t].name;
        if (dims.size() > 4) reject("tensor \"" + name + "\" has more than four dimensions");
        long long count = 1;
        for (int d : dims) {
            if (d < 1 || d > kMaxDim) reject("tensor \"" + name + "\" has a bad size");
            count *= d;
        }
        if (count > kMaxTensorElements) reject("tensor \"" + name + "\" is too large");
        int v[3] = {1, 1, 1};
        const std::size_t n = std::min<std::size_t>(dims.size(), 3);
        for (std::size_t i = 0; i < n; ++i) v[3 - n + i] = dims[dims.size() - n + i];
        return {v[0], v[1], v[2]};
    }
    // Unchecked product. Every caller calls it only after shapeOf has checked the same tensor.
    long long elements(int t) const {
        long long count = 1;
        for (int d : m_.tensors[t].shape) count *= d;
        return count;
    }
    // Only rank-4 tensors carry a batch dimension; lower ranks pass.
    void checkBatch(int t) const {
        const auto& dims = m_.tensors[t].shape;
        if (dims.size() == 4 && dims[0] != 1) {
            reject("tensor \"" + m_.tensors[t].name + "\" has a batch size other than 1");
        }
    }
    Shape activationShape(int t) const {
        if (m_.tensors[t].type != TensorType::float32) {
            reject("tensor \"" + m_.tensors[t].name + "\" is not float");
        }
        checkBatch(t);
        return shapeOf(t);
    }

    // A float input: a computed tensor or a float32 constant.
    const Slot& floatInput(int t) {
        if (t < 0) reject("a required input is missing");
        Slot& s = slots_[t];
        if (s.ready) {
            if (!s.buffer) reject("tensor \"" + m_.tensors[t].name + "\" is not float");
            return s;
        }
        const Tensor& tensor = m_.tensors[t];
        if (tensor.data.empty()) {
            reject("tensor \"" + tensor.name + "\" is used before it is computed");
        }
        if (tensor.type != TensorType::float32) {
            reject("tensor \"" + tensor.name + "\" is not float");
        }
        s.shape = shapeOf(t);
        s.elements = elements(t);
        checkConstantSize(t, s.elements);
        auto& c = net_.constants_.emplace_back(std::size_t(s.elements));
        std::memcpy(c.data(), tensor.data.data(), c.size() * 4);
        s.buffer = c.data();
        s.constant = s.ready = true;
        return s;
    }
    // A float input laid out as an image (batch 1).
    const Slot& dataInput(int t) {
        const Slot& s = floatInput(t);
        checkBatch(t);
        return s;
    }
    // The integers are copied once and returned by reference into the slot. mean copies them
    // before sorting.
    const std::vector<std::int32_t>& intConstant(int t) {
        if (t < 0) reject("a required input is missing");
        Slot& s = slots_[t];
        const Tensor& tensor = m_.tensors[t];
        if (tensor.type != TensorType::int32 || tensor.data.empty()) {
            reject("tensor \"" + tensor.name + "\" must be an integer constant");
        }
        if (!s.ready) {
            s.shape = shapeOf(t);
            checkConstantSize(t, elements(t));
            s.ints.resize(std::size_t(elements(t)));
            std::memcpy(s.ints.data(), tensor.data.data(), s.ints.size() * 4);
            s.constant = s.ready = true;
        }
        return s.ints;
    }
    // The expected byte count is elements times element size. Example: shape [16,1,1,8] in float32
    // needs 512 bytes.
    void checkConstantSize(int t, long long count) const {
        const Tensor& tensor = m_.tensors[t];
        if ((long long)tensor.data.size() != count * (long long)elementSize(tensor.type)) {
            reject("constant \"" + tensor.name + "\" holds " + std::to_string(tensor.data.size()) +
                   " bytes, not the size its shape gives");
        }
    }

    // The output slot of operator k, checked against the shape the model declares for it.
    Slot& output(const Operator& o, int k, Shape shape) {
        // When an activation is folded into operator k, the result goes to the activation's output
        // tensor. The intermediate tensor is never given a buffer.
        if (o.outputs.size() != 1) reject(std::string(opName(o.code)) + " must have one output");
        const int t = fusedOutput_[k] >= 0 ? fusedOutput_[k] : o.outputs[0];
        Slot& s = slots_[t];
        // Each tensor may be written once. The computed shape must equal the declared one, so a
        // step never writes beyond a buffer that later operators size from the model.
        if (s.ready) reject("tensor \"" + m_.tensors[t].name + "\" is computed twice");
        if (!m_.tensors[t].data.empty()) reject("an operator writes a constant");
        const Shape declared = activationShape(t);
        if (!(declared == shape)) {
            reject("tensor \"" + m_.tensors[t].name + "\" is declared with another shape than " +
                   opName(o.code) + " gives");
        }
        s.shape = shape;
        acquire(s);
        s.ready = true;
        return s;
    }
    void inputCount(const Operator& o, std::size_t lo, std::size_t hi) const {
        if (o.inputs.size() < lo || o.inputs.size() > hi) {
            reject(std::string(opName(o.code)) + " has a wrong number of inputs");
        }
    }
    void addCost(long long macs) {
        // The count is summed over all operators, and the whole network is rejected once it
        // exceeds the limit.
        net_.multiplyAdds_ += macs;
        if (net_.multiplyAdds_ > kMaxMultiplyAdds) reject("the network is too large to run");
    }
    Act epilogue(const Operator& o, int k) {
        // Custom operators have no fused activation option. planFusion folds only into operators
        // whose own activation is none, so at most one of the two applies.
        const Act own = o.code == op::kCustom ? Act::none : actOf(o.options.activation);
        return fused_[k] != Act::none ? fused_[k] : own;
    }

    // An activation operator whose input only a preceding operator writes and only it reads is
    // folded into that operator.
    void planFusion() {
        const auto& ops = m_.operators;
        skipped_.assign(ops.size(), false);
        fused_.assign(ops.size(), Act::none);
        fusedOutput_.assign(ops.size(), -1);
        std::vector<int> readers(m_.tensors.size(), 0), writer(m_.tensors.size(), -1);
        for (std::size_t k = 0; k < ops.size(); ++k) {
            for (int t : ops[k].inputs)
                if (t >= 0) ++readers[t];
            for (int t : ops[k].outputs) writer[t] = int(k);
        }
        for (std::size_t j = 0; j < ops.size(); ++j) {
            const Operator& a = ops[j];
            if (!isActivationOp(a.code) || a.inputs.size() != 1 || a.outputs.size() != 1) continue;
            const int t = a.inputs[0];
            if (t < 0) continue;
            const int k = writer[t];
            if (k < 0 || k >= int(j) || readers[t] != 1 || t == m_.outputs[0]) continue;
            const Operator& p = ops[k];
            const bool foldable =
                p.code == op::kConv2d || p.code == op::kDepthwiseConv2d || p.code == op::kAdd ||
                p.code == op::kMul ||
                (p.code == op::kCustom && p.customCode == "Convolution2DTransposeBias");
            if (!foldable || p.outputs.size() != 1 || p.options.activation != Activation::none ||
                skipped_[k] || fusedOutput_[k] >= 0) {
                continue;
            }
            if (m_.tensors[t].shape != m_.tensors[a.outputs[0]].shape) continue;
            fused_[k] = actOfOp(a.code);
            fusedOutput_[k] = a.outputs[0];
            skipped_[j] = true;
        }
    }

    void buildOperator(const Operator& o, int k) {
        switch (o.code) {
            case op::kDequantize:
                return dequantize(o);
            case op::kConv2d:
                return conv(o, k);
            case op::kDepthwiseConv2d:
                return depthwise(o, k);
            case op::kAdd:
            case op::kMul:
                return binary(o, k);
            case op::kRelu:
            case op::kRelu6:
            case op::kHardSwish:
            case op::kLogistic:
            case op::kTanh:
                return activation(o, k);
            case op::kAveragePool2d:
                return averagePool(o, k);
            case op::kMean:
                return mean(o, k);
            case op::kResizeBilinear:
                return resize(o, k);
            case op::kCustom:
                // reject never returns, so a custom operator with another name does not reach the
                // default case.
                if (o.customCode == "Convolution2DTransposeBias") return transposeConvBias(o, k);
                reject("unsupported custom operator \"" + o.customCode + "\"");
            default:
                reject("unsupported operator " + std::to_string(o.code));
        }
    }

    // Half-precision constants become float constants once, here.
    void dequantize(const Operator& o) {
        inputCount(o, 1, 1);
        if (o.outputs.size() != 1) reject("DEQUANTIZE must have one output");
        const int src = o.inputs[0], dst = o.outputs[0];
        if (src < 0) reject("DEQUANTIZE has no input");
        const Tensor& t = m_.tensors[src];
        if (t.type != TensorType::float16 || t.data.empty()) {
            reject("only half-precision constants can be dequantized");
        }
        Slot& s = slots_[dst];
        if (s.ready) reject("tensor \"" + m_.tensors[dst].name + "\" is computed twice");
        const Shape shape = shapeOf(src);
        const long long count = elements(src);
        checkConstantSize(src, count);
        if (m_.tensors[dst].shape != t.shape || m_.tensors[dst].type != TensorType::float32) {
            reject("DEQUANTIZE output \"" + m_.tensors[dst].name + "\" does not match its input");
        }
        auto& c = net_.constants_.emplace_back(std::size_t(count));
        for (std::size_t i = 0; i < c.size(); ++i) {
            std::uint16_t h;
            // Each value is read as two bytes in host byte order.
            std::memcpy(&h, t.data.data() + 2 * i, 2);
            c[i] = halfToFloat(h);
        }
        s.shape = shape;
        s.elements = count;
        s.buffer = c.data();
        s.constant = s.ready = true;
    }

    // Bias of `co` values padded with zeros to `padded`; zeros when the model has none.
    const float* bias(const Operator& o, int co, int padded) {
        auto& b = net_.constants_.emplace_back(std::size_t(padded), 0.0f);
        if (o.inputs.size() > 2 && o.inputs[2] >= 0) {
            const Slot& s = floatInput(o.inputs[2]);
            if (s.elements != co) reject(std::string(opName(o.code)) + " has a bad bias");
            std::copy(s.buffer, s.buffer + co, b.begin());
        }
        return b.data();
    }

    // out.c starts as the input's channel count. conv replaces it with the weights' output
    // channels.
    ConvGeometry geometry(const Operator& o, Shape in, int kh, int kw) {
        const Options& op = o.options;
        if (op.strideH < 1 || op.strideW < 1 || op.strideH > kMaxStride ||
            op.strideW > kMaxStride || op.dilationH < 1 || op.dilationW < 1 ||
            op.dilationH > kMaxStride || op.dilationW > kMaxStride) {
            reject(std::string(opName(o.code)) + " has a bad stride or dilation");
        }
        if (kh < 1 || kw < 1 || kh > kMaxKernel || kw > kMaxKernel) {
            reject(std::string(opName(o.code)) + " has a bad window size");
        }
        ConvGeometry g;
        g.in = in;
        g.kh = kh, g.kw = kw;
        g.strideH = op.strideH, g.strideW = op.strideW;
        g.dilH = op.dilationH, g.dilW = op.dilationW;
        auto [oh, padTop] = outputAxis(op.padding, in.h, kh, g.strideH, g.dilH);
        auto [ow, padLeft] = outputAxis(op.padding, in.w, kw, g.strideW, g.dilW);
        g.out = {oh, ow, in.c};
        g.padTop = padTop, g.padLeft = padLeft;
        return g;
    }

    // The model stores convolution weights as [co][kh][kw][ci].
    void conv(const Operator& o, int k) {
        inputCount(o, 2, 3);
        const Slot& in = dataInput(o.inputs[0]);
        const Slot& w = floatInput(o.inputs[1]);
        const auto& wd = m_.tensors[o.inputs[1]].shape;
        if (wd.size() != 4 || wd[3] != in.shape.c) reject("CONV_2D weights do not fit its input");
        const int co = wd[0], kh = wd[1], kw = wd[2], ci = wd[3];
        ConvGeometry g = geometry(o, in.shape, kh, kw);
        g.out.c = co;
        const Act act = epilogue(o, k);
        const Slot& out = output(o, k, g.out);
        addCost(g.out.count() * kh * kw * ci);
        const float* src = in.buffer;
        float* dst = out.buffer;

        // A 1x1 window with stride 1 and an unchanged size is a matrix product per pixel. The
        // weights are repacked into blocks [block][ci][16], and padding channels are left at zero.
        // Example: output channel 17, input 3, ci 8 goes to (1 * 8 + 3) * 16 + 1 = 177.
        if (kh == 1 && kw == 1 && g.strideH == 1 && g.strideW == 1 && g.out.h == g.in.h &&
            g.out.w == g.in.w) {
            const int blocks = (co + kBlock - 1) / kBlock;
            auto& wt = net_.constants_.emplace_back(std::size_t(blocks) * kBlock * ci, 0.0f);
            for (int c = 0; c < co; ++c)
                for (int i = 0; i < ci; ++i)
                    wt[(std::size_t(c / kBlock) * ci + i) * kBlock + c % kBlock] =
                        w.buffer[std::size_t(c) * ci + i];
            const float* weights = wt.data();
            const float* b = bias(o, co, blocks * kBlock);
            const long long pixels = (long long)g.out.h * g.out.w;
            const int width = g.out.w;
            net_.steps_.push_back([=] {
                // Row ranges become pixel ranges. The last range is capped at the pixel count.
                parallelRows(g.out.h, (long long)width * ci * co, [=](int y0, int y1) {
                    pointwise(src, ci, weights, b, co, act, dst, (long long)y0 * width,
                              std::min<long long>((long long)y1 * width, pixels));
                });
            });
            return;
        }
        // The general path repacks weights to [ky][kx][ci][co], so convRows reads each input
        // channel's co weights contiguously.
        auto& wt = net_.constants_.emplace_back(std::size_t(co) * kh * kw * ci);
        for (int c = 0; c < co; ++c)
            for (int y = 0; y < kh; ++y)
                for (int x = 0; x < kw; ++x)
                    for (int i = 0; i < ci; ++i)
                        wt[((std::size_t(y) * kw + x) * ci + i) * co + c] =
                            w.buffer[((std::size_t(c) * kh + y) * kw + x) * ci + i];
        const float* weights = wt.data();
        const float* b = bias(o, co, co);
        net_.steps_.push_back([=] {
            parallelRows(g.out.h, (long long)g.out.w * kh * kw * ci * co,
                         [=](int y0, int y1) { convRows(g, src, weights, b, act, dst, y0, y1); });
        });
    }

    void depthwise(const Operator& o, int k) {
        inputCount(o, 2, 3);
        const Slot& in = dataInput(o.inputs[0]);
        const Slot& w = floatInput(o.inputs[1]);
        const auto& wd = m_.tensors[o.inputs[1]].shape;
        // Depthwise weights are [1][kh][kw][c], one filter per channel, and only multiplier 1 is
        // accepted.
        if (wd.size() != 4 || wd[0] != 1 || wd[3] != in.shape.c || o.options.depthMultiplier != 1) {
            reject(
                "DEPTHWISE_CONV_2D weights do not fit its input (only multiplier 1 is supported)");
        }
        const int kh = wd[1], kw = wd[2], c = wd[3];
        const ConvGeometry g = geometry(o, in.shape, kh, kw);
        const Act act = epilogue(o, k);
        const Slot& out = output(o, k, g.out);
        addCost(g.out.count() * kh * kw);
        const float* src = in.buffer;
        const float* weights = w.buffer;
        const float* b = bias(o, c, c);
        float* dst = out.buffer;
        net_.steps_.push_back([=] {
            parallelRows(g.out.h, (long long)g.out.w * kh * kw * c, [=](int y0, int y1) {
                depthwiseRows(g, src, weights, b, act, dst, y0, y1);
            });
        });
    }

    // ADD and MUL with broadcasting of size-1 axes.
    void binary(const Operator& o, int k) {
        inputCount(o, 2, 2);
        const Slot& a = floatInput(o.inputs[0]);
        const Slot& b = floatInput(o.inputs[1]);
        checkBatch(o.inputs[0]);
        checkBatch(o.inputs[1]);
        // Each axis must match, or one side must be 1. Example: {8,8,16} with {1,1,16} gives
        // {8,8,16}.
        auto axis = [&](int x, int y) {
            if (x != y && x != 1 && y != 1) {
                reject(std::string(opName(o.code)) + " inputs have shapes that do not broadcast");
            }
            return std::max(x, y);
        };
        const Shape s{axis(a.shape.h, b.shape.h), axis(a.shape.w, b.shape.w),
                      axis(a.shape.c, b.shape.c)};
        const Act act = epilogue(o, k);
        const Slot& out = output(o, k, s);
        addCost(s.count());
        const bool mul = o.code == op::kMul;
        const float *pa = a.buffer, *pb = b.buffer;
        float* dst = out.buffer;
        const Shape sa = a.shape, sb = b.shape;
        // When both shapes equal the result, the inputs are added or multiplied elementwise as
        // flat arrays, split by rows.
        if (sa == s && sb == s) {
            const long long n = s.count();
            net_.steps_.push_back([=] {
                parallelRows(s.h, (long long)s.w * s.c, [=](int y0, int y1) {
                    const long long i0 = (long long)y0 * s.w * s.c, i1 = (long long)y1 * s.w * s.c;
                    for (long long i = i0; i < std::min(i1, n); ++i)
                        dst[i] = mul ? pa[i] * pb[i] : pa[i] + pb[i];
                    activateSpan(act, dst + i0, std::min(i1, n) - i0);
                });
            });
            return;
        }
        net_.steps_.push_back([=] {
            parallelRows(s.h, (long long)s.w * s.c, [=](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    for (int x = 0; x < s.w; ++x) {
                        // An axis of size 1 always reads index 0. A channel count of 1 gives a
                        // stride of 0, so one value serves every channel.
                        const float* ra =
                            pa +
                            ((std::size_t(sa.h == 1 ? 0 : y) * sa.w) + (sa.w == 1 ? 0 : x)) * sa.c;
                        const float* rb =
                            pb +
                            ((std::size_t(sb.h == 1 ? 0 : y) * sb.w) + (sb.w == 1 ? 0 : x)) * sb.c;
                        float* o = dst + (std::size_t(y) * s.w + x) * s.c;
                        const int ia = sa.c == 1 ? 0 : 1, ib = sb.c == 1 ? 0 : 1;
                        for (int c = 0; c < s.c; ++c)
                            o[c] = mul ? ra[c * ia] * rb[c * ib] : ra[c * ia] + rb[c * ib];
                        activateSpan(act, o, s.c);
                    }
                }
            });
        });
    }

    // Only activations that could not be folded reach this operator; it copies the input, then
    // applies the activation in place.
    void activation(const Operator& o, int k) {
        inputCount(o, 1, 1);
        const Slot& in = dataInput(o.inputs[0]);
        const Slot& out = output(o, k, in.shape);
        const Act act = actOfOp(o.code);
        const float* src = in.buffer;
        float* dst = out.buffer;
        const Shape s = in.shape;
        addCost(s.count());
        net_.steps_.push_back([=] {
            // The factor 4 weighs a copy and an activation per value, so that small tensors stay
            // on the calling thread.
            parallelRows(s.h, (long long)s.w * s.c * 4, [=](int y0, int y1) {
                const long long i0 = (long long)y0 * s.w * s.c, i1 = (long long)y1 * s.w * s.c;
                std::copy(src + i0, src + i1, dst + i0);
                activateSpan(act, dst + i0, i1 - i0);
            });
        });
    }

    void averagePool(const Operator& o, int k) {
        inputCount(o, 1, 1);
        const Slot& in = dataInput(o.inputs[0]);
        const ConvGeometry g = geometry(o, in.shape, o.options.filterH, o.options.filterW);
        const Act act = actOf(o.options.activation);
        const Slot& out = output(o, k, g.out);
        addCost(g.out.count() * g.kh * g.kw);
        const float* src = in.buffer;
        float* dst = out.buffer;
        net_.steps_.push_back([=] {
            for (int oy = 0; oy < g.out.h; ++oy) {
                for (int ox = 0; ox < g.out.w; ++ox) {
                    float* r = dst + (std::size_t(oy) * g.out.w + ox) * g.out.c;
                    std::fill(r, r + g.out.c, 0.0f);
                    // Only taps inside the input count, so windows at the edges average fewer
                    // values. A window with no taps gives 0 before the activation.
                    int n = 0;
                    for (int ky = 0; ky < g.kh; ++ky) {
                        const int iy = oy * g.strideH - g.padTop + ky;
                        if (iy < 0 || iy >= g.in.h) continue;
                        for (int kx = 0; kx < g.kw; ++kx) {
                            const int ix = ox * g.strideW - g.padLeft + kx;
                            if (ix < 0 || ix >= g.in.w) continue;
                            const float* p = src + (std::size_t(iy) * g.in.w + ix) * g.in.c;
                            for (int c = 0; c < g.out.c; ++c) r[c] += p[c];
                            ++n;
                        }
                    }
                    for (int c = 0; c < g.out.c; ++c) r[c] = activate(act, n ? r[c] / n : 0.0f);
                }
            }
        });
    }

    // Mean over height and width, the only reduction the networks use.
    void mean(const Operator& o, int k) {
        inputCount(o, 2, 2);
        const Slot& in = dataInput(o.inputs[0]);
        std::vector<std::int32_t> axes = intConstant(o.inputs[1]);
        std::sort(axes.begin(), axes.end());
        const bool rank4 = m_.tensors[o.inputs[0]].shape.size() == 4;
        // Sorted axes must be {1, 2} of a rank-4 tensor, which leaves one value per channel.
        if (!rank4 || axes != std::vector<std::int32_t>{1, 2})
            reject("MEAN over other axes than height and width");
        const Shape s = in.shape;
        const Slot& out = output(o, k, {1, 1, s.c});
        addCost(s.count());
        const float* src = in.buffer;
        float* dst = out.buffer;
        net_.steps_.push_back([=] {
            std::fill(dst, dst + s.c, 0.0f);
            const long long pixels = (long long)s.h * s.w;
            for (long long p = 0; p < pixels; ++p)
                for (int c = 0; c < s.c; ++c) dst[c] += src[p * s.c + c];
            for (int c = 0; c < s.c; ++c) dst[c] /= float(pixels);
        });
    }

    void resize(const Operator& o, int k) {
        inputCount(o, 2, 2);
        const Slot& in = dataInput(o.inputs[0]);
        // The size is [height, width].
        const auto& size = intConstant(o.inputs[1]);
        if (size.size() != 2 || size[0] < 1 || size[1] < 1 || size[0] > kMaxDim ||
            size[1] > kMaxDim) {
            reject("RESIZE_BILINEAR has a bad size");
        }
        const Shape s = in.shape;
        const Shape d{size[0], size[1], s.c};
        const bool align = o.options.alignCorners, half = o.options.halfPixelCenters;
        if (align && half) reject("RESIZE_BILINEAR cannot align corners and centre pixels at once");
        const Slot& out = output(o, k, d);
        addCost(d.count() * 4);
        // Per output coordinate: the two source indices and the weight of the upper one.
        struct Tap {
            int lo, hi;
            float t;
        };
        // With align, the end pixels map to the end pixels. With half, pixel centres map, and
        // indices are clamped at the edges. Example: in 4, out 8, half gives scale 0.5. Output 3
        // maps to 1.25, so lo 1, hi 2, t 0.25. Output 7 maps to 3.25, and hi is clamped to 3, so
        // lo and hi are the same pixel.
        auto taps = [=](int outSize, int inSize) {
            std::vector<Tap> v(static_cast<std::size_t>(outSize));
            const float scale = (align && outSize > 1) ? float(inSize - 1) / float(outSize - 1)
                                                       : float(inSize) / float(outSize);
            for (int i = 0; i < outSize; ++i) {
                const float x = half ? (float(i) + 0.5f) * scale - 0.5f : float(i) * scale;
                const float fl = std::floor(x);
                const int lo = std::clamp(int(fl), 0, inSize - 1);
                const int hi = std::clamp(int(std::ceil(x)), 0, inSize - 1);
                v[std::size_t(i)] = {lo, hi, x - float(lo)};
            }
            return v;
        };
        // The tables are held by shared_ptr, so the step's copies of the closure share one table.
        auto ys = std::make_shared<std::vector<Tap>>(taps(d.h, s.h));
        auto xs = std::make_shared<std::vector<Tap>>(taps(d.w, s.w));
        const float* src = in.buffer;
        float* dst = out.buffer;
        net_.steps_.push_back([=] {
            parallelRows(d.h, (long long)d.w * d.c * 4, [=](int y0, int y1) {
                for (int y = y0; y < y1; ++y) {
                    const Tap ty = (*ys)[std::size_t(y)];
                    for (int x = 0; x < d.w; ++x) {
                        const Tap tx = (*xs)[std::size_t(x)];
                        const float* p00 = src + (std::size_t(ty.lo) * s.w + tx.lo) * s.c;
                        const float* p01 = src + (std::size_t(ty.lo) * s.w + tx.hi) * s.c;
                        const float* p10 = src + (std::size_t(ty.hi) * s.w + tx.lo) * s.c;
                        const float* p11 = src + (std::size_t(ty.hi) * s.w + tx.hi) * s.c;
                        float* r = dst + (std::size_t(y) * d.w + x) * d.c;
                        for (int c = 0; c < d.c; ++c) {
                            r[c] = p00[c] * (1 - ty.t) * (1 - tx.t) + p01[c] * (1 - ty.t) * tx.t +
                                   p10[c] * ty.t * (1 - tx.t) + p11[c] * ty.t * tx.t;
                        }
                    }
                }
            });
        });
    }

    // A transposed convolution followed by a bias, the one operator of the networks' own.
    void transposeConvBias(const Operator& o, int k) {
        inputCount(o, 3, 3);
        // The first 12 bytes are three int32 values in host byte order: padding, strideW and
        // strideH. Only padding 1 trims the output.
        if (o.customOptions.size() < 12) reject("Convolution2DTransposeBias lacks its parameters");
        std::int32_t params[3];
        std::memcpy(params, o.customOptions.data(), 12);
        const int padding = params[0], strideW = params[1], strideH = params[2];
        if (padding < 0 || padding > 2 || strideW < 1 || strideH < 1 || strideW > kMaxStride ||
            strideH > kMaxStride) {
            reject("Convolution2DTransposeBias has bad parameters");
        }
        const Slot& in = dataInput(o.inputs[0]);
        const Slot& w = floatInput(o.inputs[1]);
        const auto& wd = m_.tensors[o.inputs[1]].shape;
        if (wd.size() != 4 || wd[3] != in.shape.c) {
            reject("Convolution2DTransposeBias weights do not fit its input");
        }
        const int co = wd[0], kh = wd[1], kw = wd[2], ci = wd[3];
        if (kh > kMaxKernel || kw > kMaxKernel)
            reject("Convolution2DTransposeBias has a bad window");
        const Shape s = in.shape;
        int padH = 0, padW = 0;
        if (padding == 1) {
            // Example: kh 4, s.h 72, strideH 2 gives 71 % 2 = 1, so padH = 2. Then d.h = 2 * 71 +
            // 4 - 2 = 144, and top = 1.
            padH = std::max(0, kh - (s.h - 1) % strideH - 1);
            padW = std::max(0, kw - (s.w - 1) % strideW - 1);
        }
        const Shape d{strideH * (s.h - 1) + kh - padH, strideW * (s.w - 1) + kw - padW, co};
        if (d.h < 1 || d.w < 1 || d.h > kMaxDim || d.w > kMaxDim) {
            reject("Convolution2DTransposeBias gives a bad output size");
        }
        const float* b = bias(o, co, co);
        const Slot& out = output(o, k, d);
        addCost(s.count() * kh * kw * co);
        const int top = padH / 2, left = padW / 2;
        const Act act = epilogue(o, k);
        // Weights as [ky][kx][co][ci], so that each tap is a run of dot products over ci.
        auto& wt = net_.constants_.emplace_back(std::size_t(co) * kh * kw * ci);
        for (int c = 0; c < co; ++c)
            for (int y = 0; y < kh; ++y)
                for (int x = 0; x < kw; ++x)
                    for (int i = 0; i < ci; ++i)
                        wt[((std::size_t(y) * kw + x) * co + c) * ci + i] =
                            w.buffer[((std::size_t(c) * kh + y) * kw + x) * ci + i];
        const float* weights = wt.data();
        const float* src = in.buffer;
        float* dst = out.buffer;
        // Each output pixel gathers the input pixels whose windows cover it.
        net_.steps_.push_back([=] {
            // Each output pixel takes about ceil(kh / strideH) * ceil(kw / strideW) taps, each a
            // ci-by-co product.
            parallelRows(d.h,
                         (long long)d.w * co * ci * ((kh + strideH - 1) / strideH) *
                             ((kw + strideW - 1) / strideW),
                         [=](int y0, int y1) {
                             transposeRows(src, s, weights, b, kh, kw, strideH, strideW, top, left,
                                           d, act, dst, y0, y1);
                         });
        });
    }
};

Result<std::unique_ptr<Network>> Network::create(const Model& model) {
    std::unique_ptr<Network> net(new Network());
    try {
        // The builder throws on the first failed check. The partly built network is then destroyed
        // with its unique_ptr.
        NetworkBuilder(model, *net).build();
    } catch (const BuildError& e) {
        return Result<std::unique_ptr<Network>>::failure(e.message);
    } catch (const std::bad_alloc&) {
        return Result<std::unique_ptr<Network>>::failure("not enough memory for the network");
    }
    return Result<std::unique_ptr<Network>>(std::move(net));
}

Network::~Network() = default;

// The caller writes inputShape_.count() floats here before each run().
float* Network::input() {
    return input_;
}

// Steps run in build order, each reading buffers that earlier steps wrote. Every call writes the
// same buffers, so the returned pointer is the same each time and holds the latest run's result.
const float* Network::run() {
    for (auto& step : steps_) step();
    return output_;
}

}  // namespace vision::tflite
