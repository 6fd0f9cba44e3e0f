// The marker lines: how the scanner decides one and rewrites it.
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
// line start. Marker lines become #line directives by one rule
// (walk_marker_line).
//
// The engine does not walk bytes one by one. Between marker lines it looks
// for the next byte that is '#' or NUL, both in one pass, many bytes at a time
// (byte_search.h), and copies everything in between as one run; a long run
// goes to the output straight from the storage. With AVX2 the search itself
// stores the run into the output buffer as it goes, where the rest of the
// read fits there (marker_line_avx2.cpp). A marker line is decided from
// the bytes up to its number (match_prefix) and rewritten in one walk over the
// rest, which looks at them in blocks of 16 where the line lies in the
// storage as read, or with memchr through a line held over refills, and puts
// the #line directive into the output buffer with one check for room. With
// AVX2, the usual line (a number, a file name without escapes, flags) is
// decided and written from one or two 64-byte windows instead
// (marker_line_avx2.cpp). Every byte is searched at most once per kind of
// search, also for a marker line that spans many reads, so the cost is
// linear in the input.
//
// A marker line that the valid bytes end inside of is held over the refill:
// its state, the search for its line feed and its rewrite are this step's
// own; the scanner only asks whether a line is held.

#pragma once

#include "filter/byte_search.h"
#include "filter/output.h"
#include "filter/scanner.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Progress of a marker line that the valid bytes end inside of, so that the
// next refill resumes the search where it stopped instead of walking the held
// bytes again: the blanks before the number, the byte after a number 0, the
// blanks after it, or the search for the line feed. Written only by this
// step.
enum class pending_phase { none, blanks, zero, zero_blanks, line_feed };
extern pending_phase pending;
extern std::int32_t pending_examined; // bytes after the '#' already examined

// Whether a marker line is held: its '#' starts the bytes kept over the
// refill, and the next scan of them resumes its decision.
inline bool marker_line_held() {
    return pending != pending_phase::none;
}

// Forgets a held marker line: its '#' turned out an ordinary byte (the input
// ended inside it), or the scan is over.
inline void forget_held_line() {
    pending = pending_phase::none;
    pending_examined = 0;
}

// Whether the bytes from a '#' begin a marker line: no, yes, or not known
// before more input comes.
enum class marker_match { no, yes, unfinished };

// The prefix of the line at `hash` stops matching at `p`: unfinished, to be
// resumed in `phase`, where the valid bytes end there; otherwise no marker.
SCAN_ALWAYS_INLINE marker_match prefix_stops(std::int32_t hash, std::int32_t p, std::int32_t count,
                                             pending_phase phase) {
    const bool unfinished = p == count;
    pending = unfinished ? phase : pending_phase::none;
    pending_examined = p - hash - 1;
    return unfinished ? marker_match::unfinished : marker_match::no;
}

