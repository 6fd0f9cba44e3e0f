// The end-to-end table of markmend-cc's runs with the stand-in compiler
// `fakecc` (tests/launcher/fake_compiler.cpp) on PATH: which commands get a
// .pp, what runs, the statuses, the exact standard output and error, and
// every file of the run's directory afterwards. The Windows build runs it
// under Wine as well, less the cases that have no Windows counterpart.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

inline std::string launcher_fatal(const std::string& message) {
    // The text ends with exactly one line feed, so a report of several lines is made by adding the
    // next lines behind it: "No compiler given:" followed by the tail below gives two lines.
    return "Morvik markmend-cc - FATAL ERROR: " + message + "\n";
}

// Where the launcher runs from in a case.
enum class launcher_place {
    // The default, for rows that say nothing about the place.
    stage,        // the build's stage tree, beside its markmend
    // Used both for a compile, which must then fail with status 7 before any compiler runs, and
    // for a link, which must work because it needs no markmend.
    alone,        // a copy in bin/ of the run's directory, with no markmend beside it
    // Finding markmend on PATH does not set MORVIKDIR, so one row here sets it and succeeds, and
    // another leaves it unset and expects markmend's own complaint with status 1.
    alone_on_path // the same, with the stage tree's bin/ on PATH
};

// An aggregate that the rows fill by position, so a field moved or inserted shifts the values of
// every row. The fields with defaults come last, which lets a row stop after files_after. A row
// that only wants on_windows to be false must still write out place and signal before it.
struct launcher_case {
    const char* what;
    std::vector<std::string> args; // after markmend-cc
    // The value is optional so that an empty value differs from none at all: the row with
    // MORVIKDIR empty passes "", and expects the same result as an ordinary compile. Values may
    // contain "{dir}" or "{stage}".
    std::map<std::string, std::optional<std::string>> env;
    std::map<std::string, std::string> files; // made in the run's directory first
    int status;                               // -1: ended by `signal`
    std::string out;
    std::string err; // "{dir}" stands for the run's directory
    // The stand-in's log: one line a run ("N" in a temporary name for the
    // launcher's process number and count).
    std::vector<std::string> runs;
    // Every file of the run's directory afterwards (bin/ and the log aside).
    std::map<std::string, std::string> files_after;
    launcher_place place = launcher_place::stage;
    // Holds a signal number only where status is -1, and 0 otherwise.
    int signal = 0;
    bool on_windows = true; // whether the case holds there
};

inline const std::string fake_pp = "#line 1 \"f.c\"\nint fake;\n";
inline const std::string fake_source = "int f;\n";
inline const std::string tail_of_argument_report = "\tmarkmend-cc <compiler> [<argument>...]\n";

