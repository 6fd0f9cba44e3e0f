// markmend.exe, the whole Windows program, run under Wine as a user would:
// the end-to-end table of the Linux program with the text streams'
// translation (CR dropped and the input ended at the first 0x1A on reading,
// LF written as CR LF, on standard error too), the reports in the three
// languages in the ANSI code page, the MORVIKDIR forms of Windows, crashes,
// the bench corpora against the Linux program's output, and the output that
// is the input, through handles opened on the Windows side as well.

#include "catalogue_files.h"
#include "e2e_cases.h"
#include "language_texts.h"
#include "wine_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string program = WINDOWS_MARKMEND;
const std::string stage_dir = WINDOWS_STAGE_DIR;
const std::string crash_probe = WINDOWS_CRASH_PROBE;
const std::string launcher = WINDOWS_LAUNCHER;
const std::string version_reader = WINDOWS_VERSION_READER;
const std::string linux_program = LINUX_MARKMEND;
const std::string linux_stage_dir = LINUX_STAGE_DIR;
const std::string wine64 = WINE64;

using environment = std::map<std::string, std::optional<std::string>>;

// Runs markmend.exe (or `exe`) under Wine in `dir`, MORVIKDIR at the
// Windows build's stage tree unless `env` sets it.
run_result run_exe(const scratch_dir& dir, const std::vector<std::string>& args,
                   const std::string& input = "", const environment& env = {},
                   const std::string& exe = program) {
    environment with_stage = {{"MORVIKDIR", stage_dir}};
    for (const auto& [name, value] : env) {
        with_stage[name] = value;
    }
    run_request request = wine_request(exe, args, dir, with_stage);
    request.input = input;
    return run_windows_program(request);
}

// Runs the shell command `command` in `dir` with Wine's environment, under a
// file-size limit of 4 MiB unless `limited` is false: where a same-file check
// fails, the output would grow the input without end. "$WINE" names wine64,
// "$EXE" markmend.exe.
run_result run_limited(const scratch_dir& dir, const std::string& command,
                       const environment& env = {}, bool limited = true) {
    environment with_stage = {{"MORVIKDIR", stage_dir}, {"WINE", wine64}, {"EXE", program}};
    for (const auto& [name, value] : env) {
        with_stage[name] = value;
    }
    run_request request = wine_request("", {}, dir, with_stage);
    request.program = "/bin/sh";
    // Blocks of 512 bytes for dash, Debian's /bin/sh.
    request.args = {"-c", (limited ? "ulimit -f 8192 && " : "") + command};
    return run_windows_program(request);
}

struct windows_program : ::testing::Test {
    void SetUp() override {
        std::string missing = wine_missing();
        if (missing.empty() && program.empty()) {
            missing = "markmend.exe is not built in this tree: only where MARKMEND_MINGW_QT "
                      "is set (tools/setup.sh sets it from tools/build-qt.sh mingw), and not in "
                      "sanitizer builds";
        }
        if (!missing.empty()) {
            GTEST_SKIP() << "whole-program tests skipped: " << missing;
        }
        ASSERT_TRUE(wine_boot_failure().empty()) << wine_boot_failure();
    }
};

// Where the Linux table does not apply to Windows as it stands.
struct windows_difference {
    const char* what;
    const char* why; // skipped for this reason, unless err is set
    std::string err;
    int status;
};
const windows_difference windows_differences[] = {
    {"a lone hyphen and wildcards are file names", "* and ? make no Windows file name", "", 0},
    {"UTF-8 file name quoted byte for byte",
     "Windows names are UTF-16 text, not bytes (names_outside_the_ansi_code_page)", "", 0},
    {"a file name that is no UTF-8 quoted byte for byte",
     "Windows names are UTF-16 text, not bytes (names_outside_the_ansi_code_page)", "", 0},
    {"the same in French",
     "Windows names are UTF-16 text, not bytes (names_outside_the_ansi_code_page)", "", 0},
    {"an output name that is no UTF-8 quoted byte for byte",
     "Windows names are UTF-16 text, not bytes (names_outside_the_ansi_code_page)", "", 0},
    {"output cannot be written", "/dev/full is a Linux device", "", 0},
    // Windows opens no directory as a file.
    {"directory as input", nullptr, fatal("Cannot open file ."), 7},
    {"directory as input, existing output kept", nullptr, fatal("Cannot open file sub"), 7},
};

const windows_difference* difference_of(const e2e_case& c) {
    for (const windows_difference& difference : windows_differences) {
        if (difference.what == std::string(c.what)) {
            return &difference;
        }
    }
    return nullptr;
}

// The locale directory in a report is named with Windows' separators.
std::string native_separators(std::string report) {
    const std::string unix_form = "/lib/locale'";
    const std::size_t at = report.find(unix_form);
    if (at != std::string::npos) {
        report.replace(at, unix_form.size(), "\\lib\\locale'");
    }
    return report;
}

