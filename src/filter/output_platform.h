// The platform's part of writing the output, behind the output buffer
// (output.h): output_posix.cpp or output_win32.cpp, whichever the build
// chooses.
#pragma once

#include <cstddef>
#include <cstdio>

// Prepares `stream` before it is made unbuffered: a file-size limit is to
// fail the write (EFBIG) instead of ending the process by SIGXFSZ, so that it
// is reported as any other write failure.
void prepare_output_stream(std::FILE* stream);

// `stream` is unbuffered now: where the platform can, the bytes go to its
// descriptor directly from here on.
void output_stream_unbuffered(std::FILE* stream);

// Hands [from, from + length) to `stream`; false when it refuses them.
bool write_output_stream(std::FILE* stream, const char* from, std::size_t length);

// `stream` is closed: its descriptor is no longer written.
void output_stream_closed();
