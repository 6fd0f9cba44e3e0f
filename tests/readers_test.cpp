// Readers of markmend's output, fed with real preprocessor output made in the
// test. The #line directives must lead every reader to the file and line that
// it names when it reads the sources themselves: the compiler that wrote the
// output, the other compiler, strict modes, and tools that read preprocessed C.

#include "run_markmend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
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

// "file:line" of every diagnostic line that `pattern` matches (the file in
// group 1, the line in group 2), in order. clang names the headers of the
// current directory "./name", gcc "name"; the prefix is dropped.
std::vector<std::string> locations(const std::string& diagnostics, const std::regex& pattern) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(diagnostics)) {
        std::smatch match;
        if (std::regex_search(line, match, pattern)) {
            found.push_back(match[1].str() + ":" + match[2].str());
        }
    }
    return found;
}

const std::regex compiler_error(R"(^(?:\./)?(\S+):(\d+):\d+: (?:fatal )?error:)");

// "file:line" of every error in a compiler's diagnostics, in order.
std::vector<std::string> error_locations(const std::string& diagnostics) {
    return locations(diagnostics, compiler_error);
}

// A test name from program names: "+" is not allowed in one.
std::string test_name(std::string name) {
    for (char& ch : name) {
        ch = ch == '+' ? 'x' : ch;
    }
    return name;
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
                             return test_name(info.param.compiler);
                         });

// The tests below work on tests/fixtures/readers/, a small project whose
// headers are its own: the system headers as one compiler preprocesses them
// are not meant for another.

enum class filter_mode { strip, keep_garbage };

const char* mode_name(filter_mode mode) {
    return mode == filter_mode::strip ? "strip" : "keep_garbage";
}

// A test's copy of the project, in a throwaway directory, and the commands
// run in it: standard error joined to standard output, messages in English.
struct project {
    scratch_dir dir;

    project() {
        const std::string fixtures = MARKMEND_SOURCE_DIR "/tests/fixtures/readers/";
        for (const char* name : {"units.h", "shapes.h", "clean.c", "broken.h", "broken.c",
                                 "findings.h", "findings.c"}) {
            write_file(dir.file(name), read_file(fixtures + name));
        }
    }

    using result = shell_result;

    result run(const std::string& command) const {
        return run_command(dir.path, command);
    }

    // The file `raw` of the project through markmend into `filtered`.
    void filter(const std::string& raw, const std::string& filtered, filter_mode mode) const {
        run_request request;
        request.input = read_file(dir.file(raw));
        if (mode == filter_mode::keep_garbage) {
            request.env["ZEB_MARKMEND_KEEP_GARBAGE"] = std::string();
        }
        const run_result result = run_markmend(request);
        ASSERT_EQ(result.status, 0) << result.err;
        write_file(dir.file(filtered), result.out);
    }
};

// Each compiler reads the other's output. The filtered text is given as C with
// -x c: gcc takes a .i file for preprocessed text and rejects #line there.
struct cross_case {
    const char* producer;
    const char* reader;
    filter_mode mode;
};

const cross_case cross_cases[] = {
    {"gcc", "clang", filter_mode::strip},
    {"gcc", "clang", filter_mode::keep_garbage},
    {"clang", "gcc", filter_mode::strip},
    {"clang", "gcc", filter_mode::keep_garbage},
};

void PrintTo(const cross_case& c, std::ostream* out) {
    *out << c.producer << " into " << c.reader << ", " << mode_name(c.mode);
}

class cross_compilers_test : public testing::TestWithParam<cross_case> {};

TEST_P(cross_compilers_test, errors_where_the_reader_finds_them_in_the_sources) {
    const cross_case& c = GetParam();
    SKIP_UNLESS_INSTALLED(c.producer, c.reader);
    const std::string reader = c.reader;
    project p;
    const project::result direct = p.run(reader + " -fsyntax-only broken.c");
    ASSERT_NE(direct.status, 0);
    const std::vector<std::string> expected = error_locations(direct.output);
    ASSERT_EQ(expected.size(), 3u) << direct.output;
    EXPECT_EQ(expected[0].rfind("broken.h:", 0), 0u) << direct.output;

    ASSERT_EQ(p.run(std::string(c.producer) + " -E broken.c -o raw.i").status, 0);
    ASSERT_NO_FATAL_FAILURE(p.filter("raw.i", "filtered.i", c.mode));
    const project::result filtered = p.run(reader + " -fsyntax-only -x c filtered.i");
    EXPECT_NE(filtered.status, 0);
    EXPECT_EQ(error_locations(filtered.output), expected) << filtered.output;
}

