// Recycles frame bitmaps so that streaming a video allocates a few buffers once, not one per
// frame: memory stays flat however long the video is.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "imaging/Bitmap.h"

namespace media {

// A bitmap whose rows are padded to 64 bytes, with slack after the last row: FFmpeg's vector code
// writes whole blocks and may run past the end of a row of odd width.
inline std::unique_ptr<imaging::Bitmap> makePaddedBitmap(int width, int height) {
    auto b = std::make_unique<imaging::Bitmap>();
    b->width = width;
    b->height = height;
    b->bytesPerRow = (width * 4 + 63) / 64 * 64;
    b->pixels.resize(std::size_t(b->bytesPerRow) * height + 256);
    return b;
}

class BitmapPool : public std::enable_shared_from_this<BitmapPool> {
  public:
    static std::shared_ptr<BitmapPool> make(int width, int height) {
        return std::shared_ptr<BitmapPool>(new BitmapPool(width, height));
    }

    // A bitmap of the pool's size with unspecified contents; it returns to the pool when the last
    // holder lets go, even when that is after the pool's owner is gone.
    std::shared_ptr<imaging::Bitmap> acquire() {
        std::unique_ptr<imaging::Bitmap> bitmap;
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                bitmap = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!bitmap) bitmap = makePaddedBitmap(width_, height_);
        std::weak_ptr<BitmapPool> pool = weak_from_this();
        return std::shared_ptr<imaging::Bitmap>(bitmap.release(), [pool](imaging::Bitmap* b) {
            if (auto p = pool.lock()) {
                std::lock_guard lock(p->mutex_);
                if (p->free_.size() < kMaxFree) {
                    p->free_.emplace_back(b);
                    return;
                }
            }
            delete b;
        });
    }

    int width() const { return width_; }
    int height() const { return height_; }

  private:
    BitmapPool(int width, int height) : width_(width), height_(height) {}
    static constexpr std::size_t kMaxFree = 16;

    int width_;
    int height_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<imaging::Bitmap>> free_;
};

}  // namespace media
