#include "media/ExportSession.h"

#include <fcntl.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "BoundedQueue.h"
#include "FFmpeg.h"
#include "FaultInjection.h"
#include "VideoFrameReader.h"
#include "YuvConversion.h"

namespace media {

namespace fs = std::filesystem;

Size exportSize1920x1080(Size source) {
    if (source.width <= 0 || source.height <= 0) return {};
    const bool portrait = source.height > source.width;
    const double boxW = portrait ? 1080 : 1920;
    const double boxH = portrait ? 1920 : 1080;
    const double scale = std::min({1.0, boxW / source.width, boxH / source.height});
    auto even = [&](int side) {
        int v = int(std::lround(side * scale / 2.0)) * 2;
        if (v > side) v -= 2;  // an odd side is trimmed to even, never grown
        return std::max(2, v);
    };
    return {even(source.width), even(source.height)};
}

// Encoder settings. libx264 at CRF 18 with the "fast" preset: CRF keeps the quality constant
// whatever the content (a bit rate would starve busy scenes and waste bits on still ones), 18 is
// where x264's output is hard to tell from its source, and "fast" keeps the export close to
// real time on a laptop while losing little compression against "medium". High profile, 4:2:0,
// BT.709 limited range: what every player decodes. Timestamps pass through unchanged (variable
// frame rates stay variable). Sound: FFmpeg's native AAC-LC at 96 kb/s per channel (192 kb/s
// stereo), enough for that encoder to be transparent on speech and most music.
// Memory: every frame x264 holds at 1080p costs over 10 MB (its planes, the half-pixel planes of
// references, the lookahead's small copies), and it holds about threads + lookahead + B-frames of
// them. Left to itself it takes 1.5 threads per core and looks 30 frames ahead: over 500 MB on
// 8 cores. Four threads and 6 frames ahead keep it near 270 MB on any machine; 6 frames still let
// the rate control see a scene coming (files come out about 1 % smaller than with 10). Each
// thread encodes a frame of its own: sharing each frame in slices would save about 90 MB, but
// its threads then wait on each other at every frame, and the encoder, not the per-frame
// processing, would set the export's pace. One decoding thread stays ahead of the rest; a second
// only holds more decoded frames.
namespace settings {
constexpr const char* kPreset = "fast";
constexpr const char* kCrf = "18";
constexpr const char* kProfile = "high";
constexpr int kEncoderThreads = 4;
constexpr const char* kLookaheadFrames = "6";
constexpr int kDecoderThreads = 1;
constexpr std::int64_t kAudioBitRatePerChannel = 96000;
constexpr std::size_t kQueueFrames = 2;
constexpr int kComposeThreads = 2;
// One answer waiting for each thread that renders.
constexpr std::size_t kAnswersAhead = kComposeThreads;
// The frames rendered side by side share a rendering context of this many threads (the thread
// that asks for a render works in its loops too). Each parallel loop of a render waits for its
// slowest part, and on cores shared with detection and the encoder more threads only mean more of
// them preempted at such a wait: at 1080p with faces, 8 threads took the export 7.6 s, 3 took
// 6.9 s and 2 took 6.7 s.
constexpr int kRenderPoolThreads = 2;
}  // namespace settings

struct ExportSession::Impl {
    std::shared_ptr<const Asset> asset;
    std::shared_ptr<VideoComposition> composition;
    std::string outputPath;
    FileType fileType = FileType::quickTimeMovie;

    std::atomic<float> progress{0};
    std::atomic<ExportStatus> status{ExportStatus::unknown};
    std::atomic<bool> cancelled{false};
    mutable std::mutex mutex;
    std::optional<Error> error;
    std::thread worker;
    bool started = false;

