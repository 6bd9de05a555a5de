// A reader for ONNX model files (protocol buffers), just wide enough for the face network: its
// nodes, constants and declared inputs and outputs. Every length read from the file is checked, so
// a damaged file gives a message, never a read outside its bytes. The graph then translates into
// the evaluator's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/Network.h"

namespace network::onnx {

// Element types, numbered as the format numbers them (only those we read).
inline constexpr int kFloat = 1;
inline constexpr int kInt64 = 7;

struct Tensor {
    std::string name;
    std::vector<std::int64_t> dims;
    int dataType = 0;
    std::vector<float> floats;       // kFloat contents
    std::vector<std::int64_t> ints;  // kInt64 contents
    std::int64_t elementCount() const;
};

struct Attribute {
    std::string name;
    std::int64_t i = 0;
    float f = 0;
    std::vector<std::int64_t> ints;
};

struct Node {
    std::string opType;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<Attribute> attributes;

    const Attribute* attribute(std::string_view name) const;
};

// A declared graph input or output; unknown dimensions are -1.
struct ValueInfo {
    std::string name;
    std::vector<std::int64_t> dims;
};

struct Graph {
    std::vector<Node> nodes;
    std::vector<Tensor> initializers;
    std::vector<ValueInfo> inputs;
    std::vector<ValueInfo> outputs;
};

// The model's graph; nothing, with a message in *error, for bytes that are not such a model.
std::optional<Graph> readModel(std::span<const std::uint8_t> bytes, std::string* error);

// The evaluator's graph of a model's: convolutions (full and depthwise), additions, ReLU, max
// pooling, channel padding, and the layout changes and reshapes around them, which cost nothing.
// The graph must have one input [1, H, W, C]. Nothing, with a message in *error, for a graph the
// evaluator cannot run.
std::optional<network::Graph> translate(const Graph& graph, std::string* error);

// Both steps, for a network that runs on the calling thread.
std::unique_ptr<network::Network> buildNetwork(const Graph& graph, std::string* error);

}  // namespace network::onnx
