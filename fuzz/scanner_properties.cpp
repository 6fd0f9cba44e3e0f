// Every input, whatever its bytes, must give:
//   - an output without NUL bytes and with as many line feeds as the input;
//   - the same output in one read per refill and in reads of small sizes;
//   - an output that a second run leaves as it is (except where dropping a
//     NUL byte put a '#' or a digit in a place that makes a marker line);
//   - the same bytes in both modes for every line that is no marker line:
//     the line without its NUL bytes; marker lines become "#line " lines
//     with the same number (line 0 becomes line 1), and strip mode only cuts
//     keep-garbage mode's line.
#include "scanner_properties.h"

#include "memory_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string printable(const std::string& bytes) {
    std::string shown;
    for (const unsigned char c : bytes.substr(0, 200)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, c >= 32 && c < 127 && c != '\\' ? "%c" : "\\x%02x",
                      c);
        shown += escaped;
    }
    return shown;
}

[[noreturn]] void fail(const char* property, const std::string& input, const std::string& seen) {
    std::fprintf(stderr, "property failed: %s\ninput: %s\noutput: %s\n", property,
                 printable(input).c_str(), printable(seen).c_str());
    std::abort();
}

// Lines as the scanner sees them: each up to and including its line feed; a
// last line without one counts too.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// A marker line: '#', spaces or tabs, a digit 1-9 (or a 0, spaces or tabs
// and a double quote), and a line feed at its end.
bool is_marker_line(const std::string& line) {
    if (line.size() < 3 || line[0] != '#' || line.back() != '\n') {
        return false;
    }
    const std::size_t digit = line.find_first_not_of(" \t", 1);
    if (digit != std::string::npos && line[digit] == '0') {
        const std::size_t quote = line.find_first_not_of(" \t", digit + 1);
        return quote != std::string::npos && quote > digit + 1 && line[quote] == '"';
    }
    return digit != std::string::npos && line[digit] >= '1' && line[digit] <= '9';
}

std::string without_nul(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

void check_mode(const std::string& input, bool strip, const read_sizes& small_reads,
                const std::string& output) {
    if (output.find('\0') != std::string::npos) {
        fail("no NUL byte in the output", input, output);
    }
    if (std::count(output.begin(), output.end(), '\n') !=
        std::count(input.begin(), input.end(), '\n')) {
        fail("as many line feeds as the input", input, output);
    }
    if (scan_from_memory(input, strip, small_reads) != output) {
        fail("small reads give the same output", input, output);
    }
    const std::string again = scan_from_memory(output, strip, {0, false});
    bool nul_made_a_marker = false;
    for (const std::string& line : split_lines(input)) {
        nul_made_a_marker =
            nul_made_a_marker || (!is_marker_line(line) && is_marker_line(without_nul(line)));
    }
    if (!nul_made_a_marker && again != output) {
        fail("a second run changes nothing", input, again);
    }
    if (scan_from_memory(again, strip, {0, false}) != again) {
        fail("a third run changes nothing", input, again);
    }
}

} // namespace

void check_scanner_properties(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    // An odd first byte gives reads of varying sizes, from 1 byte up to a
    // limit of 1 to 128 bytes; an even one reads of one size, 1 to 128 bytes.
    const read_sizes small_reads{1u + (data[0] >> 1) % 128u, (data[0] & 1) != 0,
                                 data[0] * 2654435761u};
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string stripped = scan_from_memory(input, true, {0, false});
    const std::string kept = scan_from_memory(input, false, {0, false});
    check_mode(input, true, small_reads, stripped);
    check_mode(input, false, small_reads, kept);

    const std::vector<std::string> in_lines = split_lines(input);
    const std::vector<std::string> stripped_lines = split_lines(stripped);
    const std::vector<std::string> kept_lines = split_lines(kept);
    for (std::size_t i = 0; i < in_lines.size(); ++i) {
        const std::string expected = without_nul(in_lines[i]);
        // A line of NUL bytes alone with no line feed leaves no line behind.
        if (expected.empty()) {
            continue;
        }
        if (i >= stripped_lines.size() || i >= kept_lines.size()) {
            fail("every line stays one line", input, stripped);
        }
        if (is_marker_line(in_lines[i])) {
            const std::string& strip_line = stripped_lines[i];
            const std::string& keep_line = kept_lines[i];
            if (strip_line.rfind("#line ", 0) != 0 || keep_line.rfind("#line ", 0) != 0) {
                fail("a marker line becomes a #line line", input, strip_line);
            }
            const std::size_t digit = expected.find_first_of("0123456789");
            const std::string number =
                expected[digit] == '0'
                    ? "1"
                    : expected.substr(digit,
                                      expected.find_first_not_of("0123456789", digit) - digit);
            if (strip_line.compare(6, number.size(), number) != 0 ||
                strip_line.find_first_not_of("0123456789", 6) != 6 + number.size()) {
                fail("a marker line keeps its number", input, strip_line);
            }
            // Strip mode only ever cuts what keep-garbage mode writes.
            if (keep_line.compare(0, strip_line.size() - 1, strip_line, 0, strip_line.size() - 1) !=
                0) {
                fail("the stripped line begins the kept line", input, strip_line + keep_line);
            }
        } else if (stripped_lines[i] != expected || kept_lines[i] != expected) {
            fail("other lines are copied without their NUL bytes", input,
                 stripped_lines[i] + kept_lines[i]);
        }
    }
}
