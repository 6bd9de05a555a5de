/*
 * Parses a TensorFlow Lite FlatBuffers image held in memory into a Model: the tensors of the first
 * subgraph, that subgraph's input and output lists, and its operators with their codes and
 * options. Buffer checks every read against the byte range, Table resolves vtable field positions
 * on top of it, and small helpers read vectors, strings and table elements through those two.
 * parse walks root, operator codes, buffers, first subgraph, tensors, graph inputs and outputs,
 * then operators, and each later step checks its indices against lists built by earlier ones. Any
 * malformation throws FormatError, which readModel turns into a failure Result; tensor data spans
 * point into the shared byte vector that the Model keeps alive.
 */
#include "network/TfliteModel.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

namespace network::tflite {
namespace {

// Thrown inside the reader only; readModel turns it into an error value.
struct FormatError {
    // Human-readable text that readModel returns unchanged as the failure message.
    std::string message;
};

// Never returns, so callers such as paddingOf may end right after it without a return statement.
[[noreturn]] void fail(std::string message) {
    throw FormatError{std::move(message)};
}

// Bounds-checked access to FlatBuffers data. Positions are absolute offsets into the bytes.
class Buffer {
  public:
    // Holds a view only; the bytes must outlive the Buffer, and in parse they are owned by the
    // shared vector.
    explicit Buffer(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }

