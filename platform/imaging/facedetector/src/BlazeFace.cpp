#include "imaging/facedetector/BlazeFace.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#ifndef QV_MODEL_DIR
#define QV_MODEL_DIR ""
#endif

namespace imaging {
namespace {

constexpr int kInputSize = 256;
constexpr int kValuesPerAnchor = 16;  // box (4) + six keypoints (12)
// The network's two heads: 16 x 16 cells with 2 anchors, 8 x 8 cells with 6 anchors.
constexpr int kHeadCells[2] = {16, 8};
constexpr int kHeadAnchors[2] = {2, 6};
// Detections of one face overlap at least this much; MediaPipe blends such groups.
constexpr float kMergeIou = 0.3f;
// The network reliably finds faces down to about 20 px of its 256 px input; the tile sizes below
// follow from that.
constexpr int kFineTileSidePx = 512;
// A face this close to a tile's inner edge may be cut off; a neighbouring tile sees it whole.
constexpr float kInnerEdgeMargin = 0.01f;

struct Tile {
    int level = 0;
    // Square region of the frame, in frame pixels (may reach past the frame's right and bottom).
    float x = 0, y = 0, side = 0;
    // Top-left of the tile in the level's resized frame.
    int scaledX = 0, scaledY = 0;
    bool innerLeft = false, innerTop = false, innerRight = false, innerBottom = false;
};

struct Level {
    float scale = 1;  // resized frame pixels per frame pixel
    cv::Mat rgba;     // the frame at this scale
};

float iou(const BlazeFaceDetection& a, const BlazeFaceDetection& b) {
    const float ix = std::max(0.f, std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x));
    const float iy = std::max(0.f, std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y));
    const float inter = ix * iy;
    const float uni = a.width * a.height + b.width * b.height - inter;
    return uni > 0 ? inter / uni : 0.f;
}

// Groups overlapping detections and blends each group weighted by score, keeping the best score.
std::vector<BlazeFaceDetection> mergeOverlapping(std::vector<BlazeFaceDetection> all) {
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.score > b.score; });
    std::vector<bool> used(all.size(), false);
    std::vector<BlazeFaceDetection> merged;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (used[i]) continue;
        double wsum = 0, x = 0, y = 0, w = 0, h = 0, kx[6] = {}, ky[6] = {};
        for (std::size_t j = i; j < all.size(); ++j) {
            if (used[j] || (j != i && iou(all[i], all[j]) < kMergeIou)) continue;
            used[j] = true;
            const auto& d = all[j];
            const double s = d.score;
            wsum += s;
            x += s * d.x;
            y += s * d.y;
            w += s * d.width;
            h += s * d.height;
            for (int k = 0; k < 6; ++k) {
                kx[k] += s * d.keypointX[k];
                ky[k] += s * d.keypointY[k];
            }
        }
        BlazeFaceDetection out;
        out.score = all[i].score;
        out.x = float(x / wsum);
        out.y = float(y / wsum);
        out.width = float(w / wsum);
        out.height = float(h / wsum);
        for (int k = 0; k < 6; ++k) {
            out.keypointX[k] = float(kx[k] / wsum);
            out.keypointY[k] = float(ky[k] / wsum);
        }
        merged.push_back(out);
    }
    return merged;
}

std::string readFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "The face model \"" + path +
                 "\" cannot be read. Run scripts/fetch-models, or set QV_MODEL_DIR to the folder "
                 "that holds " + BlazeFace::kModelRelativePath + ".";
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

struct BlazeFace::Impl {
    BlazeFaceOptions options;
    std::vector<cv::dnn::Net> nets;  // one per worker: a network runs one input at a time
    std::vector<cv::Mat> inputs;     // one reused input blob per worker
    std::vector<cv::String> outputNames;
    int scoreOutput[2] = {-1, -1};
    int boxOutput[2] = {-1, -1};
    mutable std::mutex mutex;

    std::vector<Tile> planTiles(int width, int height, std::vector<Level>& levels) const;
    void runTile(int worker, const Tile& tile, const Level& level, int frameWidth,
                 int frameHeight, std::vector<BlazeFaceDetection>& out);
};

std::string BlazeFace::resolveModelPath(const BlazeFaceOptions& options) {
    if (!options.modelPath.empty()) return options.modelPath;
    std::string dir;
    if (const char* env = std::getenv("QV_MODEL_DIR"); env && *env) {
        dir = env;
    } else {
        dir = QV_MODEL_DIR;
    }
    if (dir.empty()) dir = ".cache/models";
    if (dir.back() != '/') dir += '/';
    return dir + kModelRelativePath;
}

