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
// own storage instead, which grows for it; once the storage has room for a
// whole block behind the held bytes, the next block is read there, straight
// behind them, so that the rest of the line is not copied either.
constexpr auto block_size = static_cast<std::size_t>(input_block_size);
constexpr std::size_t headroom = initial_scan_capacity;
// Behind the block: the two end bytes and the searches' slack.
alignas(4096) char block_area[headroom + block_size + 2 + search_slack];
char* const block = block_area + headroom;

// Where the block's bytes lie: `block`, or, read straight behind a held
// token, in the own storage.
char* block_bytes = block;
inline bool block_in_own_storage() {
    return block_bytes != block;
}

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

// The storage malloc gave the buffer, and where in it the storage starts
// where it is no window: at most own_alignment - 1 bytes in, so that a block
// read straight behind held bytes starts on a cache line. (A read into
// memory off the cache lines costs the system half as much again.)
constexpr std::size_t own_alignment = 64;
char* own_storage = nullptr;
char* own_start = nullptr;

// The end bytes overwrite the two bytes of the block after the valid ones
// where the storage is a window on it, or where the block lies behind them
// in the own storage; the next refill puts them back.
char* covered = nullptr;
char covered_bytes[2];

inline void uncover() {
    if (covered != nullptr) {
        covered[0] = covered_bytes[0];
        covered[1] = covered_bytes[1];
        covered = nullptr;
    }
}

// How many bytes at the start of the own storage hold values: the valid
// bytes, the end bytes, and what earlier reads and zeroing left there.
std::int64_t set_bytes = 0;

// Zeroes the bytes of the own storage in [from, to) that hold no value yet;
// those before `from` hold values.
inline void set_own_bytes(std::int64_t from, std::int64_t to) {
    if (to > set_bytes) {
        const std::int64_t start = std::max(from, set_bytes);
        std::memset(own_storage + start, 0, static_cast<std::size_t>(to - start));
        set_bytes = to;
    }
}

// Stores the two end bytes after the `count` valid bytes; in the own
// storage, the slack after them is zeroed where it holds no value yet. (In
// a window, the bytes after them are the block's, or the zeroes behind it;
// a block read into the own storage is followed by zeroes as well.)
inline void end_valid_bytes() {
    char* end = buffer->storage + buffer->count;
    const bool own = buffer->storage == own_start;
    if (!own || block_in_own_storage()) {
        covered = end;
        covered_bytes[0] = end[0];
        covered_bytes[1] = end[1];
    }
    end[0] = '\0';
    end[1] = '\0';
    if (own) {
        const std::int64_t after = (end - own_storage) + 2;
        set_own_bytes(after, after + search_slack);
    }
}

void grow_storage() {
    const std::int32_t grown = next_scan_capacity(buffer->capacity);
    if (grown < 0) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    const std::ptrdiff_t start_offset = own_start - own_storage;
    const bool block_moves = block_in_own_storage(); // asked before the old storage goes
    const std::ptrdiff_t block_offset = block_moves ? block_bytes - own_storage : 0;
    void* moved = std::realloc(own_storage,
                               static_cast<std::size_t>(grown) + 2 + search_slack + own_alignment);
    if (moved == nullptr) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    own_storage = static_cast<char*>(moved);
    own_start = buffer->storage = own_storage + start_offset;
    buffer->capacity = grown;
    if (block_moves) {
        block_bytes = own_storage + block_offset;
    }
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
    own_storage = own_start = buffer->storage =
        static_cast<char*>(std::malloc(initial_scan_capacity + 2 + search_slack + own_alignment));
    if (buffer->storage == nullptr) {
        scanner_fatal_error("out of dynamic memory in yy_create_buffer()");
    }
    buffer->capacity = initial_scan_capacity;
    buffer->count = 0;
    // Nothing lies behind the fresh storage: its end bytes and slack only.
    own_storage[0] = '\0';
    own_storage[1] = '\0';
    set_own_bytes(2, 2 + search_slack);
    buffer->at_line_start = true;
    buffer->status = scan_status_new;
    return buffer;
}

