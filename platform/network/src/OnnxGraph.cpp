/*
 * Translates a parsed ONNX graph into the evaluator's network::Graph, accepting only a small set
 * of operations on a single image. Translator first indexes the initializers as constants and
 * finds the one non-constant input, which must be [1, H, W, C]. It then walks the nodes in their
 * listed order: each node looks up its inputs by name, adds zero or more evaluator nodes, and
 * defines its single output under its name. Each Value carries an evaluator id plus a layout flag,
 * so Transpose, Identity and Reshape only change metadata. Every rejection throws GraphError,
 * which translate() turns into a message and an empty result.
 */
#include <algorithm>
#include <unordered_map>

#include "network/OnnxModel.h"

namespace network::onnx {
namespace {

// Bounds on image dimensions, on element counts of images and reshapes, and on window sizes and
// strides; anything beyond them is rejected rather than built.
constexpr int kMaxDim = 16384;
constexpr long long kMaxElements = 1LL << 26;
constexpr int kMaxKernel = 64;
constexpr int kMaxStride = 64;

// Every check in the translator reports through this throw; the public translate() below catches
// GraphError and copies its message out.
[[noreturn]] void fail(std::string message) {
    throw GraphError{std::move(message)};
}

// A value of the model. Images are kept channels-last whatever their declared layout: a value
// the model sees as [1, C, H, W] is `channelsFirst`, and a transpose between the two is free.
struct Value {
    // Only Reshape clears this; non-images then describe themselves by `dims`, and their `shape`
    // is left over from the source and unused.
    bool image = true;
    bool channelsFirst = false;
    bool zeros = false;  // a constant of zeros, never stored
    Shape shape;
    std::vector<std::int64_t> dims;  // of values that are not images
    int id = -1;                     // in the evaluator's graph
};

// Single use: translate() moves `out_` away and leaves the input's name defined, so a second call
// would fail.
class Translator {
  public:
    explicit Translator(const onnx::Graph& g) : g_(g) {}

    network::Graph translate() {
        for (const onnx::Tensor& t : g_.initializers) constants_[t.name] = &t;
        const onnx::ValueInfo* input = nullptr;
        for (const onnx::ValueInfo& v : g_.inputs) {
            // An input that also has an initializer is a constant, not the network's image input.
            if (constants_.count(v.name)) continue;
            if (input) fail("the network has more than one input");
            input = &v;
        }
        if (!input) fail("the network has no input");
        if (input->dims.size() != 4 || input->dims[0] != 1) {
            fail("the network's input is not one image [1, H, W, C]");
        }
        for (std::size_t i = 1; i < 4; ++i) {
            if (input->dims[i] < 1 || input->dims[i] > kMaxDim) {
                fail("the network's input has a bad size");
            }
        }
        Value in;
        // The input is declared channels last, so it becomes an image with channelsFirst false;
        // the model must Transpose it before Conv, Add or MaxPool, which require channels first.
        in.shape = {int(input->dims[1]), int(input->dims[2]), int(input->dims[3])};
        checkSize(in.shape);
        in.id = out_.input(in.shape);
        define(input->name, in);

        // Nodes are taken in the listed order, so a node whose input is produced by a later node
        // fails in find().
        for (const onnx::Node& n : g_.nodes) node(n);
        for (const onnx::ValueInfo& v : g_.outputs) {
            const Value& value = find(v.name);
            if (value.zeros) fail("output \"" + v.name + "\" is not computed");
            // A channels-first image with h and w both 1 has the same element order in both
            // layouts, so it is accepted and reported as [1, C, 1, 1], e.g. c = 10 gives {1, 10,
            // 1, 1}.
            if (value.image && value.channelsFirst && (value.shape.h > 1 || value.shape.w > 1)) {
                fail("output \"" + v.name + "\" is laid out channels first");
            }
            const Shape sh = value.shape;
            out_.output(value.id, v.name,
                        !value.image          ? value.dims
                        : value.channelsFirst ? std::vector<std::int64_t>{1, sh.c, sh.h, sh.w}
                                              : std::vector<std::int64_t>{1, sh.h, sh.w, sh.c});
        }
        return std::move(out_);
    }

