// The scanner's loop: the storage is refilled (scan_buffer.h) and its valid
// bytes scanned by the engine of the run's search level (scan_engine.h),
// which writes them (output.h), rewriting the marker lines (marker_line.h),
// up to a line that the valid bytes end inside of, which the refill keeps.
#include "filter/scanner.h"

#include "filter/input.h"
#include "filter/output.h"
#include "filter/scan_buffer.h"
#include "filter/scan_engine.h"
#include "filter/scan_failure.h"

#include <cstdint>
#include <cstdio>

int scan_markers() {
    if (input_stream == nullptr) {
        input_stream = stdin;
    }
    ScanBuffer* const buffer = open_scan_buffer();
    const scan_engine engine = choose_search_level();

    scan_state at{nullptr, 0, 0, 0, 0, buffer->at_line_start, false, {held_phase::none, 0, {}}};
    for (;;) {
        at.s = buffer->storage;
        at.count = at.held_from = buffer->count;
        at.input_ended = buffer->status == scan_status_end_pending;
        engine(at);

        // The refill, or the end.
        if (at.pos > at.count + 1) {
            scanner_fatal_error("fatal flex scanner internal error--end of buffer missed");
        }
        buffer->at_line_start = at.line_start;
        const std::int32_t held = at.count - at.held_from;
        const std::size_t got = refill_scan_buffer(at.held_from, held);
        at.pos = at.run = 0;
        if (got == 0) {
            if (held == 0) {
                reset_scan_buffer();
                at.held = {held_phase::none, 0, {}};
                flush_output();
                return 0;
            }
            buffer->status = scan_status_end_pending;
        }
    }
}
