// The Windows build of the stream set-up and the scanner, run under Wine: the
// driver reads and writes Windows text streams, so every CR is dropped on
// reading, the first 0x1A ends the input, and every LF goes out as CR LF.

#include "wine_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

const std::string driver = WINDOWS_DRIVER;
const std::string wine64 = WINE64;

std::string missing_tool() {
    if (driver.empty()) {
        return "the MinGW-w64 cross compiler (g++-mingw-w64-x86-64-posix) was not found when "
               "configuring, so the Windows driver was not built";
    }
    return wine_missing();
}

// Runs the driver under Wine in `dir`; `env` is added to Wine's own.
run_result run_driver(const scratch_dir& dir, const std::vector<std::string>& args,
                      const std::string& input = "",
                      const std::map<std::string, std::optional<std::string>>& env = {}) {
    run_request request = wine_request(driver, args, dir, env);
    request.input = input;
    return run_windows_program(request);
}

// Skips where the tools are missing; fails where Wine would not start.
struct windows_streams : ::testing::Test {
    void SetUp() override {
        const std::string missing = missing_tool();
        if (!missing.empty()) {
            GTEST_SKIP() << "Windows tests skipped: " << missing;
        }
        ASSERT_TRUE(wine_boot_failure().empty()) << wine_boot_failure();
    }
};

struct bytes_case {
    const char* what;
    std::string input;
    std::string output;
};

