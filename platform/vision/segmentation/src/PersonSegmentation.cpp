#include "vision/PersonSegmentation.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "imaging/Context.h"
#include "imaging/Image.h"
#include "imaging/Multiversion.h"
#include "imaging/Parallel.h"
#include "network/TfliteModel.h"

#ifndef QV_SEGMENTATION_MODEL_DIR
#define QV_SEGMENTATION_MODEL_DIR ""
#endif

namespace vision {
namespace tflite = network::tflite;
namespace {

constexpr const char* kSquareModel = "selfie_segmentation.tflite";
constexpr const char* kWideModel = "selfie_segmentation_landscape.tflite";

// A network loaded once, or the reason it could not be. The model is kept so that copies of the
// network can run tiles side by side (a network runs one input at a time).
struct Loaded {
    bool tried = false;
    std::optional<tflite::Model> model;
    std::vector<std::unique_ptr<tflite::Network>> networks;
    std::string error;
};

#if defined(__GNUC__) && !defined(__clang__)
#define QV_VECTORIZE __attribute__((optimize("vect-cost-model=dynamic")))
#else
#define QV_VECTORIZE
#endif

// Column sums of one output row's box: its first row, then each further row added, all four
// bytes of each pixel (alpha too, unused) in one run that the compiler widens into vectors.
QV_VECTORIZE QV_CLONES_X86_64_V3 void sumRows(const imaging::Bitmap& frame, int x, int width,
                                              int y0, int y1, std::uint32_t* __restrict sums) {
    const int n = width * 4;
    const std::uint8_t* __restrict first = frame.row(y0) + std::size_t(x) * 4;
    for (int i = 0; i < n; ++i) sums[i] = first[i];
    for (int y = y0 + 1; y < y1; ++y) {
        const std::uint8_t* __restrict p = frame.row(y) + std::size_t(x) * 4;
        for (int i = 0; i < n; ++i) sums[i] += p[i];
    }
}

// Each input pixel of the network is the mean of the frame pixels it covers (boxes of whole
// pixels), which keeps fine detail from aliasing as a large frame shrinks.
void shrinkInto(const imaging::Bitmap& frame, const cv::Rect& area, tflite::Shape in, float* dst) {
    std::vector<int> xs(std::size_t(in.w) + 1), ys(std::size_t(in.h) + 1);
    for (int i = 0; i <= in.w; ++i)
        xs[std::size_t(i)] = area.x + int((long long)i * area.width / in.w);
    for (int i = 0; i <= in.h; ++i)
        ys[std::size_t(i)] = area.y + int((long long)i * area.height / in.h);
    imaging::parallelFor(0, in.h, [&](int first, int last) {
        std::vector<std::uint32_t> sums(std::size_t(area.width) * 4);
        for (int oy = first; oy < last; ++oy) {
            sumRows(frame, area.x, area.width, ys[std::size_t(oy)], ys[std::size_t(oy) + 1],
                    sums.data());
            const int boxH = ys[std::size_t(oy) + 1] - ys[std::size_t(oy)];
            float* o = dst + std::size_t(oy) * in.w * 3;
            for (int ox = 0; ox < in.w; ++ox, o += 3) {
                const int x0 = xs[std::size_t(ox)] - area.x, x1 = xs[std::size_t(ox) + 1] - area.x;
                std::uint64_t r = 0, g = 0, b = 0;
                for (int x = x0; x < x1; ++x) {
                    r += sums[4 * std::size_t(x)];
                    g += sums[4 * std::size_t(x) + 1];
                    b += sums[4 * std::size_t(x) + 2];
                }
                const float scale = 1.0f / (255.0f * float(boxH) * float(x1 - x0));
                o[0] = float(r) * scale;
                o[1] = float(g) * scale;
                o[2] = float(b) * scale;
            }
        }
    });
}

// The network sees `area` of the frame stretched to its input, values in [0, 1].
void fillInput(const imaging::Bitmap& frame, const cv::Rect& area, tflite::Network& net) {
    const tflite::Shape in = net.inputShape();
    if (area.width >= in.w && area.height >= in.h) {
        shrinkInto(frame, area, in, net.input());
        return;
    }
    const cv::Mat rgba(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.pixels.data()), frame.bytesPerRow);
    cv::Mat scaled;
    cv::resize(rgba(area), scaled, cv::Size(in.w, in.h), 0, 0, cv::INTER_LINEAR);
    float* dst = net.input();
    for (int y = 0; y < in.h; ++y) {
        const std::uint8_t* p = scaled.ptr<std::uint8_t>(y);
        for (int x = 0; x < in.w; ++x, p += 4, dst += 3) {
            for (int c = 0; c < 3; ++c) dst[c] = p[c] * (1.0f / 255.0f);
        }
    }
}

// A part of the frame that the network sees on its own. Near an edge that lies inside the frame
// the tile sees people cut off, so its answer counts less over the outer `ramp` of its width or
// height; neighbours overlap enough that every point lies in some tile's inner part.
struct Tile {
    cv::Rect rect;
    float rampX = 0.0f;
    float rampY = 0.0f;
};

// The network is made for one person near the camera: it finds a person who fills two fifths of
// its input's height or more, and hardly responds to smaller ones. Square tiles half the frame's
// height bring people further off that close, and for `accurate` tiles a third of its height
// too. Tiles overlap by half their height and a quarter of their width (a person is taller than
// wide). A tile that would have to be enlarged more than twice is left out: the network sees
// people in such a blur.
std::vector<Tile> tilesOf(int width, int height, tflite::Shape in, SegmentationQuality quality) {
    std::vector<int> heights;
    if (quality == SegmentationQuality::accurate) heights.push_back(height / 3);
    if (quality != SegmentationQuality::fast) heights.push_back(height / 2);
    auto starts = [](int size, int tile, int stride) {
        const int n = size > tile ? (size - tile + stride - 1) / stride + 1 : 1;
        std::vector<int> s(std::size_t(n), 0);
        for (int i = 1; i < n; ++i) s[std::size_t(i)] = int((long long)i * (size - tile) / (n - 1));
        return s;
    };
    std::vector<Tile> tiles;
    for (const int th : heights) {
        const int tw = std::min(width, int(std::lround(double(th) * in.w / in.h)));
        if (th * 2 < in.h || tw * 2 < in.w) continue;
        const int strideX = std::max(1, tw * 3 / 4), strideY = std::max(1, th / 2);
        const float rampX = 0.5f * (1.0f - float(strideX) / float(tw));
        const float rampY = 0.5f * (1.0f - float(strideY) / float(th));
        for (int y : starts(height, th, strideY)) {
            for (int x : starts(width, tw, strideX)) tiles.push_back({{x, y, tw, th}, rampX, rampY});
        }
    }
    return tiles;
}

// How much a tile's answer counts at position t (0..1 across the tile).
float tileWeight(float t, float ramp, bool openBefore, bool openAfter) {
    if (ramp <= 0.0f) return 1.0f;
    float w = 1.0f;
    if (openBefore) w = std::min(w, t / ramp);
    if (openAfter) w = std::min(w, (1.0f - t) / ramp);
    return std::max(w, 0.0f);
}

float sampleBilinear(const float* m, tflite::Shape s, float x, float y) {
    x = std::clamp(x, 0.0f, float(s.w - 1));
    y = std::clamp(y, 0.0f, float(s.h - 1));
    const int x0 = std::min(int(x), std::max(0, s.w - 2));
    const int y0 = std::min(int(y), std::max(0, s.h - 2));
    const int x1 = std::min(x0 + 1, s.w - 1), y1 = std::min(y0 + 1, s.h - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    const float top = m[y0 * s.w + x0] * (1 - fx) + m[y0 * s.w + x1] * fx;
    const float bottom = m[y1 * s.w + x0] * (1 - fx) + m[y1 * s.w + x1] * fx;
    return top * (1 - fy) + bottom * fy;
}

// A tile is there for people smaller than itself. One that answers "person" over much of its area
// sees part of someone larger, whom a larger tile or the whole frame answers for, or, as on an even
// lawn, something the network takes for a person that is not there.
bool answersSmallPeople(const std::vector<float>& mask) {
    constexpr float kMostOfATile = 0.3f;
    std::size_t high = 0;
    for (float v : mask) high += v > 0.5f;
    return float(high) <= kMostOfATile * float(mask.size());
}

// The outline of a person small in the frame, seen through a tile, misses hair, hands and feet,
// and a small person must be hidden whole: the tiles' answer grows by a thirty-second of the
// smallest tile's height, here `radiusX` and `radiusY` pixels of the mask.
void growOutline(std::vector<float>& mask, tflite::Shape s, float radiusX, float radiusY) {
    const int rx = int(std::lround(radiusX)), ry = int(std::lround(radiusY));
    if (rx < 1 && ry < 1) return;
    cv::Mat m(s.h, s.w, CV_32F, mask.data());
    cv::dilate(m, m, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * rx + 1, 2 * ry + 1}));
}

