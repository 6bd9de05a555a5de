// 8-bit RGBA bitmaps: how frames enter and leave the image graph. Rows run top-down, as in files
// and video frames; the flip to the graph's y-up space happens only where bitmaps are read or written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace imaging {

struct Bitmap {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    // sRGB-encoded RGBA, alpha premultiplied (opaque frames are unaffected).
    std::vector<std::uint8_t> pixels;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), bytesPerRow(w * 4), pixels(std::size_t(w) * h * 4) {}

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * bytesPerRow; }
    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * bytesPerRow; }
    // Pixel at column x of top-down row y.
    const std::uint8_t* at(int x, int y) const { return row(y) + x * 4; }
    std::uint8_t* at(int x, int y) { return row(y) + x * 4; }
};

}  // namespace imaging