TEST_F(windows_program, the_linux_table_with_text_streams) {
    // Every difference names a case of the table.
    for (const windows_difference& difference : windows_differences) {
        EXPECT_TRUE(std::any_of(std::begin(e2e_cases), std::end(e2e_cases), [&](const e2e_case& c) {
            return c.what == std::string(difference.what);
        })) << difference.what;
    }
    for (const e2e_case& c : e2e_cases) {
        const windows_difference* difference = difference_of(c);
        // A closed Unix descriptor is no closed Windows handle.
        if ((difference != nullptr && difference->err.empty()) || !c.closed_fds.empty()) {
            continue;
        }
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        for (const auto& [name, contents] : c.files) {
            const std::string path = dir.file(name);
            ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()), 0);
            write_file(path, contents);
        }
        const run_result r = run_exe(dir, c.args, c.input, c.env);
        EXPECT_EQ(r.out, crlf(c.out));
        EXPECT_EQ(r.err, crlf(difference ? difference->err : native_separators(c.err)));
        EXPECT_EQ(r.status, difference ? difference->status : c.status);
        for (const auto& [name, contents] : c.files_after) {
            if (!contents) {
                EXPECT_FALSE(file_exists(dir.file(name))) << name;
                continue;
            }
            // An input file stays as it was; an output is written as text.
            const auto before = c.files.find(name);
            const bool untouched = before != c.files.end() && before->second == *contents;
            EXPECT_EQ(read_file(dir.file(name)), untouched ? *contents : crlf(*contents)) << name;
        }
    }
}

TEST_F(windows_program, reports_in_each_language_in_both_forms) {
    struct language_run {
        const language_texts* texts;
        const char* lang;
    };
    const language_run languages[] = {
        {&english, "C"}, {&french, "fr_FR.UTF-8"}, {&german, "de_DE.UTF-8"}};
    for (const language_run& language : languages) {
        const language_texts& t = *language.texts;
        SCOPED_TRACE(t.name);
        const environment env = {{"LANG", language.lang}};
        scratch_dir dir;
        write_file(dir.file("in.i"), sample);
        struct report_case {
            std::vector<std::string> args;
            std::string err;
            int status;
        };
        const std::vector<report_case> cases = {
            {{"in.i"}, fatal_report(t, t.bad_arguments), 7},
            {{"a", "b", "c"}, fatal_report(t, t.bad_arguments), 7},
            {{"missing.i", "out.i"}, fatal_report(t, named(t.cannot_open, "missing.i")), 7},
            {{"in.i", "no\\dir\\out.i"},
             fatal_report(t, named(t.cannot_create, "no\\dir\\out.i")),
             7},
            {{"in.i", "IN.I"}, fatal_report(t, named(t.output_is_input, "IN.I")), 7},
            {{"in.i", "out.i"}, "", 0},
            {{}, "", 0},
        };
        for (const report_case& c : cases) {
            SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0] + " ...");
            const run_result r = run_exe(dir, c.args, sample, env);
            EXPECT_EQ(r.err, crlf(ansi(c.err)));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.args.empty() ? crlf(sample_strip) : "");
        }
        EXPECT_EQ(read_file(dir.file("out.i")), crlf(sample_strip));
        EXPECT_EQ(read_file(dir.file("in.i")), sample);

        // Standard input that cannot be read (a handle opened for writing
        // only): the scanner's fixed English line, status 2.
        const run_result unreadable = run_limited(
            dir, "exec \"$WINE\" '" + launcher + "' in.i write out.i truncate \"$EXE\"", env);
        EXPECT_EQ(unreadable.err, "input in flex scanner failed\r\n");
        EXPECT_EQ(unreadable.status, 2);

        // Standard output on the input file, through a Windows handle.
        const run_result same = run_limited(
            dir, "exec \"$WINE\" '" + launcher + "' in.i read in.i append \"$EXE\"", env);
        EXPECT_EQ(same.err, crlf(ansi(fatal_report(t, named(t.output_is_input, "<stdout>")))));
        EXPECT_EQ(same.status, 7);
        EXPECT_EQ(read_file(dir.file("in.i")), sample);

        // Crashes after the identity is set are reported in the language.
        for (const char* fault : {"segv", "abort", "throw", "overflow", "runtime-overflow"}) {
            SCOPED_TRACE(fault);
            const run_result crash = run_exe(dir, {fault}, "", env, crash_probe);
            EXPECT_EQ(crash.err, crlf(ansi(internal_report(t))));
            EXPECT_EQ(crash.status, 9);
        }
        // Before it, in English.
        const run_result early = run_exe(dir, {"early-segv"}, "", env, crash_probe);
        EXPECT_EQ(early.err, crlf(internal_report(english)));
        EXPECT_EQ(early.status, 9);
    }
}

