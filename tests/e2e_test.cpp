#include "run_markmend.h"

#include <gtest/gtest.h>

TEST(e2e, copies_standard_input) {
    run_request request;
    request.input = "# 1 \"a.c\" 2\nx\n";
    const run_result r = run_markmend(request);
    EXPECT_EQ(r.out, "#line 1 \"a.c\"\nx\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}