INSTANTIATE_TEST_SUITE_P(readers, cross_compilers_test, testing::ValuesIn(cross_cases),
                         [](const testing::TestParamInfo<cross_case>& info) {
                             return std::string(info.param.producer) + "_into_" +
                                    info.param.reader + "_" + mode_name(info.param.mode);
                         });

// Strict mode: #line is standard, the GNU markers (line 0 among them) were not.
struct strict_case {
    const char* producer;
    const char* reader;
    const char* language;
    const char* standard;
};

const strict_case strict_cases[] = {
    {"gcc", "gcc", "c", "c11"},         {"gcc", "clang", "c", "c11"},
    {"clang", "gcc", "c", "c11"},       {"clang", "clang", "c", "c11"},
    {"g++", "g++", "c++", "c++17"},     {"g++", "clang++", "c++", "c++17"},
    {"clang++", "g++", "c++", "c++17"}, {"clang++", "clang++", "c++", "c++17"},
};

void PrintTo(const strict_case& c, std::ostream* out) {
    *out << c.producer << " into " << c.reader << " -std=" << c.standard;
}

class strict_mode_test : public testing::TestWithParam<strict_case> {};

TEST_P(strict_mode_test, clean_unit_compiles_with_pedantic_errors) {
    const strict_case& c = GetParam();
    SKIP_UNLESS_INSTALLED(c.producer, c.reader);
    const std::string language = c.language;
    project p;
    ASSERT_EQ(p.run(std::string(c.producer) + " -x " + language + " -E clean.c -o raw.i").status,
              0);
    ASSERT_NO_FATAL_FAILURE(p.filter("raw.i", "filtered.i", filter_mode::strip));
    const project::result strict =
        p.run(std::string(c.reader) + " -std=" + c.standard +
              " -pedantic-errors -fsyntax-only -x " + language + " filtered.i");
    EXPECT_EQ(strict.status, 0) << strict.output;
    EXPECT_EQ(strict.output, "");
}

INSTANTIATE_TEST_SUITE_P(readers, strict_mode_test, testing::ValuesIn(strict_cases),
                         [](const testing::TestParamInfo<strict_case>& info) {
                             return test_name(std::string(info.param.producer) + "_into_" +
                                              info.param.reader);
                         });

// No GNU marker of any number is left, whatever the compiler writes: -include
// adds markers for the named file, -dD a line-0 marker before each definition
// of the compiler's own.
struct marker_case {
    const char* compiler;
    const char* language;
    const char* options;
    const char* options_name;
    filter_mode mode;
};

void PrintTo(const marker_case& c, std::ostream* out) {
    *out << c.compiler << " -E " << c.options << ", " << mode_name(c.mode);
}

std::vector<marker_case> marker_cases() {
    std::vector<marker_case> cases;
    for (const auto& [compiler, language] :
         {std::pair{"gcc", "c"}, std::pair{"g++", "c++"}, std::pair{"clang", "c"},
          std::pair{"clang++", "c++"}}) {
        for (const auto& [options, options_name] :
             {std::pair{"", "plain"}, std::pair{"-include units.h", "include"},
              std::pair{"-dD", "dD"}, std::pair{"-dD -include units.h", "dD_include"}}) {
            for (const filter_mode mode : {filter_mode::strip, filter_mode::keep_garbage}) {
                cases.push_back({compiler, language, options, options_name, mode});
            }
        }
    }
    return cases;
}

std::size_t count_lines(const std::string& text, const std::regex& pattern) {
    std::size_t count = 0;
    for (const std::string& line : lines_of(text)) {
        count += std::regex_search(line, pattern) ? 1 : 0;
    }
    return count;
}

class no_marker_left_test : public testing::TestWithParam<marker_case> {};

