// Hot loops built twice, for the baseline processor and for AVX2, with the copy chosen by the
// loader; a few also in a third copy for AVX-512, chosen by the caller (QV_TARGET_X86_64_V4).
// The loader's choice runs before any sanitizer runtime starts, which the thread sanitizer does
// not survive, so sanitized builds keep the one baseline copy.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QV_NO_MULTIVERSION 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QV_NO_MULTIVERSION 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QV_NO_MULTIVERSION)
#define QV_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define QV_CLONES_AVX2
#endif
// A whole architecture level as a clone target is GCC's; other compilers keep the one copy.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(QV_NO_MULTIVERSION)
#define QV_CLONES_X86_64_V3 __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QV_CLONES_X86_64_V3
#endif
// A function for x86-64-v4 (AVX-512) alone, which its caller runs only where
// qvHasX86_64_V4() says the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(QV_NO_MULTIVERSION)
#define QV_HAS_TARGET_X86_64_V4 1
#define QV_TARGET_X86_64_V4 __attribute__((target("arch=x86-64-v4")))
inline bool qvHasX86_64_V4() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    return has;
}
#else
#define QV_TARGET_X86_64_V4
inline bool qvHasX86_64_V4() { return false; }
#endif
