#include "YuvConversion.h"

#include <bit>
#include <cstring>

#include "imaging/Multiversion.h"

namespace media {

namespace {

// BT.709 in 16-bit fixed point, scaled to the limited range (219 steps of luma, 224 of chroma)
// from 8-bit full-range RGB. Each chroma row sums to 0, so grey has exactly 128.
constexpr int kShift = 16;
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
constexpr int kUr = -6596, kUg = -22189, kUb = 28785;
constexpr int kVr = 28785, kVg = -26145, kVb = -2640;

// Pixels are read as whole 32-bit words, which vectorise where byte-wise reads of interleaved
// channels do not.
inline std::uint32_t pixelAt(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline int red(std::uint32_t p) { return int(p & 0xff); }
inline int green(std::uint32_t p) { return int((p >> 8) & 0xff); }
inline int blue(std::uint32_t p) { return int((p >> 16) & 0xff); }

inline std::uint8_t luma(std::uint32_t p) {
    return std::uint8_t((kYr * red(p) + kYg * green(p) + kYb * blue(p) + (16 << kShift) +
                         (1 << (kShift - 1))) >>
                        kShift);
}

// Two rows of pixels into two rows of luma and one of each chroma.
QV_CLONES_X86_64_V3 void convertRowPair(const std::uint8_t* __restrict top,
                                        const std::uint8_t* __restrict bottom, int width,
                                        std::uint8_t* __restrict yTop,
                                        std::uint8_t* __restrict yBottom,
                                        std::uint8_t* __restrict u, std::uint8_t* __restrict v) {
    static_assert(std::endian::native == std::endian::little);
    for (int x = 0; x < width; ++x) {
        yTop[x] = luma(pixelAt(top + 4 * x));
        yBottom[x] = luma(pixelAt(bottom + 4 * x));
    }
    // Sums of four pixels: the shift takes the mean's 4 as well.
    constexpr int shift = kShift + 2;
    constexpr int offset = (128 << shift) + (1 << (shift - 1));
    for (int c = 0; c < width / 2; ++c) {
        const std::uint32_t a = pixelAt(top + 8 * c), b = pixelAt(top + 8 * c + 4),
                            d = pixelAt(bottom + 8 * c), e = pixelAt(bottom + 8 * c + 4);
        const int r = red(a) + red(b) + red(d) + red(e);
        const int g = green(a) + green(b) + green(d) + green(e);
        const int bl = blue(a) + blue(b) + blue(d) + blue(e);
        u[c] = std::uint8_t((kUr * r + kUg * g + kUb * bl + offset) >> shift);
        v[c] = std::uint8_t((kVr * r + kVg * g + kVb * bl + offset) >> shift);
    }
}

}  // namespace

void rgbaToYuv420Bt709(const std::uint8_t* rgba, int rgbaStride, int width, int height,
                       const Yuv420Planes& out) {
    for (int y = 0; y + 1 < height; y += 2) {
        const std::uint8_t* top = rgba + std::ptrdiff_t(y) * rgbaStride;
        convertRowPair(top, top + rgbaStride, width, out.y + std::ptrdiff_t(y) * out.yStride,
                       out.y + std::ptrdiff_t(y + 1) * out.yStride,
                       out.u + std::ptrdiff_t(y / 2) * out.uStride,
                       out.v + std::ptrdiff_t(y / 2) * out.vStride);
    }
}

}  // namespace media
