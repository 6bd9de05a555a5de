/*
 * Decodes the asset's first video track with FFmpeg and, one frame per next() call, converts it
 * into an RGBA bitmap from a pool, turned upright when asked. decodeRaw feeds packets of the
 * chosen stream to the decoder until a frame with a time comes out. next keeps two decoded frames,
 * held_ and lookahead_, so each returned frame's duration is the gap to the following one, and it
 * drops frames whose time does not rise. seek repositions the input, empties the decoder and both
 * frames, and records a target that next skips forward to. convert builds a scaler for each new
 * frame size and format, and writes through unrotated_ and rotateBitmap when a rotation is set.
 */
#include "VideoFrameReader.h"

#include <cstring>
#include <filesystem>

#include "FaultInjection.h"

namespace media {

// dst must be h wide and w tall for 90 and 270, and w by h otherwise; any other angle copies
// unchanged. For 90 on a 4 x 2 source, pixel (0,0) goes to (1,0), the top-right corner of the 2 x
// 4 result.
void rotateBitmap(const imaging::Bitmap& src, imaging::Bitmap& dst, int clockwiseDegrees) {
    const int w = src.width;
    const int h = src.height;
    // Work in 16 x 16 blocks so that the column-wise side stays in cache.
    constexpr int kBlock = 16;
    for (int by = 0; by < h; by += kBlock) {
        for (int bx = 0; bx < w; bx += kBlock) {
            // Clipping keeps the last block in each direction inside the image when a side is not
            // a multiple of 16.
            const int yEnd = std::min(by + kBlock, h);
            const int xEnd = std::min(bx + kBlock, w);
            for (int y = by; y < yEnd; ++y) {
                const auto* in = reinterpret_cast<const std::uint32_t*>(src.row(y));
                for (int x = bx; x < xEnd; ++x) {
                    int dx, dy;
                    switch (clockwiseDegrees) {
                        case 90:
                            dx = h - 1 - y;
                            dy = x;
                            break;
                        case 180:
                            dx = w - 1 - x;
                            dy = h - 1 - y;
                            break;
                        case 270:
                            dx = y;
                            dy = w - 1 - x;
                            break;
                        default:
                            dx = x;
                            dy = y;
                            break;
                    }
                    // Pixels move as whole 4-byte words; memcpy avoids an unaligned 32-bit store.
                    std::memcpy(dst.at(dx, dy), in + x, 4);
                }
            }
        }
    }
}

Result<std::unique_ptr<VideoFrameReader>> VideoFrameReader::open(const Asset& asset, bool upright,
                                                                 int threads) {
    ff::initLogging();
    // A load error recorded on the asset is returned before the file is opened.
    if (auto error = asset.loadError()) return *error;
    const AssetTrack* track = asset.firstVideoTrack();
    if (!track) return Error{"The file has no video track."};
    std::unique_ptr<VideoFrameReader> r(new VideoFrameReader());
    r->name_ = std::filesystem::path(asset.path()).filename().string();
    r->track_ = *track;
    std::string message;
    r->input_ = ff::openInput(asset.path(), message);
    if (!r->input_) return Error{message};
    r->stream_ = ff::streamOfType(r->input_.get(), track->trackId, AVMEDIA_TYPE_VIDEO);
    // Finding no video stream under the track's id yields the changed-file message.
    if (!r->stream_) return Error{ff::changedFileText(asset.path())};
    // Streams other than the track's are set to be discarded, so the demuxer skips their packets.
    for (unsigned i = 0; i < r->input_->nb_streams; ++i) {
        if (int(i) != track->trackId) r->input_->streams[i]->discard = AVDISCARD_ALL;
    }
    r->decoder_ = ff::openDecoder(r->stream_, threads, message);
    if (!r->decoder_) return Error{message};
    r->packet_ = ff::makePacket();
    r->held_ = ff::makeFrame();
    r->lookahead_ = ff::makeFrame();
    if (!r->packet_ || !r->held_ || !r->lookahead_)
        return Error{"Out of memory while preparing to read \"" + r->name_ + "\"."};
    // Times are counted from the stream's start, so the first sample is at zero; a stream without
    // a start time uses 0.
    r->startTicks_ = r->stream_->start_time == AV_NOPTS_VALUE ? 0 : r->stream_->start_time;
    r->rotation_ = upright ? track->rotationDegrees : 0;
    // The pool's size is the upright size, which swaps the sides for quarter turns. convert first
    // writes the natural size into unrotated_, which is allocated only when there is a rotation to
    // undo.
    const Size size = upright ? track->uprightSize() : track->naturalSize;
    r->pool_ = BitmapPool::make(size.width, size.height);
    if (r->rotation_ != 0) {
        r->unrotated_ = makePaddedBitmap(track->naturalSize.width, track->naturalSize.height);
    }
    return r;
}

VideoFrameReader::~VideoFrameReader() = default;

std::optional<Error> VideoFrameReader::seek(Time time) {
    // Negative times clamp to zero. For example, 2 s with a 1/90000 time base and a start of 3600
    // ticks gives 183600.
    const std::int64_t target =
        ff::toTicks(max(time, Time::zero()), stream_->time_base) + startTicks_;
    // A backward seek lands on a keyframe at or before the target; if that fails, the stream's
    // start is tried.
    int rc = av_seek_frame(input_.get(), stream_->index, target, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) rc = av_seek_frame(input_.get(), stream_->index, startTicks_, AVSEEK_FLAG_BACKWARD);
    // When the fault hook asks for it, the seek is treated as failed with EIO.
    if (fault::injected(fault::Step::videoSeek)) rc = AVERROR(EIO);
    if (rc < 0) return Error{"Cannot seek in \"" + name_ + "\" (" + ff::errorText(rc) + ")."};
    // Frames decoded before the seek must not come out after it, so the decoder and both held
    // frames are cleared and the end flags reset.
    avcodec_flush_buffers(decoder_.get());
    av_frame_unref(held_.get());
    av_frame_unref(lookahead_.get());
    hasHeld_ = hasLookahead_ = false;
    flushing_ = ended_ = false;
    // The seek lands at or before the target, so next() skips frames up to it.
    seekTarget_ = time;
    return std::nullopt;
}

Time VideoFrameReader::frameTime(const AVFrame* raw) const {
    return ff::toTime(raw->best_effort_timestamp - startTicks_, stream_->time_base);
}

VideoFrameReader::Status VideoFrameReader::decodeRaw(AVFrame* out, Error& error) {
    for (;;) {
        int rc = avcodec_receive_frame(decoder_.get(), out);
        if (rc == 0) {
            // A frame with no best-effort time falls back to its pts; one with neither is
            // discarded.
            if (out->best_effort_timestamp == AV_NOPTS_VALUE) out->best_effort_timestamp = out->pts;
            if (out->best_effort_timestamp == AV_NOPTS_VALUE) {
                av_frame_unref(out);
                continue;  // a frame without any time cannot be placed
            }
            return Status::frame;
        }
        if (rc == AVERROR_EOF) return Status::end;
        if (rc != AVERROR(EAGAIN)) {
            error = {"The video in \"" + name_ + "\" is damaged or incomplete (" +
                     ff::errorText(rc) + ")."};
            return Status::failed;
        }
        // Once the end of the input has been sent, EAGAIN means the decoder has nothing more.
        if (flushing_) return Status::end;
        rc = av_read_frame(input_.get(), packet_.get());
        // At the end of the input a null packet puts the decoder into draining, so frames it still
        // holds come out before EOF.
        if (rc == AVERROR_EOF) {
            flushing_ = true;
            avcodec_send_packet(decoder_.get(), nullptr);
            continue;
        }
        if (rc < 0) {
            error = {"The file \"" + name_ + "\" is damaged or incomplete (" + ff::errorText(rc) +
                     ")."};
            return Status::failed;
        }
        // Packets from other streams are released without being decoded.
        if (packet_->stream_index == stream_->index) {
            rc = avcodec_send_packet(decoder_.get(), packet_.get());
            // The two error codes listed here do not stop decoding; any other send error fails the
            // read.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
                av_packet_unref(packet_.get());
                error = {"The video in \"" + name_ + "\" is damaged or incomplete (" +
                         ff::errorText(rc) + ")."};
                return Status::failed;
            }
        }
        av_packet_unref(packet_.get());
    }
}

