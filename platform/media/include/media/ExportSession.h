// Writes an asset, through its video composition when one is set, to a new H.264/AAC movie.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/Asset.h"
#include "media/Result.h"
#include "media/VideoComposition.h"

namespace media {

// Fits the video inside 1920 x 1080 in its own orientation, never enlarged.
inline constexpr const char* kExportPreset1920x1080 = "1920x1080";

enum class ExportStatus {
    unknown = 0,
    waiting = 1,
    exporting = 2,
    completed = 3,
    failed = 4,
    cancelled = 5
};

enum class FileType {
    quickTimeMovie,  // .mov
    mpeg4,           // .mp4
};

// The picture size an export gives a video of upright size `source` with the 1920x1080 preset:
// the long side at most 1920, the short side at most 1080, aspect kept, never enlarged, even.
Size exportSize1920x1080(Size source);

class ExportSession {
  public:
    // Nothing for a preset name this layer does not know.
    static std::shared_ptr<ExportSession> make(std::shared_ptr<const Asset> asset,
                                               const std::string& presetName);
    ~ExportSession();
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    void setVideoComposition(std::shared_ptr<VideoComposition> composition);
    void setOutputPath(std::string path);
    void setOutputFileType(FileType type);
    std::string outputPath() const;

    // Starts the export on media threads; `completion` runs once, on a media thread, when the
    // status has become completed, failed or cancelled. A second call does nothing.
    void exportAsynchronously(std::function<void()> completion);
    void cancelExport();

    // Readable from any thread.
    float progress() const;
    ExportStatus status() const;
    std::optional<Error> error() const;

  private:
    struct Impl;
    explicit ExportSession(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace media