TEST_P(no_marker_left_test, every_marker_becomes_a_line_directive) {
    const marker_case& c = GetParam();
    SKIP_UNLESS_INSTALLED(c.compiler);
    project p;
    ASSERT_EQ(p.run(std::string(c.compiler) + " -x " + c.language + " -E " + c.options +
                    " clean.c -o raw.i")
                  .status,
              0);
    ASSERT_NO_FATAL_FAILURE(p.filter("raw.i", "filtered.i", c.mode));
    const std::regex gnu_marker("^#[ \t]*[0-9]");
    const std::regex line_directive("^#line ");
    const std::string raw = read_file(p.dir.file("raw.i"));
    const std::string filtered = read_file(p.dir.file("filtered.i"));
    ASSERT_EQ(count_lines(raw, line_directive), 0u);
    const std::size_t markers = count_lines(raw, gnu_marker);
    ASSERT_GT(markers, 0u) << "no line markers to rewrite";
    EXPECT_EQ(count_lines(filtered, gnu_marker), 0u) << filtered;
    EXPECT_EQ(count_lines(filtered, line_directive), markers) << filtered;
}

INSTANTIATE_TEST_SUITE_P(readers, no_marker_left_test, testing::ValuesIn(marker_cases()),
                         [](const testing::TestParamInfo<marker_case>& info) {
                             return test_name(std::string(info.param.compiler) + "_" +
                                              info.param.options_name + "_" +
                                              mode_name(info.param.mode));
                         });

// Tools that read preprocessed C, fed with the strip-mode output of gcc and
// clang: each accepts it and names the file and line that it names when it
// reads the sources. cppcheck places its findings by the markers it reads; on
// the compilers' own output it puts them at wrong lines of findings.c.
struct tool {
    const char* name;
    const char* command;  // the file to read is appended
    const char* location; // group 1 the file, group 2 the line
    const char* finished; // what the tool writes when it got through the file,
                          // where its exit status does not tell
};

// tcc replaces its output file by a new one: given /dev/null, as root, it
// would put a regular file in the device's place. Its object goes into the
// throwaway directory.
const tool tools[] = {
    {"tcc", "tcc -Wall -o tcc-output.o -c", R"(^(?:\./)?(\S+):(\d+): (?:warning|error):)", nullptr},
    {"splint", "splint", R"(^(?:\./)?(\S+):(\d+):\d+: )", "Finished checking"},
    {"cppcheck", "cppcheck --quiet '--template={file}:{line}: {id}'",
     R"(^(?:\./)?(\S+):(\d+): \w+$)", nullptr},
};

struct tool_case {
    tool reader;
    const char* producer;
};

void PrintTo(const tool_case& c, std::ostream* out) {
    *out << c.producer << " into " << c.reader.name;
}

std::vector<tool_case> tool_cases() {
    std::vector<tool_case> cases;
    for (const tool& reader : tools) {
        for (const char* producer : {"gcc", "clang"}) {
            cases.push_back({reader, producer});
        }
    }
    return cases;
}

class tools_test : public testing::TestWithParam<tool_case> {};

TEST_P(tools_test, accepts_the_output_and_places_diagnostics_as_in_the_sources) {
    const tool_case& c = GetParam();
    SKIP_UNLESS_INSTALLED(c.reader.name, c.producer);
    const std::regex location(c.reader.location);
    const std::string command = c.reader.command;
    project p;
    const project::result direct = p.run(command + " findings.c");
    const std::vector<std::string> expected = locations(direct.output, location);
    ASSERT_GE(expected.size(), 2u) << direct.output;
    if (c.reader.finished) {
        ASSERT_NE(direct.output.find(c.reader.finished), std::string::npos) << direct.output;
    }

    ASSERT_EQ(p.run(std::string(c.producer) + " -E findings.c -o raw.i").status, 0);
    // A name ending in .c: these tools choose the language by it.
    ASSERT_NO_FATAL_FAILURE(p.filter("raw.i", "filtered.c", filter_mode::strip));
    const project::result filtered = p.run(command + " filtered.c");
    EXPECT_EQ(filtered.status, direct.status) << filtered.output;
    if (c.reader.finished) {
        EXPECT_NE(filtered.output.find(c.reader.finished), std::string::npos) << filtered.output;
    }
    EXPECT_EQ(locations(filtered.output, location), expected) << filtered.output;
}

