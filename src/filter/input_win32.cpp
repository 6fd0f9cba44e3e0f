// Reading the input on Windows: descriptors read with _read() in text mode,
// and what the C runtime's text mode leaves undone done here.
#include "filter/input_platform.h"

#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

namespace {

// The stream whose input a 0x1A byte has ended; nothing more is read from it.
std::FILE* ended_by_ctrl_z = nullptr;

} // namespace

int input_descriptor(std::FILE* stream) {
    return _fileno(stream);
}

// A text-mode read gives fewer bytes than the file holds: the reads find
// their size as they go.
bool input_may_wait(int descriptor, std::uint64_t& file_size) {
    file_size = 0;
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK;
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
std::size_t as_text(std::FILE* stream, char* bytes, std::size_t got) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < got; ++i) {
        if (bytes[i] == '\x1a') {
            ended_by_ctrl_z = stream;
            break;
        }
        if (bytes[i] != '\r') {
            bytes[kept++] = bytes[i];
        }
    }
    return kept;
}

bool input_ended_early(std::FILE* stream) {
    return ended_by_ctrl_z == stream;
}