TEST_F(windows_streams, standard_streams_drop_cr_stop_at_ctrl_z_and_write_crlf) {
    const std::vector<bytes_case> cases = {
        {"empty input", "", ""},
        {"CR LF line ends", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"LF line ends", "one\ntwo", "one\r\ntwo"},
        {"lone CRs dropped", "a\rb\r\r\nc\r", "ab\r\nc"},
        {"0x1A ends the input",
         "kept\r\n\x1a"
         "dropped\r\n# 1 \"a.c\"\n",
         "kept\r\n"},
        {"only the first 0x1A counts",
         "ab\x1a\x1a"
         "cd",
         "ab"},
        {"0x1A first",
         "\x1a"
         "abc\n",
         ""},
        {"other bytes untouched, NUL dropped", "a\0b\x01\x1b\x7f\xff\t\n"s,
         "ab\x01\x1b\x7f\xff\t\r\n"},
        {"CR LF across a read", std::string(8191, 'x') + "\r\ny\r\n",
         std::string(8191, 'x') + "\r\ny\r\n"},
        {"reads of nothing but CRs", std::string(20000, '\r') + "z\n", "z\r\n"},
        {"0x1A after many blocks",
         std::string(30000, 'a') + "\x1a"
                                   "b\n",
         std::string(30000, 'a')},
    };
    for (const bytes_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const run_result result = run_driver(dir, {}, c.input);
        EXPECT_EQ(result.out, c.output);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

struct marker_case {
    std::string input;
    std::string strip_output;
    std::string keep_output;
};

TEST_F(windows_streams, marker_lines_with_crlf_in_both_modes) {
    const std::string long_name(100000, 'n');
    const std::vector<marker_case> cases = {
        {"# 1 \"a.c\" 2\r\n", "#line 1 \"a.c\"\r\n", "#line 1 \"a.c\" 2\r\n"},
        {"# 1 \"a.c\"\r\n", "#line 1 \"a.c\"\r\n", "#line 1 \"a.c\"\r\n"},
        // The CR never reaches the scanner, so it cannot protect what follows.
        {"# 1 \"a.c\"\r 2\r\n", "#line 1 \"a.c\"\r\n", "#line 1 \"a.c\" 2\r\n"},
        {"# 12\r\n", "#line 12\r\n", "#line 12\r\n"},
        {"#12 x\r\n", "#line 12\r\n", "#line 12\r\n"},
        {"#\t5\t\"x.c\" 3 4\r\n", "#line 5\t\"x.c\"\r\n", "#line 5\t\"x.c\" 3 4\r\n"},
        // A dropped CR leaves the '#' at line start.
        {"\r# 3 \"a.c\" 1\r\n", "#line 3 \"a.c\"\r\n", "#line 3 \"a.c\" 1\r\n"},
        {"int a;\r\n# 7 \"b.h\" 1 3\r\n# 8 \"b.h\"\r\nint b;\r\n",
         "int a;\r\n#line 7 \"b.h\"\r\n#line 8 \"b.h\"\r\nint b;\r\n",
         "int a;\r\n#line 7 \"b.h\" 1 3\r\n#line 8 \"b.h\"\r\nint b;\r\n"},
        // The input ends before the line feed: not a marker line.
        {"# 1 \"a.c\" 2\x1a\r\n", "# 1 \"a.c\" 2", "# 1 \"a.c\" 2"},
        // Line 0 is written as line 1; a number that starts with 0 otherwise
        // makes no marker line.
        {"# 0 \"a.c\" 2\r\n", "#line 1 \"a.c\"\r\n", "#line 1 \"a.c\" 2\r\n"},
        {"# 01 \"a.c\" 2\r\n", "# 01 \"a.c\" 2\r\n", "# 01 \"a.c\" 2\r\n"},
        {"# 9 \"" + long_name + "\" 1\r\n", "#line 9 \"" + long_name + "\"\r\n",
         "#line 9 \"" + long_name + "\" 1\r\n"},
    };
    struct mode {
        const char* what;
        std::map<std::string, std::optional<std::string>> env;
        bool strip;
    };
    // Windows environment names match without regard to letter case.
    const std::vector<mode> modes = {
        {"switch undefined", {}, true},
        {"switch defined empty", {{"ZEB_MARKMEND_KEEP_GARBAGE", ""}}, false},
        {"switch in lower case", {{"zeb_markmend_keep_garbage", "1"}}, false},
    };
    scratch_dir dir;
    for (const mode& m : modes) {
        for (const marker_case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ": " + c.input.substr(0, 40));
            const run_result result = run_driver(dir, {}, c.input, m.env);
            EXPECT_EQ(result.out, m.strip ? c.strip_output : c.keep_output);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
        }
    }
}

TEST_F(windows_streams, files_are_text_streams_too) {
    std::string many_input;
    std::string many_output;
    for (int n = 1; n <= 4000; ++n) {
        const std::string number = std::to_string(n);
        many_input += "# " + number + " \"f.c\" 1\r\ntext " + number + "\r\n";
        many_output += "#line " + number + " \"f.c\"\r\ntext " + number + "\r\n";
    }
    const std::vector<bytes_case> cases = {
        {"mixed",
         "int a;\r\n# 7 \"b.h\" 1 3\r\nx\ry\n\x1a"
         "tail\n",
         "int a;\r\n#line 7 \"b.h\"\r\nxy\r\n"},
        {"many blocks", many_input, many_output},
        {"reads of nothing but CRs", std::string(20000, '\r') + "# 2 \"z.c\" 3\r\n",
         "#line 2 \"z.c\"\r\n"},
    };
    for (const bytes_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        write_file(dir.file("in.txt"), c.input);
        // Longer than any output, so that a file not emptied shows.
        write_file(dir.file("out.txt"), std::string(200000, '?'));
        const run_result result = run_driver(dir, {"in.txt", "out.txt"});
        EXPECT_EQ(read_file(dir.file("out.txt")), c.output);
        EXPECT_EQ(read_file(dir.file("in.txt")), c.input);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// What the driver gives for `input` as a Windows text stream: every CR
// dropped, nothing from the first 0x1A on, every LF written as CR LF.
std::string as_windows_text(const std::string& input) {
    std::string out;
    for (const char c : input.substr(0, input.find('\x1a'))) {
        if (c == '\n') {
            out += "\r\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// A 0x1A at and around every boundary of the reads: the scanner's blocks of
// 8 KiB and the descriptor's blocks (64 KiB at first, 256 KiB once the input
// has shown itself long), in an input of 1.25 MiB with
// text after the 0x1A, read as a file, as standard input from a file and from
// a pipe. Nothing from the 0x1A on may come out, wherever the read stops.
TEST_F(windows_streams, ctrl_z_at_every_read_boundary_of_a_long_input) {
    // Ordinary lines, and now and then a marker line: its rewrite, where
    // the 0x1A does not cut it, is the same length.
    std::string text;
    std::string filtered;
    std::vector<std::size_t> line_starts;
    for (int n = 0; text.size() < (5u << 18); ++n) {
        line_starts.push_back(text.size());
        const std::string number = std::to_string(n + 1);
        if (n % 7 == 0) {
            text += "# " + number + " \"dir/f.h\" 1 3\r\n";
            filtered += "#line " + number + " \"dir/f.h\"\r\n";
        } else {
            text += "int value_" + number + ";\r\n";
            filtered += "int value_" + number + ";\r\n";
        }
    }
    std::vector<std::size_t> places;
    for (const std::size_t boundary :
         {8192u, 16384u, 65536u, 262144u, 524288u, 786432u, 1048576u, 1310720u - 8192u}) {
        for (const std::size_t near : {boundary - 1, boundary, boundary + 1}) {
            places.push_back(near);
        }
    }
    const std::string pipe_way = "cat in.txt | '" + wine64 + "' '" + driver + "' > out.txt";
    const std::string stdin_way = "exec '" + wine64 + "' '" + driver + "' < in.txt > out.txt";
    for (const std::size_t place : places) {
        std::string input = text;
        input[place] = '\x1a';
        // The lines before the cut one as filtered, the cut one as it was:
        // without its line feed, it is no marker line.
        const std::size_t cut =
            *(std::upper_bound(line_starts.begin(), line_starts.end(), place) - 1);
        const std::string expected = filtered.substr(0, cut) + as_windows_text(input.substr(cut));
        scratch_dir dir;
        write_file(dir.file("in.txt"), input);
        for (const std::string& way : {std::string("file"), stdin_way, pipe_way}) {
            SCOPED_TRACE(std::to_string(place) + ", " + way);
            run_result result;
            if (way == "file") {
                result = run_driver(dir, {"in.txt", "out.txt"});
            } else {
                run_request request;
                request.program = "/bin/sh";
                request.args = {"-c", way};
                request.env = wine_env();
                request.cwd = dir.path;
                result = run_windows_program(request);
            }
            const std::string out = read_file(dir.file("out.txt"));
            EXPECT_EQ(out.size(), expected.size());
            EXPECT_TRUE(out == expected);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
        }
    }
}

TEST_F(windows_streams, files_that_cannot_be_used) {
    struct refusal {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<refusal> cases = {
        {{"missing.txt", "out.txt"}, "Cannot open file missing.txt\r\n"},
        // Start-up expands no wildcards: the name is opened as typed.
        {{"i*.txt", "out.txt"}, "Cannot open file i*.txt\r\n"},
        {{"in.txt", "no-such-dir\\out.txt"}, "Cannot create file no-such-dir\\out.txt\r\n"},
        // The input file under other names.
        {{"in.txt", "IN.TXT"}, "Output file is the input file: IN.TXT\r\n"},
        {{"in.txt", ".\\in.txt"}, "Output file is the input file: .\\in.txt\r\n"},
        {{"in.txt", "sub\\..\\in.txt"}, "Output file is the input file: sub\\..\\in.txt\r\n"},
        {{"in.txt", "link.txt"}, "Output file is the input file: link.txt\r\n"},
    };
    const std::string input = "# 1 \"a.c\" 2\r\n";
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        scratch_dir dir;
        write_file(dir.file("in.txt"), input);
        write_file(dir.file("out.txt"), "old\n");
        ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
        ASSERT_EQ(link(dir.file("in.txt").c_str(), dir.file("link.txt").c_str()), 0);
        const run_result result = run_driver(dir, c.args);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, 7);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(read_file(dir.file("in.txt")), input);
        EXPECT_EQ(read_file(dir.file("out.txt")), "old\n");
    }
}

TEST_F(windows_streams, other_files_are_not_the_input_file) {
    // A copy of the input is another file, however alike; NUL is a device.
    const std::string input = "# 1 \"a.c\" 2\r\n";
    for (const char* output : {"twin.txt", "NUL"}) {
        SCOPED_TRACE(output);
        scratch_dir dir;
        write_file(dir.file("in.txt"), input);
        write_file(dir.file("twin.txt"), input);
        const run_result result = run_driver(dir, {"in.txt", output});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(dir.file("twin.txt")),
                  output == std::string("twin.txt") ? "#line 1 \"a.c\"\r\n" : input);
        EXPECT_FALSE(file_exists(dir.file("NUL")));
    }
}

// The harness starts Wine without address randomization, so that the brk
// heap of wine64 (no PIE, at a fixed address) follows the program, far below
// 0x7ffe0000, where Wine must map its shared user data page as it starts;
// with randomization the heap begins up to 1 GiB further up and covers that
// page once in thousands of starts, and the process ends with status 1
// before the program runs. The heap of a running wine64 and the mapping
// before it, once that page is mapped, as /proc shows them.
TEST(wine_harness, wine_heap_follows_the_program_far_below_the_shared_user_data) {
    if (!wine_missing().empty()) {
        GTEST_SKIP() << "Windows tests skipped: " << wine_missing();
    }
    ASSERT_TRUE(wine_boot_failure().empty()) << wine_boot_failure();
    scratch_dir dir;
    run_request request;
    request.program = "/bin/sh";
    request.args = {"-c", "mkfifo in && { \"$WINE\" cmd <in >/dev/null 2>&1 & } && pid=$! && "
                          "exec 3>in && i=0 && "
                          "while ! grep -q '^7ffe0000-' /proc/$pid/maps && [ $i -lt 600 ]; do "
                          "sleep 0.1; i=$((i + 1)); done; "
                          "grep -m 1 -B 1 '\\[heap\\]' /proc/$pid/maps; exec 3>&-; wait $pid"};
    request.env = wine_env();
    request.env["WINE"] = wine64;
    request.cwd = dir.path;
    const run_result result = run_windows_program(request);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    // The heap starts where the program's last mapping ends.
    const std::string program_end = lines[0].substr(lines[0].find('-') + 1, 8);
    const unsigned long heap_end =
        std::strtoul(lines[1].c_str() + lines[1].find('-') + 1, nullptr, 16);
    EXPECT_NE(lines[0].find("wine64"), std::string::npos) << result.out;
    EXPECT_EQ(lines[1].compare(0, program_end.size() + 1, program_end + "-"), 0) << result.out;
    EXPECT_LT(heap_end + (16ul << 20), 0x7ffe0000ul) << result.out;
}

} // namespace
