// The scanner against a plain model of its rules (reference_model.h), on
// inputs that stress the engines: reads that end inside marker lines, lines
// longer than the storage, NUL and CR bytes, near-markers and a missing
// final line feed. The model keeps no buffer at all, so any fault of an
// engine's buffering, resuming or run writing shows up as a difference.

#include "filter/scan_buffer.h"
#include "filter/scanner.h"
#include "reference_model.h"
#include "scan_in_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>

namespace {

using namespace std::string_literals;

// Where two outputs part, with some context, instead of megabytes of text.
testing::AssertionResult same_output(const std::string& expected, const std::string& actual) {
    if (expected == actual) {
        return testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    const std::size_t from = at < 40 ? 0 : at - 40;
    return testing::AssertionFailure()
           << "sizes " << expected.size() << " (model) and " << actual.size()
           << " (scanner), first difference at byte " << at
           << "\n  model:   " << testing::PrintToString(expected.substr(from, 80))
           << "\n  scanner: " << testing::PrintToString(actual.substr(from, 80));
}

// Random text made of the pieces that matter to the scanner.
std::string make_corpus(unsigned seed, std::size_t size) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto blanks = [&](int most) {
        std::string s;
        for (int n = pick(most + 1); n > 0; --n) {
            s += pick(2) ? ' ' : '\t';
        }
        return s;
    };
    auto word = [&](std::size_t length) {
        static const char letters[] = "abcxyz_./019 \t\"\\#\r";
        std::string s;
        for (std::size_t i = 0; i < length; ++i) {
            s += letters[pick(sizeof letters - 1)];
        }
        return s;
    };
    auto name = [&](std::size_t length) {
        std::string s = "\"";
        for (std::size_t i = 0; i < length; ++i) {
            const int kind = pick(20);
            s += kind == 0 ? "\\\"" : kind == 1 ? "\\\\" : std::string(1, "a/b.c-"[pick(6)]);
        }
        return pick(10) == 0 ? s : s + "\"";
    };

    std::string text;
    while (text.size() < size) {
        std::string line;
        switch (pick(12)) {
        case 0:
        case 1:
        case 2:
        case 3: { // a marker line as compilers write it, or a variant of one
            line = "#" + blanks(2) + std::to_string(pick(8) == 0 ? 0 : 1 + pick(100000));
            if (pick(4) != 0) {
                line += blanks(2) + name(static_cast<std::size_t>(pick(40)));
            }
            for (int flags = pick(4); flags > 0; --flags) {
                line += " " + std::to_string(1 + pick(4));
            }
            if (pick(5) == 0) {
                line += word(static_cast<std::size_t>(pick(10)));
            }
            if (pick(5) == 0) {
                line += '\r';
            }
            break;
        }
        case 4: { // lines that start like a marker line but are none
            static const char* const near[] = {
                "# 01 \"a.c\"", "#line 5 \"a.c\"", "#",
                "#pragma once", "  # 3 \"a.c\"",   "\r# 3 \"a.c\"",
                "# x 3",        "#\t\t",           "## 1",
                "# 0",          "# 0 a.c",         "# 0\"a.c\"",
                "# 00 \"a.c\"",
            };
            line = near[pick(sizeof near / sizeof near[0])];
            break;
        }
        case 5: // NUL bytes, also right before a '#' and inside marker lines
            line = pick(2) ? "\0# 1 \"a.c\""s : "# 1 \"a\0.c\"\0 2"s;
            break;
        case 6: // CR bytes anywhere
            line = word(static_cast<std::size_t>(pick(20))) + "\r\r" + word(3);
            break;
        case 7: // now and then a line longer than the storage
            if (pick(8) == 0) {
                const std::size_t length = 16000 + static_cast<std::size_t>(pick(70000));
                line = pick(2) ? "# 7 " + name(length) + " 3" : std::string(length, 'o');
            }
            break;
        default: // ordinary code
            line = word(static_cast<std::size_t>(pick(120)));
            break;
        }
        text += line + "\n";
    }
    if (seed % 2 == 0) {
        text += "# 1 \"unfinished.c\" 2"; // no final line feed
    }
    return text;
}

TEST(scanner_reference, random_corpora_in_both_modes) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const std::string in = make_corpus(seed, 400000);
        for (bool strip : {true, false}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (strip ? ", strip" : ", keep"));
            EXPECT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)));
        }
    }
}

