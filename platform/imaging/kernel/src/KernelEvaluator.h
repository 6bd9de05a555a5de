// Runs a compiled kernel over rows of pixels, one span of lanes per instruction.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "KernelProgram.h"

namespace imaging::kernel {

// Pixels of one input, premultiplied float RGBA with rows going up: `data` is the pixel at (x, y)
// and the row above starts `stride` floats later.
struct SamplerInput {
    const float* data = nullptr;
    std::ptrdiff_t stride = 0;
    int x = 0, y = 0, width = 0, height = 0;
    // samplerExtent: x, y, width, height.
    float extent[4] = {0, 0, 0, 0};
    // Reads outside [minX, maxX] x [minY, maxY] are clear.
    float clip[4] = {0, 0, 0, 0};
};

// One per thread: owns the registers. Construction runs the prologue; run() allocates nothing.
class Evaluator {
  public:
    // `arguments[i]` holds the components of parameter i (empty for samplers).
    Evaluator(const Program& program, const std::vector<std::vector<float>>& arguments,
              std::vector<SamplerInput> samplers);

    // Evaluates `count` pixels of row y starting at column x0 (pixel centres at +0.5), writing
    // premultiplied RGBA to out[0 .. 4 * count).
    void run(int x0, int y, int count, float* out);

  private:
    void execute(const std::vector<Instr>& code, int lanes, float* out);
    // Instructions other than lane arithmetic; true when evaluation of the span ends.
    bool control(const Instr& in, std::size_t& pc, int lanes, float* out);

    const Program& program_;
    std::vector<SamplerInput> samplers_;
    std::unique_ptr<float[]> storage_;
    float* regs_ = nullptr;
    std::vector<int> counters_;
};

}  // namespace imaging::kernel
