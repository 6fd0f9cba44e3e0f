// markmend in a live pipeline: what it has decided reaches the output while
// its input is still open and waits for more, through a pipe and on a
// terminal, and a standard input in non-blocking mode is waited on rather
// than failed. Each run keeps its input open until the output has come, so
// that an output held back until the end of the input cannot pass; the
// deadline only keeps a broken run from hanging the test.
#include "child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads from `fd` until `want` bytes have come or 20 s have passed, and
// returns what came.
std::string read_bytes(int fd, std::size_t want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string got;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char block[4096];
        const ssize_t n = read(fd, block, sizeof block);
        if (n <= 0) {
            break;
        }
        got.append(block, static_cast<std::size_t>(n));
    }
    return got;
}

void write_all(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The input in steps and what each step must bring out before the next: a
// completed ordinary line, a marker line once its line feed has come, and
// nothing of a marker line before that.
struct step {
    std::string in;
    std::string out;
};
const step steps[] = {
    {"# 1 \"a.c\" 1\nint x;\n", "#line 1 \"a.c\"\nint x;\n"},
    {"# 2 \"b.c\"", ""}, // a marker line without its line feed waits
    {" 2\nint y", "#line 2 \"b.c\"\nint y"},
    {";\n", ";\n"},
};

// Runs markmend with its standard input on a pipe that this test feeds step
// by step, and its standard output on `output` (read at `reader`).
void run_in_steps(int output, int reader) {
    int in_pipe[2];
    ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    const pid_t pid = start_child({MARKMEND_BINARY}, ".", {{in_pipe[0], 0}, {output, 1}});
    close(in_pipe[0]);
    close(output);
    std::string expected_so_far;
    std::string got_so_far;
    for (const step& s : steps) {
        write_all(in_pipe[1], s.in);
        expected_so_far += s.out;
        got_so_far += read_bytes(reader, s.out.size());
        EXPECT_EQ(got_so_far, expected_so_far) << "after " << s.in;
    }
    close(in_pipe[1]);
    const child_result r = wait_for_exit(pid);
    EXPECT_EQ(r.status, 0);
    // Nothing was left to come at the end.
    got_so_far += read_bytes(reader, 1);
    EXPECT_EQ(got_so_far, expected_so_far);
    close(reader);
}

} // namespace

TEST(live_output, through_a_pipe_while_the_input_stays_open) {
    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    run_in_steps(out_pipe[1], out_pipe[0]);
}

TEST(live_output, on_a_terminal_while_the_input_stays_open) {
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw); // the bytes as written, no CR added
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    run_in_steps(slave, master);
}

// A standard input that whoever started markmend left in non-blocking mode:
// an empty pipe answers a read with EAGAIN, which is no end and no error.
TEST(live_output, non_blocking_standard_input_is_waited_on) {
    int in_pipe[2];
    int out_pipe[2];
    ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(in_pipe[0], F_SETFL, O_NONBLOCK), 0);
    const pid_t pid = start_child({MARKMEND_BINARY}, ".", {{in_pipe[0], 0}, {out_pipe[1], 1}});
    close(in_pipe[0]);
    close(out_pipe[1]);
    write_all(in_pipe[1], "# 1 \"a.c\" 1\nint x;\n");
    // Once this is out, markmend has emptied the pipe and reads again.
    EXPECT_EQ(read_bytes(out_pipe[0], 21), "#line 1 \"a.c\"\nint x;\n");
    write_all(in_pipe[1], "# 2 \"b.c\" 2\n");
    close(in_pipe[1]);
    const child_result r = wait_for_exit(pid);
    EXPECT_EQ(read_bytes(out_pipe[0], 15), "#line 2 \"b.c\"\n");
    close(out_pipe[0]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
}

