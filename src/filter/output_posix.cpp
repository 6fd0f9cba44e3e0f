// Writing the output on POSIX systems: the unbuffered stream's descriptor is
// written with write(), which saves the stream's bookkeeping on every block.
#include "filter/output_platform.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {

// The file descriptor of the output stream once it is unbuffered, else -1.
// Nothing else writes to the stream, so the order of the bytes holds.
int output_descriptor = -1;

} // namespace

void prepare_output_stream(std::FILE*) {
    std::signal(SIGXFSZ, SIG_IGN);
}

void output_stream_unbuffered(std::FILE* stream) {
    output_descriptor = fileno(stream);
}

bool write_output_stream(std::FILE* stream, const char* from, std::size_t length) {
    if (output_descriptor < 0) {
        return length == 0 || std::fwrite(from, 1, length, stream) == length;
    }
    while (length > 0) {
        const ssize_t put = write(output_descriptor, from, length);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A descriptor that whoever passed it on left in non-blocking mode
        // (a pipe or terminal shared with the parent): a full pipe is no
        // write error. Wait for room, as a blocking write would.
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{output_descriptor, POLLOUT, 0};
            if (poll(&room, 1, -1) < 0 && errno != EINTR) {
                return false;
            }
            continue;
        }
        if (put <= 0) {
            return false;
        }
        from += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

void output_stream_closed() {
    output_descriptor = -1;
}
