// The scanner cuts its input into tokens by three rules, tried at every
// position, the longest match winning:
//
//   marker line  only at line start:
//                '#' [ \t]* [1-9] [^\n]* '\n'
//                (the number's further digits, an optional file name written
//                as a C string literal and anything else up to the line feed
//                all fall within [^\n]*)
//                or, for line 0, which compilers give to pseudo-files such as
//                "<command-line>":
//                '#' [ \t]* '0' [ \t]+ '"' [^\n]* '\n'
//   line feed    '\n'
//   any byte     [^\n]
//
// Line start holds at the beginning of the input and after every token whose
// last byte is a line feed. A marker line therefore runs from its '#' to the
// first line feed after it. When the input ends before that line feed, or the
// bytes after the '#' and its blanks are neither a digit 1-9 nor a lone 0
// with blanks and an opening quote, the '#' is an ordinary byte and the line
// no longer starts at the next one.
//
// Ordinary bytes are copied unchanged, in runs, except NUL bytes, which are
// dropped; a NUL is a token of its own, so a '#' right after it is not at
// line start. Marker lines go to rewrite_marker_line.
//
// The engine does not walk bytes one by one: it looks for the next '#' and the
// next NUL with memchr and copies everything in between as one run. Every
// byte is searched at most once per kind of search, also for a marker line
// that spans many reads, so the cost is linear in the input.

#include "filter/scanner.h"

#include "filter/streams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// The scanner's process-wide state: one buffer, created by the first call.
ScanBuffer* buffer = nullptr;

// Progress of a marker line that the valid bytes end inside of, so that the
// next refill resumes the search where it stopped instead of walking the held
// bytes again: the blanks before the number, the byte after a number 0, the
// blanks after it, or the search for the line feed.
enum class pending_phase { none, blanks, zero, zero_blanks, line_feed };
pending_phase pending = pending_phase::none;
std::int32_t pending_examined = 0; // bytes after the '#' already examined

void create_buffer() {
    buffer = static_cast<ScanBuffer*>(std::malloc(sizeof(ScanBuffer)));
    if (buffer == nullptr) {
        scanner_fatal_error("out of dynamic memory in yy_create_buffer()");
    }
    buffer->storage = static_cast<char*>(std::malloc(initial_scan_capacity + 2));
    if (buffer->storage == nullptr) {
        scanner_fatal_error("out of dynamic memory in yy_create_buffer()");
    }
    buffer->capacity = initial_scan_capacity;
    buffer->count = 0;
    buffer->storage[0] = '\0';
    buffer->storage[1] = '\0';
    buffer->at_line_start = true;
    buffer->status = 0;
}

void reset_buffer() {
    buffer->count = 0;
    buffer->storage[0] = '\0';
    buffer->storage[1] = '\0';
    buffer->at_line_start = true;
    buffer->status = 0;
    pending = pending_phase::none;
    pending_examined = 0;
}

void grow_storage() {
    const std::int32_t grown = next_scan_capacity(buffer->capacity);
    if (grown < 0) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    void* moved = std::realloc(buffer->storage, static_cast<std::size_t>(grown) + 2);
    if (moved == nullptr) {
        scanner_fatal_error("fatal error - scanner input buffer overflow");
    }
    buffer->storage = static_cast<char*>(moved);
    buffer->capacity = grown;
}

// A marker line of many megabytes fills fresh memory 8192 bytes a read, and
// a page fault for every 4 KiB of it costs more than the reading. Where the
// system offers it, the pages are made ready in one request per 2 MiB, a
// little ahead of the reads. Only a hint: nothing depends on its outcome.
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
const char* ready_storage = nullptr; // the storage that ready_end belongs to
std::size_t ready_end = 0;           // offset up to which its pages are ready
#endif

