// Bytes to standard error, whole. A standard error that whoever started the
// process left in non-blocking mode (a pipe or terminal that it shares with
// standard output, as some CI runners and Node-based tools leave them)
// answers EAGAIN while it is full: that is waited on, as a blocking write
// would wait, instead of losing the message.
#pragma once

#include <cstddef>

// Writes the `length` bytes at `bytes` to standard error, unbuffered, as
// they are: retried after a signal and after a part, each wait for room
// lasting at most `wait_ms` milliseconds (-1: without end). Any other
// failure ends it, unreported. Async-signal-safe on POSIX systems (write and
// poll); on Windows through the C runtime's stderr.
void write_error_whole(const char* bytes, std::size_t length, int wait_ms);

// How long a crash waits for a reader that takes no bytes, each time: the
// process must end, and a stopped reader must not keep it.
constexpr int crash_wait_ms = 5000;
