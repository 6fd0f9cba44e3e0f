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
    for (;;) {
        // The next '#' or NUL: in marker-dense text the next line starts
        // with it.
        std::int32_t event = at.pos;
        if (s[event] != '#' && s[event] != '\0') {
            event = static_cast<std::int32_t>(search::hash_or_nul(s + event + 1) - s);
            at.line_start = s[event - 1] == '\n';
        }
        if (s[event] == '\0') {
            if (event == count) { // the end of the valid bytes
                at.pos = count;
                break;
            }
            // An ordinary run ends at the NUL byte; NUL bytes in a row are
            // passed over.
            put_run(s + at.run, event - at.run);
            const char* after = s + event + 1;
            while (after < s + count && *after == '\0') {
                ++after;
            }
            at.pos = at.run = static_cast<std::int32_t>(after - s);
            at.line_start = false;
            continue;
        }
        // A '#' in mid-line is an ordinary byte.
        const hash_verdict verdict =
            at.line_start ? classify_hash(s + event, s + count)
                          : hash_verdict{hash_kind::ordinary, held_phase::none, s + event};
        if (verdict.kind == hash_kind::ordinary) {
            at.pos = event + 1;
            at.line_start = false;
            continue;
        }
        if (verdict.kind == hash_kind::undecided) {
            if (!hold_undecided_line(at, event, verdict)) {
                break;
            }
            continue;
        }
        put_run(s + at.run, event - at.run);
        at.run = event;
        walk_state walk = start_walk(s + event, verdict.at);
        const char* line_feed = walk_marker_line<in_blocks<search>>(s + event, walk, s + count);
        if (line_feed == nullptr) { // a NUL byte in it, or the valid bytes end inside it
            if (!take_unfinished_line<in_blocks<search>>(at, event, walk)) {
                break;
            }
            continue;
        }
        at.pos = at.run = static_cast<std::int32_t>(line_feed - s) + 1;
        at.line_start = true;
    }
    put_run(s + at.run, at.held_from - at.run);
    at.run = at.held_from;
}
