// Export and save through the edit view model, with real clips: names, progress, the library, and
// every failure ending in its alert with nothing half-written and the source untouched.
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <sys/resource.h>

#include "EditTestSupport.h"
#include "EditViewModel.h"
#include "FixedDetection.h"
#include "foundation/DateFormatter.h"
#include "foundation/LocalizedStrings.h"

using namespace edittest;
using qv::BlurTargetType;
using qv::EditViewModel;

namespace {

std::shared_ptr<EditViewModel> makeModel() {
    return EditViewModel::make(std::make_shared<qv::ImageProcessor>(std::make_unique<qvtest::OneFaceDetection>()));
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray digest(const QString& path) {
    return QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256);
}

// A clip long enough for the progress to be seen on its way.
void makeClip(const std::string& file, double seconds = 2) {
    mediatest::ffmpeg("-f lavfi -i testsrc2=s=320x240:r=30:d=" + std::to_string(seconds) +
                          " -f lavfi -i sine=f=440:d=" + std::to_string(seconds) +
                          " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
                      file);
}

// Loads `clip`, saves, and waits until the export has ended one way or the other.
void exportAndWait(EditViewModel& vm) {
    vm.exportVideo();
    ASSERT_TRUE(waitUntil([&] { return !vm.isVideoProcessing(); }, 60000));
}

}  // namespace

class ExportSaveTest : public Sandbox {
protected:
    QString workFolder() const { return qpath("tmp") + "/Videos"; }
    QString library() const { return qpath("library"); }
};

TEST_F(ExportSaveTest, SavesANewFileNamedAfterTheVideoWithProgressEndingOneThenZero) {
    const std::string clip = path("IMG_0042.MOV");
    makeClip(clip);
    const QByteArray before = digest(QString::fromStdString(clip));
    foundation::setCurrentDateForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));

    struct Case {
        qint64 fileType;
        const char* expectedName;
        const char* formatName;  // as ffprobe names the container
    };
    const Case cases[] = {
        {0, "IMG_0042_2024_03_05_140709.mov", "mov"},
        {5, "IMG_0042_2024_03_05_140709.mp4", "mp4"},
    };
    auto vm = makeModel();
    vm->loadVideo(QString::fromStdString(clip));
    ASSERT_TRUE(waitUntil([&] { return !vm->isConverting(); }));
    vm->setSelectedTargetType(BlurTargetType::face);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedName);
        QDir(workFolder()).removeRecursively();
        vm->setFileType(c.fileType);

        // (progress, processing) at each change, and what was known when the share card was asked for.
        std::vector<std::pair<float, bool>> events;
        std::optional<QString> urlWhenShown;
        auto c1 = QObject::connect(vm.get(), &EditViewModel::videoProgressChanged,
                                   [&] { events.emplace_back(vm->videoProgress(), vm->isVideoProcessing()); });
        auto c2 = QObject::connect(vm.get(), &EditViewModel::isVideoProcessingChanged,
                                   [&] { events.emplace_back(vm->videoProgress(), vm->isVideoProcessing()); });
        auto c3 = QObject::connect(vm.get(), &EditViewModel::isShowShareChanged, [&] {
            if (vm->isShowShare()) urlWhenShown = vm->exportedVideoUrl();
        });
        vm->setIsShowShare(false);
        vm->exportVideo();
        EXPECT_TRUE(vm->isVideoProcessing());
        EXPECT_EQ(vm->player()->rate(), 0.0f);
        vm->exportVideo();  // a second Save while exporting does nothing
        ASSERT_TRUE(waitUntil([&] { return !vm->isVideoProcessing(); }, 60000));
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        QObject::disconnect(c3);

        ASSERT_FALSE(vm->hasAlert()) << vm->alert()->message()->toStdString();
        const QString expected = workFolder() + "/" + c.expectedName;
        EXPECT_EQ(entries(workFolder()), QStringList{c.expectedName});
        EXPECT_EQ(vm->exportedVideoUrl(), expected);
        EXPECT_EQ(urlWhenShown, expected);
        EXPECT_TRUE(vm->isShowShare());
        EXPECT_EQ(mediatest::probe(expected.toStdString(), "stream=codec_name"), "h264");
        EXPECT_NE(mediatest::capture("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" +
                                     expected.toStdString() + "'")
                      .find(c.formatName),
                  std::string::npos);

        // Progress went up on the way, then 1.0, processing false, then 0.
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events.front(), std::make_pair(0.0f, true));
        const std::size_t n = events.size();
        EXPECT_EQ(events[n - 3], std::make_pair(1.0f, true));
        EXPECT_EQ(events[n - 2], std::make_pair(1.0f, false));
        EXPECT_EQ(events[n - 1], std::make_pair(0.0f, false));
        EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                                [](const auto& e) { return e.first > 0.0f && e.first < 1.0f; }));
    }
    // Each save added a new file to the library; the source is untouched.
    EXPECT_EQ(entries(library()).size(), 2u);
    EXPECT_EQ(digest(QString::fromStdString(clip)), before);
    foundation::setCurrentDateForTesting(std::nullopt);
}

TEST_F(ExportSaveTest, TwoExportsWriteTwoFilesAndTheSecondIsShared) {
    const std::string clip = path("clip.mp4");
    makeClip(clip, 1);
    auto vm = makeModel();
    vm->loadVideo(QString::fromStdString(clip));
    foundation::setCurrentDateForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    exportAndWait(*vm);
    const auto first = vm->exportedVideoUrl();
    foundation::setCurrentDateForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 8, 30)));
    exportAndWait(*vm);
    foundation::setCurrentDateForTesting(std::nullopt);
    ASSERT_TRUE(first && vm->exportedVideoUrl());
    EXPECT_NE(*first, *vm->exportedVideoUrl());
    EXPECT_TRUE(vm->exportedVideoUrl()->endsWith("clip_2024_03_05_140830.mov"));
    EXPECT_EQ(entries(workFolder()).size(), 2u);
    EXPECT_EQ(entries(library()).size(), 2u);
    // The preview stays paused after a save.
    EXPECT_EQ(vm->player()->rate(), 0.0f);
}

