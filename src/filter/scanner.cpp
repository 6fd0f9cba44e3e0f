// The scanner cuts its input into tokens by three rules, tried at every
// position, the longest match winning:
//
//   marker line  only at line start:
//                '#' [ \t]* [1-9] [^\n]* '\n'
//                (the number's further digits, an optional file name written
//                as a C string literal and anything else up to the line feed
//                all fall within [^\n]*)
//                or, for line 0, which compilers give to pseudo-files such as
//                "<command-line>":
//                '#' [ \t]* '0' [ \t]+ '"' [^\n]* '\n'
//   line feed    '\n'
//   any byte     [^\n]
//
// Line start holds at the beginning of the input and after every token whose
// last byte is a line feed. A marker line therefore runs from its '#' to the
// first line feed after it. When the input ends before that line feed, or the
// bytes after the '#' and its blanks are neither a digit 1-9 nor a lone 0
// with blanks and an opening quote, the '#' is an ordinary byte and the line
// no longer starts at the next one.
//
// Ordinary bytes are copied unchanged, in runs, except NUL bytes, which are
// dropped; a NUL is a token of its own, so a '#' right after it is not at
// line start. Marker lines become #line directives (walk_marker_line, and
// rewrite_marker_line for the longest ones).
//
// The engine does not walk bytes one by one. Between marker lines it looks
// for the next byte that is '#' or NUL, both in one pass, many bytes at a time
// (AVX2 where the processor has it, else SSE2, else a plain loop), and copies
// everything in between as one run; a long run goes to the output straight
// from the storage. A marker line is decided and rewritten in one walk over
// its bytes, which looks at them in blocks of 16 and puts the #line directive
// into the output buffer with one check for room. Every byte is searched at
// most once per kind of search, also for a marker line that spans many reads,
// so the cost is linear in the input.

#include "filter/scanner.h"

#include "filter/streams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef __linux__
#include <sys/mman.h>
#endif

// The widest search the build may use: 2 for AVX2 (chosen at run time, where
// the processor has it), 1 for SSE2, which every x86-64 has, 0 for plain
// loops. A build may ask for less, so that every level is tested.
#ifndef MARKMEND_SEARCH_LEVEL
#define MARKMEND_SEARCH_LEVEL 2
#endif
#if MARKMEND_SEARCH_LEVEL >= 1 && defined(__SSE2__)
#define SCAN_WITH_SSE2 1
#include <emmintrin.h>
#if MARKMEND_SEARCH_LEVEL >= 2 && defined(__x86_64__) && defined(__GNUC__)
#define SCAN_WITH_AVX2 1
#include <immintrin.h>
#endif
#endif

// Small routines of the marker-line walk, which the compiler would otherwise
// leave as calls once there are two callers.
#if defined(__GNUC__)
#define SCAN_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define SCAN_ALWAYS_INLINE inline
#endif

