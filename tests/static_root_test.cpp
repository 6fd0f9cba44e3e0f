// The end-to-end table (e2e_cases.h) run on the static tarball's markmend in
// an empty root: MARKMEND_ROOT names a directory that holds the tarball's
// tree and nothing else (at most /dev/full, which two cases name), and each
// case runs there through chroot, with MORVIKDIR=/ unless the case sets it,
// and its files in a directory of its own below the root. Run by
// static_tarball_test.sh, which lays the roots out; not a test on its own.

#include "e2e_case_run.h"
#include "e2e_cases.h"
#include "run_markmend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string root_dir() {
    const char* root = std::getenv("MARKMEND_ROOT");
    return root != nullptr ? root : "";
}

// A directory of its own for a case below the root, removed at the end.
struct case_dir {
    std::string inside; // its path in the root
    std::string outside;
    explicit case_dir(const std::string& root) {
        std::string pattern = root + "/case-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed in " + root);
        }
        outside = pattern;
        inside = pattern.substr(root.size());
    }
    ~case_dir() {
        if (std::system(("rm -rf '" + outside + "'").c_str()) != 0) {
            // Left behind in a throwaway root.
        }
    }
};

bool names_a_device(const e2e_case& c) {
    for (const std::string& arg : c.args) {
        if (arg.rfind("/dev/", 0) == 0) {
            return true;
        }
    }
    return false;
}

class static_root : public testing::TestWithParam<e2e_case> {};

TEST_P(static_root, run) {
    const e2e_case& c = GetParam();
    const std::string root = root_dir();
    if (root.empty()) {
        GTEST_SKIP() << "MARKMEND_ROOT names no root (static_tarball_test.sh sets it)";
    }
    struct stat device {};
    if (names_a_device(c) && stat((root + "/dev/full").c_str(), &device) != 0) {
        GTEST_SKIP() << "the root holds no /dev/full, which this case names";
    }
    const case_dir dir(root);
    run_request request;
    request.root = root;
    request.program = "/bin/markmend";
    request.env = {{"MORVIKDIR", "/"}, {"PATH", "/bin"}};
    request.cwd = dir.inside;
    run_e2e_case(c, request, dir.outside);
}

INSTANTIATE_TEST_SUITE_P(cases, static_root, testing::ValuesIn(e2e_cases), e2e_case_name);

} // namespace
