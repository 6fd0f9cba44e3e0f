// The engine of search level 2: AVX2 and BMI1. Its code is built for those
// (the target region below), so that the rest of the program needs neither,
// and runs only where choose_search_level found them.
//
// Ordinary text is looked at 32 bytes, then 128, then 256 a step, and stored
// into the output room as it is looked at, where the rest of the valid
// bytes fits there; the usual marker line is decided and written from a
// 64-byte window loaded right after its '#' (and rows of 32 bytes after it
// for a longer line). Every other marker line is walked by the rule of
// marker_line.h with this engine's searches.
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

// One bit for each of the 32 bytes at `p` that is a quote, a backslash, a
// line feed or NUL; the bytes themselves are left in `row`. Their low
// nibbles (2, C, A, 0) differ, so one table lookup by the low nibble gives,
// for each byte, the one special byte that it could be, and one compare
// tells whether it is. The other entries are 0xFF, which no byte below 0x80
// equals; bytes from 0x80 up look up 0, which equals none of them.
[[gnu::always_inline]] inline std::uint32_t special_row(const char* p, __m256i& row) {
    constexpr char no = '\xff';
    const __m256i table =
        _mm256_setr_epi8('\0', no, '"', no, no, no, no, no, no, no, '\n', no, '\\', no, no, no,
                         '\0', no, '"', no, no, no, no, no, no, no, '\n', no, '\\', no, no, no);
    row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, row), row)));
}

// The same for the 64 bytes at `p`, left in `low` and `high`.
[[gnu::always_inline]] inline std::uint64_t special_bytes(const char* p, __m256i& low,
                                                          __m256i& high) {
    const std::uint32_t low_bits = special_row(p, low);
    return low_bits | static_cast<std::uint64_t>(special_row(p + 32, high)) << 32;
}

// The special bytes of the line at `at` that the rows before `start` lack,
// from the row of 32 bytes there, stored at once at `put` + `start` into
// the free room, whether or not the line turns out usual (the output pointer
// moves only for a usual one). A special byte not found yet stands at
// `start`, one not in this row either at the next row's start.
template <std::uint64_t start>
[[gnu::always_inline]] inline void special_row_after(const char* at, char* put,
                                                     std::uint64_t& first, std::uint64_t& second,
                                                     std::uint64_t& third) {
    __m256i row;
    std::uint32_t more = special_row(at + start, row);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + start), row);
    if (second == start) {
        if (first == start) {
            first = start + _tzcnt_u32(more);
            more = _blsr_u32(more);
        }
        second = start + _tzcnt_u32(more);
        more = _blsr_u32(more);
    }
    third = start + _tzcnt_u32(more);
}

// The first NUL byte among the 32 at `at` where it comes before their first
// line feed, else null: a line that holds one (or the valid bytes end inside
// it). Out of the way of the lines that the windows take, which need none of
// its constants.
[[gnu::noinline, gnu::cold]] const char* nul_before_line_feed(const char* at) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const std::uint32_t nul_bytes = zero_bytes(a);
    const auto line_feeds = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('\n'))));
    if ((nul_bytes & (line_feeds - 1) & ~line_feeds) != 0) {
        return at + _tzcnt_u32(nul_bytes);
    }
    return nullptr;
}