std::unique_ptr<BlazeFace> BlazeFace::create(const BlazeFaceOptions& options, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    const std::string path = resolveModelPath(options);
    const std::string bytes = readFile(path, error);
    if (bytes.empty()) {
        if (error->empty()) *error = "The face model \"" + path + "\" is empty.";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    int workers = options.workers > 0 ? options.workers
                                      : int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    try {
        for (int i = 0; i < workers; ++i) {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            impl->nets.push_back(std::move(net));
            const int shape[] = {1, kInputSize, kInputSize, 3};
            impl->inputs.emplace_back(4, shape, CV_32F, cv::Scalar(0));
        }
        impl->outputNames = impl->nets[0].getUnconnectedOutLayersNames();
        // Find the heads by their shapes, and let every network allocate its buffers now rather
        // than on the first frame.
        for (int i = 0; i < workers; ++i) {
            impl->nets[i].setInput(impl->inputs[i]);
            std::vector<cv::Mat> outs;
            impl->nets[i].forward(outs, impl->outputNames);
            if (i > 0) continue;
            for (int o = 0; o < int(outs.size()); ++o) {
                const cv::Mat& m = outs[o];
                if (m.dims != 3) continue;
                for (int head = 0; head < 2; ++head) {
                    const int anchors = kHeadCells[head] * kHeadCells[head] * kHeadAnchors[head];
                    if (m.size[1] != anchors) continue;
                    if (m.size[2] == 1) impl->scoreOutput[head] = o;
                    if (m.size[2] == kValuesPerAnchor) impl->boxOutput[head] = o;
                }
            }
        }
    } catch (const cv::Exception& e) {
        *error = "The face model \"" + path + "\" cannot be loaded: " + e.what();
        return nullptr;
    }
    for (int head = 0; head < 2; ++head) {
        if (impl->scoreOutput[head] < 0 || impl->boxOutput[head] < 0) {
            *error = "The face model \"" + path + "\" does not have the expected outputs.";
            return nullptr;
        }
    }
    return std::unique_ptr<BlazeFace>(new BlazeFace(std::move(impl)));
}

BlazeFace::BlazeFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BlazeFace::~BlazeFace() = default;

std::vector<Tile> BlazeFace::Impl::planTiles(int width, int height,
                                             std::vector<Level>& levels) const {
    // Tile sides, coarse to fine: the whole frame; squares of its short side; fine squares. The
    // overlap lets a face that a tile edge cuts be seen whole by a neighbour.
    std::vector<float> sides{float(std::max(width, height))};
    std::vector<float> overlaps{0.f};
    const float shortSide = float(std::min(width, height));
    if (shortSide < 0.8f * sides[0]) {
        sides.push_back(shortSide);
        overlaps.push_back(0.5f * shortSide);
    }
    if (options.searchSmallFaces && sides.back() > 1.2f * kFineTileSidePx) {
        sides.push_back(float(kFineTileSidePx));
        overlaps.push_back(0.3f * kFineTileSidePx);
    }
    std::vector<Tile> tiles;
    for (int level = 0; level < int(sides.size()); ++level) {
        const float side = sides[level];
        const float scale = kInputSize / side;
        const float overlap = overlaps[level];
        // Tiles per axis with at least `overlap` shared by neighbours, spread evenly.
        auto positions = [&](int length) {
            std::vector<float> at;
            if (length <= side) return std::vector<float>{0.f};
            const int n = int(std::ceil((length - side) / (side - overlap))) + 1;
            for (int i = 0; i < n; ++i) at.push_back((length - side) * i / float(n - 1));
            return at;
        };
        Level lv;
        lv.scale = scale;
        levels.push_back(lv);
        for (float ty : positions(height)) {
            for (float tx : positions(width)) {
                Tile t;
                t.level = level;
                t.x = tx;
                t.y = ty;
                t.side = side;
                t.scaledX = int(std::lround(tx * scale));
                t.scaledY = int(std::lround(ty * scale));
                t.innerLeft = tx > 0.5f;
                t.innerTop = ty > 0.5f;
                t.innerRight = tx + side < width - 0.5f;
                t.innerBottom = ty + side < height - 0.5f;
                tiles.push_back(t);
            }
        }
    }
    return tiles;
}

void BlazeFace::Impl::runTile(int worker, const Tile& tile, const Level& level, int frameWidth,
                              int frameHeight, std::vector<BlazeFaceDetection>& out) {
    // RGB in [-1, 1], NHWC; the part of the tile past the frame stays 0 (mid grey).
    cv::Mat& input = inputs[worker];
    float* dst = input.ptr<float>();
    std::fill(dst, dst + kInputSize * kInputSize * 3, 0.f);
    const int cols = std::min(kInputSize, level.rgba.cols - tile.scaledX);
    const int rows = std::min(kInputSize, level.rgba.rows - tile.scaledY);
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* src = level.rgba.ptr<std::uint8_t>(tile.scaledY + y) + tile.scaledX * 4;
        float* d = dst + std::size_t(y) * kInputSize * 3;
        for (int x = 0; x < cols; ++x) {
            d[0] = src[0] * (1.f / 127.5f) - 1.f;
            d[1] = src[1] * (1.f / 127.5f) - 1.f;
            d[2] = src[2] * (1.f / 127.5f) - 1.f;
            d += 3;
            src += 4;
        }
    }
    cv::dnn::Net& net = nets[worker];
    net.setInput(input);
    std::vector<cv::Mat> outs;
    net.forward(outs, outputNames);

    const float minLogit = std::log(options.minScore / (1.f - options.minScore));
    // Frame pixels per input pixel; the tile's scaled origin is rounded, so map from it.
    const float toFrame = 1.f / level.scale;
    const float originX = tile.scaledX * toFrame, originY = tile.scaledY * toFrame;
    const float margin = kInnerEdgeMargin * tile.side;
    for (int head = 0; head < 2; ++head) {
        const float* scores = outs[scoreOutput[head]].ptr<float>();
        const float* boxes = outs[boxOutput[head]].ptr<float>();
        const int cells = kHeadCells[head], anchors = kHeadAnchors[head];
        const float stride = float(kInputSize) / cells;
        for (int i = 0; i < cells * cells * anchors; ++i) {
            if (scores[i] <= minLogit) continue;
            const int cell = i / anchors;
            const float ax = (cell % cells + 0.5f) * stride, ay = (cell / cells + 0.5f) * stride;
            const float* b = boxes + std::size_t(i) * kValuesPerAnchor;
            BlazeFaceDetection d;
            d.score = 1.f / (1.f + std::exp(-scores[i]));
            d.width = b[2] * toFrame;
            d.height = b[3] * toFrame;
            d.x = originX + (ax + b[0]) * toFrame - d.width * 0.5f;
            d.y = originY + (ay + b[1]) * toFrame - d.height * 0.5f;
            if (d.width <= 0 || d.height <= 0) continue;
            if ((tile.innerLeft && d.x < tile.x + margin) ||
                (tile.innerTop && d.y < tile.y + margin) ||
                (tile.innerRight && d.x + d.width > tile.x + tile.side - margin) ||
                (tile.innerBottom && d.y + d.height > tile.y + tile.side - margin)) {
                continue;
            }
            // Boxes wholly in the padding past the frame are noise.
            if (d.x >= frameWidth || d.y >= frameHeight) continue;
            for (int k = 0; k < 6; ++k) {
                d.keypointX[k] = originX + (ax + b[4 + 2 * k]) * toFrame;
                d.keypointY[k] = originY + (ay + b[5 + 2 * k]) * toFrame;
            }
            out.push_back(d);
        }
    }
}

