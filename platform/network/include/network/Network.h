// A small evaluator of float networks over batch-1 images kept channels-last (NHWC). A model
// reader translates its file into a Graph, whose every operation is checked and sized as it is
// added; Network::create then plans the buffers, folds activations into the operations before
// them and fuses depthwise blocks, so that running it can neither fail nor reach outside a buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace imaging {
class ThreadPool;
}

namespace network {

struct Shape {
    int h = 1;
    int w = 1;
    int c = 1;
    long long count() const { return (long long)h * w * c; }
    bool operator==(const Shape&) const = default;
};

enum class Activation { none, relu, reluN1To1, relu6, tanh, hardSwish, logistic };

// A window over an image: taps, steps, gaps between taps, and the rows and columns of zeros
// around the input (top and left ones shift the taps; all four size the output).
struct Window {
    int kh = 1, kw = 1;
    int strideH = 1, strideW = 1;
    int dilationH = 1, dilationW = 1;
    int padTop = 0, padLeft = 0, padBottom = 0, padRight = 0;
};

// Thrown by Graph when an operation does not fit its inputs; readers pass the message on.
struct GraphError {
    std::string message;
};

class Graph {
  public:
    enum class Kind {
        conv,
        depthwise,
        transposeConv,
        add,
        mul,
        activation,
        maxPool,
        averagePool,
        mean,
        resizeBilinear,
        concat,
    };
    struct Value {
        Shape shape;
        bool computed = true;     // by an operation, or the input
        bool zeros = false;       // a constant of zeros, never stored
        std::vector<float> data;  // a constant's values
    };
    struct Op {
        Kind kind = Kind::conv;
        std::vector<int> inputs;
        int output = -1;
        Activation activation = Activation::none;
        Window window;
        std::vector<float> weights;  // conv, transposed: [co][kh][kw][ci]; depthwise: [kh][kw][c]
        std::vector<float> bias;     // one per output channel
        bool alignCorners = false, halfPixelCenters = false;
        long long multiplyAdds = 0;
    };
    struct Output {
        int value = -1;
        std::string name;
        std::vector<std::int64_t> dims;  // as the model declares them
    };

    // The one input, added first.
    int input(Shape shape);
    int constant(Shape shape, std::vector<float> values);
    int zeros(Shape shape);
    // Weights as above; an empty bias is zeros.
    int conv(int in, int co, const Window& w, std::vector<float> weights, std::vector<float> bias,
             Activation a);
    int depthwise(int in, const Window& w, std::vector<float> weights, std::vector<float> bias,
                  Activation a);
    // Each input pixel adds its window, placed `stride` apart and shifted up and left by the
    // pads, to an output of the given size.
    int transposeConv(int in, int co, const Window& w, Shape out, std::vector<float> weights,
                      std::vector<float> bias, Activation a);
    // Sizes of 1 spread over the other operand's.
    int add(int a, int b, Activation act);
    int mul(int a, int b, Activation act);
    int activation(int in, Activation a);
    // Taps in the padding are left out, of the maximum and of the mean alike.
    int maxPool(int in, const Window& w);
    int averagePool(int in, const Window& w, Activation a);
    int meanOfImage(int in);  // [1, 1, c]
    int resizeBilinear(int in, int height, int width, bool alignCorners, bool halfPixelCenters);
    int concatChannels(const std::vector<int>& parts);
    void output(int value, std::string name, std::vector<std::int64_t> dims);

    const Value& value(int v) const;
    Shape shape(int v) const { return value(v).shape; }
    int inputValue() const { return input_; }
    const std::vector<Value>& values() const { return values_; }
    const std::vector<Op>& ops() const { return ops_; }
    const std::vector<Output>& outputs() const { return outputs_; }
    long long multiplyAdds() const { return multiplyAdds_; }

  private:
    int add(Shape s, bool computed = true);
    int binary(Kind kind, int a, int b, Activation act);
    int push(Op op, Shape out);
    const Value& image(int v, const char* op) const;

    std::vector<Value> values_;
    std::vector<Op> ops_;
    std::vector<Output> outputs_;
    int input_ = -1;
    long long multiplyAdds_ = 0;
};

class Network {
  public:
    // Nothing, with a message in *error, for a graph without input or outputs or too large to
    // hold. With a pool, the larger operations split their rows over it; without, everything
    // runs on the calling thread.
    static std::unique_ptr<Network> create(const Graph& graph, std::string* error,
                                           imaging::ThreadPool* pool = nullptr);
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    Shape inputShape() const;
    // Multiply-adds of one run, a measure of its cost.
    long long multiplyAdds() const;
    // inputShape().count() floats to fill before run(). One run at a time per network.
    float* input();
    // Returns the first output's values.
    const float* run();

    struct Output {
        std::string name;
        std::vector<std::int64_t> dims;
        Shape shape;
        const float* values = nullptr;  // valid until the next run
    };
    // The graph's outputs, in its order.
    const std::vector<Output>& outputs() const;
    Shape outputShape() const { return outputs().front().shape; }

    struct Impl;

  private:
    explicit Network(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace network
