// markmend-cc run as a build runs it: the table of its runs with the
// stand-in compiler, then real compilers (gcc, g++, clang, clang++,
// MinGW-w64's gcc), ccache on either side, and an interruption.

#include "launcher_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string launcher = MARKMEND_LAUNCHER;
const std::string stage = MARKMEND_STAGE_DIR;

class launcher_table : public testing::TestWithParam<launcher_case> {};

TEST_P(launcher_table, run) {
    const launcher_case& c = GetParam();
    scratch_dir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out(c, dir));
    run_request request;
    request.program = launcher;
    std::string path = std::string(FAKE_COMPILER_DIR) + ":/usr/bin:/bin";
    if (c.place != launcher_place::stage) {
        request.program = dir.file("bin/markmend-cc");
        ASSERT_NO_FATAL_FAILURE(copy_program(launcher, request.program));
        if (c.place == launcher_place::alone_on_path) {
            path = stage + "/bin:" + path;
        }
        ASSERT_FALSE(file_exists("/usr/bin/markmend"))
            << "a markmend installed in /usr/bin is on PATH";
    }
    request.args = c.args;
    request.env = {
        {"PATH", path}, {"MORVIKDIR", std::nullopt}, {"FAKE_CC_LOG", dir.file("fake.log")}};
    for (const auto& [name, value] : c.env) {
        request.env[name] =
            value ? std::optional<std::string>(in_place(*value, dir, stage)) : std::nullopt;
    }
    request.cwd = dir.path;
    const run_result r = run_markmend(request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, in_place(c.err, dir, stage));
    EXPECT_EQ(runs_in(dir.file("fake.log")), c.runs);
    std::map<std::string, std::string> files = files_below(dir.path);
    files.erase("fake.log");
    files.erase("bin/markmend-cc");
    EXPECT_EQ(files, c.files_after);
}

INSTANTIATE_TEST_SUITE_P(cases, launcher_table, testing::ValuesIn(launcher_cases),
                         [](const testing::TestParamInfo<launcher_case>& info) {
                             return test_name_of(info.param.what);
                         });

// Real compilers: the .pp is what `CC -E` of the same command gives through
// markmend, and compiled as C or C++ with the object's own flags it gives
// the object's code and data.
struct compiler_case {
    const char* compiler;
    const char* source;
    const char* language;
};

void PrintTo(const compiler_case& c, std::ostream* out) {
    *out << c.compiler;
}

const compiler_case compiler_cases[] = {
    {"gcc", "unit.c", "c"},
    {"g++", "unit.cpp", "c++"},
    {"clang", "unit.c", "c"},
    {"clang++", "unit.cpp", "c++"},
    {"x86_64-w64-mingw32-gcc", "unit.c", "c"},
};

const char* const unit_header =
    "#define SCALE 3\nstatic inline int scaled(int n) { return SCALE * n; }\n";
const char* const unit_source = "#include <stdio.h>\n#include \"scale.h\"\n"
                                "const char *where(void) { return __FILE__; }\n"
                                "int twice(int n) { return scaled(n) + N; }\n";

std::string shell_quoted(const std::string& text) {
    return "'" + replaced(text, "'", "'\\''") + "'";
}

class launcher_compilers : public testing::TestWithParam<compiler_case> {};

