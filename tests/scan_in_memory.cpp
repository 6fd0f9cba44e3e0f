/*
 * Feeds a string to the scanner through stdio streams whose callbacks work on memory. The three
 * public functions differ only in what they pass to scan: whether output is kept or just counted,
 * and how much a read may give. scan sets input_stream, output_stream and strip_garbage, which are
 * shared globals, before it calls scan_markers, so two scans must not overlap.
 */
#include "scan_in_memory.h"

#include "filter/input.h"
#include "filter/output.h"
#include "filter/scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

namespace {

struct memory_input {
    const std::string* data;
    std::size_t position;
    std::size_t read_limit; // 0: none
};

ssize_t read_memory(void* cookie, char* into, std::size_t most) {
    auto* input = static_cast<memory_input*>(cookie);
    if (input->read_limit != 0) {
        most = std::min(most, input->read_limit);
    }
    // position does not pass the size, so the subtraction cannot wrap. At the end n is 0, which
    // stdio takes as end of file. Ten bytes with a limit of 4 come as 4, 4, 2 and 0.
    const std::size_t n = std::min(most, input->data->size() - input->position);
    std::memcpy(into, input->data->data() + input->position, n);
    input->position += n;
    return static_cast<ssize_t>(n);
}

// What the scanner wrote: kept, or only counted.
struct memory_output {
    std::string* kept;
    std::size_t written;
};

ssize_t write_memory(void* cookie, const char* bytes, std::size_t length) {
    auto* output = static_cast<memory_output*>(cookie);
    if (output->kept != nullptr) {
        output->kept->append(bytes, length);
    }
    output->written += length;
    return static_cast<ssize_t>(length);
}

std::size_t scan(const std::string& input, bool strip, std::string* kept,
                 std::size_t read_limit = 0) {
    memory_input in{&input, 0, read_limit};
    memory_output out{kept, 0};
    // No close callback is given: in and out live on this stack frame and must outlast both
    // streams.
    input_stream = fopencookie(&in, "r", {read_memory, nullptr, nullptr, nullptr});
    output_stream = fopencookie(&out, "w", {nullptr, write_memory, nullptr, nullptr});
    if (input_stream == nullptr || output_stream == nullptr) {
        std::fputs("scan_in_memory: cannot open the memory streams\n", stderr);
        std::abort();
    }
    strip_garbage = strip;
    if (scan_markers() != 0) {
        std::fputs("scan_in_memory: the scan did not return 0\n", stderr);
        std::abort();
    }
    // Closing flushes what stdio still buffers through write_memory, so the count and the kept
    // text are complete only after this.
    std::fclose(output_stream);
    std::fclose(input_stream);
    input_stream = output_stream = nullptr;
    return out.written;
}

} // namespace

std::string scan_in_memory(const std::string& input, bool strip) {
    std::string output;
    scan(input, strip, &output);
    return output;
}

std::size_t scan_in_memory_counted(const std::string& input, bool strip) {
    return scan(input, strip, nullptr);
}

std::string scan_in_memory_in_reads(const std::string& input, bool strip, std::size_t read_limit) {
    std::string output;
    scan(input, strip, &output, read_limit);
    return output;
}
