// Writes small TensorFlow Lite model files for tests: one subgraph, tensors with optional constant
// data, operators with their options. Objects are laid out parents first, so every offset points
// forward as FlatBuffers requires.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace testmodel {

// Append-only byte buffer that starts at file offset 0, so every position it returns is also the
// object's offset in the file.
class Writer {
  public:
    std::vector<std::uint8_t> bytes;

    std::size_t pos() const { return bytes.size(); }
    // Pads with zeros until the size is a multiple of n. Because the buffer starts at offset 0,
    // this aligns the next absolute position.
    void align(std::size_t n) {
        while (bytes.size() % n) bytes.push_back(0);
    }
    // Appends the bytes of v in host byte order, with no alignment of its own, and returns where
    // they start.
    template <typename T>
    std::size_t put(T v) {
        const std::size_t p = pos();
        bytes.resize(p + sizeof(T));
        std::memcpy(bytes.data() + p, &v, sizeof(T));
        return p;
    }
    // Stores at slot the unsigned 32-bit distance to target. This needs target after slot. That
    // holds at each call here, because children, the slot-array entries and the root are all
    // written after the slot that points at them.
    void patchOffset(std::size_t slot, std::size_t target) {
        const std::uint32_t v = std::uint32_t(target - slot);
        std::memcpy(bytes.data() + slot, &v, 4);
    }
};

using Child = std::function<std::size_t(Writer&)>;

// One table field: scalar bytes, or a child object written after the table.
struct Field {
    int index;
    // Raw value bytes. Their count is the field's width and alignment. It stays empty when child
    // is set.
    std::vector<std::uint8_t> scalar;
    Child child;
};

// Copies v's bytes, so sizeof(T) sets the field's width in the table.
template <typename T>
Field scalar(int index, T v) {
    std::vector<std::uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return {index, b, nullptr};
}
inline Field child(int index, Child c) {
    return {index, {}, std::move(c)};
}

// Writes the vtable, then the table, then each child, and returns the table's position. Example
// with an int8 at index 0, an int32 at 2 and an int32 at 3: the slots land at 4, 8 and 12, the
// size is 16, the offsets are [4,0,8,12] and the vtable is 12 bytes long.
inline std::size_t writeTable(Writer& w, const std::vector<Field>& fields) {
    int maxIndex = -1;
    for (const auto& f : fields) maxIndex = std::max(maxIndex, f.index);
    // Table layout: soffset, then each field aligned to its size.
    std::vector<std::uint16_t> offsets(std::size_t(maxIndex + 1), 0);
    // Starts after the table's 4-byte soffset to its vtable.
    std::size_t size = 4;
    std::vector<std::size_t> at(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A child field holds a 4-byte offset.
        const std::size_t n = fields[i].child ? 4 : fields[i].scalar.size();
        // Rounds up to a multiple of the field's width, for example 5 becomes 8 for a 4-byte
        // field.
        size = (size + n - 1) / n * n;
        at[i] = size;
        // Indices that no field uses keep offset 0, which marks them absent.
        offsets[std::size_t(fields[i].index)] = std::uint16_t(size);
        size += n;
    }
    size = (size + 7) / 8 * 8;
    w.align(2);
    const std::size_t vtable = w.pos();
    // Vtable header: the vtable's own byte length, then the table's byte length.
    w.put<std::uint16_t>(std::uint16_t(4 + 2 * offsets.size()));
    w.put<std::uint16_t>(std::uint16_t(size));
    for (auto o : offsets) w.put<std::uint16_t>(o);
    // The table starts on an 8-byte boundary, so fields aligned within it are also aligned in the
    // file, for widths up to 8.
    w.align(8);
    const std::size_t table = w.pos();
    w.bytes.resize(table + size, 0);
    // The soffset is table minus vtable, and the vtable lies before the table, so a reader finds
    // the vtable by subtracting.
    const std::int32_t back = std::int32_t(table - vtable);
    std::memcpy(w.bytes.data() + table, &back, 4);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].child) {
            std::memcpy(w.bytes.data() + table + at[i], fields[i].scalar.data(),
                        fields[i].scalar.size());
        }
    }
    // Children are written after the whole table, in field order, so each patched offset points
    // forward.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].child) {
            const std::size_t target = fields[i].child(w);
            w.patchOffset(table + at[i], target);
        }
    }
    return table;
}

// Copies the fields into the closure. Nothing is written until the parent calls it.
inline Child table(std::vector<Field> fields) {
    return [fields](Writer& w) { return writeTable(w, fields); };
}

// Writes a 32-bit element count at a 4-byte boundary, then the packed elements. Returns the
// count's position, which is where offsets to a vector point.
template <typename T>
Child vectorOf(std::vector<T> values) {
    return [values](Writer& w) {
        w.align(4);
        const std::size_t p = w.put<std::uint32_t>(std::uint32_t(values.size()));
        for (const T& v : values) w.put<T>(v);
        return p;
    };
}

inline Child bytesOf(std::vector<std::uint8_t> data) {
    return vectorOf<std::uint8_t>(std::move(data));
}

// Like a byte vector, but the count covers only the characters and a zero byte is appended after
// them.
inline Child stringOf(std::string s) {
    return [s](Writer& w) {
        w.align(4);
        const std::size_t p = w.put<std::uint32_t>(std::uint32_t(s.size()));
        for (char c : s) w.put<char>(c);
        w.put<char>(0);
        return p;
    };
}