float cleaned(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

}  // namespace

struct PersonSegmentationRequest::Impl {
    std::string directory;
    SegmentationQuality quality = SegmentationQuality::balanced;
    mutable std::mutex mutex;
    Loaded square, wide;
    std::optional<std::vector<MaskObservation>> results;
    std::string error;

    // The slot's first `count` networks, made on first need; empty when the model cannot be used.
    std::vector<tflite::Network*> networks(Loaded& slot, const char* file, std::size_t count) {
        if (!slot.tried) {
            slot.tried = true;
            auto model = tflite::readModelFile(directory + "/" + file);
            if (!model) {
                slot.error = model.error();
            } else {
                auto net = tflite::buildNetwork(model.value());
                if (!net) {
                    slot.error = std::string(file) + ": " + net.error();
                } else if (net.value()->inputShape().c != 3 || net.value()->outputShape().c != 1) {
                    slot.error =
                        std::string(file) + ": not a segmentation network (RGB in, mask out)";
                } else {
                    slot.networks.push_back(std::move(net.value()));
                    slot.model = std::move(model.value());
                }
            }
        }
        std::vector<tflite::Network*> out;
        if (slot.networks.empty()) {
            error = slot.error;
            return out;
        }
        // The copies come from a model that has already been built once, so they build too.
        while (slot.networks.size() < count) {
            auto net = tflite::buildNetwork(*slot.model);
            if (!net) break;
            slot.networks.push_back(std::move(net.value()));
        }
        for (std::size_t i = 0; i < std::min(count, slot.networks.size()); ++i)
            out.push_back(slot.networks[i].get());
        return out;
    }

