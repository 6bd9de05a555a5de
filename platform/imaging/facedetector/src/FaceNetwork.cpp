/*
 * Compiles an ONNX graph into a fixed list of steps over preallocated float buffers, and runs
 * them. Builder walks the nodes in graph order. It first fuses depthwise, 1x1, addition and
 * optional ReLU chains into blocks and folds other ReLUs into the Conv or Add before them. It then
 * emits each operation as a closure holding raw pointers into the arena and the kept constants.
 * Buffers come from a free list and go back after their last reader's step, so values whose lives
 * do not overlap share memory. Unsupported or oversized graphs end the build by throwing Failure,
 * which create turns into a message.
 */
#include "FaceNetwork.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "imaging/Float8.h"
#include "imaging/Multiversion.h"

// The hot loops (QV_CLONES_X86_64_V3) are built for the baseline and for x86-64-v3 (AVX2, FMA);
// the loader picks one by the processor's features at start-up.

namespace imaging {
namespace {

// Limits every graph must stay within: kMaxDim bounds each image and weight dimension,
// kMaxElements (2^26 floats) each image and reshape, kMaxArenaBytes (2^30 bytes) all buffers
// together, and the last two the windows and strides of Conv and MaxPool.
constexpr int kMaxDim = 16384;
constexpr long long kMaxElements = 1LL << 26;
constexpr long long kMaxArenaBytes = 1LL << 30;
constexpr int kMaxKernel = 64;
constexpr int kMaxStride = 64;

// Carries a build error's message from fail() up to FaceNetwork::create, the one place that
// catches it; the partly built network is then discarded.
struct Failure {
    std::string message;
};
[[noreturn]] void fail(std::string message) {
    throw Failure{std::move(message)};
}

// ---- kernels ---------------------------------------------------------------------------------

using imaging::simd::load8;
using imaging::simd::store8;
using imaging::simd::V8;
[[gnu::always_inline]] inline V8 relu8(V8 v) {
    const V8 zero = {};
    return v > zero ? v : zero;
}

struct Shape {
    int h = 1, w = 1, c = 1;
    // In long long, since three dimensions of up to kMaxDim overflow int.
    long long count() const { return (long long)h * w * c; }
    bool operator==(const Shape&) const = default;
};

// A window over a channels-last image; pads are the rows and columns of zeros before the first
// input row and column.
struct Geometry {
    Shape in, out;
    // Kernel size, stride and the top and left pads; the bottom and right pads enter only through
    // out's size, which window() derives from them.
    int kh = 1, kw = 1, sh = 1, sw = 1, pt = 0, pl = 0;
};

// The taps of a window that fall inside the input: [k0, k1).
[[gnu::always_inline]] inline void tapRange(int o, int stride, int pad, int kernel, int size,
                                            int& k0, int& k1) {
    // first is the input index under tap 0, so taps before -first fall into the top or left pad
    // and taps from size - first on into the bottom or right one. For o 0, stride 2, pad 1, kernel
    // 3, size 8: first = -1, k0 = 1, k1 = 3.
    const int first = o * stride - pad;
    k0 = std::max(0, -first);
    k1 = std::min(kernel, size - first);
}

// The output columns [x0, x1) whose windows need no padding across.
[[gnu::always_inline]] inline void interiorColumns(const Geometry& g, int& x0, int& x1) {
    // x0 is the first column whose window starts at or after input column 0, ceil(pl / sw); x1 is
    // one past the last whose window ends inside in.w. With in.w 8, kw 3, pl 1, sw 1: x0 = 1, x1 =
    // 7. An input narrower than kw - pl, or x1 below x0, leaves the range empty.
    x0 = std::min(g.out.w, (g.pl + g.sw - 1) / g.sw);
    x1 = g.in.w >= g.kw - g.pl ? std::min(g.out.w, (g.in.w - g.kw + g.pl) / g.sw + 1) : 0;
    x1 = std::max(x0, x1);
}

// Up to 24 output channels of one pixel of a full convolution; weights as [ky][kx][ci][co8].
template <int NV>
[[gnu::always_inline]] inline void convChunk(const Geometry& g, const float* in, const float* w,
                                             int co8, int c0, const float* bias, bool relu, int oy,
                                             int ox, float* out) {
    // Accumulators start from the bias, which therefore needs co8 entries; conv() pads it to that
    // with zeros.
    V8 acc[NV];
    for (int v = 0; v < NV; ++v) acc[v] = load8(bias + c0 + 8 * v);
    int ky0, ky1, kx0, kx1;
    tapRange(oy, g.sh, g.pt, g.kh, g.in.h, ky0, ky1);
    tapRange(ox, g.sw, g.pl, g.kw, g.in.w, kx0, kx1);
    const int ci = g.in.c;
    // Taps outside the input are skipped rather than read, which equals multiplying by zero
    // padding.
    for (int ky = ky0; ky < ky1; ++ky) {
        const int iy = oy * g.sh - g.pt + ky;
        for (int kx = kx0; kx < kx1; ++kx) {
            const int ix = ox * g.sw - g.pl + kx;
            const float* p = in + (std::size_t(iy) * g.in.w + ix) * ci;
            const float* wk = w + (std::size_t(ky) * g.kw + kx) * ci * co8 + c0;
            for (int k = 0; k < ci; ++k) {
                const float x = p[k];
                for (int v = 0; v < NV; ++v) acc[v] += x * load8(wk + std::size_t(k) * co8 + 8 * v);
            }
        }
    }
    const int co = g.out.c;
    for (int v = 0; v < NV; ++v) {
        const V8 r = relu ? relu8(acc[v]) : acc[v];
        const int c = c0 + 8 * v;
        // Lanes past out.c come from the zero-padded weight columns and are not stored, so the
        // output stays packed at out.c floats per pixel.
        if (c + 8 <= co) {
            store8(out + c, r);
        } else {
            float tmp[8];
            store8(tmp, r);
            for (int j = 0; c + j < co; ++j) out[c + j] = tmp[j];
        }
    }
}

// Up to 24 output channels of four neighbouring pixels whose windows need no padding across;
// in a row of the input the taps of all kx and ci lie side by side, as do their weights.
template <int NV>
[[gnu::always_inline]] inline void convQuad(const Geometry& g, const float* in, const float* w,
                                            int co8, int c0, const float* bias, bool relu, int oy,
                                            int ox, float* out) {
    // Four output pixels share each weight load. The caller uses this only where all four windows
    // are interior, so no column taps are clipped, only rows. In channels-last memory the kw * ci
    // values of one window row lie side by side, and pixel r starts r * sw * ci floats after pixel
    // 0.
    constexpr int R = 4;
    V8 acc[R][NV];
    for (int v = 0; v < NV; ++v) {
        const V8 b = load8(bias + c0 + 8 * v);
        for (int r = 0; r < R; ++r) acc[r][v] = b;
    }
    int ky0, ky1;
    tapRange(oy, g.sh, g.pt, g.kh, g.in.h, ky0, ky1);
    const int ci = g.in.c, run = g.kw * ci;
    const std::size_t next = std::size_t(g.sw) * ci;
    for (int ky = ky0; ky < ky1; ++ky) {
        const int iy = oy * g.sh - g.pt + ky;
        const float* p = in + (std::size_t(iy) * g.in.w + (ox * g.sw - g.pl)) * ci;
        // Weights laid out [ky][kx][ci][co8] make the kw * ci weights of row ky contiguous in the
        // same order as the inputs, so j indexes both.
        const float* wk = w + std::size_t(ky) * run * co8 + c0;
        for (int j = 0; j < run; ++j) {
            V8 wv[NV];
            for (int v = 0; v < NV; ++v) wv[v] = load8(wk + std::size_t(j) * co8 + 8 * v);
            for (int r = 0; r < R; ++r) {
                const float x = p[r * next + j];
                for (int v = 0; v < NV; ++v) acc[r][v] += x * wv[v];
            }
        }
    }
    const int co = g.out.c;
    for (int r = 0; r < R; ++r) {
        float* o = out + std::size_t(r) * co;
        for (int v = 0; v < NV; ++v) {
            const V8 a = relu ? relu8(acc[r][v]) : acc[r][v];
            const int c = c0 + 8 * v;
            if (c + 8 <= co) {
                store8(o + c, a);
            } else {
                float tmp[8];
                store8(tmp, a);
                for (int k = 0; c + k < co; ++k) o[c + k] = tmp[k];
            }
        }
    }
}

QV_CLONES_X86_64_V3 void convolve(const Geometry& g, const float* in, const float* w,
                                  const float* bias, int co8, bool relu, float* out) {
    int x0, x1;
    interiorColumns(g, x0, x1);
    for (int oy = 0; oy < g.out.h; ++oy) {
        float* row = out + std::size_t(oy) * g.out.w * g.out.c;
        int ox = 0;
        while (ox < g.out.w) {
            float* o = row + std::size_t(ox) * g.out.c;
            // The quad kernel is used only when all four columns lie in [x0, x1); elsewhere,
            // including the padded edge columns, one pixel is done at a time.
            const bool quad = ox >= x0 && ox + 4 <= x1;
            for (int c0 = 0; c0 < co8; c0 += 24) {
                // co8 is a multiple of 8, so this is 1 to 3 groups of 8 channels: for co8 = 40, c0
                // = 0 takes 24 channels and c0 = 24 the last 16.
                const int nv = std::min(3, (co8 - c0) / 8);
                if (quad) {
                    if (nv == 3)
                        convQuad<3>(g, in, w, co8, c0, bias, relu, oy, ox, o);
                    else if (nv == 2)
                        convQuad<2>(g, in, w, co8, c0, bias, relu, oy, ox, o);
                    else
                        convQuad<1>(g, in, w, co8, c0, bias, relu, oy, ox, o);
                } else {
                    if (nv == 3)
                        convChunk<3>(g, in, w, co8, c0, bias, relu, oy, ox, o);
                    else if (nv == 2)
                        convChunk<2>(g, in, w, co8, c0, bias, relu, oy, ox, o);
                    else
                        convChunk<1>(g, in, w, co8, c0, bias, relu, oy, ox, o);
                }
            }
            ox += quad ? 4 : 1;
        }
    }
}

// R pixels x 8 NV channels of a 1x1 convolution, with the residual added before the ReLU.
template <int NV, int R>
[[gnu::always_inline]] inline void pointwiseTile(const float* in, int ci, const float* w, int co,
                                                 int c0, const float* bias, const float* res,
                                                 bool relu, float* out) {
    // R pixels' accumulators share each loaded row of weights; with co a multiple of 8 every lane
    // is stored, unlike the tail handling of the full convolution.
    V8 acc[R][NV];
    for (int v = 0; v < NV; ++v) {
        const V8 b = load8(bias + c0 + 8 * v);
        for (int r = 0; r < R; ++r) acc[r][v] = b;
    }
    for (int k = 0; k < ci; ++k) {
        V8 wv[NV];
        for (int v = 0; v < NV; ++v) wv[v] = load8(w + std::size_t(k) * co + c0 + 8 * v);
        for (int r = 0; r < R; ++r) {
            const float x = in[std::size_t(r) * ci + k];
            for (int v = 0; v < NV; ++v) acc[r][v] += x * wv[v];
        }
    }
    for (int r = 0; r < R; ++r) {
        for (int v = 0; v < NV; ++v) {
            V8 a = acc[r][v];
            // The residual, when given, has the output's layout, co floats per pixel.
            if (res) a += load8(res + std::size_t(r) * co + c0 + 8 * v);
            store8(out + std::size_t(r) * co + c0 + 8 * v, relu ? relu8(a) : a);
        }
    }
}

template <int NV>
[[gnu::always_inline]] inline void pointwiseChunk(const float* in, int ci, const float* w, int co,
                                                  int c0, const float* bias, const float* res,
                                                  bool relu, float* out, long long pixels) {
    // Four pixels at a time, then the rest one by one: 10 pixels run as two tiles of four and two
    // single pixels.
    long long p = 0;
    for (; p + 4 <= pixels; p += 4) {
        pointwiseTile<NV, 4>(in + p * ci, ci, w, co, c0, bias, res ? res + p * co : nullptr, relu,
                             out + p * co);
    }
    for (; p < pixels; ++p) {
        pointwiseTile<NV, 1>(in + p * ci, ci, w, co, c0, bias, res ? res + p * co : nullptr, relu,
                             out + p * co);
    }
}

// out = relu?(in x W + bias + res); weights as [ci][co], co a multiple of 8.
QV_CLONES_X86_64_V3 void pointwise(const float* in, int ci, const float* w, const float* bias,
                                   int co, const float* res, bool relu, float* out,
                                   long long pixels) {
    // Channels in chunks of 24, the last one shorter: co = 56 gives 24, 24 and 8.
    for (int c0 = 0; c0 < co; c0 += 24) {
        switch (std::min(3, (co - c0) / 8)) {
            case 3:
                pointwiseChunk<3>(in, ci, w, co, c0, bias, res, relu, out, pixels);
                break;
            case 2:
                pointwiseChunk<2>(in, ci, w, co, c0, bias, res, relu, out, pixels);
                break;
            default:
                pointwiseChunk<1>(in, ci, w, co, c0, bias, res, relu, out, pixels);
                break;
        }
    }
}

// Output columns [x0, x1) of a 3 x 3 depthwise row whose windows lie inside the input's width.
// Rows above or below the input read `zeros`, so that all nine weights stay in registers.
[[gnu::always_inline]] inline void depthwise3x3Span(const Geometry& g, const float* in,
                                                    const float* w, const float* bias, bool relu,
                                                    int oy, const float* zeros, int x0, int x1,
                                                    float* out) {
    // The callers keep c a multiple of 8 and take [x0, x1) from interiorColumns, so every column
    // read lies inside the row and first is not negative.
    const int c = g.in.c;
    const float* rows[3];
    for (int ky = 0; ky < 3; ++ky) {
        const int iy = oy * g.sh - g.pt + ky;
        // A row in the top or bottom pad points at the zeros row instead, which is why zeros must
        // span a whole input row of in.w * c floats.
        rows[ky] = iy >= 0 && iy < g.in.h ? in + std::size_t(iy) * g.in.w * c : zeros;
    }
    const std::size_t step = std::size_t(g.sw) * c;
    for (int c0 = 0; c0 < c; c0 += 8) {
        V8 wk[9];
        // Weights are [ky][kx][c], so tap k = 3 * ky + kx of channels c0 to c0 + 7 sits at k * c +
        // c0.
        for (int k = 0; k < 9; ++k) wk[k] = load8(w + std::size_t(k) * c + c0);
        const V8 b = load8(bias + c0);
        const std::size_t first = std::size_t(x0 * g.sw - g.pl) * c + c0;
        const float* r0 = rows[0] + first;
        const float* r1 = rows[1] + first;
        const float* r2 = rows[2] + first;
        float* o = out + std::size_t(x0) * c + c0;
        for (int ox = x0; ox < x1; ++ox) {
            // The three taps of a window row are adjacent pixels, c floats apart; the next output
            // column moves sw pixels on.
            V8 acc = b + load8(r0) * wk[0] + load8(r0 + c) * wk[1] + load8(r0 + 2 * c) * wk[2];
            acc += load8(r1) * wk[3] + load8(r1 + c) * wk[4] + load8(r1 + 2 * c) * wk[5];
            acc += load8(r2) * wk[6] + load8(r2 + c) * wk[7] + load8(r2 + 2 * c) * wk[8];
            store8(o, relu ? relu8(acc) : acc);
            r0 += step, r1 += step, r2 += step, o += c;
        }
    }
}

// One output row of a depthwise convolution; weights as [ky][kx][c], c a multiple of 8.
// `zeros` holds at least a row of the input's width.
QV_CLONES_X86_64_V3 void depthwiseRow(const Geometry& g, const float* in, const float* w,
                                      const float* bias, bool relu, int oy, const float* zeros,
                                      float* out) {
    const int c = g.in.c;
    // Left at zero for windows other than 3 x 3, so the general loop below covers every column.
    int x0 = 0, x1 = 0;  // columns whose windows need no padding
    if (g.kh == 3 && g.kw == 3) {
        interiorColumns(g, x0, x1);
        depthwise3x3Span(g, in, w, bias, relu, oy, zeros, x0, x1, out);
    }
    int ky0, ky1;
    // The row taps depend only on oy, so they are found once for the whole row.
    tapRange(oy, g.sh, g.pt, g.kh, g.in.h, ky0, ky1);
    for (int ox = 0; ox < g.out.w; ++ox) {
        // Jumps over the columns the 3 x 3 span already wrote, and stops when that span reached
        // the row's end.
        if (ox == x0 && x1 > x0) ox = x1;
        if (ox >= g.out.w) break;
        int kx0, kx1;
        tapRange(ox, g.sw, g.pl, g.kw, g.in.w, kx0, kx1);
        float* o = out + std::size_t(ox) * c;
        for (int c0 = 0; c0 < c; c0 += 8) {
            V8 acc = load8(bias + c0);
            for (int ky = ky0; ky < ky1; ++ky) {
                const int iy = oy * g.sh - g.pt + ky;
                for (int kx = kx0; kx < kx1; ++kx) {
                    const int ix = ox * g.sw - g.pl + kx;
                    acc += load8(in + (std::size_t(iy) * g.in.w + ix) * c + c0) *
                           load8(w + (std::size_t(ky) * g.kw + kx) * c + c0);
                }
            }
            store8(o + c0, relu ? relu8(acc) : acc);
        }
    }
}

QV_CLONES_X86_64_V3 void addImages(const float* a, const float* b, bool relu, float* out,
                                   long long n) {
    for (long long i = 0; i < n; ++i) {
        const float v = a[i] + b[i];
        out[i] = relu ? std::max(v, 0.0f) : v;
    }
}

// Padded taps are skipped rather than counted, so they never win over real values; window() keeps
// every pad below the kernel size, which leaves at least one real tap in each window.
void maxPool(const Geometry& g, const float* in, float* out) {
    const int c = g.in.c;
    for (int oy = 0; oy < g.out.h; ++oy) {
        int ky0, ky1;
        tapRange(oy, g.sh, g.pt, g.kh, g.in.h, ky0, ky1);
        for (int ox = 0; ox < g.out.w; ++ox) {
            int kx0, kx1;
            tapRange(ox, g.sw, g.pl, g.kw, g.in.w, kx0, kx1);
            float* o = out + (std::size_t(oy) * g.out.w + ox) * c;
            std::fill(o, o + c, -std::numeric_limits<float>::infinity());
            for (int ky = ky0; ky < ky1; ++ky) {
                for (int kx = kx0; kx < kx1; ++kx) {
                    const float* p =
                        in +
                        (std::size_t(oy * g.sh - g.pt + ky) * g.in.w + (ox * g.sw - g.pl + kx)) * c;
                    for (int j = 0; j < c; ++j) o[j] = std::max(o[j], p[j]);
                }
            }
        }
    }
}

void reluCopy(const float* in, float* out, long long n) {
    for (long long i = 0; i < n; ++i) out[i] = std::max(in[i], 0.0f);
}

// ---- building --------------------------------------------------------------------------------

// A value of the graph. Images are kept channels-last whatever their declared layout: a value
// the graph sees as [1, C, H, W] is `channelsFirst`, and a transpose between the two is free.
struct Value {
    // False once a Reshape has turned the value into plain dims; then only Reshape, Identity and
    // the graph's outputs accept it.
    bool image = true;
    // Only how the graph sees the value: the floats are channels-last either way, so Transpose
    // flips this flag and moves nothing.
    bool channelsFirst = false;
    // Such a value has no buffer (buffer -1); Concat and Identity are the only operations that
    // accept it.
    bool zeros = false;  // a constant of zeros, never stored
    Shape shape;
    std::vector<std::int64_t> dims;  // of values that are not images
    // Index into the arena; values made by Transpose, Identity and Reshape share their input's
    // buffer.
    int buffer = -1;
};

}  // namespace

struct FaceNetwork::Impl {
    Shape inputShape;
    // Points at the arena buffer the caller fills before run(); it is marked kept, so it is never
    // handed to another value.
    float* input = nullptr;
    // Sum of the cost estimates of all steps; addCost stops the build past 20 billion.
    long long multiplyAdds = 0;
    // Each buffer's floats never move as the vector grows, so pointers captured by steps and
    // outputs stay valid for the network's life.
    std::vector<std::unique_ptr<float[]>> arena;
    std::deque<std::vector<float>> constants;  // references stay valid
    // Closures in execution order; they share the arena and the scratch rows kept in constants, so
    // one network must not run on two threads at once.
    std::vector<std::function<void()>> steps;
    std::vector<Output> outputs;
};

namespace {

class Builder {
  public:
    Builder(const onnx::Graph& g, FaceNetwork::Impl& net) : g_(g), net_(net) {}

