// The byte searches of the scanner: the next '#' or NUL between marker lines,
// and inside a marker line its digits, quotes and line feed.
//
// Every search looks at many bytes at a time and stops only at a byte it
// looks for, NUL among them: it needs no bound, since the valid bytes of the
// storage are followed by two NUL end bytes, but it may read up to
// search_slack bytes past the first of them (scan_buffer.h).
//
// Three levels, one value for the run: 2 searches with AVX2 (and BMI1), 1 with SSE2
// (every x86-64 has it), 0 with plain loops (every other processor). The
// build's MARKMEND_SEARCH_LEVEL (2 unless the build asks for less) is the
// widest level it may use; SSE2 and the plain loops are compiled inline, AVX2
// in a file of its own (byte_search_avx2.cpp), chosen where the processor
// has it. Builds at levels 0, 1 and 2 test each level.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef MARKMEND_SEARCH_LEVEL
#define MARKMEND_SEARCH_LEVEL 2
#endif
// SSE2: GCC and Clang say so with __SSE2__; MSVC names x86-64 (_M_X64) or
// 32-bit x86 built for SSE2.
#if MARKMEND_SEARCH_LEVEL >= 1 &&                                                                  \
    (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define SCAN_WITH_SSE2 1
#include <emmintrin.h>
#ifdef _MSC_VER
#include <intrin.h>
#endif
// AVX2 code needs the per-function target attribute of GCC and Clang.
#if MARKMEND_SEARCH_LEVEL >= 2 && defined(__x86_64__) && defined(__GNUC__)
#define SCAN_WITH_AVX2 1
#endif
#endif

// Small routines of the marker-line walk, which the compiler would otherwise
// leave as calls once there are two callers.
#if defined(__GNUC__)
#define SCAN_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define SCAN_ALWAYS_INLINE inline
#endif

// The level this run searches at: 0, 1 or 2, set by choose_search_level.
extern int search_level;

// Sets search_level, once: the widest level that both the build and the
// processor have. The scanner calls it before its first search.
void choose_search_level();

#if SCAN_WITH_AVX2
// The first '#' or NUL at or after `p`, with AVX2 (byte_search_avx2.cpp);
// only for search_level 2.
const char* find_hash_or_nul_avx2(const char* p);

// Copies `length` bytes, at least 128, from `from` to `to` (which do not
// overlap), 512 bytes a step, with AVX2; only for search_level 2. The read
// into the storage uses it.
void copy_bytes_avx2(char* to, const char* from, std::size_t length);
#endif

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

#if SCAN_WITH_SSE2
// The position of the lowest set bit of a mask that is not zero.
inline unsigned lowest_bit(unsigned mask) {
#ifdef _MSC_VER
    unsigned long at;
    _BitScanForward(&at, mask);
    return static_cast<unsigned>(at);
#else
    return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}

// Where `hits` has a byte of all ones: the position of the first, or 16.
inline unsigned first_hit(__m128i hits) {
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    return mask == 0 ? 16 : lowest_bit(mask);
}

// All ones in the bytes of `x` that are NUL or '#'. x XOR '#' is zero exactly
// at a '#', so the smaller of it and x is zero exactly at either byte.
inline __m128i hash_or_nul(__m128i x) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_cmpeq_epi8(_mm_min_epu8(_mm_xor_si128(x, _mm_set1_epi8('#')), x), zero);
}
#endif

// The first '#' or NUL at or after `p`: the end of an ordinary run.
inline const char* find_hash_or_nul(const char* p) {
#if SCAN_WITH_AVX2
    if (search_level == 2) {
        return find_hash_or_nul_avx2(p);
    }
#endif
#if SCAN_WITH_SSE2
    const unsigned head =
        first_hit(hash_or_nul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    if (head < 16) {
        return p + head;
    }
    const char* q = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(p) + 16) &
                                                  ~static_cast<std::uintptr_t>(15));
    for (;; q += 64) {
        const __m128i a = hash_or_nul(_mm_load_si128(reinterpret_cast<const __m128i*>(q)));
        const __m128i b = hash_or_nul(_mm_load_si128(reinterpret_cast<const __m128i*>(q + 16)));
        const __m128i c = hash_or_nul(_mm_load_si128(reinterpret_cast<const __m128i*>(q + 32)));
        const __m128i d = hash_or_nul(_mm_load_si128(reinterpret_cast<const __m128i*>(q + 48)));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
            unsigned at = first_hit(a);
            if (at == 16) {
                at = 16 + first_hit(b);
            }
            if (at == 32) {
                at = 32 + first_hit(c);
            }
            if (at == 48) {
                at = 48 + first_hit(d);
            }
            return q + at;
        }
    }
#else
    while (*p != '#' && *p != '\0') {
        ++p;
    }
    return p;
#endif
}

// The same, for text in which the next '#' or NUL is mostly near: the first
// 16 bytes are looked at in place.
inline const char* find_hash_or_nul_near(const char* p) {
#if SCAN_WITH_SSE2
    const auto near = static_cast<unsigned>(
        _mm_movemask_epi8(hash_or_nul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))));
    if (near != 0) {
        return p + lowest_bit(near);
    }
    return find_hash_or_nul(p + 16);
#else
    return find_hash_or_nul(p);
#endif
}

// The first byte at or after `p` not above `limit`, or, if `backslash`, a
// backslash: inside a marker line the candidates for its quotes, its line
// feed and NUL bytes, which the caller tells apart. Blanks and CR may be
// candidates too.
template <char limit, bool backslash> const char* find_candidate(const char* p) {
#if SCAN_WITH_SSE2
    for (;; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hits = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(limit)), x);
        if (backslash) {
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
        }
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) {
            return p + lowest_bit(mask);
        }
    }
#else
    while (static_cast<unsigned char>(*p) > static_cast<unsigned char>(limit) &&
           !(backslash && *p == '\\')) {
        ++p;
    }
    return p;
#endif
}

// The line feed at or after `p`, passing NUL bytes in the data; null when the
// valid bytes, which end at `end`, end first.
inline const char* find_line_feed(const char* p, const char* end) {
    for (;;) {
        p = find_candidate<'\n', false>(p);
        if (*p == '\n') {
            return p;
        }
        if (p == end) {
            return nullptr;
        }
        ++p;
    }
}

// The first byte at or after `p` that is no decimal digit.
inline const char* skip_digits(const char* p) {
#if SCAN_WITH_SSE2
    for (;; p += 16) {
        // A digit less '0' is at most 9; every other byte is more.
        const __m128i x =
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
        const auto digits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x)));
        if (digits != 0xffff) {
            return p + lowest_bit(~digits);
        }
    }
#else
    while (is_digit(*p)) {
        ++p;
    }
    return p;
#endif
}
