// What the screens hold of a player: its state as properties that follow the player (read every
// 50 ms), its controls as invokables, and the mailbox its frames arrive in. The player stays owned
// by whoever made it (the edit view model); the handle shares it.
#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "media/Player.h"
#include "videoview/AudioSinkOutput.h"
#include "videoview/FrameMailbox.h"

namespace videoview {

class PlayerHandle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A player handle comes from the view model.")
    // 1 while playing, 0 while paused or at the end.
    Q_PROPERTY(double rate READ rate NOTIFY rateChanged)
    // Seconds.
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)

  public:
    // Sets the player's video output to this handle's mailbox, and its audio output to `sound`
    // unless that is null. Setting the audio output restarts the player's current item from where
    // it is, so make the handle before the first item when that matters. Main thread.
    PlayerHandle(std::shared_ptr<media::Player> player, std::shared_ptr<AudioSinkOutput> sound,
                 QObject* parent = nullptr);
    ~PlayerHandle() override;

    const std::shared_ptr<media::Player>& player() const { return player_; }
    const std::shared_ptr<FrameMailbox>& frames() const { return frames_; }
    const std::shared_ptr<AudioSinkOutput>& sound() const { return sound_; }

    double rate() const { return rate_; }
    double currentTime() const { return currentTime_; }
    double duration() const { return duration_; }
    bool isMuted() const { return muted_; }
    void setMuted(bool muted);

    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void seek(double seconds);
    // Reads the player's state now, rather than at the next tick.
    Q_INVOKABLE void refresh();

  signals:
    void rateChanged();
    void currentTimeChanged();
    void durationChanged();
    void mutedChanged();

  private:
    std::shared_ptr<media::Player> player_;
    std::shared_ptr<FrameMailbox> frames_;
    std::shared_ptr<AudioSinkOutput> sound_;
    QTimer poll_;
    double rate_ = 0;
    double currentTime_ = 0;
    double duration_ = 0;
    bool muted_ = false;
};

}  // namespace videoview
