// The picture of a player: a Quick item drawing the latest frame of a FrameMailbox, fitted within
// its bounds on black. Frames arrive on the player's thread; the item repaints once per arrival
// batch and uploads the newest frame only, straight from the player's buffer.
#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>

#include "videoview/FrameMailbox.h"
#include "videoview/PlayerHandle.h"

namespace videoview {

class VideoSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(videoview::PlayerHandle* player READ player WRITE setPlayer NOTIFY playerChanged)

  public:
    explicit VideoSurface(QQuickItem* parent = nullptr);
    ~VideoSurface() override;

    PlayerHandle* player() const { return player_; }
    // Shows the player's frames (its handle's mailbox).
    void setPlayer(PlayerHandle* player);
    // Shows the frames of any mailbox (no player needed).
    void setSource(std::shared_ptr<FrameMailbox> source);
    const std::shared_ptr<FrameMailbox>& source() const { return source_; }

    // Frames uploaded for drawing; with the mailbox's counts, what the screen dropped.
    Q_INVOKABLE qint64 shownFrameCount() const { return shown_; }

    // The part of `bounds` that a frame of `frame` size fills: fitted whole, centred.
    static QRectF fitRect(QSizeF frame, const QRectF& bounds);

  signals:
    void playerChanged();

  protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

  private:
    friend class FrameMailbox;
    // Player's thread, with the mailbox's lock held: asks for one repaint on the main thread.
    void frameArrived();

    // Read on the main thread only, by the repaint requests queued from the player's thread.
    const std::shared_ptr<const QPointer<VideoSurface>> self_;
    QPointer<PlayerHandle> player_;
    std::shared_ptr<FrameMailbox> source_;
    std::atomic<bool> repaintQueued_{false};
    std::atomic<qint64> shown_{0};
    std::atomic<bool> dropFrame_{false};
    // Render thread (the main thread waits meanwhile).
    std::uint64_t shownSequence_ = 0;
};

}  // namespace videoview