  private:
    const onnx::Graph& g_;
    network::Graph out_;
    // Points into `g_.initializers`, so the ONNX graph must outlive the translation.
    std::unordered_map<std::string, const onnx::Tensor*> constants_;
    std::unordered_map<std::string, Value> values_;

    static void checkSize(Shape s) {
        if (s.h < 1 || s.w < 1 || s.c < 1 || s.h > kMaxDim || s.w > kMaxDim || s.c > kMaxDim ||
            s.count() > kMaxElements) {
            fail("an image of the network has a bad size");
        }
    }
    // Each name can be defined once and never shadow a constant, which keeps every name bound to
    // exactly one Value.
    void define(const std::string& name, const Value& v) {
        if (values_.count(name) || constants_.count(name)) {
            fail("value \"" + name + "\" is computed twice");
        }
        values_[name] = v;
    }
    // Only computed values are searched, so naming a constant where a computed value is expected
    // fails here.
    const Value& find(const std::string& name) const {
        const auto it = values_.find(name);
        if (it == values_.end()) fail("value \"" + name + "\" is used before it is computed");
        return it->second;
    }
    // Defaults to channels first, the layout the model sees for Conv, Add and MaxPool; constants
    // of zeros are refused too.
    const Value& image(const std::string& name, bool channelsFirst = true) const {
        const Value& v = find(name);
        if (!v.image || v.zeros || v.channelsFirst != channelsFirst) {
            fail("value \"" + name + "\" is not an image laid out as the operation needs");
        }
        return v;
    }
    // The input must name an initializer of exactly `type`; a computed value in that slot is
    // rejected.
    const onnx::Tensor& constant(const onnx::Node& n, std::size_t i, int type) const {
        if (i >= n.inputs.size()) fail(n.opType + " lacks an input");
        const auto it = constants_.find(n.inputs[i]);
        if (it == constants_.end() || it->second->dataType != type) {
            fail(n.opType + " needs a constant of another type as input " + std::to_string(i));
        }
        return *it->second;
    }
    static std::vector<std::int64_t> ints(const onnx::Node& n, const char* name,
                                          std::vector<std::int64_t> fallback) {
        const onnx::Attribute* a = n.attribute(name);
        // An attribute that is present but has no ints yields an empty vector, not the fallback.
        return a ? a->ints : fallback;
    }

