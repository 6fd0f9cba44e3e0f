// markmend's output waits in a buffer of its own; these runs check that the
// waiting bytes reach the output on every way out of the process.

#include "run_markmend.h"

#include <gtest/gtest.h>

namespace {

// A scanner failure ends the process with exit(): the text before the
// failing line, still waiting in the buffer, is written all the same. The
// failure is brought about by a marker line too long for the address space
// that the run is allowed (the storage cannot grow to hold it).
TEST(output_buffer, text_before_a_scanner_failure_stays_written) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer cannot start within a limited address space";
#endif
    scratch_dir dir;
    const std::string line = "# 1 \"" + std::string(64 << 20, 'n') + "\"\n";
    write_file(dir.file("in.i"), "int x;\n# 2 \"a.c\" 1\n" + line + "int y;\n");
    run_request request;
    request.program = "/bin/sh";
    request.args = {"-c", "ulimit -v 80000 && exec \"$0\" \"$1\" \"$2\"", MARKMEND_BINARY,
                    dir.file("in.i"), dir.file("out.i")};
    const run_result r = run_markmend(request);
    EXPECT_EQ(r.err, "fatal error - scanner input buffer overflow\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir.file("out.i")), "int x;\n#line 2 \"a.c\"\n");
}

// Output of many times the buffer's size, from runs of every length and
// marker lines between them, arrives whole and in order, through a pipe and
// into a file, while the buffer's room and the input's blocks grow.
TEST(output_buffer, long_output_arrives_whole) {
    std::string in;
    std::string expected;
    for (int i = 1; in.size() < (5 << 20); ++i) {
        const std::string run(static_cast<std::size_t>(i * 7919 % 300000), 'a' + i % 26);
        in += run + "\n# " + std::to_string(i) + " \"f.c\" 2\n";
        expected += run + "\n#line " + std::to_string(i) + " \"f.c\"\n";
    }
    scratch_dir dir;
    write_file(dir.file("in.i"), in);
    run_request piped;
    piped.input = in;
    const run_result through_pipe = run_markmend(piped);
    EXPECT_EQ(through_pipe.status, 0);
    EXPECT_TRUE(through_pipe.out == expected) << "the piped output differs";

    run_request to_file;
    to_file.args = {dir.file("in.i"), dir.file("out.i")};
    const run_result into_file = run_markmend(to_file);
    EXPECT_EQ(into_file.status, 0);
    EXPECT_TRUE(read_file(dir.file("out.i")) == expected) << "the output file differs";
}

} // namespace