void ready_pages_ahead(std::size_t from, std::size_t length) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    constexpr std::size_t step = 2 << 20;
    constexpr std::size_t worth_it = 8 << 20;
    const auto capacity = static_cast<std::size_t>(buffer->capacity);
    if (capacity < worth_it) {
        return;
    }
    if (ready_storage != buffer->storage) { // moved by a reallocation
        ready_storage = buffer->storage;
        ready_end = 0;
    }
    if (from + length <= ready_end) {
        return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(buffer->storage);
    const std::uintptr_t first = (base + std::max(ready_end, from) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (base + std::min(from + length + step, capacity)) & ~(page - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
        ready_end = last - base;
    }
#else
    (void)from;
    (void)length;
#endif
}

// Keeps the `held` bytes that start at `from` (an unfinished token), moves
// them to the start of the storage and reads more after them. Returns the
// number of bytes read.
std::size_t refill(std::int32_t from, std::int32_t held) {
    if (held > 0 && from > 0) {
        std::memmove(buffer->storage, buffer->storage + from, static_cast<std::size_t>(held));
    }
    std::size_t got = 0;
    if (buffer->status != 2) {
        buffer->status = 1;
        std::int32_t room = buffer->capacity - held - 1;
        while (room <= 0) {
            grow_storage();
            room = buffer->capacity - held - 1;
        }
        const std::size_t most = room < scan_read_size ? static_cast<std::size_t>(room)
                                                       : static_cast<std::size_t>(scan_read_size);
        ready_pages_ahead(static_cast<std::size_t>(held), most);
        got = read_input(buffer->storage + held, most);
        if (got == 0 && std::ferror(input_stream)) {
            scanner_fatal_error("input in flex scanner failed");
        }
    }
    buffer->count = held + static_cast<std::int32_t>(got);
    buffer->storage[buffer->count] = '\0';
    buffer->storage[buffer->count + 1] = '\0';
    return got;
}

enum class marker_match { no, yes, unfinished };

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Decides whether the '#' at `hash` (at line start) begins a marker line
// within the `count` valid bytes of `s`. On yes, `line_feed` is the index of
// the line's line feed. Resumes a search left pending by the last refill.
marker_match match_marker(const char* s, std::int32_t hash, std::int32_t count,
                          std::int32_t& line_feed) {
    pending_phase phase = pending == pending_phase::none ? pending_phase::blanks : pending;
    std::int32_t p = hash + 1 + (pending == pending_phase::none ? 0 : pending_examined);
    while (phase != pending_phase::line_feed) {
        if (p == count) {
            pending = phase;
            pending_examined = p - hash - 1;
            return marker_match::unfinished;
        }
        const char c = s[p];
        if (phase == pending_phase::blanks) {
            if (c >= '1' && c <= '9') {
                phase = pending_phase::line_feed;
            } else if (c == '0') {
                phase = pending_phase::zero;
            } else if (!is_blank(c)) {
                break;
            }
        } else if (phase == pending_phase::zero) {
            if (!is_blank(c)) { // 01, 00 or 0x: no line 0 marker
                break;
            }
            phase = pending_phase::zero_blanks;
        } else if (c == '"') {
            phase = pending_phase::line_feed;
        } else if (!is_blank(c)) {
            break;
        }
        ++p;
    }
    if (phase != pending_phase::line_feed) {
        pending = pending_phase::none;
        return marker_match::no;
    }
    const void* found = std::memchr(s + p, '\n', static_cast<std::size_t>(count - p));
    if (found == nullptr) {
        pending = pending_phase::line_feed;
        pending_examined = count - hash - 1;
        return marker_match::unfinished;
    }
    pending = pending_phase::none;
    line_feed = static_cast<std::int32_t>(static_cast<const char*>(found) - s);
    return marker_match::yes;
}

std::int32_t find_byte(const char* s, std::int32_t from, std::int32_t count, int byte) {
    const void* found = std::memchr(s + from, byte, static_cast<std::size_t>(count - from));
    return found == nullptr ? count
                            : static_cast<std::int32_t>(static_cast<const char*>(found) - s);
}

} // namespace

std::int32_t next_scan_capacity(std::int32_t capacity) {
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max() - 2;
    std::int64_t grown = static_cast<std::int64_t>(capacity) * 2;
    if (grown > std::numeric_limits<std::int32_t>::max()) {
        grown = static_cast<std::int64_t>(capacity) + capacity / 8;
    }
    if (grown <= capacity || grown > limit) {
        return -1;
    }
    return static_cast<std::int32_t>(grown);
}