    void need(std::uint64_t pos, std::uint64_t length, const char* what) const {
        // Compares length with the bytes left after pos rather than pos + length with the size, so
        // a huge length cannot wrap around; e.g. size 100, pos 96, length 8: 8 > 4 fails.
        if (pos > bytes_.size() || length > bytes_.size() - pos) {
            fail(std::string("the model file is truncated or damaged (") + what +
                 " lies outside the file)");
        }
    }
    template <typename T>
    T read(std::uint64_t pos, const char* what) const {
        need(pos, sizeof(T), what);
        T v;
        std::memcpy(&v, bytes_.data() + pos, sizeof(T));
        return v;
    }
    std::span<const std::uint8_t> bytes(std::uint64_t pos, std::uint64_t length,
                                        const char* what) const {
        need(pos, length, what);
        return bytes_.subspan(std::size_t(pos), std::size_t(length));
    }
    // The position an unsigned offset stored at `pos` points to.
    std::uint64_t follow(std::uint64_t pos, const char* what) const {
        // The stored offset is an unsigned 32-bit distance forward from its own slot; e.g. pos 0
        // holding 28 gives 28. The result is not range-checked here, so the next read or need call
        // does that.
        return pos + read<std::uint32_t>(pos, what);
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// A FlatBuffers table: a position and its vtable's field offsets.
class Table {
  public:
    Table(const Buffer& buf, std::uint64_t pos, const char* what)
        : buf_(&buf), pos_(pos), what_(what) {
        // Widened to 64 bits so pos - back cannot overflow for any int32 value.
        const std::int64_t back = buf.read<std::int32_t>(pos, what);
        const std::int64_t vt = std::int64_t(pos) - back;
        if (vt < 0)
            fail(std::string("the model file is damaged (bad table layout in ") + what + ")");
        vtable_ = std::uint64_t(vt);
        vtableSize_ = buf.read<std::uint16_t>(vtable_, what);
        tableSize_ = buf.read<std::uint16_t>(vtable_ + 2, what);
        // Fewer than 4 bytes could not hold the two sizes, and an odd size would split a 2-byte
        // entry.
        if (vtableSize_ < 4 || vtableSize_ % 2 != 0) {
            fail(std::string("the model file is damaged (bad table layout in ") + what + ")");
        }
        buf.need(vtable_, vtableSize_, what);
        buf.need(pos, tableSize_, what);
    }

    // Position of field `index`, or 0 when absent. `size` bytes must lie inside the table.
    std::uint64_t field(int index, std::uint64_t size) const {
        // Entries follow the 4-byte header, two bytes each: field 0 sits at vtable + 4, field 3 at
        // vtable + 10.
        const std::uint64_t entry = 4 + 2 * std::uint64_t(index);
        // A shorter vtable means the writer stored no later fields; e.g. vtableSize 8 holds
        // entries for fields 0 and 1 only.
        if (entry + 2 > vtableSize_) return 0;
        const std::uint16_t off = buf_->read<std::uint16_t>(vtable_ + entry, what_);
        if (off == 0) return 0;
        // Offsets below 4 would overlap the vtable distance, and the field's bytes must end within
        // tableSize_. Since off is then at least 4, a present field never yields position 0, so 0
        // can mean absent.
        if (off < 4 || off + size > tableSize_) {
            fail(std::string("the model file is damaged (a field of ") + what_ +
                 " lies outside its table)");
        }
        return pos_ + off;
    }
    template <typename T>
    T scalar(int index, T fallback) const {
        const std::uint64_t p = field(index, sizeof(T));
        return p ? buf_->read<T>(p, what_) : fallback;
    }
    bool has(int index) const { return field(index, 4) != 0; }
    // Position of the table, vector or string that field `index` refers to; 0 when absent.
    std::uint64_t ref(int index) const {
        const std::uint64_t p = field(index, 4);
        // The slot is 4 bytes holding an offset relative to the slot itself.
        return p ? buf_->follow(p, what_) : 0;
    }
    std::optional<Table> subtable(int index, const char* what) const {
        // An absent reference gives nullopt; a present one is checked as a table by the
        // constructor and labelled with `what` in messages.
        const std::uint64_t p = ref(index);
        if (!p) return std::nullopt;
        return Table(*buf_, p, what);
    }

  private:
    // Not owned; in parse the Buffer outlives every Table made from it.
    const Buffer* buf_;
    std::uint64_t pos_;
    // Label for error messages; string literals are passed, which outlive any Table.
    const char* what_;
    // Absolute position of the vtable; vtableSize_ counts its 4-byte header too, and tableSize_
    // bounds every field's bytes.
    std::uint64_t vtable_ = 0;
    std::uint16_t vtableSize_ = 0;
    std::uint16_t tableSize_ = 0;
};

// A vector of fixed-size elements: its element count and the position of element 0.
struct Vector {
    std::uint64_t begin = 0;
    std::uint32_t count = 0;
};

Vector vectorAt(const Buffer& buf, std::uint64_t pos, std::uint64_t elementSize, const char* what) {
    // A vector is a uint32 count followed by its elements; the product is 64-bit, so no count can
    // overflow it. E.g. count 3, element size 4 at pos 100: begin 104, and bytes up to 116 must
    // exist.
    Vector v;
    v.count = buf.read<std::uint32_t>(pos, what);
    v.begin = pos + 4;
    buf.need(v.begin, std::uint64_t(v.count) * elementSize, what);
    return v;
}

std::optional<Vector> vectorField(const Buffer& buf, const Table& t, int index,
                                  std::uint64_t elementSize, const char* what) {
    const std::uint64_t p = t.ref(index);
    if (!p) return std::nullopt;
    return vectorAt(buf, p, elementSize, what);
}

std::vector<int> intVector(const Buffer& buf, const Table& t, int index, const char* what) {
    // An absent vector and an empty one both give an empty list; element i is the int32 at begin +
    // 4 * i.
    std::vector<int> out;
    if (auto v = vectorField(buf, t, index, 4, what)) {
        out.reserve(v->count);
        for (std::uint32_t i = 0; i < v->count; ++i) {
            out.push_back(buf.read<std::int32_t>(v->begin + 4 * std::uint64_t(i), what));
        }
    }
    return out;
}

std::string stringField(const Buffer& buf, const Table& t, int index, const char* what) {
    // Reads exactly count bytes, so the terminating zero FlatBuffers puts after a string is left
    // out and embedded zeros are kept; an absent string gives "".
    if (auto v = vectorField(buf, t, index, 1, what)) {
        auto s = buf.bytes(v->begin, v->count, what);
        return std::string(s.begin(), s.end());
    }
    return {};
}

Table tableElement(const Buffer& buf, const Vector& v, std::uint32_t i, const char* what) {
    // A vector of tables holds uint32 offsets, each relative to its own slot; i must be below
    // v.count, whose slots vectorAt already checked.
    const std::uint64_t slot = v.begin + 4 * std::uint64_t(i);
    return Table(buf, buf.follow(slot, what), what);
}

// Union types of builtin_options (only those whose fields we read).
enum OptionsType : std::uint8_t {
    kConv2DOptions = 1,
    kDepthwiseConv2DOptions = 2,
    kPool2DOptions = 5,
    kAddOptions = 11,
    kResizeBilinearOptions = 15,
    kMulOptions = 21,
    kReducerOptions = 27,
};

Padding paddingOf(std::int8_t v) {
    // Any value other than 0 or 1 fails instead of being guessed.
    if (v == 0) return Padding::same;
    if (v == 1) return Padding::valid;
    fail("the model file is damaged (unknown padding " + std::to_string(v) + ")");
}

Activation activationOf(std::int8_t v) {
    // Values 0 to 5 are cast directly, so Activation's enumerators must keep those numbers.
    if (v < 0 || v > 5)
        fail("the model file is damaged (unknown activation " + std::to_string(v) + ")");
    return Activation(v);
}

Options readOptions(std::uint8_t type, const Table& t) {
    // Field indices belong to each options table's own layout, so their meanings differ: field 3
    // is the activation for Conv2D but the depth multiplier for DepthwiseConv2D. Fields not read
    // keep the defaults of Options.
    Options o;
    switch (type) {
        case kConv2DOptions:
            o.padding = paddingOf(t.scalar<std::int8_t>(0, 0));
            o.strideW = t.scalar<std::int32_t>(1, 0);
            o.strideH = t.scalar<std::int32_t>(2, 0);
            o.activation = activationOf(t.scalar<std::int8_t>(3, 0));
            // An absent dilation reads as 1.
            o.dilationW = t.scalar<std::int32_t>(4, 1);
            o.dilationH = t.scalar<std::int32_t>(5, 1);
            break;
        case kDepthwiseConv2DOptions:
            o.padding = paddingOf(t.scalar<std::int8_t>(0, 0));
            o.strideW = t.scalar<std::int32_t>(1, 0);
            o.strideH = t.scalar<std::int32_t>(2, 0);
            o.depthMultiplier = t.scalar<std::int32_t>(3, 0);
            o.activation = activationOf(t.scalar<std::int8_t>(4, 0));
            o.dilationW = t.scalar<std::int32_t>(5, 1);
            o.dilationH = t.scalar<std::int32_t>(6, 1);
            break;
        case kPool2DOptions:
            o.padding = paddingOf(t.scalar<std::int8_t>(0, 0));
            o.strideW = t.scalar<std::int32_t>(1, 0);
            o.strideH = t.scalar<std::int32_t>(2, 0);
            o.filterW = t.scalar<std::int32_t>(3, 0);
            o.filterH = t.scalar<std::int32_t>(4, 0);
            o.activation = activationOf(t.scalar<std::int8_t>(5, 0));
            break;
        case kAddOptions:
        case kMulOptions:
            o.activation = activationOf(t.scalar<std::int8_t>(0, 0));
            break;
        case kResizeBilinearOptions:
            // This table's fields 0 and 1 are not read.
            o.alignCorners = t.scalar<std::uint8_t>(2, 0) != 0;
            o.halfPixelCenters = t.scalar<std::uint8_t>(3, 0) != 0;
            break;
        case kReducerOptions:
            o.keepDims = t.scalar<std::uint8_t>(0, 0) != 0;
            break;
        default:
            // Any other options type, even with an options table present, leaves the defaults.
            break;
    }
    return o;
}

Model parse(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    // The first 4 bytes hold the root table's offset and the next 4 the file identifier.
    const Buffer buf(*bytes);
    // The size check comes first so the identifier comparison stays inside the bytes.
    if (buf.size() < 8 || std::memcmp(bytes->data() + 4, "TFL3", 4) != 0) {
        fail("not a TensorFlow Lite model (no \"TFL3\" identifier)");
    }
    const Table root(buf, buf.follow(0, "model"), "model");
    const std::uint32_t version = root.scalar<std::uint32_t>(0, 0);
    // Only format version 3 is accepted; an absent version field reads as 0 and fails.
    if (version != 3) fail("unsupported model format version " + std::to_string(version));

    Model model;
    // The Model shares the bytes because tensor data spans point into them.
    model.bytes = bytes;

    // Operator codes: (builtin code, custom name).
    std::vector<std::pair<int, std::string>> codes;
    // Read before the operators, which name these entries by index.
    if (auto v = vectorField(buf, root, 1, 4, "operator codes")) {
        for (std::uint32_t i = 0; i < v->count; ++i) {
            const Table t = tableElement(buf, *v, i, "operator code");
            // The larger of the two fields wins: deprecated 3 with builtin absent gives 3,
            // deprecated 127 with builtin 150 gives 150.
            const int deprecated = t.scalar<std::int8_t>(0, 0);
            const int builtin = t.scalar<std::int32_t>(3, 0);
            // Files written before the wider field exist carry the code in the old byte only.
            codes.emplace_back(std::max(deprecated, builtin),
                               stringField(buf, t, 1, "custom code"));
        }
    }

    // Buffers: constant data, inside the table or (for large files) at an offset in the file.
    std::vector<std::span<const std::uint8_t>> buffers;
    // Position i of this list is the buffer number that tensors name; data is either an inline
    // byte vector (field 0) or an absolute file offset and size (fields 1 and 2).
    if (auto v = vectorField(buf, root, 4, 4, "buffers")) {
        buffers.reserve(v->count);
        for (std::uint32_t i = 0; i < v->count; ++i) {
            const Table t = tableElement(buf, *v, i, "buffer");
            std::span<const std::uint8_t> data;
            if (auto d = vectorField(buf, t, 0, 1, "buffer data")) {
                data = buf.bytes(d->begin, d->count, "buffer data");
            } else {
                const std::uint64_t offset = t.scalar<std::uint64_t>(1, 0);
                const std::uint64_t size = t.scalar<std::uint64_t>(2, 0);
                // An offset of 0 or 1 leaves the span empty; a larger one must lie within the file
                // together with its size.
                if (offset > 1) data = buf.bytes(offset, size, "buffer data");
            }
            buffers.push_back(data);
        }
    }

    const auto subgraphs = vectorField(buf, root, 2, 4, "subgraphs");
    // Only subgraph 0 is read; a missing or empty subgraph list is an error.
    if (!subgraphs || subgraphs->count == 0) fail("the model has no subgraph");
    const Table graph = tableElement(buf, *subgraphs, 0, "subgraph");

    if (auto v = vectorField(buf, graph, 0, 4, "tensors")) {
        model.tensors.reserve(v->count);
        for (std::uint32_t i = 0; i < v->count; ++i) {
            const Table t = tableElement(buf, *v, i, "tensor");
            Tensor tensor;
            tensor.shape = intVector(buf, t, 0, "tensor shape");
            // The stored byte is cast without a check; elementSize answers 0 for any value outside
            // its cases.
            tensor.type = TensorType(t.scalar<std::int8_t>(1, 0));
            tensor.name = stringField(buf, t, 3, "tensor name");
            const std::uint32_t b = t.scalar<std::uint32_t>(2, 0);
            // Buffer numbers must be in range, except that 0 passes when the file has no buffers
            // at all; e.g. with 3 buffers, 3 fails, and with none, 0 passes and data stays empty.
            if (b >= buffers.size() && !(b == 0 && buffers.empty())) {
                fail("the model file is damaged (tensor \"" + tensor.name + "\" names buffer " +
                     std::to_string(b) + " of " + std::to_string(buffers.size()) + ")");
            }
            // The guard keeps the no-buffers case from indexing the empty list.
            if (!buffers.empty()) tensor.data = buffers[b];
            model.tensors.push_back(std::move(tensor));
        }
    }
    // Signed 64-bit so negative indices compare correctly against the count.
    const auto tensorCount = std::int64_t(model.tensors.size());
    // Each index must be in [0, tensorCount); -1 passes only when allowAbsent is set, which
    // happens only for operator inputs. E.g. with 5 tensors, 4 passes and 5 fails.
    auto checkIndices = [&](const std::vector<int>& list, bool allowAbsent, const char* what) {
        for (int i : list) {
            if ((i < 0 || i >= tensorCount) && !(allowAbsent && i == -1)) {
                fail(std::string("the model file is damaged (") + what + " names tensor " +
                     std::to_string(i) + " of " + std::to_string(tensorCount) + ")");
            }
        }
    };
    // Read after the tensors so their indices can be checked against the count.
    model.inputs = intVector(buf, graph, 1, "graph inputs");
    model.outputs = intVector(buf, graph, 2, "graph outputs");
    checkIndices(model.inputs, false, "the graph's input list");
    checkIndices(model.outputs, false, "the graph's output list");

    // The code index is checked against the operator codes read earlier; field 3 picks the options
    // type used to read the table in field 4, and the raw bytes of field 5 are copied into the
    // operator.
    if (auto v = vectorField(buf, graph, 3, 4, "operators")) {
        model.operators.reserve(v->count);
        for (std::uint32_t i = 0; i < v->count; ++i) {
            const Table t = tableElement(buf, *v, i, "operator");
            Operator o;
            const std::uint32_t codeIndex = t.scalar<std::uint32_t>(0, 0);
            if (codeIndex >= codes.size()) {
                fail("the model file is damaged (operator " + std::to_string(i) +
                     " names operator code " + std::to_string(codeIndex) + " of " +
                     std::to_string(codes.size()) + ")");
            }
            o.code = codes[codeIndex].first;
            o.customCode = codes[codeIndex].second;
            o.inputs = intVector(buf, t, 1, "operator inputs");
            o.outputs = intVector(buf, t, 2, "operator outputs");
            checkIndices(o.inputs, true, "an operator's input list");
            checkIndices(o.outputs, false, "an operator's output list");
            // An absent type reads as 0, which readOptions treats as having no fields to read.
            const std::uint8_t optionsType = t.scalar<std::uint8_t>(3, 0);
            if (auto options = t.subtable(4, "operator options")) {
                o.options = readOptions(optionsType, *options);
            }
            if (auto c = vectorField(buf, t, 5, 1, "custom options")) {
                auto s = buf.bytes(c->begin, c->count, "custom options");
                o.customOptions.assign(s.begin(), s.end());
            }
            model.operators.push_back(std::move(o));
        }
    }
    return model;
}

}  // namespace

// Bytes per element of each type; any other value gives 0.
std::size_t elementSize(TensorType type) {
    switch (type) {
        case TensorType::float32:
        case TensorType::int32:
            return 4;
        case TensorType::float16:
            return 2;
        case TensorType::int64:
            return 8;
        case TensorType::uint8:
        case TensorType::int8:
            return 1;
    }
    return 0;
}

// Moves the bytes into a shared vector so tensor spans stay valid while the Model holds it. Only
// FormatError becomes a failure Result; other exceptions pass through.
Result<Model> readModel(std::vector<std::uint8_t> bytes) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    try {
        return parse(std::move(shared));
    } catch (const FormatError& e) {
        return Result<Model>::failure(e.message);
    }
}

Result<Model> readModelFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Result<Model>::failure("cannot open the model file " + path);
    // The extra parentheses make this a variable definition rather than a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // Only badbit counts as a read failure here.
    if (in.bad()) return Result<Model>::failure("cannot read the model file " + path);
    auto model = readModel(std::move(bytes));
    // Parse errors get the path in front, e.g. "model.tflite: the model has no subgraph".
    if (!model) return Result<Model>::failure(path + ": " + model.error());
    return model;
}

}  // namespace network::tflite
