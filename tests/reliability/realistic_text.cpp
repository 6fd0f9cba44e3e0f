/*
 * Builds input text and, in step with it, the output expected for it, so that a caller can compare
 * byte for byte. One 64-bit state drives every choice: a piece takes one draw for its marker line
 * and its line count, then a further draw for each code line. Both strings are only appended to,
 * and the same starting state repeats the same text.
 */
#include "realistic_text.h"

#include <iterator>

namespace {

std::uint64_t next(std::uint64_t& state) {
    // xorshift64*: fast, and the same sequence on every platform.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 2685821657736338717ull;
}

const char* const file_names[] = {
    "main.c",
    "/usr/include/stdio.h",
    "/usr/lib/gcc/x86_64-linux-gnu/12/include/stddef.h",
    "/usr/include/x86_64-linux-gnu/bits/types.h",
    "src/filter/some header.h",
    "C:\\\\build\\\\include\\\\win.h",
    "<built-in>",
    "<command-line>",
};

const char* const flags[] = {"", " 1", " 2", " 3", " 1 3 4", " 2 3 4", " 3 4"};

// Each entry ends in a line feed, so the next piece's marker starts a line. The entries are
// expected back unchanged, even the two that hold marker-like text, indented or inside a string
// literal.
const char* const code_lines[] = {
    "typedef unsigned long int size_t;\n",
    "extern int printf (const char *__restrict __format, ...);\n",
    "\n",
    "struct _IO_FILE { int _flags; char *_IO_read_ptr; };\n",
    "static inline int max_of(int a, int b) { return a > b ? a : b; }\n",
    "#pragma GCC diagnostic push\n",
    "  # 5 \"not/at/line/start.h\"\n",
    "int table[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };\n",
    "const char* text = \"# 1 \\\"quoted.c\\\"\";\n",
    "\tif (x) {\n\t\treturn;\n\t}\n",
};

} // namespace

void append_realistic_piece(std::uint64_t& state, std::string& input, std::string& expected) {
    // One draw serves several choices through different shifts: name from bit 16, flag from 24,
    // marker kind from 32, line count from 40, long line from 48.
    const std::uint64_t r = next(state);
    const std::string number = std::to_string(1 + r % 5000);
    const std::string name = file_names[(r >> 16) % std::size(file_names)];
    const std::string flag = flags[(r >> 24) % std::size(flags)];
    switch ((r >> 32) % 8) {
    case 0: // a marker line ending in CR LF loses its flags and its CR
        input += "# " + number + " \"" + name + "\"" + flag + "\r\n";
        // Without flags the CR stays: "# 7" with a name and CR LF keeps CR LF, while the same line
        // with " 1" ends in LF alone.
        expected += "#line " + number + " \"" + name + "\"" + (flag.empty() ? "\r\n" : "\n");
        break;
    case 1: // line 0, which #line cannot express, becomes line 1
        input += "# 0 \"" + name + "\"" + flag + "\n";
        expected += "#line 1 \"" + name + "\"\n";
        break;
    default:
        input += "# " + number + " \"" + name + "\"" + flag + "\n";
        expected += "#line " + number + " \"" + name + "\"\n";
        break;
    }
    const std::size_t lines = 1 + (r >> 40) % 12;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::string line = code_lines[next(state) % std::size(code_lines)];
        input += line;
        expected += line;
    }
    if ((r >> 48) % 64 == 0) { // now and then one very long line
        std::string longest = "long_initializer = {";
        while (longest.size() < 40000) {
            longest += " 0x" + std::to_string(next(state) % 100000) + ",";
        }
        longest += " };\n";
        input += longest;
        expected += longest;
    }
}

void make_realistic_text(std::uint64_t seed, std::size_t size, std::string& input,
                         std::string& expected) {
    // The + 1 turns seed 0 into state 1; from state 0, next() would give 0 for ever.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    while (input.size() < size) {
        append_realistic_piece(state, input, expected);
    }
}
