// Reading the input: the only place where bytes come from input_stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The stream that is read: stdin, or the opened input file. Start-up sets
// it (open_streams); the scanner takes stdin when it finds it unset.
extern std::FILE* input_stream;

// Reads at most `most` bytes of input_stream into `into`: the bytes as the
// platform's text stream delivers them (on Windows: without any CR, and
// nothing from the first 0x1A on). Returns what is there: a read from a pipe
// or a terminal does not wait for `most` bytes. Before a read that may wait
// (any input that is no regular file), the bytes waiting in the output
// buffer are written, so that the output never waits on the input.
// Returns 0 at the end of the input, or on a read error (input_failed()).
std::size_t read_input(char* into, std::size_t most);

// Whether the last read of input_stream failed.
bool input_failed();

// The size of input_stream where it is a regular file (its reads give no
// more than that from its start), 0 where it is none or its size is not
// known. Found out, as the rest that read_input knows of the stream, once.
std::uint64_t input_file_size();