// The usual marker line from its '#' at `line`, whose number (a digit 1-9,
// or where `zero` a 0 with blanks and a quote after it) follows the '#' right
// after it (`blank` 0) or after one space (1), a parameter of the build so
// that the windows' place in the output is a constant one: its #line
// directive stored at `out`, which has avx2_slack bytes of room. Usual: its
// first three bytes among quote, backslash, line feed and NUL are a quote, a
// quote and the line feed, within 128 bytes of the '#'. Returns the byte
// after its line feed, or null where the line is not a usual one, leaving
// `out` as it is (what was stored lies in the room past it);
// nul_before_line_feed then tells whether it holds a NUL byte.
//
// Each line costs its window (and a row or two more for a long one), the
// three special bytes checked, and the directive stored as "#line " and the
// bytes as loaded, cut by where the output pointer moves; the output room
// takes what is stored past the cut. The window starts right after the '#',
// not at the number, so that it hangs on no load of the line's own bytes.
// The digits are never looked at: what is written runs from the number on.
// The third special byte is the line's first line feed, where the next line
// starts.
template <bool strip, bool zero, int blank>
[[gnu::always_inline]] inline const char* usual_line(const char* line, char*& out) {
    const char* at = line + 1;
    __m256i a;
    __m256i b;
    const std::uint64_t near = special_bytes(at, a, b);
    // The first three special bytes, each 64 (or 128) where there is none;
    // 64-bit positions index the line without a widening move each. Each
    // bit scan takes the value that it scans as it goes on no longer, so
    // that it needs no clearing of a register of its own first.
    const std::uint64_t after_first = _blsr_u64(near);
    std::uint64_t first = _tzcnt_u64(near);
    const std::uint64_t after_second = _blsr_u64(after_first);
    std::uint64_t second = _tzcnt_u64(after_first);
    std::uint64_t third = _tzcnt_u64(after_second);
    // The windows go to the output where "#line " puts the blank before the
    // number: one byte further on where the line has no blank of its own.
    char* const put = out + 5 + (1 - blank);
    // Where the line goes on past the first window: 32 bytes more at a
    // time, up to 128 (special_row_after).
    if (third == 64) {
        special_row_after<64>(at, put, first, second, third);
        if (third == 96) {
            special_row_after<96>(at, put, first, second, third);
        }
    }
    // A position of 128 names the byte after the windows, which cannot be
    // a quote and the line feed at once: such a line is left alone.
    if (line[1 + first] != '"' || line[1 + second] != '"' || line[1 + third] != '\n') {
        return nullptr;
    }
    // The cut by the rule of the modes.
    const std::uint64_t cut = strip && cut_after_quote(line + 1 + second) ? second + 1 : third;
    std::memcpy(out, "#line  ", 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32), b);
    put[cut] = '\n';
    if (zero) { // line 0 is written as line 1
        out[6] = '1';
    }
    out = put + cut + 1;
    return line + 2 + third;
}

// The usual marker line at `p`, "# N" told by one test of its first bytes,
// "#N" after it, written by usual_line; null, writing nothing, where `p`
// begins no usual line or the windows refuse it.
template <bool strip>
[[gnu::always_inline]] inline const char* usual_line_at(const char* p, char*& out) {
    if (usual_spaced_start(p)) {
        return usual_line<strip, false, 1>(p, out);
    }
    if (*p == '#' && usual_blank(p) == 0) {
        return usual_line<strip, false, 0>(p, out);
    }
    return nullptr;
}

// Whether the output room past `out`, up to `room_limit` (avx2_slack before
// its end), holds the usual lines of all the valid bytes from `p` to `end`:
// then none of them needs a check of its own. A usual line writes at most
// twice the bytes it takes: "#line " and its bytes from the number on, five
// more than the line, which has at least five ("#1\"\"\n").
inline bool room_for_usual_lines(const char* p, const char* end, const char* out,
                                 std::uintptr_t room_limit) {
    const auto room =
        static_cast<std::intptr_t>(room_limit - reinterpret_cast<std::uintptr_t>(out));
    return room >= 2 * (end - p);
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

// The largest output_offset of the scan position at which the rest of the
// valid bytes up to `end`, and the slack, fit into the output room: there
// the search stores what it looks at.
inline std::intptr_t copying_limit(const char* end) {
    return output_offset(output_end, end) - avx2_slack;
}

// ---- The engine.

// Where the engine stands: every byte before `p` is written, up to `out` in
// the output; `p` is null where a line is held over the refill. Line start
// holds at `p` where the byte before it is a line feed (at the start of the
// valid bytes, where at.line_start tells): every token but a marker line is
// one byte, and a marker line ends at its line feed.
struct avx2_place {
    const char* p;
    char* out;
};

// Hands the place to the shared steps of marker_line.h at the '#' at
// `hash`, every byte before it written; returns its index.
inline std::int32_t hand_over(scan_state& at, const char* hash, char* out) {
    output_next = out;
    at.pos = at.run = static_cast<std::int32_t>(hash - at.s);
    at.line_start = true;
    return at.pos;
}

// Room for one window line at `out`, made by handing the waiting bytes over
// where there is too little.
inline char* room_for_a_line(char* out) {
    if (output_end - out < avx2_slack) {
        output_next = out;
        make_output_room(avx2_slack);
        out = output_next;
    }
    return out;
}

// The '#' at `hash`, whose decision `verdict` found the end of the valid
// bytes before it was made: handed to the shared steps.
[[gnu::noinline]] avx2_place hold_undecided(scan_state& at, const char* hash, char* out,
                                            hash_verdict verdict) {
    const bool goes_on = hold_undecided_line(at, hand_over(at, hash, out), verdict);
    return {goes_on ? at.s + at.pos : nullptr, output_next}; // where the shared steps left it
}

// Whether the valid bytes end at `end` within the 64 bytes from `line`,
// before a line feed: the line goes on past them.
inline bool ends_inside_line(const char* line, const char* end) {
    const auto length = static_cast<std::uint64_t>(end - line);
    if (length >= 64) {
        return false;
    }
    const __m256i line_feed = _mm256_set1_epi8('\n');
    const auto* rows = reinterpret_cast<const __m256i*>(line);
    const std::uint64_t line_feeds =
        static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(rows), line_feed))) |
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(rows + 1), line_feed))))
            << 32;
    return (line_feeds & ((std::uint64_t{1} << length) - 1)) == 0;
}

