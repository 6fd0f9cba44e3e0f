// The streams' set-up on Windows: the standard streams as the C runtime
// keeps them, and files known by volume and file ID.
#include "filter/streams.h"

#include "filter/file_names.h"
#include "filter/output.h"

#define WIN32_LEAN_AND_MEAN
#include <cstring>
#include <io.h>
#include <windows.h>

// The C runtime keeps a standard stream that the process did not receive as
// one that fails on use (its descriptor, as _fileno tells, is -2), so no file
// takes its place: there is nothing to reopen.
void open_closed_standard_descriptors() {
    standard_output_was_closed = _fileno(stdout) < 0;
}

// fopen fails on a directory: the input is then one that cannot be opened.
bool is_directory(std::FILE*) {
    return false;
}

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
    const HANDLE named = CreateFileW(wide_name(path).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
