// The marker lines that the engines' walks in place cannot finish, and those
// held over a refill: found out, held and rewritten here alone.
#include "filter/marker_line.h"

bool strip_garbage = true;

namespace {

// A line held after fewer bytes than this is decided afresh after the
// refill: walking them again costs less than resuming the decision here, and
// the engine walks a short line faster than this general rule does. Each
// refill adds at least one byte, so a line is walked at most this many times.
constexpr std::int32_t decided_afresh_below = 256;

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

// Rewrites the marker line from its '#' at index `hash` to its line feed at
// index `line_feed`, after the run before it: its NUL bytes are dropped in
// place, as everywhere else, and it is walked without them. (Its '#', blanks
// and number hold none: a NUL there is no part of a marker line.)
bool rewrite_line(scan_state& at, std::int32_t hash, std::int32_t line_feed) {
    char* const s = at.s;
    put_run(s + at.run, hash - at.run);
    std::int32_t number = hash + 1;
    while (is_blank(s[number])) {
        ++number;
    }
    // The walk stops at the moved line feed; what stays after it is never
    // looked at.
    const char* end = drop_nul_bytes(s + number, s + line_feed + 1) - 1;
    marker_walk walk{end, nullptr, nullptr};
    walk_marker_line<with_memchr>(s + number, walk);
    at.held = {held_phase::none, 0};
    at.pos = at.run = line_feed + 1;
    at.line_start = true;
    return true;
}

// The input ended inside the line from the '#' at index `hash`: the '#' is an
// ordinary byte.
bool hash_is_ordinary(scan_state& at, std::int32_t hash) {
    at.held = {held_phase::none, 0};
    at.pos = hash + 1;
    at.line_start = false;
    return true;
}

// The valid bytes end inside the line from the '#' at index `hash`, whose
// decision stopped in `phase` after `examined` bytes: held, if more input is
// to come.
bool hold(scan_state& at, std::int32_t hash, held_phase phase, std::int32_t examined) {
    if (at.input_ended) {
        return hash_is_ordinary(at, hash);
    }
    at.held = {phase, examined};
    at.held_from = hash;
    return false;
}

// The marker line from the '#' at index `hash`, whose line feed lies at or
// after `from`, passing NUL bytes: rewritten, or held where the valid bytes
// end first.
bool finish_from(scan_state& at, std::int32_t hash, const char* from) {
    const char* end = at.s + at.count;
    const void* found = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
    if (found == nullptr) {
        return hold(at, hash, held_phase::line_feed, at.count - hash - 1);
    }
    return rewrite_line(at, hash,
                        static_cast<std::int32_t>(static_cast<const char*>(found) - at.s));
}

} // namespace

bool hold_undecided_line(scan_state& at, std::int32_t hash, hash_verdict verdict) {
    return hold(at, hash, verdict.phase, static_cast<std::int32_t>(verdict.at - at.s) - hash - 1);
}

bool take_unfinished_line(scan_state& at, std::int32_t hash, const char* stopped) {
    return finish_from(at, hash, stopped);
}

bool resume_held_line(scan_state& at) {
    const std::int32_t hash = at.pos;
    const held_line held = at.held;
    if (held.examined < decided_afresh_below) {
        // The engine decides it anew, as it decides every line.
        at.held = {held_phase::none, 0};
        return true;
    }
    const char* resumed = at.s + hash + 1 + held.examined;
    if (held.phase == held_phase::line_feed) {
        return finish_from(at, hash, resumed);
    }
    const hash_verdict verdict = decide_prefix(at.s + hash, resumed, held.phase, at.s + at.count);
    if (verdict.kind == hash_kind::ordinary) {
        return hash_is_ordinary(at, hash);
    }
    if (verdict.kind == hash_kind::undecided) {
        return hold_undecided_line(at, hash, verdict);
    }
    return finish_from(at, hash, verdict.at);
}
