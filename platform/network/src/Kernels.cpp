/*
 * Floating-point kernels behind the network's operations: full, 1x1, depthwise and transposed
 * convolutions, max pooling, per-channel addition or multiplication, one row of a bilinear resize,
 * and in-place activations. Images keep channels innermost, so pixel (y, x) of a w-wide, c-channel
 * image starts at (y * w + x) * c. Each entry point maps the activation to one of three kinds and
 * runs a template built for that kind, switching to an AVX-512 copy where wideVectors() holds.
 * Inner loops keep partial sums for several channels of several pixels in vector registers and
 * load each weight vector once for all of those pixels.
 */
#include "Kernels.h"

#include <atomic>
#include <cstddef>
#include <limits>

#include "imaging/Float8.h"
#include "imaging/Multiversion.h"

// The hot loops (QV_CLONES_X86_64_V3) are built for the baseline and for x86-64-v3 (AVX2, FMA);
// the loader picks one by the processor's features at start-up. The busiest also have a copy for
// x86-64-v4 (AVX-512, sixteen lanes), which the entry points run where wideVectors() says so.

namespace network::kernels {

namespace {
// Starts true; allowWideVectors can turn the AVX-512 copies off. Relaxed ordering is enough
// because only the flag itself is read and no other data is published with it.
std::atomic<bool> wideAllowed{true};
}  // namespace

// The processor and the switch must both allow it. The switch is read at each entry-point call, so
// a change takes effect from the next call.
bool wideVectors() { return qvHasX86_64_V4() && wideAllowed.load(std::memory_order_relaxed); }
void allowWideVectors(bool allowed) { wideAllowed.store(allowed, std::memory_order_relaxed); }

namespace {

using imaging::simd::load8;
using imaging::simd::store8;
using imaging::simd::V8;
using imaging::simd::load16;
using imaging::simd::store16;
using imaging::simd::V16;

// The activations that stay in registers; tanh and the logistic follow on the stored values.
template <typename V>
[[gnu::always_inline]] inline V activate8(Activation a, V v) {
    const V zero = {};
    switch (a) {
        case Activation::relu:
            return v > zero ? v : zero;
        case Activation::relu6: {
            // Adding a scalar to the zero vector fills every lane with that scalar. Each
            // comparison then selects per lane, clamping lanes independently.
            const V six = zero + 6.0f;
            v = v > zero ? v : zero;
            return v < six ? v : six;
        }
        case Activation::reluN1To1: {
            const V one = zero + 1.0f, minusOne = zero - 1.0f;
            v = v > minusOne ? v : minusOne;
            return v < one ? v : one;
        }
        case Activation::hardSwish: {
            const V six = zero + 6.0f;
            // hardSwish is v * clamp(v + 3, 0, 6) / 6. For v = 1 that is 4 / 6, about 0.667; it is
            // 0 at or below -3 and v itself at or above 3.
            V t = v + 3.0f;
            t = t > zero ? t : zero;
            t = t < six ? t : six;
            return v * t * (1.0f / 6.0f);
        }
        // none returns v unchanged. So do tanh and logistic here, because put8 and put16 apply
        // them afterwards to the stored floats.
        default:
            return v;
    }
}

// Kernels are built for no activation, for ReLU, and for any other, told at run time.
enum ActKind { kNone, kRelu, kOther };
// Every activation other than none and relu shares the kOther build, which still switches on the
// activation at run time.
inline ActKind kindOf(Activation a) {
    return a == Activation::none ? kNone : a == Activation::relu ? kRelu : kOther;
}

// The first n (from 1; 8 or more for all) lanes of v, activated, to o.
template <int K>
[[gnu::always_inline]] inline void put8(float* o, V8 v, int n, Activation a) {
    // In the kRelu build the clamp is compiled in without looking at a; the kNone build does no
    // work here.
    if constexpr (K == kRelu) {
        const V8 zero = {};
        v = v > zero ? v : zero;
    } else if constexpr (K == kOther) {
        v = activate8(a, v);
    }
    // With fewer than eight lanes to keep, the vector goes through a stack buffer so nothing past
    // o[n - 1] is written. An n of zero or less writes nothing.
    if (n >= 8) {
        store8(o, v);
    } else {
        float t[8];
        store8(t, v);
        for (int j = 0; j < n; ++j) o[j] = t[j];
    }
    // Part of this test is a template argument, so it folds away in every build but kOther.
    if (K == kOther && (a == Activation::tanh || a == Activation::logistic)) {
        for (int j = 0; j < std::min(n, 8); ++j) o[j] = activate(a, o[j]);
    }
}

// All sixteen lanes of v, activated, to o.
template <int K>
[[gnu::always_inline]] inline void put16(float* o, V16 v, Activation a) {
    if constexpr (K == kRelu) {
        const V16 zero = {};
        v = v > zero ? v : zero;
    } else if constexpr (K == kOther) {
        v = activate8(a, v);
    }
    // Unlike put8 it always writes all sixteen lanes, so callers use it only for whole vectors.
    store16(o, v);
    if (K == kOther && (a == Activation::tanh || a == Activation::logistic)) {
        for (int j = 0; j < 16; ++j) o[j] = activate(a, o[j]);
    }
}

// Reads only the first n floats and zero-fills the rest, so a residual with fewer than eight
// channels left is never read past its end.
[[gnu::always_inline]] inline V8 loadN(const float* p, int n) {
    if (n >= 8) return load8(p);
    float t[8] = {};
    for (int j = 0; j < n; ++j) t[j] = p[j];
    return load8(t);
}

// The taps of a window that fall inside the input: [k0, k1).
[[gnu::always_inline]] inline void tapRange(int o, int stride, int pad, int kernel, int dilation,
                                            int size, int& k0, int& k1) {
    // first is the input coordinate of tap 0. k0 is the first tap at or after 0, and k1 is one
    // past the last tap before size; both round the division by dilation up. Example: o 0, stride
    // 1, pad 1, kernel 3, dilation 1, size 5 gives first -1 and taps [1, 3); o 4 gives first 3 and
    // taps [0, 2).
    const int first = o * stride - pad;
    k0 = first >= 0 ? 0 : (-first + dilation - 1) / dilation;
    // A window that starts past the input gets k1 = 0, an empty range whatever k0 is.
    k1 = first >= size ? 0 : std::min(kernel, (size - first + dilation - 1) / dilation);
}

// The output columns [x0, x1) whose windows need no padding across.
[[gnu::always_inline]] inline void interiorColumns(const Geometry& g, int& x0, int& x1) {
    // x0 is the first column whose tap 0 is not left of the input, that is ceil(pl / sw). x1 is
    // one past the last column whose window ends inside the input. Example: width 5, a 3-wide
    // window, pl 1, stride 1 gives x0 1 and x1 4.
    const int span = (g.kw - 1) * g.dw + 1;
    x0 = std::min(g.out.w, (g.pl + g.sw - 1) / g.sw);
    x1 = g.in.w + g.pl >= span ? std::min(g.out.w, (g.in.w - span + g.pl) / g.sw + 1) : 0;
    // The max keeps the range empty rather than reversed when no column is interior.
    x1 = std::max(x0, x1);
}

// Up to 24 output channels of one pixel of a full convolution.
template <int K, int NV>
[[gnu::always_inline]] inline void convChunk(const Geometry& g, const float* in, const float* w,
                                             int co8, int c0, const float* bias, Activation act,
                                             int oy, int ox, float* out) {
    V8 acc[NV];
    // Bias is read up to c0 + 8 * NV, so it needs co8 floats even when g.out.c is smaller.
    for (int v = 0; v < NV; ++v) acc[v] = load8(bias + c0 + 8 * v);
    int ky0, ky1, kx0, kx1;
    // Taps over padding are skipped rather than read, so no padded copy of the input is needed.
    tapRange(oy, g.sh, g.pt, g.kh, g.dh, g.in.h, ky0, ky1);
    tapRange(ox, g.sw, g.pl, g.kw, g.dw, g.in.w, kx0, kx1);
    const int ci = g.in.c;
    for (int ky = ky0; ky < ky1; ++ky) {
        const int iy = oy * g.sh - g.pt + ky * g.dh;
        for (int kx = kx0; kx < kx1; ++kx) {
            const int ix = ox * g.sw - g.pl + kx * g.dw;
            const float* p = in + (std::size_t(iy) * g.in.w + ix) * ci;
            // Weights are ordered tap, input channel, then co8 output channels, so one tap and
            // input channel give a contiguous row of co8 floats.
            const float* wk = w + (std::size_t(ky) * g.kw + kx) * ci * co8 + c0;
            for (int k = 0; k < ci; ++k) {
                const float x = p[k];
                for (int v = 0; v < NV; ++v) acc[v] += x * load8(wk + std::size_t(k) * co8 + 8 * v);
            }
        }
    }
    for (int v = 0; v < NV; ++v) {
        const int c = c0 + 8 * v;
        // Vectors at or past g.out.c get n of zero or less and are not stored.
        put8<K>(out + c, acc[v], g.out.c - c, act);
    }
}

// Up to 24 output channels of four neighbouring pixels whose windows need no padding across and
// whose taps in a row lie side by side: the taps of all kx and ci are one run, as are their
// weights.
template <int K, int NV>
[[gnu::always_inline]] inline void convQuad(const Geometry& g, const float* in, const float* w,
                                            int co8, int c0, const float* bias, Activation act,
                                            int oy, int ox, float* out) {
    // The four pixels share each weight load: every weight vector loaded below feeds four sets of
    // sums.
    constexpr int R = 4;
    V8 acc[R][NV];
    for (int v = 0; v < NV; ++v) {
        const V8 b = load8(bias + c0 + 8 * v);
        for (int r = 0; r < R; ++r) acc[r][v] = b;
    }
    int ky0, ky1;
    // Only rows are clipped here; convolveRows picks this path only for columns whose taps across
    // all lie inside the input.
    tapRange(oy, g.sh, g.pt, g.kh, g.dh, g.in.h, ky0, ky1);
    // With dilation 1 across and all kw taps inside the row, tap kx of input channel k sits kx *
    // ci + k floats from the window's first pixel. So j over [0, run) walks taps and channels
    // together, and the weights for row ky follow the same order starting at ky * run rows.
    const int ci = g.in.c, run = g.kw * ci;
    // Pixel r's window starts sw * ci floats after pixel r - 1's.
    const std::size_t next = std::size_t(g.sw) * ci;
    for (int ky = ky0; ky < ky1; ++ky) {
        const int iy = oy * g.sh - g.pt + ky * g.dh;
        const float* p = in + (std::size_t(iy) * g.in.w + (ox * g.sw - g.pl)) * ci;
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
            const int c = c0 + 8 * v;
            put8<K>(o + c, acc[r][v], co - c, act);
        }
    }
}

// R pixels' running sums over 16 N16 + 8 T8 channels in AVX-512 vectors (the last eight, when T8,
// in an eight-lane one), each channel added in the order of the eight-lane loops.
template <int R, int N16, bool T8>
struct WideSums {
    // M keeps the array at least one long when N16 is 0 and only the eight-lane tail is used.
    static constexpr int M = N16 > 0 ? N16 : 1;
    V16 acc[R][M];
    V8 tail[R];
    struct Weights {
        V16 wv[M];
        V8 wt = {};
    };

