// Eight floats as one value, for the networks' hot loops: the compiler maps them onto whatever
// vector registers the target has (two SSE registers, or one AVX register in the x86-64-v3 copy).
#pragma once

#include <cstring>

namespace imaging::simd {

typedef float V8 __attribute__((vector_size(32)));

// Unaligned: activations and weights are packed by channel, not by vector.
[[gnu::always_inline]] inline V8 load8(const float* p) {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store8(float* p, V8 v) {
    std::memcpy(p, &v, sizeof v);
}

// Sixteen, for the AVX-512 copies of the same loops.
typedef float V16 __attribute__((vector_size(64)));

[[gnu::always_inline]] inline V16 load16(const float* p) {
    V16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store16(float* p, V16 v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace imaging::simd