    // Fusion is planned and last uses are computed before any value is defined, because define()
    // reads lastUse_ to decide when each buffer can be reused.
    void build() {
        for (const onnx::Tensor& t : g_.initializers) constants_[t.name] = &t;
        for (const onnx::ValueInfo& v : g_.outputs) outputs_.insert(v.name);
        for (std::size_t k = 0; k < g_.nodes.size(); ++k) {
            for (const std::string& name : g_.nodes[k].inputs) consumers_[name].push_back(int(k));
        }
        planFusion();
        computeLastUse();

        const onnx::ValueInfo* input = nullptr;
        for (const onnx::ValueInfo& v : g_.inputs) {
            // Graph inputs that also have an initializer are constants, not the network's input.
            if (constants_.count(v.name)) continue;
            if (input) fail("the network has more than one input");
            input = &v;
        }
        if (!input) fail("the network has no input");
        if (input->dims.size() != 4 || input->dims[0] != 1) {
            fail("the network's input is not one image [1, H, W, C]");
        }
        for (std::size_t i = 1; i < 4; ++i) {
            if (input->dims[i] < 1 || input->dims[i] > kMaxDim) {
                fail("the network's input has a bad size");
            }
        }
        Value in;
        // The input's dims are read as [1, H, W, C] and it is defined with channelsFirst false,
        // while Conv, Add and MaxPool take the channels-first view, so the graph needs a Transpose
        // with perm 0, 3, 1, 2 before them.
        in.shape = {int(input->dims[1]), int(input->dims[2]), int(input->dims[3])};
        checkSize(in.shape);
        in.buffer = acquire(in.shape.count());
        net_.inputShape = in.shape;
        net_.input = net_.arena[std::size_t(in.buffer)].get();
        kept_[std::size_t(in.buffer)] = true;  // the caller writes it between runs
        define(input->name, in);

        // Nodes are emitted in graph order, so a value read before its producer appears fails in
        // find(). Skipped nodes emit nothing; their reads are counted at their group's step.
        for (std::size_t k = 0; k < g_.nodes.size(); ++k) {
            if (role_[k] == Role::skipped) continue;
            if (role_[k] == Role::blockEnd) {
                emitBlock(int(k));
            } else {
                emitNode(int(k));
            }
            // Buffers read for the last time at step k return to the free list only after it, so a
            // step's output is acquired while its inputs are live and never aliases them.
            releaseAfter(int(k));
        }
        for (const onnx::ValueInfo& v : g_.outputs) {
            const Value& value = find(v.name);
            // A zeros constant has no buffer for the output to point at.
            if (value.zeros) fail("output \"" + v.name + "\" is not computed");
            // The floats are channels-last, so a channels-first view is refused unless it is 1 x
            // 1, where both orders coincide.
            if (value.image && value.channelsFirst && (value.shape.h > 1 || value.shape.w > 1)) {
                fail("output \"" + v.name + "\" is laid out channels first");
            }
            FaceNetwork::Output out;
            out.name = v.name;
            const Shape sh = value.shape;
            out.dims = !value.image          ? value.dims
                       : value.channelsFirst ? std::vector<std::int64_t>{1, sh.c, sh.h, sh.w}
                                             : std::vector<std::int64_t>{1, sh.h, sh.w, sh.c};
            // Outputs point into the arena; each run() overwrites them.
            out.values = net_.arena[std::size_t(value.buffer)].get();
            net_.outputs.push_back(std::move(out));
        }
    }

