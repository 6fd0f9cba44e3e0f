// The main of the scanner's tests, run at the search level that
// MARKMEND_SEARCH_LEVEL asks for: where that level does not run here, every
// test skips with a message that says why, so that the level's tests never
// test another level under its name. (ctest counts a test whose output holds
// "[  SKIPPED ]" as skipped.)
#include "search_level_missing.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char* missing = search_level_missing();
    if (missing != nullptr && !GTEST_FLAG_GET(list_tests)) {
        std::printf("[  SKIPPED ] search level %d does not run here (%s)\n", search_level_asked(),
                    missing);
        return 0;
    }
    return RUN_ALL_TESTS();
}
