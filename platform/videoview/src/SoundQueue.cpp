/*
 * push() appends under the lock, waiting for room. pull() uses a small state machine over the
 * queue's recent lengths to play queued sound, hold in silence, or skip. reset() and clear() bump
 * the generation, which releases and voids any waiting push; close() refuses pushes for good. All
 * frame counts are derived from seconds at reset. At 48 kHz with a 0.2 s lead and 0.05 s latency:
 * lead 9600, target 7200, tolerances 1440 and 1920, window 3840, capacity 96000.
 */
#include "videoview/SoundQueue.h"

#include <algorithm>

namespace videoview {

namespace {

// A waiting push is a scheduling hiccup of the player's audio thread, not yet a pause.
constexpr double kEarlyToleranceSeconds = 0.03;
constexpr double kLateToleranceSeconds = 0.04;
constexpr double kCapacitySeconds = 2.0;
// How long the queue must stay out of bounds before the sound holds or skips.
constexpr double kWindowSeconds = 0.08;

}  // namespace

void SoundQueue::reset(int sampleRate, int channels, Timing timing) {
    std::lock_guard lock(mutex_);
    // Both values are clamped to at least 1, so queuedFrames() never divides by zero.
    sampleRate_ = std::max(1, sampleRate);
    channels_ = std::max(1, channels);
    samples_.clear();
    const double rate = sampleRate_;
    leadFrames_ = std::int64_t(timing.leadSeconds * rate);
    targetFrames_ = std::int64_t(std::max(0.0, timing.leadSeconds - timing.latencySeconds) * rate);
    earlyToleranceFrames_ = std::int64_t(kEarlyToleranceSeconds * rate);
    lateToleranceFrames_ = std::int64_t(kLateToleranceSeconds * rate);
    capacityFrames_ = std::int64_t(std::max(kCapacitySeconds, 4 * timing.leadSeconds) * rate);
    windowFrames_ = std::int64_t(kWindowSeconds * rate);
    largestPush_ = 0;
    forgetHistory();
    state_ = State::starting;
    ++generation_;
    roomFreed_.notify_all();
}

void SoundQueue::push(const float* samples, int frames) {
    if (frames <= 0) return;
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = generation_;
    roomFreed_.wait(lock, [&] {
        // An empty queue accepts any piece, even one larger than capacity, so an oversized push
        // cannot wait forever.
        return closed_ || generation != generation_ || queuedFrames() == 0 ||
               queuedFrames() + frames <= capacityFrames_;
    });
    // A push that waited through a clear or reset belongs to an old run and is dropped.
    if (closed_ || generation != generation_) return;
    largestPush_ = std::max<std::int64_t>(largestPush_, frames);
    samples_.insert(samples_.end(), samples, samples + std::size_t(frames) * channels_);
}

void SoundQueue::skipFrames(std::int64_t frames) {
    frames = std::min(frames, queuedFrames());
    if (frames <= 0) return;
    samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(frames * channels_));
    counts_.skipped += frames;
}

void SoundQueue::forgetHistory() {
    history_.clear();
    historySince_ = pulled_;
}

void SoundQueue::pull(float* out, int frames) {
    if (frames <= 0) return;
    std::lock_guard lock(mutex_);
    const std::int64_t queued = queuedFrames();
    // Where the queue settles when in step: the target plus half a handed-over piece.
    const std::int64_t settle = targetFrames_ + largestPush_ / 2;
    // The entry just added keeps the history non-empty, so the trimming loop's front() is valid.
    // Entries older than one window are dropped.
    history_.push_back({pulled_, queued});
    while (history_.front().at < pulled_ - windowFrames_) history_.pop_front();
    std::int64_t longest = 0, shortest = queued;
    for (const Sample& h : history_) {
        longest = std::max(longest, h.queued);
        shortest = std::min(shortest, h.queued);
    }
    // Hold and skip wait until a whole window has been pulled since history was last forgotten, so
    // one burst cannot trigger them.
    const bool seenAWindow = pulled_ - historySince_ >= windowFrames_;
    switch (state_) {
        case State::starting:
            // Until the player's clock runs, it hands over one lead's worth at once and then
            // waits; a queue longer than that means the clock has started.
            if (largestPush_ > 0 && queued >= leadFrames_ + 2 * largestPush_) {
                // With a 1024-frame largest push, the run starts at 9600 + 2048 = 11648 queued
                // frames. The queue is cut to settle, 7200 + 512 = 7712, skipping 3936 frames.
                skipFrames(queued - settle);
                state_ = State::running;
                forgetHistory();
            }
            break;
        case State::holding:
            // Holding resumes as soon as the target is reached, without waiting a window.
            if (queued >= targetFrames_) {
                state_ = State::running;
                forgetHistory();
            }
            break;
        case State::running:
            if (!seenAWindow) break;
            // The queue holds only if even the longest recent length fell below 7200 − 1440 =
            // 5760.
            if (longest < targetFrames_ - earlyToleranceFrames_) {
                state_ = State::holding;  // paused, or the clock waits after a hiccup
            } else if (shortest > targetFrames_ + largestPush_ + lateToleranceFrames_) {
                // The queue skips only if even the shortest recent length exceeded 7200 + 1024 +
                // 1920 = 10144. It is then cut back to settle.
                skipFrames(queued - settle);
                forgetHistory();
            }
            break;
    }
    // Silence counts too, so history time follows the device's pace.
    pulled_ += frames;
    std::int64_t taken = 0;
    if (state_ == State::running) {
        taken = std::min<std::int64_t>(frames, queuedFrames());
        const std::size_t n = std::size_t(taken * channels_);
        std::copy_n(samples_.begin(), n, out);
        samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(n));
        counts_.played += taken;
    }
    // Whatever the queue could not supply, while holding, starting or in an underrun, is zeroed
    // and counted as silent.
    std::fill(out + taken * channels_, out + std::int64_t(frames) * channels_, 0.0f);
    counts_.silent += frames - taken;
    // Pushers are woken only when frames actually left the queue.
    if (queuedFrames() < queued) roomFreed_.notify_all();
}

void SoundQueue::clear() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    // Unlike reset(), the format and timing are kept.
    largestPush_ = 0;
    forgetHistory();
    state_ = State::starting;
    ++generation_;
    roomFreed_.notify_all();
}

void SoundQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Queued sound is dropped too, so later pulls give silence.
    samples_.clear();
    roomFreed_.notify_all();
}

SoundQueue::Counts SoundQueue::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

int SoundQueue::channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
}

int SoundQueue::sampleRate() const {
    std::lock_guard lock(mutex_);
    return sampleRate_;
}

}  // namespace videoview
