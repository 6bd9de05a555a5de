#include "imaging/facedetector/BlazeFace.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <span>
#include <thread>

#include "imaging/Parallel.h"
#include "network/OnnxModel.h"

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
// follow from that. Fine tiles of 600 px put a 40 px face at about 19 px (its box at 20 px), and
// cover an HD frame with 4 x 2 tiles: with the frame and the two coarse tiles, 11 runs.
constexpr int kFineTileSidePx = 600;
// Six workers finish those 11 runs in two rounds, as eight would; each worker's network holds
// working memory of its own (about 6 MB), and in an export the other cores are busy anyway.
constexpr int kMaxWorkers = 6;
// Neighbouring tiles of a level share at least this share of the next coarser level's side: a
// face too small for that level (under about 8 % of its side, a box of about 9 %) then lies whole
// in one tile of this level, even when a tile edge cuts it in another.
constexpr float kOverlapOfCoarserSide = 0.105f;
// A face this close to a tile's inner edge may be cut off; a neighbouring tile sees it whole.
constexpr float kInnerEdgeMargin = 0.01f;
// Below the accepted score, hits down to this one are looked at again: a tile centred on the hit,
// scaled so that the face fills about a quarter of the network's input, where a real face scores
// high and a pattern that only looked like one at the first scale rarely does.
constexpr float kCandidateScore = 0.5f;
constexpr float kVerifySideFactor = 4.0f;

// A square region of the frame run through the network.
struct Tile {
    int level = -1;  // index into the prepared levels; -1: a tile of its own scale
    // In frame pixels; may reach past the frame's edges.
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
                 "that holds " +
                 BlazeFace::kModelRelativePath + ".";
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

struct BlazeFace::Impl {
    BlazeFaceOptions options;
    // One per worker: a network runs one input at a time, on the calling thread.
    std::vector<std::unique_ptr<network::Network>> nets;
    int scoreOutput[2] = {-1, -1};
    int boxOutput[2] = {-1, -1};
    mutable std::mutex mutex;

