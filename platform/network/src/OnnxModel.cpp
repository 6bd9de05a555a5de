/*
 * Parses the protobuf bytes of an ONNX model into a Graph of nodes, initializer tensors and
 * declared inputs and outputs, keeping only the fields the network code reads. Reader walks the
 * fields of one message. The read functions each take the bytes of one length-delimited field and
 * descend the nesting: readModel calls readGraph, which calls readNode, readTensor and
 * readValueInfo. Malformed or oversized input throws Failure from any depth. Only readModel
 * catches it, along with bad_alloc, and turns either into an empty result plus an error message.
 */
#include "network/OnnxModel.h"

#include <cstring>

namespace network::onnx {
namespace {

// Far beyond the face network, which has a few hundred nodes and about 150 000 weights.
constexpr std::int64_t kMaxElements = 1LL << 26;
// The caps on rank and node count keep a corrupt file from growing the lists without bound.
constexpr std::size_t kMaxDims = 8;
constexpr std::size_t kMaxNodes = 100000;

// Carries a parse error up to readModel, the only place that catches it, so helpers can stop at
// any depth.
struct Failure {
    std::string message;
};
[[noreturn]] void fail(std::string message) {
    throw Failure{std::move(message)};
}

// Protobuf wire types sit in the low three bits of each field key; next rejects any other value,
// including the group types 3 and 4.
enum Wire { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// Only value or bytes is meaningful, depending on wire. bytes points into the buffer given to the
// Reader, so it is valid only as long as that buffer is.
struct Field {
    std::uint32_t number = 0;
    int wire = 0;
    std::uint64_t value = 0;              // varint and fixed values
    std::span<const std::uint8_t> bytes;  // length-delimited contents
};

// Walks the fields of one message.
class Reader {
  public:
    // Keeps raw pointers into bytes and copies nothing, so the span's storage must outlive the
    // Reader and every Field it fills.
    explicit Reader(std::span<const std::uint8_t> bytes)
        : p_(bytes.data()), end_(p_ + bytes.size()) {}

    bool atEnd() const { return p_ == end_; }

    // Returns false only at a clean end; truncated or malformed data throws instead. A key splits
    // into field number and wire type, so key 0x12 gives field 2 with wire type 2.
    bool next(Field& f) {
        if (atEnd()) return false;
        const std::uint64_t key = varint();
        f.number = std::uint32_t(key >> 3);
        f.wire = int(key & 7);
        if (f.number == 0) fail("a field without a number");
        switch (f.wire) {
            case kVarint:
                f.value = varint();
                break;
            case kFixed64:
                f.value = fixed(8);
                break;
            case kFixed32:
                f.value = fixed(4);
                break;
            case kBytes: {
                const std::uint64_t n = varint();
                // The length is compared with the remaining bytes before advancing, so p_ never
                // passes end_, even for a length near 2^64.
                if (n > std::uint64_t(end_ - p_)) fail("a field runs past the end of its message");
                f.bytes = {p_, std::size_t(n)};
                p_ += n;
                break;
            }
            default:
                fail("a field of an unknown wire type");
        }
        return true;
    }

    // Base-128 little-endian: seven bits per byte, with the high bit set on every byte but the
    // last. Bytes 0x96 0x01 give 0x16 | (1 << 7) = 150. At most ten bytes are read, since ten
    // cover 64 bits.
    std::uint64_t varint() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p_ == end_) fail("a number runs past the end of its message");
            const std::uint8_t b = *p_++;
            v |= std::uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        fail("a number longer than ten bytes");
    }

