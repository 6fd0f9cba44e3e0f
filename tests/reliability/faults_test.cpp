// markmend under faults, run as a user would: exhausted memory, failing reads
// and writes, signals, and arguments that name unusual files. Each case checks
// the exact bytes on standard error, the exit status or the signal, and what
// the output holds afterwards.
#include "child.h"
#include "language_texts.h"
#include "run_markmend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::string sample = "# 1 \"a.c\"\n"
                           "# 1 \"<built-in>\"\n"
                           "# 1 \"a.c\"\n"
                           "# 1 \"/usr/include/stdio.h\" 1 3 4\n"
                           "extern int printf(const char*, ...);\n"
                           "# 3 \"a.c\" 2\n"
                           "int main(void) { return printf(\"#\\n\"); }\n";
const std::string sample_strip = "#line 1 \"a.c\"\n"
                                 "#line 1 \"<built-in>\"\n"
                                 "#line 1 \"a.c\"\n"
                                 "#line 1 \"/usr/include/stdio.h\"\n"
                                 "extern int printf(const char*, ...);\n"
                                 "#line 3 \"a.c\"\n"
                                 "int main(void) { return printf(\"#\\n\"); }\n";

const std::string crash_report =
    "Morvik markmend - INTERNAL ERROR: Please, contact your support\n\n";

std::string fatal(const std::string& message) {
    return "Morvik markmend - FATAL ERROR: " + message + "\n";
}

struct shell_case {
    const char* what;
    std::string script; // run in a directory holding in.i (the sample)
    std::string out;
    std::string err;
    int status;
    std::optional<std::string> out_file; // what out.i holds afterwards; nullopt: absent
};

void PrintTo(const shell_case& c, std::ostream* out) {
    *out << c.what;
}