    std::vector<Tile> planTiles(int width, int height, std::vector<Level>& levels) const;
    // Runs the network on RGBA pixels placed at (offsetX, offsetY) of its input and collects
    // hits of at least minScore; `originX/Y` and `toFrame` map input pixels to frame pixels.
    void run(int worker, const cv::Mat& pixels, int offsetX, int offsetY, float originX,
             float originY, float toFrame, float minScore, const Tile* cutBy,
             std::vector<BlazeFaceDetection>& out);
    void runTile(int worker, const Tile& tile, const std::vector<Level>& levels,
                 const cv::Mat& frame, float minScore, std::vector<BlazeFaceDetection>& out);
    // Runs fn(worker, worker) once for each of up to `count` workers, side by side where cores
    // allow.
    void forEach(int count, const std::function<void(int, int)>& fn);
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
    const int workers = options.workers > 0
                            ? options.workers
                            : std::clamp(cv::getNumberOfCPUs(), 1, kMaxWorkers);  // affinity and quotas count
    const auto model = network::onnx::readModel(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), error);
    if (!model) {
        *error = "The face model \"" + path + "\" cannot be read: " + *error;
        return nullptr;
    }
    const auto graph = network::onnx::translate(*model, error);
    if (!graph) {
        *error = "The face model \"" + path + "\" cannot be loaded: " + *error;
        return nullptr;
    }
    for (int i = 0; i < workers; ++i) {
        auto net = network::Network::create(*graph, error);
        if (!net) {
            *error = "The face model \"" + path + "\" cannot be loaded: " + *error;
            return nullptr;
        }
        impl->nets.push_back(std::move(net));
    }
    const network::Network& net = *impl->nets[0];
    if (!(net.inputShape() == network::Shape{kInputSize, kInputSize, 3})) {
        *error = "The face model \"" + path + "\" does not take a 256 x 256 RGB input.";
        return nullptr;
    }
    // Find the heads by their shapes.
    for (int o = 0; o < int(net.outputs().size()); ++o) {
        const auto& dims = net.outputs()[std::size_t(o)].dims;
        if (dims.size() != 3) continue;
        for (int head = 0; head < 2; ++head) {
            const int anchors = kHeadCells[head] * kHeadCells[head] * kHeadAnchors[head];
            if (dims[1] != anchors) continue;
            if (dims[2] == 1) impl->scoreOutput[head] = o;
            if (dims[2] == kValuesPerAnchor) impl->boxOutput[head] = o;
        }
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
    // Tile sides, coarse to fine: the whole frame; squares of its short side; then halving down
    // to the fine squares (one step for HD).
    std::vector<float> sides{float(std::max(width, height))};
    const float shortSide = float(std::min(width, height));
    if (shortSide < 0.8f * sides[0]) sides.push_back(shortSide);
    while (options.searchSmallFaces && sides.back() > 1.2f * kFineTileSidePx) {
        sides.push_back(std::max(float(kFineTileSidePx), sides.back() * 0.5f));
    }
    std::vector<float> overlaps{0.f};
    for (std::size_t i = 1; i < sides.size(); ++i) {
        overlaps.push_back(kOverlapOfCoarserSide * sides[i - 1]);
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

void BlazeFace::Impl::run(int worker, const cv::Mat& pixels, int offsetX, int offsetY,
                          float originX, float originY, float toFrame, float minScore,
                          const Tile* cutBy, std::vector<BlazeFaceDetection>& out) {
    // RGB in [-1, 1], NHWC; input pixels with no frame behind them stay 0 (mid grey).
    network::Network& net = *nets[std::size_t(worker)];
    float* dst = net.input();
    const int cols = std::min(kInputSize - offsetX, pixels.cols);
    const int rows = std::min(kInputSize - offsetY, pixels.rows);
    // Only what the pixels leave uncovered is cleared: most tiles cover the whole input.
    constexpr std::size_t kRow = kInputSize * 3;
    std::fill(dst, dst + offsetY * kRow, 0.f);
    std::fill(dst + (offsetY + rows) * kRow, dst + kInputSize * kRow, 0.f);
    for (int y = offsetY; y < offsetY + rows; ++y) {
        float* row = dst + y * kRow;
        std::fill(row, row + offsetX * 3, 0.f);
        std::fill(row + (offsetX + cols) * 3, row + kRow, 0.f);
    }
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* src = pixels.ptr<std::uint8_t>(y);
        float* d = dst + (std::size_t(y + offsetY) * kInputSize + offsetX) * 3;
        for (int x = 0; x < cols; ++x) {
            d[0] = src[0] * (1.f / 127.5f) - 1.f;
            d[1] = src[1] * (1.f / 127.5f) - 1.f;
            d[2] = src[2] * (1.f / 127.5f) - 1.f;
            d += 3;
            src += 4;
        }
    }
    net.run();
    const auto& outs = net.outputs();

    const float minLogit = std::log(minScore / (1.f - minScore));
    for (int head = 0; head < 2; ++head) {
        const float* scores = outs[std::size_t(scoreOutput[head])].values;
        const float* boxes = outs[std::size_t(boxOutput[head])].values;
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
            if (cutBy) {
                const Tile& t = *cutBy;
                const float margin = kInnerEdgeMargin * t.side;
                if ((t.innerLeft && d.x < t.x + margin) || (t.innerTop && d.y < t.y + margin) ||
                    (t.innerRight && d.x + d.width > t.x + t.side - margin) ||
                    (t.innerBottom && d.y + d.height > t.y + t.side - margin)) {
                    continue;
                }
            }
            for (int k = 0; k < 6; ++k) {
                d.keypointX[k] = originX + (ax + b[4 + 2 * k]) * toFrame;
                d.keypointY[k] = originY + (ay + b[5 + 2 * k]) * toFrame;
            }
            out.push_back(d);
        }
    }
}

void BlazeFace::Impl::runTile(int worker, const Tile& tile, const std::vector<Level>& levels,
                              const cv::Mat& frame, float minScore,
                              std::vector<BlazeFaceDetection>& out) {
    if (tile.level >= 0) {
        // A window of a resized frame; the tile's scaled origin is rounded, so map from it.
        const Level& level = levels[tile.level];
        const cv::Rect window = cv::Rect(tile.scaledX, tile.scaledY, kInputSize, kInputSize) &
                                cv::Rect(0, 0, level.rgba.cols, level.rgba.rows);
        if (window.empty()) return;
        const float toFrame = 1.f / level.scale;
        run(worker, level.rgba(window), 0, 0, tile.scaledX * toFrame, tile.scaledY * toFrame,
            toFrame, minScore, &tile, out);
        return;
    }
    // A tile of its own scale, possibly reaching past the frame's edges.
    const float scale = kInputSize / tile.side;
    const cv::Rect area = cv::Rect(int(std::floor(tile.x)), int(std::floor(tile.y)),
                                   int(std::ceil(tile.side)), int(std::ceil(tile.side))) &
                          cv::Rect(0, 0, frame.cols, frame.rows);
    if (area.empty()) return;
    const int offsetX = std::clamp(int(std::lround((area.x - tile.x) * scale)), 0, kInputSize - 1);
    const int offsetY = std::clamp(int(std::lround((area.y - tile.y) * scale)), 0, kInputSize - 1);
    const int w = std::clamp(int(std::lround(area.width * scale)), 1, kInputSize - offsetX);
    const int h = std::clamp(int(std::lround(area.height * scale)), 1, kInputSize - offsetY);
    cv::Mat scaled;
    cv::resize(frame(area), scaled, {w, h}, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const float toFrameX = float(area.width) / w, toFrameY = float(area.height) / h;
    const float toFrame = 0.5f * (toFrameX + toFrameY);
    run(worker, scaled, offsetX, offsetY, area.x - offsetX * toFrame, area.y - offsetY * toFrame,
        toFrame, minScore, nullptr, out);
}

void BlazeFace::Impl::forEach(int count, const std::function<void(int, int)>& fn) {
    const int workers = std::min(int(nets.size()), count);
    if (workers <= 0) return;
    // Each worker keeps one core busy with one tile at a time; the networks compute on the
    // worker's own thread.
    parallelFor(0, workers, [&](int first, int last) {
        for (int worker = first; worker < last; ++worker) fn(worker, worker);
    });
}

std::vector<BlazeFaceDetection> BlazeFace::detect(const Bitmap& frame) const {
    if (frame.isEmpty() || frame.bytesPerRow < frame.width * 4 ||
        frame.pixels.size() <
            std::size_t(frame.bytesPerRow) * (frame.height - 1) + std::size_t(frame.width) * 4) {
        return {};
    }
    Impl& impl = *impl_;
    std::lock_guard lock(impl.mutex);
    const cv::Mat rgba(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.pixels.data()), frame.bytesPerRow);
    std::vector<Level> levels;
    const std::vector<Tile> tiles = impl.planTiles(frame.width, frame.height, levels);
    // Halvings of the frame by 2 x 2 averages, which are cheap; each level is then resampled
    // bilinearly from the smallest halving still at least its size. Shrinking by less than half,
    // bilinear sampling does not alias, and area averaging at an arbitrary ratio costs several
    // times the networks' own first layer.
    std::vector<cv::Mat> halvings{rgba};
    for (Level& level : levels) {
        const int w = std::max(1, int(std::lround(frame.width * level.scale)));
        const int h = std::max(1, int(std::lround(frame.height * level.scale)));
        std::size_t k = 0;
        while (halvings[k].cols / 2 >= w && halvings[k].rows / 2 >= h) {
            if (k + 1 == halvings.size()) {
                cv::Mat half;
                cv::resize(halvings[k], half, {halvings[k].cols / 2, halvings[k].rows / 2}, 0, 0,
                           cv::INTER_AREA);
                halvings.push_back(std::move(half));
            }
            ++k;
        }
        cv::resize(halvings[k], level.rgba, {w, h}, 0, 0, cv::INTER_LINEAR);
    }

    const float accepted = impl.options.minScore;
    const float candidate = std::min(kCandidateScore, accepted);

    // One queue for the tiles and the second looks at doubtful hits: a look is queued as soon as
    // its tile is done, so it runs beside the remaining tiles instead of in a round of its own.
    struct Work {
        bool isCheck = false;
        int index = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Work> queue;
    // Results are settled in queue order, whichever thread was quicker, so that the looks queued
    // and what is found never depend on timing. A result whose predecessors still run waits here.
    std::map<int, std::pair<Work, std::vector<BlazeFaceDetection>>> finished;
    int taken = 0, settled = 0;
    std::vector<BlazeFaceDetection> sure;
    std::vector<Tile> checks;
    std::vector<BlazeFaceDetection> doubtful;
    // Fine tiles first: they give most of the small, doubtful hits.
    for (int t = int(tiles.size()) - 1; t >= 0; --t) queue.push_back({false, t});

    const auto settle = [&](const Work& work, std::vector<BlazeFaceDetection>& out) {
        if (work.isCheck) {
            for (const BlazeFaceDetection& d : out) {
                if (iou(d, doubtful[work.index]) >= kMergeIou) sure.push_back(d);
            }
            return;
        }
        std::vector<BlazeFaceDetection> unsure;
        for (const BlazeFaceDetection& d : out) (d.score >= accepted ? sure : unsure).push_back(d);
        for (const BlazeFaceDetection& d : mergeOverlapping(std::move(unsure))) {
            const auto overlaps = [&](const BlazeFaceDetection& o) {
                return iou(o, d) >= kMergeIou;
            };
            if (std::any_of(sure.begin(), sure.end(), overlaps) ||
                std::any_of(doubtful.begin(), doubtful.end(), overlaps)) {
                continue;
            }
            Tile t;
            t.side = kVerifySideFactor * std::max(d.width, d.height);
            t.x = d.x + d.width * 0.5f - t.side * 0.5f;
            t.y = d.y + d.height * 0.5f - t.side * 0.5f;
            checks.push_back(t);
            doubtful.push_back(d);
            queue.push_back({true, int(checks.size()) - 1});
        }
    };
    impl.forEach(int(tiles.size()), [&](int worker, int) {
        for (;;) {
            Work work;
            Tile tile;
            int sequence = 0;
            {
                std::unique_lock lock(mutex);
                // With nothing queued, work not yet settled may still queue a look.
                changed.wait(lock, [&] { return !queue.empty() || settled == taken; });
                if (queue.empty()) return;
                work = queue.front();
                queue.pop_front();
                sequence = taken++;
                tile = work.isCheck ? checks[work.index] : tiles[work.index];
            }
            std::vector<BlazeFaceDetection> out;
            impl.runTile(worker, tile, levels, rgba, work.isCheck ? accepted : candidate, out);
            {
                std::lock_guard lock(mutex);
                finished.emplace(sequence, std::pair(work, std::move(out)));
                for (auto it = finished.find(settled); it != finished.end();
                     it = finished.find(settled)) {
                    settle(it->second.first, it->second.second);
                    finished.erase(it);
                    ++settled;
                }
            }
            changed.notify_all();
        }
    });
    return mergeOverlapping(std::move(sure));
}

}  // namespace imaging
