/*
 * Interprets a compiled kernel as a register machine in which every register is a span of N
 * floats, one per pixel lane, so each instruction handles N neighbouring pixels of a row at once.
 * The constructor sizes and aligns the register file, loads constants, parameter arguments and
 * sampler extents into their slots, then runs the prologue once. run() then, for each span of a
 * row, writes pixel-centre coordinates into the destination slots and executes the body. execute()
 * does lane arithmetic inline and hands sampling, masked copies, jumps, loop counters and output
 * to control(), which tells it when the span is finished. Registers and counters are never reset
 * between spans or rows, so values left by the prologue stay visible to every body run.
 */
#include "KernelEvaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/Multiversion.h"

namespace imaging::kernel {
namespace {

// Width of every register span: each slot occupies N consecutive floats, and each lane loop below
// covers N lanes.
constexpr int N = kSpanWidth;

// A floor the vectoriser can use without SSE4.1; NaN and huge values pass through.
inline float floorLane(float x) {
    // Floats of magnitude 2^23 or more are already whole, and skipping the int conversion for them
    // keeps it within int range. Truncation rounds toward zero, so negatives need the step below:
    // -1.5 truncates to -1, which is above -1.5, giving -2.
    const float t = std::fabs(x) < 8388608.0f ? float(int(x)) : x;
    return t > x ? t - 1.0f : t;
}

// Mirror of floorLane: 1.25 truncates to 1, which is below 1.25, giving 2; -1.5 truncates to -1
// and stays.
inline float ceilLane(float x) {
    const float t = std::fabs(x) < 8388608.0f ? float(int(x)) : x;
    return t < x ? t + 1.0f : t;
}

// Clamps into [0, hi]; NaN goes to 0, so the index conversion below is always defined.
inline float clampIndex(float v, float hi) {
    v = v > 0.0f ? v : 0.0f;
    return v < hi ? v : hi;
}

// Bilinearly samples one input at N coordinate pairs and writes planar output: red for all lanes,
// then green, blue and alpha, each N floats from dst on. A Sample destination therefore spans four
// consecutive register slots.
void sampleSpan(const SamplerInput& s, const float* px, const float* py, float* dst) {
    float* r = dst;
    float* g = dst + N;
    float* b = dst + 2 * N;
    float* a = dst + 3 * N;
    // An input with no pixels yields transparent black in every lane instead of reading the
    // buffer.
    if (!s.data || s.width <= 0 || s.height <= 0) {
        std::fill(dst, dst + 4 * N, 0.0f);
        return;
    }
    const float maxX = float(s.width - 1);
    const float maxY = float(s.height - 1);
    // Pixel centres sit at +0.5, so subtracting s.x + 0.5 maps the centre of the input's first
    // column to index 0. With s.x = 10, x = 12.75 gives fx = 2.25, so ix = 2 and tx = 0.25.
    const float offX = 0.5f + float(s.x);
    const float offY = 0.5f + float(s.y);
    for (int i = 0; i < N; ++i) {
        const float x = px[i];
        const float y = py[i];
        // Pixellating kernels read one point for many neighbouring pixels.
        if (i > 0 && x == px[i - 1] && y == py[i - 1]) {
            // Copying lane i-1 is exact because its result, clip factor included, depends only on
            // the same x and y. NaN coordinates never compare equal, so they are always sampled
            // afresh.
            r[i] = r[i - 1];
            g[i] = g[i - 1];
            b[i] = b[i - 1];
            a[i] = a[i - 1];
            continue;
        }
        // The clip test uses the unshifted coordinates and includes its edges. A lane outside it
        // still reads clamped pixels, but its result is multiplied by zero below.
        const bool inside = x >= s.clip[0] && x <= s.clip[2] && y >= s.clip[1] && y <= s.clip[3];
        const float fx = clampIndex(x - offX, maxX);
        const float fy = clampIndex(y - offY, maxY);
        const int ix = int(fx);
        const int iy = int(fy);
        const float tx = fx - float(ix);
        const float ty = fy - float(iy);
        // On the last column or row the second tap is the same pixel, so the edge is held rather
        // than read past. tx is 0 there anyway, because fx was clamped to width-1.
        const int ix1 = ix + (ix < s.width - 1 ? 1 : 0);
        const int iy1 = iy + (iy < s.height - 1 ? 1 : 0);
        // Each pixel is four floats and rows are stride floats apart, so iy picks the row and ix *
        // 4 the pixel within it.
        const float* p00 = s.data + iy * s.stride + ix * 4;
        const float* p10 = s.data + iy * s.stride + ix1 * 4;
        const float* p01 = s.data + iy1 * s.stride + ix * 4;
        const float* p11 = s.data + iy1 * s.stride + ix1 * 4;
        // The weights sum to 1. With tx = 0.25 and ty = 0, the lower row's two taps get 0.75 and
        // 0.25 and the upper row gets 0.
        const float w00 = (1 - tx) * (1 - ty), w10 = tx * (1 - ty);
        const float w01 = (1 - tx) * ty, w11 = tx * ty;
        const float k = inside ? 1.0f : 0.0f;
        r[i] = k * (p00[0] * w00 + p10[0] * w10 + p01[0] * w01 + p11[0] * w11);
        g[i] = k * (p00[1] * w00 + p10[1] * w10 + p01[1] * w01 + p11[1] * w11);
        b[i] = k * (p00[2] * w00 + p10[2] * w10 + p01[2] * w01 + p11[2] * w11);
        a[i] = k * (p00[3] * w00 + p10[3] * w10 + p01[3] * w01 + p11[3] * w11);
    }
}

}  // namespace

Evaluator::Evaluator(const Program& program, const std::vector<std::vector<float>>& arguments,
                     std::vector<SamplerInput> samplers)
    : program_(program), samplers_(std::move(samplers)) {
    // 16 extra floats (64 bytes) leave room for rounding the start up to a 64-byte boundary, which
    // moves it by at most 60 bytes. At least one slot exists even for an empty program, and ()
    // zeroes every register.
    const std::size_t floats = std::size_t(std::max(program.slotCount, 1)) * N + 16;
    storage_.reset(new float[floats]());
    // 64-byte alignment for the span loops.
    regs_ = reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(storage_.get()) + 63) &
                                     ~std::uintptr_t(63));
    counters_.assign(std::max(program.loopCounterCount, 1), 0);
    // Writes one value to all N lanes of a slot. Negative or out-of-range slot numbers are
    // skipped.
    auto fill = [&](std::int32_t slot, float v) {
        if (slot >= 0 && slot < program.slotCount) std::fill_n(regs_ + std::size_t(slot) * N, N, v);
    };
    // Constants, then arguments, then extents, so a later fill wins if slots coincide. Components
    // missing from arguments, or a parameter with no entry at all, get 0.
    for (const auto& [slot, value] : program.constants) fill(slot, value);
    for (std::size_t p = 0; p < program.params.size(); ++p) {
        const Param& param = program.params[p];
        for (std::size_t i = 0; i < param.slots.size(); ++i)
            fill(param.slots[i],
                 p < arguments.size() && i < arguments[p].size() ? arguments[p][i] : 0);
    }
    // Each sampler with an extent slot gets x, y, width and height in four consecutive slots from
    // there. A sampler index with no SamplerInput gets zeros.
    for (std::size_t k = 0; k < program.samplerExtentSlots.size(); ++k) {
        const std::int32_t first = program.samplerExtentSlots[k];
        if (first < 0) continue;
        for (int i = 0; i < 4; ++i)
            fill(first + i, k < samplers_.size() ? samplers_[k].extent[i] : 0);
    }
    // The prologue runs over a full span with no output buffer, so an Output in it ends it without
    // writing. Its results stay in the registers for every later run.
    execute(program.prologue, N, nullptr);
}

