// The streams of a run: choosing or opening them, and closing them. The
// platform's part is in streams_posix.cpp or streams_win32.cpp.
#include "filter/streams.h"

#include "filter/file_names.h"
#include "filter/input.h"
#include "filter/output.h"
#include "filter/scanner.h"

#include <cstdlib>

namespace {

// The opened input file, null when reading stdin; close_streams closes it.
std::FILE* input_file = nullptr;

} // namespace

stream_failure open_streams(const char* input_path, const char* output_path) {
    if (input_path == nullptr) {
        input_stream = stdin;
        output_stream = stdout;
        // Appended to while it is read, the file would grow without end.
        if (output_feeds_input()) {
            return stream_failure::output_is_input;
        }
    } else {
        input_file = open_named_file(input_path, "r");
        if (input_file == nullptr) {
            return stream_failure::cannot_open_input;
        }
        input_stream = input_file;
        // A directory opens but cannot be read: nothing is to be lost for it.
        if (is_directory(input_file)) {
            return stream_failure::input_is_directory;
        }
        // Opening the output would empty the input before it is read.
        if (names_open_file(input_file, output_path)) {
            return stream_failure::output_is_input;
        }
        output_stream = open_named_file(output_path, "w");
        if (output_stream == nullptr) {
            return stream_failure::cannot_create_output;
        }
    }
    unbuffer_output();
    strip_garbage = std::getenv("ZEB_MARKMEND_KEEP_GARBAGE") == nullptr;
    return stream_failure::none;
}

bool close_streams() {
    if (input_file != nullptr) {
        std::fclose(input_file);
        input_file = nullptr;
    }
    return finish_output();
}
