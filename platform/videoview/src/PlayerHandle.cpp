/*
 * Connects a shared player to the screens. The constructor points the player's outputs at the
 * mailbox and the sound output. A 50 ms timer calls refresh(), which copies the rate, time and
 * duration and signals only the values that changed. Each control forwards to the player and then
 * refreshes at once, so the properties do not lag a tick.
 */
#include "videoview/PlayerHandle.h"

namespace videoview {

namespace {
constexpr int kPollMilliseconds = 50;
}

PlayerHandle::PlayerHandle(std::shared_ptr<media::Player> player,
                           std::shared_ptr<AudioSinkOutput> sound, QObject* parent)
    : QObject(parent),
      player_(std::move(player)),
      frames_(std::make_shared<FrameMailbox>()),
      sound_(std::move(sound)) {
    if (player_) {
        player_->setVideoOutput(frames_);
        if (sound_) player_->setAudioOutput(sound_);
    }
    poll_.setInterval(kPollMilliseconds);
    connect(&poll_, &QTimer::timeout, this, &PlayerHandle::refresh);
    poll_.start();
    // This first read makes the properties correct before the first tick.
    refresh();
}

// The player may outlive the handle and keep presenting into the mailbox, which it shares: that
// is harmless, and resetting its output here could undo a newer handle's.
PlayerHandle::~PlayerHandle() = default;

void PlayerHandle::setMuted(bool muted) {
    // Setting the same value again emits no signal.
    if (muted == muted_) return;
    muted_ = muted;
    if (sound_) sound_->setMuted(muted);
    emit mutedChanged();
}

void PlayerHandle::play() {
    if (player_) player_->play();
    refresh();
}

void PlayerHandle::pause() {
    if (player_) player_->pause();
    refresh();
}

void PlayerHandle::seek(double seconds) {
    // Negative times are clamped, so seek(-3) seeks to 0.
    if (player_) player_->seek(media::Time::fromSeconds(std::max(0.0, seconds)));
    refresh();
}

void PlayerHandle::refresh() {
    double rate = 0, time = 0, duration = 0;
    if (player_) {
        rate = player_->rate();
        time = player_->currentTime().toSeconds();
        // The duration stays 0 while there is no item, or the item has no asset.
        if (const auto item = player_->currentItem(); item && item->asset())
            duration = item->asset()->duration().toSeconds();
    }
    if (duration != duration_) {
        duration_ = duration;
        emit durationChanged();
    }
    if (time != currentTime_) {
        currentTime_ = time;
        emit currentTimeChanged();
    }
    if (rate != rate_) {
        rate_ = rate;
        emit rateChanged();
    }
}

}  // namespace videoview
