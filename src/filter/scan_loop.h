// The loop of the plain and the SSE2 engines, over the searches of their
// level (byte_search.h): the same loop, each level a whole engine of its
// own, the way a search is written once over a vector type.
#pragma once

#include "filter/marker_line.h"
#include "filter/output.h"
#include "filter/scan_engine.h"

#include <cstdint>

// The engine of the level whose searches `search` are (scan_engine.h). From
// each event (a '#' or NUL) to the next, the bytes between go out as one run;
// a '#' at line start that begins a marker line is rewritten in one walk in
// place, and the marker lines right after it each in theirs.
template <class search> void scan_in_steps(scan_state& at) {
    char* const s = at.s;
    const std::int32_t count = at.count;
    if (at.held.phase != held_phase::none && !resume_held_line<in_blocks<search>>(at)) {
        return;
    }
    // The scan's place in locals, handed to `at` around the shared steps.
    std::int32_t pos = at.pos;
    std::int32_t run = at.run;
    bool line_start = at.line_start;
    const auto hand_over = [&] {
        at.pos = pos;
        at.run = run;
        at.line_start = line_start;
    };
    const auto take_back = [&] {
        pos = at.pos;
        run = at.run;
        line_start = at.line_start;
    };
    // The ordinary bytes up to index `upto` written: the only place where
    // this loop writes.
    const auto write_run_to = [&](std::int32_t upto) {
        if (run != upto) {
            put_run(s + run, upto - run);
            run = upto;
        }
    };
    bool held = false;
    for (;;) {
        // The next '#' or NUL: in marker-dense text the next line starts
        // with it.
        std::int32_t event = pos;
        if (s[event] != '#' && s[event] != '\0') {
            event = static_cast<std::int32_t>(search::hash_or_nul(s + event + 1) - s);
            line_start = s[event - 1] == '\n';
        }
        if (s[event] == '\0') {
            if (event == count) { // the end of the valid bytes
                pos = count;
                break;
            }
            // An ordinary run ends at the NUL byte; NUL bytes in a row are
            // passed over.
            write_run_to(event);
            const char* after = s + event + 1;
            while (after < s + count && *after == '\0') {
                ++after;
            }
            pos = run = static_cast<std::int32_t>(after - s);
            line_start = false;
            continue;
        }
        // A '#' in mid-line is an ordinary byte.
        const hash_verdict verdict =
            line_start ? classify_hash(s + event, s + count)
                       : hash_verdict{hash_kind::ordinary, held_phase::none, s + event};
        if (verdict.kind == hash_kind::ordinary) {
            pos = event + 1;
            line_start = false;
            continue;
        }
        if (verdict.kind == hash_kind::undecided) {
            hand_over();
            held = !hold_undecided_line(at, event, verdict);
            take_back();
            if (held) {
                break;
            }
            continue;
        }
        write_run_to(event); // none between marker lines in a row
        walk_state walk = start_walk(s + event, verdict.at);
        const char* line_feed = walk_marker_line<in_blocks<search>>(s + event, walk, s + count);
        if (line_feed == nullptr) { // a NUL byte in it, or the valid bytes end inside it
            // A copy, so that the walk's own state stays in registers.
            const walk_state stopped = walk;
            hand_over();
            held = !take_unfinished_line<in_blocks<search>>(at, event, stopped);
            take_back();
            if (held) {
                break;
            }
            continue;
        }
        pos = run = static_cast<std::int32_t>(line_feed - s) + 1;
        line_start = true;
    }
    // Every byte before at.held_from (count, where nothing is held) written.
    write_run_to(at.held_from);
    hand_over();
}
