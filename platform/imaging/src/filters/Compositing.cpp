// Generators and compositing: the radial gradient, source-over, blend through a mask, colour invert.
#include <cmath>
#include <utility>
#include <vector>

#include "NodeKit.h"
#include "filters/Families.h"

namespace imaging::filters {

namespace {

// Clamps alpha to [0, 1], decodes each sRGB channel to linear and multiplies it by that alpha. An
// alpha of 0 gives all-zero colour, and an alpha above 1 counts as 1.
Color toLinearPremultiplied(Color c) {
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    return {srgbToLinear(c.r) * a, srgbToLinear(c.g) * a, srgbToLinear(c.b) * a, a};
}

// Paints each pixel centre with a mix of two premultiplied colours, weighted by its distance from
// the centre. With r0 = 5 and r1 = 100, a pixel 52.5 away gets t = (52.5 - 5) / 95 = 0.5, the
// halfway colour.
class RadialGradientNode final : public Node {
public:
    RadialGradientNode(Point centre, double r0, double r1, Color c0, Color c1, Rect extent)
        : c_(centre), r0_(r0), r1_(r1), c0_(c0), c1_(c1), extent_(extent) {}
    Rect extent() const override { return extent_; }
    void render(const PixelView& dst, RenderScope& scope) const override {
        // Equal radii would divide by zero here; outputImage keeps them at least 0.001 apart. When
        // r1 < r0 the scale is negative, so t runs from 1 at the centre down to 0 beyond r0, and
        // c0 becomes the outer colour.
        const double scale = 1.0 / (r1_ - r0_);
        detail::forEachRow(scope, dst.rect, [&](int y) {
            float* p = dst.at(dst.rect.x, y);
            // Distances are taken from pixel centres (+0.5). The vertical part is computed once
            // per row.
            const double dy = y + 0.5 - c_.y;
            for (int x = dst.rect.x; x < dst.rect.maxX(); ++x, p += 4) {
                const double dx = x + 0.5 - c_.x;
                // The clamp holds the inner colour inside the smaller radius and the outer colour
                // beyond the larger one.
                const float t = float(std::clamp((std::sqrt(dx * dx + dy * dy) - r0_) * scale, 0.0, 1.0));
                p[0] = c0_.r + (c1_.r - c0_.r) * t;
                p[1] = c0_.g + (c1_.g - c0_.g) * t;
                p[2] = c0_.b + (c1_.b - c0_.b) * t;
                p[3] = c0_.a + (c1_.a - c0_.a) * t;
            }
        });
    }

private:
    Point c_;
    double r0_, r1_;
    Color c0_, c1_;  // linear, premultiplied
    Rect extent_;
};

class RadialGradient final : public BuiltinFilter {
public:
    RadialGradient()
        : BuiltinFilter("CIRadialGradient",
                        {{kInputCenterKey, Vector(150, 150), kAttributeTypePosition},
                         {"inputRadius0", 5.0, kAttributeTypeDistance, 0, 0, 800},
                         {"inputRadius1", 100.0, kAttributeTypeDistance, 0, 0, 800},
                         {"inputColor0", Color{1, 1, 1, 1}, kAttributeTypeColor},
                         {"inputColor1", Color{0, 0, 0, 1}, kAttributeTypeColor}}) {}
    Image outputImage() const override {
        const Vector c = vector(kInputCenterKey, Vector(150, 150));
        // Negative radii count as 0.
        double r0 = std::max(0.0, number("inputRadius0", 5));
        double r1 = std::max(0.0, number("inputRadius1", 100));
        // Nearly equal radii are split by 0.001, so the ramp stays finite and the edge is a near
        // step. For example, 50 and 50 become 50 and 50.001.
        if (std::abs(r1 - r0) < 0.001) r1 = r0 + 0.001;
        Color c0 = color("inputColor0", {1, 1, 1, 1}), c1 = color("inputColor1", {0, 0, 0, 1});
        // When both colours are fully transparent, the result is an empty image, not a clear
        // gradient.
        if (c0.a <= 0 && c1.a <= 0) return {};
        // Beyond the outer radius the outer colour continues; when it is clear the image ends there.
        const Color outer = r1 >= r0 ? c1 : c0;
        const double rMax = std::max(r0, r1);
        // With the default centre (150, 150), radii 5 and 100 and a clear c1, the extent is {50,
        // 50, 200, 200}.
        const Rect extent = outer.a <= 0 ? Rect{c[0] - rMax, c[1] - rMax, 2 * rMax, 2 * rMax}
                                         : Rect::infinite();
        return Image(std::make_shared<RadialGradientNode>(Point{c[0], c[1]}, r0, r1,
                                                          toLinearPremultiplied(c0),
                                                          toLinearPremultiplied(c1), extent));
    }
};

// S + D(1 - S.a). The background is rendered only where the foreground is not known to be opaque,
// and the foreground only over its own extent: a chain of small shapes over a frame costs the
// frame once plus the shapes' areas.
class SourceOverNode final : public Node {
public:
    SourceOverNode(Image fg, Image bg) : fg_(std::move(fg)), bg_(std::move(bg)) {
        const IRect a = fg_.node()->opaqueRect(), b = bg_.node()->opaqueRect();
        // A pixel that is opaque in either input stays opaque after source-over. The union of two
        // rectangles is not a rectangle, so the larger of the two by area is kept.
        opaque_ = a.area() >= b.area() ? a : b;
    }
    Rect extent() const override { return fg_.extent().unite(bg_.extent()); }
    IRect opaqueRect() const override { return opaque_; }
    void render(const PixelView& dst, RenderScope& scope) const override {
        const IRect d = dst.rect;
        // Part of dst where the foreground is opaque. The background is not rendered there, so dst
        // keeps whatever it held in that part.
        const IRect hidden = d.intersect(fg_.node()->opaqueRect());
        if (hidden.isEmpty()) {
            scope.render(bg_, dst);
        } else {
            // The up to four bands of dst around the hidden part.
            const IRect bands[4] = {{d.x, d.y, d.width, hidden.y - d.y},
                                    {d.x, hidden.maxY(), d.width, d.maxY() - hidden.maxY()},
                                    {d.x, hidden.y, hidden.x - d.x, hidden.height},
                                    {hidden.maxX(), hidden.y, d.maxX() - hidden.maxX(), hidden.height}};
            // A band has zero size when the hidden part touches that edge of dst.
            for (const IRect& band : bands)
                if (!band.isEmpty()) scope.render(bg_, dst.sub(band));
        }
        // Outside the foreground's rounded-out extent the background is the whole result, and no
        // foreground pass is needed.
        const IRect f = d.intersect(fg_.extent().roundOut());
        if (f.isEmpty()) return;
        // Within its opaque rect the foreground replaces the background outright. It can therefore
        // be rendered straight into dst, with no separate buffer.
        if (hidden.contains(f)) {
            scope.render(fg_, dst.sub(f));
            return;
        }
        // The foreground goes to its own buffer because it must be combined with the background
        // already in dst.
        const PixelBuffer src = scope.renderToBuffer(fg_, f);
        detail::forEachRow(scope, f, [&](int y) {
            const float* s = src.at(f.x, y);
            float* o = dst.at(f.x, y);
            const bool rowHidden = y >= hidden.y && y < hidden.maxY();
            for (int x = f.x; x < f.maxX(); ++x, s += 4, o += 4) {
                if (rowHidden && x >= hidden.x && x < hidden.maxX()) {
                    // These pixels must be copied, not blended. dst holds no background here, and
                    // the foreground's alpha is 1 anyway.
                    o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = s[3];
                    continue;
                }
                // Premultiplied source-over: each channel of dst is kept by the foreground's
                // remaining transparency.
                const float k = 1.0f - s[3];
                o[0] = s[0] + o[0] * k, o[1] = s[1] + o[1] * k;
                o[2] = s[2] + o[2] * k, o[3] = s[3] + o[3] * k;
            }
        });
    }

private:
    Image fg_, bg_;
    IRect opaque_;
};

class SourceOver final : public BuiltinFilter {
public:
    SourceOver()
        : BuiltinFilter("CISourceOverCompositing",
                        {{kInputImageKey, {}, kAttributeTypeImage},
                         {kInputBackgroundImageKey, {}, kAttributeTypeImage}}) {}
    Image outputImage() const override {
        const Image fg = image(kInputImageKey), bg = image(kInputBackgroundImageKey);
        if (fg.isNull()) return {};
        // With no background, source-over leaves the foreground unchanged.
        if (bg.isNull()) return fg;
        return Image(std::make_shared<SourceOverNode>(fg, bg));
    }
};

// mix(background, foreground, mask.green); the foreground shows only within the mask's extent.
class BlendWithMaskNode final : public Node {
public:
    BlendWithMaskNode(Image fg, Image bg, Image mask)
        : fg_(std::move(fg)), bg_(std::move(bg)), mask_(std::move(mask)),
          extent_(fg_.extent().unite(bg_.extent())) {}
    Rect extent() const override { return extent_; }

