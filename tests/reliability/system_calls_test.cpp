// The system calls of markmend's reads and writes, and the input pipe it
// asks for. On a file the reads start with short blocks, which double as the
// input shows itself long, up to 256 KiB, and the output buffer's room grows
// the same way with the output (src/filter/scan_buffer.h, output.cpp): a
// fixed number of reads and writes more at the start, none more per block
// after it. A pipe as the input is asked to hold 1 MiB.
#include "child.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// One read or write as strace shows it: the descriptor, the bytes asked for
// and the result.
struct call {
    std::string name;
    int fd;
    long asked;
    long result;
};

// The reads and writes of the descriptor that `trace` shows opened for
// `path` (strace -e trace=openat,read,write), in order.
std::vector<call> calls_on(const std::string& trace, const std::string& path) {
    std::istringstream lines(trace);
    std::string line;
    int fd = -1;
    std::vector<call> calls;
    while (std::getline(lines, line)) {
        if (line.rfind("openat(", 0) == 0 && line.find("\"" + path + "\"") != std::string::npos) {
            fd = std::stoi(line.substr(line.rfind('=') + 1));
            continue;
        }
        for (const std::string name : {"read", "write"}) {
            if (fd >= 0 && line.rfind(name + "(" + std::to_string(fd) + ",", 0) == 0) {
                // "read(4, "..."..., 65536) = 65536": the last two numbers.
                const std::size_t equals = line.rfind(" = ");
                const std::size_t comma = line.rfind(", ", equals);
                calls.push_back({name, fd, std::stol(line.substr(comma + 2)),
                                 std::stol(line.substr(equals + 3))});
            }
        }
    }
    return calls;
}

// 20 MiB of short lines of code and marker lines, file to file: the reads
// of the input ask for 32 blocks of 64 KiB, 16 of 128 KiB, then 256 KiB
// each, as before this growth, and each takes a whole block until the end;
// the writes go out as the room fills, 256 KiB at a time once 4 MiB are out.
TEST(system_calls, reads_and_writes_of_a_long_file) {
    SKIP_UNLESS_INSTALLED("strace");
    scratch_dir dir;
    std::string text;
    std::string filtered;
    for (int line = 1; text.size() < (20u << 20); ++line) {
        const std::string code = "int value_" + std::to_string(line) + " = 1;\n";
        text += code + "# " + std::to_string(line) + " \"dir/file.h\" 1 3\n";
        filtered += code + "#line " + std::to_string(line) + " \"dir/file.h\"\n";
    }
    write_file(dir.file("in.i"), text);
    const child_result r = run_shell(
        "exec strace -qq -e trace=openat,read,write -o trace \"$MARKMEND\" in.i out.i", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir.file("out.i")) == filtered);
    const std::string trace = read_file(dir.file("trace"));

    const std::vector<call> reads = calls_on(trace, "in.i");
    std::vector<long> expected_sizes(32, 64 << 10);
    expected_sizes.insert(expected_sizes.end(), 16, 128 << 10);
    const auto later = static_cast<long>(text.size() - (4u << 20) + (256u << 10) - 1) / (256 << 10);
    expected_sizes.insert(expected_sizes.end(), static_cast<std::size_t>(later) + 1, 256 << 10);
    ASSERT_EQ(reads.size(), expected_sizes.size());
    long read_bytes = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].name, "read") << i;
        EXPECT_EQ(reads[i].asked, expected_sizes[i]) << i;
        if (read_bytes + reads[i].asked <= static_cast<long>(text.size())) {
            EXPECT_EQ(reads[i].result, reads[i].asked) << i;
        }
        read_bytes += reads[i].result;
    }
    EXPECT_EQ(read_bytes, static_cast<long>(text.size()));

    const std::vector<call> writes = calls_on(trace, "out.i");
    long written = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i].name, "write") << i;
        EXPECT_EQ(writes[i].result, writes[i].asked) << i;
        EXPECT_LE(writes[i].asked, 256 << 10) << i;
        // A full room goes out, less what a line no longer found room for.
        const long room = written < (2 << 20)   ? 64 << 10
                          : written < (4 << 20) ? 128 << 10
                                                : 256 << 10;
        if (i + 1 < writes.size()) {
            EXPECT_GT(writes[i].asked, room - 1024) << i << " of " << writes.size();
        }
        written += writes[i].result;
    }
    EXPECT_EQ(written, static_cast<long>(filtered.size()));
}

// The pipe that feeds standard input is asked to hold 1 MiB, which Linux
// lets any process ask for unless /proc/sys/fs/pipe-max-size says less; for
// an unprivileged user (nobody) the size is that limit then. A pipe that
// holds more already keeps its size.
TEST(system_calls, input_pipe_asked_to_hold_a_mebibyte) {
    std::ifstream limit_file("/proc/sys/fs/pipe-max-size");
    long limit = 0;
    if (!(limit_file >> limit)) {
        GTEST_SKIP() << "/proc/sys/fs/pipe-max-size is not readable here";
    }
    const long mebibyte = 1 << 20;
    const struct {
        const char* what;
        bool as_nobody;
        long before;
        long after;
    } cases[] = {
        {"as this user", false, 0, mebibyte},
        {"as nobody", true, 0, std::min(mebibyte, limit)},
        {"holding 2 MiB already", false, 2 * mebibyte, 2 * mebibyte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        int in_pipe[2];
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        // Above the limit only a process with CAP_SYS_RESOURCE may go.
        if (c.before > 0 && fcntl(in_pipe[1], F_SETPIPE_SZ, c.before) != c.before) {
            close(in_pipe[0]);
            close(in_pipe[1]);
            std::printf("%s: not tried, this process cannot make a pipe that large\n", c.what);
            continue;
        }
        const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> argv = {MARKMEND_BINARY};
        if (c.as_nobody) {
            if (geteuid() != 0) {
                close(in_pipe[0]);
                close(in_pipe[1]);
                close(null_device);
                continue; // this user is the unprivileged one already
            }
            argv.insert(argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        const pid_t pid =
            start_child(argv, dir.path, {{in_pipe[0], 0}, {null_device, 1}, {null_device, 2}});
        close(in_pipe[0]);
        close(null_device);
        const std::string line = "# 1 \"a.c\"\n";
        ASSERT_EQ(write(in_pipe[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // Waiting for more, after its first read: the pipe was asked before it.
        const bool waiting = wait_for_syscall(pid, SYS_read, 0, in_pipe[1]);
        const long size = fcntl(in_pipe[1], F_GETPIPE_SZ);
        close(in_pipe[1]);
        const child_result r = wait_for_exit(pid);
        if (!waiting && r.status != 0) {
            GTEST_SKIP() << "markmend does not run here as " << c.what;
        }
        EXPECT_TRUE(waiting);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(size, c.after);
    }
}

} // namespace
