// The platform's part of reading the input, behind read_input (input.h):
// input_posix.cpp or input_win32.cpp, whichever the build chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The descriptor under `stream`, or -1 for a stream without one (which is
// read with fread).
int input_descriptor(std::FILE* stream);

// Whether a read of `descriptor` may wait for bytes to come: any input that
// is no regular file (a pipe, a terminal, a socket). `file_size` is set to a
// regular file's size where the platform's reads give its bytes as they are,
// to 0 otherwise. A pipe is also asked to hold more, where the platform lets
// it (Linux: 1 MiB).
bool input_may_wait(int descriptor, std::uint64_t& file_size);

// One read of at most `most` bytes of `descriptor` into `into`: what is
// there, without waiting for `most` bytes. The number of bytes read, 0 at the
// end of the input, negative on a read error.
long read_descriptor(int descriptor, char* into, std::size_t most);

// Turns the `got` bytes just read from `stream` into what the platform's
// text stream delivers, in place, and returns how many are left. Once it
// has met the end of a text (0x1A on Windows), input_ended_early(stream)
// holds.
std::size_t as_text(std::FILE* stream, char* bytes, std::size_t got);

// Whether the text of `stream` has ended before its bytes did: nothing more
// is read from it.
bool input_ended_early(std::FILE* stream);
