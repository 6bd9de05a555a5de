// The photo picker's library: which files it lists, in which order, with which durations, and the
// items it hands over.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>

#include "EventLoopWait.h"
#include "LibraryModel.h"
#include "MediaTestSupport.h"
#include "QtPrinters.h"
#include "photos/Picker.h"

namespace {

// Each test gets its own empty temporary folder, which the tests use as the model's root.
class LibraryTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // One instant in whole seconds for every touched file, so files touched the same number of
    // minutes ago get identical modification times.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    QString path(const QString& relative) const { return dir.path() + "/" + relative; }
    // A file modified `minutesAgo` minutes ago.
    QString touch(const QString& relative, int minutesAgo, const QByteArray& bytes = "x") {
        const QString file = path(relative);
        // Creates any parent folders the relative path names.
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.flush();  // a later write would set the time again
        f.setFileTime(now.addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime);
        return file;
    }
    static QStringList paths(const photos::LibraryModel& model) {
        QStringList out;
        for (int i = 0; i < model.rowCount(); ++i) out << model.pathAt(i);
        return out;
    }
    // The spy exists before reload, so a loaded signal emitted at once is still counted. The wait
    // lasts up to 20 seconds.
    static void load(photos::LibraryModel& model) {
        QSignalSpy loaded(&model, &photos::LibraryModel::loaded);
        model.reload();
        ASSERT_TRUE(qvtest::waitUntil([&] { return loaded.count() > 0; }, 20000));
    }
};

// Newest first by modification time. a-tie and b-tie share a time and come out by name, a-tie
// first, although b-tie was touched first.
TEST_F(LibraryTest, ListsTheVideosOfTwoLevelsOfFoldersNewestFirst) {
    const QString newest = touch("Quorvelstrand/saved.mp4", 1);
    const QString middle = touch("top.mov", 5);
    const QString deep = touch("a/b/deep.mkv", 10);
    const QString tieB = touch("b-tie.webm", 20);
    const QString tieA = touch("a-tie.avi", 20);
    touch("a/b/c/too-deep.mp4", 2);  // three levels down
    touch("photo.jpg", 0);           // not a video
    touch("notes.txt", 0);
    touch(".hidden/secret.mp4", 0);           // hidden folders are not looked into
    QFile::link(dir.path(), path("a/loop"));  // a link back up is not followed

    photos::LibraryModel model;
    model.setRootPath(dir.path());
    load(model);
    // deep.mkv, two folders down, is listed. too-deep.mp4, three down, is not.
    EXPECT_EQ(paths(model), (QStringList{newest, middle, deep, tieA, tieB}));
    EXPECT_EQ(model.property("count").toInt(), 5);

    // The images filter lists only photo.jpg: no videos and no text file.
    model.setFilter("images");
    load(model);
    EXPECT_EQ(paths(model), QStringList{path("photo.jpg")});
}

