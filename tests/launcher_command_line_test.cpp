// The launcher's reading of a compile command, from memory: which commands
// get a .pp, for which object, and the preprocessing command made from it.

#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Checks how a compile command is turned into a plan without starting a process or touching a
// file. The table's rows go through plan_compile, with response files served from a map by a
// callback, and the resulting object, preprocessor and arguments are compared with the row.
// Separate tests cover what is gathered for precompiled headers, the splitting and writing of
// response files, and the default object name. The order of arguments counts throughout, because
// whole vectors are compared.
struct plan_case {
    const char* what;
    // The full command with the program at its head, which may be ccache or sccache instead of the
    // compiler.
    std::vector<std::string> command;
    // Keyed by the name without its "@": the argument "@args.rsp" is looked up as "args.rsp". A
    // name that is not in the map counts as a file that cannot be read.
    std::map<std::string, std::string> response_files;
    // Nothing where the command runs untouched.
    std::optional<std::string> object;
    // Differs from the first word where a cache program leads: "ccache gcc -c f.c" expects gcc. It
    // is compared for untouched commands too, so "ccache -s" expects ccache.
    std::string preprocessor;
    // The arguments after the preprocessor's name, empty where the command runs untouched.
    std::vector<std::string> preprocess_args;
    // Stays false for a response file that cannot be read, as the row with "@missing" shows. It
    // comes last so that the other rows can leave it out.
    bool from_response_file = false;
};

// gtest finds this by argument lookup, so it must stay in the namespace of plan_case. Without it a
// failure would show the case as raw bytes instead of its description.
void PrintTo(const plan_case& c, std::ostream* out) {
    *out << c.what;
}

const std::vector<std::string> no_args;

