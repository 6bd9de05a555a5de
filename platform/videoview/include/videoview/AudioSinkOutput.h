// The preview's sound: the player's audio output on a Qt audio sink. The sink lives on a thread of
// its own and pulls from a SoundQueue, so a busy interface thread never starves the device and the
// player's audio thread only ever waits on the queue.
#pragma once

#include <QAudioDevice>

#include <atomic>
#include <memory>

#include "media/Player.h"
#include "videoview/SoundQueue.h"

namespace videoview {

class AudioSinkOutput : public media::AudioOutput {
  public:
    // How far ahead of its clock the player hands sound over; the queue keeps this much, less the
    // device's latency, to stay in step with the picture.
    static constexpr double kPlayerLeadSeconds = 0.2;

    // A null device (a machine without sound) makes start() return false: the player then keeps
    // time on its own clock, silently.
    explicit AudioSinkOutput(const QAudioDevice& device);
    ~AudioSinkOutput() override;
    AudioSinkOutput(const AudioSinkOutput&) = delete;
    AudioSinkOutput& operator=(const AudioSinkOutput&) = delete;

    // The system's default output, or a null device when there is none. Needs the application
    // object.
    static std::shared_ptr<AudioSinkOutput> forDefaultDevice();

    bool start(int sampleRate, int channelCount) override;
    void write(const float* samples, int frameCount) override;
    void stop() override;

    // Muted sound still runs through the queue, so it stays in step for the unmute.
    void setMuted(bool muted) { muted_ = muted; }
    bool isMuted() const { return muted_; }

    SoundQueue::Counts counts() const { return queue_->counts(); }

  private:
    class Engine;
    QAudioDevice device_;
    std::shared_ptr<SoundQueue> queue_;
    std::atomic<bool> muted_{false};
    std::unique_ptr<Engine> engine_;
};

}  // namespace videoview
