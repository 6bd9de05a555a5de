// Feeds arbitrary bytes to the ONNX reader and the face network's builder; small networks that
// build are also run, so that a graph that passes the checks cannot reach outside a buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "FaceNetwork.h"
#include "OnnxModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto graph = imaging::onnx::readModel(std::span<const std::uint8_t>(data, size), &error);
    if (!graph) return 0;
    auto net = imaging::FaceNetwork::create(*graph, &error);
    if (!net || net->multiplyAdds() >= 2'000'000) return 0;
    const long long n = (long long)net->inputHeight() * net->inputWidth() * net->inputChannels();
    std::fill(net->input(), net->input() + n, 0.5f);
    net->run();
    return 0;
}
