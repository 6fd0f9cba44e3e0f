/*
 * Judges whether a compiler command compiles a single C or C++ source to an object, and derives
 * from it the arguments of a matching preprocessor run. plan_compile steps over a compiler cache,
 * expands response files through the caller's reader and then walks the arguments once, passing
 * each on, dropping it or noting it in the plan. The verdict comes after that walk, because a
 * later argument can still rule the command out. split_response_file and response_file_text are
 * counterparts: what the second writes, the first reads back as the same arguments.
 */
#include "launcher/command_line.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

#ifdef _WIN32
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

bool starts_with(const std::string& text, const char* prefix) {
    // A text shorter than the prefix compares unequal, so callers need no length check.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_one_of(const std::string& text, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* word) { return text == word; });
}

// Options whose operand may be the next argument. An operand must never be
// taken for an input file or an option: `-D -c` defines a macro named -c.
// Single letters take the next argument only when nothing is joined to them.
bool takes_next_argument(const std::string& arg) {
    if (arg.size() == 2) {
        // `-I dir` takes the next argument; `-Idir` is longer than two characters, goes on to the
        // list of whole words and matches none of them.
        return std::strchr("DUIoeTuLABlzx", arg[1]) != nullptr;
    }
    return is_one_of(arg, {"-include",
                           "-imacros",
                           "-idirafter",
                           "-iprefix",
                           "-iwithprefix",
                           "-iwithprefixbefore",
                           "-iquote",
                           "-isystem",
                           "-isysroot",
                           "-imultilib",
                           "-imultiarch",
                           "-iframework",
                           "-iwithsysroot",
                           "-isystem-after",
                           "-ivfsoverlay",
                           "-cxx-isystem",
                           "-include-pch",
                           "-aux-info",
                           "-MF",
                           "-MT",
                           "-MQ",
                           "-MJ",
                           "-Xlinker",
                           "-Xassembler",
                           "-Xpreprocessor",
                           "-Xclang",
                           "-Xanalyzer",
                           "-mllvm",
                           "-target",
                           "-arch",
                           "-dumpbase",
                           "-dumpbase-ext",
                           "-dumpdir",
                           "--param",
                           "--sysroot",
                           "-wrapper",
                           "--output",
                           "-Tdata",
                           "-Ttext",
                           "-Tbss",
                           "-gcc-toolchain",
                           "-working-directory",
                           "--serialize-diagnostics",
                           "-Xopenmp-target"});
}

// Options that stop the command short of an object, or make it a question
// to the compiler.
bool asks_for_no_object(const std::string& arg) {
    // -M and -MM are matched as whole words: as prefixes they would also catch -MD and -MMD, which
    // accompany an ordinary compile.
    return is_one_of(arg,
                     {"-E", "-S", "-M", "-MM", "-fsyntax-only", "-###", "--version", "-dumpversion",
                      "-dumpfullversion", "-dumpmachine", "-dumpspecs", "--target-help"}) ||
           starts_with(arg, "--help") || starts_with(arg, "-print-") ||
           starts_with(arg, "--print-");
}

// Dependency-file options without an operand, and those with one (joined or
// the next argument).
bool is_dependency_flag(const std::string& arg) {
    return is_one_of(arg, {"-MD", "-MMD", "-MP", "-MG", "-MV"});
}
bool is_dependency_option_with_operand(const std::string& arg) {
    return is_one_of(arg, {"-MF", "-MT", "-MQ", "-MJ"});
}
bool is_joined_dependency_option(const std::string& arg) {
    // The length test leaves the bare -MF, -MT, -MQ and -MJ to is_dependency_option_with_operand,
    // since their operand is the next argument and has to be dropped with them.
    return arg.size() > 3 && (starts_with(arg, "-MF") || starts_with(arg, "-MT") ||
                              starts_with(arg, "-MQ") || starts_with(arg, "-MJ"));
}