std::vector<BlazeFaceDetection> BlazeFace::detect(const Bitmap& frame) const {
    if (frame.isEmpty() || frame.bytesPerRow < frame.width * 4 ||
        frame.pixels.size() < std::size_t(frame.bytesPerRow) * (frame.height - 1) +
                                  std::size_t(frame.width) * 4) {
        return {};
    }
    std::lock_guard lock(impl_->mutex);
    const cv::Mat rgba(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.pixels.data()), frame.bytesPerRow);
    std::vector<Level> levels;
    const std::vector<Tile> tiles = impl_->planTiles(frame.width, frame.height, levels);
    cv::parallel_for_(cv::Range(0, int(levels.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            const int w = std::max(1, int(std::lround(frame.width * levels[i].scale)));
            const int h = std::max(1, int(std::lround(frame.height * levels[i].scale)));
            cv::resize(rgba, levels[i].rgba, {w, h}, 0, 0,
                       levels[i].scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        }
    });

    const int workers = std::min(int(impl_->nets.size()), int(tiles.size()));
    std::vector<std::vector<BlazeFaceDetection>> found(workers);
    std::atomic<int> next{0};
    cv::parallel_for_(
        cv::Range(0, workers),
        [&](const cv::Range& r) {
            for (int worker = r.start; worker < r.end; ++worker) {
                for (int t = next++; t < int(tiles.size()); t = next++) {
                    impl_->runTile(worker, tiles[t], levels[tiles[t].level], frame.width,
                                   frame.height, found[worker]);
                }
            }
        },
        workers);
    std::vector<BlazeFaceDetection> all;
    for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
    return mergeOverlapping(std::move(all));
}

}  // namespace imaging
