// The libFuzzer entry point: every input goes through the property checks.
#include "scanner_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_scanner_properties(data, size);
    return 0;
}