// In the expected arguments "-E -w" stands just before the source, or before the "--" that
// precedes it, wherever -c stood. An option's operand is never read as an option: in "-I -o -o
// f.o" the first -o belongs to -I, and only the second names the object. Of
// "-Wp,-MMD,dep.d,-DKEPT" the dependency item and its file go, leaving "-Wp,-DKEPT", and a -Wp,
// argument with nothing left vanishes whole. "-x none" hands a.h back to its suffix, which makes
// it a header again and so gives no object.
const plan_case plan_cases[] = {
    {"compile with -o", {"gcc", "-c", "a.c", "-o", "a.o"}, {}, "a.o", "gcc", {"-E", "-w", "a.c"}},
    {"the compiler's default object name",
     {"cc", "-O2", "-c", "src/lib/util.c"},
     {},
     "util.o",
     "cc",
     {"-O2", "-E", "-w", "src/lib/util.c"}},
    {"C++ suffixes", {"g++", "-c", "x.cxx", "-o", "x.o"}, {}, "x.o", "g++", {"-E", "-w", "x.cxx"}},
    {"upper-case .C is C++", {"g++", "-c", "X.C"}, {}, "X.o", "g++", {"-E", "-w", "X.C"}},
    {"CMake's Ninja command: dependency options go",
     {"/usr/bin/cc", "-DX=1", "-I/s/include", "-isystem", "/s/sys", "-O2", "-fPIC", "-MD", "-MT",
      "lib/CMakeFiles/f.dir/f.c.o", "-MF", "lib/CMakeFiles/f.dir/f.c.o.d", "-o",
      "lib/CMakeFiles/f.dir/f.c.o", "-c", "/s/lib/f.c"},
     {},
     "lib/CMakeFiles/f.dir/f.c.o",
     "/usr/bin/cc",
     {"-DX=1", "-I/s/include", "-isystem", "/s/sys", "-O2", "-fPIC", "-E", "-w", "/s/lib/f.c"}},
    {"Meson's command: -MQ and joined forms",
     {"cc", "-Ilib.a.p", "-MD", "-MQ", "lib.a.p/f.c.o", "-MF", "lib.a.p/f.c.o.d", "-MMD", "-MP",
      "-MFx.d", "-MTx.o", "-MQy.o", "-MG", "-o", "lib.a.p/f.c.o", "-c", "../f.c"},
     {},
     "lib.a.p/f.c.o",
     "cc",
     {"-Ilib.a.p", "-E", "-w", "../f.c"}},
    {"-Wp, forms: the dependency items go, the rest stays",
     {"gcc", "-Wp,-MD,.f.o.d", "-Wp,-MMD,dep.d,-DKEPT", "-Wp,-MT,t,-MP", "-c", "f.c", "-o", "f.o"},
     {},
     "f.o",
     "gcc",
     {"-Wp,-DKEPT", "-E", "-w", "f.c"}},
    {"-Xpreprocessor pairs",
     {"gcc", "-Xpreprocessor", "-MD", "-Xpreprocessor", "f.d", "-Xpreprocessor", "-dI", "-c",
      "f.c"},
     {},
     "f.o",
     "gcc",
     {"-Xpreprocessor", "-dI", "-E", "-w", "f.c"}},
    {"-fpch-preprocess is left to the launcher",
     {"c++", "-Iviewer.p", "-fpch-preprocess", "-include", "viewer_pch.hpp", "-MD", "-MQ", "v.o",
      "-MF", "v.o.d", "-o", "v.o", "-c", "../viewer.cpp"},
     {},
     "v.o",
     "c++",
     {"-Iviewer.p", "-include", "viewer_pch.hpp", "-E", "-w", "../viewer.cpp"}},
    {"clang's -MJ",
     {"clang", "-MJ", "f.json", "-c", "f.c", "-MJg.json"},
     {},
     "f.o",
     "clang",
     {"-E", "-w", "f.c"}},
    {"joined and long forms of -o",
     {"gcc", "-c", "f.c", "-oout/f.o"},
     {},
     "out/f.o",
     "gcc",
     {"-E", "-w", "f.c"}},
    {"--output=", {"gcc", "-c", "f.c", "--output=g.o"}, {}, "g.o", "gcc", {"-E", "-w", "f.c"}},
    {"--output", {"gcc", "-c", "f.c", "--output", "g.o"}, {}, "g.o", "gcc", {"-E", "-w", "f.c"}},
    {"the last -o wins",
     {"gcc", "-c", "f.c", "-o", "a.o", "-o", "b.o"},
     {},
     "b.o",
     "gcc",
     {"-E", "-w", "f.c"}},
    {"-c twice gives one -E", {"gcc", "-c", "f.c", "-c"}, {}, "f.o", "gcc", {"-E", "-w", "f.c"}},
    {"-x c++ for a name without a suffix",
     {"g++", "-x", "c++", "-c", "unit"},
     {},
     "unit.o",
     "g++",
     {"-x", "c++", "-E", "-w", "unit"}},
    {"-xc joined, for a header name",
     {"gcc", "-xc", "-c", "a.h"},
     {},
     "a.o",
     "gcc",
     {"-xc", "-E", "-w", "a.h"}},
    {"-x none gives the suffix back",
     {"gcc", "-x", "c", "-x", "none", "-c", "a.h"},
     {},
     std::nullopt,
     "gcc",
     {}},
    {"options with an operand keep it, even one like an option",
     {"gcc", "-D", "-c", "-c", "f.c", "-include", "cfg.h", "-I", "-o", "-o", "f.o"},
     {},
     "f.o",
     "gcc",
     {"-D", "-c", "-E", "-w", "f.c", "-include", "cfg.h", "-I", "-o"}},
    {"-D swallows the only -c: no object", {"gcc", "-D", "-c", "f.c"}, {}, std::nullopt, "gcc", {}},
    {"-- ends the options",
     {"clang", "-c", "-o", "f.o", "--", "-f.c"},
     {},
     "f.o",
     "clang",
     {"-E", "-w", "--", "-f.c"}},
    {"ccache before the compiler",
     {"ccache", "gcc", "-c", "f.c", "-o", "f.o"},
     {},
     "f.o",
     "gcc",
     {"-E", "-w", "f.c"}},
    {"ccache by its path",
     {"/usr/bin/ccache", "g++", "-c", "f.cc"},
     {},
     "f.o",
     "g++",
     {"-E", "-w", "f.cc"}},
    {"sccache", {"sccache", "clang", "-c", "f.c"}, {}, "f.o", "clang", {"-E", "-w", "f.c"}},
    {"ccache's own options", {"ccache", "-s"}, {}, std::nullopt, "ccache", {}},
    {"a response file",
     {"gcc", "@args.rsp"},
     {{"args.rsp", "-DX='a b' -MD -MF f.d\n-c f.c -o f.o\n"}},
     "f.o",
     "gcc",
     {"-DX=a b", "-E", "-w", "f.c"},
     true},
    {"nested response files",
     {"gcc", "@outer.rsp", "-o", "f.o"},
     {{"outer.rsp", "-c @inner.rsp"}, {"inner.rsp", "\"sub dir/f.c\""}},
     "f.o",
     "gcc",
     {"-E", "-w", "sub dir/f.c"},
     true},
    {"a response file that cannot be read is an input",
     {"gcc", "-c", "f.c", "@missing"},
     {},
     std::nullopt,
     "gcc",
     {}},
    {"linking", {"gcc", "f.c", "-o", "f"}, {}, std::nullopt, "gcc", {}},
    {"linking objects", {"gcc", "f.o", "g.o", "-o", "f"}, {}, std::nullopt, "gcc", {}},
    {"-E", {"gcc", "-E", "f.c"}, {}, std::nullopt, "gcc", {}},
    {"-S", {"gcc", "-S", "-c", "f.c"}, {}, std::nullopt, "gcc", {}},
    {"-M", {"gcc", "-M", "-c", "f.c"}, {}, std::nullopt, "gcc", {}},
    {"-MM", {"gcc", "-MM", "-c", "f.c"}, {}, std::nullopt, "gcc", {}},
    {"-fsyntax-only", {"gcc", "-fsyntax-only", "-c", "f.c"}, {}, std::nullopt, "gcc", {}},
    {"--version", {"gcc", "--version"}, {}, std::nullopt, "gcc", {}},
    {"--version beside a compile", {"gcc", "-c", "f.c", "--version"}, {}, std::nullopt, "gcc", {}},
    {"-###", {"gcc", "-###", "-c", "f.c"}, {}, std::nullopt, "gcc", {}},
    {"--help=warnings", {"gcc", "--help=warnings", "-c", "f.c"}, {}, std::nullopt, "gcc", {}},
    {"-print-file-name",
     {"gcc", "-print-file-name=libc.so", "-c", "f.c"},
     {},
     std::nullopt,
     "gcc",
     {}},
    {"several sources", {"gcc", "-c", "f.c", "g.c"}, {}, std::nullopt, "gcc", {}},
    {"a source and an object", {"gcc", "-c", "f.c", "g.o"}, {}, std::nullopt, "gcc", {}},
    {"no source", {"gcc", "-c"}, {}, std::nullopt, "gcc", {}},
    {"standard input", {"gcc", "-x", "c", "-c", "-", "-o", "f.o"}, {}, std::nullopt, "gcc", {}},
    {"an object to standard output", {"gcc", "-c", "f.c", "-o", "-"}, {}, std::nullopt, "gcc", {}},
    {"assembler", {"gcc", "-c", "f.S"}, {}, std::nullopt, "gcc", {}},
    {"a precompiled header",
     {"g++", "-c", "pch.hpp", "-o", "pch.hpp.gch"},
     {},
     std::nullopt,
     "g++",
     {}},
    {"-x c++-header", {"g++", "-x", "c++-header", "-c", "pch.h"}, {}, std::nullopt, "g++", {}},
    {"preprocessed text", {"gcc", "-c", "f.i"}, {}, std::nullopt, "gcc", {}},
    {"Objective-C", {"clang", "-c", "f.m"}, {}, std::nullopt, "clang", {}},
    {"an operand missing at the end", {"gcc", "-c", "f.c", "-o"}, {}, std::nullopt, "gcc", {}},
};

