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
    int k = 1;       // reduction factor
    int radius = 0;  // taps radius at the reduced scale
    std::vector<float> taps;
};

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
        p.radius = gaussianKernelRadius(sigma);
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

// Whole and fractional parts of i * t for i = first, first + 1, ...: the sheared coordinates
// of a line move by these, the same for every line.
struct Shifts {
    std::vector<int> whole;
    std::vector<float> fraction;
};

Shifts shifts(int first, int count, double t) {
    Shifts s;
    s.whole.resize(std::size_t(count));
    s.fraction.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const double v = (first + i) * t, f = std::floor(v);
        s.whole[std::size_t(i)] = int(f);
        s.fraction[std::size_t(i)] = float(v - f);
    }
    return s;
}

class GaussianNode final : public Node {
  public:
    GaussianNode(Image input, double sigma)
        : input_(std::move(input)), plan_(planFor(sigma)), growth_(gaussianGrowthPx(sigma)) {}

    Rect extent() const override { return input_.extent().outset(growth_, growth_); }

    void render(const PixelView& dst, RenderScope& scope) const override {
        renderKeeping(dst, scope, nullptr);
    }

    // Also copies the input's own pixels over source->rect (inside dst.rect) as they pass by.
    void renderKeeping(const PixelView& dst, RenderScope& scope, const PixelView* source) const {
        if (plan_.k == 1)
            renderDirect(dst, scope, source);
        else
            renderReduced(dst, scope, source);
    }

  private:
    static void keep(const PixelBuffer& in, int y0, int y1, const PixelView* source) {
        if (!source) return;
        const IRect s = source->rect;
        for (int y = std::max(y0, s.y); y < std::min(y1, s.maxY()); ++y)
            std::memcpy(source->at(s.x, y), in.at(s.x, y), sizeof(float) * 4 * s.width);
    }

    void renderDirect(const PixelView& dst, RenderScope& scope, const PixelView* source) const {
        const int r = plan_.radius;
        const IRect d = dst.rect;
        const PixelBuffer in = scope.renderToBuffer(input_, grown(d, r, r));
        if (source)
            detail::forEachRow(scope, source->rect, [&](int y) { keep(in, y, y + 1, source); });
        PixelBuffer across({d.x, d.y - r, d.width, d.height + 2 * r});
        detail::forEachRow(scope, across.rect(), [&](int y) {
            convolveSymmetric(in.at(d.x, y), 4, across.at(d.x, y), d.width * 4, plan_.taps);
        });
        const std::ptrdiff_t stride = across.view().stride;
        detail::forEachRow(scope, d, [&](int y) {
            convolveSymmetric(across.at(d.x, y), stride, dst.at(d.x, y), d.width * 4, plan_.taps);
            snapOpaque(dst.at(d.x, y), d.width);
        });
    }

    // Reduced pixels the enlargement of d reads.
    IRect blurredFor(const IRect& d) const {
        const int k = plan_.k;
        const int x0 = int(std::floor((d.x + 0.5) / k - 0.5));
        const int y0 = int(std::floor((d.y + 0.5) / k - 0.5));
        const int x1 = int(std::floor((d.maxX() - 0.5) / k - 0.5));
        const int y1 = int(std::floor((d.maxY() - 0.5) / k - 0.5));
        return {x0, y0, x1 - x0 + 2, y1 - y0 + 2};
    }

    void renderReduced(const PixelView& dst, RenderScope& scope, const PixelView* source) const {
        const int k = plan_.k;
        const IRect d = dst.rect;
        const LinearIndex xs = linearIndex(d.x, d.width, k), ys = linearIndex(d.y, d.height, k);
        const IRect blurred = blurredFor(d);
        // In a banded render each band would reduce the input again over its margin (r k rows on
        // either side): the reduced blur of the whole is made once and every band enlarges from
        // it. Every reduced pixel is the same whichever rectangle it is made for. Only from a
        // reduction of 4 on, where the whole reduced image is smaller than one band's input.
        const IRect whole = scope.wholeRect();
        if (!source && k >= 4 && !whole.isEmpty() && whole.contains(d)) {
            const IRect wholeBlurred = blurredFor(whole);
            if (wholeBlurred.contains(blurred)) {
                const auto small = std::static_pointer_cast<const PixelBuffer>(
                    scope.kept(this, [&]() -> std::shared_ptr<const void> {
                        return std::make_shared<PixelBuffer>(
                            blurReduced(scope, wholeBlurred, nullptr));
                    }));
                enlarge(scope, *small, xs, ys, dst);
                return;
            }
        }
        enlarge(scope, blurReduced(scope, blurred, source), xs, ys, dst);
    }

