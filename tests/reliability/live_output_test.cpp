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
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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
