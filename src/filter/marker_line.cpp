// The state of a marker line held over refills, and the rewrite of the lines
// that the loop does not walk in place.
#include "filter/marker_line.h"

#include <cstring>

bool strip_garbage = true;

pending_phase pending = pending_phase::none;
std::int32_t pending_examined = 0;

namespace {

// Moves the bytes of [from, end) other than NUL together at its start and
// returns the end of what it kept.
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

// Rewrites the marker line from its '#' at index `hash` of `s` to its line
// feed at index `line_feed`: its NUL bytes are dropped in place, as
// everywhere else, and it is walked without them, with memchr if `held`.
// `count` valid bytes end the storage.
void rewrite_held_line(char* s, std::int32_t hash, std::int32_t line_feed, std::int32_t count,
                       bool held) {
    // The walk stops at the moved line feed; what stays after it is never
    // looked at.
    const char* end = drop_nul_bytes(s + hash, s + line_feed + 1) - 1;
    std::int32_t digit = hash + 1;
    while (is_blank(s[digit])) {
        ++digit;
    }
    if (held) {
        marker_walk walk{end, nullptr, nullptr};
        walk_marker_line<line_search::with_memchr>(s, digit, walk);
    } else {
        marker_walk walk{s + count, nullptr, nullptr};
        walk_marker_line<line_search::in_blocks>(s, digit, walk);
    }
}

} // namespace

// Out of the way of the main loop, which walks nearly every line in place.
#if defined(__GNUC__)
[[gnu::noinline]]
#endif
marker_match
finish_held_line(char* s, std::int32_t count, std::int32_t& event, std::int32_t& run, bool held) {
    const char* from = s + event + 1 + pending_examined;
    const char* found = held ? static_cast<const char*>(std::memchr(
                                   from, '\n', static_cast<std::size_t>(s + count - from)))
                             : find_line_feed(from, s + count);
    if (found == nullptr) {
        pending_examined = count - event - 1;
        return marker_match::unfinished;
    }
    pending = pending_phase::none;
    if (run != event) {
        put_run(s + run, event - run);
    }
    const auto line_feed = static_cast<std::int32_t>(found - s);
    rewrite_held_line(s, event, line_feed, count, held);
    event = run = line_feed + 1;
    return marker_match::yes;
}
