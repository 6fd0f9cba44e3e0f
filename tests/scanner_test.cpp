// The scanner driven from memory: exact output bytes for each kind of line,
// in both modes, and across read boundaries and storage growth.

#include "filter/input.h"
#include "filter/output.h"
#include "filter/scan_buffer.h"
#include "filter/scan_engine.h"
#include "filter/scanner.h"
#include "scan_in_memory.h"
#include "search_level_missing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace std::string_literals;

std::string scan(const std::string& input, bool strip = true) {
    return scan_in_memory(input, strip);
}

struct rewrite_case {
    const char* what;
    std::string input;
    std::string strip_output;
    std::string keep_output;
};

const rewrite_case rewrite_cases[] = {
    {"empty input", "", "", ""},
    {"flags and CR LF", "# 1 \"a.c\" 2\r\n", "#line 1 \"a.c\"\n", "#line 1 \"a.c\" 2\r\n"},
    {"CR right after the name", "# 1 \"a.c\"\r\n", "#line 1 \"a.c\"\r\n", "#line 1 \"a.c\"\r\n"},
    {"CR inside the line", "# 1 \"a.c\"\r 2\n", "#line 1 \"a.c\"\r 2\n", "#line 1 \"a.c\"\r 2\n"},
    {"number only, CR LF", "# 12\r\n", "#line 12\n", "#line 12\n"},
    {"no blank, no name", "#12 x\n", "#line 12\n", "#line 12\n"},
    {"tabs", "#\t5\t\"x.c\" 3 4\n", "#line 5\t\"x.c\"\n", "#line 5\t\"x.c\" 3 4\n"},
    {"text between number and name", "# 1 2 \"a.c\" 3\n", "#line 1 2 \"a.c\"\n",
     "#line 1 2 \"a.c\" 3\n"},
    {"garbage glued to the name", "# 5 \"a.c\"x\n", "#line 5 \"a.c\"\n", "#line 5 \"a.c\"x\n"},
    {"empty name", "# 5 \"\" 1\n", "#line 5 \"\"\n", "#line 5 \"\" 1\n"},
    {"unterminated name", "# 5 \"a.c\n", "#line 5 \"a.c\n", "#line 5 \"a.c\n"},
    {"long number copied as it is", "# 123456789012345678901234567890 \"a.c\" 1\n",
     "#line 123456789012345678901234567890 \"a.c\"\n",
     "#line 123456789012345678901234567890 \"a.c\" 1\n"},
    {"escaped quote in the name", "# 1 \"a\\\"b.c\" 2\n", "#line 1 \"a\\\"b.c\"\n",
     "#line 1 \"a\\\"b.c\" 2\n"},
    {"escaped backslash before the closing quote", "# 1 \"a\\\\\" 2\n", "#line 1 \"a\\\\\"\n",
     "#line 1 \"a\\\\\" 2\n"},
    {"NUL inside a marker line", "# 1 \"a.c\"\0 2\n"s, "#line 1 \"a.c\"\n", "#line 1 \"a.c\" 2\n"},
    {"NUL inside the name", "# 1 \"a\0.c\" 2\n"s, "#line 1 \"a.c\"\n", "#line 1 \"a.c\" 2\n"},
    {"NUL in an ordinary line", "a\0b\n"s, "ab\n", "ab\n"},
    {"line 0 with a flag", "# 0 \"<command-line>\" 2\n", "#line 1 \"<command-line>\"\n",
     "#line 1 \"<command-line>\" 2\n"},
    {"line 0", "# 0 \"a.c\"\n", "#line 1 \"a.c\"\n", "#line 1 \"a.c\"\n"},
    {"line 0 with tabs", "#\t0\t\"a\" 1\n", "#line 1\t\"a\"\n", "#line 1\t\"a\" 1\n"},
    {"line 0 without blank before it", "#0 \"a.c\" 1\n", "#line 1 \"a.c\"\n",
     "#line 1 \"a.c\" 1\n"},
    {"line 0 with an escaped quote", "# 0 \"a\\\"b\" 2\n", "#line 1 \"a\\\"b\"\n",
     "#line 1 \"a\\\"b\" 2\n"},
    {"NUL in the name of line 0", "# 0 \"a\0.c\"\0 2\n"s, "#line 1 \"a.c\"\n",
     "#line 1 \"a.c\" 2\n"},
    {"line 0 without a name", "# 0\n", "# 0\n", "# 0\n"},
    {"line 0 and blanks only", "# 0 \t\n", "# 0 \t\n", "# 0 \t\n"},
    {"number 01", "# 01 \"a.c\"\n", "# 01 \"a.c\"\n", "# 01 \"a.c\"\n"},
    {"number 00", "# 00 \"a.c\"\n", "# 00 \"a.c\"\n", "# 00 \"a.c\"\n"},
    {"line 0 with an unquoted name", "# 0 a.c\n", "# 0 a.c\n", "# 0 a.c\n"},
    {"line 0 with the quote glued to it", "# 0\"a.c\"\n", "# 0\"a.c\"\n", "# 0\"a.c\"\n"},
    {"NUL between line 0 and its name", "# 0\0 \"a.c\"\n"s, "# 0 \"a.c\"\n", "# 0 \"a.c\"\n"},
    {"line 0 at the end without line feed", "# 0 \"a.c\" 2", "# 0 \"a.c\" 2", "# 0 \"a.c\" 2"},
    {"letter after the #", "#line 5 \"a.c\"\n", "#line 5 \"a.c\"\n", "#line 5 \"a.c\"\n"},
    {"lone #", "#\n", "#\n", "#\n"},
    {"# and blanks only", "#  \t\n", "#  \t\n", "#  \t\n"},
    {"blanks before the #", "  # 3 \"a.c\"\n", "  # 3 \"a.c\"\n", "  # 3 \"a.c\"\n"},
    {"CR before the #", "\r# 3 \"a.c\"\n", "\r# 3 \"a.c\"\n", "\r# 3 \"a.c\"\n"},
    {"NUL before the #", "\0# 1 \"a.c\" 2\n"s, "# 1 \"a.c\" 2\n", "# 1 \"a.c\" 2\n"},
    {"# after a # that was no marker", "## 1 \"a.c\"\n", "## 1 \"a.c\"\n", "## 1 \"a.c\"\n"},
    {"no line feed at the end", "# 1 \"a.c\" 2", "# 1 \"a.c\" 2", "# 1 \"a.c\" 2"},
    {"unfinished marker after a finished one", "# 1 \"a.c\" 2\n# 2 \"b.c\"",
     "#line 1 \"a.c\"\n# 2 \"b.c\"", "#line 1 \"a.c\" 2\n# 2 \"b.c\""},
    {"markers first, in a row, after text", "# 1 \"a.c\" 1\n# 2 \"b.c\" 2\nint x;\n# 3 \"c.c\" 3\n",
     "#line 1 \"a.c\"\n#line 2 \"b.c\"\nint x;\n#line 3 \"c.c\"\n",
     "#line 1 \"a.c\" 1\n#line 2 \"b.c\" 2\nint x;\n#line 3 \"c.c\" 3\n"},
    {"every other byte value copied", "\x01\x7f\x80\xff\t\r\n"s, "\x01\x7f\x80\xff\t\r\n"s,
     "\x01\x7f\x80\xff\t\r\n"s},
    {"# inside a line", "a # 1 \"a.c\"\n", "a # 1 \"a.c\"\n", "a # 1 \"a.c\"\n"},
    {"marker after an empty line", "\n# 7 \"a.c\" 2\n", "\n#line 7 \"a.c\"\n",
     "\n#line 7 \"a.c\" 2\n"},
};