namespace {

// The scanner's process-wide state: one buffer, created by the first call.
ScanBuffer* buffer = nullptr;

// The searches read ahead in blocks and stop only at a byte they look for,
// NUL among them, so they may read this many bytes past the first end byte.
// The storage has this many more bytes after its end bytes, zeroed before
// they are first read, so that every byte read is allocated and holds a
// value. The capacity and its growth do not count them.
constexpr std::int32_t search_slack = 512;

#if SCAN_WITH_AVX2
bool with_avx2 = false; // the processor runs AVX2 code
#endif

// Progress of a marker line that the valid bytes end inside of, so that the
// next refill resumes the search where it stopped instead of walking the held
// bytes again: the blanks before the number, the byte after a number 0, the
// blanks after it, or the search for the line feed.
enum class pending_phase { none, blanks, zero, zero_blanks, line_feed };
pending_phase pending = pending_phase::none;
std::int32_t pending_examined = 0; // bytes after the '#' already examined

// How many bytes at the start of the storage hold values: the valid bytes,
// the end bytes, and what earlier reads and zeroing left there.
std::int64_t set_bytes = 0;

// Stores the two end bytes after the `count` valid bytes, and zeroes the
// slack after them where it holds no value yet.
void end_valid_bytes() {
    char* end = buffer->storage + buffer->count;
    end[0] = '\0';
    end[1] = '\0';
    const std::int64_t needed = std::int64_t{buffer->count} + 2 + search_slack;
    if (needed > set_bytes) {
        std::memset(end + 2, 0, search_slack);
        set_bytes = needed;
    }
}

void create_buffer() {
    buffer = static_cast<ScanBuffer*>(std::malloc(sizeof(ScanBuffer)));
    if (buffer == nullptr) {
        scanner_fatal_error("out of dynamic memory in yy_create_buffer()");
    }
    buffer->storage = static_cast<char*>(std::malloc(initial_scan_capacity + 2 + search_slack));
    if (buffer->storage == nullptr) {
        scanner_fatal_error("out of dynamic memory in yy_create_buffer()");
    }
    buffer->capacity = initial_scan_capacity;
    buffer->count = 0;
    end_valid_bytes();
    buffer->at_line_start = true;
    buffer->status = 0;
#if SCAN_WITH_AVX2
    __builtin_cpu_init();
    with_avx2 = __builtin_cpu_supports("avx2");
#endif
}

void reset_buffer() {
    buffer->count = 0;
    end_valid_bytes();
    buffer->at_line_start = true;
    buffer->status = 0;
    pending = pending_phase::none;
    pending_examined = 0;
}

void grow_storage() {
    const std::int32_t grown = next_scan_capacity(buffer->capacity);
    if (grown < 0) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    void* moved = std::realloc(buffer->storage, static_cast<std::size_t>(grown) + 2 + search_slack);
    if (moved == nullptr) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    buffer->storage = static_cast<char*>(moved);
    buffer->capacity = grown;
}

// A marker line of many megabytes fills fresh memory 8192 bytes a read, and
// a page fault for every 4 KiB of it costs more than the reading. Where the
// system offers it, the pages are made ready in one request per 2 MiB, a
// little ahead of the reads. Only a hint: nothing depends on its outcome.
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
const char* ready_storage = nullptr; // the storage that ready_end belongs to
std::size_t ready_end = 0;           // offset up to which its pages are ready
#endif

void ready_pages_ahead(std::size_t from, std::size_t length) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    constexpr std::size_t step = 2 << 20;
    constexpr std::size_t worth_it = 8 << 20;
    const auto capacity = static_cast<std::size_t>(buffer->capacity);
    if (capacity < worth_it) {
        return;
    }
    if (ready_storage != buffer->storage) { // moved by a reallocation
        ready_storage = buffer->storage;
        ready_end = 0;
    }
    if (from + length <= ready_end) {
        return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(buffer->storage);
    const std::uintptr_t first = (base + std::max(ready_end, from) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (base + std::min(from + length + step, capacity)) & ~(page - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        ready_end = last - base;
    }
#else
    (void)from;
    (void)length;
#endif
}

// Keeps the `held` bytes that start at `from` (an unfinished token), moves
// them to the start of the storage and reads more after them. Returns the
// number of bytes read.
std::size_t refill(std::int32_t from, std::int32_t held) {
    if (held > 0 && from > 0) {
        std::memmove(buffer->storage, buffer->storage + from, static_cast<std::size_t>(held));
    }
    std::size_t got = 0;
    if (buffer->status != 2) {
        buffer->status = 1;
        std::int32_t room = buffer->capacity - held - 1;
        while (room <= 0) {
            grow_storage();
            room = buffer->capacity - held - 1;
        }
        const std::size_t most = room < scan_read_size ? static_cast<std::size_t>(room)
                                                       : static_cast<std::size_t>(scan_read_size);
        ready_pages_ahead(static_cast<std::size_t>(held), most);
        got = read_input(buffer->storage + held, most);
        if (got == 0 && std::ferror(input_stream)) {
            report_read_failure();
        }
    }
    buffer->count = held + static_cast<std::int32_t>(got);
    end_valid_bytes();
    return got;
}

enum class marker_match { no, yes, unfinished };

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The searches. Each returns the first byte at or after `p` that it looks for;
// every one looks for NUL too, so the first end byte stops it at the latest.

#if SCAN_WITH_SSE2
// Where `hits` has a byte of all ones: the position of the first, or 16.
unsigned first_hit(__m128i hits) {
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    return mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
}

// All ones in the bytes of `x` that are NUL or '#'. x XOR '#' is zero exactly
// at a '#', so the smaller of it and x is zero exactly at either byte.
__m128i hash_or_nul(__m128i x) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_cmpeq_epi8(_mm_min_epu8(_mm_xor_si128(x, _mm_set1_epi8('#')), x), zero);
}
#endif

#if SCAN_WITH_AVX2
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

// The first '#' or NUL: the end of an ordinary run.
const char* find_hash_or_nul(const char* p) {
#if SCAN_WITH_AVX2
    if (with_avx2) {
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

// The first byte not above `limit`, or, if `backslash`, a backslash: inside a
// marker line the candidates for its quotes, its line feed and NUL bytes,
// which the caller tells apart. Blanks and CR may be candidates too.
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
            return p + __builtin_ctz(mask);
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
const char* find_line_feed(const char* p, const char* end) {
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

// The same, for text in which the next '#' or NUL is mostly near: the first
// 16 bytes are looked at in place.
const char* find_hash_or_nul_near(const char* p) {
#if SCAN_WITH_SSE2
    const auto near = static_cast<unsigned>(
        _mm_movemask_epi8(hash_or_nul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))));
    if (near != 0) {
        return p + __builtin_ctz(near);
    }
    return find_hash_or_nul(p + 16);
#else
    return find_hash_or_nul(p);
#endif
}

// The first byte at or after `p` that is no decimal digit.
const char* skip_digits(const char* p) {
#if SCAN_WITH_SSE2
    for (;; p += 16) {
        // A digit less '0' is at most 9; every other byte is more.
        const __m128i x =
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
        const auto digits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(9)), x)));
        if (digits != 0xffff) {
            return p + __builtin_ctz(~digits);
        }
    }
