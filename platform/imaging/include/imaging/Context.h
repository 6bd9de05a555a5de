// Renders images into bitmaps on all cores. One context may serve several threads at once.
#pragma once

#include <memory>
#include <optional>

#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace imaging {

class ThreadPool;

class Context {
public:
    // threads = 0: one per core.
    explicit Context(int threads = 0);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The rectangle r of the image as an 8-bit bitmap (top-down rows). Fails (nothing) for an
    // empty, unbounded or too large rectangle (more than 64 Mi pixels).
    std::optional<Bitmap> render(const Image& image, const Rect& r);
    // The same into caller-owned RGBA memory of r's integral size.
    bool render(const Image& image, const IRect& r, std::uint8_t* rgba, int bytesPerRow);
    // The same, rendered in bands of `bandRows` rows to bound the working memory; nodes keep
    // what the bands share for the length of the call, so the pixels are those of one render.
    bool render(const Image& image, const IRect& r, std::uint8_t* rgba, int bytesPerRow,
                int bandRows);
    // Working-format pixels, for tests and for stages that stay in float.
    PixelBuffer renderFloat(const Image& image, const IRect& r);

    int threadCount() const;

private:
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace imaging