void reset_scan_buffer() {
    uncover();
    buffer->storage = own_start = own_storage;
    buffer->count = 0;
    end_valid_bytes();
    buffer->at_line_start = true;
    buffer->status = scan_status_new;
}

namespace {

// Reads the next block into `into`, `block` or the own storage, which has
// room for input_block_size bytes there; false at the end of the input. A
// read error ends the run.
bool read_block(char* into) {
    block_next = 0;
    block_stream = input_stream;
    block_bytes = into;
    if (bytes_read == 0) { // the input starts, or starts again after its end
        file_bytes = input_file_size();
        expect_output(file_bytes);
    }
    last_asked = block_size_for(std::max(bytes_read, file_bytes));
    block_end = read_input(into, last_asked);
    if (block_end == 0 && input_failed()) {
        report_read_failure();
    }
    if (block_in_own_storage()) { // zeroes behind it, as behind `block`
        const std::int64_t after = (into - own_storage) + static_cast<std::int64_t>(block_end);
        set_own_bytes(after, after + 2 + search_slack);
    }
    bytes_read = block_end == 0 ? 0 : bytes_read + block_end;
    return block_end > 0;
}

// Takes at most `most` bytes of the block, after reading the next block
// where none are left; their number, 0 at the end of the input.
inline std::size_t take_from_block(std::size_t most) {
    if (block_next == block_end && !read_block(block)) {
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
    char* window = block_bytes + block_next - got - length;
    if (window != held_bytes) {
        std::memmove(window, held_bytes, length);
    }
    return window;
}

// Moves the `held` bytes at `held_bytes` to the start of the own storage,
// unless they are there. Where no bytes of a block read into the own
// storage wait behind them, it starts where the rest of the block being
// taken, if the line goes on over it, ends on a cache line, where the next
// block is read; otherwise at its first byte, so that the bytes move only
// towards the front, away from the block's.
void place_in_own_storage(const char* held_bytes, std::int32_t held) {
    if (held_bytes == own_start) {
        return;
    }
    std::size_t skip = 0;
    if (!block_in_own_storage() || block_next == block_end) {
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(own_storage) +
                                   static_cast<std::uintptr_t>(held) + (block_end - block_next);
        skip = (own_alignment - end % own_alignment) % own_alignment;
    }
    own_start = own_storage + skip;
    if (held > 0) {
        std::memmove(own_start, held_bytes, static_cast<std::size_t>(held));
    }
}

// The same into the buffer's own storage, which has grown for them where
// needed: the next block is read straight behind the held bytes where the
// storage has room for it there, so that its bytes are taken in place;
// the bytes of a block read elsewhere are copied.
void take_into_own_storage(const char* held_bytes, std::int32_t held, std::size_t most,
                           std::size_t& got) {
    place_in_own_storage(held_bytes, held);
    buffer->storage = own_start;
    char* const behind = own_start + held;
    got = 0;
    if (block_next == block_end && buffer->capacity - held - 1 >= input_block_size) {
        ready_pages_ahead(static_cast<std::size_t>(held), block_size);
        if (!read_block(behind)) {
            return;
        }
    }
    got = take_from_block(most);
    const char* from = block_bytes + block_next - got;
    if (from != behind) {
        ready_pages_ahead(static_cast<std::size_t>(held), got);
        std::memmove(behind, from, got);
    }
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
        if (buffer->storage != own_start) {
            buffer->storage += from;
        } else if (held > 0 && from > 0) {
            std::memmove(buffer->storage, held_bytes, static_cast<std::size_t>(held));
        }
    } else {
        buffer->status = scan_status_normal;
        std::int32_t room = buffer->capacity - held - 1;
        while (room <= 0) {
            place_in_own_storage(held_bytes, held); // the growth keeps what it holds
            grow_storage();
            held_bytes = own_start;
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
