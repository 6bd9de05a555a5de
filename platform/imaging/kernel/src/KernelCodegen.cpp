// Lowers the checked tree to span bytecode. Vectors become one register per component, so swizzles
// and constructors cost nothing; work that depends only on constants and arguments moves to the
// prologue; variables assigned once share their initialiser's registers. Divergent control flow
// runs both sides under lane masks, and lanes that have returned are tracked in an `alive` mask.
#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "KernelSyntax.h"

namespace imaging::kernel {
namespace {

// Stack registers are numbered from this base while code is generated, so they can be told apart
// from permanent ones. finish renumbers them to follow the permanent registers. With 10 permanent
// registers, stack slot 3 (kStackBase + 3) becomes register 13.
constexpr std::int32_t kStackBase = 1 << 24;

// Up to four register numbers, one per component. A one-component operand returns s[0] for every
// index, which is how a float repeats across a vector's components in map2, map3 and dot.
struct Operand {
    std::array<std::int32_t, 4> s{};
    int n = 0;
    std::int32_t operator[](int i) const { return s[n == 1 ? 0 : i]; }
};

// Thrown by fail and caught in generateProgram, which turns it into a Diagnostic.
struct CodegenError {
    Diagnostic diagnostic;
};

// Depends on the Op enumerators being ordered: unary operations up to Log, binary up to Or,
// ternary up to Smoothstep. Anything after those has arity 0.
int arity(Op op) {
    if (op <= Op::Log) return 1;
    if (op <= Op::Or) return 2;
    if (op <= Op::Smoothstep) return 3;
    return 0;
}

class Codegen {
  public:
    Codegen(const KernelSyntax& syntax, Program& program) : syn_(syntax), prog_(program) {}

    // Parameters are handled first, so their registers are the first permanent ones, in
    // declaration order. param.slots lists them so the evaluator can load arguments. Samplers get
    // consecutive indices instead of registers.
    void run() {
        prog_.name = syn_.name;
        int samplers = 0;
        varSlots_.resize(syn_.variables.size());
        for (int p = 0; p < syn_.paramCount; ++p) {
            const Variable& v = syn_.variables[p];
            Param param;
            param.name = v.name;
            switch (v.type) {
                case Type::Sampler:
                    param.kind = ParamKind::Sampler;
                    break;
                case Type::Float:
                    param.kind = ParamKind::Float;
                    break;
                case Type::Vec2:
                    param.kind = ParamKind::Vec2;
                    break;
                case Type::Vec3:
                    param.kind = ParamKind::Vec3;
                    break;
                default:
                    param.kind = ParamKind::Vec4;
                    break;
            }
            if (v.type == Type::Sampler) {
                param.samplerIndex = samplers++;
            } else {
                Operand o;
                o.n = widthOf(v.type);
                for (int i = 0; i < o.n; ++i) {
                    o.s[i] = allocPermanent(true);
                    param.slots.push_back(o.s[i]);
                }
                varSlots_[p] = o;
            }
            prog_.params.push_back(std::move(param));
        }
        prog_.samplerCount = samplers;
        // -1 marks a sampler whose extent the kernel never asks for.
        prog_.samplerExtentSlots.assign(samplers, -1);
        // Assigned arguments get registers of their own.
        for (int p = 0; p < syn_.paramCount; ++p) {
            const Variable& v = syn_.variables[p];
            // Argument registers are uniform, which lets emit hoist work that reads them into the
            // prologue. An argument that is assigned to moves into mutable stack registers, so
            // later reads see the per-lane value, not a hoisted one.
            if (v.type == Type::Sampler || !v.reassigned) continue;
            Operand own = allocVar(widthOf(v.type), true);
            write(own, varSlots_[p], -1);
            varSlots_[p] = own;
        }
        // With returns inside branches or loops, lanes finish at different points. result_
        // collects each lane's colour, starting at zero, and alive_ starts at 1 for every lane.
        if (syn_.hasNestedReturn) {
            result_ = allocVar(4, true);
            for (int i = 0; i < 4; ++i) emitTo(Op::Copy, result_.s[i], constant(0));
            alive_ = allocStack(true);
            emitTo(Op::Copy, alive_, constant(1));
        }
        // The body starts with mask -1, meaning every lane, and without a scope, so its
        // declarations stay for the whole kernel.
        const bool ended = genList(syn_.body->children, -1, false);
        if (alive_ >= 0) {
            // Jumps that skip finished lanes may land here; every lane has its result by now.
            emitOutput(result_);
        } else if (!ended) {
            fail(syn_.body->pos, "the kernel must return a vec4 on every path");
        }
        finish();
    }

