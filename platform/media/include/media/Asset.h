// A media file opened for reading: its tracks and their properties. Made from a path at once and
// read lazily (the first question loads it), so an unreadable file turns into an error that every
// user of the asset reports, never a crash.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Geometry.h"
#include "media/Result.h"
#include "media/Time.h"

namespace media {

enum class MediaType { video, audio };

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct AssetTrack {
    int trackId = -1;  // the container's stream index
    MediaType mediaType = MediaType::video;
    std::string codecName;
    Time startTime = Time::zero();  // of the track's first sample, in the file's own time
    Time duration = Time::zero();
    // Video: coded picture size, and how it is shown.
    Size naturalSize;
    // Clockwise quarter turn (0, 90, 180, 270) that stands the picture upright, from the track's
    // display matrix (or its older "rotate" tag).
    int rotationDegrees = 0;
    // The same as a transform of pixel coordinates (y down, as in the file) onto the upright
    // picture, whose top-left corner is at (0, 0).
    imaging::Affine preferredTransform;
    double nominalFrameRate = 0;  // frames per second, 0 when unknown
    Time minFrameDuration = Time::invalid();
    // Audio.
    int sampleRate = 0;
    int channelCount = 0;

    // naturalSize with the preferred transform applied.
    Size uprightSize() const;
};

class Asset {
  public:
    // Never fails; the file is read when a property is first asked for.
    static std::shared_ptr<Asset> fromPath(std::string path);
    // Made and loaded at once: the error tells what is wrong with the file.
    static Result<std::shared_ptr<Asset>> open(std::string path);

    const std::string& path() const { return path_; }
    // Loads once (thread-safe). Nothing when the file is a readable video.
    std::optional<Error> loadError() const;

    // Empty, zero or invalid when the asset failed to load.
    const std::vector<AssetTrack>& tracks() const;
    std::vector<AssetTrack> tracks(MediaType type) const;
    // The first video track, which compositions, players and exports use.
    const AssetTrack* firstVideoTrack() const;
    const AssetTrack* firstAudioTrack() const;
    Time duration() const;
    Size naturalSize() const;
    imaging::Affine preferredTransform() const;
    double nominalFrameRate() const;

    explicit Asset(std::string path);

  private:
    void load() const;

    std::string path_;
    mutable std::once_flag loaded_;
    mutable std::optional<Error> error_;
    mutable std::vector<AssetTrack> tracks_;
    mutable Time duration_ = Time::zero();
};

}  // namespace media