    void node(const onnx::Node& n) {
        const std::string& op = n.opType;
        if (n.outputs.size() != 1) fail(op + " must have one output");
        // Both bounds are inclusive.
        const auto needInputs = [&](std::size_t lo, std::size_t hi) {
            if (n.inputs.size() < lo || n.inputs.size() > hi) {
                fail(op + " has a wrong number of inputs");
            }
        };
        if (op == "Transpose") {
            needInputs(1, 1);
            const Value& v = find(n.inputs[0]);
            if (!v.image || v.zeros) fail("Transpose of a value that is not an image");
            // With no perm attribute the empty vector matches neither permutation and the node
            // fails.
            const auto perm = ints(n, "perm", {});
            Value a = v;
            // The output keeps the input's id and data; only the layout flag flips, so no
            // evaluator node is added.
            if (perm == std::vector<std::int64_t>{0, 3, 1, 2} && !v.channelsFirst) {
                a.channelsFirst = true;
            } else if (perm == std::vector<std::int64_t>{0, 2, 3, 1} && v.channelsFirst) {
                a.channelsFirst = false;
            } else {
                fail("Transpose other than between channels first and last");
            }
            define(n.outputs[0], a);
        } else if (op == "Identity") {
            needInputs(1, 1);
            // The output aliases the input's Value and id, and this is one of the two ways a zeros
            // constant can be passed on; Concat is the other.
            define(n.outputs[0], find(n.inputs[0]));
        } else if (op == "Reshape") {
            reshape(n);
        } else if (op == "Conv") {
            conv(n);
        } else if (op == "Add") {
            needInputs(2, 2);
            const Value& a = image(n.inputs[0]);
            const Value& b = image(n.inputs[1]);
            if (!(a.shape == b.shape)) fail("Add of images of different sizes");
            // Both operands are channels first and of equal shape, so the output copies a's layout
            // and shape.
            Value out = a;
            out.id = out_.add(a.id, b.id, Activation::none);
            define(n.outputs[0], out);
        } else if (op == "Relu") {
            needInputs(1, 1);
            // Elementwise, so either layout is accepted without conversion.
            const Value& in = find(n.inputs[0]);
            if (!in.image || in.zeros) fail("Relu of a value that is not an image");
            Value out = in;
            out.id = out_.activation(in.id, Activation::relu);
            define(n.outputs[0], out);
        } else if (op == "MaxPool") {
            needInputs(1, 1);
            const Value& in = image(n.inputs[0]);
            if (const onnx::Attribute* c = n.attribute("ceil_mode"); c && c->i != 0) {
                fail("MaxPool rounding up is not supported");
            }
            // Unlike Conv, which takes its window from the weights, MaxPool must state
            // kernel_shape.
            const auto kernel = ints(n, "kernel_shape", {});
            if (kernel.size() != 2 || kernel[0] < 1 || kernel[1] < 1 || kernel[0] > kMaxKernel ||
                kernel[1] > kMaxKernel) {
                fail("MaxPool has a bad window");
            }
            Value out = in;
            out.id = out_.maxPool(in.id, window(n, in.shape, int(kernel[0]), int(kernel[1])));
            // The output size comes from the evaluator, which derives it from the window.
            out.shape = out_.shape(out.id);
            define(n.outputs[0], out);
        } else if (op == "ConstantOfShape") {
            needInputs(1, 1);
            // Only the default fill of zeros is accepted.
            if (n.attribute("value")) fail("ConstantOfShape with a value is not supported");
            const onnx::Tensor& s = constant(n, 0, onnx::kInt64);
            if (s.ints.size() != 4 || s.ints[0] != 1) {
                fail("ConstantOfShape other than of one image");
            }
            for (std::size_t i = 1; i < 4; ++i)
                if (s.ints[i] < 1 || s.ints[i] > kMaxDim) fail("ConstantOfShape has a bad size");
            Value z;
            z.zeros = true;
            z.channelsFirst = true;
            // [1, C, H, W] is reordered to h, w, c; for example [1, 8, 4, 5] gives h = 4, w = 5, c
            // = 8, marked channels first.
            z.shape = {int(s.ints[2]), int(s.ints[3]), int(s.ints[1])};
            checkSize(z.shape);
            z.id = out_.zeros(z.shape);
            define(n.outputs[0], z);
        } else if (op == "Concat") {
            concat(n);
        } else {
            fail("unsupported operation \"" + op + "\"");
        }
    }

    void reshape(const onnx::Node& n) {
        if (n.inputs.size() != 2) fail("Reshape has a wrong number of inputs");
        const Value& v = find(n.inputs[0]);
        if (v.zeros) fail("Reshape of a constant");
        // Stored data is channels last, so a channels-first image larger than 1x1 would be
        // flattened in the wrong element order.
        if (v.image && v.channelsFirst && (v.shape.h > 1 || v.shape.w > 1)) {
            fail("Reshape of an image laid out channels first");
        }
        const std::vector<std::int64_t> from =
            v.image
                ? (v.channelsFirst ? std::vector<std::int64_t>{1, v.shape.c, v.shape.h, v.shape.w}
                                   : std::vector<std::int64_t>{1, v.shape.h, v.shape.w, v.shape.c})
                : v.dims;
        std::int64_t count = 1;
        for (auto d : from) count *= d;
        std::vector<std::int64_t> to = constant(n, 1, onnx::kInt64).ints;
        if (to.empty() || to.size() > 8) fail("Reshape to a bad number of dimensions");
        int unknown = -1;
        std::int64_t known = 1;
        for (std::size_t i = 0; i < to.size(); ++i) {
            // A 0 copies the dimension at the same position of the source shape.
            if (to[i] == 0) {
                if (i >= from.size()) fail("Reshape copies a dimension that is not there");
                to[i] = from[i];
            }
            if (to[i] == -1) {
                if (unknown >= 0) fail("Reshape leaves more than one dimension open");
                unknown = int(i);
                continue;
            }
            if (to[i] < 1 || to[i] > kMaxElements) fail("Reshape to a bad size");
            known *= to[i];
            // The running product is bounded at each step so it cannot overflow before the final
            // comparison.
            if (known > kMaxElements) fail("Reshape to a bad size");
        }
        if (unknown >= 0) {
            if (count % known) fail("Reshape to a size that does not fit");
            // For example a source [1, 2, 3, 4] holds 24 values; a target [1, -1] has known = 1,
            // so the open dimension becomes 24.
            to[std::size_t(unknown)] = count / known;
        }
        // Without an open dimension this is the only check that the counts agree.
        if (known * (unknown >= 0 ? to[std::size_t(unknown)] : 1) != count) {
            fail("Reshape to another number of values");
        }
        // The id is kept: a reshape moves no data and adds no evaluator node.
        Value a = v;
        a.image = false;
        a.channelsFirst = false;
        a.dims = to;
        define(n.outputs[0], a);
    }

