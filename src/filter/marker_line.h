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
// resume_held_line, and its walk goes on where it stopped. Every byte of a
// line held over refills is walked once (and copied once into the storage),
// so the cost is linear in the input.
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

// Whether the byte after a '#' at line start leaves it a marker line at all:
// a blank or a digit. After any other byte the '#' is an ordinary one, as
// classify_hash tells it too; this is the question as one test of a bit,
// for an engine that passes many such '#' over before it calls that.
inline bool may_follow_hash(char c) {
    constexpr std::uint64_t bytes =
        std::uint64_t{1} << '\t' | std::uint64_t{1} << ' ' | std::uint64_t{0x3ff} << '0';
    const auto byte = static_cast<unsigned char>(c);
    return byte < 64 && (bytes >> byte & 1) != 0;
}

// Whether the '#' at `hash`, at line start, is an ordinary one by the two
// bytes after it: a blank, then a byte neither blank nor digit. (With
// may_follow_hash, the bytes that tell most '#' at line start that begin no
// marker line; both must be valid ones.)
inline bool ordinary_after_blank(const char* hash) {
    return is_blank(hash[1]) && !may_follow_hash(hash[2]);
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

// Whether the bytes at `line` are a '#', one space and a digit 1-9: the
// most usual start of a marker line (usual_blank 1), told by one test of the
// three bytes together, for an engine that takes such lines in a row.
// (The storage may be read past its valid bytes.)
[[gnu::always_inline]] inline bool usual_spaced_start(const char* line) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t head;
    std::memcpy(&head, line, sizeof head);
    // Less "# 1", the first two bytes are zero only where they are "# ", and
    // the third is then the digit less '1': rotated to the bottom, at most 8
    // only where all three hold.
    const std::uint32_t less = (head & 0xffffffu) - 0x312023u;
    return (less >> 16 | less << 16) <= 8;
#else
    return line[0] == '#' && line[1] == ' ' && line[2] >= '1' && line[2] <= '9';
#endif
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

// Whether the '#' at `hash`, at line start, begins line 0 spelled as the
// usual lines are: a 0 right after the '#' (0) or after one space (1), then
// one space and the opening quote, as compilers write it for their
// pseudo-files; -1 where it does not. (The storage may be read past its
// valid bytes.)
[[gnu::always_inline]] inline int usual_zero_blank(const char* hash) {
    std::uint64_t head;
    std::memcpy(&head, hash, sizeof head);
    constexpr std::uint64_t spaced = 0x2220302023; // "# 0 \"", first byte lowest
    constexpr std::uint64_t close = 0x22203023;    // "#0 \""
    if ((head & 0xffffffffff) == spaced) {
        return 1;
    }
    return (head & 0xffffffff) == close ? 0 : -1;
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

// The searches of a walk in the storage as read, from a byte search
// (`search::candidate`, `search::skip_digits`): candidates are every byte
// not above the one looked for (or a backslash), which takes in blanks, CR
// and NUL, and the walk tells them apart. The valid bytes end at `end`.
template <class search> struct in_blocks {
    // A candidate for the opening quote or the line feed, at or after `c`.
    static const char* quote_candidate(const char* c) {
        return search::template candidate<'"', false>(c);
    }
    // Inside a file name: a candidate for its closing quote, a backslash or
    // the line feed.
    static const char* name_candidate(const char* c) {
        return search::template candidate<'"', true>(c);
    }
    // A candidate for the line feed.
    static const char* line_feed_candidate(const char* c) {
        return search::template candidate<'\n', false>(c);
    }
    // The line feed at or after `c`, passing NUL bytes; null where the valid
    // bytes end first.
    static const char* line_feed_past_nul(const char* c, const char* end) {
        for (;; ++c) {
            c = search::template candidate<'\n', false>(c);
            if (*c == '\n') {
                return c;
            }
            if (c == end) {
                return nullptr;
            }
        }
    }
    static const char* skip_digits(const char* c) {
        return search::skip_digits(c);
    }
};

// In strip mode, whether the line is cut right after its file name's closing
// quote at `quote`, with a line feed of its own: unless a CR follows the
// quote, when the rest of the line is written. (Where the line feed follows
// it, both give the same bytes.)
[[gnu::always_inline]] inline bool cut_after_quote(const char* quote) {
    return quote[1] != '\r';
}

// The walk that starts at the number at `number` of the marker line from the
// '#' at `hash`.
inline walk_state start_walk(const char* hash, const char* number) {
    const auto from = static_cast<std::int32_t>(number - hash);
    return {walk_phase::digits, false, from + 1, from, 0};
}

// The rewrite of the marker line from the '#' at `hash`, in one walk over
// its bytes, from where `walk` stands: the rule, the same for every marker
// line, however it is searched (`kit`: an engine's in_blocks). The valid
// bytes end at `end`.
//
// What it writes: "#line ", the number (0 written as 1) and, in strip mode,
// the text up to the file name's closing quote (a backslash hides the byte
// after it) and a line feed, unless a CR follows that quote directly;
// otherwise the rest of the line. A line without a file name keeps only its
// number. It puts the directive into the output, with one check for room.
//
// Returns the line feed; or null, writing nothing, where it met a NUL byte
// before the end of the line: at or right after hash + walk.at, where the
// walk resumes once the byte is known, at the end of the valid bytes; a NUL
// byte of the line there is for the caller to drop. A NUL byte after the
// cut changes nothing.
template <class kit>
[[gnu::always_inline]] inline const char* walk_marker_line(const char* hash, walk_state& walk,
                                                           const char* end) {
    // The state in pointers while the walk goes on, as offsets where it stops.
    walk_phase phase = walk.phase;
    bool zero = walk.zero;
    const char* from = hash + walk.from;
    const char* stop = hash + walk.stop;
    const char* c = hash + walk.at;
    const auto stopped_at = [&](const char* nul) {
        walk = {phase, zero, static_cast<std::int32_t>(nul - hash),
                static_cast<std::int32_t>(from - hash), static_cast<std::int32_t>(stop - hash)};
        return nullptr;
    };
    const char* line_feed = nullptr;
    bool cut = true; // a line feed follows what is written
    switch (phase) {
    case walk_phase::digits:
        c = kit::skip_digits(c);
        if (c == end) { // the number may go on
            return stopped_at(c);
        }
        zero = *from == '0';
        if (zero) { // line 0 is written as line 1
            from = c;
        }
        stop = c;
        phase = walk_phase::quote;
        if (c[0] == ' ' && c[1] == '"') { // the usual spelling
            ++c;
        }
        [[fallthrough]];
    case walk_phase::quote:
        for (;; ++c) {
            c = kit::quote_candidate(c);
            if (*c == '"' || *c == '\n') {
                break;
            }
            if (*c == '\0') {
                return stopped_at(c);
            }
        }
        if (*c == '\n') { // no file name: the number alone
            line_feed = c;
            break;
        }
        ++c; // past the opening quote
        if (!strip_garbage) {
            phase = walk_phase::line_feed_whole;
            goto whole;
        }
        phase = walk_phase::name;
        [[fallthrough]];
    case walk_phase::name:
        for (;;) {
            c = kit::name_candidate(c);
            if (*c == '\\' && c[1] != '\n') {
                if (c[1] == '\0') {
                    return stopped_at(c); // resumed at the backslash
                }
                c += 2; // the escaped byte belongs to the name
                continue;
            }
            if (*c == '"') {
                if (c[1] == '\0') {
                    return stopped_at(c); // the byte after it decides the cut
                }
                ++c;
                if (cut_after_quote(c - 1)) {
                    stop = c;
                    phase = walk_phase::line_feed_cut;
                    goto to_cut;
                }
                phase = walk_phase::line_feed_whole;
                goto whole;
            }
            if (*c == '\\' || *c == '\n') { // no closing quote
                phase = walk_phase::line_feed_whole;
                goto whole;
            }
            if (*c == '\0') {
                return stopped_at(c);
            }
            ++c; // a blank, a CR or another byte below the quote
        }
    case walk_phase::line_feed_cut:
    to_cut:
        line_feed = kit::line_feed_past_nul(c, end);
        if (line_feed == nullptr) {
            return stopped_at(end);
        }
        break;
    case walk_phase::line_feed_whole:
    whole:
        for (;; ++c) { // the whole rest of the line
            c = kit::line_feed_candidate(c);
            if (*c == '\n') {
                break;
            }
            if (*c == '\0') {
                return stopped_at(c);
            }
        }
        line_feed = c;
        stop = c + 1;
        cut = false;
        break;
    }
    put_directive(from, static_cast<std::size_t>(stop - from), zero, cut);
    return line_feed;
}

// The lines that a walk in place cannot finish, in one place for every
// engine, which hands them over with its own searches (`kit`, as for
// walk_marker_line). Each is called with the bytes of [at.run, hash) ordinary
// and not yet written, and returns true where the scan goes on at at.pos,
// every byte before it written (at.run is at.pos): after the line's line
// feed, at line start, where the line was rewritten; right after its '#',
// where the '#' turned out an ordinary byte since the input ended inside the
// line. False where the line is
// held over the refill: at.held_from is its '#' and at.held tells how far it
// was looked at. Their steps that need no search are in marker_line.cpp.

// The valid bytes end inside the line from the '#' at index `hash`, held as
// `held`: kept over the refill, if more input is to come, else its '#' is an
// ordinary byte.
bool hold_line(scan_state& at, std::int32_t hash, held_line held);

// The '#' at index `hash`, at line start, whose decision `verdict` found the
// end of the valid bytes before it was made.
bool hold_undecided_line(scan_state& at, std::int32_t hash, hash_verdict verdict);

// The input ended inside the line from the '#' at index `hash`: the '#' is an
// ordinary byte, written with the run before it.
bool hash_is_ordinary(scan_state& at, std::int32_t hash);

// The marker line from the '#' at index `hash` is written: the scan goes on
// after its line feed at index `line_feed`.
bool line_written(scan_state& at, std::int32_t line_feed);

// The line feed of the marker line from the '#' at index `hash`, at or after
// index `from`, passing NUL bytes; its NUL bytes then dropped in place from
// its number on, as everywhere else. -1, moving nothing, where the valid
// bytes end first. (Its '#', blanks and number hold none: a NUL there is no
// part of a marker line.)
std::int32_t line_feed_after_dropping_nul(scan_state& at, std::int32_t hash, std::int32_t from);

// The marker line from the '#' at index `hash`, with a NUL byte in what it
// writes, whose line feed lies at or after index `from`: rewritten without
// its NUL bytes, walked anew, or held where the valid bytes end first.
template <class kit> bool finish_with_nul(scan_state& at, std::int32_t hash, std::int32_t from) {
    const std::int32_t line_feed = line_feed_after_dropping_nul(at, hash, from);
    if (line_feed < 0) {
        return hold_line(at, hash, {held_phase::nul, at.count - hash - 1, {}});
    }
    char* const s = at.s;
    std::int32_t number = hash + 1;
    while (is_blank(s[number])) {
        ++number;
    }
    // The walk stops at the moved line feed; what stays after it, up to the
    // old one, is never looked at.
    walk_state walk = start_walk(s + hash, s + number);
    walk_marker_line<kit>(s + hash, walk, s + at.count);
    return line_written(at, line_feed);
}

// The marker line from the '#' at index `hash` whose walk stopped at a NUL
// byte (`walk`, walk_marker_line's): held where the valid bytes end there,
// its walk to go on after the refill; else, a NUL byte in the line, finished
// without its NUL bytes.
template <class kit>
bool take_unfinished_line(scan_state& at, std::int32_t hash, const walk_state& walk) {
    if (hash + walk.at == at.count) {
        return hold_line(at, hash, {held_phase::walk, walk.at - 1, walk});
    }
    return finish_with_nul<kit>(at, hash, hash + walk.at);
}

// The marker line from the '#' at index `hash` whose NUL byte at index `nul`
// comes before its line feed, as an engine found it before it walked it.
template <class kit> bool take_line_with_nul(scan_state& at, std::int32_t hash, std::int32_t nul) {
    return finish_with_nul<kit>(at, hash, nul);
}

// A line held after fewer bytes than this is decided afresh after the
// refill: walking them again costs less than resuming the decision, and the
// engine walks a short line faster than the general rule does. Each refill
// adds at least one byte, so a line is walked at most this many times.
constexpr std::int32_t decided_afresh_below = 256;

// The line held over the last refill, whose '#' is at at.pos, at.run there:
// its decision or walk resumed where it stopped (at.held); a line held after
// a few bytes is left to the engine, which decides it afresh at at.pos, at
// line start.
template <class kit> bool resume_held_line(scan_state& at) {
    const std::int32_t hash = at.pos;
    const held_line held = at.held;
    if (held.examined < decided_afresh_below) {
        at.held = {held_phase::none, 0, {}};
        return true;
    }
    const char* const s = at.s;
    const char* const end = s + at.count;
    if (held.phase == held_phase::nul) {
        return finish_with_nul<kit>(at, hash, hash + 1 + held.examined);
    }
    walk_state walk = held.walk;
    if (held.phase != held_phase::walk) {
        const hash_verdict verdict =
            decide_prefix(s + hash, s + hash + 1 + held.examined, held.phase, end);
        if (verdict.kind == hash_kind::ordinary) {
            return hash_is_ordinary(at, hash);
        }
        if (verdict.kind == hash_kind::undecided) {
            return hold_undecided_line(at, hash, verdict);
        }
        walk = start_walk(s + hash, verdict.at);
    }
    const char* line_feed = walk_marker_line<kit>(s + hash, walk, end);
    if (line_feed == nullptr) {
        return take_unfinished_line<kit>(at, hash, walk);
    }
    return line_written(at, static_cast<std::int32_t>(line_feed - s));
}
