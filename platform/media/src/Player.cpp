#include "media/Player.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "BoundedQueue.h"
#include "FFmpeg.h"
#include "FaultInjection.h"
#include "VideoFrameReader.h"

namespace media {

using Clock = std::chrono::steady_clock;

// ---- PlayerItem ----

PlayerItem::PlayerItem(std::shared_ptr<const Asset> asset) : asset_(std::move(asset)) {}

std::shared_ptr<PlayerItem> PlayerItem::make(std::shared_ptr<const Asset> asset) {
    return std::make_shared<PlayerItem>(std::move(asset));
}

void PlayerItem::setVideoComposition(std::shared_ptr<VideoComposition> composition) {
    std::lock_guard lock(mutex_);
    composition_ = std::move(composition);
}

std::shared_ptr<VideoComposition> PlayerItem::videoComposition() const {
    std::lock_guard lock(mutex_);
    return composition_;
}

int PlayerItem::addPlayedToEndObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    const int token = nextToken_++;
    observers_.emplace_back(token, std::move(observer));
    return token;
}

void PlayerItem::removeObserver(int token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const auto& o) { return o.first == token; });
}

std::vector<std::function<void()>> PlayerItem::endObservers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::function<void()>> out;
    for (const auto& o : observers_) out.push_back(o.second);
    return out;
}

std::optional<Error> PlayerItem::error() const {
    if (asset_) {
        if (auto e = asset_->loadError()) return e;
    }
    std::lock_guard lock(mutex_);
    return error_;
}

// ---- Sound ----

namespace {

// Decodes the first audio track to interleaved float at its own rate (at most two channels).
class AudioReader {
  public:
    enum class Status { samples, end, failed };

    std::optional<Error> open(const Asset& asset, const AssetTrack& track, Time origin) {
        std::string message;
        in_ = ff::openInput(asset.path(), message);
        if (!in_) return Error{message};
        stream_ = ff::streamOfType(in_.get(), track.trackId, AVMEDIA_TYPE_AUDIO);
        if (!stream_) return Error{ff::changedFileText(asset.path())};
        for (unsigned i = 0; i < in_->nb_streams; ++i)
            if (int(i) != track.trackId) in_->streams[i]->discard = AVDISCARD_ALL;
        dec_ = ff::openDecoder(stream_, 1, message);
        if (!dec_) return Error{message};
        channels_ = std::min(2, std::max(1, dec_->ch_layout.nb_channels));
        AVChannelLayout layout;
        av_channel_layout_default(&layout, channels_);
        SwrContext* swr = nullptr;
        const int rc =
            swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, dec_->sample_rate,
                                &dec_->ch_layout, dec_->sample_fmt, dec_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        swr_.reset(swr);
        if (rc < 0 || swr_init(swr) < 0) return Error{"The sound cannot be converted for playing."};
        origin_ = origin;
        packet_ = ff::makePacket();
        frame_ = ff::makeFrame();
        if (!packet_ || !frame_) return Error{"Out of memory while preparing the sound."};
        return std::nullopt;
    }

    int sampleRate() const { return dec_->sample_rate; }
    int channels() const { return channels_; }

    // Samples before `t` are still read afterwards (the caller skips them): when the file cannot
    // seek there, reading from the start gives the same sound, only later.
    std::optional<Error> seek(Time t) {
        const std::int64_t ts = ff::toTicks(t + origin_, stream_->time_base);
        int rc = av_seek_frame(in_.get(), stream_->index, ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0) {
            const std::int64_t start =
                stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
            rc = av_seek_frame(in_.get(), stream_->index, start, AVSEEK_FLAG_BACKWARD);
        }
        if (fault::injected(fault::Step::audioSeek)) rc = AVERROR(EIO);
        if (rc < 0)
            return Error{"The sound cannot be found at " + std::to_string(t.toSeconds()) + " s (" +
                         ff::errorText(rc) + ")."};
        avcodec_flush_buffers(dec_.get());
        return std::nullopt;
    }