// Decides from the bytes up to its number whether the '#' at `hash` (at line
// start) begins a marker line; on yes, `digit` is the index of the number's
// first digit. Resumes the decision that the last refill left pending.
SCAN_ALWAYS_INLINE marker_match match_prefix(const char* s, std::int32_t hash, std::int32_t count,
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

// How a walk looks for the bytes of a marker line, by one rule: a line held
// over a refill is searched with memchr, every other one in blocks. In the
// storage as read the walk looks at 16 bytes at a time and stops at a NUL
// byte too, which the line may hold or the first end byte is: then it leaves
// the line alone. A line held over refills, which may be megabytes long, has
// its NUL bytes dropped and is searched with memchr up to its line feed,
// which is known then; the C library's search is the fastest through such a
// line.
enum class line_search { in_blocks, with_memchr };

// One walk over a marker line: the bounds of its searches and, when it
// leaves the line alone, where it stopped.
struct marker_walk {
    // In blocks, the end of the valid bytes; with memchr, the line feed.
    const char* end;
    // With memchr, the next quote once found.
    const char* quote;
    // The NUL byte that a walk which left its line alone met: one in the
    // line, or the first end byte. The line feed, if any, lies after it.
    const char* stopped;
};

// The searches of a walk return candidates, which the walk tells apart: in
// blocks every byte not above the one looked for (or a backslash), which
// takes in blanks, CR and NUL; with memchr only the bytes looked for.

// A candidate for the opening quote or the line feed, at or after `c`.
template <line_search how>
SCAN_ALWAYS_INLINE const char* find_quote_candidate(const char* c, marker_walk& walk) {
    if constexpr (how == line_search::in_blocks) {
        (void)walk;
        return find_candidate<'"', false>(c);
    } else {
        const void* quote = std::memchr(c, '"', static_cast<std::size_t>(walk.end - c));
        return quote != nullptr ? static_cast<const char*>(quote) : walk.end;
    }
}

// Inside a file name: a candidate for its closing quote, a backslash or the
// line feed, at or after `c`. With memchr the next quote is kept, and only
// the bytes before it are searched for a backslash, so that each byte is
// searched at most once for each.
template <line_search how>
SCAN_ALWAYS_INLINE const char* find_name_candidate(const char* c, marker_walk& walk) {
    if constexpr (how == line_search::in_blocks) {
        (void)walk;
        return find_candidate<'"', true>(c);
    } else {
        if (walk.quote == nullptr || walk.quote < c) {
            walk.quote = find_quote_candidate<how>(c, walk);
        }
        const void* backslash = std::memchr(c, '\\', static_cast<std::size_t>(walk.quote - c));
        return backslash != nullptr ? static_cast<const char*>(backslash) : walk.quote;
    }
}

// A candidate for the line feed at or after `c`.
template <line_search how>
SCAN_ALWAYS_INLINE const char* find_line_feed_candidate(const char* c, const marker_walk& walk) {
    if constexpr (how == line_search::in_blocks) {
        (void)walk;
        return find_candidate<'\n', false>(c);
    } else {
        (void)c;
        return walk.end;
    }
}

// The line feed at or after `c`, passing NUL bytes; null where the valid
// bytes end first.
template <line_search how>
SCAN_ALWAYS_INLINE const char* find_line_feed_past_nul(const char* c, const marker_walk& walk) {
    if constexpr (how == line_search::in_blocks) {
        return find_line_feed(c, walk.end);
    } else {
        (void)c;
        return walk.end;
    }
}

// The rewrite of a marker line, in one walk over its bytes: the rule, the
// same for every marker line, however it is searched. The line's number
// starts at index `digit` of `s`.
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
//
// It runs once for nearly every marker line: inlined, the calls cost a third
// of its work.
template <line_search how>
SCAN_ALWAYS_INLINE const char* walk_marker_line(const char* s, std::int32_t digit,
                                                marker_walk& walk) {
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
            c = find_quote_candidate<how>(c, walk);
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
                c = find_name_candidate<how>(c, walk);
                if (*c == '\\' && c[1] != '\n') {
                    if (c[1] == '\0') {
                        walk.stopped = c + 1;
                        return nullptr;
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
            c = find_line_feed_past_nul<how>(stop, walk);
            if (c == nullptr) {
                walk.stopped = walk.end;
                return nullptr;
            }
        } else {
            for (;; ++c) { // the whole rest of the line
                c = find_line_feed_candidate<how>(c, walk);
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

#if SCAN_WITH_AVX2
// Output room that put_marker_lines_avx2 needs for one line.
constexpr std::ptrdiff_t avx2_line_room = 256;

// Marker lines one after the other from the '#' at `hash`, at line start,
// each written into the output buffer from one or two 64-byte windows
// loaded right after its '#': only lines spelled '#', an optional blank and
// a digit 1-9, whose first bytes among quote, backslash, line feed and NUL
// are a quote, a quote and the line feed, within 128 bytes of the '#'.
// Returns the start of the first line that it did not take: a line that
// does not start with '#' or one for the general walk; `hash` itself when it
// took none. Stops too where fewer than avx2_line_room bytes of output room
// are left. Where the line it stopped at has a NUL byte within the 32 bytes
// after its '#' and before its line feed, `nul` is set to it (the first end
// byte counts as one), else left as it is. Only for search_level 2
// (marker_line_avx2.cpp).
const char* put_marker_lines_avx2(const char* hash, const char*& nul);

// Where scan_usual_text_avx2 stands: the start of the bytes not yet written,
// the NUL byte of a line that it left alone (as put_marker_lines_avx2 sets
// it), and whether line start holds at the byte it returns.
struct usual_scan {
    const char* run;
    const char* nul;
    bool line_start;
};

// The usual text from `p` up to the end of the valid bytes at `end`, where
// line start holds at `p` if `at.line_start`: ordinary runs, NUL bytes and
// ordinary '#' passed over (each run written before the NUL bytes that end
// it), and the usual marker lines at line start written as
// put_marker_lines_avx2 writes them, each after the run before it. Returns
// the first byte it leaves to the caller: the first end byte, or a '#' at
// line start that may begin a marker line which it did not take. Only for
// search_level 2, and not while a line is held.
const char* scan_usual_text_avx2(const char* p, const char* end, usual_scan& at);
#endif

// Marker lines one after the other from the '#' at `event`, each rewritten
// in one walk in place; the bytes from `run` to the first are written before
// it. Ends at the first line that does not start with '#', where `event` and
// `run` are left; or at a line that is no marker line, or that the walk left
// alone (NUL bytes in it, or the valid bytes end inside it), whose '#'
// `event` is left at.
SCAN_ALWAYS_INLINE marker_match marker_lines_in_a_row(char* s, std::int32_t count,
                                                      std::int32_t& event, std::int32_t& run) {
    bool resumed = marker_line_held();
    for (;; resumed = false) {
        std::int32_t digit = event + 2;
        const bool usual = !resumed && s[event + 1] == ' ' && s[event + 2] >= '1' &&
                           s[event + 2] <= '9'; // '#', a blank, a digit 1-9
        if (!usual) {
            const marker_match match = match_prefix(s, event, count, digit);
            if (match != marker_match::yes) {
                return match;
            }
        }
        if (run != event) {
            put_run(s + run, event - run);
            run = event;
        }
#if SCAN_WITH_AVX2
        if (search_level == 2 && usual && output_end - output_next >= avx2_line_room) {
            const char* nul = nullptr;
            const char* next = put_marker_lines_avx2(s + event, nul);
            const bool took = next != s + event;
            if (took) {
                event = run = static_cast<std::int32_t>(next - s);
                if (*next != '#') {
                    return marker_match::yes;
                }
            }
            if (nul != nullptr) { // a line that the walk would leave alone
                pending = pending_phase::line_feed;
                pending_examined = static_cast<std::int32_t>(nul - s) - event - 1;
                return marker_match::unfinished;
            }
            if (took) {
                continue;
            }
        }
#endif
        marker_walk walk{s + count, nullptr, nullptr};
        const char* line_feed = walk_marker_line<line_search::in_blocks>(s, digit, walk);
        if (line_feed == nullptr) { // its line feed is looked for next
            pending = pending_phase::line_feed;
            pending_examined = static_cast<std::int32_t>(walk.stopped - s) - event - 1;
            return marker_match::unfinished;
        }
        event = run = static_cast<std::int32_t>(line_feed - s) + 1;
        if (s[event] != '#') {
            return marker_match::yes;
        }
    }
}

// The marker line at `event` whose line feed is looked for: one that the
// walk left alone (NUL bytes in it, or the valid bytes end inside it) or one
// held over a refill (`held`). Its line feed is searched from where the last
// search stopped, by the rule of line_search; found, the line is rewritten
// without its NUL bytes and `event` and `run` are left after it. Unfinished
// where the valid bytes end first. Out of the way of the loop.
marker_match finish_held_line(char* s, std::int32_t count, std::int32_t& event, std::int32_t& run,
                              bool held);

// The marker line at `event` with a NUL byte at `nul` before its line feed,
// as scan_usual_text_avx2 found it: its line feed is looked for next.
inline marker_match take_line_with_nul(char* s, std::int32_t count, std::int32_t& event,
                                       std::int32_t& run, const char* nul) {
    pending = pending_phase::line_feed;
    pending_examined = static_cast<std::int32_t>(nul - s) - event - 1;
    return finish_held_line(s, count, event, run, false);
}

// Decides the '#' at `event`, at line start, and every marker line right
// after it; the bytes from `run` to the first marker line are written
// before it. Yes: `event` and `run` are left after the last line feed
// taken. No: the '#' at `event` is an ordinary byte. Unfinished: the valid
// bytes end inside the line at `event`, which is held (marker_line_held())
// if more input is to come; otherwise the caller forgets it
// (forget_held_line) and the '#' is an ordinary byte.
SCAN_ALWAYS_INLINE marker_match take_marker_lines(char* s, std::int32_t count, std::int32_t& event,
                                                  std::int32_t& run) {
    if (pending == pending_phase::line_feed) {
        return finish_held_line(s, count, event, run, true);
    }
    const marker_match match = marker_lines_in_a_row(s, count, event, run);
    if (match == marker_match::unfinished && pending == pending_phase::line_feed) {
        return finish_held_line(s, count, event, run, false);
    }
    return match;
}
