#include "filter/output.h"

#include "diagnostics/error_bytes.h"

#include "filter/block_size.h"
#include "filter/output_platform.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::FILE* output_stream = nullptr;
bool standard_output_was_closed = false;

namespace {

// 256 KiB; with the input's block (scan_buffer.cpp) and the storage well
// within 1 MiB, and untouched parts of them cost no memory on a short input.
constexpr std::size_t output_buffer_size = 256 * 1024;
char output_buffer[output_buffer_size];

// The buffer offers the room of a block (block_size.h) for the bytes the
// stream has taken, or for those the run expects to write where that is
// more: a short output touches few pages of the buffer, each a page fault
// the first time; a long one goes out in few writes.
static_assert(largest_block_size <= output_buffer_size);
std::uint64_t output_handed = 0;
std::uint64_t output_expected = 0;

// Arranged by the first write: the buffer starts with no room
// (output_end == output_buffer), so that the first write comes to
// write_output_through.
bool flush_at_exit_arranged = false;

[[noreturn]] void exit_on_output_failure() {
    constexpr char message[] = "cannot write the output\n";
    write_error_whole(message, sizeof message - 1, -1);
    std::exit(7);
}

// The bytes of the hand-over in progress that the stream has not taken yet,
// [handing_next, handing_end): a crash writes them out. While there are any,
// the output buffer holds nothing else (it is handed over whole, and a run
// goes out directly only when nothing waits there). Volatile, like the two
// values after them: the crash handler reads them between any two
// statements.
const char* volatile handing_next = nullptr;
const char* volatile handing_end = nullptr;

// A write of the output in progress, and the crash that a signal sent
// meanwhile by another process left to be taken once the write has returned
// (defer_crash_while_writing).
volatile std::sig_atomic_t writing = 0;
void (*volatile deferred_crash)() = nullptr;

// Hands the hand-over in progress to output_stream, then ends it; false when
// the stream refuses the bytes. A crash signal that another process sends
// during a write is taken after it, once handing_next counts what it wrote.
bool hand_over_handing() {
    bool handed = true;
    while (handed && handing_next != handing_end) {
        writing = 1;
        const long put = write_output_some(output_stream, handing_next,
                                           static_cast<std::size_t>(handing_end - handing_next));
        if (put > 0) {
            handing_next = handing_next + put;
            output_handed += static_cast<std::uint64_t>(put);
        }
        writing = 0;
        if (deferred_crash != nullptr) {
            deferred_crash();
        }
        handed = put >= 0;
    }
    // handing_next, set last and cleared first, tells a crash whether the
    // range holds.
    handing_next = nullptr;
    handing_end = nullptr;
    return handed;
}

// Hands [from, from + length) to output_stream; false when it refuses them.
bool hand_over(const char* from, std::size_t length) {
    handing_end = from + length;
    handing_next = from;
    return hand_over_handing();
}

// Hands the bytes waiting in the output buffer over and empties it; false
// when the stream refuses them. A crash in between finds them as waiting or
// as handed over, never as both: they are counted as handed over before the
// buffer is emptied.
bool hand_over_waiting() {
    if (output_next == output_buffer) {
        return true;
    }
    handing_end = output_next;
    handing_next = output_buffer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    output_next = output_buffer;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return hand_over_handing();
}

// At exit the status is already chosen: a failure here is not reported, and
// reporting it would call exit a second time.
void flush_at_exit() {
    if (output_stream != nullptr) {
        hand_over_waiting();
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
    }
    output_end = output_buffer + block_size_for(std::max(output_handed, output_expected));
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
        if (!hand_over(bytes, length)) {
            on_output_failure();
        }
        return;
    }
    std::memcpy(output_next, bytes, length);
    output_next += length;
}

void make_output_room(std::size_t room) {
    if (static_cast<std::size_t>(output_end - output_next) < room) {
        write_output_through(output_next, 0); // the first write arranges the buffer
    }
    if (static_cast<std::size_t>(output_end - output_next) < room) {
        flush_output();
    }
}

void flush_output() {
    if (!hand_over_waiting()) {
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

void expect_output(std::uint64_t bytes) {
    output_expected = bytes;
}

bool defer_crash_while_writing(void (*crash)()) {
    if (writing == 0) {
        return false;
    }
    deferred_crash = crash;
    return true;
}

void write_output_after_crash() {
    std::FILE* const stream = output_stream;
    if (stream == nullptr) {
        return;
    }
    const char* const next = handing_next;
    if (next != nullptr) {
        write_output_after_crash_to(stream, next, handing_end, crash_wait_ms);
    } else {
        write_output_after_crash_to(stream, output_buffer, output_next, crash_wait_ms);
    }
}