    // The reduced blur over the reduced rectangle `blurred`.
    PixelBuffer blurReduced(RenderScope& scope, const IRect& blurred,
                            const PixelView* source) const {
        const int r = plan_.radius;
        const IRect reducedRect = grown(blurred, r, r);
        PixelBuffer reduced(reducedRect);
        reduce(scope, reduced, source);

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
        return small;
    }

    // Linear reduction: full pixel i lands on reduced pixels floor(u) and floor(u) + 1 with
    // weights 1 - f and f, u = (i + 0.5) / k - 0.5, f its fraction; reduced pixel Y gathers the
    // 2k full rows around it. The input is rendered in strips of rows, one per run of reduced rows,
    // so that its pixels stay in cache between rendering and reducing; neighbouring strips share
    // k rows.
    void reduce(RenderScope& scope, PixelBuffer& reduced, const PixelView* source) const {
        const int k = plan_.k, half = k / 2;
        const IRect rr = reduced.rect();
        const IRect full{rr.x * k - half, rr.y * k - half, (rr.width + 1) * k, (rr.height + 1) * k};
        const LinearIndex xs = linearIndex(full.x, full.width, k);
        const int perStrip = std::max(1, std::max(64, 8 * k) / k);
        const int strips = (rr.height + perStrip - 1) / perStrip;
        const float scale = 1.0f / float(k * k);
        const std::size_t fullFloats = std::size_t(full.width) * 4;
        scope.parallelFor(0, strips, [&](int s0, int s1) {
            Scratch accMemory(fullFloats);
            float* __restrict const acc = accMemory.data();
            for (int s = s0; s < s1; ++s) {
                const int Y0 = rr.y + s * perStrip, Y1 = std::min(rr.maxY(), Y0 + perStrip);
                const int y0 = Y0 * k - half, y1 = Y1 * k + half;
                const PixelBuffer in =
                    scope.renderToBuffer(input_, {full.x, y0, full.width, y1 - y0});
                // Each strip hands over its own rows only, so that no row is written twice.
                keep(in, y0, Y1 * k - half, source);
                for (int Y = Y0; Y < Y1; ++Y) {
                    // Vertical step: the rows within k of the reduced row's centre.
                    bool first = true;
                    for (int y = Y * k - half; y < (Y + 1) * k + half; ++y) {
                        const float wy = 1 - std::abs(float((y + 0.5) / k - 0.5 - Y));
                        if (wy <= 0) continue;
                        const float* __restrict src = in.at(full.x, y);
                        if (first) {
                            for (std::size_t i = 0; i < fullFloats; ++i) acc[i] = wy * src[i];
                        } else {
                            for (std::size_t i = 0; i < fullFloats; ++i) acc[i] += wy * src[i];
                        }
                        first = false;
                    }
                    // Horizontal step, within the reduced rectangle.
                    float* out = reduced.at(rr.x, Y);
                    std::fill_n(out, rr.width * 4, 0.0f);
                    for (int x = 0; x < full.width; ++x) {
                        const int X = xs.index[x] - rr.x;
                        const V4 p = load4(acc + std::size_t(x) * 4) * splat4(scale);
                        const float f = xs.weight[x];
                        if (X >= 0 && X < rr.width)
                            store4(out + X * 4, load4(out + X * 4) + p * splat4(1 - f));
                        if (X + 1 >= 0 && X + 1 < rr.width)
                            store4(out + (X + 1) * 4, load4(out + (X + 1) * 4) + p * splat4(f));
                    }
                }
            }
        });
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
                    const V4 a = load4(p), b = load4(p + 4);
                    store4(o, a + (b - a) * splat4(xs.weight[x]));
                }
                snapOpaque(dst.at(d.x, y), d.width);
            }
        });
    }

    Image input_;
    Plan plan_;
    int growth_;
};

