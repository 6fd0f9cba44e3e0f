// Exhausted memory at every allocation of a short run: a preloaded library
// (allocation_failure_shim) makes the Nth allocation fail, for every N from
// the first one inside main to the last one of the run, in English and in
// French. Each run ends with a status that markmend gives and with that
// status's report, exactly: never by a signal, never silently. Among them,
// the scanner's first storage refused (its record, then its bytes) gives its
// own report, status 2.
#include "child.h"
#include "language_texts.h"
#include "run_markmend.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace {

const std::string sample = "# 1 \"a.c\"\n"
                           "# 1 \"/usr/include/stdio.h\" 1 3 4\n"
                           "extern int printf(const char*, ...);\n"
                           "# 3 \"a.c\" 2\n"
                           "int main(void) { return 0; }\n";
const std::string sample_strip = "#line 1 \"a.c\"\n"
                                 "#line 1 \"/usr/include/stdio.h\"\n"
                                 "extern int printf(const char*, ...);\n"
                                 "#line 3 \"a.c\"\n"
                                 "int main(void) { return 0; }\n";

// One short run, and the fatal reports that exhausted memory may give in it
// (the messages in each language, their %1 filled in).
struct run_kind {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    bool output_file; // the filtered text goes to out.i instead of stdout
    int status;       // with no allocation failing
    std::vector<std::string (*)(const language_texts&)> fatal_messages;
};

const run_kind run_kinds[] = {
    {"standard input to standard output", {}, sample, false, 0, {}},
    {"one file to another",
     {"in.i", "out.i"},
     "",
     true,
     0,
     // fopen needs memory for its stream.
     {[](const language_texts& l) { return named(l.cannot_open, "in.i"); },
      [](const language_texts& l) { return named(l.cannot_create, "out.i"); }}},
    {"wrong number of arguments", {"one"}, "", false, 7, {[](const language_texts& l) {
         return l.bad_arguments;
     }}},
};

struct sweep_counts {
    unsigned long before_main = 0;
    unsigned long in_all = 0;
};

run_request request_for(const run_kind& kind, const char* lang, const std::string& cwd) {
    run_request request;
    request.args = kind.args;
    request.input = kind.input;
    request.cwd = cwd;
    request.env = {{"LANG", lang}, {"LD_PRELOAD", ALLOCATION_FAILURE_SHIM}};
    return request;
}

// The allocations of the run with none failing.
sweep_counts count_allocations(const run_kind& kind, const char* lang) {
    scratch_dir dir;
    write_file(dir.file("in.i"), sample);
    run_request request = request_for(kind, lang, dir.path);
    request.env["ALLOCATION_SHIM_COUNTS"] = dir.file("counts");
    const run_result r = run_markmend(request);
    EXPECT_EQ(r.status, kind.status) << r.err;
    sweep_counts counts;
    std::istringstream(read_file(dir.file("counts"))) >> counts.before_main >> counts.in_all;
    return counts;
}

bool is_prefix(const std::string& part, const std::string& whole) {
    return whole.compare(0, part.size(), part) == 0;
}

} // namespace

TEST(allocation_failure, every_allocation_of_a_short_run) {
    if (built_with_address_sanitizer()) {
        GTEST_SKIP() << "AddressSanitizer's allocator cannot be replaced by a preloaded one";
    }
    if (!has_program_interpreter(MARKMEND_BINARY)) {
        GTEST_SKIP() << "markmend is linked statically (the static tarball's build): no library "
                        "can be preloaded into it, so its allocations cannot be made to fail so";
    }
    struct language_case {
        const char* lang;
        std::vector<const language_texts*> languages; // English until a catalogue is read
    };
    const language_case languages[] = {{"C", {&english}}, {"fr_FR.UTF-8", {&french, &english}}};
    for (const language_case& language : languages) {
        for (const run_kind& kind : run_kinds) {
            SCOPED_TRACE(std::string(language.lang) + ", " + kind.what);
            const sweep_counts counts = count_allocations(kind, language.lang);
            ASSERT_GT(counts.in_all, counts.before_main + 20) << "the shim counted nothing";

            // Every report that this run may give, by status.
            std::map<int, std::vector<std::string>> reports = {
                {2,
                 {"out of dynamic memory in yy_create_buffer()\n",
                  "fatal error - scanner input buffer overflow\n"}}};
            for (const language_texts* texts : language.languages) {
                reports[9].push_back(internal_report(*texts));
                for (const auto message : kind.fatal_messages) {
                    reports[7].push_back(fatal_report(*texts, message(*texts)));
                }
            }

            std::vector<std::unique_ptr<scratch_dir>> dirs;
            std::vector<run_request> requests;
            // A few beyond the last: no allocation fails there.
            const unsigned long last = counts.in_all + 3;
            for (unsigned long n = counts.before_main + 1; n <= last; ++n) {
                dirs.push_back(std::make_unique<scratch_dir>());
                write_file(dirs.back()->file("in.i"), sample);
                run_request request = request_for(kind, language.lang, dirs.back()->path);
                request.env["ALLOCATION_SHIM_FAIL"] = std::to_string(n);
                requests.push_back(request);
            }
            const std::vector<run_result> results = run_markmend_all(requests, 8);

            std::map<int, int> statuses;
            int storage_refused = 0; // runs whose scanner got no record or storage
            for (std::size_t i = 0; i < results.size(); ++i) {
                const run_result& r = results[i];
                const unsigned long n = counts.before_main + 1 + i;
                SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
                ++statuses[r.status];
                storage_refused +=
                    r.status == 2 && r.err == "out of dynamic memory in yy_create_buffer()\n";
                EXPECT_EQ(r.signal, 0);
                const std::string text =
                    kind.output_file ? read_file(dirs[i]->file("out.i")) : r.out;
                if (kind.output_file && !file_exists(dirs[i]->file("out.i"))) {
                    EXPECT_NE(r.status, 0);
                }
                if (r.status == kind.status && r.err.empty() == (kind.status == 0)) {
                    // What a run without the failure gives.
                    if (kind.status == 0) {
                        EXPECT_EQ(text, sample_strip);
                    } else {
                        EXPECT_EQ(text, "");
                        EXPECT_EQ(std::count(reports[7].begin(), reports[7].end(), r.err), 1)
                            << r.err;
                    }
                    continue;
                }
                // Otherwise: one of the reports of its status, after a part
                // of the output at most.
                const auto allowed = reports.find(r.status);
                ASSERT_NE(allowed, reports.end()) << "status " << r.status << ", " << r.err;
                EXPECT_NE(std::find(allowed->second.begin(), allowed->second.end(), r.err),
                          allowed->second.end())
                    << "status " << r.status << ": " << r.err;
                EXPECT_TRUE(is_prefix(text, sample_strip)) << text;
            }
            EXPECT_GT(statuses[9], 0) << "no failure reached the toolkit";
            // The scanner's first storage: its record and its bytes, each
            // refused once, end the run with the scanner's own report (and
            // what was written before, nothing here).
            if (kind.status == 0) {
                EXPECT_EQ(storage_refused, 2) << "the scanner's two allocations";
            }
            std::cout << language.lang << ", " << kind.what << ": " << counts.before_main
                      << " allocations before main (not swept), " << results.size() << " runs:";
            for (const auto& [status, runs] : statuses) {
                std::cout << " " << runs << " with status " << status << ";";
            }
            std::cout << "\n";
        }
    }
}
