// The choice of the search level, made once per process.
#include "filter/byte_search.h"

// Not yet chosen; until it is, the searches run at level 1 or 0.
int search_level = -1;

void choose_search_level() {
    if (search_level >= 0) {
        return;
    }
#if SCAN_WITH_AVX2
    __builtin_cpu_init();
    // The marker-line windows use BMI1's bit scans too, which every
    // processor with AVX2 has.
    search_level = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") ? 2 : 1;
#elif SCAN_WITH_SSE2
    search_level = 1;
#else
    search_level = 0;
#endif
}