  private:
    [[noreturn]] void fail(Pos at, std::string message) {
        throw CodegenError{{at.line, at.column, std::move(message)}};
    }

    // ----- registers

    std::int32_t allocPermanent(bool uniform) {
        // Permanent registers are never released. The flag tells emit whether an instruction
        // reading this register may be hoisted.
        permUniform_.push_back(uniform ? 1 : 0);
        checkSlots();
        return permanent_++;
    }

    // stackTop_ falls back when a scope ends, so slots are reused, and the mutable flag is
    // rewritten on each reuse. stackMax_ records the high-water mark that sizes the final register
    // file.
    std::int32_t allocStack(bool isMutable) {
        const int k = stackTop_++;
        if (int(stackMutable_.size()) < stackTop_) stackMutable_.resize(stackTop_);
        stackMutable_[k] = isMutable ? 1 : 0;
        stackMax_ = std::max(stackMax_, stackTop_);
        checkSlots();
        return kStackBase + k;
    }

    Operand allocVar(int n, bool isMutable) {
        Operand o;
        o.n = n;
        for (int i = 0; i < n; ++i) o.s[i] = allocStack(isMutable);
        return o;
    }

    void checkSlots() {
        // The limit counts every permanent register plus the deepest stack use, the same total
        // that finish stores in slotCount.
        if (permanent_ + stackMax_ > kMaxSlots) fail(pos_, "the kernel needs too many registers");
    }

    // Only permanent registers marked uniform count; stack registers never do, and neither do the
    // coordinate registers made by destCoord.
    bool isUniform(std::int32_t s) const { return s < kStackBase && permUniform_[s]; }
    bool isMutable(std::int32_t s) const {
        return s >= kStackBase && stackMutable_[s - kStackBase];
    }

    // Constants are shared by bit pattern, so 0.0 and -0.0 get separate registers while repeated
    // uses of one value share a register. prog_.constants records each register with its value.
    std::int32_t constant(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        auto it = constants_.find(bits);
        if (it != constants_.end()) return it->second;
        const std::int32_t s = allocPermanent(true);
        prog_.constants.emplace_back(s, v);
        constants_[bits] = s;
        return s;
    }

    // ----- emission

    std::size_t emitBody(const Instr& in) {
        // Each instruction costs the product of the trip counts of its enclosing loops. An
        // instruction inside a 10-trip loop nested in a 5-trip loop adds 50. The length limit
        // counts prologue and body together.
        cost_ += multiplicity_;
        if (cost_ > kMaxOperationsPerPixel)
            fail(pos_, "the kernel does more than " + std::to_string(kMaxOperationsPerPixel) +
                           " operations per pixel");
        if (prog_.body.size() + prog_.prologue.size() >= kMaxInstructions)
            fail(pos_, "the kernel is too long");
        prog_.body.push_back(in);
        return prog_.body.size() - 1;
    }

    // A fresh register holding op(a, b, c); computed once per evaluation when the inputs allow.
    std::int32_t emit(Op op, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
        const int n = arity(op);
        // Unused operands are zeroed so that the hoisting key does not depend on them.
        if (n < 2) b = 0;
        if (n < 3) c = 0;
        bool uniform = isUniform(a) && (n < 2 || isUniform(b)) && (n < 3 || isUniform(c));
        // Work whose inputs are all uniform runs once in the prologue, and an identical (op, a, b,
        // c) returns the register already computed. Prologue instructions add nothing to cost_.
        if (uniform) {
            const auto key = std::make_tuple(op, a, b, c);
            auto it = hoisted_.find(key);
            if (it != hoisted_.end()) return it->second;
            const std::int32_t d = allocPermanent(true);
            if (prog_.body.size() + prog_.prologue.size() >= kMaxInstructions)
                fail(pos_, "the kernel is too long");
            prog_.prologue.push_back({op, d, a, b, c});
            hoisted_[key] = d;
            return d;
        }
        // Any other result gets a fresh, immutable stack register, which is why a result can be
        // shared by declarations without copying.
        const std::int32_t d = allocStack(false);
        emitBody({op, d, a, b, c});
        return d;
    }