#else
    while (is_digit(*p)) {
        ++p;
    }
    return p;
#endif
}

// Puts the #line form of a marker line into the output: "#line ", then "1" if
// `one`, the `length` bytes at `from`, and a line feed if `line_feed`. The
// bytes at `from` lie in the storage, which may be read past them.
SCAN_ALWAYS_INLINE void put_directive(const char* from, std::size_t length, bool one,
                                      bool line_feed) {
    const std::size_t total = 6 + length + (one ? 1 : 0) + (line_feed ? 1 : 0);
#if SCAN_WITH_SSE2
    // With room for 64 bytes more the piece is copied 64 bytes at a time;
    // what is copied past its end is overwritten or left in the free room.
    if (static_cast<std::size_t>(output_end - output_next) >= total + 64) {
        char* out = output_next;
        std::memcpy(out, "#line 1", 8); // the '1' stays only for line 0
        out += one ? 7 : 6;
        // The room holds the copy of length rounded up to 64.
        for (std::size_t i = 0; i < length; i += 64) {
            const auto* in = reinterpret_cast<const __m128i*>(from + i);
            auto* to = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(to, _mm_loadu_si128(in));
            _mm_storeu_si128(to + 1, _mm_loadu_si128(in + 1));
            _mm_storeu_si128(to + 2, _mm_loadu_si128(in + 2));
            _mm_storeu_si128(to + 3, _mm_loadu_si128(in + 3));
        }
        out[length] = '\n';
        output_next = out + length + (line_feed ? 1 : 0);
        return;
    }
#else
    if (static_cast<std::size_t>(output_end - output_next) >= total) {
        char* out = output_next;
        std::memcpy(out, "#line 1", 7);
        out += one ? 7 : 6;
        std::memcpy(out, from, length);
        out += length;
        if (line_feed) {
            *out++ = '\n';
        }
        output_next = out;
        return;
    }
#endif
    write_text("#line 1", one ? 7 : 6);
    write_text(from, length);
    if (line_feed) {
        write_text("\n", 1);
    }
}

} // namespace

