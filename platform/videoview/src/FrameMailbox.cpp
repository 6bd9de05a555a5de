/*
 * Holds one frame under a mutex, with a sequence number bumped at each present(). A reader keeps
 * the last sequence it drew and gets the frame only when that sequence has changed.
 */
#include "videoview/FrameMailbox.h"

#include "videoview/VideoSurface.h"

namespace videoview {

void FrameMailbox::present(const media::VideoFrame& frame) {
    media::VideoFrame previous;
    {
        std::lock_guard lock(mutex_);
        // A frame still untaken when the next one arrives counts as replaced.
        if (!taken_) ++counts_.replaced;
        previous = std::move(frame_);
        frame_ = frame;
        ++sequence_;
        taken_ = false;
        ++counts_.presented;
        if (surface_) surface_->frameArrived();
    }
    // The replaced frame goes back to the player's pool outside the lock.
}

media::VideoFrame FrameMailbox::takeIfNewer(std::uint64_t& sequence) {
    std::lock_guard lock(mutex_);
    // With no image, or no newer frame, the result is empty. Each frame counts as taken at most
    // once.
    if (!frame_.image || sequence_ == sequence) return {};
    sequence = sequence_;
    if (!taken_) {
        taken_ = true;
        ++counts_.taken;
    }
    return frame_;
}

media::VideoFrame FrameMailbox::latest() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

FrameMailbox::Counts FrameMailbox::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

void FrameMailbox::setSurface(VideoSurface* surface) {
    std::lock_guard lock(mutex_);
    surface_ = surface;
}

}  // namespace videoview
