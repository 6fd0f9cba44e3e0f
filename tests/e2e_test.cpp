// markmend run as a user runs it: exact bytes on stdout and stderr, exit
// statuses, and the files it creates or leaves alone.

#include "e2e_case_run.h"
#include "e2e_cases.h"
#include "run_markmend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class e2e_test : public testing::TestWithParam<e2e_case> {};

TEST_P(e2e_test, run) {
    scratch_dir dir;
    run_request request;
    request.cwd = dir.path;
    run_e2e_case(GetParam(), request, dir.path);
}

INSTANTIATE_TEST_SUITE_P(cases, e2e_test, testing::ValuesIn(e2e_cases), e2e_case_name);

TEST(e2e, output_is_the_input_through_a_link) {
    scratch_dir dir;
    write_file(dir.file("in.i"), sample);
    ASSERT_EQ(symlink("in.i", dir.file("soft.i").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.i").c_str(), dir.file("hard.i").c_str()), 0);
    for (const std::string output : {"soft.i", "hard.i"}) {
        run_request request;
        request.args = {"in.i", output};
        request.cwd = dir.path;
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, fatal("Output file " + output + " is the input file"));
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(read_file(dir.file("in.i")), sample);
    }
}

TEST(e2e, write_failures_on_standard_output) {
    run_request full;
    full.input = sample;
    full.stdout_path = "/dev/full";
    run_result r = run_markmend(full);
    EXPECT_EQ(r.err, fatal("Cannot write file <stdout>"));
    EXPECT_EQ(r.status, 7);

    run_request closed;
    closed.input = sample;
    closed.closed_fds = {1};
    r = run_markmend(closed);
    EXPECT_EQ(r.err, fatal("Cannot write file <stdout>"));
    EXPECT_EQ(r.status, 7);

    // Nothing to write is no failure.
    closed.input.clear();
    r = run_markmend(closed);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// With standard output closed, every output of one byte or more is a write
// failure, whatever its length (eight bytes once went into a descriptor of
// the toolkit's that had taken number 1), and no output at all is none. The
// same inputs with standard output open show the length of their output.
TEST(e2e, closed_standard_output_with_every_length) {
    std::vector<std::string> inputs;
    for (std::size_t length = 0; length <= 40; ++length) {
        inputs.push_back(std::string(length, 'x'));
    }
    std::string big;
    while (big.size() < 5 * 1024 * 1024) {
        big += "int a_longer_line_of_text;\n";
    }
    inputs.push_back(big);
    std::vector<run_request> requests;
    for (const std::string& input : inputs) {
        run_request request;
        request.input = input;
        requests.push_back(request);
        request.closed_fds = {1};
        requests.push_back(request);
    }
    const std::vector<run_result> results = run_markmend_all(requests, 8);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::size_t length = inputs[i].size();
        const run_result& open = results[2 * i];
        const run_result& closed = results[2 * i + 1];
        EXPECT_EQ(open.status, 0) << length;
        EXPECT_TRUE(open.out == inputs[i]) << length;
        EXPECT_EQ(closed.out, "") << length;
        EXPECT_EQ(closed.err, length == 0 ? "" : fatal("Cannot write file <stdout>")) << length;
        EXPECT_EQ(closed.status, length == 0 ? 0 : 7) << length;
        EXPECT_EQ(closed.signal, 0) << length;
    }
}

// A segmentation violation, a bus error, an abort and a breakpoint trap are
// crashes alike.
TEST(e2e, crash_signals_give_the_internal_report) {
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP}) {
        run_request request;
        request.input = "# 1 \"a.c\"\n";
        request.send_signal = signal;
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, "Morvik markmend - INTERNAL ERROR: Please, contact your support\n\n")
            << signal;
        EXPECT_EQ(r.status, 9) << signal;
        EXPECT_EQ(r.signal, 0) << signal;
    }
}

// Every other signal keeps its default action.
TEST(e2e, other_signals_keep_their_default_action) {
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM}) {
        run_request request;
        request.input = "# 1 \"a.c\"\n";
        request.send_signal = signal;
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, "") << signal;
        EXPECT_EQ(r.signal, signal);
    }
}

// A signal that ends the run while it waits for more input finds the text
// filtered so far written: before a read that may wait, what was decided has
// gone out. 1 MiB with marker lines in it, then the signal.
TEST(e2e, signal_while_waiting_finds_the_text_so_far_written) {
    std::string input;
    std::string expected;
    for (std::size_t line = 0; input.size() < (1u << 20); ++line) {
        const std::string code = "int value_" + std::to_string(line) + " = 0;\n";
        input += code + "# " + std::to_string(line + 1) + " \"dir/file.h\" 1 3 4\n";
        expected += code + "#line " + std::to_string(line + 1) + " \"dir/file.h\"\n";
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Into a file, so that the input is fed whole before the signal.
        scratch_dir dir;
        run_request request;
        request.input = input;
        request.send_signal = signal;
        request.stdout_path = dir.file("out.i");
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.signal, signal);
        const std::string out = read_file(dir.file("out.i"));
        EXPECT_EQ(out.size(), expected.size()) << signal;
        EXPECT_TRUE(out == expected) << signal;
    }
}

// A pipe that delivers one byte at a time gives the same bytes as one read,
// with marker lines, line-0 ones among them, across the first read
// boundaries.
TEST(e2e, input_arriving_byte_by_byte) {
    std::string input;
    std::string expected;
    for (std::size_t line = 0; input.size() < 20000; ++line) {
        const std::string code = "int line_" + std::to_string(line) + ";\n";
        const std::size_t number = line % 97;
        input += code + "# " + std::to_string(number) + " \"some/header.h\" 1 3\n";
        expected +=
            code + "#line " + std::to_string(number == 0 ? 1 : number) + " \"some/header.h\"\n";
    }
    ASSERT_NE(input.find("# 0 \""), std::string::npos);
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
        run_request trickle;
        trickle.input = input;
        trickle.input_chunk = chunk;
        const run_result r = run_markmend(trickle);
        EXPECT_EQ(r.status, 0) << "chunk " << chunk;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

} // namespace