// Reserves one zeroed slot per child, then writes each child in order and patches its slot. Every
// table therefore lies after the whole slot array.
inline Child tablesOf(std::vector<Child> children) {
    return [children](Writer& w) {
        w.align(4);
        const std::size_t p = w.put<std::uint32_t>(std::uint32_t(children.size()));
        std::vector<std::size_t> slots;
        for (std::size_t i = 0; i < children.size(); ++i) slots.push_back(w.put<std::uint32_t>(0));
        for (std::size_t i = 0; i < children.size(); ++i) w.patchOffset(slots[i], children[i](w));
        return p;
    };
}

// ---- the model ------------------------------------------------------------------------------

enum Type : std::int8_t { kFloat32 = 0, kFloat16 = 1, kInt32 = 2 };

struct Tensor {
    std::vector<int> shape;
    Type type = kFloat32;
    std::vector<std::uint8_t> data;  // constant contents; empty for computed tensors
    std::string name;
    std::int64_t bufferIndex = -1;  // to name a buffer that does not exist
};

// optionsType 0 leaves the operator without an options table. A non-empty custom string is stored
// with the operator's code entry.
struct Op {
    int code = 0;
    std::string custom;
    std::vector<int> inputs, outputs;
    std::uint8_t optionsType = 0;
    std::vector<Field> options;
    std::vector<std::uint8_t> customOptions;

    Op(int code, std::string custom, std::vector<int> inputs, std::vector<int> outputs,
       std::uint8_t optionsType = 0, std::vector<Field> options = {},
       std::vector<std::uint8_t> customOptions = {})
        : code(code),
          custom(std::move(custom)),
          inputs(std::move(inputs)),
          outputs(std::move(outputs)),
          optionsType(optionsType),
          options(std::move(options)),
          customOptions(std::move(customOptions)) {}
};

// Reinterprets the elements as bytes in host byte order, for Tensor::data or Op::customOptions.
template <typename T>
std::vector<std::uint8_t> raw(const std::vector<T>& v) {
    std::vector<std::uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

inline std::vector<std::uint8_t> buildModel(const std::vector<Tensor>& tensors,
                                            const std::vector<Op>& ops, std::vector<int> inputs,
                                            std::vector<int> outputs) {
    // Buffer 0 is an empty table, so a tensor with no data and no bufferIndex points at a buffer
    // without contents.
    std::vector<Child> codes, buffers{table({})}, tensorTables, opTables;
    // One code entry per op, in op order, so op i uses code i even when codes repeat.
    for (const Op& op : ops) {
        // Field 0 holds the code capped at 127 in one byte, field 2 holds 1 and field 3 holds the
        // full code.
        std::vector<Field> f{scalar<std::int8_t>(0, std::int8_t(std::min(op.code, 127))),
                             scalar<std::int32_t>(2, 1), scalar<std::int32_t>(3, op.code)};
        if (!op.custom.empty()) f.push_back(child(1, stringOf(op.custom)));
        codes.push_back(table(f));
    }
    for (const Tensor& t : tensors) {
        std::uint32_t buffer = 0;
        // A given bufferIndex wins and t.data is then not written. Otherwise, data gets the next
        // new buffer.
        if (t.bufferIndex >= 0) {
            buffer = std::uint32_t(t.bufferIndex);
        } else if (!t.data.empty()) {
            buffer = std::uint32_t(buffers.size());
            buffers.push_back(table({child(0, bytesOf(t.data))}));
        }
        tensorTables.push_back(
            table({child(0, vectorOf<std::int32_t>(t.shape)), scalar<std::int8_t>(1, t.type),
                   scalar<std::uint32_t>(2, buffer), child(3, stringOf(t.name))}));
    }
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        // Field 0 is i, the op's own entry in codes.
        std::vector<Field> f{scalar<std::uint32_t>(0, std::uint32_t(i)),
                             child(1, vectorOf<std::int32_t>(op.inputs)),
                             child(2, vectorOf<std::int32_t>(op.outputs))};
        // The type byte at field 3 and the options table at field 4 are added together, and only
        // for a non-zero optionsType.
        if (op.optionsType) {
            f.push_back(scalar<std::uint8_t>(3, op.optionsType));
            f.push_back(child(4, table(op.options)));
        }
        if (!op.customOptions.empty()) f.push_back(child(5, bytesOf(op.customOptions)));
        opTables.push_back(table(f));
    }
    // The single subgraph: tensors, input indices, output indices, operators.
    Child graph = table({child(0, tablesOf(tensorTables)), child(1, vectorOf<std::int32_t>(inputs)),
                         child(2, vectorOf<std::int32_t>(outputs)), child(3, tablesOf(opTables))});
    Writer w;
    // Slot for the root table's offset, patched at the end.
    w.put<std::uint32_t>(0);
    // Four-byte file identifier directly after the root offset.
    for (char c : std::string("TFL3")) w.put<char>(c);
    // Root: field 0 holds 3, then the codes, a one-element subgraph vector and the buffers. Index
    // 3 is left out, so its vtable entry stays 0.
    const std::size_t root =
        writeTable(w, {scalar<std::uint32_t>(0, 3), child(1, tablesOf(codes)),
                       child(2, tablesOf({graph})), child(4, tablesOf(buffers))});
    w.patchOffset(0, root);
    return w.bytes;
}

}  // namespace testmodel
