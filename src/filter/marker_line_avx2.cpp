// The usual marker line decided and written from 64-byte windows, with AVX2.
// Each function carries its own target attribute, so that the rest of the
// program needs no AVX2 and this code runs only where choose_search_level
// found it.
#include "filter/marker_line.h"

#if SCAN_WITH_AVX2
#include <immintrin.h>

namespace {

// One bit for each of the 64 bytes at `p` that is a quote, a backslash, a
// line feed or NUL; the bytes themselves are left in `low` and `high`. Their
// low nibbles (2, C, A, 0) differ, so one table lookup by the low nibble
// gives, for each byte, the one special byte that it could be, and one
// compare tells whether it is. The other entries are 0xFF, which no byte
// below 0x80 equals; bytes from 0x80 up look up 0, which equals none of them.
__attribute__((target("avx2,bmi"))) std::uint64_t special_bytes(const char* p, __m256i& low,
                                                                __m256i& high) {
    constexpr char no = '\xff';
    const __m256i table =
        _mm256_setr_epi8('\0', no, '"', no, no, no, no, no, no, no, '\n', no, '\\', no, no, no,
                         '\0', no, '"', no, no, no, no, no, no, no, '\n', no, '\\', no, no, no);
    low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i low_hits = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, low), low);
    const __m256i high_hits = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, high), high);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low_hits)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high_hits)))
               << 32;
}

} // namespace

// Each line costs a few compares of its first bytes, one or two windows, the
// three special bytes checked, and the directive stored as "#line " and the
// windows as loaded, cut by where the output pointer moves; the output room
// takes what is stored past the cut.
__attribute__((target("avx2,bmi"))) const char* put_marker_lines_avx2(const char* hash,
                                                                      const char*& nul) {
    const bool strip = strip_garbage;
    char* out = output_next;
    char* const last_room = output_end - avx2_line_room;
    const char* line = hash;
    while (out <= last_room) {
        // '#', an optional blank, a digit 1-9.
        const char* number = line + 1 + (line[1] == ' ' ? 1 : 0);
        if (static_cast<unsigned char>(*number - '1') > 8) {
            break;
        }
        __m256i a;
        __m256i b;
        __m256i c;
        __m256i d;
        std::uint64_t near = special_bytes(number, a, b);
        // The first three special bytes, each 64 (or 128) where there is none.
        auto first = static_cast<unsigned>(_tzcnt_u64(near));
        near = _blsr_u64(near);
        auto second = static_cast<unsigned>(_tzcnt_u64(near));
        near = _blsr_u64(near);
        auto third = static_cast<unsigned>(_tzcnt_u64(near));
        const bool wide = third == 64;
        if (wide) { // the line goes on past the first window
            std::uint64_t far = special_bytes(number + 64, c, d);
            if (first == 64) {
                first = 64 + static_cast<unsigned>(_tzcnt_u64(far));
                far = _blsr_u64(far);
            }
            if (second == 64) {
                second = 64 + static_cast<unsigned>(_tzcnt_u64(far));
                far = _blsr_u64(far);
            }
            third = 64 + static_cast<unsigned>(_tzcnt_u64(far));
        }
        // A position of 128 names the byte after the windows, which cannot be
        // a quote and the line feed at once: such a line is left alone.
        if (number[first] != '"' || number[second] != '"' || number[third] != '\n') {
            // A NUL byte before the first line feed of the window: the line
            // holds one (or the valid bytes end inside it).
            const auto nul_bytes = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_setzero_si256())));
            const auto line_feeds = static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('\n'))));
            if (nul_bytes != 0 && (nul_bytes & (line_feeds - 1) & ~line_feeds) != 0) {
                nul = number + _tzcnt_u32(nul_bytes);
            }
            break;
        }
        // Strip mode ends at the closing quote, or, where a CR follows it,
        // keeps the rest of the line; keep-garbage mode keeps it all. A
        // line feed after the quote is the third byte: the same either way.
        const unsigned length = strip && number[second + 1] != '\r' ? second + 1 : third;
        std::memcpy(out, "#line  ", 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 6), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 38), b);
        if (wide) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 70), c);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 102), d);
        }
        out[6 + length] = '\n';
        out += 7 + length;
        line = number + third + 1;
        if (*line != '#') {
            break;
        }
    }
    output_next = out;
    return line;
}
#endif