// A crash with output waiting in the buffer, into a file and on standard
// output: what was decided is written before the report, as the text stream
// writes it (every LF as CR LF), and nothing twice.
TEST_F(windows_program, crash_writes_the_waiting_output_first) {
    scratch_dir dir;
    std::string text;
    for (int line = 1; text.size() < 195000; ++line) {
        text +=
            "int value_" + std::to_string(line) + ";\n#line " + std::to_string(line) + " \"a.c\"\n";
    }
    write_file(dir.file("long.i"), text);
    const run_result to_file =
        run_exe(dir, {"segv-with-output", "long.i", "crashed.i"}, "", {}, crash_probe);
    EXPECT_EQ(to_file.err, crlf(internal_report(english)));
    EXPECT_EQ(to_file.status, 9);
    EXPECT_TRUE(read_file(dir.file("crashed.i")) == crlf(text));
    const run_result to_stdout = run_exe(dir, {"segv-with-output"}, text, {}, crash_probe);
    EXPECT_EQ(to_stdout.err, crlf(internal_report(english)));
    EXPECT_EQ(to_stdout.status, 9);
    EXPECT_EQ(to_stdout.out.size(), crlf(text).size());
    EXPECT_TRUE(to_stdout.out == crlf(text));
}

// File names outside the ANSI code page (1252 here), as arguments and in
// reports, with the program started by CreateProcessW as cmd.exe and
// PowerShell start programs (through the launcher), and by Wine from a Unix
// shell: every name reaches its own file, also where a look-alike of best
// fit exists ("Ωmega.i" would be read as "Omega.i"), which stays untouched.
// A report on a file or pipe gives the name in the code page, '?' for each
// character that it lacks.
TEST_F(windows_program, names_outside_the_ansi_code_page) {
    struct name_case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> args;
        environment env;
        std::string err;
        int status;
        std::map<std::string, std::optional<std::string>> files_after;
    };
    const std::string twin = "# 9 \"twin.c\" 2\n";
    const std::vector<name_case> cases = {
        {"CJK",
         {{"日本.i", sample}},
         {"日本.i", "日本.pp"},
         {},
         "",
         0,
         {{"日本.pp", crlf(sample_strip)}, {"日本.i", sample}}},
        {"Cyrillic",
         {{"Привет.i", sample}},
         {"Привет.i", "Привет.pp"},
         {},
         "",
         0,
         {{"Привет.pp", crlf(sample_strip)}}},
        {"Greek beside its best-fit twins",
         {{"Ωmega.i", sample}, {"Omega.i", twin}, {"Out.i", twin}},
         {"Ωmega.i", "Ωut.i"},
         {},
         "",
         0,
         {{"Ωut.i", crlf(sample_strip)}, {"Omega.i", twin}, {"Out.i", twin}}},
        {"missing CJK input",
         {},
         {"日本x.i", "out.i"},
         {},
         crlf(fatal("Cannot open file ??x.i")),
         7,
         {{"out.i", std::nullopt}}},
        {"missing Greek input beside its twin",
         {{"Ox.i", twin}},
         {"Ωx.i", "out.i"},
         {},
         crlf(fatal("Cannot open file ?x.i")),
         7,
         {{"out.i", std::nullopt}, {"Ox.i", twin}}},
        {"the same in French",
         {{"Ox.i", twin}},
         {"Ωx.i", "out.i"},
         {{"LANG", "fr_FR.UTF-8"}},
         crlf(ansi(fatal_report(french, named(french.cannot_open, "?x.i")))),
         7,
         {{"out.i", std::nullopt}}},
        {"Greek output folder missing beside its twin",
         {{"in.i", sample}, {"Odir/Out.i", twin}},
         {"in.i", "Ωdir\\Ωut.i"},
         {},
         crlf(fatal("Cannot create file ?dir\\?ut.i")),
         7,
         {{"Odir/Out.i", twin}}},
        {"Greek output that is the input",
         {{"Ωmega.i", sample}, {"Omega.i", twin}},
         {"Ωmega.i", ".\\Ωmega.i"},
         {},
         crlf(fatal("Output file .\\?mega.i is the input file")),
         7,
         {{"Ωmega.i", sample}, {"Omega.i", twin}}},
    };
    // The shell's quotes keep the backslashes.
    const std::vector<std::string> starts = {
        "exec \"$WINE\" '" + launcher + "' - read - truncate \"$EXE\"",
        "exec \"$WINE\" \"$EXE\"",
    };
    for (const name_case& c : cases) {
        for (const std::string& start : starts) {
            SCOPED_TRACE(std::string(c.what) + ", " + start);
            scratch_dir dir;
            for (const auto& [name, contents] : c.files) {
                const std::string path = dir.file(name);
                ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()), 0);
                write_file(path, contents);
            }
            std::string command = start;
            for (const std::string& arg : c.args) {
                command += " '" + arg + "'";
            }
            // Wine takes a Unix command line in the Unix locale's encoding.
            environment env = {{"LC_ALL", "C.UTF-8"}};
            env.insert(c.env.begin(), c.env.end());
            const run_result r = run_limited(dir, command, env);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, c.status);
            for (const auto& [name, contents] : c.files_after) {
                EXPECT_EQ(file_exists(dir.file(name)), contents.has_value()) << name;
                if (contents) {
                    EXPECT_EQ(read_file(dir.file(name)), *contents) << name;
                }
            }
        }
    }
}