std::int32_t next_scan_capacity(std::int32_t capacity) {
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max() - 2;
    std::int64_t grown = static_cast<std::int64_t>(capacity) * 2;
    if (grown > std::numeric_limits<std::int32_t>::max()) {
        grown = static_cast<std::int64_t>(capacity) + capacity / 8;
    }
    if (grown <= capacity || grown > limit) {
        return -1;
    }
    return static_cast<std::int32_t>(grown);
}

const ScanBuffer* scan_buffer() {
    return buffer;
}

void report_read_failure() {
    scanner_fatal_error("input in flex scanner failed");
}

void scanner_fatal_error(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(2);
}

void write_text(const char* text, std::size_t length) {
    if (length > 0) {
        write_output(text, length);
    }
}

const char* skip_to_digit(const char* text, const char* end) {
    for (; text < end; ++text) {
        if (*text >= '0' && *text <= '9') {
            return text;
        }
    }
    return nullptr;
}

const char* find_quote(const char* text, const char* end) {
    // In a marker line the quote mostly stands a byte or two from where the
    // search starts: those are looked at before memchr takes over.
    const char* near = end - text > 4 ? text + 4 : end;
    for (; text < near; ++text) {
        if (*text == '"') {
            return text;
        }
    }
    if (text >= end) {
        return nullptr;
    }
    const void* found = std::memchr(text, '"', static_cast<std::size_t>(end - text));
    return static_cast<const char*>(found);
}

const char* find_closing_quote(const char* text, const char* end) {
    // Names may be very long: memchr finds the next quote, then a backslash
    // before it. Each byte is searched at most once for each.
    const char* quote = nullptr;
    while (text < end) {
        if (quote == nullptr || quote < text) {
            quote = find_quote(text, end);
            if (quote == nullptr) {
                return nullptr;
            }
        }
        const void* backslash = std::memchr(text, '\\', static_cast<std::size_t>(quote - text));
        if (backslash == nullptr) {
            return quote;
        }
        text = static_cast<const char*>(backslash) + 2; // the escaped byte belongs to the name
    }
    return nullptr;
}

namespace {

// The line is rewritten as "#line ", then the number (0 written as 1) and
// what follows it.
// In strip mode the line is cut after the file name's closing quote, unless a
// CR or the line feed follows that quote directly; a line without a file name
// keeps only its number. The cut line ends in one line feed. The line
// [token, end) holds no NUL byte.
void rewrite_line(const char* token, const char* end) {
    const char* digits = skip_to_digit(token, end);
    if (digits == nullptr) { // never so for a marker line; copied as it stands
        write_text(token, static_cast<std::size_t>(end - token));
        return;
    }
    const char* after_number = digits;
    while (after_number < end && *after_number >= '0' && *after_number <= '9') {
        ++after_number;
    }

    write_text("#line ", 6);
    // #line 0 is out of range in standard C; a preprocessor that writes #line
    // itself numbers the pseudo-files from 1.
    if (*digits == '0') {
        write_text("1", 1);
        digits = after_number;
    }
    const char* opening = find_quote(after_number, end);
    if (opening == nullptr) {
        write_text(digits, static_cast<std::size_t>(after_number - digits));
        write_text("\n", 1);
        return;
    }
    if (strip_garbage) {
        const char* closing = find_closing_quote(opening + 1, end);
        if (closing != nullptr && closing[1] != '\r' && closing[1] != '\n') {
            write_text(digits, static_cast<std::size_t>(closing + 1 - digits));
            write_text("\n", 1);
            return;
        }
    }
    write_text(digits, static_cast<std::size_t>(end - digits));
}

// Moves the bytes of [from, end) other than NUL together at its start and
// returns the end of what it kept.
char* drop_nul_bytes(char* from, char* end) {
    char* kept = static_cast<char*>(std::memchr(from, '\0', static_cast<std::size_t>(end - from)));
    if (kept == nullptr) {
        return end;
    }
    for (const char* p = kept + 1; p < end; ++p) {
        if (*p != '\0') {
            *kept++ = *p;
        }
    }
    return kept;
}

} // namespace