// A one-dimensional Gaussian along a direction. The image is sheared so that the direction runs
// along the major axis (x when |cos a| >= |sin a|): line w of the sheared image holds the input
// samples (i, w + i t), read linearly across. Blurring along the lines (reduced by k along them)
// and shearing back leaves nothing spread across the direction except the sub-pixel reads; for
// axis-aligned directions not even those.
class DirectionalNode final : public Node {
  public:
    DirectionalNode(Image input, double sigma, double angle) : input_(std::move(input)) {
        const double c = std::cos(angle), s = std::sin(angle);
        xMajor_ = std::abs(c) >= std::abs(s);
        t_ = xMajor_ ? s / c : c / s;
        const double sigmaMajor = sigma * std::max(std::abs(c), std::abs(s));
        plan_ = planFor(sigmaMajor);
        // Axis-aligned and diagonal angles given in radians carry float noise (cos(pi/2) ~ 6e-17,
        // tan(pi/4) = 1 - 1e-16): on the exact slopes every sample falls on a pixel.
        if (std::abs(t_) < 1e-9) t_ = 0;
        if (std::abs(std::abs(t_) - 1) < 1e-9) t_ = std::copysign(1.0, t_);
        grow_[0] = int(std::ceil(3 * sigma * std::abs(c) - 1e-9));
        grow_[1] = int(std::ceil(3 * sigma * std::abs(s) - 1e-9));
    }

    Rect extent() const override { return input_.extent().outset(grow_[0], grow_[1]); }

    void render(const PixelView& dst, RenderScope& scope) const override {
        const Layout L = layout(dst.rect);
        const int nU = L.u1 - L.u0 + 1, nW = L.w1 - L.w0 + 1;
        // Sheared, reduced lines: element (U, w) at lines[(w - w0) * nU + (U - u0)] when x is the
        // major axis, at lines[(U - u0) * nW + (w - w0)] when y is, so that both the input and the
        // output are walked in memory order.
        const std::size_t total = std::size_t(nU) * nW * 4;
        Scratch linesMemory(total);
        float* const lines = linesMemory.data();
        scope.parallelFor(0, 64, [&](int a, int b) {
            std::fill(lines + total * a / 64, lines + total * b / 64, 0.0f);
        });
        const int k = plan_.k;
        if (t_ == 0) {
            // Each part of the lines needs its own slab of input, rendered where it is used.
            if (xMajor_) {
                const int strip = std::max(8, nW / 32);
                scope.parallelFor(0, (nW + strip - 1) / strip, [&](int b0, int b1) {
                    for (int b = b0; b < b1; ++b) {
                        const int wa = L.w0 + b * strip, wb = std::min(L.w1 + 1, wa + strip);
                        const PixelBuffer in =
                            scope.renderToBuffer(input_, {L.i0, wa, L.i1 - L.i0, wb - wa});
                        linesAlongRows(in, L, wa, wb, lines);
                    }
                });
            } else {
                const int block = std::max(1, nU / 16);
                scope.parallelFor(0, (nU + block - 1) / block, [&](int b0, int b1) {
                    for (int b = b0; b < b1; ++b) {
                        const int ua = L.u0 + b * block, ub = std::min(L.u1 + 1, ua + block);
                        const int ya = ua * k - k / 2, yb = ub * k + k / 2;
                        const PixelBuffer in =
                            scope.renderToBuffer(input_, {L.w0, ya, nW + 1, yb - ya});
                        linesAlongColumns(in, L, ua, ub, lines);
                    }
                });
            }
        } else {
            const PixelBuffer in = scope.renderToBuffer(input_, L.source);
            if (xMajor_) {
                // Walked along its rows, the input is read in order; each thread owns a run of
                // reduced positions.
                const int block = std::max(1, nU / 16);
                scope.parallelFor(0, (nU + block - 1) / block, [&](int b0, int b1) {
                    for (int b = b0; b < b1; ++b) {
                        const int ua = L.u0 + b * block;
                        linesFromRows(in, L, ua, std::min(L.u1 + 1, ua + block), lines);
                    }
                });
            } else {
                scope.parallelFor(L.u0, L.u1 + 1,
                                  [&](int ua, int ub) { linesAlongColumns(in, L, ua, ub, lines); });
            }
        }
        const int r = plan_.radius;
        const int nOut = nU - 2 * r;
        Scratch blurredMemory(std::size_t(nOut) * nW * 4);
        float* const blurred = blurredMemory.data();
        if (xMajor_) {
            scope.parallelFor(0, nW, [&](int w0, int w1) {
                for (int w = w0; w < w1; ++w)
                    convolveSymmetric(lines + (std::size_t(w) * nU + r) * 4, 4,
                                      blurred + std::size_t(w) * nOut * 4, nOut * 4, plan_.taps);
            });
        } else {
            const std::ptrdiff_t row = std::ptrdiff_t(nW) * 4;
            scope.parallelFor(0, nOut, [&](int o0, int o1) {
                for (int o = o0; o < o1; ++o)
                    convolveSymmetric(lines + (o + r) * row, row, blurred + o * row, nW * 4,
                                      plan_.taps);
            });
        }
        unshear(scope, blurred, nOut, nW, L.u0 + r, L.w0, dst);
    }