inline const launcher_case launcher_cases[] = {
    {"a compile gets its .pp",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {},
     {{"f.c", fake_source}},
     0,
     "",
     "",
     {"[fakecc][-c][f.c][-o][f.o]", "[fakecc][-E][-w][f.c]", "E done"},
     {{"f.c", fake_source}, {"f.o", "object"}, {"f.o.pp", fake_pp}}},
    {"the dependency options stay out of the -E run",
     {"fakecc", "-MD", "-MT", "f.o", "-MF", "f.o.d", "-DX", "-c", "f.c", "-o", "f.o"},
     {},
     {{"f.c", fake_source}},
     0,
     "",
     "",
     {"[fakecc][-MD][-MT][f.o][-MF][f.o.d][-DX][-c][f.c][-o][f.o]", "[fakecc][-DX][-E][-w][f.c]",
      "E done"},
     {{"f.c", fake_source}, {"f.o", "object"}, {"f.o.pp", fake_pp}}},
    {"the compiler's default object name, in the working directory",
     {"fakecc", "-c", "sub/f.c"},
     {},
     {{"sub/f.c", fake_source}},
     0,
     "",
     "",
     {"[fakecc][-c][sub/f.c]", "[fakecc][-E][-w][sub/f.c]", "E done"},
     {{"sub/f.c", fake_source}, {"f.o", "object"}, {"f.o.pp", "#line 1 \"sub/f.c\"\nint fake;\n"}}},
    {"a .pp from before is replaced",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {},
     {{"f.c", fake_source}, {"f.o.pp", "old"}},
     0,
     "",
     "",
     {"[fakecc][-c][f.c][-o][f.o]", "[fakecc][-E][-w][f.c]", "E done"},
     {{"f.c", fake_source}, {"f.o", "object"}, {"f.o.pp", fake_pp}}},
    {"blanks and letters beyond ASCII in every path",
     {"fakecc", "-I", "inc lude", "-c",
      "s\xc3\xbc"
      "b d/f\xc3\xa9 b.c",
      "-o",
      "o\xc3\xbc"
      "t d/f\xc3\xa9 b.o"},
     {},
     {{"s\xc3\xbc"
       "b d/f\xc3\xa9 b.c",
       fake_source},
      {"o\xc3\xbc"
       "t d/keep",
       ""}},
     0,
     "",
     "",
     {"[fakecc][-I][inc lude][-c][s\xc3\xbc"
      "b d/f\xc3\xa9 b.c][-o][o\xc3\xbc"
      "t d/f\xc3\xa9 b.o]",
      "[fakecc][-I][inc lude][-E][-w][s\xc3\xbc"
      "b d/f\xc3\xa9 b.c]",
      "E done"},
     {{"s\xc3\xbc"
       "b d/f\xc3\xa9 b.c",
       fake_source},
      {"o\xc3\xbc"
       "t d/keep",
       ""},
      {"o\xc3\xbc"
       "t d/f\xc3\xa9 b.o",
       "object"},
      {"o\xc3\xbc"
       "t d/f\xc3\xa9 b.o.pp",
       "#line 1 \"s\xc3\xbc"
       "b d/f\xc3\xa9 b.c\"\nint fake;\n"}}},
    {"a response file: the -E run reads one too, removed after it",
     {"fakecc", "@args.rsp"},
     {},
     {{"f.c", fake_source}, {"args.rsp", "-MD -MF f.d -c f.c -o f.o"}},
     0,
     "",
     "",
     {"[fakecc][@args.rsp]{-MD -MF f.d -c f.c -o f.o}", "[fakecc][@f.o.pp.N.rsp]{-E\\n-w\\nf.c\\n}",
      "E done"},
     {{"f.c", fake_source},
      {"args.rsp", "-MD -MF f.d -c f.c -o f.o"},
      {"f.o", "object"},
      {"f.o.pp", fake_pp}}},
    {"linking runs untouched, with its status",
     {"fakecc", "f.o", "-o", "f"},
     {{"FAKE_CC_STATUS", "5"}},
     {},
     5,
     "",
     "",
     {"[fakecc][f.o][-o][f]"},
     {}},
    {"-E runs untouched, its output on standard output",
     {"fakecc", "-E", "f.c"},
     {},
     {{"f.c", fake_source}},
     0,
     "# 1 \"f.c\"\nint fake;\n",
     "",
     {"[fakecc][-E][f.c]", "E done"},
     {{"f.c", fake_source}}},
    {"several sources run untouched",
     {"fakecc", "-c", "f.c", "g.c"},
     {},
     {{"f.c", fake_source}, {"g.c", fake_source}},
     0,
     "",
     "",
     {"[fakecc][-c][f.c][g.c]"},
     {{"f.c", fake_source}, {"g.c", fake_source}, {"g.o", "object"}}},
    {"an object that is no file gets no .pp",
     {"fakecc", "-c", "f.c", "-o", "nothing.o"},
     {},
     {{"f.c", fake_source}, {"nothing.o", "-> null device"}},
     0,
     "",
     "",
     {"[fakecc][-c][f.c][-o][nothing.o]"},
     {{"f.c", fake_source}, {"nothing.o", "-> null device"}},
     launcher_place::stage,
     0,
     false},
    {"a failed compile: its status, and the .pp from before is gone",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {{"FAKE_CC_STATUS", "3"}},
     {{"f.c", fake_source}, {"f.o.pp", "old"}},
     3,
     "",
     "",
     {"[fakecc][-c][f.c][-o][f.o]"},
     {{"f.c", fake_source}}},
    {"a failed -E run: its status, no .pp and no object",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {{"FAKE_CC_E_STATUS", "4"}},
     {{"f.c", fake_source}, {"f.o.pp", "old"}},
     4,
     "",
     launcher_fatal("Cannot make f.o.pp: the preprocessor run (-E) ended with status 4"),
     {"[fakecc][-c][f.c][-o][f.o]", "[fakecc][-E][-w][f.c]", "E done"},
     {{"f.c", fake_source}}},
    {"an -E run ended by a signal: the launcher ends by it too",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {{"FAKE_CC_E_SIGNAL", "9"}},
     {{"f.c", fake_source}},
     -1,
     "",
     launcher_fatal("Cannot make f.o.pp: the preprocessor run (-E) was ended by signal 9"),
     {"[fakecc][-c][f.c][-o][f.o]", "[fakecc][-E][-w][f.c]"},
     {{"f.c", fake_source}},
     launcher_place::stage,
     9,
     false},
    // The preprocessor writes far more than a pipe holds: the launcher reads
    // the rest, so that it ends normally ("E done"), with no broken pipe.
    {"a failing markmend: its status and message, no .pp and no object",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {{"MORVIKDIR", "{dir}/nowhere"}, {"FAKE_CC_E_BYTES", "1000000"}},
     {{"f.c", fake_source}},
     1,
     "",
     "Fatal Error: directory doesn't exist '{dir}/nowhere/lib/locale'\n" +
         launcher_fatal("Cannot make f.o.pp: markmend ended with status 1"),
     {"[fakecc][-c][f.c][-o][f.o]", "[fakecc][-E][-w][f.c]", "E done"},
     {{"f.c", fake_source}}},
    {"MORVIKDIR empty: the tree beside the launcher",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {{"MORVIKDIR", ""}},
     {{"f.c", fake_source}},
     0,
     "",
     "",
     {"[fakecc][-c][f.c][-o][f.o]", "[fakecc][-E][-w][f.c]", "E done"},
     {{"f.c", fake_source}, {"f.o", "object"}, {"f.o.pp", fake_pp}}},
    {"no markmend beside the launcher or on PATH: status 7, nothing compiled",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {},
     {{"f.c", fake_source}, {"f.o", "old"}, {"f.o.pp", "old"}},
     7,
     "",
     launcher_fatal(
         "Cannot make f.o.pp: markmend is neither beside {dir}/bin/markmend-cc nor on PATH"),
     {},
     {{"f.c", fake_source}},
     launcher_place::alone,
     0,
     false},
    {"no markmend needed where no .pp is made",
     {"fakecc", "f.o", "-o", "f"},
     {},
     {},
     0,
     "",
     "",
     {"[fakecc][f.o][-o][f]"},
     {},
     launcher_place::alone},
    {"markmend on PATH, with MORVIKDIR set",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {{"MORVIKDIR", "{stage}"}},
     {{"f.c", fake_source}},
     0,
     "",
     "",
     {"[fakecc][-c][f.c][-o][f.o]", "[fakecc][-E][-w][f.c]", "E done"},
     {{"f.c", fake_source}, {"f.o", "object"}, {"f.o.pp", fake_pp}},
     launcher_place::alone_on_path},
    {"markmend on PATH, MORVIKDIR unset: only a tree beside the launcher sets it",
     {"fakecc", "-c", "f.c", "-o", "f.o"},
     {},
     {{"f.c", fake_source}},
     1,
     "",
     "Fatal Error: please setup MORVIKDIR environment variable.\n" +
         launcher_fatal("Cannot make f.o.pp: markmend ended with status 1"),
     {"[fakecc][-c][f.c][-o][f.o]", "[fakecc][-E][-w][f.c]", "E done"},
     {{"f.c", fake_source}},
     launcher_place::alone_on_path},
    {"no compiler given",
     {},
     {},
     {},
     7,
     "",
     launcher_fatal("No compiler given:") + tail_of_argument_report,
     {},
     {}},
    {"an option in the compiler's place",
     {"--version"},
     {},
     {},
     7,
     "",
     launcher_fatal("No compiler given:") + tail_of_argument_report,
     {},
     {}},
    {"a compiler that is not there, for a compile",
     {"nosuchcc", "-c", "f.c"},
     {},
     {{"f.c", fake_source}},
     7,
     "",
     launcher_fatal("Cannot run nosuchcc: No such file or directory"),
     {},
     {{"f.c", fake_source}},
     launcher_place::stage,
     0,
     false},
    {"a compiler that is not there, for anything else",
     {"nosuchcc", "--version"},
     {},
     {},
     7,
     "",
     launcher_fatal("Cannot run nosuchcc: No such file or directory"),
     {},
     {},
     launcher_place::stage,
     0,
     false},
};
