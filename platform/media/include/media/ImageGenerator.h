// Single frames of an asset's first video track, as 8-bit RGBA top-down bitmaps.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/Bitmap.h"
#include "media/Asset.h"
#include "media/Result.h"
#include "media/Time.h"

namespace media {

class ImageGenerator {
  public:
    explicit ImageGenerator(std::shared_ptr<const Asset> asset);
    // Waits for asynchronous requests still running (unless called from one's completion).
    ~ImageGenerator();
    ImageGenerator(const ImageGenerator&) = delete;
    ImageGenerator& operator=(const ImageGenerator&) = delete;

    // Off by default: frames come as stored. On: turned upright by the track's rotation.
    void setAppliesPreferredTrackTransform(bool applies);
    // The frame returned is always the one showing at the requested time (tolerances only widen
    // what a caller accepts; this generator never trades exactness for speed).
    void setRequestedTimeToleranceBefore(Time tolerance);
    void setRequestedTimeToleranceAfter(Time tolerance);

    using Image = std::shared_ptr<const imaging::Bitmap>;
    // The frame showing at `time`: the last frame that starts at or before it (time zero gives
    // the first frame). Blocks the caller while decoding.
    Result<Image> copyImage(Time time, Time* actualTime = nullptr);

    // One completion per requested time, in order, on a media thread.
    using Completion = std::function<void(Time requested, Result<Image> image, Time actual)>;
    void generateImagesAsynchronously(std::vector<Time> times, Completion completion);

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
};

}  // namespace media