    void concat(const onnx::Node& n) {
        const onnx::Attribute* axis = n.attribute("axis");
        // The attribute is required; for a four-dimensional channels-first value, axes 1 and -3
        // both name channels.
        if (!axis || (axis->i != 1 && axis->i != -3)) fail("Concat other than of channels");
        if (n.inputs.empty()) fail("Concat of nothing");
        std::vector<int> parts;
        Shape s;
        for (std::size_t i = 0; i < n.inputs.size(); ++i) {
            const Value& v = find(n.inputs[i]);
            // Zeros constants pass this test, so they can be joined with computed images here.
            if (!v.image || !v.channelsFirst) fail("Concat of values that are not images");
            if (i == 0) {
                s = v.shape;
                // The first part fixes h and w; channels start at 0 and are summed over all parts.
                s.c = 0;
            } else if (v.shape.h != s.h || v.shape.w != s.w) {
                fail("Concat of images of different sizes");
            }
            parts.push_back(v.id);
            s.c += v.shape.c;
            // Checked after each part so the sum stays small enough for checkSize.
            if (s.c > kMaxDim) fail("Concat gives too many channels");
        }
        checkSize(s);
        Value out;
        out.channelsFirst = true;
        out.shape = s;
        out.id = out_.concatChannels(parts);
        define(n.outputs[0], out);
    }

    // The window of a Conv or MaxPool node over `in`, with `kh` x `kw` taps.
    Window window(const onnx::Node& n, Shape in, int kh, int kw) const {
        // Any auto_pad attribute is refused, whatever its value.
        if (n.attribute("auto_pad")) fail(n.opType + " with automatic padding is not supported");
        const auto ones = std::vector<std::int64_t>{1, 1};
        if (ints(n, "dilations", ones) != ones) fail(n.opType + " with dilation is not supported");
        const auto strides = ints(n, "strides", ones);
        // Pads are read as top, left, bottom, right, and each must be smaller than the kernel
        // extent on its axis.
        const auto pads = ints(n, "pads", {0, 0, 0, 0});
        // If kernel_shape is present it must agree with the size the caller passed, which for Conv
        // comes from the weights.
        const auto kernel = ints(n, "kernel_shape", {kh, kw});
        if (strides.size() != 2 || pads.size() != 4 ||
            kernel != std::vector<std::int64_t>{kh, kw}) {
            fail(n.opType + " has a bad window");
        }
        if (kh < 1 || kw < 1 || kh > kMaxKernel || kw > kMaxKernel) {
            fail(n.opType + " has a bad window size");
        }
        for (auto s : strides)
            if (s < 1 || s > kMaxStride) fail(n.opType + " has a bad stride");
        if (pads[0] < 0 || pads[2] < 0 || pads[0] >= kh || pads[2] >= kh || pads[1] < 0 ||
            pads[3] < 0 || pads[1] >= kw || pads[3] >= kw) {
            fail(n.opType + " has a bad padding");
        }
        // The padded input must hold at least one window; for example h = 2 with pads 1 and 1 and
        // kh = 3 gives 4 >= 3.
        if ((long long)in.h + pads[0] + pads[2] < kh || (long long)in.w + pads[1] + pads[3] < kw) {
            fail(n.opType + " has a window larger than its input");
        }
        Window w;
        w.kh = kh, w.kw = kw;
        w.strideH = int(strides[0]), w.strideW = int(strides[1]);
        w.padTop = int(pads[0]), w.padLeft = int(pads[1]);
        w.padBottom = int(pads[2]), w.padRight = int(pads[3]);
        return w;
    }

