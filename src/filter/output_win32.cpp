// Writing the output on Windows: text streams turn every line feed into CR LF
// on the way, so the stream itself gets the bytes.
#include "filter/output_platform.h"

void prepare_output_stream(std::FILE*) {}

void output_stream_unbuffered(std::FILE*) {}

bool write_output_stream(std::FILE* stream, const char* from, std::size_t length) {
    return length == 0 || std::fwrite(from, 1, length, stream) == length;
}

void output_stream_closed() {}