void rewrite_marker_line(char* token, std::size_t length) {
    // NUL bytes are dropped as everywhere else; the line is read without them.
    rewrite_line(token, drop_nul_bytes(token, token + length));
}

namespace {

// The prefix of the line at `hash` stops matching at `p`: unfinished, to be
// resumed in `phase`, where the valid bytes end there; otherwise no marker.
marker_match prefix_stops(std::int32_t hash, std::int32_t p, std::int32_t count,
                          pending_phase phase) {
    const bool unfinished = p == count;
    pending = unfinished ? phase : pending_phase::none;
    pending_examined = p - hash - 1;
    return unfinished ? marker_match::unfinished : marker_match::no;
}

// Decides from the bytes up to its number whether the '#' at `hash` (at line
// start) begins a marker line; on yes, `digit` is the index of the number's
// first digit. Resumes the decision that the last refill left pending.
marker_match match_prefix(const char* s, std::int32_t hash, std::int32_t count,
                          std::int32_t& digit) {
    const bool resumed = pending != pending_phase::none;
    pending_phase phase = resumed ? pending : pending_phase::blanks;
    std::int32_t p = hash + 1 + (resumed ? pending_examined : 0);
    // The end byte at `count` is neither blank nor digit nor quote.
    if (phase == pending_phase::blanks) {
        p += s[p] == ' ' ? 1 : 0; // the usual single blank
        while (is_blank(s[p])) {
            ++p;
        }
        if (s[p] >= '1' && s[p] <= '9') {
            pending = pending_phase::none;
            digit = p;
            return marker_match::yes;
        }
        if (s[p] != '0') {
            return prefix_stops(hash, p, count, pending_phase::blanks);
        }
        ++p;
        phase = pending_phase::zero;
    }
    if (phase == pending_phase::zero && !is_blank(s[p])) { // 01, 00 or 0x: no line 0 marker
        return prefix_stops(hash, p, count, pending_phase::zero);
    }
    while (is_blank(s[p])) {
        ++p;
    }
    if (s[p] != '"') {
        return prefix_stops(hash, p, count, pending_phase::zero_blanks);
    }
    pending = pending_phase::none;
    digit = hash + 1;
    while (is_blank(s[digit])) {
        ++digit;
    }
    return marker_match::yes;
}

// The rewrite of a marker line in one walk over its bytes, for the line whose
// number starts at index `digit` and whose line feed lies before the end of
// the `count` valid bytes. It puts the #line directive into the output and
// returns the index of the line feed. A line that holds a NUL byte, or whose
// valid bytes end before its line feed, it leaves alone: it writes nothing
// and returns -1 less the index of the NUL byte where it stopped (the first
// end byte, for one whose valid bytes end first); the line feed, if any,
// lies after that byte.
//
// What it writes, as rewrite_line does: "#line ", the number (0 written as 1)
// and, in strip mode, the text up to the file name's closing quote and a line
// feed, unless a CR or the line feed follows that quote directly; otherwise
// the rest of the line. A line without a file name keeps only its number.
// It runs once for nearly every marker line: inlined, the calls cost a third
// of its work.
SCAN_ALWAYS_INLINE std::int32_t walk_marker_line(const char* s, std::int32_t digit,
                                                 std::int32_t count) {
    const char* number = s + digit;
    const char* c = skip_digits(number + 1);
    const bool zero = *number == '0';
    const char* from = zero ? c : number; // line 0 is written as line 1
    const char* stop = c;                 // the end of what is written after "#line "
    bool cut = true;                      // a line feed follows what is written
    if (c[0] == ' ' && c[1] == '"') {     // the usual spelling
        ++c;
    } else {
        for (;; ++c) {
            c = find_candidate<'"', false>(c);
            if (*c == '"' || *c == '\n') {
                break;
            }
            if (*c == '\0') {
                return -1 - static_cast<std::int32_t>(c - s);
            }
        }
    }
    if (*c == '"') { // the opening quote; c ends at the line feed
        ++c;
        cut = false;
        if (strip_garbage) {
            for (;;) {
                c = find_candidate<'"', true>(c);
                if (*c == '\\' && c[1] != '\n') {
                    if (c[1] == '\0') {
                        return -2 - static_cast<std::int32_t>(c - s);
                    }
                    c += 2; // the escaped byte belongs to the name
                    continue;
                }
                if (*c == '"') {
                    // Cut after the closing quote, unless a CR or the line
                    // feed follows it.
                    cut = c[1] != '\r' && c[1] != '\n';
                    stop = c + 1;
                    break;
                }
                if (*c == '\\' || *c == '\n') { // no closing quote
                    break;
                }
                if (*c == '\0') {
                    return -1 - static_cast<std::int32_t>(c - s);
                }
                ++c; // a blank, a CR or another byte below the quote
            }
        }
        if (cut) {
            if (*stop == '\0') {
                return -1 - static_cast<std::int32_t>(stop - s);
            }
            // A NUL byte after the cut changes nothing.
            c = find_line_feed(stop, s + count);
            if (c == nullptr) {
                return -1 - count;
            }
        } else {
            for (;; ++c) { // the whole rest of the line
                c = find_candidate<'\n', false>(c);
                if (*c == '\n') {
                    break;
                }
                if (*c == '\0') {
                    return -1 - static_cast<std::int32_t>(c - s);
                }
            }
            stop = c + 1;
        }
    }
    put_directive(from, static_cast<std::size_t>(stop - from), zero, cut);
    return static_cast<std::int32_t>(c - s);
}

// The walk for a marker line whose NUL bytes were dropped, out of the way of
// the main loop.
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
void walk_line_without_nul(const char* s, std::int32_t digit, std::int32_t count) {
    walk_marker_line(s, digit, count);
}

// Writes an ordinary run from the storage, which may be read past its end.
void put_run(const char* from, std::int32_t length) {
#if SCAN_WITH_SSE2
    if (length <= 32 && output_end - output_next >= 32) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output_next),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output_next + 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)));
        output_next += length;
        return;
    }