void PrintTo(const rewrite_case& c, std::ostream* out) {
    *out << c.what;
}

class rewrite_test : public testing::TestWithParam<rewrite_case> {};

TEST_P(rewrite_test, strip_mode) {
    EXPECT_EQ(scan(GetParam().input, true), GetParam().strip_output);
}

TEST_P(rewrite_test, keep_garbage_mode) {
    EXPECT_EQ(scan(GetParam().input, false), GetParam().keep_output);
}

// The same line held over the first refill. One with a name gets 5000 bytes
// more in it and starts 8000 bytes in, so that the first read ends inside it
// and it is searched as a long line: the rule is the same, whatever the
// search. One without a name cannot grow without changing what it gives, so
// it starts two bytes before the first read ends, and is decided after the
// refill.
std::string held_long(const std::string& text) {
    std::string padded = text;
    const std::size_t quote = padded.find('"');
    if (quote != std::string::npos) {
        padded.insert(quote + 1, std::string(5000, 'n'));
    }
    std::string filler(quote != std::string::npos ? 8000 : scan_read_size - 2, 'f');
    filler.back() = '\n';
    return filler + padded;
}

TEST_P(rewrite_test, strip_mode_long_line_held_over_a_refill) {
    EXPECT_EQ(scan(held_long(GetParam().input), true), held_long(GetParam().strip_output));
}

