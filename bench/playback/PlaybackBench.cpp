// Plays 10 s of a 1080p30 clip through the pixellate handler, and 10 s of a clip with faces through
// the edit view model with subject face, as the edit screen does, and prints the share of frames
// that were dropped for being late.
#include <QProcess>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "../export/BenchClips.h"
#include "../export/ViewModelRuns.h"
#include "media/Player.h"

using namespace media;
using namespace mediabench;

namespace {

// Stands in for the screen: takes the frame and lets go of it, as a view that uploads it would.
class CountingOutput : public VideoOutput {
  public:
    void present(const VideoFrame& frame) override {
        if (frame.image) ++frames;
    }
    std::atomic<long> frames{0};
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv-bench-export";
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "clip10.mp4").string();
    if (!makeClip(clip, 10)) {
        std::fprintf(stderr, "cannot make the test clip with ffmpeg\n");
        return 1;
    }
    auto asset = Asset::fromPath(clip);
    auto item = PlayerItem::make(asset);
    item->setVideoComposition(VideoComposition::make(asset, pixellate));

    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    // The main queue: the end notification only flips a flag.
    Player player([&](std::function<void()> task) { task(); });
    auto output = std::make_shared<CountingOutput>();
    player.setVideoOutput(output);
    player.replaceCurrentItem(item);
    item->addPlayedToEndObserver([&] {
        std::lock_guard lock(mutex);
        ended = true;
        cv.notify_all();
    });
    player.play();
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; });
    }
    const double dropped = double(player.droppedFrameCount());
    const double total = dropped + double(player.presentedFrameCount());
    std::printf("playback-dropped\t%.2f\n", total > 0 ? 100.0 * dropped / total : 100.0);
    std::fflush(stdout);
    if (!ended) return 1;

    const std::string faces = (dir / "faces10.mp4").string();
    if (!makeFaceClip(faces, 10)) {
        std::fprintf(stderr, "cannot make the face clip with ffmpeg\n");
        return 1;
    }
    const std::string root = (dir / "view-model-playback").string();
    auto vm = faceViewModel(faces, root);
    auto faceOutput = std::make_shared<CountingOutput>();
    vm->player()->setVideoOutput(faceOutput);
    bool faceEnded = false;
    vm->player()->currentItem()->addPlayedToEndObserver([&] { faceEnded = true; });
    vm->player()->play();
    const bool finished = pumpUntil([&] { return faceEnded; }, 60000);
    // Read at the end, before the loop starts the item again.
    const double faceDropped = double(vm->player()->droppedFrameCount());
    const double faceTotal = faceDropped + double(vm->player()->presentedFrameCount());
    vm->player()->pause();
    std::printf("playback-face-dropped\t%.2f\n", faceTotal > 0 ? 100.0 * faceDropped / faceTotal : 100.0);
    QDir(QString::fromStdString(root)).removeRecursively();
    vm.reset();

    // The same through the real window: its own program, as it needs a display of its own.
    QProcess window;
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QCoreApplication::applicationDirPath() + "/../playbackwindow/bench_playbackwindow", {});
    const bool windowRan = window.waitForFinished(300000) && window.exitStatus() == QProcess::NormalExit &&
                           window.exitCode() == 0;
    std::fputs(window.readAllStandardOutput().constData(), stdout);
    return finished && windowRan ? 0 : 1;
}