  private:
    struct Layout {
        int u0, u1;    // reduced major positions computed (inclusive)
        int w0, w1;    // sheared lines computed (inclusive)
        int i0, i1;    // major range read: [i0, i1)
        int d0, d1;    // the output's major range
        int m0, m1;    // the output's minor range
        IRect source;  // everything read
    };

    Layout layout(const IRect& d) const {
        const int k = plan_.k, r = plan_.radius;
        Layout L;
        L.d0 = xMajor_ ? d.x : d.y, L.d1 = xMajor_ ? d.maxX() : d.maxY();
        L.m0 = xMajor_ ? d.y : d.x, L.m1 = xMajor_ ? d.maxY() : d.maxX();
        L.u0 = int(std::floor((L.d0 + 0.5) / k - 0.5)) - r;
        L.u1 = int(std::floor((L.d1 - 0.5) / k - 0.5)) + 1 + r;
        const double ta = L.d0 * t_, tb = (L.d1 - 1) * t_;
        L.w0 = int(std::floor(L.m0 - std::max(ta, tb)));
        L.w1 = int(std::floor(L.m1 - 1 - std::min(ta, tb))) + 1;
        L.i0 = L.u0 * k - k / 2, L.i1 = (L.u1 + 1) * k + k / 2;
        const double qa = std::min(L.i0 * t_, (L.i1 - 1) * t_);
        const double qb = std::max(L.i0 * t_, (L.i1 - 1) * t_);
        int q0 = int(std::floor(L.w0 + qa)), q1 = int(std::floor(L.w1 + qb)) + 2;
        // Only the lines' parts near the output are read (through the reduced blur), so across
        // the direction the input needed is the output's minor range widened by the reach along
        // the line.
        const double reach = ((r + 2) * k + 2) * std::abs(t_);
        q0 = std::max(q0, int(std::floor(L.m0 - reach)) - 4);
        q1 = std::min(q1, int(std::ceil(L.m1 + reach)) + 4);
        L.source =
            xMajor_ ? IRect{L.i0, q0, L.i1 - L.i0, q1 - q0} : IRect{q0, L.i0, q1 - q0, L.i1 - L.i0};
        return L;
    }

