// Preprocessed C text of the kind compilers write, made piece by piece from a
// seed, together with the bytes markmend must make of it in strip mode.
#pragma once

#include <cstdint>
#include <string>

// Appends one piece (a marker line and the lines it introduces) to `input`,
// and what markmend writes for it in strip mode to `expected`. `state` is the
// generator's state; equal states give equal pieces.
void append_realistic_piece(std::uint64_t& state, std::string& input, std::string& expected);

// Pieces from `seed` until `input` holds at least `size` bytes.
void make_realistic_text(std::uint64_t seed, std::size_t size, std::string& input,
                         std::string& expected);