// The marker line from the '#' at `line` whose number is at `number`, which
// the windows do not take: walked by the rule with this engine's searches,
// or handed to the shared steps where it holds a NUL byte (`nul`, as the
// windows found it, or where the walk stops). A line that the valid bytes
// end inside of within its window, as at nearly every refill, is held as
// looked at from its '#' on, to be decided afresh after the refill: its
// walk would be of no use.
[[gnu::noinline]] avx2_place walk_line(scan_state& at, const char* line, const char* number,
                                       const char* nul, char* out) {
    const std::int32_t hash = hand_over(at, line, out);
    bool goes_on = true;
    if (ends_inside_line(line, at.s + at.count)) {
        goes_on = hold_line(at, hash, {held_phase::blanks, 0, {}});
    } else if (nul != nullptr) {
        goes_on = take_line_with_nul<in_blocks<avx2_search>>(at, hash,
                                                             static_cast<std::int32_t>(nul - at.s));
    } else {
        walk_state walk = start_walk(line, number);
        const char* line_feed =
            walk_marker_line<in_blocks<avx2_search>>(line, walk, at.s + at.count);
        if (line_feed == nullptr) {
            goes_on = take_unfinished_line<in_blocks<avx2_search>>(at, hash, walk);
        } else {
            at.pos = at.run = static_cast<std::int32_t>(line_feed - at.s) + 1;
        }
    }
    return {goes_on ? at.s + at.pos : nullptr, output_next}; // where the shared steps left it
}

// A marker line that is no usual one: line 0 spelled as the usual ones are
// from its windows, any other by walk_line.
template <bool strip>
[[gnu::noinline]] avx2_place other_marker_line(scan_state& at, const char* line,
                                               hash_verdict verdict, char* out) {
    const auto blank = static_cast<std::uint64_t>(verdict.at - line - 1);
    const char* nul = nullptr;
    if (blank <= 1 && (blank == 0 || line[1] == ' ') && *verdict.at == '0') {
        out = room_for_a_line(out);
        const char* after = blank == 1 ? usual_line<strip, true, 1>(line, out)
                                       : usual_line<strip, true, 0>(line, out);
        if (after != nullptr) {
            return {after, out};
        }
        nul = nul_before_line_feed(line + 1);
    }
    return walk_line(at, line, verdict.at, nul, out);
}

// ---- NUL bytes dropped without a branch for each.

// For each of the 256 ways in which NUL bytes can fall among 8 bytes (bit i
// set: byte i is NUL), the places of the bytes that stay, in order, for a
// byte shuffle of 16 bytes: for the low 8 bytes (`low`), and for the high 8
// bytes (`high`, 8 more); and how many stay. Each entry is 8 bytes wide, so
// that one mask indexes all three, and a place entry is loaded straight into
// the shuffle's index.
struct packing_table {
    std::uint64_t low[256];
    std::uint64_t high[256];
    std::uint64_t kept[256];
};

constexpr packing_table make_packing_table() {
    packing_table table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((mask & (1u << i)) == 0) {
                table.low[mask] |= std::uint64_t{i} << 8 * kept;
                table.high[mask] |= std::uint64_t{8 + i} << 8 * kept;
                ++kept;
            }
        }
        table.kept[mask] = kept;
        for (unsigned rest = kept; rest < 8; ++rest) { // zero bytes, past what is kept
            table.low[mask] |= std::uint64_t{0x80} << 8 * rest;
            table.high[mask] |= std::uint64_t{0x80} << 8 * rest;
        }
    }
    return table;
}

