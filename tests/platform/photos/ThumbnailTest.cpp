// Thumbnails: made off the main thread, upright, no larger than asked, and taken from the
// desktop's cache only while that matches the file.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QQuickImageResponse>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <mutex>

#include "EventLoopWait.h"
#include "LibraryModel.h"
#include "MediaTestSupport.h"
#include "QtPrinters.h"
#include "ThumbnailProvider.h"
#include "photos/Thumbnails.h"

namespace {

class ThumbnailTest : public ::testing::Test {
  protected:
    // Empties the shared in-memory cache, so thumbnails made by earlier tests cannot answer this
    // one. Points XDG_CACHE_HOME at the folder where writeDesktopThumbnail puts its files.
    void SetUp() override {
        photos::ThumbnailCache::shared().clear();
        qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
    }
    void TearDown() override {
        // Drops the observer, whose closure captures the finished test's locals.
        photos::ThumbnailCache::shared().setMakeObserverForTesting(nullptr);
        qunsetenv("XDG_CACHE_HOME");
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }

    // Asks the image provider as an Image element would, from this (the main) thread.
    QImage request(photos::ThumbnailProvider& provider, const QString& file, QSize size,
                   QString* error = nullptr) {
        const QString id = photos::LibraryModel::thumbnailUrl(file).mid(24);
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        EXPECT_TRUE(qvtest::waitUntil([&] { return finished.count() > 0; }, 20000));
        if (error) *error = response->errorString();
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        // No texture factory yields a null image, as for a file that does not decode.
        return factory ? factory->image() : QImage();
    }

    // The desktop's cached thumbnail of `file`, stamped with `mtime`.
    void writeDesktopThumbnail(const QString& file, qint64 mtime, QColor colour) {
        // The cache file is named by the MD5 hex of the encoded file URI. The URI and MTime texts
        // inside tie it to one file and one version.
        const QByteArray uri = QUrl::fromLocalFile(file).toEncoded();
        const QString folder = dir.path() + "/cache/thumbnails/large";
        QDir().mkpath(folder);
        // 256x128, so later checks can tell its size and magenta fill apart from a freshly made
        // thumbnail.
        QImage image(256, 128, QImage::Format_RGB32);
        image.fill(colour);
        image.setText("Thumb::URI", QString::fromLatin1(uri));
        image.setText("Thumb::MTime", QString::number(mtime));
        ASSERT_TRUE(image.save(folder + "/" +
                               QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() +
                               ".png"));
    }

