/*
 * Builds a network as a list of values and a list of operations, checking shapes, windows and
 * weight counts as each piece is added, so a bad network fails with a GraphError while it is being
 * built. Each builder reads its operands by value index, works out the output shape, adds its
 * multiply-adds to a running total, and appends one operation plus one new value, returning that
 * value's index. The input must be the first value. Constants and zero blocks are values with no
 * operation. output() records which computed values are returned, with a name and dims.
 */
#include <algorithm>
#include <string>

#include "Limits.h"
#include "network/Network.h"

namespace network {
namespace {

// Every check in this file reports through here, so callers see one exception type carrying a
// message that names the operation.
[[noreturn]] void fail(std::string message) {
    throw GraphError{std::move(message)};
}

// Each of h, w and c must lie in [1, kMaxDim] and their product within kMaxElements. The per-axis
// tests come first, so count() is only reached once every side is in range.
void checkSize(Shape s, const char* op) {
    if (s.h < 1 || s.w < 1 || s.c < 1 || s.h > kMaxDim || s.w > kMaxDim || s.c > kMaxDim ||
        s.count() > kMaxElements) {
        fail(std::string(op) + " gives an image of a bad size");
    }
}

// Output size of one axis; the padded input must hold one window.
int axis(int in, int kernel, int stride, int dilation, int before, int after, const char* op) {
    // The window covers (kernel - 1) * dilation + 1 input pixels, computed in long long. Example:
    // in 224, kernel 3, dilation 1, stride 2, padding 0 and 1 gives span 225, effective 3, and
    // (225 - 3) / 2 + 1 = 112 outputs.
    const long long effective = (long long)(kernel - 1) * dilation + 1;
    const long long span = (long long)in + before + after;
    // This is reached only through windowOutput, which runs checkWindow first, so stride is at
    // least 1 when it divides below.
    if (span < effective) fail(std::string(op) + " has a window larger than its input");
    return int((span - effective) / stride + 1);
}

void checkWindow(const Window& w, const char* op) {
    // Window sizes, strides and dilations must be in [1, kMaxDim]; paddings may be zero but not
    // negative or above kMaxDim.
    const auto inRange = [](int v, int lo) { return v >= lo && v <= kMaxDim; };
    if (!inRange(w.kh, 1) || !inRange(w.kw, 1)) fail(std::string(op) + " has a bad window size");
    if (!inRange(w.strideH, 1) || !inRange(w.strideW, 1) || !inRange(w.dilationH, 1) ||
        !inRange(w.dilationW, 1)) {
        fail(std::string(op) + " has a bad stride or dilation");
    }
    if (!inRange(w.padTop, 0) || !inRange(w.padLeft, 0) || !inRange(w.padBottom, 0) ||
        !inRange(w.padRight, 0)) {
        fail(std::string(op) + " has a bad padding");
    }
}

// The window is validated before any arithmetic. The channel count comes from the caller because
// convolutions set it while pools keep the input's.
Shape windowOutput(Shape in, const Window& w, int channels, const char* op) {
    checkWindow(w, op);
    Shape out{axis(in.h, w.kh, w.strideH, w.dilationH, w.padTop, w.padBottom, op),
              axis(in.w, w.kw, w.strideW, w.dilationW, w.padLeft, w.padRight, op), channels};
    checkSize(out, op);
    return out;
}

// An empty bias means no bias and becomes co zeros, so later code always has co bias values to
// add. A non-empty bias must have exactly co entries.
std::vector<float> checkedBias(std::vector<float> bias, int co, const char* op) {
    if (bias.empty()) return std::vector<float>(std::size_t(co), 0.0f);
    if ((long long)bias.size() != co) fail(std::string(op) + " has a bias of the wrong size");
    return bias;
}

}  // namespace

// Values are addressed by their index in values_, and any index outside it fails here instead of
// reading out of range.
const Graph::Value& Graph::value(int v) const {
    if (v < 0 || v >= int(values_.size())) fail("an operation reads a value that does not exist");
    return values_[std::size_t(v)];
}

// A zeros constant has no stored data, so the arithmetic builders read operands through here and
// refuse one. Only concatChannels, which uses value(), accepts it.
const Graph::Value& Graph::image(int v, const char* op) const {
    const Value& x = value(v);
    if (x.zeros) fail(std::string(op) + " of a constant of zeros");
    return x;
}

// The new value's index is the number of values before it. values_ only grows here, so indices
// stay valid and increase in build order.
int Graph::add(Shape s, bool computed) {
    Value v;
    v.shape = s;
    v.computed = computed;
    values_.push_back(std::move(v));
    return int(values_.size()) - 1;
}

int Graph::push(Op op, Shape out) {
    // The total is tested after adding, so the operation that first takes it past kMaxMultiplyAdds
    // is the one refused.
    multiplyAdds_ += op.multiplyAdds;
    if (multiplyAdds_ > kMaxMultiplyAdds) fail("the network is too large to run");
    // The output value is created together with its operation, so an operation's output index is
    // always higher than those of its inputs.
    op.output = add(out);
    ops_.push_back(std::move(op));
    return ops_.back().output;
}

int Graph::input(Shape shape) {
    // Fails once any value exists, so the input is always value 0 and cannot be declared twice.
    if (input_ >= 0 || !values_.empty()) fail("the network's input must come first, and once");
    checkSize(shape, "the input");
    input_ = add(shape);
    return input_;
}

int Graph::constant(Shape shape, std::vector<float> values) {
    checkSize(shape, "a constant");
    // A constant must hold exactly h * w * c floats, compared in long long.
    if ((long long)values.size() != shape.count()) fail("a constant does not fill its shape");
    const int v = add(shape, false);
    values_[std::size_t(v)].data = std::move(values);
    return v;
}

int Graph::zeros(Shape shape) {
    checkSize(shape, "a constant of zeros");
    const int v = add(shape, false);
    // Only the flag is set and no data is stored. image() and output() both refuse such a value.
    values_[std::size_t(v)].zeros = true;
    return v;
}

int Graph::conv(int in, int co, const Window& w, std::vector<float> weights,
                std::vector<float> bias, Activation a) {
    const Shape s = image(in, "a convolution").shape;
    // co is checked before windowOutput uses it as the output's channel count.
    if (co < 1 || co > kMaxDim) fail("a convolution has a bad number of outputs");
    const Shape out = windowOutput(s, w, co, "a convolution");
    // One weight per output channel, tap and input channel. Example: 16 outputs, a 3 x 3 window
    // and 8 input channels need 1152.
    if ((long long)weights.size() != (long long)co * w.kh * w.kw * s.c) {
        fail("convolution weights do not fit its input");
    }
    Op op;
    op.kind = Kind::conv;
    op.inputs = {in};
    op.activation = a;
    op.window = w;
    op.weights = std::move(weights);
    op.bias = checkedBias(std::move(bias), co, "a convolution");
    // One multiply-add per output element, tap and input channel. A 112 x 112 x 32 output of a 3 x
    // 3 window over 16 channels counts 57,802,752.
    op.multiplyAdds = out.count() * w.kh * w.kw * s.c;
    return push(std::move(op), out);
}

int Graph::depthwise(int in, const Window& w, std::vector<float> weights, std::vector<float> bias,
                     Activation a) {
    const Shape s = image(in, "a depthwise convolution").shape;
    const Shape out = windowOutput(s, w, s.c, "a depthwise convolution");
    // Each channel has its own kh x kw filter, so there are kh * kw * c weights and the output
    // keeps c channels.
    if ((long long)weights.size() != (long long)w.kh * w.kw * s.c) {
        fail("depthwise convolution weights do not fit its input");
    }
    Op op;
    op.kind = Kind::depthwise;
    op.inputs = {in};
    op.activation = a;
    op.window = w;
    op.weights = std::move(weights);
    op.bias = checkedBias(std::move(bias), s.c, "a depthwise convolution");
    op.multiplyAdds = out.count() * w.kh * w.kw;
    return push(std::move(op), out);
}

int Graph::transposeConv(int in, int co, const Window& w, Shape out, std::vector<float> weights,
                         std::vector<float> bias, Activation a) {
    const Shape s = image(in, "a transposed convolution").shape;
    checkWindow(w, "a transposed convolution");
    // Dilation is refused; strides and paddings still go through checkWindow.
    if (w.dilationH != 1 || w.dilationW != 1) fail("a transposed convolution with dilation");
    // The caller chooses the output height and width; only the channel count is replaced by co
    // before the size check.
    out.c = co;
    checkSize(out, "a transposed convolution");
    if ((long long)weights.size() != (long long)co * w.kh * w.kw * s.c) {
        fail("transposed convolution weights do not fit its input");
    }
    Op op;
    op.kind = Kind::transposeConv;
    op.inputs = {in};
    op.activation = a;
    op.window = w;
    op.weights = std::move(weights);
    op.bias = checkedBias(std::move(bias), co, "a transposed convolution");
    // Counted from the input side, where each input element scatters into kh * kw * co outputs.
    op.multiplyAdds = s.count() * w.kh * w.kw * co;
    return push(std::move(op), out);
}

int Graph::binary(Kind kind, int a, int b, Activation act) {
    const char* name = kind == Kind::add ? "an addition" : "a product";
    const Shape sa = image(a, name).shape, sb = image(b, name).shape;
    // Per axis, the sizes must be equal or one of them must be 1, and the result takes the larger.
    // Example: 8 x 8 x 16 with 1 x 1 x 16 gives 8 x 8 x 16, while 8 against 4 fails.
    const auto spread = [&](int x, int y) {
        if (x != y && x != 1 && y != 1) fail(std::string(name) + " of shapes that do not match");
        return std::max(x, y);
    };
    const Shape out{spread(sa.h, sb.h), spread(sa.w, sb.w), spread(sa.c, sb.c)};
    Op op;
    op.kind = kind;
    op.inputs = {a, b};
    op.activation = act;
    op.multiplyAdds = out.count();
    return push(std::move(op), out);
}

int Graph::add(int a, int b, Activation act) {
    return binary(Kind::add, a, b, act);
}

int Graph::mul(int a, int b, Activation act) {
    return binary(Kind::mul, a, b, act);
}

int Graph::activation(int in, Activation a) {
    const Shape s = image(in, "an activation").shape;
    Op op;
    op.kind = Kind::activation;
    op.inputs = {in};
    op.activation = a;
    op.multiplyAdds = s.count();
    return push(std::move(op), s);
}

int Graph::maxPool(int in, const Window& w) {
    const Shape s = image(in, "a maximum pool").shape;
    const Shape out = windowOutput(s, w, s.c, "a maximum pool");
    Op op;
    op.kind = Kind::maxPool;
    op.inputs = {in};
    op.window = w;
    op.multiplyAdds = out.count() * w.kh * w.kw;
    return push(std::move(op), out);
}

int Graph::averagePool(int in, const Window& w, Activation a) {
    const Shape s = image(in, "an average pool").shape;
    const Shape out = windowOutput(s, w, s.c, "an average pool");
    Op op;
    op.kind = Kind::averagePool;
    op.inputs = {in};
    op.activation = a;
    op.window = w;
    op.multiplyAdds = out.count() * w.kh * w.kw;
    return push(std::move(op), out);
}

int Graph::meanOfImage(int in) {
    const Shape s = image(in, "a mean").shape;
    Op op;
    op.kind = Kind::mean;
    op.inputs = {in};
    op.multiplyAdds = s.count();
    // Height and width reduce to 1, and the channels are kept.
    return push(std::move(op), {1, 1, s.c});
}

int Graph::resizeBilinear(int in, int height, int width, bool alignCorners, bool halfPixelCenters) {
    const Shape s = image(in, "a resize").shape;
    const Shape out{height, width, s.c};
    checkSize(out, "a resize");
    Op op;
    op.kind = Kind::resizeBilinear;
    op.inputs = {in};
    op.alignCorners = alignCorners;
    op.halfPixelCenters = halfPixelCenters;
    // Four source pixels feed each output element of a bilinear resize.
    op.multiplyAdds = out.count() * 4;
    return push(std::move(op), out);
}

int Graph::concatChannels(const std::vector<int>& parts) {
    if (parts.empty()) fail("a concatenation of nothing");
    // The first part fixes the height and width that every part must share. Channels restart at 0
    // and are summed over all parts, the first one included. A value listed twice counts twice.
    Shape out = value(parts[0]).shape;
    out.c = 0;
    for (int p : parts) {
        const Shape s = value(p).shape;
        if (s.h != out.h || s.w != out.w) fail("a concatenation of images of different sizes");
        out.c += s.c;
        // Tested at each step, so the sum stops at the first part that takes it past kMaxDim.
        if (out.c > kMaxDim) fail("a concatenation gives too many channels");
    }
    checkSize(out, "a concatenation");
    Op op;
    op.kind = Kind::concat;
    op.inputs = parts;
    op.multiplyAdds = out.count();
    return push(std::move(op), out);
}

void Graph::output(int v, std::string name, std::vector<std::int64_t> dims) {
    const Value& x = value(v);
    // Constants, zero blocks included, cannot be outputs. dims is stored as given and is not
    // compared with the value's shape.
    if (x.zeros || !x.computed) fail("output \"" + name + "\" is not computed");
    outputs_.push_back({v, std::move(name), std::move(dims)});
}

}  // namespace network
