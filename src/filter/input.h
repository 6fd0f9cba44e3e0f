// Reading the input: the only place where bytes come from input_stream.
#pragma once

#include <cstddef>

// Gives input_stream a large buffer of its own (a failure leaves it with its
// default buffer). open_streams calls it.
void buffer_input();

// Reads at most `most` bytes of input_stream into `into`: the bytes as the
// platform's text stream delivers them (on Windows: without any CR, and
// nothing from the first 0x1A on). Returns the number read; 0 means end of
// input, or a read error when std::ferror(input_stream) is set.
std::size_t read_input(char* into, std::size_t most);
