// The usual marker line decided and written from 64-byte windows, with AVX2.
// Each function carries its own target attribute, so that the rest of the
// program needs no AVX2 and this code runs only where choose_search_level
// found it.
#include "filter/marker_line.h"

#if SCAN_WITH_AVX2
#include "filter/avx2_copy.h"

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

// One usual marker line from its '#' at `line`, at line start: its #line
// directive stored at `out`, which has avx2_line_room bytes of room. Returns
// the byte after its line feed, or null where the line is not a usual one,
// leaving `out` as it is (what was stored lies in the room past it) and
// setting `nul` where the line has a NUL byte within the 32 bytes after its
// '#' and before its line feed.
//
// Each line costs a few compares of its first bytes, one or two windows, the
// three special bytes checked, and the directive stored as "#line " and the
// windows as loaded, cut by where the output pointer moves; the output room
// takes what is stored past the cut. The windows start right after the '#',
// not at the number: where the next line starts then hangs on the loads of
// this line's windows alone, not on a load of its second byte before them,
// and the lines in a row go faster.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
usual_line(const char* line, char*& out, bool strip, const char*& nul) {
    // '#', an optional blank (`blank` is 1 where there is one), a digit 1-9.
    const char* at = line + 1;
    const std::uint64_t blank = line[1] == ' ' ? 1 : 0;
    if (static_cast<unsigned char>(at[blank] - '1') > 8) {
        return nullptr;
    }
    __m256i a;
    __m256i b;
    __m256i c;
    __m256i d;
    std::uint64_t near = special_bytes(at, a, b);
    // The first three special bytes, each 64 (or 128) where there is none;
    // 64-bit positions index the line without a widening move each.
    std::uint64_t first = _tzcnt_u64(near);
    near = _blsr_u64(near);
    std::uint64_t second = _tzcnt_u64(near);
    near = _blsr_u64(near);
    std::uint64_t third = _tzcnt_u64(near);
    // The first line feed, found apart from the three: it is the third
    // special byte of a usual line, and the next line's start hangs on a
    // compare and a bit scan of the windows instead of on five scans.
    const __m256i line_feed = _mm256_set1_epi8('\n');
    const auto line_feeds =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, line_feed)));
    std::uint64_t end =
        _tzcnt_u64(line_feeds | static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, line_feed))))
                                    << 32);
    // The windows go to the output where "#line " puts the blank before the
    // number: one byte further on where the line has no blank of its own.
    char* const put = out + 5 + (1 - blank);
    if (third == 64) { // the line goes on past the first window
        std::uint64_t far = special_bytes(at + 64, c, d);
        // Stored at once, into the free room, whether or not the line
        // turns out usual: the output pointer moves only for a usual one.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 64), c);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 96), d);
        if (first == 64) {
            first = 64 + _tzcnt_u64(far);
            far = _blsr_u64(far);
        }
        if (second == 64) {
            second = 64 + _tzcnt_u64(far);
            far = _blsr_u64(far);
        }
        third = 64 + _tzcnt_u64(far);
        end = third;
    }
    // A position of 128 names the byte after the windows, which cannot be
    // a quote and the line feed at once: such a line is left alone.
    if (at[first] != '"' || at[second] != '"' || at[third] != '\n') {
        // A NUL byte before the first line feed of the window: the line
        // holds one (or the valid bytes end inside it).
        const auto nul_bytes = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_setzero_si256())));
        if (nul_bytes != 0 && (nul_bytes & (line_feeds - 1) & ~line_feeds) != 0) {
            nul = at + _tzcnt_u32(nul_bytes);
        }
        return nullptr;
    }
    // Strip mode ends at the closing quote, or, where a CR follows it, keeps
    // the rest of the line; keep-garbage mode keeps it all. A line feed after
    // the quote is the third byte: the same either way.
    const std::uint64_t cut = strip && at[second + 1] != '\r' ? second + 1 : third;
    std::memcpy(out, "#line  ", 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32), b);
    put[cut] = '\n';
    out = put + cut + 1;
    return at + end + 1;
}

