/*
 * Compiles kernel text into shared Kernel objects through a process-wide cache keyed by the text
 * and guarded by a mutex, then turns each apply call into an image backed by a KernelNode. Apply
 * checks the arguments by position against the program's parameters, keeps images as samplers and
 * converts numbers to floats clamped to a finite range. When the node renders a tile, it clears
 * pixels outside the extent and renders each sampler's region of interest into a buffer. It then
 * runs the evaluator row by row on the render scope's threads, giving each chunk its own
 * Evaluator.
 */
#include "imaging/Kernel.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "KernelEvaluator.h"
#include "KernelProgram.h"

namespace imaging {

using kernel::Evaluator;
using kernel::ParamKind;
using kernel::Program;
using kernel::SamplerInput;

namespace {

// Distinct texts kept compiled; past this the cache starts over (texts are few in practice).
constexpr std::size_t kCacheEntries = 64;
// However large an ROI a callback asks for, no more than this margin around the output is read.
constexpr int kMaxRoiMargin = 4096;

using CompileResult = KernelResult<std::shared_ptr<const Kernel>>;

// The mutex guards entries, which is read and written by every call to Kernel::compile.
struct Cache {
    std::mutex mutex;
    std::unordered_map<std::string, CompileResult> entries;
};

// A function-local static, so the cache is built on first use and that construction is
// thread-safe.
Cache& cache() {
    static Cache c;
    return c;
}

// Gives the names that parameterKinds reports; a value outside the enum gives "?".
const char* kindName(ParamKind k) {
    switch (k) {
        case ParamKind::Sampler:
            return "sampler";
        case ParamKind::Float:
            return "float";
        case ParamKind::Vec2:
            return "vec2";
        case ParamKind::Vec3:
            return "vec3";
        case ParamKind::Vec4:
            return "vec4";
    }
    return "?";
}

// Words for the error messages of apply; the three number types all read as "a number", so the
// message does not depend on how the caller stored it.
std::string describeValue(const Value& v) {
    struct {
        std::string operator()(std::monostate) const { return "nothing"; }
        std::string operator()(std::int64_t) const { return "a number"; }
        std::string operator()(float) const { return "a number"; }
        std::string operator()(double) const { return "a number"; }
        std::string operator()(const Vector& x) const {
            return "a vector of " + std::to_string(x.size()) + " values";
        }
        std::string operator()(const Color&) const { return "a colour"; }
        std::string operator()(const Image& i) const {
            return i.isNull() ? "an empty image" : "an image";
        }
    } visitor;
    return std::visit(visitor, v);
}

// Integers, floats and doubles are all accepted for a float parameter; any other alternative gives
// nullopt, which apply reports as "must be a number".
std::optional<double> asNumber(const Value& v) {
    if (const auto* x = std::get_if<double>(&v)) return *x;
    if (const auto* x = std::get_if<float>(&v)) return double(*x);
    if (const auto* x = std::get_if<std::int64_t>(&v)) return double(*x);
    return std::nullopt;
}

// Finite doubles beyond float range clamp to ±3.0e38 instead of becoming infinities, and
// infinities clamp the same way: 1e300 becomes 3.0e38. NaN is returned before the clamp so it
// stays NaN.
float toFloat(double v) {
    constexpr double kMax = 3.0e38;
    if (std::isnan(v)) return float(v);
    return float(std::clamp(v, -kMax, kMax));
}

// The pixels whose centres lie inside r.
IRect pixelsInside(const Rect& r) {
    // Infinite rectangles skip the centre arithmetic, whose ceil results would not fit an int.
    if (r.isEmpty()) return {};
    if (r.isInfinite()) return r.roundOut();
    const IRect whole = r.roundOut();
    // Left and bottom edges include a centre lying on them and right and top edges exclude it. For
    // r = {0.3, 0, 2, 1}: x0 = ceil(-0.2) = 0 and x1 = ceil(1.8) = 2, so pixels 0 and 1 (centres
    // 0.5 and 1.5) are kept.
    const int x0 = int(std::ceil(r.x - 0.5)), y0 = int(std::ceil(r.y - 0.5));
    const int x1 = int(std::ceil(r.maxX() - 0.5)), y1 = int(std::ceil(r.maxY() - 0.5));
    // max(0, …) turns a sliver that holds no centre into an empty rectangle. For x = 0.6 and width
    // 0.2, both x0 and x1 are 1, so the width is 0.
    return IRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)}.intersect(whole);
}

