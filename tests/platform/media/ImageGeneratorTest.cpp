/*
 * Checks ImageGenerator on clips made with ffmpeg: which frame a time selects, turning rotated
 * frames upright, asynchronous requests, and the errors for unreadable, unconvertible and replaced
 * files. Pictures are judged by pixel values or by which corner holds the red marker. The upright
 * case is also compared with ffmpeg's own rendering of the same file.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "MediaTestSupport.h"
#include "media/ImageGenerator.h"

using namespace media;
using namespace mediatest;

namespace {

// ffmpeg's own upright frame (it applies the rotation by default) as RGBA.
imaging::Bitmap ffmpegUprightFrame(const std::string& path, int width, int height) {
    imaging::Bitmap b(width, height);
    // The raw RGBA bytes pass through base64 and od, so the shell output reaching the test is
    // text: decimal numbers, four per pixel.
    const std::string raw = capture("ffmpeg -nostdin -v error -i '" + path +
                                    "' -frames:v 1 -f rawvideo -pix_fmt rgba - | base64 -w0");
    const std::string bytes = capture("printf '%s' '" + raw + "' | base64 -d | od -An -v -tu1");
    std::istringstream in(bytes);
    int v;
    std::size_t i = 0;
    while (in >> v && i < b.pixels.size()) b.pixels[i++] = std::uint8_t(v);
    return b;
}

}  // namespace

// At 10 fps frame n shows from n/10 s until (n+1)/10 s, so 0.35 s gives frame 3, 0.4999 s frame 4,
// 0.5 s frame 5 and 0.05 s frame 0; the reported actual time is that frame's start.
TEST(ImageGenerator, GivesTheFrameShowingAtTheExactTime) {
    TempDir dir;
    const std::string path = dir / "ramp.mp4";
    // Frame n is grey with luma 30 + 20 n; keyframes every 4 frames, B-frames on, so a seek must
    // decode forward from a keyframe and reorder.
    ffmpeg(
        "-f lavfi -i nullsrc=s=64x48:r=10:d=1,geq=lum='30+20*N':cb=128:cr=128 "
        "-c:v libx264 -g 4 -bf 2 -pix_fmt yuv420p",
        path);
    ImageGenerator generator(Asset::fromPath(path));
    struct Case {
        double seconds;
        int frame;
    };
    for (const Case& c : {Case{0, 0}, Case{0.35, 3}, Case{0.5, 5}, Case{0.4999, 4}, Case{0.99, 9},
                          Case{0.1, 1}, Case{0.05, 0}}) {
        SCOPED_TRACE(c.seconds);
        Time actual;
        auto image = generator.copyImage(Time::fromSeconds(c.seconds), &actual);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(actual, (Time{c.frame, 10}));
        // Limited-range luma mapped to full range: frame 3 has luma 90, (90 - 16) × 255 / 219 ≈
        // 86.2, and the first channel must be within 4 of it.
        const double expected = (30 + 20 * c.frame - 16) * 255.0 / 219.0;
        EXPECT_NEAR((*image)->at(32, 24)[0], expected, 4.0);
    }
    // 5 s is past the end of the 1 s clip.
    auto past = generator.copyImage(Time::seconds(5));
    ASSERT_FALSE(past);
    EXPECT_NE(past.error().message.find("past the end"), std::string::npos);
}

// Without the transform each frame comes out as stored, 64x32 with red top left; with it, 90 and
// 270 swap width and height.
TEST(ImageGenerator, TurnsRotatedFramesUprightWhenAsked) {
    TempDir dir;
    struct Case {
        int rotation;
        Corner upright;
    };
    for (const Case& c : {Case{0, Corner::topLeft}, Case{90, Corner::topRight},
                          Case{180, Corner::bottomRight}, Case{270, Corner::bottomLeft}}) {
        SCOPED_TRACE(c.rotation);
        const std::string path = dir / ("r" + std::to_string(c.rotation) + ".mp4");
        makeMarkerClip(path, c.rotation);
        ImageGenerator generator(Asset::fromPath(path));
        auto stored = generator.copyImage(Time::zero());
        ASSERT_TRUE(stored) << stored.error().message;
        EXPECT_EQ((*stored)->width, 64);
        EXPECT_EQ(redCorner(**stored), Corner::topLeft);

        generator.setAppliesPreferredTrackTransform(true);
        auto upright = generator.copyImage(Time::zero());
        ASSERT_TRUE(upright) << upright.error().message;
        const bool sideways = c.rotation % 180 != 0;
        EXPECT_EQ((*upright)->width, sideways ? 32 : 64);
        EXPECT_EQ((*upright)->height, sideways ? 64 : 32);
        EXPECT_EQ(redCorner(**upright), c.upright);
        // The same picture ffmpeg shows for this file.
        EXPECT_EQ(redCorner(ffmpegUprightFrame(path, (*upright)->width, (*upright)->height)),
                  c.upright);
    }
}

// The wait for all three results happens inside the inner scope, before the generator is
// destroyed.
TEST(ImageGenerator, AsynchronousRequestsCompleteOnceEachOnAMediaThread) {
    TempDir dir;
    const std::string path = dir / "clip.mp4";
    ffmpeg("-f lavfi -i testsrc=s=64x48:r=10:d=1 -c:v libx264", path);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<Time, bool>> done;
    std::vector<std::thread::id> threads;
    {
        ImageGenerator generator(Asset::fromPath(path));
        generator.generateImagesAsynchronously(
            {Time::zero(), Time::fromSeconds(0.5), Time::seconds(9)},
            [&](Time requested, Result<ImageGenerator::Image> image, Time) {
                std::lock_guard lock(mutex);
                done.emplace_back(requested, image.ok());
                threads.push_back(std::this_thread::get_id());
                cv.notify_all();
            });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return done.size() == 3; }));
    }
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0], std::make_pair(Time::zero(), true));
    EXPECT_EQ(done[1], std::make_pair(Time::fromSeconds(0.5), true));
    EXPECT_EQ(done[2], std::make_pair(Time::seconds(9), false));
    // No handler ran on the test thread.
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ImageGenerator, UnreadableFileIsAnErrorNotACrash) {
    TempDir dir;
    std::ofstream(dir / "empty.mov").close();
    ImageGenerator generator(Asset::fromPath(dir / "empty.mov"));
    auto image = generator.copyImage(Time::zero());
    ASSERT_FALSE(image);
    // The empty file is reported by copyImage as an error whose message mentions it is empty.
    EXPECT_NE(image.error().message.find("empty"), std::string::npos);
}

TEST(ImageGenerator, PicturesThatCannotBeConvertedAreAnErrorNotBlack) {
    TempDir dir;
    const std::string path = dir / "raw.nut";
    makeUnconvertibleClip(path);
    ImageGenerator generator(Asset::fromPath(path));
    auto image = generator.copyImage(Time::zero());
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().message.find("cannot be converted"), std::string::npos);
    // The message also names the source pixel format that could not be converted.
    EXPECT_NE(image.error().message.find("uyyvyy411"), std::string::npos);
}

TEST(ImageGenerator, AFileReplacedAfterItWasReadIsAnErrorNotACrash) {
    TempDir dir;
    const std::string path = dir / "clip.mp4";
    makeSoundFirstClip(path);
    auto asset = Asset::open(path);
    ASSERT_TRUE(asset) << asset.error().message;
    // Sound comes first in this clip, so the video track id recorded at open is 1.
    ASSERT_EQ((*asset)->firstVideoTrack()->trackId, 1);
    // Its one stream now sits where the reader would look for the video.
    makePictureOnlyClip(dir / "other.mp4");
    fs::rename(dir / "other.mp4", path);
    ImageGenerator generator(*asset);
    auto image = generator.copyImage(Time::zero());
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().message.find("has changed"), std::string::npos);
}