// Every position of a marker line's pieces relative to the 8192-byte reads:
// its '#', its blanks, its number, its quotes and its line feed each fall
// on a read boundary in one of these, and so do a '#' in mid-line and one
// right after a NUL, which begin no marker line.
TEST(scanner_reference, marker_lines_across_read_boundaries) {
    const std::string markers = std::string("# 12 \"a\\\"b.c\" 1 3\r\n#\t\t7 \"x.c\" 2\n# 9\n") +
                                "# 0 \t\"<command-line>\" 2\n# 0 x\n" + "x# 5 \"mid.c\"\n" +
                                "\0# 6 \"nul.c\"\n"s;
    for (std::size_t filler = scan_read_size - 110; filler <= scan_read_size + 5; ++filler) {
        const std::string in = std::string(filler - 1, 'x') + "\n" + markers + markers + "#";
        for (bool strip : {true, false}) {
            SCOPED_TRACE("filler " + std::to_string(filler) + (strip ? ", strip" : ", keep"));
            EXPECT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)));
        }
    }
}

// A marker line held over a refill is walked on where it stopped, once it
// is held after more than a few bytes: lines of some hundred bytes whose
// every byte falls on the first read boundary in one of these, with the walk
// stopping in each of its steps (the number, the search for the opening
// quote, the file name with its escapes, the byte after the closing quote,
// the rest of the line) and NUL bytes before and after the cut.
TEST(scanner_reference, long_marker_lines_walked_on_across_a_refill) {
    const std::string name(300, 'n');
    const std::string lines[] = {
        "# " + std::string(300, '7') + " \"a.c\" 1\n",
        "# 5 " + std::string(300, ' ') + "\"a.c\" 2\n",
        "# 5 \"" + name + "\\\"" + name + "\" 3\n",
        "# 5 \"" + name + "\\\\\" 4\n",
        "# 5 \"" + name + "\"\r\n",
        "# 5 \"" + name + "\"\r 2\n",
        "# 5 \"" + name + "\" 1\0 2\n"s,
        "# 5 \"" + name + "\0\" 1\n"s,
        "# 5 \"" + name + "\0" + name + "\" 1\n"s,
        "# 0 \"" + name + "\" 2\n",
        "# 5 \"" + name + "\\\n",
    };
    for (const std::string& line : lines) {
        for (std::size_t start = scan_read_size - line.size() - 1; start <= scan_read_size + 1;
             ++start) {
            std::string in(start - 1, 'f');
            in += "\n" + line + "tail\n";
            for (bool strip : {true, false}) {
                ASSERT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)))
                    << "start " << start << ", " << testing::PrintToString(line.substr(0, 12))
                    << (strip ? ", strip" : ", keep");
            }
        }
    }
}

// A line held over more than the storage's headroom is collected in its own
// area, and once that has room for a whole block behind the held bytes, the
// next blocks are read there, straight behind them. Lines of up to a few
// MiB: marker lines after ordinary ones, marker lines one right after the
// other (each starts inside a block read behind the one before), a NUL byte
// or an escaped quote far into the name, a CR after its closing quote, the
// blanks or the number running over many blocks, a line 0 told ordinary
// only far in, and the input ending inside a long line; read as asked for,
// and in short reads of odd sizes, as from a pipe.
TEST(scanner_reference, lines_of_many_blocks_read_behind_the_held_bytes) {
    const std::string name(700000, 'n');
    const std::string dirs = [] {
        std::string s;
        while (s.size() < 1200000) {
            s += "dir/";
        }
        return s;
    }();
    const std::string grown = "# 2 \"" + dirs + "\" 1 3\n"; // the area grows to 2 MiB for it
    std::string in_turn;
    for (std::size_t i = 0; i < 4; ++i) {
        in_turn += std::string(300000 + 77777 * i, 'o') + "\n# 3 \"" + dirs + "\" 1 3\n";
    }
    std::string one_after_another = "x\n";
    for (std::size_t i = 0; i < 4; ++i) {
        one_after_another += "# " + std::to_string(i + 1) + " \"" + name.substr(i * 999) + "\"\n";
    }
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"in turn with ordinary lines", in_turn},
        {"one after another", one_after_another + "tail\n"},
        {"a NUL byte in the name", grown + "# 5 \"" + name + '\0' + name + "\" 2\ntail\n"s},
        {"a NUL byte after the cut", grown + "# 5 \"" + name + "\" 1\0 2\n"s + grown},
        {"an escaped quote, then a CR", grown + "# 5 \"" + name + "\\\"" + name + "\"\r\n" + grown},
        {"blanks", "#" + std::string(900000, ' ') + "7 \"a.c\"\n" + grown},
        {"a number", grown + "# " + std::string(600000, '7') + " \"a.c\" 1\n"},
        {"a line 0", grown + "# 0" + std::string(500000, '\t') + "\"z\"\n# 0" +
                         std::string(500000, ' ') + "y\n" + grown},
        {"the input ending inside", grown + "# 9 \"" + name + name},
    };
    for (const auto& c : cases) {
        for (const std::size_t read_limit : {0, 100003, 4099}) {
            for (bool strip : {true, false}) {
                ASSERT_TRUE(same_output(model_filter(c.text, strip),
                                        scan_in_memory_in_reads(c.text, strip, read_limit)))
                    << c.what << ", reads of at most " << read_limit
                    << (strip ? ", strip" : ", keep");
            }
        }
    }
}