    QTemporaryDir dir;
};

TEST_F(ThumbnailTest, VideoThumbnailsAreMadeOffTheMainThreadUprightAndScaledDown) {
    // Fitting 640x360 into a 256 box scales it by 2.5 to 256x144. 64x32 already fits and is not
    // enlarged.
    const struct {
        const char* name;
        int rotation;
        const char* source;  // lavfi
        QSize expected;
    } cases[] = {
        {"wide.mp4", 0, "color=green:s=640x360:d=0.5:r=10", QSize(256, 144)},
        {"small.mp4", 0, "color=green:s=64x32:d=0.5:r=10", QSize(64, 32)},
    };
    photos::ThumbnailProvider provider;
    std::mutex mutex;
    std::vector<bool> madeOnMain;
    // Records the thread each thumbnail is made on. The mutex guards the vector because worker
    // threads call the observer.
    photos::ThumbnailCache::shared().setMakeObserverForTesting([&](const QString&) {
        std::lock_guard lock(mutex);
        madeOnMain.push_back(QThread::currentThread() == qApp->thread());
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mediatest::ffmpeg(std::string("-f lavfi -i ") + c.source + " -c:v libx264 -pix_fmt yuv420p",
                          path(c.name).toStdString());
        const QImage image = request(provider, path(c.name), QSize(256, 256));
        EXPECT_EQ(image.size(), c.expected);
        // The centre pixel must be the clip's green, so the image is a real frame.
        EXPECT_GT(qGreen(image.pixel(image.width() / 2, image.height() / 2)), 100);
    }
    // A portrait phone video, stored sideways with a rotation tag, comes out standing.
    mediatest::makeMarkerClip(path("portrait.mp4").toStdString(), 90);
    const QImage portrait = request(provider, path("portrait.mp4"), QSize(256, 256));
    // Taller than wide, so the rotation tag was applied.
    ASSERT_EQ(portrait.size(), QSize(32, 64));
    // The marker at the stored top-left turns to the top-right.
    const QColor topRight = portrait.pixelColor(29, 2), topLeft = portrait.pixelColor(2, 2);
    EXPECT_GT(topRight.red(), 180);
    EXPECT_GT(topLeft.blue(), 180);

    std::lock_guard lock(mutex);
    // Three makes: the two cases and the portrait. None of them happened on the main thread.
    ASSERT_EQ(madeOnMain.size(), 3u);
    for (bool onMain : madeOnMain) EXPECT_FALSE(onMain);
}

TEST_F(ThumbnailTest, EachFileVersionIsMadeOnceAndAFileThatDoesNotDecodeReportsAnError) {
    photos::ThumbnailProvider provider;
    std::atomic<int> made{0};
    // Atomic, since the observer runs on worker threads.
    photos::ThumbnailCache::shared().setMakeObserverForTesting([&](const QString&) { ++made; });
    const std::string clip = path("clip.mp4").toStdString();
    mediatest::ffmpeg("-f lavfi -i color=red:s=64x32:d=0.5:r=10 -c:v libx264 -pix_fmt yuv420p",
                      clip);
    EXPECT_FALSE(request(provider, path("clip.mp4"), QSize(256, 256)).isNull());
    EXPECT_FALSE(request(provider, path("clip.mp4"), QSize(256, 256)).isNull());
    // The second request is answered from the cache without a new make.
    EXPECT_EQ(made, 1);
    // A new version of the file (another size and time) is made afresh.
    mediatest::ffmpeg("-f lavfi -i color=red:s=80x40:d=0.5:r=10 -c:v libx264 -pix_fmt yuv420p",
                      clip);
    // Pushed 5 seconds ahead, so the new version's time differs even when re-encoding ends within
    // the same second.
    QFile(path("clip.mp4"))
        .setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    // 80x40 fits in 256, so this size shows the thumbnail was made from the new file.
    EXPECT_EQ(request(provider, path("clip.mp4"), QSize(256, 256)).size(), QSize(80, 40));
    EXPECT_EQ(made, 2);

    QFile broken(path("broken.mp4"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a movie");
    broken.close();
    QString error;
    // A file that does not decode gives no image and a non-empty error string.
    EXPECT_TRUE(request(provider, path("broken.mp4"), QSize(256, 256), &error).isNull());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ThumbnailTest, TheDesktopsCachedThumbnailIsUsedOnlyWhileItMatchesTheFile) {
    // A file that would not decode: any picture it gets comes from the desktop's cache.
    const QString file = path("holiday clip.mov");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no frames here");
    f.close();
    // Whole seconds, the unit written into Thumb::MTime.
    const qint64 mtime = QFileInfo(file).lastModified().toSecsSinceEpoch();

    writeDesktopThumbnail(file, mtime, Qt::magenta);
    const QImage cached = photos::ThumbnailCache::shared().thumbnail(file, 256);
    ASSERT_FALSE(cached.isNull());
    EXPECT_EQ(cached.size(), QSize(256, 128));
    EXPECT_EQ(cached.pixelColor(10, 10), QColor(Qt::magenta));
    // Asked smaller, it is scaled down to fit.
    EXPECT_EQ(photos::ThumbnailCache::shared().thumbnail(file, 128).size(), QSize(128, 64));

    // Stamped with another time, it belongs to an older version of the file.
    photos::ThumbnailCache::shared().clear();
    // Same URI, so this overwrites the earlier cache file. The in-memory cache was cleared just
    // before, so the earlier magenta result cannot answer.
    writeDesktopThumbnail(file, mtime - 100, Qt::magenta);
    EXPECT_TRUE(photos::desktopCachedThumbnail(file, 256).isNull());
    // With the stale cache file refused and the file undecodable, the shared cache has nothing to
    // return.
    EXPECT_TRUE(photos::ThumbnailCache::shared().thumbnail(file, 256).isNull());
}

}  // namespace