alignas(64) constexpr packing_table packing = make_packing_table();

// The 16 bytes of `x`, those that the masks `low` and `high` (bit i: byte i
// of each half) mark left out, stored at `out`; returns the end of what is
// kept. The two halves are packed by one shuffle and stored one after the
// other, up to 16 bytes in all.
[[gnu::always_inline]] inline char* put_without_nul(__m128i x, unsigned low, unsigned high,
                                                    char* out) {
    const __m128i index = _mm_set_epi64x(static_cast<long long>(packing.high[high]),
                                         static_cast<long long>(packing.low[low]));
    const __m128i packed = _mm_shuffle_epi8(x, index);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    char* const middle = out + packing.kept[low];
    _mm_storeh_pi(reinterpret_cast<__m64*>(middle), _mm_castsi128_ps(packed));
    return middle + packing.kept[high];
}

// The 64 bytes of `a` and `b`, those that `nul` marks left out, stored at
// `out`; returns the end of what is kept. Each byte of the mask is taken
// from a vector by one instruction, not by a shift and a zero extension.
[[gnu::always_inline]] inline char* put_without_nul(__m256i a, __m256i b, std::uint64_t nul,
                                                    char* out) {
    const __m128i masks = _mm_cvtsi64_si128(static_cast<long long>(nul));
    out = put_without_nul(_mm256_castsi256_si128(a), _mm_extract_epi8(masks, 0),
                          _mm_extract_epi8(masks, 1), out);
    out = put_without_nul(_mm256_extracti128_si256(a, 1), _mm_extract_epi8(masks, 2),
                          _mm_extract_epi8(masks, 3), out);
    out = put_without_nul(_mm256_castsi256_si128(b), _mm_extract_epi8(masks, 4),
                          _mm_extract_epi8(masks, 5), out);
    return put_without_nul(_mm256_extracti128_si256(b, 1), _mm_extract_epi8(masks, 6),
                           _mm_extract_epi8(masks, 7), out);
}

// One bit for each of the 64 bytes of `a` and `b` that equals the byte of `c`.
[[gnu::always_inline]] inline std::uint64_t equal_bytes(__m256i a, __m256i b, __m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c))) |
           static_cast<std::uint64_t>(
               static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, c))))
               << 32;
}

