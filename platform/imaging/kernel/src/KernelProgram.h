// The compiled form of a kernel: register bytecode in which every register is one float per lane of
// a span of pixels, so each instruction is a tight loop over a row segment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace imaging::kernel {

// Pixels evaluated together; every register holds this many floats.
inline constexpr int kSpanWidth = 128;

enum class Op : std::uint8_t {
    // d = f(a)
    Copy,
    Neg,
    Not,
    Floor,
    Ceil,
    Fract,
    Abs,
    Sqrt,
    Sin,
    Cos,
    Tan,
    Atan,
    Exp,
    Log,
    // d = f(a, b)
    Add,
    Sub,
    Mul,
    Div,
    Min,
    Max,
    Mod,
    Pow,
    Atan2,
    Step,
    Lt,
    Le,
    Gt,
    Ge,
    Eq,
    Ne,
    And,
    Or,
    // d = f(a, b, c)
    Select,      // a != 0 ? b : c
    Mix,         // a + (b - a) * c
    Clamp,       // min(max(a, b), c)
    Smoothstep,  // edges a, b; value c
    MaskedCopy,  // d = a != 0 ? b : d
    // sampler c read bilinearly at (a, b) into d .. d+3
    Sample,
    // control; `d` is the jump target where there is one
    Jump,
    JumpIfNone,  // jump when a is zero in every lane
    LoopBegin,   // counter[a] = b
    LoopNext,    // if (--counter[a] > 0) jump
    Output,      // the result is (a, b, c, d); evaluation ends
};

struct Instr {
    Op op;
    std::int32_t d = 0, a = 0, b = 0, c = 0;
};

enum class ParamKind : std::uint8_t { Sampler, Float, Vec2, Vec3, Vec4 };

struct Param {
    std::string name;
    ParamKind kind;
    std::vector<std::int32_t> slots;  // its components (none for a sampler)
    int samplerIndex = -1;
};

struct Program {
    std::string name;
    std::vector<Param> params;
    int samplerCount = 0;
    int slotCount = 0;
    int loopCounterCount = 0;
    std::vector<std::pair<std::int32_t, float>> constants;
    // Run once per evaluator, after constants and arguments: work that depends on them alone.
    std::vector<Instr> prologue;
    // Run for every span.
    std::vector<Instr> body;
    std::int32_t destX = -1, destY = -1;  // destCoord, when used
    // Per sampler: slots of samplerExtent (x, y, width, height), -1 when unused.
    std::vector<std::int32_t> samplerExtentSlots;
};

struct Diagnostic {
    int line = 0;
    int column = 0;
    std::string message;
};

// Limits that keep text from outside from costing unbounded time or memory.
inline constexpr std::size_t kMaxSourceBytes = 64 * 1024;
inline constexpr int kMaxNesting = 64;
inline constexpr int kMaxLoopIterations = 1024;
inline constexpr long long kMaxOperationsPerPixel = 1 << 16;
inline constexpr int kMaxSlots = 8192;
inline constexpr std::size_t kMaxInstructions = 1 << 16;

// Parses, checks and compiles kernel text.
std::variant<Program, Diagnostic> compileProgram(std::string_view source);

}  // namespace imaging::kernel
