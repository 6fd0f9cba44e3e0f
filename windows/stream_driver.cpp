// Test driver of the Windows build, not shipped: it sets up the streams as
// markmend does and runs the scanner over them, so that the bytes that
// Windows text streams deliver and receive can be checked without Qt.
//
//   stream_driver                   standard input to standard output
//   stream_driver <input> <output>  one file to another
//
// ZEB_MARKMEND_KEEP_GARBAGE selects keep-garbage mode as for markmend. Wrong
// arguments and files that cannot be used end it with status 7 and a plain
// line on standard error (markmend's texts, without its tool identity).

#include "filter/scanner.h"
#include "filter/streams.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* message, const char* name) {
    std::fputs(message, stderr);
    if (name != nullptr) {
        std::fputs(name, stderr);
    }
    std::fputs("\n", stderr);
    std::exit(7);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 1 && argc != 3) {
        fail("Bad number of arguments", nullptr);
    }
    if (argc == 1) {
        // The standard streams stay in the mode the process received them in.
        input_stream = stdin;
        output_stream = stdout;
        buffer_standard_streams();
    } else {
        input_file = open_input_file(argv[1]);
        if (input_file == nullptr) {
            fail("Cannot open file ", argv[1]);
        }
        input_stream = input_file;
        if (names_open_file(input_file, argv[2])) {
            fail("Output file is the input file: ", argv[2]);
        }
        output_stream = open_output_file(argv[2]);
        if (output_stream == nullptr) {
            fail("Cannot create file ", argv[2]);
        }
    }
    strip_garbage = std::getenv("ZEB_MARKMEND_KEEP_GARBAGE") == nullptr;

    scan_markers();

    if (input_file != nullptr) {
        std::fclose(input_file);
        input_file = nullptr;
    }
    if (!finish_output()) {
        fail("Cannot write the output", nullptr);
    }
    return 0;
}
