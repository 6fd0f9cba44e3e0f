// Real preprocessor output through markmend and back into the compiler: the
// #line directives must lead the compiler to the same file and line for every
// error as compiling the original source does.

#include "run_markmend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct compiler_case {
    const char* compiler;
    const char* source;
    const char* header;
    // The filtered text is compiled as source, as a tool that knows only the
    // standard directive reads it; system-header flags are gone, so warnings
    // from system headers are silenced.
    const char* language;
};

const compiler_case compiler_cases[] = {
    {"gcc", "broken.c", "broken.h", "c"},
    {"clang", "broken.c", "broken.h", "c"},
    {"g++", "broken.cpp", "broken.hpp", "c++"},
    {"clang++", "broken.cpp", "broken.hpp", "c++"},
};

void PrintTo(const compiler_case& c, std::ostream* out) {
    *out << c.compiler;
}

bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// "file:line" of every error in a compiler's diagnostics, in order.
std::vector<std::string> error_locations(const std::string& diagnostics) {
    static const std::regex error_line(R"(^(\S+):(\d+):\d+: (fatal )?error:)");
    std::vector<std::string> locations;
    std::istringstream lines(diagnostics);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, error_line)) {
            locations.push_back(match[1].str() + ":" + match[2].str());
        }
    }
    return locations;
}

class compilers_test : public testing::TestWithParam<compiler_case> {};

TEST_P(compilers_test, same_error_locations_after_the_rewrite) {
    const compiler_case& c = GetParam();
    if (!have_program(c.compiler)) {
        GTEST_SKIP() << c.compiler << " is not installed";
    }
    scratch_dir dir;
    const std::string fixtures = MARKMEND_SOURCE_DIR "/tests/fixtures/compile/";
    for (const char* name : {c.source, c.header}) {
        write_file(dir.file(name), read_file(fixtures + name));
    }
    const std::string in_dir = "cd '" + dir.path + "' && ";
    const std::string compiler = c.compiler;

    ASSERT_NE(std::system(
                  (in_dir + compiler + " -fsyntax-only " + c.source + " 2> original.err").c_str()),
              0);
    const std::vector<std::string> original = error_locations(read_file(dir.file("original.err")));
    ASSERT_EQ(original.size(), 3u) << read_file(dir.file("original.err"));
    EXPECT_NE(original[0].find(c.header), std::string::npos);

    ASSERT_EQ(std::system((in_dir + compiler + " -E " + c.source + " -o raw.i").c_str()), 0);
    const std::string raw = read_file(dir.file("raw.i"));
    ASSERT_NE(raw.find("# 1 \""), std::string::npos) << "no line markers to rewrite";

    run_request request;
    request.input = raw;
    const run_result filtered = run_markmend(request);
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    EXPECT_EQ(filtered.out.find("\n# 1 \""), std::string::npos) << "a marker line was left";
    write_file(dir.file("filtered.i"), filtered.out);

    ASSERT_NE(std::system((in_dir + compiler + " -fsyntax-only -w -x " + c.language +
                           " filtered.i 2> filtered.err")
                              .c_str()),
              0);
    EXPECT_EQ(error_locations(read_file(dir.file("filtered.err"))), original)
        << read_file(dir.file("filtered.err"));
}

INSTANTIATE_TEST_SUITE_P(compilers, compilers_test, testing::ValuesIn(compiler_cases),
                         [](const testing::TestParamInfo<compiler_case>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.compiler)) {
                                 name += ch == '+' ? 'x' : ch;
                             }
                             return name;
                         });

} // namespace
