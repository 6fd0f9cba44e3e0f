#include "diagnostics/tool_identity.h"

#include "diagnostics/crash_handler.h"
#include "diagnostics/standard_error.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The tool identity that opens every report.
QString product_name = QStringLiteral("Morvik");
QString executable_name = QStringLiteral("<unnamed binary>");

// A template with its source text and translator comment.
struct report_template {
    const char* source;
    const char* comment;
};
constexpr report_template fatal_template =
    QT_TRANSLATE_NOOP3("Display Message", "%1 %2 - FATAL ERROR: %3\n",
                       "Used for fatal error message\n"
                       "%1: product name\n"
                       "%2: executable name\n"
                       "%3: message to display");
constexpr report_template internal_template =
    QT_TRANSLATE_NOOP3("Display Message", "%1 %2 - INTERNAL ERROR: %3\n",
                       "Used for internal error message\n"
                       "%1: product name\n"
                       "%2: executable name\n"
                       "%3: message to display");
constexpr const char* support_message =
    QT_TRANSLATE_NOOP("Internal Error", "Please, contact your support");

QString translated(const report_template& text) {
    return QCoreApplication::translate("Display Message", text.source, text.comment);
}

// All three parts are put in at once, so that a name or message holding a
// place-marker such as %1 is written as it is.
QString fill_template(const QString& template_text, const QString& product,
                      const QString& executable, const QString& message) {
    return template_text.arg(product, executable, message);
}

} // namespace

void install_crash_handler_in_english(const char* product, const char* executable) {
    // Untranslated: no catalogue is read yet, and no application object
    // need exist. Put together in place, with no allocation: memory may be
    // exhausted from the start.
    char report[1024];
    std::size_t length = 0;
    const auto append = [&](const char* text, std::size_t size) {
        size = std::min(size, sizeof report - length);
        std::memcpy(report + length, text, size);
        length += size;
    };
    const char* const arguments[] = {product, executable, support_message};
    for (const char* at = internal_template.source; *at != '\0'; ++at) {
        if (at[0] == '%' && at[1] >= '1' && at[1] <= '3') {
            const char* argument = arguments[at[1] - '1'];
            append(argument, std::strlen(argument));
            ++at;
        } else {
            append(at, 1);
        }
    }
    // The location text without a source file.
    append("\n", 1);
    set_crash_report(report, length);
    install_crash_handler();
}

void set_tool_identity(const QString& product, const QString& executable) {
    product_name = product;
    executable_name = executable;
    const QString support = QCoreApplication::translate("Internal Error", support_message);
    set_crash_report(internal_report_text(support, nullptr, 0));
    install_crash_handler();
}

QString fatal_report_text(const QString& message) {
    return fill_template(translated(fatal_template), product_name, executable_name, message);
}

QString internal_report_text(const QString& message, const char* source_file, std::uint32_t line) {
    QString text =
        fill_template(translated(internal_template), product_name, executable_name, message);
    if (source_file != nullptr) {
        text += QStringLiteral("[%1:%2]\n")
                    .arg(QString::fromLocal8Bit(source_file), QString::number(line));
    } else {
        text += QLatin1Char('\n');
    }
    return text;
}

void write_message(const std::string& bytes) {
    write_error_bytes(bytes.data(), bytes.size());
}

void report_fatal_error(const QString& message) {
    write_error_text(fatal_report_text(message));
    std::exit(7);
}

void report_fatal_error_naming(const QString& message, const char* file_name) {
#ifdef _WIN32
    // The name is text there, whatever the code page can hold of it.
    report_fatal_error(message.arg(QString::fromUtf8(file_name)));
#else
    const QByteArray name(file_name);
    const QString text = QString::fromLocal8Bit(name);
    // A name that is no text in the encoding (a Latin-1 name under UTF-8)
    // would come out with replacement characters: a noncharacter stands in
    // for it while the report is put together, and the name's bytes then
    // take its place.
    const QString stand_in(QChar(0xFDD0));
    const QByteArray encoded_stand_in = stand_in.toLocal8Bit();
    if (text.toLocal8Bit() == name || encoded_stand_in.contains('?')) {
        report_fatal_error(message.arg(text));
    }
    QByteArray report = fatal_report_text(message.arg(stand_in)).toLocal8Bit();
    report.replace(encoded_stand_in, name);
    write_message(report.toStdString());
    std::exit(7);
#endif
}

void report_internal_error(const QString& message, const char* source_file, std::uint32_t line) {
    write_error_text(internal_report_text(message, source_file, line));
    std::exit(9);
}
