// Gaussian and directional (motion) blurs. Small deviations are exact separable convolutions with
// cell-integrated taps. Large ones run on an image reduced by a power of two k, are blurred there
// with the deviation that remains once the reduction and the bilinear enlargement are accounted
// for, and are enlarged again: the cost no longer grows with the radius. The reduction spreads each
// pixel over its two nearest reduced pixels with linear weights (the transpose of the bilinear
// enlargement), so that no detail shifts with its position inside a block of k pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "NodeKit.h"
#include "filters/BlurKernels.h"

namespace imaging::filters::blur {

namespace {

// Reduce until about three reduced pixels per deviation remain: enough that the reduced
// Gaussian is well sampled and the bilinear enlargement shows no steps.
constexpr double kReducedSigmaMin = 3.0;
constexpr int kMaxReduction = 64;

struct Plan {
    int k = 1;        // reduction factor
    int radius = 0;   // taps radius at the reduced scale
    std::vector<float> taps;
};

int directRadius(double sigma) {
    // The small fixed kernels of the platform: 3, 5 and 7 taps up to sigma 1.12.
    if (sigma <= 0.4) return 1;
    if (sigma <= 0.7) return 2;
    if (sigma <= 1.12) return 3;
    return gaussianGrowthPx(sigma);
}

// Variance (in full pixels squared) that the linear reduction by k and the linear enlargement add;
// variances of successive steps add up.
double reductionVariance(int k) {
    if (k == 1) return 0;
    double sum = 0, moment = 0, phases = 0;
    for (int j = -k; j < k; ++j) {
        const double offset = j + 0.5, w = 1 - std::abs(offset) / k;
        sum += w, moment += w * offset * offset;
    }
    for (int j = 0; j < k; ++j) {
        const double f = (j + 0.5) / k;
        phases += f * (1 - f);
    }
    return moment / sum + phases / k * k * k;
}

Plan planFor(double sigma) {
    Plan p;
    while (p.k < kMaxReduction && sigma / (p.k * 2) >= kReducedSigmaMin) p.k *= 2;
    if (p.k == 1) {
        p.radius = directRadius(sigma);
        p.taps = gaussianTaps(sigma, p.radius);
        return p;
    }
    const double k2 = double(p.k) * p.k;
    const double rest = (sigma * sigma - reductionVariance(p.k)) / k2;
    const double s = std::sqrt(std::max(rest, 0.25));
    p.radius = gaussianGrowthPx(s);
    p.taps = gaussianTaps(s, p.radius);
    return p;
}

IRect grown(const IRect& r, int dx, int dy) {
    return {r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy};
}

// Linear positions of output pixels on the reduced grid: index and weight of the right sample.
struct LinearIndex {
    std::vector<int> index;
    std::vector<float> weight;
};

LinearIndex linearIndex(int first, int count, int k) {
    LinearIndex li;
    li.index.resize(count);
    li.weight.resize(count);
    for (int i = 0; i < count; ++i) {
        const double u = (first + i + 0.5) / k - 0.5;
        const double f = std::floor(u);
        li.index[i] = int(f);
        li.weight[i] = float(u - f);
    }
    return li;
}

class GaussianNode final : public Node {
public:
    GaussianNode(Image input, double sigma)
        : input_(std::move(input)), plan_(planFor(sigma)), growth_(gaussianGrowthPx(sigma)) {}

    Rect extent() const override { return input_.extent().outset(growth_, growth_); }

    void render(const PixelView& dst, RenderScope& scope) const override {
        if (plan_.k == 1)
            renderDirect(dst, scope);
        else
            renderReduced(dst, scope);
    }

private:
    void renderDirect(const PixelView& dst, RenderScope& scope) const {
        const int r = plan_.radius;
        const IRect d = dst.rect;
        const PixelBuffer in = scope.renderToBuffer(input_, grown(d, r, r));
        PixelBuffer across({d.x, d.y - r, d.width, d.height + 2 * r});
        detail::forEachRow(scope, across.rect(), [&](int y) {
            convolveSymmetric(in.at(d.x, y), 4, across.at(d.x, y), d.width * 4, plan_.taps);
        });
        const std::ptrdiff_t stride = across.view().stride;
        detail::forEachRow(scope, d, [&](int y) {
            convolveSymmetric(across.at(d.x, y), stride, dst.at(d.x, y), d.width * 4, plan_.taps);
        });
    }

