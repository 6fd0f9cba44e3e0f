// The steps of the marker lines that the engines' walks in place cannot
// finish, and of those held over a refill, that need no search of a level:
// holding, and the NUL bytes dropped before a line is walked anew.
#include "filter/marker_line.h"

bool strip_garbage = true;

bool hold_line(scan_state& at, std::int32_t hash, held_line held) {
    if (at.input_ended) {
        return hash_is_ordinary(at, hash);
    }
    at.held = held;
    at.held_from = hash;
    return false;
}

bool hold_undecided_line(scan_state& at, std::int32_t hash, hash_verdict verdict) {
    return hold_line(at, hash,
                     {verdict.phase, static_cast<std::int32_t>(verdict.at - at.s) - hash - 1, {}});
}

bool hash_is_ordinary(scan_state& at, std::int32_t hash) {
    at.held = {held_phase::none, 0, {}};
    put_run(at.s + at.run, hash + 1 - at.run);
    at.pos = at.run = hash + 1;
    at.line_start = false;
    return true;
}

bool line_written(scan_state& at, std::int32_t line_feed) {
    at.held = {held_phase::none, 0, {}};
    at.pos = at.run = line_feed + 1;
    at.line_start = true;
    return true;
}

std::int32_t line_feed_after_dropping_nul(scan_state& at, std::int32_t hash, std::int32_t from) {
    char* const s = at.s;
    const void* found = std::memchr(s + from, '\n', static_cast<std::size_t>(at.count - from));
    if (found == nullptr) {
        return -1;
    }
    char* const line_feed = static_cast<char*>(const_cast<void*>(found));
    char* number = s + hash + 1;
    while (is_blank(*number)) {
        ++number;
    }
    // The bytes other than NUL moved together at the start.
    char* kept = static_cast<char*>(
        std::memchr(number, '\0', static_cast<std::size_t>(line_feed + 1 - number)));
    if (kept != nullptr) {
        for (const char* p = kept + 1; p <= line_feed; ++p) {
            if (*p != '\0') {
                *kept++ = *p;
            }
        }
    }
    return static_cast<std::int32_t>(line_feed - s);
}