INSTANTIATE_TEST_SUITE_P(readers, tools_test, testing::ValuesIn(tool_cases()),
                         [](const testing::TestParamInfo<tool_case>& info) {
                             return std::string(info.param.producer) + "_into_" +
                                    info.param.reader.name;
                         });

// Real system headers: a unit that includes the C library's or libstdc++'s
// headers, preprocessed with the flags that the reader needs, filtered and
// read. Each case names every program it runs.
struct system_header_case {
    const char* name;
    std::vector<std::string> programs;
    const char* source_name;
    const char* source;
    const char* preprocess; // writes raw.i from the source
    const char* read;       // reads filtered.c, markmend's output of raw.i
    int status;
    std::vector<std::string> lines; // the reader's output, line by line
};

const char* const c_unit = "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
                           "int f(void) { char *p = 42; return p != 0; }\n";
const char* const cxx_unit = "#include <string>\n#include <vector>\n"
                             "int main() { std::vector<std::string> v; return int(v.size()); }\n";

// Real units: <math.h>, <fcntl.h> and <assert.h> besides <stdio.h>; a C++
// unit of standard headers; <windows.h> for MinGW-w64. Without the
// system-header flag, which #line cannot carry, readers diagnose the
// headers: these cases hold what each reader gives, and what flags change.
const char* const real_c_unit = "#include <assert.h>\n#include <fcntl.h>\n#include <math.h>\n"
                                "#include <stdio.h>\n"
                                "int main(void) { assert(sqrt(4.0) == 2.0); "
                                "return open(\"x\", O_RDONLY) < 0; }\n";
const char* const real_c_findings =
    "#include <assert.h>\n#include <fcntl.h>\n#include <math.h>\n"
    "#include <stdio.h>\n"
    "int f(void) { char *p = 42; int a[2]; assert(sqrt(4.0) == 2.0); "
    "return p != 0 && a[2] == open(\"x\", O_RDONLY); }\n";
const char* const real_cxx_unit =
    "#include <cassert>\n#include <cmath>\n#include <fcntl.h>\n#include <string>\n"
    "#include <vector>\n"
    "int main() { std::vector<std::string> v{\"a\"}; assert(std::sqrt(4.0) == 2.0); "
    "return open(v[0].c_str(), O_RDONLY) < 0; }\n";
const char* const windows_unit = "#include <windows.h>\n#include <assert.h>\n#include <fcntl.h>\n"
                                 "#include <math.h>\n#include <stdio.h>\n"
                                 "int main(void) { assert(sqrt(4.0) == 2.0); "
                                 "printf(\"%lu\\n\", GetCurrentProcessId()); return 0; }\n";
const char* const mingw = "x86_64-w64-mingw32-gcc";

