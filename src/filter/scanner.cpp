// The scanner's loop, along the data path: the storage is refilled
// (scan_buffer.h), searched for the next '#' or NUL (byte_search.h); the
// bytes before it go out as an ordinary run (output.h); a '#' at line start
// may begin a marker line, which is decided and rewritten (marker_line.h) or
// held over the next refill.
#include "filter/scanner.h"

#include "filter/byte_search.h"
#include "filter/marker_line.h"
#include "filter/output.h"
#include "filter/scan_buffer.h"
#include "filter/streams.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Where the scan of the valid bytes of the storage stands. Bytes in
// [run, pos) are ordinary and not yet written; `line_start` tells whether
// line start holds at `pos`.
struct scan_state {
    char* s;
    std::int32_t count;     // the valid bytes
    std::int32_t held_from; // the start of an unfinished token, or count
    std::int32_t pos;
    std::int32_t run;
    bool line_start;
};

// The next '#' or NUL at or after pos; in marker-dense text the next line
// starts with it.
SCAN_ALWAYS_INLINE std::int32_t next_event(scan_state& at) {
    const char* s = at.s;
    std::int32_t event = at.pos;
    if (s[event] != '#' && s[event] != '\0') {
        event = static_cast<std::int32_t>(find_hash_or_nul_near(s + event + 1) - s);
        at.line_start = s[event - 1] == '\n';
    }
    return event;
}

// An ordinary run ends at the NUL byte at `event`; NUL bytes in a row are
// passed over here.
SCAN_ALWAYS_INLINE void pass_nul_bytes(scan_state& at, std::int32_t event) {
    const char* s = at.s;
    if (at.run != event) {
        put_run(s + at.run, event - at.run);
    }
    const char* after = s + event + 1;
    while (after < s + at.count && *after == '\0') {
        ++after;
    }
    at.pos = at.run = static_cast<std::int32_t>(after - s);
    at.line_start = false;
}

// A '#' in mid-line is an ordinary byte, and so is one that a byte other
// than a blank, a digit or the end of the valid bytes follows (#pragma,
// #define).
SCAN_ALWAYS_INLINE bool is_ordinary_hash(const scan_state& at, std::int32_t event) {
    const char next = at.s[event + 1];
    return !at.line_start || (pending == pending_phase::none && next != ' ' && next != '\t' &&
                              !is_digit(next) && next != '\0');
}

// Marker lines one after the other from the '#' at `event`, each rewritten
// in one walk in place; most are spelled '#', a blank and a digit 1-9. Ends
// at the first line that does not start with '#', where `event` is left; or
// at a line that is no marker line, or that the walk left alone (NUL bytes in
// it, or the valid bytes end inside it), whose '#' `event` is left at.
SCAN_ALWAYS_INLINE marker_match marker_lines_in_a_row(scan_state& at, std::int32_t& event) {
    char* s = at.s;
    bool resumed = pending != pending_phase::none;
    for (;; resumed = false) {
        std::int32_t digit = event + 2;
        if (resumed || !(s[event + 1] == ' ' && s[event + 2] >= '1' && s[event + 2] <= '9')) {
            const marker_match match = match_prefix(s, event, at.count, digit);
            if (match != marker_match::yes) {
                return match;
            }
        }
        if (at.run != event) {
            put_run(s + at.run, event - at.run);
            at.run = event;
        }
        marker_walk walk{s + at.count, nullptr, nullptr};
        const char* line_feed = walk_marker_line<line_search::in_blocks>(s, digit, walk);
        if (line_feed == nullptr) { // its line feed is looked for next
            pending = pending_phase::line_feed;
            pending_examined = static_cast<std::int32_t>(walk.stopped - s) - event - 1;
            return marker_match::unfinished;
        }
        event = at.run = static_cast<std::int32_t>(line_feed - s) + 1;
        if (s[event] != '#') {
            return marker_match::yes;
        }
    }
}

// The line feed of the marker line at `event` that the walk left alone or
// that a refill held, searched from where the last search stopped; -1 when
// the valid bytes end first. Through a line held over refills, which may be
// megabytes long, the C library's search is the fastest.
SCAN_ALWAYS_INLINE std::int32_t find_held_line_feed(const scan_state& at, std::int32_t event,
                                                    bool held_line) {
    const char* s = at.s;
    const char* from = s + event + 1 + pending_examined;
    const char* found = held_line ? static_cast<const char*>(std::memchr(
                                        from, '\n', static_cast<std::size_t>(s + at.count - from)))
                                  : find_line_feed(from, s + at.count);
    if (found == nullptr) {
        pending_examined = at.count - event - 1;
        return -1;
    }
    pending = pending_phase::none;
    return static_cast<std::int32_t>(found - s);
}

// Decides the '#' at `event`, at line start, and every marker line right
// after it. False when the line is held over the next refill.
SCAN_ALWAYS_INLINE bool take_marker_lines(scan_state& at, std::int32_t event,
                                          const ScanBuffer* buffer) {
    marker_match match = marker_match::unfinished;
    const bool held_line = pending == pending_phase::line_feed;
    if (!held_line) {
        match = marker_lines_in_a_row(at, event);
        at.pos = event;
        if (match == marker_match::yes) {
            at.line_start = true;
            return true;
        }
    }
    if (match == marker_match::unfinished && pending == pending_phase::line_feed) {
        const std::int32_t line_feed = find_held_line_feed(at, event, held_line);
        if (line_feed >= 0) { // NUL bytes in the line, or a line held over refills
            rewrite_held_line(at.s, event, line_feed, at.count);
            at.pos = at.run = line_feed + 1;
            at.line_start = true;
            return true;
        }
    }
    if (match == marker_match::unfinished && buffer->status != 2) { // more input to come
        at.held_from = at.pos = event;
        at.line_start = true;
        return false;
    }
    // Not a marker line, or the input ended inside it: the '#' is an
    // ordinary byte.
    pending = pending_phase::none;
    at.pos = event + 1;
    at.line_start = false;
    return true;
}

} // namespace

void report_read_failure() {
    scanner_fatal_error("input in flex scanner failed");
}

int scan_markers() {
    if (input_stream == nullptr) {
        input_stream = stdin;
    }
    ScanBuffer* const buffer = open_scan_buffer();
    choose_search_level();

    scan_state at{nullptr, 0, 0, 0, 0, buffer->at_line_start};
    for (;;) {
        at.s = buffer->storage;
        at.count = at.held_from = buffer->count;
        for (;;) {
            const std::int32_t event = next_event(at);
            if (at.s[event] == '\0') {
                at.pos = event;
                if (event == at.count) { // the end of the valid bytes
                    break;
                }
                pass_nul_bytes(at, event);
            } else if (is_ordinary_hash(at, event)) {
                at.pos = event + 1;
                at.line_start = false;
            } else if (!take_marker_lines(at, event, buffer)) {
                break;
            }
        }

        // The refill, or the end.
        if (at.pos > at.count + 1) {
            scanner_fatal_error("fatal flex scanner internal error--end of buffer missed");
        }
        put_run(at.s + at.run, at.held_from - at.run);
        buffer->at_line_start = at.line_start;
        const std::int32_t held = at.count - at.held_from;
        const std::size_t got = refill_scan_buffer(at.held_from, held);
        at.pos = at.run = 0;
        if (got == 0) {
            if (held == 0) {
                reset_scan_buffer();
                reset_marker_state();
                flush_output();
                return 0;
            }
            buffer->status = 2;
        }
    }
}
