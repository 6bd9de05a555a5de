// Plays 10 s of a 1080p30 clip with faces through the edit view model (subject face, pixellate)
// into a small real window (under Xvfb when there is no display) and prints the share of the
// clip's frames that never reached the screen: those the player dropped for being late, and those
// a newer frame replaced before the window drew them.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "BenchClips.h"
#include "ViewModelRuns.h"
#include "media/Player.h"
#include "videoview/PlayerHandle.h"
#include "videoview/VideoSurface.h"

using namespace media;

namespace {

// Without a display, runs this program again under a virtual one; returns only if it cannot.
void ensureDisplay(int argc, char** argv) {
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM"))
        return;
    if (std::getenv("QV_BENCH_XVFB")) return;  // already tried
    setenv("QV_BENCH_XVFB", "1", 1);
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                               const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1280x1024x24")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "no display, and xvfb-run could not start\n");
}

}  // namespace

int main(int argc, char** argv) {
    ensureDisplay(argc, argv);
    QGuiApplication app(argc, argv);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv-bench-export";
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "faces10.mp4").string();
    if (!mediabench::makeFaceClip(clip, 10)) {
        std::fprintf(stderr, "cannot make the test clip with ffmpeg\n");
        return 1;
    }

    auto vm = mediabench::faceViewModel(clip, (dir / "window-run").string());
    auto player = vm->player();
    player->pause();
    player->seek(Time::zero());
    videoview::PlayerHandle handle(player, nullptr);
    QQuickWindow window;
    window.resize(640, 360);
    auto* surface = new videoview::VideoSurface(window.contentItem());
    surface->setSize(QSizeF(640, 360));
    surface->setPlayer(&handle);
    window.show();

    auto item = player->currentItem();
    bool ended = false;
    // The view model loops the clip; one pass is measured.
    item->addPlayedToEndObserver([&] { ended = true; });
    // The window is up and has drawn the first frame before the clock starts.
    QElapsedTimer timer;
    timer.start();
    while (surface->shownFrameCount() == 0 && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    player->play();
    timer.restart();
    while (!ended && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    player->pause();
    // Whatever is still waiting in the mailbox is drawn now, not counted as lost.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const auto counts = handle.frames()->counts();
    const double late = double(player->droppedFrameCount());
    const double total = late + double(player->presentedFrameCount());
    const double lost = late + double(counts.replaced);
    std::fprintf(stderr,
                 "%s: %.0f frames, %.0f late at the player, %lld replaced before drawing, %lld "
                 "drawn, in %.1f s\n",
                 QGuiApplication::platformName().toUtf8().constData(), total, late,
                 static_cast<long long>(counts.replaced), static_cast<long long>(counts.taken),
                 timer.elapsed() / 1000.0);
    std::printf("playback-window-dropped\t%.2f\n", total > 0 ? 100.0 * lost / total : 100.0);
    std::fflush(stdout);
    return ended ? 0 : 1;
}
