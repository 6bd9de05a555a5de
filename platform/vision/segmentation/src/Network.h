// A compact evaluator for the float networks the segmentation request runs: the model's operators
// become a list of steps over NHWC float buffers, checked once when the network is built, so that
// running it can neither fail nor reach outside a buffer.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "TfliteModel.h"

namespace vision::tflite {

// Batch-1 NHWC extent of a tensor.
struct Shape {
    int h = 1;
    int w = 1;
    int c = 1;
    long long count() const { return (long long)h * w * c; }
    bool operator==(const Shape&) const = default;
};

class Network {
  public:
    // Checks every operator, shape and constant of the model's first subgraph and prepares the
    // weights. The model must take one float input [1, H, W, C] and give one float output.
    static Result<std::unique_ptr<Network>> create(const Model& model);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    Shape inputShape() const { return inputShape_; }
    Shape outputShape() const { return outputShape_; }
    // Multiply-adds of one run, a measure of its cost.
    long long multiplyAdds() const { return multiplyAdds_; }

    // The input buffer to fill (inputShape().count() floats), then run(); the result stays valid
    // until the next run. One run at a time per network.
    float* input();
    const float* run();

  private:
    Network() = default;
    friend class NetworkBuilder;

    Shape inputShape_;
    Shape outputShape_;
    long long multiplyAdds_ = 0;
    std::vector<std::unique_ptr<float[]>> arena_;  // activation buffers, shared by lifetime
    std::deque<std::vector<float>> constants_;     // prepared weights; references stay valid
    std::vector<std::function<void()>> steps_;
    float* input_ = nullptr;
    const float* output_ = nullptr;
};

}  // namespace vision::tflite
