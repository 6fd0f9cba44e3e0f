// The storage of the scanner and its refills.
#include "filter/scan_buffer.h"

#include "filter/input.h"
#include "filter/scan_failure.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// One buffer for the process, created by the first scan.
ScanBuffer* buffer = nullptr;

// How many bytes at the start of the storage hold values: the valid bytes,
// the end bytes, and what earlier reads and zeroing left there.
std::int64_t set_bytes = 0;

// Stores the two end bytes after the `count` valid bytes, and zeroes the
// slack after them where it holds no value yet.
void end_valid_bytes() {
    char* end = buffer->storage + buffer->count;
    end[0] = '\0';
    end[1] = '\0';
    const std::int64_t needed = std::int64_t{buffer->count} + 2 + search_slack;
    if (needed > set_bytes) {
        std::memset(end + 2, 0, search_slack);
        set_bytes = needed;
    }
}

void grow_storage() {
    const std::int32_t grown = next_scan_capacity(buffer->capacity);
    if (grown < 0) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    void* moved = std::realloc(buffer->storage, static_cast<std::size_t>(grown) + 2 + search_slack);
    if (moved == nullptr) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    buffer->storage = static_cast<char*>(moved);
    buffer->capacity = grown;
}

// A marker line of many megabytes fills fresh memory 8192 bytes a read, and
// a page fault for every 4 KiB of it costs more than the reading. Where the
// system offers it, the pages are made ready in one request per 2 MiB, a
// little ahead of the reads. Only a hint: nothing depends on its outcome.
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
const char* ready_storage = nullptr; // the storage that ready_end belongs to
std::size_t ready_end = 0;           // offset up to which its pages are ready
#endif

void ready_pages_ahead(std::size_t from, std::size_t length) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    constexpr std::size_t step = 2 << 20;
    constexpr std::size_t worth_it = 8 << 20;
    const auto capacity = static_cast<std::size_t>(buffer->capacity);
    if (capacity < worth_it) {
        return;
    }
    if (ready_storage != buffer->storage) { // moved by a reallocation
        ready_storage = buffer->storage;
        ready_end = 0;
    }
    if (from + length <= ready_end) {
        return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(buffer->storage);
    const std::uintptr_t first = (base + std::max(ready_end, from) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (base + std::min(from + length + step, capacity)) & ~(page - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        ready_end = last - base;
    }
#else
    (void)from;
    (void)length;
#endif
}

} // namespace

ScanBuffer* open_scan_buffer() {
    if (buffer != nullptr) {
        return buffer;
    }
    buffer = static_cast<ScanBuffer*>(std::malloc(sizeof(ScanBuffer)));
    if (buffer == nullptr) {
        scanner_fatal_error("out of dynamic memory in yy_create_buffer()");
    }
    buffer->storage = static_cast<char*>(std::malloc(initial_scan_capacity + 2 + search_slack));
    if (buffer->storage == nullptr) {
        scanner_fatal_error("out of dynamic memory in yy_create_buffer()");
    }
    buffer->capacity = initial_scan_capacity;
    buffer->count = 0;
    end_valid_bytes();
    buffer->at_line_start = true;
    buffer->status = scan_status_new;
    return buffer;
}

void reset_scan_buffer() {
    buffer->count = 0;
    end_valid_bytes();
    buffer->at_line_start = true;
    buffer->status = scan_status_new;
}

std::size_t refill_scan_buffer(std::int32_t from, std::int32_t held) {
    if (held > 0 && from > 0) {
        std::memmove(buffer->storage, buffer->storage + from, static_cast<std::size_t>(held));
    }
    std::size_t got = 0;
    if (buffer->status != scan_status_end_pending) {
        buffer->status = scan_status_normal;
        std::int32_t room = buffer->capacity - held - 1;
        while (room <= 0) {
            grow_storage();
            room = buffer->capacity - held - 1;
        }
        const std::size_t most = room < scan_read_size ? static_cast<std::size_t>(room)
                                                       : static_cast<std::size_t>(scan_read_size);
        ready_pages_ahead(static_cast<std::size_t>(held), most);
        got = read_input(buffer->storage + held, most);
        if (got == 0 && input_failed()) {
            report_read_failure();
        }
    }
    buffer->count = held + static_cast<std::int32_t>(got);
    end_valid_bytes();
    return got;
}

std::int32_t next_scan_capacity(std::int32_t capacity) {
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max() - 2;
    std::int64_t grown = static_cast<std::int64_t>(capacity) * 2;
    if (grown > std::numeric_limits<std::int32_t>::max()) {
        grown = static_cast<std::int64_t>(capacity) + capacity / 8;
    }
    // Past 2^30 the eighth overshoots the range: the largest size serves
    // instead, once.
    if (grown > limit) {
        grown = limit;
    }
    if (grown <= capacity) {
        return -1;
    }
    return static_cast<std::int32_t>(grown);
}

const ScanBuffer* scan_buffer() {
    return buffer;
}
