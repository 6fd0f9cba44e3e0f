// The storage of the scanner and its refills.
#include "filter/scan_buffer.h"

#include "filter/input.h"
#include "filter/output.h"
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

// The input is read in blocks of up to input_block_size, which keeps the
// number of system calls low on a file, and the storage is a window on the
// block: a
// refill moves the window on by the bytes it takes, and the bytes held over
// it, which lie just before them, stay where they are. No byte is copied on
// the way from the read to the scanner, except the held ones at a new block,
// which go to the headroom in front of it. A token held over more than the
// headroom (a marker line of more than 16 KiB) is collected in the buffer's
// own storage instead, which grows for it.
constexpr auto block_size = static_cast<std::size_t>(input_block_size);
constexpr std::size_t headroom = initial_scan_capacity;
// Behind the block: the two end bytes and the searches' slack.
alignas(4096) char block_area[headroom + block_size + 2 + search_slack];
char* const block = block_area + headroom;

// The bytes of the block not yet taken, [block_next, block_end), and the
// stream they came from.
std::size_t block_next = 0;
std::size_t block_end = 0;
std::FILE* block_stream = nullptr;

// How much the input has given since it started or last ended, and its
// size where it is a file.
std::uint64_t bytes_read = 0;
std::uint64_t file_bytes = 0;
std::size_t last_asked = 0; // by the last read, for inspection

// The storage malloc gave the buffer: the storage where it is no window.
char* own_storage = nullptr;

// A window's end bytes overwrite the two bytes of the block after its valid
// ones, which the next refill puts back.
char* covered = nullptr;
char covered_bytes[2];

inline void uncover() {
    if (covered != nullptr) {
        covered[0] = covered_bytes[0];
        covered[1] = covered_bytes[1];
        covered = nullptr;
    }
}

// How many bytes at the start of the storage hold values: the valid bytes,
// the end bytes, and what earlier reads and zeroing left there.
std::int64_t set_bytes = 0;

// Stores the two end bytes after the `count` valid bytes, and zeroes the
// slack after them where it holds no value yet. (In a window, the bytes
// after them are the block's, or the zeroes behind it.)
inline void end_valid_bytes() {
    char* end = buffer->storage + buffer->count;
    if (buffer->storage != own_storage) {
        covered = end;
        covered_bytes[0] = end[0];
        covered_bytes[1] = end[1];
        end[0] = '\0';
        end[1] = '\0';
        return;
    }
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
    void* moved = std::realloc(own_storage, static_cast<std::size_t>(grown) + 2 + search_slack);
    if (moved == nullptr) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    own_storage = buffer->storage = static_cast<char*>(moved);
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
    own_storage = buffer->storage =
        static_cast<char*>(std::malloc(initial_scan_capacity + 2 + search_slack));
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
    uncover();
    buffer->storage = own_storage;
    buffer->count = 0;
    end_valid_bytes();
    buffer->at_line_start = true;
    buffer->status = scan_status_new;
}

namespace {

// Reads the next block; false at the end of the input. A read error ends
// the run.
bool read_block() {
    block_next = 0;
    block_stream = input_stream;
    if (bytes_read == 0) { // the input starts, or starts again after its end
        file_bytes = input_file_size();
        expect_output(file_bytes);
    }
    last_asked = block_size_for(std::max(bytes_read, file_bytes));
    block_end = read_input(block, last_asked);
    if (block_end == 0 && input_failed()) {
        report_read_failure();
    }
    bytes_read = block_end == 0 ? 0 : bytes_read + block_end;
    return block_end > 0;
}

// Takes at most `most` bytes of the block, after reading the next block
// where none are left; their number, 0 at the end of the input.
inline std::size_t take_from_block(std::size_t most) {
    if (block_next == block_end && !read_block()) {
        return 0;
    }
    const std::size_t got = std::min(most, block_end - block_next);
    block_next += got;
    return got;
}

// The `held` bytes at `held_bytes` followed by at most `most` bytes more of
// the input, in a window on the block; the number of bytes taken. Null where
// the held bytes do not fit in front of the block's next bytes.
char* take_into_window(const char* held_bytes, std::int32_t held, std::size_t most,
                       std::size_t& got) {
    const auto length = static_cast<std::size_t>(held);
    got = 0;
    if (length > headroom) {
        return nullptr;
    }
    if (block_next == block_end) { // out of the way of the next block
        std::memmove(block - length, held_bytes, length);
        held_bytes = block - length;
    }
    got = take_from_block(most);
    char* window = block + block_next - got - length;
    if (window != held_bytes) {
        std::memmove(window, held_bytes, length);
    }
    return window;
}

// The same into the buffer's own storage, which may have to grow first.
void take_into_own_storage(const char* held_bytes, std::int32_t held, std::size_t most,
                           std::size_t& got) {
    if (held > 0 && held_bytes != own_storage) {
        std::memmove(own_storage, held_bytes, static_cast<std::size_t>(held));
    }
    buffer->storage = own_storage;
    got = take_from_block(most);
    const char* from = block + block_next - got;
    ready_pages_ahead(static_cast<std::size_t>(held), got);
    std::memcpy(own_storage + held, from, got);
}

} // namespace

std::size_t refill_scan_buffer(std::int32_t from, std::int32_t held) {
    uncover();
    if (block_stream != input_stream) { // what is left of another stream's block
        block_next = block_end = 0;
    }
    const char* held_bytes = buffer->storage + from;
    std::size_t got = 0;
    if (buffer->status == scan_status_end_pending) {
        // Nothing more is read: the held bytes start the storage.
        if (buffer->storage != own_storage) {
            buffer->storage += from;
        } else if (held > 0 && from > 0) {
            std::memmove(buffer->storage, held_bytes, static_cast<std::size_t>(held));
        }
    } else {
        buffer->status = scan_status_normal;
        std::int32_t room = buffer->capacity - held - 1;
        while (room <= 0) {
            if (held_bytes != own_storage) { // the growth keeps what the own storage holds
                std::memmove(own_storage, held_bytes, static_cast<std::size_t>(held));
            }
            grow_storage();
            held_bytes = own_storage;
            room = buffer->capacity - held - 1;
        }
        const std::size_t most = room < scan_read_size ? static_cast<std::size_t>(room)
                                                       : static_cast<std::size_t>(scan_read_size);
        char* window = take_into_window(held_bytes, held, most, got);
        if (window != nullptr) {
            buffer->storage = window;
        } else {
            take_into_own_storage(held_bytes, held, most, got);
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

std::size_t input_last_read_size() {
    return last_asked;
}
