/*
 * Builds images as an immutable graph of shared nodes, each giving its extent, optionally an
 * opaque area, and a render into a view of float pixels. RenderScope::render is the entry point
 * for drawing a node: it clears whatever lies outside the node's extent and asks the node only for
 * the part inside. Nodes call back into the scope to render their inputs. Pixels are linear
 * premultiplied RGBA floats and y grows upwards, so bitmap rows are read upside down. Rows go out
 * through detail::forEachRow, and nodes whose rows read other rows of the same output split that
 * work into separate passes.
 */
#include "imaging/Image.h"

#include <cstring>

#include "NodeKit.h"

namespace imaging {

namespace {

class BitmapNode final : public Node {
public:
    explicit BitmapNode(std::shared_ptr<const Bitmap> b) : bitmap_(std::move(b)) {}
    const std::shared_ptr<const Bitmap>& bitmap() const { return bitmap_; }
    Rect extent() const override { return {0, 0, double(bitmap_->width), double(bitmap_->height)}; }
    void render(const PixelView& dst, RenderScope& scope) const override {
        const IRect r = dst.rect;
        detail::forEachRow(scope, r, [&](int y) {
            // Graph row y is bitmap row height - 1 - y, because the bitmap stores its top row
            // first.
            decodeSrgbRow(bitmap_->at(r.x, bitmap_->height - 1 - y), dst.at(r.x, y), r.width);
        });
    }
    // Converts bytes straight to bytes and always reports success, so the caller skips the float
    // buffer; RenderScope::renderBytes only gets here when the extent covers the whole rect.
    bool renderBytes(const ByteView& dst, RenderScope& scope) const override {
        const IRect r = dst.rect;
        detail::forEachRow(scope, r, [&](int y) {
            copySrgbRowThroughFloat(bitmap_->at(r.x, bitmap_->height - 1 - y), dst.at(r.x, y),
                                    r.width);
        });
        return true;
    }

private:
    std::shared_ptr<const Bitmap> bitmap_;
};

class PixelsNode final : public Node {
public:
    explicit PixelsNode(std::shared_ptr<const PixelBuffer> b) : buffer_(std::move(b)) {
        const IRect r = buffer_->rect();
        bool opaque = true;
        // Scans once at construction and stops at the first pixel with alpha below 1, so the
        // opaque area is either the whole buffer or nothing.
        for (int y = r.y; y < r.maxY() && opaque; ++y)
            for (int x = r.x; x < r.maxX() && opaque; ++x) opaque = buffer_->at(x, y)[3] >= 1.0f;
        if (opaque) opaque_ = r;
    }
    Rect extent() const override { return toRect(buffer_->rect()); }
    IRect opaqueRect() const override { return opaque_; }
    void render(const PixelView& dst, RenderScope&) const override {
        // The plain copy relies on RenderScope having already trimmed dst to this buffer's rect.
        for (int y = dst.rect.y; y < dst.rect.maxY(); ++y)
            std::memcpy(dst.at(dst.rect.x, y), buffer_->at(dst.rect.x, y),
                        sizeof(float) * 4 * dst.rect.width);
    }

private:
    std::shared_ptr<const PixelBuffer> buffer_;
    IRect opaque_;
};

class ConstantNode final : public Node {
public:
    explicit ConstantNode(Color linearPremultiplied) : color_(linearPremultiplied) {}
    Rect extent() const override { return Rect::infinite(); }
    // A fully opaque colour reports the rounded infinite rect, the largest area that roundOut
    // allows.
    IRect opaqueRect() const override { return color_.a >= 1.0f ? Rect::infinite().roundOut() : IRect{}; }
    void render(const PixelView& dst, RenderScope& scope) const override {
        detail::forEachRow(scope, dst.rect, [&](int y) {
            dst.sub({dst.rect.x, y, dst.rect.width, 1}).fill(color_);
        });
    }

private:
    Color color_;
};

// Edge pixels repeat outwards without end.
class ClampNode final : public Node {
public:
    explicit ClampNode(Image input) : input_(std::move(input)), inner_(input_.extent().roundOut()) {}
    const Image& input() const { return input_; }
    // An input with an empty pixel footprint leaves nothing to repeat, so the extent is null
    // instead of infinite.
    Rect extent() const override { return inner_.isEmpty() ? Rect::null() : Rect::infinite(); }
    void render(const PixelView& dst, RenderScope& scope) const override {
        const IRect overlap = dst.rect.intersect(inner_);
        if (overlap.isEmpty()) {
            // Entirely outside: the needed source pixels form a strip or a corner of the input.
            const IRect need = clampRect(dst.rect);
            PixelBuffer src = scope.renderToBuffer(input_, need);
            replicate(src.view(), dst, scope);
            return;
        }
        scope.render(input_, dst.sub(overlap));
        if (overlap != dst.rect) extend(overlap, dst, scope);
    }

private:
    // Clamps the edge rows and columns of r into the input: with inner {0,0,10,10} and r
    // {12,3,4,2}, x0 and x1 both clamp to 9, giving the one-column strip {9,3,1,2}.
    IRect clampRect(const IRect& r) const {
        auto cx = [&](int v) { return std::clamp(v, inner_.x, inner_.maxX() - 1); };
        auto cy = [&](int v) { return std::clamp(v, inner_.y, inner_.maxY() - 1); };
        const int x0 = cx(r.x), x1 = cx(r.maxX() - 1), y0 = cy(r.y), y1 = cy(r.maxY() - 1);
        return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    // Every pixel of dst takes the pixel of src at its clamped position: one row is built per
    // source row, then copied to every dst row that clamps onto it.
    void replicate(const PixelView& src, const PixelView& dst, RenderScope& scope) const {
        const IRect s = src.rect, d = dst.rect;
        auto buildRow = [&](int sy, float* q) {
            for (int x = d.x; x < d.maxX(); ++x, q += 4) {
                const float* p = src.at(std::clamp(x, s.x, s.maxX() - 1), sy);
                q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = p[3];
            }
        };
        detail::forEachRow(scope, d, [&](int y) {
            const int sy = std::clamp(y, s.y, s.maxY() - 1);
            // Finds the lowest dst row that maps onto sy: rows at or below the source's bottom all
            // share its bottom row, so that is d.y, and max also gives d.y when dst starts above
            // the source. With source rows 3..4 and dst rows 1..6, rows 1-3 use row 1 and rows 4-6
            // use row 4.
            const int first = std::max(d.y, sy == s.y ? d.y : sy);  // first dst row on sy
            if (y == first) buildRow(sy, dst.at(d.x, y));
        });
        // This second pass copies rows that the first pass built, so every built row must be
        // finished before any copy reads it.
        detail::forEachRow(scope, d, [&](int y) {
            const int sy = std::clamp(y, s.y, s.maxY() - 1);
            const int first = std::max(d.y, sy == s.y ? d.y : sy);
            if (y != first)
                std::memcpy(dst.at(d.x, y), dst.at(d.x, first), sizeof(float) * 4 * d.width);
        });
    }
    // dst already holds the input over `overlap`; widen those rows, then copy them up and down.
    void extend(const IRect& overlap, const PixelView& dst, RenderScope& scope) const {
        const IRect d = dst.rect, o = overlap;
        // First the overlap rows are widened left and right with their edge pixels; only then, in
        // a separate pass, are whole rows copied above and below from the nearest overlap row.
        detail::forEachRow(scope, o, [&](int y) {
            const float* left = dst.at(o.x, y);
            const float* right = dst.at(o.maxX() - 1, y);
            for (float* q = dst.at(d.x, y); q < dst.at(o.x, y); q += 4)
                q[0] = left[0], q[1] = left[1], q[2] = left[2], q[3] = left[3];
            for (float* q = dst.at(o.maxX(), y); q < dst.at(d.maxX(), y); q += 4)
                q[0] = right[0], q[1] = right[1], q[2] = right[2], q[3] = right[3];
        });
        detail::forEachRow(scope, d, [&](int y) {
            if (y >= o.y && y < o.maxY()) return;
            const int sy = std::clamp(y, o.y, o.maxY() - 1);
            std::memcpy(dst.at(d.x, y), dst.at(d.x, sy), sizeof(float) * 4 * d.width);
        });
    }

    Image input_;
    IRect inner_;
};

class CropNode final : public Node {
public:
    CropNode(Image input, Rect r) : input_(std::move(input)), rect_(r) {}
    Rect extent() const override { return input_.extent().intersect(rect_); }
    IRect opaqueRect() const override {
        // The result is opaque only where the input is opaque and inside the crop.
        return input_.node()->opaqueRect().intersect(detail::pixelsInside(rect_));
    }
    void render(const PixelView& dst, RenderScope& scope) const override {
        const IRect keep = dst.rect.intersect(detail::pixelsInside(rect_));
        dst.clearOutside(keep);
        if (!keep.isEmpty()) scope.render(input_, dst.sub(keep));
    }

private:
    Image input_;
    Rect rect_;
};

class TransformNode final : public Node {
public:
    TransformNode(Image input, Affine t, Affine inverse)
        : input_(std::move(input)), t_(t), inverse_(inverse) {}
    Rect extent() const override { return t_.apply(input_.extent()); }
    IRect opaqueRect() const override {
        // Only for scales and shifts: output pixels whose samples all fall on opaque input.
        if (t_.b != 0 || t_.c != 0) return {};
        const IRect in = input_.node()->opaqueRect();
        if (in.isEmpty()) return {};
        // The area shrinks by half a pixel, because a pixel centre nearer the edge than that
        // blends in its transparent neighbour through bilinear sampling.
        const Rect core = toRect(in).outset(-0.5, -0.5);
        if (core.isEmpty()) return {};
        return detail::pixelsInside(t_.apply(core));
    }
    void render(const PixelView& dst, RenderScope& scope) const override {
        // The inverse-mapped dst rect grown by one pixel covers both bilinear taps; limiting it to
        // the input extent grown by one cuts far-off requests while still fetching the cleared
        // ring that edge samples blend with.
        const Rect need = inverse_.apply(toRect(dst.rect)).outset(1, 1);
        const IRect src = need.intersect(input_.extent().outset(1, 1)).roundOut();
        // Nothing of the source is reachable, so dst is all transparent.
        if (src.isEmpty()) {
            dst.clear();
            return;
        }
        const PixelBuffer in = scope.renderToBuffer(input_, src);
        // Without rotation or shear the separable path below is used.
        if (t_.b == 0 && t_.c == 0) return renderScaled(in, dst, scope);
        detail::forEachRow(scope, dst.rect, [&](int y) {
            float* d = dst.at(dst.rect.x, y);
            for (int x = dst.rect.x; x < dst.rect.maxX(); ++x, d += 4) {
                const Point p = inverse_.apply(Point{x + 0.5, y + 0.5});
                detail::sampleBilinear(in, p.x, p.y, d);
            }
        });
    }

private:
    // Scales and shifts: a column's taps are the same on every row and a row's on every column,
    // so they are worked out once each; the sums are the general path's, to the bit.
    void renderScaled(const PixelBuffer& in, const PixelView& dst, RenderScope& scope) const {
        struct Taps {
            int first;    // the lower of the two source pixels
            float t;      // the weight of the upper one
            bool lo, hi;  // whether each lies inside the source buffer
        };
        const IRect& r = in.rect();
        auto taps = [](double p, int begin, int end) {
            const double f = p - 0.5, ff = std::floor(f);
            // Pixel centres sit at .5: p 3.75 gives f 3.25, first 3 and t 0.25, so pixel 3 weighs
            // 0.75 and pixel 4 weighs 0.25.
            const int i = int(ff);
            // A tap outside the buffer is flagged so that it contributes nothing, as a transparent
            // pixel would.
            return Taps{i, float(f - ff), i >= begin && i < end, i + 1 >= begin && i + 1 < end};
        };
        const IRect d = dst.rect;
        std::vector<Taps> cols(std::size_t(d.width)), rows(std::size_t(d.height));
        for (int x = d.x; x < d.maxX(); ++x)
            cols[std::size_t(x - d.x)] =
                taps(inverse_.apply(Point{x + 0.5, d.y + 0.5}).x, r.x, r.maxX());
        for (int y = d.y; y < d.maxY(); ++y)
            rows[std::size_t(y - d.y)] =
                taps(inverse_.apply(Point{d.x + 0.5, y + 0.5}).y, r.y, r.maxY());
        detail::forEachRow(scope, d, [&](int y) {
            const Taps ty = rows[std::size_t(y - d.y)];
            const float* row0 = ty.lo ? in.view().row(ty.first) : nullptr;
            const float* row1 = ty.hi ? in.view().row(ty.first + 1) : nullptr;
            float* o = dst.at(d.x, y);
            for (const Taps& tx : cols) {
                const float w[4] = {(1 - tx.t) * (1 - ty.t), tx.t * (1 - ty.t), (1 - tx.t) * ty.t,
                                    tx.t * ty.t};
                const float* p[4] = {
                    row0 && tx.lo ? row0 + std::ptrdiff_t(tx.first) * 4 : nullptr,
                    row0 && tx.hi ? row0 + std::ptrdiff_t(tx.first + 1) * 4 : nullptr,
                    row1 && tx.lo ? row1 + std::ptrdiff_t(tx.first) * 4 : nullptr,
                    row1 && tx.hi ? row1 + std::ptrdiff_t(tx.first + 1) * 4 : nullptr};
                // The four channels side by side, each summed as the general path sums it.
                typedef float Pixel __attribute__((vector_size(16)));
                // Uses the GCC/Clang vector extension, so += and w[k] * v act on all four channels
                // at once.
                Pixel sum = {};
                for (int k = 0; k < 4; ++k) {
                    // Zero-weight taps and missing taps are skipped rather than added as zero.
                    if (w[k] == 0 || !p[k]) continue;
                    Pixel v;
                    std::memcpy(&v, p[k], sizeof v);
                    sum += w[k] * v;
                }
                std::memcpy(o, &sum, sizeof sum);
                o += 4;
            }
        });
    }