TEST_P(launcher_compilers, the_pp_is_the_compile_s_own_preprocessing) {
    const compiler_case& c = GetParam();
    SKIP_UNLESS_INSTALLED(c.compiler, "objcopy");
    scratch_dir dir;
    const std::string folder = "s\xc3\xbc"
                               "b dir";
    ASSERT_EQ(run_command(dir.path, "mkdir -p " + shell_quoted(folder + "/inc") + " 'o b'").status,
              0);
    write_file(dir.file(folder + "/inc/scale.h"), unit_header);
    write_file(dir.file(folder + "/" + c.source), unit_source);
    const std::string compiler = c.compiler;
    const std::string flags =
        "-O2 -DN=7 -I" + shell_quoted(folder + "/inc") + " -MD -MF 'o b/u.d' ";
    const std::string source = shell_quoted(folder + "/" + c.source);
    const std::string in_dir = "cd " + shell_quoted(dir.path) + " && ";
    const shell_result built =
        run_command(dir.path, "env -u MORVIKDIR " + launcher + " " + compiler + " " + flags +
                                  "-c " + source + " -o 'o b/u.o'");
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(built.output, "");
    ASSERT_TRUE(file_exists(dir.file("o b/u.o.pp")));
    EXPECT_NE(read_file(dir.file("o b/u.d")).find("scale.h"), std::string::npos);

    // The same preprocessing by hand.
    ASSERT_EQ(run_command(dir.path, compiler + " -O2 -DN=7 -I" + shell_quoted(folder + "/inc") +
                                        " -E " + source + " | MORVIKDIR=" + stage + " " + stage +
                                        "/bin/markmend > by-hand.pp")
                  .status,
              0);
    EXPECT_EQ(read_file(dir.file("o b/u.o.pp")), read_file(dir.file("by-hand.pp")));
    // clang writes the bytes beyond ASCII of a name as octal escapes.
    std::string name = folder + "/" + c.source;
    if (compiler.rfind("clang", 0) == 0) {
        name = replaced(name, "\xc3\xbc", "\\303\\274");
    }
    EXPECT_EQ(lines_of(read_file(dir.file("o b/u.o.pp")))[0], "#line 1 \"" + name + "\"");

    ASSERT_EQ(run_command(dir.path,
                          compiler + " -O2 -DN=7 -c -x " + c.language + " 'o b/u.o.pp' -o again.o")
                  .status,
              0);
    for (const char* section : {".text", ".rodata", ".data"}) {
        const std::string extract =
            "objcopy -O binary --only-section=" + std::string(section) + " ";
        ASSERT_EQ(run_command(dir.path,
                              extract + "'o b/u.o' first.bin && " + extract + "again.o second.bin")
                      .status,
                  0);
        EXPECT_EQ(read_file(dir.file("first.bin")), read_file(dir.file("second.bin"))) << section;
        EXPECT_TRUE(std::string(section) != ".text" || !read_file(dir.file("first.bin")).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(launcher, launcher_compilers, testing::ValuesIn(compiler_cases),
                         [](const testing::TestParamInfo<compiler_case>& info) {
                             return test_name_of(info.param.compiler);
                         });

// A markmend that fails at once leaves the real preprocessor a pipe that is
// still read: gcc reports no broken pipe, only markmend and the launcher speak.
TEST(launcher, failing_markmend_with_a_real_preprocessor) {
    SKIP_UNLESS_INSTALLED("g++");
    scratch_dir dir;
    write_file(dir.file("big.cpp"),
               "#include <iostream>\n#include <map>\n#include <regex>\nint main() {}\n");
    const shell_result r =
        run_command(dir.path, "MORVIKDIR=/nowhere " + launcher + " g++ -c big.cpp -o big.o");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Fatal Error: directory doesn't exist '/nowhere/lib/locale'\n" +
                            launcher_fatal("Cannot make big.o.pp: markmend ended with status 1"));
    EXPECT_FALSE(file_exists(dir.file("big.o")));
    EXPECT_FALSE(file_exists(dir.file("big.o.pp")));
}

// ccache after the launcher caches the object and the launcher still makes
// the .pp from every compile, hit or miss. ccache before it runs the
// launcher only on a miss: a hit restores the object and makes no .pp.
TEST(launcher, ccache_on_either_side) {
    SKIP_UNLESS_INSTALLED("ccache", "gcc");
    scratch_dir dir;
    write_file(dir.file("f.c"), "int f(void) { return 42; }\n");
    const std::string env =
        "CCACHE_DIR=" + shell_quoted(dir.file("cache")) + " CCACHE_NOHASHDIR=1 ";
    for (const char* round : {"miss", "hit"}) {
        ASSERT_EQ(run_command(dir.path, "rm -f f.o f.o.pp").status, 0);
        const shell_result inside =
            run_command(dir.path, env + launcher + " ccache gcc -c f.c -o f.o");
        ASSERT_EQ(inside.status, 0) << round << ": " << inside.output;
        EXPECT_TRUE(file_exists(dir.file("f.o"))) << round;
        EXPECT_NE(read_file(dir.file("f.o.pp")).find("int f(void) { return 42; }"),
                  std::string::npos)
            << round;
    }
    const shell_result stats = run_command(dir.path, env + "ccache --print-stats");
    EXPECT_NE(stats.output.find("direct_cache_hit\t1"), std::string::npos) << stats.output;

    write_file(dir.file("g.c"), "int g(void) { return 7; }\n");
    for (const char* round : {"miss", "hit"}) {
        ASSERT_EQ(run_command(dir.path, "rm -f g.o g.o.pp").status, 0);
        const shell_result outside =
            run_command(dir.path, env + "ccache " + launcher + " gcc -c g.c -o g.o");
        ASSERT_EQ(outside.status, 0) << round << ": " << outside.output;
        EXPECT_TRUE(file_exists(dir.file("g.o"))) << round;
        EXPECT_EQ(file_exists(dir.file("g.o.pp")), std::string(round) == "miss") << round;
    }
}

// An interrupted run (SIGTERM to the launcher while markmend reads) passes
// the signal on, removes the temporary, the object and the .pp, and ends by
// the signal.
TEST(launcher, interruption_leaves_nothing_half_made) {
    scratch_dir dir;
    write_file(dir.file("f.c"), fake_source);
    write_file(dir.file("f.o.pp"), "old");
    const std::string log = dir.file("fake.log");
    const std::string fifo = dir.file("slow");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The stand-in's -E run opens a FIFO that nobody writes, and waits.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) {
            _exit(126);
        }
        setenv("PATH", (std::string(FAKE_COMPILER_DIR) + ":/usr/bin:/bin").c_str(), 1);
        setenv("FAKE_CC_LOG", log.c_str(), 1);
        setenv("FAKE_CC_E_WAIT_FOR", fifo.c_str(), 1);
        unsetenv("MORVIKDIR");
        execl(launcher.c_str(), launcher.c_str(), "fakecc", "-c", "f.c", "-o", "f.o", nullptr);
        _exit(127);
    }
    // Until the -E run waits on the FIFO, with the temporary made.
    bool waiting = false;
    for (int tries = 0; tries < 2000 && !waiting; ++tries) {
        const std::map<std::string, std::string> files = files_below(dir.path);
        waiting = file_exists(log) && read_file(log).find("[-E]") != std::string::npos &&
                  std::any_of(files.begin(), files.end(), [](const auto& file) {
                      return file.first.find(".tmp") != std::string::npos;
                  });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waiting);
    kill(pid, SIGTERM);
    const run_result ended = wait_for_exit(pid);
    EXPECT_EQ(ended.signal, SIGTERM);
    // The -E run had the signal too: it ends (or is a zombie, where nobody
    // reaps it) instead of waiting on. One still waiting is let go after the
    // check, so that it cannot outlive the test.
    const std::string text = read_file(log);
    const std::size_t at = text.find("E pid ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string stat = "/proc/" + std::to_string(std::atol(text.c_str() + at + 6)) + "/stat";
    bool ended_too = false;
    for (int tries = 0; tries < 2000 && !ended_too; ++tries) {
        const std::string state = file_exists(stat) ? read_file(stat) : std::string();
        const std::size_t paren = state.rfind(')');
        ended_too = paren == std::string::npos || state.compare(paren, 4, ") Z ") == 0;
        if (!ended_too) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(ended_too) << "the -E run outlived the interrupted launcher";
    if (!ended_too) {
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    std::map<std::string, std::string> files = files_below(dir.path);
    files.erase("fake.log");
    EXPECT_EQ(files,
              (std::map<std::string, std::string>{{"f.c", fake_source}, {"slow", "<fifo>"}}));
}

} // namespace