    // Writes into a register chosen by the caller, always in the body, never hoisted.
    void emitTo(Op op, std::int32_t d, std::int32_t a, std::int32_t b = 0, std::int32_t c = 0) {
        emitBody({op, d, a, b, c});
    }

    // The operands are laid out with alpha in d and red, green and blue in a, b and c; finish
    // renumbers all four.
    void emitOutput(const Operand& v) { emitBody({Op::Output, v.s[3], v.s[0], v.s[1], v.s[2]}); }

    std::size_t emitJumpIfNone(std::int32_t mask) { return emitBody({Op::JumpIfNone, 0, mask}); }
    // Points the jump at the next instruction to be emitted, which is the end of the code that the
    // jump skips.
    void patch(std::size_t at) { prog_.body[at].d = std::int32_t(prog_.body.size()); }

    // Stores v into the registers of dst, under `mask` (-1: every lane).
    void write(const Operand& dst, const Operand& v, std::int32_t mask) {
        Operand src;
        src.n = dst.n;
        for (int i = 0; i < dst.n; ++i) src.s[i] = v[i];
        // A source that is also a destination of another component must be read first.
        for (int i = 0; i < dst.n; ++i) {
            for (int j = 0; j < dst.n; ++j) {
                if (i != j && src.s[i] == dst.s[j]) {
                    src.s[i] = emit(Op::Copy, src.s[i]);
                    break;
                }
            }
        }
        for (int i = 0; i < dst.n; ++i) {
            // Components already in place emit nothing. A masked copy leaves lanes outside the
            // mask unchanged.
            if (src.s[i] == dst.s[i]) continue;
            if (mask < 0) {
                emitTo(Op::Copy, dst.s[i], src.s[i]);
            } else {
                emitTo(Op::MaskedCopy, dst.s[i], mask, src.s[i]);
            }
        }
    }

    // ----- expressions

    Operand one(std::int32_t s) {
        Operand o;
        o.n = 1;
        o.s[0] = s;
        return o;
    }

    Operand map1(Op op, const Operand& a) {
        Operand r;
        r.n = a.n;
        for (int i = 0; i < a.n; ++i) r.s[i] = emit(op, a[i]);
        return r;
    }

    // Component-wise, a float operand repeating across the other's components.
    Operand map2(Op op, const Operand& a, const Operand& b) {
        Operand r;
        r.n = std::max(a.n, b.n);
        for (int i = 0; i < r.n; ++i) r.s[i] = emit(op, a[i], b[i]);
        return r;
    }

    Operand map3(Op op, const Operand& a, const Operand& b, const Operand& c) {
        Operand r;
        r.n = std::max({a.n, b.n, c.n});
        for (int i = 0; i < r.n; ++i) r.s[i] = emit(op, a[i], b[i], c[i]);
        return r;
    }

    std::int32_t dot(const Operand& a, const Operand& b) {
        // b is read through operator[], so a float b multiplies every component of a.
        std::int32_t acc = emit(Op::Mul, a[0], b[0]);
        for (int i = 1; i < a.n; ++i) acc = emit(Op::Add, acc, emit(Op::Mul, a[i], b[i]));
        return acc;
    }

    std::int32_t length(const Operand& a) {
        // A float's length is its absolute value, which avoids a multiply and a square root.
        if (a.n == 1) return emit(Op::Abs, a[0]);
        return emit(Op::Sqrt, dot(a, a));
    }

    std::int32_t destCoord(int i) {
        // The coordinate registers are made only when the kernel reads them, so destX stays
        // negative otherwise. They are permanent but not uniform, so work on them is never
        // hoisted.
        if (prog_.destX < 0) {
            prog_.destX = allocPermanent(false);
            prog_.destY = allocPermanent(false);
        }
        return i == 0 ? prog_.destX : prog_.destY;
    }

