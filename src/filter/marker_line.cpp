// The state of a marker line held over refills, and the rewrite of the
// longest marker lines.
#include "filter/marker_line.h"

#include <cstring>

pending_phase pending = pending_phase::none;
std::int32_t pending_examined = 0;

void reset_marker_state() {
    pending = pending_phase::none;
    pending_examined = 0;
}

namespace {

void write_text(const char* text, std::size_t length) {
    if (length > 0) {
        write_output(text, length);
    }
}

const char* skip_to_digit(const char* text, const char* end) {
    for (; text < end; ++text) {
        if (*text >= '0' && *text <= '9') {
            return text;
        }
    }
    return nullptr;
}

const char* find_quote(const char* text, const char* end) {
    // In a marker line the quote mostly stands a byte or two from where the
    // search starts: those are looked at before memchr takes over.
    const char* near = end - text > 4 ? text + 4 : end;
    for (; text < near; ++text) {
        if (*text == '"') {
            return text;
        }
    }
    if (text >= end) {
        return nullptr;
    }
    const void* found = std::memchr(text, '"', static_cast<std::size_t>(end - text));
    return static_cast<const char*>(found);
}

const char* find_closing_quote(const char* text, const char* end) {
    // Names may be very long: memchr finds the next quote, then a backslash
    // before it. Each byte is searched at most once for each.
    const char* quote = nullptr;
    while (text < end) {
        if (quote == nullptr || quote < text) {
            quote = find_quote(text, end);
            if (quote == nullptr) {
                return nullptr;
            }
        }
        const void* backslash = std::memchr(text, '\\', static_cast<std::size_t>(quote - text));
        if (backslash == nullptr) {
            return quote;
        }
        text = static_cast<const char*>(backslash) + 2; // the escaped byte belongs to the name
    }
    return nullptr;
}

// The line is rewritten as "#line ", then the number (0 written as 1) and
// what follows it.
// In strip mode the line is cut after the file name's closing quote, unless a
// CR or the line feed follows that quote directly; a line without a file name
// keeps only its number. The cut line ends in one line feed. The line
// [token, end) holds no NUL byte.
void rewrite_line(const char* token, const char* end) {
    const char* digits = skip_to_digit(token, end);
    if (digits == nullptr) { // never so for a marker line; copied as it stands
        write_text(token, static_cast<std::size_t>(end - token));
        return;
    }
    const char* after_number = digits;
    while (after_number < end && *after_number >= '0' && *after_number <= '9') {
        ++after_number;
    }

    write_text("#line ", 6);
    // #line 0 is out of range in standard C; a preprocessor that writes #line
    // itself numbers the pseudo-files from 1.
    if (*digits == '0') {
        write_text("1", 1);
        digits = after_number;
    }
    const char* opening = find_quote(after_number, end);
    if (opening == nullptr) {
        write_text(digits, static_cast<std::size_t>(after_number - digits));
        write_text("\n", 1);
        return;
    }
    if (strip_garbage) {
        const char* closing = find_closing_quote(opening + 1, end);
        if (closing != nullptr && closing[1] != '\r' && closing[1] != '\n') {
            write_text(digits, static_cast<std::size_t>(closing + 1 - digits));
            write_text("\n", 1);
            return;
        }
    }
    write_text(digits, static_cast<std::size_t>(end - digits));
}

} // namespace

char* drop_nul_bytes(char* from, char* end) {
    char* kept = static_cast<char*>(std::memchr(from, '\0', static_cast<std::size_t>(end - from)));
    if (kept == nullptr) {
        return end;
    }
    for (const char* p = kept + 1; p < end; ++p) {
        if (*p != '\0') {
            *kept++ = *p;
        }
    }
    return kept;
}

void rewrite_marker_line(char* token, std::size_t length) {
    // NUL bytes are dropped as everywhere else; the line is read without them.
    rewrite_line(token, drop_nul_bytes(token, token + length));
}

#if defined(__GNUC__)
[[gnu::noinline]]
#endif
void walk_line_without_nul(const char* s, std::int32_t digit, std::int32_t count) {
    walk_marker_line(s, digit, count);
}
