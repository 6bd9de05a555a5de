/*
 * Tests VideoComposition with the handler it calls for each frame, mostly through a blocking
 * wrapper around an asynchronous export. Each fixture's source is a short B-frame clip tagged with
 * a quarter turn, so frames must reach the handler upright. The tests check, in turn: that each
 * frame arrives once, in order, off the test thread, with a request accepting a single finish;
 * that the encoded picture is whatever the handler finished with; and that slow renders still come
 * out in order. They also check that a failed or abandoned frame fails the export and leaves no
 * file, and that composeFrame's banded rendering matches a single render byte for byte.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "MediaTestSupport.h"
#include "imaging/Filter.h"
#include "media/ExportSession.h"
#include "media/ImageGenerator.h"
#include "media/VideoComposition.h"

using namespace media;
using namespace mediatest;

namespace {

// The outcome of one export: its final status and the session's error message, or an empty string
// when there is none.
struct Finished {
    ExportStatus status;
    std::string error;
};

Finished exportWith(const std::shared_ptr<const Asset>& asset,
                    const std::shared_ptr<VideoComposition>& composition, const std::string& out) {
    auto session = ExportSession::make(asset, kExportPreset1920x1080);
    session->setVideoComposition(composition);
    session->setOutputPath(out);
    session->setOutputFileType(FileType::mpeg4);
    std::promise<void> done;
    session->exportAsynchronously([&] { done.set_value(); });
    // The completion callback only sets the promise. Waiting here turns the export into a blocking
    // call before the status and error are read.
    done.get_future().wait();
    auto error = session->error();
    return {session->status(), error ? error->message : ""};
}

}  // namespace

class CompositionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        source = dir / "turned.mp4";
        // 90 x 160 upright: stored 160 x 90 with a quarter turn.
        const std::string plain = dir / "plain.mp4";
        // One second of 160 x 90 at 20 fps. -bf 2 adds B-frames, so decode order differs from
        // presentation order.
        ffmpeg("-f lavfi -i testsrc2=s=160x90:r=20:d=1 -c:v libx264 -bf 2", plain);
        // Copies the streams without re-encoding and only adds the rotate=270 tag.
        ffmpeg("-i '" + plain + "' -c copy -metadata:s:v:0 rotate=270", source);
        asset = Asset::fromPath(source);
    }
    TempDir dir;
    std::string source;
    std::shared_ptr<const Asset> asset;
};

TEST_F(CompositionTest, EveryFrameReachesTheHandlerOnceInOrderUprightOneAtATime) {
    std::mutex mutex;
    std::vector<Time> times;
    std::vector<imaging::Rect> extents;
    std::set<std::thread::id> threads;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::atomic<int> refusedSecondFinish{0};
    std::vector<std::thread> finishers;
    auto composition =
        VideoComposition::make(asset, [&](const std::shared_ptr<CompositionRequest>& r) {
            // inFlight rises when the handler starts and falls only inside finish, so its peak
            // counts requests the handler holds open at once.
            maxInFlight = std::max(maxInFlight.load(), ++inFlight);
            {
                std::lock_guard lock(mutex);
                times.push_back(r->compositionTime());
                extents.push_back(r->sourceImage().extent());
                threads.insert(std::this_thread::get_id());
            }
            // Every second call, by count, is finished on another thread after the handler has
            // returned.
            const bool later = times.size() % 2 == 0;
            // r is captured by value, so the shared_ptr keeps the request alive on the deferred
            // thread.
            auto finish = [&inFlight, &refusedSecondFinish, r] {
                --inFlight;
                r->finish(r->sourceImage());
                // The second finish on a request must return false. The total of refusals must
                // equal the number of frames.
                if (!r->finish(r->sourceImage())) ++refusedSecondFinish;
            };
            // Every other frame is finished later from another thread.
            if (later) {
                std::lock_guard lock(mutex);
                finishers.emplace_back(finish);
            } else {
                finish();
            }
        });
    EXPECT_EQ(composition->renderSize(), (Size{90, 160}));
    const Finished f = exportWith(asset, composition, dir / "out.mp4");
    // The deferred threads are joined before anything is checked, so every finish has run.
    for (auto& t : finishers) t.join();
    ASSERT_EQ(f.status, ExportStatus::completed) << f.error;

    const std::vector<double> sourceTimes = frameTimes(source);
    // One handler call per source frame, at the source's frame times and in that order, with each
    // source image already upright at 90 x 160.
    ASSERT_EQ(times.size(), sourceTimes.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(times[i].toSeconds(), sourceTimes[i], 1e-6) << i;
        EXPECT_EQ(extents[i], (imaging::Rect{0, 0, 90, 160})) << i;
    }
    // A peak of 1 means no frame was handed over before the previous one had been finished.
    EXPECT_EQ(maxInFlight, 1);
    EXPECT_EQ(refusedSecondFinish, int(times.size()));
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST_F(CompositionTest, TheExportShowsWhatTheHandlerReturned) {
    // A red plane larger than the frame: the frame's rectangle of it is what gets encoded.
    auto composition =
        VideoComposition::make(asset, [](const std::shared_ptr<CompositionRequest>& r) {
            r->finish(imaging::Image::constantColor({1, 0, 0, 1}));
        });
    const std::string out = dir / "red.mp4";
    const Finished f = exportWith(asset, composition, out);
    ASSERT_EQ(f.status, ExportStatus::completed) << f.error;
    ImageGenerator generator(Asset::fromPath(out));
    // Three times across the second, each checked at two corners and the centre. A width of 90
    // confirms the output is upright.
    for (double t : {0.0, 0.5, 0.95}) {
        auto frame = generator.copyImage(Time::fromSeconds(t));
        ASSERT_TRUE(frame) << frame.error().message;
        ASSERT_EQ((*frame)->width, 90);
        for (auto [x, y] : {std::pair{0, 0}, {45, 80}, {89, 159}}) {
            const std::uint8_t* p = (*frame)->at(x, y);
            EXPECT_TRUE(isRed(p)) << t << " s at " << x << "," << y << ": " << int(p[0]) << " "
                                  << int(p[1]) << " " << int(p[2]);
        }
    }
}

namespace {

// An image whose renders take a while: later frames then finish rendering first.
class SlowNode final : public imaging::Node {
  public:
    // Has the same extent as the wrapped image but sleeps 15 ms before rendering it through the
    // scope.
    explicit SlowNode(imaging::Image inner) : inner_(std::move(inner)) {}
    imaging::Rect extent() const override { return inner_.extent(); }
    void render(const imaging::PixelView& dst, imaging::RenderScope& scope) const override {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        scope.render(inner_, dst);
    }

  private:
    imaging::Image inner_;
};

}  // namespace

// Frames are rendered side by side; however long each takes, the file has them in their order.
TEST_F(CompositionTest, FramesRenderedSideBySideAreWrittenInOrder) {
    const imaging::Color palette[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    // round(t × 20) is the frame index at 20 fps, so the colour cycles red, green, blue, white
    // frame by frame.
    const auto colourAt = [&](Time t) { return palette[int(std::lround(t.toSeconds() * 20)) % 4]; };
    auto composition =
        VideoComposition::make(asset, [&](const std::shared_ptr<CompositionRequest>& r) {
            const imaging::Image plain = imaging::Image::constantColor(colourAt(r->compositionTime()));
            // Every other pair of frames is slow.
            const bool slow = int(std::lround(r->compositionTime().toSeconds() * 20)) % 4 < 2;
            r->finish(slow ? imaging::Image(std::make_shared<SlowNode>(plain)) : plain);
        });
    const std::string out = dir / "order.mp4";
    const Finished f = exportWith(asset, composition, out);
    ASSERT_EQ(f.status, ExportStatus::completed) << f.error;
    ImageGenerator generator(Asset::fromPath(out));
    // With zero tolerance the generator must return the frame at the requested time itself, not a
    // nearby one.
    generator.setRequestedTimeToleranceBefore(Time::zero());
    generator.setRequestedTimeToleranceAfter(Time::zero());
    for (int i = 0; i < 20; ++i) {
        // 0.01 s into frame i's 0.05 s span lands on frame i.
        const Time t = Time::fromSeconds(i / 20.0 + 0.01);
        auto frame = generator.copyImage(t);
        ASSERT_TRUE(frame) << frame.error().message;
        const std::uint8_t* p = (*frame)->at(45, 80);
        const imaging::Color want = colourAt(Time::fromSeconds(i / 20.0));
        for (int c = 0; c < 3; ++c) {
            const float v = c == 0 ? want.r : c == 1 ? want.g : want.b;
            // 40 levels leave room for lossy encoding while still telling the four colours apart.
            EXPECT_NEAR(p[c], v * 255, 40) << "frame " << i << " channel " << c;
        }
    }
}

TEST_F(CompositionTest, AFrameTheHandlerFailsOrAbandonsFailsTheExport) {
    struct Case {
        std::string name;
        CompositionHandler handler;
        std::string says;
    };
    std::vector<Case> cases{
        {"error",
         [](const std::shared_ptr<CompositionRequest>& r) {
             // Frames before 0.5 s finish normally; the first frame at or after it finishes with
             // an error.
             if (r->compositionTime() >= Time::fromSeconds(0.5))
                 r->finish(Error{"the mask could not be made"});
             else
                 r->finish(r->sourceImage());
         },
         "the mask could not be made"},
        {"abandoned", [](const std::shared_ptr<CompositionRequest>&) {}, "did not finish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / (c.name + ".mp4");
        const Finished f = exportWith(asset, VideoComposition::make(asset, c.handler), out);
        EXPECT_EQ(f.status, ExportStatus::failed);
        EXPECT_NE(f.error.find(c.says), std::string::npos) << f.error;
        // A failed export must leave no output file behind.
        EXPECT_FALSE(fs::exists(out));
    }
    // Only plain.mp4 and turned.mp4 from SetUp remain.
    EXPECT_EQ(dir.entries().size(), 2u);  // the two clips only: no temporary left
}

// The composition renders a frame in bands of rows; the bands must join into exactly the picture a
// single render of the whole frame gives, rows in place, whatever the filters read around them.
TEST(CompositionRender, BandsGiveThePixelsOfOneWholeRender) {
    struct Case {
        int width, height;
        double blurRadius;
    };
    // One band, a height that splits unevenly, and a tall frame of many bands; a blur wide enough
    // to be reduced several times, whose reduced picture the bands share.
    for (const Case c : {Case{40, 30, 6}, Case{64, 601, 6}, Case{33, 1090, 6}, Case{48, 800, 30}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " blur " +
                     std::to_string(c.blurRadius));
        auto source = std::make_shared<imaging::Bitmap>(c.width, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                std::uint8_t* p = source->at(x, y);
                // The uint8_t cast wraps y × 7 + x modulo 256, giving a pattern that differs from
                // row to row.
                p[0] = std::uint8_t(y * 7 + x);
                p[1] = std::uint8_t(y / 3);
                p[2] = std::uint8_t(x * 5);
                p[3] = 255;
            }
        // Pixellated frame over the source through a blurred round mask: cells, a blur reach
        // and a gradient all cross the bands' edges.
        auto handler = [c](const std::shared_ptr<CompositionRequest>& r) {
            const imaging::Image frame = r->sourceImage();
            const imaging::Rect e = frame.extent();
            auto pixellate = imaging::Filter::make("CIPixellate");
            pixellate->setValue(imaging::kInputImageKey, frame);
            pixellate->setValue(imaging::kInputScaleKey, 9.0);
            auto gradient = imaging::Filter::make("CIRadialGradient");
            gradient->setValue("inputRadius0", e.height / 4);
            gradient->setValue("inputRadius1", e.height / 4 + 5);
            gradient->setValue("inputColor0", imaging::Color{1, 1, 1, 1});
            gradient->setValue("inputColor1", imaging::Color{0, 0, 0, 1});
            gradient->setValue(imaging::kInputCenterKey,
                               imaging::Vector(e.width / 3, e.height * 0.6));
            auto blur = imaging::Filter::make("CIGaussianBlur");
            // The radial gradient has no bounds. It is cropped to the frame and then clamped, so
            // the blur reads repeated edge values past the frame.
            blur->setValue(imaging::kInputImageKey, gradient->outputImage().cropped(e).clampedToExtent());
            blur->setValue(imaging::kInputRadiusKey, c.blurRadius);
            auto blend = imaging::Filter::make("CIBlendWithMask");
            blend->setDefaults();
            blend->setValue(imaging::kInputImageKey, pixellate->outputImage());
            blend->setValue(imaging::kInputMaskImageKey, blur->outputImage());
            blend->setValue(imaging::kInputBackgroundImageKey, frame);
            r->finish(blend->outputImage());
        };
        // No asset is given. composeFrame renders the handler's image straight into bitmaps built
        // by the factory.
        auto composition = VideoComposition::make(nullptr, handler);
        auto composed = composition->composeFrame(source, Time::zero(), [&] {
            return std::make_shared<imaging::Bitmap>(c.width, c.height);
        });
        ASSERT_TRUE(composed) << composed.error().message;

        // The reference calls the same handler on a hand-made request, waits for its answer, and
        // renders it in a single call over the whole frame.
        auto request = std::make_shared<CompositionRequest>(imaging::Image::fromBitmap(source),
                                                            Time::zero(), Size{c.width, c.height});
        handler(request);
        auto answer = request->wait();
        ASSERT_TRUE(answer);
        imaging::Context context;
        imaging::Bitmap whole(c.width, c.height);
        ASSERT_TRUE(context.render(answer.value(), imaging::IRect{0, 0, c.width, c.height},
                                   whole.pixels.data(), whole.bytesPerRow));

        int differing = 0, firstRow = -1;
        for (int y = 0; y < c.height; ++y)
            if (std::memcmp((*composed)->row(y), whole.row(y), std::size_t(c.width) * 4) != 0) {
                ++differing;
                if (firstRow < 0) firstRow = y;
            }
        EXPECT_EQ(differing, 0) << "first differing row " << firstRow;
    }
}