TEST_P(rewrite_test, keep_garbage_mode_long_line_held_over_a_refill) {
    EXPECT_EQ(scan(held_long(GetParam().input), false), held_long(GetParam().keep_output));
}

INSTANTIATE_TEST_SUITE_P(lines, rewrite_test, testing::ValuesIn(rewrite_cases),
                         [](const testing::TestParamInfo<rewrite_case>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.what)) {
                                 if (c == '#') {
                                     name += "hash";
                                 } else {
                                     name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                                 }
                             }
                             return name;
                         });

// The level is the widest that both the program and the processor have, or
// the lower one that MARKMEND_SEARCH_LEVEL asks for, chosen once: a scan
// leaves it as it is.
TEST(search_level, widest_that_program_and_processor_have_or_lower_if_asked) {
    int processor = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    processor = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") ? 2 : 1;
#elif defined(__SSE2__)
    processor = 1;
#endif
    choose_search_level();
    const int asked = search_level_asked();
    EXPECT_EQ(search_level, asked < 0 ? processor : std::min(processor, asked));
    const int chosen = search_level;
    scan("# 1 \"a.c\"\n");
    EXPECT_EQ(search_level, chosen);
}

TEST(scanner, goes_on_at_line_start_after_each_input) {
    EXPECT_EQ(scan("text without line feed"), "text without line feed");
    EXPECT_EQ(scan("# 4 \"a.c\" 1\n"), "#line 4 \"a.c\"\n");
}

// Marker lines placed at every offset around the first read boundaries and
// the end of the initial storage give the same bytes as when they stand alone.
TEST(scanner, marker_lines_across_read_boundaries) {
    const std::string marker = "# 42 \"dir/name.h\" 1 3 4\n";
    const std::string rewritten = "#line 42 \"dir/name.h\"\n";
    for (const int boundary : {scan_read_size, 2 * scan_read_size, 3 * scan_read_size}) {
        for (int start = boundary - 30; start <= boundary + 2; ++start) {
            // Filler lines end with a line feed, so the marker is at line start.
            std::string filler(static_cast<std::size_t>(start), 'x');
            filler.back() = '\n';
            const std::string input = filler + marker + "tail\n" + marker;
            ASSERT_EQ(scan(input), filler + rewritten + "tail\n" + rewritten) << "at " << start;
        }
    }
}

// The same around the ends of the input's blocks (the first ones short, the
// later ones long), where the bytes held over a refill move to the front of
// the next block; and marker lines longer than
// the room in front of it, which are collected in the storage, across a
// block's end and back to lines in the block.
TEST(scanner, marker_lines_across_block_ends) {
    const std::string marker = "# 42 \"dir/name.h\" 1 3 4\n";
    const std::string rewritten = "#line 42 \"dir/name.h\"\n";
    for (const int boundary :
         {static_cast<int>(first_block_size), input_block_size, 2 * input_block_size}) {
        for (int start = boundary - 30; start <= boundary + 2; ++start) {
            std::string filler(static_cast<std::size_t>(start), 'x');
            filler.back() = '\n';
            const std::string input = filler + marker + "tail\n" + marker;
            ASSERT_EQ(scan(input), filler + rewritten + "tail\n" + rewritten) << "at " << start;
        }
    }
    struct long_line_case {
        const char* what;
        std::size_t length; // of the marker line
        std::size_t before; // of it, the bytes before the block's end
    };
    const auto block_bytes = static_cast<std::size_t>(input_block_size);
    const long_line_case cases[] = {
        {"just fits in front of the block", 16383, 16380},
        {"one byte too long for it", 16385, 16384},
        {"longer than a block, starting in the block before", block_bytes + 20000, 8000},
        {"across two block ends", 2 * block_bytes + 40000, 5},
    };
    for (const long_line_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name(c.length - 11, 'n');
        const std::string line = "# 7 \"" + name + "\" 2\n";
        std::string filler(static_cast<std::size_t>(input_block_size) - c.before, 'f');
        filler.back() = '\n';
        // After it, ordinary text, and a short marker line across the end of
        // a block further on.
        std::string after(3 * block_bytes - (filler.size() + line.size()) % block_bytes - 10, 'a');
        after.back() = '\n';
        const std::string input = filler + line + after + marker + "end\n";
        const std::string expected =
            filler + "#line 7 \"" + name + "\"\n" + after + rewritten + "end\n";
        EXPECT_EQ(scan(input), expected);
        EXPECT_EQ(scan(input, false), filler + "#line 7 \"" + name + "\" 2\n" + after +
                                          "#line 42 \"dir/name.h\" 1 3 4\n" + "end\n");
    }
}

