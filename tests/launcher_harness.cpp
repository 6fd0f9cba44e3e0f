/*
 * Lays out a case's files in a scratch directory before a run, and afterwards turns that directory
 * and the log into plain maps and lists that a test can compare whole. Placeholders in a case's
 * texts are filled in between. Helpers that assert return void, as GoogleTest's ASSERT macros
 * require, and a caller stops on their failure through ASSERT_NO_FATAL_FAILURE.
 */
#include "launcher_harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <regex>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Recurses with `below` as the path so far, empty at the root so that keys get no leading slash. A
// directory has no entry of its own, so an empty one goes unseen.
void list_files(const std::string& root, const std::string& below,
                std::map<std::string, std::string>& files) {
    DIR* dir = opendir((root + "/" + below).c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string relative = below.empty() ? name : below + "/" + name;
        const std::string path = root + "/" + relative;
        struct stat info;
        // Not stat, which would follow a link and report its target instead.
        lstat(path.c_str(), &info);
        if (S_ISDIR(info.st_mode)) {
            list_files(root, relative, files);
        } else {
            // A FIFO is never opened: reading one without a writer would block.
            files[relative] = S_ISLNK(info.st_mode)    ? null_device_link
                              : S_ISFIFO(info.st_mode) ? std::string("<fifo>")
                                                       : read_file(path);
        }
    }
    closedir(dir);
}

void make_parent(const std::string& path) {
    ASSERT_EQ(std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()), 0);
}

} // namespace

void PrintTo(const launcher_case& c, std::ostream* out) {
    *out << c.what;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a `to` that contains `from` (a quote
    // replaced by an escaped quote) is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string in_place(const std::string& text, const scratch_dir& dir, const std::string& stage) {
    return replaced(replaced(text, "{dir}", dir.path), "{stage}", stage);
}

void lay_out(const launcher_case& c, const scratch_dir& dir) {
    for (const auto& [name, contents] : c.files) {
        const std::string path = dir.file(name);
        make_parent(path);
        if (contents == null_device_link) {
            ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
        } else {
            write_file(path, contents);
        }
    }
}

std::map<std::string, std::string> files_below(const std::string& root) {
    std::map<std::string, std::string> files;
    list_files(root, "", files);
    return files;
}

std::vector<std::string> runs_in(const std::string& path) {
    if (!file_exists(path)) {
        return {};
    }
    // "f.o.pp.4711-2.tmp" becomes "f.o.pp.N.tmp", the same in every run.
    const std::regex temporary(R"(\.pp\.[0-9]+-[0-9]+\.)");
    std::vector<std::string> runs;
    for (const std::string& line : lines_of(read_file(path))) {
        runs.push_back(std::regex_replace(line, temporary, ".pp.N."));
    }
    return runs;
}

void copy_program(const std::string& from, const std::string& to) {
    make_parent(to);
    ASSERT_EQ(std::system(("cp '" + from + "' '" + to + "'").c_str()), 0);
}

std::string test_name_of(const char* text) {
    std::string name;
    for (const char* at = text; *at != '\0'; ++at) {
        // "g++" gives "g__"; texts differing only in punctuation collide. The cast keeps bytes
        // beyond ASCII from reaching isalnum as negative values.
        name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
    }
    return name;
}