    [[gnu::always_inline]] void seed(const float* bias, int c0) {
        for (int v = 0; v < N16; ++v) {
            const V16 b = load16(bias + c0 + 16 * v);
            for (int r = 0; r < R; ++r) acc[r][v] = b;
        }
        if constexpr (T8) {
            const V8 b = load8(bias + c0 + 16 * N16);
            for (int r = 0; r < R; ++r) tail[r] = b;
        }
    }
    // The weights of one input channel, at `wk + c0`.
    [[gnu::always_inline]] static Weights weights(const float* wk, int c0) {
        Weights k;
        for (int v = 0; v < N16; ++v) k.wv[v] = load16(wk + c0 + 16 * v);
        if constexpr (T8) k.wt = load8(wk + c0 + 16 * N16);
        return k;
    }
    // Each call adds one input value times one weight row, so each channel's sum builds in call
    // order, starting from the bias.
    [[gnu::always_inline]] void add(int r, float x, const Weights& k) {
        for (int v = 0; v < N16; ++v) acc[r][v] += x * k.wv[v];
        if constexpr (T8) tail[r] += x * k.wt;
    }
};

// The AVX-512 copy of convQuad for channels in whole vectors: 16 N16 + 8 T8 of them, each added
// in the order of the eight-lane copy.
template <int K, int N16, bool T8>
[[gnu::always_inline]] inline void convQuadWide(const Geometry& g, const float* in, const float* w,
                                                int co8, int c0, const float* bias, Activation act,
                                                int oy, int ox, float* out) {
    constexpr int R = 4;
    WideSums<R, N16, T8> sums;
    sums.seed(bias, c0);
    // c8 is the first channel of the eight-lane tail, after N16 sixteen-lane vectors.
    const int c8 = c0 + 16 * N16;
    int ky0, ky1;
    tapRange(oy, g.sh, g.pt, g.kh, g.dh, g.in.h, ky0, ky1);
    const int ci = g.in.c, run = g.kw * ci;
    const std::size_t next = std::size_t(g.sw) * ci;
    for (int ky = ky0; ky < ky1; ++ky) {
        const int iy = oy * g.sh - g.pt + ky * g.dh;
        const float* p = in + (std::size_t(iy) * g.in.w + (ox * g.sw - g.pl)) * ci;
        // Unlike convQuad, c0 is added inside weights(), so wk points at the start of the weight
        // row.
        const float* wk = w + std::size_t(ky) * run * co8;
        for (int j = 0; j < run; ++j) {
            const auto k = sums.weights(wk + std::size_t(j) * co8, c0);
            for (int r = 0; r < R; ++r) sums.add(r, p[r * next + j], k);
        }
    }
    const int co = g.out.c;
    for (int r = 0; r < R; ++r) {
        float* o = out + std::size_t(r) * co;
        for (int v = 0; v < N16; ++v) put16<K>(o + c0 + 16 * v, sums.acc[r][v], act);
        if constexpr (T8) put8<K>(o + c8, sums.tail[r], 8, act);
    }
}

// R pixels x 8 NV channels of a 1x1 convolution, with the residual added before the activation.
template <int K, int NV, int R>
[[gnu::always_inline]] inline void pointwiseTile(const float* in, int ci, const float* w, int co,
                                                 int co8, int c0, const float* bias,
                                                 const float* res, Activation act, float* out) {
    // A 1x1 convolution is a matrix product: each pixel's ci inputs times a ci x co8 weight
    // matrix, taken here for R pixels and 8 NV output columns at once.
    V8 acc[R][NV];
    for (int v = 0; v < NV; ++v) {
        const V8 b = load8(bias + c0 + 8 * v);
        for (int r = 0; r < R; ++r) acc[r][v] = b;
    }
    for (int k = 0; k < ci; ++k) {
        V8 wv[NV];
        for (int v = 0; v < NV; ++v) wv[v] = load8(w + std::size_t(k) * co8 + c0 + 8 * v);
        for (int r = 0; r < R; ++r) {
            const float x = in[std::size_t(r) * ci + k];
            for (int v = 0; v < NV; ++v) acc[r][v] += x * wv[v];
        }
    }
    for (int r = 0; r < R; ++r) {
        for (int v = 0; v < NV; ++v) {
            // n counts the valid channels in this vector. For a last partial vector it is below
            // eight, so both the residual read and the store stop at co.
            const int c = c0 + 8 * v, n = co - c;
            V8 a = acc[r][v];
            // The residual has the output's layout, co floats per pixel, and is added before the
            // activation.
            if (res) a += loadN(res + std::size_t(r) * co + c, n);
            put8<K>(out + std::size_t(r) * co + c, a, n, act);
        }
    }
}

template <int K, int NV>
[[gnu::always_inline]] inline void pointwiseChunk(const float* in, int ci, const float* w, int co,
                                                  int co8, int c0, const float* bias,
                                                  const float* res, Activation act, float* out,
                                                  long long p0, long long p1) {
    // Four pixels at a time while four remain, then one at a time. Pixels [p0, p1) index in by ci
    // floats and out and res by co floats.
    long long p = p0;
    for (; p + 4 <= p1; p += 4) {
        pointwiseTile<K, NV, 4>(in + p * ci, ci, w, co, co8, c0, bias, res ? res + p * co : nullptr,
                                act, out + p * co);
    }
    for (; p < p1; ++p) {
        pointwiseTile<K, NV, 1>(in + p * ci, ci, w, co, co8, c0, bias, res ? res + p * co : nullptr,
                                act, out + p * co);
    }
}

[[gnu::always_inline]] inline V8 relu8(V8 v) {
    const V8 zero = {};
    return v > zero ? v : zero;
}

// The same for output channels in whole vectors and no activation or a ReLU, the usual case:
// R pixels x 8 NV channels, with the residual added before the ReLU.
template <int NV, int R>
[[gnu::always_inline]] inline void wholeTile(const float* in, int ci, const float* w, int co,
                                             int c0, const float* bias, const float* res, bool relu,
                                             float* out) {
    V8 acc[R][NV];
    for (int v = 0; v < NV; ++v) {
        const V8 b = load8(bias + c0 + 8 * v);
        for (int r = 0; r < R; ++r) acc[r][v] = b;
    }
    for (int k = 0; k < ci; ++k) {
        V8 wv[NV];
        // Here co equals co8, so weights are strided by co and every vector is full; stores need
        // no clipping.
        for (int v = 0; v < NV; ++v) wv[v] = load8(w + std::size_t(k) * co + c0 + 8 * v);
        for (int r = 0; r < R; ++r) {
            const float x = in[std::size_t(r) * ci + k];
            for (int v = 0; v < NV; ++v) acc[r][v] += x * wv[v];
        }
    }
    for (int r = 0; r < R; ++r) {
        for (int v = 0; v < NV; ++v) {
            V8 a = acc[r][v];
            if (res) a += load8(res + std::size_t(r) * co + c0 + 8 * v);
            store8(out + std::size_t(r) * co + c0 + 8 * v, relu ? relu8(a) : a);
        }
    }
}

template <int NV>
[[gnu::always_inline]] inline void wholeChunk(const float* in, int ci, const float* w, int co,
                                              int c0, const float* bias, const float* res,
                                              bool relu, float* out, long long pixels) {
    long long p = 0;
    for (; p + 4 <= pixels; p += 4) {
        wholeTile<NV, 4>(in + p * ci, ci, w, co, c0, bias, res ? res + p * co : nullptr, relu,
                         out + p * co);
    }
    for (; p < pixels; ++p) {
        wholeTile<NV, 1>(in + p * ci, ci, w, co, c0, bias, res ? res + p * co : nullptr, relu,
                         out + p * co);
    }
}

// Its own function, so that its loops get the registers to themselves.
QV_CLONES_X86_64_V3 void pointwiseWhole(const float* in, int ci, const float* w, const float* bias,
                                        int co, const float* res, bool relu, float* out,
                                        long long pixels) {
    // Chunks of 24 channels while 24 remain, then 16 or 8. Example: co 40 runs 24 channels, then
    // 16. The loops step in whole eight-lane vectors, so a co that is not a multiple of eight
    // would leave its last channels unreached.
    for (int c0 = 0; c0 < co; c0 += 24) {
        switch (std::min(3, (co - c0) / 8)) {
            case 3:
                wholeChunk<3>(in, ci, w, co, c0, bias, res, relu, out, pixels);
                break;
            case 2:
                wholeChunk<2>(in, ci, w, co, c0, bias, res, relu, out, pixels);
                break;
            default:
                wholeChunk<1>(in, ci, w, co, c0, bias, res, relu, out, pixels);
                break;
        }
    }
}

// The AVX-512 copy of pointwiseWhole: R pixels x (16 N16 + 8 T8) channels. Each output channel
// adds its terms in the same order as the eight-lane copy, so both give the same bits.
template <int R, int N16, bool T8>
[[gnu::always_inline]] inline void wideTile(const float* in, int ci, const float* w, int co, int c0,
                                            const float* bias, const float* res, bool relu,
                                            float* out) {
    WideSums<R, N16, T8> sums;
    sums.seed(bias, c0);
    const int c8 = c0 + 16 * N16;
    for (int k = 0; k < ci; ++k) {
        // Weights are strided by co, which equals co8 on this path.
        const auto wk = sums.weights(w + std::size_t(k) * co, c0);
        for (int r = 0; r < R; ++r) sums.add(r, in[std::size_t(r) * ci + k], wk);
    }
    const V16 zero16 = {};
    for (int r = 0; r < R; ++r) {
        float* o = out + std::size_t(r) * co;
        const float* rr = res ? res + std::size_t(r) * co : nullptr;
        for (int v = 0; v < N16; ++v) {
            V16 a = sums.acc[r][v];
            if (rr) a += load16(rr + c0 + 16 * v);
            store16(o + c0 + 16 * v, relu ? (a > zero16 ? a : zero16) : a);
        }
        if constexpr (T8) {
            V8 a = sums.tail[r];
            if (rr) a += load8(rr + c8);
            store8(o + c8, relu ? relu8(a) : a);
        }
    }
}

template <int N16, bool T8>
[[gnu::always_inline]] inline void wideChunk(const float* in, int ci, const float* w, int co, int c0,
                                             const float* bias, const float* res, bool relu,
                                             float* out, long long pixels) {
    // Six pixels when each holds at most two sixteen-lane sums, four when it holds three or four.
    // This caps the wide sums held at once at 12 or 16, plus the eight-lane tails.
    constexpr int R = N16 >= 3 ? 4 : 6;
    long long p = 0;
    for (; p + R <= pixels; p += R) {
        wideTile<R, N16, T8>(in + p * ci, ci, w, co, c0, bias, res ? res + p * co : nullptr, relu,
                             out + p * co);
    }
    for (; p < pixels; ++p) {
        wideTile<1, N16, T8>(in + p * ci, ci, w, co, c0, bias, res ? res + p * co : nullptr, relu,
                             out + p * co);
    }
}

QV_TARGET_X86_64_V4 void pointwiseWide(const float* in, int ci, const float* w, const float* bias,
                                       int co, const float* res, bool relu, float* out,
                                       long long pixels) {
    // Chunks of up to 64 channels; a last chunk of 8 more than a multiple of 16 takes them too.
    for (int c0 = 0; c0 < co;) {
        // Example: co 88 runs 64 channels (case 8), then 24 as one sixteen-lane vector and an
        // eight-lane tail (case 3). co 8 runs only the tail, in the default case.
        const int left = co - c0;
        const int n16 = std::min(4, left / 16);
        // Once four whole vectors fit, a leftover 8 waits for a later chunk, so a chunk ends with
        // at most one tail.
        const bool t8 = n16 < 4 && left % 16 == 8;
        switch (n16 * 2 + (t8 ? 1 : 0)) {
            case 8: wideChunk<4, false>(in, ci, w, co, c0, bias, res, relu, out, pixels); break;
            case 7: wideChunk<3, true>(in, ci, w, co, c0, bias, res, relu, out, pixels); break;
            case 6: wideChunk<3, false>(in, ci, w, co, c0, bias, res, relu, out, pixels); break;
            case 5: wideChunk<2, true>(in, ci, w, co, c0, bias, res, relu, out, pixels); break;
            case 4: wideChunk<2, false>(in, ci, w, co, c0, bias, res, relu, out, pixels); break;
            case 3: wideChunk<1, true>(in, ci, w, co, c0, bias, res, relu, out, pixels); break;
            case 2: wideChunk<1, false>(in, ci, w, co, c0, bias, res, relu, out, pixels); break;
            default: wideChunk<0, true>(in, ci, w, co, c0, bias, res, relu, out, pixels); break;
        }
        // Steps past exactly the channels this chunk wrote.
        c0 += 16 * n16 + (t8 ? 8 : 0);
    }
}

// Output columns [x0, x1) of a 3 x 3 depthwise row whose windows lie inside the input's width.
// Rows above or below the input read `zeros`, so that all nine weights stay in registers.
// With Wide (the AVX-512 copy), sixteen channels at a time first, adding in the same order.
template <int K, bool Wide>
[[gnu::always_inline]] inline void depthwise3x3Span(const Geometry& g, const float* in,
                                                    const float* w, const float* bias,
                                                    Activation act, int oy, const float* zeros,
                                                    int x0, int x1, float* out) {
    // vectorEnd is the count of channels covered by eight-lane vectors; the rest are done one at a
    // time at the end.
    const int c = g.in.c, vectorEnd = c / 8 * 8;
    const float* rows[3];
    for (int ky = 0; ky < 3; ++ky) {
        const int iy = oy * g.sh - g.pt + ky * g.dh;
        // A row outside the input points at zeros, whose taps then add nothing. zeros needs enough
        // floats for every read this span makes from a row.
        rows[ky] = iy >= 0 && iy < g.in.h ? in + std::size_t(iy) * g.in.w * c : zeros;
    }
    // step moves one output pixel along the input; dx moves one tap across it.
    const std::size_t step = std::size_t(g.sw) * c, dx = std::size_t(g.dw) * c;
    int wideEnd = 0;
    if constexpr (Wide) {
        // Channels 8 more than a multiple of 16, in steps of one pixel: two neighbouring pixels
        // are one pixel of twice the channels, whose weights are the pixel's twice over.
        constexpr int kMaxPair = 256;
        // Needs at least two pixels, and 2c within kMaxPair so the doubled weights fit in the
        // stack arrays below.
        if (c % 16 == 8 && g.sw == 1 && 2 * c <= kMaxPair && x1 - x0 >= 2) {
            // Example: c 24 gives c2 48, three sixteen-lane vectors per pair. Without pairing, the
            // last eight channels of each pixel would take the eight-lane loop.
            const int c2 = 2 * c, pairs = (x1 - x0) / 2;
            float wp[9 * kMaxPair], bp[kMaxPair];
            // Tap k's c weights are written twice in a row, once for each pixel of the pair; the
            // bias is doubled the same way.
            for (int k = 0; k < 9; ++k) {
                std::copy(w + std::size_t(k) * c, w + std::size_t(k + 1) * c, wp + k * c2);
                std::copy(w + std::size_t(k) * c, w + std::size_t(k + 1) * c, wp + k * c2 + c);
            }
            std::copy(bias, bias + c, bp);
            std::copy(bias, bias + c, bp + c);
            // With stride 1, the pair's inputs for any tap are also 2c contiguous floats, starting
            // (x0 - pl) * c floats into the row.
            const std::size_t at = std::size_t(x0 - g.pl) * c;
            for (int c0 = 0; c0 < c2; c0 += 16) {
                V16 wk[9];
                for (int k = 0; k < 9; ++k) wk[k] = load16(wp + k * c2 + c0);
                const V16 b = load16(bp + c0);
                const float* r0 = rows[0] + at + c0;
                const float* r1 = rows[1] + at + c0;
                const float* r2 = rows[2] + at + c0;
                float* o = out + std::size_t(x0) * c + c0;
                for (int p = 0; p < pairs; ++p) {
                    V16 acc = b + load16(r0) * wk[0] + load16(r0 + dx) * wk[1] +
                              load16(r0 + 2 * dx) * wk[2];
                    acc += load16(r1) * wk[3] + load16(r1 + dx) * wk[4] +
                           load16(r1 + 2 * dx) * wk[5];
                    acc += load16(r2) * wk[6] + load16(r2 + dx) * wk[7] +
                           load16(r2 + 2 * dx) * wk[8];
                    put16<K>(o, acc, act);
                    // A pair covers two pixels, so every pointer moves by 2c.
                    r0 += c2, r1 += c2, r2 += c2, o += c2;
                }
            }
            x0 += 2 * pairs;  // an odd last pixel follows as usual
        }
    }
    // first is where column x0's window starts in a row; the pair loop may already have moved x0
    // past the paired columns.
    const std::size_t first = std::size_t(x0 * g.sw - g.pl) * c;
    if constexpr (Wide) {
        // In the Wide build the eight-lane loop below covers only the channels past the last whole
        // sixteen.
        wideEnd = c / 16 * 16;
        for (int c0 = 0; c0 < wideEnd; c0 += 16) {
            V16 wk[9];
            for (int k = 0; k < 9; ++k) wk[k] = load16(w + std::size_t(k) * c + c0);
            const V16 b = load16(bias + c0);
            const float* r0 = rows[0] + first + c0;
            const float* r1 = rows[1] + first + c0;
            const float* r2 = rows[2] + first + c0;
            float* o = out + std::size_t(x0) * c + c0;
            for (int ox = x0; ox < x1; ++ox) {
                V16 acc = b + load16(r0) * wk[0] + load16(r0 + dx) * wk[1] +
                          load16(r0 + 2 * dx) * wk[2];
                acc += load16(r1) * wk[3] + load16(r1 + dx) * wk[4] + load16(r1 + 2 * dx) * wk[5];
                acc += load16(r2) * wk[6] + load16(r2 + dx) * wk[7] + load16(r2 + 2 * dx) * wk[8];
                put16<K>(o, acc, act);
                r0 += step, r1 += step, r2 += step, o += c;
            }
        }
    }
    for (int c0 = wideEnd; c0 < vectorEnd; c0 += 8) {
        V8 wk[9];
        for (int k = 0; k < 9; ++k) wk[k] = load8(w + std::size_t(k) * c + c0);
        const V8 b = load8(bias + c0);
        const float* r0 = rows[0] + first + c0;
        const float* r1 = rows[1] + first + c0;
        const float* r2 = rows[2] + first + c0;
        float* o = out + std::size_t(x0) * c + c0;
        for (int ox = x0; ox < x1; ++ox) {
            V8 acc = b + load8(r0) * wk[0] + load8(r0 + dx) * wk[1] + load8(r0 + 2 * dx) * wk[2];
            acc += load8(r1) * wk[3] + load8(r1 + dx) * wk[4] + load8(r1 + 2 * dx) * wk[5];
            acc += load8(r2) * wk[6] + load8(r2 + dx) * wk[7] + load8(r2 + 2 * dx) * wk[8];
            put8<K>(o, acc, 8, act);
            r0 += step, r1 += step, r2 += step, o += c;
        }
    }
    // Channels past the last whole vector, one at a time over the same nine taps, each tap added
    // separately.
    for (int j = vectorEnd; j < c; ++j) {
        for (int ox = x0; ox < x1; ++ox) {
            const std::size_t at = first + (ox - x0) * step + j;
            float acc = bias[j];
            for (int ky = 0; ky < 3; ++ky)
                for (int kx = 0; kx < 3; ++kx)
                    acc += rows[ky][at + kx * dx] * w[std::size_t(ky * 3 + kx) * c + j];
            out[std::size_t(ox) * c + j] = activate(act, acc);
        }
    }
}

// The sum of a[i] * b[i]: eight running sums, then the few left over.
[[gnu::always_inline]] inline float dot(const float* a, const float* b, int n) {
    V8 acc = {};
    int i = 0;
    for (; i + 8 <= n; i += 8) acc += load8(a + i) * load8(b + i);
    // The lanes are combined in a fixed tree, lane i with lane i + 4 first, so a given input
    // always sums in the same order. When n is below eight the vector loop is skipped and this is
    // 0.
    float sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

// Works in place over p[0, n); an n of zero or less changes nothing. relu, relu6 and hardSwish get
// their own loops; every other activation calls activate per element.
QV_CLONES_X86_64_V3 void activateSpan(Activation a, float* p, long long n) {
    switch (a) {
        case Activation::none:
            return;
        case Activation::relu:
            for (long long i = 0; i < n; ++i) p[i] = std::max(p[i], 0.0f);
            return;
        case Activation::relu6:
            for (long long i = 0; i < n; ++i) p[i] = std::min(std::max(p[i], 0.0f), 6.0f);
            return;
        case Activation::hardSwish:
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

template <int K, bool Wide = false>
[[gnu::always_inline]] inline void convolveRows(const Geometry& g, const float* in, const float* w,
                                                const float* bias, int co8, Activation act,
                                                float* out, int y0, int y1) {
    // Columns [x0, x1) have every tap across inside the input, so quads may run there; other
    // columns go one pixel at a time with clipped taps.
    int x0, x1;
    interiorColumns(g, x0, x1);
    if (g.dw != 1) x1 = x0;  // the quads need each row's taps side by side
    for (int oy = y0; oy < y1; ++oy) {
        // Rows [y0, y1) let callers split an image's rows between calls, and each call writes only
        // its own rows.
        float* row = out + std::size_t(oy) * g.out.w * g.out.c;
        int ox = 0;
        while (ox < g.out.w) {
            float* o = row + std::size_t(ox) * g.out.c;
            // A quad needs all four of its pixels within [x0, x1).
            const bool quad = ox >= x0 && ox + 4 <= x1;
            // The wide path takes only whole vectors, with out.c equal to co8, because put16
            // stores every lane.
            if (Wide && quad && g.out.c == co8) {
                // Chunks of up to 48 channels; a last one of 8 more than a multiple of 16 too.
                for (int c0 = 0; c0 < co8;) {
                    // Example: co8 56 runs 48 channels (case 6), then 8 in the default case; co8
                    // 40 runs 32 plus a tail of 8 (case 5).
                    const int left = co8 - c0, n16 = std::min(3, left / 16);
                    const bool t8 = n16 < 3 && left % 16 == 8;
                    switch (n16 * 2 + (t8 ? 1 : 0)) {
                        case 6:
                            convQuadWide<K, 3, false>(g, in, w, co8, c0, bias, act, oy, ox, o);
                            break;
                        case 5:
                            convQuadWide<K, 2, true>(g, in, w, co8, c0, bias, act, oy, ox, o);
                            break;
                        case 4:
                            convQuadWide<K, 2, false>(g, in, w, co8, c0, bias, act, oy, ox, o);
                            break;
                        case 3:
                            convQuadWide<K, 1, true>(g, in, w, co8, c0, bias, act, oy, ox, o);
                            break;
                        case 2:
                            convQuadWide<K, 1, false>(g, in, w, co8, c0, bias, act, oy, ox, o);
                            break;
                        default:
                            convQuadWide<K, 0, true>(g, in, w, co8, c0, bias, act, oy, ox, o);
                            break;
                    }
                    c0 += 16 * n16 + (t8 ? 8 : 0);
                }
                ox += 4;
                continue;
            }
            // Otherwise chunks of 24, 16 or 8 channels, with quads where they fit and single
            // pixels elsewhere.
            for (int c0 = 0; c0 < co8; c0 += 24) {
                const int nv = std::min(3, (co8 - c0) / 8);
                if (quad) {
                    if (nv == 3)
                        convQuad<K, 3>(g, in, w, co8, c0, bias, act, oy, ox, o);
                    else if (nv == 2)
                        convQuad<K, 2>(g, in, w, co8, c0, bias, act, oy, ox, o);
                    else
                        convQuad<K, 1>(g, in, w, co8, c0, bias, act, oy, ox, o);
                } else {
                    if (nv == 3)
                        convChunk<K, 3>(g, in, w, co8, c0, bias, act, oy, ox, o);
                    else if (nv == 2)
                        convChunk<K, 2>(g, in, w, co8, c0, bias, act, oy, ox, o);
                    else
                        convChunk<K, 1>(g, in, w, co8, c0, bias, act, oy, ox, o);
                }
            }
            ox += quad ? 4 : 1;
        }
    }
}

template <int K>
[[gnu::always_inline]] inline void pointwisePixels(const float* in, int ci, const float* w,
                                                   const float* bias, int co, int co8,
                                                   const float* res, Activation act, float* out,
                                                   long long pixels) {
    // Pixels a tile at a time, so that a tile's inputs stay in the cache while every chunk of
    // output channels reads them.
    constexpr long long kTile = 64;
    for (long long p0 = 0; p0 < pixels; p0 += kTile) {
        const long long p1 = std::min(pixels, p0 + kTile);
        for (int c0 = 0; c0 < co8; c0 += 24) {
            switch (std::min(3, (co8 - c0) / 8)) {
                case 3:
                    pointwiseChunk<K, 3>(in, ci, w, co, co8, c0, bias, res, act, out, p0, p1);
                    break;
                case 2:
                    pointwiseChunk<K, 2>(in, ci, w, co, co8, c0, bias, res, act, out, p0, p1);
                    break;
                default:
                    pointwiseChunk<K, 1>(in, ci, w, co, co8, c0, bias, res, act, out, p0, p1);
                    break;
            }
        }
    }
}

template <int K, bool Wide = false>
[[gnu::always_inline]] inline void depthwiseRowOf(const Geometry& g, const float* in,
                                                  const float* w, const float* bias, Activation act,
                                                  int oy, const float* zeros, float* out) {
    const int c = g.in.c, vectorEnd = c / 8 * 8;
    int x0 = 0, x1 = 0;  // columns whose windows need no padding
    // Only 3 x 3 windows get the span with weights held in registers. For other sizes x0 and x1
    // stay 0, and the loop below does every column.
    if (g.kh == 3 && g.kw == 3) {
        interiorColumns(g, x0, x1);
        depthwise3x3Span<K, Wide>(g, in, w, bias, act, oy, zeros, x0, x1, out);
    }
    int ky0, ky1;
    tapRange(oy, g.sh, g.pt, g.kh, g.dh, g.in.h, ky0, ky1);
    for (int ox = 0; ox < g.out.w; ++ox) {
        // Jumps over the columns the span already wrote; when x1 reaches out.w, the break ends the
        // row.
        if (ox == x0 && x1 > x0) ox = x1;
        if (ox >= g.out.w) break;
        int kx0, kx1;
        tapRange(ox, g.sw, g.pl, g.kw, g.dw, g.in.w, kx0, kx1);
        float* o = out + std::size_t(ox) * c;
        for (int c0 = 0; c0 < vectorEnd; c0 += 8) {
            V8 acc = load8(bias + c0);
            // Taps over padding are left out by the tapRange bounds and are never read from zeros.
            for (int ky = ky0; ky < ky1; ++ky) {
                const int iy = oy * g.sh - g.pt + ky * g.dh;
                for (int kx = kx0; kx < kx1; ++kx) {
                    const int ix = ox * g.sw - g.pl + kx * g.dw;
                    acc += load8(in + (std::size_t(iy) * g.in.w + ix) * c + c0) *
                           load8(w + (std::size_t(ky) * g.kw + kx) * c + c0);
                }
            }
            put8<K>(o + c0, acc, 8, act);
        }
        for (int j = vectorEnd; j < c; ++j) {
            float acc = bias[j];
            for (int ky = ky0; ky < ky1; ++ky) {
                const int iy = oy * g.sh - g.pt + ky * g.dh;
                for (int kx = kx0; kx < kx1; ++kx) {
                    const int ix = ox * g.sw - g.pl + kx * g.dw;
                    acc += in[(std::size_t(iy) * g.in.w + ix) * c + j] *
                           w[(std::size_t(ky) * g.kw + kx) * c + j];
                }
            }
            o[j] = activate(act, acc);
        }
    }
}

// Each entry point runs the copy of its loops built for its activation.

QV_TARGET_X86_64_V4 void convolveWide(const Geometry& g, const float* in, const float* w,
                                      const float* bias, int co8, Activation act, float* out,
                                      int y0, int y1) {
    switch (kindOf(act)) {
        case kNone:
            return convolveRows<kNone, true>(g, in, w, bias, co8, act, out, y0, y1);
        case kRelu:
            return convolveRows<kRelu, true>(g, in, w, bias, co8, act, out, y0, y1);
        default:
            return convolveRows<kOther, true>(g, in, w, bias, co8, act, out, y0, y1);
    }
}

QV_CLONES_X86_64_V3 void convolve(const Geometry& g, const float* in, const float* w,
                                  const float* bias, int co8, Activation act, float* out, int y0,
                                  int y1) {
    // co8 is the output-channel stride of w and bias. wideVectors() is checked on each call.
    if (wideVectors()) return convolveWide(g, in, w, bias, co8, act, out, y0, y1);
    switch (kindOf(act)) {
        case kNone:
            return convolveRows<kNone>(g, in, w, bias, co8, act, out, y0, y1);
        case kRelu:
            return convolveRows<kRelu>(g, in, w, bias, co8, act, out, y0, y1);
        default:
            return convolveRows<kOther>(g, in, w, bias, co8, act, out, y0, y1);
    }
}

QV_CLONES_X86_64_V3 void pointwise(const float* in, int ci, const float* w, const float* bias,
                                   int co, int co8, const float* res, Activation act, float* out,
                                   long long pixels) {
    // res may be null, meaning no residual; otherwise it has co floats per pixel, like out.
    switch (kindOf(act)) {
        case kNone:
        case kRelu:
            // With no activation or a ReLU and whole vectors, the tighter loops run with the ReLU
            // passed as a bool. Every other case takes the templated path that clips the last
            // vector.
            if (co == co8) {
                if (wideVectors())
                    return pointwiseWide(in, ci, w, bias, co, res, act == Activation::relu, out,
                                         pixels);
                return pointwiseWhole(in, ci, w, bias, co, res, act == Activation::relu, out,
                                      pixels);
            }
            if (act == Activation::none) {
                return pointwisePixels<kNone>(in, ci, w, bias, co, co8, res, act, out, pixels);
            }
            return pointwisePixels<kRelu>(in, ci, w, bias, co, co8, res, act, out, pixels);
        default:
            return pointwisePixels<kOther>(in, ci, w, bias, co, co8, res, act, out, pixels);
    }
}

QV_TARGET_X86_64_V4 void depthwiseRowWide(const Geometry& g, const float* in, const float* w,
                                          const float* bias, Activation act, int oy,
                                          const float* zeros, float* out) {
    switch (kindOf(act)) {
        case kNone:
            return depthwiseRowOf<kNone, true>(g, in, w, bias, act, oy, zeros, out);
        case kRelu:
            return depthwiseRowOf<kRelu, true>(g, in, w, bias, act, oy, zeros, out);
        default:
            return depthwiseRowOf<kOther, true>(g, in, w, bias, act, oy, zeros, out);
    }
}

QV_CLONES_X86_64_V3 void depthwiseRow(const Geometry& g, const float* in, const float* w,
                                      const float* bias, Activation act, int oy, const float* zeros,
                                      float* out) {
    // Computes output row oy only; out points at the start of that row.
    if (wideVectors()) return depthwiseRowWide(g, in, w, bias, act, oy, zeros, out);
    switch (kindOf(act)) {
        case kNone:
            return depthwiseRowOf<kNone>(g, in, w, bias, act, oy, zeros, out);
        case kRelu:
            return depthwiseRowOf<kRelu>(g, in, w, bias, act, oy, zeros, out);
        default:
            return depthwiseRowOf<kOther>(g, in, w, bias, act, oy, zeros, out);
    }
}

// Adds the same c values in channels to every pixel, or multiplies by them when mul is set; in and
// out advance c floats per pixel.
QV_CLONES_X86_64_V3 void perChannel(const float* in, const float* channels, int c,
                                      long long pixels, bool mul, float* out) {
    const int vectorEnd = c / 8 * 8;
    for (long long p = 0; p < pixels; ++p, in += c, out += c) {
        int j = 0;
        for (; j < vectorEnd; j += 8) {
            const V8 a = load8(in + j), b = load8(channels + j);
            store8(out + j, mul ? a * b : a + b);
        }
        for (; j < c; ++j) out[j] = mul ? in[j] * channels[j] : in[j] + channels[j];
    }
}

QV_CLONES_X86_64_V3 void resizeRow(const float* lo, const float* hi, float ty,
                                     const ResizeTap* xs, int width, int c, float* out) {
    const int vectorEnd = c / 8 * 8;
    for (int x = 0; x < width; ++x, out += c) {
        // xs gives, for each output column, the two source columns and the fraction between them;
        // lo and hi are the two source rows.
        const ResizeTap tx = xs[x];
        const float* p00 = lo + std::size_t(tx.lo) * c;
        const float* p01 = lo + std::size_t(tx.hi) * c;
        const float* p10 = hi + std::size_t(tx.lo) * c;
        const float* p11 = hi + std::size_t(tx.hi) * c;
        // The four weights come from the row fraction ty and the column fraction tx.t and sum to
        // 1. Example: ty 0.25, t 0.5 gives 0.375, 0.375, 0.125 and 0.125.
        const float w00 = (1 - ty) * (1 - tx.t), w01 = (1 - ty) * tx.t;
        const float w10 = ty * (1 - tx.t), w11 = ty * tx.t;
        int j = 0;
        for (; j < vectorEnd; j += 8) {
            store8(out + j, load8(p00 + j) * w00 + load8(p01 + j) * w01 + load8(p10 + j) * w10 +
                                load8(p11 + j) * w11);
        }
        for (; j < c; ++j) out[j] = p00[j] * w00 + p01[j] * w01 + p10[j] * w10 + p11[j] * w11;
    }
}

QV_CLONES_X86_64_V3
void maxPoolRows(const Geometry& g, const float* in, float* out, int y0, int y1) {
    const int c = g.in.c;
    for (int oy = y0; oy < y1; ++oy) {
        int ky0, ky1;
        tapRange(oy, g.sh, g.pt, g.kh, g.dh, g.in.h, ky0, ky1);
        for (int ox = 0; ox < g.out.w; ++ox) {
            int kx0, kx1;
            tapRange(ox, g.sw, g.pl, g.kw, g.dw, g.in.w, kx0, kx1);
            float* o = out + (std::size_t(oy) * g.out.w + ox) * c;
            // Starts at minus infinity and reads only taps inside the input, so padding never
            // wins. A window lying wholly in padding leaves minus infinity.
            std::fill(o, o + c, -std::numeric_limits<float>::infinity());
            for (int ky = ky0; ky < ky1; ++ky) {
                const int iy = oy * g.sh - g.pt + ky * g.dh;
                for (int kx = kx0; kx < kx1; ++kx) {
                    const float* p =
                        in + (std::size_t(iy) * g.in.w + (ox * g.sw - g.pl + kx * g.dw)) * c;
                    for (int j = 0; j < c; ++j) o[j] = std::max(o[j], p[j]);
                }
            }
        }
    }
}

QV_CLONES_X86_64_V3 void transposeRows(const Geometry& g, const float* in, const float* w,
                                       const float* bias, Activation act, float* out, int y0,
                                       int y1) {
    // Works by gathering: each output pixel sums the input pixels whose taps land on it, so row
    // ranges can be split between calls without two calls writing one output.
    const Shape s = g.in, d = g.out;
    const int ci = s.c, co = d.c;
    for (int oy = y0; oy < y1; ++oy) {
        for (int ox = 0; ox < d.w; ++ox) {
            float* o = out + (std::size_t(oy) * d.w + ox) * co;
            std::copy(bias, bias + co, o);
            // Tap ky reaches output row oy from input row iy when iy * sh - pt + ky = oy, so ky is
            // congruent to oy + pt modulo sh and iy is an exact quotient. Example: sh 2, pt 0, kh
            // 3: oy 2 takes ky 0 from iy 1 and ky 2 from iy 0, while oy 3 takes ky 1 from iy 1.
            for (int ky = (oy + g.pt) % g.sh; ky < g.kh; ky += g.sh) {
                const int iy = (oy + g.pt - ky) / g.sh;
                // iy falls as ky rises, so once it is negative every later tap is too. Rows past
                // the input are skipped, since a smaller iy may still follow.
                if (iy < 0) break;
                if (iy >= s.h) continue;
                for (int kx = (ox + g.pl) % g.sw; kx < g.kw; kx += g.sw) {
                    const int ix = (ox + g.pl - kx) / g.sw;
                    if (ix < 0) break;
                    if (ix >= s.w) continue;
                    const float* p = in + (std::size_t(iy) * s.w + ix) * ci;
                    // Weights are ordered tap, output channel, input channel, so each output
                    // channel's ci weights are contiguous for dot.
                    const float* wk = w + (std::size_t(ky) * g.kw + kx) * co * ci;
                    for (int c = 0; c < co; ++c) o[c] += dot(p, wk + std::size_t(c) * ci, ci);
                }
            }
        }
        // The activation runs once per finished row, after every tap has been summed.
        activateSpan(act, out + std::size_t(oy) * d.w * co, (long long)d.w * co);
    }
}

}  // namespace network::kernels
