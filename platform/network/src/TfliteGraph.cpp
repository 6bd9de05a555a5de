/*
 * Translates a parsed TFLite model into a network::Graph and builds a runnable Network from it.
 * Translator walks the operators once in stored order and keeps one Slot per model tensor. Each
 * operator reads inputs that earlier operators filled in or that are constant data, adds a node to
 * the graph, and records the result in its output slot after checking the shape the model
 * declares. Constants are converted lazily and enter the graph only when used as data, and
 * DEQUANTIZE expands half-precision constants during translation. Every check throws GraphError
 * through reject, which translate turns into a failed Result.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/ThreadPool.h"
#include "network/TfliteModel.h"

namespace network::tflite {
namespace {

// Every size, stride and dilation is kept within kMaxDim, which keeps the window arithmetic far
// from int overflow.
constexpr int kMaxDim = 16384;
constexpr long long kMaxTensorElements = 1LL << 26;

using Act = network::Activation;

[[noreturn]] void reject(std::string message) {
    throw GraphError{std::move(message)};
}

// Rebuilds the bit pattern: the exponent is rebased from bias 15 to bias 127 and the mantissa is
// shifted up 13 bits. Example: 0x3C00 has exponent 15 and mantissa 0, which gives float bits
// 0x3F800000, that is 1.0.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const std::uint32_t mantissa = h & 0x3ff;
    if (exponent == 0) {
        // A subnormal half equals mantissa * 2^-24, which a float holds exactly; 0x0001 gives
        // 2^-24.
        const float v = std::ldexp(float(mantissa), -24);  // zero or subnormal
        return sign ? -v : v;
    }
    std::uint32_t bits;
    if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);  // infinity or NaN
    } else {
        bits = sign | (std::uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Output size and the padding before and after along one axis, as the format defines them.
struct Axis {
    int out, before, after;
};
// SAME yields ceil(in / stride) outputs; VALID yields the windows that fit wholly inside the
// input. The total padding is the overhang of the last window, with the odd pixel placed after.
// Example: in 7, kernel 3, stride 2 gives 4 outputs and total padding 2 (1 before, 1 after) under
// SAME, and 3 outputs with no padding under VALID.
Axis outputAxis(Padding padding, int in, int kernel, int stride, int dilation) {
    const long long effective = (long long)(kernel - 1) * dilation + 1;
    long long out;
    if (padding == Padding::same) {
        out = (in + (long long)stride - 1) / stride;
    } else {
        if (in < effective) reject("a window is larger than its input");
        out = (in - effective) / stride + 1;
    }
    const long long total = std::max(0LL, (out - 1) * stride + effective - in);
    return {int(out), int(total / 2), int(total - total / 2)};
}

// Maps the model's fused activation to the graph's; signBit has no counterpart and is rejected.
Act actOf(Activation a) {
    switch (a) {
        case Activation::none:
            return Act::none;
        case Activation::relu:
            return Act::relu;
        case Activation::reluN1To1:
            return Act::reluN1To1;
        case Activation::relu6:
            return Act::relu6;
        case Activation::tanh:
            return Act::tanh;
        case Activation::signBit:
            break;
    }
    reject("unsupported fused activation");
}

// Used only in error messages; unlisted codes read as "an operator".
const char* opName(int code) {
    switch (code) {
        case op::kAdd:
            return "ADD";
        case op::kAveragePool2d:
            return "AVERAGE_POOL_2D";
        case op::kConv2d:
            return "CONV_2D";
        case op::kDepthwiseConv2d:
            return "DEPTHWISE_CONV_2D";
        case op::kDequantize:
            return "DEQUANTIZE";
        case op::kLogistic:
            return "LOGISTIC";
        case op::kMul:
            return "MUL";
        case op::kRelu:
            return "RELU";
        case op::kRelu6:
            return "RELU6";
        case op::kResizeBilinear:
            return "RESIZE_BILINEAR";
        case op::kTanh:
            return "TANH";
        case op::kCustom:
            return "CUSTOM";
        case op::kMean:
            return "MEAN";
        case op::kHardSwish:
            return "HARD_SWISH";
        default:
            return "an operator";
    }
}

// buildOperator sends only these five codes here; the none fallback is never reached from it.
Act actOfOp(int code) {
    switch (code) {
        case op::kRelu:
            return Act::relu;
        case op::kRelu6:
            return Act::relu6;
        case op::kHardSwish:
            return Act::hardSwish;
        case op::kLogistic:
            return Act::logistic;
        case op::kTanh:
            return Act::tanh;
        default:
            return Act::none;
    }
}

class Translator {
  public:
    explicit Translator(const Model& model) : m_(model) {}

    // Requires exactly one model input and one output, and the input must not hold data. The
    // output must end up computed by an operator, not be a constant passed through, and it is
    // registered with the model's own declared dims.
    network::Graph translate() {
        const auto& tensors = m_.tensors;
        slots_.resize(tensors.size());
        if (m_.inputs.size() != 1 || m_.outputs.size() != 1) {
            reject("the network must have one input and one output");
        }
        const int in = m_.inputs[0], outT = m_.outputs[0];
        if (!tensors[std::size_t(in)].data.empty()) reject("the network's input is a constant");
        Slot& input = slots_[std::size_t(in)];
        input.shape = activationShape(in);
        input.id = g_.input(input.shape);
        input.ready = true;
        for (const Operator& o : m_.operators) buildOperator(o);
        const Slot& out = slots_[std::size_t(outT)];
        if (!out.ready || out.constant) reject("no operator computes the network's output");
        const auto& dims = tensors[std::size_t(outT)].shape;
        g_.output(out.id, tensors[std::size_t(outT)].name,
                  std::vector<std::int64_t>(dims.begin(), dims.end()));
        return std::move(g_);
    }

  private:
    // Indexed like the model's tensors. ready means the shape is known and the value lives in id
    // or in the constant vectors. A constant used only as weights keeps id -1 and never enters the
    // graph.
    struct Slot {
        Shape shape;
        bool ready = false;
        bool constant = false;
        int id = -1;                     // in the graph: computed, or a constant read as data
        std::vector<float> floats;       // float constants
        std::vector<std::int32_t> ints;  // integer constants
    };

    const Model& m_;
    network::Graph g_;
    std::vector<Slot> slots_;

    const Tensor& tensor(int t) const { return m_.tensors[std::size_t(t)]; }

    // Shape of a tensor as NHWC with batch 1; fewer dimensions fill from the right.
    Shape shapeOf(int t) const {
        // Each dimension must lie in 1..kMaxDim and the product must be at most 2^26. The last
        // three dims are kept, left-padded with 1: [1,8,8,3] gives {8,8,3}, [4,6] gives {1,4,6},
        // [5] gives {1,1,5}. The leading axis of a rank-4 tensor is dropped here and checked
        // separately by checkBatch.
        const auto& dims = tensor(t).shape;
        const std::string& name = tensor(t).name;
        if (dims.size() > 4) reject("tensor \"" + name + "\" has more than four dimensions");
        long long count = 1;
        for (int d : dims) {
            if (d < 1 || d > kMaxDim) reject("tensor \"" + name + "\" has a bad size");
            count *= d;
        }
        if (count > kMaxTensorElements) reject("tensor \"" + name + "\" is too large");
        int v[3] = {1, 1, 1};
        const std::size_t n = std::min<std::size_t>(dims.size(), 3);
        for (std::size_t i = 0; i < n; ++i) v[3 - n + i] = dims[dims.size() - n + i];
        return {v[0], v[1], v[2]};
    }
    // Unchecked product; every caller runs shapeOf first, which bounds the dims.
    long long elements(int t) const {
        long long count = 1;
        for (int d : tensor(t).shape) count *= d;
        return count;
    }
    void checkBatch(int t) const {
        const auto& dims = tensor(t).shape;
        if (dims.size() == 4 && dims[0] != 1) {
            reject("tensor \"" + tensor(t).name + "\" has a batch size other than 1");
        }
    }
    Shape activationShape(int t) const {
        if (tensor(t).type != TensorType::float32) {
            reject("tensor \"" + tensor(t).name + "\" is not float");
        }
        checkBatch(t);
        return shapeOf(t);
    }
    // The byte count must equal count times the element size of the tensor's type, exactly.
    void checkConstantSize(int t, long long count) const {
        const Tensor& x = tensor(t);
        if ((long long)x.data.size() != count * (long long)elementSize(x.type)) {
            reject("constant \"" + x.name + "\" holds " + std::to_string(x.data.size()) +
                   " bytes, not the size its shape gives");
        }
    }

    // A float input: a computed tensor or a float32 constant.
    Slot& floatInput(int t) {
        // A negative index marks an optional input that was left out.
        if (t < 0) reject("a required input is missing");
        Slot& s = slots_[std::size_t(t)];
        // A ready slot is returned as it is, whether computed or constant.
        if (s.ready) {
            if (s.id < 0 && !s.constant) reject("tensor \"" + tensor(t).name + "\" is not float");
            return s;
        }
        const Tensor& x = tensor(t);
        // A tensor that is not ready and has no data has no earlier producer; this is how
        // operators stored out of order are caught.
        if (x.data.empty()) reject("tensor \"" + x.name + "\" is used before it is computed");
        if (x.type != TensorType::float32) reject("tensor \"" + x.name + "\" is not float");
        s.shape = shapeOf(t);
        checkConstantSize(t, elements(t));
        s.floats.resize(std::size_t(elements(t)));
        // The size check above guarantees the bytes cover the whole shape; they are copied as
        // stored, four per float.
        std::memcpy(s.floats.data(), x.data.data(), s.floats.size() * 4);
        s.constant = s.ready = true;
        return s;
    }
    // A float input laid out as an image (batch 1), as a value of the graph.
    int dataInput(int t) {
        // The graph constant is created on first use and its id cached, so a constant shared by
        // several operators enters the graph only once.
        Slot& s = floatInput(t);
        checkBatch(t);
        if (s.id < 0) s.id = g_.constant(s.shape, s.floats);
        return s.id;
    }
    // A float constant, whatever its rank.
    const std::vector<float>& constantInput(int t, const Operator& o) {
        Slot& s = floatInput(t);
        // Weights must be known during translation, so a computed tensor is rejected here.
        if (!s.constant) reject(std::string(opName(o.code)) + " needs constant weights");
        return s.floats;
    }
    // Used for MEAN's axes and RESIZE_BILINEAR's size; the int32 data is converted once and cached
    // in the slot.
    const std::vector<std::int32_t>& intConstant(int t) {
        if (t < 0) reject("a required input is missing");
        Slot& s = slots_[std::size_t(t)];
        const Tensor& x = tensor(t);
        if (x.type != TensorType::int32 || x.data.empty()) {
            reject("tensor \"" + x.name + "\" must be an integer constant");
        }
        if (!s.ready) {
            s.shape = shapeOf(t);
            checkConstantSize(t, elements(t));
            s.ints.resize(std::size_t(elements(t)));
            std::memcpy(s.ints.data(), x.data.data(), s.ints.size() * 4);
            s.constant = s.ready = true;
        }
        return s.ints;
    }
    // Bias of `co` values; empty when the model has none.
    std::vector<float> bias(const Operator& o, int co) {
        // The bias is the optional third input. A missing or -1 index gives no bias; otherwise the
        // bias must hold exactly co values.
        if (o.inputs.size() < 3 || o.inputs[2] < 0) return {};
        const std::vector<float>& b = constantInput(o.inputs[2], o);
        if ((long long)b.size() != co) reject(std::string(opName(o.code)) + " has a bad bias");
        return b;
    }

    // The tensor operator o writes, before it is computed.
    int outputTensor(const Operator& o) const {
        // A tensor that is already ready or holds data cannot be written, so two operators writing
        // one tensor fail; activationShape also requires float with batch 1.
        if (o.outputs.size() != 1) reject(std::string(opName(o.code)) + " must have one output");
        const int t = o.outputs[0];
        if (slots_[std::size_t(t)].ready) {
            reject("tensor \"" + tensor(t).name + "\" is computed twice");
        }
        if (!tensor(t).data.empty()) reject("an operator writes a constant");
        activationShape(t);
        return t;
    }
    // Checks the computed value against the shape the model declares for its tensor.
    void define(const Operator& o, int t, int id) {
        // The graph works out the node's shape itself, and that shape must equal the declared one;
        // a disagreement is rejected, never reshaped.
        const Shape shape = g_.shape(id);
        if (!(activationShape(t) == shape)) {
            reject("tensor \"" + tensor(t).name + "\" is declared with another shape than " +
                   opName(o.code) + " gives");
        }
        Slot& s = slots_[std::size_t(t)];
        s.shape = shape;
        s.id = id;
        s.ready = true;
    }
    // The bounds are inclusive; optional inputs may still be present as -1.
    void inputCount(const Operator& o, std::size_t lo, std::size_t hi) const {
        if (o.inputs.size() < lo || o.inputs.size() > hi) {
            reject(std::string(opName(o.code)) + " has a wrong number of inputs");
        }
    }

    // Stride, dilation and kernel must each lie in 1..kMaxDim. Padding comes from outputAxis per
    // axis, which rejects a VALID window larger than its input.
    Window window(const Operator& o, Shape in, int kh, int kw) const {
        const Options& op = o.options;
        if (op.strideH < 1 || op.strideW < 1 || op.strideH > kMaxDim || op.strideW > kMaxDim ||
            op.dilationH < 1 || op.dilationW < 1 || op.dilationH > kMaxDim ||
            op.dilationW > kMaxDim) {
            reject(std::string(opName(o.code)) + " has a bad stride or dilation");
        }
        if (kh < 1 || kw < 1 || kh > kMaxDim || kw > kMaxDim) {
            reject(std::string(opName(o.code)) + " has a bad window size");
        }
        const Axis y = outputAxis(op.padding, in.h, kh, op.strideH, op.dilationH);
        const Axis x = outputAxis(op.padding, in.w, kw, op.strideW, op.dilationW);
        Window w;
        w.kh = kh, w.kw = kw;
        w.strideH = op.strideH, w.strideW = op.strideW;
        w.dilationH = op.dilationH, w.dilationW = op.dilationW;
        w.padTop = y.before, w.padBottom = y.after;
        w.padLeft = x.before, w.padRight = x.after;
        return w;
    }

    // CUSTOM is accepted only for Convolution2DTransposeBias. Because reject never returns, no
    // case falls through.
    void buildOperator(const Operator& o) {
        switch (o.code) {
            case op::kDequantize:
                return dequantize(o);
            case op::kConv2d:
                return conv(o);
            case op::kDepthwiseConv2d:
                return depthwise(o);
            case op::kAdd:
            case op::kMul:
                return binary(o);
            case op::kRelu:
            case op::kRelu6:
            case op::kHardSwish:
            case op::kLogistic:
            case op::kTanh:
                return activation(o);
            case op::kAveragePool2d:
                return averagePool(o);
            case op::kMean:
                return mean(o);
            case op::kResizeBilinear:
                return resize(o);
            case op::kCustom:
                if (o.customCode == "Convolution2DTransposeBias") return transposeConvBias(o);
                reject("unsupported custom operator \"" + o.customCode + "\"");
            default:
                reject("unsupported operator " + std::to_string(o.code));
        }
    }

    // Half-precision constants become float constants once, here.
    void dequantize(const Operator& o) {
        // No graph node is added: the float16 data becomes a float constant in the output slot,
        // which later operators read like any float32 constant.
        inputCount(o, 1, 1);
        if (o.outputs.size() != 1) reject("DEQUANTIZE must have one output");
        const int src = o.inputs[0], dst = o.outputs[0];
        if (src < 0) reject("DEQUANTIZE has no input");
        const Tensor& t = tensor(src);
        if (t.type != TensorType::float16 || t.data.empty()) {
            reject("only half-precision constants can be dequantized");
        }
        Slot& s = slots_[std::size_t(dst)];
        if (s.ready) reject("tensor \"" + tensor(dst).name + "\" is computed twice");
        const Shape shape = shapeOf(src);
        const long long count = elements(src);
        checkConstantSize(src, count);
        // The output must have exactly the input's dims and be float32.
        if (tensor(dst).shape != t.shape || tensor(dst).type != TensorType::float32) {
            reject("DEQUANTIZE output \"" + tensor(dst).name + "\" does not match its input");
        }
        s.floats.resize(std::size_t(count));
        // Two bytes per element are read after checkConstantSize has compared the data length with
        // count.
        for (std::size_t i = 0; i < s.floats.size(); ++i) {
            std::uint16_t h;
            std::memcpy(&h, t.data.data() + 2 * i, 2);
            s.floats[i] = halfToFloat(h);
        }
        s.shape = shape;
        s.constant = s.ready = true;
    }

    void conv(const Operator& o) {
        inputCount(o, 2, 3);
        const int in = dataInput(o.inputs[0]);
        const Shape s = g_.shape(in);
        const std::vector<float>& w = constantInput(o.inputs[1], o);
        // The weights are [out channels, kh, kw, in channels], and the last axis must equal the
        // input's channels; any bias has one value per output channel.
        const auto& wd = tensor(o.inputs[1]).shape;
        if (wd.size() != 4 || wd[3] != s.c) reject("CONV_2D weights do not fit its input");
        const int co = wd[0], kh = wd[1], kw = wd[2];
        const Window win = window(o, s, kh, kw);
        const int t = outputTensor(o);
        define(o, t, g_.conv(in, co, win, w, bias(o, co), actOf(o.options.activation)));
    }

    void depthwise(const Operator& o) {
        inputCount(o, 2, 3);
        const int in = dataInput(o.inputs[0]);
        const Shape s = g_.shape(in);
        const std::vector<float>& w = constantInput(o.inputs[1], o);
        const auto& wd = tensor(o.inputs[1]).shape;
        // Depthwise weights are [1, kh, kw, channels] with multiplier 1, so output channels equal
        // input channels and the bias holds s.c values.
        if (wd.size() != 4 || wd[0] != 1 || wd[3] != s.c || o.options.depthMultiplier != 1) {
            reject(
                "DEPTHWISE_CONV_2D weights do not fit its input (only multiplier 1 is supported)");
        }
        const Window win = window(o, s, wd[1], wd[2]);
        const int t = outputTensor(o);
        define(o, t, g_.depthwise(in, win, w, bias(o, s.c), actOf(o.options.activation)));
    }

    // ADD and MUL with broadcasting of size-1 axes.
    void binary(const Operator& o) {
        inputCount(o, 2, 2);
        const int a = dataInput(o.inputs[0]);
        const int b = dataInput(o.inputs[1]);
        const Shape sa = g_.shape(a), sb = g_.shape(b);
        // Each axis must match or be 1 on either side: {8,8,16} with {1,1,16} broadcasts, while
        // {8,8,16} with {8,8,3} does not.
        const auto spreads = [](int x, int y) { return x == y || x == 1 || y == 1; };
        if (!spreads(sa.h, sb.h) || !spreads(sa.w, sb.w) || !spreads(sa.c, sb.c)) {
            reject(std::string(opName(o.code)) + " inputs have shapes that do not broadcast");
        }
        const Act act = actOf(o.options.activation);
        const int t = outputTensor(o);
        define(o, t, o.code == op::kMul ? g_.mul(a, b, act) : g_.add(a, b, act));
    }

    void activation(const Operator& o) {
        inputCount(o, 1, 1);
        const int in = dataInput(o.inputs[0]);
        const int t = outputTensor(o);
        // The activation comes from the operator code, not from the fused options.
        define(o, t, g_.activation(in, actOfOp(o.code)));
    }

    void averagePool(const Operator& o) {
        inputCount(o, 1, 1);
        const int in = dataInput(o.inputs[0]);
        // The window size comes from the filter options, since there is no weight tensor.
        const Window win = window(o, g_.shape(in), o.options.filterH, o.options.filterW);
        const Act act = actOf(o.options.activation);
        const int t = outputTensor(o);
        define(o, t, g_.averagePool(in, win, act));
    }

    // Mean over height and width, the only reduction the networks use.
    void mean(const Operator& o) {
        inputCount(o, 2, 2);
        const int in = dataInput(o.inputs[0]);
        std::vector<std::int32_t> axes = intConstant(o.inputs[1]);
        // Sorting accepts the axes in either order, [2,1] as well as [1,2].
        std::sort(axes.begin(), axes.end());
        const bool rank4 = tensor(o.inputs[0]).shape.size() == 4;
        if (!rank4 || axes != std::vector<std::int32_t>{1, 2})
            reject("MEAN over other axes than height and width");
        const int t = outputTensor(o);
        define(o, t, g_.meanOfImage(in));
    }

    void resize(const Operator& o) {
        inputCount(o, 2, 2);
        const int in = dataInput(o.inputs[0]);
        const auto& size = intConstant(o.inputs[1]);
        // Exactly two values, each in 1..kMaxDim, passed in order as the target size.
        if (size.size() != 2 || size[0] < 1 || size[1] < 1 || size[0] > kMaxDim ||
            size[1] > kMaxDim) {
            reject("RESIZE_BILINEAR has a bad size");
        }
        const bool align = o.options.alignCorners, half = o.options.halfPixelCenters;
        if (align && half) reject("RESIZE_BILINEAR cannot align corners and centre pixels at once");
        const int t = outputTensor(o);
        define(o, t, g_.resizeBilinear(in, size[0], size[1], align, half));
    }

    // A transposed convolution followed by a bias, the one operator of the networks' own.
    void transposeConvBias(const Operator& o) {
        inputCount(o, 3, 3);
        // The custom options begin with three int32 values, read in host byte order: the padding
        // code, the stride along width and the stride along height.
        if (o.customOptions.size() < 12) reject("Convolution2DTransposeBias lacks its parameters");
        std::int32_t params[3];
        std::memcpy(params, o.customOptions.data(), 12);
        const int padding = params[0], strideW = params[1], strideH = params[2];
        if (padding < 0 || padding > 2 || strideW < 1 || strideH < 1 || strideW > kMaxDim ||
            strideH > kMaxDim) {
            reject("Convolution2DTransposeBias has bad parameters");
        }
        const int in = dataInput(o.inputs[0]);
        const Shape s = g_.shape(in);
        const std::vector<float>& w = constantInput(o.inputs[1], o);
        const auto& wd = tensor(o.inputs[1]).shape;
        if (wd.size() != 4 || wd[3] != s.c) {
            reject("Convolution2DTransposeBias weights do not fit its input");
        }
        const int co = wd[0], kh = wd[1], kw = wd[2];
        if (kh > kMaxDim || kw > kMaxDim) reject("Convolution2DTransposeBias has a bad window");
        int padH = 0, padW = 0;
        // Only padding code 1 trims the output; codes 0 and 2 leave padding at 0. Example: height
        // 4, stride 2, kernel 4 with code 1 gives padH = 4 - 3 % 2 - 1 = 2 and oh = 2*3 + 4 - 2 =
        // 8, with padTop 1. With code 0, oh is 10.
        if (padding == 1) {
            padH = std::max(0, kh - (s.h - 1) % strideH - 1);
            padW = std::max(0, kw - (s.w - 1) % strideW - 1);
        }
        const long long oh = (long long)strideH * (s.h - 1) + kh - padH;
        const long long ow = (long long)strideW * (s.w - 1) + kw - padW;
        if (oh < 1 || ow < 1 || oh > kMaxDim || ow > kMaxDim) {
            reject("Convolution2DTransposeBias gives a bad output size");
        }
        Window win;
        win.kh = kh, win.kw = kw;
        win.strideH = strideH, win.strideW = strideW;
        // Half of each padding, rounded down, goes on top and left, and the output shape is given
        // to the graph directly.
        win.padTop = padH / 2, win.padLeft = padW / 2;
        std::vector<float> b = bias(o, co);
        const int t = outputTensor(o);
        define(o, t,
               g_.transposeConv(in, co, win, {int(oh), int(ow), co}, w, std::move(b), Act::none));
    }
};

}  // namespace

// Catches every GraphError raised by reject, and any allocation failure, and returns its message
// as a failed Result.
Result<network::Graph> translate(const Model& model) {
    try {
        return Result<network::Graph>(Translator(model).translate());
    } catch (const GraphError& e) {
        return Result<network::Graph>::failure(e.message);
    } catch (const std::bad_alloc&) {
        return Result<network::Graph>::failure("not enough memory for the network");
    }
}

Result<std::unique_ptr<Network>> buildNetwork(const Model& model) {
    return buildNetwork(model, &imaging::ThreadPool::shared());
}

// Translation errors and errors from Network::create both come back as a failed Result carrying
// the message.
Result<std::unique_ptr<Network>> buildNetwork(const Model& model, imaging::ThreadPool* pool) {
    auto graph = translate(model);
    if (!graph) return Result<std::unique_ptr<Network>>::failure(graph.error());
    std::string error;
    auto net = Network::create(graph.value(), &error, pool);
    if (!net) return Result<std::unique_ptr<Network>>::failure(error);
    return Result<std::unique_ptr<Network>>(std::move(net));
}

}  // namespace network::tflite
