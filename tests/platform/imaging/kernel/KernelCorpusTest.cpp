// Replays the fuzzer's seeds and the hostile texts it must survive (fuzz-corpus/): each compiles
// or fails with a positioned message, and whatever compiles evaluates.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "KernelEvaluator.h"
#include "KernelProgram.h"

namespace imaging::kernel {
namespace {

TEST(KernelCorpus, EveryTextCompilesOrFailsCleanly) {
    const std::filesystem::path dir =
        std::filesystem::path(QV_SOURCE_DIR) / "tests/platform/imaging/kernel/fuzz-corpus";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::string name = entry.path().filename().string();
        ++files;
        auto compiled = compileProgram(text);
        if (const auto* d = std::get_if<Diagnostic>(&compiled)) {
            EXPECT_NE(name.rfind("seed-", 0), 0u) << name << ": " << d->message;
            EXPECT_GE(d->line, 1) << name;
            EXPECT_GE(d->column, 1) << name;
            EXPECT_FALSE(d->message.empty()) << name;
            continue;
        }
        const Program& program = std::get<Program>(compiled);
        const float pixel[4] = {0.25f, 0.5f, 0.75f, 1};
        std::vector<std::vector<float>> args;
        std::vector<SamplerInput> samplers;
        for (const Param& p : program.params) {
            args.emplace_back(p.slots.size(), 1.5f);
            if (p.kind == ParamKind::Sampler) {
                SamplerInput s;
                s.data = pixel;
                s.stride = 4;
                s.width = s.height = 1;
                s.clip[2] = s.clip[3] = 1.5f;
                samplers.push_back(s);
            }
        }
        Evaluator evaluator(program, args, samplers);
        std::vector<float> out(4 * 200, -12345.5f);
        evaluator.run(-3, 2, 200, out.data());
        for (float v : out) EXPECT_NE(v, -12345.5f) << name << ": a pixel was not written";
        // Pixels are independent: each alone gives what it gave among its neighbours, whatever
        // paths the others took (lane masks and skipped branches must not leak).
        for (int i = 0; i < 200; i += 3) {
            float alone[4];
            evaluator.run(-3 + i, 2, 1, alone);
            EXPECT_EQ(std::memcmp(alone, &out[std::size_t(i) * 4], sizeof alone), 0)
                << name << ": pixel " << i;
        }
    }
    EXPECT_GE(files, 3);
}

}  // namespace
}  // namespace imaging::kernel