    Operand gen(const Expr& e) {
        switch (e.kind) {
            case Expr::Kind::Const:
                return one(constant(e.value));
            case Expr::Kind::Var:
                // A variable is read straight from its registers, with no copy.
                return varSlots_[e.var];
            case Expr::Kind::Unary: {
                Operand a = gen(*e.args[0]);
                return map1(e.op == '-' ? Op::Neg : Op::Not, a);
            }
            case Expr::Kind::Binary:
                return binary(e);
            case Expr::Kind::Select: {
                Operand c = gen(*e.args[0]);
                Operand a = gen(*e.args[1]);
                Operand b = gen(*e.args[2]);
                Operand r;
                r.n = a.n;
                // Only the condition's first component selects, for every component of the result.
                for (int i = 0; i < r.n; ++i) r.s[i] = emit(Op::Select, c[0], a[i], b[i]);
                return r;
            }
            case Expr::Kind::Construct: {
                Operand r;
                r.n = widthOf(e.type);
                // A single float argument fills every component, so vec3(x) uses one register
                // three times.
                if (e.args.size() == 1 && e.args[0]->type == Type::Float) {
                    Operand a = gen(*e.args[0]);
                    for (int i = 0; i < r.n; ++i) r.s[i] = a[0];
                    return r;
                }
                int k = 0;
                for (auto& arg : e.args) {
                    Operand a = gen(*arg);
                    // Otherwise the arguments' components are laid end to end, never past four.
                    for (int i = 0; i < a.n && k < 4; ++i) r.s[k++] = a.s[i];
                }
                return r;
            }
            case Expr::Kind::Swizzle: {
                Operand a = gen(*e.args[0]);
                Operand r;
                r.n = widthOf(e.type);
                // A swizzle only reorders register numbers and emits no instruction.
                for (int i = 0; i < r.n; ++i) r.s[i] = a.s[e.swizzle[i]];
                return r;
            }
            case Expr::Kind::Call:
                return call(e);
        }
        return {};
    }

    Operand binary(const Expr& e) {
        Operand a = gen(*e.args[0]);
        Operand b = gen(*e.args[1]);
        switch (e.op) {
            case '+':
                return map2(Op::Add, a, b);
            case '-':
                return map2(Op::Sub, a, b);
            case '*':
                return map2(Op::Mul, a, b);
            case '/':
                return map2(Op::Div, a, b);
            case '<':
                // Ordering comparisons look only at the first components.
                return one(emit(Op::Lt, a[0], b[0]));
            case '>':
                return one(emit(Op::Gt, a[0], b[0]));
            case 'l':
                return one(emit(Op::Le, a[0], b[0]));
            case 'g':
                return one(emit(Op::Ge, a[0], b[0]));
            case '&':
                return one(emit(Op::And, a[0], b[0]));
            case '|':
                return one(emit(Op::Or, a[0], b[0]));
            // 'e' and 'n' compare every component: equality ANDs the per-component results and
            // inequality ORs them. A vec2 equality emits Eq, Eq and And.
            case 'e':
            case 'n': {
                const bool eq = e.op == 'e';
                std::int32_t acc = emit(eq ? Op::Eq : Op::Ne, a[0], b[0]);
                for (int i = 1; i < a.n; ++i)
                    acc = emit(eq ? Op::And : Op::Or, acc, emit(eq ? Op::Eq : Op::Ne, a[i], b[i]));
                return one(acc);
            }
            default:
                return {};
        }
    }