// Text with NUL bytes in it, from the NUL byte at `p`: taken 64 bytes a
// block, each stored at `out` without its NUL bytes, while the blocks hold a
// NUL byte or a '#'. An ordinary '#' costs nothing here, and one at line
// start (a line feed before it) only its decision, which the two bytes after
// it make for most of them. A marker line whose line feed lies in the block,
// spelled as the windows take them, is written from its packed copy in the
// output, without its NUL bytes, where its directive goes; the windows leave
// the packed bytes after its line feed a fixed distance further on, whence
// they are moved to follow the directive, and the block goes on after it. A
// marker line whose line feed lies past the block starts the next block.
// Returns the place where the search is to go on (`out` moved on): the '#'
// at line start of another line that is no ordinary one, or of a line that
// the windows refused or that goes on past a block from its '#' (its verdict
// left in `verdict`); else a block with neither NUL nor '#', the last 65
// valid bytes before `end`, or too little output room, with verdict.kind
// left ordinary.
template <bool strip>
[[gnu::always_inline]] inline const char* drop_nul_bytes(const char* p, char*& out, const char* end,
                                                         hash_verdict& verdict) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i hash = _mm256_set1_epi8('#');
    const __m256i line_feed = _mm256_set1_epi8('\n');
    std::uint64_t line_start = 0; // at p, which is a NUL byte first
    // Blocks are taken while two valid bytes follow them, so that the bytes
    // after a '#' in the block that tell it ordinary are valid ones, and
    // while the room holds a block, what its marker lines add and the slack.
    // (The room stays where it is: nothing is handed to the output here.)
    constexpr std::ptrdiff_t block_room = 64 + avx2_slack;
    const char* const block_stop = end - p > 65 ? end - 65 : p;
    char* const out_stop = output_end - out >= block_room ? output_end - block_room + 1 : out;
    while (p < block_stop && out < out_stop) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const std::uint64_t nul = equal_bytes(a, b, zero);
        const std::uint64_t hashes = equal_bytes(a, b, hash);
        if ((nul | hashes) == 0) {
            break;
        }
        const std::uint64_t line_feeds = equal_bytes(a, b, line_feed);
        std::uint64_t starts = hashes & (line_feeds << 1 | line_start);
        // Where the packed bytes of the block would start for the marker
        // lines still to come: it moves with the directives written.
        char* packed = out;
        out = put_without_nul(a, b, nul, out);
        const char* next = p + 64;
        line_start = line_feeds >> 63;
        for (; starts != 0; starts = _blsr_u64(starts)) {
            const std::uint64_t k = _tzcnt_u64(starts);
            const char* const hash_at = p + k;
            if (!may_follow_hash(hash_at[1])) {
                continue;
            }
            // The spellings that the windows take, told from the first bytes;
            // any other by the whole rule.
            int blank = usual_blank(hash_at);
            bool zero_line = false;
            if (blank < 0) {
                if (ordinary_after_blank(hash_at)) {
                    continue;
                }
                blank = usual_zero_blank(hash_at);
                zero_line = true;
            }
            if (blank < 0) {
                const hash_verdict v = classify_hash(hash_at, end);
                if (v.kind == hash_kind::ordinary) {
                    continue;
                }
                verdict = v;
                out = packed + k - _mm_popcnt_u64(nul & ((std::uint64_t{1} << k) - 1));
                return hash_at;
            }
            char* const line = packed + k - _mm_popcnt_u64(nul & ((std::uint64_t{1} << k) - 1));
            const std::uint64_t feeds_after = line_feeds >> k;
            if (feeds_after == 0) {
                if (k == 0) {
                    verdict = {zero_line ? hash_kind::marker : hash_kind::usual, held_phase::none,
                               hash_at + 1 + blank};
                    out = line;
                    return hash_at;
                }
                // Its line feed lies past the block: the next block starts
                // at its '#'.
                next = hash_at;
                out = line;
                line_start = 1;
                break;
            }
            // Its packed copy starts at `line`, where the directive goes:
            // the windows load it before they store.
            char* put = line;
            const char* written = zero_line ? (blank == 1 ? usual_line<strip, true, 1>(line, put)
                                                          : usual_line<strip, true, 0>(line, put))
                                            : (blank == 1 ? usual_line<strip, false, 1>(line, put)
                                                          : usual_line<strip, false, 0>(line, put));
            if (written == nullptr) {
                verdict = {zero_line ? hash_kind::marker : hash_kind::usual, held_phase::none,
                           hash_at + 1 + blank};
                out = line;
                return hash_at;
            }
            // The windows stored the packed bytes from the '#' on 5 bytes
            // further on, less its blank; those after its line feed, fewer
            // than 64, are moved to follow the directive.
            const char* const rest = written + 5 - blank;
            const __m256i rest_low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rest));
            const __m256i rest_high =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rest + 32));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(put), rest_low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(put + 32), rest_high);
            packed += put - written;
            out += put - written;
        }
        p = next;
    }
    return p;
}

// Where drop_nul_bytes leaves the scan: the place, the end of the output,
// and the verdict on a '#' at line start that it stopped at.
struct nul_blocks_taken {
    const char* p;
    char* out;
    hash_verdict verdict;
};

// drop_nul_bytes apart from the engine's loop, called once for each stretch
// of text with NUL bytes in it, so that the two loops do not share their
// registers: neither slows the other.
template <bool strip>
[[gnu::noinline]] nul_blocks_taken take_nul_blocks(const char* p, char* out, const char* end) {
    hash_verdict verdict{hash_kind::ordinary, held_phase::none, nullptr};
    p = drop_nul_bytes<strip>(p, out, end, verdict);
    return {p, out, verdict};
}

