// Test program of the Windows build, not shipped: it starts as markmend does
// (the crash handler in English, the message catalogue, the tool identity)
// and then ends in the fault that its argument names, for real:
//
//   crash_probe segv         a write through a null pointer
//   crash_probe abort        abort()
//   crash_probe throw        an exception that nobody catches
//   crash_probe overflow     a stack overflow
//   crash_probe runtime-overflow
//                            a stack overflow that starts inside the C++
//                            runtime: its regular expressions match by a
//                            recursion as deep as the text is long
//   crash_probe early-segv   the write before the identity is set
//   crash_probe segv-with-output [<input> <output>]
//                            the streams set up as markmend sets them up, the
//                            input put into the output buffer, then the write
//                            through a null pointer

#include "../tests/stack_descent.h"
#include "diagnostics/crash_handler.h"
#include "diagnostics/tool_identity.h"
#include "filter/input.h"
#include "filter/message_catalogue.h"
#include "filter/output.h"
#include "filter/streams.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>

namespace {

// Read at run time, so that the compiler cannot see the null pointer.
int* volatile nowhere = nullptr;

// The whole input into the output buffer, in the scanner's short writes,
// none of it written yet where it fits there.
void put_input_into_the_output() {
    char block[1000];
    for (std::size_t got = 0; (got = read_input(block, sizeof block)) > 0;) {
        write_output(block, got);
    }
}

} // namespace

int main(int argc, char** argv) {
    install_crash_handler_in_english("Morvik", "markmend");
    QCoreApplication application(argc, argv);
    install_message_catalogue(application);
    const char* fault = argc >= 2 ? argv[1] : "";
    if (std::strcmp(fault, "early-segv") == 0) {
        *nowhere = 1;
    }
    set_tool_identity(QCoreApplication::translate("MRVKIdent", "Morvik"),
                      QStringLiteral("markmend"));
    if (std::strcmp(fault, "segv") == 0) {
        *nowhere = 1;
    } else if (std::strcmp(fault, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(fault, "throw") == 0) {
        throw std::runtime_error("nobody catches this");
    } else if (std::strcmp(fault, "overflow") == 0) {
        return descend(argc);
    } else if (std::strcmp(fault, "runtime-overflow") == 0) {
        return std::regex_match(std::string(1000000, 'a'), std::regex("(a|b)*")) ? 5 : 6;
    } else if (std::strcmp(fault, "segv-with-output") == 0 && (argc == 2 || argc == 4)) {
        set_crash_output(defer_crash_while_writing, write_output_after_crash);
        if (open_streams(argc == 4 ? argv[2] : nullptr, argc == 4 ? argv[3] : nullptr) !=
            stream_failure::none) {
            return 4;
        }
        put_input_into_the_output();
        *nowhere = 1;
    }
    return 3;
}
