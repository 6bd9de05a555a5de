/*
 * Produces still images from a video asset: each request opens a fresh frame reader, seeks near
 * the requested time and returns the first frame it decodes. Synchronous and asynchronous requests
 * share one State through a shared_ptr, so background threads keep the asset and upright flag
 * alive. Each asynchronous batch runs on its own thread, which the destructor joins; the tolerance
 * setters have no effect.
 */
#include "media/ImageGenerator.h"

#include <atomic>

#include "VideoFrameReader.h"

namespace media {

struct ImageGenerator::State {
    std::shared_ptr<const Asset> asset;
    // Atomic because worker threads read it while the setter may write it from another thread.
    std::atomic<bool> upright{false};

    Result<Image> copy(Time time, Time* actual) const {
        if (!asset) return Error{"There is no video to take a frame from."};
        if (!time.isValid()) return Error{"The requested time is not valid."};
        // Each call opens its own reader, so concurrent requests share no decoder.
        auto reader = VideoFrameReader::open(*asset, upright, /*threads=*/0);
        if (!reader) return reader.error();
        // At time zero or earlier no seek is made and the file's first frame is returned.
        if (time > Time::zero()) {
            const Time duration = reader.value()->track().duration;
            if (duration > Time::zero() && time >= duration)
                return Error{"The requested time " + std::to_string(time.toSeconds()) +
                             " s is past the end of the video (" +
                             std::to_string(duration.toSeconds()) + " s)."};
            if (auto e = reader.value()->seek(time)) return *e;
        }
        DecodedFrame frame;
        Error error;
        // Only the first frame after the seek is used, and its time, which can differ from the
        // request, goes to actual.
        switch (reader.value()->next(frame, error)) {
            case VideoFrameReader::Status::frame:
                if (actual) *actual = frame.time;
                return Image(std::move(frame.bitmap));
            case VideoFrameReader::Status::end:
                return Error{"The video has no frame at " + std::to_string(time.toSeconds()) +
                             " s."};
            case VideoFrameReader::Status::failed:
            default:
                return error;
        }
    }
};

ImageGenerator::ImageGenerator(std::shared_ptr<const Asset> asset)
    : state_(std::make_shared<State>()) {
    state_->asset = std::move(asset);
}

ImageGenerator::~ImageGenerator() {
    std::lock_guard lock(threadsMutex_);
    for (auto& t : threads_) {
        // When the destructor runs on one of these threads, as from a completion, joining itself
        // would throw, so that thread is detached instead.
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
}

void ImageGenerator::setAppliesPreferredTrackTransform(bool applies) {
    state_->upright = applies;
}
void ImageGenerator::setRequestedTimeToleranceBefore(Time) {}
void ImageGenerator::setRequestedTimeToleranceAfter(Time) {}

Result<ImageGenerator::Image> ImageGenerator::copyImage(Time time, Time* actualTime) {
    return state_->copy(time, actualTime);
}

void ImageGenerator::generateImagesAsynchronously(std::vector<Time> times, Completion completion) {
    std::lock_guard lock(threadsMutex_);
    // A new thread per call runs the completion once per time, in order; actual stays invalid when
    // no frame was found.
    threads_.emplace_back(
        [state = state_, times = std::move(times), completion = std::move(completion)] {
            for (const Time& t : times) {
                Time actual = Time::invalid();
                Result<Image> image = state->copy(t, &actual);
                if (completion) completion(t, std::move(image), actual);
            }
        });
}

}  // namespace media
