#include "filter/input.h"

#include "filter/input_platform.h"
#include "filter/output.h"

std::FILE* input_stream = nullptr;

namespace {

// What is known of input_stream, found out at its first read.
struct input_state {
    std::FILE* stream;       // the stream the rest belongs to
    int descriptor;          // its descriptor; -1 for a stream without one (read with fread)
    bool may_wait;           // no regular file: a read may wait for bytes to come
    bool failed;             // the last read failed
    std::uint64_t file_size; // a regular file's size, else 0
};
input_state input{nullptr, -1, false, false, 0};

void prepare_input() {
    input = {input_stream, input_descriptor(input_stream), false, false, 0};
    if (input.descriptor >= 0) {
        input.may_wait = input_may_wait(input.descriptor, input.file_size);
    }
}

} // namespace

std::size_t read_input(char* into, std::size_t most) {
    if (input.stream != input_stream) {
        prepare_input();
    }
    for (;;) {
        if (input_ended_early(input.stream)) {
            return 0;
        }
        long got = 0;
        if (input.descriptor < 0) {
            got = static_cast<long>(std::fread(into, 1, most, input.stream));
            input.failed = got == 0 && std::ferror(input.stream);
        } else {
            // Whatever the scanner has decided goes out before it waits.
            if (input.may_wait) {
                flush_output();
            }
            got = read_descriptor(input.descriptor, into, most);
            input.failed = got < 0;
        }
        if (got <= 0) {
            // At the end the stream is looked at anew by the next read: a
            // further scan of it reads on, as a stream whose end was reached
            // would.
            input.stream = input.failed ? input.stream : nullptr;
            return 0;
        }
        // A block of nothing but CRs (Windows) is not the end.
        const std::size_t kept = as_text(input.stream, into, static_cast<std::size_t>(got));
        if (kept > 0) {
            return kept;
        }
    }
}

bool input_failed() {
    return input.stream == input_stream && input.failed;
}

std::uint64_t input_file_size() {
    if (input.stream != input_stream) {
        prepare_input();
    }
    return input.file_size;
}