namespace {

// 303,030 bytes of code and marker lines, and markmend's output of them:
// several times what a pipe holds.
struct long_text {
    std::string in;
    std::string out;
};
long_text some_long_text() {
    long_text text;
    for (int line = 1; text.in.size() < 303030; ++line) {
        const std::string code =
            "int value_" + std::to_string(line) + " = " + std::to_string(line * 7) + ";\n";
        const std::string marker = "# " + std::to_string(line) + " \"dir/file.h\" 1 3\n";
        const std::string directive = "#line " + std::to_string(line) + " \"dir/file.h\"\n";
        text.in += code;
        text.out += code;
        if (line % 40 == 0) {
            text.in += marker;
            text.out += directive;
        }
    }
    return text;
}

// Waits until the child has ended, or sleeps waiting for room on its output
// (poll), as /proc shows it; 20 s at most.
void wait_until_ended_or_waiting_for_room(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string proc = "/proc/" + std::to_string(pid);
    while (std::chrono::steady_clock::now() < deadline && !has_ended(pid)) {
        std::ifstream call(proc + "/syscall");
        long number = -1;
        if (call >> number && (number == SYS_poll || number == SYS_ppoll)) {
            return;
        }
        usleep(1000);
    }
}

// Reads `fd` until its end or 20 s without a byte.
std::string read_until_end(int fd) {
    std::string got;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0) {
            return got;
        }
        char block[65536];
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return got;
        }
        got.append(block, static_cast<std::size_t>(n));
    }
}

// Reads the output at `reader` and the messages at `errors` to their ends,
// waits for the child and checks that it gave `expected` and succeeded.
void expect_whole_output(pid_t pid, int reader, int errors, const std::string& expected) {
    const std::string out = read_until_end(reader);
    const std::string err = read_to_end(errors);
    const child_result r = wait_for_exit(pid);
    close(reader);
    EXPECT_EQ(err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
}

} // namespace

// A standard output that whoever started markmend left in non-blocking mode
// (some CI runners and Node-based tools leave O_NONBLOCK on a pipe or a
// terminal they share): when it is full, a write answers EAGAIN, which is no
// write failure. markmend waits for room, and a reader that comes late gets
// every byte. The input is a file; the reader waits until markmend has
// filled the output and waits (or has ended, as it did when it took EAGAIN
// for a failure: status 7 after 65,536 bytes).
TEST(live_output, non_blocking_standard_output_is_waited_on) {
    const long_text text = some_long_text();
    scratch_dir dir;
    write_file(dir.file("in.i"), text.in);
    const struct {
        const char* what;
        bool terminal;
    } outputs[] = {{"pipe", false}, {"terminal", true}};
    for (const auto& [level, level_env] : markmend_at_every_level()) {
        for (const auto& output : outputs) {
            SCOPED_TRACE(std::string(output.what) + ", " + level);
            int reader = -1;
            int writer = -1;
            if (output.terminal) {
                termios raw{};
                cfmakeraw(&raw);
                ASSERT_EQ(openpty(&reader, &writer, nullptr, &raw, nullptr), 0);
                fcntl(reader, F_SETFD, FD_CLOEXEC);
                fcntl(writer, F_SETFD, FD_CLOEXEC);
            } else {
                int out_pipe[2];
                ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
                reader = out_pipe[0];
                writer = out_pipe[1];
            }
            ASSERT_EQ(fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK), 0);
            int err_pipe[2];
            ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
            const int input = open(dir.file("in.i").c_str(), O_RDONLY | O_CLOEXEC);
            const pid_t pid = start_child({MARKMEND_BINARY}, dir.path,
                                          {{input, 0}, {writer, 1}, {err_pipe[1], 2}}, {level_env});
            close(input);
            close(err_pipe[1]);
            wait_until_ended_or_waiting_for_room(pid);
            // Without this end the reader sees the end once markmend ends.
            close(writer);
            expect_whole_output(pid, reader, err_pipe[0], text.out);
        }
    }
}

