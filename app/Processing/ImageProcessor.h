// The engine object of one edited video: finds the chosen subject in a frame and turns it into a
// soft-edged grey mask (white = hide), with a history of the last three masks.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "BlurTargetType.h"
#include "imaging/Context.h"
#include "imaging/Image.h"
#include "imaging/facedetector/FaceDetector.h"

namespace vision {
class FaceRectanglesRequest;
class TextRectanglesRequest;
class TextRecognitionRequest;
class PersonSegmentationRequest;
}  // namespace vision

namespace qv {

// One frame's 8-bit grey mask at the size its producer chose (rows top-down).
struct GreyMask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> values;
};

// What the engine asks of the detectors. Each answer is nothing when the detection produced no
// result at all, and an empty list when it ran and found nothing. Rectangles are normalised
// (0...1, origin at the lower left); features are in the frame's pixels (y up).
class SubjectDetection {
public:
    virtual ~SubjectDetection() = default;
    virtual std::optional<std::vector<imaging::Rect>> faceRectangles(const imaging::Bitmap& frame) = 0;
    virtual std::optional<std::vector<imaging::Rect>> textRectangles(const imaging::Bitmap& frame) = 0;
    virtual std::optional<std::vector<imaging::Rect>> recognizedText(const imaging::Bitmap& frame) = 0;
    virtual std::optional<std::vector<imaging::FaceFeature>> faceFeatures(const imaging::Bitmap& frame) = 0;
    virtual std::optional<GreyMask> personMask(const imaging::Bitmap& frame) = 0;
};

class ImageProcessor {
public:
    // Blur radius of the mask as a fraction of its smaller side, by subject raw value.
    static constexpr std::array<float, 7> blurRadiusFactor{0.03f, 0.01f, 0.02f, 0.001f,
                                                           0.005f, 0.005f, 0.0f};

    // With the real detectors: the face detector is made now, the other requests on first use.
    ImageProcessor();
    // With other detectors (tests, tools). `invertArea` answers whether masks are inverted; by
    // default the stored setting.
    explicit ImageProcessor(std::unique_ptr<SubjectDetection> detection,
                            std::function<bool()> invertArea = {});
    ~ImageProcessor();

    // The blurred mask of `image` for `targetType`, unbounded; a null image when no mask can be
    // made (subject `all`, or the detection produced no result at all). Drawn regions stay white
    // to their edge and soften outside it; inverted, they soften across it as drawn. Called for
    // one frame at a time, in presentation order.
    imaging::Image makeMaskImage(const imaging::Image& image, BlurTargetType targetType);

    // The history, newest first. Read and emptied from any thread.
    imaging::Image prev1MaskImage() const;
    imaging::Image prev2MaskImage() const;
    imaging::Image prev3MaskImage() const;
    void setPrev1MaskImage(imaging::Image mask);
    void setPrev2MaskImage(imaging::Image mask);
    void setPrev3MaskImage(imaging::Image mask);
    // Empties the history: prev1, prev2 and prev3 become nothing, in that order.
    void clearMaskHistory();

private:
    std::optional<std::vector<imaging::Rect>> regions(const imaging::Bitmap& frame,
                                                      const imaging::Rect& extent,
                                                      BlurTargetType targetType);
    imaging::Image postProcess(imaging::Image mask, const imaging::Rect& frameExtent,
                               BlurTargetType targetType,
                               const std::vector<imaging::Rect>* regions);

    std::unique_ptr<SubjectDetection> detection_;
    std::function<bool()> invertArea_;
    // Renders frames that are not already bitmaps, for detection; made when first needed.
    std::unique_ptr<imaging::Context> context_;
    mutable std::mutex historyMutex_;
    imaging::Image prev1MaskImage_, prev2MaskImage_, prev3MaskImage_;
};

// The drawing of the regions over the frame: opaque black, with white rectangles for text and soft
// white discs for faces, eyes and mouths. `grow` moves every edge of a region with an area outward
// by that many pixels (the disc's radius, the rectangle's sides).
imaging::Image drawRegionMask(const imaging::Rect& frameExtent,
                              const std::vector<imaging::Rect>& regions, BlurTargetType targetType,
                              double grow = 0);
// Eye rectangles: all left eyes in face order, then all right eyes.
std::vector<imaging::Rect> eyeRectangles(const std::vector<imaging::FaceFeature>& faces);
// One rectangle per face; (0, 0, 0, 0) for a face without a mouth position.
std::vector<imaging::Rect> mouthRectangles(const std::vector<imaging::FaceFeature>& faces);

}  // namespace qv