    // Next block of samples and the time of its first sample.
    Status next(std::vector<float>& samples, Time& time, Error& error) {
        for (;;) {
            int rc = avcodec_receive_frame(dec_.get(), frame_.get());
            if (rc == 0) {
                const int count = swr_get_out_samples(swr_.get(), frame_->nb_samples);
                samples.resize(std::size_t(std::max(count, 0)) * channels_);
                auto* out = reinterpret_cast<std::uint8_t*>(samples.data());
                const int got = swr_convert(swr_.get(), &out, count,
                                            const_cast<const std::uint8_t**>(frame_->extended_data),
                                            frame_->nb_samples);
                if (got < 0) {
                    error = {"The sound cannot be converted (" + ff::errorText(got) + ")."};
                    return Status::failed;
                }
                samples.resize(std::size_t(got) * channels_);
                const std::int64_t ts = frame_->best_effort_timestamp;
                time = ts == AV_NOPTS_VALUE ? Time::invalid()
                                            : ff::toTime(ts, stream_->time_base) - origin_;
                av_frame_unref(frame_.get());
                return Status::samples;
            }
            if (rc == AVERROR_EOF) return Status::end;
            if (rc != AVERROR(EAGAIN)) {
                error = {"The sound cannot be decoded (" + ff::errorText(rc) + ")."};
                return Status::failed;
            }
            rc = av_read_frame(in_.get(), packet_.get());
            if (rc == AVERROR_EOF) {
                avcodec_send_packet(dec_.get(), nullptr);  // drains what the decoder holds
                continue;
            }
            if (rc < 0) {
                error = {"The sound track is damaged or incomplete (" + ff::errorText(rc) + ")."};
                return Status::failed;
            }
            if (packet_->stream_index == stream_->index) {
                rc = fault::injected(fault::Step::audioSendPacket)
                         ? AVERROR(ENOMEM)
                         : avcodec_send_packet(dec_.get(), packet_.get());
                // A damaged packet costs its own moment of sound, as in the video.
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                    av_packet_unref(packet_.get());
                    error = {"The sound cannot be decoded (" + ff::errorText(rc) + ")."};
                    return Status::failed;
                }
            }
            av_packet_unref(packet_.get());
        }
    }

  private:
    ff::InputPtr in_;
    AVStream* stream_ = nullptr;
    ff::CodecPtr dec_;
    ff::SwrPtr swr_;
    ff::PacketPtr packet_;
    ff::FramePtr frame_;
    int channels_ = 2;
    Time origin_ = Time::zero();
};

struct Composed {
    std::shared_ptr<const imaging::Bitmap> bitmap;
    Time time;
    Time duration;
};

constexpr std::size_t kDecodeAheadFrames = 3;
// Composed frames waiting for their time: a cushion of about a quarter second at 30 fps, so that
// a moment of a busy machine does not cost frames.
constexpr std::size_t kComposedAheadFrames = 8;
constexpr std::size_t kPrerollFrames = 4;
constexpr auto kPrerollLimit = std::chrono::seconds(1);
// Sound is handed to the device this far ahead of the clock.
constexpr double kAudioLeadSeconds = 0.2;

}  // namespace

// ---- Player ----

struct Player::Impl : std::enable_shared_from_this<Player::Impl> {
    Executor executor;
    mutable std::mutex mutex;
    std::condition_variable changed;  // clock, rate or stop changed
    std::shared_ptr<PlayerItem> item;
    std::shared_ptr<VideoOutput> videoOutput;
    std::shared_ptr<AudioOutput> audioOutput;
    bool playing = false;
    // From a seek or a new item until its first frame is shown, the clock waits: otherwise the
    // time it takes to open and decode would make the first frames late.
    bool prerolling = true;
    // Paused without a session (suspend()); play() starts one at the paused time.
    bool suspended = false;
    bool unshown = false;  // suspended before its first frame was presented
    Time anchorMedia = Time::zero();
    Clock::time_point anchorWall = Clock::now();
    std::atomic<std::int64_t> dropped{0};
    std::atomic<std::int64_t> presented{0};