// An image node that evaluates one compiled program over extent_. Samplers are in parameter order,
// and arguments_ holds one float vector per parameter, left empty for samplers.
class KernelNode final : public Node {
  public:
    KernelNode(std::shared_ptr<const Program> program, Rect extent, RegionOfInterest roi,
               std::vector<Image> samplers, std::vector<std::vector<float>> arguments)
        : program_(std::move(program)),
          extent_(extent),
          roi_(std::move(roi)),
          samplers_(std::move(samplers)),
          arguments_(std::move(arguments)) {}

    Rect extent() const override { return extent_; }

    void render(const PixelView& dst, RenderScope& scope) const override {
        // Only pixels whose centres lie inside the extent are computed; the rest of the tile is
        // cleared first, so a tile entirely outside the extent still ends up cleared.
        const IRect inside = dst.rect.intersect(pixelsInside(extent_));
        dst.clearOutside(inside);
        if (inside.isEmpty()) return;

        // The buffers must outlive the parallel loop, because each SamplerInput points into its
        // buffer's pixels.
        std::vector<PixelBuffer> buffers(samplers_.size());
        std::vector<SamplerInput> inputs(samplers_.size());
        for (std::size_t i = 0; i < samplers_.size(); ++i)
            inputs[i] = prepare(int(i), inside, buffers[i], scope);

        const Program& program = *program_;
        // Each chunk of rows constructs its own Evaluator, so no evaluator object is shared
        // between threads. The program, arguments and inputs are read from all chunks.
        scope.parallelFor(inside.y, inside.maxY(), [&](int y0, int y1) {
            Evaluator evaluator(program, arguments_, inputs);
            for (int y = y0; y < y1; ++y)
                evaluator.run(inside.x, y, inside.width, dst.at(inside.x, y));
        });
    }

  private:
    // Renders what input i's region of interest asks for, plus one pixel for the bilinear taps.
    SamplerInput prepare(int i, const IRect& out, PixelBuffer& buffer, RenderScope& scope) const {
        SamplerInput s;
        const Image& image = samplers_[std::size_t(i)];
        const Rect ext = image.extent();
        const float big = 1.0e30f;
        // An infinite input gets an extent that is huge but finite in float, with clip bounds at
        // infinity.
        if (ext.isInfinite()) {
            s.extent[0] = s.extent[1] = -big;
            s.extent[2] = s.extent[3] = 2 * big;
            s.clip[0] = s.clip[1] = -INFINITY;
            s.clip[2] = s.clip[3] = INFINITY;
        } else if (!ext.isEmpty()) {
            s.extent[0] = toFloat(ext.x);
            s.extent[1] = toFloat(ext.y);
            s.extent[2] = toFloat(ext.width);
            s.extent[3] = toFloat(ext.height);
            // The clip bounds lie half a pixel outside the extent, the reach of edge pixels.
            s.clip[0] = toFloat(ext.x - 0.5);
            s.clip[1] = toFloat(ext.y - 0.5);
            s.clip[2] = toFloat(ext.maxX() + 0.5);
            s.clip[3] = toFloat(ext.maxY() + 0.5);
        }
        // An empty input leaves data null and returns without rendering anything.
        if (ext.isEmpty()) return s;  // every read is clear
        // A null callback asks for exactly the output rectangle. A NaN in the answer is treated
        // like an empty request.
        Rect want = roi_ ? roi_(i, toRect(out)) : toRect(out);
        if (want.isEmpty() || std::isnan(want.x) || std::isnan(want.y) || std::isnan(want.width) ||
            std::isnan(want.height))
            return s;
        // One extra pixel on each side covers the bilinear taps, but never more than one pixel
        // past the input's own extent.
        want = want.outset(1, 1).intersect(ext.outset(1, 1));
        // Caps an oversized request at kMaxRoiMargin around the output tile, so an infinite ROI on
        // a small tile renders a bounded buffer instead of an unbounded one.
        IRect r = want.roundOut().intersect(out.inset(-kMaxRoiMargin, -kMaxRoiMargin));
        if (r.isEmpty()) return s;
        buffer = scope.renderToBuffer(image, r);
        s.data = buffer.view().data;
        s.stride = buffer.view().stride;
        s.x = r.x;
        s.y = r.y;
        s.width = r.width;
        s.height = r.height;
        return s;
    }