    void renderReduced(const PixelView& dst, RenderScope& scope) const {
        const int k = plan_.k, r = plan_.radius;
        const IRect d = dst.rect;
        const LinearIndex xs = linearIndex(d.x, d.width, k), ys = linearIndex(d.y, d.height, k);
        // Reduced pixels the enlargement reads, then those the reduced blur reads.
        const IRect blurred{xs.index.front(), ys.index.front(),
                            xs.index.back() - xs.index.front() + 2,
                            ys.index.back() - ys.index.front() + 2};
        const IRect reducedRect = grown(blurred, r, r);
        PixelBuffer reduced(reducedRect);
        reduce(scope, reduced);

        PixelBuffer across({blurred.x, reducedRect.y, blurred.width, reducedRect.height});
        detail::forEachRow(scope, across.rect(), [&](int y) {
            convolveSymmetric(reduced.at(blurred.x, y), 4, across.at(blurred.x, y),
                              blurred.width * 4, plan_.taps);
        });
        PixelBuffer small(blurred);
        const std::ptrdiff_t stride = across.view().stride;
        detail::forEachRow(scope, blurred, [&](int y) {
            convolveSymmetric(across.at(blurred.x, y), stride, small.at(blurred.x, y),
                              blurred.width * 4, plan_.taps);
        });
        enlarge(scope, small, xs, ys, dst);
    }

    // Linear reduction: full pixel i lands on reduced pixels floor(u) and floor(u) + 1 with
    // weights 1 - f and f, u = (i + 0.5) / k - 0.5, f its fraction. The input is rendered in
    // disjoint strips of rows, so that its pixels stay in cache between rendering and reducing and
    // none is rendered twice; rows shared by two strips are added up afterwards.
    void reduce(RenderScope& scope, PixelBuffer& reduced) const {
        const int k = plan_.k;
        const IRect rr = reduced.rect();
        const int half = k / 2;
        const IRect full{rr.x * k - half, rr.y * k - half, (rr.width + 1) * k, (rr.height + 1) * k};
        const LinearIndex xs = linearIndex(full.x, full.width, k);
        const int stripRows = std::max(64, 4 * k);
        const int strips = (full.height + stripRows - 1) / stripRows;
        const float scale = 1.0f / float(k * k);
        struct Partial {
            int firstRow = 0;
            std::vector<float> rows;  // reduced rows from firstRow, rr.width pixels each
        };
        std::vector<Partial> partials;
        partials.resize(std::size_t(strips));
        const std::size_t fullFloats = std::size_t(full.width) * 4;
        scope.parallelFor(0, strips, [&](int s0, int s1) {
            for (int s = s0; s < s1; ++s) {
                const int y0 = full.y + s * stripRows, y1 = std::min(full.maxY(), y0 + stripRows);
                const LinearIndex ys = linearIndex(y0, y1 - y0, k);
                const int first = ys.index.front(), count = ys.index.back() + 2 - first;
                // Vertical step: full-width rows, one per reduced row touched.
                std::vector<float> acc(fullFloats * std::size_t(count), 0.0f);
                const PixelBuffer in = scope.renderToBuffer(input_, {full.x, y0, full.width, y1 - y0});
                for (int y = y0; y < y1; ++y) {
                    const int j = ys.index[y - y0] - first;
                    const float f = ys.weight[y - y0], g = 1 - f;
                    const float* __restrict src = in.at(full.x, y);
                    float* __restrict a = acc.data() + fullFloats * j;
                    float* __restrict b = a + fullFloats;
                    for (std::size_t i = 0; i < fullFloats; ++i) {
                        a[i] += g * src[i];
                        b[i] += f * src[i];
                    }
                }
                // Horizontal step, within the reduced rectangle.
                Partial& part = partials[std::size_t(s)];
                part.firstRow = first;
                part.rows.assign(std::size_t(count) * rr.width * 4, 0.0f);
                for (int j = 0; j < count; ++j) {
                    const float* src = acc.data() + fullFloats * j;
                    float* out = part.rows.data() + std::size_t(j) * rr.width * 4;
                    for (int x = 0; x < full.width; ++x) {
                        const int X = xs.index[x] - rr.x;
                        const float f = xs.weight[x], g = 1 - f;
                        const float* p = src + std::size_t(x) * 4;
                        if (X >= 0 && X < rr.width)
                            for (int c = 0; c < 4; ++c) out[X * 4 + c] += g * p[c];
                        if (X + 1 >= 0 && X + 1 < rr.width)
                            for (int c = 0; c < 4; ++c) out[(X + 1) * 4 + c] += f * p[c];
                    }
                }
            }
        });
        for (int y = rr.y; y < rr.maxY(); ++y) std::fill_n(reduced.at(rr.x, y), rr.width * 4, 0.0f);
        for (const Partial& part : partials) {
            const int count = int(part.rows.size() / (std::size_t(rr.width) * 4));
            for (int j = 0; j < count; ++j) {
                const int y = part.firstRow + j;
                if (y < rr.y || y >= rr.maxY()) continue;
                const float* src = part.rows.data() + std::size_t(j) * rr.width * 4;
                float* out = reduced.at(rr.x, y);
                for (int i = 0; i < rr.width * 4; ++i) out[i] += src[i] * scale;
            }
        }
    }

