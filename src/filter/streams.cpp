#include "filter/streams.h"

#include <cstdlib>

#include <sys/stat.h>

std::FILE* input_stream = nullptr;
std::FILE* output_stream = nullptr;
bool strip_garbage = true;
std::FILE* input_file = nullptr;

namespace {

// Large stream buffers keep the number of system calls low; the scanner still
// asks for at most 8192 bytes a read.
constexpr std::size_t stream_buffer_size = 1 << 20;

[[noreturn]] void exit_on_output_failure() {
    std::fputs("cannot write the output\n", stderr);
    std::exit(7);
}

void give_large_buffer(std::FILE* stream) {
    // A failure only leaves the stream with its default buffer.
    std::setvbuf(stream, nullptr, _IOFBF, stream_buffer_size);
}

} // namespace

void (*on_output_failure)() = exit_on_output_failure;

std::FILE* open_input_file(const char* path) {
    std::FILE* stream = std::fopen(path, "r");
    if (stream != nullptr) {
        give_large_buffer(stream);
    }
    return stream;
}

std::FILE* open_output_file(const char* path) {
    std::FILE* stream = std::fopen(path, "w");
    if (stream != nullptr) {
        give_large_buffer(stream);
    }
    return stream;
}

void buffer_standard_streams() {
    give_large_buffer(stdin);
    give_large_buffer(stdout);
}

bool names_open_file(std::FILE* stream, const char* path) {
    struct stat opened {};
    struct stat named {};
    if (fstat(fileno(stream), &opened) != 0 || stat(path, &named) != 0) {
        return false;
    }
    return S_ISREG(named.st_mode) && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

std::size_t read_input(char* into, std::size_t most) {
    return std::fread(into, 1, most, input_stream);
}

void write_output(const char* bytes, std::size_t length) {
    if (std::fwrite(bytes, 1, length, output_stream) != length) {
        on_output_failure();
    }
}

bool finish_output() {
    bool written = std::fflush(output_stream) == 0 && !std::ferror(output_stream);
    if (output_stream != stdout) {
        written = std::fclose(output_stream) == 0 && written;
        output_stream = nullptr;
    }
    return written;
}
