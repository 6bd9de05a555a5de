// Tokens and the typed syntax tree of kernel text; the parser resolves names and checks types as it
// builds the tree, so code generation sees only well-formed kernels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KernelProgram.h"

namespace imaging::kernel {

struct Pos {
    int line = 1;
    int column = 1;
};

enum class Type : std::uint8_t { Void, Bool, Float, Vec2, Vec3, Vec4, Sampler };

inline int widthOf(Type t) {
    switch (t) {
        case Type::Bool:
        case Type::Float:
            return 1;
        case Type::Vec2:
            return 2;
        case Type::Vec3:
            return 3;
        case Type::Vec4:
            return 4;
        default:
            return 0;
    }
}
inline Type floatType(int width) {
    static constexpr Type kTypes[] = {Type::Void, Type::Float, Type::Vec2, Type::Vec3, Type::Vec4};
    return width >= 1 && width <= 4 ? kTypes[width] : Type::Void;
}
inline bool isGenType(Type t) {
    return t == Type::Float || t == Type::Vec2 || t == Type::Vec3 || t == Type::Vec4;
}
const char* typeName(Type t);

enum class Builtin : std::uint8_t {
    DestCoord,
    Sample,
    SamplerCoord,
    SamplerTransform,
    SamplerExtent,
    Premultiply,
    Unpremultiply,
    Compare,
    Floor,
    Ceil,
    Fract,
    Mod,
    Min,
    Max,
    Clamp,
    Mix,
    Step,
    Smoothstep,
    Abs,
    Sqrt,
    Sin,
    Cos,
    Tan,
    Atan,
    Pow,
    Exp,
    Log,
    Dot,
    Length,
    Distance,
    Normalize,
};

struct Expr {
    enum class Kind : std::uint8_t { Const, Var, Unary, Binary, Select, Call, Construct, Swizzle };
    Kind kind;
    Type type = Type::Void;
    Pos pos;
    float value = 0;    // Const
    int var = -1;       // Var
    char op = 0;        // Unary: '-', '!'; Binary: + - * / < > l(<=) g(>=) e(==) n(!=) & |
    Builtin builtin{};  // Call
    int depth = 1;      // height of this subtree
    std::array<std::int8_t, 4> swizzle{};  // Swizzle: source component of each result component
    std::vector<std::unique_ptr<Expr>> args;
};

struct Stmt {
    enum class Kind : std::uint8_t { Block, List, Decl, Assign, If, For, Return };
    Kind kind;
    Pos pos;
    int var = -1;                         // Decl, Assign, For (loop variable)
    std::vector<std::int8_t> components;  // Assign: target components (all when empty)
    char assignOp = '=';                  // Assign: = + - * /
    std::unique_ptr<Expr>
        expr;  // Decl initialiser (may be null), Assign value, If condition, Return
    std::vector<std::unique_ptr<Stmt>> children;  // Block, List
    std::unique_ptr<Stmt> then, otherwise;        // If; For body in `then`
    float loopStart = 0, loopStep = 0;
    int loopTrips = 0;
    bool containsReturn = false;
    bool alwaysReturns = false;
};

struct Variable {
    std::string name;
    Type type = Type::Void;
    bool reassigned = false;
    int paramIndex = -1;
    int samplerIndex = -1;
};

struct KernelSyntax {
    std::string name;
    std::vector<Variable> variables;  // parameters first
    int paramCount = 0;
    std::unique_ptr<Stmt> body;
    bool hasNestedReturn = false;
};

// Builds the checked tree of `source`; the first error found otherwise.
std::optional<Diagnostic> parseKernel(std::string_view source, KernelSyntax& out);
// Turns a checked tree into bytecode; fails only when a limit is exceeded.
std::optional<Diagnostic> generateProgram(const KernelSyntax& syntax, Program& out);

}  // namespace imaging::kernel