    static void enlarge(RenderScope& scope, const PixelBuffer& small, const LinearIndex& xs,
                        const LinearIndex& ys, const PixelView& dst) {
        const IRect sr = small.rect(), d = dst.rect;
        scope.parallelFor(d.y, d.maxY(), [&](int y0, int y1) {
            std::vector<float> line(std::size_t(sr.width) * 4);
            for (int y = y0; y < y1; ++y) {
                const int v = ys.index[y - d.y];
                const float fy = ys.weight[y - d.y];
                const float* __restrict a = small.at(sr.x, v);
                const float* __restrict b = small.at(sr.x, v + 1);
                float* __restrict l = line.data();
                for (int i = 0; i < sr.width * 4; ++i) l[i] = a[i] + (b[i] - a[i]) * fy;
                float* o = dst.at(d.x, y);
                for (int x = 0; x < d.width; ++x, o += 4) {
                    const float* p = l + (xs.index[x] - sr.x) * 4;
                    const float fx = xs.weight[x];
                    for (int c = 0; c < 4; ++c) o[c] = p[c] + (p[c + 4] - p[c]) * fx;
                }
            }
        });
    }

    Image input_;
    Plan plan_;
    int growth_;
};

// A one-dimensional Gaussian along a direction. The image is sheared so that the direction runs
// along the major axis (x when |cos a| >= |sin a|): line w of the sheared image holds the input
// samples (i, w + i t), read linearly across. Blurring along the lines and shearing back leaves
// nothing spread across the direction except the sub-pixel reads.
class DirectionalNode final : public Node {
public:
    DirectionalNode(Image input, double sigma, double angle) : input_(std::move(input)) {
        const double c = std::cos(angle), s = std::sin(angle);
        xMajor_ = std::abs(c) >= std::abs(s);
        t_ = xMajor_ ? s / c : c / s;
        const double sigmaMajor = sigma * std::max(std::abs(c), std::abs(s));
        plan_ = planFor(sigmaMajor);
        // Exactly axis-aligned angles (within float noise) read no neighbours across.
        if (std::abs(t_) < 1e-9) t_ = 0;
        grow_[0] = int(std::ceil(3 * sigma * std::abs(c) - 1e-9));
        grow_[1] = int(std::ceil(3 * sigma * std::abs(s) - 1e-9));
    }

    Rect extent() const override { return input_.extent().outset(grow_[0], grow_[1]); }

    void render(const PixelView& dst, RenderScope& scope) const override {
        const Layout L = layout(dst.rect);
        const PixelBuffer in = scope.renderToBuffer(input_, L.source);
        const int nU = L.u1 - L.u0 + 1, nW = L.w1 - L.w0 + 1;
        // Sheared, reduced lines: element (U, w) at lines[(w - w0) * nU + (U - u0)].
        std::vector<float> lines(std::size_t(nU) * nW * 4);
        shear(scope, in, L, lines);
        const int r = plan_.radius;
        const int nOut = nU - 2 * r;
        std::vector<float> blurred(std::size_t(nOut) * nW * 4);
        scope.parallelFor(0, nW, [&](int w0, int w1) {
            for (int w = w0; w < w1; ++w)
                convolveSymmetric(lines.data() + (std::size_t(w) * nU + r) * 4, 4,
                                  blurred.data() + std::size_t(w) * nOut * 4, nOut * 4,
                                  plan_.taps);
        });
        unshear(scope, blurred, nOut, L.u0 + r, L.w0, dst);
    }

private:
    struct Layout {
        int u0, u1;  // reduced major positions computed (inclusive)
        int w0, w1;  // sheared lines computed (inclusive)
        IRect source;
    };

