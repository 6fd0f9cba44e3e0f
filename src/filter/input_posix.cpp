// Reading the input on POSIX systems: descriptors read with read(), the bytes
// as they are.
#include "filter/input_platform.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

int input_descriptor(std::FILE* stream) {
    return fileno(stream);
}

namespace {

#ifdef F_SETPIPE_SZ
// The most an unprivileged process may ask a pipe to hold: the system's
// limit; 0 where it cannot be read.
int pipe_max_size() {
    const int file = open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    char digits[16];
    const ssize_t got = read(file, digits, sizeof digits);
    close(file);
    int limit = 0;
    for (ssize_t i = 0; i < got && digits[i] >= '0' && digits[i] <= '9' && limit < (1 << 27); ++i) {
        limit = limit * 10 + (digits[i] - '0');
    }
    return limit;
}
#endif

// A pipe that holds more lets its writer run ahead while markmend scans,
// with fewer switches between the two: it is asked to hold 1 MiB, what
// Linux lets every process ask for by default, or where the system's limit
// is lower, that limit. A pipe that holds as much already is left alone.
// Only a hint: nothing depends on its outcome.
void enlarge_pipe(int descriptor) {
#ifdef F_SETPIPE_SZ
    constexpr int wanted = 1 << 20;
    const int size = fcntl(descriptor, F_GETPIPE_SZ);
    if (size < 0 || size >= wanted || fcntl(descriptor, F_SETPIPE_SZ, wanted) >= 0) {
        return;
    }
    const int limit = pipe_max_size();
    if (limit > size) {
        fcntl(descriptor, F_SETPIPE_SZ, std::min(limit, wanted));
    }
#else
    (void)descriptor;
#endif
}

} // namespace

bool input_may_wait(int descriptor, std::uint64_t& file_size) {
    file_size = 0;
    struct stat info {};
    if (fstat(descriptor, &info) != 0) {
        return true;
    }
    if (S_ISFIFO(info.st_mode)) {
        enlarge_pipe(descriptor);
    }
    if (!S_ISREG(info.st_mode)) {
        return true;
    }
    file_size = static_cast<std::uint64_t>(info.st_size);
    return false;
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