    Operand call(const Expr& e) {
        std::vector<Operand> a;
        for (std::size_t i = 0; i < e.args.size(); ++i) {
            // A sampler argument leaves an empty placeholder, so that a[i] still matches argument
            // i.
            if (e.args[i]->type == Type::Sampler) {
                a.push_back({});
            } else {
                a.push_back(gen(*e.args[i]));
            }
        }
        auto samplerIndex = [&] { return syn_.variables[e.args[0]->var].samplerIndex; };
        switch (e.builtin) {
            case Builtin::DestCoord:
            // Both builtins give the destination coordinate registers.
            case Builtin::SamplerCoord: {
                Operand r;
                r.n = 2;
                r.s[0] = destCoord(0);
                r.s[1] = destCoord(1);
                return r;
            }
            case Builtin::SamplerTransform:
                // Gives back its second argument unchanged.
                return a[1];
            case Builtin::SamplerExtent: {
                const int idx = samplerIndex();
                // Four consecutive permanent registers are made once per sampler, and only the
                // first is recorded. Nothing is allocated between them, so first + i addresses
                // component i. They are uniform, so work that reads them is hoisted.
                if (prog_.samplerExtentSlots[idx] < 0) {
                    prog_.samplerExtentSlots[idx] = allocPermanent(true);
                    for (int i = 1; i < 4; ++i) allocPermanent(true);
                }
                Operand r;
                r.n = 4;
                for (int i = 0; i < 4; ++i) r.s[i] = prog_.samplerExtentSlots[idx] + i;
                return r;
            }
            case Builtin::Sample: {
                Operand r = allocVar(4, false);
                // One instruction fills four consecutive stack registers starting at d. Its c
                // field is the sampler index rather than a register, which finish leaves alone.
                emitBody({Op::Sample, r.s[0], a[1][0], a[1][1], samplerIndex()});
                return r;
            }
            case Builtin::Premultiply: {
                // Starting from a copy of the argument keeps its alpha register as the result's
                // alpha.
                Operand r = a[0];
                for (int i = 0; i < 3; ++i) r.s[i] = emit(Op::Mul, a[0][i], a[0][3]);
                return r;
            }
            case Builtin::Unpremultiply: {
                Operand r = a[0];
                const std::int32_t inv = emit(Op::Div, constant(1), a[0][3]);
                // Where alpha is not above zero, the colour components pass through unchanged, and
                // the division's result is discarded by the Select.
                const std::int32_t pos = emit(Op::Gt, a[0][3], constant(0));
                for (int i = 0; i < 3; ++i)
                    r.s[i] = emit(Op::Select, pos, emit(Op::Mul, a[0][i], inv), a[0][i]);
                return r;
            }
            case Builtin::Compare: {
                Operand r;
                r.n = a[0].n;
                for (int i = 0; i < r.n; ++i)
                    r.s[i] = emit(Op::Select, emit(Op::Lt, a[0][i], constant(0)), a[1][i], a[2][i]);
                return r;
            }
            case Builtin::Floor:
                return map1(Op::Floor, a[0]);
            case Builtin::Ceil:
                return map1(Op::Ceil, a[0]);
            case Builtin::Fract:
                return map1(Op::Fract, a[0]);
            case Builtin::Abs:
                return map1(Op::Abs, a[0]);
            case Builtin::Sqrt:
                return map1(Op::Sqrt, a[0]);
            case Builtin::Sin:
                return map1(Op::Sin, a[0]);
            case Builtin::Cos:
                return map1(Op::Cos, a[0]);
            case Builtin::Tan:
                return map1(Op::Tan, a[0]);
            case Builtin::Exp:
                return map1(Op::Exp, a[0]);
            case Builtin::Log:
                return map1(Op::Log, a[0]);
            case Builtin::Atan:
                // Called with one argument this is atan; with two it is the two-argument form.
                return a.size() == 1 ? map1(Op::Atan, a[0]) : map2(Op::Atan2, a[0], a[1]);
            case Builtin::Mod:
                return map2(Op::Mod, a[0], a[1]);
            case Builtin::Min:
                return map2(Op::Min, a[0], a[1]);
            case Builtin::Max:
                return map2(Op::Max, a[0], a[1]);
            case Builtin::Pow:
                return map2(Op::Pow, a[0], a[1]);
            case Builtin::Step:
                return map2(Op::Step, a[0], a[1]);
            case Builtin::Clamp:
                return map3(Op::Clamp, a[0], a[1], a[2]);
            case Builtin::Mix:
                return map3(Op::Mix, a[0], a[1], a[2]);
            case Builtin::Smoothstep:
                return map3(Op::Smoothstep, a[0], a[1], a[2]);
            case Builtin::Dot:
                return one(dot(a[0], a[1]));
            case Builtin::Length:
                return one(length(a[0]));
            case Builtin::Distance:
                return one(length(map2(Op::Sub, a[0], a[1])));
            case Builtin::Normalize: {
                if (a[0].n == 1) return one(emit(Op::Div, a[0][0], emit(Op::Abs, a[0][0])));
                // The length is computed once and divides each component.
                const std::int32_t len = length(a[0]);
                Operand r;
                r.n = a[0].n;
                for (int i = 0; i < r.n; ++i) r.s[i] = emit(Op::Div, a[0][i], len);
                return r;
            }
        }
        return {};
    }

