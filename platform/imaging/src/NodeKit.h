// Building blocks for filter nodes. Internal to the imaging layer.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "imaging/Filter.h"
#include "imaging/Image.h"

namespace imaging::detail {

// The pixels whose centres lie inside r.
inline IRect pixelsInside(const Rect& r) {
    if (r.isEmpty()) return {};
    if (r.isInfinite()) return r.roundOut();
    const int x0 = int(std::ceil(r.x - 0.5)), y0 = int(std::ceil(r.y - 0.5));
    const int x1 = int(std::ceil(r.maxX() - 0.5)), y1 = int(std::ceil(r.maxY() - 0.5));
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Runs fn(y) for every row of r on the context's threads.
inline void forEachRow(RenderScope& scope, const IRect& r, const std::function<void(int)>& fn) {
    scope.parallelFor(r.y, r.maxY(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) fn(y);
    });
}

// The four pixels a bilinear read at a point of image space takes, with their weights.
struct BilinearTaps {
    int x[4], y[4];
    float w[4];
};
inline BilinearTaps bilinearTaps(double px, double py) {
    const double fx = px - 0.5, fy = py - 0.5;
    const double x0f = std::floor(fx), y0f = std::floor(fy);
    const int x0 = int(x0f), y0 = int(y0f);
    const float tx = float(fx - x0f), ty = float(fy - y0f);
    return {{x0, x0 + 1, x0, x0 + 1},
            {y0, y0, y0 + 1, y0 + 1},
            {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty}};
}

// Bilinear read at a point of image space, clear outside the buffer (which callers size to cover
// the extent they may read).
inline void sampleBilinear(const PixelBuffer& src, double px, double py, float out[4]) {
    const IRect& r = src.rect();
    const BilinearTaps t = bilinearTaps(px, py);
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int k = 0; k < 4; ++k) {
        if (t.w[k] == 0 || t.x[k] < r.x || t.x[k] >= r.maxX() || t.y[k] < r.y || t.y[k] >= r.maxY())
            continue;
        const float* p = src.at(t.x[k], t.y[k]);
        for (int c = 0; c < 4; ++c) out[c] += t.w[k] * p[c];
    }
}

// The bitmap whose pixels an image shows as they are: the image made by Image::fromBitmap, or
// that image clamped to its extent (then *clamped is set); null for any other image.
std::shared_ptr<const Bitmap> bitmapSource(const Image& image, bool* clamped);

// The same read from such a bitmap, decoding only the four pixels read: the same values as
// rendering the image first and reading that. Clamped, taps beyond the edge take the edge's.
inline void sampleBilinear(const Bitmap& src, bool clamped, double px, double py, float out[4]) {
    BilinearTaps t = bilinearTaps(px, py);
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int k = 0; k < 4; ++k) {
        if (t.w[k] == 0) continue;
        if (clamped) {
            t.x[k] = std::clamp(t.x[k], 0, src.width - 1);
            t.y[k] = std::clamp(t.y[k], 0, src.height - 1);
        } else if (t.x[k] < 0 || t.x[k] >= src.width || t.y[k] < 0 || t.y[k] >= src.height) {
            continue;
        }
        float p[4];
        decodeSrgbRow(src.at(t.x[k], src.height - 1 - t.y[k]), p, 1);
        for (int c = 0; c < 4; ++c) out[c] += t.w[k] * p[c];
    }
}

// A node computed from input images: renders each input over its region of interest, then calls
// compute. Subclasses give the extent, the regions and the computation.
class GeneralNode : public Node {
public:
    GeneralNode(std::vector<Image> inputs, Rect extent)
        : inputs_(std::move(inputs)), extent_(extent) {}
    Rect extent() const override { return extent_; }
    void render(const PixelView& dst, RenderScope& scope) const override {
        std::vector<PixelBuffer> buffers;
        buffers.reserve(inputs_.size());
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            buffers.push_back(scope.renderToBuffer(inputs_[i], roi(int(i), dst.rect)));
        compute(buffers, dst, scope);
    }

protected:
    // Region of input i needed for dst; the default is dst itself.
    virtual IRect roi(int input, const IRect& dst) const { return dst; }
    virtual void compute(const std::vector<PixelBuffer>& inputs, const PixelView& dst,
                         RenderScope& scope) const = 0;
    const std::vector<Image>& inputs() const { return inputs_; }

private:
    std::vector<Image> inputs_;
    Rect extent_;
};

// A per-pixel colour operation over one input: fn(pixels, count) rewrites a run of premultiplied
// linear RGBA pixels in place. The extent is the input's. keepsAlpha: fn never changes alpha.
Image mapPixels(const Image& input, std::function<void(float*, int)> fn, bool keepsAlpha = false);

// Unpremultiplies, runs fn on straight colour, premultiplies again (transparent pixels stay clear).
Image mapStraightPixels(const Image& input, std::function<void(float*, int)> fn,
                        bool keepsAlpha = false);

// Registration of built-in filters (BuiltinFilters.cpp holds the table).
using FilterFactory = std::shared_ptr<Filter> (*)();
void registerBuiltin(const char* name, FilterFactory factory);

}  // namespace imaging::detail
