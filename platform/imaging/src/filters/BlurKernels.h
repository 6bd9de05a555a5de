// Shared kernels of the blur family: Gaussian and directional blurs, morphology, zoom. Internal to
// the imaging layer; the filters in Blur.cpp build on them.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "imaging/Image.h"

namespace imaging::filters::blur {

// Below this standard deviation a Gaussian leaves the image as it is.
inline constexpr double kIdentitySigma = 0.16;

// How far a Gaussian of this standard deviation spreads an extent: ceil(3 sigma).
inline int gaussianGrowthPx(double sigmaPx) {
    return int(std::ceil(3.0 * sigmaPx - 1e-9));
}

// Half-width of the kernel used for this deviation: 1, 2 or 3 up to 1.12 (small fixed kernels),
// ceil(3 sigma) beyond.
int gaussianKernelRadius(double sigmaPx);

// Cell-integrated Gaussian taps w[-r..r] (w[r] is the centre), summing to one.
std::vector<float> gaussianTaps(double sigmaPx, int radiusPx);

// Gaussian of `input` in its own (linear, premultiplied) values; the extent grows by
// gaussianGrowthPx(sigma) per side. Large deviations are computed on a reduced image.
Image gaussian(const Image& input, double sigmaPx);

// Renders `blurred` (made by gaussian()) over dst.rect and, in the same pass over its input, that
// input's own pixels over source.rect, which lies inside dst.rect: filters that combine an image
// with its blur read the image once.
void renderGaussianKeepingSource(const Image& blurred, const PixelView& dst,
                                 const PixelView& source, RenderScope& scope);

// A one-dimensional Gaussian along the direction `angleRadians` (counter-clockwise from +x in
// the y-up space); nothing spreads across it. The extent grows by
// (ceil(3 sigma |cos a|), ceil(3 sigma |sin a|)).
Image directionalGaussian(const Image& input, double sigmaPx, double angleRadians);

// Grey-level dilation by a disc of radius floor(radius) (octagonal beyond 4 px); extent grows by
// floor(radius).
Image morphologyMaximum(const Image& input, int radiusPx);

// Radial average towards `centre` over the scale range [scale, 1] (outwards when scale > 1).
Image zoomAverage(const Image& input, Point centre, double scale);

// dst[i] = sum_j w[j] * src[i + (j - r) * step] for i in [0, n), w of size 2r+1, symmetric.
void convolveSymmetric(const float* src, std::ptrdiff_t step, float* dst, int n,
                       const std::vector<float>& w);

// Float working memory taken from the imaging layer's pixel pool, so that the large planes of
// every frame reuse the previous frame's pages. Uninitialised.
class Scratch {
  public:
    explicit Scratch(std::size_t floats) : buffer_(IRect{0, 0, int((floats + 3) / 4), 1}) {}
    float* data() const { return buffer_.at(0, 0); }

  private:
    PixelBuffer buffer_;
};

// Averages of opaque pixels come out with a coverage a rounding step off one; such pixels are
// made opaque again, so that opaque frames stay opaque (and take the fast way out of the graph).
inline void snapOpaque(float* pixels, int count) {
    for (int i = 0; i < count; ++i) {
        float& a = pixels[i * 4 + 3];
        if (a != 1.0f && std::abs(a - 1.0f) < 1e-5f) a = 1.0f;
    }
}

// One premultiplied RGBA pixel as a value that compiles to vector instructions; any float
// address may hold one.
typedef float V4 __attribute__((vector_size(16), aligned(4)));
inline V4 splat4(float v) {
    return V4{v, v, v, v};
}
inline V4 load4(const float* p) {
    return *reinterpret_cast<const V4*>(p);
}
inline void store4(float* p, V4 v) {
    *reinterpret_cast<V4*>(p) = v;
}

}  // namespace imaging::filters::blur
