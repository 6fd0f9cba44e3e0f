#include "scan_in_memory.h"

#include "filter/scanner.h"
#include "filter/streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

std::string scan_in_memory(const std::string& input, bool strip) {
    // fmemopen refuses an empty buffer on some C libraries: empty input comes
    // from an empty temporary file instead.
    std::string bytes = input;
    std::FILE* in = input.empty() ? std::tmpfile() : fmemopen(bytes.data(), bytes.size(), "r");
    char* written = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&written, &length);
    if (in == nullptr || out == nullptr) {
        ADD_FAILURE() << "cannot open the memory streams";
        return {};
    }
    input_stream = in;
    output_stream = out;
    strip_garbage = strip;
    EXPECT_EQ(scan_markers(), 0);
    std::fclose(out);
    std::fclose(in);
    input_stream = output_stream = nullptr;
    std::string output(written, length);
    std::free(written);
    return output;
}
