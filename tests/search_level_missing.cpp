/*
 * Checks the search level requested in the environment against the one chosen at run time.
 */
#include "search_level_missing.h"

#include "filter/scan_engine.h"

#include <cstdlib>

int search_level_asked() {
    const char* asked = std::getenv("MARKMEND_SEARCH_LEVEL");
    // Only a single digit counts: "2" gives 2, but "12" or "3" gives -1.
    return asked != nullptr && asked[0] >= '0' && asked[0] <= '2' && asked[1] == '\0'
               ? asked[0] - '0'
               : -1;
}

const char* search_level_missing() {
    choose_search_level();
    // With none asked for, -1 lets even level 0 pass.
    if (search_level >= search_level_asked()) {
        return nullptr;
    }
    return search_level_asked() == 2 ? "the processor lacks AVX2"
                                     : "this program has no SSE2: no x86 processor";
}
