// Real sources compiled two ways, with gcc, g++, clang and clang++ at -O2 -g:
// the control is the compiler reading its own preprocessed text (.i or .ii);
// the other is that text through markmend, compiled as source with -x c or
// -x c++. The machine code and data, the symbol table and the line table (file
// and line of every address) must come out the same. The sources are those
// that Debian ships: zlib's and liblzma's C examples, googletest's sources and
// markmend's own, with the Qt headers.

#include "run_markmend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct unit {
    std::string source;  // absolute path
    std::string flags;   // the unit's own options: include directories, standard
    std::string package; // the Debian package that ships it, or empty
};

struct real_case {
    std::string compiler;
    std::string language; // as -x takes it
    unit code;
};

// The source without its extension: CMake's test discovery drops every listed
// test whose line holds "gtest_main.cc", and the listing shows this.
void PrintTo(const real_case& c, std::ostream* out) {
    const std::string& source = c.code.source;
    *out << c.compiler << " " << source.substr(0, source.rfind('.'));
}

std::vector<unit> c_units() {
    std::vector<unit> units;
    const std::string zlib = "/usr/share/doc/zlib1g-dev/examples/";
    for (const char* name : {"enough.c", "example.c", "fitblk.c", "gun.c", "gzappend.c", "gzjoin.c",
                             "gzlog.c", "gznorm.c", "minigzip.c", "zpipe.c", "zran.c"}) {
        units.push_back({zlib + name, "", "zlib1g-dev"});
    }
    const std::string lzma = "/usr/share/doc/liblzma-dev/";
    for (const char* name : {"examples/01_compress_easy.c", "examples/02_decompress.c",
                             "examples/03_compress_custom.c", "examples/04_compress_easy_mt.c",
                             "examples_old/xz_pipe_comp.c", "examples_old/xz_pipe_decomp.c"}) {
        units.push_back({lzma + name, "", "liblzma-dev"});
    }
    return units;
}