    void run(const std::function<void()>& completion);
    std::optional<Error> exportFile();
};

namespace {

std::string fileName(const std::string& path) {
    return fs::path(path).filename().string();
}

struct Muxer {
    AVFormatContext* oc = nullptr;
    bool ioOpen = false;
    ~Muxer() {
        if (oc) {
            if (ioOpen) avio_closep(&oc->pb);
            avformat_free_context(oc);
        }
    }
};

// Re-encodes the first audio track to AAC, read through its own demuxer so that it can be pulled
// just as far as the video has got, keeping the file interleaved.
class AudioTranscoder {
  public:
    std::optional<Error> open(const Asset& asset, const AssetTrack& track, Time origin,
                              AVFormatContext* oc) {
        std::string message;
        in_ = ff::openInput(asset.path(), message);
        if (!in_) return Error{message};
        inStream_ = ff::streamOfType(in_.get(), track.trackId, AVMEDIA_TYPE_AUDIO);
        if (!inStream_) return Error{ff::changedFileText(asset.path())};
        for (unsigned i = 0; i < in_->nb_streams; ++i)
            if (int(i) != track.trackId) in_->streams[i]->discard = AVDISCARD_ALL;
        dec_ = ff::openDecoder(inStream_, 1, message);
        if (!dec_) return Error{message};
        origin_ = origin;

        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) return Error{"This system has no AAC encoder."};
        enc_.reset(fault::injected(fault::Step::codecContext) ? nullptr
                                                              : avcodec_alloc_context3(codec));
        if (!enc_) return Error{"Out of memory while preparing the sound encoder."};
        int rate = dec_->sample_rate > 0 ? dec_->sample_rate : 48000;
        bool rateOk = false;
        for (const int* r = codec->supported_samplerates; r && *r; ++r) rateOk |= *r == rate;
        if (!rateOk) rate = 48000;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, 2);
        for (const AVChannelLayout* l = codec->ch_layouts; l && l->nb_channels; ++l) {
            if (av_channel_layout_compare(l, &dec_->ch_layout) == 0) {
                av_channel_layout_copy(&layout, l);
                break;
            }
        }
        if (dec_->ch_layout.nb_channels == 1) av_channel_layout_default(&layout, 1);
        enc_->sample_rate = rate;
        enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&enc_->ch_layout, &layout);
        enc_->bit_rate = settings::kAudioBitRatePerChannel * layout.nb_channels;
        enc_->time_base = {1, rate};
        if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(enc_.get(), codec, nullptr);
        av_channel_layout_uninit(&layout);
        if (rc < 0) return Error{"The AAC encoder cannot start (" + ff::errorText(rc) + ")."};
        out_ = avformat_new_stream(oc, nullptr);
        if (!out_) return Error{"Out of memory while preparing the sound track."};
        if (avcodec_parameters_from_context(out_->codecpar, enc_.get()) < 0 ||
            fault::injected(fault::Step::streamParameters))
            return Error{"Out of memory while preparing the sound track."};
        out_->time_base = enc_->time_base;

