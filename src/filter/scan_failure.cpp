#include "filter/scan_failure.h"

#include <cstdio>
#include <cstdlib>

void scanner_fatal_error(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(2);
}

void report_read_failure() {
    scanner_fatal_error("input in flex scanner failed");
}
