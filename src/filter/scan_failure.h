// The scanner's failures: each ends the run with a fixed English line on
// stderr and status 2. Below the storage and the loop alike, which both
// report through it.
#pragma once

// Writes `message` and a line feed to stderr and exits with status 2.
[[noreturn]] void scanner_fatal_error(const char* message);

// Ends the run as a read of the input that fails: its message on stderr,
// status 2. Start-up calls it for an input that cannot be read at all.
[[noreturn]] void report_read_failure();
