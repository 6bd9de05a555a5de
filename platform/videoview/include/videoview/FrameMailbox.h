// The player's video output for the screen: one slot holding the latest frame. The player's
// thread replaces it (a frame the screen has not taken yet is dropped, as playback may) and asks
// the attached surface for a repaint; the render thread takes the frame. Shared by the player and
// the surface, so neither ever reaches the other once it is gone.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/Player.h"

namespace videoview {

class VideoSurface;

class FrameMailbox : public media::VideoOutput {
  public:
    struct Counts {
        std::int64_t presented = 0;  // frames the player handed over
        std::int64_t taken = 0;      // frames the surface took to draw
        std::int64_t replaced = 0;   // frames replaced before the surface took them
    };

    void present(const media::VideoFrame& frame) override;

    // The newest frame when it is newer than `sequence` (then `sequence` is advanced); else empty.
    media::VideoFrame takeIfNewer(std::uint64_t& sequence);
    // The newest frame, whether or not it was taken (empty before the first one).
    media::VideoFrame latest() const;
    Counts counts() const;

  private:
    friend class VideoSurface;
    // The surface told of new frames; nullptr to detach. Main thread.
    void setSurface(VideoSurface* surface);

    mutable std::mutex mutex_;
    media::VideoFrame frame_;
    std::uint64_t sequence_ = 0;
    bool taken_ = true;
    Counts counts_;
    VideoSurface* surface_ = nullptr;
};

}  // namespace videoview