// Every .cpp file below `dir`, sorted, so that a file added or split there is
// tested too; but not the Windows part of a file (`name_win32.cpp`), which
// compiles on Windows only.
std::vector<std::string> cpp_files_below(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string stem = entry.path().stem().string();
        const bool windows_part =
            stem.size() > 6 && stem.compare(stem.size() - 6, 6, "_win32") == 0;
        if (entry.is_regular_file() && entry.path().extension() == ".cpp" && !windows_part) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A list joined by ':' into a list of options, each name after `option`.
std::string options(const std::string& joined, const std::string& option) {
    std::string result;
    std::istringstream names(joined);
    std::string name;
    while (std::getline(names, name, ':')) {
        if (!name.empty()) {
            result += " " + option + " " + name;
        }
    }
    return result;
}

std::vector<unit> cpp_units() {
    std::vector<unit> units;
    // googletest's three largest sources (gtest.cc, the death-test source and
    // gmock's builders of expectations) are left out only to keep the run
    // short: together they cost as much as all the rest.
    const std::string gtest = "/usr/src/googletest/googletest";
    for (const char* name :
         {"gtest-assertion-result.cc", "gtest-filepath.cc", "gtest-matchers.cc", "gtest-port.cc",
          "gtest-printers.cc", "gtest-test-part.cc", "gtest-typed-test.cc", "gtest_main.cc"}) {
        units.push_back({gtest + "/src/" + name,
                         "-std=c++17 -I" + gtest + " -I" + gtest + "/include", "libgtest-dev"});
    }
    const std::string gmock = "/usr/src/googletest/googlemock";
    for (const char* name : {"gmock-cardinalities.cc", "gmock-internal-utils.cc"}) {
        units.push_back(
            {gmock + "/src/" + name,
             "-std=c++17 -I" + gmock + " -I" + gmock + "/include -I" + gtest + "/include",
             "libgtest-dev"});
    }
    // Qt's headers refuse code built without -fPIC.
    const std::string qt = "-std=c++17 -fPIC -DQT_CORE_LIB -DQT_NO_DEBUG -I" MARKMEND_SOURCE_DIR
                           "/src" +
                           options(MARKMEND_QT_INCLUDE_DIRS, "-isystem");
    for (const std::string& source : cpp_files_below(MARKMEND_SOURCE_DIR "/src")) {
        units.push_back({source, qt, ""});
    }
    return units;
}

std::vector<real_case> real_cases() {
    std::vector<real_case> cases;
    for (const char* compiler : {"gcc", "clang"}) {
        for (const unit& code : c_units()) {
            cases.push_back({compiler, "c", code});
        }
    }
    for (const char* compiler : {"g++", "clang++"}) {
        for (const unit& code : cpp_units()) {
            cases.push_back({compiler, "c++", code});
        }
    }
    return cases;
}

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The file name without its last extension.
std::string stem(const std::string& path) {
    const std::string name = base_name(path);
    return name.substr(0, name.rfind('.'));
}

// The words of a line joined by single spaces: readelf pads its columns to
// the length of the names, and the main file's name has another length.
std::string words(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    std::string joined;
    while (in >> word) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Where two dumps part, with a few lines of each from there; empty when they
// are the same.
std::string difference(const std::vector<std::string>& control,
                       const std::vector<std::string>& filtered) {
    if (control == filtered) {
        return "";
    }
    std::size_t at = 0;
    while (at < control.size() && at < filtered.size() && control[at] == filtered[at]) {
        ++at;
    }
    std::ostringstream out;
    out << "the dumps part at line " << at + 1 << " (" << control.size()
        << " lines in the control, " << filtered.size() << " after markmend)\n";
    for (std::size_t i = at; i < at + 4; ++i) {
        out << "  control:  " << (i < control.size() ? control[i] : "(end)") << "\n";
        out << "  markmend: " << (i < filtered.size() ? filtered[i] : "(end)") << "\n";
    }
    return out.str();
}

// The name of the static-constructor function in a symbol table, or empty.
std::string static_constructor(const std::vector<std::string>& symbols) {
    for (const std::string& line : symbols) {
        const std::size_t at = line.find("_GLOBAL__sub_I_");
        if (at != std::string::npos) {
            return line.substr(at);
        }
    }
    return "";
}

class real_code_test : public testing::TestWithParam<real_case> {};

TEST_P(real_code_test, same_code_and_lines) {
    const real_case& c = GetParam();
    SKIP_UNLESS_INSTALLED(c.compiler, "objcopy", "objdump", "readelf");
    if (!file_exists(c.code.source)) {
        GTEST_SKIP() << c.code.source << " is missing (tools/setup.sh installs " << c.code.package
                     << ")";
    }
    scratch_dir dir;
    const auto run = [&](const std::string& command) {
        const shell_result ran = run_command(dir.path, command);
        EXPECT_EQ(ran.status, 0) << command << "\n" << ran.output;
        return ran.status == 0;
    };
    // The same options for every step, the preprocessing included; -w
    // because warnings are no concern here. With -g gcc's preprocessor writes
    // its directory into the text, which gcc takes for the compile directory
    // of a .i file and reads as an ordinary #line after the rewrite: every
    // step runs in one directory, so both objects name the same one. Outside
    // system headers clang++ rejects libstdc++'s <cmath> ("constexpr function
    // never produces a constant expression"), an error that only
    // -Wno-invalid-constexpr silences.
    std::string flags = "-O2 -g -w " + c.code.flags;
    if (c.compiler == "clang++") {
        flags += " -Wno-invalid-constexpr";
    }
    const std::string compiler = c.compiler + " " + flags;
    const std::string name = stem(c.code.source);
    const std::string preprocessed = name + (c.language == "c" ? ".i" : ".ii");
    const std::string filtered = name + ".pp";
    ASSERT_TRUE(run(compiler + " -E '" + c.code.source + "' -o " + preprocessed));
    ASSERT_TRUE(run(compiler + " -c " + preprocessed + " -o control.o"));

    run_request request;
    request.input = read_file(dir.file(preprocessed));
    const run_result result = run_markmend(request);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(result.err, "");
    write_file(dir.file(filtered), result.out);

    const std::string compile =
        compiler + " -x " + c.language + " -c " + filtered + " -o filtered.o";
    if (c.compiler == "clang++" && request.input.find("/mm_malloc.h\"") != std::string::npos) {
        // <immintrin.h> (which includes mm_malloc.h) redeclares posix_memalign
        // without the noexcept of glibc's declaration; clang++
        // allows that only in a system header, and no warning option turns it
        // off. g++ compiles such a unit.
        const shell_result refused = run_command(dir.path, compile);
        EXPECT_NE(refused.status, 0);
        // clang++'s words: "'posix_memalign' is missing exception ..." and
        // the noexcept it wants, on one line.
        const std::size_t missing = refused.output.find("'posix_memalign' is missing exception");
        ASSERT_NE(missing, std::string::npos) << refused.output;
        const std::size_t line_end = refused.output.find('\n', missing);
        EXPECT_NE(refused.output.substr(missing, line_end - missing).find("'noexcept(true)'"),
                  std::string::npos)
            << refused.output;
        return;
    }
    ASSERT_TRUE(run(compile));

    // Every section but the debug ones, and their relocations; the symbol
    // table; the line table.
    const auto dump = [&](const std::string& object, const std::string& command) {
        const shell_result ran = run_command(dir.path, command + " " + object);
        EXPECT_EQ(ran.status, 0) << command << " " << object << "\n" << ran.output;
        return ran.output;
    };
    const auto sections = [&](const std::string& object) {
        const std::string stripped = "stripped-" + object;
        EXPECT_TRUE(run("objcopy --strip-debug " + object + " " + stripped));
        // Its first lines name the object file.
        const std::vector<std::string> lines = lines_of(dump(stripped, "objdump -s -r"));
        return std::vector<std::string>(lines.begin() + std::min<std::size_t>(2, lines.size()),
                                        lines.end());
    };
    const std::vector<std::string> control_sections = sections("control.o");
    std::vector<std::string> filtered_sections = sections("filtered.o");
    const std::vector<std::string> control_symbols = lines_of(dump("control.o", "readelf -sW"));
    std::vector<std::string> filtered_symbols = lines_of(dump("filtered.o", "readelf -sW"));
    const std::string decoded = "readelf -W --debug-dump=decodedline";
    const std::vector<std::string> control_lines = lines_of(dump("control.o", decoded));
    const std::vector<std::string> filtered_lines = lines_of(dump("filtered.o", decoded));
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(control_sections.size(), 10u);
    ASSERT_GT(control_lines.size(), 10u);

    // Inherent differences, each normalised exactly. The compilers name the
    // static-constructor function after the file that they compile, which is
    // x.pp, not the x.c of the first line marker of a .i file (clang writes
    // the name with '-' turned into '_', so it is taken from the control).
    const std::string constructor = static_constructor(control_symbols);
    const std::string extension = c.code.source.substr(c.code.source.rfind('.'));
    if (!constructor.empty() && constructor.size() > extension.size() &&
        constructor.compare(constructor.size() - extension.size(), extension.size(), extension) ==
            0) {
        const std::string renamed =
            constructor.substr(0, constructor.size() - extension.size()) + ".pp";
        for (std::vector<std::string>* lines : {&filtered_sections, &filtered_symbols}) {
            for (std::string& line : *lines) {
                replace_all(line, renamed, constructor);
            }
        }
    }
    // The assembler's file symbol names the file compiled.
    for (std::string& line : filtered_symbols) {
        const std::string file_symbol = " ABS " + filtered;
        if (line.find(" FILE ") != std::string::npos && line.size() > file_symbol.size() &&
            line.compare(line.size() - file_symbol.size(), file_symbol.size(), file_symbol) == 0) {
            line.replace(line.size() - file_symbol.size(), file_symbol.size(),
                         " ABS " + base_name(c.code.source));
        }
    }
    // The line table. Its "CU:" line is the compile unit's name, the file
    // compiled. clang gives code that stands for no line of the source (the
    // static constructor that it makes) line 0 of the compile unit's main
    // file: that is x.pp, where the control names the source. Only such rows
    // (line 0, and the end of a sequence after them, "-") are renamed, and
    // the full name that readelf prints above them.
    //
    // In its rows readelf shortens the main source's absolute name by the
    // leading directories that it shares with the compile directory
    // ("/tmp/src/a.c" compiled in /tmp/work is "src/a.c", elsewhere "a.c"),
    // and the two compile units differ in what the main file is called:
    // every tail of the source's name stands for its base name, on both
    // sides alike.
    const std::string compile_dir = std::filesystem::canonical(dir.path).string();
    const std::string source_name = base_name(c.code.source);
    const auto is_tail_of_source = [&](const std::string& name) {
        const std::string& path = c.code.source;
        return name.size() <= path.size() &&
               path.compare(path.size() - name.size(), name.size(), name) == 0 &&
               (name.size() == path.size() || path[path.size() - name.size() - 1] == '/') &&
               name.size() >= source_name.size();
    };
    const auto line_table = [&](const std::vector<std::string>& lines, bool is_filtered) {
        std::vector<std::string> rows;
        for (const std::string& line : lines) {
            if (line.rfind("CU: ", 0) == 0) {
                continue;
            }
            std::string row = words(line);
            const std::size_t blank = row.find(' ');
            if (blank != std::string::npos && is_tail_of_source(row.substr(0, blank))) {
                row = source_name + row.substr(blank);
            }
            if (is_filtered) {
                if (row == compile_dir + "/" + filtered + ":") {
                    row = c.code.source + ":";
                }
                for (const char* line_number : {" 0 ", " - "}) {
                    const std::string main_file = filtered + line_number;
                    if (row.rfind(main_file, 0) == 0) {
                        row = source_name + line_number + row.substr(main_file.size());
                    }
                }
            }
            rows.push_back(row);
        }
        return rows;
    };
    const std::string sections_differ = difference(control_sections, filtered_sections);
    EXPECT_TRUE(sections_differ.empty()) << "sections: " << sections_differ;
    const std::string symbols_differ = difference(control_symbols, filtered_symbols);
    EXPECT_TRUE(symbols_differ.empty()) << "symbol table: " << symbols_differ;
    const std::string lines_differ =
        difference(line_table(control_lines, false), line_table(filtered_lines, true));
    EXPECT_TRUE(lines_differ.empty()) << "line table: " << lines_differ;
}

// A test name of letters, digits and '_': the compiler, the source's
// directory and its name.
std::string case_name(const real_case& c) {
    const std::string& source = c.code.source;
    const std::size_t slash = source.rfind('/');
    const std::string parent = source.substr(source.rfind('/', slash - 1) + 1);
    std::string name = c.compiler + "_" + parent;
    for (char& ch : name) {
        const bool plain =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        ch = ch == '+' ? 'x' : plain ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(real_code, real_code_test, testing::ValuesIn(real_cases()),
                         [](const testing::TestParamInfo<real_case>& info) {
                             return case_name(info.param);
                         });

} // namespace
