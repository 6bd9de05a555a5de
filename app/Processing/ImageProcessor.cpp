#include "ImageProcessor.h"

#include <QDebug>

#include "foundation/UserDefaults.h"
#include "imaging/Filter.h"
#include "vision/Detection.h"
#include "vision/PersonSegmentation.h"

namespace qv {

namespace {

constexpr const char* kInvertAreaKey = "isInvertAreaKey";

// How far the mask's Gaussian reaches, in deviations. A region grown by this much before the blur
// stays above 0.98 everywhere inside its old edge: around every such point a disc of this radius
// lies in the grown region and holds 98.9 % of the Gaussian's weight.
constexpr double kBlurReach = 3.0;

bool isInvertArea() { return foundation::UserDefaults::standard().boolForKey(kInvertAreaKey); }

std::optional<std::vector<imaging::Rect>> boxes(vision::Request& request,
                                                const imaging::Bitmap& frame) {
    // The handler borrows the frame for this call only.
    vision::ImageRequestHandler handler(
        std::shared_ptr<const imaging::Bitmap>(&frame, [](const imaging::Bitmap*) {}));
    handler.perform({&request});  // a failure shows as results() being nothing
    const auto results = request.results();
    if (!results) return std::nullopt;
    std::vector<imaging::Rect> out;
    out.reserve(results->size());
    for (const auto& o : *results) out.push_back(o.boundingBox);
    return out;
}

// The real detectors, each made on first use and kept for every later frame: each holds networks
// with working memory of their own, which a video hiding other subjects never needs.
class VisionSubjectDetection final : public SubjectDetection {
public:
    std::optional<std::vector<imaging::Rect>> faceRectangles(const imaging::Bitmap& frame) override {
        if (!faceRectanglesRequest_) {
            faceRectanglesRequest_ = std::make_unique<vision::FaceRectanglesRequest>();
            faceRectanglesRequest_->revision = 3;
        }
        return boxes(*faceRectanglesRequest_, frame);
    }
    std::optional<std::vector<imaging::Rect>> textRectangles(const imaging::Bitmap& frame) override {
        if (!textRectanglesRequest_) {
            textRectanglesRequest_ = std::make_unique<vision::TextRectanglesRequest>();
            textRectanglesRequest_->reportCharacterBoxes = false;
        }
        return boxes(*textRectanglesRequest_, frame);
    }
    std::optional<std::vector<imaging::Rect>> recognizedText(const imaging::Bitmap& frame) override {
        if (!textRecognitionRequest_) {
            textRecognitionRequest_ = std::make_unique<vision::TextRecognitionRequest>();
            textRecognitionRequest_->recognitionLevel = vision::RecognitionLevel::accurate;
            textRecognitionRequest_->recognitionLanguages = {"ja", "en"};
            textRecognitionRequest_->usesLanguageCorrection = false;
        }
        return boxes(*textRecognitionRequest_, frame);
    }
    std::optional<std::vector<imaging::FaceFeature>> faceFeatures(const imaging::Bitmap& frame) override {
        if (!faceDetectorTried_) {
            faceDetectorTried_ = true;
            std::string error;
            faceDetector_ = imaging::FaceDetector::create({imaging::FaceDetectorAccuracy::high, {}}, &error);
            if (!faceDetector_) qWarning().noquote() << "face detector unavailable:" << error.c_str();
        }
        if (!faceDetector_) return std::nullopt;
        return faceDetector_->features(frame);
    }
    std::optional<GreyMask> personMask(const imaging::Bitmap& frame) override {
        if (!personSegmentationRequest_) {
            personSegmentationRequest_ = std::make_unique<vision::PersonSegmentationRequest>();
            personSegmentationRequest_->setQualityLevel(vision::SegmentationQuality::balanced);
        }
        personSegmentationRequest_->perform(frame);  // a failure shows as results() being nothing
        const auto results = personSegmentationRequest_->results();
        if (!results || results->empty()) return std::nullopt;
        const auto& o = results->front();
        GreyMask mask{o.width, o.height, {}};
        mask.values.resize(std::size_t(o.width) * o.height);
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x) mask.values[std::size_t(y) * o.width + x] = o.at(x, y);
        return mask;
    }

private:
    std::unique_ptr<imaging::FaceDetector> faceDetector_;
    bool faceDetectorTried_ = false;
    std::unique_ptr<vision::TextRectanglesRequest> textRectanglesRequest_;
    std::unique_ptr<vision::TextRecognitionRequest> textRecognitionRequest_;
    std::unique_ptr<vision::FaceRectanglesRequest> faceRectanglesRequest_;
    std::unique_ptr<vision::PersonSegmentationRequest> personSegmentationRequest_;
};

imaging::Image sourceOver(const imaging::Image& fg, const imaging::Image& bg) {
    auto f = imaging::Filter::make("CISourceOverCompositing");
    f->setValue(imaging::kInputImageKey, fg);
    f->setValue(imaging::kInputBackgroundImageKey, bg);
    return f->outputImage();
}

imaging::Rect centredRect(imaging::Point centre, double w, double h) {
    return {centre.x - w * 0.5, centre.y - h * 0.5, w, h};
}

// The mask of a person, as linear grey values, scaled onto the frame.
imaging::Image personMaskImage(const GreyMask& mask, const imaging::Rect& frame) {
    auto buffer = std::make_shared<imaging::PixelBuffer>(imaging::IRect{0, 0, mask.width, mask.height});
    for (int y = 0; y < mask.height; ++y) {
        const std::uint8_t* src = &mask.values[std::size_t(mask.height - 1 - y) * mask.width];
        float* dst = buffer->at(0, y);
        for (int x = 0; x < mask.width; ++x, dst += 4) {
            const float v = src[x] / 255.0f;
            dst[0] = dst[1] = dst[2] = v;
            dst[3] = 1.0f;
        }
    }
    const imaging::Image m0 = imaging::Image::fromPixels(buffer);
    return m0.transformed(imaging::Affine{frame.width / mask.width, 0, 0,
                                          frame.height / mask.height, frame.x, frame.y});
}

}  // namespace