// Zero in the bytes of the 32 in `x` that are '#' or NUL: x XOR '#' is zero
// exactly at a '#', so the smaller of it and x is zero exactly at either.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) __m256i
zero_at_hash_or_nul_in(__m256i x) {
    return _mm256_min_epu8(_mm256_xor_si256(x, _mm256_set1_epi8('#')), x);
}

// The same for the 32 bytes at `p`.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) __m256i
zero_at_hash_or_nul(const char* p) {
    return zero_at_hash_or_nul_in(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) std::uint32_t
zero_bytes(__m256i x) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
}

// The first zero byte among the 64 of `a` and `b` after the 64 * `pair`
// before them, at `p`, or null.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
first_zero_of_pair(const char* p, int pair, __m256i a, __m256i b) {
    const std::uint64_t mask = zero_bytes(a) | static_cast<std::uint64_t>(zero_bytes(b)) << 32;
    return mask != 0 ? p + 64 * pair + _tzcnt_u64(mask) : nullptr;
}

// The first zero byte among the 128 of `a` to `d`, which hold one, at `p`.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
first_zero_of_four(const char* p, __m256i a, __m256i b, __m256i c, __m256i d) {
    const char* hit = first_zero_of_pair(p, 0, a, b);
    return hit != nullptr ? hit : first_zero_of_pair(p, 1, c, d);
}

// The first '#' or NUL at or after `p`: 32 bytes in place, then 128 a step
// for a few steps, which is what the runs between marker lines need, then
// the long search.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
next_hash_or_nul(const char* p) {
    const std::uint32_t head = zero_bytes(zero_at_hash_or_nul(p));
    if (head != 0) {
        return p + __builtin_ctz(head);
    }
    const char* q = p + 32;
    // Unrolled: the counter's add, compare and branch cost a fifth of a step.
#pragma GCC unroll 4
    for (int step = 0; step < 4; ++step, q += 128) {
        const __m256i a = zero_at_hash_or_nul(q);
        const __m256i b = zero_at_hash_or_nul(q + 32);
        const __m256i c = zero_at_hash_or_nul(q + 64);
        const __m256i d = zero_at_hash_or_nul(q + 96);
        if (zero_bytes(_mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d))) != 0) {
            return first_zero_of_four(q, a, b, c, d);
        }
    }
    return find_hash_or_nul_avx2(q);
}

// Bytes that copy_to_hash_or_nul may store past the one it finds.
constexpr std::ptrdiff_t copy_search_slack = 256;

// Loads the 32 bytes at `p`, stores them at `put`, and returns them with
// zero where a byte is '#' or NUL.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) __m256i copy_row(const char* p,
                                                                                   char* put) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), x);
    return zero_at_hash_or_nul_in(x);
}

// The 128 bytes at `p` stored at `put`, and left in `a` to `d` with zero
// where a byte is '#' or NUL; returns their smallest bytes.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) __m256i
copy_four_rows(const char* p, char* put, __m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    a = copy_row(p, put);
    b = copy_row(p + 32, put + 32);
    c = copy_row(p + 64, put + 64);
    d = copy_row(p + 96, put + 96);
    return _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
}

// The first '#' or NUL among the 128 bytes at `p`, or null, with them stored
// at `put`.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
copy_128_to_hash_or_nul(const char* p, char* put) {
    __m256i a, b, c, d;
    if (zero_bytes(copy_four_rows(p, put, a, b, c, d)) == 0) {
        return nullptr;
    }
    return first_zero_of_four(p, a, b, c, d);
}