    // Major and minor coordinates of pixel (x, y).
    int major(int x, int y) const { return xMajor_ ? x : y; }

    Layout layout(const IRect& d) const {
        const int k = plan_.k, r = plan_.radius;
        const int i0 = xMajor_ ? d.x : d.y, i1 = xMajor_ ? d.maxX() : d.maxY();
        const int m0 = xMajor_ ? d.y : d.x, m1 = xMajor_ ? d.maxY() : d.maxX();
        Layout L;
        L.u0 = int(std::floor((i0 + 0.5) / k - 0.5)) - r;
        L.u1 = int(std::floor((i1 - 0.5) / k - 0.5)) + 1 + r;
        const double ta = i0 * t_, tb = (i1 - 1) * t_;
        L.w0 = int(std::floor(m0 - std::max(ta, tb)));
        L.w1 = int(std::floor(m1 - 1 - std::min(ta, tb))) + 1;
        const int s0 = L.u0 * k - k / 2, s1 = (L.u1 + 1) * k + k / 2;  // major range read
        const double qa = std::min(s0 * t_, (s1 - 1) * t_), qb = std::max(s0 * t_, (s1 - 1) * t_);
        const int q0 = int(std::floor(L.w0 + qa)), q1 = int(std::floor(L.w1 + qb)) + 2;
        L.source = xMajor_ ? IRect{s0, q0, s1 - s0, q1 - q0} : IRect{q0, s0, q1 - q0, s1 - s0};
        return L;
    }

    void shear(RenderScope& scope, const PixelBuffer& in, const Layout& L,
               std::vector<float>& lines) const {
        const int k = plan_.k;
        const int nU = L.u1 - L.u0 + 1;
        const float scale = 1.0f / float(k);
        const IRect src = in.rect();
        const std::ptrdiff_t stride = in.view().stride;
        const int qMin = xMajor_ ? src.y : src.x, qMax = (xMajor_ ? src.maxY() : src.maxX()) - 2;
        // Sample (i, q) with q real: linear between minor pixels floor(q) and floor(q) + 1.
        auto pixel = [&](int i, int q) -> const float* {
            return xMajor_ ? in.at(i, q) : in.at(q, i);
        };
        const std::ptrdiff_t minorStep = xMajor_ ? stride : 4;
        if (xMajor_) {
            // Lines run along rows: each line reads one or two neighbouring rows in order, and
            // spreads every sample over its two nearest reduced positions.
            const int i0 = L.u0 * k - k / 2, i1 = (L.u1 + 1) * k + k / 2;
            scope.parallelFor(L.w0, L.w1 + 1, [&](int wa, int wb) {
                for (int w = wa; w < wb; ++w) {
                    float* out = lines.data() + std::size_t(w - L.w0) * nU * 4;
                    for (int i = i0; i < i1; ++i) {
                        const double q = w + i * t_;
                        const int qi = std::clamp(int(std::floor(q)), qMin, qMax);
                        const float f = float(q - qi);
                        const float* p = pixel(i, qi);
                        float v[4];
                        for (int c = 0; c < 4; ++c) v[c] = (p[c] + (p[c + minorStep] - p[c]) * f) * scale;
                        const double u = (i + 0.5) / k - 0.5, uf = std::floor(u);
                        const int U = int(uf) - L.u0;
                        const float g = float(u - uf);
                        if (U >= 0 && U < nU)
                            for (int c = 0; c < 4; ++c) out[U * 4 + c] += v[c] * (1 - g);
                        if (U + 1 >= 0 && U + 1 < nU)
                            for (int c = 0; c < 4; ++c) out[(U + 1) * 4 + c] += v[c] * g;
                    }
                }
            });
            return;
        }
        // Lines run along columns: walk the input row by row and spread each row over all lines,
        // so that reads stay in order. Reduced position U gathers the rows within k of its centre.
        const int nW = L.w1 - L.w0 + 1;
        scope.parallelFor(0, nU, [&](int ua, int ub) {
            std::vector<float> acc(std::size_t(nW) * 4);
            for (int u = ua; u < ub; ++u) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                const int U = L.u0 + u;
                for (int i = U * k - k / 2; i < (U + 1) * k + k / 2; ++i) {
                    const float weight = float(1 - std::abs((i + 0.5) / k - 0.5 - U));
                    if (weight <= 0) continue;
                    const double shift = i * t_;
                    const double sf = std::floor(shift);
                    const float f = float(shift - sf);
                    for (int w = 0; w < nW; ++w) {
                        const int qi = std::clamp(L.w0 + w + int(sf), qMin, qMax);
                        const float* p = pixel(i, qi);
                        for (int c = 0; c < 4; ++c)
                            acc[w * 4 + c] += weight * (p[c] + (p[c + 4] - p[c]) * f);
                    }
                }
                for (int w = 0; w < nW; ++w)
                    for (int c = 0; c < 4; ++c)
                        lines[(std::size_t(w) * nU + u) * 4 + c] = acc[w * 4 + c] * scale;
            }
        });
    }

