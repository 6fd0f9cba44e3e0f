// Drives the scanner from memory, replacing the stream functions.
#pragma once

#include "filter/scanner.h"

#include <cstdint>
#include <string>

// How the input is cut into reads: every read returns at most `limit` bytes,
// or, when `varying`, between 1 and `limit` bytes chosen by a generator
// started from `seed`. A limit of 0 means no limit beyond the scanner's own.
struct read_sizes {
    std::size_t limit;
    bool varying;
    std::uint32_t seed = 0;
};

// Scans `input` in strip mode (`strip`) or keep-garbage mode and returns the
// output. Aborts if the scanner stops before the end of the input.
std::string scan_from_memory(const std::string& input, bool strip, read_sizes how);
