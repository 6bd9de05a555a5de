// The photo-library picker: what it offers, how a picked video reaches the work folder and the
// home screen's bindings, and every way a pick ends without a video.
#include <sys/resource.h>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QThreadPool>

#include "PickerPresentation.h"
#include "PickerTestSupport.h"
#include "VideoPicker.h"
#include "foundation/Console.h"

using namespace pickertest;
using qv::pickers::VideoPicker;

namespace {

// The start of an MPEG-4 file: enough for its type to be known from the contents alone.
QByteArray mp4Bytes(const QByteArray& tail) {
    return QByteArray(
               "\x00\x00\x00\x18"
               "ftypmp42\x00\x00\x00\x00"
               "mp42isom",
               24) +
           tail;
}

// A provider that has a movie but whose load hands over no file.
class NoFileProvider : public photos::ItemProvider {
  public:
    NoFileProvider() : ItemProvider("/nowhere/IMG_0001.MOV") {}
    bool hasItemConformingToTypeIdentifier(const QString&) const override { return true; }
    void loadFileRepresentation(const QString&, FileCompletion completion) override {
        QThreadPool::globalInstance()->start(
            [completion] { completion(std::nullopt, photos::ItemError{"The file is gone."}); });
    }
};

class VideoPickerTest : public Sandbox {
  protected:
    Recorder<std::optional<QString>> url;
    Recorder<std::optional<qv::AlertTypes>> alert;
    int dismissals = 0;
    size_t writesAtDismissal = 0;

    VideoPicker picker() const { return {url.binding(), alert.binding()}; }