  private:
    // plain nodes are emitted on their own, skipped ones belong to another node's step, and a
    // blockEnd Add emits its whole fused block.
    enum class Role { plain, skipped, blockEnd };

    // A depthwise convolution, the 1x1 convolution it feeds, the residual addition and the ReLU.
    struct Block {
        int depthwise = -1, pointwise = -1, relu = -1;
        // The Add's other input, added to the 1x1 convolution's result.
        std::string residual;
    };

    const onnx::Graph& g_;
    FaceNetwork::Impl& net_;
    std::unordered_map<std::string, const onnx::Tensor*> constants_;
    std::unordered_map<std::string, Value> values_;
    std::unordered_map<std::string, std::vector<int>> consumers_;
    std::unordered_set<std::string> outputs_;
    std::vector<Role> role_;
    std::map<int, Block> blocks_;  // by the addition's node
    std::vector<int> foldedRelu_;  // the ReLU node folded into node k, or -1
    // For each value name, the step of its last read after fusion, or -1 when nothing reads it.
    std::unordered_map<std::string, int> lastUse_;
    // Per buffer, the latest last use of any value defined in it; -1 while none is known.
    std::vector<int> bufferLastUse_;
    // Floats each buffer holds, which may exceed what its current value needs.
    std::vector<long long> capacity_;
    // Buffers never returned to the free list: the input and any holding a graph output.
    std::vector<bool> kept_;
    std::vector<int> live_;
    // Free buffers by capacity, so acquire can find the smallest that fits.
    std::multimap<long long, int> free_;
    long long arenaBytes_ = 0;

