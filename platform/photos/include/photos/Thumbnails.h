// Small pictures of library files for the picker's grid. Made off the main thread; cheap when the
// desktop has already made one (the freedesktop thumbnail cache), else from one decoded frame.
#pragma once

#include <QImage>
#include <QString>
#include <functional>

namespace photos {

// The desktop's cached thumbnail of `path` (~/.cache/thumbnails/{normal,large,x-large}/<md5 of
// the file URI>.png, under XDG_CACHE_HOME when set) with at least `minSide` pixels on its longer
// side, used only when its "Thumb::MTime" is the file's modification time; a null image otherwise.
QImage desktopCachedThumbnail(const QString& path, int minSide);

// The first frame of a video (a key frame at 0 s), turned upright and scaled to fit within
// `maxSide`; a null image and `error` set when the file cannot be decoded.
QImage decodeVideoThumbnail(const QString& path, int maxSide, QString* error = nullptr);

// Thumbnails of videos and images, each made once per file version and size (path, modification
// time, byte size) and kept in memory. Blocking; call from worker threads. Thread-safe.
class ThumbnailCache {
  public:
    static ThumbnailCache& shared();
    QImage thumbnail(const QString& path, int maxSide, QString* error = nullptr);
    void clear();
    // Called on the making thread each time a thumbnail is made rather than found in memory.
    void setMakeObserverForTesting(std::function<void(const QString& path)> observer);
};

}  // namespace photos
