#include "filter/streams.h"

#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::FILE* input_stream = nullptr;
std::FILE* output_stream = nullptr;
bool strip_garbage = true;
std::FILE* input_file = nullptr;

namespace {

// Reading 256 KiB at a time keeps the number of system calls low, while the
// scanner still asks for at most 8192 bytes a read. The two buffers and the
// scanner's storage stay well within 1 MiB, so memory does not grow with the
// input; untouched parts of them cost no memory on a short input.
constexpr std::size_t input_buffer_size = 256 * 1024;
constexpr std::size_t output_buffer_size = 256 * 1024;
char input_buffer[input_buffer_size];
char output_buffer[output_buffer_size];

// Whether descriptor 1 was closed when the process started.
bool standard_output_was_closed = false;

// No room until the first write, which arranges the flush at exit.
bool flush_at_exit_arranged = false;

[[noreturn]] void exit_on_output_failure() {
    std::fputs("cannot write the output\n", stderr);
    std::exit(7);
}

#ifndef _WIN32
// The file descriptor of output_stream once open_streams has made it
// unbuffered, else -1.
int output_descriptor = -1;
#endif

// Hands [from, from + length) to output_stream; false when it refuses them.
// Where the stream is unbuffered and has a descriptor, the bytes go to it with
// write(), which saves the stream's bookkeeping on every long run; nothing
// else writes to the stream, so the order holds. Windows text streams turn
// line feeds into CR LF on the way: there the stream gets them.
bool hand_over(const char* from, std::size_t length) {
#ifndef _WIN32
    if (output_descriptor >= 0) {
        while (length > 0) {
            const ssize_t put = write(output_descriptor, from, length);
            if (put < 0 && errno == EINTR) {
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
#endif
    return length == 0 || std::fwrite(from, 1, length, output_stream) == length;
}

// At exit the status is already chosen: a failure here is not reported, and
// reporting it would call exit a second time.
void flush_at_exit() {
    if (output_stream != nullptr) {
        hand_over(output_buffer, static_cast<std::size_t>(output_next - output_buffer));
    }
    output_next = output_buffer;
}

#ifdef _WIN32
// Windows opens no directory as a file: fopen fails, and the input is one
// that cannot be opened.
bool is_directory(std::FILE*) {
    return false;
}
#else
bool is_directory(std::FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}
#endif

} // namespace

char* output_next = output_buffer;
char* output_end = output_buffer;

void (*on_output_failure)() = exit_on_output_failure;

#ifdef _WIN32
// The C runtime keeps a standard stream that the process did not receive as
// one that fails on use (its descriptor, as _fileno tells, is -2), so no file
// takes its place: there is nothing to reopen.
void open_closed_standard_descriptors() {
    standard_output_was_closed = _fileno(stdout) < 0;
}
#else
// A closed standard descriptor is taken by the next file that anyone in the
// process opens: Qt's event descriptor, which accepts a write of exactly
// eight bytes, so that such an output would be lost without a report; or an
// input or output file, which would then receive what is meant for standard
// error. /dev/null opened in the other direction fails every use as the
// closed descriptor did, the way gnulib's stdopen does it.
void open_closed_standard_descriptors() {
    const int failing_mode[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            standard_output_was_closed = standard_output_was_closed || fd == STDOUT_FILENO;
            // The lowest free number is fd itself: the lower ones are open.
            open("/dev/null", failing_mode[fd]);
        }
    }
}
#endif

stream_failure open_streams(const char* input_path, const char* output_path) {
    if (input_path == nullptr) {
        input_stream = stdin;
        output_stream = stdout;
        // Appended to while it is read, the file would grow without end.
        if (output_feeds_input()) {
            return stream_failure::output_is_input;
        }
    } else {
        input_file = std::fopen(input_path, "r");
        if (input_file == nullptr) {
            return stream_failure::cannot_open_input;
        }
        input_stream = input_file;
        // A directory opens but cannot be read: nothing is to be lost for it.
        if (is_directory(input_file)) {
            return stream_failure::input_is_directory;
        }
        // Opening the output would empty the input before it is read.
        if (names_open_file(input_file, output_path)) {
            return stream_failure::output_is_input;
        }
        output_stream = std::fopen(output_path, "w");
        if (output_stream == nullptr) {
            return stream_failure::cannot_create_output;
        }
    }
    // A failure only leaves the input with its default buffer.
    std::setvbuf(input_stream, input_buffer, _IOFBF, input_buffer_size);
    // The output is collected in output_buffer or written in long runs: a
    // stream buffer would only copy the bytes once more.
    if (std::setvbuf(output_stream, nullptr, _IONBF, 0) == 0) {
#ifndef _WIN32
        output_descriptor = fileno(output_stream);
#endif
    }
    strip_garbage = std::getenv("ZEB_MARKMEND_KEEP_GARBAGE") == nullptr;
    return stream_failure::none;
}

bool close_streams() {
    if (input_file != nullptr) {
        std::fclose(input_file);
        input_file = nullptr;
    }
    return finish_output();
}

#ifdef _WIN32
namespace {

// Windows has no inode numbers (stat gives every file st_ino 0): a file is
// known by its volume serial number and its file index on that volume.
// Disk files only (an invalid handle has no type): devices such as NUL or
// CON are never the input file.
bool disk_file_information(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info) &&
           (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

bool names_open_file(std::FILE* stream, const char* path) {
    // Opened for no access, so that it works on a file that others hold open.
    const HANDLE named =
        CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION opened_info{};
    BY_HANDLE_FILE_INFORMATION named_info{};
    const bool same = disk_file_information(handle_of(stream), &opened_info) &&
                      disk_file_information(named, &named_info) &&
                      same_file(opened_info, named_info);
    CloseHandle(named);
    return same;
}

bool output_feeds_input() {
    BY_HANDLE_FILE_INFORMATION input_info{};
    BY_HANDLE_FILE_INFORMATION output_info{};
    LARGE_INTEGER position{};
    const HANDLE input = handle_of(stdin);
    if (!disk_file_information(input, &input_info) ||
        !disk_file_information(handle_of(stdout), &output_info) ||
        !same_file(input_info, output_info) ||
        !SetFilePointerEx(input, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        return false;
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(input_info.nFileSizeHigh) << 32) | input_info.nFileSizeLow;
    return static_cast<unsigned long long>(position.QuadPart) < size;
}
#else
namespace {

bool same_regular_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool names_open_file(std::FILE* stream, const char* path) {
    struct stat opened {};
    struct stat named {};
    return fstat(fileno(stream), &opened) == 0 && stat(path, &named) == 0 &&
           same_regular_file(opened, named);
}

bool output_feeds_input() {
    struct stat input {};
    struct stat output {};
    if (fstat(STDIN_FILENO, &input) != 0 || fstat(STDOUT_FILENO, &output) != 0 ||
        !same_regular_file(input, output)) {
        return false;
    }
    // Nothing has been read yet: the descriptor's offset is the stream's.
    const off_t position = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return position >= 0 && position < input.st_size;
}
#endif

#ifdef _WIN32
namespace {

// The stream whose input a 0x1A byte has ended; nothing more is read from it.
std::FILE* ended_by_ctrl_z = nullptr;

} // namespace

// A Windows text stream must drop every CR and end the input at the first
// 0x1A. The C runtime's text mode turns CR LF into LF but keeps a lone CR,
// and from a console it passes 0x1A on, so the rest is done here.
std::size_t read_input(char* into, std::size_t most) {
    if (input_stream == ended_by_ctrl_z) {
        return 0;
    }
    for (;;) {
        const std::size_t got = std::fread(into, 1, most, input_stream);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < got; ++i) {
            if (into[i] == '\x1a') {
                ended_by_ctrl_z = input_stream;
                return kept;
            }
            if (into[i] != '\r') {
                into[kept++] = into[i];
            }
        }
        // A block of nothing but CRs is not the end of the input.
        if (kept > 0 || got == 0) {
            return kept;
        }
    }
}
#else
// Unix text streams deliver the bytes unchanged.
std::size_t read_input(char* into, std::size_t most) {
    return std::fread(into, 1, most, input_stream);
}
#endif

void write_output_through(const char* bytes, std::size_t length) {
    if (!flush_at_exit_arranged) {
        flush_at_exit_arranged = true;
        std::atexit(flush_at_exit);
        output_end = output_buffer + output_buffer_size;
    }
    // A long run goes out directly when nothing waits, which saves the copy
    // without a write more. Behind waiting bytes it joins them while there
    // is room: a write of its own, and one for the waiting bytes, would cost
    // more than the copy, a file most of all.
    if (output_next != output_buffer) {
        if (length <= static_cast<std::size_t>(output_end - output_next)) {
            std::memcpy(output_next, bytes, length);
            output_next += length;
            return;
        }
        flush_output();
    }
    if (length >= direct_output_size) {
        if (!hand_over(bytes, length)) {
            on_output_failure();
        }
        return;
    }
    std::memcpy(output_next, bytes, length);
    output_next += length;
}

void flush_output() {
    const std::size_t waiting = static_cast<std::size_t>(output_next - output_buffer);
    output_next = output_buffer;
    if (!hand_over(output_buffer, waiting)) {
        on_output_failure();
    }
}

bool finish_output() {
    flush_output();
    bool written = std::fflush(output_stream) == 0 && !std::ferror(output_stream);
    // Standard output is closed as well: some file systems report a failed
    // write only when the file is closed. A standard output that the process
    // did not receive has failed every write already, and has nothing to say.
    const bool close_checked = output_stream != stdout || !standard_output_was_closed;
    written = (std::fclose(output_stream) == 0 || !close_checked) && written;
    output_stream = nullptr;
#ifndef _WIN32
    output_descriptor = -1;
#endif
    return written;
}
