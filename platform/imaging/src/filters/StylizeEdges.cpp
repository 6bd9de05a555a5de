// CIEdges: the gradient magnitude of each colour channel, scaled by the intensity.
#include "filters/StylizeKit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imaging::filters::stylize {

namespace {

// A 3 x 3 Sobel operator per channel on premultiplied colour, normalised (divided by 8) so that a
// ramp rising by v per pixel gives v: intensity 1 shows a hard black-to-white step at half
// strength on the two pixels beside it, and the app's large intensities bring out fine texture.
// Alpha is the input's, so opaque frames stay opaque; flat areas give black.
class EdgesNode final : public detail::GeneralNode {
  public:
    EdgesNode(Image input, float intensity)
        : GeneralNode({input}, input.extent()), scale_(intensity / 8.0f) {}

  protected:
    IRect roi(int, const IRect& dst) const override { return dst.inset(-1, -1); }
    void compute(const std::vector<PixelBuffer>& in, const PixelView& dst,
                 RenderScope& scope) const override {
        const IRect r = dst.rect;
        const PixelBuffer& src = in[0];
        const float k = scale_;
        detail::forEachRow(scope, r, [&](int y) {
            const float* below = src.at(r.x, y - 1);
            const float* mid = src.at(r.x, y);
            const float* above = src.at(r.x, y + 1);
            float* d = dst.at(r.x, y);
            const int n = r.width * 4;
            int i = 0;
#if defined(__SSE2__)
            // One pixel (four channels) per step; the square root in one instruction.
            const __m128 two = _mm_set1_ps(2.0f), scale = _mm_set1_ps(k);
            for (; i < n; i += 4) {
                auto at = [](const float* row, int j) { return _mm_loadu_ps(row + j); };
                const __m128 gx = _mm_sub_ps(
                    _mm_add_ps(_mm_add_ps(at(below, i + 4), _mm_mul_ps(two, at(mid, i + 4))),
                               at(above, i + 4)),
                    _mm_add_ps(_mm_add_ps(at(below, i - 4), _mm_mul_ps(two, at(mid, i - 4))),
                               at(above, i - 4)));
                const __m128 gy = _mm_sub_ps(
                    _mm_add_ps(_mm_add_ps(at(above, i - 4), _mm_mul_ps(two, at(above, i))),
                               at(above, i + 4)),
                    _mm_add_ps(_mm_add_ps(at(below, i - 4), _mm_mul_ps(two, at(below, i))),
                               at(below, i + 4)));
                _mm_storeu_ps(
                    d + i,
                    _mm_mul_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy))),
                               scale));
            }
#endif
            for (; i < n; ++i) {
                const float gx = (below[i + 4] + 2 * mid[i + 4] + above[i + 4]) -
                                 (below[i - 4] + 2 * mid[i - 4] + above[i - 4]);
                const float gy = (above[i - 4] + 2 * above[i] + above[i + 4]) -
                                 (below[i - 4] + 2 * below[i] + below[i + 4]);
                d[i] = std::sqrt(gx * gx + gy * gy) * k;
            }
            for (int i = 3; i < n; i += 4) d[i] = mid[i];
        });
    }

  private:
    float scale_;
};

class Edges final : public BuiltinFilter {
  public:
    Edges()
        : BuiltinFilter("CIEdges", {{kInputImageKey, {}, kAttributeTypeImage},
                                    {kInputIntensityKey, 1.0, kAttributeTypeScalar, 0, 0, 10}}) {}
    Image outputImage() const override {
        const Image in = image(kInputImageKey);
        if (in.isNull()) return {};
        const float intensity = float(finiteOr(number(kInputIntensityKey, 1), 1));
        return Image(std::make_shared<EdgesNode>(in, intensity));
    }
};

}  // namespace

void registerEdgeFilter() {
    detail::registerBuiltin("CIEdges", make<Edges>);
}

}  // namespace imaging::filters::stylize