    struct Session {
        std::atomic<bool> stop{false};
        BoundedQueue<DecodedFrame> decoded{kDecodeAheadFrames};
        BoundedQueue<Composed> composed{kComposedAheadFrames};
        std::vector<std::thread> threads;
        Time end = Time::invalid();  // set when the last frame has been seen
        std::atomic<bool> shown{false};  // its first frame was presented
    };
    std::shared_ptr<Session> session;

    // Media time now; `mutex` held.
    Time clock() const {
        if (!playing || prerolling) return anchorMedia;
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - anchorWall);
        return anchorMedia + Time{us.count(), 1000000};
    }

    void setAnchor(Time t) {
        anchorMedia = t;
        anchorWall = Clock::now();
    }

    // The first failure is the one the item tells.
    static void fail(PlayerItem& it, Error e) {
        std::lock_guard lock(it.mutex_);
        if (!it.error_) it.error_ = std::move(e);
    }

    // `suspending`: only a paused session, which the player then leaves suspended.
    void stopSession(bool suspending = false) {
        std::shared_ptr<Session> s;
        std::shared_ptr<AudioOutput> audio;
        {
            std::lock_guard lock(mutex);
            if (suspending) {
                if (playing || !session) return;
                suspended = true;
                unshown = !session->shown;
            }
            s = std::move(session);
            if (!s) return;
            s->stop = true;
            audio = audioOutput;
            changed.notify_all();
        }
        s->decoded.close();
        s->composed.close();
        if (audio) audio->stop();
        for (auto& t : s->threads) {
            // An executor that runs the end notification at once puts its seek on the present
            // thread itself; that thread finishes by itself, holding what it uses.
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();
            } else {
                t.join();
            }
        }
    }

    void startSession(Time from);
    void decodeLoop(Session& s, std::shared_ptr<PlayerItem> item, Time from);
    void composeLoop(Session& s, std::shared_ptr<VideoComposition> composition, Size size);
    void presentLoop(Session& s, std::shared_ptr<PlayerItem> item);
    void audioLoop(Session& s, std::shared_ptr<PlayerItem> item, std::shared_ptr<AudioOutput> out,
                   Time from);
};

void Player::Impl::startSession(Time from) {
    std::unique_lock lock(mutex);
    // A call on another thread (an end observer run without an executor) may have started one
    // since the caller stopped the last: two would present over each other.
    while (session) {
        lock.unlock();
        stopSession();
        lock.lock();
    }
    suspended = false;
    if (!item) return;
    session = std::make_shared<Session>();
    Session& s = *session;
    auto self = shared_from_this();
    const AssetTrack* video = item->asset() ? item->asset()->firstVideoTrack() : nullptr;
    if (!video) return;  // the item's error tells why
    s.threads.emplace_back(
        [self, keep = session, it = item, from] { self->decodeLoop(*keep, it, from); });
    s.threads.emplace_back([self, keep = session, c = item->videoComposition(),
                            size = video->uprightSize()] { self->composeLoop(*keep, c, size); });
    s.threads.emplace_back([self, keep = session, it = item] { self->presentLoop(*keep, it); });
    if (audioOutput && item->asset()->firstAudioTrack())
        s.threads.emplace_back([self, keep = session, it = item, out = audioOutput, from] {
            self->audioLoop(*keep, it, out, from);
        });
}

void Player::Impl::decodeLoop(Session& s, std::shared_ptr<PlayerItem> it, Time from) {
    auto reader = VideoFrameReader::open(*it->asset(), /*upright=*/true);
    std::optional<Error> seekError;
    if (reader && from > Time::zero()) seekError = reader.value()->seek(from);
    if (!reader) {
        fail(*it, reader.error());
    } else if (seekError) {
        // Frames from anywhere else would be shown at the wrong time.
        fail(*it, *seekError);
    } else {
        DecodedFrame f;
        Error e;
        while (!s.stop) {
            const auto st = reader.value()->next(f, e);
            if (st == VideoFrameReader::Status::failed) {
                fail(*it, e);
                break;
            }
            if (st == VideoFrameReader::Status::end) break;
            if (!s.decoded.push(std::move(f))) break;
        }
    }
    s.decoded.finish();
}

