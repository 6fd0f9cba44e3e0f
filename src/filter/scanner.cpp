// The scanner's loop, along the data path: the storage is refilled
// (scan_buffer.h), searched for the next '#' or NUL (byte_search.h); the
// bytes before it go out as an ordinary run (output.h); a '#' at line start
// may begin a marker line, which is decided and rewritten (marker_line.h) or
// held over the next refill.
#include "filter/scanner.h"

#include "filter/byte_search.h"
#include "filter/input.h"
#include "filter/marker_line.h"
#include "filter/output.h"
#include "filter/scan_buffer.h"
#include "filter/scan_failure.h"

#include <cstdint>
#include <cstdio>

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
// #define), unless a held line's decision resumes there.
SCAN_ALWAYS_INLINE bool is_ordinary_hash(const scan_state& at, std::int32_t event) {
    const char next = at.s[event + 1];
    return !at.line_start ||
           (!marker_line_held() && next != ' ' && next != '\t' && !is_digit(next) && next != '\0');
}

// Goes on after the marker-line step has decided the '#' at `event`, at line
// start (`match`; `event` is left after the lines it took). False when the
// line is held over the next refill.
SCAN_ALWAYS_INLINE bool after_hash(scan_state& at, std::int32_t event, marker_match match,
                                   const ScanBuffer* buffer) {
    if (match == marker_match::yes) {
        at.pos = event;
        at.line_start = true;
        return true;
    }
    if (match == marker_match::unfinished && buffer->status != scan_status_end_pending) {
        at.held_from = at.pos = event; // more input to come
        at.line_start = true;
        return false;
    }
    // Not a marker line, or the input ended inside it: the '#' is an
    // ordinary byte.
    forget_held_line();
    at.pos = event + 1;
    at.line_start = false;
    return true;
}

} // namespace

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
            std::int32_t event = 0;
#if SCAN_WITH_AVX2
            if (search_level == 2 && !marker_line_held()) {
                usual_scan usual{at.s + at.run, nullptr, at.line_start};
                event = static_cast<std::int32_t>(
                    scan_usual_text_avx2(at.s + at.pos, at.s + at.count, usual) - at.s);
                at.run = static_cast<std::int32_t>(usual.run - at.s);
                at.line_start = usual.line_start;
                if (usual.nul != nullptr) {
                    const marker_match match =
                        take_line_with_nul(at.s, at.count, event, at.run, usual.nul);
                    if (!after_hash(at, event, match, buffer)) {
                        break;
                    }
                    continue;
                }
            } else
#endif
            {
                event = next_event(at);
            }
            if (at.s[event] == '\0') {
                at.pos = event;
                if (event == at.count) { // the end of the valid bytes
                    break;
                }
                pass_nul_bytes(at, event);
            } else if (is_ordinary_hash(at, event)) {
                at.pos = event + 1;
                at.line_start = false;
            } else {
                // The step moves `event`: it is decided before it is passed on.
                const marker_match match = take_marker_lines(at.s, at.count, event, at.run);
                if (!after_hash(at, event, match, buffer)) {
                    break;
                }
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
                forget_held_line();
                flush_output();
                return 0;
            }
            buffer->status = scan_status_end_pending;
        }
    }
}
