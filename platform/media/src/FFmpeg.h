// Owning handles and small helpers for the FFmpeg C API.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

#include "media/Time.h"

namespace media::ff {

struct FormatInputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using InputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

inline FramePtr makeFrame() {
    return FramePtr(av_frame_alloc());
}
inline PacketPtr makePacket() {
    return PacketPtr(av_packet_alloc());
}

std::string errorText(int code);

// Opens `path` for reading and reads its stream information; the error names the file.
InputPtr openInput(const std::string& path, std::string& error);
// A decoder for one stream, opened; threads = 0 lets FFmpeg pick.
CodecPtr openDecoder(const AVStream* stream, int threads, std::string& error);

// Stream `index` of a file opened a second time, when it is still of `type`: the file may have been
// replaced since it was first read. Nothing otherwise.
AVStream* streamOfType(AVFormatContext* input, int index, AVMediaType type);
// Why streamOfType found nothing.
std::string changedFileText(const std::string& path);

// Ticks of `tb` as media time (exact when tb.num == 1, which containers use).
Time toTime(std::int64_t ticks, AVRational tb);
std::int64_t toTicks(Time t, AVRational tb);

// Clockwise quarter turns that stand the stream's picture upright.
int rotationDegrees(const AVStream* stream);

}  // namespace media::ff

namespace media::ff {

// A scaler/converter; threads > 1 splits the picture into slices. Nothing when the formats are
// not supported.
SwsPtr makeScaler(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                  AVPixelFormat dstFormat, int flags, int threads);
// YUV matrix and range of `frame` (HD defaults to BT.709, SD to BT.601) onto full-range RGB.
void setYuvToRgb(SwsContext* sws, const AVFrame* frame, int height);
// Full-range RGB onto limited-range BT.709 YUV, as HD players expect.
void setRgbToYuv709(SwsContext* sws);

// Quiets FFmpeg's console chatter once per process (errors still show).
void initLogging();

}  // namespace media::ff