  private:
    // Assembles n bytes little-endian; it serves both fixed32 and fixed64.
    std::uint64_t fixed(int n) {
        if (end_ - p_ < n) fail("a number runs past the end of its message");
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= std::uint64_t(p_[i]) << (8 * i);
        p_ += n;
        return v;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Copies the bytes of a length-delimited field into a string without checking their encoding.
std::string text(const Field& f) {
    if (f.wire != kBytes) fail("a text field of the wrong type");
    return {reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()};
}

// Repeated int64 values, packed or one per field.
void appendInts(const Field& f, std::vector<std::int64_t>& out) {
    // A varint field adds one value and a packed field adds all its varints. Each uint64 is
    // reinterpreted as int64, so negative values come back as they were written.
    if (f.wire == kVarint) {
        out.push_back(std::int64_t(f.value));
    } else if (f.wire == kBytes) {
        // A packed run is a plain sequence of varints.
        Reader packed(f.bytes);
        while (!packed.atEnd()) {
            out.push_back(std::int64_t(packed.varint()));
            // The cap is checked after each value, so an overlong packed run stops early.
            if (out.size() > std::size_t(kMaxElements)) fail("too many numbers");
        }
    } else {
        fail("a number list of the wrong type");
    }
}

void appendFloats(const Field& f, std::vector<float>& out) {
    // Each value is a fixed32 bit pattern copied unchanged into a float.
    auto push = [&](std::uint32_t bits) {
        float v;
        std::memcpy(&v, &bits, 4);
        out.push_back(v);
    };
    if (f.wire == kFixed32) {
        push(std::uint32_t(f.value));
    } else if (f.wire == kBytes) {
        // A packed length that is not a multiple of four cannot hold whole floats.
        if (f.bytes.size() % 4) fail("a packed float list is cut off");
        for (std::size_t i = 0; i < f.bytes.size(); i += 4) {
            std::uint32_t bits;
            std::memcpy(&bits, f.bytes.data() + i, 4);
            push(bits);
        }
    } else {
        fail("a float list of the wrong type");
    }
    if (out.size() > std::size_t(kMaxElements)) fail("too many numbers");
}

// Reads dims (1), data_type (2), float_data (4), int64_data (7), name (8) and raw_data (9), and
// skips other fields. After the loop, the element count given by dims must match the data that is
// present.
Tensor readTensor(std::span<const std::uint8_t> bytes) {
    Tensor t;
    std::span<const std::uint8_t> raw;
    bool hasRaw = false;
    Reader r(bytes);
    Field f;
    while (r.next(f)) {
        switch (f.number) {
            case 1:
                appendInts(f, t.dims);
                // The rank is checked after the whole field is appended, so a packed dims run
                // longer than kMaxDims is read first and then rejected.
                if (t.dims.size() > kMaxDims) fail("a constant has too many dimensions");
                break;
            case 2:
                if (f.wire != kVarint) fail("a constant's type is malformed");
                t.dataType = int(f.value);
                break;
            case 4:
                appendFloats(f, t.floats);
                break;
            case 7:
                appendInts(f, t.ints);
                break;
            case 8:
                t.name = text(f);
                break;
            case 9:
                if (f.wire != kBytes) fail("a constant's data is malformed");
                raw = f.bytes;
                hasRaw = true;
                break;
            default:
                break;
        }
    }
    // Each dimension is capped before multiplying, so the product is at most 2^26 times 2^26
    // before the next check and stays within int64. Empty dims mean a scalar with count 1; a zero
    // dimension gives count 0.
    std::int64_t count = 1;
    for (std::int64_t d : t.dims) {
        if (d < 0 || d > kMaxElements) fail("constant \"" + t.name + "\" has a bad size");
        count *= d;
        if (count > kMaxElements) fail("constant \"" + t.name + "\" is too large");
    }
    if (hasRaw) {
        // Raw data is four bytes per float and eight per int64; any other data type with raw data
        // is rejected.
        const std::size_t size = t.dataType == kFloat ? 4 : t.dataType == kInt64 ? 8 : 0;
        if (size == 0) fail("constant \"" + t.name + "\" has an unsupported type");
        // Example: float dims [2,3] need exactly 2*3*4 = 24 raw bytes.
        if (raw.size() != std::size_t(count) * size) {
            fail("constant \"" + t.name + "\" holds another amount of data than its size gives");
        }
        if (t.dataType == kFloat) {
            // The raw bytes replace whatever the typed list held and are copied in host byte
            // order.
            t.floats.resize(std::size_t(count));
            std::memcpy(t.floats.data(), raw.data(), raw.size());
        } else {
            t.ints.resize(std::size_t(count));
            std::memcpy(t.ints.data(), raw.data(), raw.size());
        }
    } else {
        // Without raw data, the typed list must hold exactly count values. size_t(-1) never equals
        // a count bounded by 2^26, so every other type fails here.
        const std::size_t have = t.dataType == kFloat   ? t.floats.size()
                                 : t.dataType == kInt64 ? t.ints.size()
                                                        : std::size_t(-1);
        if (have != std::size_t(count)) {
            fail("constant \"" + t.name + "\" holds another amount of data than its size gives");
        }
    }
    return t;
}

// Reads the name (1), float (2), int (3) and ints (8) of an attribute; other fields are skipped
// and leave their members at their defaults.
Attribute readAttribute(std::span<const std::uint8_t> bytes) {
    Attribute a;
    Reader r(bytes);
    Field f;
    while (r.next(f)) {
        switch (f.number) {
            case 1:
                a.name = text(f);
                break;
            case 2:
                if (f.wire != kFixed32) fail("an attribute's number is malformed");
                {
                    const std::uint32_t bits = std::uint32_t(f.value);
                    // The fixed32 bits are reinterpreted as the float unchanged.
                    std::memcpy(&a.f, &bits, 4);
                }
                break;
            case 3:
                if (f.wire != kVarint) fail("an attribute's number is malformed");
                a.i = std::int64_t(f.value);
                break;
            case 8:
                appendInts(f, a.ints);
                break;
            default:
                break;
        }
    }
    return a;
}

// Inputs, outputs, op_type and attributes are kept in file order, so input positions stay
// meaningful; other fields are skipped.
Node readNode(std::span<const std::uint8_t> bytes) {
    Node n;
    Reader r(bytes);
    Field f;
    while (r.next(f)) {
        switch (f.number) {
            case 1:
                n.inputs.push_back(text(f));
                break;
            case 2:
                n.outputs.push_back(text(f));
                break;
            case 4:
                n.opType = text(f);
                break;
            case 5:
                if (f.wire != kBytes) fail("an attribute is malformed");
                n.attributes.push_back(readAttribute(f.bytes));
                break;
            default:
                break;
        }
    }
    return n;
}

// ValueInfoProto -> TypeProto -> TypeProto.Tensor -> TensorShapeProto -> Dimension.
ValueInfo readValueInfo(std::span<const std::uint8_t> bytes) {
    ValueInfo v;
    // The nesting of the shape, field by field: type (2), tensor_type (1), shape (2), dim (1).
    const auto sub = [](std::span<const std::uint8_t> b, std::uint32_t number, const auto& each) {
        Reader r(b);
        Field f;
        while (r.next(f)) {
            if (f.number == number) {
                if (f.wire != kBytes) fail("a declared shape is malformed");
                each(f.bytes);
            }
        }
    };
    Reader r(bytes);
    Field f;
    while (r.next(f)) {
        // Field 1 is the name; only field 2, the type, is walked further.
        if (f.number == 1) v.name = text(f);
        if (f.number != 2) continue;
        if (f.wire != kBytes) fail("a declared type is malformed");
        sub(f.bytes, 1, [&](auto tensorType) {
            sub(tensorType, 2, [&](auto shape) {
                sub(shape, 1, [&](auto dim) {
                    // A dimension without a varint dim_value, such as a symbolic one, is recorded
                    // as -1.
                    std::int64_t value = -1;
                    Reader d(dim);
                    Field g;
                    while (d.next(g)) {
                        if (g.number == 1 && g.wire == kVarint) value = std::int64_t(g.value);
                    }
                    v.dims.push_back(value);
                    if (v.dims.size() > kMaxDims) fail("a declared shape has too many dimensions");
                });
            });
        });
    }
    return v;
}

Graph readGraph(std::span<const std::uint8_t> bytes) {
    Graph g;
    Reader r(bytes);
    Field f;
    while (r.next(f)) {
        // Fields other than these four are skipped before the wire-type check, so their type is
        // never validated.
        if (f.number != 1 && f.number != 5 && f.number != 11 && f.number != 12) continue;
        if (f.wire != kBytes) fail("the graph is malformed");
        switch (f.number) {
            case 1:
                g.nodes.push_back(readNode(f.bytes));
                if (g.nodes.size() > kMaxNodes) fail("the graph has too many nodes");
                break;
            case 5:
                g.initializers.push_back(readTensor(f.bytes));
                break;
            case 11:
                g.inputs.push_back(readValueInfo(f.bytes));
                break;
            case 12:
                g.outputs.push_back(readValueInfo(f.bytes));
                break;
        }
    }
    return g;
}

}  // namespace

// Product of dims; 1 when dims is empty.
std::int64_t Tensor::elementCount() const {
    std::int64_t n = 1;
    for (std::int64_t d : dims) n *= d;
    return n;
}

// Linear search that returns the first attribute with the name, or null when none matches.
const Attribute* Node::attribute(std::string_view name) const {
    for (const Attribute& a : attributes)
        if (a.name == name) return &a;
    return nullptr;
}

// error may be null, in which case messages go to a local string. Field 7 of the top-level message
// holds the graph; if it appears more than once, the last one wins.
std::optional<Graph> readModel(std::span<const std::uint8_t> bytes, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    try {
        std::optional<Graph> graph;
        Reader r(bytes);
        Field f;
        while (r.next(f)) {
            if (f.number != 7) continue;
            if (f.wire != kBytes) fail("the graph is malformed");
            graph = readGraph(f.bytes);
        }
        if (!graph) fail("the file holds no graph");
        return graph;
    } catch (const Failure& e) {
        *error = e.message;
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to read the model";
    }
    return std::nullopt;
}

}  // namespace network::onnx
