#include "filter/streams.h"

#include "filter/input.h"
#include "filter/marker_line.h"
#include "filter/output.h"

#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <cstring>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The opened input file, null when reading stdin; close_streams closes it.
std::FILE* input_file = nullptr;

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
    unbuffer_output();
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
// known by its volume serial number and its file ID on that volume. They are
// asked for as FILE_ID_INFO, which Wine also gives for the handles that it
// makes from a Unix shell's redirection, where GetFileInformationByHandle
// fails; such handles have volume 0, so there the size and the time of the
// last write must agree as well. Disk files only (an invalid handle has no
// type): devices such as NUL or CON are never the input file.
struct disk_file {
    FILE_ID_INFO id;
    long long size;
    long long last_write;
};

bool disk_file_of(HANDLE handle, disk_file* file) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(handle, FileIdInfo, &file->id, sizeof file->id) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        standard.Directory) {
        return false;
    }
    file->size = standard.EndOfFile.QuadPart;
    file->last_write = basic.LastWriteTime.QuadPart;
    return true;
}

bool same_file(const disk_file& a, const disk_file& b) {
    return a.id.VolumeSerialNumber == b.id.VolumeSerialNumber &&
           std::memcmp(&a.id.FileId, &b.id.FileId, sizeof a.id.FileId) == 0 &&
           (a.id.VolumeSerialNumber != 0 || (a.size == b.size && a.last_write == b.last_write));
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
    disk_file opened{};
    disk_file named_file{};
    const bool same = disk_file_of(handle_of(stream), &opened) &&
                      disk_file_of(named, &named_file) && same_file(opened, named_file);
    CloseHandle(named);
    return same;
}

bool output_feeds_input() {
    disk_file input_info{};
    disk_file output_info{};
    LARGE_INTEGER position{};
    const HANDLE input = handle_of(stdin);
    return disk_file_of(input, &input_info) && disk_file_of(handle_of(stdout), &output_info) &&
           same_file(input_info, output_info) &&
           SetFilePointerEx(input, LARGE_INTEGER{}, &position, FILE_CURRENT) &&
           position.QuadPart < input_info.size;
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