std::vector<imaging::Rect> eyeRectangles(const std::vector<imaging::FaceFeature>& faces) {
    std::vector<imaging::Rect> rects;
    for (const auto& f : faces)
        if (f.hasLeftEyePosition)
            rects.push_back(centredRect(f.leftEyePosition, f.bounds.width * 0.4, f.bounds.height * 0.2));
    for (const auto& f : faces)
        if (f.hasRightEyePosition)
            rects.push_back(centredRect(f.rightEyePosition, f.bounds.width * 0.4, f.bounds.height * 0.2));
    return rects;
}

std::vector<imaging::Rect> mouthRectangles(const std::vector<imaging::FaceFeature>& faces) {
    std::vector<imaging::Rect> rects;
    for (const auto& f : faces)
        rects.push_back(f.hasMouthPosition
                            ? centredRect(f.mouthPosition, f.bounds.width * 1.0, f.bounds.height * 0.3)
                            : imaging::Rect{0, 0, 0, 0});
    return rects;
}

imaging::Image drawRegionMask(const imaging::Rect& frameExtent,
                              const std::vector<imaging::Rect>& regions, BlurTargetType targetType,
                              double grow) {
    imaging::Image mask =
        imaging::Image::constantColor({0, 0, 0, 1}).clampedToExtent().cropped(frameExtent);
    const bool text = targetType == BlurTargetType::textFast || targetType == BlurTargetType::textAccurate;
    for (const auto& r : regions) {
        // A region without area (a face without a mouth) has no inside to keep covered.
        const double g = r.width > 0 && r.height > 0 ? grow : 0;
        if (text) {
            const imaging::Rect grown{r.x - g, r.y - g, r.width + 2 * g, r.height + 2 * g};
            mask = sourceOver(imaging::Image::constantColor({1, 1, 1, 1}).cropped(grown), mask);
            continue;
        }
        auto gradient = imaging::Filter::make("CIRadialGradient");
        const double inner = std::min(r.width, r.height) / 1.1 + g;
        gradient->setValue("inputRadius0", inner);
        gradient->setValue("inputRadius1", inner + 3.0);
        gradient->setValue("inputColor0", imaging::Color{1, 1, 1, 1});
        gradient->setValue("inputColor1", imaging::Color{0, 0, 0, 0});
        gradient->setValue(imaging::kInputCenterKey,
                           imaging::Vector(r.x + r.width * 0.5, r.y + r.height * 0.5));
        mask = sourceOver(gradient->outputImage(), mask);
    }
    return mask;
}

