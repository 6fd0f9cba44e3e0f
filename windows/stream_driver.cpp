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

#include "filter/file_names.h"
#include "filter/scan_failure.h"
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
    open_closed_standard_descriptors();
    argv = arguments_as_typed(argc, argv);
    if (argc != 1 && argc != 3) {
        fail("Bad number of arguments", nullptr);
    }
    const bool two_files = argc == 3;
    switch (open_streams(two_files ? argv[1] : nullptr, two_files ? argv[2] : nullptr)) {
    case stream_failure::none:
        break;
    case stream_failure::cannot_open_input:
        fail("Cannot open file ", argv[1]);
    case stream_failure::input_is_directory:
        report_read_failure();
    case stream_failure::output_is_input:
        fail("Output file is the input file: ", two_files ? argv[2] : "<stdout>");
    case stream_failure::cannot_create_output:
        fail("Cannot create file ", argv[2]);
    }

    scan_markers();

    if (!close_streams()) {
        fail("Cannot write the output", nullptr);
    }
    return 0;
}
