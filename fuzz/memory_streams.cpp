// Stream functions for driving the scanner from memory: the input comes from
// a byte string in reads of a chosen size, the output collects in a string.
// They replace the streams (streams.cpp, input.cpp, output.cpp) in the fuzz
// target and its corpus replay.
#include "memory_streams.h"

#include "filter/input.h"
#include "filter/output.h"
#include "filter/scanner.h"

#include <algorithm>
#include <cstdlib>

std::FILE* input_stream = nullptr;
std::FILE* output_stream = nullptr;

namespace {

[[noreturn]] void abort_on_output_failure() {
    std::abort(); // writes to memory cannot fail
}

const char* source = nullptr;
std::size_t source_left = 0;
read_sizes sizes{};
std::uint32_t size_state = 0;
std::string collected;

// The next read's limit: fixed, or drawn from a small generator so that
// refills land at ever different places.
std::size_t next_read_limit() {
    if (sizes.varying) {
        size_state = size_state * 1103515245u + 12345u;
        return 1 + (size_state >> 16) % sizes.limit;
    }
    return sizes.limit;
}

} // namespace

void (*on_output_failure)() = abort_on_output_failure;

std::size_t read_input(char* into, std::size_t most) {
    const std::size_t n = std::min({most, source_left, next_read_limit()});
    std::copy(source, source + n, into);
    source += n;
    source_left -= n;
    return n;
}

bool input_failed() {
    return false; // reads from memory cannot fail
}

std::uint64_t input_file_size() {
    return 0; // no file: the blocks grow as the reads go
}

// write_output is an inline copy into [output_next, output_end), and the
// scanner puts #line directives there itself. The room is small, so that both
// the copies into it and the writes that find too little room run often, yet
// holds a few of the directives that the AVX2 windows store (256 bytes of
// room each), so that they run too; the sanitizers see any byte put past its
// end.
namespace {
char waiting[1024];
} // namespace

char* output_next = waiting;
char* output_end = waiting + sizeof waiting;

void flush_output() {
    collected.append(waiting, static_cast<std::size_t>(output_next - waiting));
    output_next = waiting;
}

void make_output_room(std::size_t room) {
    if (static_cast<std::size_t>(output_end - output_next) < room) {
        flush_output();
    }
}

void write_output_through(const char* bytes, std::size_t length) {
    flush_output();
    collected.append(bytes, length);
}

void expect_output(std::uint64_t) {} // the room stays small

std::string scan_from_memory(const std::string& input, bool strip, read_sizes how) {
    if (input_stream == nullptr) {
        // Only its error indicator is ever looked at, and it stays clear.
        input_stream = std::fopen("/dev/null", "r");
        output_stream = input_stream;
        if (input_stream == nullptr) {
            std::abort();
        }
    }
    source = input.data();
    source_left = input.size();
    sizes = how.limit == 0 ? read_sizes{SIZE_MAX, false} : how;
    size_state = how.seed;
    collected.clear();
    output_next = waiting;
    strip_garbage = strip;
    scan_markers();
    if (source_left != 0) {
        std::abort(); // the scanner stopped before the end of its input
    }
    return collected;
}
