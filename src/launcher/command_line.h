// What a compile command asks for, read from its arguments alone: whether it
// compiles one C or C++ source to an object, and if so, the object and the
// command that preprocesses that source as the compile does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Reads a response file: its bytes, or nothing when it cannot be read (the
// compiler then takes "@name" as an ordinary argument, and so does the plan).
using response_file_reader = std::function<std::optional<std::string>(const std::string& name)>;

struct compile_plan {
    // True when the command compiles exactly one C or C++ source file to an
    // object (-c, no -E, -S, -M, -MM or -fsyntax-only, no query such as
    // --version); every other command runs untouched.
    bool makes_pp = false;
    std::string object; // the -o operand, or the compiler's default name
    std::string source;
    // The compiler that preprocesses (ccache and sccache left out) and its
    // arguments: the compile's own, response files expanded, with -E -w in
    // place of -c and without -o or the dependency-file options.
    std::string preprocessor;
    std::vector<std::string> preprocess_args;
    // -fpch-preprocess, which writes a pragma naming the precompiled header
    // in place of its text, is left out of preprocess_args; the launcher puts
    // it back where a header of -include cannot be found as text (Meson's,
    // which the compiler knows only as the .gch in a directory of -I): the
    // -E run would fail without it. The operands of -include, and the
    // directories of -iquote and -I in their order, to look in.
    bool pch_preprocess = false;
    std::vector<std::string> forced_includes;
    std::vector<std::string> include_dirs;
    // Whether the compile read arguments from a response file: the
    // preprocessing command then takes its arguments from one as well, so
    // that it is no longer than the compile's.
    bool from_response_file = false;
};

// `command` is the compiler and its arguments, as given to the launcher.
compile_plan plan_compile(const std::vector<std::string>& command,
                          const response_file_reader& read_response_file);

// The arguments in a response file, split as GCC and Clang split them:
// blanks separate them; single and double quotes group; a backslash takes
// the next character as it is.
std::vector<std::string> split_response_file(const std::string& text);

// `args` written as a response file that split_response_file reads back.
std::string response_file_text(const std::vector<std::string>& args);

// The object that the compiler writes for `source` without -o: its base name
// with the last suffix replaced by ".o".
std::string default_object_name(const std::string& source);
