#include "filter/input.h"

#include "filter/output.h"

#include <cerrno>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::FILE* input_stream = nullptr;

namespace {

// What is known of input_stream, found out at its first read.
struct input_state {
    std::FILE* stream; // the stream the rest belongs to
    int descriptor;    // its descriptor; -1 for a stream without one (read with fread)
    bool may_wait;     // no regular file: a read may wait for bytes to come
    bool failed;       // the last read failed
};
input_state input{nullptr, -1, false, false};

#ifdef _WIN32
// The stream whose input a 0x1A byte has ended; nothing more is read from it.
std::FILE* ended_by_ctrl_z = nullptr;

int descriptor_of(std::FILE* stream) {
    return _fileno(stream);
}

bool is_regular_file(int descriptor) {
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) == FILE_TYPE_DISK;
}

// _read on a descriptor in text mode turns CR LF into LF; std::fread over a
// large stream buffer is not used, since Wine's C runtime loses the end of the
// input at a 0x1A that a buffer fill stopped at.
long read_descriptor(int descriptor, char* into, std::size_t most) {
    return _read(descriptor, into, static_cast<unsigned>(most));
}

// A Windows text stream must drop every CR and end the input at the first
// 0x1A. The C runtime's text mode keeps a lone CR and, from a console or a
// pipe, passes 0x1A on, so the rest is done here, on each block read.
std::size_t as_text(char* bytes, std::size_t got) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < got; ++i) {
        if (bytes[i] == '\x1a') {
            ended_by_ctrl_z = input.stream;
            break;
        }
        if (bytes[i] != '\r') {
            bytes[kept++] = bytes[i];
        }
    }
    return kept;
}
#else
int descriptor_of(std::FILE* stream) {
    return fileno(stream);
}

bool is_regular_file(int descriptor) {
    struct stat info {};
    return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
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

// Unix text streams deliver the bytes unchanged.
std::size_t as_text(char*, std::size_t got) {
    return got;
}
#endif

void prepare_input() {
    input = {input_stream, descriptor_of(input_stream), false, false};
    if (input.descriptor >= 0) {
        input.may_wait = !is_regular_file(input.descriptor);
    }
}

} // namespace

std::size_t read_input(char* into, std::size_t most) {
    if (input.stream != input_stream) {
        prepare_input();
    }
    for (;;) {
#ifdef _WIN32
        if (ended_by_ctrl_z == input.stream) {
            return 0;
        }
#endif
        long got = 0;
        if (input.descriptor < 0) {
            got = static_cast<long>(std::fread(into, 1, most, input.stream));
            input.failed = got == 0 && std::ferror(input.stream);
        } else {
            // Whatever the scanner has decided goes out before it waits.
            if (input.may_wait) {
                flush_output();
            }
            got = read_descriptor(input.descriptor, into, most);
            input.failed = got < 0;
        }
        if (got <= 0) {
            // At the end the stream is looked at anew by the next read: a
            // further scan of it reads on, as a stream whose end was reached
            // would.
            input.stream = input.failed ? input.stream : nullptr;
            return 0;
        }
        // A block of nothing but CRs (Windows) is not the end.
        const std::size_t kept = as_text(into, static_cast<std::size_t>(got));
        if (kept > 0) {
            return kept;
        }
    }
}

bool input_failed() {
    return input.stream == input_stream && input.failed;
}
