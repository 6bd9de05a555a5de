/*
 * Tests of the media Player, driven by a main queue that the test thread owns and pumps. Each test
 * makes a clip with ffmpeg in its own temporary folder and wraps it in an Asset and a PlayerItem,
 * often with a composition whose handler passes the source image through. Recording outputs log
 * each presented frame's time and size and count the sound frames written, and the test runs
 * MainQueue::runUntil until some condition holds or the time runs out. Notifications posted
 * through the executor run inside runUntil on the test thread, so end observers may call the
 * player directly; one test passes no executor so that they run on a media thread instead. Tests
 * that inject a failure with fault::inject set it back to none before asserting, so an early
 * return cannot leave it on for later tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "FaultInjection.h"
#include "MediaTestSupport.h"
#include "media/ExportSession.h"
#include "media/Player.h"

using namespace media;
using namespace mediatest;
using namespace std::chrono_literals;

namespace {

// The application's main queue, run by the test thread.
class MainQueue {
  public:
    // The returned executor captures `this`, so the queue must outlive every player given it. Any
    // thread may post, and tasks wait in posting order until the test thread calls runUntil.
    Executor executor() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            cv_.notify_all();
        };
    }
    // Runs posted tasks until `until` holds or the time is up; false on timeout.
    bool runUntil(const std::function<bool()>& until, std::chrono::milliseconds limit) {
        // The deadline is fixed once. `until` is asked before each task is taken, so a condition
        // that already holds returns true without running anything.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!until()) {
            std::unique_lock lock(mutex_);
            // Wake now and then: `until` may turn true without any task.
            if (!cv_.wait_for(lock, 2ms, [&] { return !tasks_.empty(); })) {
                // On timeout the condition is asked one last time, so one that turned true during
                // the final wait still counts as success.
                if (std::chrono::steady_clock::now() > deadline) return until();
                continue;
            }
            // Tasks run one at a time, first posted first run.
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            // The lock is dropped before the task runs: a task that posts another through the
            // executor takes this same non-recursive mutex and would otherwise deadlock.
            lock.unlock();
            task();
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Pending tasks, filled by executor() from any thread and drained only by runUntil.
    std::deque<std::function<void()>> tasks_;
};

// Logs each presented frame's time and size in step, so times[i] and sizes[i] describe one frame.
// present may be called off the test thread, so readers either call count() or hold `mutex`
// themselves while walking the vectors.
class RecordingOutput : public VideoOutput {
  public:
    void present(const VideoFrame& frame) override {
        std::lock_guard lock(mutex);
        times.push_back(frame.presentationTime);
        // The frame's image is dereferenced, so every presented frame is expected to carry one.
        sizes.emplace_back(frame.image->width, frame.image->height);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
    std::mutex mutex;
    std::vector<Time> times;
    std::vector<std::pair<int, int>> sizes;
};

// Accepts whatever rate and channel count the player asks for and counts the sound frames written.
// The fields are atomic because the player sets them from its own threads while the test thread
// reads them.
class RecordingAudio : public AudioOutput {
  public:
    bool start(int rate, int channels) override {
        sampleRate = rate;
        channelCount = channels;
        return true;
    }
    // The samples themselves are discarded; only the number of frames matters here.
    void write(const float*, int frames) override { written += frames; }
    void stop() override {}
    std::atomic<int> sampleRate{0}, channelCount{0};
    std::atomic<long> written{0};
};

}  // namespace

// Each test gets a fresh temporary folder with the ten-frame clip.mp4, a recording video output
// and its own main queue. Members are destroyed in reverse order, so the folder goes last, after
// the queue and the outputs.
class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 20 fps, half a second: ten frames.
        ffmpeg("-f lavfi -i testsrc2=s=96x64:r=20:d=0.5 -c:v libx264", dir / "clip.mp4");
        // Tests that need another clip reassign `asset` before calling makeItem.
        asset = Asset::fromPath(dir / "clip.mp4");
        output = std::make_shared<RecordingOutput>();
    }
    // Reads `asset` when called, not when SetUp ran, so an item made after a reassignment plays
    // the new clip, and its composition is built for that same asset.
    std::shared_ptr<PlayerItem> makeItem(CompositionHandler handler) {
        auto item = PlayerItem::make(asset);
        item->setVideoComposition(VideoComposition::make(asset, std::move(handler)));
        return item;
    }
    // With this handler the composed frame is the source frame unchanged, so presented sizes stay
    // the clip's 96 x 64.
    static void passThrough(const std::shared_ptr<CompositionRequest>& r) {
        r->finish(r->sourceImage());
    }

    TempDir dir;
    std::shared_ptr<const Asset> asset;
    std::shared_ptr<RecordingOutput> output;
    MainQueue main;
};

TEST_F(PlayerTest, LoopsWhenTheEndNotificationSeeksToZeroAndPlays) {
    Player player(main.executor());
    player.setVideoOutput(output);
    auto item = makeItem(passThrough);
    player.replaceCurrentItem(item);
    int ends = 0;
    std::thread::id endThread;
    // The observer is posted through the executor, so it runs inside runUntil on the test thread
    // and may seek and play directly.
    item->addPlayedToEndObserver([&] {
        ++ends;
        endThread = std::this_thread::get_id();
        player.seek(Time::zero());
        player.play();
    });
    player.play();
    // Two ends means two full laps.
    ASSERT_TRUE(main.runUntil([&] { return ends == 2; }, 10s)) << "ends: " << ends;
    player.pause();
    // The thread is recorded on every call, so this checks the last one.
    EXPECT_EQ(endThread, std::this_thread::get_id());

    std::lock_guard lock(output->mutex);
    // Frames rise in time within a lap and start again at zero after each end.
    int laps = 0;
    // A frame at time zero opens a lap; the clip's first frame is at zero. Every other frame must
    // be later than the one before it, which a second pipeline or a stale frame from before the
    // seek would break.
    for (std::size_t i = 0; i < output->times.size(); ++i) {
        if (output->times[i] == Time::zero()) {
            ++laps;
        } else {
            ASSERT_GT(output->times[i], output->times[i - 1]) << i;
        }
    }
    // The two played laps, and perhaps the first frame of the third.
    EXPECT_GE(laps, 2);
    EXPECT_LE(laps, 3);
    // Each lap has ten frames, at 0, 1/20, ..., 9/20 s. Requiring 18 over two laps leaves room for
    // one dropped frame per lap.
    EXPECT_GE(output->times.size(), 2 * 9u);
    EXPECT_EQ(output->sizes.front(), std::make_pair(96, 64));
}

TEST_F(PlayerTest, PauseHoldsTheFrameAndTheClock) {
    std::atomic<int> calls{0};
    Player player(main.executor());
    player.setVideoOutput(output);
    player.replaceCurrentItem(makeItem([&](const std::shared_ptr<CompositionRequest>& r) {
        ++calls;
        r->finish(r->sourceImage());
    }));
    // Replacing the item alone presents the first frame, while the rate stays zero.
    ASSERT_TRUE(main.runUntil([&] { return output->count() == 1; }, 5s));
    EXPECT_EQ(player.rate(), 0.0f);
    // A paused player shows its first frame and composes nothing ahead of it, so an export of
    // the same composition gets the handler to itself.
    std::this_thread::sleep_for(100ms);
    // Exactly one call: the one that made the first frame.
    EXPECT_EQ(calls, 1);
    player.play();
    // At least three frames, so the player is well into playback before the pause.
    ASSERT_TRUE(main.runUntil([&] { return output->count() >= 3; }, 5s));
    player.pause();
    // The clock and the frame count are taken right after the pause, and neither may move while
    // paused.
    const Time pausedAt = player.currentTime();
    const std::size_t shown = output->count();
    std::this_thread::sleep_for(50ms);  // a call already under way may finish
    const int callsAtPause = calls;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(output->count(), shown);
    // No handler call may start after the pause once the call already under way has had time to
    // finish.
    EXPECT_EQ(calls, callsAtPause);
    EXPECT_EQ(player.currentTime(), pausedAt);
    EXPECT_EQ(player.rate(), 0.0f);
    player.play();
    ASSERT_TRUE(main.runUntil([&] { return output->count() > shown; }, 5s));
    // Play goes on from the paused time, so the clock passes it and new frames arrive.
    EXPECT_GT(player.currentTime(), pausedAt);
}

// Descriptors of this process open on `path`.
static int openCount(const std::filesystem::path& path) {
    int n = 0;
    // Each entry of /proc/self/fd is a link to what that descriptor has open, read as an absolute
    // path; callers therefore pass a canonical path to compare against.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Read errors are ignored, because a descriptor can close between the listing and the
        // read.
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) == path) ++n;
    }
    return n;
}

TEST_F(PlayerTest, SuspendWhilePausedLetsTheReadersGoKeepsThePictureAndPlaysOnFromThere) {
    // Long enough that the reader is still open, held back by the frames queued ahead.
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=20:d=5 -c:v libx264", dir / "long.mp4");
    asset = Asset::fromPath(dir / "long.mp4");
    std::atomic<int> calls{0};
    Player player(main.executor());
    player.setVideoOutput(output);
    player.replaceCurrentItem(makeItem([&](const std::shared_ptr<CompositionRequest>& r) {
        ++calls;
        r->finish(r->sourceImage());
    }));
    // Canonical, so it compares equal to the link targets that openCount reads.
    const auto clip = std::filesystem::canonical(dir / "long.mp4");
    ASSERT_TRUE(main.runUntil([&] { return output->count() == 1; }, 5s));
    player.play();
    ASSERT_TRUE(main.runUntil([&] { return output->count() >= 3; }, 5s));
    // Playing, it is not for suspending.
    player.suspend();
    // Playback goes on past the suspend: another frame arrives and the clip is still open.
    ASSERT_TRUE(main.runUntil([&] { return output->count() >= 4; }, 5s));
    EXPECT_GT(openCount(clip), 0);

    player.pause();
    const Time pausedAt = player.currentTime();
    // Paused, the suspend is expected to close every descriptor on the clip before it returns, as
    // the check right after it requires.
    player.suspend();
    EXPECT_EQ(openCount(clip), 0);
    const std::size_t shown = output->count();
    const int callsAtSuspend = calls;
    // For 100 ms, nothing may be composed or shown and the clock may not move.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(output->count(), shown);
    EXPECT_EQ(calls, callsAtSuspend);
    EXPECT_EQ(player.currentTime(), pausedAt);
    EXPECT_EQ(player.rate(), 0.0f);

    player.play();
    // Two frames after the resume: the re-presented one near the paused time, then the next.
    ASSERT_TRUE(main.runUntil([&] { return output->count() >= shown + 2; }, 5s));
    player.pause();
    std::lock_guard lock(output->mutex);
    // The frame showing at the paused time comes first again, then the ones after it.
    const Time lastBefore = output->times[shown - 1];
    EXPECT_GE(output->times[shown], lastBefore);
    EXPECT_LE(output->times[shown], pausedAt);
    EXPECT_GT(output->times[shown + 1], output->times[shown]);
}

TEST_F(PlayerTest, SuspendedBeforeItsFirstFrameThePictureComesOnResumeStillPaused) {
    std::atomic<int> calls{0};
    Player player(main.executor());
    player.setVideoOutput(output);
    player.replaceCurrentItem(makeItem([&](const std::shared_ptr<CompositionRequest>& r) {
        if (calls++ == 0) std::this_thread::sleep_for(200ms);  // a slow first detection
        r->finish(r->sourceImage());
    }));
    // Suspended right after the item is set, while the slow first handler call is still running,
    // so no frame has been presented yet.
    player.suspend();
    EXPECT_EQ(output->count(), 0u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(output->count(), 0u);
    const auto clip = std::filesystem::canonical(dir / "clip.mp4");
    // Even before presenting anything, the suspended player holds no descriptor on the clip.
    EXPECT_EQ(openCount(clip), 0);

    // Resuming brings the first frame, at time zero, and only that one, because the player stays
    // paused.
    player.resume();
    ASSERT_TRUE(main.runUntil([&] { return output->count() == 1; }, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(output->count(), 1u);
    EXPECT_EQ(player.rate(), 0.0f);
    std::lock_guard lock(output->mutex);
    EXPECT_EQ(output->times.front(), Time::zero());
}

TEST_F(PlayerTest, LateFramesAreDroppedInPlaybackButNeverInExport) {
    std::atomic<int> calls{0};
    std::mutex seenMutex;
    std::vector<Time> seen;
    // Twice slower than the clip's frame rate, over a clip long enough to fall behind: 30 frames.
    ffmpeg("-f lavfi -i testsrc2=s=96x64:r=20:d=1.5 -c:v libx264", dir / "long.mp4");
    asset = Asset::fromPath(dir / "long.mp4");
    // At 100 ms a call, the handler manages 10 frames a second, half the clip's 20. Over 1.5 s it
    // can compose about 15 of the 30 frames in real time, so the rest must be dropped.
    CompositionHandler slow = [&](const std::shared_ptr<CompositionRequest>& r) {
        ++calls;
        {
            std::lock_guard lock(seenMutex);
            seen.push_back(r->compositionTime());
        }
        std::this_thread::sleep_for(100ms);
        r->finish(r->sourceImage());
    };
    // Made outside the player's block, so its composition, with the same slow handler, can be
    // reused by the export afterwards.
    auto item = makeItem(slow);
    {
        // The player lives only in this block, so it is gone before `calls` is reset for the
        // export.
        Player player(main.executor());
        player.setVideoOutput(output);
        player.replaceCurrentItem(item);
        bool ended = false;
        item->addPlayedToEndObserver([&] { ended = true; });
        player.play();
        ASSERT_TRUE(main.runUntil([&] { return ended; }, 10s));
        EXPECT_GT(player.droppedFrameCount(), 0);
        // Each of the 30 frames counts once, either as presented or as dropped.
        EXPECT_EQ(player.droppedFrameCount() + player.presentedFrameCount(), 30);
        // The picture keeps moving at the rate the handler allows: what is composed is shown,
        // late or not, and frames already behind the clock are skipped before the handler.
        EXPECT_GE(player.presentedFrameCount(), 8);
        EXPECT_LT(calls, 30);
        std::lock_guard lock(seenMutex);
        // The times handed to the handler rise strictly, sorted with no two equal, so no frame is
        // composed twice or out of order.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                                   [](Time a, Time b) { return a.toSeconds() <= b.toSeconds(); }));
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end(),
                                     [](Time a, Time b) { return a.toSeconds() == b.toSeconds(); }),
                  seen.end());
    }
    calls = 0;
    // The export takes the item's composition, so the same slow handler runs for it.
    auto session = ExportSession::make(asset, kExportPreset1920x1080);
    session->setVideoComposition(item->videoComposition());
    session->setOutputPath(dir / "slow.mp4");
    std::promise<void> done;
    session->exportAsynchronously([&] { done.set_value(); });
    // The completion callback may come on another thread; the future blocks the test thread until
    // it fires.
    done.get_future().wait();
    ASSERT_EQ(session->status(), ExportStatus::completed);
    // Export composes every frame however slow the handler is: 30 calls and 30 frames in the file.
    EXPECT_EQ(calls, 30);
    // The streams argument is pasted right after -select_streams, so "v:0 -count_frames" also adds
    // the flag that makes ffprobe decode the stream and fill nb_read_frames.
    EXPECT_EQ(probe(dir / "slow.mp4", "stream=nb_read_frames", "v:0 -count_frames"), "30");
}

TEST_F(PlayerTest, AnUnreadableItemPresentsNothingAndTellsWhy) {
    // A zero-byte file.
    std::ofstream(dir / "empty.mp4").close();
    Player player(main.executor());
    player.setVideoOutput(output);
    auto item = PlayerItem::make(Asset::fromPath(dir / "empty.mp4"));
    player.replaceCurrentItem(item);
    player.play();
    // A fixed wait, because there is no frame to wait for; after it, nothing may have been shown.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(output->count(), 0u);
    ASSERT_TRUE(item->error().has_value());
    EXPECT_NE(item->error()->message.find("empty"), std::string::npos);
}

TEST_F(PlayerTest, SoundGoesToTheAudioOutputWhereThereIsOne) {
    ffmpeg(
        "-f lavfi -i testsrc2=s=96x64:r=20:d=0.5 -f lavfi -i sine=d=0.5:sample_rate=44100 "
        "-c:v libx264 -c:a aac -shortest",
        dir / "voiced.mp4");
    auto voiced = Asset::fromPath(dir / "voiced.mp4");
    auto item = PlayerItem::make(voiced);
    auto audio = std::make_shared<RecordingAudio>();
    Player player(main.executor());
    player.setAudioOutput(audio);
    player.setVideoOutput(output);
    player.replaceCurrentItem(item);
    bool ended = false;
    item->addPlayedToEndObserver([&] { ended = true; });
    player.play();
    // Half a second of sound at 44100 Hz is 22050 frames. The test waits for at least 0.45 s
    // (19845 frames) and allows up to 0.55 s (24255) below.
    ASSERT_TRUE(main.runUntil([&] { return ended && audio->written >= 0.45 * 44100; }, 5s));
    EXPECT_EQ(audio->sampleRate, 44100);
    // The sine source makes one channel, and the test expects the output to be started with it.
    EXPECT_EQ(audio->channelCount, 1);
    EXPECT_LE(audio->written, 0.55 * 44100);
}

TEST_F(PlayerTest, SeekPresentsTheFrameShowingThereAndHoldsItWhilePaused) {
    Player player(main.executor());
    player.setVideoOutput(output);
    auto item = makeItem(passThrough);
    player.replaceCurrentItem(item);
    // The first frame appears without play being called.
    ASSERT_TRUE(main.runUntil([&] { return output->count() == 1; }, 20s));
    // Inside the video, between frames, and past either end (clamped to the first and the last).
    struct Case {
        Time target;
        Time shown;
        Time clock;
    };
    // 1/4 s falls exactly on frame 5/20. 33/100 s lies between 6/20 (0.30 s) and 7/20 (0.35 s), so
    // frame 6/20 shows while the clock keeps 0.33 s. 5 s clamps to the end: the last frame, 9/20,
    // shows and the clock is at the clip's 1/2 s. -1 s clamps to zero.
    for (const Case& c : {Case{Time{1, 4}, Time{5, 20}, Time{1, 4}},
                          Case{Time{33, 100}, Time{6, 20}, Time{33, 100}},
                          Case{Time::seconds(5), Time{9, 20}, Time{1, 2}},
                          Case{Time::seconds(-1), Time::zero(), Time::zero()}}) {
        SCOPED_TRACE(c.target.toString());
        const std::size_t before = output->count();
        player.seek(c.target);
        ASSERT_TRUE(main.runUntil([&] { return output->count() == before + 1; }, 20s));
        // Time for any extra frame to appear, which a paused player must not show.
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(output->mutex);
        EXPECT_EQ(output->times.size(), before + 1) << "a paused player shows one frame";
        EXPECT_EQ(output->times.back(), c.shown);
        EXPECT_EQ(player.currentTime(), c.clock);
        EXPECT_EQ(player.rate(), 0.0f);
    }
    // None of these seeks, the clamped ones included, may leave an error on the item.
    EXPECT_FALSE(item->error());
}

TEST_F(PlayerTest, SeekWhilePlayingPlaysOnFromThereAndPastTheEndEndsAtOnce) {
    Player player(main.executor());
    player.setVideoOutput(output);
    auto item = makeItem(passThrough);
    int ends = 0;
    item->addPlayedToEndObserver([&] { ++ends; });
    player.replaceCurrentItem(item);
    player.play();
    ASSERT_TRUE(main.runUntil([&] { return output->count() >= 2; }, 20s));
    const std::size_t before = output->count();
    // 3/10 s is exactly frame 6/20, so that frame must open what follows the seek.
    player.seek(Time{3, 10});
    ASSERT_TRUE(main.runUntil([&] { return ends == 1; }, 20s));
    {
        std::lock_guard lock(output->mutex);
        // The first frame after the seek is always shown; late ones after it may be dropped.
        ASSERT_GT(output->times.size(), before);
        EXPECT_EQ(output->times[before], (Time{6, 20}));
        for (std::size_t i = before + 1; i < output->times.size(); ++i)
            EXPECT_GT(output->times[i], output->times[i - 1]);
    }
    // After the end, the clock rests at the clip's duration, 1/2 s.
    EXPECT_EQ(player.currentTime(), (Time{1, 2}));
    // Past the end: the last frame, and the end at once.
    player.seek(Time::seconds(5));
    player.play();
    ASSERT_TRUE(main.runUntil([&] { return ends == 2; }, 20s));
    EXPECT_EQ(player.currentTime(), (Time{1, 2}));
    EXPECT_EQ(player.rate(), 0.0f);
    std::lock_guard lock(output->mutex);
    EXPECT_EQ(output->times.back(), (Time{9, 20}));
}

TEST_F(PlayerTest, ASeekThatFailsTellsWhyInsteadOfShowingAnotherFrame) {
    Player player(main.executor());
    player.setVideoOutput(output);
    auto item = makeItem(passThrough);
    player.replaceCurrentItem(item);
    ASSERT_TRUE(main.runUntil([&] { return output->count() == 1; }, 20s));
    EXPECT_FALSE(item->error());
    // The next video seek fails. It is cleared before any assertion, so an early return cannot
    // leave it on for the next test.
    fault::inject(fault::Step::videoSeek);
    player.seek(Time{1, 4});
    const bool told = main.runUntil([&] { return item->error().has_value(); }, 20s);
    fault::inject(fault::Step::none);
    ASSERT_TRUE(told);
    EXPECT_NE(item->error()->message.find("Cannot seek"), std::string::npos)
        << item->error()->message;
    std::this_thread::sleep_for(100ms);
    // The frame from before the failed seek stays the only one shown.
    EXPECT_EQ(output->count(), 1u);
}

TEST_F(PlayerTest, UnreadablePicturesOrAReplacedFileTellWhyAndShowNothing) {
    makeUnconvertibleClip(dir / "raw.nut");
    makeSoundFirstClip(dir / "replaced.mp4");
    // Opened while the file is still the sound-first clip.
    auto replaced = Asset::open(dir / "replaced.mp4");
    ASSERT_TRUE(replaced) << replaced.error().message;
    makePictureOnlyClip(dir / "other.mp4");
    // The rename puts a different clip at the same path, under the asset already opened.
    fs::rename(dir / "other.mp4", dir / "replaced.mp4");
    struct Case {
        std::shared_ptr<const Asset> asset;
        std::string says;
    };
    // The raw clip's pictures have no converter to RGB, and the replaced file no longer matches
    // what was opened. Each case gets its own player and output, so counts do not carry over
    // between cases.
    for (const Case& c : {Case{Asset::fromPath(dir / "raw.nut"), "cannot be converted"},
                          Case{*replaced, "has changed"}}) {
        SCOPED_TRACE(c.says);
        auto shown = std::make_shared<RecordingOutput>();
        Player player(main.executor());
        player.setVideoOutput(shown);
        auto item = PlayerItem::make(c.asset);
        player.replaceCurrentItem(item);
        player.play();
        ASSERT_TRUE(main.runUntil([&] { return item->error().has_value(); }, 20s));
        EXPECT_NE(item->error()->message.find(c.says), std::string::npos) << item->error()->message;
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(shown->count(), 0u);
    }
}

TEST_F(PlayerTest, SoundThatFailsStopsAndTellsWhyWhileThePicturePlaysOn) {
    ffmpeg(
        "-f lavfi -i testsrc2=s=96x64:r=20:d=0.5 -f lavfi -i sine=d=0.5:sample_rate=44100 "
        "-c:v libx264 -c:a aac -shortest",
        dir / "voiced.mp4");
    // The same clip read once, then replaced by one without sound.
    ffmpeg(
        "-f lavfi -i testsrc2=s=96x64:r=20:d=0.5 -f lavfi -i sine=d=0.5 -c:v libx264 -c:a aac "
        "-shortest",
        dir / "later.mp4");
    // Opened while later.mp4 still has sound. A picture-only clip then takes its path, so the test
    // expects the picture to play and the sound to report the change.
    auto replaced = Asset::open(dir / "later.mp4");
    ASSERT_TRUE(replaced) << replaced.error().message;
    makePictureOnlyClip(dir / "other.mp4");
    fs::rename(dir / "other.mp4", dir / "later.mp4");
    struct Case {
        std::shared_ptr<const Asset> asset;
        fault::Step step;
        Time from;
        std::string says;
    };
    // Three ways for the sound to fail: the decoder rejects its first packet, the seek of the
    // sound to 1/4 s fails, or the file has changed since it was opened. The picture side is the
    // same in all three.
    for (const Case& c : {Case{Asset::fromPath(dir / "voiced.mp4"), fault::Step::audioSendPacket,
                               Time::zero(), "sound cannot be decoded"},
                          Case{Asset::fromPath(dir / "voiced.mp4"), fault::Step::audioSeek,
                               Time{1, 4}, "sound cannot be found"},
                          Case{*replaced, fault::Step::none, Time::zero(), "has changed"}}) {
        SCOPED_TRACE(c.says);
        fault::inject(c.step);
        auto shown = std::make_shared<RecordingOutput>();
        auto audio = std::make_shared<RecordingAudio>();
        Player player(main.executor());
        player.setAudioOutput(audio);
        player.setVideoOutput(shown);
        auto item = PlayerItem::make(c.asset);
        bool ended = false;
        item->addPlayedToEndObserver([&] { ended = true; });
        player.replaceCurrentItem(item);
        // Only the sound-seek case starts anywhere but zero, and its seek is the step made to
        // fail.
        if (c.from > Time::zero()) player.seek(c.from);
        player.play();
        // The sound thread tells its failure on its own time, which on a loaded machine can be
        // after the short picture has ended.
        const bool finished = main.runUntil([&] { return ended && item->error(); }, 20s);
        // Cleared before the assertions below, any of which may return early.
        fault::inject(fault::Step::none);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(finished) << "no error told";
        ASSERT_TRUE(item->error().has_value());
        EXPECT_NE(item->error()->message.find(c.says), std::string::npos) << item->error()->message;
        // A failed sound writes nothing to the audio output.
        EXPECT_EQ(audio->written, 0);
        // The picture played to its end (late frames may be dropped on a slow machine).
        EXPECT_GE(shown->count(), 1u);
    }
}

TEST_F(PlayerTest, ChangingTheSoundOutputWhileAnObserverSeeksLeavesOnePipeline) {
    // Without an executor the end observer runs on a media thread, at the same time as the
    // test thread's calls.
    Player player(nullptr);
    player.setVideoOutput(output);
    auto item = makeItem(passThrough);
    // Atomic because the observer counts on a media thread while the test thread reads.
    std::atomic<int> ends{0};
    // The observer holds this lock across its seek and play. Once the test has set `loops` to
    // false under it, no observer can be half-way through restarting the player.
    std::mutex looping;
    bool loops = true;
    item->addPlayedToEndObserver([&] {
        ++ends;
        // Long enough for the test thread to stop this pipeline meanwhile.
        std::this_thread::sleep_for(60ms);
        std::lock_guard lock(looping);
        // Once the test stops the looping, a late end does nothing and cannot restart the player.
        if (!loops) return;
        player.seek(Time::zero());
        player.play();
    });
    player.replaceCurrentItem(item);
    player.play();
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    // For 1.5 s, about three laps of the half-second clip, the sound output is replaced every 40
    // ms, racing the observer's seeks.
    while (std::chrono::steady_clock::now() < until) {
        player.setAudioOutput(std::make_shared<RecordingAudio>());
        std::this_thread::sleep_for(40ms);
    }
    const int endsBefore = ends;
    // Two more ends after the churn show that the looping survived it.
    ASSERT_TRUE(main.runUntil([&] { return ends >= endsBefore + 2; }, 20s));
    {
        // No observer seeks once the player is gone.
        std::lock_guard lock(looping);
        loops = false;
    }
    player.pause();
    // One pipeline: within each of the last laps, times never go back.
    std::lock_guard lock(output->mutex);
    const auto& t = output->times;
    // Walks back from the last frame, counting frames at zero until two are found. Because the
    // loop decrements once more after the second, lapStart ends just before it. Example: with
    // zeros at 20 and 30 among 35 frames, lapStart stops at 19, and the check below starts at 21,
    // comparing it with frame 20.
    std::size_t lapStart = t.size() - 1;
    for (int laps = 0; lapStart > 0 && laps < 2; --lapStart)
        if (t[lapStart] == Time::zero()) ++laps;
    // A restart shows the frame showing at that time again.
    for (std::size_t i = lapStart + 2; i < t.size(); ++i) {
        // A frame at zero starts a lap, so it is not compared with the end of the lap before.
        if (t[i] != Time::zero()) {
            EXPECT_GE(t[i], t[i - 1]) << i;
        }
    }
}
