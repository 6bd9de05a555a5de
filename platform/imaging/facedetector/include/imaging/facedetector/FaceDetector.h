// The face detector with eye and mouth positions. Positions and bounds are in the frame's pixel
// space with the origin at the bottom left (y up), as images use them. "Left eye" is the eye on
// the viewer's left, which is the subject's right eye.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Context.h"
#include "imaging/Geometry.h"
#include "imaging/Image.h"
#include "imaging/facedetector/BlazeFace.h"

namespace imaging {

struct FaceFeature {
    Rect bounds;
    bool hasLeftEyePosition = false;
    Point leftEyePosition;
    bool hasRightEyePosition = false;
    Point rightEyePosition;
    bool hasMouthPosition = false;
    Point mouthPosition;
};

enum class FaceDetectorAccuracy {
    low,   // the frame and coarse tiles: faces of about 90 px and more in an HD frame
    high,  // also fine tiles: faces of about 40 px and more in an HD frame; slower
};

struct FaceDetectorOptions {
    FaceDetectorAccuracy accuracy = FaceDetectorAccuracy::low;
    // Empty: found through $QV_MODEL_DIR or the directory compiled in.
    std::string modelPath;
};

class FaceDetector {
  public:
    // Loads the model once for the detector's life. Nothing, with a readable message in *error,
    // when the model cannot be read.
    static std::unique_ptr<FaceDetector> create(const FaceDetectorOptions& options,
                                                std::string* error);
    ~FaceDetector();

    // Faces of an 8-bit RGBA frame (top-down rows); empty when there is none. A position is
    // reported only where it falls inside the frame.
    std::vector<FaceFeature> features(const Bitmap& frame) const;
    // Renders the image's extent with `context` first. An empty or unbounded extent has no faces.
    // Positions are in the image's own space (the extent's origin is kept).
    std::vector<FaceFeature> features(const Image& image, Context& context) const;

  private:
    explicit FaceDetector(std::unique_ptr<BlazeFace> runner);
    std::unique_ptr<BlazeFace> runner_;
};

// Network detections of a frame into features: y flipped, positions outside the frame dropped,
// everything moved by the frame's origin in image space.
std::vector<FaceFeature> faceFeaturesFromDetections(
    const std::vector<BlazeFaceDetection>& detections, int frameWidth, int frameHeight,
    Point origin = {});

}  // namespace imaging