    // Output pixel (i, m) reads line position ((i + 0.5) / k - 0.5, m - i t), bilinearly.
    void unshear(RenderScope& scope, const std::vector<float>& blurred, int nOut, int uFirst,
                 int wFirst, const PixelView& dst) const {
        const int k = plan_.k;
        const IRect d = dst.rect;
        const int nW = int(blurred.size() / (std::size_t(nOut) * 4));
        detail::forEachRow(scope, d, [&](int y) {
            float* o = dst.at(d.x, y);
            for (int x = d.x; x < d.maxX(); ++x, o += 4) {
                const int i = major(x, y), m = xMajor_ ? y : x;
                const double u = (i + 0.5) / k - 0.5, w = m - i * t_;
                const double uf = std::floor(u), wf = std::floor(w);
                const int ui = std::clamp(int(uf) - uFirst, 0, nOut - 2);
                const int wi = std::clamp(int(wf) - wFirst, 0, nW - 2);
                const float fu = float(u - uf), fw = float(w - wf);
                const float* p0 = blurred.data() + (std::size_t(wi) * nOut + ui) * 4;
                const float* p1 = p0 + std::size_t(nOut) * 4;
                for (int c = 0; c < 4; ++c) {
                    const float a = p0[c] + (p0[c + 4] - p0[c]) * fu;
                    const float b = p1[c] + (p1[c + 4] - p1[c]) * fu;
                    o[c] = a + (b - a) * fw;
                }
            }
        });
    }

    Image input_;
    bool xMajor_ = true;
    double t_ = 0;
    Plan plan_;
    int grow_[2] = {0, 0};
};

}  // namespace

std::vector<float> gaussianTaps(double sigma, int radius) {
    std::vector<float> w(std::size_t(2 * radius + 1));
    if (sigma <= 0) {
        w[std::size_t(radius)] = 1;
        return w;
    }
    const double s = sigma * std::sqrt(2.0);
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = 0.5 * (std::erf((i + 0.5) / s) - std::erf((i - 0.5) / s));
        w[std::size_t(i + radius)] = float(v);
        sum += v;
    }
    for (float& v : w) v = float(v / sum);
    return w;
}

void convolveSymmetric(const float* src, std::ptrdiff_t step, float* dst, int n,
                       const std::vector<float>& w) {
    const int r = int(w.size() / 2);
    float* __restrict out = dst;
    {
        const float* __restrict s = src;
        const float wc = w[std::size_t(r)];
        for (int i = 0; i < n; ++i) out[i] = wc * s[i];
    }
    for (int j = 1; j <= r; ++j) {
        const float* __restrict lo = src - j * step;
        const float* __restrict hi = src + j * step;
        const float wj = w[std::size_t(r + j)];
        for (int i = 0; i < n; ++i) out[i] += wj * (lo[i] + hi[i]);
    }
}

Image gaussian(const Image& input, double sigmaPx) {
    if (input.isNull()) return {};
    if (!(sigmaPx >= kIdentitySigma)) return input;
    return Image(std::make_shared<GaussianNode>(input, sigmaPx));
}

Image directionalGaussian(const Image& input, double sigmaPx, double angleRadians) {
    if (input.isNull()) return {};
    if (!(sigmaPx >= kIdentitySigma) || !std::isfinite(angleRadians)) return input;
    return Image(std::make_shared<DirectionalNode>(input, sigmaPx, angleRadians));
}

}  // namespace imaging::filters::blur