    // ----- statements

    // Returns true when every lane has returned by the end of the list.
    bool genList(const std::vector<std::unique_ptr<Stmt>>& list, std::int32_t mask, bool scope) {
        // mark restores the stack when the list is a scope. Non-declaration statements give back
        // their temporaries at once, while declarations and unscoped lists keep theirs because
        // their variables remain visible.
        const int mark = stackTop_;
        std::vector<std::size_t> skips;
        std::int32_t m = mask;
        bool ended = false;
        for (const auto& s : list) {
            const int stmtMark = stackTop_;
            ended = genStmt(*s, m);
            if (s->kind != Stmt::Kind::Decl && s->kind != Stmt::Kind::List) stackTop_ = stmtMark;
            if (ended) break;
            // After a statement that can return, the lanes still running narrow to alive_. A jump
            // skips the rest of the list when none remain, and all such jumps land after the
            // list's last statement.
            if (s->containsReturn && alive_ >= 0) {
                // Lanes that returned take no further part in this list.
                m = mask < 0 ? alive_ : emit(Op::And, mask, alive_);
                skips.push_back(emitJumpIfNone(m));
            }
        }
        for (std::size_t at : skips) patch(at);
        if (scope) stackTop_ = mark;
        return ended;
    }

    bool genScoped(const Stmt& s, std::int32_t mask) {
        // A branch that is a single statement still gets its own scope, so its temporaries are
        // freed afterwards.
        if (s.kind == Stmt::Kind::Block) return genList(s.children, mask, true);
        const int mark = stackTop_;
        const bool ended = genStmt(s, mask);
        stackTop_ = mark;
        return ended;
    }

    bool genStmt(const Stmt& s, std::int32_t mask) {
        // Remembered so that errors raised while generating this statement point at it.
        pos_ = s.pos;
        switch (s.kind) {
            case Stmt::Kind::Block:
                return genList(s.children, mask, true);
            case Stmt::Kind::List:
                return genList(s.children, mask, false);
            case Stmt::Kind::Decl:
                genDecl(s);
                return false;
            case Stmt::Kind::Assign:
                genAssign(s, mask);
                return false;
            case Stmt::Kind::If:
                return genIf(s, mask);
            case Stmt::Kind::For:
                return genFor(s, mask);
            case Stmt::Kind::Return:
                return genReturn(s, mask);
        }
        return false;
    }

    void genDecl(const Stmt& s) {
        const Variable& var = syn_.variables[s.var];
        const int n = widthOf(var.type);
        // Without an initialiser a variable is zero. If it is never assigned, it can simply use
        // the shared zero constant.
        if (!s.expr) {
            Operand zero;
            zero.n = n;
            for (int i = 0; i < n; ++i) zero.s[i] = constant(0);
            if (!var.reassigned) {
                varSlots_[s.var] = zero;
            } else {
                varSlots_[s.var] = allocVar(n, true);
                write(varSlots_[s.var], zero, -1);
            }
            return;
        }
        Operand v = gen(*s.expr);
        // Sharing the initialiser's registers is only sound when neither side can change later:
        // the variable is never reassigned and no source component is mutable.
        bool alias = !var.reassigned;
        for (int i = 0; i < v.n && alias; ++i) alias = !isMutable(v.s[i]);
        if (alias) {
            varSlots_[s.var] = v;
            return;
        }
        // A new variable: its lanes outside the current mask are never read, so no mask here.
        varSlots_[s.var] = allocVar(n, true);
        write(varSlots_[s.var], v, -1);
    }

