/*
 * Opens the media file lazily, once: the first call to any accessor reads the container, keeps its
 * video and audio streams as tracks and records either an error or the tracks and duration. Later
 * calls only read what that load stored. Getters for the picture (size, transform, frame rate) go
 * through the first video track and so trigger the load too. When the load fails part way, the
 * tracks stay empty because they are stored only at the end.
 */
#include "media/Asset.h"

#include <filesystem>

#include "FFmpeg.h"

namespace media {

// Quarter turns swap the sides: a 1920 x 1080 track rotated by 90 is 1080 x 1920 upright.
Size AssetTrack::uprightSize() const {
    if (rotationDegrees == 90 || rotationDegrees == 270)
        return {naturalSize.height, naturalSize.width};
    return naturalSize;
}

namespace {

// Angles other than 90, 180 and 270 give the identity. The translations keep the turned picture at
// non-negative coordinates: at 90 with h = 1080, the pixel at (0, 0) lands at (1080, 0).
imaging::Affine transformFor(int rotationDegrees, Size size) {
    const double w = size.width;
    const double h = size.height;
    // Pixel coordinates with y down: a clockwise quarter turn maps (x, y) to (h - y, x).
    switch (rotationDegrees) {
        case 90:
            return {0, 1, -1, 0, h, 0};
        case 180:
            return {-1, 0, 0, -1, w, h};
        case 270:
            return {0, -1, 1, 0, 0, w};
        default:
            return imaging::Affine::identity();
    }
}

}  // namespace

Asset::Asset(std::string path) : path_(std::move(path)) {}

std::shared_ptr<Asset> Asset::fromPath(std::string path) {
    return std::make_shared<Asset>(std::move(path));
}

Result<std::shared_ptr<Asset>> Asset::open(std::string path) {
    auto asset = fromPath(std::move(path));
    // Returns the load error in place of an asset that could not be read.
    if (auto error = asset->loadError()) return *error;
    return asset;
}

std::optional<Error> Asset::loadError() const {
    load();
    return error_;
}

void Asset::load() const {
    // Concurrent callers block until the first load is done, so error_, tracks_ and duration_ are
    // settled for every reader once load() returns.
    std::call_once(loaded_, [this] {
        ff::initLogging();
        std::string message;
        ff::InputPtr input = ff::openInput(path_, message);
        if (!input) {
            error_ = Error{message};
            return;
        }
        const std::string name = std::filesystem::path(path_).filename().string();
        std::vector<AssetTrack> tracks;
        // trackId is the stream index, so skipped streams leave gaps in the ids; the export
        // reopens the file and finds the audio stream again by this index.
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* st = input->streams[i];
            const AVCodecParameters* par = st->codecpar;
            // Cover pictures are stored as video streams but are not treated as tracks.
            const bool isVideo = par->codec_type == AVMEDIA_TYPE_VIDEO &&
                                 !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
            const bool isAudio = par->codec_type == AVMEDIA_TYPE_AUDIO;
            if (!isVideo && !isAudio) continue;
            AssetTrack t;
            t.trackId = int(i);
            t.mediaType = isVideo ? MediaType::video : MediaType::audio;
            t.codecName = avcodec_get_name(par->codec_id);
            // A missing start time counts as zero.
            const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
            t.startTime = ff::toTime(start, st->time_base);
            // Without a duration of its own, a track takes the container's, which is in
            // AV_TIME_BASE units.
            if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
                t.duration = ff::toTime(st->duration, st->time_base);
            } else if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
                t.duration = ff::toTime(input->duration, AVRational{1, AV_TIME_BASE});
            }
            if (isVideo) {
                // One video stream without a picture size fails the whole load, even when another
                // video stream has a size.
                if (par->width <= 0 || par->height <= 0) {
                    error_ = Error{"The video track of \"" + name + "\" has no picture size."};
                    return;
                }
                t.naturalSize = {par->width, par->height};
                t.rotationDegrees = ff::rotationDegrees(st);
                t.preferredTransform = transformFor(t.rotationDegrees, t.naturalSize);
                AVRational rate =
                    st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
                if (rate.num > 0 && rate.den > 0) {
                    t.nominalFrameRate = av_q2d(rate);
                    // Starts at one tick of the time base, then becomes one frame at the nominal
                    // rate: 30 fps in 1/90000 gives 3000 ticks.
                    t.minFrameDuration = ff::toTime(1, st->time_base);
                    // The shortest frame the nominal rate allows, in the track's own ticks.
                    const std::int64_t ticks = av_rescale_q(1, av_inv_q(rate), st->time_base);
                    if (ticks > 0) t.minFrameDuration = ff::toTime(ticks, st->time_base);
                }
            } else {
                t.sampleRate = par->sample_rate;
                t.channelCount = par->ch_layout.nb_channels;
            }
            tracks.push_back(std::move(t));
        }
        bool hasVideo = false;
        for (const auto& t : tracks) hasVideo |= t.mediaType == MediaType::video;
        // A file with only sound is refused.
        if (!hasVideo) {
            error_ = Error{"The file \"" + name + "\" has no video track."};
            return;
        }
        // The container's duration is preferred; otherwise the longest track's.
        if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
            duration_ = ff::toTime(input->duration, AVRational{1, AV_TIME_BASE});
        } else {
            for (const auto& t : tracks) duration_ = max(duration_, t.duration);
        }
        tracks_ = std::move(tracks);
    });
}

const std::vector<AssetTrack>& Asset::tracks() const {
    load();
    return tracks_;
}

std::vector<AssetTrack> Asset::tracks(MediaType type) const {
    std::vector<AssetTrack> out;
    for (const auto& t : tracks())
        if (t.mediaType == type) out.push_back(t);
    return out;
}

const AssetTrack* Asset::firstVideoTrack() const {
    // The pointer stays valid while the asset lives, because tracks_ never changes after the load.
    for (const auto& t : tracks())
        if (t.mediaType == MediaType::video) return &t;
    return nullptr;
}

const AssetTrack* Asset::firstAudioTrack() const {
    for (const auto& t : tracks())
        if (t.mediaType == MediaType::audio) return &t;
    return nullptr;
}

Time Asset::duration() const {
    load();
    return duration_;
}

Size Asset::naturalSize() const {
    // The stored size, not the upright one; zero when there is no video track.
    const AssetTrack* t = firstVideoTrack();
    return t ? t->naturalSize : Size{};
}

imaging::Affine Asset::preferredTransform() const {
    const AssetTrack* t = firstVideoTrack();
    return t ? t->preferredTransform : imaging::Affine::identity();
}

double Asset::nominalFrameRate() const {
    const AssetTrack* t = firstVideoTrack();
    return t ? t->nominalFrameRate : 0;
}

}  // namespace media