    // The background is drawn straight into dst and the foreground rendered only over the rows
    // and columns where the mask is not 0: a mask over a few faces leaves most of the frame to
    // the background, and b + (f - b) * 0 is b.
    void render(const PixelView& dst, RenderScope& scope) const override {
        const Shown shown = shownPart(dst.rect, scope);
        scope.render(bg_, dst);
        if (shown.rect.isEmpty()) return;
        const PixelBuffer fg = scope.renderToBuffer(fg_, shown.rect);
        // Only the spans are blended. Pixels outside them keep the background just drawn, which
        // matches a mask value of 0.
        blendSpans(shown, fg, dst, scope);
    }

    // Where the background has its own bytes (a frame's source), they stand outside the mask's
    // spans, and only the spans pass through float.
    bool renderBytes(const ByteView& dst, RenderScope& scope) const override {
        // If the background cannot render bytes, this returns false before any mask or foreground
        // work is done.
        if (!scope.renderBytes(bg_, dst)) return false;
        const Shown shown = shownPart(dst.rect, scope);
        if (shown.rect.isEmpty()) return true;
        const PixelBuffer fg = scope.renderToBuffer(fg_, shown.rect);
        // The background is rendered again in float over the span box, because blending cannot
        // work on dst's encoded bytes. The blend writes into this buffer, and only the span pixels
        // are encoded back.
        const PixelBuffer bg = scope.renderToBuffer(bg_, shown.rect);
        blendSpans(shown, fg, bg.view(), scope);
        detail::forEachRow(scope, shown.rect, [&](int y) {
            const auto [x0, x1] = shown.span(y);
            if (x0 < x1) encodeSrgbRow(bg.at(x0, y), dst.at(x0, y), x1 - x0);
        });
        return true;
    }

private:
    // The mask over a rectangle, each row's span where it is not 0, and their bounding box.
    struct Shown {
        // whole is the rectangle the mask was rendered over; rect is the bounding box of the
        // non-empty spans and stays unset when every row is empty.
        IRect whole, rect;
        PixelBuffer mask;
        // Each row starts as the empty span [maxX, x), so first >= last marks a row with no mask.
        std::vector<int> first, last;  // per row of whole: the span's columns, [first, last)
        // y must lie within whole.
        std::pair<int, int> span(int y) const {
            const std::size_t i = std::size_t(y - whole.y);
            return {first[i], last[i]};
        }
    };