    std::shared_ptr<const Program> program_;
    Rect extent_;
    RegionOfInterest roi_;
    std::vector<Image> samplers_;
    std::vector<std::vector<float>> arguments_;
};

}  // namespace

std::string KernelError::describe() const {
    // A line of 0 or below marks an error not tied to the text.
    if (line <= 0) return message;
    return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

Kernel::Kernel(std::shared_ptr<const Program> program) : program_(std::move(program)) {}

const std::string& Kernel::name() const {
    return program_->name;
}

std::vector<std::string> Kernel::parameterKinds() const {
    std::vector<std::string> kinds;
    for (const auto& p : program_->params) kinds.emplace_back(kindName(p.kind));
    return kinds;
}

KernelResult<std::shared_ptr<const Kernel>> Kernel::compile(std::string_view source) {
    Cache& c = cache();
    // The key keeps at most kMaxSourceBytes + 1 bytes of the text, so an entry never stores more
    // than that.
    const std::string key(source.substr(0, kernel::kMaxSourceBytes + 1));
    {
        std::lock_guard lock(c.mutex);
        const auto it = c.entries.find(key);
        // Failed compilations are cached too, so the same bad text returns its stored error
        // without being parsed again.
        if (it != c.entries.end()) return it->second;
    }
    CompileResult result;
    // Compiling runs outside the lock, so two threads may compile the same text at once. emplace
    // then keeps whichever entry was inserted first, and each thread returns its own result.
    auto compiled = kernel::compileProgram(source);
    if (auto* d = std::get_if<kernel::Diagnostic>(&compiled)) {
        result.error = KernelError{d->line, d->column, d->message};
    } else {
        auto program = std::make_shared<const Program>(std::move(std::get<Program>(compiled)));
        result.value = std::make_shared<const Kernel>(std::move(program));
    }
    std::lock_guard lock(c.mutex);
    // Clearing drops only the cache's references; kernels already handed out stay alive through
    // their shared_ptrs.
    if (c.entries.size() >= kCacheEntries) c.entries.clear();
    c.entries.emplace(key, result);
    return result;
}

KernelResult<Image> Kernel::apply(const Rect& extent, const RegionOfInterest& roi,
                                  const std::vector<Value>& arguments) const {
    KernelResult<Image> result;
    const auto& params = program_->params;
    // Arguments bind by position, so the count must match exactly before any argument is examined.
    if (arguments.size() != params.size()) {
        result.error =
            KernelError{0, 0,
                        "the kernel '" + name() + "' takes " + std::to_string(params.size()) +
                            " arguments, got " + std::to_string(arguments.size())};
        return result;
    }
    std::vector<Image> samplers;
    std::vector<std::vector<float>> values(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        const Value& v = arguments[i];
        // Error positions count from 1 for the caller, while i counts from 0.
        auto wrong = [&](const char* wanted) {
            result.error =
                KernelError{0, 0,
                            "argument " + std::to_string(i + 1) + " ('" + p.name + "') of '" +
                                name() + "' must be " + wanted + ", got " + describeValue(v)};
        };
        switch (p.kind) {
            case ParamKind::Sampler: {
                const auto* image = std::get_if<Image>(&v);
                if (!image || image->isNull()) {
                    wrong("an image");
                    return result;
                }
                // Images are gathered in parameter order, which matches the sampler indices that
                // codegen gives in declaration order.
                samplers.push_back(*image);
                break;
            }
            case ParamKind::Float: {
                const auto number = asNumber(v);
                if (!number) {
                    wrong("a number");
                    return result;
                }
                // A float parameter becomes a one-element vector, and a sampler's entry in values
                // stays empty.
                values[i] = {toFloat(*number)};
                break;
            }
            default: {
                const std::size_t n = p.kind == ParamKind::Vec2   ? 2
                                      : p.kind == ParamKind::Vec3 ? 3
                                                                  : 4;
                const auto* vector = std::get_if<Vector>(&v);
                if (!vector || vector->size() != n) {
                    // Indexed by n, which is 2, 3 or 4 here, so the first two entries are never
                    // used.
                    static const char* kWanted[] = {"", "", "a vector of 2 values",
                                                    "a vector of 3 values", "a vector of 4 values"};
                    wrong(kWanted[n]);
                    return result;
                }
                for (double x : vector->values) values[i].push_back(toFloat(x));
            }
        }
    }
    result.value = Image(std::make_shared<KernelNode>(program_, extent, roi, std::move(samplers),
                                                      std::move(values)));
    return result;
}

}  // namespace imaging
