// Writing the output on POSIX systems: the unbuffered stream's descriptor is
// written with write(), which saves the stream's bookkeeping on every block.
#include "filter/output_platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file descriptor of the output stream once it is unbuffered, else -1.
// Nothing else writes to the stream, so the order of the bytes holds.
int output_descriptor = -1;

// Waits until the descriptor takes bytes again, at most `milliseconds` (-1:
// without end); false when the wait failed or the time ran out.
bool wait_for_room(int descriptor, int milliseconds) {
    pollfd room{descriptor, POLLOUT, 0};
    const int ready = poll(&room, 1, milliseconds);
    return ready > 0 || (ready < 0 && errno == EINTR);
}

} // namespace

void prepare_output_stream(std::FILE*) {
    std::signal(SIGXFSZ, SIG_IGN);
}

void output_stream_unbuffered(std::FILE* stream) {
    output_descriptor = fileno(stream);
}

long write_output_some(std::FILE* stream, const char* from, std::size_t length) {
    if (output_descriptor < 0) {
        return std::fwrite(from, 1, length, stream) == length ? static_cast<long>(length) : -1;
    }
    const ssize_t put = write(output_descriptor, from, length);
    if (put > 0) {
        return static_cast<long>(put);
    }
    if (put < 0 && errno == EINTR) {
        return 0;
    }
    // A descriptor that whoever passed it on left in non-blocking mode (a
    // pipe or terminal shared with the parent): a full pipe is no write
    // error. Wait for room, as a blocking write would.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return wait_for_room(output_descriptor, -1) ? 0 : -1;
    }
    return -1;
}

void write_output_after_crash_to(std::FILE*, const char* from, const char* end, int wait_ms) {
    if (output_descriptor < 0) {
        return;
    }
    // A regular file takes every write at once. Anything else may be read by
    // a process that has stopped reading: each write then waits for room
    // first, and asks for no more than a pipe with room takes without
    // waiting.
    struct stat info {};
    const bool regular = fstat(output_descriptor, &info) == 0 && S_ISREG(info.st_mode);
    while (from < end) {
        if (!regular && !wait_for_room(output_descriptor, wait_ms)) {
            return;
        }
        const auto left = static_cast<std::size_t>(end - from);
        const ssize_t put =
            write(output_descriptor, from, regular ? left : std::min(left, std::size_t{PIPE_BUF}));
        if (put > 0) {
            from += put;
        } else if (put == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return;
        }
    }
}

void output_stream_closed() {
    output_descriptor = -1;
}
