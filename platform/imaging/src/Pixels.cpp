#include "imaging/Pixels.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "imaging/Multiversion.h"

#if QV_HAS_TARGET_X86_64_V4
#include <immintrin.h>
#endif

namespace imaging {

namespace {

constexpr int kEncodeSteps = kSrgbEncodeSteps;

struct Tables {
    std::array<float, 256> decode{};
    // Three bytes past the last step: the wide encoder reads four bytes at each step it looks up.
    std::array<std::uint8_t, kEncodeSteps + 4> encode{};
    Tables() {
        for (int i = 0; i < 256; ++i) decode[i] = srgbToLinear(float(i) / 255.0f);
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const float v = linearToSrgb(float(i) / kEncodeSteps);
            encode[i] = std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

float srgbToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float v) {
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

float srgbToLinear(std::uint8_t code) { return tables().decode[code]; }

const float* srgbDecodeTable() { return tables().decode.data(); }

const std::uint8_t* srgbEncodeTable() { return tables().encode.data(); }

std::uint8_t linearToSrgb8(float v) {
    // NaN and negatives go to 0; the comparison is written so that NaN fails it.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return tables().encode[int(v * kEncodeSteps + 0.5f)];
}

namespace {

std::atomic<bool> wideRowsAllowed{true};

bool wideRows() {
    return qvHasX86_64_V4() && wideRowsAllowed.load(std::memory_order_relaxed);
}

[[gnu::always_inline]] inline void decodePixel(const float* lut, const std::uint8_t* s, float* d) {
    const std::uint8_t a = s[3];
    if (a == 255) {
        d[0] = lut[s[0]];
        d[1] = lut[s[1]];
        d[2] = lut[s[2]];
        d[3] = 1.0f;
    } else if (a == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
    } else {
        // Premultiplied sRGB codes: decode the straight colour, premultiply in linear.
        const float af = a / 255.0f;
        for (int c = 0; c < 3; ++c) d[c] = srgbToLinear(std::min(1.0f, s[c] / 255.0f / af)) * af;
        d[3] = af;
    }
}

[[gnu::always_inline]] inline void encodePixel(const std::uint8_t* table, const float* s,
                                               std::uint8_t* d) {
    const float a = s[3] > 0.0f ? (s[3] < 1.0f ? s[3] : 1.0f) : 0.0f;
    if (a == 1.0f) {
        d[0] = encodeWithTable(table, s[0]);
        d[1] = encodeWithTable(table, s[1]);
        d[2] = encodeWithTable(table, s[2]);
        d[3] = 255;
        return;
    }
    // Premultiplied 8-bit: the straight colour encoded, then scaled by the coverage.
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    const float a8 = float(int(a * 255.0f + 0.5f));
    const float k = a8 * (1.0f / 255.0f);
    d[0] = std::uint8_t(encodeWithTable(table, s[0] * inv) * k + 0.5f);
    d[1] = std::uint8_t(encodeWithTable(table, s[1] * inv) * k + 0.5f);
    d[2] = std::uint8_t(encodeWithTable(table, s[2] * inv) * k + 0.5f);
    d[3] = std::uint8_t(a8);
}

#if QV_HAS_TARGET_X86_64_V4
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector, which it then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Four pixels at a time; a group with any pixel not opaque goes through the pixel path.
QV_TARGET_X86_64_V4 void encodeRowWide(const std::uint8_t* table, const float* s, std::uint8_t* d,
                                       int n) {
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 steps = _mm512_set1_ps(float(kSrgbEncodeSteps)), half = _mm512_set1_ps(0.5f);
    const __m512i opaque = _mm512_set1_epi32(255);
    int i = 0;
    for (; i + 4 <= n; i += 4, s += 16, d += 16) {
        const __m512 v = _mm512_loadu_ps(s);
        if (_mm512_mask_cmp_ps_mask(0x8888, v, one, _CMP_GE_OQ) != 0x8888) {
            for (int k = 0; k < 4; ++k) encodePixel(table, s + 4 * k, d + 4 * k);
            continue;
        }
        // As encodeWithTable: NaN and negatives to 0 (max answers its second operand for NaN).
        const __m512 c = _mm512_min_ps(_mm512_max_ps(v, zero), one);
        const __m512i step = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(c, steps), half));
        __m512i codes = _mm512_i32gather_epi32(step, table, 1);
        codes = _mm512_mask_mov_epi32(_mm512_and_si512(codes, opaque), 0x8888, opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm512_cvtepi32_epi8(codes));
    }
    for (; i < n; ++i, s += 4, d += 4) encodePixel(table, s, d);
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void decodeSrgbRow(const std::uint8_t* src, float* dst, int pixels) {
    // Sixteen-lane gathers from the table are slower than these loads on some processors.
    const float* lut = srgbDecodeTable();
    for (int i = 0; i < pixels; ++i, src += 4, dst += 4) decodePixel(lut, src, dst);
}

void encodeSrgbRow(const float* src, std::uint8_t* dst, int pixels) {
    const std::uint8_t* table = srgbEncodeTable();
#if QV_HAS_TARGET_X86_64_V4
    if (wideRows()) return encodeRowWide(table, src, dst, pixels);
#endif
    for (int i = 0; i < pixels; ++i, src += 4, dst += 4) encodePixel(table, src, dst);
}

void allowWideSrgbRows(bool allowed) {
    wideRowsAllowed.store(allowed, std::memory_order_relaxed);
}

namespace {

// Whether every opaque code decodes to a value that encodes back to the same code.
bool opaqueRoundTripHolds() {
    static const bool holds = [] {
        const float* lut = srgbDecodeTable();
        const std::uint8_t* table = srgbEncodeTable();
        for (int c = 0; c < 256; ++c)
            if (encodeWithTable(table, lut[c]) != c) return false;
        return true;
    }();
    return holds;
}

}  // namespace

void copySrgbRowThroughFloat(const std::uint8_t* src, std::uint8_t* dst, int pixels) {
    const float* lut = srgbDecodeTable();
    const std::uint8_t* table = srgbEncodeTable();
    const auto convert = [&](int i) {
        float p[4];
        decodePixel(lut, src + std::size_t(i) * 4, p);
        encodePixel(table, p, dst + std::size_t(i) * 4);
    };
    if (!opaqueRoundTripHolds()) {
        for (int i = 0; i < pixels; ++i) convert(i);
        return;
    }
    std::memcpy(dst, src, std::size_t(pixels) * 4);
    // Frames are opaque almost everywhere: eight alphas are looked at together.
    constexpr std::uint64_t kAlphas = 0xff000000ff000000ull;
    int i = 0;
    for (; i + 8 <= pixels; i += 8) {
        std::uint64_t w[4];
        std::memcpy(w, src + std::size_t(i) * 4, sizeof w);
        if ((w[0] & w[1] & w[2] & w[3] & kAlphas) == kAlphas) continue;
        for (int k = i; k < i + 8; ++k)
            if (src[std::size_t(k) * 4 + 3] != 255) convert(k);
    }
    for (; i < pixels; ++i)
        if (src[std::size_t(i) * 4 + 3] != 255) convert(i);
}

void PixelView::fill(Color c) const {
    for (int y = rect.y; y < rect.maxY(); ++y) {
        float* p = at(rect.x, y);
        for (int i = 0; i < rect.width; ++i, p += 4) {
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
}

void PixelView::clearOutside(const IRect& keep) const {
    const IRect k = rect.intersect(keep);
    if (k.isEmpty()) {
        clear();
        return;
    }
    for (int y = rect.y; y < rect.maxY(); ++y) {
        if (y < k.y || y >= k.maxY()) {
            std::memset(at(rect.x, y), 0, sizeof(float) * 4 * rect.width);
            continue;
        }
        if (k.x > rect.x) std::memset(at(rect.x, y), 0, sizeof(float) * 4 * (k.x - rect.x));
        if (k.maxX() < rect.maxX())
            std::memset(at(k.maxX(), y), 0, sizeof(float) * 4 * (rect.maxX() - k.maxX()));
    }
}

namespace {

// Freed pixel memory is kept for the next buffer of a similar size: every frame allocates the same
// few large buffers, and fresh pages cost more than the work done in them.
class BlockPool {
public:
    float* take(std::size_t bytes, std::size_t* capacity) {
        {
            std::lock_guard lock(mutex_);
            // The newest fitting block: it is the likeliest to be warm in the cache.
            for (auto it = free_.rbegin(); it != free_.rend(); ++it)
                if (it->bytes >= bytes && it->bytes <= 2 * bytes) {
                    float* p = it->data;
                    *capacity = it->bytes;
                    pooled_ -= it->bytes;
                    free_.erase(std::next(it).base());
                    return p;
                }
        }
        *capacity = sizeClass(bytes);
        auto* p = static_cast<float*>(std::aligned_alloc(64, *capacity));
        if (!p) throw std::bad_alloc();
        return p;
    }
    void give(float* p, std::size_t bytes) {
        std::vector<float*> evicted;
        {
            std::lock_guard lock(mutex_);
            if (bytes > kMaxPooledBytes) {
                evicted.push_back(p);
            } else {
                // The oldest blocks make room: sizes in use change when the filter does.
                while (pooled_ + bytes > kMaxPooledBytes && !free_.empty()) {
                    evicted.push_back(free_.front().data);
                    pooled_ -= free_.front().bytes;
                    free_.erase(free_.begin());
                }
                pooled_ += bytes;
                free_.push_back({p, bytes});
            }
        }
        for (float* e : evicted) std::free(e);
    }

private:
    // Rounded up to a sixteenth of the power of two above: the sizes of a frame's buffers drift
    // with what it shows (a face moving, a region growing), and blocks of exact sizes would pile
    // up unused beside the slightly larger ones each new frame asks for.
    static std::size_t sizeClass(std::size_t bytes) {
        std::size_t step = 64;
        while (step * 8 <= bytes) step *= 2;
        return (bytes + step - 1) / step * step;
    }

    static constexpr std::size_t kMaxPooledBytes = std::size_t(384) << 20;
    struct Block {
        float* data;
        std::size_t bytes;
    };
    std::mutex mutex_;
    std::vector<Block> free_;  // oldest first
    std::size_t pooled_ = 0;
};

BlockPool& pool() {
    static BlockPool* p = new BlockPool;  // never destroyed: buffers may outlive static teardown
    return *p;
}

}  // namespace

struct PixelBuffer::Storage {
    float* data = nullptr;
    std::size_t bytes = 0;
    ~Storage() {
        if (data) pool().give(data, bytes);
    }
};

PixelBuffer::PixelBuffer() = default;
PixelBuffer::~PixelBuffer() = default;
PixelBuffer::PixelBuffer(PixelBuffer&&) noexcept = default;
PixelBuffer& PixelBuffer::operator=(PixelBuffer&&) noexcept = default;

PixelBuffer::PixelBuffer(const IRect& rect) {
    const std::ptrdiff_t stride = (std::ptrdiff_t(std::max(rect.width, 0)) * 4 + 15) & ~15;
    const std::size_t bytes = std::size_t(stride) * std::max(rect.height, 0) * sizeof(float);
    storage_ = std::make_unique<Storage>();
    if (bytes > 0) storage_->data = pool().take(bytes, &storage_->bytes);
    view_ = {storage_->data, stride, rect};
}

}  // namespace imaging
