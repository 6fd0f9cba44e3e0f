// Writing the output on Windows: text streams turn every line feed into CR LF
// on the way, so the stream itself gets the bytes.
#include "filter/output_platform.h"

#include <io.h>

void prepare_output_stream(std::FILE*) {}

void output_stream_unbuffered(std::FILE*) {}

long write_output_some(std::FILE* stream, const char* from, std::size_t length) {
    return std::fwrite(from, 1, length, stream) == length ? static_cast<long>(length) : -1;
}

// A text-mode descriptor turns line feeds into CR LF, as the stream does.
void write_output_after_crash_to(std::FILE* stream, const char* from, const char* end, int) {
    const int descriptor = _fileno(stream);
    while (descriptor >= 0 && from < end) {
        const int put = _write(descriptor, from, static_cast<unsigned>(end - from));
        if (put <= 0) {
            return;
        }
        from += put;
    }
}

void output_stream_closed() {}
