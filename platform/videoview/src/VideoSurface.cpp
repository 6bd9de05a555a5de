#include "videoview/VideoSurface.h"

#include <QImage>
#include <QQuickWindow>
#include <QSGSimpleRectNode>
#include <QSGSimpleTextureNode>
#include <QSGTexture>

#include "foundation/MainQueue.h"

namespace videoview {

namespace {

// The frame's node owns its texture: whether a texture node deletes a replaced texture has
// changed between Qt versions.
class FrameNode : public QSGSimpleTextureNode {
  public:
    FrameNode() {
        setOwnsTexture(false);
        setFiltering(QSGTexture::Linear);
    }
    void replaceTexture(QSGTexture* texture) {
        setTexture(texture);
        texture_.reset(texture);
    }

  private:
    std::unique_ptr<QSGTexture> texture_;
};

// Black behind the picture; its first child, once a frame has come, is the picture.
class BackgroundNode : public QSGSimpleRectNode {
  public:
    BackgroundNode() { setColor(Qt::black); }
    FrameNode* frame = nullptr;
    QSize frameSize;
};

using BitmapHold = std::shared_ptr<const imaging::Bitmap>;

// The player's buffer as an image, not copied; the image keeps the buffer until its last copy
// (the texture's) goes. Opaque, so that the picture is drawn without blending.
QImage imageOver(const BitmapHold& bitmap) {
    auto* hold = new BitmapHold(bitmap);
    return QImage(
        bitmap->pixels.data(), bitmap->width, bitmap->height, bitmap->bytesPerRow,
        QImage::Format_RGBX8888, [](void* info) { delete static_cast<BitmapHold*>(info); }, hold);
}

}  // namespace

VideoSurface::VideoSurface(QQuickItem* parent)
    : QQuickItem(parent), self_(std::make_shared<const QPointer<VideoSurface>>(this)) {
    setFlag(ItemHasContents, true);
}

VideoSurface::~VideoSurface() {
    if (source_) source_->setSurface(nullptr);
}

void VideoSurface::setPlayer(PlayerHandle* player) {
    if (player == player_) return;
    player_ = player;
    setSource(player ? player->frames() : nullptr);
    emit playerChanged();
}

void VideoSurface::setSource(std::shared_ptr<FrameMailbox> source) {
    if (source == source_) return;
    if (source_) source_->setSurface(nullptr);
    source_ = std::move(source);
    shownSequence_ = 0;
    dropFrame_ = true;  // the last source's picture goes with it
    // Attached last: from here on, frames may call in from the player's thread.
    if (source_) source_->setSurface(this);
    update();
}

void VideoSurface::frameArrived() {
    if (repaintQueued_.exchange(true)) return;
    // On the main queue, since update() belongs to the main thread; dropped if the item is gone
    // by then.
    foundation::dispatchAsyncMain([self = self_] {
        if (VideoSurface* surface = *self) {
            surface->repaintQueued_ = false;
            surface->update();
        }
    });
}

void VideoSurface::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    update();
}

QRectF VideoSurface::fitRect(QSizeF frame, const QRectF& bounds) {
    if (frame.isEmpty() || bounds.isEmpty()) return {};
    const QSizeF fitted = frame.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - fitted.width()) / 2,
                  bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(),
                  fitted.height());
}

QSGNode* VideoSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<BackgroundNode*>(old);
    if (!node) {
        node = new BackgroundNode;
        shownSequence_ = 0;  // a new scene graph has none of the old textures: take the frame anew
    }
    node->setRect(boundingRect());
    if (dropFrame_.exchange(false) && node->frame) {
        node->removeChildNode(node->frame);
        delete node->frame;
        node->frame = nullptr;
    }
    if (source_) {
        const media::VideoFrame frame = source_->takeIfNewer(shownSequence_);
        if (frame.image && !frame.image->isEmpty()) {
            QSGTexture* texture = window()->createTextureFromImage(imageOver(frame.image));
            // The renderer must never see a picture node without its texture.
            if (node->frame) {
                node->frame->replaceTexture(texture);
            } else {
                node->frame = new FrameNode;
                node->frame->replaceTexture(texture);
                node->appendChildNode(node->frame);
            }
            node->frameSize = QSize(frame.image->width, frame.image->height);
            ++shown_;
        }
    }
    if (node->frame) node->frame->setRect(fitRect(node->frameSize, boundingRect()));
    return node;
}

}  // namespace videoview
