#include "imaging/Pixels.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace imaging {

namespace {

constexpr int kEncodeSteps = kSrgbEncodeSteps;

struct Tables {
    std::array<float, 256> decode{};
    std::array<std::uint8_t, kEncodeSteps + 1> encode{};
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
