/*
 * Drives ExportSession end to end against clips the tests make with ffmpeg, then checks the
 * written files by probing them or reading them back through Asset and ImageGenerator. Most tests
 * go through runExport. It starts an export and polls progress every 2 ms on the test thread until
 * the completion handler runs. It then returns status, error text, completion count and progress
 * samples in an Outcome. Each test owns a TempDir, and many end by counting its entries, so a
 * leftover temporary or partial output fails the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "FaultInjection.h"
#include "MediaTestSupport.h"
#include "media/ExportSession.h"
#include "media/ImageGenerator.h"

using namespace media;
using namespace mediatest;

namespace {

// Everything runExport observed; status stays unknown when no session could be made.
struct Outcome {
    ExportStatus status = ExportStatus::unknown;
    std::string error;
    // Counted by the completion handler; tests expect exactly 1, so a second call shows up as 2.
    int completions = 0;
    // True when the last completion ran on a thread other than the one that started the export.
    bool completedOnOtherThread = false;
    std::vector<float> progress;  // sampled from the test thread while running
};

// Every run uses the 1920x1080 preset, and a composition, when given, is set before output path
// and file type. If make returns null, the default Outcome comes back with no export run.
Outcome runExport(const std::string& source, const std::string& output,
                  FileType type = FileType::mpeg4,
                  std::shared_ptr<VideoComposition> composition = nullptr) {
    Outcome out;
    auto asset = Asset::fromPath(source);
    auto session = ExportSession::make(asset, kExportPreset1920x1080);
    if (!session) return out;
    if (composition) session->setVideoComposition(composition);
    session->setOutputPath(output);
    session->setOutputFileType(type);
    // Guard out.completions and out.progress between the handler, which may run on another thread,
    // and the polling loop below.
    std::mutex mutex;
    std::condition_variable cv;
    const auto testThread = std::this_thread::get_id();
    // The handler captures locals by reference; the loop below only ends once it has run at least
    // once.
    session->exportAsynchronously([&] {
        std::lock_guard lock(mutex);
        ++out.completions;
        out.completedOnOtherThread = std::this_thread::get_id() != testThread;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    // wait_for returns false when 2 ms pass with no completion, so each pass takes one progress
    // sample; the lock is held while sampling, so a handler arriving then waits for it.
    while (!cv.wait_for(lock, std::chrono::milliseconds(2), [&] { return out.completions > 0; })) {
        out.progress.push_back(session->progress());
        if (out.progress.size() > 60000) break;  // two minutes: something hangs
    }
    // Released before sleeping so a late handler call can take the mutex and raise completions to
    // 2.
    lock.unlock();
    // A late second completion would show up here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out.status = session->status();
    // One more sample after completion, so progress.back() is the final value that tests compare
    // with 1.
    out.progress.push_back(session->progress());
    if (auto e = session->error()) out.error = e->message;
    return out;
}

// Reads width then height from the probe text; if it holds fewer numbers, the missing fields keep
// Size's default.
Size probedSize(const std::string& file) {
    std::istringstream in(probe(file, "stream=width,height"));
    Size s;
    in >> s.width >> s.height;
    return s;
}

}  // namespace

// Tests compare dir.entries() with exactly the files they made themselves.
class ExportTest : public ::testing::Test {
  protected:
    TempDir dir;
};

// Worked cases: 4000x1000 scales by 1920/4000 = 0.48 to 1920x480; 1920x1440 is height-bound,
// 1080/1440 = 0.75, giving 1440x1080; portrait 2160x3840 fits the turned box 1080x1920; 641x361
// comes out 640x360 and 1x1 comes out 2x2, so every expected size is even.
TEST_F(ExportTest, FitsInside1920x1080InTheVideosOwnOrientationNeverEnlarged) {
    struct Case {
        Size source;
        Size expected;
    };
    for (const Case& c : {Case{{3840, 2160}, {1920, 1080}}, Case{{640, 360}, {640, 360}},
                          Case{{1080, 1920}, {1080, 1920}}, Case{{2160, 3840}, {1080, 1920}},
                          Case{{641, 361}, {640, 360}}, Case{{4000, 1000}, {1920, 480}},
                          Case{{1920, 1440}, {1440, 1080}}, Case{{1, 1}, {2, 2}}}) {
        EXPECT_EQ(exportSize1920x1080(c.source), c.expected)
            << c.source.width << "x" << c.source.height;
    }
    // A preset name other than the 1920x1080 one gives no session at all.
    EXPECT_EQ(ExportSession::make(Asset::fromPath("x.mp4"), "640x480"), nullptr);
}

// Each source is exported and checked for size, codec, pixel format and a decoded frame count
// equal to the source's.
TEST_F(ExportTest, WritesTheSizeTheVideoAsks) {
    struct Case {
        std::string name;
        std::string input;
        Size expected;
    };
    // 4:4:4 lets x264 store the odd size as it is.
    for (const Case& c :
         {Case{"uhd.mp4",
               "-f lavfi -i testsrc2=s=3840x2160:r=30:d=0.07 -c:v libx264 -preset ultrafast",
               {1920, 1080}},
          Case{"small.mp4", "-f lavfi -i testsrc2=s=640x360:r=30:d=0.2 -c:v libx264", {640, 360}},
          Case{"portrait.mp4",
               "-f lavfi -i testsrc2=s=1080x1920:r=30:d=0.07 -c:v libx264 -preset ultrafast",
               {1080, 1920}},
          Case{"odd.mp4",
               "-f lavfi -i testsrc2=s=641x361:r=30:d=0.2 -c:v libx264 -pix_fmt yuv444p",
               {640, 360}}}) {
        SCOPED_TRACE(c.name);
        const std::string src = dir / c.name;
        ffmpeg(c.input, src);
        const std::string out = dir / ("out-" + c.name);
        const Outcome o = runExport(src, out);
        ASSERT_EQ(o.status, ExportStatus::completed) << o.error;
        EXPECT_EQ(probedSize(out), c.expected);
        // probe prints one line per field, so two fields come back joined by a newline.
        EXPECT_EQ(probe(out, "stream=codec_name,pix_fmt"), "h264\nyuv420p");
        // -count_frames makes ffprobe decode the stream to count frames rather than trust a stored
        // count.
        EXPECT_EQ(probe(out, "stream=nb_read_frames", "v:0 -count_frames"),
                  probe(src, "stream=nb_read_frames", "v:0 -count_frames"));
    }
}

// makeMarkerClip's frames are stored 64x32 with red at the top left, as the ImageGenerator test
// checks; the rotation decides where that corner must land once upright.
TEST_F(ExportTest, RotatedVideosComeOutUpright) {
    struct Case {
        int rotation;
        Corner upright;
    };
    for (const Case& c : {Case{90, Corner::topRight}, Case{180, Corner::bottomRight},
                          Case{270, Corner::bottomLeft}}) {
        SCOPED_TRACE(c.rotation);
        const std::string src = dir / ("r" + std::to_string(c.rotation) + ".mp4");
        makeMarkerClip(src, c.rotation);
        const std::string out = dir / ("out" + std::to_string(c.rotation) + ".mp4");
        const Outcome o = runExport(src, out);
        ASSERT_EQ(o.status, ExportStatus::completed) << o.error;
        auto exported = Asset::open(out);
        ASSERT_TRUE(exported) << exported.error().message;
        // Upright pixels and no rotation left for a player to apply a second time.
        EXPECT_EQ((*exported)->firstVideoTrack()->rotationDegrees, 0);
        ImageGenerator generator(*exported);
        auto frame = generator.copyImage(Time::zero());
        ASSERT_TRUE(frame) << frame.error().message;
        // 90 and 270 turn the 64-wide stored frame into one 32 wide; 180 keeps 64.
        EXPECT_EQ((*frame)->width, c.rotation == 180 ? 64 : 32);
        EXPECT_EQ(redCorner(**frame), c.upright);
    }
}

// 25 fps for 2 s gives the 50 frames expected; sound is 48 kHz stereo AAC.
TEST_F(ExportTest, KeepsTimingSoundFrameCountAndDuration) {
    const std::string src = dir / "talk.mov";
    ffmpeg(
        "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=f=300:d=2:sample_rate=48000 "
        "-ac 2 -c:v libx264 -c:a aac -shortest",
        src);
    const std::string before = readFile(src);
    // Taken before the export so both content and modification time can be compared after it.
    const auto modified = fs::last_write_time(src);
    const std::string out = dir / "talk-export.mp4";
    const Outcome o = runExport(src, out);
    ASSERT_EQ(o.status, ExportStatus::completed) << o.error;
    EXPECT_EQ(frameTimes(out), frameTimes(src));
    EXPECT_EQ(probe(out, "stream=nb_read_frames", "v:0 -count_frames"), "50");
    EXPECT_NEAR(std::stod(probe(out, "stream=duration")), std::stod(probe(src, "stream=duration")),
                0.001);
    EXPECT_EQ(probe(out, "stream=codec_name,channels,sample_rate", "a:0"), "aac\n48000\n2");
    // Sound may be 30 ms off the 2 s length, while picture may be only 1 ms off the source's
    // duration.
    EXPECT_NEAR(std::stod(probe(out, "stream=duration", "a:0")), 2.0, 0.03);
    // The source is only read.
    EXPECT_EQ(readFile(src), before);
    EXPECT_EQ(fs::last_write_time(src), modified);
}

TEST_F(ExportTest, VariableFrameRateKeepsEveryFramesTime) {
    const std::string src = dir / "vfr.mp4";
    // setpts spaces the first 5 frames 0.05 s apart, then 0.2 s apart from 0.25 s: 0, 0.05 … 0.2,
    // 0.25, 0.45 … 1.05; passthrough keeps those times instead of evening them out.
    ffmpeg(
        "-f lavfi -i testsrc=s=64x48:r=30:d=1 "
        "-vf setpts='if(lt(N\\,5)\\,N*0.05\\,0.25+(N-5)*0.2)/TB' -fps_mode passthrough "
        "-frames:v 10 -c:v libx264",
        src);
    const std::vector<double> times = frameTimes(src);
    ASSERT_EQ(times.size(), 10u);
    // The last gap, 0.2 s, is 4 times the first, 0.05 s, well above 2.5, so the clip really
    // varies.
    ASSERT_GT(times[9] - times[8], 2.5 * (times[1] - times[0])) << "the clip is not variable";
    const std::string out = dir / "vfr-out.mov";
    // Written as a QuickTime movie; each frame time must then match within half a millisecond.
    const Outcome o = runExport(src, out, FileType::quickTimeMovie);
    ASSERT_EQ(o.status, ExportStatus::completed) << o.error;
    const std::vector<double> exported = frameTimes(out);
    ASSERT_EQ(exported.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(exported[i], times[i], 0.0005) << i;
    EXPECT_EQ(probe(out, "stream=index", "a"), "");  // no sound in, none out
}

// Both file types come from the same source; the brand is compared as a prefix of the probed
// major_brand.
TEST_F(ExportTest, ContainerFollowsTheFileTypeAndProgressRunsToOne) {
    const std::string src = dir / "clip.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=320x240:r=30:d=1 -c:v libx264", src);
    struct Case {
        FileType type;
        std::string file;
        std::string brand;
    };
    for (const Case& c :
         {Case{FileType::quickTimeMovie, "a.mov", "qt"}, Case{FileType::mpeg4, "a.mp4", "isom"}}) {
        SCOPED_TRACE(c.file);
        const Outcome o = runExport(src, dir / c.file, c.type);
        ASSERT_EQ(o.status, ExportStatus::completed) << o.error;
        // Exactly one completion, delivered on a thread other than the test's.
        EXPECT_EQ(o.completions, 1);
        EXPECT_TRUE(o.completedOnOtherThread);
        EXPECT_EQ(probe(dir / c.file, "format_tags=major_brand", "v:0").substr(0, c.brand.size()),
                  c.brand);
        // Samples must not decrease, and the last one, taken after completion, must be exactly 1.
        EXPECT_TRUE(std::is_sorted(o.progress.begin(), o.progress.end()));
        EXPECT_GE(o.progress.front(), 0.0f);
        EXPECT_EQ(o.progress.back(), 1.0f);
    }
    // Only the two finished files: no temporary left behind.
    EXPECT_EQ(dir.entries().size(), 3u);
}

// Each case gives a bad source or a bad output path and expects a failed status, one completion
// and an error containing a known phrase.
TEST_F(ExportTest, FailuresEndInAReadableErrorAndNoFile) {
    const std::string good = dir / "good.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=320x240:r=30:d=2 -c:v libx264 -movflags +faststart", good);
    // Kept to cut a truncated copy from, and to prove good.mp4 is unchanged after it was also
    // named as an output.
    const std::string full = readFile(good);
    std::ofstream(dir / "zero.mp4").close();
    std::ofstream(dir / "text.mp4") << "Not a video at all.\n";
    // The index is at the front, so this file opens and then runs out of frames.
    std::ofstream(dir / "cut.mp4", std::ios::binary) << full.substr(0, full.size() * 6 / 10);
    // A plain file, so a path through it has no folder to write in.
    std::ofstream(dir / "file-not-folder") << "x";
    fs::create_directory(dir / "out");
    // An earlier output the export must refuse to overwrite and leave as it was.
    std::ofstream(dir / "out/taken.mp4") << "earlier export";

    struct Case {
        std::string source;
        std::string output;
        std::string says;
    };
    for (const Case& c : {Case{"good.mp4", dir / "file-not-folder/x.mp4", "does not exist"},
                          Case{"good.mp4", dir / "missing/x.mp4", "does not exist"},
                          // A folder nobody may create files in, not even root.
                          Case{"good.mp4", "/proc/x.mp4", "cannot be written in the folder"},
                          Case{"zero.mp4", dir / "out/zero.mp4", "empty"},
                          Case{"text.mp4", dir / "out/text.mp4", "not a media file"},
                          Case{"cut.mp4", dir / "out/cut.mp4", "incomplete"},
                          Case{"good.mp4", dir / "out/taken.mp4", "already exists"},
                          Case{"good.mp4", good, "own source"}}) {
        SCOPED_TRACE(c.source + " -> " + c.output);
        const Outcome o = runExport(dir / c.source, c.output);
        EXPECT_EQ(o.status, ExportStatus::failed);
        EXPECT_EQ(o.completions, 1);
        EXPECT_NE(o.error.find(c.says), std::string::npos) << o.error;
        // Only outputs outside the temp folder are checked one by one, which here is /proc/x.mp4;
        // those inside are covered by the entry counts after the loop.
        if (c.output.rfind(dir.path().string(), 0) != 0) {
            EXPECT_FALSE(fs::exists(c.output));
        }
    }
    // Nothing was left in the output folder but the file that was there before, untouched.
    EXPECT_EQ(dir.entries().size(), 6u);
    // Only taken.mp4 remains in out.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 1);
    EXPECT_EQ(readFile(dir / "out/taken.mp4"), "earlier export");
    // good.mp4 was also named as its own output; its bytes must be unchanged.
    EXPECT_EQ(readFile(good), full);
}

TEST_F(ExportTest, ACancelledExportLeavesNoFile) {
    const std::string src = dir / "clip.mp4";
    ffmpeg("-f lavfi -i testsrc2=s=160x120:r=20:d=2 -c:v libx264", src);
    auto asset = Asset::fromPath(src);
    std::promise<void> started;
    std::atomic<bool> once{false};
    auto composition =
        VideoComposition::make(asset, [&](const std::shared_ptr<CompositionRequest>& r) {
            // exchange lets only the first frame set the promise; a second set_value would throw.
            if (!once.exchange(true)) started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r->finish(r->sourceImage());
        });
    auto session = ExportSession::make(asset, kExportPreset1920x1080);
    session->setVideoComposition(composition);
    session->setOutputPath(dir / "never.mov");
    std::promise<void> done;
    session->exportAsynchronously([&] { done.set_value(); });
    // Cancels only after a frame is being composed, so the export has truly started.
    started.get_future().wait();
    session->cancelExport();
    done.get_future().wait();
    EXPECT_EQ(session->status(), ExportStatus::cancelled);
    // A cancelled export still reports an error.
    ASSERT_TRUE(session->error().has_value());
    // No output and no temporary: only the source remains.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"clip.mp4"});
}

namespace {

// Two seconds of picture and sound.
void makeVoicedClip(const std::string& path) {
    ffmpeg(
        "-f lavfi -i testsrc2=s=320x240:r=25:d=2 -f lavfi -i sine=f=300:d=2:sample_rate=48000 "
        "-ac 2 -c:v libx264 -c:a aac -shortest",
        path);
}

}  // namespace

// Each case makes one named step fail and expects a failed export, one completion, a known phrase
// and no file.
TEST_F(ExportTest, AStepThatRunsOutOfMemoryEndsInAnErrorAndNoFile) {
    // Sound at a rate AAC does not take, so that the converter holds samples back to the end.
    const std::string src = dir / "voiced.mov";
    ffmpeg(
        "-f lavfi -i testsrc2=s=160x120:r=25:d=1 -f lavfi -i sine=f=300:d=1:sample_rate=50000 "
        "-c:v libx264 -c:a pcm_s16le -shortest",
        src);
    struct Case {
        fault::Step step;
        std::string says;
    };
    for (const Case& c : {Case{fault::Step::codecContext, "Out of memory"},
                          Case{fault::Step::streamParameters, "Out of memory"},
                          Case{fault::Step::audioFifo, "Out of memory"},
                          // Sound dropped on the way would leave a silent gap in a "good" file.
                          Case{fault::Step::audioFifoWrite, "Out of memory"},
                          Case{fault::Step::frame, "Out of memory"},
                          Case{fault::Step::resamplerFlush, "sound cannot be converted"},
                          Case{fault::Step::encoderFlush, "video cannot be finished"}}) {
        SCOPED_TRACE(int(c.step));
        // Set for one run and reset right after it, so the next case and the final fault-free run
        // start without a fault.
        fault::inject(c.step);
        const Outcome o = runExport(src, dir / "out.mp4");
        fault::inject(fault::Step::none);
        EXPECT_EQ(o.status, ExportStatus::failed);
        EXPECT_EQ(o.completions, 1);
        EXPECT_NE(o.error.find(c.says), std::string::npos) << o.error;
        // Only the source remains after each failure.
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"voiced.mov"});
    }
    // The same export without a fault succeeds.
    const Outcome o = runExport(src, dir / "out.mp4");
    EXPECT_EQ(o.status, ExportStatus::completed) << o.error;
}

// The export runs in a separate child process because the file-size limit and the ignored SIGXFSZ
// apply to its whole process.
TEST_F(ExportTest, AWriteThatFailsPartWayEndsInAnErrorAndNoFile) {
    const std::string src = dir / "voiced.mp4";
    makeVoicedClip(src);
    fs::create_directory(dir / "out");
    const std::string out = dir / "out/x.mp4";
    struct Said {
        int status = -1;
        std::string error;
    };
    auto exportUnderLimit = [&](std::uintmax_t limit) {
        // Arguments are single-quoted for the shell; the child prints the status number on one
        // line and the error text on the next.
        const std::string text = capture(std::string("'") + QV_EXPORT_CHILD + "' '" + src + "' '" +
                                         out + "' " + std::to_string(limit));
        std::istringstream in(text);
        Said said;
        in >> said.status;
        // std::ws skips the newline after the number, so getline reads the error line, which is
        // empty on success.
        std::getline(in >> std::ws, said.error);
        return said;
    };
    // A limit of 2^40 bytes does not stop this small export; its full size sets the limits below.
    ASSERT_EQ(exportUnderLimit(std::uintmax_t(1) << 40).status, int(ExportStatus::completed));
    const auto fullSize = fs::file_size(out);
    // Removed so the later runs do not fail with "already exists".
    fs::remove(out);
    // Early in the frames, half way, and in the index written last (about 3 KB here).
    for (const std::uintmax_t limit : {std::uintmax_t(4096), fullSize / 2, fullSize - 1000}) {
        SCOPED_TRACE(limit);
        const Said said = exportUnderLimit(limit);
        EXPECT_EQ(said.status, int(ExportStatus::failed)) << said.error;
        EXPECT_NE(said.error.find("The movie cannot be"), std::string::npos) << said.error;
        EXPECT_NE(said.error.find("too large"), std::string::npos) << said.error;
        // The failed write leaves neither the partial file nor a temporary in the folder.
        EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
}

// Races setOutputPath against outputPath; each read must be empty (before the first set) or
// exactly one of the two strings, never a mix.
TEST_F(ExportTest, OutputPathCanBeReadWhileAnotherThreadSetsIt) {
    // The source does not exist; no export runs, only the path accessors are used.
    auto session = ExportSession::make(Asset::fromPath(dir / "none.mp4"), kExportPreset1920x1080);
    // Different lengths make a torn read show up as a third length, which the assertion prints.
    const std::string a(200, 'a'), b(300, 'b');
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop; ++i) session->setOutputPath(i % 2 ? a : b);
    });
    for (int i = 0; i < 20000; ++i) {
        const std::string path = session->outputPath();
        ASSERT_TRUE(path.empty() || path == a || path == b) << path.size();
    }
    stop = true;
    setter.join();
}

// The export must fail with a conversion error and leave no output.
TEST_F(ExportTest, PicturesThatCannotBeConvertedFailTheExport) {
    const std::string src = dir / "raw.nut";
    makeUnconvertibleClip(src);
    const Outcome o = runExport(src, dir / "out.mp4");
    EXPECT_EQ(o.status, ExportStatus::failed);
    EXPECT_NE(o.error.find("cannot be converted"), std::string::npos) << o.error;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"raw.nut"});
}

// The asset is opened from the first file, which is then swapped for another before the export
// reads it again.
TEST_F(ExportTest, AFileReplacedAfterItWasReadFailsTheExport) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::function<void(const std::string&)> replacement;
    };
    // Its video stream index now points past the streams, or at sound; its sound's past them.
    for (const Case& c : {Case{"gone", makeSoundFirstClip, makePictureOnlyClip},
                          Case{"swapped", makeSoundFirstClip, makeVoicedClip},
                          Case{"no-sound", makeVoicedClip, makePictureOnlyClip}}) {
        SCOPED_TRACE(c.name);
        const std::string src = dir / (c.name + ".mp4");
        c.make(src);
        auto asset = Asset::open(src);
        ASSERT_TRUE(asset) << asset.error().message;
        // Every first file has sound, so the swap can leave the recorded sound stream pointing
        // past the streams.
        ASSERT_TRUE((*asset)->firstAudioTrack());
        c.replacement(dir / "other.mp4");
        // rename puts the new file at the same path the asset was opened from.
        fs::rename(dir / "other.mp4", src);
        auto session = ExportSession::make(*asset, kExportPreset1920x1080);
        session->setOutputPath(dir / "out.mp4");
        std::promise<void> done;
        session->exportAsynchronously([&] { done.set_value(); });
        done.get_future().wait();
        EXPECT_EQ(session->status(), ExportStatus::failed);
        ASSERT_TRUE(session->error());
        EXPECT_NE(session->error()->message.find("has changed"), std::string::npos)
            << session->error()->message;
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
        fs::remove(src);
        // Removing the source empties the folder, so each case starts with nothing left from the
        // last.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}