class plan_test : public testing::TestWithParam<plan_case> {};

TEST_P(plan_test, reads_the_command) {
    const plan_case& c = GetParam();
    // The lambda stands in for reading a file from disk. Its return type has to be written out,
    // because its two returns have different types and could not be deduced.
    const compile_plan plan =
        plan_compile(c.command, [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.response_files.find(name);
            if (found == c.response_files.end()) {
                // Tells plan_compile that the file cannot be read. "@missing" then counts as a
                // second input beside f.c, and the command runs untouched.
                return std::nullopt;
            }
            return found->second;
        });
    // Stops the case here on a mismatch, since the comparisons below would only repeat the same
    // error in other words.
    ASSERT_EQ(plan.makes_pp, c.object.has_value());
    EXPECT_EQ(plan.preprocessor, c.preprocessor);
    EXPECT_EQ(plan.preprocess_args, c.preprocess_args);
    EXPECT_EQ(plan.from_response_file, c.from_response_file);
    // For an untouched command the row names no object, and whatever plan.object holds then is
    // left unchecked.
    if (c.object) {
        EXPECT_EQ(plan.object, *c.object);
    }
}

// No name function is given, so gtest numbers the cases by their position, and a row inserted in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(launcher, plan_test, testing::ValuesIn(plan_cases));