void Player::Impl::composeLoop(Session& s, std::shared_ptr<VideoComposition> composition,
                               Size size) {
    auto pool = BitmapPool::make(size.width, size.height);
    bool first = true;
    while (auto f = s.decoded.pop()) {
        // While paused only the first frame of a seek is composed: the handler must not run ahead
        // for a paused player while an export of the same composition calls it in its own order.
        if (!first) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return s.stop || playing; });
            // A handler slower than the frame rate falls behind the clock: frames whose slot has
            // passed are skipped while a later one is already decoded, so that the picture keeps
            // up at a lower rate instead of lagging ever further.
            if (!s.stop && !prerolling && clock() >= f->time + f->duration && s.decoded.hasItem()) {
                ++dropped;
                continue;
            }
        }
        first = false;
        if (s.stop) break;
        std::shared_ptr<const imaging::Bitmap> bitmap = f->bitmap;
        if (composition) {
            auto result =
                composition->composeFrame(f->bitmap, f->time, [&] { return pool->acquire(); });
            // A frame the handler fails is not shown; the previous one stays on screen.
            if (!result) continue;
            bitmap = result.value();
        }
        if (!s.composed.push(Composed{std::move(bitmap), f->time, f->duration})) break;
    }
    s.composed.finish();
}

void Player::Impl::presentLoop(Session& s, std::shared_ptr<PlayerItem> it) {
    bool first = true;
    Time end = Time::zero();
    while (auto f = s.composed.pop()) {
        std::unique_lock lock(mutex);
        end = f->time + f->duration;
        if (!first) {
            // Wait for the frame's time; while paused the clock stands still.
            for (;;) {
                if (s.stop) return;
                if (!playing) {
                    changed.wait(lock);
                    continue;
                }
                const Time now = clock();
                if (now >= f->time) break;
                const double wait = (f->time - now).toSeconds();
                changed.wait_for(lock, std::chrono::duration<double>(wait));
            }
            // Its slot is over: showing it now would only delay the next one, when there is one.
            // Without a newer frame it is shown late; dropping it would freeze the picture
            // whenever the handler takes longer than a frame.
            if (clock() >= end && s.composed.hasItem()) {
                ++dropped;
                continue;
            }
        }
        // The first frame after a seek or a new item is always shown, playing or not.
        std::shared_ptr<VideoOutput> out = videoOutput;
        lock.unlock();
        if (out) out->present(VideoFrame{std::move(f->bitmap), f->time});
        ++presented;
        s.shown = true;
        if (first) {
            // The clock starts once a few frames are ready behind it: decoders and the first
            // composition calls start slowly, and would make the next frames late.
            // The limit only runs down while playing: a paused player composes nothing ahead.
            constexpr auto kStep = std::chrono::milliseconds(2);
            auto waited = Clock::duration::zero();
            std::unique_lock relock(mutex);
            while (!s.stop && waited < kPrerollLimit && !s.composed.holdsAtLeast(kPrerollFrames)) {
                if (!playing) {
                    changed.wait(relock);
                    continue;
                }
                changed.wait_for(relock, kStep);
                waited += kStep;
            }
            prerolling = false;
            setAnchor(anchorMedia);
            changed.notify_all();
        }
        first = false;
    }
    // Every frame is out: the item ends when the clock reaches the end of the last one.
    std::unique_lock lock(mutex);
    for (;;) {
        if (s.stop || first) return;
        if (!playing) {
            changed.wait(lock);
            continue;
        }
        const Time now = clock();
        if (now >= end) break;
        changed.wait_for(lock, std::chrono::duration<double>((end - now).toSeconds()));
    }
    playing = false;
    setAnchor(end);
    lock.unlock();
    for (auto& observer : it->endObservers()) {
        if (executor) {
            executor(observer);
        } else {
            observer();
        }
    }
}