// The same for a FIFO given as the output file: markmend opens it itself,
// and its open file is shared with whoever else holds it, here this test,
// which takes a copy of markmend's descriptor (pidfd_getfd) and sets
// O_NONBLOCK on it while markmend waits for its input, another FIFO.
TEST(live_output, non_blocking_output_file_is_waited_on) {
    const long_text text = some_long_text();
    for (const auto& [level, level_env] : markmend_at_every_level()) {
        SCOPED_TRACE(level);
        scratch_dir dir;
        ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
        // Neither of markmend's opens waits for this end.
        const int feed = open(dir.file("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
        const int reader = open(dir.file("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_GE(reader, 0);
        // Room for the whole input, which is written at once below.
        ASSERT_GE(fcntl(feed, F_SETPIPE_SZ, 512 * 1024), 512 * 1024);
        int err_pipe[2];
        ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
        const pid_t pid = start_child({MARKMEND_BINARY, "in.fifo", "out.fifo"}, dir.path,
                                      {{err_pipe[1], 2}}, {level_env});
        close(err_pipe[1]);
        ASSERT_TRUE(wait_for_syscall(pid, SYS_read, -1, feed));
        // markmend's descriptor of out.fifo, and the open file behind it.
        int shared = -1;
        const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        struct stat fifo {};
        ASSERT_EQ(stat(dir.file("out.fifo").c_str(), &fifo), 0);
        for (int fd = 3; process >= 0 && shared < 0 && fd < 64; ++fd) {
            struct stat open_file {};
            const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
            if (stat(link.c_str(), &open_file) == 0 && open_file.st_dev == fifo.st_dev &&
                open_file.st_ino == fifo.st_ino) {
                shared = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
            }
        }
        if (shared < 0) {
            kill(pid, SIGKILL);
            wait_for_exit(pid);
            GTEST_SKIP() << "markmend's descriptor cannot be taken here (pidfd_getfd)";
        }
        ASSERT_EQ(fcntl(shared, F_SETFL, fcntl(shared, F_GETFL) | O_NONBLOCK), 0);
        close(shared);
        close(process);
        ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0); // this end's own open file
        ASSERT_EQ(write(feed, text.in.data(), text.in.size()),
                  static_cast<ssize_t>(text.in.size()));
        close(feed);
        wait_until_ended_or_waiting_for_room(pid);
        expect_whole_output(pid, reader, err_pipe[0], text.out);
    }
}

// Standard error on the same non-blocking pipe as standard output, full when
// the message comes (a CI runner's log whose reader lags): the message waits
// for room and reaches a reader that comes late, after what the pipe held,
// instead of being lost to EAGAIN. Every kind of message: a report of the
// catalogue's set-up, a fatal report, a scanner failure, a crash report.
TEST(live_output, messages_to_a_full_non_blocking_standard_error_are_waited_on) {
    const std::string fatal = "Morvik markmend - FATAL ERROR: ";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        bool crash;
        std::string err;
        int status;
    } cases[] = {
        {"no installation directory",
         {},
         {"MORVIKDIR="},
         false,
         "Fatal Error: please setup MORVIKDIR environment variable.\n",
         1},
        {"a wrong number of arguments",
         {"one"},
         {},
         false,
         fatal + "Bad number of arguments :\n\t   none for stdin/stdout,\n\tor two for "
                 "<input>/<output>\n",
         7},
        {"an input that cannot be opened",
         {"missing.i", "out.i"},
         {},
         false,
         fatal + "Cannot open file missing.i\n",
         7},
        {"a directory as input", {".", "out.i"}, {}, false, "input in flex scanner failed\n", 2},
        {"a crash while the input is awaited",
         {},
         {},
         true,
         "Morvik markmend - INTERNAL ERROR: Please, contact your support\n\n",
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        int shared[2];
        ASSERT_EQ(pipe2(shared, O_CLOEXEC), 0);
        ASSERT_EQ(fcntl(shared[1], F_SETFL, fcntl(shared[1], F_GETFL) | O_NONBLOCK), 0);
        std::string held;
        const std::string block(4096, 'x');
        for (;;) {
            const ssize_t put = write(shared[1], block.data(), block.size());
            if (put <= 0) {
                ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
                break;
            }
            held.append(block, 0, static_cast<std::size_t>(put));
        }
        std::vector<std::string> argv = {MARKMEND_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int feed[2] = {-1, -1};
        std::vector<std::pair<int, int>> fds = {{shared[1], 1}, {shared[1], 2}};
        if (c.crash) {
            ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
            fds.push_back({feed[0], 0});
        }
        const pid_t pid = start_child(argv, dir.path, fds, c.env);
        close(shared[1]);
        if (c.crash) {
            close(feed[0]);
            ASSERT_TRUE(wait_for_syscall(pid, SYS_read, -1, feed[1]));
            kill(pid, SIGSEGV);
        }
        wait_until_ended_or_waiting_for_room(pid);
        const std::string got = read_until_end(shared[0]);
        const child_result r = wait_for_exit(pid);
        if (c.crash) {
            close(feed[1]);
        }
        ASSERT_GE(got.size(), held.size());
        EXPECT_TRUE(got.compare(0, held.size(), held) == 0);
        EXPECT_EQ(got.substr(held.size()), c.err);
        EXPECT_EQ(r.status, c.status);
    }
}
