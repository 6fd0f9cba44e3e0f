// The byte searches of the plain engine (plain_search) and of the SSE2
// engine (sse2_search): the next '#' or NUL between marker lines, and inside
// a marker line the candidates for its quotes and its line feed, and the end
// of its number. The AVX2 engine has its own (scan_avx2.cpp).
//
// Every search stops only at a byte it looks for, NUL among them: it needs
// no bound, since the valid bytes of the storage are followed by two NUL end
// bytes, but it may read up to search_slack bytes past the first of them
// (scan_buffer.h).
#pragma once

#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Byte by byte.
struct plain_search {
    // The first '#' or NUL at or after `p`: the end of an ordinary run.
    static const char* hash_or_nul(const char* p) {
        while (*p != '#' && *p != '\0') {
            ++p;
        }
        return p;
    }

    // The first byte at or after `p` not above `limit` (unsigned) or, if
    // `backslash`, a backslash: inside a marker line the candidates for its
    // quotes, its line feed and NUL bytes, which the caller tells apart.
    template <char limit, bool backslash> static const char* candidate(const char* p) {
        while (static_cast<unsigned char>(*p) > static_cast<unsigned char>(limit) &&
               !(backslash && *p == '\\')) {
            ++p;
        }
        return p;
    }

    // The first byte at or after `p` that is no decimal digit.
    static const char* skip_digits(const char* p) {
        while (*p >= '0' && *p <= '9') {
            ++p;
        }
        return p;
    }
};

#ifdef __SSE2__
// 16 bytes at a time, 64 in the long search for '#' or NUL.
struct sse2_search {
    // The position of the lowest set bit of a mask that is not zero.
    static unsigned lowest_bit(unsigned mask) {
        return static_cast<unsigned>(__builtin_ctz(mask));
    }

    // Where `hits` has a byte of all ones: the position of the first, or 16.
    static unsigned first_hit(__m128i hits) {
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        return mask == 0 ? 16 : lowest_bit(mask);
    }

    // All ones in the bytes of `x` that are NUL or '#'. x XOR '#' is zero
    // exactly at a '#', so the smaller of it and x is zero exactly at either.
    static __m128i hash_or_nul_in(__m128i x) {
        const __m128i zero = _mm_setzero_si128();
        return _mm_cmpeq_epi8(_mm_min_epu8(_mm_xor_si128(x, _mm_set1_epi8('#')), x), zero);
    }

    // The first '#' or NUL at or after `p`: the first 16 bytes in place, which
    // is what text with many of them needs, then 64 a step on aligned blocks.
    static const char* hash_or_nul(const char* p) {
        const auto near = static_cast<unsigned>(_mm_movemask_epi8(
            hash_or_nul_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))));
        if (near != 0) {
            return p + lowest_bit(near);
        }
        const char* q = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(p) + 16) &
                                                      ~static_cast<std::uintptr_t>(15));
        for (;; q += 64) {
            const __m128i a = hash_or_nul_in(_mm_load_si128(reinterpret_cast<const __m128i*>(q)));
            const __m128i b =
                hash_or_nul_in(_mm_load_si128(reinterpret_cast<const __m128i*>(q + 16)));
            const __m128i c =
                hash_or_nul_in(_mm_load_si128(reinterpret_cast<const __m128i*>(q + 32)));
            const __m128i d =
                hash_or_nul_in(_mm_load_si128(reinterpret_cast<const __m128i*>(q + 48)));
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
    }

    template <char limit, bool backslash> static const char* candidate(const char* p) {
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
    }

    static const char* skip_digits(const char* p) {
        for (;; p += 16) {
            // A digit less '0' is at most 9; every other byte is more.
            const __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                           _mm_set1_epi8('0'));
            const auto digits = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x)));
            if (digits != 0xffff) {
                return p + lowest_bit(~digits);
            }
        }
    }
};
#endif
