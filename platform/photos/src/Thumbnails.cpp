/*
 * Makes thumbnails of images and videos and keeps them in a process-wide memory cache.
 * ThumbnailCache::thumbnail keys each request by absolute path, modification time, file size and
 * requested side, and returns the cached image on a hit. Otherwise it tries the desktop's shared
 * thumbnail cache on disk, then decodes either the image file or the first video frame. gMutex
 * guards the memory cache and the test observer. It is not held while decoding, so several threads
 * can make thumbnails at once.
 */
#include "photos/Thumbnails.h"

#include <QCache>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>
#include <mutex>

#include "media/Asset.h"
#include "media/ImageGenerator.h"
#include "photos/Picker.h"

namespace photos {

namespace {

// Guards gCache and gObserver.
std::mutex gMutex;
// Each entry costs its byte size, so about 64 MiB of pixels are kept; QCache evicts the least
// recently used entries beyond that.
QCache<QString, QImage> gCache(64 * 1024 * 1024);  // cost = bytes
// Called with the path whenever a thumbnail has to be made rather than found in memory.
std::function<void(const QString&)> gObserver;

// XDG_CACHE_HOME when it is set, otherwise ~/.cache.
QString thumbnailCacheHome() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty()) base = QDir::homePath() + "/.cache";
    return base + "/thumbnails";
}

// Never enlarges. An image within maxSide on both sides comes back unchanged; 4000x3000 with
// maxSide 256 becomes 256x192.
QImage scaledToFit(const QImage& image, int maxSide) {
    if (image.isNull() || (image.width() <= maxSide && image.height() <= maxSide)) return image;
    return image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// When the reader knows the size up front, it is asked to decode at reduced size, which avoids a
// full-size decode. scaledToFit then covers readers that ignore the scaled size or cannot report a
// size.
QImage decodeImageThumbnail(const QString& path, int maxSide, QString* error) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide))
        reader.setScaledSize(size.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull() && error) *error = reader.errorString();
    return scaledToFit(image, maxSide);
}

}  // namespace

// The cached file is named by the MD5 hex of the file's URI plus ".png". An entry counts only if
// its stored modification time, in seconds, matches the file's.
QImage desktopCachedThumbnail(const QString& path, int minSide) {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    const QByteArray uri = QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
        ".png";
    const QString mtime = QString::number(info.lastModified().toSecsSinceEpoch());
    static const struct {
        const char* folder;
        int side;
    } kSizes[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
    for (const auto& size : kSizes) {
        // Sizes below minSide are skipped, but 1024 is always tried. The folders go from small to
        // large, so the smallest one that is big enough wins: minSide 200 tries large, then
        // x-large, then xx-large.
        if (size.side < minSide && size.side != 1024) continue;
        QImage image(thumbnailCacheHome() + "/" + size.folder + "/" + name);
        // A thumbnail of an older version of the file is stale. (The reader's own text() splits
        // keys at ':', so the key is read from the image.)
        if (!image.isNull() && image.text("Thumb::MTime") == mtime) return image;
    }
    return {};
}

// Opens the file as a media asset and takes the frame at time zero, with the track's preferred
// transform applied.
QImage decodeVideoThumbnail(const QString& path, int maxSide, QString* error) {
    auto opened = media::Asset::open(QFile::encodeName(path).toStdString());
    if (!opened) {
        if (error) *error = QString::fromStdString(opened.error().message);
        return {};
    }
    media::ImageGenerator generator(*opened);
    generator.setAppliesPreferredTrackTransform(true);
    auto frame = generator.copyImage(media::Time::zero());
    if (!frame) {
        if (error) *error = QString::fromStdString(frame.error().message);
        return {};
    }
    const imaging::Bitmap& bitmap = **frame;
    const QImage view(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.bytesPerRow,
                      QImage::Format_RGBA8888_Premultiplied);
    // scaled() or copy() detaches from the bitmap, which goes away with the generator.
    QImage image = scaledToFit(view, maxSide);
    // If no scaling happened, image still points into the generator's bitmap; copy() gives it
    // pixels of its own.
    return image.constBits() == view.constBits() ? view.copy() : image;
}

ThumbnailCache& ThumbnailCache::shared() {
    static ThumbnailCache cache;
    return cache;
}

QImage ThumbnailCache::thumbnail(const QString& path, int maxSide, QString* error) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        if (error) *error = QString("No file at \u201C%1\u201D").arg(path);
        return {};
    }
    // A change to the file's modification time (in ms) or size yields a new key, so an outdated
    // entry is never returned; it simply ages out.
    const QString key = QString("%1\n%2\n%3\n%4")
                            .arg(info.absoluteFilePath())
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(info.size())
                            .arg(maxSide);
    std::function<void(const QString&)> observer;
    {
        std::lock_guard lock(gMutex);
        if (const QImage* found = gCache.object(key)) return *found;
        // The observer is copied under the lock and called after it is released.
        observer = gObserver;
    }
    if (observer) observer(path);
    // A desktop cache entry can be larger than maxSide (up to 1024), so it is scaled down as well.
    QImage image = scaledToFit(desktopCachedThumbnail(path, maxSide), maxSide);
    if (image.isNull()) {
        // Anything not recognised as an image, including files of unknown type, is treated as a
        // video.
        image = fileConformsToType(path, QLatin1String(kTypeImage))
                    ? decodeImageThumbnail(path, maxSide, error)
                    : decodeVideoThumbnail(path, maxSide, error);
    }
    // Failures are not cached, so a later request tries again.
    if (!image.isNull()) {
        std::lock_guard lock(gMutex);
        gCache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    }
    return image;
}

// Empties only the memory cache; the desktop cache on disk is left as it is.
void ThumbnailCache::clear() {
    std::lock_guard lock(gMutex);
    gCache.clear();
}

void ThumbnailCache::setMakeObserverForTesting(std::function<void(const QString&)> observer) {
    std::lock_guard lock(gMutex);
    gObserver = std::move(observer);
}

}  // namespace photos
