#include "ImageProcessor.h"

#include <QDebug>

#include "foundation/UserDefaults.h"
#include "imaging/Filter.h"
#include "vision/Detection.h"
#include "vision/PersonSegmentation.h"

namespace qv {

namespace {

constexpr const char* kInvertAreaKey = "isInvertAreaKey";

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

// The real detectors: the face detector at once, the requests on first use, each kept for every
// later frame.
class VisionSubjectDetection final : public SubjectDetection {
public:
    VisionSubjectDetection() {
        std::string error;
        faceDetector_ = imaging::FaceDetector::create({imaging::FaceDetectorAccuracy::high, {}}, &error);
        if (!faceDetector_) qWarning().noquote() << "face detector unavailable:" << error.c_str();
    }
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

// The mask of a person, as linear grey values, scaled to the frame.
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
    return m0.transformed(imaging::Affine{frame.width / mask.width, 0, 0, frame.height / mask.height, 0, 0});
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
                              const std::vector<imaging::Rect>& regions, BlurTargetType targetType) {
    imaging::Image mask =
        imaging::Image::constantColor({0, 0, 0, 1}).clampedToExtent().cropped(frameExtent);
    const bool text = targetType == BlurTargetType::textFast || targetType == BlurTargetType::textAccurate;
    for (const auto& r : regions) {
        if (text) {
            mask = sourceOver(imaging::Image::constantColor({1, 1, 1, 1}).cropped(r), mask);
            continue;
        }
        auto gradient = imaging::Filter::make("CIRadialGradient");
        const double inner = std::min(r.width, r.height) / 1.1;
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

ImageProcessor::ImageProcessor(std::unique_ptr<SubjectDetection> detection)
    : detection_(std::move(detection)) {}

ImageProcessor::~ImageProcessor() = default;

std::optional<std::vector<imaging::Rect>> ImageProcessor::regions(const imaging::Bitmap& frame,
                                                                  const imaging::Rect& extent,
                                                                  BlurTargetType targetType) {
    auto scaled = [&](std::optional<std::vector<imaging::Rect>> found)
        -> std::optional<std::vector<imaging::Rect>> {
        if (!found) return std::nullopt;
        for (auto& r : *found) r = {r.x * extent.width, r.y * extent.height, r.width * extent.width,
                                    r.height * extent.height};
        return found;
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
            return targetType == BlurTargetType::eyes ? eyeRectangles(*faces) : mouthRectangles(*faces);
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

    imaging::Image mask;
    if (targetType == BlurTargetType::bodyAll) {
        const auto person = detection_->personMask(*frame);
        if (!person || person->width <= 0 || person->height <= 0) return {};
        mask = personMaskImage(*person, extent);
    } else {
        const auto found = regions(*frame, extent, targetType);
        if (!found) return {};
        mask = drawRegionMask(extent, *found, targetType);
    }
    return postProcess(std::move(mask), extent, targetType);
}

imaging::Image ImageProcessor::postProcess(imaging::Image mask, const imaging::Rect& frameExtent,
                                           BlurTargetType targetType) {
    if (isInvertArea()) {
        auto invert = imaging::Filter::make("CIColorInvert");
        invert->setValue(imaging::kInputImageKey, mask);
        mask = invert->outputImage();
    }

    imaging::Image combined;
    {
        std::lock_guard lock(historyMutex_);
        combined = mask;
        // Inside the frame every mask is opaque, so older masks only show beyond the frame's edge.
        if (!prev1MaskImage_.isNull() && !isInvertArea()) {
            combined = sourceOver(mask, prev1MaskImage_);
            if (!prev2MaskImage_.isNull()) combined = sourceOver(combined, prev2MaskImage_);
            if (!prev3MaskImage_.isNull()) combined = sourceOver(combined, prev3MaskImage_);
        }
        prev3MaskImage_ = prev2MaskImage_;
        prev2MaskImage_ = prev1MaskImage_;
        prev1MaskImage_ = mask;
    }

    // A combined extent without bounds has no smaller side: the frame's is used instead.
    const imaging::Rect e = combined.extent();
    const imaging::Rect basis = e.isInfinite() ? frameExtent : e;
    const float side = float(basis.height < basis.width ? basis.height : basis.width);
    const float radius = blurRadiusFactor[targetType.rawValue()] * side;

    auto blur = imaging::Filter::make("CIGaussianBlur");
    if (!blur) return {};
    blur->setValue(imaging::kInputImageKey, combined.clampedToExtent());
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
