// libFuzzer entry: any text must compile or fail cleanly, and whatever compiles must evaluate
// without touching memory it does not own and give each pixel the same result alone or in a span.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <variant>
#include <vector>

#include "KernelEvaluator.h"
#include "KernelProgram.h"

using namespace imaging::kernel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto compiled = compileProgram(text);
    auto* program = std::get_if<Program>(&compiled);
    if (!program) {
        const auto& d = std::get<Diagnostic>(compiled);
        if (d.message.empty() || d.line < 1 || d.column < 1) __builtin_trap();
        return 0;
    }
    // A 3 x 2 image for every sampler; arguments of odd values.
    static const float kPixels[3 * 2 * 4] = {0.1f, 0.2f, 0.3f, 1, 0.4f, 0.5f, 0.6f, 1,
                                             0.7f, 0.8f, 0.9f, 1, 1,    0,    0,    1,
                                             0,    1,    0,    1, 0,    0,    1,    0.5f};
    std::vector<std::vector<float>> args;
    std::vector<SamplerInput> samplers;
    for (const Param& p : program->params) {
        if (p.kind == ParamKind::Sampler) {
            SamplerInput s;
            s.data = kPixels;
            s.stride = 3 * 4;
            s.width = 3;
            s.height = 2;
            s.extent[2] = 3;
            s.extent[3] = 2;
            s.clip[0] = s.clip[1] = -0.5f;
            s.clip[2] = 3.5f;
            s.clip[3] = 2.5f;
            samplers.push_back(s);
            args.emplace_back();
        } else {
            args.emplace_back(p.slots.size(), 1.5f);
        }
    }
    Evaluator evaluator(*program, args, samplers);
    std::vector<float> out(4 * (kSpanWidth + 3));
    evaluator.run(-1, 0, kSpanWidth + 3, out.data());
    // Pixels are independent: alone, a pixel must give what it gave among its neighbours.
    for (int i : {0, 1, 2, 37, kSpanWidth - 1, kSpanWidth + 2}) {
        float alone[4];
        evaluator.run(-1 + i, 0, 1, alone);
        if (std::memcmp(alone, &out[std::size_t(i) * 4], sizeof alone) != 0) __builtin_trap();
    }
    return 0;
}
