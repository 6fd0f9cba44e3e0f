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

// One write of at most `length` bytes from `from` to `stream`: the number
// it took; 0 where it took none but may be asked again (interrupted by a
// signal, or a non-blocking descriptor that had no room and has some now);
// -1 where the stream refused them.
long write_output_some(std::FILE* stream, const char* from, std::size_t length);

// After a crash, in signal context: writes [from, end) to `stream` with
// plain write calls, as far as it takes them. Where the output is no
// regular file, each write waits for room first, `wait_ms` milliseconds at
// most, so that a reader that has stopped cannot hold the process.
void write_output_after_crash_to(std::FILE* stream, const char* from, const char* end, int wait_ms);

// `stream` is closed: its descriptor is no longer written.
void output_stream_closed();