void Evaluator::run(int x0, int y, int count, float* out) {
    // Works through the row span by span; the last span may be partial, e.g. count = 2N + 3 gives
    // two full spans and one of 3 lanes.
    for (int done = 0; done < count; done += N) {
        const int lanes = std::min(N, count - done);
        // Coordinates are written only when destX is a real slot. All N lanes are filled, even
        // past the end of a partial span. With x0 = 100 and y = 7, the first span holds x = 100.5,
        // 101.5, … and y = 7.5.
        if (program_.destX >= 0) {
            float* dx = regs_ + std::size_t(program_.destX) * N;
            float* dy = regs_ + std::size_t(program_.destY) * N;
            const float base = float(x0 + done) + 0.5f;
            for (int i = 0; i < N; ++i) dx[i] = base + float(i);
            std::fill_n(dy, N, float(y) + 0.5f);
        }
        // This span's output starts at pixel done, four floats per pixel.
        execute(program_.body, lanes, out + std::size_t(done) * 4);
    }
}

// Returns true only from Output. Jumps overwrite pc, which execute has already advanced past this
// instruction, and the targets are absolute indices into the same code vector.
bool Evaluator::control(const Instr& in, std::size_t& pc, int lanes, float* out) {
    float* const R = regs_;
    switch (in.op) {
        case Op::MaskedCopy: {
            float* d = R + std::size_t(in.d) * N;
            const float* m = R + std::size_t(in.a) * N;
            const float* v = R + std::size_t(in.b) * N;
            // Lanes whose mask is zero keep the destination's previous value; only masked-on lanes
            // take v.
            for (int i = 0; i < N; ++i) d[i] = m[i] != 0.0f ? v[i] : d[i];
            return false;
        }
        case Op::Sample:
            // in.c indexes the sampler, slot a holds x coordinates and slot b holds y, and the
            // four colour planes land in slots d to d+3.
            sampleSpan(samplers_[std::size_t(in.c)], R + std::size_t(in.a) * N,
                       R + std::size_t(in.b) * N, R + std::size_t(in.d) * N);
            return false;
        case Op::Jump:
            pc = std::size_t(in.d);
            return false;
        case Op::JumpIfNone: {
            const float* m = R + std::size_t(in.a) * N;
            bool any = false;
            // Only live lanes count, so padding lanes of a partial final span can't keep a branch
            // taken.
            for (int i = 0; i < lanes; ++i) any |= m[i] != 0.0f;
            if (!any) pc = std::size_t(in.d);
            return false;
        }
        // A counter set to 3 makes the first two LoopNext instructions jump back and the third
        // fall through.
        case Op::LoopBegin:
            counters_[std::size_t(in.a)] = in.b;
            return false;
        case Op::LoopNext:
            if (--counters_[std::size_t(in.a)] > 0) pc = std::size_t(in.d);
            return false;
        case Op::Output: {
            if (!out) return true;
            const float* r = R + std::size_t(in.a) * N;
            const float* g = R + std::size_t(in.b) * N;
            const float* b = R + std::size_t(in.c) * N;
            const float* a = R + std::size_t(in.d) * N;
            // Interleaved RGBA, for live lanes only.
            for (int i = 0; i < lanes; ++i) {
                out[4 * i + 0] = r[i];
                out[4 * i + 1] = g[i];
                out[4 * i + 2] = b[i];
                out[4 * i + 3] = a[i];
            }
            return true;
        }
        default:
            return false;
    }
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
QV_CLONES_AVX2
#endif
void Evaluator::execute(const std::vector<Instr>& code, int lanes, float* out) {
    // Runs from index 0 until an Output ends the span or the code runs out. Opcodes ordered at or
    // after MaskedCopy go to control; the rest are lane arithmetic over all N lanes.
    float* const R = regs_;
    const std::size_t size = code.size();
    std::size_t pc = 0;
    while (pc < size) {
        const Instr& in = code[pc++];
        if (in.op >= Op::MaskedCopy) {
            if (control(in, pc, lanes, out)) return;
            continue;
        }
        // Operands an instruction does not use are 0, so every pointer here is a register.
        float* __restrict d = R + std::size_t(in.d) * N;
        const float* a = R + std::size_t(in.a) * N;
        const float* b = R + std::size_t(in.b) * N;
        const float* c = R + std::size_t(in.c) * N;
// Each arithmetic case fills all N lanes of d. Comparisons and logic ops yield 1 or 0 per lane,
// and any nonzero value counts as true.
#define QV_LANES(expr)                         \
    for (int i = 0; i < N; ++i) d[i] = (expr); \
    break
        switch (in.op) {
            case Op::Copy:
                QV_LANES(a[i]);
            case Op::Neg:
                QV_LANES(-a[i]);
            case Op::Not:
                QV_LANES(a[i] == 0.0f ? 1.0f : 0.0f);
            case Op::Floor:
                QV_LANES(floorLane(a[i]));
            case Op::Ceil:
                QV_LANES(ceilLane(a[i]));
            case Op::Fract:
                QV_LANES(a[i] - floorLane(a[i]));
            case Op::Abs:
                QV_LANES(std::fabs(a[i]));
            case Op::Sqrt:
                QV_LANES(std::sqrt(a[i]));
            case Op::Sin:
                QV_LANES(std::sin(a[i]));
            case Op::Cos:
                QV_LANES(std::cos(a[i]));
            case Op::Tan:
                QV_LANES(std::tan(a[i]));
            case Op::Atan:
                QV_LANES(std::atan(a[i]));
            case Op::Exp:
                QV_LANES(std::exp(a[i]));
            case Op::Log:
                QV_LANES(std::log(a[i]));
            case Op::Add:
                QV_LANES(a[i] + b[i]);
            case Op::Sub:
                QV_LANES(a[i] - b[i]);
            case Op::Mul:
                QV_LANES(a[i] * b[i]);
            case Op::Div:
                QV_LANES(a[i] / b[i]);
            case Op::Min:
                // b is chosen only when strictly smaller (or larger for Max), so ties and a NaN in
                // b give a.
                QV_LANES(b[i] < a[i] ? b[i] : a[i]);
            case Op::Max:
                QV_LANES(a[i] < b[i] ? b[i] : a[i]);
            case Op::Mod:
                // The result takes the sign of b: a = -1, b = 3 gives -1 - 3 * floor(-0.33) = -1 +
                // 3 = 2.
                QV_LANES(a[i] - b[i] * floorLane(a[i] / b[i]));
            case Op::Pow:
                QV_LANES(std::pow(a[i], b[i]));
            case Op::Atan2:
                QV_LANES(std::atan2(a[i], b[i]));
            case Op::Step:
                // a is the edge and b the value: edge 0.5 with value 0.7 gives 1, with 0.3 gives
                // 0.
                QV_LANES(b[i] < a[i] ? 0.0f : 1.0f);
            case Op::Lt:
                QV_LANES(a[i] < b[i] ? 1.0f : 0.0f);
            case Op::Le:
                QV_LANES(a[i] <= b[i] ? 1.0f : 0.0f);
            case Op::Gt:
                QV_LANES(a[i] > b[i] ? 1.0f : 0.0f);
            case Op::Ge:
                QV_LANES(a[i] >= b[i] ? 1.0f : 0.0f);
            case Op::Eq:
                QV_LANES(a[i] == b[i] ? 1.0f : 0.0f);
            case Op::Ne:
                QV_LANES(a[i] != b[i] ? 1.0f : 0.0f);
            case Op::And:
                QV_LANES(a[i] != 0.0f && b[i] != 0.0f ? 1.0f : 0.0f);
            case Op::Or:
                QV_LANES(a[i] != 0.0f || b[i] != 0.0f ? 1.0f : 0.0f);
            case Op::Select:
                QV_LANES(a[i] != 0.0f ? b[i] : c[i]);
            case Op::Mix:
                QV_LANES(a[i] + (b[i] - a[i]) * c[i]);
            // a is the value, b the lower bound and c the upper one. The max with b comes first,
            // then the min with c, so (5, 0, 1) gives lo = 5 and then 1.
            case Op::Clamp: {
                for (int i = 0; i < N; ++i) {
                    const float lo = a[i] < b[i] ? b[i] : a[i];
                    d[i] = c[i] < lo ? c[i] : lo;
                }
                break;
            }
            case Op::Smoothstep: {
                for (int i = 0; i < N; ++i) {
                    // a and b are the edges and c the value: with a = 0, b = 2, c = 1, t = 0.5 and
                    // the result is 0.25 * 2 = 0.5.
                    float t = (c[i] - a[i]) / (b[i] - a[i]);
                    t = t > 0.0f ? t : 0.0f;
                    t = t < 1.0f ? t : 1.0f;
                    d[i] = t * t * (3.0f - 2.0f * t);
                }
                break;
            }
            default:
                break;
        }
#undef QV_LANES
    }
    // Reached only when the code ends without an Output; the span's pixels are then written as
    // zero.
    if (out) std::fill(out, out + std::size_t(lanes) * 4, 0.0f);
}

}  // namespace imaging::kernel
