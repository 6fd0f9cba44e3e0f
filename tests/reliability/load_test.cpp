// Many markmend processes at once, as a parallel build runs them, each on a
// file of its own; every output is checked byte for byte.
#include "child.h"
#include "realistic_text.h"
#include "run_markmend.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int process_count = 200;

TEST(load, two_hundred_processes_at_once) {
    scratch_dir dir;
    std::vector<std::string> expected(process_count);
    for (int i = 0; i < process_count; ++i) {
        std::string input;
        // Sizes from 64 KiB to about 1 MiB, so that some runs refill many times.
        make_realistic_text(static_cast<std::uint64_t>(i) + 1, 65536 + 4096 * i, input,
                            expected[i]);
        write_file(dir.file("in" + std::to_string(i) + ".i"), input);
    }

    std::vector<pid_t> pids;
    for (int i = 0; i < process_count; ++i) {
        const std::string n = std::to_string(i);
        const int err = open(dir.file("err" + n).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(err, 0);
        pids.push_back(start_child({MARKMEND_BINARY, "in" + n + ".i", "out" + n + ".i"}, dir.path,
                                   {{err, 2}}));
        close(err);
    }
    for (int i = 0; i < process_count; ++i) {
        const std::string n = std::to_string(i);
        const child_result r = wait_for_exit(pids[i]);
        EXPECT_EQ(r.status, 0) << "process " << n;
        EXPECT_EQ(r.signal, 0) << "process " << n;
        EXPECT_EQ(read_file(dir.file("err" + n)), "") << "process " << n;
        // Not EXPECT_EQ: a mismatch of a megabyte would flood the log.
        const std::string out = read_file(dir.file("out" + n + ".i"));
        EXPECT_TRUE(out == expected[i]) << "process " << n << ": " << out.size() << " bytes, "
                                        << expected[i].size() << " expected";
    }
}

} // namespace