    void conv(const onnx::Node& n) {
        if (n.inputs.size() < 2 || n.inputs.size() > 3) {
            fail("Conv has a wrong number of inputs or outputs");
        }
        const Value& in = image(n.inputs[0]);
        const int ci = in.shape.c;
        // The weights are a float initializer shaped [co, ciPerGroup, kh, kw].
        const onnx::Tensor& wt = constant(n, 1, onnx::kFloat);
        if (wt.dims.size() != 4) fail("Conv weights are not four-dimensional");
        for (auto d : wt.dims)
            if (d < 1 || d > kMaxDim) fail("Conv weights have a bad size");
        const int co = int(wt.dims[0]), ciPerGroup = int(wt.dims[1]);
        const int kh = int(wt.dims[2]), kw = int(wt.dims[3]);
        const onnx::Attribute* groupAttr = n.attribute("group");
        // Clamping before the int cast keeps a huge group value from wrapping; without the
        // attribute the group is 1.
        const int group = groupAttr ? int(std::clamp<std::int64_t>(groupAttr->i, 0, kMaxDim)) : 1;
        // One group per channel, each output channel reading only its own input channel; ci > 1
        // leaves the single-channel case to the dense path.
        const bool depthwise = group == ci && ciPerGroup == 1 && co == ci && ci > 1;
        if (!(group == 1 && ciPerGroup == ci) && !depthwise) {
            fail("Conv groups other than one or one per channel are not supported");
        }
        std::vector<float> bias;
        // An empty third input name means the bias is omitted, leaving `bias` empty.
        if (n.inputs.size() == 3 && !n.inputs[2].empty()) {
            const onnx::Tensor& b = constant(n, 2, onnx::kFloat);
            if (b.elementCount() != co) fail("Conv has a bias of the wrong size");
            bias = b.floats;
        }
        const Window w = window(n, in.shape, kh, kw);
        const std::vector<float>& src = wt.floats;
        Value out = in;
        if (depthwise) {
            // [c][1][kh][kw] as [kh][kw][c].
            std::vector<float> t(std::size_t(co) * kh * kw);
            // For example with kh = kw = 3 and co = 8, tap c = 2, y = 1, x = 0 moves from src[21]
            // to t[26].
            for (int c = 0; c < co; ++c)
                for (int y = 0; y < kh; ++y)
                    for (int x = 0; x < kw; ++x)
                        t[(std::size_t(y) * kw + x) * co + c] =
                            src[(std::size_t(c) * kh + y) * kw + x];
            out.id = out_.depthwise(in.id, w, std::move(t), std::move(bias), Activation::none);
        } else {
            // [co][ci][kh][kw] as [co][kh][kw][ci].
            std::vector<float> t(std::size_t(co) * kh * kw * ci);
            for (int o = 0; o < co; ++o)
                for (int i = 0; i < ci; ++i)
                    for (int y = 0; y < kh; ++y)
                        for (int x = 0; x < kw; ++x)
                            t[((std::size_t(o) * kh + y) * kw + x) * ci + i] =
                                src[((std::size_t(o) * ci + i) * kh + y) * kw + x];
            out.id = out_.conv(in.id, co, w, std::move(t), std::move(bias), Activation::none);
        }
        // The output size is taken from the evaluator rather than recomputed here.
        out.shape = out_.shape(out.id);
        define(n.outputs[0], out);
    }
};

}  // namespace

// A null `error` is redirected to a local sink; GraphError and std::bad_alloc become messages and
// an empty result, while other exceptions propagate.
std::optional<network::Graph> translate(const Graph& graph, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    try {
        return Translator(graph).translate();
    } catch (const GraphError& e) {
        *error = e.message;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the network";
    }
    return std::nullopt;
}

std::unique_ptr<network::Network> buildNetwork(const Graph& graph, std::string* error) {
    const auto g = translate(graph, error);
    // Translation failure returns nullptr with its message already in `error`; otherwise the same
    // pointer is passed on to Network::create.
    return g ? Network::create(*g, error) : nullptr;
}

}  // namespace network::onnx