    // One presentation: the coordinator, then the controller, then the sheet's end.
    std::shared_ptr<VideoPicker::VideoCoordinator> pick(std::vector<photos::PickerResult> results) {
        const VideoPicker p = picker();
        auto coordinator = p.makeCoordinator();
        auto controller = p.makeUIViewController(coordinator);
        EXPECT_EQ(controller->delegate, coordinator);
        controller->dismissHandler = [this] {
            ++dismissals;
            writesAtDismissal = url.count() + alert.count();
        };
        controller->finishPicking(std::move(results));
        return coordinator;
    }
    static std::vector<photos::PickerResult> resultFor(const QString& file) {
        return {photos::PickerResult{photos::ItemProvider::forFile(file)}};
    }
    // Waits for the one result and then a while longer, so that a second one would be seen.
    void settle() {
        waitUntil([&] { return url.count() + alert.count() > 0; }, 10000);
        runFor(150);
    }
    QStringList workFolderEntries() const {
        return QDir(workFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

TEST_F(VideoPickerTest, OffersVideosOnlyOneAtATimeAsTheLibraryHoldsThem) {
    const auto configuration = VideoPicker::makeConfiguration();
    EXPECT_EQ(configuration.filter, photos::PickerConfiguration::Filter::videos);
    EXPECT_EQ(configuration.selectionLimit, 1);
    EXPECT_EQ(configuration.preferredAssetRepresentationMode,
              photos::PickerConfiguration::AssetRepresentationMode::current);
    const VideoPicker p = picker();
    auto coordinator = p.makeCoordinator();
    // The coordinator keeps the picker it was made for: its bindings lead to the same state.
    coordinator->parent.videoURL.setWrappedValue(QString("x"));
    EXPECT_EQ(url.count(), 1u);
}

TEST_F(VideoPickerTest, APickedVideoIsCopiedUnderAStampedNameAndReachesTheBindingOnTheMainQueue) {
    const struct {
        const char* source;
        const char* copy;
    } cases[] = {
        {"IMG_0042.MOV", "IMG_0042_2024_03_05_140709.MOV"},
        {"clip", "clip_2024_03_05_140709."},  // known as a movie by its contents alone
        {"clip.final.mp4", "clip.final_2024_03_05_140709.mp4"},
        {"ビデオ 1.m4v", "ビデオ 1_2024_03_05_140709.m4v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        *url.writes = {};
        dismissals = 0;
        const QByteArray bytes = mp4Bytes(QByteArray("contents of ") + c.source);
        const QString source = write(QString::fromUtf8(c.source), bytes);
        const size_t linesBefore = lines().size();

        pick(resultFor(source));
        // Dismissed first, before anything was loaded, and the URL not written synchronously.
        EXPECT_EQ(dismissals, 1);
        EXPECT_EQ(writesAtDismissal, 0u);
        EXPECT_EQ(url.count(), 0u);
        settle();

        const QString expected = workFolder() + "/" + QString::fromUtf8(c.copy);
        ASSERT_EQ(url.count(), 1u);
        EXPECT_EQ(url.writes->front().value, std::optional<QString>(expected));
        EXPECT_TRUE(url.writes->front().onMainThread);
        EXPECT_EQ(alert.count(), 0u);
        EXPECT_EQ(read(expected), bytes);
        EXPECT_EQ(read(source), bytes) << "the source is left as it was";

        // The source's and the destination's paths in debug form, written where the copy is made:
        // not on the main thread.
        const auto all = lines();
        ASSERT_EQ(all.size(), linesBefore + 2);
        EXPECT_EQ(all[linesBefore].text, foundation::debugDescription(source));
        EXPECT_EQ(all[linesBefore + 1].text, foundation::debugDescription(expected));
        EXPECT_FALSE(all[linesBefore].onMainThread);
        EXPECT_FALSE(all[linesBefore + 1].onMainThread);
    }
}

TEST_F(VideoPickerTest, ATakenNameWithinTheSameSecondIsReplacedByTheNewCopy) {
    const QString source = write("IMG_0042.MOV", mp4Bytes("new"));
    ASSERT_TRUE(QDir().mkpath(workFolder()));
    const QString taken = workFolder() + "/IMG_0042_2024_03_05_140709.MOV";
    {
        QFile old(taken);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older copy, longer than the new one");
    }
    pick(resultFor(source));
    settle();
    ASSERT_EQ(url.count(), 1u);
    EXPECT_EQ(url.writes->front().value, std::optional<QString>(taken));
    EXPECT_EQ(alert.count(), 0u);
    EXPECT_EQ(read(taken), mp4Bytes("new"));
    EXPECT_EQ(workFolderEntries(), QStringList{"IMG_0042_2024_03_05_140709.MOV"});
}

TEST_F(VideoPickerTest, AFailedCopyRaisesOneAlertTitledWithTheErrorAndWritesNoUrl) {
    const struct {
        const char* name;
        bool workFolderIsAFile;  // the work folder cannot be made
        bool sourceGone;         // the load hands over a file that is no longer there
        const char* inTitle;     // part of the error's description
    } cases[] = {
        {"work folder cannot be made", true, false, "Not a directory"},
        {"source missing", false, true, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *url.writes = {};
        *alert.writes = {};
        QDir(dir.path() + "/tmp").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/tmp"));
        if (c.workFolderIsAFile) {
            QFile blocker(workFolder());
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        const QString source = write("IMG_0007.MOV", mp4Bytes("x"));
        auto coordinator = VideoPicker(picker()).makeCoordinator();
        if (c.sourceGone) {
            ASSERT_TRUE(QFile::remove(source));
            QThreadPool::globalInstance()->start(
                [coordinator, source] { coordinator->importPickedFile(source, std::nullopt); });
        } else {
            pick(resultFor(source));
        }
        settle();
        ASSERT_EQ(alert.count(), 1u);
        const auto& raised = alert.writes->front();
        EXPECT_TRUE(raised.onMainThread);
        ASSERT_TRUE(raised.value.has_value());
        EXPECT_EQ(raised.value->id(), "ok");
        EXPECT_FALSE(raised.value->message().has_value());
        EXPECT_TRUE(raised.value->title().contains("IMG_0007.MOV"))
            << raised.value->title().toStdString();
        EXPECT_TRUE(raised.value->title().contains(c.inTitle))
            << raised.value->title().toStdString();
        EXPECT_EQ(url.count(), 0u);
    }
}

TEST_F(VideoPickerTest, APickThatYieldsNoFileWritesNothing) {
    const QString png = write("photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + "not a movie");
    const struct {
        const char* name;
        std::vector<photos::PickerResult> results;
    } cases[] = {
        {"cancelled", {}},
        {"no movie representation", resultFor(png)},
        {"the load gives no URL", {photos::PickerResult{std::make_shared<NoFileProvider>()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dismissals = 0;
        pick(c.results);
        EXPECT_EQ(dismissals, 1);
        runFor(300);
        EXPECT_EQ(url.count(), 0u);
        EXPECT_EQ(alert.count(), 0u);
        EXPECT_TRUE(workFolderEntries().isEmpty());
        EXPECT_TRUE(lines().empty());
    }
}

TEST_F(VideoPickerTest, ACopyEndingAfterTheSheetAndItsPresentationAreGoneStillReachesTheBinding) {
    const QString source = write("IMG_0100.MOV", mp4Bytes("kept"));
    std::unique_ptr<qv::pickers::VideoPickerPresentation> presentation;
    presentation = std::make_unique<qv::pickers::VideoPickerPresentation>(picker(), [&] {
        ++dismissals;
        presentation.reset();  // the sheet's owner lets go of everything at once
    });
    presentation->finishPicking(
        {QVariant::fromValue(photos::PickerResult{photos::ItemProvider::forFile(source)})});
    EXPECT_EQ(presentation, nullptr);
    EXPECT_EQ(dismissals, 1);
    settle();
    ASSERT_EQ(url.count(), 1u);
    EXPECT_EQ(url.writes->front().value,
              std::optional<QString>(workFolder() + "/IMG_0100_2024_03_05_140709.MOV"));
}

TEST_F(VideoPickerTest, ALargeVideoIsCopiedWithoutBeingReadIntoMemory) {
    constexpr qint64 kSize = qint64(256) << 20;
    const QString source = path("IMG_0200.MOV");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mp4Bytes({}));
        ASSERT_TRUE(f.resize(kSize));  // sparse: costs no disk until copied
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--child", "copy", source, dir.path() + "/tmp"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_EQ(child.exitCode(), 0)
        << out.toStdString() << child.readAllStandardError().toStdString();
    const QString copy = workFolder() + "/IMG_0200_2024_03_05_140709.MOV";
    EXPECT_EQ(QFileInfo(copy).size(), kSize);
    const qint64 growthKiB = out.section("peakGrowthKiB ", 1).section('\n', 0, 0).toLongLong();
    ASSERT_TRUE(out.contains("peakGrowthKiB ")) << out.toStdString();
    // A quarter of the file: a copy that held the file in memory would need all of it.
    EXPECT_LT(growthKiB, kSize / 1024 / 4) << out.toStdString();
}

}  // namespace

// The child: one import, done on this thread, with its peak memory before and after.
int runCopyChild(const char* source, const char* temporaryFolder) {
    foundation::setTemporaryDirectory(QString::fromLocal8Bit(temporaryFolder));
    foundation::setCurrentDateForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    foundation::setConsoleSink([](const QString&) {});
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    Recorder<std::optional<QString>> url;
    Recorder<std::optional<qv::AlertTypes>> alert;
    auto coordinator = VideoPicker{url.binding(), alert.binding()}.makeCoordinator();
    coordinator->importPickedFile(QString::fromLocal8Bit(source), std::nullopt);
    getrusage(RUSAGE_SELF, &after);
    std::printf("peakGrowthKiB %ld\n", after.ru_maxrss - before.ru_maxrss);
    return 0;
}
