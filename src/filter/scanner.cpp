// The scanner's loop: ordinary runs up to the next '#' or NUL, marker lines
// decided and rewritten (marker_line.h), refills of the storage
// (scan_buffer.h) until the input ends.
#include "filter/scanner.h"

#include "filter/byte_search.h"
#include "filter/marker_line.h"
#include "filter/output.h"
#include "filter/scan_buffer.h"
#include "filter/streams.h"

#include <cstdint>
#include <cstdio>

int scan_markers() {
    if (input_stream == nullptr) {
        input_stream = stdin;
    }
    ScanBuffer* const buffer = open_scan_buffer();
    choose_search_level();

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
                    marker_walk walk{s + count, nullptr, nullptr};
                    const char* walked = walk_marker_line<line_search::in_blocks>(s, digit, walk);
                    if (walked == nullptr) { // see below
                        match = marker_match::unfinished;
                        pending = pending_phase::line_feed;
                        pending_examined = static_cast<std::int32_t>(walk.stopped - s) - event - 1;
                        break;
                    }
                    event = run = static_cast<std::int32_t>(walked - s) + 1;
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
                rewrite_held_line(s, event, line_feed, count);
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
        const std::size_t got = refill_scan_buffer(held_from, held);
        pos = run = 0;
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