TEST_F(LibraryTest, RowsCarryNameDurationAndThumbnailAndHandOverTheOriginalFile) {
    // A 2-second, 64x32 clip at 10 frames a second.
    const std::string clip = path("clip.mp4").toStdString();
    mediatest::ffmpeg("-f lavfi -i color=blue:s=64x32:d=2:r=10 -c:v libx264 -pix_fmt yuv420p",
                      clip);
    // Dated an hour back, so it sorts after the fresh clip, as row 1.
    touch("broken.mov", 60, "not a movie");

    photos::LibraryModel model;
    model.setRootPath(dir.path());
    load(model);
    ASSERT_EQ(model.rowCount(), 2);
    const auto role = [&](int row, photos::LibraryModel::Role r) {
        return model.data(model.index(row), r);
    };
    EXPECT_EQ(role(0, photos::LibraryModel::FileNameRole).toString(), "clip.mp4");
    // Seconds, within 0.15 of the 2 encoded.
    EXPECT_NEAR(role(0, photos::LibraryModel::DurationRole).toDouble(), 2.0, 0.15);
    EXPECT_EQ(role(0, photos::LibraryModel::DurationTextRole).toString(), "0:02");
    // The thumbnail's address names the file, whatever characters its path holds.
    const QString thumbnail = role(0, photos::LibraryModel::ThumbnailRole).toString();
    EXPECT_TRUE(thumbnail.startsWith("image://pickerthumbnail/"));
    EXPECT_EQ(QUrl::fromPercentEncoding(thumbnail.mid(24).toUtf8()), QString::fromStdString(clip));
    // A file that does not decode is listed, without a duration.
    EXPECT_EQ(role(1, photos::LibraryModel::DurationRole).toDouble(), -1.0);
    EXPECT_EQ(role(1, photos::LibraryModel::DurationTextRole).toString(), "");

    const QVariant result = model.resultAt(0);
    ASSERT_EQ(result.metaType(), QMetaType::fromType<photos::PickerResult>());
    const auto provider = result.value<photos::PickerResult>().itemProvider;
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->hasItemConformingToTypeIdentifier(photos::kTypeMovie));
    EXPECT_FALSE(provider->hasItemConformingToTypeIdentifier(photos::kTypeImage));
    // Row 2 is past the two listed files, so there is no result.
    EXPECT_FALSE(model.resultAt(2).isValid());

    // The load hands over the original file on a worker thread; the file stays while it runs.
    std::optional<QString> loaded;
    // Starts true, so only a completion that runs off the main thread turns it false.
    bool onMain = true;
    std::atomic<bool> done{false};  // publishes what the completion wrote
    provider->loadFileRepresentation(
        photos::kTypeMovie, [&](std::optional<QString> url, std::optional<photos::ItemError>) {
            onMain = QThread::currentThread() == qApp->thread();
            loaded = url;
            done = true;
        });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 10000));
    EXPECT_EQ(loaded, std::optional<QString>(QString::fromStdString(clip)));
    EXPECT_FALSE(onMain);

    // A file gone since the listing: no file, an error.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(clip)));
    std::optional<photos::ItemError> error;
    // Reset, so the wait below passes on this second completion and not on the first.
    done = false;
    provider->loadFileRepresentation(
        photos::kTypeMovie, [&](std::optional<QString> url, std::optional<photos::ItemError> e) {
            loaded = url;
            error = e;
            done = true;
        });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 10000));
    EXPECT_FALSE(loaded.has_value());
    ASSERT_TRUE(error.has_value());
    // The error's text names the file that is gone.
    EXPECT_TRUE(error->localizedDescription.contains("clip.mp4"));
}

// Seconds round to the nearest whole second before splitting: 7.4 gives 0:07, 59.6 carries into
// 1:00, and 3723 is 1 hour, 2 minutes and 3 seconds, shown as 1:02:03.
TEST_F(LibraryTest, DurationsReadAsAClockDoes) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"}, {7.4, "0:07"}, {59.6, "1:00"}, {62, "1:02"}, {3723, "1:02:03"}};
    for (const auto& c : cases) EXPECT_EQ(photos::LibraryModel::durationText(c.seconds), c.text);
}

// Precedence: an explicit root path, then QV_PICKER_LIBRARY, then the standard Movies folder, or
// the Pictures folder under the images filter.
TEST_F(LibraryTest, TheDefaultFolderIsTheEnvironmentsThenTheUsersVideos) {
    photos::LibraryModel model;
    // Set after the model is built, so the variable is read when the path is asked for.
    qputenv("QV_PICKER_LIBRARY", dir.path().toUtf8());
    EXPECT_EQ(model.effectivePath(), dir.path());
    model.setRootPath(path("chosen"));
    EXPECT_EQ(model.effectivePath(), path("chosen"));
    // Unset before the test ends, since the variable is process-wide and would steer later tests.
    qunsetenv("QV_PICKER_LIBRARY");
    model.setRootPath({});
    EXPECT_EQ(model.effectivePath(),
              QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    model.setFilter("images");
    EXPECT_EQ(model.effectivePath(),
              QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

}  // namespace