// The usual marker line from its '#' at `line`, whose windows found a NUL
// byte in it before its line feed: where that line feed lies within the 64
// bytes from the '#', before `end`, the line is packed without its NUL bytes onto the
// stack and written from there by usual_line, as the line that it is once
// they are dropped. Returns the byte after its line feed in the storage, or
// null where it is left to the shared steps.
template <bool strip, int blank>
[[gnu::always_inline]] inline const char* short_line_without_nul(const char* line, const char* end,
                                                                 char*& out) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 32));
    const std::uint64_t line_feeds = equal_bytes(a, b, _mm256_set1_epi8('\n'));
    // Past the end of the valid bytes lie bytes of no line.
    if (line_feeds == 0 || line + _tzcnt_u64(line_feeds) >= end) {
        return nullptr;
    }
    const std::uint64_t nul = equal_bytes(a, b, _mm256_setzero_si256());
    // Zeros past what is packed, as far as the windows read: NUL bytes,
    // which no usual line holds.
    alignas(32) char staged[5 * 32];
    for (int row = 0; row < 5; ++row) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(staged + 32 * row), _mm256_setzero_si256());
    }
    put_without_nul(a, b, nul, staged);
    if (usual_line<strip, false, blank>(staged, out) == nullptr) {
        return nullptr;
    }
    return line + _tzcnt_u64(line_feeds) + 1;
}

// Why the fast part of the engine stopped: the end of the valid bytes; a '#'
// at line start that begins no usual marker line (`verdict` tells what it
// begins); a usual one that the windows refused (`number`, and `nul` where
// they found a NUL byte in it); or too little output room, for the search
// to store the rest of the valid bytes (room) or for one line (line_room).
enum class fast_stop : std::uint8_t { end, other_line, refused, room, line_room };

struct fast_result {
    fast_stop why;
    hash_verdict verdict;
    const char* nul;
};

// The fast part of the engine, with no call in it: from `p`, runs stored
// while they are searched, NUL bytes passed over, ordinary '#' and the usual
// marker lines, each '#' at line start decided once (usual_blank, else
// classify_hash) and the usual lines written from their windows, one after
// the other. `p` and `out` move on as the bytes are written (an avx2_place);
// where `search` is false, the scan goes on with the byte at `p` as found by
// a search (its run written). Line start holds at `p` where the byte before
// it is a line feed, or at the start of the valid bytes `s` where
// `first_line_start`. Runs are searched into the room only while
// output_offset(out, p) is at most `copying`, and lines written while the
// room holds avx2_slack bytes (`room_limit`).
template <bool strip>
[[gnu::always_inline]] inline fast_result
fast_scan(const char*& p, char*& out, bool search, const char* s, const char* end,
          bool first_line_start, std::intptr_t copying, std::uintptr_t room_limit) {
    for (;;) {
        if (search) {
            // The run's output lies at a fixed distance from its input.
            const std::intptr_t distance = output_offset(out, p);
            if (distance > copying) {
                return {fast_stop::room, {}, nullptr};
            }
            p = copy_to_hash_or_nul(p, out);
            out = reinterpret_cast<char*>(reinterpret_cast<std::intptr_t>(p) + distance);
        }
        search = true;
        hash_verdict known{hash_kind::ordinary, held_phase::none, nullptr};
        if (*p == '\0') {
            if (p == end) {
                return {fast_stop::end, {}, nullptr};
            }
            const char* nul = p;
            if (output_offset(out, p) <= copying) {
                const nul_blocks_taken taken = take_nul_blocks<strip>(p, out, end);
                p = taken.p;
                out = taken.out;
                known = taken.verdict;
            }
            if (p == nul) {
                // Near the end of the valid bytes, or in a small room: the
                // NUL bytes in a row passed over.
                ++p;
                while (p < end && *p == '\0') {
                    ++p;
                }
                continue;
            }
            if (known.kind == hash_kind::ordinary) {
                continue;
            }
        } else if (p != s ? p[-1] != '\n' : !first_line_start) { // an ordinary '#' in mid-line
            *out++ = '#';
            ++p;
            continue;
        }
        // Marker lines in a row: the usual ones in loops of their own. After
        // the first, the next byte is looked at for a '#' (in ordinary text
        // most marker lines are followed by none); in a row, each line is
        // told by its own first test (usual_line_at), without a check of the
        // room for each where the room holds them all (room_for_usual_lines).
        if (known.kind == hash_kind::ordinary || known.kind == hash_kind::usual) {
            const char* after = nullptr;
            if (reinterpret_cast<std::uintptr_t>(out) <= room_limit &&
                (after = usual_line_at<strip>(p, out)) != nullptr) {
                p = after;
                if (*p != '#') {
                    // the next run, below
                } else if (room_for_usual_lines(p, end, out, room_limit)) {
                    while ((after = usual_line_at<strip>(p, out)) != nullptr) {
                        p = after;
                    }
                } else {
                    while (reinterpret_cast<std::uintptr_t>(out) <= room_limit &&
                           (after = usual_line_at<strip>(p, out)) != nullptr) {
                        p = after;
                    }
                }
            }
            if (*p != '#') {
                continue; // the next run
            }
            known = classify_hash(p, end);
        }
        // Another '#' at line start, or a usual line that the loop left.
        if (known.kind == hash_kind::usual) {
            if (reinterpret_cast<std::uintptr_t>(out) > room_limit) {
                return {fast_stop::line_room, {}, nullptr};
            }
            const char* nul = nul_before_line_feed(p + 1);
            const char* after = nullptr;
            if (nul != nullptr) {
                after = known.at == p + 2 ? short_line_without_nul<strip, 1>(p, end, out)
                                          : short_line_without_nul<strip, 0>(p, end, out);
            }
            if (after == nullptr) {
                return {fast_stop::refused, known, nul};
            }
            p = after;
            continue;
        }
        if (known.kind == hash_kind::marker && *known.at == '0' &&
            (known.at == p + 1 || (known.at == p + 2 && p[1] == ' ')) &&
            reinterpret_cast<std::uintptr_t>(out) <= room_limit) {
            // Line 0 spelled as the usual lines are.
            const char* after = known.at == p + 2 ? usual_line<strip, true, 1>(p, out)
                                                  : usual_line<strip, true, 0>(p, out);
            if (after != nullptr) {
                p = after;
                continue;
            }
        }
        if (known.kind != hash_kind::ordinary) {
            return {fast_stop::other_line, known, nullptr};
        }
        *out++ = '#'; // the room holds it: the search stored it, or room was made
        ++p;
    }
}

