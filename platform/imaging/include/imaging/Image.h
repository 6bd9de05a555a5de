// Images are immutable recipes. Nothing is computed until a Context renders a rectangle of one:
// rendering pulls, and each node asks its inputs for just the rectangle it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Geometry.h"
#include "imaging/Pixels.h"

namespace imaging {

class Image;
class RenderScope;

// One recipe step. Implementations are immutable after construction and safe to render from
// several threads at once.
class Node {
public:
    virtual ~Node() = default;
    virtual Rect extent() const = 0;
    // Fill every pixel of dst.rect. Pixels outside the extent are clear (0, 0, 0, 0).
    virtual void render(const PixelView& dst, RenderScope& scope) const = 0;
    // Pixels known to be opaque (alpha 1) without rendering; empty when unknown. Lets compositing
    // skip what an opaque foreground hides.
    virtual IRect opaqueRect() const { return {}; }
    // The 8-bit pixels of dst.rect, the same bytes as rendering and encoding them give, where the
    // node has a cheaper way to them (a frame that is mostly its source need not pass through
    // float); false, with nothing written, where it has none. Asked only inside the extent.
    virtual bool renderBytes(const ByteView& dst, RenderScope& scope) const {
        (void)dst, (void)scope;
        return false;
    }
};

class Image {
public:
    Image() = default;  // the null image: no recipe
    explicit Image(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

    bool isNull() const { return !node_; }
    explicit operator bool() const { return !isNull(); }
    Rect extent() const;  // null image: Rect::null()
    const std::shared_ptr<const Node>& node() const { return node_; }
    // The same recipe (not pixel equality).
    bool operator==(const Image& o) const { return node_ == o.node_; }

    // Edge pixels repeat without end; the extent becomes infinite.
    Image clampedToExtent() const;
    // Extent = intersection; pixels outside become clear.
    Image cropped(const Rect& r) const;
    // Bilinear resampling; extent = bounding box of the transformed extent.
    Image transformed(const Affine& t) const;
    // Alpha 1 inside r (colour kept, made opaque), clear outside r.
    Image settingAlphaOne(const Rect& r) const;

    // Uniform colour with an infinite extent. Components are sRGB-encoded and unpremultiplied, as
    // colours are given by callers; they are converted to linear premultiplied.
    static Image constantColor(Color srgb);
    // An 8-bit bitmap placed with its bottom-left corner at (0, 0), converted to linear on render.
    static Image fromBitmap(std::shared_ptr<const Bitmap> bitmap);
    // Linear premultiplied float pixels covering buffer->rect() (for tests and internal use).
    static Image fromPixels(std::shared_ptr<const PixelBuffer> buffer);

    // The bitmap this image was made from by fromBitmap, so that readers of 8-bit pixels need not
    // render it again; null for any other image.
    std::shared_ptr<const Bitmap> backingBitmap() const;

private:
    std::shared_ptr<const Node> node_;
};

// Runs row ranges in parallel and renders inputs; handed to Node::render by the Context.
class RenderScope {
public:
    virtual ~RenderScope() = default;
    // Calls fn(begin, end) over [begin, end) split into chunks on the context's threads; returns
    // when all are done. Nested calls run inline.
    virtual void parallelFor(int begin, int end, const std::function<void(int, int)>& fn) = 0;
    // Renders `image` over r into a new buffer.
    PixelBuffer renderToBuffer(const Image& image, const IRect& r);
    // Renders `image` over dst.rect into dst.
    void render(const Image& image, const PixelView& dst);
    // The image's Node::renderBytes, when dst.rect lies inside its extent.
    bool renderBytes(const Image& image, const ByteView& dst);

    // When this render is one band of several, the rectangle they make up together; empty
    // otherwise. A node whose pixels each read a wide neighbourhood may then compute the part the
    // bands share once, through kept().
    virtual IRect wholeRect() const { return {}; }
    // The value kept under `key` for the rest of the banded render, made by `make` on first use
    // (by one thread; others asking meanwhile wait). Without bands, `make` runs on every call.
    virtual std::shared_ptr<const void> kept(const void* key,
                                             const std::function<std::shared_ptr<const void>()>& make) {
        (void)key;
        return make();
    }
};

}  // namespace imaging
