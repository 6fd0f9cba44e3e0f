// The scanner's engines: one for each search level, each a whole loop over
// the valid bytes of the storage, with one contract.
//
//   level 0  scan_plain  plain loops, for every processor (scan_plain.cpp)
//   level 1  scan_sse2   SSE2, which every x86-64 has (scan_sse2.cpp)
//   level 2  scan_avx2   AVX2 and BMI1 (scan_avx2.cpp)
//
// The program holds every level that its target can run; the first scan
// chooses one (choose_search_level) and uses its engine for the whole run.
// All of them write the same bytes: they differ in how they look for them.
#pragma once

#include <cstdint>

// What the engine of a scan remembers of a marker line that the valid bytes
// end inside of, so that after the refill the decision resumes where it
// stopped instead of walking the held bytes again: in the blanks after the
// '#', after a number 0, in the blanks after it; or, the line being a marker
// line, in its walk (`walk`), or, where what it writes holds a NUL byte, in
// the search for its line feed (`nul`).
enum class held_phase : std::uint8_t { none, blanks, zero, zero_blanks, walk, nul };

// The steps of the walk over a marker line by the rule of its rewrite
// (marker_line.h): the digits of its number, the search for its opening
// quote, its file name up to the closing quote, and the rest of the line up
// to its line feed, where the line is cut after that quote or written whole.
enum class walk_phase : std::uint8_t { digits, quote, name, line_feed_cut, line_feed_whole };

// Where a walk over a marker line stands, as offsets from its '#', so that
// it resumes after a refill that moves the line: the step, where it goes on
// (`at`), and what it writes after "#line ": from `from` (the number, or the
// byte after a number 0, `zero`) up to `stop` (the end of the number, or the
// byte after the closing quote where the line is cut).
struct walk_state {
    walk_phase phase;
    bool zero;
    std::int32_t at;
    std::int32_t from;
    std::int32_t stop;
};

struct held_line {
    held_phase phase;
    std::int32_t examined; // bytes after the '#' already looked at
    walk_state walk;       // held_phase::walk
};

// The scanner's state over the valid bytes of the storage. Bytes before
// `run` are written (or dropped); bytes in [run, pos) are ordinary ones still
// to be written; `line_start` tells whether line start holds at `pos`. A
// line that the valid bytes end inside of starts at `held_from` (else it is
// `count`) and is held over the refill.
struct scan_state {
    char* s;            // the storage: `count` valid bytes, two NUL end bytes
    std::int32_t count; // the valid bytes
    std::int32_t pos;   // where the scan goes on
    std::int32_t run;   // the first ordinary byte not yet written
    std::int32_t held_from;
    bool line_start;
    bool input_ended; // no more bytes come: a line still open is no marker line
    held_line held;   // the held line's progress, phase none when no line is held
};

// An engine: scans the valid bytes of `at.s` from `at.pos` on to their end.
// It writes every ordinary byte (NUL bytes dropped) and rewrites every
// marker line that ends inside them; it begins by resuming a held line
// (at.held), whose '#' is at at.pos. It returns with every byte before
// at.held_from written and at.line_start telling whether line start holds
// there: at.held_from is the '#' of a line that the valid bytes end inside of
// when more input is to come (at.held tells how far it was looked at), else
// at.count. The searches may read up to search_slack bytes past the first
// end byte (scan_buffer.h).
using scan_engine = void (*)(scan_state& at);

void scan_plain(scan_state& at);
#ifdef __SSE2__
void scan_sse2(scan_state& at);
#define SCAN_HAS_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
void scan_avx2(scan_state& at);
#define SCAN_HAS_AVX2 1
#endif

// The level of this run, -1 until choose_search_level has chosen it.
extern int search_level;

// Chooses search_level, once: the widest level that the program holds and
// the processor runs, unless the environment variable MARKMEND_SEARCH_LEVEL
// (0, 1 or 2) asks for a lower one, for tests and benchmarks; it never asks
// for a higher one. Returns the engine of that level.
scan_engine choose_search_level();

// The widest level that the program holds and the processor runs.
int widest_search_level();
