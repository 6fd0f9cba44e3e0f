// Runs a case of the end-to-end table (e2e_cases.h) and checks its result,
// for the tests that run the table on a build of markmend.
#pragma once

#include "e2e_cases.h"
#include "run_markmend.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// gtest names a case by its description (found by argument lookup, beside
// e2e_case).
void PrintTo(const e2e_case& c, std::ostream* out);

// The case's description as a test name: letters and digits, '_' else.
std::string e2e_case_name(const testing::TestParamInfo<e2e_case>& info);

// Makes the case's files below `dir` (where the run's working directory
// lies, as this process sees it), runs `request` with the case's arguments,
// input, environment (over what `request` holds) and closed descriptors,
// and checks the output, the messages, the status and the files afterwards.
void run_e2e_case(const e2e_case& c, run_request request, const std::string& dir);
