// Writes small ONNX model files for tests: a graph of nodes, constants and declared inputs and
// outputs in the protocol-buffer wire format, and a builder that names values and fills weights
// from a seeded generator.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace onnxtest {

// One message under construction.
class Proto {
  public:
    // The encoded message so far. A nested message is built in its own Proto and then appended to
    // its parent as a length-prefixed field.
    std::vector<std::uint8_t> bytes;

    // Writes seven bits at a time, lowest first, and sets the top bit on every byte except the
    // last. For example, 300 becomes 0xAC (the low bits 0x2C plus 0x80), then 0x02 (300 >> 7).
    void varint(std::uint64_t v) {
        while (v >= 0x80) {
            bytes.push_back(std::uint8_t(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(std::uint8_t(v));
    }
    // The tag is the field number shifted left by three, joined with the wire type. This class
    // uses type 0 for varints, 2 for length-prefixed data and 5 for fixed 32-bit values. For
    // example, field 5 with type 2 gives 0x2A.
    void key(int field, int wire) { varint(std::uint64_t(field) << 3 | std::uint64_t(wire)); }
    void addVarint(int field, std::int64_t v) {
        key(field, 0);
        // A negative value is cast to its two's-complement unsigned form, so it always takes ten
        // bytes.
        varint(std::uint64_t(v));
    }
    void addFixed32(int field, std::uint32_t v) {
        key(field, 5);
        // Writes the four bytes lowest first, whatever the host byte order.
        for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
    }
    void addFloat(int field, float f) {
        std::uint32_t bits;
        // Copies the float's bit pattern unchanged; no numeric conversion happens.
        std::memcpy(&bits, &f, 4);
        addFixed32(field, bits);
    }
    void addBytes(int field, const std::vector<std::uint8_t>& b) {
        key(field, 2);
        // The length prefix is a varint of the byte count. addString and addMessage reduce to
        // this.
        varint(b.size());
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void addString(int field, const std::string& s) {
        addBytes(field, std::vector<std::uint8_t>(s.begin(), s.end()));
    }
    void addMessage(int field, const Proto& m) { addBytes(field, m.bytes); }
    // Repeated int64: one packed run, or one field per value.
    void addInts(int field, const std::vector<std::int64_t>& v, bool packed) {
        // A packed run is one length-prefixed field holding the varints back to back. For example,
        // {1, 2} gives the tag, a length of 2, then 0x01 0x02.
        if (!packed) {
            for (std::int64_t x : v) addVarint(field, x);
            return;
        }
        Proto run;
        for (std::int64_t x : v) run.varint(std::uint64_t(x));
        addMessage(field, run);
    }
};

// attribute() writes only the member chosen by kind. The others are ignored.
struct Attr {
    // These numbers are written as they stand into the attribute's field 20.
    enum Kind { kFloat = 1, kInt = 2, kInts = 7 };
    std::string name;
    Kind kind = kInt;
    std::int64_t i = 0;
    float f = 0;
    std::vector<std::int64_t> ints;
};
// These helpers fill the aggregate in member order: name, kind, i, f, ints.
inline Attr intAttr(std::string name, std::int64_t v) {
    return {std::move(name), Attr::kInt, v, 0, {}};
}
inline Attr floatAttr(std::string name, float v) {
    return {std::move(name), Attr::kFloat, 0, v, {}};
}
inline Attr intsAttr(std::string name, std::vector<std::int64_t> v) {
    return {std::move(name), Attr::kInts, 0, 0, std::move(v)};
}

struct Node {
    std::string op;
    std::vector<std::string> inputs, outputs;
    std::vector<Attr> attrs;
};

// tensor() reads floats when type is 1 and reads ints for every other type.
struct Tensor {
    std::string name;
    std::vector<std::int64_t> dims;
    int type = 1;  // 1 float, 7 int64
    std::vector<float> floats;
    std::vector<std::int64_t> ints;
};

struct ValueInfo {
    std::string name;
    std::vector<std::int64_t> dims;
};

// How repeated numbers and constant data are laid out in the file.
struct Encoding {
    bool packedInts = true;  // dims, int lists and int64 data
    bool rawData = true;     // constant data as raw bytes, else as typed lists
};

struct Model {
    std::vector<Node> nodes;
    std::vector<Tensor> initializers;
    std::vector<ValueInfo> inputs, outputs;

    // Field 1 holds the name, then field 2, 3 or 8 holds the value depending on kind, then field
    // 20 holds the kind.
    static Proto attribute(const Attr& a, const Encoding& e) {
        Proto p;
        p.addString(1, a.name);
        if (a.kind == Attr::kFloat) p.addFloat(2, a.f);
        if (a.kind == Attr::kInt) p.addVarint(3, a.i);
        if (a.kind == Attr::kInts) p.addInts(8, a.ints, e.packedInts);
        p.addVarint(20, a.kind);
        return p;
    }
    // Fields are written in this order: inputs as 1, outputs as 2, the operation as 4, and each
    // attribute as a nested 5.
    static Proto node(const Node& n, const Encoding& e) {
        Proto p;
        for (const auto& s : n.inputs) p.addString(1, s);
        for (const auto& s : n.outputs) p.addString(2, s);
        p.addString(4, n.op);
        for (const auto& a : n.attrs) p.addMessage(5, attribute(a, e));
        return p;
    }
    static Proto tensor(const Tensor& t, const Encoding& e) {
        Proto p;
        p.addInts(1, t.dims, e.packedInts);
        p.addVarint(2, t.type);
        p.addString(8, t.name);
        if (e.rawData) {
            // The raw size is the element count times 4 for type 1, else times 8. The bytes are
            // copied in host order.
            std::vector<std::uint8_t> raw(t.type == 1 ? t.floats.size() * 4 : t.ints.size() * 8);
            // The copy is skipped for an empty tensor, where data() may be null. That leaves an
            // empty field 9.
            if (!raw.empty()) {
                std::memcpy(raw.data(),
                            t.type == 1 ? static_cast<const void*>(t.floats.data())
                                        : static_cast<const void*>(t.ints.data()),
                            raw.size());
            }
            p.addBytes(9, raw);
        } else if (t.type == 1) {
            // Floats always go as one packed fixed32 run in field 4, whatever packedInts says.
            // Only int64 data in field 7 follows that flag.
            Proto run;
            for (float f : t.floats) {
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                for (int i = 0; i < 4; ++i) run.bytes.push_back(std::uint8_t(bits >> (8 * i)));
            }
            p.addMessage(4, run);
        } else {
            p.addInts(7, t.ints, e.packedInts);
        }
        return p;
    }
    static Proto valueInfo(const ValueInfo& v) {
        Proto shape;
        // Each dimension becomes a message with its size in field 1. An output declared with no
        // dims gets a shape with no dimensions at all.
        for (std::int64_t d : v.dims) {
            Proto dim;
            dim.addVarint(1, d);
            shape.addMessage(1, dim);
        }
        Proto tensorType;
        // Element type 1 is written for every declared value, whatever the data actually is.
        tensorType.addVarint(1, 1);
        tensorType.addMessage(2, shape);
        Proto type;
        type.addMessage(1, tensorType);
        Proto p;
        p.addString(1, v.name);
        p.addMessage(2, type);
        return p;
    }
    Proto graph(const Encoding& e = {}) const {
        Proto g;
        // Nodes are written in the stored order, so a test can reorder model.nodes to produce an
        // out-of-order graph.
        for (const auto& n : nodes) g.addMessage(1, node(n, e));
        g.addString(2, "test");
        for (const auto& t : initializers) g.addMessage(5, tensor(t, e));
        for (const auto& v : inputs) g.addMessage(11, valueInfo(v));
        for (const auto& v : outputs) g.addMessage(12, valueInfo(v));
        return g;
    }
    // ModelProto: ir_version (1), opset_import (8), graph (7).
    static std::vector<std::uint8_t> wrap(const Proto& graph) {
        Proto m;
        m.addVarint(1, 7);
        Proto opset;
        opset.addString(1, "");
        opset.addVarint(2, 11);
        m.addMessage(8, opset);
        m.addMessage(7, graph);
        return m.bytes;
    }
    // The default Encoding writes packed integers and raw constant data.
    std::vector<std::uint8_t> bytes(const Encoding& e = {}) const { return wrap(graph(e)); }
};

// Builds a graph over one channels-last input, naming each value and drawing weights from a seeded
// generator, so that a graph is the same on every run.
class GraphBuilder {
  public:
    // Public, so that a test can edit the graph after building it and before encoding it.
    Model model;

    GraphBuilder(int h, int w, int c, unsigned seed) : rng_(seed) {
        // Batch of one, channels last: {1, h, w, c}.
        model.inputs.push_back({"input", {1, h, w, c}});
    }
    static std::string input() { return "input"; }

    std::string node(std::string op, std::vector<std::string> inputs,
                     std::vector<Attr> attrs = {}) {
        // Each node gets exactly one output, a fresh 'v' name, which is returned for chaining.
        const std::string out = name('v');
        model.nodes.push_back({std::move(op), std::move(inputs), {out}, std::move(attrs)});
        return out;
    }
    std::string floats(std::vector<std::int64_t> dims) {
        std::int64_t n = 1;
        // The element count is the product of dims. For example, {8, 3, 3, 3} draws 216 values.
        for (auto d : dims) n *= d;
        std::uniform_real_distribution<float> u(-1.f, 1.f);
        Tensor t{name('w'), std::move(dims), 1, {}, {}};
        // Every call consumes the shared generator, so reordering builder calls changes which
        // weights each tensor gets.
        for (std::int64_t i = 0; i < n; ++i) t.floats.push_back(u(rng_));
        model.initializers.push_back(std::move(t));
        return model.initializers.back().name;
    }
    std::string int64s(std::vector<std::int64_t> values) {
        // A one-dimensional type-7 tensor whose single dimension is the number of values.
        Tensor t{name('k'), {std::int64_t(values.size())}, 7, {}, values};
        model.initializers.push_back(std::move(t));
        return model.initializers.back().name;
    }

    std::string toChannelsFirst(const std::string& x) {
        // The perm {0, 3, 1, 2} moves the channel axis from last to second.
        return node("Transpose", {x}, {intsAttr("perm", {0, 3, 1, 2})});
    }
    std::string toChannelsLast(const std::string& x) {
        return node("Transpose", {x}, {intsAttr("perm", {0, 2, 3, 1})});
    }
    // pads as top, left, bottom, right; a depthwise convolution has one group per channel.
    std::string conv(const std::string& x, int ci, int co, int kh, int kw, int sh, int sw,
                     std::vector<std::int64_t> pads, bool depthwise = false) {
        // The weights are drawn before the bias, co × ci × kh × kw values, or co × 1 × kh × kw
        // when depthwise.
        const std::string w = floats({co, depthwise ? 1 : ci, kh, kw});
        const std::string b = floats({co});
        std::vector<Attr> attrs = {intsAttr("kernel_shape", {kh, kw}),
                                   intsAttr("strides", {sh, sw}), intsAttr("pads", std::move(pads)),
                                   intsAttr("dilations", {1, 1})};
        if (depthwise) attrs.push_back(intAttr("group", ci));
        return node("Conv", {x, w, b}, std::move(attrs));
    }
    std::string maxPool(const std::string& x, int kh, int kw, int sh, int sw,
                        std::vector<std::int64_t> pads) {
        return node("MaxPool", {x},
                    {intsAttr("kernel_shape", {kh, kw}), intsAttr("strides", {sh, sw}),
                     intsAttr("pads", std::move(pads))});
    }
    std::string zeros(int c, int h, int w) {
        // The shape comes from a constant input, and no value attribute is given.
        return node("ConstantOfShape", {int64s({1, c, h, w})});
    }
    std::string concat(std::vector<std::string> parts) {
        // Axis 1 is the channel axis only once the data is channels first.
        return node("Concat", std::move(parts), {intAttr("axis", 1)});
    }
    std::string reshape(const std::string& x, std::vector<std::int64_t> shape) {
        return node("Reshape", {x, int64s(std::move(shape))});
    }
    void output(const std::string& name) { model.outputs.push_back({name, {}}); }

  private:
    // Built by appending: GCC 12 warns falsely on a literal plus a temporary string.
    std::string name(char prefix) {
        // A single counter serves every prefix, so the suffixes never repeat across kinds. For
        // example, v1, w2, w3, v4.
        std::string s(1, prefix);
        s += std::to_string(++counter_);
        return s;
    }

    std::mt19937 rng_;
    // Incremented before use, so the first name ends in 1.
    int counter_ = 0;
};

}  // namespace onnxtest