// What -Wp, and -Xpreprocessor hand to the preprocessor itself, where -MD
// and -MMD take the dependency file as their operand.
bool is_dependency_item(const std::string& item) {
    return is_dependency_flag(item) || is_dependency_option_with_operand(item) ||
           is_joined_dependency_option(item);
}
bool dependency_item_takes_operand(const std::string& item) {
    return item == "-MD" || item == "-MMD" || is_dependency_option_with_operand(item);
}

// -Wp,a,b,c hands a, b and c to the preprocessor. What is left of it
// without the dependency options, or nothing.
std::optional<std::string> without_dependency_items(const std::string& arg) {
    std::vector<std::string> items;
    // Skips the four characters of `-Wp,`, which the caller has already matched.
    std::size_t start = 4;
    while (true) {
        const std::size_t comma = arg.find(',', start);
        items.push_back(arg.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    std::string kept = "-Wp";
    bool any = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        if (dependency_item_takes_operand(item)) {
            // Steps over the operand as well: `-Wp,-MD,a.d,-DX` becomes `-Wp,-DX`, while
            // `-Wp,-MD,a.d` leaves nothing and the whole argument goes.
            ++i;
        } else if (!is_dependency_item(item)) {
            kept += "," + item;
            any = true;
        }
    }
    if (!any) {
        return std::nullopt;
    }
    return kept;
}

bool is_c_or_cxx_suffix(const std::string& suffix) {
    // Case counts here: C and CPP are listed beside c and cpp, but a mixed form such as Cpp is not
    // accepted.
    return is_one_of(suffix, {"c", "cc", "cp", "cxx", "cpp", "CPP", "c++", "C"});
}

std::size_t base_name_start(const std::string& path) {
    // The colon ends a drive prefix on Windows, so the base name of `C:a.c` is `a.c`.
    const std::size_t slash = path.find_last_of(windows ? "/\\:" : "/");
    return slash == std::string::npos ? 0 : slash + 1;
}

// The suffix after the last dot of the base name, or nothing.
std::string suffix_of(const std::string& path) {
    const std::size_t base = base_name_start(path);
    const std::size_t dot = path.rfind('.');
    // A dot before the base name belongs to a directory: `dir.d/file` has no suffix.
    if (dot == std::string::npos || dot < base) {
        return std::string();
    }
    return path.substr(dot + 1);
}

bool is_c_or_cxx_source(const std::string& path, const std::string& language) {
    // A language set by -x overrides the suffix, and `none` hands the decision back to it.
    // Languages other than c and c++ are turned down, whatever the file is called.
    if (language.empty() || language == "none") {
        return is_c_or_cxx_suffix(suffix_of(path));
    }
    return language == "c" || language == "c++";
}

std::string base_name_of(const std::string& path) {
    std::string base = path.substr(base_name_start(path));
    if (windows) {
        // Folds ASCII letters alone, independent of the locale, so that `CCACHE.EXE` compares
        // equal to `ccache`. On other systems the name stays as written.
        std::transform(base.begin(), base.end(), base.begin(),
                       [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch; });
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ".exe") == 0) {
            base.resize(base.size() - 4);
        }
    }
    return base;
}

// A compiler cache in front of the compiler: it runs the next word as the
// compiler. The preprocessor runs without it, since it would only pass the
// -E run on.
bool is_compiler_cache(const std::string& program) {
    const std::string base = base_name_of(program);
    return base == "ccache" || base == "sccache";
}

// Response files expanded in place, as the compiler reads them (nested ones
// too); `used` is set when one was read.
void expand_into(std::vector<std::string>& out, const std::vector<std::string>& args,
                 const response_file_reader& read, int depth, bool& used) {
    for (const std::string& arg : args) {
        // The depth limit ends the recursion of a file that names itself; at depth 16 the argument
        // is passed on literally. The same happens to a lone `@` and to a file for which the
        // reader returns nothing.
        if (arg.size() > 1 && arg[0] == '@' && depth < 16) {
            if (const std::optional<std::string> text = read(arg.substr(1))) {
                used = true;
                expand_into(out, split_response_file(*text), read, depth + 1, used);
                continue;
            }
        }
        out.push_back(arg);
    }
}

} // namespace

