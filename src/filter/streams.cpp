#include "filter/streams.h"

#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

std::FILE* input_stream = nullptr;
std::FILE* output_stream = nullptr;
bool strip_garbage = true;
std::FILE* input_file = nullptr;

namespace {

// Large stream buffers keep the number of system calls low; the scanner still
// asks for at most 8192 bytes a read.
constexpr std::size_t stream_buffer_size = 1 << 20;

[[noreturn]] void exit_on_output_failure() {
    std::fputs("cannot write the output\n", stderr);
    std::exit(7);
}

void give_large_buffer(std::FILE* stream) {
    // A failure only leaves the stream with its default buffer.
    std::setvbuf(stream, nullptr, _IOFBF, stream_buffer_size);
}

} // namespace

void (*on_output_failure)() = exit_on_output_failure;

std::FILE* open_input_file(const char* path) {
    std::FILE* stream = std::fopen(path, "r");
    if (stream != nullptr) {
        give_large_buffer(stream);
    }
    return stream;
}

std::FILE* open_output_file(const char* path) {
    std::FILE* stream = std::fopen(path, "w");
    if (stream != nullptr) {
        give_large_buffer(stream);
    }
    return stream;
}

void buffer_standard_streams() {
    give_large_buffer(stdin);
    give_large_buffer(stdout);
}

#ifdef _WIN32
// Windows has no inode numbers (stat gives every file st_ino 0): a file is
// known by its volume serial number and its file index on that volume.
bool names_open_file(std::FILE* stream, const char* path) {
    const HANDLE opened = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // Opened for no access, so that it works on a file that others hold open.
    const HANDLE named =
        CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION opened_info{};
    BY_HANDLE_FILE_INFORMATION named_info{};
    // Disk files only (an invalid handle has no type): devices such as NUL or
    // CON are never the input file.
    const bool same = GetFileType(opened) == FILE_TYPE_DISK &&
                      GetFileType(named) == FILE_TYPE_DISK &&
                      GetFileInformationByHandle(opened, &opened_info) &&
                      GetFileInformationByHandle(named, &named_info) &&
                      (named_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                      opened_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
                      opened_info.nFileIndexHigh == named_info.nFileIndexHigh &&
                      opened_info.nFileIndexLow == named_info.nFileIndexLow;
    CloseHandle(named);
    return same;
}
#else
bool names_open_file(std::FILE* stream, const char* path) {
    struct stat opened {};
    struct stat named {};
    if (fstat(fileno(stream), &opened) != 0 || stat(path, &named) != 0) {
        return false;
    }
    return S_ISREG(named.st_mode) && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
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

void write_output(const char* bytes, std::size_t length) {
    if (std::fwrite(bytes, 1, length, output_stream) != length) {
        on_output_failure();
    }
}

bool finish_output() {
    bool written = std::fflush(output_stream) == 0 && !std::ferror(output_stream);
    if (output_stream != stdout) {
        written = std::fclose(output_stream) == 0 && written;
        output_stream = nullptr;
    }
    return written;
}
