// markmend-cc.exe under Wine: the launcher's end-to-end table with the
// stand-in compiler fakecc.exe, as on Linux, in Windows' forms: line ends
// of text streams (the stand-in's output, markmend.exe's and the
// launcher's messages), names in the ANSI code page where the stand-in, a
// program of 8-bit arguments like MinGW-w64's gcc, writes them, and
// Windows' separators in markmend.exe's paths.

#include "launcher_harness.h"
#include "wine_session.h"

#include <gtest/gtest.h>

namespace {

const std::string stage_dir = WINDOWS_STAGE_DIR;
const std::string launcher = stage_dir + "/bin/markmend-cc.exe";
const std::string fake_compiler_dir = WINDOWS_FAKE_COMPILER_DIR;

class windows_launcher : public testing::TestWithParam<launcher_case> {
  protected:
    void SetUp() override {
        std::string missing = wine_missing();
        if (missing.empty() && std::string(WINDOWS_MARKMEND).empty()) {
            missing = "markmend.exe is not built in this tree (MARKMEND_MINGW_QT unset, or a "
                      "sanitizer build)";
        }
        if (!missing.empty()) {
            GTEST_SKIP() << "launcher tests skipped: " << missing;
        }
        ASSERT_TRUE(wine_boot_failure().empty()) << wine_boot_failure();
    }
};

// What markmend.exe and the stand-in write as text.
std::string as_windows_text(const std::string& text) {
    return crlf(ansi(replaced(text, "/nowhere/lib/locale", "/nowhere\\lib\\locale")));
}

TEST_P(windows_launcher, run) {
    const launcher_case& c = GetParam();
    if (!c.on_windows) {
        GTEST_SKIP() << "no Windows counterpart (a signal, the null device, or a report that "
                        "names a Unix path or error)";
    }
    scratch_dir dir;
    ASSERT_NO_FATAL_FAILURE(lay_out(c, dir));
    std::string program = launcher;
    std::string path = windows_path(fake_compiler_dir);
    if (c.place != launcher_place::stage) {
        program = dir.file("bin/markmend-cc.exe");
        ASSERT_NO_FATAL_FAILURE(copy_program(launcher, program));
        if (c.place == launcher_place::alone_on_path) {
            path = windows_path(stage_dir + "/bin") + ";" + path;
        }
    }
    // Wine reads the command line's names in the Unix locale's encoding,
    // UTF-8; its ANSI code page is then 1252.
    std::map<std::string, std::optional<std::string>> env = {
        {"WINEPATH", path}, {"FAKE_CC_LOG", "fake.log"}, {"LANG", "C.UTF-8"}};
    for (const auto& [name, value] : c.env) {
        env[name] =
            value ? std::optional<std::string>(in_place(*value, dir, stage_dir)) : std::nullopt;
    }
    const run_result r = run_windows_program(wine_request(program, c.args, dir, env));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, as_windows_text(c.out));
    EXPECT_EQ(r.err, as_windows_text(in_place(c.err, dir, stage_dir)));
    std::vector<std::string> runs;
    for (const std::string& run : c.runs) {
        runs.push_back(ansi(run));
    }
    EXPECT_EQ(runs_in(dir.file("fake.log")), runs);
    std::map<std::string, std::string> files = files_below(dir.path);
    files.erase("fake.log");
    files.erase("bin/markmend-cc.exe");
    std::map<std::string, std::string> expected;
    for (const auto& [name, contents] : c.files_after) {
        // Every .pp of the table is made by the run.
        const bool pp = name.size() > 3 && name.compare(name.size() - 3, 3, ".pp") == 0;
        expected[name] = pp ? as_windows_text(contents) : contents;
    }
    EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(launcher, windows_launcher, testing::ValuesIn(launcher_cases),
                         [](const testing::TestParamInfo<launcher_case>& info) {
                             return test_name_of(info.param.what);
                         });

} // namespace
