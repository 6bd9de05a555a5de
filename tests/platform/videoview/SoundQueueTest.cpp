// The sound queue against a simulated player and device: the player hands sound over a lead ahead
// of its clock as the real one does (all at once while its clock waits, nothing while paused), the
// device pulls 10 ms at a time and is heard a fixed latency later. Every sample carries its own
// media position, so what is heard can be checked against the clock at the moment it is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "videoview/SoundQueue.h"

using videoview::SoundQueue;

namespace {

constexpr int kRate = 48000;
constexpr double kLead = 0.2;
constexpr double kLatency = 0.05;
constexpr int kPull = 480;  // 10 ms

struct Scenario {
    const char* name;
    int piece = 1024;             // frames per hand-over (an AAC frame)
    double preroll = 0.0;         // the clock waits this long at the start
    double pauseFrom = -1, pauseTo = -1;
    double stallFrom = -1, stallTo = -1;  // the player's audio thread gets no time
    double seekAt = -1, seekTo = 0, seekPreroll = 0;
    double length = 4.0;          // wall seconds simulated
    int burst = 1;                // pulls of 10 ms made back to back, as some devices do
};

// Media time on the player's clock at wall time `w`.
double clockAt(const Scenario& s, double w) {
    if (s.seekAt >= 0 && w >= s.seekAt) {
        const double start = s.seekAt + s.seekPreroll;
        return s.seekTo + std::max(0.0, w - start);
    }
    double t = std::max(0.0, w - s.preroll);
    if (s.pauseFrom >= 0 && w > s.pauseFrom) t -= std::min(w, s.pauseTo) - s.pauseFrom;
    return t;
}

bool pausedAt(const Scenario& s, double w) {
    return s.pauseFrom >= 0 && w >= s.pauseFrom && w < s.pauseTo &&
           !(s.seekAt >= 0 && w >= s.seekAt);
}

struct Heard {
    double wall;   // when heard
    double media;  // the sample's media time
};

// Runs the scenario in 1 ms steps; returns every non-silent sample heard (one in 48, for speed).
std::vector<Heard> simulate(const Scenario& s, SoundQueue& queue) {
    queue.reset(kRate, 1, {kLead, kLatency});
    std::vector<Heard> heard;
    std::int64_t next = 0;  // media frame of the next hand-over
    std::vector<float> piece;
    std::vector<float> out(kPull);
    bool seeked = false;
    const int steps = int(s.length * 1000);
    for (int ms = 0; ms < steps; ++ms) {
        const double w = ms / 1000.0;
        if (s.seekAt >= 0 && !seeked && w >= s.seekAt) {
            seeked = true;
            queue.clear();  // the player's stop, then the new session's start
            queue.reset(kRate, 1, {kLead, kLatency});
            next = std::int64_t(std::llround(s.seekTo * kRate));
        }
        const bool stalled = w >= s.stallFrom && w < s.stallTo;
        if (!pausedAt(s, w) && !stalled) {
            const double clock = clockAt(s, w);
            while (double(next) / kRate <= clock + kLead) {
                piece.resize(s.piece);
                for (int i = 0; i < s.piece; ++i) piece[i] = float(next + i + 1);
                queue.push(piece.data(), s.piece);
                next += s.piece;
            }
        }
        if (ms % (10 * s.burst) == 0) {
            for (int b = 0; b < s.burst; ++b) {
                queue.pull(out.data(), kPull);
                for (int i = 0; i < kPull; i += 48) {
                    if (out[i] == 0.0f) continue;
                    const double offset = double(b * kPull + i) / kRate;
                    heard.push_back({w + kLatency + offset, double(out[i] - 1) / kRate});
                }
            }
        }
    }
    return heard;
}

}  // namespace

TEST(SoundQueueTest, SoundIsHeardInStepWithThePlayersClock) {
    const std::vector<Scenario> scenarios = {
        {.name = "plays at once"},
        {.name = "clock waits 0.6 s for the first frames", .preroll = 0.6},
        {.name = "pause and resume", .preroll = 0.05, .pauseFrom = 1.5, .pauseTo = 2.3},
        {.name = "large pieces", .piece = 4096, .preroll = 0.1},
        {.name = "player's thread stalls 80 ms", .preroll = 0.05, .stallFrom = 1.2,
         .stallTo = 1.28},
        {.name = "seek", .preroll = 0.05, .seekAt = 1.5, .seekTo = 7.0, .seekPreroll = 0.3},
        {.name = "device pulls 60 ms at once", .preroll = 0.1, .burst = 6},
    };
    // A piece of sound, plus a pull, plus the tolerance before a hold or a skip.
    constexpr double kTolerance = 0.045;
    // After a pause, what was already on its way plays out.
    constexpr double kPauseTail = 0.25;
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        SoundQueue queue;
        const auto heard = simulate(s, queue);
        ASSERT_FALSE(heard.empty());
        double worst = 0;
        double soundedSeconds = 0;
        for (const Heard& h : heard) {
            // A seek does not reach sound already in the device.
            if (s.seekAt >= 0 && h.wall >= s.seekAt && h.wall < s.seekAt + kLatency + 0.01)
                continue;
            const bool tail = pausedAt(s, h.wall) && h.wall < s.pauseFrom + kPauseTail;
            if (pausedAt(s, h.wall)) {
                EXPECT_TRUE(tail) << "sound at " << h.wall << " s, while paused";
                continue;
            }
            worst = std::max(worst, std::abs(h.media - clockAt(s, h.wall)));
            soundedSeconds += 48.0 / kRate;
        }
        EXPECT_LE(worst, kTolerance);
        // Nothing is heard before the clock runs, and after that it is not silence throughout.
        const double firstClockRun = s.preroll;
        EXPECT_GE(heard.front().wall, firstClockRun);
        double runningSeconds = s.length - s.preroll;
        if (s.pauseFrom >= 0) runningSeconds -= s.pauseTo - s.pauseFrom;
        if (s.seekAt >= 0) runningSeconds -= s.seekPreroll;
        EXPECT_GE(soundedSeconds, 0.85 * runningSeconds) << "sound for " << soundedSeconds << " s";
        EXPECT_GT(queue.counts().played, 0);
    }
}

TEST(SoundQueueTest, AWaitingHandOverReturnsOnClearOrClose) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "clear");
        SoundQueue queue;
        queue.reset(kRate, 2, {kLead, kLatency});
        // Beyond what the queue holds (2 s): the second hand-over waits, for nothing pulls.
        std::vector<float> second(std::size_t(kRate) * 2 * 2, 0.5f);
        queue.push(second.data(), kRate * 2);
        std::atomic<bool> returned{false};
        std::thread writer([&] {
            queue.push(second.data(), kRate);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(returned);
        close ? queue.close() : queue.clear();
        writer.join();
        EXPECT_TRUE(returned);
        // What was queued, and the hand-over that waited, are gone: the next pull is silent.
        std::vector<float> out(kPull * 2, 1.0f);
        queue.pull(out.data(), kPull);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    }
}
