// The engine of search level 2: AVX2 and BMI1. Its code is built for those
// (the target region below), so that the rest of the program needs neither,
// and runs only where choose_search_level found them.
//
// Ordinary text is looked at 32 bytes, then 128, then 256 a step, and stored
// into the output room as it is looked at, where the rest of the valid
// bytes fits there; the usual marker line is decided and written from one or
// two 64-byte windows loaded right after its '#'. Every other marker line is
// walked by the rule of marker_line.h with this engine's searches.
#include "filter/marker_line.h"
#include "filter/output.h"
#include "filter/scan_engine.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if SCAN_HAS_AVX2
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,popcnt")
#endif

namespace {

// The most bytes that the engine stores into the output room past what it
// writes (a search stores the whole step in which it finds its byte, a
// directive its windows, a short run its last step), and so the room it
// keeps free beyond what it writes.
constexpr std::ptrdiff_t avx2_slack = 256;

[[gnu::always_inline]] inline std::uint32_t zero_bytes(__m256i x) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
}

// The searches of the general walk (in_blocks, marker_line.h), 32 bytes at a
// time. Not forced inline: the walk's template lies outside this region,
// and the compiler inlines them once it has inlined the walk here.
struct avx2_search {
    template <char limit, bool backslash> static const char* candidate(const char* p) {
        for (;; p += 32) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            __m256i hits = _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(limit)), x);
            if (backslash) {
                hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\')));
            }
            const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
            if (mask != 0) {
                return p + _tzcnt_u32(mask);
            }
        }
    }

    static const char* skip_digits(const char* p) {
        for (;; p += 32) {
            // A digit less '0' is at most 9; every other byte is more.
            const __m256i x = _mm256_sub_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8('0'));
            const auto digits = static_cast<std::uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(9)), x)));
            if (digits != 0xffffffffu) {
                return p + _tzcnt_u32(~digits);
            }
        }
    }
};

// ---- The usual marker line, from its windows.

// One bit for each of the 64 bytes at `p` that is a quote, a backslash, a
// line feed or NUL; the bytes themselves are left in `low` and `high`. Their
// low nibbles (2, C, A, 0) differ, so one table lookup by the low nibble
// gives, for each byte, the one special byte that it could be, and one
// compare tells whether it is. The other entries are 0xFF, which no byte
// below 0x80 equals; bytes from 0x80 up look up 0, which equals none of them.
[[gnu::always_inline]] inline std::uint64_t special_bytes(const char* p, __m256i& low,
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

// The usual marker line from its '#' at `line`, whose number (a digit 1-9)
// follows the '#' right after it (`blank` 0) or after one space (1): its #line
// directive stored at `out`, which has avx2_slack bytes of room. Usual: its
// first three bytes among quote, backslash, line feed and NUL are a quote, a
// quote and the line feed, within 128 bytes of the '#'. Returns the byte
// after its line feed, or null where the line is not a usual one, leaving
// `out` as it is (what was stored lies in the room past it) and setting
// `nul` where the line has a NUL byte within the 32 bytes after its '#' and
// before its line feed.
//
// Each line costs one or two windows, the three special bytes checked, and
// the directive stored as "#line " and the windows as loaded, cut by where
// the output pointer moves; the output room takes what is stored past the
// cut. The windows start right after the '#', not at the number, so that
// they hang on no load of the line's own bytes. The digits are never looked
// at: what is written runs from the number on. The third special byte is the
// line's first line feed, where the next line starts.
template <bool strip>
[[gnu::always_inline]] inline const char* usual_line(const char* line, std::uint64_t blank,
                                                     char*& out, const char*& nul) {
    const char* at = line + 1;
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
    }
    // A position of 128 names the byte after the windows, which cannot be
    // a quote and the line feed at once: such a line is left alone.
    if (at[first] != '"' || at[second] != '"' || at[third] != '\n') {
        // A NUL byte before the first line feed of the window: the line
        // holds one (or the valid bytes end inside it).
        const std::uint32_t nul_bytes = zero_bytes(a);
        const auto line_feeds = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('\n'))));
        if ((nul_bytes & (line_feeds - 1) & ~line_feeds) != 0) {
            nul = at + _tzcnt_u32(nul_bytes);
        }
        return nullptr;
    }
    // The cut by the rule of the modes; a line feed after the quote is the
    // third byte, which ends the directive either way.
    const std::uint64_t cut = strip && cut_after_quote(at + second) ? second + 1 : third;
    std::memcpy(out, "#line  ", 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32), b);
    put[cut] = '\n';
    out = put + cut + 1;
    return at + third + 1;
}

// ---- The search for the next '#' or NUL.

