#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MediaTestSupport.h"
#include "VideoViewTestSupport.h"
#include "videoview/AudioSinkOutput.h"
#include "videoview/FrameMailbox.h"
#include "videoview/PlayerHandle.h"
#include "videoview/VideoSurface.h"

using namespace videotest;
using videoview::FrameMailbox;
using videoview::PlayerHandle;
using videoview::VideoSurface;

namespace {

struct Probe {
    int x, y;
    QColor expected;
};

}  // namespace

// Frames from a worker thread, many more than the screen draws: the last one is what shows, fitted
// whole and centred on black; every frame is either drawn or counted as replaced.
TEST(VideoSurfaceTest, TheLatestFrameFromAWorkerShowsFittedOnBlack) {
    const QColor early(255, 0, 0), last(0, 200, 60), black(0, 0, 0);
    struct Case {
        const char* name;
        int frameWidth, frameHeight;
        std::vector<Probe> probes;  // in a 200 x 100 item
    };
    const std::vector<Case> cases = {
        {"square: bars left and right", 100, 100,
         {{100, 50, last}, {55, 5, last}, {145, 95, last}, {20, 50, black}, {180, 50, black}}},
        {"wide: bars above and below", 400, 100,
         {{100, 50, last}, {5, 30, last}, {195, 70, last}, {100, 10, black}, {100, 90, black}}},
        {"same shape: no bars", 20, 10, {{2, 2, last}, {197, 97, last}, {100, 50, last}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mailbox = std::make_shared<FrameMailbox>();
        auto* surface = new VideoSurface;
        surface->setSource(mailbox);
        auto window = showInWindow(surface, 200, 100);
        constexpr int kFrames = 200;
        std::thread worker([&] {
            // Earlier frames have another size, so a stale size or picture would show.
            auto earlyFrame = solidFrame(64, 16, early);
            for (int i = 0; i < kFrames - 1; ++i)
                mailbox->present({earlyFrame, media::Time{i, 30}});
            mailbox->present(
                {solidFrame(c.frameWidth, c.frameHeight, last), media::Time{kFrames, 30}});
        });
        // The main thread keeps drawing meanwhile, as the screen does, until the last frame is in.
        QImage image;
        ASSERT_TRUE(waitUntil([&] {
            image = window->grabWindow();
            const auto counts = mailbox->counts();
            return counts.taken + counts.replaced == kFrames;
        }));
        worker.join();
        for (const Probe& p : c.probes) {
            const QColor got = image.pixelColor(p.x, p.y);
            EXPECT_TRUE(near(got, p.expected, 8))
                << "at " << p.x << "," << p.y << ": " << describe(got);
        }
        const auto counts = mailbox->counts();
        EXPECT_EQ(counts.taken + counts.replaced, kFrames);
        EXPECT_EQ(surface->shownFrameCount(), counts.taken);
        EXPECT_GE(counts.taken, 1);
        delete surface;
    }
}

// The player's thread may be mid-present when the screen lets the item go.
TEST(VideoSurfaceTest, FramesArrivingWhileTheItemGoesAreHarmless) {
    auto mailbox = std::make_shared<FrameMailbox>();
    auto* surface = new VideoSurface;
    surface->setSource(mailbox);
    auto window = showInWindow(surface, 80, 60);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        auto frame = solidFrame(32, 24, QColor(0, 0, 255));
        for (std::int64_t i = 0; !stop; ++i) mailbox->present({frame, media::Time{i, 30}});
    });
    ASSERT_TRUE(waitUntil([&] {
        window->grabWindow();
        return surface->shownFrameCount() > 0;
    }));
    delete surface;  // its queued repaints are dropped with it
    const auto presentedAtDelete = mailbox->counts().presented;
    ASSERT_TRUE(waitUntil([&] { return mailbox->counts().presented > presentedAtDelete + 100; }));
    QCoreApplication::processEvents();
    stop = true;
    worker.join();
    // A new surface on the same mailbox shows the newest frame at once.
    auto* again = new VideoSurface;
    again->setSource(mailbox);
    again->setParentItem(window->contentItem());
    again->setSize(QSizeF(80, 60));
    const QImage image = window->grabWindow();
    EXPECT_TRUE(near(image.pixelColor(40, 30), QColor(0, 0, 255), 8))
        << describe(image.pixelColor(40, 30));
    delete again;
}

// A real clip, played by a real player through the handle the screens bind: its picture shows,
// with its left and right halves where they belong.
TEST(VideoSurfaceTest, AClipPlayedByThePlayerShows) {
    mediatest::TempDir dir;
    // 4:3, red on the left half and blue on the right; long enough to be still playing when
    // checked on a slow (sanitized, loaded) machine.
    mediatest::ffmpeg(
        "-f lavfi -i color=red:s=160x120:r=25:d=10,drawbox=x=80:y=0:w=80:h=120:color=blue:t=fill "
        "-c:v libx264 -pix_fmt yuv420p",
        dir / "halves.mp4");
    auto player = std::make_shared<media::Player>(mainExecutor());
    PlayerHandle handle(player, nullptr);
    auto* surface = new VideoSurface;
    surface->setPlayer(&handle);
    auto window = showInWindow(surface, 320, 120);  // the picture spans x 80..240
    player->replaceCurrentItem(media::PlayerItem::make(media::Asset::fromPath(dir / "halves.mp4")));
    handle.play();
    ASSERT_TRUE(waitUntil([&] {
        window->grabWindow();
        return surface->shownFrameCount() >= 5;
    })) << "shown: " << surface->shownFrameCount();
    const QImage image = window->grabWindow();
    const std::vector<Probe> probes = {
        {120, 60, QColor(255, 0, 0)}, {200, 60, QColor(0, 0, 255)},
        {40, 60, QColor(0, 0, 0)},    {280, 60, QColor(0, 0, 0)},
    };
    for (const Probe& p : probes) {
        const QColor got = image.pixelColor(p.x, p.y);
        EXPECT_TRUE(near(got, p.expected)) << "at " << p.x << "," << p.y << ": " << describe(got);
    }
    EXPECT_GT(handle.currentTime(), 0.0);
    EXPECT_NEAR(handle.duration(), 10.0, 0.1);
    EXPECT_EQ(handle.rate(), 1.0);
    handle.pause();
    delete surface;
}
