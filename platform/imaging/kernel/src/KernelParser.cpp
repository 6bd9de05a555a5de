// Lexer and recursive-descent parser for kernel text. Every error is reported as a value with its
// line and column; depth and size limits keep hostile text from exhausting the stack or memory.
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "KernelSyntax.h"

namespace imaging::kernel {

// Spelling of each type in diagnostics. A value outside the enumerators falls through to "?".
const char* typeName(Type t) {
    switch (t) {
        case Type::Void:
            return "void";
        case Type::Bool:
            return "bool";
        case Type::Float:
            return "float";
        case Type::Vec2:
            return "vec2";
        case Type::Vec3:
            return "vec3";
        case Type::Vec4:
            return "vec4";
        case Type::Sampler:
            return "sampler";
    }
    return "?";
}

namespace {

// withArgs rejects any node whose depth, one more than its deepest argument's, exceeds this.
constexpr int kMaxExprDepth = 200;

// Every operator or bracket, one or two characters long, is Punct. Keywords are lexed as Ident and
// told apart by their text.
enum class Tok : std::uint8_t { End, Ident, Number, Punct };

// text points into the source given to the lexer, so that source must outlive the tokens. number
// is set only for Number tokens.
struct Token {
    Tok kind = Tok::End;
    std::string_view text;
    float number = 0;
    Pos pos;
};

// Thrown from any depth of the parse, and turned back into a returned Diagnostic by parseKernel.
struct ParseError {
    Diagnostic diagnostic;
};

// Built once, on first use. These names can't be declared as variables, and a statement that
// starts with one gets its own error.
const std::map<std::string_view, Builtin>& builtinNames() {
    static const std::map<std::string_view, Builtin> kNames = {
        {"destCoord", Builtin::DestCoord},
        {"sample", Builtin::Sample},
        {"samplerCoord", Builtin::SamplerCoord},
        {"samplerTransform", Builtin::SamplerTransform},
        {"samplerExtent", Builtin::SamplerExtent},
        {"premultiply", Builtin::Premultiply},
        {"unpremultiply", Builtin::Unpremultiply},
        {"compare", Builtin::Compare},
        {"floor", Builtin::Floor},
        {"ceil", Builtin::Ceil},
        {"fract", Builtin::Fract},
        {"mod", Builtin::Mod},
        {"min", Builtin::Min},
        {"max", Builtin::Max},
        {"clamp", Builtin::Clamp},
        {"mix", Builtin::Mix},
        {"step", Builtin::Step},
        {"smoothstep", Builtin::Smoothstep},
        {"abs", Builtin::Abs},
        {"sqrt", Builtin::Sqrt},
        {"sin", Builtin::Sin},
        {"cos", Builtin::Cos},
        {"tan", Builtin::Tan},
        {"atan", Builtin::Atan},
        {"pow", Builtin::Pow},
        {"exp", Builtin::Exp},
        {"log", Builtin::Log},
        {"dot", Builtin::Dot},
        {"length", Builtin::Length},
        {"distance", Builtin::Distance},
        {"normalize", Builtin::Normalize},
    };
    return kNames;
}

// Only declarable types are recognised; void has no keyword, so nothing can be declared void.
std::optional<Type> typeKeyword(std::string_view s) {
    if (s == "float") return Type::Float;
    if (s == "bool") return Type::Bool;
    if (s == "vec2") return Type::Vec2;
    if (s == "vec3") return Type::Vec3;
    if (s == "vec4") return Type::Vec4;
    if (s == "sampler") return Type::Sampler;
    return std::nullopt;
}

// Reserved words can't name the kernel or a variable. true and false are reserved here, yet
// parsePrimary reads them as values.
bool isKeyword(std::string_view s) {
    return typeKeyword(s) || s == "kernel" || s == "if" || s == "else" || s == "for" ||
           s == "return" || s == "true" || s == "false" || s == "const";
}

// Produces one token per next() call from a string view. It tracks line and column for every
// diagnostic and throws lexical errors as ParseError.
class Lexer {
  public:
    explicit Lexer(std::string_view src) : src_(src) {}