// Zero in the bytes of the 32 in `x` that are '#' or NUL: x XOR '#' is zero
// exactly at a '#', so the smaller of it and x is zero exactly at either.
[[gnu::always_inline]] inline __m256i zero_at_hash_or_nul_in(__m256i x) {
    return _mm256_min_epu8(_mm256_xor_si256(x, _mm256_set1_epi8('#')), x);
}

// The same for the 32 bytes at `p`.
[[gnu::always_inline]] inline __m256i zero_at_hash_or_nul(const char* p) {
    return zero_at_hash_or_nul_in(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// The first zero byte among the 64 of `a` and `b` after the 64 * `pair`
// before them, at `p`, or null.
[[gnu::always_inline]] inline const char* first_zero_of_pair(const char* p, int pair, __m256i a,
                                                             __m256i b) {
    const std::uint64_t mask = zero_bytes(a) | static_cast<std::uint64_t>(zero_bytes(b)) << 32;
    return mask != 0 ? p + 64 * pair + _tzcnt_u64(mask) : nullptr;
}

// The first zero byte among the 128 of `a` to `d`, which hold one, at `p`.
[[gnu::always_inline]] inline const char* first_zero_of_four(const char* p, __m256i a, __m256i b,
                                                             __m256i c, __m256i d) {
    const char* hit = first_zero_of_pair(p, 0, a, b);
    return hit != nullptr ? hit : first_zero_of_pair(p, 1, c, d);
}

// Zero in the bytes where one of the 128 bytes at `p`, seen as four rows of
// 32 on an aligned block, is NUL or '#'.
[[gnu::always_inline]] inline __m256i min_of_four(const char* p) {
    const auto* rows = reinterpret_cast<const __m256i*>(p);
    return _mm256_min_epu8(_mm256_min_epu8(zero_at_hash_or_nul_in(_mm256_load_si256(rows)),
                                           zero_at_hash_or_nul_in(_mm256_load_si256(rows + 1))),
                           _mm256_min_epu8(zero_at_hash_or_nul_in(_mm256_load_si256(rows + 2)),
                                           zero_at_hash_or_nul_in(_mm256_load_si256(rows + 3))));
}

// The long search: 512 bytes a step, on aligned blocks after the first 32
// bytes, nearly all compares, as in the C library's own searches.
const char* long_search(const char* p) {
    const std::uint32_t head = zero_bytes(zero_at_hash_or_nul(p));
    if (head != 0) {
        return p + _tzcnt_u32(head);
    }
    const char* q = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(p) + 32) &
                                                  ~static_cast<std::uintptr_t>(31));
    for (;; q += 512) {
        const __m256i all = _mm256_min_epu8(min_of_four(q), min_of_four(q + 128));
        const __m256i more = _mm256_min_epu8(min_of_four(q + 256), min_of_four(q + 384));
        if (zero_bytes(_mm256_min_epu8(all, more)) != 0) {
            break;
        }
    }
    for (;; q += 64) {
        const char* hit =
            first_zero_of_pair(q, 0, zero_at_hash_or_nul(q), zero_at_hash_or_nul(q + 32));
        if (hit != nullptr) {
            return hit;
        }
    }
}

// The first '#' or NUL at or after `p`, without storing: 32 bytes in place,
// then 128 a step for a few steps, which is what the runs between marker
// lines need, then the long search.
[[gnu::always_inline]] inline const char* next_hash_or_nul(const char* p) {
    const std::uint32_t head = zero_bytes(zero_at_hash_or_nul(p));
    if (head != 0) {
        return p + _tzcnt_u32(head);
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
    return long_search(q);
}

// Loads the 32 bytes at `p`, stores them at `put`, and returns them with
// zero where a byte is '#' or NUL.
[[gnu::always_inline]] inline __m256i copy_row(const char* p, char* put) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), x);
    return zero_at_hash_or_nul_in(x);
}

// The 128 bytes at `p` stored at `put`, and left in `a` to `d` with zero
// where a byte is '#' or NUL; returns their smallest bytes.
[[gnu::always_inline]] inline __m256i copy_four_rows(const char* p, char* put, __m256i& a,
                                                     __m256i& b, __m256i& c, __m256i& d) {
    a = copy_row(p, put);
    b = copy_row(p + 32, put + 32);
    c = copy_row(p + 64, put + 64);
    d = copy_row(p + 96, put + 96);
    return _mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d));
}

// The first '#' or NUL among the 128 bytes at `p`, or null, with them stored
// at `put`.
[[gnu::always_inline]] inline const char* copy_128_to_hash_or_nul(const char* p, char* put) {
    __m256i a, b, c, d;
    if (zero_bytes(copy_four_rows(p, put, a, b, c, d)) == 0) {
        return nullptr;
    }
    return first_zero_of_four(p, a, b, c, d);
}

