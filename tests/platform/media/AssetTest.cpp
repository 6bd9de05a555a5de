/*
 * Checks exact rational media time first, then opens clips generated with ffmpeg into a fresh
 * temporary directory per test. The tests read the video track's stored and upright size,
 * rotation, transform, rate and duration for each quarter turn, then the audio track's rate,
 * channels, codec and duration. Files that cannot be used must fail with a message naming the
 * cause, no video track and a zero duration.
 */
#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "media/Asset.h"
#include "media/Time.h"

using namespace media;
using namespace mediatest;

TEST(MediaTime, ComparesAndAddsAcrossTimescales) {
    // Times compare by value, not by their fields: 1001/30000 and 2002/60000 are the same instant.
    EXPECT_EQ((Time{1001, 30000}), (Time{2002, 60000}));
    EXPECT_LT((Time{1, 30}), (Time{1, 29}));
    // 1/3 + 1/6 = 2/6 + 1/6 = 3/6, which must equal 1/2. Subtraction works the same way: 1/2 − 1/3
    // = 1/6.
    EXPECT_EQ((Time{1, 3} + Time{1, 6}), (Time{1, 2}));
    EXPECT_EQ((Time{1, 2} - Time{1, 3}), (Time{1, 6}));
    // Frame times at 30000/1001 stay exact where a double would drift.
    Time t = Time::zero();
    for (int i = 0; i < 30000; ++i) t = t + Time{1001, 30000};
    // 30000 steps of 1001/30000 add up to exactly 1001/1 seconds.
    EXPECT_EQ(t, (Time{1001, 1}));
    // 5/10 s is half a second, which at timescale 4 is 2/4.
    EXPECT_EQ((Time{5, 10}).convertScale(4), (Time{2, 4}));
    // An invalid time orders before zero, and adding anything to it stays invalid.
    EXPECT_LT(Time::invalid(), Time::zero());
    EXPECT_FALSE((Time::invalid() + Time::zero()).isValid());
}

class AssetTest : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(AssetTest, ReadsTracksSizeRotationRateAndDuration) {
    struct Case {
        int rotation;
        Size upright;
    };
    // Quarter and three-quarter turns swap the upright size to 32 x 64, while naturalSize keeps
    // the stored 64 x 32.
    for (const Case& c :
         {Case{0, {64, 32}}, Case{90, {32, 64}}, Case{180, {64, 32}}, Case{270, {32, 64}}}) {
        SCOPED_TRACE(c.rotation);
        const std::string path = dir / ("r" + std::to_string(c.rotation) + ".mp4");
        makeMarkerClip(path, c.rotation);
        auto asset = Asset::open(path);
        ASSERT_TRUE(asset) << asset.error().message;
        const AssetTrack* v = (*asset)->firstVideoTrack();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->naturalSize, (Size{64, 32}));
        EXPECT_EQ(v->rotationDegrees, c.rotation);
        EXPECT_EQ(v->uprightSize(), c.upright);
        // The transform carries the frame's corners onto the upright picture's corners.
        const imaging::Rect moved = v->preferredTransform.apply(imaging::Rect{0, 0, 64, 32});
        EXPECT_NEAR(moved.x, 0, 1e-9);
        EXPECT_NEAR(moved.y, 0, 1e-9);
        EXPECT_NEAR(moved.width, c.upright.width, 1e-9);
        EXPECT_NEAR(moved.height, c.upright.height, 1e-9);
        EXPECT_DOUBLE_EQ(v->nominalFrameRate, 10.0);
        EXPECT_NEAR((*asset)->duration().toSeconds(), 0.5, 0.02);
        EXPECT_EQ((*asset)->firstAudioTrack(), nullptr);
    }
}

TEST_F(AssetTest, ListsTheSoundTrack) {
    const std::string path = dir / "sound.mov";
    // One second of grey video at 10 fps with a 440 Hz sine at 44100 Hz, encoded as H.264 and AAC.
    // -shortest ends the file with the shorter stream.
    ffmpeg(
        "-f lavfi -i color=gray:s=32x32:r=10:d=1 -f lavfi -i sine=f=440:d=1:sample_rate=44100 "
        "-c:v libx264 -c:a aac -shortest",
        path);
    auto asset = Asset::open(path);
    ASSERT_TRUE(asset) << asset.error().message;
    ASSERT_EQ((*asset)->tracks(MediaType::audio).size(), 1u);
    const AssetTrack* a = (*asset)->firstAudioTrack();
    EXPECT_EQ(a->sampleRate, 44100);
    EXPECT_EQ(a->channelCount, 1);
    EXPECT_EQ(a->codecName, "aac");
    EXPECT_NEAR(a->duration.toSeconds(), 1.0, 0.05);
}

TEST_F(AssetTest, UnusableFilesGiveReadableErrors) {
    const std::string good = dir / "good.mp4";
    ffmpeg("-f lavfi -i testsrc=s=64x48:r=10:d=1 -c:v libx264", good);
    const std::string full = readFile(good);

    // A zero-byte file, and a text file with a video's extension.
    std::ofstream(dir / "empty.mp4").close();
    std::ofstream(dir / "notes.mp4") << "This is a shopping list, not a video.\n";
    // Without its index (written last), the cut file has nothing to read.
    std::ofstream(dir / "cut.mp4", std::ios::binary) << full.substr(0, full.size() / 2);
    // A valid audio-only file, which must fail only for lacking a video track.
    ffmpeg("-f lavfi -i sine=d=1 -c:a aac", dir / "voice.m4a");

    struct Case {
        std::string file;
        std::string says;
    };
    for (const Case& c : {Case{"empty.mp4", "empty"}, Case{"notes.mp4", "not a media file"},
                          Case{"cut.mp4", "cut.mp4"}, Case{"voice.m4a", "no video track"},
                          Case{"missing.mp4", "does not exist"}}) {
        SCOPED_TRACE(c.file);
        // Unlike open, fromPath is dereferenced without a check, so it must return an asset even
        // for a missing file. The failure then shows through loadError.
        auto asset = Asset::fromPath(dir / c.file);
        auto error = asset->loadError();
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
        EXPECT_EQ(asset->firstVideoTrack(), nullptr);
        EXPECT_EQ(asset->duration(), Time::zero());
    }
}
