// The storage's growth near the top of the 32-bit range, where one eighth more
// than the capacity no longer fits: the answer is the largest capacity whose
// storage and end bytes the range holds, then "no larger capacity", and
// reaching it must not overflow (the sanitizer build stops on an overflow).
#include "filter/scan_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(scanner_growth_limit, one_eighth_more_near_the_top) {
    constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
    const struct {
        std::int32_t capacity;
        std::int32_t grown;
    } cases[] = {
        {1'200'000'000, 1'350'000'000}, // doubling leaves the range, an eighth does not
        {1'908'874'351, 2'147'483'644}, // the last whose eighth fits
        {1'908'874'352, top - 2},       // an eighth more would leave room for no end bytes
        {2'000'000'000, top - 2},       // an eighth more leaves the range
        {top - 3, top - 2},
        {top - 2, -1}, // the largest already
        {top, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_scan_capacity(c.capacity), c.grown) << c.capacity;
    }
}

// From 2^30, where doubling ends, the capacities a growing marker line takes
// end at the largest one instead of giving up at 1.93 GB.
TEST(scanner_growth_limit, a_growing_line_reaches_the_largest_capacity) {
    constexpr std::int32_t top = std::numeric_limits<std::int32_t>::max();
    std::int32_t capacity = 1 << 30;
    std::int32_t last = capacity;
    int steps = 0;
    while ((capacity = next_scan_capacity(capacity)) > 0) {
        EXPECT_GT(capacity, last);
        last = capacity;
        ++steps;
    }
    EXPECT_EQ(last, top - 2);
    EXPECT_EQ(steps, 6); // 1207959552, 1358954496, 1528823808, 1719926784, 1934917632, top - 2
}
