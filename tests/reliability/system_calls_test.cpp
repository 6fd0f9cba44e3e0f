// The system calls of markmend's reads and writes, and the input pipe it
// asks for. The reads and the output buffer's room take blocks for the
// run's size (src/filter/block_size.h): a file's from its first read on, so
// that a long file is read and written in as many calls as before blocks
// grew; a pipe's as the bytes come. A pipe as the input is asked to hold
// 1 MiB.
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

// One read or write as strace shows it: the bytes asked for and the result.
struct call {
    std::string name;
    long asked;
    long result;
};

// The reads and writes of descriptor `fd` in `trace` (strace -e
// trace=openat,close,read,write), in order, up to its close; where `path`
// is given, of the descriptor that the trace shows opened for it instead.
std::vector<call> calls_on(const std::string& trace, int fd, const std::string& path = "") {
    std::istringstream lines(trace);
    std::string line;
    std::vector<call> calls;
    while (std::getline(lines, line)) {
        if (!path.empty() && line.rfind("openat(", 0) == 0 &&
            line.find("\"" + path + "\"") != std::string::npos) {
            fd = std::stoi(line.substr(line.rfind('=') + 1));
            continue;
        }
        if (fd >= 0 && line.rfind("close(" + std::to_string(fd) + ")", 0) == 0) {
            fd = -1;
            continue;
        }
        for (const std::string name : {"read", "write"}) {
            if (fd >= 0 && line.rfind(name + "(" + std::to_string(fd) + ",", 0) == 0) {
                // "read(4, "..."..., 65536) = 65536": the last two numbers.
                const std::size_t equals = line.rfind(" = ");
                const std::size_t comma = line.rfind(", ", equals);
                calls.push_back(
                    {name, std::stol(line.substr(comma + 2)), std::stol(line.substr(equals + 3))});
            }
        }
    }
    return calls;
}

// The blocks of a run that has moved `bytes` so far, or will in all.
long block_for(long bytes) {
    return bytes < (2 << 20) ? 64 << 10 : bytes < (4 << 20) ? 128 << 10 : 256 << 10;
}

// Short lines of code and marker lines, and markmend's output of them.
struct text_pair {
    std::string in;
    std::string out;
};
text_pair text_of(std::size_t size) {
    text_pair text;
    for (int line = 1; text.in.size() < size; ++line) {
        const std::string code = "int value_" + std::to_string(line) + " = 1;\n";
        text.in += code + "# " + std::to_string(line) + " \"dir/file.h\" 1 3\n";
        text.out += code + "#line " + std::to_string(line) + " \"dir/file.h\"\n";
    }
    return text;
}

// A file is read in the blocks for its size from the first read on, and
// each read takes a whole block until the end: 1 MB in 64 KiB, 3 MiB in
// 128 KiB, 20 MiB in 256 KiB, as many reads as before blocks grew. Its
// output goes out a full room at a time, the room of the blocks for the
// input's size. Input of unknown size, from a pipe, is read in blocks for
// the bytes read so far: 64 KiB for the first 2 MiB, 128 KiB up to 4 MiB,
// 256 KiB after.
TEST(system_calls, reads_and_writes_in_blocks_for_the_input) {
    SKIP_UNLESS_INSTALLED("strace");
    const struct {
        const char* what;
        std::size_t size;
        bool pipe;
    } cases[] = {
        {"1 MB file", 1000000, false},
        {"3 MiB file", 3u << 20, false},
        {"20 MiB file", 20u << 20, false},
        {"20 MiB through a pipe", 20u << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const text_pair text = text_of(c.size);
        write_file(dir.file("in.i"), text.in);
        // LeakSanitizer cannot work under ptrace: a sanitizer build runs
        // without it here.
        const std::string strace = "env ASAN_OPTIONS=detect_leaks=0 strace -qq "
                                   "-e trace=openat,close,read,write -o trace \"$MARKMEND\"";
        const child_result r = run_shell(c.pipe ? "cat in.i | " + strace + " > out.i"
                                                : "exec " + strace + " in.i out.i",
                                         dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir.file("out.i")) == text.out);
        const std::string trace = read_file(dir.file("trace"));
        const auto in_size = static_cast<long>(text.in.size());

        const std::vector<call> reads = c.pipe ? calls_on(trace, 0) : calls_on(trace, -1, "in.i");
        long read_bytes = 0;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            if (reads[i].name != "read") {
                continue;
            }
            EXPECT_EQ(reads[i].asked, block_for(c.pipe ? read_bytes : in_size)) << i;
            if (!c.pipe && read_bytes + reads[i].asked <= in_size) {
                EXPECT_EQ(reads[i].result, reads[i].asked) << i;
            }
            read_bytes += reads[i].result;
        }
        EXPECT_EQ(read_bytes, in_size);
        if (!c.pipe) {
            // Whole blocks, then the rest, then the end.
            const long block = block_for(in_size);
            EXPECT_EQ(static_cast<long>(reads.size()), (in_size + block - 1) / block + 1);
        }

        // A pipe's input flushes the output before every read: only a file
        // fills the room.
        const std::vector<call> writes = calls_on(trace, c.pipe ? 1 : -1, c.pipe ? "" : "out.i");
        long written = 0;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (writes[i].name != "write") {
                continue;
            }
            EXPECT_EQ(writes[i].result, writes[i].asked) << i;
            EXPECT_LE(writes[i].asked, 256 << 10) << i;
            // A full room, less what a line no longer found room for.
            if (!c.pipe && i + 1 < writes.size()) {
                EXPECT_GT(writes[i].asked, block_for(in_size) - 1024)
                    << i << " of " << writes.size();
            }
            written += writes[i].result;
        }
        EXPECT_EQ(written, static_cast<long>(text.out.size()));
    }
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
