// A reader for ONNX model files (protocol buffers), just wide enough for the face network: its
// nodes, constants and declared inputs and outputs. Every length read from the file is checked, so
// a damaged file gives a message, never a read outside its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imaging::onnx {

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

}  // namespace imaging::onnx
