/*
 * Turns the BlazeFace runner's top-down detections into face features in an image's y-up space.
 * Both features() overloads pass the runner's results through faceFeaturesFromDetections. The
 * Image overload first renders the image's extent through the given context and passes the
 * rendered area's origin along, so positions come back in the image's own coordinates.
 */
#include "imaging/facedetector/FaceDetector.h"

namespace imaging {

std::unique_ptr<FaceDetector> FaceDetector::create(const FaceDetectorOptions& options,
                                                   std::string* error) {
    BlazeFaceOptions runnerOptions;
    runnerOptions.modelPath = options.modelPath;
    // Only the small-face search follows the accuracy; the score threshold and the number of
    // workers keep BlazeFaceOptions' defaults.
    runnerOptions.searchSmallFaces = options.accuracy == FaceDetectorAccuracy::high;
    auto runner = BlazeFace::create(runnerOptions, error);
    if (!runner) return nullptr;
    return std::unique_ptr<FaceDetector>(new FaceDetector(std::move(runner)));
}

FaceDetector::FaceDetector(std::unique_ptr<BlazeFace> runner) : runner_(std::move(runner)) {}
FaceDetector::~FaceDetector() = default;

std::vector<FaceFeature> FaceDetector::features(const Bitmap& frame) const {
    // No origin is passed, so positions stay relative to the bitmap itself, with y flipped against
    // its height.
    return faceFeaturesFromDetections(runner_->detect(frame), frame.width, frame.height);
}

std::vector<FaceFeature> FaceDetector::features(const Image& image, Context& context) const {
    const Rect extent = image.extent();
    if (extent.isEmpty() || extent.isInfinite()) return {};
    // The render covers this area rather than the extent itself, and the positions are moved by
    // this area's origin.
    const Rect area = extent.integral();
    const std::optional<Bitmap> frame = context.render(image, area);
    if (!frame) return {};
    return faceFeaturesFromDetections(runner_->detect(*frame), frame->width, frame->height,
                                      {area.x, area.y});
}

std::vector<FaceFeature> faceFeaturesFromDetections(
    const std::vector<BlazeFaceDetection>& detections, int frameWidth, int frameHeight,
    Point origin) {
    std::vector<FaceFeature> features;
    features.reserve(detections.size());
    const auto inside = [&](float x, float y) {
        // Edges count as inside: a keypoint exactly at x == frameWidth is kept.
        return x >= 0 && y >= 0 && x <= frameWidth && y <= frameHeight;
    };
    // Top-down network coordinates to the image's y-up space.
    const auto toImage = [&](float x, float y) {
        return Point{origin.x + x, origin.y + (frameHeight - y)};
    };
    for (const BlazeFaceDetection& d : detections) {
        FaceFeature f;
        // The top-down bottom edge d.y + d.height, flipped, becomes the y-up bottom: in a frame of
        // height 100, a box at y 10 of height 20 gets bottom 70 and top 90. Bounds are not clipped
        // to the frame, unlike the keypoints.
        f.bounds = {origin.x + d.x, origin.y + (frameHeight - (d.y + d.height)), d.width, d.height};
        // The viewer's left eye is the subject's right eye.
        const int left = BlazeFaceDetection::kSubjectRightEye;
        const int right = BlazeFaceDetection::kSubjectLeftEye;
        const int mouth = BlazeFaceDetection::kMouth;
        if (inside(d.keypointX[left], d.keypointY[left])) {
            f.hasLeftEyePosition = true;
            f.leftEyePosition = toImage(d.keypointX[left], d.keypointY[left]);
        }
        if (inside(d.keypointX[right], d.keypointY[right])) {
            f.hasRightEyePosition = true;
            f.rightEyePosition = toImage(d.keypointX[right], d.keypointY[right]);
        }
        if (inside(d.keypointX[mouth], d.keypointY[mouth])) {
            f.hasMouthPosition = true;
            f.mouthPosition = toImage(d.keypointX[mouth], d.keypointY[mouth]);
        }
        features.push_back(f);
    }
    return features;
}

}  // namespace imaging
