// Decodes the first video track of an asset into 8-bit RGBA top-down bitmaps, upright when asked,
// in presentation order, with times relative to the track's first sample.
#pragma once

#include <memory>
#include <string>

#include "BitmapPool.h"
#include "FFmpeg.h"
#include "media/Asset.h"
#include "media/Result.h"

namespace media {

struct DecodedFrame {
    std::shared_ptr<imaging::Bitmap> bitmap;
    Time time;      // presentation time, the track's start at zero
    Time duration;  // until the next frame (the last: its own packet duration)
};

class VideoFrameReader {
  public:
    enum class Status { frame, end, failed };

    // threads = 0: FFmpeg picks the decoder's thread count.
    static Result<std::unique_ptr<VideoFrameReader>> open(const Asset& asset, bool upright,
                                                          int threads = 0);
    ~VideoFrameReader();

    // The next frame returned is the one showing at `time` (the first frame for earlier times).
    std::optional<Error> seek(Time time);
    Status next(DecodedFrame& frame, Error& error);

    Size outputSize() const { return {pool_->width(), pool_->height()}; }
    const AssetTrack& track() const { return track_; }

  private:
    VideoFrameReader() = default;
    // Next raw frame in decoder output order, which is presentation order.
    Status decodeRaw(AVFrame* out, Error& error);
    std::optional<Error> convert(const AVFrame* raw, imaging::Bitmap& out);
    Time frameTime(const AVFrame* raw) const;

    std::string name_;
    AssetTrack track_;
    ff::InputPtr input_;
    ff::CodecPtr decoder_;
    AVStream* stream_ = nullptr;
    ff::PacketPtr packet_;
    ff::FramePtr held_;  // decoded, not returned yet
    bool hasHeld_ = false;
    ff::FramePtr lookahead_;  // the frame after `held_`, which tells its duration
    bool hasLookahead_ = false;
    bool flushing_ = false;
    bool ended_ = false;
    Time seekTarget_ = Time::invalid();
    std::int64_t startTicks_ = 0;
    int rotation_ = 0;
    ff::SwsPtr sws_;
    int swsWidth_ = 0, swsHeight_ = 0, swsFormat_ = -1;
    std::shared_ptr<BitmapPool> pool_;
    std::unique_ptr<imaging::Bitmap> unrotated_;
};

// Copies `src` into `dst` turned clockwise by a quarter-turn multiple.
void rotateBitmap(const imaging::Bitmap& src, imaging::Bitmap& dst, int clockwiseDegrees);

}  // namespace media
