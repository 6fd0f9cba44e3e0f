// Reading the input on POSIX systems: descriptors read with read(), the bytes
// as they are.
#include "filter/input_platform.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

int input_descriptor(std::FILE* stream) {
    return fileno(stream);
}

bool input_may_wait(int descriptor) {
    struct stat info {};
    return !(fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode));
}

long read_descriptor(int descriptor, char* into, std::size_t most) {
    for (;;) {
        const ssize_t got = read(descriptor, into, most);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        // A standard input left in non-blocking mode by whoever passed it on:
        // wait until there is something to read, as a blocking read would.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return -1;
        }
        pollfd ready{descriptor, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
            return -1;
        }
    }
}

// POSIX text streams deliver the bytes unchanged.
std::size_t as_text(std::FILE*, char*, std::size_t got) {
    return got;
}

bool input_ended_early(std::FILE*) {
    return false;
}
