#include "filter/input.h"

#include "filter/byte_search.h"
#include "filter/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX // std::min below, not the macro
#endif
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

// The descriptor is read in blocks of up to 256 KiB, which keeps the number
// of system calls low on a file, while the scanner asks for at most 8192
// bytes a read. This buffer, the output buffer and the scanner's storage stay
// well within 1 MiB, so memory does not grow with the input; untouched parts
// of them cost no memory on a short input.
constexpr std::size_t input_buffer_size = 256 * 1024;
char input_buffer[input_buffer_size];

// What is known of input_stream, found out at its first read.
struct input_state {
    std::FILE* stream; // the stream the rest belongs to
    int descriptor;    // its descriptor; -1 for a stream without one (read with fread)
    bool may_wait;     // no regular file: a read may wait for bytes to come
    bool failed;       // the last read failed
    std::size_t next;  // the bytes of input_buffer not yet handed out,
    std::size_t end;   //   [next, end)
};
input_state input{nullptr, -1, false, false, 0, 0};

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
    input = {input_stream, descriptor_of(input_stream), false, false, 0, 0};
    if (input.descriptor >= 0) {
        input.may_wait = !is_regular_file(input.descriptor);
    }
}

// Reads the next block into input_buffer; false at the end of the input or
// on a failure. A block of nothing but CRs (Windows) is not the end.
bool fill_input_buffer() {
    for (;;) {
#ifdef _WIN32
        if (ended_by_ctrl_z == input.stream) {
            return false;
        }
#endif
        long got = 0;
        if (input.descriptor < 0) {
            got = static_cast<long>(std::fread(input_buffer, 1, input_buffer_size, input.stream));
            input.failed = got == 0 && std::ferror(input.stream);
        } else {
            // Whatever the scanner has decided goes out before it waits.
            if (input.may_wait) {
                flush_output();
            }
            got = read_descriptor(input.descriptor, input_buffer, input_buffer_size);
            input.failed = got < 0;
        }
        if (got <= 0) {
            return false;
        }
        input.next = 0;
        input.end = as_text(input_buffer, static_cast<std::size_t>(got));
        if (input.end > 0) {
            return true;
        }
    }
}

} // namespace

std::size_t read_input(char* into, std::size_t most) {
    if (input.stream != input_stream) {
        prepare_input();
    }
    if (input.next == input.end && !fill_input_buffer()) {
        // At the end the stream is looked at anew by the next read: a further
        // scan of it reads on, as a stream whose end was reached would.
        input.stream = input.failed ? input.stream : nullptr;
        return 0;
    }
    const std::size_t n = std::min(most, input.end - input.next);
#if SCAN_WITH_AVX2
    if (search_level == 2 && n >= 128) {
        copy_bytes_avx2(into, input_buffer + input.next, n);
    } else
#endif
    {
        std::memcpy(into, input_buffer + input.next, n);
    }
    input.next += n;
    return n;
}

bool input_failed() {
    return input.stream == input_stream && input.failed;
}