// Ordinary text is stored into the output room while it is searched, past
// the searched bytes too, wherever the rest of the read fits there. NUL
// bytes in front of it, which the output drops, shift where the room ends
// against the reads' ends; a '#' in mid-line after 96, 350 or 601 bytes,
// from one of four places on, varies where the last search of a read
// starts and how far it goes. The room's end falls at every place around
// the last bytes searched, and under AddressSanitizer no store may pass it.
TEST(scanner, ordinary_text_up_to_the_end_of_the_output_room) {
    for (const std::size_t first : {0, 64, 128, 192}) {
        std::string text(first, 'f');
        for (std::size_t piece = 0; text.size() < 270000; ++piece) {
            const std::size_t gaps[] = {96, 350, 601};
            text += std::string(gaps[piece % 3], 't') + (piece % 5 == 0 ? '\n' : '#');
        }
        for (std::size_t dropped = 0; dropped <= 300; ++dropped) {
            ASSERT_TRUE(scan(std::string(dropped, '\0') + text) == text)
                << first << ", " << dropped << " NUL bytes";
        }
    }
}

// Usual marker lines in a row are written from their windows, which store
// past what each line writes, without a check of the room for each where
// the room holds all that the rest of the read can become. Rows of lines of
// every length around the windows' 64, 96 and 128 bytes, in both spellings,
// the short ones nearly twice as long once written, follow an ordinary line
// whose NUL bytes, which the output drops, shift where the room ends against
// the lines; under AddressSanitizer no store may pass it.
TEST(scanner, usual_marker_lines_up_to_the_end_of_the_output_room) {
    std::string lines;
    std::string strip_lines;
    std::string keep_lines;
    for (std::size_t line = 0; lines.size() < 270000; ++line) {
        const std::string number = std::to_string(line % 997 + 1);
        const std::string start = line % 7 == 0 ? "#" : "# ";
        const std::string name =
            (line % 5 == 4 ? "" : " ") + "\""s + std::string(line % 130, 'n') + "\"";
        const std::string rest = line % 3 == 0 ? "" : line % 11 == 0 ? "\r" : " 1 3";
        lines += start + number + name + rest + "\n";
        strip_lines += "#line " + number + name + (rest == "\r" ? "\r" : "") + "\n";
        keep_lines += "#line " + number + name + rest + "\n";
        if (line % 29 == 28) { // the row broken now and then
            lines += "text\n";
            strip_lines += "text\n";
            keep_lines += "text\n";
        }
    }
    for (std::size_t dropped = 0; dropped <= 260; dropped += 13) {
        const std::string input = "start" + std::string(dropped, '\0') + "\n" + lines;
        ASSERT_TRUE(scan(input) == "start\n" + strip_lines) << dropped << " NUL bytes";
        ASSERT_TRUE(scan(input, false) == "start\n" + keep_lines) << dropped << " NUL bytes";
    }
}

// Whether a '#' starts a marker depends on bytes that may come in the next
// read: the blanks and the first digit, for line 0 the blanks and the quote
// after it, and the line feed. Every byte of these lines falls on the first
// read boundary in one of the splits.
TEST(scanner, marker_decided_after_a_refill) {
    struct split_case {
        std::string rest; // what follows the '#'
        std::string rewritten;
    };
    const split_case cases[] = {
        {"   \t  9 \"a.c\" 1\n", "#line 9 \"a.c\"\n"},
        {"   \t  x 9\n", "#   \t  x 9\n"},
        {" \t 0 \t \"<command-line>\" 2\n", "#line 1 \t \"<command-line>\"\n"},
        {" \t 0 \t x \"a.c\"\n", "# \t 0 \t x \"a.c\"\n"},
        {" \t 01 \"a.c\"\n", "# \t 01 \"a.c\"\n"},
    };
    for (const split_case& c : cases) {
        for (int split = scan_read_size - 24; split <= scan_read_size + 1; ++split) {
            std::string filler(static_cast<std::size_t>(split), 'y');
            filler.back() = '\n';
            const std::string input = filler + "#" + c.rest + "end";
            ASSERT_EQ(scan(input), filler + c.rewritten + "end") << "split " << split;
        }
    }
}

