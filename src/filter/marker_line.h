// The marker lines: the one rule by which every engine decides and rewrites
// them, and the lines held over a refill.
//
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
// line start. Marker lines become #line directives.
//
// Every engine decides a '#' at line start with classify_hash and rewrites a
// marker line in one walk over its bytes from its number on
// (walk_marker_line), with its own searches; the AVX2 engine writes the
// usual line from its windows by the same rule (cut_after_quote). A line that
// the walk in place cannot finish (a NUL byte in it, or the valid bytes end
// inside it) is handed to take_unfinished_line, which finishes it or holds it
// over the refill; after the refill the engine resumes it with
// resume_held_line. Every byte is searched at most once per kind of search,
// also for a marker line that spans many reads, so the cost is linear in the
// input.
#pragma once

#include "filter/output.h"
#include "filter/scan_engine.h"
#include "filter/scanner.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// What a '#' at line start begins: a marker line (usual: its number, a
// digit 1-9, right after the '#' or after one space), none, or not known
// before more input comes.
enum class hash_kind : std::uint8_t { usual, marker, ordinary, undecided };

struct hash_verdict {
    hash_kind kind;
    // Undecided: the phase to resume in.
    held_phase phase;
    // A marker line: the number's first digit (the 0 of line 0); undecided:
    // the first byte not yet looked at, the end of the valid bytes.
    const char* at;
};

// The rule after the '#' at `hash`, from `p` on, in `phase` (blanks: in the
// blanks before the number; zero: right after a number 0; zero_blanks: in
// the blanks after it). The valid bytes end at `end`, whose end byte is
// neither blank nor digit nor quote.
[[gnu::always_inline]] inline hash_verdict decide_prefix(const char* hash, const char* p,
                                                         held_phase phase, const char* end) {
    if (phase == held_phase::blanks) {
        while (is_blank(*p)) {
            ++p;
        }
        if (*p >= '1' && *p <= '9') {
            return {hash_kind::marker, held_phase::none, p};
        }
        if (*p != '0') {
            return {p == end ? hash_kind::undecided : hash_kind::ordinary, held_phase::blanks, p};
        }
        ++p;
        phase = held_phase::zero;
    }
    if (phase == held_phase::zero && !is_blank(*p)) { // 01, 00 or 0x: no line 0 marker
        return {p == end ? hash_kind::undecided : hash_kind::ordinary, held_phase::zero, p};
    }
    while (is_blank(*p)) {
        ++p;
    }
    if (*p != '"') {
        return {p == end ? hash_kind::undecided : hash_kind::ordinary, held_phase::zero_blanks, p};
    }
    const char* zero = hash + 1;
    while (is_blank(*zero)) {
        ++zero;
    }
    return {hash_kind::marker, held_phase::none, zero};
}

// Whether the '#' at `hash`, at line start, begins a usual marker line, a
// digit 1-9 right after the '#' (0, the blanks before the number) or after
// one space (1); -1 where it does not: the first question of classify_hash,
// which engines ask alone where they take the usual lines in a row.
[[gnu::always_inline]] inline int usual_blank(const char* hash) {
    if (hash[1] == ' ') {
        return hash[2] >= '1' && hash[2] <= '9' ? 1 : -1;
    }
    return hash[1] >= '1' && hash[1] <= '9' ? 0 : -1;
}

// Whether the '#' at `hash`, at line start, begins a marker line; the valid
// bytes end at `end`. The usual spellings and the usual refusal, a byte
// other than a blank or a digit (#pragma, #define), are told first.
[[gnu::always_inline]] inline hash_verdict classify_hash(const char* hash, const char* end) {
    if (const int blank = usual_blank(hash); blank >= 0) {
        return {hash_kind::usual, held_phase::none, hash + 1 + blank};
    }
    const char next = hash[1];
    const char* p = hash + 1 + (next == ' ' ? 1 : 0);
    if (!is_blank(next) && !is_digit(next)) {
        return {hash + 1 == end ? hash_kind::undecided : hash_kind::ordinary, held_phase::blanks,
                hash + 1};
    }
    return decide_prefix(hash, p, held_phase::blanks, end);
}