std::string default_object_name(const std::string& source) {
    std::string base = source.substr(base_name_start(source));
    const std::size_t dot = base.rfind('.');
    // `src/a.b.c` gives `a.b.o`, without its directory. A dot at the very start is no suffix here,
    // so `.c` gives `.c.o`.
    if (dot != std::string::npos && dot > 0) {
        base.resize(dot);
    }
    return base + ".o";
}

// Every rejected command returns before makes_pp is set, so a caller has to look at that field
// before it uses the rest of the plan.
compile_plan plan_compile(const std::vector<std::string>& command,
                          const response_file_reader& read_response_file) {
    compile_plan plan;
    if (command.empty()) {
        return plan;
    }
    std::size_t first_arg = 1;
    plan.preprocessor = command[0];
    if (is_compiler_cache(command[0])) {
        if (command.size() < 2 || command[1].empty() || command[1][0] == '-') {
            return plan; // the cache's own options
        }
        // For `ccache gcc -c a.c` the preprocessor is `gcc` and the arguments start at index 2.
        plan.preprocessor = command[1];
        first_arg = 2;
    }
    // Expansion has to come before the walk, since a response file may hold the -c, the source or
    // the operand of an option in front of it.
    std::vector<std::string> args;
    expand_into(
        args, std::vector<std::string>(command.begin() + std::ptrdiff_t(first_arg), command.end()),
        read_response_file, 0, plan.from_response_file);

    bool compiles = false;
    bool no_object = false;
    bool operand_missing = false;
    bool options_ended = false;
    std::optional<std::string> output;
    std::string language;
    std::vector<std::string> inputs;
    std::string source_language;
    // A reference into the plan, so what the walk collects is already in the result and must be
    // cleared again if the command is rejected.
    std::vector<std::string>& kept = plan.preprocess_args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            inputs.push_back(arg);
            // -x applies to the files after it, so the language is captured at the input: in `-x c
            // a.txt -x none` the file is still judged as C.
            source_language = language;
            // Inputs keep their place among the options, which preserves which -x applies to them.
            kept.push_back(arg);
            continue;
        }
        const bool has_next = i + 1 < args.size();
        if (arg == "--") {
            options_ended = true;
            kept.push_back(arg);
        } else if (arg == "-c") {
            // The first -c is replaced by the preprocessing options; a repeated one adds nothing.
            if (!compiles) {
                kept.push_back("-E");
                // The compile has shown the warnings already.
                kept.push_back("-w");
            }
            compiles = true;
        } else if (asks_for_no_object(arg)) {
            no_object = true;
        } else if (arg == "-o" || arg == "--output") {
            // The whole words come before the prefix tests below: `-o` would otherwise match its
            // own prefix and yield an empty name.
            if (!has_next) {
                operand_missing = true;
                break;
            }
            // The output name is recorded but not kept for the preprocessor, whose result must not
            // land in the object. A later output option replaces an earlier one.
            output = args[++i];
        } else if (starts_with(arg, "--output=")) {
            output = arg.substr(9);
        } else if (starts_with(arg, "-o")) {
            output = arg.substr(2);
        } else if (is_dependency_flag(arg) || is_joined_dependency_option(arg)) {
        } else if (arg == "-fpch-preprocess") {
            // Taken out of the arguments and reported as a flag instead.
            plan.pch_preprocess = true;
        } else if (is_dependency_option_with_operand(arg)) {
            ++i;
        } else if (starts_with(arg, "-Wp,")) {
            if (const std::optional<std::string> rest = without_dependency_items(arg)) {
                kept.push_back(*rest);
            }
        } else if (arg == "-Xpreprocessor" && has_next && is_dependency_item(args[i + 1])) {
            // An operand comes as another -Xpreprocessor.
            const bool operand = dependency_item_takes_operand(args[i + 1]);
            // With `-Xpreprocessor -MD -Xpreprocessor a.d` at indices 0 to 3, i goes from 0 to 1
            // here and to 3 below, and the loop then continues after the operand.
            i += 1;
            if (operand && i + 2 < args.size() && args[i + 1] == "-Xpreprocessor") {
                i += 2;
            }
        } else if (takes_next_argument(arg)) {
            if (!has_next) {
                operand_missing = true;
                break;
            }
            if (arg == "-x") {
                language = args[i + 1];
            } else if (arg == "-include") {
                // Forced includes and include directories are noted in command-line order and also
                // stay in the preprocessor's arguments. Directories of -I and -iquote share one
                // list.
                plan.forced_includes.push_back(args[i + 1]);
            } else if (arg == "-I" || arg == "-iquote") {
                plan.include_dirs.push_back(args[i + 1]);
            }
            kept.push_back(arg);
            // Keeps the operand and steps past it, so that it is not examined as an argument of
            // its own; the reads of args[i + 1] above depend on i not having moved yet.
            kept.push_back(args[++i]);
        } else {
            // The joined spellings: `-xc++` sets the language to `c++` and `-Iinc` notes `inc`.
            // Options not recognised at all are kept unchanged too.
            if (starts_with(arg, "-x")) {
                language = arg.substr(2);
            } else if (starts_with(arg, "-iquote")) {
                plan.include_dirs.push_back(arg.substr(7));
            } else if (starts_with(arg, "-I")) {
                plan.include_dirs.push_back(arg.substr(2));
            }
            kept.push_back(arg);
        }
    }
    // The count is tested before inputs[0] is read, which keeps an empty list from being indexed.
    // `cc -c a.c b.c` fails on the count, and an output of `-` fails because it names no object
    // file.
    if (!compiles || no_object || operand_missing || inputs.size() != 1 || inputs[0] == "-" ||
        !is_c_or_cxx_source(inputs[0], source_language) ||
        (output && (output->empty() || *output == "-"))) {
        // The preprocessor, the include lists and pch_preprocess keep what the walk gave them;
        // they mean nothing while makes_pp is not set.
        plan.preprocess_args.clear();
        plan.from_response_file = false;
        return plan;
    }
    plan.makes_pp = true;
    plan.source = inputs[0];
    plan.object = output ? *output : default_object_name(inputs[0]);
    return plan;
}