#endif
    write_text(from, static_cast<std::size_t>(length));
}

} // namespace

int scan_markers() {
    if (buffer == nullptr) {
        if (input_stream == nullptr) {
            input_stream = stdin;
        }
        create_buffer();
    }

    // Indices into the storage. Bytes in [run, pos) are ordinary and not yet
    // written; `line_start` tells whether line start holds at `pos`.
    std::int32_t pos = 0;
    std::int32_t run = 0;
    bool line_start = buffer->at_line_start;

    for (;;) {
        char* s = buffer->storage;
        const std::int32_t count = buffer->count;
        std::int32_t held_from = count; // start of an unfinished token, or count

        for (;;) {
            // The next '#' or NUL; in marker-dense text the next line starts with it.
            std::int32_t event = pos;
            if (s[pos] != '#' && s[pos] != '\0') {
                event = static_cast<std::int32_t>(find_hash_or_nul_near(s + pos + 1) - s);
                line_start = s[event - 1] == '\n';
            }
            if (s[event] == '\0') {
                pos = event;
                if (event == count) { // the end of the valid bytes
                    break;
                }
                if (run != event) {
                    put_run(s + run, event - run);
                }
                // NUL bytes in a row are passed over here.
                const char* after = s + event + 1;
                while (after < s + count && *after == '\0') {
                    ++after;
                }
                pos = run = static_cast<std::int32_t>(after - s);
                line_start = false;
                continue;
            }
            // A '#' in mid-line is an ordinary byte, and so is one that a
            // byte other than a blank, a digit or the end of the valid bytes
            // follows (#pragma, #define).
            const char next = s[event + 1];
            if (!line_start || (pending == pending_phase::none && next != ' ' && next != '\t' &&
                                !is_digit(next) && next != '\0')) {
                pos = event + 1;
                line_start = false;
                continue;
            }

            std::int32_t line_feed = -1;
            marker_match match = marker_match::unfinished; // a long line held over a refill
            const bool held_line = pending == pending_phase::line_feed;
            if (!held_line) {
                // Marker lines one after the other, each rewritten in one
                // walk; most are spelled '#', a blank and a digit 1-9.
                bool resumed = pending != pending_phase::none;
                for (;; resumed = false) {
                    std::int32_t digit = event + 2;
                    match = marker_match::yes;
                    if (resumed ||
                        !(s[event + 1] == ' ' && s[event + 2] >= '1' && s[event + 2] <= '9')) {
                        match = match_prefix(s, event, count, digit);
                        if (match != marker_match::yes) {
                            break;
                        }
                    }
                    if (run != event) {
                        put_run(s + run, event - run);
                        run = event;
                    }
                    line_feed = walk_marker_line(s, digit, count);
                    if (line_feed < 0) { // see below
                        match = marker_match::unfinished;
                        pending = pending_phase::line_feed;
                        pending_examined = -1 - line_feed - event - 1;
                        break;
                    }
                    event = run = line_feed + 1;
                    if (s[event] != '#') {
                        break;
                    }
                }
                pos = event;
                if (match == marker_match::yes) {
                    line_start = true;
                    continue;
                }
            }
            if (match == marker_match::unfinished && pending == pending_phase::line_feed) {
                // Through a line held over refills, which may be megabytes
                // long, the C library's search is the fastest.
                const char* from = s + event + 1 + pending_examined;
                const char* found =
                    held_line ? static_cast<const char*>(std::memchr(
                                    from, '\n', static_cast<std::size_t>(s + count - from)))
                              : find_line_feed(from, s + count);
                if (found != nullptr) {
                    match = marker_match::yes;
                    pending = pending_phase::none;
                    line_feed = static_cast<std::int32_t>(found - s);
                } else {
                    pending_examined = count - event - 1;
                }
            }

            if (match == marker_match::yes) { // NUL bytes in the line, or a line held over refills
                if (static_cast<std::size_t>(line_feed - event) < direct_output_size) {
                    // Without its NUL bytes the line goes through the walk.
                    // The walk stops at the moved line feed; what stays
                    // after it is never looked at.
                    drop_nul_bytes(s + event, s + line_feed + 1);
                    std::int32_t digit = event + 1;
                    while (is_blank(s[digit])) {
                        ++digit;
                    }
                    walk_line_without_nul(s, digit, count);
                } else {
                    rewrite_marker_line(s + event, static_cast<std::size_t>(line_feed - event + 1));
                }
                pos = run = line_feed + 1;
                line_start = true;
            } else if (match == marker_match::unfinished && buffer->status != 2) {
                held_from = event;
                pos = event;
                line_start = true;
                break;
            } else {
                // Not a marker line, or the input ended inside it: the '#' is
                // an ordinary byte.
                pending = pending_phase::none;
                pos = event + 1;
                line_start = false;
            }
        }

        if (pos > count + 1) {
            scanner_fatal_error("fatal flex scanner internal error--end of buffer missed");
        }
        put_run(s + run, held_from - run);
        buffer->at_line_start = line_start;

        const std::int32_t held = count - held_from;
        const std::size_t got = refill(held_from, held);
        pos = run = 0;
        if (got == 0) {
            if (held == 0) {
                reset_buffer();
                flush_output();
                return 0;
            }
            buffer->status = 2;
        }
    }
}
