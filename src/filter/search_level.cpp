// The choice of the search level, made once per run.
#include "filter/scan_engine.h"

#include <cstdlib>

#if SCAN_HAS_AVX2 && defined(__GLIBC__) &&                                                         \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
// A C header, whose _Bool is C++'s bool (which g++ takes as it is, and
// clang++ does not).
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define SCAN_FEATURES_OF_THE_C_LIBRARY 1
#endif

int search_level = -1;

int widest_search_level() {
#if SCAN_HAS_AVX2
    // The AVX2 engine uses BMI1's bit scans and POPCNT too, which every
    // processor with AVX2 has. The C library has asked the processor at
    // start-up already, and its answers cost nothing to read: every question
    // (CPUID) costs microseconds in a virtual machine, and libgcc's
    // __builtin_cpu_init asks a dozen of them again, in a constructor that
    // runs at every start once the program uses it (some 0.08 ms of a 1 ms
    // run where it was measured).
#ifdef SCAN_FEATURES_OF_THE_C_LIBRARY
    if (CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(POPCNT)) {
        return 2;
    }
#else
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("popcnt")) {
        return 2;
    }
#endif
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