// The table shows that -fpch-preprocess is dropped from the arguments; this shows that the plan
// still remembers it, along with the names and directories needed for a search.
TEST(plan, what_the_launcher_looks_for_a_precompiled_header) {
    const compile_plan plan =
        plan_compile({"c++", "-Ia", "-I", "b", "-iquote", "c", "-iquoted", "-fpch-preprocess",
                      "-include", "p.hpp", "-include", "q.h", "-c", "v.cpp"},
                     [](const std::string&) { return std::nullopt; });
    EXPECT_TRUE(plan.pch_preprocess);
    // Both operands are kept in command order, whatever their suffix.
    EXPECT_EQ(plan.forced_includes, (std::vector<std::string>{"p.hpp", "q.h"}));
    // Joined and separate forms end up in one list: "-Ia" gives a, "-I b" gives b, "-iquote c"
    // gives c, and "-iquoted" is -iquote with d joined to it.
    EXPECT_EQ(plan.include_dirs, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_FALSE(plan_compile({"c++", "-c", "v.cpp"}, [](const std::string&) {
                     return std::nullopt;
                 }).pch_preprocess);
}

struct split_case {
    const char* text;
    std::vector<std::string> args;
};

TEST(response_files, split_as_the_compilers_split_them) {
    const split_case cases[] = {
        {"", {}},
        {" \t\n", {}},
        {"-c f.c", {"-c", "f.c"}},
        {"  -DX=1\n\n-Iinc\r\n", {"-DX=1", "-Iinc"}},
        {"'a b' \"c d\"", {"a b", "c d"}},
        {"-DS=\"x y\"", {"-DS=x y"}},
        {"a\\ b c\\\\d", {"a b", "c\\d"}},
        {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"'' x", {"", "x"}},
        {"tail\\", {"tail\\"}},
        {"caf\xc3\xa9.c", {"caf\xc3\xa9.c"}},
    };
    for (const split_case& c : cases) {
        EXPECT_EQ(split_response_file(c.text), c.args) << c.text;
    }
}

// Each argument holds something that splitting would otherwise drop, cut or change: nothing at
// all, a blank, a tab, a line feed, quotes, backslashes. Only the way there and back is checked,
// not the form of the written text.
TEST(response_files, written_and_read_back_unchanged) {
    const std::vector<std::string> args = {"-E",         "",           "a b",  "tab\there",
                                           "line\nfeed", "\"quoted\"", "it's", "back\\slash",
                                           "\\\\",       "caf\xc3\xa9"};
    EXPECT_EQ(split_response_file(response_file_text(args)), args);
}

TEST(default_object_name, as_the_compiler_names_it) {
    EXPECT_EQ(default_object_name("a.c"), "a.o");
    // The directory goes, and only the last suffix is replaced, so a.b stays.
    EXPECT_EQ(default_object_name("src/lib/a.b.cpp"), "a.b.o");
    // The dot in dir.d belongs to the directory and must not be taken for the start of a suffix; a
    // name without one just gets ".o" added.
    EXPECT_EQ(default_object_name("../dir.d/unit"), "unit.o");
    EXPECT_EQ(default_object_name("fare well.c"), "fare well.o");
}

} // namespace