        SwrContext* swr = nullptr;
        rc = swr_alloc_set_opts2(&swr, &enc_->ch_layout, AV_SAMPLE_FMT_FLTP, rate, &dec_->ch_layout,
                                 dec_->sample_fmt, dec_->sample_rate, 0, nullptr);
        swr_.reset(swr);
        if (rc < 0 || swr_init(swr) < 0) return Error{"The sound cannot be converted for AAC."};
        if (!fault::injected(fault::Step::audioFifo))
            fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, enc_->ch_layout.nb_channels, 4096));
        packet_ = ff::makePacket();
        frame_ = ff::makeFrame();
        encFrame_ = ff::makeFrame();
        if (!fifo_ || !packet_ || !frame_ || !encFrame_)
            return Error{"Out of memory while preparing the sound track."};
        return std::nullopt;
    }

    AVStream* stream() const { return out_; }

    // Encodes and writes the sound up to `until` (all of it when invalid).
    std::optional<Error> pump(Time until, AVFormatContext* oc) {
        const std::int64_t limit =
            until.isValid() ? ff::toTicks(until, enc_->time_base) : INT64_MAX;
        while (!finished_ && nextPts_ < limit) {
            if (av_audio_fifo_size(fifo_.get()) >= enc_->frame_size ||
                (inputDone_ && av_audio_fifo_size(fifo_.get()) > 0)) {
                if (auto e = encodeFromFifo(oc)) return e;
                continue;
            }
            if (inputDone_) {
                if (auto e = send(nullptr, oc)) return e;
                finished_ = true;
                break;
            }
            if (auto e = decodeMore()) return e;
        }
        return std::nullopt;
    }

  private:
    std::optional<Error> decodeMore() {
        int rc = avcodec_receive_frame(dec_.get(), frame_.get());
        if (rc == 0) {
            if (!started_) {
                started_ = true;
                const std::int64_t ts = frame_->best_effort_timestamp;
                if (ts != AV_NOPTS_VALUE) {
                    const Time t = ff::toTime(ts, inStream_->time_base) - origin_;
                    nextPts_ = std::max<std::int64_t>(0, ff::toTicks(t, enc_->time_base));
                }
            }
            return resample(frame_.get());
        }
        if (rc == AVERROR_EOF) {
            // The converter holds the last samples back until it is drained.
            if (auto e = resample(nullptr)) return e;
            inputDone_ = true;
            return std::nullopt;
        }
        if (rc != AVERROR(EAGAIN))
            return Error{"The sound cannot be decoded (" + ff::errorText(rc) + ")."};
        rc = av_read_frame(in_.get(), packet_.get());
        if (rc == AVERROR_EOF) {
            rc = avcodec_send_packet(dec_.get(), nullptr);
            if (rc < 0 && rc != AVERROR_EOF)
                return Error{"The sound cannot be decoded (" + ff::errorText(rc) + ")."};
            return std::nullopt;
        }
        if (rc < 0)
            return Error{"The sound track is damaged or incomplete (" + ff::errorText(rc) + ")."};
        if (packet_->stream_index == inStream_->index) {
            rc = avcodec_send_packet(dec_.get(), packet_.get());
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) {
                av_packet_unref(packet_.get());
                return Error{"The sound cannot be decoded (" + ff::errorText(rc) + ")."};
            }
        }
        av_packet_unref(packet_.get());
        return std::nullopt;
    }

    std::optional<Error> resample(const AVFrame* in) {
        const int inSamples = in ? in->nb_samples : 0;
        const int outMax = swr_get_out_samples(swr_.get(), inSamples);
        if (outMax <= 0) return std::nullopt;
        std::vector<std::uint8_t*> planes(enc_->ch_layout.nb_channels);
        if (av_samples_alloc(planes.data(), nullptr, enc_->ch_layout.nb_channels, outMax,
                             AV_SAMPLE_FMT_FLTP, 0) < 0)
            return Error{"Out of memory while converting the sound."};
        int got = swr_convert(swr_.get(), planes.data(), outMax,
                              in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
                              inSamples);
        if (!in && fault::injected(fault::Step::resamplerFlush)) got = AVERROR(ENOMEM);
        int written = 0;
        if (got > 0 && !fault::injected(fault::Step::audioFifoWrite))
            written =
                av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(planes.data()), got);
        av_freep(&planes[0]);
        if (got < 0)
            return Error{"The sound cannot be converted for AAC (" + ff::errorText(got) + ")."};
        // A short write would leave a gap in the sound, not an error anybody hears of.
        if (written < got) return Error{"Out of memory while converting the sound."};
        return std::nullopt;
    }

    std::optional<Error> encodeFromFifo(AVFormatContext* oc) {
        const int n = std::min(av_audio_fifo_size(fifo_.get()), enc_->frame_size);
        av_frame_unref(encFrame_.get());
        encFrame_->nb_samples = n;
        encFrame_->format = AV_SAMPLE_FMT_FLTP;
        encFrame_->sample_rate = enc_->sample_rate;
        av_channel_layout_copy(&encFrame_->ch_layout, &enc_->ch_layout);
        if (av_frame_get_buffer(encFrame_.get(), 0) < 0)
            return Error{"Out of memory while encoding the sound."};
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(encFrame_->data), n) != n)
            return Error{"The sound cannot be read back for encoding."};
        encFrame_->pts = nextPts_;
        nextPts_ += n;
        return send(encFrame_.get(), oc);
    }

    std::optional<Error> send(AVFrame* frame, AVFormatContext* oc) {
        int rc = avcodec_send_frame(enc_.get(), frame);
        if (rc < 0) return Error{"The sound cannot be encoded (" + ff::errorText(rc) + ")."};
        for (;;) {
            rc = avcodec_receive_packet(enc_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
            if (rc < 0) return Error{"The sound cannot be encoded (" + ff::errorText(rc) + ")."};
            av_packet_rescale_ts(packet_.get(), enc_->time_base, out_->time_base);
            packet_->stream_index = out_->index;
            rc = av_interleaved_write_frame(oc, packet_.get());
            if (rc < 0) return Error{"The movie cannot be written (" + ff::errorText(rc) + ")."};
        }
    }

    ff::InputPtr in_;
    AVStream* inStream_ = nullptr;
    ff::CodecPtr dec_;
    ff::CodecPtr enc_;
    ff::SwrPtr swr_;
    ff::FifoPtr fifo_;
    ff::PacketPtr packet_;
    ff::FramePtr frame_;
    ff::FramePtr encFrame_;
    AVStream* out_ = nullptr;
    Time origin_ = Time::zero();
    std::int64_t nextPts_ = 0;
    bool started_ = false;
    bool inputDone_ = false;
    bool finished_ = false;
};

