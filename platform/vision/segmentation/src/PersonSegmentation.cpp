#include "vision/PersonSegmentation.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "Network.h"
#include "TfliteModel.h"
#include "imaging/Context.h"
#include "imaging/Image.h"
#include "imaging/Parallel.h"

#ifndef QV_SEGMENTATION_MODEL_DIR
#define QV_SEGMENTATION_MODEL_DIR ""
#endif

namespace vision {
namespace {

constexpr const char* kSquareModel = "selfie_segmentation.tflite";
constexpr const char* kWideModel = "selfie_segmentation_landscape.tflite";

// A network loaded once, or the reason it could not be.
struct Loaded {
    bool tried = false;
    std::unique_ptr<tflite::Network> network;
    std::string error;
};

// Each input pixel of the network is the mean of the frame pixels it covers (boxes of whole
// pixels), which keeps fine detail from aliasing as a large frame shrinks.
void shrinkInto(const imaging::Bitmap& frame, tflite::Shape in, float* dst) {
    std::vector<int> xs(std::size_t(in.w) + 1), ys(std::size_t(in.h) + 1);
    for (int i = 0; i <= in.w; ++i) xs[std::size_t(i)] = int((long long)i * frame.width / in.w);
    for (int i = 0; i <= in.h; ++i) ys[std::size_t(i)] = int((long long)i * frame.height / in.h);
    imaging::parallelFor(0, in.h, [&](int first, int last) {
        std::vector<std::uint64_t> sums(std::size_t(frame.width) * 3);
        for (int oy = first; oy < last; ++oy) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int y = ys[std::size_t(oy)]; y < ys[std::size_t(oy) + 1]; ++y) {
                const std::uint8_t* p = frame.row(y);
                for (int x = 0; x < frame.width; ++x, p += 4) {
                    sums[3 * std::size_t(x)] += p[0];
                    sums[3 * std::size_t(x) + 1] += p[1];
                    sums[3 * std::size_t(x) + 2] += p[2];
                }
            }
            const int boxH = ys[std::size_t(oy) + 1] - ys[std::size_t(oy)];
            float* o = dst + std::size_t(oy) * in.w * 3;
            for (int ox = 0; ox < in.w; ++ox, o += 3) {
                const int x0 = xs[std::size_t(ox)], x1 = xs[std::size_t(ox) + 1];
                std::uint64_t r = 0, g = 0, b = 0;
                for (int x = x0; x < x1; ++x) {
                    r += sums[3 * std::size_t(x)];
                    g += sums[3 * std::size_t(x) + 1];
                    b += sums[3 * std::size_t(x) + 2];
                }
                const float scale = 1.0f / (255.0f * float(boxH) * float(x1 - x0));
                o[0] = float(r) * scale;
                o[1] = float(g) * scale;
                o[2] = float(b) * scale;
            }
        }
    });
}

}  // namespace

struct PersonSegmentationRequest::Impl {
    std::string directory;
    SegmentationQuality quality = SegmentationQuality::balanced;
    mutable std::mutex mutex;
    Loaded square, wide;
    std::optional<std::vector<MaskObservation>> results;
    std::string error;
    cv::Mat scaled;  // scratch for the frame at the network's size

    tflite::Network* network(Loaded& slot, const char* file) {
        if (!slot.tried) {
            slot.tried = true;
            auto model = tflite::readModelFile(directory + "/" + file);
            if (!model) {
                slot.error = model.error();
            } else {
                auto net = tflite::Network::create(model.value());
                if (!net) {
                    slot.error = std::string(file) + ": " + net.error();
                } else if (net.value()->inputShape().c != 3 || net.value()->outputShape().c != 1) {
                    slot.error =
                        std::string(file) + ": not a segmentation network (RGB in, mask out)";
                } else {
                    slot.network = std::move(net.value());
                }
            }
        }
        if (!slot.network) error = slot.error;
        return slot.network.get();
    }

    // Wide frames go to the wide network; square and tall frames to the square one.
    tflite::Network* networkFor(int width, int height) {
        const bool wideFrame = width > height || quality == SegmentationQuality::fast;
        return wideFrame ? network(wide, kWideModel) : network(square, kSquareModel);
    }

    bool perform(const imaging::Bitmap& frame) {
        results.reset();
        error.clear();
        if (frame.isEmpty() || frame.bytesPerRow < frame.width * 4 ||
            frame.pixels.size() < std::size_t(frame.bytesPerRow) * frame.height) {
            error = "the frame is empty or its pixel buffer is too small";
            return false;
        }
        tflite::Network* net = networkFor(frame.width, frame.height);
        if (!net) return false;

        // The network sees the whole frame stretched to its input, values in [0, 1].
        const tflite::Shape in = net->inputShape();
        if (frame.width >= in.w && frame.height >= in.h) {
            shrinkInto(frame, in, net->input());
        } else {
            const cv::Mat rgba(frame.height, frame.width, CV_8UC4,
                               const_cast<std::uint8_t*>(frame.pixels.data()), frame.bytesPerRow);
            cv::resize(rgba, scaled, cv::Size(in.w, in.h), 0, 0, cv::INTER_LINEAR);
            float* dst = net->input();
            for (int y = 0; y < in.h; ++y) {
                const std::uint8_t* p = scaled.ptr<std::uint8_t>(y);
                for (int x = 0; x < in.w; ++x, p += 4, dst += 3) {
                    for (int c = 0; c < 3; ++c) dst[c] = p[c] * (1.0f / 255.0f);
                }
            }
        }
        const float* out = net->run();

        const tflite::Shape os = net->outputShape();
        MaskObservation mask;
        mask.width = os.w;
        mask.height = os.h;
        mask.bytesPerRow = os.w;
        mask.pixels.resize(std::size_t(os.w) * os.h);
        for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
            const float v = std::isnan(out[i]) ? 0.0f : std::clamp(out[i], 0.0f, 1.0f);
            mask.pixels[i] = std::uint8_t(std::lround(v * 255.0f));
        }
        results.emplace();
        results->push_back(std::move(mask));
        return true;
    }
};

std::string PersonSegmentationRequest::defaultModelDirectory() {
    return QV_SEGMENTATION_MODEL_DIR;
}

PersonSegmentationRequest::PersonSegmentationRequest(std::string modelDirectory)
    : impl_(std::make_unique<Impl>()) {
    impl_->directory = std::move(modelDirectory);
}

PersonSegmentationRequest::~PersonSegmentationRequest() = default;

SegmentationQuality PersonSegmentationRequest::qualityLevel() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->quality;
}

void PersonSegmentationRequest::setQualityLevel(SegmentationQuality quality) {
    std::lock_guard lock(impl_->mutex);
    impl_->quality = quality;
}

bool PersonSegmentationRequest::perform(const imaging::Bitmap& frame) {
    std::lock_guard lock(impl_->mutex);
    return impl_->perform(frame);
}

bool PersonSegmentationRequest::perform(const imaging::Image& image, imaging::Context& context) {
    const imaging::Rect extent = image.extent();
    std::optional<imaging::Bitmap> frame;
    if (!image.isNull() && !extent.isEmpty() && !extent.isInfinite()) {
        frame = context.render(image, extent);
    }
    std::lock_guard lock(impl_->mutex);
    if (!frame) {
        impl_->results.reset();
        impl_->error = "the image has no finite extent to segment";
        return false;
    }
    return impl_->perform(*frame);
}

std::optional<std::vector<MaskObservation>> PersonSegmentationRequest::results() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->results;
}

std::string PersonSegmentationRequest::lastError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

}  // namespace vision
