// A small evaluator for the face network's graph: convolutions (full and depthwise), additions,
// max pooling, channel padding and the layout changes around them, over batch-1 float images kept
// channels-last. Each depthwise convolution that feeds a 1x1 convolution, a residual addition and
// a ReLU runs as one pass, row by row, so that a block's intermediate images never leave the cache.
// One network computes on the calling thread; run several for several threads.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "OnnxModel.h"

namespace imaging {

class FaceNetwork {
  public:
    // Checks every node, shape and constant once; nothing, with a message in *error, for a graph
    // it cannot run. The graph must have one input [1, H, W, C].
    static std::unique_ptr<FaceNetwork> create(const onnx::Graph& graph, std::string* error);
    ~FaceNetwork();
    FaceNetwork(const FaceNetwork&) = delete;
    FaceNetwork& operator=(const FaceNetwork&) = delete;

    int inputHeight() const;
    int inputWidth() const;
    int inputChannels() const;
    // H x W x C floats to fill before run().
    // Multiply-adds of one run, a measure of its cost.
    long long multiplyAdds() const;
    float* input();
    void run();

    struct Output {
        std::string name;
        std::vector<std::int64_t> dims;  // as the graph computes them
        const float* values = nullptr;   // valid until the next run
    };
    // The graph's outputs, in its order.
    const std::vector<Output>& outputs() const;

    struct Impl;

  private:
    explicit FaceNetwork(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace imaging