// Whether a verdict is a marker line, usual or not.
inline bool is_marker(const hash_verdict& verdict) {
    return verdict.kind == hash_kind::usual || verdict.kind == hash_kind::marker;
}

// Where a walk over a marker line stopped, and the bounds of its searches.
struct marker_walk {
    // In blocks, the end of the valid bytes; with memchr, the line feed.
    const char* end;
    // With memchr, the next quote once found.
    const char* quote;
    // The NUL byte that a walk which left its line alone met: one in the
    // line, or the first end byte. The line feed, if any, lies after it.
    const char* stopped;
};

// The searches of a walk in the storage as read, from a byte search
// (`search::candidate`, `search::skip_digits`): candidates are every byte
// not above the one looked for (or a backslash), which takes in blanks, CR
// and NUL, and the walk tells them apart.
template <class search> struct in_blocks {
    // A candidate for the opening quote or the line feed, at or after `c`.
    static const char* quote_candidate(const char* c, marker_walk&) {
        return search::template candidate<'"', false>(c);
    }
    // Inside a file name: a candidate for its closing quote, a backslash or
    // the line feed.
    static const char* name_candidate(const char* c, marker_walk&) {
        return search::template candidate<'"', true>(c);
    }
    // A candidate for the line feed.
    static const char* line_feed_candidate(const char* c, const marker_walk&) {
        return search::template candidate<'\n', false>(c);
    }
    // The line feed at or after `c`, passing NUL bytes; null where the valid
    // bytes end first.
    static const char* line_feed_past_nul(const char* c, const marker_walk& walk) {
        for (;; ++c) {
            c = search::template candidate<'\n', false>(c);
            if (*c == '\n') {
                return c;
            }
            if (c == walk.end) {
                return nullptr;
            }
        }
    }
    static const char* skip_digits(const char* c) {
        return search::skip_digits(c);
    }
};

// The searches of a walk over a line whose line feed is known (walk.end)
// and whose NUL bytes are dropped: a line held over refills, which may be
// megabytes long, and through which the C library's search is the fastest.
// Only the bytes looked for are candidates; the next quote is kept, and only
// the bytes before it are searched for a backslash, so that each byte is
// searched at most once for each.
struct with_memchr {
    static const char* quote_candidate(const char* c, marker_walk& walk) {
        const void* quote = std::memchr(c, '"', static_cast<std::size_t>(walk.end - c));
        return quote != nullptr ? static_cast<const char*>(quote) : walk.end;
    }
    static const char* name_candidate(const char* c, marker_walk& walk) {
        if (walk.quote == nullptr || walk.quote < c) {
            walk.quote = quote_candidate(c, walk);
        }
        const void* backslash = std::memchr(c, '\\', static_cast<std::size_t>(walk.quote - c));
        return backslash != nullptr ? static_cast<const char*>(backslash) : walk.quote;
    }
    static const char* line_feed_candidate(const char*, const marker_walk& walk) {
        return walk.end;
    }
    static const char* line_feed_past_nul(const char*, const marker_walk& walk) {
        return walk.end;
    }
    static const char* skip_digits(const char* c) {
        while (is_digit(*c)) {
            ++c;
        }
        return c;
    }
};

// In strip mode, whether the line is cut right after its file name's closing
// quote at `quote`, with a line feed of its own: unless a CR follows the
// quote, when the rest of the line is written. (Where the line feed follows
// it, both give the same bytes.)
[[gnu::always_inline]] inline bool cut_after_quote(const char* quote) {
    return quote[1] != '\r';
}