std::vector<std::string> split_response_file(const std::string& text) {
    std::vector<std::string> args;
    std::string arg;
    // Kept apart from `arg` being empty, so that a quoted empty string still counts as an
    // argument.
    bool in_arg = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quote == 0 &&
            (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f')) {
            if (in_arg) {
                args.push_back(arg);
                arg.clear();
                in_arg = false;
            }
            continue;
        }
        in_arg = true;
        if (ch == '\\' && i + 1 < text.size()) {
            arg += text[++i];
        } else if (quote != 0 && ch == quote) {
            quote = 0;
        } else if (quote == 0 && (ch == '\'' || ch == '"')) {
            // Quotes need not surround a whole argument: `x'y z'w` gives `xy zw`. The other kind
            // of quote inside is an ordinary character.
            quote = ch;
        } else {
            arg += ch;
        }
    }
    // The last argument may end with the text instead of white space, even inside an unclosed
    // quote.
    if (in_arg) {
        args.push_back(arg);
    }
    return args;
}

std::string response_file_text(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) {
        if (arg.empty()) {
            // A bare empty line would be skipped as white space and the argument lost.
            text += "''";
        }
        for (const char ch : arg) {
            if (std::strchr(" \t\n\r\v\f\\'\"", ch) != nullptr) {
                text += '\\';
            }
            text += ch;
        }
        text += '\n';
    }
    return text;
}
