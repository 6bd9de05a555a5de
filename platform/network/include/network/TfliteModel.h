// A reader for TensorFlow Lite model files (FlatBuffers, identifier "TFL3"), just wide enough for
// the segmentation networks. Every offset and size read from the file is checked: a malformed file
// gives an error message, never an out-of-bounds read. The model then translates into the
// evaluator's graph.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "network/Network.h"

namespace imaging {
class ThreadPool;
}

namespace network::tflite {

// Either a value or a message a person can read.
template <typename T>
class Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    static Result failure(std::string message) { return Result(Error{std::move(message)}); }
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    const std::string& error() const { return std::get<1>(v_).message; }

  private:
    struct Error {
        std::string message;
    };
    explicit Result(Error e) : v_(std::move(e)) {}
    std::variant<T, Error> v_;
};

// The file's element types, numbered as the format numbers them.
enum class TensorType : int {
    float32 = 0,
    float16 = 1,
    int32 = 2,
    uint8 = 3,
    int64 = 4,
    int8 = 9,
};

// Operator codes, numbered as the format numbers them (only those we name).
namespace op {
inline constexpr int kAdd = 0;
inline constexpr int kAveragePool2d = 1;
inline constexpr int kConv2d = 3;
inline constexpr int kDepthwiseConv2d = 4;
inline constexpr int kDequantize = 6;
inline constexpr int kLogistic = 14;
inline constexpr int kMul = 18;
inline constexpr int kRelu = 19;
inline constexpr int kRelu6 = 21;
inline constexpr int kResizeBilinear = 23;
inline constexpr int kTanh = 28;
inline constexpr int kCustom = 32;
inline constexpr int kMean = 40;
inline constexpr int kHardSwish = 117;
}  // namespace op

enum class Padding { same, valid };
enum class Activation { none, relu, reluN1To1, relu6, tanh, signBit };

// The scalar options the supported operators carry; fields an operator lacks keep these defaults.
struct Options {
    Padding padding = Padding::same;
    int strideW = 1;
    int strideH = 1;
    int dilationW = 1;
    int dilationH = 1;
    int filterW = 1;
    int filterH = 1;
    int depthMultiplier = 1;
    Activation activation = Activation::none;
    bool alignCorners = false;
    bool halfPixelCenters = false;
    bool keepDims = false;
};

struct Tensor {
    std::vector<int> shape;
    TensorType type = TensorType::float32;
    std::string name;
    // Constant contents inside the model's bytes; empty for tensors computed at run time.
    std::span<const std::uint8_t> data;
};

struct Operator {
    int code = 0;             // builtin operator code
    std::string customCode;   // for op::kCustom
    std::vector<int> inputs;  // tensor indices; -1 = optional input left out
    std::vector<int> outputs;
    Options options;
    std::vector<std::uint8_t> customOptions;
};

// The first subgraph of a model. Owns the file's bytes; tensors' data point into them.
struct Model {
    std::vector<Tensor> tensors;
    std::vector<Operator> operators;
    std::vector<int> inputs;
    std::vector<int> outputs;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

Result<Model> readModel(std::vector<std::uint8_t> bytes);
Result<Model> readModelFile(const std::string& path);

std::size_t elementSize(TensorType type);  // 0 for types we cannot hold

// The evaluator's types, as the segmentation names them.
using network::Network;
using network::Shape;

// The evaluator's graph of the model's first subgraph, every operator, shape and constant
// checked. The model must take one float input [1, H, W, C] and give one float output.
Result<network::Graph> translate(const Model& model);

// Both steps, for a network whose larger operations share the process's thread pool, or the
// given one (null: the calling thread alone).
Result<std::unique_ptr<Network>> buildNetwork(const Model& model);
Result<std::unique_ptr<Network>> buildNetwork(const Model& model, imaging::ThreadPool* pool);

}  // namespace network::tflite
