#include "imaging/Context.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "NodeKit.h"
#include "imaging/ThreadPool.h"

namespace imaging {

namespace {

class PoolScope final : public RenderScope {
public:
    explicit PoolScope(ThreadPool& pool, IRect whole = {}) : pool_(pool), whole_(whole) {}
    void parallelFor(int begin, int end, const std::function<void(int, int)>& fn) override {
        pool_.parallelFor(begin, end, fn);
    }
    IRect wholeRect() const override { return whole_; }
    std::shared_ptr<const void> kept(
        const void* key, const std::function<std::shared_ptr<const void>()>& make) override {
        if (whole_.isEmpty()) return make();
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(mutex_);
            auto& e = kept_[key];
            if (!e) e = std::make_shared<Entry>();
            entry = e;
        }
        // Concurrent renders of a node happen only inside a parallel loop, where the maker's own
        // loops run inline: a thread waiting here never holds work the maker needs.
        std::call_once(entry->once, [&] { entry->value = make(); });
        return entry->value;
    }

private:
    struct Entry {
        std::once_flag once;
        std::shared_ptr<const void> value;
    };
    ThreadPool& pool_;
    IRect whole_;
    std::mutex mutex_;
    std::unordered_map<const void*, std::shared_ptr<Entry>> kept_;
};

// Rectangles larger than this are refused rather than allocated (about 1 GiB of float pixels).
constexpr long long kMaxRenderPixels = 64LL * 1024 * 1024;

}  // namespace

Context::Context(int threads) : pool_(std::make_unique<ThreadPool>(threads)) {}
Context::~Context() = default;

int Context::threadCount() const { return pool_->size(); }

PixelBuffer Context::renderFloat(const Image& image, const IRect& r) {
    PoolScope scope(*pool_);
    return scope.renderToBuffer(image, r);
}

namespace {

// r of the image into rgba, whose first row is r's top row.
void renderInto(PoolScope& scope, const Image& image, const IRect& r, std::uint8_t* rgba,
                int bytesPerRow) {
    if (scope.renderBytes(image, {rgba, bytesPerRow, r})) return;
    const PixelBuffer buffer = scope.renderToBuffer(image, r);
    // Bitmaps run top-down: the graph's top row (largest y) is the bitmap's first row.
    detail::forEachRow(scope, r, [&](int y) {
        encodeSrgbRow(buffer.at(r.x, y), rgba + std::size_t(r.maxY() - 1 - y) * bytesPerRow,
                      r.width);
    });
}

}  // namespace

bool Context::render(const Image& image, const IRect& r, std::uint8_t* rgba, int bytesPerRow) {
    return render(image, r, rgba, bytesPerRow, r.height);
}

bool Context::render(const Image& image, const IRect& r, std::uint8_t* rgba, int bytesPerRow,
                     int bandRows) {
    if (r.isEmpty() || r.area() > kMaxRenderPixels || !rgba || bytesPerRow < r.width * 4)
        return false;
    const int bands = std::max(1, (r.height + std::max(1, bandRows) - 1) / std::max(1, bandRows));
    PoolScope scope(*pool_, bands > 1 ? r : IRect{});
    for (int b = 0; b < bands; ++b) {
        // Even bands: the last one is not left with a sliver.
        const int y0 = r.y + int(std::int64_t(r.height) * b / bands);
        const int y1 = r.y + int(std::int64_t(r.height) * (b + 1) / bands);
        // The image's rows run bottom-up, the bitmap's top-down.
        renderInto(scope, image, {r.x, y0, r.width, y1 - y0},
                   rgba + std::size_t(r.maxY() - y1) * bytesPerRow, bytesPerRow);
    }
    return true;
}

std::optional<Bitmap> Context::render(const Image& image, const Rect& r) {
    if (r.isEmpty() || r.isInfinite()) return std::nullopt;
    const IRect ir = r.integral().roundOut();
    // Checked before allocating: a huge rectangle would overflow the row size or fail to allocate.
    if (ir.isEmpty() || ir.area() > kMaxRenderPixels) return std::nullopt;
    Bitmap bitmap(ir.width, ir.height);
    if (!render(image, ir, bitmap.pixels.data(), bitmap.bytesPerRow)) return std::nullopt;
    return bitmap;
}

}  // namespace imaging