    void genAssign(const Stmt& s, std::int32_t mask) {
        const Operand& whole = varSlots_[s.var];
        Operand target = whole;
        // An assignment to components such as v.xz targets only those registers of the variable.
        if (!s.components.empty()) {
            target.n = int(s.components.size());
            for (int i = 0; i < target.n; ++i) target.s[i] = whole.s[s.components[i]];
        }
        Operand v = gen(*s.expr);
        // A compound assignment reads the current target and combines it with the value before the
        // masked write.
        switch (s.assignOp) {
            case '+':
                v = map2(Op::Add, target, v);
                break;
            case '-':
                v = map2(Op::Sub, target, v);
                break;
            case '*':
                v = map2(Op::Mul, target, v);
                break;
            case '/':
                v = map2(Op::Div, target, v);
                break;
            default:
                break;
        }
        write(target, v, mask);
    }

    bool genIf(const Stmt& s, std::int32_t mask) {
        std::int32_t cond = gen(*s.expr)[0];
        // The branches may assign the condition's variable; the mask must not follow it.
        if (isMutable(cond)) cond = emit(Op::Copy, cond);
        // The branch runs for lanes that are both active and true, and a jump skips it when no
        // lane is.
        const std::int32_t thenMask = mask < 0 ? cond : emit(Op::And, mask, cond);
        const std::size_t skipThen = emitJumpIfNone(thenMask);
        const bool thenEnded = genScoped(*s.then, thenMask);
        patch(skipThen);
        // Without an else, lanes that failed the condition carry on, so the statement never ends
        // the list.
        if (!s.otherwise) return false;
        pos_ = s.otherwise->pos;
        const std::int32_t notCond = emit(Op::Not, cond);
        const std::int32_t elseMask = mask < 0 ? notCond : emit(Op::And, mask, notCond);
        const std::size_t skipElse = emitJumpIfNone(elseMask);
        const bool elseEnded = genScoped(*s.otherwise, elseMask);
        patch(skipElse);
        // Both sides returning in all their lanes: whatever follows cannot run.
        if (thenEnded && elseEnded) {
            // After both branches have returned, every lane has its value in result_, so output
            // happens here.
            emitOutput(result_);
            return true;
        }
        return false;
    }

    bool genFor(const Stmt& s, std::int32_t mask) {
        // The loop variable lives in a mutable stack register, set to loopStart before the first
        // trip.
        const std::int32_t iSlot = allocStack(true);
        varSlots_[s.var] = one(iSlot);
        emitTo(Op::Copy, iSlot, constant(s.loopStart));
        // With zero trips only the initial value is written and no loop instructions are emitted.
        if (s.loopTrips == 0) return false;
        const int counter = loopDepth_++;
        prog_.loopCounterCount = std::max(prog_.loopCounterCount, loopDepth_);
        // LoopBegin carries the counter index and the trip count, both known at compile time.
        // Nested loops use deeper counters, and loopCounterCount sizes them for the evaluator.
        emitBody({Op::LoopBegin, 0, counter, s.loopTrips});
        const std::int32_t top = std::int32_t(prog_.body.size());
        const long long savedMultiplicity = multiplicity_;
        // Capping at one above the limit keeps the product from overflowing over many nested loops
        // while still tripping the cost check.
        multiplicity_ = std::min(multiplicity_ * s.loopTrips, kMaxOperationsPerPixel + 1);
        std::int32_t m = mask;
        std::size_t exit = SIZE_MAX;
        // When the body can return, each trip first narrows the mask to the lanes still running. A
        // jump leaves the loop, landing after LoopNext, once none remain.
        if (s.then->containsReturn && alive_ >= 0) {
            m = mask < 0 ? alive_ : emit(Op::And, mask, alive_);
            exit = emitJumpIfNone(m);
        }
        genScoped(*s.then, m);
        pos_ = s.pos;
        const std::int32_t next = emit(Op::Add, iSlot, constant(s.loopStep));
        emitTo(Op::Copy, iSlot, next);
        emitBody({Op::LoopNext, top, counter});
        if (exit != SIZE_MAX) patch(exit);
        multiplicity_ = savedMultiplicity;
        --loopDepth_;
        return false;
    }

