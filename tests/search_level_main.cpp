// The main of the tests built for one search level: where that level does
// not run here, every test skips with a message that says why, so that the
// level's tests never test another level under its name. (ctest counts a
// test whose output holds "[  SKIPPED ]" as skipped.)
#include "filter/byte_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    choose_search_level();
    if (search_level < MARKMEND_SEARCH_LEVEL && !GTEST_FLAG_GET(list_tests)) {
        std::printf("[  SKIPPED ] search level %d does not run here (%s)\n", MARKMEND_SEARCH_LEVEL,
                    MARKMEND_SEARCH_LEVEL == 2 ? "the processor lacks AVX2"
                                               : "this build has no SSE2: no x86 processor");
        return 0;
    }
    return RUN_ALL_TESTS();
}
