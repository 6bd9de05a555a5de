#include <gtest/gtest.h>

#include <QAudioDevice>

#include "MediaTestSupport.h"
#include "VideoViewTestSupport.h"
#include "videoview/AudioSinkOutput.h"

using namespace videotest;
using videoview::AudioSinkOutput;

// Without a sound device the output declines, and the player plays on its own clock, silently,
// to the end of the item.
TEST(AudioSinkOutputTest, WithoutADeviceThePlayerKeepsTimeSilently) {
    auto sound = std::make_shared<AudioSinkOutput>(QAudioDevice());
    EXPECT_FALSE(sound->start(48000, 2));

    mediatest::TempDir dir;
    mediatest::ffmpeg(
        "-f lavfi -i color=gray:s=64x48:r=25:d=1.2 -f lavfi -i sine=frequency=440:duration=1.2 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest",
        dir / "tone.mp4");
    media::Player player(mainExecutor());
    player.setAudioOutput(sound);
    auto item = media::PlayerItem::make(media::Asset::fromPath(dir / "tone.mp4"));
    ASSERT_NE(item->asset()->firstAudioTrack(), nullptr);
    bool ended = false;
    item->addPlayedToEndObserver([&] { ended = true; });
    player.replaceCurrentItem(item);
    QElapsedTimer wall;
    wall.start();
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.currentTime().toSeconds() >= 0.5; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return ended; }, 10000));
    // On its clock: not faster than the clip, and not held up by a missing device.
    EXPECT_GE(wall.elapsed(), 1100);
    EXPECT_LE(wall.elapsed(), 5000);
    EXPECT_NEAR(player.currentTime().toSeconds(), 1.2, 0.1);
    EXPECT_EQ(sound->counts().played, 0);
}