// A catalogue whose dependencies lead back to it cannot be loaded: the run
// goes on in English. A way of catalogues as long as their dependencies can
// make it overflows the stack inside the translator's load, which leaves
// the overflowing thread no room for a report: the report comes from the
// crash handler's watcher, in English (no catalogue is in place yet).
TEST_F(windows_program, catalogues_whose_dependencies_cannot_be_loaded) {
    const std::string shipped = read_file(stage_dir + "/lib/locale/markmend_fr.qm");
    struct dependency_case {
        const char* what;
        std::map<std::string, std::string> files; // in lib/locale
        std::string err;
        int status;
    };
    const std::vector<dependency_case> cases = {
        {"a catalogue that depends on itself",
         {{"markmend_fr.qm", catalogue_depending_on({"markmend_fr"}, shipped)}},
         crlf(usage_report),
         7},
        {"two that depend on each other",
         {{"markmend_fr.qm", catalogue_depending_on({"other"}, shipped)},
          {"other.qm", catalogue_depending_on({"markmend_fr.qm"})}},
         crlf(usage_report),
         7},
        {"a dependency that leads nowhere back",
         {{"markmend_fr.qm", catalogue_depending_on({"real_fr"})}, {"real_fr.qm", shipped}},
         crlf(ansi(fatal_report(french, french.bad_arguments))),
         7},
        // About three times what overflows a main thread's 2 MiB.
        {"a way of 8000 catalogues", catalogue_way("markmend_fr.qm", 8000),
         crlf(internal_report(english)), 9},
    };
    for (const dependency_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const std::string root = dir.file("install");
        ASSERT_EQ(std::system(("mkdir -p '" + root + "/lib/locale'").c_str()), 0);
        for (const auto& [name, bytes] : c.files) {
            write_file(root + "/lib/locale/" + name, bytes);
        }
        const environment env = {{"MORVIKDIR", root}, {"LANG", "fr_FR.UTF-8"}};
        const run_result r = run_exe(dir, {"one"}, "", env);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 7) {
            const run_result filtered = run_exe(dir, {}, sample, env);
            EXPECT_EQ(filtered.out, crlf(sample_strip));
            EXPECT_EQ(filtered.status, 0);
        }
    }
}

// What a terminal shows of the bytes `received`: Wine's console writes a
// console's text to a Unix terminal in the Unix locale's encoding, hiding the
// cursor while it writes (ESC [ ? 25 l, ESC [ ? 25 h), and where it writes
// character by character, clearing to the line's end (ESC [ K) and moving
// right (ESC [ n C) over blanks. Line ends as line feeds alone.
std::string terminal_text(const std::string& received) {
    std::string shown;
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (received[i] == '\r') {
            continue;
        }
        if (received[i] != '\x1b' || i + 1 >= received.size() || received[i + 1] != '[') {
            shown += received[i];
            continue;
        }
        std::size_t end = i + 2;
        while (end < received.size() && !std::isalpha(static_cast<unsigned char>(received[end]))) {
            ++end;
        }
        const std::string parameters = received.substr(i + 2, end - i - 2);
        if (end < received.size() && received[end] == 'C') {
            shown.append(parameters.empty() ? 1 : std::stoul(parameters), ' ');
        }
        i = end;
    }
    return shown;
}

// `text` as a console shows it: each tab up to the next column of eight.
std::string tabs_expanded(const std::string& text) {
    std::string shown;
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\t') {
            shown.append(8 - column % 8, ' ');
            column += 8 - column % 8;
            continue;
        }
        shown += c;
        column = c == '\n' ? 0 : column + 1;
    }
    return shown;
}