TEST(scanner, next_capacity_doubles_then_adds_an_eighth_up_to_the_largest) {
    EXPECT_EQ(next_scan_capacity(16384), 32768);
    EXPECT_EQ(next_scan_capacity(1 << 29), 1 << 30);
    EXPECT_EQ(next_scan_capacity(1 << 30), (1 << 30) + (1 << 27));
    EXPECT_EQ(next_scan_capacity(1207959552), 1358954496);
    EXPECT_EQ(next_scan_capacity(1934917632), 2147483645); // the largest, not -1
    EXPECT_EQ(next_scan_capacity(2000000000), 2147483645);
    EXPECT_EQ(next_scan_capacity(2147483600), 2147483645);
    EXPECT_EQ(next_scan_capacity(2147483645), -1);
}

// Scans in a fresh process, since the storage never shrinks, and checks the
// output and the capacity that the scan left.
void expect_fresh_scan(const std::string& input, const std::string& expected, int capacity) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool same = scan(input) == expected;
            std::fprintf(stderr, "same=%d capacity=%d\n", same, scan_buffer()->capacity);
            std::exit(same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "same=1 capacity=" + std::to_string(capacity) + "\n");
}

// The storage grows only for one long marker line, and by doubling.
TEST(scanner_growth, long_marker_line) {
    const std::string name(100000 - 16, 'n');
    const std::string line = "# 9 \"" + name + "\" 2 3\n";
    expect_fresh_scan("a\n" + line + "b\n", "a\n#line 9 \"" + name + "\"\nb\n", 131072);
}

TEST(scanner_growth, long_ordinary_line_keeps_the_storage) {
    std::string line(10 << 20, 'o');
    line[5000] = '#';
    line.back() = '\n';
    expect_fresh_scan(line + "# 1\n", line + "#line 1\n", 16384);
}

// 64 KiB below 2 MiB, 128 KiB below 4 MiB, 256 KiB from there on.
TEST(scanner_growth, block_size_for_the_bytes_of_a_run) {
    const struct {
        std::uint64_t bytes;
        std::size_t block;
    } cases[] = {
        {0, 64 << 10},        {(2 << 20) - 1, 64 << 10},
        {2 << 20, 128 << 10}, {(4 << 20) - 1, 128 << 10},
        {4 << 20, 256 << 10}, {std::uint64_t{1} << 40, 256 << 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(block_size_for(c.bytes), c.block) << c.bytes;
    }
}

// A stream whose size is not known (from memory here, as a pipe's) is read
// in short blocks first, which double as the input shows itself long, up to
// input_block_size; after the end of the input they start short again. The
// cases run in this order, each on a stream of its own.
TEST(scanner_growth, input_blocks_double_as_the_input_grows) {
    constexpr std::size_t first = first_block_size;
    constexpr std::size_t growth = block_growth;
    const struct {
        std::size_t size;
        std::size_t last_read; // the one that found the end
    } cases[] = {
        {0, first},
        {growth * first - 1, first},
        {growth * first, 2 * first},
        {2 * growth * first - 1, 2 * first},
        {2 * growth * first, 4 * first},
        {3 * growth * 4 * first, input_block_size},
        {100000, first},
    };
    static_assert(4 * first == input_block_size);
    for (const auto& c : cases) {
        std::string input(c.size, 'x');
        if (!input.empty()) {
            input.back() = '\n';
        }
        EXPECT_TRUE(scan(input) == input) << c.size;
        EXPECT_EQ(input_last_read_size(), c.last_read) << c.size;
    }
}

TEST(scanner_failure, read_error) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A directory opens for reading but fails at the first read.
            input_stream = std::fopen(".", "r");
            output_stream = std::tmpfile();
            scan_markers();
        },
        testing::ExitedWithCode(2), "^input in flex scanner failed\n$");
}

} // namespace
