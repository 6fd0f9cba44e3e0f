#include "filter/input.h"

#include "filter/streams.h"

#include <cstdio>

namespace {

// Reading 256 KiB at a time keeps the number of system calls low, while the
// scanner still asks for at most 8192 bytes a read. This buffer, the output
// buffer and the scanner's storage stay well within 1 MiB, so memory does not
// grow with the input; untouched parts of them cost no memory on a short
// input.
constexpr std::size_t input_buffer_size = 256 * 1024;
char input_buffer[input_buffer_size];

} // namespace

void buffer_input() {
    std::setvbuf(input_stream, input_buffer, _IOFBF, input_buffer_size);
}

#ifdef _WIN32
namespace {

// The stream whose input a 0x1A byte has ended; nothing more is read from it.
std::FILE* ended_by_ctrl_z = nullptr;

} // namespace

// A Windows text stream must drop every CR and end the input at the first
// 0x1A. The C runtime's text mode turns CR LF into LF but keeps a lone CR,
// and from a console it passes 0x1A on, so the rest is done here.
std::size_t read_input(char* into, std::size_t most) {
    if (input_stream == ended_by_ctrl_z) {
        return 0;
    }
    for (;;) {
        const std::size_t got = std::fread(into, 1, most, input_stream);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < got; ++i) {
            if (into[i] == '\x1a') {
                ended_by_ctrl_z = input_stream;
                return kept;
            }
            if (into[i] != '\r') {
                into[kept++] = into[i];
            }
        }
        // A block of nothing but CRs is not the end of the input.
        if (kept > 0 || got == 0) {
            return kept;
        }
    }
}
#else
// Unix text streams deliver the bytes unchanged.
std::size_t read_input(char* into, std::size_t most) {
    return std::fread(into, 1, most, input_stream);
}
#endif