    // Each row is trimmed from both ends while the mask's green channel (index 1) is exactly 0. If
    // nonzero values sit at columns 3 to 6 of a 10-pixel row, the span is [r.x + 3, r.x + 7).
    // Zeros between nonzero values stay inside the span.
    Shown shownPart(const IRect& r, RenderScope& scope) const {
        const std::size_t rows = std::size_t(r.height);
        Shown s{r, {}, scope.renderToBuffer(mask_, r), std::vector<int>(rows, r.maxX()),
                std::vector<int>(rows, r.x)};
        detail::forEachRow(scope, r, [&](int y) {
            const float* m = s.mask.at(r.x, y);
            int x0 = 0, x1 = r.width;
            while (x0 < r.width && m[x0 * 4 + 1] == 0.0f) ++x0;
            while (x1 > x0 && m[(x1 - 1) * 4 + 1] == 0.0f) --x1;
            if (x0 < x1) {
                s.first[std::size_t(y - r.y)] = r.x + x0;
                s.last[std::size_t(y - r.y)] = r.x + x1;
            }
        });
        int x0 = r.maxX(), x1 = r.x, y0 = r.maxY(), y1 = r.y;
        for (int y = r.y; y < r.maxY(); ++y) {
            const auto [f, l] = s.span(y);
            if (f >= l) continue;
            x0 = std::min(x0, f);
            x1 = std::max(x1, l);
            y0 = std::min(y0, y);
            // Rows go downwards, so the last non-empty row seen gives the bottom edge of the box.
            y1 = y + 1;
        }
        if (x0 < x1) s.rect = {x0, y0, x1 - x0, y1 - y0};
        return s;
    }

