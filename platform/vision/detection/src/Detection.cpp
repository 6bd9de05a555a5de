/*
 * Runs detection requests on one frame. The handler turns its bitmap or image into one checked
 * RGBA bitmap and hands it to each request's perform. perform runs one call at a time per request,
 * clears the old results first, calls the subclass's run, then stores either the observations or
 * an error message. The face request loads its network on its first successful run and turns the
 * network's top-down pixel boxes into the lower-left normalised boxes of Observation.
 */
#include "vision/Detection.h"

#include "imaging/facedetector/BlazeFace.h"

namespace vision {

Request::~Request() = default;

std::optional<std::vector<Observation>> Request::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

std::string Request::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

// runMutex_ is held through the whole run so that two performs on one request never overlap.
// mutex_ is held only around the reads and writes of the stored outcome, so results() and
// lastError() do not wait for a long run.
bool Request::perform(const imaging::Bitmap& frame, std::string* error) {
    std::lock_guard run(runMutex_);
    {
        // Results of an earlier frame must not pass for this one's while it runs.
        std::lock_guard lock(mutex_);
        results_.reset();
        lastError_.clear();
    }
    std::string message;
    std::optional<std::vector<Observation>> found = this->run(frame, &message);
    // A failure from run without a message still gets one, so lastError() is never empty after a
    // failure.
    if (!found && message.empty()) message = "The request failed.";
    std::lock_guard lock(mutex_);
    results_ = std::move(found);
    // The two fields always agree: lastError_ is empty exactly when results_ holds a value.
    lastError_ = results_ ? std::string() : message;
    if (!results_ && error) *error = message;
    return results_.has_value();
}

// Face rectangles --------------------------------------------------------------------------------

struct FaceRectanglesRequest::State {
    std::unique_ptr<imaging::BlazeFace> network;
};

FaceRectanglesRequest::FaceRectanglesRequest(std::string modelPath)
    : modelPath_(std::move(modelPath)), state_(std::make_unique<State>()) {}
FaceRectanglesRequest::~FaceRectanglesRequest() = default;

std::optional<std::vector<Observation>> FaceRectanglesRequest::run(const imaging::Bitmap& frame,
                                                                   std::string* error) {
    if (revision != 3) {
        *error = "Face rectangles revision " + std::to_string(revision) + " is not supported.";
        return std::nullopt;
    }
    // The network is made on the first run. When create fails, network stays null and create has
    // set *error, so the next run tries to load it again.
    if (!state_->network) {
        imaging::BlazeFaceOptions options;
        options.modelPath = modelPath_;
        options.searchSmallFaces = true;
        state_->network = imaging::BlazeFace::create(options, error);
        if (!state_->network) return std::nullopt;
    }
    std::vector<Observation> observations;
    const double w = frame.width, h = frame.height;
    for (const imaging::BlazeFaceDetection& d : state_->network->detect(frame)) {
        Observation o;
        // The y origin flips from top to bottom. Example: frame height 100, d.y 10, d.height 20
        // gives (100 - 30) / 100 = 0.7 for the box's lower edge.
        o.boundingBox = {d.x / w, (h - (d.y + d.height)) / h, d.width / w, d.height / h};
        o.confidence = d.score;
        observations.push_back(std::move(o));
    }
    return observations;
}

// Handler ----------------------------------------------------------------------------------------

ImageRequestHandler::ImageRequestHandler(std::shared_ptr<const imaging::Bitmap> frame)
    : frame_(std::move(frame)) {}

ImageRequestHandler::ImageRequestHandler(imaging::Image image, imaging::Context& context)
    : image_(std::move(image)), context_(&context) {}

// rendered_ is set before rendering, so a render that fails or yields nothing is not tried again.
// Later performs on the same handler get the same empty-frame error.
const imaging::Bitmap* ImageRequestHandler::frame(std::string* error) {
    if (!frame_ && context_ && !rendered_) {
        rendered_ = true;
        const imaging::Rect extent = image_.extent();
        if (!extent.isEmpty() && !extent.isInfinite()) {
            if (auto bitmap = context_->render(image_, extent.integral())) {
                frame_ = std::make_shared<const imaging::Bitmap>(std::move(*bitmap));
            }
        }
    }
    if (!frame_ || frame_->isEmpty()) {
        *error = "The frame is empty or has no bounded extent.";
        return nullptr;
    }
    const imaging::Bitmap& f = *frame_;
    // The last row needs only width * 4 bytes, not a full stride. Example: width 10, height 3,
    // bytesPerRow 48 needs 48 * 2 + 40 = 136 bytes.
    if (f.bytesPerRow < f.width * 4 ||
        f.pixels.size() < std::size_t(f.bytesPerRow) * (f.height - 1) + std::size_t(f.width) * 4) {
        *error = "The frame's pixels do not fill its size.";
        return nullptr;
    }
    return frame_.get();
}

// Null requests are skipped. When the frame is unusable, no run happens: each request's results
// are cleared and its error set directly. The locks are taken in the same order perform takes
// them.
bool ImageRequestHandler::perform(const std::vector<Request*>& requests, std::string* error) {
    std::string frameError;
    const imaging::Bitmap* f = frame(&frameError);
    bool ok = true;
    for (Request* request : requests) {
        if (!request) continue;
        std::string message;
        if (!f) {
            // Every request learns that this frame gave it nothing.
            std::lock_guard run(request->runMutex_);
            std::lock_guard lock(request->mutex_);
            request->results_.reset();
            request->lastError_ = frameError;
            message = frameError;
        } else if (request->perform(*f, &message)) {
            continue;
        }
        // Only the first failure's message reaches *error, but every failing request makes the
        // result false.
        if (ok && error) *error = message;
        ok = false;
    }
    return ok;
}

}  // namespace vision