    // Lines [wa, wb) along rows (x major, straight): each sample spreads over its two nearest
    // reduced positions with linear weights.
    void linesAlongRows(const PixelBuffer& in, const Layout& L, int wa, int wb,
                        float* lines) const {
        const int k = plan_.k, nU = L.u1 - L.u0 + 1;
        const LinearIndex us = linearIndex(L.i0, L.i1 - L.i0, k);
        const V4 scale = splat4(1.0f / float(k));
        for (int w = wa; w < wb; ++w) {
            float* out = lines + std::size_t(w - L.w0) * nU * 4;
            // Runs of samples share a reduced position: their two weighted sums stay in
            // registers and land in the line when the position moves on.
            int current = us.index.front() - L.u0;
            V4 left = splat4(0), right = splat4(0);
            auto flush = [&] {
                if (current >= 0 && current < nU)
                    store4(out + current * 4, load4(out + current * 4) + left * scale);
                if (current + 1 >= 0 && current + 1 < nU)
                    store4(out + (current + 1) * 4, load4(out + (current + 1) * 4) + right * scale);
                left = right = splat4(0);
            };
            const float* row = in.at(L.i0, w);
            for (int i = 0; i < L.i1 - L.i0; ++i) {
                const int U = us.index[std::size_t(i)] - L.u0;
                if (U != current) {
                    flush();
                    current = U;
                }
                const V4 v = load4(row + i * 4);
                const V4 high = v * splat4(us.weight[std::size_t(i)]);
                right += high;
                left += v - high;
            }
            flush();
        }
    }

    // Reduced positions [ua, ub) of oblique lines along rows (x major), from the input's rows in
    // order: pixel (i, q) belongs to line q - floor(i t) with weight 1 - f and to the line below
    // with weight f (f the fraction of i t), the transpose of reading the lines across.
    void linesFromRows(const PixelBuffer& in, const Layout& L, int ua, int ub, float* lines) const {
        const int k = plan_.k, nU = L.u1 - L.u0 + 1, nW = L.w1 - L.w0 + 1;
        const IRect src = in.rect();
        const int x0 = std::max(src.x, ua * k - k / 2), x1 = std::min(src.maxX(), ub * k + k / 2);
        if (x1 <= x0) return;
        const LinearIndex us = linearIndex(x0, x1 - x0, k);
        const Shifts sh = shifts(x0, x1 - x0, t_);
        const V4 scale = splat4(1.0f / float(k));
        const std::ptrdiff_t lineFloats = std::ptrdiff_t(nU) * 4;
        for (int q = src.y; q < src.maxY(); ++q) {
            const float* row = in.at(x0, q);
            for (int x = 0; x < x1 - x0; ++x) {
                const int U = us.index[std::size_t(x)];
                const bool left = U >= ua && U < ub, right = U + 1 >= ua && U + 1 < ub;
                if (!left && !right) continue;
                const V4 v = load4(row + x * 4) * scale;
                const V4 g = splat4(us.weight[std::size_t(x)]);
                const float f = sh.fraction[std::size_t(x)];
                const int w = q - sh.whole[std::size_t(x)] - L.w0;
                float* at = lines + std::ptrdiff_t(U - L.u0) * 4;
                auto add = [&](int line, V4 value) {
                    if (line < 0 || line >= nW) return;
                    float* p = at + line * lineFloats;
                    const V4 high = value * g;
                    if (left) store4(p, load4(p) + (value - high));
                    if (right) store4(p + 4, load4(p + 4) + high);
                };
                if (f == 0) {
                    add(w, v);
                } else {
                    const V4 lower = v * splat4(f);
                    add(w, v - lower);
                    add(w - 1, lower);
                }
            }
        }
    }

