// The libFuzzer entry point: every input goes through the property checks.
// Where the processor lacks the search level that MARKMEND_SEARCH_LEVEL asks
// for, it says so and exits with status 77 before the first input.
#include "scanner_properties.h"
#include "search_level_missing.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* missing = search_level_missing()) {
        std::fprintf(stderr, "scanner_fuzz: skipped: %s\n", missing);
        std::exit(77);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_scanner_properties(data, size);
    return 0;
}
