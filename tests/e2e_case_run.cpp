/*
 * Runs one end-to-end case: writes its files under a directory, starts markmend with its
 * arguments, environment and input, then compares both outputs, the status and the files left
 * behind. It also gives gtest a printable form and a name for each case.
 */
#include "e2e_case_run.h"

#include <cctype>
#include <cstdlib>

void PrintTo(const e2e_case& c, std::ostream* out) {
    *out << c.what;
}

std::string e2e_case_name(const testing::TestParamInfo<e2e_case>& info) {
    std::string name;
    // Test names may hold only letters, digits and underscores: "a-b c" becomes "a_b_c".
    for (const char c : std::string(info.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

void run_e2e_case(const e2e_case& c, run_request request, const std::string& dir) {
    for (const auto& [name, contents] : c.files) {
        const std::string path = dir + "/" + name;
        ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()), 0);
        write_file(path, contents);
    }
    request.args = c.args;
    for (const auto& [name, value] : c.env) {
        request.env[name] = value;
    }
    request.input = c.input;
    request.closed_fds = c.closed_fds;
    const run_result r = run_markmend(request);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    for (const auto& [name, contents] : c.files_after) {
        // An entry without contents demands that the file be absent.
        if (contents) {
            EXPECT_EQ(read_file(dir + "/" + name), *contents) << name;
        } else {
            EXPECT_FALSE(file_exists(dir + "/" + name)) << name;
        }
    }
}
