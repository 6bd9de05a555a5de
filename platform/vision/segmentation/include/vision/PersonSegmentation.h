// Person segmentation: a request performed on one frame gives a grey mask of where people are.
// The networks are the selfie-segmentation models of the @mediapipe/selfie_segmentation package,
// read from their .tflite files and run by our own evaluator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {
class Context;
class Image;
}  // namespace imaging

namespace vision {

// How the request trades quality for time. `fast` runs the smaller wide network once over the
// whole frame, which finds people near the camera. `balanced` runs the network that fits the
// frame's shape over the whole frame and the square network over tiles half the frame's height,
// which finds people further off; `accurate` adds tiles a third of the frame's height, for
// people smaller still. Tiles run side by side on OpenCV's worker threads.
enum class SegmentationQuality { accurate, balanced, fast };

// One 8-bit component per pixel, rows top-down: the mask, 255 where a person is.
struct MaskObservation {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<std::uint8_t> pixels;
    float confidence = 1.0f;

    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * bytesPerRow + x]; }
};

class PersonSegmentationRequest {
  public:
    // The folder holding selfie_segmentation.tflite and selfie_segmentation_landscape.tflite.
    static std::string defaultModelDirectory();

    explicit PersonSegmentationRequest(std::string modelDirectory = defaultModelDirectory());
    ~PersonSegmentationRequest();
    PersonSegmentationRequest(const PersonSegmentationRequest&) = delete;
    PersonSegmentationRequest& operator=(const PersonSegmentationRequest&) = delete;

    SegmentationQuality qualityLevel() const;
    void setQualityLevel(SegmentationQuality quality);

    // Segments one 8-bit RGBA frame (top-down rows): the whole frame stretched to the network's
    // input and, but for `fast`, its tiles. On success results() holds one observation, the mask
    // at the whole-frame network's resolution (256 x 144 for wide frames, 256 x 256 otherwise);
    // on failure results() is nothing and lastError() says why. Each network is loaded on its
    // first use and kept (a network that fails to load is not tried again); without the square
    // network a wide frame gets the whole-frame answer alone. Calls from several threads take
    // turns.
    bool perform(const imaging::Bitmap& frame);
    // The same for an image, rendered over its extent by `context` (which must be finite).
    bool perform(const imaging::Image& image, imaging::Context& context);

    std::optional<std::vector<MaskObservation>> results() const;
    // Why the last perform failed (empty after a success).
    std::string lastError() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vision