const ScanBuffer* scan_buffer() {
    return buffer;
}

void scanner_fatal_error(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(2);
}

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

namespace {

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

void rewrite_marker_line(char* token, std::size_t length) {
    char* end = token + length; // one past the line feed

    // NUL bytes are dropped as everywhere else; the line is read without them.
    if (std::memchr(token, '\0', length) != nullptr) {
        char* kept = token;
        for (const char* p = token; p < end; ++p) {
            if (*p != '\0') {
                *kept++ = *p;
            }
        }
        end = kept;
    }
    rewrite_line(token, end);
}

int scan_markers() {
    if (buffer == nullptr) {
        if (input_stream == nullptr) {
            input_stream = stdin;
        }
        create_buffer();
    }

    // Indices into the storage. Bytes in [run, pos) are ordinary and not yet
    // written; `line_start` tells whether line start holds at `pos`.
    std::int32_t pos = 0;
    std::int32_t run = 0;
    bool line_start = buffer->at_line_start;
    std::int32_t next_hash = -1;            // first '#' at or after pos, or count; stale below pos
    std::int32_t next_nul = -1;             // first NUL at or after pos, or count; stale below pos
    std::int32_t held_from = buffer->count; // start of an unfinished token, or count

    for (;;) {
        char* s = buffer->storage;
        const std::int32_t count = buffer->count;
        held_from = count;

        while (pos < count) {
            if (next_hash < pos) {
                // In marker-dense text the next line starts with it.
                next_hash = s[pos] == '#' ? pos : find_byte(s, pos, count, '#');
            }
            std::int32_t event = next_hash;
            if (next_hash != pos) {
                if (next_nul < pos) {
                    next_nul = find_byte(s, pos, count, '\0');
                }
                if (next_nul < event) {
                    event = next_nul;
                }
            }
            if (event == count) {
                line_start = s[count - 1] == '\n';
                pos = count;
                break;
            }
            if (s[event] == '\0') {
                write_text(s + run, static_cast<std::size_t>(event - run));
                pos = run = event + 1;
                line_start = false;
                continue;
            }
            // A '#': a marker line can begin here only at line start.
            const bool hash_at_line_start = event == pos ? line_start : s[event - 1] == '\n';
            std::int32_t line_feed = 0;
            const marker_match match =
                hash_at_line_start ? match_marker(s, event, count, line_feed) : marker_match::no;
            if (match == marker_match::yes) {
                write_text(s + run, static_cast<std::size_t>(event - run));
                // One search for NUL serves all the marker lines up to the
                // next NUL, instead of one search in each line.
                if (next_nul < pos) {
                    next_nul = find_byte(s, pos, count, '\0');
                }
                if (next_nul < line_feed) {
                    rewrite_marker_line(s + event, static_cast<std::size_t>(line_feed - event + 1));
                } else {
                    rewrite_line(s + event, s + line_feed + 1);
                }
                pos = run = line_feed + 1;
                line_start = true;
            } else if (match == marker_match::unfinished && buffer->status != 2) {
                held_from = event;
                pos = event;
                line_start = true;
                break;
            } else {
                // Not a marker line, or the input ended inside it: the '#' is
                // an ordinary byte.
                pending = pending_phase::none;
                pos = event + 1;
                line_start = false;
            }
        }

        if (pos > count + 1) {
            scanner_fatal_error("fatal flex scanner internal error--end of buffer missed");
        }
        write_text(s + run, static_cast<std::size_t>(held_from - run));
        buffer->at_line_start = line_start;

        const std::int32_t held = count - held_from;
        const std::size_t got = refill(held_from, held);
        pos = run = 0;
        next_hash = held > 0 ? 0 : -1;
        next_nul = -1;
        if (got == 0) {
            if (held == 0) {
                reset_buffer();
                flush_output();
                return 0;
            }
            buffer->status = 2;
        }
    }
}
