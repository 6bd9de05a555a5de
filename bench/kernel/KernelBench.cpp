// The triangle filter's kernel against the same triangles written by hand in C++, both rendered
// through the same context over a 1920 x 1080 frame at the radius of intensity 1.0.
#include <cmath>

#include "BenchSupport.h"
#include "TriangleFilter.h"
#include "imaging/Context.h"

namespace {

using namespace imaging;

constexpr double kRadius = 216;
constexpr float kAngle = 0.6283185307179586f;

// The lattice of the kernel resource, computed per pixel in plain C++; reads its input the way
// the kernel node does (the output rectangle plus one pixel, clamped at the buffer's edge).
// floor without a library call (no SSE4.1 in the baseline x86-64 target).
inline float floorFast(float v) {
    const float t = float(int(v));
    return t > v ? t - 1.0f : t;
}

class HandWrittenTriangles final : public Node {
  public:
    HandWrittenTriangles(Image input, float radius) : input_(std::move(input)), radius_(radius) {}
    Rect extent() const override { return input_.extent(); }

    void render(const PixelView& dst, RenderScope& scope) const override {
        const IRect r = dst.rect;
        const IRect need{r.x - 1, r.y - 1, r.width + 2, r.height + 2};
        const PixelBuffer src = scope.renderToBuffer(input_, need);
        const float side = std::max(radius_, 1.0f);
        const float c = std::cos(kAngle), s = std::sin(kAngle);
        const float ax = c / side, ay = s / side;
        const float bx = c * side, by = s * side;
        const float maxX = float(need.width - 1), maxY = float(need.height - 1);
        const float* base = src.view().data;
        const std::ptrdiff_t stride = src.view().stride;
        scope.parallelFor(r.y, r.maxY(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                float* out = dst.at(r.x, y);
                const float py = float(y) + 0.5f;
                // Neighbours in a triangle read the same point: reuse the last read, as the
                // kernel's sampler does.
                float lastX = NAN, lastY = NAN, last[4] = {0, 0, 0, 0};
                for (int x = r.x; x < r.maxX(); ++x, out += 4) {
                    const float px = float(x) + 0.5f;
                    const float qx = px * ax + py * ay;
                    const float qy = -px * ay + py * ax;
                    const float b = qy * 1.1547005f;
                    const float a = qx - 0.5f * b;
                    const float ca = floorFast(a), cb = floorFast(b);
                    const float third = ((a - ca) + (b - cb) >= 1.0f ? 2.0f : 1.0f) / 3.0f;
                    const float u = ca + third, v = cb + third;
                    const float rx = u + 0.5f * v, ry = 0.8660254f * v;
                    const float sx = rx * bx - ry * by, sy = rx * by + ry * bx;
                    if (sx == lastX && sy == lastY) {
                        out[0] = last[0], out[1] = last[1], out[2] = last[2], out[3] = last[3];
                        continue;
                    }
                    lastX = sx;
                    lastY = sy;
                    // Bilinear read, clamped to the buffer.
                    const float fx = std::clamp(sx - 0.5f - float(need.x), 0.0f, maxX);
                    const float fy = std::clamp(sy - 0.5f - float(need.y), 0.0f, maxY);
                    const int ix = int(fx), iy = int(fy);
                    const float tx = fx - float(ix), ty = fy - float(iy);
                    const int ix1 = ix + (ix < need.width - 1), iy1 = iy + (iy < need.height - 1);
                    const float* p00 = base + iy * stride + ix * 4;
                    const float* p10 = base + iy * stride + ix1 * 4;
                    const float* p01 = base + iy1 * stride + ix * 4;
                    const float* p11 = base + iy1 * stride + ix1 * 4;
                    for (int k = 0; k < 4; ++k) {
                        const float top = p00[k] + (p10[k] - p00[k]) * tx;
                        const float bottom = p01[k] + (p11[k] - p01[k]) * tx;
                        out[k] = last[k] = top + (bottom - top) * ty;
                    }
                }
            }
        });
    }

  private:
    Image input_;
    float radius_;
};

}  // namespace

int main() {
    const auto frame = bench::videoFrame(1920, 1080);
    const Image input = Image::fromBitmap(frame).clampedToExtent();
    const IRect rect{0, 0, frame->width, frame->height};
    Context context;
    std::vector<std::uint8_t> out(std::size_t(rect.width) * rect.height * 4);

    // Per frame as the application does it: a new filter, the kernel text read and compiled
    // (a cache lookup after the first time), applied, rendered to an 8-bit frame.
    const auto kernelFrame = [&] {
        qv::TriangleFilter filter;
        filter.setValue(kInputImageKey, input);
        filter.setValue(kInputRadiusKey, kRadius);
        const Image result = filter.outputImage();
        if (result.isNull() || !context.render(result, rect, out.data(), rect.width * 4)) {
            std::fprintf(stderr, "the triangle filter gave no output\n");
            std::exit(1);
        }
    };
    const auto baselineFrame = [&] {
        const Image result(std::make_shared<HandWrittenTriangles>(input, float(kRadius)));
        context.render(result, rect, out.data(), rect.width * 4);
    };
    // The same without the 8-bit conversion of the result, which both share.
    const auto kernelFloat = [&] {
        qv::TriangleFilter filter;
        filter.setValue(kInputImageKey, input);
        filter.setValue(kInputRadiusKey, kRadius);
        context.renderFloat(filter.outputImage(), rect);
    };
    const auto baselineFloat = [&] {
        context.renderFloat(Image(std::make_shared<HandWrittenTriangles>(input, float(kRadius))),
                            rect);
    };
    // Rounds alternate the two so that both see the same machine load.
    const auto compare = [](const char* name, const std::function<void()>& fn,
                            const std::function<void()>& baseline) {
        std::vector<double> ms, baselineMs;
        for (int round = 0; round < 5; ++round) {
            ms.push_back(bench::medianMs(fn, 7));
            baselineMs.push_back(bench::medianMs(baseline, 7));
        }
        bench::printCase(name, bench::median(ms), bench::median(baselineMs));
    };
    compare("triangle-kernel", kernelFrame, baselineFrame);
    compare("triangle-kernel-float", kernelFloat, baselineFloat);
    return 0;
}