// The same for 256 bytes, with one test for all of them.
[[gnu::always_inline]] inline const char* copy_256_to_hash_or_nul(const char* p, char* put) {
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
// including the one found, and less than avx2_slack bytes past it. An
// ordinary run then costs its stores alone, where a copy after the search
// would load it again. 32 bytes, then 128 a step for two steps, which is
// what the runs between marker lines need, then 256; unaligned, as the
// output is.
[[gnu::always_inline]] inline const char* copy_to_hash_or_nul(const char* p, char* put) {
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

// ---- Runs into the output.

// A run of ordinary bytes into the output: copied 64 bytes, then 128 at a
// time, where it is shorter than a direct write and there is room (what is
// stored past its end stays in the free room, and the storage may be read
// past it), else through write_output.
[[gnu::always_inline]] inline void put_short_run(const char* from, const char* to, char*& out) {
    const auto length = static_cast<std::size_t>(to - from);
    if (length < direct_output_size &&
        static_cast<std::size_t>(output_end - out) >= length + avx2_slack) {
        const auto* in = reinterpret_cast<const __m256i*>(from);
        auto* put = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(put, _mm256_loadu_si256(in));
        _mm256_storeu_si256(put + 1, _mm256_loadu_si256(in + 1));
        for (std::size_t i = 64; i < length; i += 128) {
            const auto* from_row = reinterpret_cast<const __m256i*>(from + i);
            auto* to_row = reinterpret_cast<__m256i*>(out + i);
            const __m256i w = _mm256_loadu_si256(from_row);
            const __m256i x = _mm256_loadu_si256(from_row + 1);
            const __m256i y = _mm256_loadu_si256(from_row + 2);
            const __m256i z = _mm256_loadu_si256(from_row + 3);
            _mm256_storeu_si256(to_row, w);
            _mm256_storeu_si256(to_row + 1, x);
            _mm256_storeu_si256(to_row + 2, y);
            _mm256_storeu_si256(to_row + 3, z);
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
// bytes up to `end`, and the slack, fit into the output room.
inline std::intptr_t copying_limit(const char* end) {
    return output_offset(output_end, end) - avx2_slack;
}

// The run from `from` up to `to` into the output: by moving `out` where the
// copying search stored it (its offset at most `copying`), else copied.
// `copying` is set anew after a copy, which may have flushed the output.
[[gnu::always_inline]] inline void put_searched_run(const char* from, const char* to,
                                                    const char* end, char*& out,
                                                    std::intptr_t& copying) {
    if (output_offset(out, from) <= copying) {
        out += to - from;
    } else {
        put_short_run(from, to, out);
        copying = copying_limit(end);
    }
}

// Usual marker lines one after the other from the '#' at `line`, whose
// number is at `number`, written from their windows while the output room
// past `out` (up to `room_end`) holds avx2_slack bytes. Returns the first
// line not taken: a byte other than '#', or a '#' whose verdict is left in
// `verdict`, the line's own where it is a usual one that the windows
// refused (then `nul` may tell a NUL byte in it) or for which the room is
// short.
template <bool strip>
[[gnu::always_inline]] inline const char*
usual_lines(const char* line, const char* number, const char* end, char*& out, const char* room_end,
            hash_verdict& verdict, const char*& nul) {
    for (;;) {
        const char* after = nullptr;
        if (room_end - out >= avx2_slack) {
            after =
                usual_line<strip>(line, static_cast<std::uint64_t>(number - line - 1), out, nul);
        }
        if (after == nullptr) {
            verdict = {hash_kind::usual, held_phase::none, number};
            return line;
        }
        line = after;
        if (*line != '#') {
            return line;
        }
        const hash_verdict next = classify_hash(line, end);
        if (next.kind != hash_kind::usual) {
            verdict = next;
            return line;
        }
        number = next.at;
    }
}

// The byte from `p` on that ends an ordinary run: the first NUL byte (the
// end of the valid bytes among them) or the first '#' at line start that
// classify_hash does not call ordinary (its verdict is left in `verdict`),
// where line start holds at `p` if `line_start`, which is left telling
// whether it holds at the byte returned. Where `copy`, the bytes looked at
// are stored `shift` bytes further on, as copy_to_hash_or_nul stores them;
// the run's mode is fixed, so that the ordinary '#' in it cost no test of
// it.
template <bool copy>
[[gnu::always_inline]] inline const char* end_of_run(const char* p, std::intptr_t shift,
                                                     const char* end, bool& line_start,
                                                     hash_verdict& verdict) {
    for (;;) {
        const char* const hit =
            copy ? copy_to_hash_or_nul(
                       p, reinterpret_cast<char*>(reinterpret_cast<std::intptr_t>(p) + shift))
                 : next_hash_or_nul(p);
        const bool at_line_start = hit == p ? line_start : hit[-1] == '\n';
        if (*hit == '#') {
            if (at_line_start) {
                verdict = classify_hash(hit, end);
            }
            if (!at_line_start || verdict.kind == hash_kind::ordinary) {
                p = hit + 1;
                line_start = false;
                continue;
            }
        }
        line_start = at_line_start;
        return hit;
    }
}

// The engine in one mode, built once for each, so that the mode is no test
// per line.
//
// Where the rest of the valid bytes fits into the output room past a run,
// with the slack, the search stores the run there as it looks at it
// (copy_to_hash_or_nul), and the run is written by moving `out`: that holds
// while the run's output offset is at most `copying`, which changes only
// where a run is written. Elsewhere the run is copied after the search, as
// the room fills.
template <bool strip> void scan_in_mode(scan_state& at) {
    const char* const s = at.s;
    const char* const end = s + at.count;
    char* out = output_next;
    const char* run = s + at.run;
    const char* p = s + at.pos;
    bool line_start = at.line_start;
    // A run that the caller began is copied after its search.
    std::intptr_t copying = run < p ? INTPTR_MIN : copying_limit(end);
    // Hands the state to the shared steps of marker_line.h, and takes it back.
    const auto hand_over = [&](const char* hash) {
        output_next = out;
        at.run = static_cast<std::int32_t>(run - s);
        at.line_start = true;
        return static_cast<std::int32_t>(hash - s);
    };
    const auto take_back = [&] {
        out = output_next;
        run = s + at.run;
        p = s + at.pos;
        line_start = at.line_start;
        copying = run < p ? INTPTR_MIN : copying_limit(end);
    };
    bool held = false;
    while (!held) {
        const std::intptr_t shift = output_offset(out, run);
        const bool copied = shift <= copying;
        hash_verdict verdict;
        const char* hit = copied ? end_of_run<true>(p, shift, end, line_start, verdict)
                                 : end_of_run<false>(p, shift, end, line_start, verdict);
        if (*hit == '\0') {
            if (hit == end) {
                if (copied) { // in the room: written now
                    out += end - run;
                    run = end;
                }
                p = end;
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
        const char* line = p = hit;
        if (verdict.kind != hash_kind::undecided) {
            // Marker lines in a row from the '#' at line start, the run
            // before them written first; each decided once, by
            // classify_hash, and written from its windows, or else walked.
            put_searched_run(run, hit, end, out, copying);
            run = hit;
            for (;;) {
                const char* nul = nullptr;
                if (verdict.kind == hash_kind::usual) {
                    line = usual_lines<strip>(line, verdict.at, end, out, output_end, verdict, nul);
                    run = p = line;
                    line_start = true;
                    if (*line != '#' || !is_marker(verdict)) {
                        break; // not a '#', or one that begins no marker line: as below
                    }
                }
                // Not a usual line, or one that the windows refused: the
                // general walk, or the shared steps where it holds a NUL
                // byte.
                const std::int32_t hash = hand_over(line);
                bool goes_on = true;
                if (nul != nullptr) {
                    goes_on = take_unfinished_line(at, hash, nul);
                } else {
                    marker_walk walk{end, nullptr, nullptr};
                    const char* line_feed =
                        walk_marker_line<in_blocks<avx2_search>>(verdict.at, walk);
                    if (line_feed == nullptr) {
                        goes_on = take_unfinished_line(at, hash, walk.stopped);
                    } else {
                        at.pos = at.run = static_cast<std::int32_t>(line_feed - s) + 1;
                    }
                }
                take_back();
                held = !goes_on;
                if (held || run != p) { // its '#' ordinary: the input ended inside it
                    break;
                }
                line = p;
                if (*line != '#') {
                    break;
                }
                // An ordinary '#' here is left to the search, which tells
                // it again within the run that it begins.
                verdict = classify_hash(line, end);
                if (!is_marker(verdict)) {
                    break;
                }
            }
        }
        if (!held && *line == '#' && p == line && verdict.kind == hash_kind::undecided) {
            held = !hold_undecided_line(at, hand_over(line), verdict);
            take_back();
        }
        copying = run < p ? INTPTR_MIN : copying_limit(end);
    }
    if (!held) {
        put_searched_run(run, end, end, out, copying);
        run = end;
    }
    output_next = out;
    at.pos = static_cast<std::int32_t>(p - s);
    at.run = static_cast<std::int32_t>(run - s);
    at.line_start = line_start;
}

} // namespace

void scan_avx2(scan_state& at) {
    if (at.held.phase != held_phase::none && !resume_held_line(at)) {
        return;
    }
    if (strip_garbage) {
        scan_in_mode<true>(at);
    } else {
        scan_in_mode<false>(at);
    }
    put_run(at.s + at.run, at.held_from - at.run);
    at.run = at.held_from;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