    // At the end of the text the token is End, at the position just past the last character, and
    // later calls keep returning End.
    Token next() {
        skipSpaceAndComments();
        Token t;
        t.pos = pos_;
        if (i_ >= src_.size()) return t;
        const char c = src_[i_];
        const std::size_t start = i_;
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            while (i_ < src_.size() &&
                   (std::isalnum(static_cast<unsigned char>(src_[i_])) || src_[i_] == '_'))
                advance();
            t.kind = Tok::Ident;
            t.text = src_.substr(start, i_ - start);
            return t;
        }
        // A '.' starts a number only when a digit follows, so v.x lexes as punctuation and .5 as a
        // number.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i_ + 1 < src_.size() &&
             std::isdigit(static_cast<unsigned char>(src_[i_ + 1])))) {
            return number(t);
        }
        // Two-character operators are tried first so "<=" isn't split into '<' and '='. Near the
        // end, substr yields fewer than two characters and simply fails to match.
        static constexpr std::string_view kTwo[] = {
            "+=", "-=", "*=", "/=", "==", "!=", "<=", ">=", "&&", "||", "++", "--"};
        for (std::string_view two : kTwo) {
            if (src_.substr(i_, 2) == two) {
                advance();
                advance();
                t.kind = Tok::Punct;
                t.text = two;
                return t;
            }
        }
        static constexpr std::string_view kOne = "+-*/<>=!(){},;.?:";
        if (kOne.find(c) != std::string_view::npos) {
            advance();
            t.kind = Tok::Punct;
            t.text = src_.substr(start, 1);
            return t;
        }
        // Non-printable bytes are reported by their numeric value so the message stays printable.
        std::string shown = std::isprint(static_cast<unsigned char>(c))
                                ? std::string("'") + c + "'"
                                : "byte " + std::to_string(static_cast<unsigned char>(c));
        throw ParseError{{t.pos.line, t.pos.column, "unexpected character " + shown}};
    }

  private:
    // Every character is consumed here, so line and column stay in step with i_; only '\n' starts
    // a new line.
    void advance() {
        if (src_[i_] == '\n') {
            ++pos_.line;
            pos_.column = 1;
        } else {
            ++pos_.column;
        }
        ++i_;
    }

    void skipSpaceAndComments() {
        while (i_ < src_.size()) {
            const char c = src_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                advance();
            } else if (src_.substr(i_, 2) == "//") {
                while (i_ < src_.size() && src_[i_] != '\n') advance();
            } else if (src_.substr(i_, 2) == "/*") {
                // An unclosed comment is reported where it opens, since its end is the end of the
                // text.
                const Pos open = pos_;
                advance();
                advance();
                while (i_ < src_.size() && src_.substr(i_, 2) != "*/") advance();
                if (i_ >= src_.size())
                    throw ParseError{{open.line, open.column, "comment is not closed"}};
                advance();
                advance();
            } else {
                break;
            }
        }
    }

    // Accepts digits, an optional fraction and an optional exponent: ".5" and "2e-3" are numbers,
    // while "1e" and "1e+" are malformed.
    Token number(Token t) {
        const std::size_t start = i_;
        auto digits = [&] {
            while (i_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[i_])))
                advance();
        };
        digits();
        if (i_ < src_.size() && src_[i_] == '.') {
            advance();
            digits();
        }
        if (i_ < src_.size() && (src_[i_] == 'e' || src_[i_] == 'E')) {
            advance();
            if (i_ < src_.size() && (src_[i_] == '+' || src_[i_] == '-')) advance();
            if (i_ >= src_.size() || !std::isdigit(static_cast<unsigned char>(src_[i_])))
                throw ParseError{{t.pos.line, t.pos.column, "malformed number"}};
            digits();
        }
        t.kind = Tok::Number;
        t.text = src_.substr(start, i_ - start);
        double value = 0;
        // Parsed as double so values beyond float range are caught before narrowing, and the
        // negated <= also rejects NaN. "1e39" fails here, while very small values pass and may
        // round to zero as a float.
        auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), value);
        if (ec != std::errc() || end != t.text.data() + t.text.size() ||
            !(std::fabs(value) <= 3.4028234e38))
            throw ParseError{
                {t.pos.line, t.pos.column, "number out of range: " + std::string(t.text)}};
        t.number = static_cast<float>(value);
        // A letter right after a number is an error, not a new token, so "1.0f" and "2x" are
        // rejected at the letter's position.
        if (i_ < src_.size() &&
            (std::isalpha(static_cast<unsigned char>(src_[i_])) || src_[i_] == '_'))
            throw ParseError{{pos_.line, pos_.column, "unexpected letter after a number"}};
        return t;
    }

    std::string_view src_;
    std::size_t i_ = 0;
    Pos pos_;
};

using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

// Recursive-descent parser with one token of lookahead in tok_ and ahead_. It type-checks as it
// goes and writes the kernel's name, variables, parameter counts and statement tree into the
// KernelSyntax it was given.
class Parser {
  public:
    // Two tokens are read here, so a lexical error in either is thrown from the constructor, which
    // parseKernel calls inside its try.
    Parser(std::string_view src, KernelSyntax& out) : lexer_(src), out_(out) {
        tok_ = lexer_.next();
        ahead_ = lexer_.next();
    }

    // Grammar: kernel vec4 name(type name, ...) { statements }. The scope opened here is also the
    // body's top scope, because parseBlock(true) opens none, so a top-level local can't reuse a
    // parameter's name.
    void parseKernel() {
        if (!isIdent("kernel")) fail(tok_.pos, "a kernel must start with 'kernel vec4 name(...)'");
        take();
        if (!isIdent("vec4")) fail(tok_.pos, "a kernel must return vec4");
        take();
        if (tok_.kind != Tok::Ident || isKeyword(tok_.text))
            fail(tok_.pos, "expected the kernel's name");
        out_.name = std::string(take().text);
        expect("(", "after the kernel's name");
        scopes_.emplace_back();
        if (!isPunct(")")) {
            for (;;) {
                const Pos at = tok_.pos;
                std::optional<Type> type =
                    tok_.kind == Tok::Ident ? typeKeyword(tok_.text) : std::nullopt;
                // bool is refused explicitly; every other type typeKeyword returns is accepted
                // here.
                if (!type || *type == Type::Bool)
                    fail(at, "a parameter must be sampler, float, vec2, vec3 or vec4");
                take();
                const int v = declare(*type);
                Variable& var = out_.variables[v];
                // paramIndex counts all parameters and samplerIndex only samplers: for (float a,
                // sampler s, sampler t), t gets paramIndex 2 and samplerIndex 1.
                var.paramIndex = out_.paramCount++;
                if (*type == Type::Sampler) var.samplerIndex = samplers_++;
                // Checked after counting, so the 65th parameter is the first one rejected.
                if (out_.paramCount > 64) fail(at, "too many parameters");
                if (!isPunct(",")) break;
                take();
            }
        }
        expect(")", "after the parameters");
        if (!isPunct("{")) fail(tok_.pos, "expected '{' to start the kernel's body");
        out_.body = parseBlock(true);
        if (tok_.kind != Tok::End) fail(tok_.pos, "unexpected text after the kernel's body");
        // bodyEnd_ holds the closing brace of the last block parsed, which is the body's own, so
        // this error points at the end of the kernel.
        if (!out_.body->alwaysReturns)
            fail(bodyEnd_, "the kernel must return a vec4 on every path");
    }