    bool genReturn(const Stmt& s, std::int32_t mask) {
        Operand v = gen(*s.expr);
        // With mask -1 every lane is running, so the value is output directly.
        if (mask < 0) {
            // Every lane is still running here, so all of them return this value.
            emitOutput(v);
            return true;
        }
        // The returning lanes store their colour and leave alive_. For example, if alive is 1 and
        // the mask is 1 for a lane, that lane's alive becomes 0.
        write(result_, v, mask);
        const std::int32_t still = emit(Op::And, alive_, emit(Op::Not, mask));
        emitTo(Op::Copy, alive_, still);
        // Equal to alive_ only when the mask is the list's narrowed mask, meaning every running
        // lane returned here.
        if (mask == alive_) {
            emitOutput(result_);
            return true;
        }
        return false;
    }

    // ----- final layout: permanent registers first, then the stack

    void finish() {
        const std::int32_t base = permanent_;
        auto fix = [&](std::int32_t& s) {
            if (s >= kStackBase) s = base + (s - kStackBase);
        };
        for (auto* code : {&prog_.prologue, &prog_.body}) {
            for (Instr& in : *code) {
                switch (in.op) {
                    // Jumps and loop instructions hold instruction indices and counter numbers,
                    // not registers, so they are left unchanged.
                    case Op::Jump:
                    case Op::LoopBegin:
                    case Op::LoopNext:
                        break;
                    case Op::JumpIfNone:
                        fix(in.a);
                        break;
                    case Op::Output:
                        fix(in.a), fix(in.b), fix(in.c), fix(in.d);
                        break;
                    case Op::Sample:
                    case Op::MaskedCopy:
                        // Only d, a and b are registers here. Sample's c is a sampler index, and
                        // MaskedCopy holds its mask in a and its source in b.
                        fix(in.d), fix(in.a), fix(in.b);
                        break;
                    default: {
                        const int n = arity(in.op);
                        fix(in.d);
                        fix(in.a);
                        if (n >= 2) fix(in.b);
                        if (n >= 3) fix(in.c);
                    }
                }
            }
        }
        // The final register file is every permanent register followed by the deepest stack.
        prog_.slotCount = permanent_ + stackMax_;
    }

    const KernelSyntax& syn_;
    Program& prog_;
    // The number of permanent registers so far, which is also the next one to hand out.
    int permanent_ = 0;
    std::vector<std::uint8_t> permUniform_;
    int stackTop_ = 0, stackMax_ = 0;
    std::vector<std::uint8_t> stackMutable_;
    std::map<std::uint32_t, std::int32_t> constants_;
    std::map<std::tuple<Op, std::int32_t, std::int32_t, std::int32_t>, std::int32_t> hoisted_;
    std::vector<Operand> varSlots_;
    // multiplicity_ is the cost of one instruction at the current loop depth, and cost_ is the
    // running total compared with kMaxOperationsPerPixel.
    long long multiplicity_ = 1, cost_ = 0;
    int loopDepth_ = 0;
    // Stays -1 unless the kernel returns from inside a branch or loop.
    std::int32_t alive_ = -1;
    Operand result_;
    Pos pos_;
};

}  // namespace

std::optional<Diagnostic> generateProgram(const KernelSyntax& syntax, Program& out) {
    try {
        Codegen(syntax, out).run();
    } catch (const CodegenError& e) {
        return e.diagnostic;
    } catch (const std::bad_alloc&) {
        return Diagnostic{1, 1, "out of memory while compiling the kernel"};
    }
    return std::nullopt;
}

std::variant<Program, Diagnostic> compileProgram(std::string_view source) {
    KernelSyntax syntax;
    // Parsing must succeed before code is generated; either step's diagnostic is returned as is.
    if (auto error = parseKernel(source, syntax)) return *error;
    Program program;
    if (auto error = generateProgram(syntax, program)) return *error;
    return program;
}

}  // namespace imaging::kernel