// The engine in one mode, built once for each, so that the mode is no test
// per line: its fast part, and what that leaves to the calls.
//
// Where the rest of the valid bytes fits into the output room past `out`,
// with the slack (output_offset(out, p) at most `copying`), the search
// stores the run there as it looks at it (copy_to_hash_or_nul), and the run
// is written by moving `out`. Where it does not, as the room fills, one run
// at a time is copied after its search, so that the room is written full.
template <bool strip> void scan_in_mode(scan_state& at) {
    const char* const s = at.s;
    const char* const end = s + at.count;
    const bool first_line_start = at.line_start;
    const char* p = s + at.pos;
    char* out = output_next;
    bool search = true;
    for (;;) {
        const fast_result stop =
            fast_scan<strip>(p, out, search, s, end, first_line_start, copying_limit(end),
                             reinterpret_cast<std::uintptr_t>(output_end) - avx2_slack);
        search = true;
        avx2_place place{p, out};
        switch (stop.why) {
        case fast_stop::end:
            output_next = out;
            at.pos = at.run = at.count;
            at.line_start = end != s ? end[-1] == '\n' : first_line_start;
            return;
        case fast_stop::line_room:
            place.out = room_for_a_line(out);
            search = false;
            break;
        case fast_stop::room: {
            // Too little room for the rest of the valid bytes: one run
            // copied after its search, as the room fills. What the fast
            // part writes of the byte found, a '#' or a line, needs room too.
            const char* hit = next_hash_or_nul(p);
            put_short_run(p, hit, out);
            place = {hit, room_for_a_line(out)};
            search = false;
            break;
        }
        case fast_stop::refused:
            place = walk_line(at, p, stop.verdict.at, stop.nul, out);
            break;
        case fast_stop::other_line:
            if (stop.verdict.kind == hash_kind::undecided) {
                place = hold_undecided(at, p, out, stop.verdict);
            } else {
                place = other_marker_line<strip>(at, p, stop.verdict, out);
            }
            break;
        }
        if (place.p == nullptr) {
            return; // a line is held; the shared steps left the state in `at`
        }
        p = place.p;
        out = place.out;
    }
}

} // namespace

namespace {

// Out of the way of the refills that hold no line.
[[gnu::noinline]] bool resume_held(scan_state& at) {
    return resume_held_line<in_blocks<avx2_search>>(at);
}

} // namespace

// Every byte before at.held_from is written when the engine in its mode
// returns: the shared steps that hold a line leave at.run at its '#'.
void scan_avx2(scan_state& at) {
    if (at.held.phase != held_phase::none && !resume_held(at)) {
        return;
    }
    if (strip_garbage) {
        scan_in_mode<true>(at);
    } else {
        scan_in_mode<false>(at);
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