VideoFrameReader::Status VideoFrameReader::next(DecodedFrame& frame, Error& error) {
    for (;;) {
        if (!hasHeld_) {
            const Status st = decodeRaw(held_.get(), error);
            if (st != Status::frame) return st;
            hasHeld_ = true;
        }
        while (!hasLookahead_ && !ended_) {
            const Status st = decodeRaw(lookahead_.get(), error);
            if (st == Status::failed) return st;
            if (st == Status::end) {
                ended_ = true;
                break;
            }
            // A repeated or backwards time would break presentation order; such frames are dropped.
            if (lookahead_->best_effort_timestamp <= held_->best_effort_timestamp) {
                av_frame_unref(lookahead_.get());
                continue;
            }
            hasLookahead_ = true;
        }
        // Skips ahead after a seek. For a 1.0 s target and frames at 0.96, 1.0 and 1.04 s, the
        // frame at 1.0 moves into held_; 1.04 then stops the skip and 1.0 is returned. With frames
        // at 0.96 and 1.04, 0.96 is returned as the one showing at 1.0.
        if (seekTarget_.isValid() && hasLookahead_ && frameTime(lookahead_.get()) <= seekTarget_) {
            std::swap(held_, lookahead_);
            av_frame_unref(lookahead_.get());
            hasLookahead_ = false;
            continue;
        }
        seekTarget_ = Time::invalid();
        break;
    }
    frame.time = frameTime(held_.get());
    // Duration sources, in order: the gap to the lookahead (2.00 s to 2.04 s gives 0.04 s), the
    // packet duration, the track's minimum frame duration, then one tick of the time base.
    if (hasLookahead_) {
        frame.duration = frameTime(lookahead_.get()) - frame.time;
    } else if (held_->pkt_duration > 0) {
        frame.duration = ff::toTime(held_->pkt_duration, stream_->time_base);
    } else if (track_.minFrameDuration.isValid()) {
        frame.duration = track_.minFrameDuration;
    } else {
        frame.duration = ff::toTime(1, stream_->time_base);
    }
    frame.bitmap = pool_->acquire();
    // On failure held_ stays in place, so the next call tries the same frame again.
    if (auto e = convert(held_.get(), *frame.bitmap)) {
        error = std::move(*e);
        return Status::failed;
    }
    // The lookahead becomes the held frame; after the last frame nothing is held, so the next
    // call's decodeRaw reports the end.
    std::swap(held_, lookahead_);
    av_frame_unref(lookahead_.get());
    hasHeld_ = hasLookahead_;
    hasLookahead_ = false;
    return Status::frame;
}

