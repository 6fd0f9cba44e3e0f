// markmend run as a user runs it: exact bytes on stdout and stderr, exit
// statuses, and the files it creates or leaves alone.

#include "run_markmend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

const std::string usage_report = "Morvik markmend - FATAL ERROR: Bad number of arguments :\n"
                                 "\t   none for stdin/stdout,\n"
                                 "\tor two for <input>/<output>\n";
const std::string no_morvikdir = "Fatal Error: please setup MORVIKDIR environment variable.\n";

std::string fatal(const std::string& message) {
    return "Morvik markmend - FATAL ERROR: " + message + "\n";
}

struct e2e_case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string input;
    std::map<std::string, std::string> files; // made in the test's directory first
    std::string out;
    std::string err;
    int status;
    // Files afterwards: their contents, or nullopt where none may exist.
    std::map<std::string, std::optional<std::string>> files_after;
    std::vector<int> closed_fds = {}; // standard descriptors closed when it starts
};

const std::string sample = "# 1 \"a.c\" 1 3\nint a;\n#5 junk\n";
const std::string sample_strip = "#line 1 \"a.c\"\nint a;\n#line 5\n";
const std::string sample_keep = "#line 1 \"a.c\" 1 3\nint a;\n#line 5\n";

const e2e_case e2e_cases[] = {
    {"empty standard input", {}, {}, "", {}, "", "", 0, {}},
    {"standard input to standard output", {}, {}, sample, {}, sample_strip, "", 0, {}},
    {"keep-garbage mode with any value",
     {},
     {{"ZEB_MARKMEND_KEEP_GARBAGE", "no"}},
     sample,
     {},
     sample_keep,
     "",
     0,
     {}},
    {"keep-garbage mode with an empty value",
     {},
     {{"ZEB_MARKMEND_KEEP_GARBAGE", ""}},
     sample,
     {},
     sample_keep,
     "",
     0,
     {}},
    {"input file to output file",
     {"in.i", "out.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     "",
     0,
     {{"out.i", sample_strip}, {"in.i", sample}}},
    {"an existing output file is emptied first",
     {"in.i", "out.i"},
     {},
     "",
     {{"in.i", "x\n"}, {"out.i", "old contents that are longer\n"}},
     "",
     "",
     0,
     {{"out.i", "x\n"}}},
    {"a lone hyphen and wildcards are file names",
     {"-", "*?.i"},
     {},
     "",
     {{"-", sample}},
     "",
     "",
     0,
     {{"*?.i", sample_strip}}},
    {"one argument", {"in.i"}, {}, "", {{"in.i", sample}}, "", usage_report, 7, {}},
    {"three arguments",
     {"a", "b", "c"},
     {},
     "",
     {},
     "",
     usage_report,
     7,
     {{"a", std::nullopt}, {"b", std::nullopt}, {"c", std::nullopt}}},
    {"missing input file, as typed",
     {"../nowhere/in%1%2.i", "out.i"},
     {},
     "",
     {{"out.i", "kept\n"}},
     "",
     fatal("Cannot open file ../nowhere/in%1%2.i"),
     7,
     {{"out.i", "kept\n"}}},
    {"UTF-8 file name quoted byte for byte",
     {"\xc3\xbc\xe2\x82\xac.i", "out.i"},
     {},
     "",
     {},
     "",
     fatal("Cannot open file \xc3\xbc\xe2\x82\xac.i"),
     7,
     {{"out.i", std::nullopt}}},
    {"a file name that is no UTF-8 quoted byte for byte",
     {"in\xe9.i", "out.i"},
     {},
     "",
     {},
     "",
     fatal("Cannot open file in\xe9.i"),
     7,
     {{"out.i", std::nullopt}}},
    {"the same in French",
     {"in\xe9.i", "out.i"},
     {{"LANG", "fr_FR.UTF-8"}},
     "",
     {},
     "",
     "Morvik markmend - ERREUR FATALE : Impossible d'ouvrir le fichier in\xe9.i\n",
     7,
     {{"out.i", std::nullopt}}},
    {"an output name that is no UTF-8 quoted byte for byte",
     {"in.i", "no\xff/out.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     fatal("Cannot create file no\xff/out.i"),
     7,
     {}},
    {"output directory missing",
     {"in.i", "no/dir/out.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     fatal("Cannot create file no/dir/out.i"),
     7,
     {}},
    {"output is the input",
     {"in.i", "in.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     fatal("Output file in.i is the input file"),
     7,
     {{"in.i", sample}}},
    {"output is the input by another spelling",
     {"in.i", "./sub/../in.i"},
     {},
     "",
     {{"in.i", sample}, {"sub/keep", ""}},
     "",
     fatal("Output file ./sub/../in.i is the input file"),
     7,
     {{"in.i", sample}}},
    {"output cannot be written",
     {"in.i", "/dev/full"},
     {},
     "",
     {{"in.i", sample}},
     "",
     fatal("Cannot write file /dev/full"),
     7,
     {}},
    // A directory cannot be read at all: the run ends before the output is
    // created or emptied.
    {"directory as input",
     {".", "out.i"},
     {},
     "",
     {},
     "",
     "input in flex scanner failed\n",
     2,
     {{"out.i", std::nullopt}}},
    {"directory as input, existing output kept",
     {"sub", "out.i"},
     {},
     "",
     {{"sub/in.i", sample}, {"out.i", "precious\n"}},
     "",
     "input in flex scanner failed\n",
     2,
     {{"out.i", "precious\n"}}},
    // A closed standard descriptor fails every use, as it would closed, and
    // no file takes its number.
    {"standard input closed", {}, {}, "", {}, "", "input in flex scanner failed\n", 2, {}, {0}},
    {"standard input closed, files named",
     {"in.i", "out.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     "",
     0,
     {{"out.i", sample_strip}},
     {0}},
    {"standard output closed",
     {},
     {},
     sample,
     {},
     "",
     fatal("Cannot write file <stdout>"),
     7,
     {},
     {1}},
    {"standard output closed, files named",
     {"in.i", "out.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     "",
     0,
     {{"out.i", sample_strip}},
     {1}},
    {"standard error closed, filtering", {}, {}, sample, {}, sample_strip, "", 0, {}, {2}},
    {"standard error closed, files named",
     {"in.i", "out.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     "",
     0,
     {{"out.i", sample_strip}, {"in.i", sample}},
     {2}},
    {"standard error closed, bad arguments",
     {"in.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     "",
     7,
     {{"in.i", sample}},
     {2}},
    {"standard error closed, missing input",
     {"missing.i", "out.i"},
     {},
     "",
     {},
     "",
     "",
     7,
     {{"out.i", std::nullopt}},
     {2}},
    {"standard error closed, output cannot be written",
     {"in.i", "/dev/full"},
     {},
     "",
     {{"in.i", sample}},
     "",
     "",
     7,
     {{"in.i", sample}},
     {2}},
    {"all three closed, files named",
     {"in.i", "out.i"},
     {},
     "",
     {{"in.i", sample}},
     "",
     "",
     0,
     {{"out.i", sample_strip}, {"in.i", sample}},
     {0, 1, 2}},
    {"all three closed, directory as input",
     {"sub", "out.i"},
     {},
     "",
     {{"sub/in.i", sample}, {"out.i", "precious\n"}},
     "",
     "",
     2,
     {{"out.i", "precious\n"}},
     {0, 1, 2}},
    {"MORVIKDIR undefined, before the arguments",
     {"a", "b", "c"},
     {{"MORVIKDIR", std::nullopt}},
     "",
     {},
     "",
     no_morvikdir,
     1,
     {{"a", std::nullopt}, {"b", std::nullopt}}},
    {"MORVIKDIR empty, no file touched",
     {"in.i", "out.i"},
     {{"MORVIKDIR", ""}},
     "",
     {{"in.i", sample}},
     "",
     no_morvikdir,
     1,
     {{"out.i", std::nullopt}}},
    {"MORVIKDIR of blanks",
     {},
     {{"MORVIKDIR", "  "}},
     "",
     {},
     "",
     "Fatal Error: directory doesn't exist '  /lib/locale'\n",
     1,
     {}},
    {"MORVIKDIR without lib/locale",
     {},
     {{"MORVIKDIR", "inst"}},
     "",
     {{"inst/lib/x", ""}},
     "",
     "Fatal Error: directory doesn't exist 'inst/lib/locale'\n",
     1,
     {}},
    {"locale directory is a file",
     {},
     {{"MORVIKDIR", "inst"}},
     "",
     {{"inst/lib/locale", ""}},
     "",
     "Fatal Error: directory doesn't exist 'inst/lib/locale'\n",
     1,
     {}},
    {"MORVIKDIR with a trailing separator",
     {},
     {{"MORVIKDIR", "none/"}},
     "",
     {},
     "",
     "Fatal Error: directory doesn't exist 'none//lib/locale'\n",
     1,
     {}},
    {"MORVIKDIR with per-cent signs",
     {},
     {{"MORVIKDIR", "%s%n%1%%"}},
     "",
     {},
     "",
     "Fatal Error: directory doesn't exist '%s%n%1%%/lib/locale'\n",
     1,
     {}},
    {"locale directory without a catalogue",
     {},
     {{"MORVIKDIR", "inst"}, {"LANG", "fr_FR.UTF-8"}},
     sample,
     {{"inst/lib/locale/readme", ""}},
     sample_strip,
     "",
     0,
     {}},
};

void PrintTo(const e2e_case& c, std::ostream* out) {
    *out << c.what;
}

class e2e_test : public testing::TestWithParam<e2e_case> {};

TEST_P(e2e_test, run) {
    const e2e_case& c = GetParam();
    scratch_dir dir;
    for (const auto& [name, contents] : c.files) {
        const std::string path = dir.file(name);
        ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()), 0);
        write_file(path, contents);
    }
    run_request request;
    request.args = c.args;
    request.env = c.env;
    request.input = c.input;
    request.cwd = dir.path;
    request.closed_fds = c.closed_fds;
    const run_result r = run_markmend(request);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    for (const auto& [name, contents] : c.files_after) {
        if (contents) {
            EXPECT_EQ(read_file(dir.file(name)), *contents) << name;
        } else {
            EXPECT_FALSE(file_exists(dir.file(name))) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, e2e_test, testing::ValuesIn(e2e_cases),
                         [](const testing::TestParamInfo<e2e_case>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.what)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(e2e, output_is_the_input_through_a_link) {
    scratch_dir dir;
    write_file(dir.file("in.i"), sample);
    ASSERT_EQ(symlink("in.i", dir.file("soft.i").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.i").c_str(), dir.file("hard.i").c_str()), 0);
    for (const std::string output : {"soft.i", "hard.i"}) {
        run_request request;
        request.args = {"in.i", output};
        request.cwd = dir.path;
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, fatal("Output file " + output + " is the input file"));
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(read_file(dir.file("in.i")), sample);
    }
}

TEST(e2e, write_failures_on_standard_output) {
    run_request full;
    full.input = sample;
    full.stdout_path = "/dev/full";
    run_result r = run_markmend(full);
    EXPECT_EQ(r.err, fatal("Cannot write file <stdout>"));
    EXPECT_EQ(r.status, 7);

    run_request closed;
    closed.input = sample;
    closed.closed_fds = {1};
    r = run_markmend(closed);
    EXPECT_EQ(r.err, fatal("Cannot write file <stdout>"));
    EXPECT_EQ(r.status, 7);

    // Nothing to write is no failure.
    closed.input.clear();
    r = run_markmend(closed);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// With standard output closed, every output of one byte or more is a write
// failure, whatever its length (eight bytes once went into a descriptor of
// the toolkit's that had taken number 1), and no output at all is none. The
// same inputs with standard output open show the length of their output.
TEST(e2e, closed_standard_output_with_every_length) {
    std::vector<std::string> inputs;
    for (std::size_t length = 0; length <= 40; ++length) {
        inputs.push_back(std::string(length, 'x'));
    }
    std::string big;
    while (big.size() < 5 * 1024 * 1024) {
        big += "int a_longer_line_of_text;\n";
    }
    inputs.push_back(big);
    std::vector<run_request> requests;
    for (const std::string& input : inputs) {
        run_request request;
        request.input = input;
        requests.push_back(request);
        request.closed_fds = {1};
        requests.push_back(request);
    }
    const std::vector<run_result> results = run_markmend_all(requests, 8);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::size_t length = inputs[i].size();
        const run_result& open = results[2 * i];
        const run_result& closed = results[2 * i + 1];
        EXPECT_EQ(open.status, 0) << length;
        EXPECT_TRUE(open.out == inputs[i]) << length;
        EXPECT_EQ(closed.out, "") << length;
        EXPECT_EQ(closed.err, length == 0 ? "" : fatal("Cannot write file <stdout>")) << length;
        EXPECT_EQ(closed.status, length == 0 ? 0 : 7) << length;
        EXPECT_EQ(closed.signal, 0) << length;
    }
}

// A segmentation violation, a bus error, an abort and a breakpoint trap are
// crashes alike.
TEST(e2e, crash_signals_give_the_internal_report) {
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP}) {
        run_request request;
        request.input = "# 1 \"a.c\"\n";
        request.send_signal = signal;
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, "Morvik markmend - INTERNAL ERROR: Please, contact your support\n\n")
            << signal;
        EXPECT_EQ(r.status, 9) << signal;
        EXPECT_EQ(r.signal, 0) << signal;
    }
}

// Every other signal keeps its default action.
TEST(e2e, other_signals_keep_their_default_action) {
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM}) {
        run_request request;
        request.input = "# 1 \"a.c\"\n";
        request.send_signal = signal;
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.err, "") << signal;
        EXPECT_EQ(r.signal, signal);
    }
}

// A signal that ends the run while it waits for more input finds the text
// filtered so far written: before a read that may wait, what was decided has
// gone out. 1 MiB with marker lines in it, then the signal.
TEST(e2e, signal_while_waiting_finds_the_text_so_far_written) {
    std::string input;
    std::string expected;
    for (std::size_t line = 0; input.size() < (1u << 20); ++line) {
        const std::string code = "int value_" + std::to_string(line) + " = 0;\n";
        input += code + "# " + std::to_string(line + 1) + " \"dir/file.h\" 1 3 4\n";
        expected += code + "#line " + std::to_string(line + 1) + " \"dir/file.h\"\n";
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Into a file, so that the input is fed whole before the signal.
        scratch_dir dir;
        run_request request;
        request.input = input;
        request.send_signal = signal;
        request.stdout_path = dir.file("out.i");
        const run_result r = run_markmend(request);
        EXPECT_EQ(r.signal, signal);
        const std::string out = read_file(dir.file("out.i"));
        EXPECT_EQ(out.size(), expected.size()) << signal;
        EXPECT_TRUE(out == expected) << signal;
    }
}

// A pipe that delivers one byte at a time gives the same bytes as one read,
// with marker lines, line-0 ones among them, across the first read
// boundaries.
TEST(e2e, input_arriving_byte_by_byte) {
    std::string input;
    std::string expected;
    for (std::size_t line = 0; input.size() < 20000; ++line) {
        const std::string code = "int line_" + std::to_string(line) + ";\n";
        const std::size_t number = line % 97;
        input += code + "# " + std::to_string(number) + " \"some/header.h\" 1 3\n";
        expected +=
            code + "#line " + std::to_string(number == 0 ? 1 : number) + " \"some/header.h\"\n";
    }
    ASSERT_NE(input.find("# 0 \""), std::string::npos);
    for (const std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
        run_request trickle;
        trickle.input = input;
        trickle.input_chunk = chunk;
        const run_result r = run_markmend(trickle);
        EXPECT_EQ(r.status, 0) << "chunk " << chunk;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, expected);
    }
}

} // namespace
