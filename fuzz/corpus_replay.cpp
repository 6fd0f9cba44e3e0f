// Runs the property checks over the files named on the command line, or every
// file in the directories named there: the seed corpus and the inputs that
// once failed, as a regression test in every build. Exits with status 77
// where the processor lacks the search level that MARKMEND_SEARCH_LEVEL asks
// for.
#include "scanner_properties.h"
#include "search_level_missing.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void replay(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "%s\n", path.c_str());
    check_scanner_properties(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    if (const char* missing = search_level_missing()) {
        std::printf("skipped: %s\n", missing);
        return 77;
    }
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                // Hidden files such as .keep hold no input.
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                    replay(entry.path());
                    ++replayed;
                }
            }
        } else {
            replay(path);
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed, every property held\n", replayed);
    return replayed > 0 ? 0 : 1;
}
