// Properties of the scanner that hold for every input, checked on one input.
#pragma once

#include <cstddef>
#include <cstdint>

// The first byte of `data` chooses how the input is cut into reads, the rest
// is the input. Prints what failed and aborts when a property does not hold.
void check_scanner_properties(const std::uint8_t* data, std::size_t size);
