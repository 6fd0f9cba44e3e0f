// The storage's growth near the top of the 32-bit range, where one eighth more
// than the capacity no longer fits: the answer is "no larger capacity", and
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
        {1'908'874'351, 2'147'483'644}, // the last that still grows
        {1'908'874'352, -1},            // with its end bytes it would leave the range
        {2'000'000'000, -1},            // an eighth more leaves the range
        {top - 2, -1},
        {top, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_scan_capacity(c.capacity), c.grown) << c.capacity;
    }
}
