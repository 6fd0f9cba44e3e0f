#include "search_level_missing.h"

#include "filter/byte_search.h"

const char* search_level_missing() {
    choose_search_level();
    if (search_level >= MARKMEND_SEARCH_LEVEL) {
        return nullptr;
    }
    return MARKMEND_SEARCH_LEVEL == 2 ? "the processor lacks AVX2"
                                      : "this build has no SSE2: no x86 processor";
}