  private:
    // Every error leaves the parser through this throw and nothing is recovered, so only the first
    // error is reported.
    [[noreturn]] void fail(Pos at, std::string message) {
        throw ParseError{{at.line, at.column, std::move(message)}};
    }

    bool isPunct(std::string_view p) const { return tok_.kind == Tok::Punct && tok_.text == p; }
    bool isIdent(std::string_view p) const { return tok_.kind == Tok::Ident && tok_.text == p; }

    // Returns the current token and shifts the lookahead by one, reading one new token from the
    // lexer.
    Token take() {
        Token t = tok_;
        tok_ = ahead_;
        ahead_ = lexer_.next();
        return t;
    }

    void expect(std::string_view p, const char* where) {
        if (!isPunct(p)) fail(tok_.pos, "expected '" + std::string(p) + "' " + where + describe());
        take();
    }

    // Long tokens are cut to 32 characters so a huge identifier can't bloat the message.
    std::string describe() const {
        if (tok_.kind == Tok::End) return ", found the end of the text";
        return ", found '" + std::string(tok_.text.substr(0, 32)) + "'";
    }

    // Counts recursion through blocks, statements, expressions and unary operators. The destructor
    // undoes the count during exception unwinding too, and going past kMaxNesting stops the parse
    // before the stack grows further.
    struct Nest {
        Parser& p;
        Nest(Parser& parser, Pos at) : p(parser) {
            if (++p.nesting_ > kMaxNesting) p.fail(at, "nesting is too deep");
        }
        ~Nest() { --p.nesting_; }
    };

    // ----- names

    int declare(Type type) {
        if (tok_.kind != Tok::Ident) fail(tok_.pos, "expected a name" + describe());
        return declareName(take(), type);
    }

    // Only the innermost scope is checked for duplicates, so an inner block may shadow an outer
    // name. A variable's id is its index in out_.variables, which never shrinks, so ids stay valid
    // after their scope closes.
    int declareName(const Token& nameTok, Type type) {
        const std::string_view name = nameTok.text;
        if (isKeyword(name)) fail(nameTok.pos, "'" + std::string(name) + "' is a reserved word");
        if (builtinNames().count(name))
            fail(nameTok.pos, "'" + std::string(name) + "' is a built-in function");
        if (scopes_.back().count(std::string(name)))
            fail(nameTok.pos, "'" + std::string(name) + "' is already declared here");
        out_.variables.push_back({std::string(name), type});
        if (out_.variables.size() > 4096) fail(nameTok.pos, "too many variables");
        const int v = int(out_.variables.size()) - 1;
        scopes_.back()[out_.variables[v].name] = v;
        return v;
    }

