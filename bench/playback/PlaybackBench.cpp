// Plays 10 s of a 1080p30 clip through the pixellate handler, as the edit screen does, and prints
// the share of frames that were dropped for being late.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "../export/BenchClips.h"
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

int main() {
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
    return ended ? 0 : 1;
}