    // Reduced positions [ua, ub) of lines along columns (y major): each gathers the input rows
    // within k of its centre, walking them in order.
    void linesAlongColumns(const PixelBuffer& in, const Layout& L, int ua, int ub,
                           float* lines) const {
        const int k = plan_.k, nW = L.w1 - L.w0 + 1;
        const float scale = 1.0f / float(k);
        const IRect src = in.rect();
        const int margin = (plan_.radius + 2) * k;
        for (int U = ua; U < ub; ++U) {
            // Lines that output pixels near this position can read.
            const int da = std::max(L.d0, U * k - margin),
                      db = std::min(L.d1, (U + 1) * k + margin);
            int wa = 0, wb = nW;
            if (t_ != 0 && da < db) {
                const double ta = da * t_, tb = (db - 1) * t_;
                wa = std::max(0, int(std::floor(L.m0 - std::max(ta, tb))) - 1 - L.w0);
                wb = std::min(nW, int(std::floor(L.m1 - 1 - std::min(ta, tb))) + 2 - L.w0 + 1);
            }
            float* const acc = lines + std::size_t(U - L.u0) * nW * 4;  // zeroed
            for (int i = U * k - k / 2; i < (U + 1) * k + k / 2; ++i) {
                const float weight = float(1 - std::abs((i + 0.5) / k - 0.5 - U));
                if (weight <= 0) continue;
                if (t_ == 0) {
                    // Straight down: the whole row adds in, in order.
                    const float* __restrict p = in.at(L.w0 + wa, i);
                    float* __restrict a = acc + std::size_t(wa) * 4;
                    for (int j = 0; j < (wb - wa) * 4; ++j) a[j] += weight * p[j];
                    continue;
                }
                const double shift = i * t_;
                const double sf = std::floor(shift);
                const float f = float(shift - sf);
                for (int w = wa; w < wb; ++w) {
                    const int qi = std::clamp(L.w0 + w + int(sf), src.x, src.maxX() - 2);
                    const float* p = in.at(qi, i);
                    for (int c = 0; c < 4; ++c)
                        acc[w * 4 + c] += weight * (p[c] + (p[c + 4] - p[c]) * f);
                }
            }
            for (int j = wa * 4; j < wb * 4; ++j) acc[j] *= scale;
        }
    }

    // Output pixel (i, m) reads line position ((i + 0.5) / k - 0.5, m - i t), bilinearly.
    void unshear(RenderScope& scope, const float* blurred, int nOut, int nW, int uFirst, int wFirst,
                 const PixelView& dst) const {
        const int k = plan_.k;
        const IRect d = dst.rect;
        const int d0 = xMajor_ ? d.x : d.y;
        const LinearIndex us = linearIndex(d0, xMajor_ ? d.width : d.height, k);
        const Shifts back = shifts(d0, xMajor_ ? d.width : d.height, -t_);
        // Steps to the next reduced position and to the next line.
        const std::ptrdiff_t nextU = xMajor_ ? 4 : std::ptrdiff_t(nW) * 4;
        const std::ptrdiff_t nextLine = xMajor_ ? std::ptrdiff_t(nOut) * 4 : 4;
        auto lineAt = [&](int U, int W) {
            return blurred + std::clamp(W - wFirst, 0, nW - 2) * nextLine +
                   std::clamp(U - uFirst, 0, nOut - 2) * nextU;
        };
        detail::forEachRow(scope, d, [&](int y) {
            float* o = dst.at(d.x, y);
            for (int x = d.x; x < d.maxX(); ++x, o += 4) {
                const int i = xMajor_ ? x : y, m = xMajor_ ? y : x;
                const int U = us.index[std::size_t(i - d0)];
                const V4 fu = splat4(us.weight[std::size_t(i - d0)]);
                if (t_ == 0) {
                    const float* p = lineAt(U, m);
                    const float* q = p;
                    // The clamp keeps the pair inside; the line is then p or its neighbour.
                    if (m - wFirst > nW - 2) q = p + nextLine;
                    const V4 a = load4(q), b = load4(q + nextU);
                    store4(o, a + (b - a) * fu);
                    continue;
                }
                // w = m - i t: its whole part and fraction come from the table of -i t.
                const std::size_t j = std::size_t(i - d0);
                const int W = m + back.whole[j];
                const float* p0 = lineAt(U, W);
                if (back.fraction[j] == 0) {
                    // On a line (exact diagonals): one pair of reads, as for straight lines.
                    const float* q = W - wFirst > nW - 2 ? p0 + nextLine : p0;
                    const V4 a = load4(q), b = load4(q + nextU);
                    store4(o, a + (b - a) * fu);
                    continue;
                }
                const float* p1 = p0 + nextLine;
                const V4 a0 = load4(p0), a1 = load4(p0 + nextU), b0 = load4(p1),
                         b1 = load4(p1 + nextU);
                const V4 a = a0 + (a1 - a0) * fu, b = b0 + (b1 - b0) * fu;
                store4(o, a + (b - a) * splat4(back.fraction[j]));
            }
            snapOpaque(dst.at(d.x, y), d.width);
        });
    }

