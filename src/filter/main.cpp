// markmend: copies its input to its output and rewrites every preprocessor
// line marker into a #line directive.
//
//   markmend                   standard input to standard output
//   markmend <input> <output>  one file to another

#include "diagnostics/tool_identity.h"
#include "filter/message_catalogue.h"
#include "filter/scanner.h"
#include "filter/streams.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

// The output's name as typed, for the report of a failed write.
QString output_name;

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

[[noreturn]] void report_file_error(const file_message& message, const QString& file_name) {
    report_fatal_error(
        QCoreApplication::translate("Error", message.source, message.comment).arg(file_name));
}

[[noreturn]] void report_write_failure() {
    report_file_error(cannot_write, output_name);
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(discard_toolkit_message);
    QCoreApplication application(argc, argv);
    install_message_catalogue(application);
    set_tool_identity(QCoreApplication::translate("MRVKIdent", "Morvik"),
                      QStringLiteral("markmend"));

    if (argc != 1 && argc != 3) {
        report_fatal_error(QCoreApplication::translate(
            "Error", "Bad number of arguments :\n\t   none for stdin/stdout,\n\tor two for "
                     "<input>/<output>"));
    }

    if (argc == 1) {
        input_stream = stdin;
        output_stream = stdout;
        output_name = QStringLiteral("<stdout>");
        buffer_standard_streams();
    } else {
        const QString input_name = QString::fromLocal8Bit(argv[1]);
        output_name = QString::fromLocal8Bit(argv[2]);
        input_file = open_input_file(argv[1]);
        if (input_file == nullptr) {
            report_file_error(cannot_open, input_name);
        }
        input_stream = input_file;
        // Opening the output would empty the input before it is read.
        if (names_open_file(input_file, argv[2])) {
            report_file_error(output_is_input, output_name);
        }
        output_stream = open_output_file(argv[2]);
        if (output_stream == nullptr) {
            report_file_error(cannot_create, output_name);
        }
    }
    on_output_failure = report_write_failure;

    strip_garbage = std::getenv("ZEB_MARKMEND_KEEP_GARBAGE") == nullptr;

    scan_markers();

    if (input_file != nullptr) {
        std::fclose(input_file);
        input_file = nullptr;
    }
    if (!finish_output()) {
        report_write_failure();
    }
    return 0;
}
