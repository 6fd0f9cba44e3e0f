// The streams' set-up on POSIX systems: the standard descriptors, and files
// known by device and inode.
#include "filter/streams.h"

#include "filter/output.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where /dev/null cannot be opened (a root that holds no /dev, such as a
// container's or a chroot's with nothing but markmend in it), the end of a
// pipe that fails the same use takes its place: the writing end for
// standard input, whose reads then fail, the reading end for the others,
// whose writes then fail. The other end is closed. The lowest free number is
// `fd` itself, and it is the reading end's; for standard input the writing
// end takes it over. pipe2 and fcntl rather than pipe and dup2: Qt calls
// them already, and every function more that the program takes from the C
// library costs the dynamic loader a look-up at each start.
void hold_with_a_pipe_end(int fd) {
    int ends[2];
    if (pipe2(ends, 0) != 0) {
        return;
    }
    if (fd == STDIN_FILENO) {
        close(ends[0]);
        fcntl(ends[1], F_DUPFD, fd);
    }
    close(ends[1]);
}

} // namespace

// A closed standard descriptor is taken by the next file that anyone in the
// process opens: Qt's event descriptor, which accepts a write of exactly
// eight bytes and blocks a read, so that such an output would be lost
// without a report and such an input would wait for ever; or an input or
// output file, which would then receive what is meant for standard error.
// /dev/null opened in the other direction fails every use as the closed
// descriptor did, the way gnulib's stdopen does it.
void open_closed_standard_descriptors() {
    const int failing_mode[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            standard_output_was_closed = standard_output_was_closed || fd == STDOUT_FILENO;
            // The lowest free number is fd itself: the lower ones are open.
            if (open("/dev/null", failing_mode[fd]) < 0) {
                hold_with_a_pipe_end(fd);
            }
        }
    }
}

bool is_directory(std::FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}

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
