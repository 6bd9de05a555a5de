/*
 * Wraps the FFmpeg C libraries for the media layer. openInput checks the path on disk, then opens
 * and probes it with libavformat, reporting each failure as a user-facing message through the
 * error out-parameter; openDecoder then builds a threaded decoder for one of its streams. toTime
 * and toTicks convert between stream ticks and Time values, rotationDegrees reads a stream's
 * orientation, and the libswscale helpers build scalers and choose their colour conversion.
 * initLogging may be called repeatedly but sets the log level once.
 */
#include "FFmpeg.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace media::ff {

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

InputPtr openInput(const std::string& path, std::string& error) {
    const std::string name = std::filesystem::path(path).filename().string();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // With an error_code, status does not throw, so any failure to stat the path, not only
    // absence, is reported as a missing file.
    if (ec || !std::filesystem::exists(status)) {
        error = "The file \"" + name + "\" does not exist.";
        return nullptr;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "\"" + name + "\" is not a file.";
        return nullptr;
    }
    // A failure to read the size is ignored here; only a confirmed zero size is rejected, and
    // other problems are left for avformat_open_input to report.
    if (std::filesystem::file_size(path, ec) == 0 && !ec) {
        error = "The file \"" + name + "\" is empty.";
        return nullptr;
    }
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        error = "The file \"" + name + "\" is not a media file that can be read (" + errorText(rc) +
                ").";
        return nullptr;
    }
    // The pointer is wrapped only after success, because avformat_open_input frees the context and
    // nulls raw when it fails.
    InputPtr input(raw);
    // Probing reads packets to fill in codec parameters that the container headers leave out.
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0) {
        error = "The file \"" + name + "\" is damaged or incomplete (" + errorText(rc) + ").";
        return nullptr;
    }
    return input;
}

CodecPtr openDecoder(const AVStream* stream, int threads, std::string& error) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        error = std::string("No decoder for the ") +
                (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") +
                " format \"" + avcodec_get_name(stream->codecpar->codec_id) + "\".";
        return nullptr;
    }
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0) {
        error = "Out of memory while preparing a decoder.";
        return nullptr;
    }
    // Lets the decoder interpret packet timestamps in the stream's own time base.
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = threads;
    // Both threading kinds are allowed; the codec uses whichever it supports.
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    const int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) {
        error = std::string("The decoder for \"") + codec->name + "\" cannot start (" +
                errorText(rc) + ").";
        return nullptr;
    }
    return ctx;
}

AVStream* streamOfType(AVFormatContext* input, int index, AVMediaType type) {
    // A negative or out-of-range index, or a stream of another media type, gives null rather than
    // a wrong stream.
    if (!input || index < 0 || unsigned(index) >= input->nb_streams) return nullptr;
    AVStream* stream = input->streams[index];
    return stream->codecpar->codec_type == type ? stream : nullptr;
}

std::string changedFileText(const std::string& path) {
    return "The file \"" + std::filesystem::path(path).filename().string() +
           "\" has changed since it was opened.";
}

Time toTime(std::int64_t ticks, AVRational tb) {
    // A numerator of 1 passes straight through: ticks 960 at 1/48000 become {960, 48000}. A
    // numerator of 0 also keeps the denominator as the timescale.
    if (tb.num == 1 || tb.num == 0) return {ticks, tb.den};
    // Rare: a time base with a numerator; rescale to a fine clock.
    return {av_rescale_q(ticks, tb, AVRational{1, 90000}), 90000};
}

std::int64_t toTicks(Time t, AVRational tb) {
    // An invalid Time maps to FFmpeg's "no timestamp" value.
    if (!t.isValid()) return AV_NOPTS_VALUE;
    // Rounds to nearest; PASS_MINMAX keeps INT64_MIN and INT64_MAX unchanged instead of rescaling
    // them.
    return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, tb,
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int rotationDegrees(const AVStream* stream) {
    double counterClockwise = 0;
    bool found = false;
    if (const auto* matrix = reinterpret_cast<const int32_t*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        const double angle = av_display_rotation_get(matrix);
        // A NaN angle means the matrix gave no usable rotation, so the tag is tried instead.
        if (!std::isnan(angle)) {
            counterClockwise = angle;
            found = true;
        }
    }
    if (!found) {
        // Older files carry a clockwise "rotate" tag instead.
        if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
            // The tag is negated to match the matrix's sign; atof yields 0 for a non-numeric
            // value.
            counterClockwise = -std::atof(tag->value);
        }
    }
    // Only quarter turns are meaningful for video; anything else is taken to the nearest one.
    int clockwise = int(std::lround(-counterClockwise / 90.0)) * 90;
    clockwise %= 360;
    if (clockwise < 0) clockwise += 360;
    return clockwise;
}

}  // namespace media::ff

namespace media::ff {

SwsPtr makeScaler(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                  AVPixelFormat dstFormat, int flags, int threads) {
    // Asked first: a threaded context that fails to start leaks its slice contexts.
    if (!sws_isSupportedInput(srcFormat) || !sws_isSupportedOutput(dstFormat)) return nullptr;
    SwsPtr sws(sws_alloc_context());
    if (!sws) return nullptr;
    av_opt_set_int(sws.get(), "srcw", srcW, 0);
    av_opt_set_int(sws.get(), "srch", srcH, 0);
    av_opt_set_int(sws.get(), "src_format", srcFormat, 0);
    av_opt_set_int(sws.get(), "dstw", dstW, 0);
    av_opt_set_int(sws.get(), "dsth", dstH, 0);
    av_opt_set_int(sws.get(), "dst_format", dstFormat, 0);
    av_opt_set_int(sws.get(), "sws_flags", flags, 0);
    av_opt_set_int(sws.get(), "threads", threads, 0);
    if (sws_init_context(sws.get(), nullptr, nullptr) < 0) return nullptr;
    return sws;
}

void setYuvToRgb(SwsContext* sws, const AVFrame* frame, int height) {
    int space = frame->colorspace;
    // When the colourspace is unknown, RGB or beyond BT.2020, it is guessed from height: 1080
    // picks BT.709 and 480 picks BT.601.
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB || space > SWS_CS_BT2020) {
        space = height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
    // The JPEG pixel formats imply full range even when color_range is unset.
    const bool fullRange =
        frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
        frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
    // The RGB output is full range; brightness 0, with contrast and saturation at 1 << 16, which
    // is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(sws, sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
}

void setRgbToYuv709(SwsContext* sws) {
    // The full-range RGB input is converted to limited-range BT.709.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
}

void initLogging() {
    static std::once_flag once;
    // Only the first call sets the level, so later calls do nothing; below this level, messages
    // from the libraries are dropped.
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace media::ff