ImageProcessor::ImageProcessor() : ImageProcessor(std::make_unique<VisionSubjectDetection>()) {}

ImageProcessor::ImageProcessor(std::unique_ptr<SubjectDetection> detection,
                               std::function<bool()> invertArea)
    : detection_(std::move(detection)),
      invertArea_(invertArea ? std::move(invertArea) : std::function<bool()>(isInvertArea)) {}

ImageProcessor::~ImageProcessor() = default;

std::optional<std::vector<imaging::Rect>> ImageProcessor::regions(const imaging::Bitmap& frame,
                                                                  const imaging::Rect& extent,
                                                                  BlurTargetType targetType) {
    // Detection sees the frame from its corner; the mask lies where the frame lies.
    auto placed = [&](std::optional<std::vector<imaging::Rect>> found)
        -> std::optional<std::vector<imaging::Rect>> {
        if (!found) return std::nullopt;
        for (auto& r : *found) r = {extent.x + r.x, extent.y + r.y, r.width, r.height};
        return found;
    };
    auto scaled = [&](std::optional<std::vector<imaging::Rect>> found)
        -> std::optional<std::vector<imaging::Rect>> {
        if (!found) return std::nullopt;
        for (auto& r : *found) r = {r.x * extent.width, r.y * extent.height, r.width * extent.width,
                                    r.height * extent.height};
        return placed(std::move(found));
    };
    switch (targetType) {
        case BlurTargetType::face:
            return scaled(detection_->faceRectangles(frame));
        case BlurTargetType::textFast:
            return scaled(detection_->textRectangles(frame));
        case BlurTargetType::textAccurate:
            return scaled(detection_->recognizedText(frame));
        case BlurTargetType::eyes:
        case BlurTargetType::mouth: {
            const auto faces = detection_->faceFeatures(frame);
            if (!faces) return std::nullopt;
            return placed(targetType == BlurTargetType::eyes ? eyeRectangles(*faces)
                                                             : mouthRectangles(*faces));
        }
        case BlurTargetType::bodyAll:
        case BlurTargetType::all:
            break;
    }
    return std::nullopt;
}

imaging::Image ImageProcessor::makeMaskImage(const imaging::Image& image, BlurTargetType targetType) {
    if (targetType == BlurTargetType::all || image.isNull()) return {};
    const imaging::Rect extent = image.extent();
    if (extent.isEmpty() || extent.isInfinite()) return {};

    // Detection reads 8-bit pixels: the frame's own bitmap when it has one.
    std::shared_ptr<const imaging::Bitmap> frame = image.backingBitmap();
    if (!frame) {
        if (!context_) context_ = std::make_unique<imaging::Context>();
        auto rendered = context_->render(image, extent);
        if (!rendered) return {};
        frame = std::make_shared<imaging::Bitmap>(std::move(*rendered));
    }

    if (targetType == BlurTargetType::bodyAll) {
        const auto person = detection_->personMask(*frame);
        if (!person || person->width <= 0 || person->height <= 0) return {};
        return postProcess(personMaskImage(*person, extent), extent, targetType, nullptr);
    }
    const auto found = regions(*frame, extent, targetType);
    if (!found) return {};
    return postProcess(drawRegionMask(extent, *found, targetType), extent, targetType, &*found);
}

