// The scanner's input storage: where the bytes read from input_stream wait
// to be searched, and how it is refilled and grows.
#pragma once

#include "filter/block_size.h"

#include <cstddef>
#include <cstdint>

// The input buffer. `storage` holds `capacity` data bytes plus two NUL end
// bytes; `count` of them are valid. (search_slack bytes more follow, which
// the scanner's searches may read; they are not part of the capacity.)
struct ScanBuffer {
    char* storage;
    std::int32_t capacity; // 16384 at creation; grows only for one long marker line
    std::int32_t count;
    bool at_line_start;
    std::int32_t status; // a scan_status
};

// ScanBuffer::status: new (no refill yet), normal (refilled), or end pending
// (a read returned nothing while bytes of an unfinished token were held; no
// further reads are made).
enum scan_status : std::int32_t {
    scan_status_new = 0,
    scan_status_normal = 1,
    scan_status_end_pending = 2
};

// Capacity at creation, and the most bytes one read may ask for.
constexpr std::int32_t initial_scan_capacity = 16384;
constexpr std::int32_t scan_read_size = 8192;

// The reads of input_stream ask for blocks of at most this size, as
// block_size_for (block_size.h) gives them for the bytes read so far, or
// for the input's size where it is a file; the scanner's reads take their
// bytes from the block in place, as a window on it, and only the bytes held
// over the end of a block are moved, to the front of the next.
constexpr std::int32_t input_block_size = static_cast<std::int32_t>(largest_block_size);

// How many bytes after the first end byte the searches may read. They hold
// values (zero before they are first read), so that every byte read is
// allocated and set.
constexpr std::int32_t search_slack = 512;

// The scanner's buffer, created at the first call: no bytes valid, at line
// start.
ScanBuffer* open_scan_buffer();

// Keeps the `held` bytes that start at index `from` (an unfinished token),
// moves them to the start of the storage and reads more after them, growing
// the storage when the held bytes fill it; then stores the end bytes after
// the valid ones. Returns the number of bytes read: 0 at the end of the
// input, or always once the status is scan_status_end_pending. A read error
// ends the run (report_read_failure, scan_failure.h).
std::size_t refill_scan_buffer(std::int32_t from, std::int32_t held);

// Empties the buffer for the next scan: no bytes valid, at line start.
void reset_scan_buffer();

// The capacity the storage grows to from `capacity` when one unfinished token
// fills it: double, or one eighth more where doubling leaves the 32-bit signed
// range, but at most the largest capacity whose storage (plus the two end
// bytes) that range holds, INT32_MAX - 2. -1 when the capacity is that
// largest one already.
std::int32_t next_scan_capacity(std::int32_t capacity);

// The scanner's buffer, null before the first scan; for inspection only.
const ScanBuffer* scan_buffer();

// The size the last read of the input asked for (0 before the first); for
// inspection only.
std::size_t input_last_read_size();
