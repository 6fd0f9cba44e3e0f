#include "filter/scanner.h"
#include "filter/streams.h"

#include <gtest/gtest.h>

TEST(scanner, placeholder) {}