// The same for 256 bytes, with one test for all of them.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
copy_256_to_hash_or_nul(const char* p, char* put) {
    __m256i a, b, c, d, e, f, g, h;
    const __m256i low = copy_four_rows(p, put, a, b, c, d);
    const __m256i high = copy_four_rows(p + 128, put + 128, e, f, g, h);
    if (zero_bytes(_mm256_min_epu8(low, high)) == 0) {
        return nullptr;
    }
    return zero_bytes(low) != 0 ? first_zero_of_four(p, a, b, c, d)
                                : first_zero_of_four(p + 128, e, f, g, h);
}

// The first '#' or NUL at or after `p`, as next_hash_or_nul finds it, with
// the bytes looked at stored at `put` on the way: those from `p` up to and
// including the one found, and up to copy_search_slack bytes past it. An
// ordinary run then costs its stores alone, where a copy after the search
// would load it again. 32 bytes, then 128 a step for two steps, which is
// what the runs between marker lines need, then 256; unaligned, as the
// output is.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
copy_to_hash_or_nul(const char* p, char* put) {
    const std::uint32_t head = zero_bytes(copy_row(p, put));
    if (head != 0) {
        return p + _tzcnt_u32(head);
    }
    if (const char* hit = copy_128_to_hash_or_nul(p + 32, put + 32)) {
        return hit;
    }
    if (const char* hit = copy_128_to_hash_or_nul(p + 160, put + 160)) {
        return hit;
    }
    for (std::ptrdiff_t i = 288;; i += 256) {
        if (const char* hit = copy_256_to_hash_or_nul(p + i, put + i)) {
            return hit;
        }
    }
}

// A run of ordinary bytes into the output: copied 64 bytes, then 128 at a
// time, where it is shorter than a direct write and there is room (what is
// stored past its end stays in the free room, and the storage may be read
// past it), else through write_output.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) void
put_short_run(const char* from, const char* to, char*& out) {
    const auto length = static_cast<std::size_t>(to - from);
    if (length < direct_output_size && static_cast<std::size_t>(output_end - out) >= length + 128) {
        const auto* in = reinterpret_cast<const __m256i*>(from);
        auto* put = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(put, _mm256_loadu_si256(in));
        _mm256_storeu_si256(put + 1, _mm256_loadu_si256(in + 1));
        for (std::size_t i = 64; i < length; i += 128) {
            copy_128_avx2(out + i, from + i);
        }
        out += length;
        return;
    }
    output_next = out;
    write_output(from, length);
    out = output_next;
}

// The distance from the input to the output as a number: the two lie in
// different arrays, which pointer arithmetic may not span.
inline std::intptr_t output_offset(const char* out, const char* in) {
    return reinterpret_cast<std::intptr_t>(out) - reinterpret_cast<std::intptr_t>(in);
}

// The largest output_offset of a run's start at which the rest of the valid
// bytes up to `end`, and the search's slack, fit into the output room.
inline std::intptr_t copying_limit(const char* end) {
    return output_offset(output_end, end) - copy_search_slack;
}

// The run from `from` up to `to` into the output: by moving `out` where the
// copying search stored it (its offset at most `copying`), else copied.
// `copying` is set anew after a copy, which may have flushed the output.
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) void
put_searched_run(const char* from, const char* to, const char* end, char*& out,
                 std::intptr_t& copying) {
    if (output_offset(out, from) <= copying) {
        out += to - from;
    } else {
        put_short_run(from, to, out);
        copying = copying_limit(end);
    }
}

} // namespace

__attribute__((target("avx2,bmi"))) const char* put_marker_lines_avx2(const char* hash,
                                                                      const char*& nul) {
    const bool strip = strip_garbage;
    char* out = output_next;
    char* const last_room = output_end - avx2_line_room;
    const char* line = hash;
    while (out <= last_room) {
        const char* next = usual_line(line, out, strip, nul);
        if (next == nullptr) {
            break;
        }
        line = next;
        if (*line != '#') {
            break;
        }
    }
    output_next = out;
    return line;
}

