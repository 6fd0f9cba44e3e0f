#include "filter/scan_failure.h"

#include "diagnostics/error_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void scanner_fatal_error(const char* message) {
    // One write, and no memory taken: the failure may be that there is none.
    char line[256];
    const std::size_t length = std::min(std::strlen(message), sizeof line - 1);
    std::memcpy(line, message, length);
    line[length] = '\n';
    write_error_whole(line, length + 1, -1);
    std::exit(2);
}

void report_read_failure() {
    scanner_fatal_error("input in flex scanner failed");
}