// The searches look at 16, 64 or 512 bytes at a time from aligned addresses
// and read past the valid bytes. A '#', a NUL byte or a marker line at every
// offset of such a block, as the last valid bytes or with more after them,
// and file names whose quotes and line feed fall on every offset of a block.
TEST(scanner_reference, hash_and_nul_at_every_offset_of_a_block) {
    const std::string events[] = {
        "#",
        "\0"s,
        "\n# 3 \"a.c\" 1\n",
        "\n#",
        "\n# 3 \"a\\\"b\0.c\" 2\r\n"s,
        "\n# 0 \"<x>\"\n#\0"s,
    };
    for (const std::string& event : events) {
        for (std::size_t offset = 0; offset < 1100; ++offset) {
            const std::string filler(offset, 'f');
            for (const std::string& in : {filler + event, filler + event + "tail\n"}) {
                for (bool strip : {true, false}) {
                    ASSERT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)))
                        << "offset " << offset << ", " << testing::PrintToString(event);
                }
            }
        }
    }
    for (std::size_t name = 0; name < 80; ++name) {
        for (std::size_t offset = 0; offset < 64; ++offset) {
            const std::string line = "# 12 \"" + std::string(name, 'n') + "\" 3\n";
            const std::string in =
                std::string(offset, 'f') + "\n" + line + line.substr(0, line.size() - 1);
            for (bool strip : {true, false}) {
                ASSERT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)))
                    << "name " << name << ", offset " << offset;
            }
        }
    }
}

// Text with NUL bytes in it is taken in blocks of 64 bytes, packed without
// them, and the marker lines in a block are written from the packed copy,
// the bytes after each moved to follow its directive; a line whose line feed
// lies past the block starts the next one. Text made only of the pieces that
// matter there, NUL bytes among them, in a random order: marker lines of the
// spellings that the blocks take (line 0 too) and of others, near-markers
// that the two bytes after the '#' tell ordinary and some that they do not,
// CR bytes and lines of every length around a block. The first bytes shift
// where the blocks fall.
TEST(scanner_reference, marker_lines_among_nul_bytes_in_blocks) {
    const std::string pieces[] = {
        "\0"s,
        "\0\0\0\0"s,
        "\r",
        "\r\n",
        "#pragma once\n",
        "# 0 \"a.c\"\n",
        "#0 \"b.c\" 1\n",
        "# 7 \"a\0.c\" 2\r\n"s,
        "# 12 \"x\0\0.c\"\0 1 3\n"s,
        "#1\"\"\n",
        "#\t\n",
        "# \0 1\n"s,
        "#x 12\n",
        "# x\n",
        "#  3 \"c\"\n",
        "#\t0 \"d\"\n",
        "# 0\t\"e\"\n",
        "# 0 x\n",
        "# 5 \"a\\\"b\" 1\n",
        "# 9 \"" + std::string(50, 'n') + "\"\n",
        "# 8 \"" + std::string(90, 'n') + "\" 2\n",
        "  # 3 \"a.c\" 1\n",
        "\0# 1 \"a.c\"\n"s,
        "#",
        " ",
        "abc",
        "\"\\\"\"",
        "\n",
    };
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 random(seed);
        std::string text;
        while (text.size() < 20000) {
            text += pieces[random() % std::size(pieces)];
        }
        for (std::size_t shift = 0; shift < 64; shift += 3) {
            const std::string in = std::string(shift, 's') + text;
            for (bool strip : {true, false}) {
                ASSERT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)))
                    << "seed " << seed << ", shift " << shift << (strip ? ", strip" : ", keep");
            }
        }
    }
}

