// The 128-byte copy step that the AVX2 code of the scanner shares; included
// only where SCAN_WITH_AVX2 holds, by files whose functions are built for AVX2.
#pragma once

#include <immintrin.h>

// Copies the 128 bytes at `from` to `into`: four loads, then four stores, so
// that overlapping ranges copy as a memmove of 128 bytes would.
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void copy_128_avx2(char* into,
                                                                                 const char* from) {
    const auto* in = reinterpret_cast<const __m256i*>(from);
    auto* out = reinterpret_cast<__m256i*>(into);
    const __m256i a = _mm256_loadu_si256(in);
    const __m256i b = _mm256_loadu_si256(in + 1);
    const __m256i c = _mm256_loadu_si256(in + 2);
    const __m256i d = _mm256_loadu_si256(in + 3);
    _mm256_storeu_si256(out, a);
    _mm256_storeu_si256(out + 1, b);
    _mm256_storeu_si256(out + 2, c);
    _mm256_storeu_si256(out + 3, d);
}