struct Answered {
    DecodedFrame frame;
    VideoComposition::Answer answer;
};

struct Converted {
    ff::FramePtr frame;  // YUV 4:2:0 at the output size
    Time time;
    Time duration;
};

// Lets threads that took items in order hand on their results in that order.
class Turns {
  public:
    // Blocks until `turn` is the next to go; false once the turns are abandoned.
    bool wait(std::uint64_t turn) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return abandoned_ || next_ == turn; });
        return !abandoned_;
    }
    // The turn that waited is over.
    void pass() {
        std::lock_guard lock(mutex_);
        ++next_;
        changed_.notify_all();
    }
    void abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;
    bool abandoned_ = false;
};

// A failure in one stage stops the others; the first message wins.
class StageError {
  public:
    void set(Error e) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(e);
    }
    std::optional<Error> get() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<Error> error_;
};

std::string temporaryPath(const fs::path& output) {
    std::random_device rd;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%08x", unsigned(rd()));
    return (output.parent_path() / ("." + output.filename().string() + suffix)).string();
}

}  // namespace

std::optional<Error> ExportSession::Impl::exportFile() {
    if (!asset) return Error{"There is no video to export."};
    if (auto e = asset->loadError()) return e;
    if (outputPath.empty()) return Error{"No output file was given for the export."};
    const fs::path output = fs::absolute(fs::path(outputPath));
    const fs::path folder = output.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return Error{"The folder \"" + folder.string() + "\" does not exist."};
    // Asked first: the source always exists, so the next question would hide this answer.
    if (fs::equivalent(asset->path(), output, ec))
        return Error{"The export cannot replace its own source file."};
    if (fs::exists(fs::symlink_status(output, ec)))
        return Error{"A file named \"" + output.filename().string() + "\" already exists."};

    auto readerResult = VideoFrameReader::open(*asset, /*upright=*/true, settings::kDecoderThreads);
    if (!readerResult) return readerResult.error();
    std::unique_ptr<VideoFrameReader> reader = std::move(readerResult.value());
    const AssetTrack track = reader->track();
    const Size sourceSize = reader->outputSize();
    const Size outSize = exportSize1920x1080(sourceSize);
    const Time totalDuration = track.duration > Time::zero() ? track.duration : asset->duration();

    // Everything is written under a hidden temporary name and renamed only when complete.
    const std::string tmp = temporaryPath(output);
    struct RemoveOnFailure {
        std::string path;
        bool keep = false;
        ~RemoveOnFailure() {
            if (!keep) {
                std::error_code ec;
                fs::remove(path, ec);
            }
        }
    } cleanup{tmp};

    Muxer mux;
    const char* format = fileType == FileType::quickTimeMovie ? "mov" : "mp4";
    if (avformat_alloc_output_context2(&mux.oc, nullptr, format, tmp.c_str()) < 0 || !mux.oc)
        return Error{"The movie format cannot be prepared."};

    // Video encoder.
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) return Error{"This system has no H.264 encoder (libx264)."};
    ff::CodecPtr enc(fault::injected(fault::Step::codecContext) ? nullptr
                                                                : avcodec_alloc_context3(x264));
    if (!enc) return Error{"Out of memory while preparing the video encoder."};
    enc->width = outSize.width;
    enc->height = outSize.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = {1, 1};
    AVRational timeBase{1, track.startTime.timescale > 0 ? track.startTime.timescale : 90000};
    if (timeBase.den < 1000) timeBase = {1, 90000};  // too coarse to hold every frame's time
    enc->time_base = timeBase;
    if (track.nominalFrameRate > 0) enc->framerate = av_d2q(track.nominalFrameRate, 100000);
    enc->color_primaries = AVCOL_PRI_BT709;
    enc->color_trc = AVCOL_TRC_BT709;
    enc->colorspace = AVCOL_SPC_BT709;
    enc->color_range = AVCOL_RANGE_MPEG;
    if (mux.oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", settings::kPreset, 0);
    av_dict_set(&opts, "crf", settings::kCrf, 0);
    av_dict_set(&opts, "profile", settings::kProfile, 0);
    av_dict_set(&opts, "rc-lookahead", settings::kLookaheadFrames, 0);
    enc->thread_count = settings::kEncoderThreads;
    int rc = avcodec_open2(enc.get(), x264, &opts);
    av_dict_free(&opts);
    if (rc < 0) return Error{"The H.264 encoder cannot start (" + ff::errorText(rc) + ")."};
    AVStream* videoOut = avformat_new_stream(mux.oc, nullptr);
    if (!videoOut) return Error{"Out of memory while preparing the movie."};
    if (avcodec_parameters_from_context(videoOut->codecpar, enc.get()) < 0 ||
        fault::injected(fault::Step::streamParameters))
        return Error{"Out of memory while preparing the movie."};
    videoOut->time_base = enc->time_base;

    std::unique_ptr<AudioTranscoder> audio;
    if (const AssetTrack* audioTrack = asset->firstAudioTrack()) {
        audio = std::make_unique<AudioTranscoder>();
        if (auto e = audio->open(*asset, *audioTrack, track.startTime, mux.oc)) return e;
    }

    rc = avio_open(&mux.oc->pb, tmp.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return Error{"The movie cannot be written in the folder \"" + folder.string() + "\" (" +
                     ff::errorText(rc) + ")."};
    mux.ioOpen = true;
    rc = avformat_write_header(mux.oc, nullptr);
    if (rc < 0) return Error{"The movie cannot be written (" + ff::errorText(rc) + ")."};

    // Decode ahead and compose on threads of their own; this thread encodes behind them.
    BoundedQueue<DecodedFrame> decoded(settings::kQueueFrames);
    StageError stageError;
    std::thread decodeThread([&] {
        DecodedFrame f;
        Error e;
        for (;;) {
            if (cancelled) break;
            const auto st = reader->next(f, e);
            if (st == VideoFrameReader::Status::failed) {
                stageError.set(e);
                break;
            }
            if (st == VideoFrameReader::Status::end) break;
            if (!decoded.push(std::move(f))) break;
        }
        decoded.finish();
    });
    // The handler's answers for the next frames are worked out while earlier ones render:
    // detection and rendering each leave cores idle in their serial parts. The handler still sees
    // the frames one at a time and in order, and they leave in that order.
    BoundedQueue<Answered> answered(settings::kAnswersAhead);
    std::thread answerThread([&] {
        while (auto f = decoded.pop()) {
            if (cancelled) break;
            VideoComposition::Answer answer{{}, true};
            if (composition) {
                auto result = composition->answerFrame(f->bitmap, f->time);
                if (!result) {
                    stageError.set(Error{"The frame at " + std::to_string(f->time.toSeconds()) +
                                         " s could not be processed: " + result.error().message});
                    break;
                }
                answer = std::move(result.value());
            }
            if (!answered.push(Answered{std::move(*f), std::move(answer)})) break;
        }
        decoded.close();
        answered.finish();
    });
    // Frames are rendered and converted for the encoder on threads of their own, a frame each:
    // a render waits at the end of each of its parallel loops for the slowest part, and on a
    // machine shared with detection and the encoder a second frame fills those waits. They take
    // the frames in order and hand them on in that order.
    BoundedQueue<Converted> converted(settings::kQueueFrames);
    auto pool = BitmapPool::make(sourceSize.width, sourceSize.height);
    imaging::Context renderContext(settings::kRenderPoolThreads);
    std::mutex takeMutex;
    std::uint64_t nextTurn = 0;
    Turns turns;
    std::atomic<int> composersLeft{settings::kComposeThreads};
    // Renders one answered frame and converts it for the encoder into `yuv`.
    const auto composeOne = [&](std::optional<Answered>& a, SwsContext* sws,
                                ff::FramePtr& yuv) -> std::optional<Error> {
        const Time time = a->frame.time;
        std::shared_ptr<const imaging::Bitmap> bitmap = a->frame.bitmap;
        if (composition) {
            auto result = composition->renderAnswer(
                a->answer, a->frame.bitmap, time, [&] { return pool->acquire(); }, &renderContext);
            if (!result)
                return Error{"The frame at " + std::to_string(time.toSeconds()) +
                             " s could not be processed: " + result.error().message};
            bitmap = result.value();
        }
        // The answer's graph holds the source frame: let it go back to the reader's pool before
        // waiting on the next stage.
        a.reset();
        yuv = fault::injected(fault::Step::frame) ? nullptr : ff::makeFrame();
        if (!yuv) return Error{"Out of memory while encoding."};
        yuv->format = AV_PIX_FMT_YUV420P;
        yuv->width = outSize.width;
        yuv->height = outSize.height;
        if (av_frame_get_buffer(yuv.get(), 0) < 0) return Error{"Out of memory while encoding."};
        if (!sws) {
            rgbaToYuv420Bt709(bitmap->pixels.data(), bitmap->bytesPerRow, outSize.width,
                              outSize.height,
                              {yuv->data[0], yuv->linesize[0], yuv->data[1], yuv->linesize[1],
                               yuv->data[2], yuv->linesize[2]});
            return std::nullopt;
        }
        const std::uint8_t* src[4] = {bitmap->pixels.data(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {bitmap->bytesPerRow, 0, 0, 0};
        if (sws_scale(sws, src, srcStride, 0, sourceSize.height, yuv->data, yuv->linesize) <= 0)
            return Error{"The frames cannot be converted for the encoder."};
        return std::nullopt;
    };
    const auto compose = [&] {
        // Frames of the output's size need no scaler, only a conversion of their own.
        ff::SwsPtr sws;
        std::optional<Error> failure;
        if (sourceSize != outSize) {
            sws = ff::makeScaler(sourceSize.width, sourceSize.height, AV_PIX_FMT_RGBA,
                                 outSize.width, outSize.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 1);
            if (sws)
                ff::setRgbToYuv709(sws.get());
            else
                failure = Error{"The frames cannot be converted for the encoder."};
        }
        while (!failure) {
            std::optional<Answered> a;
            std::uint64_t turn = 0;
            {
                std::lock_guard lock(takeMutex);
                a = answered.pop();
                turn = nextTurn++;
            }
            if (!a || cancelled) break;
            const Time time = a->frame.time, duration = a->frame.duration;
            ff::FramePtr yuv;
            if ((failure = composeOne(a, sws.get(), yuv))) break;
            if (!turns.wait(turn)) break;
            const bool pushed = converted.push(Converted{std::move(yuv), time, duration});
            turns.pass();
            if (!pushed) break;
        }
        if (failure) stageError.set(*failure);
        if (failure || cancelled) {
            // The other thread's frame will never be next: it stops too.
            answered.close();
            turns.abandon();
        }
        if (--composersLeft == 0) {
            answered.close();
            converted.finish();
        }
    };
    std::vector<std::thread> composers;
    for (int i = 0; i < settings::kComposeThreads; ++i) composers.emplace_back(compose);

    std::optional<Error> failure;
    {
        ff::PacketPtr packet = ff::makePacket();
        if (!packet) failure = Error{"Out of memory while encoding."};
        std::map<std::int64_t, std::int64_t> durations;  // pts -> ticks until the next frame
        Time lastEnd = Time::zero();

        auto drain = [&]() -> std::optional<Error> {
            for (;;) {
                int r = avcodec_receive_packet(enc.get(), packet.get());
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return std::nullopt;
                if (r < 0) return Error{"The video cannot be encoded (" + ff::errorText(r) + ")."};
                if (auto it = durations.find(packet->pts); it != durations.end()) {
                    packet->duration = it->second;
                    durations.erase(it);
                }
                av_packet_rescale_ts(packet.get(), enc->time_base, videoOut->time_base);
                packet->stream_index = videoOut->index;
                if (audio) {
                    if (auto e = audio->pump(
                            ff::toTime(packet->dts, videoOut->time_base) + Time{1, 2}, mux.oc))
                        return e;
                }
                r = av_interleaved_write_frame(mux.oc, packet.get());
                if (r < 0) return Error{"The movie cannot be written (" + ff::errorText(r) + ")."};
            }
        };

        while (!failure) {
            auto f = converted.pop();
            if (!f) break;
            if (cancelled) break;
            AVFrame* yuv = f->frame.get();
            yuv->pts = ff::toTicks(f->time, enc->time_base);
            durations[yuv->pts] =
                std::max<std::int64_t>(1, ff::toTicks(f->duration, enc->time_base));
            int r = avcodec_send_frame(enc.get(), yuv);
            if (r < 0) {
                failure = Error{"The video cannot be encoded (" + ff::errorText(r) + ")."};
                break;
            }
            failure = drain();
            lastEnd = f->time + f->duration;
            if (totalDuration > Time::zero())
                progress = float(std::min(0.999, lastEnd.toSeconds() / totalDuration.toSeconds()));
        }
        converted.close();
        answered.close();
        decoded.close();
        turns.abandon();
        decodeThread.join();
        answerThread.join();
        for (std::thread& t : composers) t.join();
        if (cancelled) return Error{"The export was cancelled."};
        if (!failure) failure = stageError.get();
        if (!failure && lastEnd == Time::zero()) failure = Error{"The video has no frames."};
        // A file cut short still demuxes cleanly up to the cut; its own index tells.
        if (!failure && track.duration > Time::zero() && lastEnd + Time{1, 2} < track.duration) {
            failure = Error{"The file \"" + fileName(asset->path()) +
                            "\" is damaged or incomplete: its video stops at " +
                            std::to_string(lastEnd.toSeconds()) + " s of " +
                            std::to_string(track.duration.toSeconds()) + " s."};
        }
        if (!failure) {
            // The encoder holds frames back until it is told there are no more.
            const int r = fault::injected(fault::Step::encoderFlush)
                              ? AVERROR(ENOMEM)
                              : avcodec_send_frame(enc.get(), nullptr);
            failure =
                r < 0 ? Error{"The video cannot be finished (" + ff::errorText(r) + ")."} : drain();
        }
        if (!failure && audio) failure = audio->pump(Time::invalid(), mux.oc);
    }
    if (failure) return failure;
    rc = av_write_trailer(mux.oc);
    if (rc < 0) return Error{"The movie cannot be finished (" + ff::errorText(rc) + ")."};
    // Closing writes what is still buffered: a full disk may only show here.
    rc = avio_closep(&mux.oc->pb);
    mux.ioOpen = false;
    if (rc < 0) return Error{"The movie cannot be finished (" + ff::errorText(rc) + ")."};

    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EEXIST)
            return Error{"A file named \"" + output.filename().string() + "\" already exists."};
        if ((err != EINVAL && err != ENOSYS) || std::rename(tmp.c_str(), output.c_str()) != 0)
            return Error{"The finished movie cannot be named \"" + output.filename().string() +
                         "\" (" + std::string(std::strerror(errno)) + ")."};
    }
    cleanup.keep = true;
    return std::nullopt;
}

void ExportSession::Impl::run(const std::function<void()>& completion) {
    status = ExportStatus::exporting;
    std::optional<Error> failure = exportFile();
    // Read once: a cancel that comes after the file is finished is too late to undo it.
    const bool wasCancelled = failure && cancelled;
    const bool failed = failure.has_value();
    {
        std::lock_guard lock(mutex);
        if (wasCancelled) {
            error = Error{"The export was cancelled."};
        } else if (failure) {
            error = std::move(failure);
        }
    }
    if (wasCancelled) {
        status = ExportStatus::cancelled;
    } else if (failed) {
        status = ExportStatus::failed;
    } else {
        progress = 1.0f;
        status = ExportStatus::completed;
    }
    if (completion) completion();
}

ExportSession::ExportSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<ExportSession> ExportSession::make(std::shared_ptr<const Asset> asset,
                                                   const std::string& presetName) {
    if (presetName != kExportPreset1920x1080) return nullptr;
    auto impl = std::make_shared<Impl>();
    impl->asset = std::move(asset);
    return std::shared_ptr<ExportSession>(new ExportSession(std::move(impl)));
}

ExportSession::~ExportSession() {
    impl_->cancelled = true;
    if (impl_->worker.joinable()) {
        // The completion may let go of the last reference from the export's own thread.
        if (impl_->worker.get_id() == std::this_thread::get_id()) {
            impl_->worker.detach();
        } else {
            impl_->worker.join();
        }
    }
}

void ExportSession::setVideoComposition(std::shared_ptr<VideoComposition> composition) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started) impl_->composition = std::move(composition);
}

void ExportSession::setOutputPath(std::string path) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started) impl_->outputPath = std::move(path);
}

void ExportSession::setOutputFileType(FileType type) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started) impl_->fileType = type;
}

std::string ExportSession::outputPath() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->outputPath;
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started) return;
    impl_->started = true;
    impl_->status = ExportStatus::waiting;
    impl_->worker =
        std::thread([impl = impl_, completion = std::move(completion)] { impl->run(completion); });
}

void ExportSession::cancelExport() {
    impl_->cancelled = true;
}

float ExportSession::progress() const {
    return impl_->progress;
}
ExportStatus ExportSession::status() const {
    return impl_->status;
}
std::optional<Error> ExportSession::error() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

}  // namespace media
