// Plays one item: decodes ahead, runs the item's composition, presents frames on time to a video
// output and drops the ones that are late. Qt-free: the end-of-item notification reaches the
// application's main thread through the executor the application gives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "imaging/Bitmap.h"
#include "media/Asset.h"
#include "media/Result.h"
#include "media/Time.h"
#include "media/VideoComposition.h"

namespace media {

// Runs a task on the application's main thread, later.
using Executor = std::function<void(std::function<void()>)>;

struct VideoFrame {
    std::shared_ptr<const imaging::Bitmap> image;  // upright RGBA, top-down
    Time presentationTime;
};

// Implemented by the screens. present() is called on a media thread, one frame at a time.
class VideoOutput {
  public:
    virtual ~VideoOutput() = default;
    virtual void present(const VideoFrame& frame) = 0;
};

// A sound device. Without one, the player keeps time with a silent clock.
class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // False when the device cannot play this format; the player then stays silent.
    virtual bool start(int sampleRate, int channelCount) = 0;
    // Interleaved float samples; may block while the device's buffer is full.
    virtual void write(const float* samples, int frameCount) = 0;
    // Drops what is buffered (pause, seek, a new item).
    virtual void stop() = 0;
};

class PlayerItem {
  public:
    static std::shared_ptr<PlayerItem> make(std::shared_ptr<const Asset> asset);

    const std::shared_ptr<const Asset>& asset() const { return asset_; }
    void setVideoComposition(std::shared_ptr<VideoComposition> composition);
    std::shared_ptr<VideoComposition> videoComposition() const;

    // Runs `observer` through the player's executor each time this item plays to its end.
    // Returns a token for removeObserver.
    int addPlayedToEndObserver(std::function<void()> observer);
    void removeObserver(int token);

    // Why the item cannot play, or why its sound stopped (nothing while all is well).
    std::optional<Error> error() const;

    explicit PlayerItem(std::shared_ptr<const Asset> asset);

  private:
    friend class Player;
    std::vector<std::function<void()>> endObservers() const;

    std::shared_ptr<const Asset> asset_;
    mutable std::mutex mutex_;
    std::shared_ptr<VideoComposition> composition_;
    std::vector<std::pair<int, std::function<void()>>> observers_;
    int nextToken_ = 1;
    std::optional<Error> error_;
};

class Player {
  public:
    explicit Player(Executor mainExecutor);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The new item starts paused at time zero (its first frame is presented).
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item);
    std::shared_ptr<PlayerItem> currentItem() const;
    void setVideoOutput(std::shared_ptr<VideoOutput> output);
    void setAudioOutput(std::shared_ptr<AudioOutput> output);

    void play();
    void pause();
    float rate() const;  // 1 while playing, 0 while paused or at the end
    // Presents the frame showing at `time`, playing on from there if playing.
    void seek(Time time);
    Time currentTime() const;
    // While paused: stops decoding ahead and lets the decoders and their frames go, leaving the
    // picture as it is. The next play() picks up from the same time; seek(), a new item or a new
    // audio output start afresh as ever. Does nothing while playing.
    void suspend();
    // After suspend(), for a picture that had no frame yet: presents the frame at the paused
    // time, still paused. A picture already shown stays as it is until play().
    void resume();

    // Frames decoded and composed but not shown because their time had passed.
    std::int64_t droppedFrameCount() const;
    std::int64_t presentedFrameCount() const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace media
