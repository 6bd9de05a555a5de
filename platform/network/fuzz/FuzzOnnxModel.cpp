// Feeds arbitrary bytes to the ONNX reader and the evaluator's builder; small networks that build
// are also run, so that a graph that passes the checks cannot reach outside a buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "network/OnnxModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto graph = network::onnx::readModel(std::span<const std::uint8_t>(data, size), &error);
    if (!graph) return 0;
    auto net = network::onnx::buildNetwork(*graph, &error);
    if (!net || net->multiplyAdds() >= 2'000'000) return 0;
    std::fill(net->input(), net->input() + net->inputShape().count(), 0.5f);
    net->run();
    return 0;
}