// Reports on a console and elsewhere. Where standard error is a console
// (under Wine: a Unix terminal, here script's), a report goes as UTF-16
// text, so that what the ANSI code page lacks shows too (the product name
// of a Russian catalogue, a Cyrillic file name); where it is a pipe or a
// file, as the bytes of the ANSI code page (1252), '?' for what it lacks,
// also while the other standard streams are on the terminal. The crash
// report, made ready at start-up, takes the same choice.
TEST_F(windows_program, reports_as_text_on_a_console_and_as_bytes_elsewhere) {
    scratch_dir dir;
    const std::string root = dir.file("install");
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/lib/locale'").c_str()), 0);
    write_file(dir.file("markmend_ru.ts"), R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>MRVKIdent</name>
    <message><source>Morvik</source><translation>Морвик</translation></message>
</context>
<context>
    <name>Internal Error</name>
    <message><source>Please, contact your support</source><translation>Обратитесь в поддержку</translation></message>
</context>
</TS>
)");
    const std::string lrelease = std::string("'") + MARKMEND_LRELEASE + "' -silent '" +
                                 dir.file("markmend_ru.ts") + "' -qm '" + root +
                                 "/lib/locale/markmend_ru.qm'";
    ASSERT_EQ(std::system(lrelease.c_str()), 0) << lrelease;
    ASSERT_EQ(
        std::system(("cp '" + stage_dir + "/lib/locale/markmend_fr.qm' '" + root + "/lib/locale/'")
                        .c_str()),
        0);
    struct console_case {
        const char* what;
        std::string command; // after "$WINE"
        std::string lang;
        std::string text;  // the report as UTF-8 text with LF line ends
        std::string bytes; // the report as the bytes of code page 1252
        int status;
    };
    const std::string russian_usage =
        "Морвик markmend - FATAL ERROR: " + english.bad_arguments + "\n";
    const std::vector<console_case> cases = {
        {"a Cyrillic file name in French", "\"$EXE\" Дx.i out.pp", "fr_FR.UTF-8",
         fatal_report(french, named(french.cannot_open, "Дx.i")),
         crlf(ansi(fatal_report(french, named(french.cannot_open, "?x.i")))), 7},
        {"accents", "\"$EXE\" in.i 'no\\dir\\é.i'", "fr_FR.UTF-8",
         fatal_report(french, named(french.cannot_create, "no\\dir\\é.i")),
         crlf(ansi(fatal_report(french, named(french.cannot_create, "no\\dir\\é.i")))), 7},
        {"a Russian product name", "\"$EXE\" one", "ru_RU.UTF-8", russian_usage,
         crlf("?????? markmend - FATAL ERROR: " + english.bad_arguments + "\n"), 7},
        {"a crash in Russian", "'" + crash_probe + "' segv", "ru_RU.UTF-8",
         "Морвик markmend - INTERNAL ERROR: Обратитесь в поддержку\n\n",
         crlf("?????? markmend - INTERNAL ERROR: ?????????? ? ?????????\n\n"), 9},
        {"a stack overflow in Russian", "'" + crash_probe + "' runtime-overflow", "ru_RU.UTF-8",
         "Морвик markmend - INTERNAL ERROR: Обратитесь в поддержку\n\n",
         crlf("?????? markmend - INTERNAL ERROR: ?????????? ? ?????????\n\n"), 9},
    };
    write_file(dir.file("in.i"), sample);
    for (const console_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wine takes the command line in the Unix locale's encoding, and
        // writes a console's text to the terminal in it.
        const environment env = {{"LC_ALL", "C.UTF-8"}, {"LANG", c.lang}, {"MORVIKDIR", root}};
        const std::string on_terminal =
            "script -qec \"\\\"\\$WINE\\\" " + c.command + "\" /dev/null";
        const run_result console = run_limited(dir, "exec " + on_terminal, env);
        EXPECT_EQ(terminal_text(console.out), tabs_expanded(c.text)) << console.out;
        EXPECT_EQ(console.status, c.status);
        const run_result piped = run_limited(dir, "exec \"$WINE\" " + c.command, env);
        EXPECT_EQ(piped.err, c.bytes);
        EXPECT_EQ(piped.status, c.status);
        const run_result to_file = run_limited(
            dir,
            "exec " + on_terminal.substr(0, on_terminal.size() - 11) + " 2>err.txt\" /dev/null",
            env);
        EXPECT_EQ(read_file(dir.file("err.txt")), c.bytes);
        EXPECT_EQ(terminal_text(to_file.out), "");
        EXPECT_EQ(to_file.status, c.status);
    }
}