    // ---- values and buffers

    static void checkSize(Shape s) {
        // Each dimension from 1 to kMaxDim and at most kMaxElements floats in all: 2 x 2 x 16384
        // passes, 16384 x 16384 x 1 (2^28) does not.
        if (s.h < 1 || s.w < 1 || s.c < 1 || s.h > kMaxDim || s.w > kMaxDim || s.c > kMaxDim ||
            s.count() > kMaxElements) {
            fail("an image of the network has a bad size");
        }
    }
    int acquire(long long count) {
        // Best fit: the smallest free buffer of at least count floats, possibly larger than
        // needed. Its last use is reset because define() raises it again from the new value's
        // readers.
        auto it = free_.lower_bound(count);
        if (it != free_.end()) {
            const int b = it->second;
            free_.erase(it);
            live_.push_back(b);
            bufferLastUse_[std::size_t(b)] = -1;
            return b;
        }
        // Only new buffers count toward the memory limit, at four bytes per float; reused ones are
        // already counted.
        arenaBytes_ += count * 4;
        if (arenaBytes_ > kMaxArenaBytes) fail("the network needs too much memory");
        net_.arena.push_back(std::make_unique<float[]>(std::size_t(count)));
        capacity_.push_back(count);
        kept_.push_back(false);
        bufferLastUse_.push_back(-1);
        live_.push_back(int(net_.arena.size()) - 1);
        return int(net_.arena.size()) - 1;
    }
    float* data(const Value& v) { return net_.arena[std::size_t(v.buffer)].get(); }
    void define(const std::string& name, const Value& v) {
        // Each name is defined once, and never over an initializer's name.
        if (values_.count(name) || constants_.count(name)) {
            fail("value \"" + name + "\" is computed twice");
        }
        values_[name] = v;
        if (v.buffer < 0) return;
        const auto it = lastUse_.find(name);
        int& last = bufferLastUse_[std::size_t(v.buffer)];
        // A value nothing reads leaves a fresh buffer at -1, so it is freed right after its own
        // step unless it holds an output.
        if (it != lastUse_.end()) last = std::max(last, it->second);
        if (outputs_.count(name)) kept_[std::size_t(v.buffer)] = true;
    }
    const Value& find(const std::string& name) const {
        const auto it = values_.find(name);
        if (it == values_.end()) fail("value \"" + name + "\" is used before it is computed");
        return it->second;
    }
    // Image operations default to the channels-first view, the layout ONNX Conv, Add and MaxPool
    // take; constant zeros are refused.
    const Value& image(const std::string& name, bool channelsFirst = true) const {
        const Value& v = find(name);
        if (!v.image || v.zeros || v.channelsFirst != channelsFirst) {
            fail("value \"" + name + "\" is not an image laid out as the operation needs");
        }
        return v;
    }
    const onnx::Tensor& constant(const onnx::Node& n, std::size_t i, int type) const {
        if (i >= n.inputs.size()) fail(n.opType + " lacks an input");
        const auto it = constants_.find(n.inputs[i]);
        // The input must name an initializer of exactly this ONNX data type; values computed by
        // the graph never qualify.
        if (it == constants_.end() || it->second->dataType != type) {
            fail(n.opType + " needs a constant of another type as input " + std::to_string(i));
        }
        return *it->second;
    }
    void releaseAfter(int k) {
        for (std::size_t i = 0; i < live_.size();) {
            const int b = live_[i];
            // Removal swaps in the last live buffer, so the index does not advance after one.
            if (!kept_[std::size_t(b)] && bufferLastUse_[std::size_t(b)] <= k) {
                free_.emplace(capacity_[std::size_t(b)], b);
                live_[i] = live_.back();
                live_.pop_back();
            } else {
                ++i;
            }
        }
    }
    void addCost(long long macs) {
        net_.multiplyAdds += macs;
        if (net_.multiplyAdds > 20'000'000'000LL) fail("the network is too large to run");
    }

    // ---- planning

    const onnx::Node* node(int k) const { return k >= 0 ? &g_.nodes[std::size_t(k)] : nullptr; }
    // The one node that reads a value, if no other node and no output does.
    int onlyConsumer(const std::string& name) const {
        // A node reading the same value through two inputs appears twice in consumers_, so it does
        // not count as the only reader.
        if (outputs_.count(name)) return -1;
        const auto it = consumers_.find(name);
        return it != consumers_.end() && it->second.size() == 1 ? it->second[0] : -1;
    }
    std::vector<std::int64_t> ints(const onnx::Node& n, const char* name,
                                   std::vector<std::int64_t> fallback) const {
        const onnx::Attribute* a = n.attribute(name);
        return a ? a->ints : fallback;
    }
    bool isDepthwise(const onnx::Node& n) const {
        if (n.opType != "Conv" || n.inputs.size() < 2 || n.outputs.size() != 1) return false;
        const auto w = constants_.find(n.inputs[1]);
        if (w == constants_.end() || w->second->dims.size() != 4) return false;
        const onnx::Attribute* group = n.attribute("group");
        // One input channel per group and as many groups as output channels; whether that matches
        // the input's channels is checked later by convWeights.
        return group && w->second->dims[1] == 1 && group->i == w->second->dims[0] && group->i > 1;
    }
    bool isPointwise(const onnx::Node& n) const {
        if (n.opType != "Conv" || n.inputs.size() < 2 || n.outputs.size() != 1) return false;
        const auto w = constants_.find(n.inputs[1]);
        if (w == constants_.end() || w->second->dims.size() != 4) return false;
        const auto& d = w->second->dims;
        const onnx::Attribute* group = n.attribute("group");
        const auto ones = std::vector<std::int64_t>{1, 1};
        // Only ungrouped 1x1 convolutions that keep the image size and have a multiple of 8 output
        // channels, which the pointwise kernel needs.
        return d[2] == 1 && d[3] == 1 && d[0] % 8 == 0 && (!group || group->i == 1) &&
               ints(n, "strides", ones) == ones &&
               ints(n, "pads", {0, 0, 0, 0}) == std::vector<std::int64_t>{0, 0, 0, 0} &&
               !n.attribute("auto_pad");
    }

    void planFusion() {
        const int count = int(g_.nodes.size());
        role_.assign(std::size_t(count), Role::plain);
        foldedRelu_.assign(std::size_t(count), -1);
        for (int i = 0; i < count; ++i) {
            const onnx::Node& dw = *node(i);
            if (!isDepthwise(dw)) continue;
            // A chain is fused only when each link has a single reader, so no intermediate value
            // is needed elsewhere and the depthwise output need never be stored.
            const int j = onlyConsumer(dw.outputs[0]);
            // The depthwise result must be the 1x1 convolution's data input, not its weights or
            // bias.
            if (j < 0 || !isPointwise(*node(j)) || node(j)->inputs[0] != dw.outputs[0]) continue;
            const int a = onlyConsumer(node(j)->outputs[0]);
            const onnx::Node* add = node(a);
            // An Add that already has a role is left alone.
            if (!add || add->opType != "Add" || add->inputs.size() != 2 ||
                add->outputs.size() != 1 || role_[std::size_t(a)] != Role::plain) {
                continue;
            }
            const std::string& pw = node(j)->outputs[0];
            const std::string& other = add->inputs[0] == pw ? add->inputs[1] : add->inputs[0];
            // An Add of the 1x1 result with itself has no residual and stays unfused.
            if (other == pw) continue;
            Block b;
            b.depthwise = i;
            b.pointwise = j;
            b.residual = other;
            const int r = onlyConsumer(add->outputs[0]);
            // The ReLU joins the block only when it is the Add's sole reader.
            if (r >= 0 && node(r)->opType == "Relu" && node(r)->outputs.size() == 1) b.relu = r;
            role_[std::size_t(i)] = role_[std::size_t(j)] = Role::skipped;
            if (b.relu >= 0) role_[std::size_t(b.relu)] = Role::skipped;
            role_[std::size_t(a)] = Role::blockEnd;
            blocks_[a] = b;
        }
        // Second pass: a ReLU that is the sole reader of a plain Conv or Add becomes part of that
        // node's step; nodes already in a block are not plain and are passed over.
        for (int k = 0; k < count; ++k) {
            const onnx::Node& n = *node(k);
            if (role_[std::size_t(k)] != Role::plain || (n.opType != "Conv" && n.opType != "Add") ||
                n.outputs.size() != 1) {
                continue;
            }
            const int r = onlyConsumer(n.outputs[0]);
            if (r >= 0 && node(r)->opType == "Relu" && role_[std::size_t(r)] == Role::plain &&
                node(r)->outputs.size() == 1) {
                foldedRelu_[std::size_t(k)] = r;
                role_[std::size_t(r)] = Role::skipped;
            }
        }
    }

    // The step at which each value is read last. A fused node reads where its group runs.
    void computeLastUse() {
        std::vector<int> at(g_.nodes.size());
        for (std::size_t k = 0; k < at.size(); ++k) at[k] = int(k);
        // Block members read their inputs when the block runs, at the Add's step; without this,
        // the depthwise input's buffer could be freed and reused before the block reads it.
        for (const auto& [a, b] : blocks_) {
            at[std::size_t(b.depthwise)] = at[std::size_t(b.pointwise)] = a;
            if (b.relu >= 0) at[std::size_t(b.relu)] = a;
        }
        for (std::size_t k = 0; k < at.size(); ++k) {
            // A folded ReLU reads at its host's step.
            if (foldedRelu_[k] >= 0) at[std::size_t(foldedRelu_[k])] = int(k);
        }
        for (std::size_t k = 0; k < at.size(); ++k) {
            for (const std::string& name : g_.nodes[k].inputs) {
                int& last = lastUse_.try_emplace(name, -1).first->second;
                last = std::max(last, at[k]);
            }
        }
    }

    // ---- operations

    // The window of a Conv or MaxPool node over `in`, with `kh` x `kw` taps.
    Geometry window(const onnx::Node& n, Shape in, int kh, int kw) const {
        // Pads are in ONNX order [top, left, bottom, right]; kernel_shape, when present, must
        // match the kh x kw taps the caller gives.
        if (n.attribute("auto_pad")) fail(n.opType + " with automatic padding is not supported");
        const auto ones = std::vector<std::int64_t>{1, 1};
        if (ints(n, "dilations", ones) != ones) fail(n.opType + " with dilation is not supported");
        const auto strides = ints(n, "strides", ones);
        const auto pads = ints(n, "pads", {0, 0, 0, 0});
        const auto kernel = ints(n, "kernel_shape", {kh, kw});
        if (strides.size() != 2 || pads.size() != 4 ||
            kernel != std::vector<std::int64_t>{kh, kw}) {
            fail(n.opType + " has a bad window");
        }
        if (kh < 1 || kw < 1 || kh > kMaxKernel || kw > kMaxKernel) {
            fail(n.opType + " has a bad window size");
        }
        for (auto s : strides)
            if (s < 1 || s > kMaxStride) fail(n.opType + " has a bad stride");
        // Each pad must be smaller than the kernel along its axis, so every window keeps at least
        // one input tap.
        if (pads[0] < 0 || pads[2] < 0 || pads[0] >= kh || pads[2] >= kh || pads[1] < 0 ||
            pads[3] < 0 || pads[1] >= kw || pads[3] >= kw) {
            fail(n.opType + " has a bad padding");
        }
        Geometry g;
        g.in = in;
        g.kh = kh, g.kw = kw;
        g.sh = int(strides[0]), g.sw = int(strides[1]);
        g.pt = int(pads[0]), g.pl = int(pads[1]);
        const long long spanH = (long long)in.h + pads[0] + pads[2];
        const long long spanW = (long long)in.w + pads[1] + pads[3];
        if (spanH < kh || spanW < kw) fail(n.opType + " has a window larger than its input");
        // floor((input + both pads - kernel) / stride) + 1: an input of 256 with pads 1 and 2,
        // kernel 5 and stride 2 gives 254 / 2 + 1 = 128. Channels stay the input's; conv()
        // replaces them.
        g.out = {int((spanH - kh) / g.sh + 1), int((spanW - kw) / g.sw + 1), in.c};
        return g;
    }

    // A Conv's weights tensor [co][ci / group][kh][kw], its bias as co floats, and its grouping.
    struct ConvWeights {
        const onnx::Tensor* w = nullptr;
        int co = 0, ciPerGroup = 0, kh = 0, kw = 0, group = 1;
        std::vector<float> bias;
    };
    ConvWeights convWeights(const onnx::Node& n, int ci) const {
        if (n.inputs.size() < 2 || n.inputs.size() > 3 || n.outputs.size() != 1) {
            fail("Conv has a wrong number of inputs or outputs");
        }
        ConvWeights c;
        c.w = &constant(n, 1, onnx::kFloat);
        if (c.w->dims.size() != 4) fail("Conv weights are not four-dimensional");
        for (auto d : c.w->dims)
            if (d < 1 || d > kMaxDim) fail("Conv weights have a bad size");
        c.co = int(c.w->dims[0]), c.ciPerGroup = int(c.w->dims[1]);
        c.kh = int(c.w->dims[2]), c.kw = int(c.w->dims[3]);
        const onnx::Attribute* group = n.attribute("group");
        // Out-of-range groups are clamped before the int conversion and then fail the checks
        // below.
        c.group = group ? int(std::clamp<std::int64_t>(group->i, 0, kMaxDim)) : 1;
        // Depthwise means one group per input channel, each giving one output channel, over at
        // least two channels.
        const bool depthwise = c.group == ci && c.ciPerGroup == 1 && c.co == ci && ci > 1;
        if (!(c.group == 1 && c.ciPerGroup == ci) && !depthwise) {
            fail("Conv groups other than one or one per channel are not supported");
        }
        c.bias.assign(std::size_t(c.co), 0.0f);
        // An empty third input name means no bias, which then stays zeros.
        if (n.inputs.size() == 3 && !n.inputs[2].empty()) {
            const onnx::Tensor& b = constant(n, 2, onnx::kFloat);
            if (b.elementCount() != c.co) fail("Conv has a bias of the wrong size");
            c.bias = b.floats;
        }
        return c;
    }
    // The output name of node k, after the ReLU folded into it.
    std::string outputName(int k) const {
        // A folded ReLU's output name is given to the host's result, so nodes reading the ReLU
        // find it.
        const int r = foldedRelu_[std::size_t(k)];
        return r >= 0 ? node(r)->outputs[0] : node(k)->outputs[0];
    }
    // The reference stays valid as more constants are kept, since emplace_back on a deque never
    // moves existing elements.
    std::vector<float>& keep(std::vector<float> v) {
        return net_.constants.emplace_back(std::move(v));
    }

    void emitNode(int k) {
        const onnx::Node& n = *node(k);
        const std::string& op = n.opType;
        if (n.outputs.size() != 1) fail(op + " must have one output");
        const auto needInputs = [&](std::size_t lo, std::size_t hi) {
            if (n.inputs.size() < lo || n.inputs.size() > hi) {
                fail(op + " has a wrong number of inputs");
            }
        };
        if (op == "Transpose") {
            needInputs(1, 1);
            const Value& v = find(n.inputs[0]);
            if (!v.image || v.zeros) fail("Transpose of a value that is not an image");
            const auto perm = ints(n, "perm", {});
            Value a = v;
            // Only the two permutations between [1, H, W, C] and [1, C, H, W] are accepted, each
            // in the direction that flips the flag; no step is emitted and the buffer is shared.
            if (perm == std::vector<std::int64_t>{0, 3, 1, 2} && !v.channelsFirst) {
                a.channelsFirst = true;
            } else if (perm == std::vector<std::int64_t>{0, 2, 3, 1} && v.channelsFirst) {
                a.channelsFirst = false;
            } else {
                fail("Transpose other than between channels first and last");
            }
            define(n.outputs[0], a);
        } else if (op == "Identity") {
            needInputs(1, 1);
            // Shares the input's value and buffer, zeros included.
            define(n.outputs[0], find(n.inputs[0]));
        } else if (op == "Reshape") {
            reshape(n);
        } else if (op == "Conv") {
            conv(k);
        } else if (op == "Add") {
            needInputs(2, 2);
            const Value& a = image(n.inputs[0]);
            const Value& b = image(n.inputs[1]);
            if (!(a.shape == b.shape)) fail("Add of images of different sizes");
            Value out = a;
            // Acquired while a and b are still live, so the output never shares their buffers.
            out.buffer = acquire(a.shape.count());
            const float *pa = data(a), *pb = data(b);
            float* po = data(out);
            const long long count = a.shape.count();
            const bool relu = foldedRelu_[std::size_t(k)] >= 0;
            addCost(count);
            net_.steps.push_back([=] { addImages(pa, pb, relu, po, count); });
            define(outputName(k), out);
        } else if (op == "Relu") {
            needInputs(1, 1);
            const Value& in = find(n.inputs[0]);
            // Relu accepts either layout, since it works element by element.
            if (!in.image || in.zeros) fail("Relu of a value that is not an image");
            Value out = in;
            out.buffer = acquire(in.shape.count());
            const float* pi = data(in);
            float* po = data(out);
            const long long count = in.shape.count();
            addCost(count);
            net_.steps.push_back([=] { reluCopy(pi, po, count); });
            define(n.outputs[0], out);
        } else if (op == "MaxPool") {
            needInputs(1, 1);
            const Value& in = image(n.inputs[0]);
            // Only rounding down is supported, matching window()'s floor in the output size.
            if (const onnx::Attribute* c = n.attribute("ceil_mode"); c && c->i != 0) {
                fail("MaxPool rounding up is not supported");
            }
            const auto kernel = ints(n, "kernel_shape", {});
            if (kernel.size() != 2 || kernel[0] < 1 || kernel[1] < 1 || kernel[0] > kMaxKernel ||
                kernel[1] > kMaxKernel) {
                fail("MaxPool has a bad window");
            }
            const Geometry g = window(n, in.shape, int(kernel[0]), int(kernel[1]));
            checkSize(g.out);
            Value out = in;
            out.shape = g.out;
            out.buffer = acquire(g.out.count());
            const float* pi = data(in);
            float* po = data(out);
            addCost(g.out.count() * g.kh * g.kw);
            net_.steps.push_back([=] { maxPool(g, pi, po); });
            define(n.outputs[0], out);
        } else if (op == "ConstantOfShape") {
            needInputs(1, 1);
            // Without a value attribute ONNX fills with zero, the only case handled; the result is
            // marked zeros and gets no buffer.
            if (n.attribute("value")) fail("ConstantOfShape with a value is not supported");
            const onnx::Tensor& s = constant(n, 0, onnx::kInt64);
            if (s.ints.size() != 4 || s.ints[0] != 1) {
                fail("ConstantOfShape other than of one image");
            }
            for (std::size_t i = 1; i < 4; ++i)
                if (s.ints[i] < 1 || s.ints[i] > kMaxDim) fail("ConstantOfShape has a bad size");
            Value z;
            z.zeros = true;
            z.channelsFirst = true;
            // The tensor holds [1, C, H, W]; Shape takes h, w, c.
            z.shape = {int(s.ints[2]), int(s.ints[3]), int(s.ints[1])};
            checkSize(z.shape);
            define(n.outputs[0], z);
        } else if (op == "Concat") {
            concat(n);
        } else {
            fail("unsupported operation \"" + op + "\"");
        }
    }

    void reshape(const onnx::Node& n) {
        if (n.inputs.size() != 2) fail("Reshape has a wrong number of inputs");
        const Value& v = find(n.inputs[0]);
        // A zeros constant has no buffer to share.
        if (v.zeros) fail("Reshape of a constant");
        // Reshape leaves the floats where they are, so the graph's view must match the
        // channels-last memory; a channels-first image passes only at 1 x 1.
        if (v.image && v.channelsFirst && (v.shape.h > 1 || v.shape.w > 1)) {
            fail("Reshape of an image laid out channels first");
        }
        const std::vector<std::int64_t> from =
            v.image
                ? (v.channelsFirst ? std::vector<std::int64_t>{1, v.shape.c, v.shape.h, v.shape.w}
                                   : std::vector<std::int64_t>{1, v.shape.h, v.shape.w, v.shape.c})
                : v.dims;
        std::int64_t count = 1;
        for (auto d : from) count *= d;
        std::vector<std::int64_t> to = constant(n, 1, onnx::kInt64).ints;
        if (to.empty() || to.size() > 8) fail("Reshape to a bad number of dimensions");
        int unknown = -1;
        std::int64_t known = 1;
        for (std::size_t i = 0; i < to.size(); ++i) {
            // 0 copies the input's dimension at the same position and -1 is solved from the rest:
            // [1, 16, 16, 32] reshaped to [1, -1, 16] gives known = 16 and the open dimension 8192
            // / 16 = 512.
            if (to[i] == 0) {
                if (i >= from.size()) fail("Reshape copies a dimension that is not there");
                to[i] = from[i];
            }
            if (to[i] == -1) {
                if (unknown >= 0) fail("Reshape leaves more than one dimension open");
                unknown = int(i);
                continue;
            }
            if (to[i] < 1 || to[i] > kMaxElements) fail("Reshape to a bad size");
            known *= to[i];
            if (known > kMaxElements) fail("Reshape to a bad size");
        }
        if (unknown >= 0) {
            if (count % known) fail("Reshape to a size that does not fit");
            to[std::size_t(unknown)] = count / known;
        }
        // Checks the total against the input's, also when no dimension was open.
        if (known * (unknown >= 0 ? to[std::size_t(unknown)] : 1) != count) {
            fail("Reshape to another number of values");
        }
        Value a = v;
        // The result is no longer an image, so no image operation can take it.
        a.image = false;
        a.channelsFirst = false;
        a.dims = to;
        define(n.outputs[0], a);
    }

    void concat(const onnx::Node& n) {
        const onnx::Attribute* axis = n.attribute("axis");
        // Axis 1, or -3 counted from the end, is the channel axis of the [1, C, H, W] view the
        // inputs must have.
        if (!axis || (axis->i != 1 && axis->i != -3)) fail("Concat other than of channels");
        if (n.inputs.empty()) fail("Concat of nothing");
        struct Part {
            const float* data = nullptr;  // null: zeros
            int c = 0;
        };
        std::vector<Part> parts;
        Shape s;
        for (std::size_t i = 0; i < n.inputs.size(); ++i) {
            const Value& v = find(n.inputs[i]);
            if (!v.image || !v.channelsFirst) fail("Concat of values that are not images");
            if (i == 0) {
                s = v.shape;
                s.c = 0;
            } else if (v.shape.h != s.h || v.shape.w != s.w) {
                fail("Concat of images of different sizes");
            }
            // A zeros input gives no data pointer; the step fills its channels with 0.
            parts.push_back({v.zeros ? nullptr : data(v), v.shape.c});
            s.c += v.shape.c;
            if (s.c > kMaxDim) fail("Concat gives too many channels");
        }
        checkSize(s);
        Value out;
        out.channelsFirst = true;
        out.shape = s;
        out.buffer = acquire(s.count());
        float* po = data(out);
        addCost(s.count());
        // In channels-last memory, joining channels interleaves per pixel: with parts of 32 and 16
        // channels each output pixel holds the first part's 32 floats, then the second's 16.
        net_.steps.push_back([=] {
            const long long pixels = (long long)s.h * s.w;
            for (long long p = 0; p < pixels; ++p) {
                float* o = po + p * s.c;
                for (const Part& part : parts) {
                    if (part.data) {
                        std::copy(part.data + p * part.c, part.data + (p + 1) * part.c, o);
                    } else {
                        std::fill(o, o + part.c, 0.0f);
                    }
                    o += part.c;
                }
            }
        });
        define(n.outputs[0], out);
    }

    void conv(int k) {
        const onnx::Node& n = *node(k);
        if (n.inputs.empty()) fail("Conv has a wrong number of inputs or outputs");
        const Value& in = image(n.inputs[0]);
        const ConvWeights c = convWeights(n, in.shape.c);
        Geometry g = window(n, in.shape, c.kh, c.kw);
        g.out.c = c.co;
        checkSize(g.out);
        const bool relu = foldedRelu_[std::size_t(k)] >= 0;
        Value out = in;
        out.shape = g.out;
        out.buffer = acquire(g.out.count());
        const float* src = data(in);
        float* dst = data(out);
        const std::vector<float>& w = c.w->floats;
        // Three kernels: depthwise for one group per channel, the pointwise kernel for plain 1x1
        // convolutions, and the general convolution for everything else.
        if (c.group > 1) {
            if (c.co % 8) fail("depthwise Conv needs a multiple of eight channels");
            addCost(g.out.count() * c.kh * c.kw);
            const float* wt = depthwiseWeights(w, c.co, c.kh, c.kw).data();
            const float* b = keep(c.bias).data();
            // A zero row as wide as the input, read by the 3 x 3 span for rows in the top or
            // bottom pad.
            const float* zeros = keep(std::vector<float>(std::size_t(g.in.w) * g.in.c)).data();
            net_.steps.push_back([=] {
                for (int oy = 0; oy < g.out.h; ++oy)
                    depthwiseRow(g, src, wt, b, relu, oy, zeros,
                                 dst + std::size_t(oy) * g.out.w * g.out.c);
            });
        } else if (isPointwise(n) && g.out.h == g.in.h && g.out.w == g.in.w) {
            addCost(g.out.count() * in.shape.c);
            const float* wt = pointwiseWeights(w, c.co, in.shape.c).data();
            const float* b = keep(c.bias).data();
            const int ci = in.shape.c, co = c.co;
            const long long pixels = (long long)g.out.h * g.out.w;
            net_.steps.push_back(
                [=] { pointwise(src, ci, wt, b, co, nullptr, relu, dst, pixels); });
        } else {
            const int ci = in.shape.c;
            addCost(g.out.count() * c.kh * c.kw * ci);
            // Output channels rounded up to a multiple of 8; the extra weight columns and biases
            // are zero and their lanes are never stored.
            const int co8 = (c.co + 7) / 8 * 8;
            std::vector<float> wt(std::size_t(co8) * c.kh * c.kw * ci, 0.0f);
            // Repacks ONNX [co][ci][kh][kw] into [ky][kx][ci][co8], the order convChunk and
            // convQuad read.
            for (int o = 0; o < c.co; ++o)
                for (int y = 0; y < c.kh; ++y)
                    for (int x = 0; x < c.kw; ++x)
                        for (int i = 0; i < ci; ++i)
                            wt[((std::size_t(y) * c.kw + x) * ci + i) * co8 + o] =
                                w[((std::size_t(o) * ci + i) * c.kh + y) * c.kw + x];
            std::vector<float> bias(std::size_t(co8), 0.0f);
            std::copy(c.bias.begin(), c.bias.end(), bias.begin());
            const float* pw = keep(std::move(wt)).data();
            const float* pb = keep(std::move(bias)).data();
            net_.steps.push_back([=] { convolve(g, src, pw, pb, co8, relu, dst); });
        }
        define(outputName(k), out);
    }

    // [c][1][kh][kw] as [kh][kw][c].
    std::vector<float>& depthwiseWeights(const std::vector<float>& w, int ch, int kh, int kw) {
        std::vector<float> t(std::size_t(ch) * kh * kw);
        for (int c = 0; c < ch; ++c)
            for (int y = 0; y < kh; ++y)
                for (int x = 0; x < kw; ++x)
                    t[(std::size_t(y) * kw + x) * ch + c] = w[(std::size_t(c) * kh + y) * kw + x];
        return keep(std::move(t));
    }
    // [co][ci][1][1] as [ci][co].
    std::vector<float>& pointwiseWeights(const std::vector<float>& w, int co, int ci) {
        std::vector<float> t(std::size_t(co) * ci);
        for (int o = 0; o < co; ++o)
            for (int i = 0; i < ci; ++i) t[std::size_t(i) * co + o] = w[std::size_t(o) * ci + i];
        return keep(std::move(t));
    }

    // Emits a fused block as one step: row by row, the depthwise convolution fills a single
    // scratch row, which goes straight to the pointwise kernel with the matching residual row
    // added and the optional ReLU applied. The depthwise image is never stored.
    void emitBlock(int a) {
        const Block& b = blocks_.at(a);
        const onnx::Node& dw = *node(b.depthwise);
        const onnx::Node& pw = *node(b.pointwise);
        const Value& in = image(dw.inputs[0]);
        const ConvWeights cd = convWeights(dw, in.shape.c);
        // isDepthwise matched the weights' shape alone; convWeights confirms the grouping against
        // the input, and the row kernel needs channels in eights.
        if (cd.group <= 1 || cd.co % 8) fail("depthwise Conv needs a multiple of eight channels");
        const Geometry gd = window(dw, in.shape, cd.kh, cd.kw);
        const ConvWeights cp = convWeights(pw, gd.out.c);
        // A 1 x 1 window gives the pointwise output the depthwise output's height and width, since
        // isPointwise allowed no stride or padding.
        const Geometry gp = window(pw, gd.out, 1, 1);
        Shape s = gp.out;
        s.c = cp.co;
        checkSize(s);
        const Value& res = image(b.residual);
        if (!(res.shape == s)) fail("Add of images of different sizes");
        // Depthwise taps, plus for each output value its 1x1 multiply-adds and one addition for
        // the residual.
        addCost(gd.out.count() * cd.kh * cd.kw + s.count() * (gd.out.c + 1));

        Value out = in;
        out.shape = s;
        out.buffer = acquire(s.count());
        const float* src = data(in);
        const float* pr = data(res);
        float* dst = data(out);
        const float* wd = depthwiseWeights(cd.w->floats, cd.co, cd.kh, cd.kw).data();
        const float* bd = keep(cd.bias).data();
        const float* wp = pointwiseWeights(cp.w->floats, cp.co, gd.out.c).data();
        const float* bp = keep(cp.bias).data();
        // Scratch for one depthwise output row, reused by every row and every run.
        float* row = keep(std::vector<float>(std::size_t(gd.out.w) * gd.out.c)).data();
        const float* zeros = keep(std::vector<float>(std::size_t(gd.in.w) * gd.in.c)).data();
        const bool relu = b.relu >= 0;
        const int c = gd.out.c, co = s.c;
        net_.steps.push_back([=] {
            const std::size_t stride = std::size_t(s.w) * co;
            for (int oy = 0; oy < s.h; ++oy) {
                // No ReLU between the two convolutions: fusion only matched a depthwise output
                // read directly by the 1x1 convolution.
                depthwiseRow(gd, src, wd, bd, false, oy, zeros, row);
                pointwise(row, c, wp, bp, co, pr + oy * stride, relu, dst + oy * stride, s.w);
            }
        });
        define(relu ? node(b.relu)->outputs[0] : node(a)->outputs[0], out);
    }
};

}  // namespace

FaceNetwork::FaceNetwork(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FaceNetwork::~FaceNetwork() = default;

// A Failure or an allocation failure during the build leaves no network and puts a message in
// *error, which may be null.
std::unique_ptr<FaceNetwork> FaceNetwork::create(const onnx::Graph& graph, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    auto impl = std::make_unique<Impl>();
    try {
        Builder(graph, *impl).build();
    } catch (const Failure& e) {
        *error = e.message;
        return nullptr;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the network";
        return nullptr;
    }
    return std::unique_ptr<FaceNetwork>(new FaceNetwork(std::move(impl)));
}

int FaceNetwork::inputHeight() const {
    return impl_->inputShape.h;
}
int FaceNetwork::inputWidth() const {
    return impl_->inputShape.w;
}
int FaceNetwork::inputChannels() const {
    return impl_->inputShape.c;
}
long long FaceNetwork::multiplyAdds() const {
    return impl_->multiplyAdds;
}
float* FaceNetwork::input() {
    return impl_->input;
}
// Steps run in emission order, each reading buffers written by earlier ones, so the input must be
// filled first.
void FaceNetwork::run() {
    for (auto& step : impl_->steps) step();
}
const std::vector<FaceNetwork::Output>& FaceNetwork::outputs() const {
    return impl_->outputs;
}

}  // namespace imaging