std::optional<Error> VideoFrameReader::convert(const AVFrame* raw, imaging::Bitmap& out) {
    // A new scaler is built whenever size or pixel format differs from the last frame's; a failed
    // build leaves sws_ null, so the next frame tries again.
    if (!sws_ || raw->width != swsWidth_ || raw->height != swsHeight_ ||
        raw->format != swsFormat_) {
        // The frame is converted at its natural size; a stream whose size changes midway is
        // scaled back to the size the track announced.
        sws_ = ff::makeScaler(raw->width, raw->height, AVPixelFormat(raw->format),
                              track_.naturalSize.width, track_.naturalSize.height, AV_PIX_FMT_RGBA,
                              SWS_BICUBIC, 2);
        swsWidth_ = raw->width;
        swsHeight_ = raw->height;
        swsFormat_ = raw->format;
        // The YUV-to-RGB coefficients are set from the frame's own colour fields.
        if (sws_) ff::setYuvToRgb(sws_.get(), raw, raw->height);
    }
    if (!sws_) {
        const char* format = av_get_pix_fmt_name(AVPixelFormat(raw->format));
        return Error{"The pictures in \"" + name_ + "\" (" + std::to_string(raw->width) + " x " +
                     std::to_string(raw->height) + ", " + (format ? format : "unknown format") +
                     ") cannot be converted to colour images."};
    }
    // A rotated frame is scaled at natural size into unrotated_, because the output bitmap has the
    // upright size.
    imaging::Bitmap& target = rotation_ != 0 ? *unrotated_ : out;
    std::uint8_t* dst[4] = {target.pixels.data(), nullptr, nullptr, nullptr};
    int stride[4] = {target.bytesPerRow, 0, 0, 0};
    // sws_scale returns the number of rows written; zero or less counts as failure.
    if (sws_scale(sws_.get(), raw->data, raw->linesize, 0, raw->height, dst, stride) <= 0)
        return Error{"The pictures in \"" + name_ + "\" cannot be converted to colour images."};
    if (rotation_ != 0) rotateBitmap(*unrotated_, out, rotation_);
    return std::nullopt;
}

}  // namespace media
