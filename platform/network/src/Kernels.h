// The evaluator's inner loops over channels-last float images.
#pragma once

#include <algorithm>
#include <cmath>

#include "network/Network.h"

namespace network::kernels {

// A window over an image; pads are the rows and columns of zeros before the first input row and
// column.
struct Geometry {
    Shape in, out;
    int kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1, pt = 0, pl = 0;
};

[[gnu::always_inline]] inline float activate(Activation a, float v) {
    switch (a) {
        case Activation::none:
            return v;
        case Activation::relu:
            return std::max(v, 0.0f);
        case Activation::reluN1To1:
            return std::clamp(v, -1.0f, 1.0f);
        case Activation::relu6:
            return std::clamp(v, 0.0f, 6.0f);
        case Activation::tanh:
            return std::tanh(v);
        case Activation::hardSwish:
            return v * std::clamp(v + 3.0f, 0.0f, 6.0f) * (1.0f / 6.0f);
        case Activation::logistic:
            return 1.0f / (1.0f + std::exp(-v));
    }
    return v;
}

void activateSpan(Activation a, float* p, long long n);

// Whether the AVX-512 copies of the loops run: where the processor has them, unless a test that
// compares them with the others has turned them off. They give the same bits as the others.
bool wideVectors();
void allowWideVectors(bool allowed);

// Rows [y0, y1) of a full convolution; weights as [ky][kx][ci][co8], bias padded to co8, the
// output's channel count rounded up to eight.
void convolve(const Geometry& g, const float* in, const float* w, const float* bias, int co8,
              Activation act, float* out, int y0, int y1);

// out = act(in x W + bias + res) over `pixels` pixels; weights as [ci][co8], bias padded to co8;
// res may be null.
void pointwise(const float* in, int ci, const float* w, const float* bias, int co, int co8,
               const float* res, Activation act, float* out, long long pixels);

// One output row of a depthwise convolution; weights as [ky][kx][c]. `zeros` holds at least a
// row of the input.
void depthwiseRow(const Geometry& g, const float* in, const float* w, const float* bias,
                  Activation act, int oy, const float* zeros, float* out);

// out = in op channels (a product or, without mul, a sum) over `pixels` pixels of c channels,
// with the same c values for every pixel.
void perChannel(const float* in, const float* channels, int c, long long pixels, bool mul,
                float* out);

// Per output coordinate of a bilinear resize: the two source indices and the weight of the upper.
struct ResizeTap {
    int lo, hi;
    float t;
};

// One output row of a bilinear resize from the source rows `lo` and `hi`, ty the weight of `hi`.
void resizeRow(const float* lo, const float* hi, float ty, const ResizeTap* xs, int width, int c,
               float* out);

// Rows [y0, y1) of a maximum pool; taps in the padding are left out.
void maxPoolRows(const Geometry& g, const float* in, float* out, int y0, int y1);

// Rows [y0, y1) of a transposed convolution, gathering: output (oy, ox) takes input (iy, ix)
// through tap (ky, kx) where oy = iy * sh - pt + ky. Weights as [ky][kx][co][ci].
void transposeRows(const Geometry& g, const float* in, const float* w, const float* bias,
                   Activation act, float* out, int y0, int y1);

}  // namespace network::kernels
