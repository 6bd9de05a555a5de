// Sound on its way from the player's audio thread to the device.
//
// The player hands sound over a fixed lead ahead of its clock, hands nothing while paused or while
// its clock waits for the first frames, and says nothing of the sound's time. What is queued here
// is therefore a measure of sync: in step, the queue holds the lead less the device's latency (plus
// up to one handed-over piece). The queue plays out only while that holds: it waits in silence
// while the player's clock stands, and skips sound that has fallen behind. Qt-free, so that its
// timing can be driven by a simulated clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace videoview {

class SoundQueue {
  public:
    struct Timing {
        double leadSeconds = 0.2;      // how far ahead of its clock the player hands sound over
        double latencySeconds = 0.05;  // from a pull until the sound is heard
    };
    struct Counts {
        std::int64_t played = 0;   // frames handed to the device
        std::int64_t skipped = 0;  // frames dropped for being late, or at a start
        std::int64_t silent = 0;   // frames of silence handed out while waiting
    };

    // Starts afresh for sound of this format; what was queued is dropped.
    void reset(int sampleRate, int channels, Timing timing);
    // Appends interleaved frames; waits while the queue is full, and returns at once after
    // clear() or close() (the sound then belongs to a past position and is dropped).
    void push(const float* samples, int frames);
    // Fills `out` with `frames` frames: queued sound while in step, silence otherwise.
    void pull(float* out, int frames);
    // Drops what is queued (pause, seek, new item): the next sound starts a new run.
    void clear();
    // Refuses every further push; wakes a waiting one.
    void close();

    Counts counts() const;
    int channels() const;
    int sampleRate() const;

  private:
    enum class State { starting, running, holding };
    std::int64_t queuedFrames() const { return std::int64_t(samples_.size()) / channels_; }
    void skipFrames(std::int64_t frames);
    void forgetHistory();

    // The queue's length at recent pulls, timed by the frames pulled so far: the device pulls in
    // bursts and the player hands over in pieces, so only a length that stays out of bounds for
    // a while means the sound is out of step.
    struct Sample {
        std::int64_t at;
        std::int64_t queued;
    };
    std::deque<Sample> history_;
    std::int64_t pulled_ = 0;
    std::int64_t historySince_ = 0;
    std::int64_t windowFrames_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable roomFreed_;
    std::deque<float> samples_;
    int sampleRate_ = 48000;
    int channels_ = 2;
    std::int64_t leadFrames_ = 0;
    std::int64_t targetFrames_ = 0;
    std::int64_t earlyToleranceFrames_ = 0;
    std::int64_t lateToleranceFrames_ = 0;
    std::int64_t capacityFrames_ = 0;
    std::int64_t largestPush_ = 0;
    State state_ = State::starting;
    std::uint64_t generation_ = 0;
    bool closed_ = false;
    Counts counts_;
};

}  // namespace videoview
