// markmend: copies its input to its output and rewrites every preprocessor
// line marker into a #line directive.
//
//   markmend                   standard input to standard output
//   markmend <input> <output>  one file to another

#include "diagnostics/crash_handler.h"
#include "diagnostics/tool_identity.h"
#include "filter/file_names.h"
#include "filter/message_catalogue.h"
#include "filter/output.h"
#include "filter/scan_failure.h"
#include "filter/scanner.h"
#include "filter/streams.h"

#include <QCoreApplication>

#include <cstdlib>

#ifdef MARKMEND_FAULT_BEFORE_IDENTITY
#include <csignal>
#endif

namespace {

// The output's name as typed, for the report of a failed write.
const char* output_name = "<stdout>";

// Standard error carries markmend's own messages only.
void discard_toolkit_message(QtMsgType, const QMessageLogContext&, const QString&) {}

// The messages about one file, each with the file's name for %1.
struct file_message {
    const char* source;
    const char* comment;
};
constexpr file_message cannot_open =
    QT_TRANSLATE_NOOP3("Error", "Cannot open file %1", "%1 is a file name");
constexpr file_message cannot_create =
    QT_TRANSLATE_NOOP3("Error", "Cannot create file %1", "%1 is a file name");
constexpr file_message cannot_write =
    QT_TRANSLATE_NOOP3("Error", "Cannot write file %1", "%1 is a file name");
constexpr file_message output_is_input =
    QT_TRANSLATE_NOOP3("Error", "Output file %1 is the input file", "%1 is a file name");

[[noreturn]] void report_file_error(const file_message& message, const char* file_name) {
    report_fatal_error_naming(QCoreApplication::translate("Error", message.source, message.comment),
                              file_name);
}

[[noreturn]] void report_write_failure() {
    report_file_error(cannot_write, output_name);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything opens a file, and before anything can crash: the
    // toolkit and a catalogue that it reads may fault, and then the report
    // is in English, as no catalogue has been read yet.
    open_closed_standard_descriptors();
    install_crash_handler_in_english("Morvik", "markmend");
    // A crash writes what has been decided before its report.
    set_crash_output(defer_crash_while_writing, write_output_after_crash);
    qInstallMessageHandler(discard_toolkit_message);
#if QT_CONFIG(glib)
    // The toolkit's own event dispatcher in place of GLib's: no event loop
    // runs, and GLib answers exhausted memory with a line of its own on
    // standard error before it stops the process. Should setenv itself run
    // out of memory, GLib's dispatcher serves. A Qt without GLib (the
    // shipped program's) needs nothing: setenv would copy the environment.
    setenv("QT_NO_GLIB", "1", 1);
#endif
    // On Windows the names as typed, not as the ANSI code page renders them.
    argv = arguments_as_typed(argc, argv);
    QCoreApplication application(argc, argv);
    install_message_catalogue(application);
#ifdef MARKMEND_FAULT_BEFORE_IDENTITY
    // Test-only builds: a crash in the window where the catalogue is read.
    std::raise(SIGSEGV);
#endif
    set_tool_identity(QCoreApplication::translate("MRVKIdent", "Morvik"),
                      QStringLiteral("markmend"));

    if (argc != 1 && argc != 3) {
        report_fatal_error(QCoreApplication::translate(
            "Error", "Bad number of arguments :\n\t   none for stdin/stdout,\n\tor two for "
                     "<input>/<output>"));
    }

    const bool two_files = argc == 3;
    if (two_files) {
        output_name = argv[2];
    }
    switch (open_streams(two_files ? argv[1] : nullptr, two_files ? argv[2] : nullptr)) {
    case stream_failure::none:
        break;
    case stream_failure::cannot_open_input:
        report_file_error(cannot_open, argv[1]);
    case stream_failure::input_is_directory:
        // What reading it would give, only before the output is touched.
        report_read_failure();
    case stream_failure::output_is_input:
        report_file_error(output_is_input, output_name);
    case stream_failure::cannot_create_output:
        report_file_error(cannot_create, output_name);
    }
    on_output_failure = report_write_failure;

    scan_markers();

    if (!close_streams()) {
        report_write_failure();
    }
    return 0;
}