    // Wide frames go to the wide network; square and tall frames to the square one.
    bool wholeFrameIsWide(int width, int height) const {
        return width > height || quality == SegmentationQuality::fast;
    }

    bool perform(const imaging::Bitmap& frame) {
        results.reset();
        error.clear();
        if (frame.isEmpty() || frame.bytesPerRow < frame.width * 4 ||
            frame.pixels.size() < std::size_t(frame.bytesPerRow) * frame.height) {
            error = "the frame is empty or its pixel buffer is too small";
            return false;
        }
        const bool wideWhole = wholeFrameIsWide(frame.width, frame.height);
        const auto whole = wideWhole ? networks(wide, kWideModel, 1) : networks(square, kSquareModel, 1);
        if (whole.empty()) return false;
        const tflite::Shape os = whole.front()->outputShape();

        // The whole frame, for people near the camera, and the tiles, for those further off. Tiles
        // run on the square network, on as many copies as there are threads.
        std::vector<Tile> areas{Tile{cv::Rect(0, 0, frame.width, frame.height)}};
        std::vector<tflite::Network*> tileNets;
        if (quality != SegmentationQuality::fast) {
            const auto probe = networks(square, kSquareModel, 1);
            if (!probe.empty()) {
                const tflite::Shape in = probe.front()->inputShape();
                for (const Tile& t : tilesOf(frame.width, frame.height, in, quality))
                    areas.push_back(t);
            }
            if (areas.size() > 1) {
                const std::size_t lanes =
                    std::min(areas.size() - 1, std::size_t(std::max(1, cv::getNumThreads())));
                tileNets = networks(square, kSquareModel, lanes);
            }
            // A square model that cannot be used leaves the whole frame's answer alone.
            if (tileNets.empty()) areas.resize(1);
            error.clear();
        }
        const std::size_t lanes = std::max<std::size_t>(1, tileNets.size());
        auto networkOf = [&](std::size_t job) {
            return job == 0 ? whole.front() : tileNets[job % lanes];
        };
        std::vector<std::vector<float>> outputs(areas.size());
        // Each lane runs its own network; loops started inside a lane run inline on it.
        imaging::parallelFor(0, int(lanes), [&](int first, int last) {
            for (int lane = first; lane < last; ++lane) {
                for (std::size_t i = std::size_t(lane); i < areas.size(); i += lanes) {
                    tflite::Network& net = *networkOf(i);
                    fillInput(frame, areas[i].rect, net);
                    const float* out = net.run();
                    outputs[i].resize(std::size_t(net.outputShape().count()));
                    for (std::size_t k = 0; k < outputs[i].size(); ++k)
                        outputs[i][k] = cleaned(out[k]);
                    if (i > 0 && !answersSmallPeople(outputs[i])) outputs[i].clear();
                }
            }
        });

        // The highest answer of the whole frame and of every tile that is kept, a tile's answer
        // weighed down near its edges inside the frame. Mask pixels are placed by their centres.
        std::vector<float> mask = std::move(outputs.front());
        std::vector<float> far(mask.size(), 0.0f);
        const float sx = float(frame.width) / float(os.w), sy = float(frame.height) / float(os.h);
        int smallestTile = frame.height;
        for (std::size_t i = 1; i < areas.size(); ++i) {
            if (outputs[i].empty()) continue;
            const cv::Rect& a = areas[i].rect;
            smallestTile = std::min(smallestTile, a.height);
            const tflite::Shape ts = networkOf(i)->outputShape();
            const bool left = a.x > 0, right = a.x + a.width < frame.width;
            const bool top = a.y > 0, bottom = a.y + a.height < frame.height;
            const int mx0 = std::max(0, int(std::floor(float(a.x) / sx)));
            const int mx1 = std::min(os.w, int(std::ceil(float(a.x + a.width) / sx)));
            const int my0 = std::max(0, int(std::floor(float(a.y) / sy)));
            const int my1 = std::min(os.h, int(std::ceil(float(a.y + a.height) / sy)));
            for (int my = my0; my < my1; ++my) {
                const float v = ((float(my) + 0.5f) * sy - float(a.y)) / float(a.height);
                if (v < 0.0f || v > 1.0f) continue;
                const float wy = tileWeight(v, areas[i].rampY, top, bottom);
                float* row = far.data() + std::size_t(my) * os.w;
                for (int mx = mx0; mx < mx1; ++mx) {
                    const float u = ((float(mx) + 0.5f) * sx - float(a.x)) / float(a.width);
                    if (u < 0.0f || u > 1.0f) continue;
                    const float m = sampleBilinear(outputs[i].data(), ts, u * float(ts.w) - 0.5f,
                                                   v * float(ts.h) - 0.5f);
                    row[mx] = std::max(row[mx], m * wy * tileWeight(u, areas[i].rampX, left, right));
                }
            }
        }

        if (areas.size() > 1) {
            const float grow = float(smallestTile) / 32.0f;
            growOutline(far, os, grow / sx, grow / sy);
            for (std::size_t k = 0; k < mask.size(); ++k) mask[k] = std::max(mask[k], far[k]);
        }

        MaskObservation observation;
        observation.width = os.w;
        observation.height = os.h;
        observation.bytesPerRow = os.w;
        observation.pixels.resize(mask.size());
        for (std::size_t i = 0; i < mask.size(); ++i)
            observation.pixels[i] = std::uint8_t(std::lround(mask[i] * 255.0f));
        results.emplace();
        results->push_back(std::move(observation));
        return true;
    }
};

std::string PersonSegmentationRequest::defaultModelDirectory() {
    // The models folder of an installed program, as for the face detector.
    if (const char* env = std::getenv("QV_MODEL_DIR"); env && *env)
        return std::string(env) + "/_mediapipe_selfie_segmentation_0.1.1675465747";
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
