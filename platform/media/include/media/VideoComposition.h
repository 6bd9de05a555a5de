// A per-frame composition: every frame of an asset's first video track passes through a handler
// that answers with an image. Players and exports run the same composition object.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "imaging/Context.h"
#include "imaging/Image.h"
#include "media/Asset.h"
#include "media/Result.h"
#include "media/Time.h"

namespace media {

// One frame's request. The handler (or whoever it hands the request to, on any thread) finishes
// it exactly once; later finishes are ignored. A request dropped unfinished counts as failed.
class CompositionRequest {
  public:
    CompositionRequest(imaging::Image source, Time time, Size renderSize);
    ~CompositionRequest();
    CompositionRequest(const CompositionRequest&) = delete;
    CompositionRequest& operator=(const CompositionRequest&) = delete;

    // The upright frame, extent (0, 0, renderSize).
    const imaging::Image& sourceImage() const { return source_; }
    Time compositionTime() const { return time_; }
    Size renderSize() const { return renderSize_; }

    // The image may reach beyond the frame; the frame's rectangle of it is what is shown.
    // Returns false when the request was already finished.
    bool finish(imaging::Image image);
    bool finish(Error error);

    // For the composition: blocks until finished; the image, or the error.
    Result<imaging::Image> wait();

  private:
    bool complete(Result<imaging::Image> result);

    imaging::Image source_;
    Time time_;
    Size renderSize_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Result<imaging::Image>> result_;
};

using CompositionHandler = std::function<void(const std::shared_ptr<CompositionRequest>& request)>;

class VideoComposition {
  public:
    // The render size is the first video track's upright size; the timing is the track's own.
    static std::shared_ptr<VideoComposition> make(std::shared_ptr<const Asset> asset,
                                                  CompositionHandler handler);

    const std::shared_ptr<const Asset>& asset() const { return asset_; }
    Size renderSize() const;

    // For players and exports: runs the handler on one upright frame and renders its answer over
    // the frame's rectangle into a bitmap from `allocate`. Calls from several pipelines are taken
    // one at a time, so the handler never runs twice at once; each pipeline calls in
    // presentation order. A handler that returns the source image unchanged costs no render.
    using Allocator = std::function<std::shared_ptr<imaging::Bitmap>()>;
    Result<std::shared_ptr<const imaging::Bitmap>> composeFrame(
        const std::shared_ptr<const imaging::Bitmap>& source, Time time, const Allocator& allocate);

    // composeFrame in two steps, so that a pipeline can render one frame while the handler
    // already works on the next. The handler is still taken one call at a time; renders may run
    // side by side, in `context` when given, else in the composition's own (a thread per core).
    struct Answer {
        imaging::Image image;
        bool isSource = false;  // the handler gave the frame back unchanged
    };
    Result<Answer> answerFrame(const std::shared_ptr<const imaging::Bitmap>& source, Time time);
    Result<std::shared_ptr<const imaging::Bitmap>> renderAnswer(
        const Answer& answer, const std::shared_ptr<const imaging::Bitmap>& source, Time time,
        const Allocator& allocate, imaging::Context* context = nullptr);

    VideoComposition(std::shared_ptr<const Asset> asset, CompositionHandler handler);

  private:
    std::shared_ptr<const Asset> asset_;
    CompositionHandler handler_;
    std::mutex handlerMutex_;
    std::once_flag contextOnce_;
    std::unique_ptr<imaging::Context> context_;
};

}  // namespace media