std::string test_name(const char* what) {
    std::string name;
    for (const char* c = what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

child_result run_case(const shell_case& c, scratch_dir& dir) {
    write_file(dir.file("in.i"), sample);
    return run_shell(c.script, dir.path);
}

void check_case(const shell_case& c, const child_result& r, const scratch_dir& dir) {
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, 0);
    if (c.out_file) {
        EXPECT_EQ(read_file(dir.file("out.i")), *c.out_file);
    } else {
        EXPECT_FALSE(file_exists(dir.file("out.i")));
    }
}

// Failing writes, reads and streams that are not there. A failed write is
// never reported as success.
const shell_case stream_cases[] = {
    {"output file on a full device", "exec \"$MARKMEND\" in.i /dev/full", "",
     fatal("Cannot write file /dev/full"), 7, std::nullopt},
    {"standard output on a full device", "exec \"$MARKMEND\" < in.i > /dev/full", "",
     fatal("Cannot write file <stdout>"), 7, std::nullopt},
    {"standard output closed", "exec \"$MARKMEND\" < in.i >&-", "",
     fatal("Cannot write file <stdout>"), 7, std::nullopt},
    // Eight bytes are what an event descriptor of the toolkit accepts.
    {"standard output closed, eight bytes", "printf 'int x;\\n\\n' | \"$MARKMEND\" >&-", "",
     fatal("Cannot write file <stdout>"), 7, std::nullopt},
    {"standard output closed, output file named", "\"$MARKMEND\" in.i out.i >&-", "", "", 0,
     sample_strip},
    {"standard error closed on a failure", "exec \"$MARKMEND\" missing.i out.i 2>&-", "", "", 7,
     std::nullopt},
    {"standard error closed on a success", "exec \"$MARKMEND\" < in.i 2>&-", sample_strip, "", 0,
     std::nullopt},
    {"standard input closed", "exec \"$MARKMEND\" <&-", "", "input in flex scanner failed\n", 2,
     std::nullopt},
    {"directory as standard input", "exec \"$MARKMEND\" < . > out.i", "",
     "input in flex scanner failed\n", 2, ""},
    {"directory as standard input, /dev/stdin named", "exec \"$MARKMEND\" /dev/stdin out.i < .", "",
     "input in flex scanner failed\n", 2, std::nullopt},
};

// Arguments naming files that are not plain files.
const shell_case special_file_cases[] = {
    {"FIFO as input",
     "mkfifo in.fifo && { cat in.i > in.fifo & } && \"$MARKMEND\" in.fifo out.i; status=$?; wait; "
     "exit $status",
     "", "", 0, sample_strip},
    {"FIFO as output",
     "mkfifo out.fifo && { \"$MARKMEND\" in.i out.fifo & } && cat out.fifo; wait $!", sample_strip,
     "", 0, std::nullopt},
    {"/dev/null as input", "exec \"$MARKMEND\" /dev/null out.i", "", "", 0, ""},
    {"/dev/null as output", "exec \"$MARKMEND\" in.i /dev/null", "", "", 0, std::nullopt},
    {"/dev/stdin from a file", "exec \"$MARKMEND\" /dev/stdin out.i < in.i", "", "", 0,
     sample_strip},
    {"/dev/stdin from a pipe", "cat in.i | \"$MARKMEND\" /dev/stdin out.i", "", "", 0,
     sample_strip},
    {"/dev/stdout into a pipe", "\"$MARKMEND\" in.i /dev/stdout | cat", sample_strip, "", 0,
     std::nullopt},
};

// Over 256 KiB of marker lines: more than one read, so that an output
// appended to its own input would be read again without end.
std::string many_markers(const char* line, std::size_t size) {
    std::string text;
    while (text.size() + std::strlen(line) <= size) {
        text += line;
    }
    return text;
}
const std::string big_input = many_markers("# 1 \"a.c\" 2\n", 300000);

// Standard input and standard output on one file. While the input has bytes
// left to read, an output into the same file would feed on itself: the run
// ends before anything is read or written. The scripts work on out.i, which
// each of them makes first.
const std::string same_file = fatal("Output file <stdout> is the input file");
const shell_case same_file_cases[] = {
    {"appended to its input", "cp in.i out.i && exec \"$MARKMEND\" < out.i >> out.i", "", same_file,
     7, sample},
    {"appended to its input, more than one read",
     "yes '# 1 \"a.c\" 2' | head -c 300000 > out.i && "
     "exec timeout 20 \"$MARKMEND\" < out.i >> out.i",
     "", same_file, 7, big_input},
    {"appended through a hard link",
     "cp in.i out.i && ln out.i link.i && exec \"$MARKMEND\" < out.i >> link.i", "", same_file, 7,
     sample},
    {"one descriptor read and written", "cp in.i out.i && exec \"$MARKMEND\" <> out.i >&0", "",
     same_file, 7, sample},
    {"read position inside the file",
     "cp in.i out.i && { head -c 5 > /dev/null && exec \"$MARKMEND\" >> out.i; } < out.i", "",
     same_file, 7, sample},
    {"read position at the end",
     "cp in.i out.i && { cat > /dev/null && exec \"$MARKMEND\" >> out.i; } < out.i", "", "", 0,
     sample},
    // The shell empties the file before markmend starts: nothing to read.
    {"emptied by the shell", "cp in.i out.i && exec \"$MARKMEND\" < out.i > out.i", "", "", 0, ""},
    {"two different files", "exec \"$MARKMEND\" < in.i > out.i", "", "", 0, sample_strip},
    {"/dev/null for both", "exec \"$MARKMEND\" < /dev/null > /dev/null", "", "", 0, std::nullopt},
    {"/dev/null as standard output", "exec \"$MARKMEND\" < in.i > /dev/null", "", "", 0,
     std::nullopt},
    {"pipes for both", "cat in.i | \"$MARKMEND\" | cat > out.i", "", "", 0, sample_strip},
};

// A file-size limit (ulimit -f) makes the write that passes it fail with
// EFBIG instead of ending the run by SIGXFSZ: the write failure's report and
// status, and the output file holds what fitted, a part of the text.
TEST(write_failure, past_the_file_size_limit) {
    std::string text;
    while (text.size() < 100000) {
        text += "int x;\n# 1 \"a.c\" 2\n";
    }
    std::string filtered;
    while (filtered.size() < 100000) {
        filtered += "int x;\n#line 1 \"a.c\"\n";
    }
    const struct {
        const char* what;
        const char* run;
        const char* name;
    } ways[] = {
        {"output file", "exec \"$MARKMEND\" big.i out.i", "out.i"},
        {"standard output", "exec \"$MARKMEND\" < big.i > out.i", "<stdout>"},
    };
    for (const auto& way : ways) {
        scratch_dir dir;
        write_file(dir.file("big.i"), text);
        const child_result r = run_shell(std::string("ulimit -f 4 && ") + way.run, dir.path);
        EXPECT_EQ(r.err, fatal(std::string("Cannot write file ") + way.name)) << way.what;
        EXPECT_EQ(r.status, 7) << way.what;
        EXPECT_EQ(r.signal, 0) << way.what;
        const std::string written = read_file(dir.file("out.i"));
        EXPECT_FALSE(written.empty()) << way.what;
        EXPECT_LT(written.size(), filtered.size()) << way.what;
        EXPECT_EQ(written, filtered.substr(0, written.size())) << way.what;
    }
}

class shell_fault : public testing::TestWithParam<shell_case> {};

TEST_P(shell_fault, run) {
    scratch_dir dir;
    const child_result r = run_case(GetParam(), dir);
    check_case(GetParam(), r, dir);
}

INSTANTIATE_TEST_SUITE_P(streams, shell_fault, testing::ValuesIn(stream_cases),
                         [](const auto& info) { return test_name(info.param.what); });
INSTANTIATE_TEST_SUITE_P(special_files, shell_fault, testing::ValuesIn(special_file_cases),
                         [](const auto& info) { return test_name(info.param.what); });
INSTANTIATE_TEST_SUITE_P(same_file, shell_fault, testing::ValuesIn(same_file_cases),
                         [](const auto& info) { return test_name(info.param.what); });

// A terminal as standard input and standard output (one device, no regular
// file): the run filters as ever. script(1) gives the terminal, which echoes
// the input and ends each line with CR LF; the input ends with an end of
// file character once script has passed it on.
TEST(same_file, terminal_for_both) {
    scratch_dir dir;
    if (!have_program("script")) {
        GTEST_SKIP() << "script is not installed (package bsdutils)";
    }
    write_file(dir.file("in.i"), "# 1 \"a.c\" 2\n");
    const child_result r = run_shell(
        "exec script -qec '\"$MARKMEND\"; echo \"status $?\"' /dev/null < in.i", dir.path);
    EXPECT_EQ(r.out, "# 1 \"a.c\" 2\r\n#line 1 \"a.c\"\r\nstatus 0\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A close that fails, as on a file system that reports a lost write only
// then: standard output is closed at the end of the run and its close is
// checked like the output file's. (A standard output closed at the start
// cannot be had under the filter: the loader then opens and closes the
// libraries on number 1.)
const std::string close_fails = std::string("exec '") + CLOSE_FAILURE_PROBE + "' ";
const shell_case close_failure_cases[] = {
    {"standard output", close_fails + "1 \"$MARKMEND\" < in.i", sample_strip,
     fatal("Cannot write file <stdout>"), 7, std::nullopt},
    {"standard output, nothing written", close_fails + "1 \"$MARKMEND\" < /dev/null", "",
     fatal("Cannot write file <stdout>"), 7, std::nullopt},
    {"standard output into a file", close_fails + "1 \"$MARKMEND\" < in.i > out.i", "",
     fatal("Cannot write file <stdout>"), 7, sample_strip},
    // Descriptors 4 and 5: the input file, then the output file (3 is the
    // toolkit's event descriptor), as named_files_descriptors checks.
    {"output file", close_fails + "5 \"$MARKMEND\" in.i out.i", "",
     fatal("Cannot write file out.i"), 7, sample_strip},
    {"input file", close_fails + "4 \"$MARKMEND\" in.i out.i", "", "", 0, sample_strip},
    {"standard output, files named", close_fails + "1 \"$MARKMEND\" in.i out.i", "", "", 0,
     sample_strip},
};

// Which descriptors markmend gives its input and output file, as
// "<input fd>: <file>, <output fd>: <file>": a run with a named pipe as the
// input, which waits to read it, shows them in /proc. Empty where /proc does
// not show what a process waits for.
std::string named_files_descriptors() {
    scratch_dir dir;
    const std::string input = dir.file("in.p");
    if (mkfifo(input.c_str(), 0600) != 0) {
        return "no named pipe";
    }
    // Read and write: the open does not wait for a reader, and markmend's own
    // open does not wait for a writer.
    const int writer = open(input.c_str(), O_RDWR | O_CLOEXEC);
    const int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = start_child({MARKMEND_BINARY, "in.p", "out.i"}, dir.path,
                                  {{null_device, 0}, {null_device, 1}, {null_device, 2}});
    close(null_device);
    // Whichever descriptor it waits on: a wrong guess must not wait for
    // ever. A read of its own in start-up may be seen first, before the
    // output file is open: then it is looked at again, a while at most.
    const auto name_of = [pid](int fd) {
        char target[4096];
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        const std::string name = length > 0 ? std::string(target, static_cast<std::size_t>(length))
                                            : std::string("nothing");
        return std::to_string(fd) + ": " + name.substr(name.rfind('/') + 1);
    };
    std::string seen;
    for (int look = 0; look < 1000 && wait_for_syscall(pid, SYS_read, -1); ++look) {
        seen = name_of(4) + ", " + name_of(5);
        if (seen.find("nothing") == std::string::npos) {
            break;
        }
        usleep(1000);
    }
    close(writer);
    wait_for_exit(pid);
    return seen;
}

class close_failure : public testing::TestWithParam<shell_case> {};

TEST_P(close_failure, run) {
    scratch_dir dir;
    if (run_shell(close_fails + "1 /bin/true", dir.path).status == 77) {
        GTEST_SKIP() << "a seccomp filter cannot be installed here";
    }
    // The cases with named files fail the close of a descriptor by its
    // number: without this check, one that fails nothing would pass.
    if (GetParam().script.find(" in.i out.i") != std::string::npos) {
        const std::string descriptors = named_files_descriptors();
        if (descriptors.empty()) {
            GTEST_SKIP() << "/proc/<pid>/syscall is not readable here";
        }
        ASSERT_EQ(descriptors, "4: in.p, 5: out.i");
    }
    const child_result r = run_case(GetParam(), dir);
    check_case(GetParam(), r, dir);
}

INSTANTIATE_TEST_SUITE_P(cases, close_failure, testing::ValuesIn(close_failure_cases),
                         [](const auto& info) { return test_name(info.param.what); });

// A standard descriptor that was closed at the start, where /dev/null cannot
// be opened in its place (here: a file without permissions mounted over it,
// in a mount namespace of its own, for a user without privileges): an end of
// a pipe takes its number and fails the same use, so that the next
// descriptor opened (the toolkit's event descriptor, which took a read for
// ever) does not. Closing standard output at the end adds no second report:
// an empty output ends with status 0, any byte with the write failure alone;
// a closed standard input is a read failure.
TEST(close_failure, standard_descriptors_closed_without_dev_null) {
    scratch_dir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    write_file(dir.file("blocked"), "");
    ASSERT_EQ(chmod(dir.file("blocked").c_str(), 0), 0);
    write_file(dir.file("in.i"), sample);
    write_file(dir.file("empty.i"), "");
    const std::string as_nobody =
        "unshare -m sh -c 'mount --bind blocked /dev/null && exec setpriv --reuid=65534 "
        "--regid=65534 --clear-groups sh -c \"$0\"' ";
    if (run_shell(as_nobody + "'test -x \"$MARKMEND\" && ! cat /dev/null'", dir.path).status != 0) {
        GTEST_SKIP() << "no mount namespace here, or user nobody cannot run the built markmend "
                        "(unshare and setpriv come with util-linux)";
    }
    const struct {
        const char* redirections;
        std::string err;
        int status;
    } cases[] = {
        {"< empty.i >&-", "", 0},
        {"< in.i >&-", fatal("Cannot write file <stdout>"), 7},
        {"<&-", "input in flex scanner failed\n", 2},
        {"<&- >&-", "input in flex scanner failed\n", 2},
    };
    for (const auto& c : cases) {
        const child_result r = run_shell(
            as_nobody + "'exec timeout 20 \"$MARKMEND\" " + c.redirections + "'", dir.path);
        EXPECT_EQ(r.err, c.err) << c.redirections;
        EXPECT_EQ(r.status, c.status) << c.redirections;
    }
}

// Permissions are only refused to a user without privileges: as root the
// test runs markmend as nobody.
const shell_case permission_cases[] = {
    {"input without read permission", "chmod 000 in.i && exec $AS_USER \"$MARKMEND\" in.i out.i",
     "", fatal("Cannot open file in.i"), 7, std::nullopt},
    {"read-only output directory",
     "mkdir ro && chmod 555 ro && exec $AS_USER \"$MARKMEND\" in.i ro/out.i", "",
     fatal("Cannot create file ro/out.i"), 7, std::nullopt},
};

class permission_fault : public testing::TestWithParam<shell_case> {};

TEST_P(permission_fault, run) {
    scratch_dir dir;
    std::string as_user;
    if (geteuid() == 0) {
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
        const child_result probe = run_shell(
            as_user + " sh -c 'test -x \"$MARKMEND\" && test -r \"$MORVIKDIR/lib/locale\"'",
            dir.path);
        if (probe.status != 0) {
            GTEST_SKIP() << "user nobody cannot run the built markmend here (setpriv missing or "
                            "the build tree is not readable by others)";
        }
    }
    shell_case c = GetParam();
    c.script = "AS_USER='" + as_user + "'; " + c.script;
    const child_result r = run_case(c, dir);
    check_case(c, r, dir);
}

INSTANTIATE_TEST_SUITE_P(cases, permission_fault, testing::ValuesIn(permission_cases),
                         [](const auto& info) { return test_name(info.param.what); });

// One marker line that never ends makes the storage grow until the address
// space limit refuses it; the lines before it are in the output.
TEST(memory_exhaustion, growing_marker_line) {
    if (built_with_address_sanitizer()) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than ulimit -v allows";
    }
    const std::string feed = "{ printf 'int before;\\n# 1 \"a.c\" 2\\n# 2 \"'; "
                             "head -c 600000000 /dev/zero | tr '\\0' n; } | "
                             "(ulimit -v 300000 && exec \"$MARKMEND\" ";
    const struct {
        const char* what;
        std::string script;
    } ways[] = {
        {"output file named", feed + "/dev/stdin out.i)"},
        {"standard output", feed + "> out.i)"},
    };
    for (const auto& way : ways) {
        scratch_dir dir;
        const child_result r = run_shell(way.script, dir.path);
        EXPECT_EQ(r.err, "fatal error - scanner input buffer overflow\n") << way.what;
        EXPECT_EQ(r.status, 2) << way.what;
        EXPECT_EQ(read_file(dir.file("out.i")), "int before;\n#line 1 \"a.c\"\n") << way.what;
    }
}

// A terminal that hangs up gives an error, not an end of input: reading the
// master side of a pseudo-terminal whose other side is closed fails with EIO,
// after the bytes already sent have been delivered.
TEST(read_failure, after_some_data) {
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);

    scratch_dir dir;
    int err_pipe[2];
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    // Standard input, not /dev/stdin: opening the master anew would make a
    // new terminal.
    const int output = open(dir.file("out.i").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const pid_t pid =
        start_child({MARKMEND_BINARY}, dir.path, {{master, 0}, {output, 1}, {err_pipe[1], 2}});
    close(master);
    close(output);
    close(err_pipe[1]);
    const std::string sent = "int x;\n# 7 \"b.h\" 1 3 4\nint y;\n# 9 \"b.h\" 2\n# 10";
    ASSERT_EQ(write(slave, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    close(slave);

    const std::string err = read_to_end(err_pipe[0]);
    const child_result r = wait_for_exit(pid);
    EXPECT_EQ(err, "input in flex scanner failed\n");
    EXPECT_EQ(r.status, 2);
    // The unfinished marker line at the end was held, not written.
    EXPECT_EQ(read_file(dir.file("out.i")), "int x;\n#line 7 \"b.h\"\nint y;\n#line 9 \"b.h\"\n");
}

// SIGPIPE keeps its default action: the caller sees the signal. When the
// caller ignores it, the failed write is reported.
TEST(closed_pipe, standard_output) {
    scratch_dir dir;
    write_file(dir.file("in.i"), sample);
    const struct {
        const char* what;
        std::vector<std::string> argv;
        int signal;
        std::string err;
        int status;
    } cases[] = {
        {"default action", {MARKMEND_BINARY}, SIGPIPE, "", -1},
        {"ignored",
         {"/bin/sh", "-c", "trap '' PIPE; exec \"$MARKMEND\""},
         0,
         fatal("Cannot write file <stdout>"),
         7},
    };
    for (const auto& c : cases) {
        int out_pipe[2], err_pipe[2];
        ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
        close(out_pipe[0]);
        const int input = open(dir.file("in.i").c_str(), O_RDONLY | O_CLOEXEC);
        const pid_t pid =
            start_child(c.argv, dir.path, {{input, 0}, {out_pipe[1], 1}, {err_pipe[1], 2}});
        close(input);
        close(out_pipe[1]);
        close(err_pipe[1]);
        const std::string err = read_to_end(err_pipe[0]);
        const child_result r = wait_for_exit(pid);
        EXPECT_EQ(r.signal, c.signal) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}

// A segmentation violation while markmend waits in a read or a write gives
// the internal report and status 9. The write that it interrupts has taken
// a part of the output buffer; the rest goes out too, once, before the
// report.
TEST(segmentation_violation, while_reading_and_while_writing) {
    scratch_dir dir;
    std::string big;
    std::string filtered;
    while (big.size() < 3 * 1024 * 1024) {
        big += sample;
        filtered += sample_strip;
    }
    write_file(dir.file("big.i"), big);
    const struct {
        const char* what;
        long syscall;
        int fd;
    } cases[] = {
        {"blocked reading standard input", SYS_read, 0},
        {"blocked writing standard output", SYS_write, 1},
    };
    for (const auto& c : cases) {
        int in_pipe[2], out_pipe[2], err_pipe[2];
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
        // One page: every hand-over of the output buffer is longer.
        const int pipe_size = fcntl(out_pipe[0], F_SETPIPE_SZ, 4096);
        ASSERT_GT(pipe_size, 0);
        // Reading: an input pipe that stays open and empty. Writing: a big
        // file into an output pipe that nobody reads until the signal.
        const int input =
            c.fd == 0 ? in_pipe[0] : open(dir.file("big.i").c_str(), O_RDONLY | O_CLOEXEC);
        const pid_t pid = start_child({MARKMEND_BINARY}, dir.path,
                                      {{input, 0}, {out_pipe[1], 1}, {err_pipe[1], 2}});
        if (input != in_pipe[0]) {
            close(input);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        const bool blocked = wait_for_syscall(pid, c.syscall, c.fd);
        kill(pid, SIGSEGV);
        const std::string out = read_to_end(out_pipe[0]);
        const std::string err = read_to_end(err_pipe[0]);
        const child_result r = wait_for_exit(pid);
        close(in_pipe[1]);
        if (!blocked && r.signal == SIGSEGV) {
            GTEST_SKIP() << "/proc/<pid>/syscall is not readable here";
        }
        EXPECT_TRUE(blocked) << c.what;
        EXPECT_EQ(err, crash_report) << c.what;
        EXPECT_EQ(r.status, 9) << c.what;
        EXPECT_EQ(r.signal, 0) << c.what;
        if (c.fd == 0) {
            EXPECT_EQ(out, "") << c.what;
        } else {
            // The interrupted write took at most two pipes' worth, one
            // before and one after the signal came.
            EXPECT_GT(out.size(), 2 * static_cast<std::size_t>(pipe_size)) << c.what;
            EXPECT_TRUE(out == filtered.substr(0, out.size())) << c.what;
        }
    }
}

// A crash while a long marker line is being read, file to file: the text
// before it has been decided and waits in the output buffer (reads of a
// regular file do not flush it first), and goes out before the report, as
// exit() would have flushed it. The signal comes once markmend has read
// well into the line, which it then holds; a run that ended before it came
// is tried again.
TEST(crash, decided_output_is_written_before_the_report) {
    std::string text;
    std::string filtered;
    for (int line = 1; text.size() < 195000; ++line) {
        const std::string code = "int value_" + std::to_string(line) + ";\n";
        text += code;
        filtered += code;
        if (line % 40 == 0) {
            text += "# " + std::to_string(line) + " \"dir/file.h\" 1 3\n";
            filtered += "#line " + std::to_string(line) + " \"dir/file.h\"\n";
        }
    }
    scratch_dir dir;
    {
        std::ofstream in(dir.file("in.i"), std::ios::binary);
        in << text << "# 7 \"";
        const std::string block(1 << 20, 'n');
        for (int i = 0; i < 128; ++i) {
            in << block;
        }
        ASSERT_TRUE(in.good());
    }
    // Past the text and the 256 KiB block that holds its end.
    const unsigned long long into_the_line = text.size() + 2 * 256 * 1024;
    const auto bytes_read = [](pid_t pid) {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        std::string name;
        unsigned long long value = 0;
        while (io >> name >> value) {
            if (name == "rchar:") {
                return value;
            }
        }
        return 0ull;
    };
    for (const auto& [level, level_env] : markmend_at_every_level()) {
        for (const int signal : {SIGSEGV, SIGBUS}) {
            SCOPED_TRACE(level + ", signal " + std::to_string(signal));
            child_result r;
            std::string err;
            for (int attempt = 0; attempt < 3 && r.status != 9; ++attempt) {
                int err_pipe[2];
                ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
                const pid_t pid = start_child({MARKMEND_BINARY, "in.i", "out.i"}, dir.path,
                                              {{err_pipe[1], 2}}, {level_env});
                close(err_pipe[1]);
                while (bytes_read(pid) < into_the_line && !has_ended(pid)) {
                    usleep(200);
                }
                kill(pid, signal);
                err = read_to_end(err_pipe[0]);
                r = wait_for_exit(pid);
            }
            EXPECT_EQ(err, crash_report);
            EXPECT_EQ(r.status, 9);
            EXPECT_EQ(r.signal, 0);
            const std::string out = read_file(dir.file("out.i"));
            EXPECT_EQ(out.size(), filtered.size());
            EXPECT_TRUE(out == filtered);
        }
    }
}

// The handler is one-shot: a second crash signal while the report is being
// written (here: blocked on a full standard error pipe) ends the process by
// its default action, and no report gets out.
TEST(segmentation_violation, second_fault_while_reporting) {
    for (const int second : {SIGSEGV, SIGABRT, SIGTRAP}) {
        SCOPED_TRACE(second);
        scratch_dir dir;
        int in_pipe[2], err_pipe[2];
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK), 0);
        std::size_t filled = 0;
        const std::string block(4096, 'f');
        for (;;) {
            const ssize_t n = write(err_pipe[1], block.data(), block.size());
            if (n <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        fcntl(err_pipe[1], F_SETFL, 0);
        fcntl(err_pipe[0], F_SETFL, 0);
        const int null_output = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = start_child({MARKMEND_BINARY}, dir.path,
                                      {{in_pipe[0], 0}, {null_output, 1}, {err_pipe[1], 2}});
        close(in_pipe[0]);
        close(null_output);
        close(err_pipe[1]);
        const bool reading = wait_for_syscall(pid, SYS_read, 0);
        kill(pid, SIGSEGV);
        const bool reporting = wait_for_syscall(pid, SYS_write, 2);
        kill(pid, second);
        // Only once the second signal has taken effect may the pipe be drained:
        // a write that finds room completes before a pending signal acts.
        const bool ended = wait_for_end_after_signal(pid, second);
        const std::string err = read_to_end(err_pipe[0]);
        const child_result r = wait_for_exit(pid);
        close(in_pipe[1]);
        if (!reading && !reporting) {
            GTEST_SKIP() << "/proc/<pid>/syscall is not readable here";
        }
        EXPECT_TRUE(reading);
        EXPECT_TRUE(reporting);
        EXPECT_TRUE(ended) << "the second violation was caught";
        EXPECT_EQ(r.signal, second);
        // Only the filler: no report, not even a part of one.
        EXPECT_TRUE(err == std::string(filled, 'f'))
            << err.size() << " bytes for " << filled
            << "; after the filler: " << err.substr(std::min(filled, err.size()));
    }
}

// A crash with standard error closed: the report goes nowhere, and above
// all not into the output file, which would take number 2 if markmend left
// it free. The input is a FIFO that stays open, so that the run waits.
TEST(crash, closed_standard_error_keeps_the_report_out_of_the_output) {
    const struct {
        std::vector<int> closed;
        int signal;
    } cases[] = {
        {{2}, SIGSEGV},
        {{0, 1, 2}, SIGSEGV},
        {{0, 1, 2}, SIGBUS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.closed.size() << " closed, signal " << c.signal);
        scratch_dir dir;
        ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0644), 0);
        std::vector<std::pair<int, int>> fds;
        for (const int fd : c.closed) {
            fds.emplace_back(fd, -1);
        }
        const pid_t pid = start_child({MARKMEND_BINARY, "in.fifo", "out.i"}, dir.path, fds);
        const int feed = open(dir.file("in.fifo").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(feed, 0);
        ASSERT_EQ(write(feed, sample.data(), sample.size()), static_cast<ssize_t>(sample.size()));
        const bool blocked = wait_for_syscall(pid, SYS_read, -1, feed);
        kill(pid, c.signal);
        const child_result r = wait_for_exit(pid);
        close(feed);
        if (!blocked && r.signal == c.signal) {
            GTEST_SKIP() << "/proc/<pid>/syscall is not readable here";
        }
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.signal, 0);
        // The filtered text was written before the read that waited, and
        // nothing after it: no part of the report.
        EXPECT_EQ(read_file(dir.file("out.i")), sample_strip);
    }
}

// A crash after the catalogue is read and before the identity is set, in a
// build of markmend that only the tests have: the report is there, in
// English, whatever the language, as no translation has been made yet.
TEST(crash, before_the_identity_is_set) {
    for (const char* lang : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        run_request request;
        request.program = EARLY_FAULT_PROBE;
        request.env = {{"LANG", lang}};
        request.input = sample;
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.out, "") << lang;
        EXPECT_EQ(r.err, crash_report) << lang;
        EXPECT_EQ(r.status, 9) << lang;
        EXPECT_EQ(r.signal, 0) << lang;
    }
}

// A real stack overflow, in a build of the diagnostics that only the tests
// have: the handler runs on its own stack and reports it.
TEST(segmentation_violation, stack_overflow) {
    scratch_dir dir;
    int err_pipe[2];
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    const pid_t pid = start_child({STACK_OVERFLOW_PROBE}, dir.path, {{err_pipe[1], 2}});
    close(err_pipe[1]);
    const std::string err = read_to_end(err_pipe[0]);
    const child_result r = wait_for_exit(pid);
    EXPECT_EQ(err, crash_report);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.signal, 0);
}

} // namespace