namespace {

// The byte from `p` on that ends an ordinary run: the first NUL byte (the
// end of the valid bytes among them) or the first '#' at line start that may
// begin a marker line, where line start holds at `p` if `line_start`, which
// is left telling whether it holds at the byte returned. A '#' in mid-line
// is ordinary, and so is one at line start whose blanks are followed by a
// byte other than a digit or the end of the valid bytes (#pragma, #define,
// '#' and blanks alone); the usual '#', a blank and a digit is told first.
// Where `copy`, the bytes looked at are stored `shift` bytes further on, as
// copy_to_hash_or_nul stores them; the run's mode is fixed, so that the
// ordinary '#' in it cost no test of it.
template <bool copy>
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
end_of_run(const char* p, std::intptr_t shift, const char* end, bool& line_start) {
    for (;;) {
        const char* const hit =
            copy ? copy_to_hash_or_nul(
                       p, reinterpret_cast<char*>(reinterpret_cast<std::intptr_t>(p) + shift))
                 : next_hash_or_nul(p);
        const bool at_line_start = hit == p ? line_start : hit[-1] == '\n';
        if (*hit != '\0' && (!at_line_start || !(hit[1] == ' ' && is_digit(hit[2])))) {
            const char* after = hit + 1;
            while (at_line_start && (*after == ' ' || *after == '\t')) {
                ++after;
            }
            if (!at_line_start || (!is_digit(*after) && !(*after == '\0' && after == end))) {
                p = hit + 1;
                line_start = false;
                continue;
            }
        }
        line_start = at_line_start;
        return hit;
    }
}

// The pass, built once for each mode, so that the mode is no test per line.
//
// Where the rest of the valid bytes fits into the output room past a run,
// with the search's slack, the search stores the run there as it looks at
// it (copy_to_hash_or_nul), and the run is written by moving `out`: that
// holds while the run's output offset is at most `copying`, which changes
// only where a run is written. Elsewhere the run is copied after the
// search, as the room fills.
template <bool strip>
[[gnu::always_inline]] inline __attribute__((target("avx2,bmi"))) const char*
scan_usual_text_in_mode(const char* p, const char* end, usual_scan& at) {
    char* out = output_next;
    const char* run = at.run;
    bool line_start = at.line_start;
    const char* hit = p;
    // A run that the caller began is copied after its search.
    std::intptr_t copying = run < p ? INTPTR_MIN : copying_limit(end);
    for (;;) {
        const std::intptr_t shift = output_offset(out, run);
        const bool copied = shift <= copying;
        hit = copied ? end_of_run<true>(p, shift, end, line_start)
                     : end_of_run<false>(p, shift, end, line_start);
        if (*hit == '\0') {
            if (hit == end) {
                if (copied) { // in the room: written now
                    out += end - run;
                    run = end;
                }
                break;
            }
            // NUL bytes in the data: the run before them is written, and
            // they are passed over.
            put_searched_run(run, hit, end, out, copying);
            p = hit + 1;
            while (p < end && *p == '\0') {
                ++p;
            }
            run = p;
            line_start = false;
            continue;
        }
        // Marker lines in a row from the '#' at line start, the run before
        // them written first.
        const char* line = hit;
        if (output_end - out >= avx2_line_room) {
            put_searched_run(run, hit, end, out, copying);
            run = hit;
        }
        while (output_end - out >= avx2_line_room) {
            const char* after = usual_line(line, out, strip, at.nul);
            if (after == nullptr) {
                break;
            }
            run = line = after;
            if (*line != '#') {
                break;
            }
        }
        if (line == hit || *line == '#') { // a line for the general walk
            hit = line;
            line_start = true;
            break;
        }
        p = line;
        line_start = true;
    }
    output_next = out;
    at.run = run;
    at.line_start = line_start;
    return hit;
}

} // namespace

__attribute__((target("avx2,bmi"))) const char* scan_usual_text_avx2(const char* p, const char* end,
                                                                     usual_scan& at) {
    return strip_garbage ? scan_usual_text_in_mode<true>(p, end, at)
                         : scan_usual_text_in_mode<false>(p, end, at);
}
#endif
