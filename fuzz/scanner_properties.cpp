// Every input, whatever its bytes, must give in both modes the output of the
// plain model of the scanner's rules (tests/reference_model.h), in one read
// per refill and in reads of small sizes, at the search level of the run
// (MARKMEND_SEARCH_LEVEL).
#include "scanner_properties.h"

#include "memory_streams.h"
#include "reference_model.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string printable(const std::string& bytes) {
    std::string shown;
    for (const unsigned char c : bytes.substr(0, 200)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02x",
                      c);
        shown += escaped;
    }
    return shown;
}

[[noreturn]] void fail(const char* property, const std::string& input, const std::string& seen,
                       const std::string& expected) {
    std::fprintf(stderr, "property failed: %s\ninput: %s\noutput: %s\nmodel: %s\n", property,
                 printable(input).c_str(), printable(seen).c_str(), printable(expected).c_str());
    std::abort();
}

} // namespace

void check_scanner_properties(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    // An odd first byte gives reads of varying sizes, from 1 byte up to a
    // limit of 1 to 128 bytes; an even one reads of one size, 1 to 128 bytes.
    const read_sizes small_reads{1u + (data[0] >> 1) % 128u, (data[0] & 1) != 0,
                                 data[0] * 2654435761u};
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (const bool strip : {true, false}) {
        const std::string expected = model_filter(input, strip);
        const std::string whole = scan_from_memory(input, strip, {0, false});
        if (whole != expected) {
            fail(strip ? "the model's output, strip mode" : "the model's output, keep-garbage mode",
                 input, whole, expected);
        }
        const std::string pieces = scan_from_memory(input, strip, small_reads);
        if (pieces != expected) {
            fail(strip ? "the model's output in small reads, strip mode"
                       : "the model's output in small reads, keep-garbage mode",
                 input, pieces, expected);
        }
    }
}