imaging::Image ImageProcessor::postProcess(imaging::Image mask, const imaging::Rect& frameExtent,
                                           BlurTargetType targetType,
                                           const std::vector<imaging::Rect>* regions) {
    // Read once, so that a frame is either inverted and uncombined or neither.
    const bool invert = invertArea_();
    auto inverted = [invert](imaging::Image m) {
        if (!invert) return m;
        auto f = imaging::Filter::make("CIColorInvert");
        f->setValue(imaging::kInputImageKey, m);
        return f->outputImage();
    };
    mask = inverted(std::move(mask));

    imaging::Image prev1, prev2, prev3;
    {
        std::lock_guard lock(historyMutex_);
        prev1 = prev1MaskImage_, prev2 = prev2MaskImage_, prev3 = prev3MaskImage_;
        prev3MaskImage_ = prev2MaskImage_;
        prev2MaskImage_ = prev1MaskImage_;
        prev1MaskImage_ = mask;
    }
    // Inside the frame every mask is opaque, so older masks only show beyond the frame's edge.
    auto combined = [&](imaging::Image m) {
        if (prev1.isNull() || invert) return m;
        m = sourceOver(m, prev1);
        if (!prev2.isNull()) m = sourceOver(m, prev2);
        if (!prev3.isNull()) m = sourceOver(m, prev3);
        return m;
    };
    imaging::Image unblurred = combined(mask);

    // A combined extent without bounds has no smaller side: the frame's is used instead.
    const imaging::Rect e = unblurred.extent();
    const imaging::Rect basis = e.isInfinite() ? frameExtent : e;
    const float side = float(basis.height < basis.width ? basis.height : basis.width);
    const float radius = blurRadiusFactor[targetType.rawValue()] * side;

    // The blur would eat into drawn regions and leave small ones grey, letting the frame show
    // through: it blurs them grown by its reach, so that it softens only outward. Inverted masks
    // keep their regions as drawn: growing them would uncover what is hidden around them,
    // shrinking them would hide the subjects that are meant to stay visible. They end at the
    // frame's edge, which the clamp then repeats: a disc crossing the edge would otherwise leave
    // the mask clear beyond it and the blur would uncover the frame's edge by half.
    if (invert)
        unblurred = unblurred.cropped(frameExtent);
    else if (regions)
        unblurred = combined(drawRegionMask(frameExtent, *regions, targetType, kBlurReach * radius));

    auto blur = imaging::Filter::make("CIGaussianBlur");
    if (!blur) return {};
    blur->setValue(imaging::kInputImageKey, unblurred.clampedToExtent());
    blur->setValue(imaging::kInputRadiusKey, radius);
    return blur->outputImage();
}

imaging::Image ImageProcessor::prev1MaskImage() const {
    std::lock_guard lock(historyMutex_);
    return prev1MaskImage_;
}
imaging::Image ImageProcessor::prev2MaskImage() const {
    std::lock_guard lock(historyMutex_);
    return prev2MaskImage_;
}
imaging::Image ImageProcessor::prev3MaskImage() const {
    std::lock_guard lock(historyMutex_);
    return prev3MaskImage_;
}
void ImageProcessor::setPrev1MaskImage(imaging::Image mask) {
    std::lock_guard lock(historyMutex_);
    prev1MaskImage_ = std::move(mask);
}
void ImageProcessor::setPrev2MaskImage(imaging::Image mask) {
    std::lock_guard lock(historyMutex_);
    prev2MaskImage_ = std::move(mask);
}
void ImageProcessor::setPrev3MaskImage(imaging::Image mask) {
    std::lock_guard lock(historyMutex_);
    prev3MaskImage_ = std::move(mask);
}
void ImageProcessor::clearMaskHistory() {
    setPrev1MaskImage({});
    setPrev2MaskImage({});
    setPrev3MaskImage({});
}

}  // namespace qv
