// The search for '#' or NUL with AVX2. Each function carries its own target
// attribute, so that the rest of the program needs no AVX2 and this code runs
// only where choose_search_level found it.
#include "filter/byte_search.h"

#if SCAN_WITH_AVX2
#include "filter/avx2_copy.h"

#include <immintrin.h>

namespace {

__attribute__((target("avx2"))) __m256i zero_where_hash_or_nul(const char* p) {
    const __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_min_epu8(_mm256_xor_si256(x, _mm256_set1_epi8('#')), x);
}

// Zero in the bytes where one of the 128 bytes at `p`, seen as four rows of
// 32, is NUL or '#'.
__attribute__((target("avx2"))) __m256i min_of_four(const char* p) {
    return _mm256_min_epu8(
        _mm256_min_epu8(zero_where_hash_or_nul(p), zero_where_hash_or_nul(p + 32)),
        _mm256_min_epu8(zero_where_hash_or_nul(p + 64), zero_where_hash_or_nul(p + 96)));
}

__attribute__((target("avx2"))) std::uint64_t zero_mask(__m256i a, __m256i b) {
    const __m256i zero = _mm256_setzero_si256();
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero))) |
           static_cast<std::uint64_t>(
               static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero))))
               << 32;
}

} // namespace

// Steps of 512 bytes, then of 128, then the last 128 bytes once more,
// overlapping: no byte outside either range is touched. The long step costs
// fewer instructions a byte than the C library's copy, whose loop moves 128.
__attribute__((target("avx2"))) void copy_bytes_avx2(char* to, const char* from,
                                                     std::size_t length) {
    std::size_t i = 0;
    for (; i + 512 <= length; i += 512) {
        copy_128_avx2(to + i, from + i);
        copy_128_avx2(to + i + 128, from + i + 128);
        copy_128_avx2(to + i + 256, from + i + 256);
        copy_128_avx2(to + i + 384, from + i + 384);
    }
    for (; i + 128 <= length; i += 128) {
        copy_128_avx2(to + i, from + i);
    }
    if (i < length) {
        copy_128_avx2(to + length - 128, from + length - 128);
    }
}

// 512 bytes a step, on aligned blocks after the first 32 bytes: the loop is
// nearly all compares, as in the C library's own searches.
__attribute__((target("avx2"))) const char* find_hash_or_nul_avx2(const char* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const auto head = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_xor_si256(x, _mm256_set1_epi8('#')), x), zero)));
    if (head != 0) {
        return p + __builtin_ctz(head);
    }
    const char* q = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(p) + 32) &
                                                  ~static_cast<std::uintptr_t>(31));
    for (;; q += 512) {
        const __m256i all = _mm256_min_epu8(min_of_four(q), min_of_four(q + 128));
        const __m256i more = _mm256_min_epu8(min_of_four(q + 256), min_of_four(q + 384));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(all, more), zero)) != 0) {
            break;
        }
    }
    for (;; q += 64) {
        const std::uint64_t mask =
            zero_mask(zero_where_hash_or_nul(q), zero_where_hash_or_nul(q + 32));
        if (mask != 0) {
            return q + __builtin_ctzll(mask);
        }
    }
}
#endif
