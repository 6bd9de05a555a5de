// Feeds arbitrary bytes to the model reader and the evaluator's builder; small networks that build
// are also run, so that a model that passes the checks cannot reach outside a buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/TfliteModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto model = network::tflite::readModel(std::vector<std::uint8_t>(data, data + size));
    if (!model) return 0;
    auto net = network::tflite::buildNetwork(model.value(), nullptr);
    if (!net || net.value()->multiplyAdds() > 2'000'000) return 0;
    auto& n = *net.value();
    std::fill(n.input(), n.input() + n.inputShape().count(), 0.5f);
    n.run();
    return 0;
}
