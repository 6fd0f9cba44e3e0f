#include "diagnostics/error_bytes.h"

#include <cstdio>

// Windows pipes and consoles block; the C runtime's text stream turns each
// line feed into CR LF.
void write_error_whole(const char* bytes, std::size_t length, int) {
    std::fwrite(bytes, 1, length, stderr);
    std::fflush(stderr);
}