// Marker lines are decided from the 64 and 128 bytes after their '#':
// lines whose quotes, backslash, CR and line feed fall on every place
// around the ends of those windows, with and without the blank, one after
// the other and alone.
TEST(scanner_reference, marker_lines_around_the_ends_of_their_windows) {
    for (std::size_t name = 36; name <= 136; ++name) {
        const std::string n(name, 'n');
        const std::string lines[] = {
            "# 12 \"" + n + "\" 1 3\n",
            "#7 \"" + n + "\"\n",
            "# 345 \"" + n.substr(0, name / 2) + "\\\"" + n.substr(name / 2) + "\"\r\n",
            "# 9 \"" + n + "\"" + std::string(name % 7, ' ') + "2\n",
            "# 5 " + n + "\n",
        };
        for (const std::string& line : lines) {
            for (const std::string& in : {line + line + line, "x\n" + line + "tail\n"}) {
                for (bool strip : {true, false}) {
                    ASSERT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)))
                        << testing::PrintToString(line) << (strip ? ", strip" : ", keep");
                }
            }
        }
    }
}

// Runs shorter and longer than the size from which they go to the output
// without a copy into its buffer, between marker lines and NUL bytes: their
// bytes and their order stay.
TEST(scanner_reference, runs_around_the_direct_write_size) {
    std::string in;
    for (const std::size_t length : {1, 31, 32, 33, 4095, 4096, 4097, 8191, 8192, 8193, 20000}) {
        in += std::string(length, 'r') + "\n# 5 \"a.c\" 1\n" + std::string(length, 's') + '\0';
    }
    for (bool strip : {true, false}) {
        EXPECT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)));
    }
}

// Runs are stored into the output buffer while they are searched where the
// rest of the read fits into its room, and copied after the search where
// it does not. Runs of the lengths around the search's steps, some with a
// '#' in mid-line or a NUL byte, between marker lines, while the buffer
// fills and empties a dozen times, its end falling at every kind of place.
TEST(scanner_reference, runs_searched_into_a_filling_output_buffer) {
    std::mt19937 random(23);
    const std::size_t lengths[] = {0,   1,   31,  32,  33,  159, 160,  161,  287,
                                   288, 289, 543, 544, 545, 800, 4095, 4096, 4097};
    std::string in;
    while (in.size() < (3u << 20)) {
        const std::size_t length = lengths[random() % std::size(lengths)] + random() % 3;
        std::string run(length, 'r');
        const unsigned kind = random() % 4;
        if (kind < 2 && length > 0) {
            run[random() % length] = kind == 0 ? '#' : '\0';
        }
        in += run + "\n# " + std::to_string(random() % 1000 + 1) + " \"dir/" +
              std::string(random() % 40, 'n') + ".h\" 1 3\n";
    }
    for (bool strip : {true, false}) {
        EXPECT_TRUE(same_output(model_filter(in, strip), scan_in_memory(in, strip)))
            << (strip ? "strip" : "keep");
    }
}

TEST(scanner_reference, empty_input_and_single_bytes) {
    const std::string cases[] = {"", "\n", "#", "\0"s, "\r", "x", "# 1\n", "# 1"};
    for (const std::string& in : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        EXPECT_TRUE(same_output(model_filter(in, true), scan_in_memory(in, true)));
    }
}

// The storage grows only while one unfinished marker line fills it, by
// doubling, to the first capacity that holds the line and the byte the next
// read needs. Each case runs in a child process, so that it starts from a
// fresh storage of 16384 bytes.
TEST(scanner_reference, storage_grows_only_for_long_marker_lines) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a new process, not a fork of this one
    struct growth_case {
        std::string label;
        std::string line;
        std::int32_t capacity;
    };
    auto marker = [](std::size_t length) {
        return "# 1 \"" + std::string(length - 7, 'n') + "\"\n";
    };
    const growth_case cases[] = {
        {"marker line of 16383 bytes", marker(16383), 16384},
        {"marker line of 16384 bytes", marker(16384), 32768},
        {"marker line of 1 MiB less one byte", marker((1 << 20) - 1), 1 << 20},
        {"marker line of 1 MiB", marker(1 << 20), 2 << 20},
        {"ordinary line of 1 MiB", std::string((1 << 20) - 1, 'o') + "\n", 16384},
        {"line of 1 MiB after a '#' that begins no marker", "#x" + std::string(1 << 20, 'o') + "\n",
         16384},
    };
    for (const growth_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string in = "int x;\n" + c.line + "int y;\n";
        EXPECT_EXIT(
            {
                const bool same = model_filter(in, true) == scan_in_memory(in, true);
                std::fprintf(stderr, "%s capacity %d\n", same ? "same" : "different",
                             static_cast<int>(scan_buffer()->capacity));
                std::exit(0);
            },
            testing::ExitedWithCode(0), "^same capacity " + std::to_string(c.capacity) + "\n");
    }
}

} // namespace
