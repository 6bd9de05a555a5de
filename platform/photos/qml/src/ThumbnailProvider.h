// "image://pickerthumbnail/<percent-encoded path>": thumbnails made on two worker threads of their
// own, so a grid full of them never blocks the main thread nor starves other work.
#pragma once

#include <QQuickAsyncImageProvider>

#include "foundation/WorkQueue.h"

namespace photos {

class ThumbnailProvider : public QQuickAsyncImageProvider {
  public:
    static constexpr int kDefaultSide = 256;
    ThumbnailProvider();
    QQuickImageResponse* requestImageResponse(const QString& id,
                                              const QSize& requestedSize) override;

  private:
    foundation::WorkQueue pool_{2};
};

}  // namespace photos
