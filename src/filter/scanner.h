// The marker-line scanner: reads input_stream to its end and writes it to
// output_stream, rewriting every preprocessor line marker into a #line
// directive. Everything else is copied, except NUL bytes, which are dropped.
//
// The data path, a file for each step: scan_buffer (read into the storage,
// through input), the engine of the run's search level (scan_engine.h:
// scan_plain, scan_sse2 over scan_loop.h and byte_search.h, scan_avx2), which
// finds the next '#' or NUL and decides and rewrites marker lines by the one
// rule of marker_line (which also holds a line over a refill), output (put
// runs and directives into the output buffer), and this file's loop of
// refills. Their failures end the run through scan_failure, below all of
// them.
#pragma once

// The mode of the rewrite, read at every marker line: strip mode (what
// follows the file name is dropped) unless start-up (open_streams) finds
// ZEB_MARKMEND_KEEP_GARBAGE defined.
extern bool strip_garbage;

// Scans input_stream to its end and returns 0. On a failure of its own it
// writes a fixed message to stderr and exits with status 2; it does not return.
// A later call goes on reading input_stream, at line start.
int scan_markers();
