// Working-format pixel buffers: premultiplied RGBA, 32-bit float, linear light. Rows are stored
// bottom-up so that row(y) takes the graph's own y-up coordinate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/Geometry.h"

namespace imaging {

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
};

// A window onto float RGBA pixels covering `rect` (absolute pixel coordinates, y up).
struct PixelView {
    float* data = nullptr;
    std::ptrdiff_t stride = 0;  // floats per row
    IRect rect;

    float* row(int y) const { return data + (y - rect.y) * stride - std::ptrdiff_t(rect.x) * 4; }
    float* at(int x, int y) const { return row(y) + std::ptrdiff_t(x) * 4; }
    // A view of a sub-rectangle (must lie inside rect).
    PixelView sub(const IRect& r) const { return {at(r.x, r.y), stride, r}; }
    void fill(Color c) const;
    void clear() const { fill({}); }
    void clearOutside(const IRect& keep) const;  // zero every pixel of rect not in keep
};

// A window onto 8-bit premultiplied sRGB RGBA pixels covering `rect`, rows top-down as bitmaps
// store them: `data` is the first pixel of rect's top row (the largest y).
struct ByteView {
    std::uint8_t* data = nullptr;
    std::ptrdiff_t bytesPerRow = 0;
    IRect rect;

    std::uint8_t* at(int x, int y) const {
        return data + (rect.maxY() - 1 - y) * bytesPerRow + std::ptrdiff_t(x - rect.x) * 4;
    }
};

// Owning buffer; 64-byte aligned rows.
class PixelBuffer {
public:
    PixelBuffer();
    explicit PixelBuffer(const IRect& rect);
    ~PixelBuffer();
    PixelBuffer(PixelBuffer&&) noexcept;
    PixelBuffer& operator=(PixelBuffer&&) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    const PixelView& view() const { return view_; }
    const IRect& rect() const { return view_.rect; }
    float* at(int x, int y) const { return view_.at(x, y); }

private:
    struct Storage;
    std::unique_ptr<Storage> storage_;
    PixelView view_;
};

// sRGB transfer: 8-bit code to linear through a table, linear to 8-bit through a finer table.
float srgbToLinear(std::uint8_t code);
std::uint8_t linearToSrgb8(float linear);
// The tables themselves, for loops that convert whole rows.
const float* srgbDecodeTable();         // 256 entries
const std::uint8_t* srgbEncodeTable();  // kSrgbEncodeSteps + 1 entries, index = linear * steps
inline constexpr int kSrgbEncodeSteps = 65535;
// Branch-free, so that noisy pictures cost no more than smooth ones; NaN encodes as 0.
inline std::uint8_t encodeWithTable(const std::uint8_t* table, float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return table[int(c * kSrgbEncodeSteps + 0.5f)];
}
// Rows of 8-bit premultiplied sRGB RGBA to linear premultiplied float pixels and back, the same
// bits as the tables above give pixel by pixel. Opaque runs are encoded sixteen lanes at a time
// where the processor has AVX-512 and allowWideSrgbRows has not turned that off (tests compare).
void decodeSrgbRow(const std::uint8_t* src, float* dst, int pixels);
void encodeSrgbRow(const float* src, std::uint8_t* dst, int pixels);
void allowWideSrgbRows(bool allowed);
// The bytes that decoding a row of 8-bit pixels and encoding it again give, copied where that
// round trip keeps them (opaque pixels, when the tables allow it) and converted elsewhere.
void copySrgbRowThroughFloat(const std::uint8_t* src, std::uint8_t* dst, int pixels);
float srgbToLinear(float encoded);  // exact curve, for colours given as sRGB components
float linearToSrgb(float linear);

}  // namespace imaging