    Image input_;
    bool xMajor_ = true;
    double t_ = 0;
    Plan plan_;
    int grow_[2] = {0, 0};
};

}  // namespace

int gaussianKernelRadius(double sigma) {
    if (sigma <= 0.4) return 1;
    if (sigma <= 0.7) return 2;
    if (sigma <= 1.12) return 3;
    return gaussianGrowthPx(sigma);
}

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

namespace {

// Two vectors of outputs at a time stay in registers across all taps. (The vector type is made
// here: a type passed as a template argument would lose its one-float alignment.)
template <int kLanes>
__attribute__((always_inline)) inline void convolveBlocks(const float* src, std::ptrdiff_t step,
                                                          float* dst, int n, const float* centre,
                                                          int r) {
    typedef float V __attribute__((vector_size(kLanes * sizeof(float)), aligned(4)));
    int i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        const V* s = reinterpret_cast<const V*>(src + i);
        const V wc = V{} + centre[0];
        V a = s[0] * wc, b = s[1] * wc;
        for (int j = 1; j <= r; ++j) {
            const V* lo = reinterpret_cast<const V*>(src + i - j * step);
            const V* hi = reinterpret_cast<const V*>(src + i + j * step);
            const V wj = V{} + centre[j];
            a += wj * (lo[0] + hi[0]);
            b += wj * (lo[1] + hi[1]);
        }
        reinterpret_cast<V*>(dst + i)[0] = a;
        reinterpret_cast<V*>(dst + i)[1] = b;
    }
    for (; i < n; ++i) {
        float a = centre[0] * src[i];
        for (int j = 1; j <= r; ++j) a += centre[j] * (src[i - j * step] + src[i + j * step]);
        dst[i] = a;
    }
}

__attribute__((target("avx2"))) void convolveWide(const float* src, std::ptrdiff_t step, float* dst,
                                                  int n, const float* centre, int r) {
    convolveBlocks<8>(src, step, dst, n, centre, r);
}

void convolveNarrow(const float* src, std::ptrdiff_t step, float* dst, int n, const float* centre,
                    int r) {
    convolveBlocks<4>(src, step, dst, n, centre, r);
}

}  // namespace

void convolveSymmetric(const float* src, std::ptrdiff_t step, float* dst, int n,
                       const std::vector<float>& w) {
    // Wide vectors where the processor has them.
    static const bool wide = __builtin_cpu_supports("avx2");
    const int r = int(w.size() / 2);
    if (wide)
        convolveWide(src, step, dst, n, w.data() + r, r);
    else
        convolveNarrow(src, step, dst, n, w.data() + r, r);
}

Image gaussian(const Image& input, double sigmaPx) {
    if (input.isNull()) return {};
    if (!(sigmaPx >= kIdentitySigma)) return input;
    return Image(std::make_shared<GaussianNode>(input, sigmaPx));
}

void renderGaussianKeepingSource(const Image& blurred, const PixelView& dst,
                                 const PixelView& source, RenderScope& scope) {
    if (const auto* node = dynamic_cast<const GaussianNode*>(blurred.node().get())) {
        node->renderKeeping(dst, scope, &source);
        return;
    }
    // An identity blur: the image is its own source.
    scope.render(blurred, dst);
    const IRect s = source.rect;
    for (int y = s.y; y < s.maxY(); ++y)
        std::memcpy(source.at(s.x, y), dst.at(s.x, y), sizeof(float) * 4 * s.width);
}

Image directionalGaussian(const Image& input, double sigmaPx, double angleRadians) {
    if (input.isNull()) return {};
    if (!(sigmaPx >= kIdentitySigma) || !std::isfinite(angleRadians)) return input;
    return Image(std::make_shared<DirectionalNode>(input, sigmaPx, angleRadians));
}

}  // namespace imaging::filters::blur