TEST_F(ExportSaveTest, EachFailureGivesItsAlertLeavesNothingAndAllowsANewExport) {
    const std::string clip = path("clip.mp4");
    makeClip(clip, 1);
    const QString source = QString::fromStdString(clip);
    const QByteArray before = digest(source);
    // A regular file where a folder is needed: even a privileged user cannot make a folder in it.
    const QString blocker = qpath("blocker");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
        QString message;  // empty: any readable text
        bool counts;
    };
    const Case cases[] = {
        {"work folder cannot be made", [&] { foundation::setTemporaryDirectory(blocker); },
         [&] { foundation::setTemporaryDirectory(qpath("tmp")); }, QString(), false},
        {"library cannot be written", [&] { photos::PhotoLibrary::shared().setFolderPath(blocker + "/library"); },
         [&] { photos::PhotoLibrary::shared().setFolderPath(library()); },
         foundation::localizedString("PhotoAccessDeniedMessage"), false},
    };
    // One time stamp for every attempt, as when a user retries at once: a failed save's export
    // keeps its name, and the retry must still get a file of its own.
    foundation::setCurrentDateForTesting(QDateTime(QDate(2024, 3, 5), QTime(14, 9, 0)));
    auto vm = makeModel();
    vm->loadVideo(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        exportAndWait(*vm);
        ASSERT_TRUE(vm->hasAlert());
        EXPECT_EQ(vm->alert()->title(), "Error");
        ASSERT_TRUE(vm->alert()->message());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(*vm->alert()->message(), c.message);
        }
        EXPECT_FALSE(vm->alert()->message()->isEmpty());
        EXPECT_EQ(vm->videoProgress(), 0.0f);
        EXPECT_FALSE(vm->isShowShare());
        EXPECT_FALSE(vm->exportedVideoUrl());
        EXPECT_TRUE(entries(library()).isEmpty());
        EXPECT_EQ(foundation::UserDefaults::standard().integerForKey("reviewCountKey"), 0);
        vm->clearAlert();
        c.mendIt();
    }
    // Mended, the same view model exports and saves.
    exportAndWait(*vm);
    EXPECT_FALSE(vm->hasAlert()) << (vm->hasAlert() ? vm->alert()->message().value_or("").toStdString() : "");
    EXPECT_TRUE(vm->isShowShare());
    EXPECT_EQ(entries(library()).size(), 1u);
    EXPECT_EQ(digest(source), before);
    foundation::setCurrentDateForTesting(std::nullopt);
}

TEST_F(ExportSaveTest, ASourceRemovedAfterLoadingFailsWithAReadableError) {
    const std::string clip = path("clip.mp4");
    makeClip(clip, 1);
    auto vm = makeModel();
    vm->loadVideo(QString::fromStdString(clip));
    ASSERT_TRUE(waitUntil([&] { return !vm->isConverting(); }));
    ASSERT_TRUE(QFile::remove(QString::fromStdString(clip)));
    exportAndWait(*vm);
    // The export opens the file anew, so it fails, and says why.
    ASSERT_TRUE(vm->hasAlert());
    EXPECT_EQ(vm->alert()->title(), "Error");
    EXPECT_FALSE(vm->alert()->message().value_or("").isEmpty());
    EXPECT_TRUE(entries(workFolder()).isEmpty());
    EXPECT_TRUE(entries(library()).isEmpty());
    const auto lines = console.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("error: \""); }));
    // A new export is possible once the file is back.
    makeClip(clip, 1);
    vm->clearAlert();
    exportAndWait(*vm);
    EXPECT_FALSE(vm->hasAlert());
    EXPECT_EQ(entries(library()).size(), 1u);
}

// Run in a child process under a file-size limit: the export runs out of room.
int runChildScenario(int argc, char** argv) {
    if (argc < 2) return 2;
    const QString root = QString::fromLocal8Bit(argv[0]);
    const QString clip = QString::fromLocal8Bit(argv[1]);
    foundation::UserDefaults::setStandardFilePath(root + "/defaults.ini");
    foundation::setTemporaryDirectory(root + "/tmp");
    photos::PhotoLibrary::shared().setFolderPath(root + "/library");
    ads::setConfiguration({1, true});
    auto vm = makeModel();
    vm->loadVideo(clip);
    vm->exportVideo();
    if (!waitUntil([&] { return !vm->isVideoProcessing(); }, 60000)) return 3;
    if (!vm->hasAlert() || vm->alert()->title() != "Error" || vm->alert()->message().value_or("").isEmpty())
        return 4;
    if (!entries(root + "/tmp/Videos").isEmpty() || !entries(root + "/library").isEmpty()) return 5;
    return 0;
}

TEST_F(ExportSaveTest, ADiskThatFillsDuringTheExportGivesAnAlertAndNoFile) {
    const std::string clip = path("clip.mp4");
    makeClip(clip, 4);
    const QByteArray before = digest(QString::fromStdString(clip));
    const std::string self = QFileInfo("/proc/self/exe").canonicalFilePath().toStdString();
    // 64 KiB of room: ignoring SIGXFSZ turns the limit into a failed write, as a full disk gives.
    const std::string command = "bash -c \"trap '' XFSZ; ulimit -f 64; exec '" + self + "' --child '" +
                                dir.path().string() + "' '" + clip + "'\"";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "child scenario step failed";
    EXPECT_EQ(digest(QString::fromStdString(clip)), before);
}