void Player::Impl::audioLoop(Session& s, std::shared_ptr<PlayerItem> it,
                             std::shared_ptr<AudioOutput> out, Time from) {
    const AssetTrack* video = it->asset()->firstVideoTrack();
    const AssetTrack* track = it->asset()->firstAudioTrack();
    AudioReader reader;
    if (!video || !track) return;
    // The picture plays on without its sound; the item tells why there is none.
    if (auto e = reader.open(*it->asset(), *track, video->startTime)) return fail(*it, *e);
    if (!out->start(reader.sampleRate(), reader.channels())) return;
    if (from > Time::zero()) {
        if (auto e = reader.seek(from)) return fail(*it, *e);
    }
    std::vector<float> samples;
    Time t;
    Error error;
    while (!s.stop) {
        const auto st = reader.next(samples, t, error);
        if (st == AudioReader::Status::failed) return fail(*it, error);
        if (st == AudioReader::Status::end) return;
        const int frames = int(samples.size()) / reader.channels();
        std::size_t skip = 0;
        if (t.isValid() && t < from) {
            // Samples before the seek target are not played.
            const std::int64_t early = ((from - t).convertScale(reader.sampleRate())).value;
            if (early >= frames) continue;
            skip = std::size_t(early) * reader.channels();
        }
        {
            std::unique_lock lock(mutex);
            for (;;) {
                if (s.stop) return;
                if (!playing) {
                    changed.wait(lock);
                    continue;
                }
                if (!t.isValid()) break;
                const double ahead = (t - clock()).toSeconds() - kAudioLeadSeconds;
                if (ahead <= 0) break;
                changed.wait_for(lock, std::chrono::duration<double>(ahead));
            }
        }
        out->write(samples.data() + skip, frames - int(skip / reader.channels()));
    }
}

Player::Player(Executor mainExecutor) : impl_(std::make_shared<Impl>()) {
    impl_->executor = std::move(mainExecutor);
}

Player::~Player() {
    impl_->stopSession();
}

void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    impl_->stopSession();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->item = std::move(item);
        impl_->prerolling = true;
        impl_->setAnchor(Time::zero());
    }
    impl_->startSession(Time::zero());
}

std::shared_ptr<PlayerItem> Player::currentItem() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->item;
}

void Player::setVideoOutput(std::shared_ptr<VideoOutput> output) {
    std::lock_guard lock(impl_->mutex);
    impl_->videoOutput = std::move(output);
}

void Player::setAudioOutput(std::shared_ptr<AudioOutput> output) {
    const Time now = currentTime();
    impl_->stopSession();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->audioOutput = std::move(output);
        impl_->prerolling = true;
        impl_->setAnchor(now);
    }
    impl_->startSession(now);
}

void Player::play() {
    std::unique_lock lock(impl_->mutex);
    if (impl_->playing) return;
    if (impl_->suspended) {
        // The frame at the paused time is shown again on the way, as after a seek there.
        impl_->prerolling = true;
        const Time from = impl_->anchorMedia;
        lock.unlock();
        impl_->startSession(from);
        lock.lock();
        if (impl_->playing) return;
    }
    impl_->setAnchor(impl_->anchorMedia);
    impl_->playing = true;
    impl_->changed.notify_all();
}

void Player::suspend() {
    impl_->stopSession(/*suspending=*/true);
}

void Player::resume() {
    Time from;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->suspended || !impl_->unshown) return;
        impl_->prerolling = true;
        from = impl_->anchorMedia;
    }
    impl_->startSession(from);
}

void Player::pause() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->playing) return;
        impl_->setAnchor(impl_->clock());
        impl_->playing = false;
        impl_->changed.notify_all();
    }
}

float Player::rate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->playing ? 1.0f : 0.0f;
}

void Player::seek(Time time) {
    impl_->stopSession();
    Time t = max(time, Time::zero());
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->item && impl_->item->asset()) {
            const Time d = impl_->item->asset()->duration();
            if (d > Time::zero()) t = min(t, d);
        }
        impl_->prerolling = true;
        impl_->setAnchor(t);
    }
    impl_->startSession(t);
}

Time Player::currentTime() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clock();
}

std::int64_t Player::droppedFrameCount() const {
    return impl_->dropped;
}
std::int64_t Player::presentedFrameCount() const {
    return impl_->presented;
}

}  // namespace media
