#include "filter/output.h"

#include "filter/output_platform.h"

#include <cstdio>
#include <cstdlib>

std::FILE* output_stream = nullptr;
bool standard_output_was_closed = false;

namespace {

// 256 KiB; with the input's block (scan_buffer.cpp) and the storage well
// within 1 MiB, and untouched parts of them cost no memory on a short input.
constexpr std::size_t output_buffer_size = 256 * 1024;
char output_buffer[output_buffer_size];

// Arranged by the first write: the buffer starts with no room
// (output_end == output_buffer), so that the first write comes to
// write_output_through.
bool flush_at_exit_arranged = false;

[[noreturn]] void exit_on_output_failure() {
    std::fputs("cannot write the output\n", stderr);
    std::exit(7);
}

// At exit the status is already chosen: a failure here is not reported, and
// reporting it would call exit a second time.
void flush_at_exit() {
    if (output_stream != nullptr) {
        write_output_stream(output_stream, output_buffer,
                            static_cast<std::size_t>(output_next - output_buffer));
    }
    output_next = output_buffer;
}

} // namespace

char* output_next = output_buffer;
char* output_end = output_buffer;

void (*on_output_failure)() = exit_on_output_failure;

void unbuffer_output() {
    prepare_output_stream(output_stream);
    // The output is collected in output_buffer or written in long runs: a
    // stream buffer would only copy the bytes once more.
    if (std::setvbuf(output_stream, nullptr, _IONBF, 0) == 0) {
        output_stream_unbuffered(output_stream);
    }
}

void write_output_through(const char* bytes, std::size_t length) {
    if (!flush_at_exit_arranged) {
        flush_at_exit_arranged = true;
        std::atexit(flush_at_exit);
        output_end = output_buffer + output_buffer_size;
    }
    // A long run goes out directly when nothing waits, which saves the copy
    // without a write more. Behind waiting bytes it joins them while there
    // is room: a write of its own, and one for the waiting bytes, would cost
    // more than the copy, a file most of all.
    if (output_next != output_buffer) {
        if (length <= static_cast<std::size_t>(output_end - output_next)) {
            std::memcpy(output_next, bytes, length);
            output_next += length;
            return;
        }
        flush_output();
    }
    if (length >= direct_output_size) {
        if (!write_output_stream(output_stream, bytes, length)) {
            on_output_failure();
        }
        return;
    }
    std::memcpy(output_next, bytes, length);
    output_next += length;
}

void flush_output() {
    const std::size_t waiting = static_cast<std::size_t>(output_next - output_buffer);
    output_next = output_buffer;
    if (!write_output_stream(output_stream, output_buffer, waiting)) {
        on_output_failure();
    }
}

bool finish_output() {
    flush_output();
    bool written = std::fflush(output_stream) == 0 && !std::ferror(output_stream);
    // Standard output is closed as well: some file systems report a failed
    // write only when the file is closed. A standard output that the process
    // did not receive has failed every write already, and has nothing to say.
    const bool close_checked = output_stream != stdout || !standard_output_was_closed;
    written = (std::fclose(output_stream) == 0 || !close_checked) && written;
    output_stream = nullptr;
    output_stream_closed();
    return written;
}