const system_header_case system_header_cases[] = {
    {"gcc_into_gcc_pedantic_math",
     {"gcc"},
     "unit.c",
     real_c_unit,
     "gcc -E unit.c -o raw.i",
     "gcc -std=c11 -pedantic-errors -fsyntax-only -x c filtered.c 2>&1 | grep -o 'error: .*' | "
     "sort | "
     "uniq -c",
     0,
     {"      8 error: ISO C does not support the '_Float128' type [-Wpedantic]"}},
    // Only by giving up the pedantic diagnostics, which -w also does.
    {"gcc_into_gcc_math_without_pedantic",
     {"gcc"},
     "unit.c",
     real_c_unit,
     "gcc -E unit.c -o raw.i",
     "gcc -std=c11 -pedantic-errors -Wno-pedantic -Wall -Wextra -fsyntax-only -x c filtered.c && "
     "gcc -std=c11 -pedantic-errors -w -fsyntax-only -x c filtered.c",
     0,
     {}},
    {"gxx_into_gxx_pedantic_fcntl",
     {"g++"},
     "unit.cpp",
     real_cxx_unit,
     "g++ -E unit.cpp -o raw.i",
     "g++ -std=c++17 -pedantic-errors -fsyntax-only -x c++ filtered.c 2>&1 | grep -o 'error: .*'",
     0,
     {"error: ISO C++ forbids zero-size array 'f_handle' [-Wpedantic]"}},
    {"gxx_into_gxx_fcntl_without_pedantic",
     {"g++"},
     "unit.cpp",
     real_cxx_unit,
     "g++ -E unit.cpp -o raw.i",
     "g++ -std=c++17 -pedantic-errors -Wno-pedantic -fsyntax-only -x c++ filtered.c",
     0,
     {}},
    {"clang_into_clang_pedantic_math",
     {"clang"},
     "unit.c",
     real_c_unit,
     "clang -E unit.c -o raw.i",
     "clang -std=c11 -pedantic-errors -fsyntax-only -x c filtered.c",
     0,
     {}},
    {"clangxx_into_clangxx_pedantic_real",
     {"clang++"},
     "unit.cpp",
     real_cxx_unit,
     "clang++ -E unit.cpp -o raw.i",
     "clang++ -std=c++17 -pedantic-errors -Wno-keyword-compat -Wno-invalid-constexpr "
     "-Wno-zero-length-array -fsyntax-only -x c++ filtered.c 2>diagnostics.txt && ! grep error: "
     "diagnostics.txt && clang++ -std=c++17 -w -Wno-invalid-constexpr -fsyntax-only -x c++ "
     "filtered.c",
     0,
     {}},
    {"gcc_into_tcc_math_and_assert",
     {"gcc", "tcc"},
     "unit.c",
     real_c_findings,
     "gcc -E unit.c -o raw.i",
     "tcc -Wall -x c -o tcc-output.o -c filtered.c",
     1,
     {"/usr/include/x86_64-linux-gnu/bits/mathcalls-helper-functions.h:20: error: ',' expected "
      "(got "
      "\"__value\")"}},
    {"gcc_without_gnuc_into_tcc_real",
     {"gcc", "tcc"},
     "unit.c",
     real_c_findings,
     "gcc -E -U__GNUC__ unit.c -o raw.i",
     "tcc -Wall -x c -o tcc-output.o -c filtered.c",
     0,
     {"unit.c:5: warning: assignment makes pointer from integer without a cast"}},
    {"gcc_into_splint_real",
     {"gcc", "splint"},
     "unit.c",
     real_c_findings,
     "gcc -E -U__GNUC__ '-D__builtin_va_list=char*' unit.c -o raw.i",
     "splint -hints filtered.c 2>&1 | grep -E '^(unit|Finished)' | sort",
     0,
     {"Finished checking --- 4 code warnings", "unit.c: (in function f)",
      "unit.c:5:25: Variable p initialized to type int, expects char *: 42",
      "unit.c:5:38: Dangerous equality comparison involving double types:",
      "unit.c:5:71: Return value type boolean does not match declared type int:",
      "unit.c:5:81: Array element a[2] used before definition"}},
    {"gcc_into_cppcheck_real",
     {"gcc", "cppcheck"},
     "unit.c",
     real_c_findings,
     "gcc -E unit.c -o raw.i",
     "cppcheck --quiet '--template={file}:{line}: {id}' filtered.c",
     0,
     {"unit.c:5: arrayIndexOutOfBounds", "unit.c:5: uninitvar"}},
    {"gxx_into_cppcheck_real",
     {"g++", "cppcheck"},
     "unit.cpp",
     real_cxx_unit,
     "g++ -E unit.cpp -o raw.i",
     "cppcheck --quiet --language=c++ '--template={file}:{line}: {id}' filtered.c",
     0,
     {"/usr/include/c++/12/bits/cpp_type_traits.h:272: syntaxError"}},
    {"mingw_into_mingw_pedantic_windows",
     {mingw},
     "unit.c",
     windows_unit,
     "x86_64-w64-mingw32-gcc -E unit.c -o raw.i",
     "x86_64-w64-mingw32-gcc -std=c11 -pedantic-errors -fsyntax-only -x c filtered.c 2>&1 | "
     "grep -c 'error:'",
     0,
     {"175"}},
    {"mingw_into_mingw_windows_without_pedantic",
     {mingw},
     "unit.c",
     windows_unit,
     "x86_64-w64-mingw32-gcc -O2 -E unit.c -o raw.i",
     "x86_64-w64-mingw32-gcc -std=c11 -pedantic-errors -w -fsyntax-only -x c filtered.c && "
     "x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -x c -o windows-output.o -c filtered.c",
     0,
     {}},
    // splint parses glibc's headers only when they take gcc for another
    // compiler: without these two flags it stops at a parse error in
    // string.h or stdarg.h.
    {"gcc_into_splint",
     {"gcc", "splint"},
     "unit.c",
     c_unit,
     "gcc -E -U__GNUC__ '-D__builtin_va_list=char*' unit.c -o raw.i",
     "splint -hints filtered.c 2>&1 | grep -E '^(unit|Finished)' | sort",
     0,
     {"Finished checking --- 2 code warnings", "unit.c: (in function f)",
      "unit.c:4:25: Variable p initialized to type int, expects char *: 42",
      "unit.c:4:36: Return value type boolean does not match declared type int: p != 0"}},
    {"gcc_into_tcc",
     {"gcc", "tcc"},
     "unit.c",
     c_unit,
     "gcc -E unit.c -o raw.i",
     "tcc -Wall -x c -o tcc-output.o -c filtered.c",
     0,
     {"unit.c:4: warning: assignment makes pointer from integer without a cast"}},
    {"gcc_into_cppcheck",
     {"gcc", "cppcheck"},
     "unit.c",
     "#include <stdio.h>\n#include <string.h>\nint f(void) { int a[2]; return a[2]; }\n",
     "gcc -E unit.c -o raw.i",
     "cppcheck --quiet '--template={file}:{line}: {id}' filtered.c",
     0,
     {"unit.c:3: arrayIndexOutOfBounds", "unit.c:3: uninitvar"}},
    {"gcc_into_gcc_pedantic",
     {"gcc"},
     "unit.c",
     "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\nint main(void) { return 0; }\n",
     "gcc -E unit.c -o raw.i",
     "gcc -std=c11 -pedantic-errors -fsyntax-only -x c filtered.c",
     0,
     {}},
    {"clang_into_clang_pedantic",
     {"clang"},
     "unit.c",
     "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\nint main(void) { return 0; }\n",
     "clang -E unit.c -o raw.i",
     "clang -std=c11 -pedantic-errors -fsyntax-only -x c filtered.c",
     0,
     {}},
    {"gxx_into_gxx_pedantic",
     {"g++"},
     "unit.cpp",
     cxx_unit,
     "g++ -E unit.cpp -o raw.i",
     "g++ -std=c++17 -pedantic-errors -fsyntax-only -x c++ filtered.c",
     0,
     {}},
    // libstdc++ names clang's keywords __is_void and the like: outside a
    // system header -Wkeyword-compat warns, an error with -pedantic-errors.
    // Without it clang++ still warns about other things (not counted here).
    {"clangxx_into_clangxx_pedantic",
     {"clang++"},
     "unit.cpp",
     cxx_unit,
     "clang++ -E unit.cpp -o raw.i",
     "clang++ -std=c++17 -pedantic-errors -Wno-keyword-compat -fsyntax-only -x c++ filtered.c "
     "2>diagnostics.txt && ! grep error: diagnostics.txt",
     0,
     {}},
};

void PrintTo(const system_header_case& c, std::ostream* out) {
    *out << c.name;
}

class system_headers_test : public testing::TestWithParam<system_header_case> {};

TEST_P(system_headers_test, reader_takes_the_output_with_its_flags) {
    const system_header_case& c = GetParam();
    const std::string absent = missing_program(c.programs);
    if (!absent.empty()) {
        GTEST_SKIP() << absent;
    }
    scratch_dir dir;
    write_file(dir.file(c.source_name), c.source);
    const shell_result preprocessed = run_command(dir.path, c.preprocess);
    ASSERT_EQ(preprocessed.status, 0) << preprocessed.output;
    run_request request;
    request.input = read_file(dir.file("raw.i"));
    const run_result filtered = run_markmend(request);
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    write_file(dir.file("filtered.c"), filtered.out);
    const shell_result read = run_command(dir.path, c.read);
    EXPECT_EQ(read.status, c.status) << read.output;
    EXPECT_EQ(lines_of(read.output), c.lines) << read.output;
}

INSTANTIATE_TEST_SUITE_P(readers, system_headers_test, testing::ValuesIn(system_header_cases),
                         [](const testing::TestParamInfo<system_header_case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
