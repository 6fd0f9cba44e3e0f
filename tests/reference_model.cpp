/*
 * Copies the input to the output byte by byte without its NULs, except for marker lines, which
 * model_filter finds and hands whole to model_rewrite. Scanning resumes after the marker's line
 * feed. model_rewrite relies on what model_filter has checked: a digit after the '#' and blanks,
 * and a line feed at the end.
 */
#include "reference_model.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The #line form of one marker line (from its '#' through its line feed).
std::string model_rewrite(std::string line, bool strip) {
    std::string kept;
    for (char c : line) {
        if (c != '\0') {
            kept += c;
        }
    }
    line = kept;
    std::size_t digits = 0;
    // Neither digit loop tests the length: the checked digit stops the first, the closing line
    // feed the second.
    while (!is_digit(line[digits])) {
        ++digits;
    }
    std::size_t after = digits;
    while (is_digit(line[after])) {
        ++after;
    }
    // Line 0 is written as line 1; the rest of the line follows as it is.
    if (line[digits] == '0') {
        line.replace(digits, 1, "1");
    }
    const std::size_t opening = line.find('"', after);
    if (opening == std::string::npos) {
        return "#line " + line.substr(digits, after - digits) + "\n";
    }
    if (strip) {
        for (std::size_t i = opening + 1; i < line.size(); ++i) {
            // An escaped quote does not end the name: in "a\"b" 2 the cut comes after b".
            if (line[i] == '\\') {
                ++i;
            } else if (line[i] == '"') {
                if (line[i + 1] != '\r' && line[i + 1] != '\n') {
                    return "#line " + line.substr(digits, i + 1 - digits) + "\n";
                }
                break;
            }
        }
    }
    return "#line " + line.substr(digits);
}

} // namespace

std::string model_filter(const std::string& in, bool strip) {
    std::string out;
    bool line_start = true;
    std::size_t i = 0;
    while (i < in.size()) {
        if (line_start && in[i] == '#') {
            std::size_t p = i + 1;
            while (p < in.size() && (in[p] == ' ' || in[p] == '\t')) {
                ++p;
            }
            const std::size_t line_feed = in.find('\n', p);
            bool number = p < in.size() && in[p] >= '1' && in[p] <= '9';
            if (p < in.size() && in[p] == '0') { // line 0: blanks and a quote must follow
                std::size_t q = p + 1;
                while (q < in.size() && (in[q] == ' ' || in[q] == '\t')) {
                    ++q;
                }
                // So # 0 "a.c" is a marker, while # 0"a.c" and # 01 "a.c" are copied unchanged.
                number = q > p + 1 && q < in.size() && in[q] == '"';
            }
            // A last line without a line feed is not rewritten but copied below.
            if (number && line_feed != std::string::npos) {
                out += model_rewrite(in.substr(i, line_feed + 1 - i), strip);
                i = line_feed + 1;
                continue;
            }
        }
        if (in[i] != '\0') {
            out += in[i];
        }
        // A dropped NUL still counts as a byte of the line, so a '#' after it starts no marker.
        line_start = in[i] == '\n';
        ++i;
    }
    return out;
}
