// The marker-line scanner: reads input_stream to its end and writes it to
// output_stream, rewriting every preprocessor line marker into a #line
// directive. Everything else is copied, except NUL bytes, which are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

// The input buffer. `storage` holds `capacity` data bytes plus two NUL end
// bytes; `count` of them are valid. (A few hundred bytes more follow, which
// the scanner's searches may read; they are not part of the capacity.)
struct ScanBuffer {
    char* storage;
    std::int32_t capacity; // 16384 at creation; grows only for one long marker line
    std::int32_t count;
    bool at_line_start;
    std::int32_t status; // 0 new, 1 normal, 2 end pending (no further reads)
};

// Capacity at creation, and the most bytes one read may ask for.
constexpr std::int32_t initial_scan_capacity = 16384;
constexpr std::int32_t scan_read_size = 8192;

// Scans input_stream to its end and returns 0. On a failure of its own it
// writes a fixed message to stderr and exits with status 2; it does not return.
// A later call goes on reading input_stream, at line start.
int scan_markers();

// Writes the #line form of one marker-line token (from its '#' through its
// line feed, `length` bytes) to output_stream. May change the bytes in place.
void rewrite_marker_line(char* token, std::size_t length);

// Writes `length` bytes to output_stream.
void write_text(const char* text, std::size_t length);

// The first decimal digit in [text, end), or null.
const char* skip_to_digit(const char* text, const char* end);

// The first double quote in [text, end), or null.
const char* find_quote(const char* text, const char* end);

// The double quote that closes a C string literal whose body starts at
// `text`: a backslash hides the byte after it. Null if none in [text, end).
const char* find_closing_quote(const char* text, const char* end);

// Writes `message` and a line feed to stderr and exits with status 2.
[[noreturn]] void scanner_fatal_error(const char* message);

// Ends the run as a read of the input that fails: its message on stderr,
// status 2. Start-up calls it for an input that cannot be read at all.
[[noreturn]] void report_read_failure();

// The capacity the storage grows to from `capacity` when one unfinished token
// fills it: double, or one eighth more where doubling leaves the 32-bit signed
// range. -1 when no larger capacity (plus the two end bytes) fits that range.
std::int32_t next_scan_capacity(std::int32_t capacity);

// The scanner's buffer, null before the first call; for inspection only.
const ScanBuffer* scan_buffer();