    Image input_;
    Affine t_, inverse_;
};

class AlphaOneNode final : public Node {
public:
    AlphaOneNode(Image input, Rect r) : input_(std::move(input)), rect_(r) {}
    // The extent is rect_ whatever the input covers, since every pixel inside it gets alpha 1;
    // only a null input keeps it null.
    Rect extent() const override { return input_.extent().isNull() ? Rect::null() : rect_; }
    void render(const PixelView& dst, RenderScope& scope) const override {
        const IRect keep = dst.rect.intersect(detail::pixelsInside(rect_));
        dst.clearOutside(keep);
        if (keep.isEmpty()) return;
        const PixelView inner = dst.sub(keep);
        scope.render(input_, inner);
        // The colour stays as the input holds it; only the coverage becomes full.
        detail::forEachRow(scope, keep, [&](int y) {
            float* p = inner.at(keep.x, y);
            for (int i = 0; i < keep.width; ++i) p[i * 4 + 3] = 1.0f;
        });
    }

private:
    Image input_;
    Rect rect_;
};

class MapNode final : public Node {
public:
    MapNode(Image input, std::function<void(float*, int)> fn, bool keepsAlpha)
        : input_(std::move(input)), fn_(std::move(fn)), keepsAlpha_(keepsAlpha) {}
    Rect extent() const override { return input_.extent(); }
    // fn may change alpha unless the caller says it keeps it, so otherwise no opaque area is
    // claimed.
    IRect opaqueRect() const override { return keepsAlpha_ ? input_.node()->opaqueRect() : IRect{}; }
    void render(const PixelView& dst, RenderScope& scope) const override {
        scope.render(input_, dst);
        // fn works in place on one row, given a pointer to its first pixel and the pixel count.
        detail::forEachRow(scope, dst.rect,
                           [&](int y) { fn_(dst.at(dst.rect.x, y), dst.rect.width); });
    }

private:
    Image input_;
    std::function<void(float*, int)> fn_;
    bool keepsAlpha_;
};

}  // namespace

Rect Image::extent() const { return node_ ? node_->extent() : Rect::null(); }

std::shared_ptr<const Bitmap> Image::backingBitmap() const {
    // Only a bare bitmap node counts; a bitmap behind a crop or transform gives null.
    const auto* b = dynamic_cast<const BitmapNode*>(node_.get());
    return b ? b->bitmap() : nullptr;
}

Image Image::clampedToExtent() const {
    if (isNull()) return {};
    // The extent is already unbounded, so there is nothing to clamp.
    if (extent().isInfinite()) return *this;
    return Image(std::make_shared<ClampNode>(*this));
}

Image Image::cropped(const Rect& r) const {
    if (isNull()) return {};
    return Image(std::make_shared<CropNode>(*this, r));
}

Image Image::transformed(const Affine& t) const {
    if (isNull()) return {};
    // The identity returns the same image, and a matrix without an inverse gives a null image.
    if (t.isIdentity()) return *this;
    const auto inverse = t.inverted();
    if (!inverse) return {};
    return Image(std::make_shared<TransformNode>(*this, t, *inverse));
}

Image Image::settingAlphaOne(const Rect& r) const {
    if (isNull()) return {};
    return Image(std::make_shared<AlphaOneNode>(*this, r));
}

Image Image::constantColor(Color c) {
    // Alpha is clamped to [0, 1], and the colour is converted from sRGB to linear and then
    // premultiplied.
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    return Image(std::make_shared<ConstantNode>(
        Color{srgbToLinear(c.r) * a, srgbToLinear(c.g) * a, srgbToLinear(c.b) * a, a}));
}

Image Image::fromBitmap(std::shared_ptr<const Bitmap> bitmap) {
    // A missing or empty input gives a null image, whose extent is null.
    if (!bitmap || bitmap->isEmpty()) return {};
    return Image(std::make_shared<BitmapNode>(std::move(bitmap)));
}

Image Image::fromPixels(std::shared_ptr<const PixelBuffer> buffer) {
    if (!buffer || buffer->rect().isEmpty()) return {};
    return Image(std::make_shared<PixelsNode>(std::move(buffer)));
}

PixelBuffer RenderScope::renderToBuffer(const Image& image, const IRect& r) {
    PixelBuffer buffer(r);
    render(image, buffer.view());
    return buffer;
}

void RenderScope::render(const Image& image, const PixelView& dst) {
    if (dst.rect.isEmpty()) return;
    if (image.isNull()) {
        dst.clear();
        return;
    }
    // Nodes are only asked for pixels that their extent touches.
    const IRect inside = dst.rect.intersect(image.extent().roundOut());
    if (inside.isEmpty()) {
        dst.clear();
        return;
    }
    if (inside == dst.rect) {
        image.node()->render(dst, *this);
        return;
    }
    dst.clearOutside(inside);
    image.node()->render(dst.sub(inside), *this);
}

bool RenderScope::renderBytes(const Image& image, const ByteView& dst) {
    if (image.isNull() || dst.rect.isEmpty()) return false;
    // Bytes are written only when the extent covers all of dst; false leaves the caller to render
    // floats and encode them, as Context's renderInto does.
    if (!image.extent().roundOut().contains(dst.rect)) return false;
    return image.node()->renderBytes(dst, *this);
}

namespace detail {

std::shared_ptr<const Bitmap> bitmapSource(const Image& image, bool* clamped) {
    *clamped = false;
    // A bitmap wrapped directly in a clamp is returned with clamped set; any other node that is
    // not a bare bitmap yields null.
    if (const auto* c = dynamic_cast<const ClampNode*>(image.node().get())) {
        auto bitmap = c->input().backingBitmap();
        *clamped = bitmap != nullptr;
        return bitmap;
    }
    return image.backingBitmap();
}

Image mapPixels(const Image& input, std::function<void(float*, int)> fn, bool keepsAlpha) {
    if (input.isNull()) return {};
    return Image(std::make_shared<MapNode>(input, std::move(fn), keepsAlpha));
}

Image mapStraightPixels(const Image& input, std::function<void(float*, int)> fn, bool keepsAlpha) {
    return mapPixels(input, [fn = std::move(fn)](float* p, int n) {
        for (float* q = p; q < p + n * 4; q += 4) {
            // Converts to straight colour: zero or negative alpha becomes transparent black and
            // alpha 1 is left as it is, so (0.25, 0.25, 0.25, 0.5) becomes (0.5, 0.5, 0.5, 0.5).
            if (q[3] <= 0) {
                q[0] = q[1] = q[2] = q[3] = 0;
            } else if (q[3] != 1.0f) {
                const float inv = 1.0f / q[3];
                q[0] *= inv, q[1] *= inv, q[2] *= inv;
            }
        }
        fn(p, n);
        // Premultiplies again by whatever alpha fn left, which may differ from the input's alpha.
        for (float* q = p; q < p + n * 4; q += 4)
            if (q[3] != 1.0f) q[0] *= q[3], q[1] *= q[3], q[2] *= q[3];
    }, keepsAlpha);
}

}  // namespace detail
}  // namespace imaging
