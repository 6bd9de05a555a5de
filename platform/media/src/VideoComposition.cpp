/*
 * Runs a frame handler over each decoded video frame and renders the image it returns into a new
 * bitmap. answerFrame wraps the source bitmap as an image, gives the handler a CompositionRequest
 * and blocks until that request holds a result. The handler can finish it, or, when every copy it
 * was given is released, a deleter finishes it with an error. renderAnswer then draws the answer
 * in row bands, or hands back the source bitmap when the answer is the source itself; composeFrame
 * chains the two. handlerMutex_ lets only one handler call run at a time.
 */
#include "media/VideoComposition.h"

#include <algorithm>
#include <cstdint>

namespace media {

namespace {
// Rows per render band: 1080 rows make four bands of 270.
constexpr int kBandRows = 270;
}  // namespace

CompositionRequest::CompositionRequest(imaging::Image source, Time time, Size renderSize)
    : source_(std::move(source)), time_(time), renderSize_(renderSize) {}

CompositionRequest::~CompositionRequest() = default;

// Only the first result is kept; later calls return false and change nothing. So a deleter's error
// arriving after the handler finished, or a second finish, cannot alter what wait() returns.
bool CompositionRequest::complete(Result<imaging::Image> result) {
    std::lock_guard lock(mutex_);
    if (result_) return false;
    result_.emplace(std::move(result));
    done_.notify_all();
    return true;
}

bool CompositionRequest::finish(imaging::Image image) {
    // A null image is turned into an error, so wait() never yields an empty success.
    if (image.isNull()) return complete(Error{"The frame handler finished with no image."});
    return complete(std::move(image));
}

bool CompositionRequest::finish(Error error) {
    return complete(std::move(error));
}

Result<imaging::Image> CompositionRequest::wait() {
    std::unique_lock lock(mutex_);
    // Blocks until complete() has stored a result; it returns a copy, so repeated waits see the
    // same result.
    done_.wait(lock, [&] { return result_.has_value(); });
    return *result_;
}

VideoComposition::VideoComposition(std::shared_ptr<const Asset> asset, CompositionHandler handler)
    : asset_(std::move(asset)), handler_(std::move(handler)) {}

std::shared_ptr<VideoComposition> VideoComposition::make(std::shared_ptr<const Asset> asset,
                                                         CompositionHandler handler) {
    return std::make_shared<VideoComposition>(std::move(asset), std::move(handler));
}

Size VideoComposition::renderSize() const {
    const AssetTrack* t = asset_ ? asset_->firstVideoTrack() : nullptr;
    // With no asset or no video track, the size is a default-constructed Size.
    return t ? t->uprightSize() : Size{};
}

Result<VideoComposition::Answer> VideoComposition::answerFrame(
    const std::shared_ptr<const imaging::Bitmap>& source, Time time) {
    const imaging::Image sourceImage = imaging::Image::fromBitmap(source);
    const Size size{source->width, source->height};
    // Held through the handler call and the wait, so handler calls never overlap and at most one
    // request is outstanding.
    std::unique_lock lock(handlerMutex_);
    // Marked as the source, so renderAnswer returns the input bitmap without rendering.
    if (!handler_) return Answer{sourceImage, true};
    // The request is shared with the handler; when every holder has let go unfinished, the
    // deleter fails it so that wait() returns.
    auto request = std::make_shared<CompositionRequest>(sourceImage, time, size);
    // The copy given to the handler has its own owner count. Its deleter keeps the request alive
    // through `keep` and finishes it with an error, which does nothing if a result is already
    // stored.
    std::shared_ptr<CompositionRequest> handed(
        request.get(), [keep = request](CompositionRequest* r) {
            r->finish(Error{"The frame handler did not finish the frame."});
        });
    handler_(handed);
    // Dropping our copy lets the deleter run as soon as the handler holds none; otherwise this
    // copy keeps the count above zero and wait() would never return for a handler that let go
    // unfinished.
    handed.reset();
    Result<imaging::Image> answer = request->wait();
    lock.unlock();
    if (!answer) return answer.error();
    // An answer on the same image node as the source counts as unchanged, so rendering is skipped.
    const bool same = answer.value().node() == sourceImage.node();
    return Answer{std::move(answer.value()), same};
}

Result<std::shared_ptr<const imaging::Bitmap>> VideoComposition::renderAnswer(
    const Answer& answer, const std::shared_ptr<const imaging::Bitmap>& source, Time time,
    const Allocator& allocate, imaging::Context* context) {
    if (answer.isSource) return source;
    const Size size{source->width, source->height};
    if (!context) {
        // call_once builds one shared context even when several threads reach here together.
        std::call_once(contextOnce_, [&] { context_ = std::make_unique<imaging::Context>(); });
        context = context_.get();
    }
    std::shared_ptr<imaging::Bitmap> out = allocate();
    // In bands of rows: a render holds several frames' worth of four-float pixels at once (each
    // filter's input and output), over 300 MB at 1080p; a band needs a fraction of that, and
    // every filter gives the same pixels whichever rectangle it is asked for.
    if (!context->render(answer.image, imaging::IRect{0, 0, size.width, size.height},
                          out->pixels.data(), out->bytesPerRow, kBandRows)) {
        return Error{"The frame at " + std::to_string(time.toSeconds()) +
                     " s could not be rendered."};
    }
    return std::shared_ptr<const imaging::Bitmap>(std::move(out));
}

Result<std::shared_ptr<const imaging::Bitmap>> VideoComposition::composeFrame(
    const std::shared_ptr<const imaging::Bitmap>& source, Time time, const Allocator& allocate) {
    // renderAnswer is called with the context left at its default argument.
    auto answer = answerFrame(source, time);
    if (!answer) return answer.error();
    return renderAnswer(answer.value(), source, time, allocate);
}

}  // namespace media