    // d = b + (f - b) * m over each row's span, with d holding b.
    static void blendSpans(const Shown& shown, const PixelBuffer& fg, const PixelView& dst,
                           RenderScope& scope) {
        // Rows of shown.rect lie within whole, and each span lies within shown.rect's columns. So
        // fg, which covers shown.rect, can be read at every span pixel.
        detail::forEachRow(scope, shown.rect, [&](int y) {
            const auto [x0, x1] = shown.span(y);
            if (x0 >= x1) return;
            const float* f = fg.at(x0, y);
            const float* m = shown.mask.at(x0, y);
            float* d = dst.at(x0, y);
            for (int k = 0; k < (x1 - x0) * 4; k += 4) {
                const float t = m[k + 1];
                // All four channels, alpha included, are mixed, and the mask value is not clamped.
                // With b = 0.2, f = 1 and t = 0.25, the result is 0.2 + 0.8 * 0.25 = 0.4.
                for (int c = 0; c < 4; ++c) d[k + c] = d[k + c] + (f[k + c] - d[k + c]) * t;
            }
        });
    }

    Image fg_, bg_, mask_;
    Rect extent_;
};

class BlendWithMask final : public BuiltinFilter {
public:
    BlendWithMask()
        : BuiltinFilter("CIBlendWithMask", {{kInputImageKey, {}, kAttributeTypeImage},
                                            {kInputBackgroundImageKey, {}, kAttributeTypeImage},
                                            {kInputMaskImageKey, {}, kAttributeTypeImage}}) {}
    Image outputImage() const override {
        const Image fg = image(kInputImageKey), bg = image(kInputBackgroundImageKey),
                    mask = image(kInputMaskImageKey);
        if (fg.isNull()) return {};
        // A missing or empty mask shows the background alone; this is null if the background is.
        if (mask.isNull() || mask.extent().isEmpty()) return bg;
        // An infinite mask extent cannot crop, so the foreground is passed through whole.
        const Image shown = mask.extent().isInfinite() ? fg : fg.cropped(mask.extent());
        return Image(std::make_shared<BlendWithMaskNode>(shown, bg, mask));
    }
};

class ColorInvert final : public BuiltinFilter {
public:
    ColorInvert() : BuiltinFilter("CIColorInvert", {{kInputImageKey, {}, kAttributeTypeImage}}) {}
    Image outputImage() const override {
        // 1 - c on straight linear colour; alpha is kept.
        return detail::mapStraightPixels(image(kInputImageKey), [](float* p, int n) {
            // n is a pixel count; each pixel is four floats, and only the first three of each are
            // inverted.
            for (int i = 0; i < n * 4; i += 4) {
                p[i] = 1.0f - p[i];
                p[i + 1] = 1.0f - p[i + 1];
                p[i + 2] = 1.0f - p[i + 2];
            }
        }, /*keepsAlpha=*/true);
    }
};

template <class F>
std::shared_ptr<Filter> make() {
    // A factory for the registry; each call builds a new filter instance.
    return std::make_shared<F>();
}

}  // namespace

// Each registered name matches the name the filter's own constructor passes to BuiltinFilter.
void registerCompositingFilters() {
    detail::registerBuiltin("CIRadialGradient", make<RadialGradient>);
    detail::registerBuiltin("CISourceOverCompositing", make<SourceOver>);
    detail::registerBuiltin("CIBlendWithMask", make<BlendWithMask>);
    detail::registerBuiltin("CIColorInvert", make<ColorInvert>);
}

}  // namespace imaging::filters