    // Searches from the innermost scope outward so the nearest declaration wins; -1 means not
    // declared.
    int lookup(std::string_view name) const {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
            auto found = it->find(std::string(name));
            if (found != it->end()) return found->second;
        }
        return -1;
    }

    // ----- statements

    StmtPtr parseBlock(bool functionBody) {
        // The caller has checked that the current token is '{'. A nested block opens its own
        // scope, while the function body shares the parameter scope.
        Nest nest(*this, tok_.pos);
        auto block = std::make_unique<Stmt>();
        block->kind = Stmt::Kind::Block;
        block->pos = take().pos;  // '{'
        if (!functionBody) scopes_.emplace_back();
        while (!isPunct("}")) {
            if (tok_.kind == Tok::End)
                fail(tok_.pos, "expected '}' to close the block" + describe());
            StmtPtr s = parseStatement();
            // Once any statement always returns, so does the block; later statements are still
            // parsed and checked.
            block->containsReturn |= s->containsReturn;
            if (s->alwaysReturns) block->alwaysReturns = true;
            // hasNestedReturn is set for any return that isn't a direct statement of the kernel
            // body: one in a nested block, or one inside an if or for even at top level.
            if (s->containsReturn && !functionBody) out_.hasNestedReturn = true;
            if (s->kind == Stmt::Kind::If || s->kind == Stmt::Kind::For) {
                if (s->containsReturn) out_.hasNestedReturn = true;
            }
            block->children.push_back(std::move(s));
        }
        // Position of the closing brace, kept for parseKernel's missing-return error.
        bodyEnd_ = take().pos;
        if (!functionBody) scopes_.pop_back();
        return block;
    }

    // Dispatches on the first token: a block, an empty statement, if, for or return, a
    // declaration, and otherwise an assignment or increment.
    StmtPtr parseStatement() {
        Nest nest(*this, tok_.pos);
        const Pos at = tok_.pos;
        if (isPunct("{")) return parseBlock(false);
        // A bare ';' becomes an empty List.
        if (isPunct(";")) {
            take();
            auto s = std::make_unique<Stmt>();
            s->kind = Stmt::Kind::List;
            s->pos = at;
            return s;
        }
        if (isIdent("if")) return parseIf();
        if (isIdent("for")) return parseFor();
        if (isIdent("return")) {
            take();
            auto s = std::make_unique<Stmt>();
            s->kind = Stmt::Kind::Return;
            s->pos = at;
            s->expr = parseExpr();
            if (s->expr->type != Type::Vec4)
                fail(s->expr->pos,
                     std::string("the kernel must return vec4, not ") + typeName(s->expr->type));
            expect(";", "after the returned value");
            s->containsReturn = s->alwaysReturns = true;
            return s;
        }
        // A leading const is consumed and otherwise ignored; what follows is parsed as if it were
        // absent.
        if (isIdent("const")) take();
        if (tok_.kind == Tok::Ident) {
            if (std::optional<Type> type = typeKeyword(tok_.text)) {
                // sampler is a type keyword, but only parameters may have that type.
                if (*type == Type::Sampler) fail(at, "a sampler can only be a kernel parameter");
                take();
                StmtPtr s = parseDeclarations(*type, at);
                expect(";", "after the declaration");
                return s;
            }
        }
        StmtPtr s = parseSimple();
        expect(";", "after the statement");
        return s;
    }

    // "float a = 1.0, b;" gives a List of two Decl statements; a single declaration is returned on
    // its own, without the List.
    StmtPtr parseDeclarations(Type type, Pos at) {
        auto list = std::make_unique<Stmt>();
        list->kind = Stmt::Kind::List;
        list->pos = at;
        for (;;) {
            auto s = std::make_unique<Stmt>();
            s->kind = Stmt::Kind::Decl;
            s->pos = tok_.pos;
            if (tok_.kind != Tok::Ident) fail(tok_.pos, "expected a name" + describe());
            const Token nameTok = take();
            ExprPtr init;
            // The name becomes visible after its initialiser, so `float x = x;` reads an outer x.
            if (isPunct("=")) {
                take();
                init = parseExpr();
                // The initialiser must have exactly the declared type; there is no implicit
                // conversion.
                checkAssignable(type, *init, init->pos);
            }
            s->var = declareName(nameTok, type);
            s->expr = std::move(init);
            list->children.push_back(std::move(s));
            if (!isPunct(",")) break;
            take();
        }
        if (list->children.size() == 1) return std::move(list->children.front());
        return list;
    }

    // Assignment or increment, as a statement or a loop step.
    StmtPtr parseSimple() {
        // Accepts ++x, --x, x++ and x--, and x or x.sw followed by =, +=, -=, *= or /=. A call on
        // its own is refused because it would have no effect.
        const Pos at = tok_.pos;
        char incdec = 0;
        if (isPunct("++") || isPunct("--")) incdec = take().text[0];
        if (tok_.kind != Tok::Ident || typeKeyword(tok_.text) || isKeyword(tok_.text))
            fail(tok_.pos, "expected a statement" + describe());
        const Token nameTok = take();
        const int v = lookup(nameTok.text);
        if (v < 0) {
            if (builtinNames().count(nameTok.text))
                fail(at, "a call on its own has no effect; assign its result");
            fail(nameTok.pos, "unknown name '" + std::string(nameTok.text) + "'");
        }
        Variable& var = out_.variables[v];
        if (var.type == Type::Sampler) fail(nameTok.pos, "a sampler cannot be assigned");
        // activeLoopVars_ holds the enclosing loops' variables while their bodies parse. A loop's
        // step is parsed before its variable is pushed, so the step itself may change it.
        for (int loopVar : activeLoopVars_)
            if (loopVar == v)
                fail(nameTok.pos,
                     "the loop variable '" + var.name + "' cannot be changed in the loop");
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::Assign;
        s->pos = at;
        s->var = v;
        Type targetType = var.type;
        // Components are taken only without a prefix ++ or --. Selecting them changes the target
        // type, e.g. v.xy on a vec4 is a vec2 target.
        if (!incdec && isPunct(".")) {
            take();
            if (tok_.kind != Tok::Ident) fail(tok_.pos, "expected components after '.'");
            const Token sw = take();
            std::array<std::int8_t, 4> comps{};
            const int n = parseSwizzle(sw, var.type, comps);
            // v.xx = ... is refused because one component would receive two values.
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < i; ++j)
                    if (comps[i] == comps[j])
                        fail(sw.pos, "a component cannot be assigned twice in one assignment");
            s->components.assign(comps.begin(), comps.begin() + n);
            targetType = floatType(n);
        }
        if (!incdec && (isPunct("++") || isPunct("--"))) incdec = take().text[0];
        // Any assignment, including one to components or by ++, marks the whole variable as
        // reassigned.
        var.reassigned = true;
        // ++ and -- are stored like += 1 and -= 1: the operator's character plus a constant 1.
        if (incdec) {
            if (targetType != Type::Float) fail(at, "++ and -- apply to float variables");
            s->assignOp = incdec;
            s->expr = constant(1.0f, at);
            return s;
        }
        if (!(isPunct("=") || isPunct("+=") || isPunct("-=") || isPunct("*=") || isPunct("/=")))
            fail(tok_.pos, "expected an assignment" + describe());
        const Token op = take();
        // assignOp is '=' or the arithmetic character of a compound operator, e.g. '*' for *=.
        s->assignOp = op.text[0];
        s->expr = parseExpr();
        if (s->assignOp == '=') {
            checkAssignable(targetType, *s->expr, s->expr->pos);
        } else {
            if (targetType == Type::Bool) fail(op.pos, "arithmetic on a bool");
            if (!(s->expr->type == targetType || s->expr->type == Type::Float))
                fail(s->expr->pos, std::string("cannot combine ") + typeName(targetType) +
                                       " with " + typeName(s->expr->type));
        }
        return s;
    }

    void checkAssignable(Type target, const Expr& value, Pos at) {
        if (value.type != target)
            fail(at,
                 std::string("cannot assign ") + typeName(value.type) + " to " + typeName(target));
    }

    // An if without else never counts as always returning, since its condition may be false.
    StmtPtr parseIf() {
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::If;
        s->pos = take().pos;
        expect("(", "after 'if'");
        s->expr = parseExpr();
        if (s->expr->type != Type::Bool) fail(s->expr->pos, "the condition must be a bool");
        expect(")", "after the condition");
        s->then = scopedStatement();
        if (isIdent("else")) {
            take();
            s->otherwise = scopedStatement();
        }
        s->containsReturn =
            s->then->containsReturn || (s->otherwise && s->otherwise->containsReturn);
        s->alwaysReturns = s->then->alwaysReturns && s->otherwise && s->otherwise->alwaysReturns;
        return s;
    }

    // A statement that is a scope of its own even without braces.
    StmtPtr scopedStatement() {
        scopes_.emplace_back();
        StmtPtr s = parseStatement();
        scopes_.pop_back();
        return s;
    }

    // Only a Float constant qualifies: a literal or one the parser folded, such as -2.0 or 2.0 *
    // 3.0. A variable or call fails even if its value never changes.
    float constantValue(const Expr& e, const char* what) {
        if (e.kind == Expr::Kind::Const && e.type == Type::Float) return e.value;
        fail(e.pos, std::string(what) + " must be a constant number");
    }

    // Accepts only for (float i = c; i OP c; step) with a constant start, bound and step, so the
    // trip count is known while parsing. The scope opened here holds the loop variable for the
    // condition, step and body, and closes after the body.
    StmtPtr parseFor() {
        auto s = std::make_unique<Stmt>();
        s->kind = Stmt::Kind::For;
        s->pos = take().pos;
        expect("(", "after 'for'");
        scopes_.emplace_back();
        if (!isIdent("float"))
            fail(tok_.pos,
                 "a loop must declare its variable: for (float i = start; i < end; i += step)");
        take();
        s->var = declare(Type::Float);
        expect("=", "after the loop variable");
        ExprPtr start = parseExpr();
        s->loopStart = constantValue(*start, "the loop's start");
        expect(";", "after the loop's start");
        // condition: var OP constant
        const Pos condAt = tok_.pos;
        // The left side must resolve to the loop variable itself: i < 10.0 is accepted, 10.0 > i
        // is not.
        if (tok_.kind != Tok::Ident || lookup(tok_.text) != s->var)
            fail(condAt, "the loop condition must compare the loop variable with a constant");
        take();
        if (!(isPunct("<") || isPunct("<=") || isPunct(">") || isPunct(">=") || isPunct("!=")))
            fail(tok_.pos, "expected <, <=, >, >= or != in the loop condition");
        const std::string_view cmp = take().text;
        ExprPtr endExpr = parseExpr();
        const float end = constantValue(*endExpr, "the loop's bound");
        expect(";", "after the loop condition");
        // step
        const Pos stepAt = tok_.pos;
        StmtPtr step = parseSimple();
        if (step->var != s->var || !step->components.empty())
            fail(stepAt, "the loop step must change the loop variable");
        // delta is the signed step: i -= 2.0 gives -2, i = i - 0.5 gives -0.5, and i++ counts as
        // += 1. Steps by * or /, and i = c + i, are refused.
        float delta = 0;
        switch (step->assignOp) {
            case '+':
                delta = constantValue(*step->expr, "the loop's step");
                break;
            case '-':
                delta = -constantValue(*step->expr, "the loop's step");
                break;
            case '=': {
                const Expr& e = *step->expr;
                if (e.kind == Expr::Kind::Binary && (e.op == '+' || e.op == '-') &&
                    e.args[0]->kind == Expr::Kind::Var && e.args[0]->var == s->var) {
                    delta = constantValue(*e.args[1], "the loop's step");
                    if (e.op == '-') delta = -delta;
                    break;
                }
                fail(stepAt, "the loop step must be i++, i--, i += c, i -= c or i = i + c");
            }
            default:
                fail(stepAt, "the loop step must be i++, i--, i += c, i -= c or i = i + c");
        }
        expect(")", "after the loop step");
        // Trip count, with the same float arithmetic as the run time.
        int trips = 0;
        // for (float i = 0.0; i < 1.0; i += 0.25) stops at 1.0 after 4 trips. A zero step, or a !=
        // bound that the steps skip over, never stops on its own and hits kMaxLoopIterations.
        for (float v = s->loopStart;; v += delta) {
            bool go = cmp == "<"    ? v < end
                      : cmp == "<=" ? v <= end
                      : cmp == ">"  ? v > end
                      : cmp == ">=" ? v >= end
                                    : v != end;
            if (!go) break;
            if (++trips > kMaxLoopIterations)
                fail(s->pos,
                     "the loop runs more than " + std::to_string(kMaxLoopIterations) + " times");
        }
        s->loopStep = delta;
        s->loopTrips = trips;
        // While the body parses, assignments to the loop variable are refused.
        activeLoopVars_.push_back(s->var);
        s->then = scopedStatement();
        activeLoopVars_.pop_back();
        scopes_.pop_back();
        s->containsReturn = s->then->containsReturn;
        // The body may run zero times, so a loop never guarantees a return.
        return s;
    }

    // ----- expressions

    ExprPtr make(Expr::Kind kind, Type type, Pos at) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->type = type;
        e->pos = at;
        return e;
    }

    // Bool constants use 1 and 0, the same values the evaluator's comparisons produce.
    ExprPtr constant(float v, Pos at, Type type = Type::Float) {
        ExprPtr e = make(Expr::Kind::Const, type, at);
        e->value = v;
        return e;
    }

    // The check runs on each node as it is built, so a tree that is too deep is refused before it
    // grows further.
    ExprPtr withArgs(ExprPtr e, std::vector<ExprPtr> args) {
        int depth = 0;
        for (auto& a : args) depth = std::max(depth, a->depth);
        e->depth = depth + 1;
        if (e->depth > kMaxExprDepth) fail(e->pos, "expression is too deeply nested");
        e->args = std::move(args);
        return e;
    }

    // ?: has the lowest precedence and groups to the right, because both branches are parsed by
    // parseExpr: a ? b : c ? d : e is a ? b : (c ? d : e). The Select node's arguments are the
    // condition, the true value, then the false value.
    ExprPtr parseExpr() {
        Nest nest(*this, tok_.pos);
        ExprPtr cond = parseBinary(0);
        if (!isPunct("?")) return cond;
        const Pos at = take().pos;
        if (cond->type != Type::Bool) fail(cond->pos, "the condition of ?: must be a bool");
        ExprPtr a = parseExpr();
        expect(":", "in ?:");
        ExprPtr b = parseExpr();
        if (a->type != b->type || a->type == Type::Sampler)
            fail(at, std::string("the two sides of ?: differ: ") + typeName(a->type) + " and " +
                         typeName(b->type));
        const Type t = a->type;
        std::vector<ExprPtr> args;
        args.push_back(std::move(cond));
        args.push_back(std::move(a));
        args.push_back(std::move(b));
        return withArgs(make(Expr::Kind::Select, t, at), std::move(args));
    }

    // Higher numbers bind tighter. -1 for anything else ends the binary loop, since minPrec is
    // never below 0.
    static int precedence(const Token& t) {
        if (t.kind != Tok::Punct) return -1;
        const std::string_view s = t.text;
        if (s == "||") return 0;
        if (s == "&&") return 1;
        if (s == "==" || s == "!=") return 2;
        if (s == "<" || s == ">" || s == "<=" || s == ">=") return 3;
        if (s == "+" || s == "-") return 4;
        if (s == "*" || s == "/") return 5;
        return -1;
    }

    // Precedence climbing: the right operand is parsed at prec + 1, so operators of equal
    // precedence group to the left. For a - b - c, the inner call parses b and stops at the second
    // '-', giving (a - b) - c.
    ExprPtr parseBinary(int minPrec) {
        ExprPtr lhs = parseUnary();
        for (;;) {
            const int prec = precedence(tok_);
            if (prec < minPrec) return lhs;
            const Token op = take();
            ExprPtr rhs = parseBinary(prec + 1);
            lhs = binary(op, std::move(lhs), std::move(rhs));
        }
    }

    // Type-checks one binary operator and encodes it as one character: '&' and '|' for && and ||,
    // 'e' and 'n' for == and !=, 'l' and 'g' for <= and >=. The rest keep their own first
    // character.
    ExprPtr binary(const Token& opTok, ExprPtr a, ExprPtr b) {
        const std::string_view s = opTok.text;
        const Pos at = opTok.pos;
        char op = s[0];
        Type result = Type::Void;
        auto mismatch = [&] {
            fail(at, "cannot apply '" + std::string(s) + "' to " + typeName(a->type) + " and " +
                         typeName(b->type));
        };
        if (s == "&&" || s == "||") {
            if (a->type != Type::Bool || b->type != Type::Bool) mismatch();
            op = s == "&&" ? '&' : '|';
            result = Type::Bool;
        } else if (s == "==" || s == "!=") {
            // Equality takes two values of the same type, vectors included but not samplers, and
            // gives a bool.
            if (a->type != b->type || a->type == Type::Sampler) mismatch();
            op = s == "==" ? 'e' : 'n';
            result = Type::Bool;
        } else if (s == "<" || s == ">" || s == "<=" || s == ">=") {
            if (a->type != Type::Float || b->type != Type::Float) mismatch();
            if (s == "<=") op = 'l';
            if (s == ">=") op = 'g';
            result = Type::Bool;
        } else {
            if (!isGenType(a->type) || !isGenType(b->type)) mismatch();
            // Arithmetic needs equal types or a float on one side: vec3 * float and float * vec3
            // are vec3, while vec2 + vec3 is refused.
            if (a->type == b->type || b->type == Type::Float) {
                result = a->type;
            } else if (a->type == Type::Float) {
                result = b->type;
            } else {
                mismatch();
            }
        }
        // Only float-typed arithmetic folds. Comparisons give a bool and vectors are never
        // constants, so both build nodes.
        if (a->kind == Expr::Kind::Const && b->kind == Expr::Kind::Const && result == Type::Float) {
            // Fold, so that loop bounds like `2.0 * 3.0` are constants.
            const float x = a->value, y = b->value;
            switch (op) {
                case '+':
                    return constant(x + y, a->pos);
                case '-':
                    return constant(x - y, a->pos);
                case '*':
                    return constant(x * y, a->pos);
                case '/':
                    return constant(x / y, a->pos);
                default:
                    break;
            }
        }
        ExprPtr e = make(Expr::Kind::Binary, result, at);
        e->op = op;
        std::vector<ExprPtr> args;
        args.push_back(std::move(a));
        args.push_back(std::move(b));
        return withArgs(std::move(e), std::move(args));
    }

    // Unary + checks its operand and returns it unchanged. Unary - on a constant folds to a
    // negative constant, which is what lets -1.0 serve as a loop start.
    ExprPtr parseUnary() {
        Nest nest(*this, tok_.pos);
        if (isPunct("-") || isPunct("+") || isPunct("!")) {
            const Token op = take();
            ExprPtr a = parseUnary();
            if (op.text == "+") {
                if (!isGenType(a->type)) fail(op.pos, "'+' applies to numbers");
                return a;
            }
            if (op.text == "-") {
                if (!isGenType(a->type))
                    fail(op.pos, std::string("cannot negate ") + typeName(a->type));
                if (a->kind == Expr::Kind::Const) return constant(-a->value, op.pos);
            } else if (a->type != Type::Bool) {
                fail(op.pos, "'!' applies to a bool");
            }
            ExprPtr e = make(Expr::Kind::Unary, a->type, op.pos);
            e->op = op.text[0];
            std::vector<ExprPtr> args;
            args.push_back(std::move(a));
            return withArgs(std::move(e), std::move(args));
        }
        // Swizzles bind tighter than unary operators, so -v.x negates the selected component.
        return parsePostfix(parsePrimary());
    }

    // Swizzles may chain, each applying to the previous result's type: v.xyz.x is a float.
    ExprPtr parsePostfix(ExprPtr e) {
        while (isPunct(".")) {
            take();
            if (tok_.kind != Tok::Ident) fail(tok_.pos, "expected components after '.'");
            const Token sw = take();
            ExprPtr s = make(Expr::Kind::Swizzle, Type::Void, sw.pos);
            const int n = parseSwizzle(sw, e->type, s->swizzle);
            s->type = floatType(n);
            std::vector<ExprPtr> args;
            args.push_back(std::move(e));
            e = withArgs(std::move(s), std::move(args));
        }
        return e;
    }

    // Fills comps with indices 0 to 3 and returns how many were selected. All letters must come
    // from one set, and each index must fit the source's width: on a vec2, .xy and .rg are fine,
    // but .xz and .xg are not.
    int parseSwizzle(const Token& sw, Type of, std::array<std::int8_t, 4>& comps) {
        const int width = widthOf(of);
        if (of == Type::Bool || of == Type::Sampler || width < 2)
            fail(sw.pos, std::string("a ") + typeName(of) + " has no components");
        static constexpr std::string_view kSets[] = {"xyzw", "rgba", "stpq"};
        const std::string_view text = sw.text;
        // Reading may repeat components, so v.xxxx is a vec4; only assignment forbids repeats.
        if (text.size() > 4) fail(sw.pos, "at most four components can be selected");
        int set = -1;
        for (std::size_t i = 0; i < text.size(); ++i) {
            int found = -1;
            for (int k = 0; k < 3 && found < 0; ++k) {
                const std::size_t idx = kSets[k].find(text[i]);
                if (idx != std::string_view::npos) {
                    if (set >= 0 && set != k)
                        fail(sw.pos, "components mix the xyzw, rgba and stpq sets");
                    set = k;
                    found = int(idx);
                }
            }
            if (found < 0)
                fail(sw.pos,
                     "'" + std::string(text.substr(0, 16)) + "' is not a component selection");
            if (found >= width)
                fail(sw.pos, std::string("'") + text[i] + "' is beyond the components of a " +
                                 typeName(of));
            comps[i] = std::int8_t(found);
        }
        return int(text.size());
    }

    // Tried in order: numbers, parentheses, true and false, type constructors, built-in calls,
    // then variables. A type or built-in name is therefore never read as a variable.
    ExprPtr parsePrimary() {
        const Pos at = tok_.pos;
        if (tok_.kind == Tok::Number) return constant(take().number, at);
        if (isPunct("(")) {
            take();
            ExprPtr e = parseExpr();
            expect(")", "to close '('");
            return e;
        }
        if (tok_.kind != Tok::Ident) fail(at, "expected a value" + describe());
        const Token name = take();
        if (name.text == "true" || name.text == "false")
            return constant(name.text == "true" ? 1.0f : 0.0f, at, Type::Bool);
        if (std::optional<Type> type = typeKeyword(name.text)) {
            // A type name is only valid as a constructor call, and samplers can't be constructed.
            if (*type == Type::Sampler || !isPunct("("))
                fail(at, "'" + std::string(name.text) + "' is a type here");
            return construct(*type, at);
        }
        auto builtin = builtinNames().find(name.text);
        if (builtin != builtinNames().end()) {
            if (!isPunct("(")) fail(at, "'" + std::string(name.text) + "' is a function; call it");
            return call(builtin->second, name, at);
        }
        const int v = lookup(name.text);
        if (v < 0) fail(at, "unknown name '" + std::string(name.text.substr(0, 64)) + "'");
        if (isPunct("(")) fail(at, "'" + std::string(name.text) + "' is not a function");
        ExprPtr e = make(Expr::Kind::Var, out_.variables[v].type, at);
        e->var = v;
        return e;
    }

    std::vector<ExprPtr> parseArgs() {
        expect("(", "to start the arguments");
        std::vector<ExprPtr> args;
        if (!isPunct(")")) {
            for (;;) {
                args.push_back(parseExpr());
                // The parse fails as soon as a 17th argument is read.
                if (args.size() > 16) fail(args.back()->pos, "too many arguments");
                if (!isPunct(",")) break;
                take();
            }
        }
        expect(")", "after the arguments");
        return args;
    }

    // bool(b) returns b itself. Vector constructors need argument widths that add up to the
    // result's, as in vec4(v.xy, 0.0, 1.0), or one float broadcast to every component, as in
    // vec3(0.5).
    ExprPtr construct(Type type, Pos at) {
        std::vector<ExprPtr> args = parseArgs();
        const int want = widthOf(type);
        if (type == Type::Bool) {
            if (args.size() != 1 || args[0]->type != Type::Bool)
                fail(at, "bool(...) takes one bool");
            return std::move(args[0]);
        }
        int total = 0;
        for (auto& a : args) {
            if (!isGenType(a->type))
                fail(a->pos, std::string("cannot build a ") + typeName(type) + " from a " +
                                 typeName(a->type));
            total += widthOf(a->type);
        }
        const bool broadcast = args.size() == 1 && args[0]->type == Type::Float;
        if (!broadcast && total != want)
            fail(at, std::string(typeName(type)) + "(...) needs " + std::to_string(want) +
                         " components, got " + std::to_string(total));
        // Converting to the same type, such as vec2(v) on a vec2, returns the argument without a
        // Construct node.
        if (args.size() == 1 && args[0]->type == type) return std::move(args[0]);
        return withArgs(make(Expr::Kind::Construct, type, at), std::move(args));
    }

    // Checks one built-in's argument count and types and fixes its result type. Mixed forms allow
    // a float only in the positions each check names, e.g. min(vec3, float) or clamp(vec3, float,
    // float).
    ExprPtr call(Builtin b, const Token& name, Pos at) {
        std::vector<ExprPtr> args = parseArgs();
        const std::string fn(name.text);
        auto arity = [&](std::size_t lo, std::size_t hi) {
            if (args.size() < lo || args.size() > hi)
                fail(at, fn + " takes " + std::to_string(lo) +
                             (hi != lo ? " or " + std::to_string(hi) : std::string()) +
                             (lo == 1 && hi == 1 ? " argument" : " arguments") + ", got " +
                             std::to_string(args.size()));
        };
        auto wrong = [&]() -> void {
            std::string got;
            for (auto& a : args) got += std::string(got.empty() ? "" : ", ") + typeName(a->type);
            fail(at, "no " + fn + "(" + got + ")");
        };
        auto gen = [&](std::size_t i) { return isGenType(args[i]->type); };
        auto same = [&](std::size_t i, std::size_t j) { return args[i]->type == args[j]->type; };
        auto isFloat = [&](std::size_t i) { return args[i]->type == Type::Float; };
        // The first argument must be a plain sampler variable, and samplers can only be
        // parameters, so each such call names one sampler parameter.
        auto sampler = [&] {
            if (args.empty() || args[0]->kind != Expr::Kind::Var || args[0]->type != Type::Sampler)
                fail(at, fn + " needs a sampler parameter as its first argument");
        };
        Type result = Type::Void;
        switch (b) {
            case Builtin::DestCoord:
                arity(0, 0);
                result = Type::Vec2;
                break;
            case Builtin::Sample:
            case Builtin::SamplerTransform:
                arity(2, 2);
                sampler();
                if (args[1]->type != Type::Vec2) wrong();
                result = b == Builtin::Sample ? Type::Vec4 : Type::Vec2;
                break;
            case Builtin::SamplerCoord:
            case Builtin::SamplerExtent:
                arity(1, 1);
                sampler();
                result = b == Builtin::SamplerCoord ? Type::Vec2 : Type::Vec4;
                break;
            case Builtin::Premultiply:
            case Builtin::Unpremultiply:
                arity(1, 1);
                if (args[0]->type != Type::Vec4) wrong();
                result = Type::Vec4;
                break;
            case Builtin::Floor:
            case Builtin::Ceil:
            case Builtin::Fract:
            case Builtin::Abs:
            case Builtin::Sqrt:
            case Builtin::Sin:
            case Builtin::Cos:
            case Builtin::Tan:
            case Builtin::Exp:
            case Builtin::Log:
            case Builtin::Normalize:
                arity(1, 1);
                if (!gen(0)) wrong();
                result = args[0]->type;
                break;
            case Builtin::Atan:
                arity(1, 2);
                if (!gen(0) || (args.size() == 2 && !same(0, 1))) wrong();
                result = args[0]->type;
                break;
            case Builtin::Mod:
            case Builtin::Min:
            case Builtin::Max:
                arity(2, 2);
                if (!gen(0) || !(same(0, 1) || isFloat(1))) wrong();
                result = args[0]->type;
                break;
            case Builtin::Pow:
                arity(2, 2);
                if (!gen(0) || !same(0, 1)) wrong();
                result = args[0]->type;
                break;
            case Builtin::Step:
                arity(2, 2);
                // step takes the edge first. The edge may be a float against a vector value, and
                // the result has the value's type.
                if (!gen(1) || !(same(0, 1) || isFloat(0))) wrong();
                result = args[1]->type;
                break;
            case Builtin::Clamp:
                arity(3, 3);
                if (!gen(0) || !((same(0, 1) && same(0, 2)) || (isFloat(1) && isFloat(2)))) wrong();
                result = args[0]->type;
                break;
            case Builtin::Mix:
                arity(3, 3);
                // mix needs both ends of one type; the weight may be that type or a float.
                if (!gen(0) || !same(0, 1) || !(same(0, 2) || isFloat(2))) wrong();
                result = args[0]->type;
                break;
            case Builtin::Smoothstep:
                arity(3, 3);
                // For smoothstep the value is the third argument, and both edges may be floats
                // against a vector value.
                if (!gen(2) || !((same(0, 2) && same(1, 2)) || (isFloat(0) && isFloat(1)))) wrong();
                result = args[2]->type;
                break;
            case Builtin::Compare:
                arity(3, 3);
                if (!gen(0) || !same(0, 1) || !same(0, 2)) wrong();
                result = args[0]->type;
                break;
            // dot and distance reduce two values of the same type to one float.
            case Builtin::Dot:
            case Builtin::Distance:
                arity(2, 2);
                if (!gen(0) || !same(0, 1)) wrong();
                result = Type::Float;
                break;
            case Builtin::Length:
                arity(1, 1);
                if (!gen(0)) wrong();
                result = Type::Float;
                break;
        }
        ExprPtr e = make(Expr::Kind::Call, result, at);
        e->builtin = b;
        return withArgs(std::move(e), std::move(args));
    }

    Lexer lexer_;
    KernelSyntax& out_;
    Token tok_, ahead_;
    // One map per open scope, from name to variable id; the back is the innermost.
    std::vector<std::map<std::string, int, std::less<>>> scopes_;
    std::vector<int> activeLoopVars_;
    // Number of sampler parameters seen so far, used to assign samplerIndex.
    int samplers_ = 0;
    int nesting_ = 0;
    Pos bodyEnd_;
};

}  // namespace

// Returns no value on success, or the first error's Diagnostic with its line and column. out may
// already hold partial results when an error comes back. Text over the size limit is refused
// before lexing starts.
std::optional<Diagnostic> parseKernel(std::string_view source, KernelSyntax& out) {
    if (source.size() > kMaxSourceBytes)
        return Diagnostic{
            // The size error points at the start of the text, and the limit is shown in whole KiB,
            // rounded down.
            1, 1,
            "the kernel text is longer than " + std::to_string(kMaxSourceBytes / 1024) + " KiB"};
    try {
        Parser parser(source, out);
        parser.parseKernel();
    } catch (const ParseError& e) {
        return e.diagnostic;
    } catch (const std::bad_alloc&) {
        // Running out of memory while building the tree is reported like any other error, at the
        // start of the text.
        return Diagnostic{1, 1, "out of memory while reading the kernel"};
    }
    return std::nullopt;
}

}  // namespace imaging::kernel