// The rewrite of a marker line, in one walk over its bytes from its number
// at `number`: the rule, the same for every marker line, however it is
// searched (`kit`: in_blocks or with_memchr).
//
// What it writes: "#line ", the number (0 written as 1) and, in strip mode,
// the text up to the file name's closing quote (a backslash hides the byte
// after it) and a line feed, unless a CR or the line feed follows that quote
// directly; otherwise the rest of the line. A line without a file name keeps
// only its number. It puts the directive into the output, with one check for
// room.
//
// Returns the line feed; or null, writing nothing, where it met a NUL byte
// before the end of the line, which `walk.stopped` then tells.
template <class kit>
[[gnu::always_inline]] inline const char* walk_marker_line(const char* number, marker_walk& walk) {
    const char* c = kit::skip_digits(number + 1);
    const bool zero = *number == '0';
    const char* from = zero ? c : number; // line 0 is written as line 1
    const char* stop = c;                 // the end of what is written after "#line "
    bool cut = true;                      // a line feed follows what is written
    if (c[0] == ' ' && c[1] == '"') {     // the usual spelling
        ++c;
    } else {
        for (;; ++c) {
            c = kit::quote_candidate(c, walk);
            if (*c == '"' || *c == '\n') {
                break;
            }
            if (*c == '\0') {
                walk.stopped = c;
                return nullptr;
            }
        }
    }
    if (*c == '"') { // the opening quote; c ends at the line feed
        ++c;
        cut = false;
        if (strip_garbage) {
            for (;;) {
                c = kit::name_candidate(c, walk);
                if (*c == '\\' && c[1] != '\n') {
                    if (c[1] == '\0') {
                        walk.stopped = c + 1;
                        return nullptr;
                    }
                    c += 2; // the escaped byte belongs to the name
                    continue;
                }
                if (*c == '"') {
                    cut = cut_after_quote(c);
                    stop = c + 1;
                    break;
                }
                if (*c == '\\' || *c == '\n') { // no closing quote
                    break;
                }
                if (*c == '\0') {
                    walk.stopped = c;
                    return nullptr;
                }
                ++c; // a blank, a CR or another byte below the quote
            }
        }
        if (cut) {
            if (*stop == '\0') {
                walk.stopped = stop;
                return nullptr;
            }
            // A NUL byte after the cut changes nothing.
            c = kit::line_feed_past_nul(stop, walk);
            if (c == nullptr) {
                walk.stopped = walk.end;
                return nullptr;
            }
        } else {
            for (;; ++c) { // the whole rest of the line
                c = kit::line_feed_candidate(c, walk);
                if (*c == '\n') {
                    break;
                }
                if (*c == '\0') {
                    walk.stopped = c;
                    return nullptr;
                }
            }
            stop = c + 1;
        }
    }
    put_directive(from, static_cast<std::size_t>(stop - from), zero, cut);
    return c;
}

// The lines that a walk in place cannot finish, in one place for every
// engine. Each is called with the bytes of [at.run, hash) ordinary and not
// yet written, and returns true where the scan goes on at at.pos: the line
// was rewritten (at.run is at.pos, after its line feed, at line start), or
// its '#' turned out an ordinary byte since the input ended inside the line
// (at.pos is right after it, at.run unchanged). False where the line is
// held over the refill: at.held_from is its '#' and at.held tells how far it
// was looked at.

// The '#' at `hash`, at line start, whose decision `verdict` found the end of
// the valid bytes before it was made.
bool hold_undecided_line(scan_state& at, std::int32_t hash, hash_verdict verdict);

// The marker line from the '#' at `hash` whose walk in place stopped at
// `stopped`: a NUL byte in it, or the first end byte. Its line feed is looked
// for from there; found, the line is rewritten without its NUL bytes.
bool take_unfinished_line(scan_state& at, std::int32_t hash, const char* stopped);

// The line held over the last refill, whose '#' is at at.pos: its decision
// resumed where it stopped (at.held), or, for a line held after a few bytes,
// left to the engine, which decides it afresh at at.pos, at line start.
bool resume_held_line(scan_state& at);
