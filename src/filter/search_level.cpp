// The choice of the search level, made once per run.
#include "filter/scan_engine.h"

#include <cstdlib>

int search_level = -1;

int widest_search_level() {
#if SCAN_HAS_AVX2
    __builtin_cpu_init();
    // The AVX2 engine uses BMI1's bit scans and POPCNT too, which every
    // processor with AVX2 has.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("popcnt")) {
        return 2;
    }
#endif
#if SCAN_HAS_SSE2
    return 1;
#else
    return 0;
#endif
}

scan_engine choose_search_level() {
    if (search_level < 0) {
        search_level = widest_search_level();
        // Read once, and only to lower the level: every level writes the
        // same bytes, so the variable can change the speed alone.
        const char* asked = std::getenv("MARKMEND_SEARCH_LEVEL");
        if (asked != nullptr && asked[0] >= '0' && asked[0] <= '2' && asked[1] == '\0' &&
            asked[0] - '0' < search_level) {
            search_level = asked[0] - '0';
        }
    }
    switch (search_level) {
#if SCAN_HAS_AVX2
    case 2:
        return scan_avx2;
#endif
#if SCAN_HAS_SSE2
    case 1:
        return scan_sse2;
#endif
    default:
        return scan_plain;
    }
}