// What Windows reads of the version resource of markmend.exe and of
// markmend-cc.exe, as Explorer's Details and PowerShell's VersionInfo show
// it, and of their manifests: made for Windows 10 and 11, aware of long
// paths, run as the user who starts them, and with no active code page of
// their own (the system's ANSI code page stays the local 8-bit encoding of
// the reports).
TEST_F(windows_program, version_resource_and_manifest) {
    scratch_dir dir;
    const std::string version = MARKMEND_VERSION;
    std::string copyright;
    for (const std::string& line : lines_of(read_file(MARKMEND_SOURCE_DIR "/LICENSE"))) {
        if (copyright.empty() && line.rfind("Copyright ", 0) == 0) {
            copyright = line;
        }
    }
    ASSERT_FALSE(copyright.empty());
    const struct {
        std::string path;
        std::string name;
        std::string description;
    } programs[] = {
        {program, "markmend", "rewrites preprocessor line markers into #line directives"},
        {stage_dir + "/bin/markmend-cc.exe", "markmend-cc",
         "compiler launcher that keeps each object's preprocessed text with #line directives"},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const run_result r = run_exe(dir, {p.path}, "", {}, version_reader);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string fields = "fixed " + version + ".0 " + version + ".0\n" +
                                   "CompanyName=Morvik\n" + "FileDescription=" + p.name + ": " +
                                   p.description + "\n" + "FileVersion=" + version + "\n" +
                                   "InternalName=" + p.name + "\n" + "LegalCopyright=" + copyright +
                                   "\n" + "OriginalFilename=" + p.name + ".exe\n" +
                                   "ProductName=markmend\n" + "ProductVersion=" + version + "\n";
        // Written to a text stream: every LF as CR LF.
        ASSERT_GE(r.out.size(), crlf(fields).size());
        EXPECT_EQ(r.out.substr(0, crlf(fields).size()), crlf(fields));
        const std::string manifest = r.out.substr(crlf(fields).size());
        for (const std::string& part : {
                 "<assemblyIdentity type=\"win32\" name=\"Morvik." + p.name + "\" version=\"" +
                     version + ".0\" processorArchitecture=\"amd64\"/>",
                 std::string("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
                 std::string(
                     "<longPathAware "
                     "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</"
                     "longPathAware>"),
                 std::string("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
             }) {
            EXPECT_NE(manifest.find(part), std::string::npos) << part << " in\n" << manifest;
        }
        EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos) << manifest;
    }
}

TEST_F(windows_program, catalogue_failures_need_no_language) {
    scratch_dir dir;
    const run_result unset = run_exe(dir, {"a"}, "", {{"MORVIKDIR", std::nullopt}});
    EXPECT_EQ(unset.err, crlf(no_morvikdir));
    EXPECT_EQ(unset.status, 1);
    const run_result empty = run_exe(dir, {}, sample, {{"MORVIKDIR", ""}, {"LANG", "de_DE.UTF-8"}});
    EXPECT_EQ(empty.err, crlf(no_morvikdir));
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
}

// MORVIKDIR as Windows users write it: the French report of a wrong argument
// count shows that the catalogue was found. A folder whose name the ANSI
// code page (1252) cannot hold is found by its own name, and never by a
// look-alike: beside "Otools" with catalogues, "Ωtools" is a folder that
// does not exist.
TEST_F(windows_program, morvikdir_in_windows_forms) {
    scratch_dir dir;
    const std::string blanks = dir.file("Program Files/Morvik tools");
    const std::string cyrillic = dir.file("Морвик Ω");
    for (const std::string& root : {blanks, cyrillic, dir.file("Otools")}) {
        ASSERT_EQ(
            std::system(("mkdir -p '" + root + "' && cp -r '" + stage_dir + "/lib' '" + root + "/'")
                            .c_str()),
            0);
    }
    const std::string french_usage = crlf(ansi(fatal_report(french, french.bad_arguments)));
    struct form {
        std::string morvikdir;
        std::string err;
    };
    const std::vector<form> forms = {
        {stage_dir, french_usage},
        {windows_path(stage_dir), french_usage},
        {windows_path(stage_dir) + "\\", french_usage},
        {windows_path(blanks), french_usage},
        {"Program Files\\Morvik tools", french_usage},
        {"C:\\nowhere", "Fatal Error: directory doesn't exist 'C:\\nowhere\\lib\\locale'\r\n"},
        {"Program Files", "Fatal Error: directory doesn't exist 'Program Files\\lib\\locale'\r\n"},
        {windows_path(cyrillic), french_usage},
        {"Морвик Ω", french_usage},
        {"Ωtools", "Fatal Error: directory doesn't exist '?tools\\lib\\locale'\r\n"},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.morvikdir);
        // Wine takes the Unix environment in the Unix locale's encoding.
        const run_result r =
            run_exe(dir, {"one"}, "",
                    {{"MORVIKDIR", f.morvikdir}, {"LANG", "fr_FR.UTF-8"}, {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(r.err, f.err);
        EXPECT_EQ(r.status, f.err == french_usage ? 7 : 1);
    }
}

struct text_case {
    const char* what;
    std::string input;
    std::string strip;
    std::string keep;
};

TEST_F(windows_program, text_streams_in_both_modes) {
    const std::vector<text_case> cases = {
        {"CR LF", "# 1 \"a.c\" 2\r\nint a;\r\n", "#line 1 \"a.c\"\r\nint a;\r\n",
         "#line 1 \"a.c\" 2\r\nint a;\r\n"},
        {"lone CRs dropped", "a\rb\r\r\n# 3\r \"b.h\" 1\r\n", "ab\r\n#line 3 \"b.h\"\r\n",
         "ab\r\n#line 3 \"b.h\" 1\r\n"},
        {"0x1A ends it", "# 4 \"c.h\"\r\nx\x1a# 5 \"d.h\" 3\r\n", "#line 4 \"c.h\"\r\nx",
         "#line 4 \"c.h\"\r\nx"},
    };
    // Windows environment names match without regard to letter case.
    const std::vector<environment> keep_switches = {
        {{"ZEB_MARKMEND_KEEP_GARBAGE", "1"}},
        {{"zeb_markmend_keep_garbage", ""}},
        {{"Zeb_Markmend_Keep_Garbage", "no"}},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        write_file(dir.file("in.i"), c.input);
        run_result r = run_exe(dir, {}, c.input);
        EXPECT_EQ(r.out, c.strip);
        EXPECT_EQ(r.status, 0);
        r = run_exe(dir, {"in.i", "out.i"});
        EXPECT_EQ(read_file(dir.file("out.i")), c.strip);
        EXPECT_EQ(r.status, 0);
        for (const environment& keep : keep_switches) {
            SCOPED_TRACE(keep.begin()->first);
            r = run_exe(dir, {}, c.input, keep);
            EXPECT_EQ(r.out, c.keep);
            r = run_exe(dir, {"in.i", "out.i"}, "", keep);
            EXPECT_EQ(read_file(dir.file("out.i")), c.keep);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

// A 0x1A at and around every boundary of the scanner's 8 KiB reads and the
// blocks of the input (64 KiB first, up to 256 KiB) of an input of 1.5 MiB,
// from a file, from standard input on a file and from a pipe: nothing from
// the 0x1A on comes out.
TEST_F(windows_program, ctrl_z_at_every_boundary_of_a_large_input) {
    const std::string head = "# 1 \"a.c\" 2\n";
    std::string text = head;
    for (int n = 0; text.size() < 1536 * 1024; ++n) {
        text += "int line_" + std::to_string(n) + ";\n";
    }
    std::vector<std::size_t> positions = {head.size(), 8191, 8192, 8193, 16384};
    for (const std::size_t buffer : {65536, 262144, 524288, 786432, 1048576, 1310720}) {
        positions.insert(positions.end(), {buffer - 1, buffer, buffer + 1});
    }
    scratch_dir dir;
    for (const std::size_t at : positions) {
        SCOPED_TRACE("0x1A at " + std::to_string(at));
        std::string input = text;
        input[at] = '\x1a';
        const std::string expected =
            "#line 1 \"a.c\"\r\n" + crlf(text.substr(head.size(), at - head.size()));
        write_file(dir.file("in.i"), input);
        const run_result files = run_exe(dir, {"in.i", "out.i"});
        EXPECT_TRUE(read_file(dir.file("out.i")) == expected) << "input file";
        EXPECT_EQ(files.status, 0);
        const run_result piped = run_exe(dir, {}, input);
        EXPECT_TRUE(piped.out == expected) << "pipe, " << piped.out.size() << " bytes";
        EXPECT_EQ(piped.status, 0);
        const run_result redirected = run_limited(dir, "exec \"$WINE\" \"$EXE\" < in.i > out.i");
        EXPECT_TRUE(read_file(dir.file("out.i")) == expected) << "standard input on the file";
        EXPECT_EQ(redirected.status, 0);
    }
}

// The output named as the input under other names, and standard output on
// the input file, from a Unix shell's redirection and through handles that a
// Windows parent opened: refused, the file unchanged. Where nothing is left
// to read, or the files differ, the run goes on.
TEST_F(windows_program, output_that_is_the_input) {
    const std::string input = sample + std::string(100000, 'x') + "\n";
    struct same_case {
        const char* what;
        std::string command;
        std::string err;
        int status;
        std::string in_after;
    };
    const std::string refused_stdout = crlf(fatal("Output file <stdout> is the input file"));
    const std::string go = "exec \"$WINE\" '" + launcher + "' ";
    const std::vector<same_case> cases = {
        {"other letter case", "exec \"$WINE\" \"$EXE\" in.i IN.I",
         crlf(fatal("Output file IN.I is the input file")), 7, input},
        {"dot and backslash", "exec \"$WINE\" \"$EXE\" in.i .\\\\in.i",
         crlf(fatal("Output file .\\in.i is the input file")), 7, input},
        {"hard link", "exec \"$WINE\" \"$EXE\" in.i link.i",
         crlf(fatal("Output file link.i is the input file")), 7, input},
        {"Unix redirection, appending", "exec \"$WINE\" \"$EXE\" < in.i >> in.i", refused_stdout, 7,
         input},
        {"Unix redirection through a link", "exec \"$WINE\" \"$EXE\" < in.i >> link.i",
         refused_stdout, 7, input},
        {"Windows handles, appending", go + "in.i read in.i append \"$EXE\"", refused_stdout, 7,
         input},
        {"Windows handles through a link", go + "in.i read link.i append \"$EXE\"", refused_stdout,
         7, input},
        {"Windows handles, emptied first", go + "in.i read in.i truncate \"$EXE\"", "", 0, ""},
        {"Windows handles, another file", go + "in.i read out.i truncate \"$EXE\"", "", 0, input},
        {"Unix redirection, another file", "exec \"$WINE\" \"$EXE\" < in.i >> out.i", "", 0, input},
    };
    for (const same_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        write_file(dir.file("in.i"), input);
        ASSERT_EQ(link(dir.file("in.i").c_str(), dir.file("link.i").c_str()), 0);
        const run_result r = run_limited(dir, c.command);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(read_file(dir.file("in.i")) == c.in_after)
            << read_file(dir.file("in.i")).size() << " bytes";
        if (c.status == 0 && c.in_after == input) {
            EXPECT_TRUE(read_file(dir.file("out.i")) ==
                        crlf(sample_strip + std::string(100000, 'x') + "\n"));
        }
    }
}

// What a Windows text stream gives the scanner of the file `from`: every CR
// dropped, nothing from the first 0x1A on.
void windows_reading(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::string kept;
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        kept.clear();
        bool ended = false;
        for (std::streamsize i = 0; i < in.gcount() && !ended; ++i) {
            ended = block[i] == '\x1a';
            if (!ended && block[i] != '\r') {
                kept += block[i];
            }
        }
        out << kept;
        if (ended) {
            break;
        }
    }
}

// Whether the file `windows` holds the file `linux` with every LF as CR LF.
bool is_windows_text_of(const std::string& windows, const std::string& linux) {
    std::ifstream expected(linux, std::ios::binary);
    std::ifstream got(windows, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::string translated;
    std::string written;
    while (expected.read(block.data(), static_cast<std::streamsize>(block.size())) ||
           expected.gcount() > 0) {
        translated = crlf(std::string(block.data(), static_cast<std::size_t>(expected.gcount())));
        written.resize(translated.size());
        if (!got.read(written.data(), static_cast<std::streamsize>(written.size())) ||
            written != translated) {
            return false;
        }
    }
    return got.peek() == std::char_traits<char>::eof();
}

// The bench corpora (the realistic one cut to 8 MiB): the Windows program's
// output, from files and through pipes, is the Linux program's output of
// what the text stream reads, written as text; in both modes on the corpora
// of up to 16 MiB.
TEST_F(windows_program, bench_corpora_give_the_linux_output) {
    if (linux_program.empty()) {
        GTEST_SKIP() << "no Linux markmend in this build";
    }
    scratch_dir dir;
    const shell_result made =
        run_command(dir.path, "'" MARKMEND_SOURCE_DIR "/bench/make-corpus' -s 8388608 '" +
                                  dir.file("corpus") + "' >/dev/null");
    ASSERT_EQ(made.status, 0) << made.output;
    const shell_result listed = run_command(dir.path, "cd corpus && ls *.i");
    std::vector<std::string> corpora;
    std::size_t start = 0;
    for (std::size_t end; (end = listed.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
        corpora.push_back(listed.output.substr(start, end - start));
    }
    ASSERT_GE(corpora.size(), 6u);
    for (const std::string& name : corpora) {
        // Keep-garbage mode on the smaller corpora only, to save time.
        struct stat info {};
        ASSERT_EQ(stat(dir.file("corpus/" + name).c_str(), &info), 0);
        for (const bool keep : {false, true}) {
            if (keep && info.st_size > 16 * 1024 * 1024) {
                continue;
            }
            SCOPED_TRACE(name + (keep ? ", keep-garbage mode" : ""));
            const std::string corpus = dir.file("corpus/" + name);
            windows_reading(corpus, dir.file("read.i"));
            run_request linux_run;
            linux_run.program = linux_program;
            linux_run.args = {dir.file("read.i"), dir.file("linux.out")};
            linux_run.env = {{"MORVIKDIR", linux_stage_dir}};
            environment mode;
            if (keep) {
                linux_run.env["ZEB_MARKMEND_KEEP_GARBAGE"] = "";
                mode["ZEB_MARKMEND_KEEP_GARBAGE"] = "";
            }
            ASSERT_EQ(run_markmend(linux_run).status, 0);
            const run_result from_file = run_exe(dir, {corpus, "windows.out"}, "", mode);
            EXPECT_EQ(from_file.status, 0);
            EXPECT_EQ(from_file.err, "");
            EXPECT_TRUE(is_windows_text_of(dir.file("windows.out"), dir.file("linux.out")))
                << "from the file";
            environment piped_mode = mode;
            piped_mode["CORPUS"] = corpus;
            const run_result piped = run_limited(
                dir, "cat \"$CORPUS\" | \"$WINE\" \"$EXE\" > windows.out", piped_mode, false);
            EXPECT_EQ(piped.status, 0);
            EXPECT_TRUE(is_windows_text_of(dir.file("windows.out"), dir.file("linux.out")))
                << "through a pipe";
        }
    }
}

} // namespace
